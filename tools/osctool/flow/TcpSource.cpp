// The TCP dump's source (see Sources.h).
//
// Each connection has its own stream decoder (size framing, SLIP, or told
// from its first byte). Reads go into one buffer, and a packet that lies
// whole in it is handed on from there. A client loses its connection, with
// one "# error:" line that names it, when it sends what no framing allows,
// stops inside a packet for longer than --stall, sends nothing for --idle,
// or closes inside a packet; the other clients go on.
//
// At the descriptor limit, a connection the dump has no descriptor for is
// refused: accepted on a descriptor held in reserve for that and closed at
// once, so that the client learns it and the queue of the listener does not
// hold it. The refused ones are counted on at most one line a second.
#include "Sources.h"

#include "Process.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace OscTool {

using namespace OSCUtils;
using TClock = std::chrono::steady_clock;

namespace {

// Bytes taken from one connection in one read: each connection with
// something to read gets one read a turn, so that a fast client cannot
// starve the others.
constexpr std::size_t kReadSize = 64 * 1024;
// How long the dump stops accepting when it cannot take a connection even
// to refuse it (no descriptor in reserve, no memory).
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

std::string SecondsText(double Seconds) {
    char Text[32];
    const auto End = std::to_chars(Text, Text + sizeof Text, Seconds).ptr;
    return std::string(Text, End);
}

TClock::duration Duration(double Seconds) {
    return std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Seconds));
}

int OpenReserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

struct TTcpSource::TClient {
    int Fd = -1;
    OSCNet::TPeer Peer;
    std::string PeerText;
    TPacketStream Stream;
    TClock::time_point LastData;
    TTcpFlow Flow;  // its stream in the capture (-w)
    OSCNet::TLoop::THandle Watch;
    OSCNet::TLoop::THandle Limit;  // the stall or idle timer
    TClock::time_point LimitAt;    // when it fires
    TClient(std::optional<TOSCFraming> Framing, std::size_t MaxPacketSize) : Stream(Framing, MaxPacketSize) {}
    ~TClient() {
        Watch.Cancel();
        if (Fd >= 0) ::close(Fd);
    }
};

TTcpSource::TTcpSource(OSCNet::TLoop& Loop, TDumpFlow& Flow, const int Fds[2], TOptions Options)
    : FLoop(Loop), FFlow(Flow), FOptions(std::move(Options)), FBuffer(kReadSize), FReserve(OpenReserve()) {
    FListeners[0] = Fds[0];
    FListeners[1] = Fds[1];
    WatchListeners();
}

TTcpSource::~TTcpSource() {
    FClients.clear();
    for (std::size_t I = 0; I < 2; ++I) {
        FListenerWatches[I].Cancel();
        if (FListeners[I] >= 0) ::close(FListeners[I]);
    }
    if (FReserve >= 0) ::close(FReserve);
}

void TTcpSource::WatchListeners() {
    for (std::size_t I = 0; I < 2; ++I)
        if (FListeners[I] >= 0 && !FListenerWatches[I].Active())
            FListenerWatches[I] =
                FLoop.Watch(FListeners[I], OSCNet::TLoop::Readable, [this, I](unsigned) { Accept(FListeners[I]); });
}

void TTcpSource::Drop(TClient& Client, const std::string& Reason) {
    if (!Reason.empty()) FFlow.Error("# error: " + Client.PeerText + ": " + Reason + "\n");
    // Dropped later in this turn: the client may be the caller's.
    Client.Watch.Cancel();
    Client.Limit.Cancel();
    FLoop.Post([this, C = &Client] {
        std::erase_if(FClients, [C](const std::unique_ptr<TClient>& Each) { return Each.get() == C; });
    });
}

// The stall (inside a packet) or idle (--idle) limit of a client, checked
// when its timer fires: a timer per client, moved on only when it fires
// early (data came since).
void TTcpSource::ArmLimits(TClient& Client) {
    const bool Inside = Client.Stream.InsidePacket();
    if (!Inside && !FOptions.Idle) {
        Client.Limit.Cancel();
        return;
    }
    const auto Now = TClock::now();
    auto End = TClock::time_point::max();
    if (Inside) End = Client.LastData + Duration(FOptions.Stall);
    if (FOptions.Idle) End = std::min(End, Client.LastData + Duration(*FOptions.Idle));
    if (End <= Now) {
        if (Inside && Now - Client.LastData >= Duration(FOptions.Stall))
            Drop(Client, "no byte for " + SecondsText(FOptions.Stall) + " s inside a packet; connection closed");
        else
            Drop(Client, "no byte for " + SecondsText(*FOptions.Idle) + " s (--idle); connection closed");
        FFlow.EndRound();
        return;
    }
    if (Client.Limit.Active() && Client.LimitAt <= End) return;  // it fires, and looks again
    Client.LimitAt = End;
    Client.Limit = FLoop.After(End - Now, [this, C = &Client] {
        C->Limit = {};
        ArmLimits(*C);
    });
}

