// The dump's relay to other destinations (see Forward.h).
#include "Forward.h"

#include "Commands.h"
#include "Syntax.h"

#include "Endpoint.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace OscTool {

using namespace OSCUtils;

namespace {

// The least time between two connections to a TCP target that failed.
constexpr auto kRetryPause = std::chrono::seconds(1);
// The longest the end of the dump waits for the queues to be written.
constexpr auto kFinishWait = std::chrono::seconds(1);

}  // namespace

struct TForwarder::TTarget {
    std::string Url;
    OSCNet::TTransport Transport = OSCNet::TTransport::Udp;
    OSCNet::TAddress To;
    int Fd = -1;              // the connection of a TCP target; the socket of a UDP one
    bool Connecting = false;  // a TCP connection begun and not yet made
    bool Failing = false;     // an error was told and nothing has worked since
    TClock::time_point RetryAt{};
    TErrorCount Skipped;  // the packets it could not take
    // The queue: a TCP target's framed bytes (Head: those written), a UDP
    // target's datagrams one after the other with their ends (Head: those
    // sent).
    std::vector<std::uint8_t> Queue;
    std::vector<std::size_t> Ends;
    std::size_t Head = 0;
    std::vector<std::span<const std::uint8_t>> Datagrams;
    OSCNet::TLoop::THandle Watch;  // for writability, while the system takes no more
    OSCNet::TLoop::THandle SkipTimer;

    bool Tcp() const { return Transport == OSCNet::TTransport::Tcp; }
    std::size_t Queued() const { return Tcp() ? Queue.size() - Head : Queue.size() - (Head == 0 ? 0 : Ends[Head - 1]); }
    bool Empty() const { return Tcp() ? Head == Queue.size() : Head == Ends.size(); }
    void Clear() {
        Queue.clear();
        Ends.clear();
        Head = 0;
    }
    // Drops what was written from the front of the queue.
    void Compact() {
        if (Head == 0) return;
        if (Tcp()) {
            Queue.erase(Queue.begin(), Queue.begin() + static_cast<std::ptrdiff_t>(Head));
        } else {
            const std::size_t Offset = Ends[Head - 1];
            Queue.erase(Queue.begin(), Queue.begin() + static_cast<std::ptrdiff_t>(Offset));
            Ends.erase(Ends.begin(), Ends.begin() + static_cast<std::ptrdiff_t>(Head));
            for (std::size_t& End : Ends) End -= Offset;
        }
        Head = 0;
    }
    ~TTarget() {
        Watch.Cancel();
        SkipTimer.Cancel();
        if (Fd >= 0) ::close(Fd);
    }
};

TForwarder::TForwarder(OSCNet::TLoop& Loop, const std::vector<std::string>& Urls, TOSCFraming Framing)
    : FLoop(Loop), FFraming(Framing) {
    for (const std::string& Url : Urls) {
        const std::string Words[] = {Url};
        OSCNet::TEndpoint Endpoint;
        try {
            Endpoint = OSCNet::ParseEndpoint(Words, OSCNet::TEndpointForm::Url);
        } catch (const std::invalid_argument& E) {
            throw EUsage(std::string("--forward: ") + E.what());
        }
        auto Target = std::make_unique<TTarget>();
        Target->Url = Url;
        Target->Transport = Endpoint.Transport;
        Target->To = Networked([&] { return OSCNet::Destination(Endpoint.Host, Endpoint.Port, 0); });
        FTargets.push_back(std::move(Target));
    }
    std::string Errors;
    for (const auto& Target : FTargets) {
        if (Target->Tcp()) {
            Connect(*Target, Errors);
            continue;
        }
        Target->Fd = OSCNet::BindUdp(Target->To.Family(), 0);
        if (Target->Fd < 0) throw ENetwork("cannot make a UDP socket to forward with: " + OSCNet::SystemMessage(errno));
    }
    Tell(Errors);
}

TForwarder::~TForwarder() = default;

void TForwarder::Tell(std::string& Errors) {
    if (!Errors.empty()) WriteErr(Errors);
    Errors.clear();
}

