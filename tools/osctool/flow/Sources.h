// The dump's sources on the loop (see Flow.h): the UDP sockets of a port
// (and of its multicast groups), and a TCP port's listeners with their
// connections. Each watches its descriptors on the loop, reads what is
// ready without blocking, and hands every packet to the flow.
#pragma once

#include "Flow.h"
#include "ErrorCount.h"
#include "PacketStream.h"

#include "Loop.h"
#include "OSCNet.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OscTool {

// The UDP sockets: one recvmmsg batch per callback, printed into one
// buffer and written at once.
class TUdpSource final : public TSource {
public:
    // Fds: IPv4's and IPv6's socket (-1: none); the source closes them.
    TUdpSource(OSCNet::TLoop& Loop, TDumpFlow& Flow, const int Fds[2]);
    ~TUdpSource() override;
    TUdpSource(const TUdpSource&) = delete;
    TUdpSource& operator=(const TUdpSource&) = delete;
    void ReadDrops(TDumpStats& Stats) override;

private:
    void Ready(std::size_t Socket);

    TDumpFlow& FFlow;
    int FFds[2] = {-1, -1};
    OSCNet::TLoop::THandle FWatches[2];
    OSCNet::TDatagramBatch FBatch;
    OSCNet::TPeer FFrom;
    sockaddr_storage FLastSender{};
    socklen_t FLastSenderLength = 0;
};

// The TCP listeners and their connections: one read of each ready
// connection per turn of the loop (a fast client cannot starve the
// others), a stream decoder per connection, the stall, idle and size
// limits, and the refusal of connections at the descriptor limit.
class TTcpSource final : public TSource {
public:
    struct TOptions {
        std::optional<OSCUtils::TOSCFraming> Framing;  // none: told from the first byte
        std::size_t MaxPacketSize = OSCUtils::kOSCDefaultStreamLimit;
        double Stall = 10;
        std::optional<double> Idle;
        bool Capture = false;  // the connections' flows are made for -w
    };
    // Fds: the listeners (-1: none); the source closes them.
    TTcpSource(OSCNet::TLoop& Loop, TDumpFlow& Flow, const int Fds[2], TOptions Options);
    ~TTcpSource() override;
    TTcpSource(const TTcpSource&) = delete;
    TTcpSource& operator=(const TTcpSource&) = delete;
    void Finish(std::string& Errors) override;

private:
    struct TClient;
    void WatchListeners();
    void Accept(int Listener);
    void Read(TClient& Client);
    void ArmLimits(TClient& Client);
    void Drop(TClient& Client, const std::string& Reason);
    void TellAcceptErrors(std::chrono::steady_clock::time_point Now, std::string& Errors);
    void ArmAcceptErrors();

    OSCNet::TLoop& FLoop;
    TDumpFlow& FFlow;
    TOptions FOptions;
    int FListeners[2] = {-1, -1};
    OSCNet::TLoop::THandle FListenerWatches[2];
    OSCNet::TLoop::THandle FAcceptPause;
    OSCNet::TLoop::THandle FAcceptErrorTimer;
    std::vector<std::unique_ptr<TClient>> FClients;
    std::vector<std::uint8_t> FBuffer;
    int FReserve = -1;         // the descriptor held in reserve for refusing at the limit
    TErrorCount FRefused;      // connections refused at the descriptor limit
    TErrorCount FNotAccepted;  // accepts that failed otherwise, retried after a pause
};

}  // namespace OscTool
