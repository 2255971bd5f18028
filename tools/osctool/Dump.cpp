// osctool dump: prints every OSC message that arrives on a UDP port.
#include "Commands.h"
#include "Syntax.h"

#include "OSCUtils.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace OscTool {

using namespace OSCUtils;

namespace {

volatile std::sig_atomic_t Stopping = 0;

void OnStopSignal(int) { Stopping = 1; }

// Datagrams taken from a socket in one call.
constexpr std::size_t kBatch = 32;
// Room for the largest UDP payload and one byte more, which tells a
// datagram that was cut.
constexpr std::size_t kSlot = 65536;
// The receive buffer asked of the system (which caps it at its
// net.core.rmem_max): a burst waits there while the dump prints, instead of
// being dropped after the default's few hundred datagrams.
constexpr int kReceiveBuffer = 8 << 20;

std::uint16_t ParsePortText(const std::string& Text) {
    std::string Port = Text;
    if (Port.rfind("osc.udp://", 0) == 0) {
        Port.erase(0, 10);
        const std::size_t Colon = Port.rfind(':');
        if (Colon == std::string::npos) throw EUsage("'" + Text + "' has no port (osc.udp://:PORT)");
        Port = Port.substr(Colon + 1);
        while (!Port.empty() && Port.back() == '/') Port.pop_back();
    }
    if (Port.empty() || Port.size() > 5 || Port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(Port) > 65535)
        throw EUsage("'" + Text + "' is not a port number (0 to 65535)");
    return static_cast<std::uint16_t>(std::stoul(Port));
}

struct TListener {
    int Fd = -1;
    ~TListener() {
        if (Fd >= 0) ::close(Fd);
    }
};

}  // namespace

int RunDump(const TDumpOptions& Options) {
    const std::uint16_t RequestedPort = ParsePortText(Options.Port);
    TPrintOptions PrintOptions = Options.Print;
    if (Options.Pattern)
        PrintOptions.Pattern =
            Utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(Options.Pattern->data()), Options.Pattern->size());
    PrintOptions.Invert = Options.Invert;
    const TPrinter Printer(PrintOptions);

    // IPv4 and IPv6 on the same port; with port 0 the system chooses one for
    // IPv4 and IPv6 takes the same.
    TListener Listeners[2];
    std::uint16_t Port = RequestedPort;
    if (Options.Family != AF_INET6) {
        Listeners[0].Fd = OSCNet::BindUdp(AF_INET, Port);
        if (Listeners[0].Fd < 0)
            throw ENetwork("cannot listen on UDP port " + std::to_string(Port) +
                           " (IPv4): " + OSCNet::SystemMessage(errno));
        Port = OSCNet::LocalPortOf(Listeners[0].Fd);
    }
    if (Options.Family != AF_INET && OSCNet::SystemHasIPv6()) {
        Listeners[1].Fd = OSCNet::BindUdp(AF_INET6, Port);
        if (Listeners[1].Fd < 0) {
            // Without -6, a system whose IPv6 cannot take the port still
            // dumps IPv4.
            if (Options.Family == AF_INET6)
                throw ENetwork("cannot listen on UDP port " + std::to_string(Port) +
                               " (IPv6): " + OSCNet::SystemMessage(errno));
        } else {
            Port = OSCNet::LocalPortOf(Listeners[1].Fd);
        }
    }
    if (Listeners[0].Fd < 0 && Listeners[1].Fd < 0) throw ENetwork("IPv6 is not available on this system");
    for (const TListener& L : Listeners)
        if (L.Fd >= 0) ::setsockopt(L.Fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    WriteErr("# listening on UDP port " + std::to_string(Port) + "\n");

    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    std::vector<std::uint8_t> Buffers(kBatch * kSlot);
    mmsghdr Headers[kBatch];
    iovec Vectors[kBatch];
    sockaddr_storage Senders[kBatch];

    std::size_t Printed = 0;
    const std::size_t Limit = Options.Count.value_or(static_cast<std::size_t>(-1));
    auto LastDatagram = std::chrono::steady_clock::now();
    std::string Out;
    std::string Errors;
    OSCNet::TPeer From;
    sockaddr_storage LastSender{};
    socklen_t LastSenderLength = 0;
    while (!Stopping && Printed < Limit) {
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
        const int Ready = ::poll(Polls, Count, Wait);
        if (Ready < 0) {
            if (errno == EINTR) continue;
            throw ENetwork(std::string("poll: ") + OSCNet::SystemMessage(errno));
        }
        for (nfds_t P = 0; P < Count && Printed < Limit; ++P) {
            if (!(Polls[P].revents & POLLIN)) continue;
            for (std::size_t I = 0; I < kBatch; ++I) {
                Vectors[I] = {Buffers.data() + I * kSlot, kSlot};
                Headers[I] = {};
                Headers[I].msg_hdr.msg_iov = &Vectors[I];
                Headers[I].msg_hdr.msg_iovlen = 1;
                Headers[I].msg_hdr.msg_name = &Senders[I];
                Headers[I].msg_hdr.msg_namelen = sizeof(Senders[I]);
            }
            const int Received = ::recvmmsg(Polls[P].fd, Headers, kBatch, MSG_DONTWAIT, nullptr);
            if (Received <= 0) continue;
            LastDatagram = std::chrono::steady_clock::now();
            const TOSCTimeTag Arrival = NowTimeTag();
            for (int I = 0; I < Received && Printed < Limit; ++I) {
                // The sender's address as text, made again only when another
                // sender comes (a flood has one).
                const socklen_t NameLength = Headers[I].msg_hdr.msg_namelen;
                if (NameLength != LastSenderLength || std::memcmp(&Senders[I], &LastSender, NameLength) != 0) {
                    From = OSCNet::PeerOf(Senders[I]);
                    std::memcpy(&LastSender, &Senders[I], NameLength);
                    LastSenderLength = NameLength;
                }
                const std::size_t Length = Headers[I].msg_len;
                if ((Headers[I].msg_hdr.msg_flags & MSG_TRUNC) || Length > kLargestDatagram) {
                    Errors += "# error: datagram longer than " + std::to_string(kLargestDatagram) + " bytes (from " +
                              From.Text() + ")\n";
                    continue;
                }
                // Printed where it was received: one buffer for every batch.
                const std::span<const std::uint8_t> Datagram(Buffers.data() + static_cast<std::size_t>(I) * kSlot,
                                                             Length);
                Printed += Printer.Print(Datagram, From, Arrival, Limit - Printed, Out, Errors);
            }
            if (!Errors.empty()) {
                WriteErr(Errors);
                Errors.clear();
            }
            if (!Out.empty()) {
                if (!WriteOut(Out)) return kExitDone;  // the reader has gone
                Out.clear();
            }
        }
    }
    return kExitDone;
}

}  // namespace OscTool
