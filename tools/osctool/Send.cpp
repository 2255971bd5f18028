// osctool send: sends OSC messages (or bundles, or raw bytes) over UDP and
// prints the replies that come back to the sending socket.
#include "Commands.h"
#include "Syntax.h"

#include "OSCUtils.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace OscTool {

using namespace OSCUtils;

namespace {

using TClock = std::chrono::steady_clock;

// The longest pause between two dump lines that a replay waits for, in
// seconds of the dump.
constexpr double kLongestPause = 86400;

// One datagram to send, and how long to wait before it.
struct TItem {
    double Delay = 0;
    TBytes Bytes;
};

std::uint16_t ParsePort(const std::string& Text, bool AllowZero) {
    if (Text.empty() || Text.size() > 5 || Text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(Text) > 65535 || (!AllowZero && std::stoul(Text) == 0))
        throw EUsage("'" + Text + "' is not a port number (1 to 65535)");
    return static_cast<std::uint16_t>(std::stoul(Text));
}

// "HOST:PORT", "[IPV6]:PORT" or, with DefaultHost, "PORT" alone.
void SplitHostPort(const std::string& Text, std::string& Host, std::string& Port, bool PortAlone) {
    if (!Text.empty() && Text[0] == '[') {
        const std::size_t Close = Text.find("]:");
        if (Close == std::string::npos) throw EUsage("'" + Text + "' is not [ADDRESS]:PORT");
        Host = Text.substr(1, Close - 1);
        Port = Text.substr(Close + 2);
        return;
    }
    const std::size_t Colon = Text.rfind(':');
    if (Colon == std::string::npos || (PortAlone && Text.find(':') != Colon)) {
        if (!PortAlone) throw EUsage("'" + Text + "' is not HOST:PORT");
        Host.clear();
        Port = Text;
        return;
    }
    Host = Text.substr(0, Colon);
    Port = Text.substr(Colon + 1);
}

std::string Unbracketed(const std::string& Host) {
    if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']') return Host.substr(1, Host.size() - 2);
    return Host;
}

// The destination: IPv4 first unless a family is asked for, so that a name
// such as "localhost" reaches the many OSC programs that listen on IPv4
// only; an IPv6 literal still works.
OSCNet::TAddress Destination(const std::string& Host, std::uint16_t Port, int Family) {
    OSCNet::TAddress Address;
    int Error = 0;
    if (Family != 0) {
        Error = OSCNet::Resolve(Host, Family, Address);
    } else {
        Error = OSCNet::Resolve(Host, AF_INET, Address);
        if (Error != 0) Error = OSCNet::Resolve(Host, AF_INET6, Address);
    }
    if (Error != 0) throw ENetwork("cannot resolve '" + Host + "': " + OSCNet::kHostNotFound);
    OSCNet::SetPort(Address, Port);
    return Address;
}

int OpenSocket(const TSendOptions& Options, int Family) {
    OSCNet::TAddress Local = OSCNet::Wildcard(Family, 0);
    if (!Options.Bind.empty()) {
        std::string Host;
        std::string Port;
        SplitHostPort(Options.Bind, Host, Port, true);
        const std::uint16_t Number = ParsePort(Port, true);
        if (!Host.empty()) {
            if (OSCNet::Resolve(Unbracketed(Host), Family, Local) != 0)
                throw ENetwork("cannot bind to '" + Options.Bind + "': the address is not one of this family");
        }
        OSCNet::SetPort(Local, Number);
    }
    const int Fd = OSCNet::BindUdp(Local);
    if (Fd < 0) {
        const std::string Where = Options.Bind.empty() ? "a UDP socket" : "'" + Options.Bind + "'";
        throw ENetwork("cannot bind " + Where + ": " + OSCNet::SystemMessage(errno));
    }
    return Fd;
}

// One datagram written by Out: the messages in a bundle with BundleTimeTag,
// or the one message alone.
TBytes Datagram(TOSCWriter& Out, const std::vector<std::unique_ptr<TOSCMessage>>& Messages,
                std::optional<TOSCTimeTag> BundleTimeTag) {
    if (BundleTimeTag) Out.BeginBundle(*BundleTimeTag);
    for (const auto& M : Messages) M->WriteTo(Out);
    if (BundleTimeTag) Out.EndBundle();
    return Out.Take();
}

