// osctool dump --forward URL: every packet the dump selects relayed,
// byte for byte, to other destinations while it prints: osc.udp:// targets
// get it as one datagram, osc.tcp:// targets framed on one connection each
// (--forward-framing size|slip).
//
// The packets of one round of the dump (a recvmmsg batch, a round of its
// TCP clients) are queued and sent together: one sendmmsg for the UDP
// targets of a family, one write for each TCP target. A target that fails
// gives one "# error:" line and is quiet until it works again; a TCP target
// that failed is connected again on a later packet, at most once a second,
// and the packets in between are not forwarded to it. A packet that one
// target cannot take while the others can (an empty datagram, which no
// stream framing carries; one too long for UDP to the target's family) is
// not forwarded there and counted: "# error: forwarding to URL: N packets
// not forwarded: WHY", at most once a second for each target. The dump
// goes on.
#pragma once

#include "Commands.h"
#include "ErrorCount.h"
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

    // Resolves the URLs (throwing EUsage for one that is not an OSC URL with
    // a host and a port, ENetwork for a host not found) and connects to the
    // TCP targets; a connection that fails is told in Errors and tried
    // again on a later packet.
    TForwarder(const std::vector<std::string>& Urls, OSCUtils::TOSCFraming Framing, std::string& Errors);
    ~TForwarder();
    TForwarder(const TForwarder&) = delete;
    TForwarder& operator=(const TForwarder&) = delete;

    // Queues Packet for every target that can take it.
    void Add(std::span<const std::uint8_t> Packet);
    // Sends what is queued; failures go to Errors as "# error:" lines, and
    // the counts of packets not forwarded that are due (called with nothing
    // queued, only those).
    void Flush(std::string& Errors);
    // When Flush has a count to tell though nothing is queued (max(): none).
    TClock::time_point Due() const;
    // Tells every count held, at the end of the dump.
    void Finish(std::string& Errors);

private:
    struct TTarget {
        std::string Url;
        OSCNet::TTransport Transport = OSCNet::TTransport::Udp;
        OSCNet::TAddress To;
        int Fd = -1;           // the connection of a TCP target; the shared socket of a UDP one
        bool Failing = false;  // an error was told and nothing has worked since
        TClock::time_point RetryAt{};
        TErrorCount Skipped;  // the packets it could not take
    };

    // Connects a TCP target; false when it failed (told once in Errors).
    bool Connect(TTarget& Target, std::string& Errors);
    // Tells a target's failure once, and the TCP target's retries with it.
    void Fail(TTarget& Target, const std::string& What, std::string& Errors);
    void Recovered(TTarget& Target, std::string& Errors);
    // Tells the count of Target's packets not forwarded when it is due at Now.
    static void TellSkipped(TTarget& Target, TClock::time_point Now, std::string& Errors);

    OSCUtils::TOSCFraming FFraming;
    std::vector<TTarget> FTargets;
    int FUdp[2] = {-1, -1};  // the sending sockets, IPv4 and IPv6
    bool FAnyUdp = false;
    bool FAnyTcp = false;
    // The queue: the packets one after the other, and each one's end; the
    // same packets framed for TCP.
    std::vector<std::uint8_t> FQueued;
    std::vector<std::size_t> FEnds;
    std::vector<std::uint8_t> FFramed;
    // The packets queued that no TCP target can take (their framing
    // refused them), and why.
    std::size_t FUnframed = 0;
    std::string FUnframedWhy;
    std::vector<std::span<const std::uint8_t>> FDatagrams;
};

// The forwarder of --forward (and --forward-framing), connected; none
// without --forward.
std::unique_ptr<TForwarder> MakeForwarder(const TDumpOptions& Options);

}  // namespace OscTool
