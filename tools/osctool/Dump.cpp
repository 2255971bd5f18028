// osctool dump: prints every OSC message that arrives on a UDP port (or a
// multicast group); the TCP dump is in TcpDump.cpp.
#include "Capture.h"
#include "Commands.h"
#include "ErrorCount.h"
#include "Forward.h"
#include "Stats.h"
#include "Syntax.h"

#include "Endpoint.h"

#include "OSCUtils.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace OscTool {

using namespace OSCUtils;

namespace {

// Datagrams taken from a socket in one call.
constexpr std::size_t kBatch = 32;
// Room for the largest UDP payload and one byte more, which tells a
// datagram that was cut.
constexpr std::size_t kSlot = 65536;
// The receive buffer asked of the system (which caps it at its
// net.core.rmem_max): a burst waits there while the dump prints, instead of
// being dropped after the default's few hundred datagrams.
constexpr int kReceiveBuffer = 8 << 20;

struct TListener {
    int Fd = -1;
    ~TListener() {
        if (Fd >= 0) ::close(Fd);
    }
};

// The UDP dump: every datagram of the port, on IPv4 and IPv6, or of the
// multicast groups joined.
int RunUdpDump(const TDumpOptions& Options, const TPrinter& Printer, std::uint16_t RequestedPort,
               const std::vector<OSCNet::TAddress>& Groups, const OSCNet::TInterface* Interface) {
    const std::unique_ptr<TForwarder> Forwarder = MakeForwarder(Options);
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
    TListener Listeners[2];
    Listeners[0].Fd = Stack.Fds[0];
    Listeners[1].Fd = Stack.Fds[1];
    const std::uint16_t Port = Stack.Port;
    for (const OSCNet::TAddress& G : Groups) {
        const TListener& L = Listeners[G.Family() == AF_INET6 ? 1 : 0];
        const std::string Name = OSCNet::PeerOf(G.Storage).Ip;
        if (const int Error = OSCNet::JoinGroup(L.Fd, G, Interface); Error != 0)
            throw ENetwork("cannot join group " + Name + ": " + OSCNet::SystemMessage(Error));
        WriteErr("# joined group " + Name + (Interface ? " on " + Interface->Name : std::string()) + "\n");
    }
    std::vector<int> Fds;
    for (const TListener& L : Listeners)
        if (L.Fd >= 0) Fds.push_back(L.Fd);
    SetReceiveBuffers(Fds, Options.Buffer.value_or(kReceiveBuffer), Options.Buffer.has_value());
    std::optional<TDumpStats> Stats;
    if (Options.Stats)
        for (const TListener& L : Listeners)
            if (L.Fd >= 0) OSCNet::EnableDropCount(L.Fd);
    // -w: every datagram received, whatever the pattern prints of it.
    std::optional<TUdpCapture> Capture;
    if (!Options.Capture.empty()) Capture.emplace(Options.Capture, Fds);
    WriteErr("# listening on UDP port " + std::to_string(Port) + "\n");
    if (Options.Stats) Stats.emplace(*Options.Stats, "datagrams", true);
    // The system's drop counts now: they come with each datagram, but not
    // for the drops after the last one.
    const auto ReadDrops = [&] {
        for (std::size_t I = 0; I < 2; ++I)
            if (Listeners[I].Fd >= 0)
                if (const std::optional<std::uint32_t> Count = OSCNet::DropCount(Listeners[I].Fd))
                    Stats->SetDrops(I, *Count);
    };
    std::vector<std::string_view> Addresses;
    bool ReaderGone = false;

    OSCNet::TDatagramBatch Batch(kBatch, kSlot);
    std::size_t Printed = 0;
    const std::size_t MaxMessages = Options.Count.value_or(static_cast<std::size_t>(-1));
    auto LastDatagram = std::chrono::steady_clock::now();
    std::string Out;
    std::string Errors;
    OSCNet::TPeer From;
    sockaddr_storage LastSender{};
    socklen_t LastSenderLength = 0;
    while (!StopAsked() && !ReaderGone && Printed < MaxMessages) {
        pollfd Polls[2];
        nfds_t Count = 0;
        for (const TListener& L : Listeners)
            if (L.Fd >= 0) Polls[Count++] = {L.Fd, POLLIN, 0};
        int Wait = -1;
        if (Options.Timeout) {
            const double Left = *Options.Timeout -
                                std::chrono::duration<double>(std::chrono::steady_clock::now() - LastDatagram).count();
            if (Left <= 0) break;
            Wait = static_cast<int>(Left * 1000) + 1;
        }
        if (Stats) Wait = WaitUntil(Wait, std::chrono::steady_clock::now(), Stats->NextReport());
        if (Forwarder) Wait = WaitUntil(Wait, std::chrono::steady_clock::now(), Forwarder->Due());
        const int Ready = ::poll(Polls, Count, Wait);
        if (Ready < 0) {
            if (errno == EINTR) continue;
            throw ENetwork(std::string("poll: ") + OSCNet::SystemMessage(errno));
        }
        if (Stats && Stats->Due(std::chrono::steady_clock::now())) {
            ReadDrops();
            WriteErr(Stats->Report(std::chrono::steady_clock::now()));
        }
        // The counts of packets not forwarded that fell due while none came.
        if (Forwarder && Ready == 0) {
            Forwarder->Flush(Errors);
            if (!Errors.empty()) WriteErr(Errors);
            Errors.clear();
        }
        for (nfds_t P = 0; P < Count && Printed < MaxMessages; ++P) {
            if (!(Polls[P].revents & POLLIN)) continue;
            int Error = 0;
            const std::size_t Received = Batch.Receive(Polls[P].fd, Error);
            if (Received == 0) continue;
            const std::size_t Socket = Polls[P].fd == Listeners[0].Fd ? 0 : 1;
            LastDatagram = std::chrono::steady_clock::now();
            const TOSCTimeTag Arrival = NowTimeTag();
            for (std::size_t I = 0; I < Received && Printed < MaxMessages; ++I) {
                // The sender's address as text, made again only when another
                // sender comes (a flood has one).
                const OSCNet::TDatagram& D = Batch[I];
                if (D.FromLength != LastSenderLength || std::memcmp(&D.From, &LastSender, D.FromLength) != 0) {
                    From = OSCNet::PeerOf(D.From);
                    std::memcpy(&LastSender, &D.From, D.FromLength);
                    LastSenderLength = D.FromLength;
                }
                if (Stats && D.Drops) Stats->SetDrops(Socket, *D.Drops);
                if (const std::size_t Largest = OSCNet::LargestDatagram(D.From.ss_family);
                    D.Truncated || D.Length > Largest) {
                    Errors += "# error: datagram longer than " + std::to_string(Largest) + " bytes (from " +
                              From.Text() + ")\n";
                    if (Stats) Stats->Add(D.Length, true, {});
                    continue;
                }
                if (Capture) Capture->Write(Polls[P].fd, D, Batch.Bytes(I), Arrival);
                // Printed where it was received: one buffer for every batch.
                const std::size_t ErrorsBefore = Errors.size();
                Addresses.clear();
                const std::size_t Selected = Printer.Print(Batch.Bytes(I), From, Arrival, MaxMessages - Printed, Out,
                                                           Errors, Stats ? &Addresses : nullptr);
                Printed += Selected;
                if (Stats) Stats->Add(D.Length, Errors.size() != ErrorsBefore, Addresses);
                // With a pattern, what holds a message it selects.
                if (Forwarder && (Selected > 0 || !Options.Pattern)) Forwarder->Add(Batch.Bytes(I));
            }
            if (Forwarder) Forwarder->Flush(Errors);
            if (Capture) Capture->Flush();
            if (!Errors.empty()) {
                WriteErr(Errors);
                Errors.clear();
            }
            if (!Out.empty()) {
                if (!WriteOut(Out)) {
                    ReaderGone = true;  // the reader has gone
                    break;
                }
                Out.clear();
            }
        }
    }
    if (Forwarder) {
        Forwarder->Finish(Errors);
        if (!Errors.empty()) WriteErr(Errors);
    }
    if (Stats) {
        ReadDrops();
        WriteErr(Stats->Summary(std::chrono::steady_clock::now()));
    }
    return kExitDone;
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

std::optional<OSCNet::TInterface> InterfaceOption(const std::string& Text) {
    if (Text.empty()) return std::nullopt;
    try {
        return OSCNet::FindInterface(Text);
    } catch (const std::runtime_error& E) {
        throw ENetwork(E.what());
    }
}

int RunDump(const TDumpOptions& Options) {
    const std::string PortWords[] = {Options.Port};
    const OSCNet::TEndpoint Listen = OSCNet::ParseEndpoint(PortWords, OSCNet::TEndpointForm::Listen);
    TPrintOptions PrintOptions = Options.Print;
    if (Options.Pattern)
        PrintOptions.Pattern =
            Utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(Options.Pattern->data()), Options.Pattern->size());
    PrintOptions.Invert = Options.Invert;
    const TPrinter Printer(PrintOptions);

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
    CatchStopSignals();
    if (Listen.Transport == OSCNet::TTransport::Tcp) {
        if (!Groups.empty()) throw EUsage("--group is for a UDP dump");
        return RunTcpDump(Options, Printer, Listen.Port, Interface ? &*Interface : nullptr);
    }
    if (!Options.Framing.empty()) throw EUsage("--framing is for a TCP dump (osc.tcp://:PORT)");
    if (Options.Idle) throw EUsage("--idle is for a TCP dump (osc.tcp://:PORT)");
    return RunUdpDump(Options, Printer, Listen.Port, Groups, Interface ? &*Interface : nullptr);
}

}  // namespace OscTool
