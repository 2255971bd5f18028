// osctool send -r and -f: replaying what was recorded, a capture file
// (CaptureReader.h) or the lines of a dump, at the pace it was recorded.
//
// Timing: each item is sent at start + offset / speed, measured on the
// monotonic clock (sleep_until), so a long replay does not drift. No gap
// between two items is longer than --max-gap (CutGaps), and every wait is
// converted to the clock's ticks by SteadyAfter (Commands.h), which
// saturates: no gap, speed, number of items or of --loop rounds overflows
// it.
#pragma once

#include "CaptureReader.h"
#include "Commands.h"
#include "Syntax.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace OscTool {

// Cuts every gap between two items that is longer than MaxGap seconds to
// MaxGap (the items after it move up); returns how many were cut.
std::size_t CutGaps(std::vector<TTimedPacket>& Items, double MaxGap);

// Whether the address of any message in the packet Bytes (a bundle's at any
// depth) matches Pattern; false for bytes that are no OSC packet.
bool AnyMessageMatches(std::span<const std::uint8_t> Bytes, const std::u16string& Pattern);
// Keeps the items that hold a message whose address Pattern (UTF-8)
// matches; their moments are counted from the first one kept.
void FilterReplay(std::vector<TTimedPacket>& Items, const std::string& Pattern);
// Whether the send replays (-r, -f) to a terminal: it shows its progress.
bool ShowsProgress(const TSendOptions& Options);

// Sends a replay on time, and shows its progress on standard error when
// that is a terminal: one line, updated a few times a second.
class TReplayPacer {
public:
    // Items: one round of the replay, played Rounds times, Speed times as
    // fast; Progress: whether to show the line (when standard error is a
    // terminal).
    TReplayPacer(const std::vector<TTimedPacket>& Items, std::size_t Rounds, double Speed, bool Progress);
    ~TReplayPacer();
    TReplayPacer(const TReplayPacer&) = delete;
    TReplayPacer& operator=(const TReplayPacer&) = delete;

    // Waits until the item at Offset of round Round is due; false when the
    // replay is to stop (SIGINT, SIGTERM).
    bool Wait(std::size_t Round, double Offset);
    // Waits until Due (showing the progress meanwhile); false when the
    // replay is to stop.
    bool WaitUntil(std::chrono::steady_clock::time_point Due);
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