void TTcpSource::Read(TClient& C) {
    if (FFlow.Done()) return;
    const ssize_t Read = ::recv(C.Fd, FBuffer.data(), FBuffer.size(), MSG_DONTWAIT);
    if (Read < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        Drop(C, OSCNet::StreamErrorText(errno));
        FFlow.EndRound();
        return;
    }
    if (Read == 0) {
        Drop(C, C.Stream.InsidePacket() ? "the connection closed inside a packet" : "");
        FFlow.EndRound();
        return;
    }
    const auto Now = TClock::now();
    C.LastData = Now;
    FFlow.Arrived();
    const TOSCTimeTag Arrival = NowTimeTag();
    std::string Broken;
    C.Stream.Feed(
        std::span<const std::uint8_t>(FBuffer.data(), static_cast<std::size_t>(Read)),
        [&](std::span<const std::uint8_t> Packet) {
            FFlow.Packet({Packet, C.Peer, Arrival, OSCNet::TTransport::Tcp, C.Fd, nullptr,
                          FOptions.Capture ? &C.Flow : nullptr, *C.Stream.Framing()});
            return !FFlow.Done();
        },
        [&](const TStreamError& Error) {
            if (Error.Unframed) {
                Broken = UnframedText(Error.First) + "; connection closed";
            } else if (Error.Fatal) {
                // The classic mismatch: a SLIP client on a dump that reads
                // size words.
                const char* Hint = C.Stream.SlipStart() ? " (the client speaks SLIP: --framing slip or auto)" : "";
                Broken = std::string(Error.Text) + "; connection closed" + Hint;
            } else {
                FFlow.Malformed(0, "# error: " + C.PeerText + ": " + std::string(Error.Text) + "\n");
            }
        });
    if (!Broken.empty())
        Drop(C, Broken);
    else
        ArmLimits(C);
    FFlow.EndRound();
}

void TTcpSource::Accept(int Listener) {
    if (FFlow.Done()) return;
    const auto Now = TClock::now();
    for (;;) {
        sockaddr_storage From{};
        socklen_t Length = sizeof From;
        const int Fd = ::accept4(Listener, reinterpret_cast<sockaddr*>(&From), &Length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (Fd < 0) {
            const int Error = errno;
            if (Error == EMFILE || Error == ENFILE) {
                // Refused on the reserve's descriptor.
                int Refusal = EMFILE;
                if (FReserve >= 0) {
                    ::close(FReserve);
                    const int Taken = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
                    Refusal = Taken < 0 ? errno : 0;
                    if (Taken >= 0) ::close(Taken);
                    FReserve = OpenReserve();
                }
                if (Refusal == 0) {
                    FRefused.Add(OSCNet::SystemMessage(Error));
                    continue;
                }
                if (Refusal == EAGAIN || Refusal == EWOULDBLOCK) break;  // none is waiting
            }
            if (Error == EMFILE || Error == ENFILE || Error == ENOBUFS || Error == ENOMEM) {
                FNotAccepted.Add(OSCNet::SystemMessage(Error));
                // A pause in accepting: the listeners unwatched for a while.
                for (OSCNet::TLoop::THandle& W : FListenerWatches) W.Cancel();
                FAcceptPause = FLoop.After(kAcceptPause, [this] { WatchListeners(); });
            }
            break;  // EAGAIN: no more waiting; a client that left before it was accepted
        }
        auto C = std::make_unique<TClient>(FOptions.Framing, FOptions.MaxPacketSize);
        C->Fd = Fd;
        C->Peer = OSCNet::PeerOf(From);
        C->PeerText = C->Peer.Text();
        C->LastData = Now;
        if (FOptions.Capture) C->Flow = AcceptedFlow(Fd, From);
        TClient& Client = *C;
        FClients.push_back(std::move(C));
        Client.Watch = FLoop.Watch(Fd, OSCNet::TLoop::Readable, [this, &Client](unsigned) { Read(Client); });
        ArmLimits(Client);
    }
    std::string Errors;
    TellAcceptErrors(Now, Errors);
    if (!Errors.empty()) FFlow.Error(Errors);
    ArmAcceptErrors();
    FFlow.EndRound();
}

void TTcpSource::TellAcceptErrors(TClock::time_point Now, std::string& Errors) {
    if (const std::size_t Count = FRefused.Take(Now))
        Errors += "# error: " + std::to_string(Count) +
                  (Count == 1 ? " connection refused: " : " connections refused: ") + FRefused.Reason() + "\n";
    if (FNotAccepted.Take(Now) > 0) Errors += "# error: cannot accept a connection: " + FNotAccepted.Reason() + "\n";
}

// The counts held back, told when they fall due.
void TTcpSource::ArmAcceptErrors() {
    const auto Due = std::min(FRefused.Due(), FNotAccepted.Due());
    if (Due == TClock::time_point::max() || FAcceptErrorTimer.Active()) return;
    const auto Now = TClock::now();
    FAcceptErrorTimer = FLoop.After(Due > Now ? Due - Now : TClock::duration::zero(), [this] {
        FAcceptErrorTimer = {};
        std::string Errors;
        TellAcceptErrors(TClock::now(), Errors);
        if (!Errors.empty()) FFlow.Error(Errors);
        ArmAcceptErrors();
        FFlow.EndRound();
    });
}

void TTcpSource::Finish(std::string& Errors) { TellAcceptErrors(TClock::time_point::max(), Errors); }

}  // namespace OscTool
