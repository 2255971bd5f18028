// The dump's flow: sources on one event loop (OSCNet::TLoop) hand on OSC
// packets, each packet is read and its messages selected once, and the
// sinks take the packet with that verdict.
//
//   source (UDP sockets, TCP listener and connections, the WebSocket
//   server; later a capture replayed)
//     -> TDumpFlow::Packet: the strict OSC 1.0 reading and the pattern's
//        selection, once, by the printer (which renders the lines of the
//        selected messages in the same pass into the round's one buffer)
//     -> sinks: the capture (-w), the statistics (--stats), forwarding
//        (--forward); later the monitor, the OSCQuery server
//   round end (a recvmmsg batch, a read of a connection):
//     one write to standard output, the error lines, the capture and the
//     forward queues flushed.
//
// A source runs inside its loop callbacks and never blocks; a sink that
// writes to the network (forwarding) queues and waits for writability
// through the same loop.
#pragma once

#include "Capture.h"
#include "Printer.h"
#include "Stats.h"

#include "Loop.h"
#include "OSCNet.h"
#include "OSCUtils.h"
#include "oscutils/Stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace OscTool {

class TForwarder;

// One packet as a source hands it on: a view valid during the call.
struct TPacket {
    std::span<const std::uint8_t> Bytes;
    const OSCNet::TPeer& From;  // the sender (From.Text() for its text)
    OSCUtils::TOSCTimeTag Arrival;
    OSCNet::TTransport Transport;
    // Where the capture finds the packet's addresses: a UDP datagram's
    // socket and header, a TCP connection's flow and framing.
    int Fd = -1;
    const OSCNet::TDatagram* Datagram = nullptr;
    TTcpFlow* Flow = nullptr;
    OSCUtils::TOSCFraming Framing = OSCUtils::TOSCFraming::Size;
};

// What the reading found of a packet, for the sinks.
struct TVerdict {
    bool Valid = false;  // it reads as OSC 1.0 (with --liblo: as liblo reads it)
    // The messages the pattern selected (without one, all; at most the
    // count -c has left); their addresses, views into the packet.
    std::size_t Selected = 0;
    std::span<const std::string_view> Addresses;
};

// A source of packets on the loop. Its descriptors and timers are its own;
// it hands each packet to the flow and ends each round with EndRound.
class TSource {
public:
    virtual ~TSource() = default;
    // The system's drop counts now, for a statistics report (UDP only).
    virtual void ReadDrops(TDumpStats&) {}
    // Says what the dump's end leaves to say (counts held back).
    virtual void Finish(std::string&) {}
};

class TDumpFlow {
public:
    struct TOptions {
        std::optional<std::size_t> Count;  // -c
        std::optional<double> Timeout;     // --timeout: end after so long without a packet
        std::optional<double> Stats;       // --stats interval
        std::string StatsUnit;             // "datagrams" or "packets"
        bool Drops = false;                // the statistics count the system's drops
        bool Pattern = false;              // a pattern selects what is forwarded
    };

    TDumpFlow(OSCNet::TLoop& Loop, const TPrinter& Printer, TOptions Options, std::unique_ptr<TForwarder> Forwarder);
    ~TDumpFlow();

    // The capture (-w) of a UDP dump (its sockets) or of a TCP dump.
    void CaptureUdp(const std::string& Path, std::span<const int> Fds) { FUdpCapture.emplace(Path, Fds); }
    void CaptureTcp(const std::string& Path) { FTcpCapture.emplace(Path); }
    bool Capturing() const { return FUdpCapture || FTcpCapture; }
    // The source whose drops the statistics read (the UDP dump's).
    void SetSource(TSource* Source) { FSource = Source; }

    // Starts the timers (--timeout, --stats). (The stop signals are caught
    // from the flow's making on.)
    void Start();
    // Bytes came (a batch, a read): --timeout counts from here.
    void Arrived() { FLastPacket = OSCNet::TLoop::TClock::now(); }
    // A packet: read, selected, printed, and given to the sinks.
    void Packet(const TPacket& Packet);
    // A packet refused before its reading (a datagram that was cut, a
    // stream packet too long): its error line, counted as malformed.
    void Malformed(std::size_t Bytes, const std::string& Line);
    // An error line that no packet counts for.
    void Error(const std::string& Line) { FErrors += Line; }
    // The statistics' drop count of a socket, as a datagram brought it.
    void Drops(std::size_t Socket, std::uint32_t Count);
    // The end of a round: the output, the error lines, the capture and the
    // forwarding flushed; the loop stopped once -c is reached or standard
    // output is gone.
    void EndRound();
    // Whether the dump has what it needs (-c reached, the reader gone).
    bool Done() const { return FPrinted >= FMaxMessages || FReaderGone; }
    // Runs the loop until the dump ends, then says the last counts and the
    // summary. Returns the exit code.
    int Run();

private:
    void ArmTimeout();
    void ArmStats();

    OSCNet::TLoop& FLoop;
    const TPrinter& FPrinter;
    TOptions FOptions;
    std::unique_ptr<TForwarder> FForwarder;
    std::optional<TDumpStats> FStats;
    std::optional<TUdpCapture> FUdpCapture;
    std::optional<TCaptureFile> FTcpCapture;
    TSource* FSource = nullptr;
    std::size_t FMaxMessages;
    std::size_t FPrinted = 0;
    bool FReaderGone = false;
    std::string FOut;
    std::string FErrors;
    std::vector<std::string_view> FAddresses;
    OSCNet::TLoop::TClock::time_point FLastPacket;
    OSCNet::TLoop::THandle FSignals;
    OSCNet::TLoop::THandle FTimeout;
    OSCNet::TLoop::THandle FReport;
};

}  // namespace OscTool
