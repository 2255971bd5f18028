// osctool dump --forward URL: every packet the dump selects relayed,
// byte for byte, to other destinations while it prints: osc.udp:// targets
// get it as one datagram, osc.tcp:// targets framed on one connection each
// (--forward-framing size|slip).
//
// Forwarding never holds up the dump: each target has its own queue, at
// most kQueueBytes, written without blocking when the round of the dump
// ends (a recvmmsg batch, a read of a TCP client) and, what the system does
// not take at once, when the target's socket can take more, through the
// dump's loop: one sendmmsg for a UDP target's datagrams, one write for a
// TCP target's. A TCP target is connected without waiting. A packet that
// finds its target's queue full (a target that reads slower than the dump
// receives, or not at all) is not forwarded there and counted. A target
// that fails gives one "# error:" line and is quiet until it works again; a
// TCP target that failed is connected again on a later packet, at most once
// a second, and the packets in between are not forwarded to it. A packet
// that one target cannot take while the others can (an empty datagram,
// which no stream framing carries; one too long for UDP to the target's
// family) is not forwarded there and counted. The counts are told as
// "# error: forwarding to URL: N packets not forwarded: WHY", at most once a
// second for each target. The dump goes on.
#pragma once

#include "Commands.h"
#include "ErrorCount.h"
#include "Loop.h"
#include "OSCNet.h"
#include "oscutils/Stream.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace OscTool {

class TForwarder {
public:
    using TClock = std::chrono::steady_clock;

    // The most bytes queued for one target.
    static constexpr std::size_t kQueueBytes = std::size_t{4} << 20;

    // Resolves the URLs (throwing EUsage for one that is not an OSC URL with
    // a host and a port, ENetwork for a host not found) and begins the
    // connections to the TCP targets on Loop; a connection that fails is
    // told and tried again on a later packet.
    TForwarder(OSCNet::TLoop& Loop, const std::vector<std::string>& Urls, OSCUtils::TOSCFraming Framing);
    ~TForwarder();
    TForwarder(const TForwarder&) = delete;
    TForwarder& operator=(const TForwarder&) = delete;

    // Queues Packet for every target that can take it.
    void Add(std::span<const std::uint8_t> Packet);
    // Writes what the targets take now; failures go to Errors as "# error:"
    // lines, and the counts of packets not forwarded that are due.
    void Flush(std::string& Errors);
    // At the end of the dump: waits a moment (at most a second, on Loop)
    // for the queues to be written, then tells every count held.
    void Finish(OSCNet::TLoop& Loop, std::string& Errors);

private:
    struct TTarget;

    void Connect(TTarget& Target, std::string& Errors);
    void Connected(TTarget& Target);
    // Writes what Target has queued as far as its socket takes it, and
    // waits for writability for the rest.
    void Write(TTarget& Target, std::string& Errors);
    // Writes on (Write) once the target's socket takes more, and tells
    // what that turn skipped.
    void WaitWritable(TTarget& Target);
    void Fail(TTarget& Target, const std::string& What, std::string& Errors);
    void Recovered(TTarget& Target, std::string& Errors);
    void TellSkipped(TTarget& Target, TClock::time_point Now, std::string& Errors);
    void ArmSkipped(TTarget& Target);
    // Tells Errors now (outside a round of the dump).
    static void Tell(std::string& Errors);
    bool Drained() const;

    OSCNet::TLoop& FLoop;
    OSCUtils::TOSCFraming FFraming;
    std::vector<std::unique_ptr<TTarget>> FTargets;
    std::vector<std::uint8_t> FFramed;  // a packet framed for the TCP targets
};

// The forwarder of --forward (and --forward-framing) on Loop; none without
// --forward.
std::unique_ptr<TForwarder> MakeForwarder(OSCNet::TLoop& Loop, const TDumpOptions& Options);

}  // namespace OscTool
