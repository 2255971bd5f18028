// osctool dump: prints every OSC message that arrives on a UDP port (or a
// multicast group), on the TCP connections to a port, or from the clients
// of a WebSocket server. Each sets up its sockets here and run the same flow (flow/Flow.h) from their source on.
#include "Commands.h"
#include "Forward.h"
#include "Syntax.h"
#include "flow/Flow.h"
#include "flow/Sources.h"

#include "Endpoint.h"
#include "WebSocket.h"

#include "OSCUtils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <sys/socket.h>

namespace OscTool {

using namespace OSCUtils;

namespace {

// The receive buffer asked of the system (which caps it at its
// net.core.rmem_max): a burst waits there while the dump prints, instead of
// being dropped after the default's few hundred datagrams.
constexpr int kReceiveBuffer = 8 << 20;

TDumpFlow::TOptions FlowOptions(const TDumpOptions& Options, const char* Unit, bool Drops) {
    TDumpFlow::TOptions Flow;
    Flow.Count = Options.Count;
    Flow.Timeout = Options.Timeout;
    Flow.Stats = Options.Stats;
    Flow.StatsUnit = Unit;
    Flow.Drops = Drops;
    Flow.Pattern = Options.Pattern.has_value();
    return Flow;
}

// The UDP dump: every datagram of the port, on IPv4 and IPv6, or of the
// multicast groups joined.
int RunUdpDump(const TDumpOptions& Options, const TPrinter& Printer, std::uint16_t RequestedPort,
               const std::vector<OSCNet::TAddress>& Groups, const OSCNet::TInterface* Interface) {
    OSCNet::TLoop Loop;
    TDumpFlow Flow(Loop, Printer, FlowOptions(Options, "datagrams", true), MakeForwarder(Loop, Options));
    // IPv4 and IPv6 on the same port; with port 0 the system chooses one for
    // IPv4 and IPv6 takes the same. With groups, the families of the groups,
    // on sockets that other listeners to the groups may share.
    bool Want[2] = {Options.Family != AF_INET6, Options.Family != AF_INET};
    if (!Groups.empty()) {
        Want[0] = Want[1] = false;
        for (const OSCNet::TAddress& G : Groups) Want[G.Family() == AF_INET6 ? 1 : 0] = true;
    }
    const OSCNet::TDualStack Stack = Networked([&] {
        return OSCNet::BindDualStack(OSCNet::TTransport::Udp, Want, Options.Family, RequestedPort, Interface,
                                     !Groups.empty());
    });
    TUdpSource Source(Loop, Flow, Stack.Fds);
    for (const OSCNet::TAddress& G : Groups) {
        const int Fd = Stack.Fds[G.Family() == AF_INET6 ? 1 : 0];
        const std::string Name = OSCNet::PeerOf(G.Storage).Ip;
        if (const int Error = OSCNet::JoinGroup(Fd, G, Interface); Error != 0)
            throw ENetwork("cannot join group " + Name + ": " + OSCNet::SystemMessage(Error));
        WriteErr("# joined group " + Name + (Interface ? " on " + Interface->Name : std::string()) + "\n");
    }
    std::vector<int> Fds;
    for (const int Fd : Stack.Fds)
        if (Fd >= 0) Fds.push_back(Fd);
    SetReceiveBuffers(Fds, Options.Buffer.value_or(kReceiveBuffer), Options.Buffer.has_value());
    if (Options.Stats)
        for (const int Fd : Fds) OSCNet::EnableDropCount(Fd);
    // -w: every datagram received, whatever the pattern prints of it.
    if (!Options.Capture.empty()) Flow.CaptureUdp(Options.Capture, Stack.Fds);
    Flow.SetSource(&Source);
    WriteErr("# listening on UDP port " + std::to_string(Stack.Port) + "\n");
    Flow.Start();
    return Flow.Run();
}

// The TCP dump: every OSC packet of the connections to the port, many
// clients at once on the one loop.
int RunTcpDump(const TDumpOptions& Options, const TPrinter& Printer, std::uint16_t RequestedPort,
               const OSCNet::TInterface* Interface) {
    TTcpSource::TOptions Tcp;
    Tcp.Framing = FramingOption(Options.Framing, true);
    if (Options.MaxPacketSize != 0) Tcp.MaxPacketSize = Options.MaxPacketSize;
    Tcp.Stall = Options.Stall;
    Tcp.Idle = Options.Idle;
    Tcp.Capture = !Options.Capture.empty();
    OSCNet::TLoop Loop;
    TDumpFlow Flow(Loop, Printer, FlowOptions(Options, "packets", false), MakeForwarder(Loop, Options));
    // IPv4 and IPv6 on the same port, as the UDP dump.
    const bool Want[2] = {Options.Family != AF_INET6, Options.Family != AF_INET};
    const OSCNet::TDualStack Stack = Networked(
        [&] { return OSCNet::BindDualStack(OSCNet::TTransport::Tcp, Want, Options.Family, RequestedPort, Interface); });
    TTcpSource Source(Loop, Flow, Stack.Fds, Tcp);
    // A listener's receive buffer is that of the connections it accepts.
    if (Options.Buffer) {
        std::vector<int> Fds;
        for (const int Fd : Stack.Fds)
            if (Fd >= 0) Fds.push_back(Fd);
        SetReceiveBuffers(Fds, *Options.Buffer, true);
    }
    // -w: every OSC packet of every connection, whatever the pattern prints.
    if (!Options.Capture.empty()) Flow.CaptureTcp(Options.Capture);
    Flow.SetSource(&Source);
    WriteErr("# listening on TCP port " + std::to_string(Stack.Port) + "\n");
    Flow.Start();
    return Flow.Run();
}

// The WebSocket dump: every binary message of the clients of a ws:// or
// wss:// server, many clients at once on the one loop. Listen: "ws://:PORT",
// "ws://ADDR:PORT" (one address or interface), a path after it served alone
// (none: any path).
int RunWsDump(const TDumpOptions& Options, const TPrinter& Printer) {
    const std::string& Url = Options.Port;
    OSCNet::TWebSocketServerOptions Server;
    const bool Secure = Url.size() > 3 && (Url[2] == 's' || Url[2] == 'S');
    const std::string Rest = Url.substr(Secure ? 6 : 5);
    const std::size_t End = std::min(Rest.find('/'), Rest.find('?'));
    std::string Host;
    std::string Port;
    try {
        OSCNet::SplitHostPort(Rest.substr(0, End), Host, Port, true);
        Server.Port = OSCNet::ParsePort(Port, true);
    } catch (const std::invalid_argument& E) {
        throw EUsage("'" + Url + "': " + E.what() + " (ws://[ADDR]:PORT[/PATH])");
    }
    // The path without its query (a client may add one).
    if (End != std::string::npos) {
        Server.Path = Rest.substr(End, Rest.find('?', End) - End);
        // (push_back: GCC 12 at -O3 takes assigning "/" here for an
        // overlapping copy, -Wrestrict, a false alarm.)
        if (Server.Path.empty()) Server.Path.push_back('/');
    }
    if (!Host.empty() && !Options.Interface.empty())
        throw EUsage("'" + Url + "' and --interface name the address to listen on twice");
    Server.Interface = Host.empty() ? Options.Interface : OSCNet::Unbracketed(Host);
    Server.Family = Options.Family;
    if (Secure && (Options.CertFile.empty() || Options.KeyFile.empty()))
        throw EUsage("wss:// needs --cert FILE and --key FILE");
    if (!Secure && (!Options.CertFile.empty() || !Options.KeyFile.empty()))
        throw EUsage("--cert and --key are for wss://");
    Server.CertFile = Options.CertFile;
    Server.KeyFile = Options.KeyFile;
    if (Options.MaxPacketSize != 0) Server.Limits.MaxMessage = Options.MaxPacketSize;
    if (Options.Idle)
        Server.IdleTime =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(*Options.Idle));
    if (!Options.Framing.empty()) throw EUsage("--framing is for a TCP dump: a WebSocket message is one packet");
    if (!Options.Groups.empty()) throw EUsage("--group is for a UDP dump");
    if (Options.Buffer) throw EUsage("--buffer is for a UDP or TCP dump");
    OSCNet::TLoop Loop;
    TDumpFlow Flow(Loop, Printer, FlowOptions(Options, "packets", false), MakeForwarder(Loop, Options));
    // A certificate or key that cannot be used, a port that is taken: the
    // server's text.
    std::optional<TWsSource> Source;
    Networked([&] {
        Source.emplace(Loop, Flow, Server, TWsSource::TOptions{!Options.Capture.empty(), Options.Print.Sender});
    });
    // -w: every message of every client, whatever the pattern prints.
    if (!Options.Capture.empty()) Flow.CaptureTcp(Options.Capture);
    Flow.SetSource(&*Source);
    WriteErr(std::string("# listening on WebSocket port ") + std::to_string(Source->Port()) + (Secure ? " (wss)" : "") +
             "\n");
    Flow.Start();
    return Flow.Run();
}

}  // namespace

