// osctool dump osc.tcp://:PORT: prints every OSC packet that arrives on the
// TCP connections to a port, many clients at once on one poll loop.
//
// Each connection has its own stream decoder (size framing, SLIP, or told
// from its first byte). Reads go into one buffer, and a packet that lies
// whole in it is printed from there. A client loses its connection, with
// one "# error:" line that names it, when it sends what no framing allows,
// stops inside a packet for longer than --stall, sends nothing for --idle,
// or closes inside a packet; the other clients go on.
//
// At the descriptor limit, a connection the dump has no descriptor for is
// refused: accepted on a descriptor held in reserve for that and closed at
// once, so that the client learns it and the queue of the listener does not
// hold it. The refused ones are counted on at most one line a second.
#include "Capture.h"
#include "Commands.h"
#include "ErrorCount.h"
#include "Forward.h"
#include "Stats.h"
#include "Syntax.h"
#include "flow/PacketStream.h"

#include "Endpoint.h"

#include "OSCUtils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace OscTool {

using namespace OSCUtils;

namespace {

using TClock = std::chrono::steady_clock;

// Bytes taken from one connection in one round: each connection with
// something to read gets one read a round, so that a fast client cannot
// starve the others.
constexpr std::size_t kReadSize = 64 * 1024;
// How long the dump stops accepting when it cannot take a connection even
// to refuse it (no descriptor in reserve, no memory).
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// The descriptor held in reserve for refusing connections at the limit.
class TReserve {
public:
    TReserve() { Open(); }
    ~TReserve() {
        if (FFd >= 0) ::close(FFd);
    }
    TReserve(const TReserve&) = delete;
    TReserve& operator=(const TReserve&) = delete;

