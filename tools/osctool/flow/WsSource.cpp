// The WebSocket dump's source (see Sources.h).
//
// The server of WebSocket.h runs on the dump's loop: it does the handshakes
// (and TLS for wss), answers pings, and refuses what is no binary message
// (a text message: close code 1003; one past --max-size: 1009; a broken
// frame: 1002; a request that is no WebSocket handshake: its HTTP status).
// Each of those is one "# error:" line, which the server's text begins with
// the client's IP:PORT. Each binary message is one packet of the flow.
#include "Sources.h"

#include "Process.h"

#include <arpa/inet.h>

namespace OscTool {

using namespace OSCUtils;

namespace {

// Puts the numeric address Ip into Address (of Ip's family); false when
// Ip is none of that family.
bool SetIp(OSCNet::TAddress& Address, const std::string& Ip) {
    void* Bytes = Address.Family() == AF_INET6
                      ? static_cast<void*>(&reinterpret_cast<sockaddr_in6&>(Address.Storage).sin6_addr)
                      : static_cast<void*>(&reinterpret_cast<sockaddr_in&>(Address.Storage).sin_addr);
    return ::inet_pton(Address.Family(), Ip.c_str(), Bytes) == 1;
}

// The client's "IP:PORT" ("[::1]:PORT") as the printer and the capture take
// it.
OSCNet::TPeer PeerOfText(const std::string& Text, OSCNet::TAddress& Address) {
    std::string Host;
    std::string Port;
    OSCNet::SplitHostPort(Text, Host, Port, false);
    OSCNet::TPeer Peer{OSCNet::Unbracketed(Host), OSCNet::ParsePort(Port, true)};
    const int Family = Peer.Ip.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    Address = OSCNet::Wildcard(Family, Peer.Port);
    SetIp(Address, Peer.Ip);
    return Peer;
}

}  // namespace

TWsSource::TWsSource(OSCNet::TLoop& Loop, TDumpFlow& Flow, OSCNet::TWebSocketServerOptions Server, TOptions Options)
    : FFlow(Flow), FOptions(Options), FServerOptions(Server), FServer(Loop, std::move(Server)) {
    FServer.OnOpen([this](OSCNet::TWebSocketServer::TClientId Id, const std::string& Peer) { Open(Id, Peer); });
    FServer.OnMessage([this](OSCNet::TWebSocketServer::TClientId Id, std::span<const std::uint8_t> Bytes) {
        if (FFlow.Done()) return;
        const auto Found = FClients.find(Id);
        if (Found == FClients.end()) return;
        TClient& C = Found->second;
        FFlow.Arrived();
        FFlow.Packet({Bytes, C.Peer, NowTimeTag(), OSCNet::TTransport::Tcp, -1, nullptr,
                      FOptions.Capture ? &C.Flow : nullptr, TOSCFraming::Size});
        FFlow.EndRound();
    });
    FServer.OnError([this](OSCNet::TWebSocketServer::TClientId, const std::string& Text) {
        FFlow.Error("# error: " + Text + "\n");
        FFlow.EndRound();
    });
    FServer.OnClose([this](OSCNet::TWebSocketServer::TClientId Id, std::uint16_t Code, const std::string& Reason) {
        const auto Found = FClients.find(Id);
        if (Found == FClients.end()) return;
        if (FOptions.Tell)
            FFlow.Error("# " + Found->second.Peer.Text() + ": closed (" + std::to_string(Code) +
                        (Reason.empty() ? "" : " " + Reason) + ")\n");
        FClients.erase(Found);
        FFlow.EndRound();
    });
}

TWsSource::~TWsSource() = default;

void TWsSource::Open(OSCNet::TWebSocketServer::TClientId Id, const std::string& Peer) {
    TClient C;
    OSCNet::TAddress From;
    C.Peer = PeerOfText(Peer, From);
    if (FOptions.Capture) {
        // To the port listened on, at the address listened on when it is
        // one (else the family's wildcard: the server does not say which of
        // its addresses the client reached).
        OSCNet::TAddress To = OSCNet::Wildcard(From.Family(), FServer.Port());
        if (!SetIp(To, OSCNet::Unbracketed(FServerOptions.Interface)))
            To = OSCNet::Wildcard(From.Family(), FServer.Port());
        C.Flow.From = From.Storage;
        C.Flow.To = To.Storage;
    }
    if (FOptions.Tell) FFlow.Error("# " + C.Peer.Text() + ": connected\n");
    FClients[Id] = std::move(C);
    FFlow.EndRound();
}

}  // namespace OscTool