void SetReceiveBuffers(const std::vector<int>& Fds, int Bytes, bool Report) {
    int Granted = -1;
    for (const int Fd : Fds) {
        Granted = OSCNet::SetReceiveBuffer(Fd, Bytes);
        if (Granted < 0 && Report) throw ENetwork("cannot set the receive buffer: " + OSCNet::SystemMessage(errno));
    }
    if (!Report || Fds.empty()) return;
    // What the system granted, as it gives it: Linux doubles the figure
    // asked (half of it for its own bookkeeping) and caps it at
    // net.core.rmem_max.
    std::string Text =
        "# receive buffer: " + std::to_string(Granted) + " bytes granted for " + std::to_string(Bytes) + " asked";
    if (Granted < 2 * static_cast<long long>(Bytes)) Text += " (capped by the system: net.core.rmem_max)";
    WriteErr(Text + "\n");
}

int RunDump(const TDumpOptions& Options) {
    const bool WebSocket = OSCNet::IsWebSocketUrl(Options.Port);
    const std::string PortWords[] = {WebSocket ? std::string("0") : Options.Port};
    const OSCNet::TEndpoint Listen = OSCNet::ParseEndpoint(PortWords, OSCNet::TEndpointForm::Listen);
    if (!WebSocket && (!Options.CertFile.empty() || !Options.KeyFile.empty()))
        throw EUsage("--cert and --key are for wss://");
    TPrintOptions PrintOptions = Options.Print;
    if (Options.Pattern)
        PrintOptions.Pattern =
            Utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(Options.Pattern->data()), Options.Pattern->size());
    PrintOptions.Invert = Options.Invert;
    const TPrinter Printer(PrintOptions);

    if (WebSocket) return RunWsDump(Options, Printer);
    std::vector<OSCNet::TAddress> Groups;
    if (!Listen.Host.empty()) {
        if (Listen.Transport == OSCNet::TTransport::Tcp)
            throw EUsage("'" + Options.Port + "': a TCP dump listens on every address (osc.tcp://:PORT)");
        Groups.push_back(OSCNet::ParseGroup(Listen.Host));
    }
    for (const std::string& G : Options.Groups) Groups.push_back(OSCNet::ParseGroup(G));
    for (const OSCNet::TAddress& G : Groups)
        if ((Options.Family == AF_INET && G.Family() != AF_INET) ||
            (Options.Family == AF_INET6 && G.Family() != AF_INET6))
            throw EUsage("group " + OSCNet::PeerOf(G.Storage).Ip + " is not of the family asked for");
    const std::optional<OSCNet::TInterface> Interface = InterfaceOption(Options.Interface);
    if (Listen.Transport == OSCNet::TTransport::Tcp) {
        if (!Groups.empty()) throw EUsage("--group is for a UDP dump");
        return RunTcpDump(Options, Printer, Listen.Port, Interface ? &*Interface : nullptr);
    }
    if (!Options.Framing.empty()) throw EUsage("--framing is for a TCP dump (osc.tcp://:PORT)");
    if (Options.Idle) throw EUsage("--idle is for a TCP or WebSocket dump (osc.tcp://:PORT, ws://:PORT)");
    return RunUdpDump(Options, Printer, Listen.Port, Groups, Interface ? &*Interface : nullptr);
}

}  // namespace OscTool