    // Accepts the next connection of Listener on the reserve's descriptor
    // and closes it. Returns 0 when it did, else the error number (EAGAIN:
    // none is waiting; EMFILE: there is no reserve).
    int Refuse(int Listener) {
        if (FFd < 0) return EMFILE;
        ::close(FFd);
        const int Fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int Error = Fd < 0 ? errno : 0;
        if (Fd >= 0) ::close(Fd);
        Open();
        return Error;
    }

private:
    void Open() { FFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
    int FFd = -1;
};

struct TClient {
    int Fd = -1;
    OSCNet::TPeer Peer;
    std::string PeerText;
    TPacketStream Stream;
    TClock::time_point LastData;
    TTcpFlow Flow;  // its stream in the capture (-w)
    TClient(std::optional<TOSCFraming> Framing, std::size_t Limit) : Stream(Framing, Limit) {}
    ~TClient() {
        if (Fd >= 0) ::close(Fd);
    }
};

std::string SecondsText(double Seconds) {
    char Text[32];
    const auto End = std::to_chars(Text, Text + sizeof Text, Seconds).ptr;
    return std::string(Text, End);
}

}  // namespace

int RunTcpDump(const TDumpOptions& Options, const TPrinter& Printer, std::uint16_t RequestedPort,
               const OSCNet::TInterface* Interface) {
    const std::optional<TOSCFraming> Framing = FramingOption(Options.Framing, true);
    const std::size_t PacketLimit = Options.MaxPacketSize != 0 ? Options.MaxPacketSize : kOSCDefaultStreamLimit;
    if (!(Options.Stall > 0)) throw EUsage("--stall must be above 0");
    const std::unique_ptr<TForwarder> Forwarder = MakeForwarder(Options);

    // IPv4 and IPv6 on the same port, as the UDP dump.
    const bool Want[2] = {Options.Family != AF_INET6, Options.Family != AF_INET};
    const OSCNet::TDualStack Stack = Networked(
        [&] { return OSCNet::BindDualStack(OSCNet::TTransport::Tcp, Want, Options.Family, RequestedPort, Interface); });
    const int(&Listeners)[2] = Stack.Fds;
    struct TCloser {
        const int* Fds;
        ~TCloser() {
            for (int I = 0; I < 2; ++I)
                if (Fds[I] >= 0) ::close(Fds[I]);
        }
    } Closer{Stack.Fds};
    const std::uint16_t Port = Stack.Port;
    // A listener's receive buffer is that of the connections it accepts.
    if (Options.Buffer) {
        std::vector<int> Fds;
        for (const int L : Listeners)
            if (L >= 0) Fds.push_back(L);
        SetReceiveBuffers(Fds, *Options.Buffer, true);
    }
    // -w: every OSC packet of every connection, whatever the pattern prints.
    std::optional<TCaptureFile> Capture;
    if (!Options.Capture.empty()) Capture.emplace(Options.Capture);
    WriteErr("# listening on TCP port " + std::to_string(Port) + "\n");
    std::optional<TDumpStats> Stats;
    if (Options.Stats) Stats.emplace(*Options.Stats, "packets", false);
    std::vector<std::string_view> Addresses;

    std::vector<std::unique_ptr<TClient>> Clients;
    std::vector<pollfd> Polls;
    std::vector<std::uint8_t> Buffer(kReadSize);
    std::string Out;
    std::string Errors;
    std::size_t Printed = 0;
    const std::size_t MaxMessages = Options.Count.value_or(static_cast<std::size_t>(-1));
    const auto Stall = std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Options.Stall));
    std::optional<TClock::duration> Idle;
    if (Options.Idle) Idle = std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(*Options.Idle));
    auto LastData = TClock::now();
    auto AcceptAgain = TClock::time_point{};
    TReserve Reserve;
    TErrorCount Refused;      // connections refused at the descriptor limit
    TErrorCount NotAccepted;  // accepts that failed otherwise, retried after a pause
    // Tells the counts of the accept errors that are due at Now.
    const auto TellAcceptErrors = [&](TClock::time_point Now) {
        if (const std::size_t Count = Refused.Take(Now))
            Errors += "# error: " + std::to_string(Count) +
                      (Count == 1 ? " connection refused: " : " connections refused: ") + Refused.Reason() + "\n";
        if (NotAccepted.Take(Now) > 0) Errors += "# error: cannot accept a connection: " + NotAccepted.Reason() + "\n";
    };

    // Ends a client's connection, saying why when Reason is given.
    const auto Drop = [&](std::size_t I, const std::string& Reason) {
        if (!Reason.empty()) Errors += "# error: " + Clients[I]->PeerText + ": " + Reason + "\n";
        Clients[I].reset();
    };

    while (!StopAsked() && Printed < MaxMessages) {
        const auto Now = TClock::now();
        Polls.clear();
        const bool Accepting = Now >= AcceptAgain;
        for (const int L : Listeners)
            if (L >= 0) Polls.push_back({L, static_cast<short>(Accepting ? POLLIN : 0), 0});
        const std::size_t FirstClient = Polls.size();
        // The poll waits for the nearest of: --timeout, the stall of a
        // client inside a packet, the end of a pause in accepting.
        auto WakeAt = TClock::time_point::max();
        if (Options.Timeout) {
            const auto End = LastData + std::chrono::duration_cast<TClock::duration>(
                                            std::chrono::duration<double>(*Options.Timeout));
            if (End <= Now) break;
            WakeAt = End;
        }
        if (!Accepting) WakeAt = std::min(WakeAt, AcceptAgain);
        for (const auto& C : Clients) {
            Polls.push_back({C->Fd, POLLIN, 0});
            if (C->Stream.InsidePacket()) WakeAt = std::min(WakeAt, C->LastData + Stall);
            if (Idle) WakeAt = std::min(WakeAt, C->LastData + *Idle);
        }
        WakeAt = std::min({WakeAt, Refused.Due(), NotAccepted.Due()});
        if (Forwarder) WakeAt = std::min(WakeAt, Forwarder->Due());
        int Wait = WaitUntil(-1, Now, WakeAt);
        if (Stats) Wait = WaitUntil(Wait, Now, Stats->NextReport());
        const int Ready = ::poll(Polls.data(), Polls.size(), Wait);
        if (Ready < 0) {
            if (errno == EINTR) continue;
            throw ENetwork(std::string("poll: ") + OSCNet::SystemMessage(errno));
        }
        const auto Round = TClock::now();
        if (Stats && Stats->Due(Round)) WriteErr(Stats->Report(Round));
        const TOSCTimeTag Arrival = NowTimeTag();

        // The clients first (the new ones wait for the next round).
        for (std::size_t P = FirstClient; P < Polls.size() && Printed < MaxMessages; ++P) {
            const std::size_t I = P - FirstClient;
            TClient& C = *Clients[I];
            if (!(Polls[P].revents & (POLLIN | POLLHUP | POLLERR))) {
                if (C.Stream.InsidePacket() && Round - C.LastData >= Stall)
                    Drop(I, "no byte for " + SecondsText(Options.Stall) + " s inside a packet; connection closed");
                else if (Idle && Round - C.LastData >= *Idle)
                    Drop(I, "no byte for " + SecondsText(*Options.Idle) + " s (--idle); connection closed");
                continue;
            }
            const ssize_t Read = ::recv(C.Fd, Buffer.data(), Buffer.size(), MSG_DONTWAIT);
            if (Read < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                Drop(I, OSCNet::StreamErrorText(errno));
                continue;
            }
            if (Read == 0) {
                Drop(I, C.Stream.InsidePacket() ? "the connection closed inside a packet" : "");
                continue;
            }
            C.LastData = LastData = Round;
            const std::span<const std::uint8_t> Chunk(Buffer.data(), static_cast<std::size_t>(Read));
            std::string Broken;
            C.Stream.Feed(
                Chunk,
                [&](std::span<const std::uint8_t> Packet) {
                    const std::size_t ErrorsBefore = Errors.size();
                    Addresses.clear();
                    if (Capture) Capture->WriteTcp(C.Flow, *C.Stream.Framing(), Packet, Arrival);
                    const std::size_t Selected = Printer.Print(Packet, C.Peer, Arrival, MaxMessages - Printed, Out,
                                                               Errors, Stats ? &Addresses : nullptr);
                    Printed += Selected;
                    if (Stats) Stats->Add(Packet.size(), Errors.size() != ErrorsBefore, Addresses);
                    // With a pattern, what holds a message it selects.
                    if (Forwarder && (Selected > 0 || !Options.Pattern)) Forwarder->Add(Packet);
                    return Printed < MaxMessages;
                },
                [&](const TStreamError& Error) {
                    if (Error.Unframed) {
                        Broken = UnframedText(Error.First) + "; connection closed";
                    } else if (Error.Fatal) {
                        // The classic mismatch: a SLIP client on a dump that
                        // reads size words.
                        const char* Hint =
                            C.Stream.SlipStart() ? " (the client speaks SLIP: --framing slip or auto)" : "";
                        Broken = std::string(Error.Text) + "; connection closed" + Hint;
                    } else {
                        Errors += "# error: " + C.PeerText + ": " + std::string(Error.Text) + "\n";
                        if (Stats) Stats->Add(0, true, {});
                    }
                });
            if (!Broken.empty()) Drop(I, Broken);
        }
        std::erase_if(Clients, [](const std::unique_ptr<TClient>& C) { return !C; });
        if (Forwarder) Forwarder->Flush(Errors);

        // New connections.
        for (std::size_t P = 0; P < FirstClient; ++P) {
            if (!(Polls[P].revents & POLLIN)) continue;
            for (;;) {
                sockaddr_storage From{};
                socklen_t Length = sizeof From;
                const int Fd =
                    ::accept4(Polls[P].fd, reinterpret_cast<sockaddr*>(&From), &Length, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (Fd < 0) {
                    const int Error = errno;
                    if (Error == EMFILE || Error == ENFILE) {
                        const int Refusal = Reserve.Refuse(Polls[P].fd);
                        if (Refusal == 0) {
                            Refused.Add(OSCNet::SystemMessage(Error));
                            continue;
                        }
                        if (Refusal == EAGAIN || Refusal == EWOULDBLOCK) break;  // none is waiting
                    }
                    if (Error == EMFILE || Error == ENFILE || Error == ENOBUFS || Error == ENOMEM) {
                        NotAccepted.Add(OSCNet::SystemMessage(Error));
                        AcceptAgain = Round + kAcceptPause;
                    }
                    break;  // EAGAIN: no more waiting; a client that left before it was accepted
                }
                auto C = std::make_unique<TClient>(Framing, PacketLimit);
                C->Fd = Fd;
                C->Peer = OSCNet::PeerOf(From);
                C->PeerText = C->Peer.Text();
                C->LastData = Round;
                if (Capture) C->Flow = AcceptedFlow(Fd, From);
                Clients.push_back(std::move(C));
            }
        }

        TellAcceptErrors(Round);
        if (!Errors.empty()) {
            WriteErr(Errors);
            Errors.clear();
        }
        if (Capture) Capture->Flush();
        if (!Out.empty()) {
            if (!WriteOut(Out)) break;  // the reader has gone
            Out.clear();
        }
    }
    TellAcceptErrors(TClock::time_point::max());
    if (Forwarder) Forwarder->Finish(Errors);
    if (!Errors.empty()) WriteErr(Errors);
    if (Stats) WriteErr(Stats->Summary(TClock::now()));
    return kExitDone;
}

}  // namespace OscTool