// Reads the lines of File ("-": standard input): the send syntax, or lines
// that the dump printed (their time column paces them, scaled by Speed).
// With BundleTimeTag, the messages of each line in the send syntax go into
// one bundle with that time tag.
std::vector<TItem> ReadFile(const TSendOptions& Options, TOSCTimeTag Now, std::optional<TOSCTimeTag> BundleTimeTag) {
    std::ifstream File;
    std::istream* In = &std::cin;
    if (Options.File != "-") {
        File.open(Options.File, std::ios::binary);
        if (!File) throw EUsage("cannot read '" + Options.File + "'");
        In = &File;
    }
    std::vector<TItem> Items;
    // The bundles of a tree dump are written as their lines come.
    TOSCWriter Tree;
    std::size_t Open = 0;
    TOSCWriter Single;
    std::optional<TOSCTimeTag> Previous;
    TOSCTimeTag OpenedAt = 0;
    const auto Paced = [&](TOSCTimeTag Time, TBytes Bytes) {
        double Delay = 0;
        if (Previous && Time > *Previous) Delay = std::ldexp(static_cast<double>(Time - *Previous), -32);
        // A gap longer than a day is no pause of the recording but a time
        // tag of another clock (a bundle's 1900 next to an arrival time): it
        // is not waited for.
        Delay = Delay > kLongestPause ? 0 : Delay / Options.Speed;
        Previous = Time;
        Items.push_back({Delay, std::move(Bytes)});
    };
    std::string Line;
    std::size_t Number = 0;
    while (std::getline(*In, Line)) {
        ++Number;
        try {
            const std::vector<TToken> Tokens = Tokenize(Line);
            if (Tokens.empty() || (!Tokens[0].Quoted && Tokens[0].Text.rfind('#', 0) == 0)) continue;
            if (!Tokens[0].Quoted && IsTimeColumn(Tokens[0].Text)) {
                TDumpLine Dumped = ParseDumpLine(Tokens, Now);
                switch (Dumped.Kind) {
                    case TDumpLine::BundleBegin:
                        if (Open++ == 0) OpenedAt = Dumped.Time;
                        Tree.BeginBundle(Dumped.BundleTimeTag);
                        break;
                    case TDumpLine::BundleEnd:
                        if (Open == 0) throw EUsage("']' without '['");
                        Tree.EndBundle();
                        if (--Open == 0) Paced(OpenedAt, Tree.Take());
                        break;
                    case TDumpLine::Message:
                        if (Open == 0) {
                            Dumped.Built->WriteTo(Single);
                            Paced(Dumped.Time, Single.Take());
                        } else {
                            Dumped.Built->WriteTo(Tree);
                        }
                        break;
                }
                continue;
            }
            auto Messages = ParseMessages(Tokens, 0, Now);
            if (BundleTimeTag) {
                Items.push_back({0, Datagram(Single, Messages, BundleTimeTag)});
            } else {
                for (auto& M : Messages) {
                    M->WriteTo(Single);
                    Items.push_back({0, Single.Take()});
                }
            }
        } catch (const EUsage& E) {
            throw EUsage(Options.File + ":" + std::to_string(Number) + ": " + E.what());
        }
    }
    if (Open != 0) throw EUsage(Options.File + ": a bundle is not closed");
    return Items;
}

void SendDatagram(int Fd, const OSCNet::TAddress& To, const TBytes& Bytes) {
    for (;;) {
        const ssize_t Sent = ::sendto(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL, To.Get(), To.Length);
        if (Sent == static_cast<ssize_t>(Bytes.size())) return;
        if (Sent >= 0) throw ENetwork("Not all bytes sent.");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The socket's buffer is full: wait until it takes more.
            pollfd Poll{Fd, POLLOUT, 0};
            ::poll(&Poll, 1, 1000);
            continue;
        }
        throw ENetwork("cannot send to " + OSCNet::PeerOf(To.Storage).Text() + ": " + OSCNet::SystemMessage(errno));
    }
}

// Waits up to Seconds for replies on Fd and prints each; returns how many
// came.
std::size_t PrintReplies(int Fd, double Seconds, std::size_t Limit) {
    const TPrinter Printer{TPrintOptions{}};
    const auto Deadline =
        TClock::now() + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Seconds));
    std::vector<std::uint8_t> Buffer(65536);
    std::size_t Replies = 0;
    while (Replies < Limit) {
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
        if (Left < 0) break;
        pollfd Poll{Fd, POLLIN, 0};
        const int Ready = ::poll(&Poll, 1, static_cast<int>(Left) + 1);
        if (Ready < 0 && errno == EINTR) continue;
        if (Ready <= 0) continue;  // the deadline is checked again
        sockaddr_storage From{};
        socklen_t FromLength = sizeof From;
        const ssize_t Received = ::recvfrom(Fd, Buffer.data(), Buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                            reinterpret_cast<sockaddr*>(&From), &FromLength);
        if (Received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            // An error the system reports on the socket, such as a port that
            // is not reachable.
            throw ENetwork("while waiting for a reply: " + OSCNet::SystemMessage(errno));
        }
        ++Replies;
        const std::size_t Length = std::min(static_cast<std::size_t>(Received), Buffer.size());
        const std::span<const std::uint8_t> Reply(Buffer.data(), Length);
        std::string Out;
        std::string Errors;
        const bool LooksLikeOsc = Length > 0 && (Buffer[0] == '/' || Buffer[0] == '#');
        if (LooksLikeOsc) Printer.Print(Reply, OSCNet::PeerOf(From), NowTimeTag(), Limit, Out, Errors);
        if (!LooksLikeOsc || !Errors.empty()) {
            // Not OSC: the bytes as text, as the console shows a reply.
            Out = Utf16ToUtf8(Utf8ToUtf16(Reply.data(), Reply.size())) + "\n";
        }
        if (!WriteOut(Out)) break;
    }
    return Replies;
}

}  // namespace

