// The dump's relay to other destinations (see Forward.h).
#include "Forward.h"

#include "Commands.h"
#include "Syntax.h"

#include "Endpoint.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace OscTool {

using namespace OSCUtils;

namespace {

// The longest a connection to a TCP target, or one write to it, may hold
// up the dump.
constexpr int kTcpWaitMs = 1000;
// The least time between two connections to a TCP target that failed.
constexpr auto kRetryPause = std::chrono::seconds(1);
// The longest the dump waits for a UDP socket's full send buffer.
constexpr int kUdpWaitMs = 1000;

}  // namespace

TForwarder::TForwarder(const std::vector<std::string>& Urls, TOSCFraming Framing, std::string& Errors)
    : FFraming(Framing) {
    for (const std::string& Url : Urls) {
        const std::string Words[] = {Url};
        OSCNet::TEndpoint Endpoint;
        try {
            Endpoint = OSCNet::ParseEndpoint(Words, OSCNet::TEndpointForm::Url);
        } catch (const std::invalid_argument& E) {
            throw EUsage(std::string("--forward: ") + E.what());
        }
        TTarget Target;
        Target.Url = Url;
        Target.Transport = Endpoint.Transport;
        Target.To = Networked([&] { return OSCNet::Destination(Endpoint.Host, Endpoint.Port, 0); });
        FTargets.push_back(std::move(Target));
    }
    for (TTarget& Target : FTargets) {
        if (Target.Transport == OSCNet::TTransport::Tcp) {
            FAnyTcp = true;
            Connect(Target, Errors);
            continue;
        }
        FAnyUdp = true;
        int& Fd = FUdp[Target.To.Family() == AF_INET6 ? 1 : 0];
        if (Fd < 0) {
            Fd = OSCNet::BindUdp(Target.To.Family(), 0);
            if (Fd < 0) throw ENetwork("cannot make a UDP socket to forward with: " + OSCNet::SystemMessage(errno));
        }
        Target.Fd = Fd;
    }
}

TForwarder::~TForwarder() {
    for (const TTarget& Target : FTargets)
        if (Target.Transport == OSCNet::TTransport::Tcp && Target.Fd >= 0) ::close(Target.Fd);
    for (const int Fd : FUdp)
        if (Fd >= 0) ::close(Fd);
}

void TForwarder::Fail(TTarget& Target, const std::string& What, std::string& Errors) {
    if (!Target.Failing) {
        Errors += "# error: forwarding to " + Target.Url + ": " + What;
        if (Target.Transport == OSCNet::TTransport::Tcp)
            Errors += " (not forwarded there until a new connection, tried at most once a second, succeeds)";
        Errors += '\n';
    }
    Target.Failing = true;
    if (Target.Transport == OSCNet::TTransport::Tcp) {
        if (Target.Fd >= 0) ::close(Target.Fd);
        Target.Fd = -1;
        Target.RetryAt = TClock::now() + kRetryPause;
    }
}

void TForwarder::Recovered(TTarget& Target, std::string& Errors) {
    if (Target.Failing && Target.Transport == OSCNet::TTransport::Tcp)
        Errors += "# forwarding to " + Target.Url + " again\n";
    Target.Failing = false;
}

bool TForwarder::Connect(TTarget& Target, std::string& Errors) {
    Target.Fd = OSCNet::ConnectTcp(Target.To, kTcpWaitMs);
    if (Target.Fd < 0) {
        Fail(Target, "cannot connect: " + OSCNet::StreamErrorText(errno), Errors);
        return false;
    }
    return true;
}

void TForwarder::Add(std::span<const std::uint8_t> Packet) {
    if (FAnyUdp) {
        FQueued.insert(FQueued.end(), Packet.begin(), Packet.end());
        FEnds.push_back(FQueued.size());
    }
    if (!FAnyTcp) return;
    try {
        AppendFramed(FFraming, Packet, FFramed);
    } catch (const EOSCDataError& E) {
        // Empty, or too long for a size word: a packet, not the stream,
        // is at fault.
        ++FUnframed;
        FUnframedWhy = E.what();
    }
}