void TForwarder::Fail(TTarget& Target, const std::string& What, std::string& Errors) {
    if (!Target.Failing) {
        Errors += "# error: forwarding to " + Target.Url + ": " + What;
        if (Target.Tcp())
            Errors += " (not forwarded there until a new connection, tried at most once a second, succeeds)";
        Errors += '\n';
    }
    Target.Failing = true;
    if (Target.Tcp()) {
        Target.Watch.Cancel();
        if (Target.Fd >= 0) ::close(Target.Fd);
        Target.Fd = -1;
        Target.Connecting = false;
        Target.Clear();
        Target.RetryAt = TClock::now() + kRetryPause;
    }
}

void TForwarder::Recovered(TTarget& Target, std::string& Errors) {
    if (Target.Failing && Target.Tcp()) Errors += "# forwarding to " + Target.Url + " again\n";
    Target.Failing = false;
}

void TForwarder::Connect(TTarget& Target, std::string& Errors) {
    Target.Fd = OSCNet::ConnectTcpStart(Target.To);
    if (Target.Fd < 0) {
        Fail(Target, "cannot connect: " + OSCNet::StreamErrorText(errno), Errors);
        return;
    }
    // Writable once the attempt ends, either way.
    Target.Connecting = true;
    Target.Watch = FLoop.Watch(Target.Fd, OSCNet::TLoop::Writable, [this, T = &Target](unsigned) {
        std::string Errors;
        if (T->Connecting) {
            T->Connecting = false;
            if (const int Error = OSCNet::ConnectResult(T->Fd); Error != 0)
                Fail(*T, "cannot connect: " + OSCNet::StreamErrorText(Error), Errors);
        }
        if (T->Fd >= 0) Write(*T, Errors);
        TellSkipped(*T, TClock::now(), Errors);
        Tell(Errors);
    });
}

void TForwarder::Add(std::span<const std::uint8_t> Packet) {
    const auto Now = TClock::now();
    bool Framed = false;
    std::string Unframed;
    for (const auto& Target : FTargets) {
        TTarget& T = *Target;
        if (T.Tcp()) {
            if (!Framed && Unframed.empty()) {
                FFramed.clear();
                try {
                    AppendFramed(FFraming, Packet, FFramed);
                    Framed = true;
                } catch (const EOSCDataError& E) {
                    // Empty, or too long for a size word: a packet, not the
                    // stream, is at fault.
                    Unframed = E.what();
                }
            }
            if (!Framed) {
                T.Skipped.Add(Unframed);
                continue;
            }
            // A target that failed: not forwarded there until a connection,
            // tried at most once a second, succeeds.
            if (T.Fd < 0 && Now < T.RetryAt) continue;
            if (T.Fd < 0) {
                std::string Errors;
                Connect(T, Errors);
                Tell(Errors);
                if (T.Fd < 0) continue;
            }
        }
        const std::size_t Size = T.Tcp() ? FFramed.size() : Packet.size();
        if (T.Queued() + Size > kQueueBytes) {
            T.Skipped.Add("the queue of " + std::to_string(kQueueBytes) +
                          " bytes is full (the target takes them slower than they come)");
            continue;
        }
        if (T.Head > 0 && T.Head >= T.Queue.size() / 2) T.Compact();
        if (T.Tcp()) {
            T.Queue.insert(T.Queue.end(), FFramed.begin(), FFramed.end());
        } else {
            T.Queue.insert(T.Queue.end(), Packet.begin(), Packet.end());
            T.Ends.push_back(T.Queue.size());
        }
    }
}

void TForwarder::WaitWritable(TTarget& T) {
    if (T.Watch.Active()) return;
    T.Watch = FLoop.Watch(T.Fd, OSCNet::TLoop::Writable, [this, P = &T](unsigned) {
        std::string Later;
        Write(*P, Later);
        TellSkipped(*P, TClock::now(), Later);
        Tell(Later);
    });
}

