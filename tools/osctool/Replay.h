// osctool send -r and -f: replaying what was recorded, a capture file or the
// lines of a dump, at the pace it was recorded.
//
// A capture (pcap or pcapng, read with libpcap) may come from 'osctool dump
// -w', or from tcpdump or Wireshark on a real network: Ethernet (what
// 'tcpdump -i lo' writes), Linux "cooked" (SLL and SLL2, 'tcpdump -i any'),
// raw IP, and BSD loopback (NULL, LOOP) frames; IPv4 and IPv6. The payload
// of every UDP datagram is replayed, and the OSC packets of every TCP
// connection whose stream is in size or SLIP framing (told from its first
// byte, as the TCP dump's --framing auto). IP fragments, other protocols and
// frames cut short by the capture's snapshot length are skipped and counted.
//
// Timing: each item is sent at start + offset / speed, measured on the
// monotonic clock (sleep_until), so a long replay does not drift.
#pragma once

#include "Commands.h"
#include "Syntax.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace OscTool {

// One datagram (or TCP packet) to send, and its moment in the recording:
// seconds after the first one.
struct TTimedDatagram {
    double Offset = 0;
    OSCUtils::TBytes Bytes;
};

struct TCapture {
    std::vector<TTimedDatagram> Datagrams;
    // What was skipped, e.g. "3 IP fragments, 1 not UDP or TCP"; empty
    // when nothing was.
    std::string Skipped;
};

// Reads the capture file at Path; throws EUsage with libpcap's message for
// a file that is not a capture, or is cut short.
TCapture ReadCapture(const std::string& Path);

// Whether the address of any message in the packet Bytes (a bundle's at any
// depth) matches Pattern; false for bytes that are no OSC packet.
bool AnyMessageMatches(std::span<const std::uint8_t> Bytes, const std::u16string& Pattern);
// Keeps the items that hold a message whose address Pattern (UTF-8)
// matches; their moments are counted from the first one kept.
void FilterReplay(std::vector<TTimedDatagram>& Items, const std::string& Pattern);
// Whether the send replays (-r, -f) to a terminal: it shows its progress.
bool ShowsProgress(const TSendOptions& Options);

// Sends a replay on time, and shows its progress on standard error when
// that is a terminal: one line, updated a few times a second.
class TReplayPacer {
public:
    // Items: one round of the replay, played Rounds times, Speed times as
    // fast; Progress: whether to show the line (when standard error is a
    // terminal).
    TReplayPacer(const std::vector<TTimedDatagram>& Items, std::size_t Rounds, double Speed, bool Progress);
    ~TReplayPacer();
    TReplayPacer(const TReplayPacer&) = delete;
    TReplayPacer& operator=(const TReplayPacer&) = delete;

    // Waits until the item at Offset of round Round is due; false when the
    // replay is to stop (SIGINT, SIGTERM).
    bool Wait(std::size_t Round, double Offset);
    // One more item was sent.
    void Sent();

private:
    void Show(bool Last);

    using TClock = std::chrono::steady_clock;
    double FSpan = 0;  // seconds of one round
    double FSpeed = 1;
    std::size_t FRounds = 1;
    std::size_t FTotal = 0;
    std::size_t FSent = 0;
    bool FProgress = false;
    double FPosition = 0;  // the recording's second of the last item due
    TClock::time_point FStart;
    TClock::time_point FShown;
};

}  // namespace OscTool
