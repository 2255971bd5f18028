// The dump's sources on the loop (see Flow.h): the UDP sockets of a port
// (and of its multicast groups), a TCP port's listeners with their
// connections, and a WebSocket server. Each watches its descriptors on the
// loop, reads what is ready without blocking, and hands every packet to
// the flow.
#pragma once

#include "Flow.h"
#include "ErrorCount.h"
#include "PacketStream.h"

#include "Loop.h"
#include "OSCNet.h"
#include "WebSocket.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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

// The WebSocket server (ws://, wss://): each binary message of a client is
// one packet. What goes wrong with a client (a text message, one too big, a
// broken frame, a refused handshake, silence past the idle time) is one
// "# error: IP:PORT: ..." line; the other clients go on.
class TWsSource final : public TSource {
public:
    struct TOptions {
        bool Capture = false;  // each message is captured as a TCP packet of its connection (-w)
        bool Tell = false;     // clients that come and go are told on standard error (-s)
    };
    // Throws std::runtime_error (the server's texts) when it cannot listen.
    TWsSource(OSCNet::TLoop& Loop, TDumpFlow& Flow, OSCNet::TWebSocketServerOptions Server, TOptions Options);
    ~TWsSource() override;
    TWsSource(const TWsSource&) = delete;
    TWsSource& operator=(const TWsSource&) = delete;
    std::uint16_t Port() const { return FServer.Port(); }

private:
    struct TClient {
        OSCNet::TPeer Peer;
        TTcpFlow Flow;  // its stream in the capture (-w)
    };
    void Open(OSCNet::TWebSocketServer::TClientId Id, const std::string& Peer);

    TDumpFlow& FFlow;
    TOptions FOptions;
    OSCNet::TWebSocketServerOptions FServerOptions;
    std::unordered_map<OSCNet::TWebSocketServer::TClientId, TClient> FClients;
    OSCNet::TWebSocketServer FServer;
};

}  // namespace OscTool