void TForwarder::TellSkipped(TTarget& Target, TClock::time_point Now, std::string& Errors) {
    const std::size_t Count = Target.Skipped.Take(Now);
    if (Count == 0) return;
    Errors += "# error: forwarding to " + Target.Url + ": " + std::to_string(Count) +
              (Count == 1 ? " packet not forwarded: " : " packets not forwarded: ") + Target.Skipped.Reason() + "\n";
}

TForwarder::TClock::time_point TForwarder::Due() const {
    auto Due = TClock::time_point::max();
    for (const TTarget& Target : FTargets) Due = std::min(Due, Target.Skipped.Due());
    return Due;
}

void TForwarder::Finish(std::string& Errors) {
    Flush(Errors);
    for (TTarget& Target : FTargets) TellSkipped(Target, TClock::time_point::max(), Errors);
}

void TForwarder::Flush(std::string& Errors) {
    const auto Now = TClock::now();
    if (FUnframed > 0)
        for (TTarget& Target : FTargets)
            if (Target.Transport == OSCNet::TTransport::Tcp) Target.Skipped.Add(FUnframedWhy, FUnframed);
    FUnframed = 0;
    FDatagrams.clear();
    for (std::size_t I = 0, Begin = 0; I < FEnds.size(); Begin = FEnds[I++])
        FDatagrams.emplace_back(FQueued.data() + Begin, FEnds[I] - Begin);
    for (TTarget& Target : FTargets) {
        if (Target.Transport == OSCNet::TTransport::Tcp) {
            if (FFramed.empty() || (Target.Fd < 0 && (Now < Target.RetryAt || !Connect(Target, Errors)))) continue;
            if (const int Error = OSCNet::WriteAll(Target.Fd, FFramed, kTcpWaitMs); Error != 0) {
                Fail(Target, OSCNet::StreamErrorText(Error), Errors);
                continue;
            }
            Recovered(Target, Errors);
            continue;
        }
        if (FDatagrams.empty()) continue;
        std::span<const std::span<const std::uint8_t>> Left(FDatagrams);
        bool Failed = false;
        while (!Left.empty()) {
            int Error = 0;
            Left = Left.subspan(OSCNet::SendDatagrams(Target.Fd, Target.To, Left, Error));
            if (Error == 0) continue;
            if (Error == EAGAIN) {
                // The socket's send buffer is full: wait a moment for room,
                // else give up on the rest of this round.
                pollfd Poll{Target.Fd, POLLOUT, 0};
                if (::poll(&Poll, 1, kUdpWaitMs) > 0) continue;
                Fail(Target, std::to_string(Left.size()) + " packets not sent: " + OSCNet::SystemMessage(Error),
                     Errors);
                Failed = true;
                break;
            }
            // This datagram is not sent: the others are. One too long for
            // UDP is the packet's fault, counted; any other refusal the
            // target's.
            if (Error == EMSGSIZE) {
                Target.Skipped.Add("a packet of " + std::to_string(Left.front().size()) +
                                   " bytes: " + OSCNet::SystemMessage(Error));
            } else {
                Fail(Target, OSCNet::SystemMessage(Error), Errors);
                Failed = true;
            }
            Left = Left.subspan(1);
        }
        if (!Failed) Recovered(Target, Errors);
    }
    for (TTarget& Target : FTargets) TellSkipped(Target, Now, Errors);
    FQueued.clear();
    FEnds.clear();
    FFramed.clear();
}

std::unique_ptr<TForwarder> MakeForwarder(const TDumpOptions& Options) {
    if (Options.Forward.empty()) {
        if (!Options.ForwardFraming.empty()) throw EUsage("--forward-framing goes with --forward");
        return nullptr;
    }
    // (The command line has checked the framing's name.)
    const TOSCFraming Framing = *FramingOption(Options.ForwardFraming, false);
    std::string Errors;
    auto Forwarder = std::make_unique<TForwarder>(Options.Forward, Framing, Errors);
    if (!Errors.empty()) WriteErr(Errors);
    return Forwarder;
}

}  // namespace OscTool