void TForwarder::Write(TTarget& T, std::string& Errors) {
    if (T.Tcp()) {
        while (T.Head < T.Queue.size()) {
            const ssize_t Written =
                ::send(T.Fd, T.Queue.data() + T.Head, T.Queue.size() - T.Head, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (Written > 0) {
                T.Head += static_cast<std::size_t>(Written);
                continue;
            }
            if (Written < 0 && errno == EINTR) continue;
            if (Written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The system's buffer is full: on when the target has read.
                WaitWritable(T);
                return;
            }
            Fail(T, OSCNet::StreamErrorText(Written < 0 ? errno : EPIPE), Errors);
            return;
        }
        T.Clear();
        T.Watch.Cancel();
        Recovered(T, Errors);
        return;
    }
    T.Datagrams.clear();
    for (std::size_t I = T.Head, Begin = I == 0 ? 0 : T.Ends[I - 1]; I < T.Ends.size(); Begin = T.Ends[I++])
        T.Datagrams.emplace_back(T.Queue.data() + Begin, T.Ends[I] - Begin);
    std::span<const std::span<const std::uint8_t>> Left(T.Datagrams);
    bool Failed = false;
    while (!Left.empty()) {
        int Error = 0;
        const std::size_t Sent = OSCNet::SendDatagrams(T.Fd, T.To, Left, Error);
        T.Head += Sent;
        Left = Left.subspan(Sent);
        if (Error == 0) continue;
        if (Error == EAGAIN || Error == EWOULDBLOCK) {
            // The socket's send buffer is full: on when it has room.
            WaitWritable(T);
            return;
        }
        // This datagram is not sent: the others are. One too long for UDP
        // is the packet's fault, counted; any other refusal the target's.
        if (Error == EMSGSIZE) {
            T.Skipped.Add("a packet of " + std::to_string(Left.front().size()) +
                          " bytes: " + OSCNet::SystemMessage(Error));
        } else {
            Fail(T, OSCNet::SystemMessage(Error), Errors);
            Failed = true;
        }
        ++T.Head;
        Left = Left.subspan(1);
    }
    T.Clear();
    T.Watch.Cancel();
    if (!Failed) Recovered(T, Errors);
}

void TForwarder::TellSkipped(TTarget& Target, TClock::time_point Now, std::string& Errors) {
    if (const std::size_t Count = Target.Skipped.Take(Now))
        Errors += "# error: forwarding to " + Target.Url + ": " + std::to_string(Count) +
                  (Count == 1 ? " packet not forwarded: " : " packets not forwarded: ") + Target.Skipped.Reason() +
                  "\n";
    ArmSkipped(Target);
}

// A count held back is told when it falls due, though no packet comes.
void TForwarder::ArmSkipped(TTarget& Target) {
    const auto Due = Target.Skipped.Due();
    if (Due == TClock::time_point::max() || Target.SkipTimer.Active()) return;
    const auto Now = TClock::now();
    Target.SkipTimer = FLoop.After(Due > Now ? Due - Now : TClock::duration::zero(), [this, T = &Target] {
        T->SkipTimer = {};
        std::string Errors;
        TellSkipped(*T, TClock::now(), Errors);
        Tell(Errors);
    });
}

void TForwarder::Flush(std::string& Errors) {
    const auto Now = TClock::now();
    for (const auto& Target : FTargets) {
        TTarget& T = *Target;
        // A target waiting for writability (or its connection) goes on then.
        if (T.Fd >= 0 && !T.Connecting && !T.Watch.Active() && !T.Empty()) Write(T, Errors);
        TellSkipped(T, Now, Errors);
    }
}

bool TForwarder::Drained() const {
    return std::all_of(FTargets.begin(), FTargets.end(), [](const auto& T) { return T->Fd < 0 || T->Empty(); });
}

void TForwarder::Finish(OSCNet::TLoop& Loop, std::string& Errors) {
    Flush(Errors);
    Tell(Errors);
    if (!Drained()) Loop.RunFor(kFinishWait, [this] { return Drained(); });
    for (const auto& Target : FTargets) {
        Target->SkipTimer.Cancel();
        TellSkipped(*Target, TClock::time_point::max(), Errors);
        Target->SkipTimer.Cancel();
    }
}

std::unique_ptr<TForwarder> MakeForwarder(OSCNet::TLoop& Loop, const TDumpOptions& Options) {
    if (Options.Forward.empty()) {
        if (!Options.ForwardFraming.empty()) throw EUsage("--forward-framing goes with --forward");
        return nullptr;
    }
    // (The command line has checked the framing's name.)
    const TOSCFraming Framing = *FramingOption(Options.ForwardFraming, false);
    return std::make_unique<TForwarder>(Loop, Options.Forward, Framing);
}

}  // namespace OscTool