int RunSend(const TSendOptions& Options) {
    if (Options.Words.empty()) throw EUsage("no HOST and PORT given");
    if (Options.Speed <= 0 || !std::isfinite(Options.Speed)) throw EUsage("--speed must be above 0");
    if (Options.Rate < 0 || !std::isfinite(Options.Rate)) throw EUsage("--rate must be 0 or above");
    if (Options.Wait && (*Options.Wait < 0 || !std::isfinite(*Options.Wait) || *Options.Wait > 86400))
        throw EUsage("--wait must lie between 0 and 86400 seconds");

    std::string Host;
    std::string PortText;
    std::size_t Position = 0;
    if (Options.Words[0].rfind("osc.udp://", 0) == 0) {
        std::string Rest = Options.Words[0].substr(10);
        const std::size_t Slash = Rest.find('/');
        if (Slash != std::string::npos) Rest.erase(Slash);
        SplitHostPort(Rest, Host, PortText, false);
        Position = 1;
    } else {
        if (Options.Words.size() < 2) throw EUsage("no PORT given");
        Host = Unbracketed(Options.Words[0]);
        PortText = Options.Words[1];
        Position = 2;
    }
    const std::uint16_t Port = ParsePort(PortText, false);
    const TOSCTimeTag Now = NowTimeTag();
    std::optional<TOSCTimeTag> BundleTimeTag;
    if (Options.Bundle) {
        try {
            BundleTimeTag = ParseTimeTag(*Options.Bundle, Now);
        } catch (const EUsage& E) {
            throw EUsage(std::string("--bundle: ") + E.what());
        }
    }

    std::vector<TItem> Items;
    if (Options.Raw) {
        if (Position != Options.Words.size()) throw EUsage("--raw sends its bytes alone: no ADDRESS is taken");
        Items.push_back({0, ParseHex(*Options.Raw, "--raw")});
    } else if (!Options.File.empty()) {
        if (Position != Options.Words.size()) throw EUsage("-f reads the messages from the file: no ADDRESS is taken");
        Items = ReadFile(Options, Now, BundleTimeTag);
    } else {
        const auto Messages = ParseMessages(Tokens(Options.Words), Position, Now);
        // Several messages travel in one bundle.
        if (Messages.size() > 1 && !BundleTimeTag) BundleTimeTag = kOSCImmediately;
        TOSCWriter Out;
        Items.push_back({0, Datagram(Out, Messages, BundleTimeTag)});
    }

    const OSCNet::TAddress To = Destination(Host, Port, Options.Family);
    const int Fd = OpenSocket(Options, To.Family());
    struct TCloser {
        int Fd;
        ~TCloser() { ::close(Fd); }
    } Closer{Fd};

    const auto Interval =
        Options.Rate > 0 ? std::chrono::duration<double>(1.0 / Options.Rate) : std::chrono::duration<double>(0);
    auto Next = TClock::now();
    for (std::size_t Round = 0; Round < Options.Repeat; ++Round) {
        for (const TItem& Item : Items) {
            if (Item.Delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(Item.Delay));
            if (Interval.count() > 0) {
                std::this_thread::sleep_until(Next);
                Next += std::chrono::duration_cast<TClock::duration>(Interval);
            }
            SendDatagram(Fd, To, Item.Bytes);
            if (Options.Hex && Round == 0) {
                std::string Text = "# sent " + std::to_string(Item.Bytes.size()) + " bytes to " +
                                   OSCNet::PeerOf(To.Storage).Text() + "\n";
                AppendHexDump(Item.Bytes, Text);
                WriteOut(Text);
            }
        }
    }

    if (!Options.Wait) return kExitDone;
    const std::size_t Replies = PrintReplies(Fd, *Options.Wait, Options.Replies.value_or(static_cast<std::size_t>(-1)));
    return Replies > 0 ? kExitDone : kExitNoReply;
}

}  // namespace OscTool
