// osctool send: sends OSC messages (or bundles, or raw bytes) over UDP and
// prints the replies that come back to the sending socket, or over one TCP
// or WebSocket connection with the replies that come back on it.
#include "Commands.h"
#include "Replay.h"
#include "Syntax.h"
#include "flow/PacketStream.h"

#include "Endpoint.h"
#include "WebSocket.h"

#include "OSCUtils.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace OscTool {

using namespace OSCUtils;

namespace {

using TClock = std::chrono::steady_clock;

// The longest pause between two dump lines: a longer one is no pause of
// the recording but a time of another clock.
constexpr double kLongestPause = kDay;

// One datagram to send, and its moment in the recording (0 for all but a
// replay).
using TItem = TTimedPacket;

// The local address to send from: --bind [ADDR:]PORT, or the address of
// --interface (for a destination that is not multicast, whose interface is
// chosen with IP_MULTICAST_IF instead).
OSCNet::TAddress LocalAddress(const TSendOptions& Options, int Family, const OSCNet::TInterface* Interface,
                              bool Multicast) {
    OSCNet::TAddress Local = OSCNet::Wildcard(Family, 0);
    std::string Host;
    std::string Port = "0";
    if (!Options.Bind.empty()) OSCNet::SplitHostPort(Options.Bind, Host, Port, true);
    const std::uint16_t Number = OSCNet::ParsePort(Port, true);
    if (!Host.empty()) {
        if (OSCNet::Resolve(OSCNet::Unbracketed(Host), Family, Local) != 0)
            throw ENetwork("cannot bind to '" + Options.Bind + "': the address is not one of this family");
    } else if (Interface && !Multicast) {
        if (!OSCNet::InterfaceAddress(*Interface, Family, 0, Local))
            throw ENetwork("interface " + Interface->Name + " has no " + (Family == AF_INET ? "IPv4" : "IPv6") +
                           " address");
    }
    OSCNet::SetPort(Local, Number);
    return Local;
}

int OpenSocket(const TSendOptions& Options, const OSCNet::TAddress& Local) {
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
    // The moment of the last item: a line in the send syntax goes right
    // after it.
    const auto Here = [&] { return Items.empty() ? 0.0 : Items.back().Offset; };
    const auto Paced = [&](TOSCTimeTag Time, TBytes Bytes) {
        double Gap = 0;
        if (Previous && Time > *Previous) Gap = std::ldexp(static_cast<double>(Time - *Previous), -32);
        // A gap longer than a day is no pause of the recording but a time
        // tag of another clock (a bundle's 1900 next to an arrival time): it
        // is not waited for.
        if (Gap > kLongestPause) Gap = 0;
        Previous = Time;
        Items.push_back({Here() + Gap, std::move(Bytes)});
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
                        // As deep as a reader takes it.
                        if (Open == static_cast<std::size_t>(kMaxBundleDepth))
                            throw EUsage("bundles nested deeper than " + std::to_string(kMaxBundleDepth),
                                         Tokens[Tokens.size() - 2].Column);
                        if (Open++ == 0) OpenedAt = Dumped.Time;
                        Tree.BeginBundle(Dumped.BundleTimeTag);
                        break;
                    case TDumpLine::BundleEnd:
                        if (Open == 0) throw EUsage("']' without '['", Tokens.back().Column);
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
                Items.push_back({Here(), Datagram(Single, Messages, BundleTimeTag)});
            } else {
                for (auto& M : Messages) {
                    M->WriteTo(Single);
                    Items.push_back({Here(), Single.Take()});
                }
            }
        } catch (const EUsage& E) {
            // Where the fault lies as editors and compilers write it:
            // FILE:LINE:COLUMN (the column when there is one).
            const std::string Column = E.Column() != 0 ? std::to_string(E.Column()) + ":" : "";
            throw EUsage(Options.File + ":" + std::to_string(Number) + ":" + Column + " " + E.what());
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
        std::string Text = "cannot send to " + OSCNet::PeerOf(To.Storage).Text() + ": " + OSCNet::SystemMessage(errno);
        // The system refuses a broadcast address to a socket without
        // SO_BROADCAST.
        if (errno == EACCES) Text += " (a subnet broadcast address needs --broadcast)";
        throw ENetwork(Text);
    }
}

// Prints one reply: as OSC when it reads as OSC, else its bytes as text, as
// the console shows a reply, escaped as the dump escapes what it prints.
// False when standard output is gone.
bool PrintReply(const TPrinter& Printer, std::span<const std::uint8_t> Reply, const OSCNet::TPeer& From) {
    std::string Out;
    std::string Errors;
    const bool LooksLikeOsc = !Reply.empty() && (Reply[0] == '/' || Reply[0] == '#');
    if (LooksLikeOsc) Printer.Print(Reply, From, NowTimeTag(), static_cast<std::size_t>(-1), Out, Errors);
    if (!LooksLikeOsc || !Errors.empty()) {
        Out.clear();
        AppendEscaped({reinterpret_cast<const char*>(Reply.data()), Reply.size()}, Out);
        Out += '\n';
    }
    return WriteOut(Out);
}

// How a wait for input on a socket ended.
enum class TWait {
    Readable,  // there is something to read (or an error to fetch)
    Quiet,     // nothing came this time (a signal, or the poll's own end)
    Over       // the deadline has passed
};

// Waits until Fd has something to read or Deadline passes.
TWait WaitReadable(int Fd, TClock::time_point Deadline) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    if (Left < 0) return TWait::Over;
    pollfd Poll{Fd, POLLIN, 0};
    const int Wait = static_cast<int>(std::min<long long>(Left, 1 << 30)) + 1;
    return ::poll(&Poll, 1, Wait) > 0 ? TWait::Readable : TWait::Quiet;
}

TClock::time_point DeadlineIn(double Seconds) { return SteadyAfter(TClock::now(), Seconds); }

// What one read of a reply wait does: reads what is ready on the socket,
// prints each reply that is whole and counts it in Replies; false when the
// wait is over (the peer closed, a fatal error, the reader gone).
using TReplyRead = std::function<bool(std::size_t& Replies)>;

// The reply wait of UDP and TCP: up to Seconds, reading with Read each
// time Fd is readable, until Limit replies came or a stop signal; returns
// how many came.
std::size_t WaitForReplies(int Fd, double Seconds, std::size_t Limit, const TReplyRead& Read) {
    const auto Deadline = DeadlineIn(Seconds);
    std::size_t Replies = 0;
    while (Replies < Limit && !StopAsked()) {
        const TWait Wait = WaitReadable(Fd, Deadline);
        if (Wait == TWait::Over) break;
        if (Wait == TWait::Quiet) continue;  // the deadline is checked again
        if (!Read(Replies)) break;
    }
    return Replies;
}

// The replies on the UDP socket Fd, each datagram one. A reply longer than
// the buffer is reported on standard error and not printed.
std::size_t PrintReplies(int Fd, double Seconds, std::size_t Limit) {
    const TPrinter Printer{TPrintOptions{}};
    std::vector<std::uint8_t> Buffer(65536);
    return WaitForReplies(Fd, Seconds, Limit, [&](std::size_t& Replies) {
        OSCNet::TDatagram Reply;
        const int Error = OSCNet::ReceiveDatagram(Fd, Buffer, Reply);
        if (Error == EAGAIN) return true;
        // An error the system reports on the socket, such as a port that is
        // not reachable.
        if (Error != 0) throw ENetwork("while waiting for a reply: " + OSCNet::SystemMessage(Error));
        ++Replies;
        const OSCNet::TPeer From = OSCNet::PeerOf(Reply.From);
        if (Reply.Truncated) {
            WriteErr("# error: reply longer than " + std::to_string(Buffer.size()) + " bytes (from " + From.Text() +
                     ")\n");
            return true;
        }
        return PrintReply(Printer, std::span(Buffer.data(), Reply.Length), From);
    });
}

// The replies on the TCP connection Fd, in its framing. The peer closing
// the connection ends the wait.
std::size_t PrintStreamReplies(int Fd, TOSCFraming Framing, const OSCNet::TPeer& Peer, double Seconds,
                               std::size_t Limit) {
    const TPrinter Printer{TPrintOptions{}};
    TPacketStream Stream(Framing, kOSCDefaultStreamLimit);
    std::vector<std::uint8_t> Buffer(65536);
    return WaitForReplies(Fd, Seconds, Limit, [&](std::size_t& Replies) {
        const ssize_t Read = ::recv(Fd, Buffer.data(), Buffer.size(), MSG_DONTWAIT);
        if (Read < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
            throw ENetwork("while waiting for a reply from " + Peer.Text() + ": " + OSCNet::StreamErrorText(errno));
        }
        if (Read == 0) {
            if (Stream.InsidePacket())
                WriteErr("# error: " + Peer.Text() + ": the connection closed inside a packet\n");
            return false;
        }
        bool Over = false;  // the limit, or the reader gone
        const bool Going = Stream.Feed(
            std::span(Buffer.data(), static_cast<std::size_t>(Read)),
            [&](std::span<const std::uint8_t> Packet) {
                if (Replies++ >= Limit || !PrintReply(Printer, Packet, Peer)) Over = true;
                return !Over;
            },
            [&](const TStreamError& Error) {
                WriteErr("# error: " + Peer.Text() + ": " + std::string(Error.Text) + "\n");
            });
        return Going && !Over;
    });
}

// Where the messages go.
struct TTarget {
    OSCNet::TTransport Transport = OSCNet::TTransport::Udp;
    std::string Host;
    std::uint16_t Port = 0;
    std::size_t Position = 0;  // the first word after HOST PORT or the URL
};

TTarget ParseTarget(const TSendOptions& Options) {
    if (Options.Tcp && OSCNet::IsOscUrl(Options.Words[0]) &&
        OSCNet::ParseOscUrl(Options.Words[0]).Transport != OSCNet::TTransport::Tcp)
        throw EUsage("--tcp does not go with " + Options.Words[0]);
    const OSCNet::TEndpoint Endpoint =
        OSCNet::ParseEndpoint(Options.Words, OSCNet::TEndpointForm::HostPort,
                              Options.Tcp ? OSCNet::TTransport::Tcp : OSCNet::TTransport::Udp);
    TTarget Target{Endpoint.Transport, Endpoint.Host, Endpoint.Port, Endpoint.Words};
    const bool Tcp = Target.Transport == OSCNet::TTransport::Tcp;
    if (!Tcp && !Options.Framing.empty()) throw EUsage("--framing is for TCP (osc.tcp:// or --tcp)");
    if (Tcp && (Options.Broadcast || Options.Ttl || Options.Loop))
        throw EUsage("--broadcast, --ttl and --loop are for UDP");
    return Target;
}

// Takes out of a replay the items that cannot go to the target, and says
// on standard error how many: an empty packet to a TCP stream (no framing
// carries one), a packet longer than a UDP datagram to the target's family
// carries.
void DropUnsendable(std::vector<TItem>& Items, const std::string& Source, bool Stream, int Family) {
    const std::size_t Largest = OSCNet::LargestDatagram(Family);
    const std::size_t Dropped = std::erase_if(
        Items, [&](const TItem& Item) { return Stream ? Item.Bytes.empty() : Item.Bytes.size() > Largest; });
    if (Dropped == 0) return;
    std::string Text = "# " + Source + ": skipped " + std::to_string(Dropped) + (Dropped == 1 ? " packet" : " packets");
    if (Stream)
        Text += " of 0 bytes, which TCP cannot frame";
    else
        Text += " longer than " + std::to_string(Largest) + " bytes, the most a UDP datagram to " +
                (Family == AF_INET6 ? "IPv6" : "IPv4") + " carries";
    WriteErr(Text + "\n");
}

// Sends every item, Options.Repeat times, each at its time in a replay and
// at most --rate a second; Send writes one item and returns the bytes it
// wrote (shown with --hex in the first round).
void SendPaced(const TSendOptions& Options, const std::vector<TItem>& Items, const std::string& PeerText,
               const std::function<std::span<const std::uint8_t>(const TItem&)>& Send) {
    const double Interval = Options.Rate > 0 ? 1.0 / Options.Rate : 0;
    auto Next = TClock::now();
    TReplayPacer Pacer(Items, Options.Repeat, Options.Speed, ShowsProgress(Options));
    for (std::size_t Round = 0; Round < Options.Repeat && !StopAsked(); ++Round) {
        for (const TItem& Item : Items) {
            if (!Pacer.Wait(Round, Item.Offset)) break;
            if (Interval > 0) {
                if (!Pacer.WaitUntil(Next)) break;
                Next = SteadyAfter(Next, Interval);
            }
            const std::span<const std::uint8_t> Sent = Send(Item);
            Pacer.Sent();
            if (Options.Hex && Round == 0) {
                std::string Text = "# sent " + std::to_string(Sent.size()) + " bytes to " + PeerText + "\n";
                AppendHexDump(Sent, Text);
                WriteOut(Text);
            }
        }
    }
}

// Sends the items over one TCP connection and, with a wait, prints the
// replies that come back on it.
int SendTcp(const TSendOptions& Options, const OSCNet::TAddress& To, const std::vector<TItem>& Items,
            const OSCNet::TInterface* Interface) {
    const TOSCFraming Framing = *FramingOption(Options.Framing, false);
    const OSCNet::TPeer Peer = OSCNet::PeerOf(To.Storage);
    std::optional<OSCNet::TAddress> Local;
    if (!Options.Bind.empty() || Interface) Local = LocalAddress(Options, To.Family(), Interface, false);
    constexpr int kConnectMs = 5000;
    const int Fd = OSCNet::ConnectTcp(To, kConnectMs, Local ? &*Local : nullptr);
    if (Fd < 0) throw ENetwork("cannot connect to " + Peer.Text() + ": " + OSCNet::StreamErrorText(errno));
    struct TCloser {
        int Fd;
        ~TCloser() { ::close(Fd); }
    } Closer{Fd};

    // A peer that stops reading for this long is given up.
    constexpr int kWriteMs = 10000;
    std::vector<std::uint8_t> Framed;
    SendPaced(Options, Items, Peer.Text(), [&](const TItem& Item) {
        Framed.clear();
        AppendFramed(Framing, Item.Bytes, Framed);
        if (const int Error = OSCNet::WriteAll(Fd, Framed, kWriteMs); Error != 0)
            throw ENetwork("the connection to " + Peer.Text() +
                           " failed before all was written: " + OSCNet::StreamErrorText(Error));
        return std::span<const std::uint8_t>(Framed);
    });
    // No more to send: the peer sees the end of the stream.
    ::shutdown(Fd, SHUT_WR);
    if (Options.Wait) {
        const std::size_t Replies = PrintStreamReplies(Fd, Framing, Peer, *Options.Wait,
                                                       Options.Replies.value_or(static_cast<std::size_t>(-1)));
        return Replies > 0 ? kExitDone : kExitNoReply;
    }
    // Closing a connection with unread bytes resets it, which can cost the
    // peer the last packets: read until the peer closes too, for a moment.
    const auto Deadline = DeadlineIn(1.0);
    std::uint8_t Drain[4096];
    while (WaitReadable(Fd, Deadline) == TWait::Readable) {
        const ssize_t Read = ::recv(Fd, Drain, sizeof Drain, MSG_DONTWAIT);
        if (Read == 0 || (Read < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    return kExitDone;
}

// Sends the items over one WebSocket connection (ws:// or wss://), each a
// binary message, and with a wait prints the messages that come back on it.
// Each message is handed to the socket before the next is sent (the loop
// runs meanwhile: pings are answered, replies read); at the end the
// connection is closed with a close handshake.
int SendWebSocket(const TSendOptions& Options, const std::string& Url, const std::vector<TItem>& Items) {
    const OSCNet::TWebSocketUrl Parsed = OSCNet::ParseWebSocketUrl(Url);
    const OSCNet::TPeer Peer{Parsed.Host, Parsed.Port};
    OSCNet::TLoop Loop;
    OSCNet::TWebSocketClientOptions ClientOptions;
    ClientOptions.Insecure = Options.Insecure;
    // The replies are as long as a dump takes them.
    ClientOptions.Limits.MaxMessage = kOSCDefaultStreamLimit;
    if (Options.Insecure && Parsed.Secure) WriteErr("# --insecure: the server's certificate is not checked\n");
    OSCNet::TWebSocketClient Client(Loop, ClientOptions);
    const TPrinter Printer{TPrintOptions{}};
    const std::size_t Limit = Options.Wait ? Options.Replies.value_or(static_cast<std::size_t>(-1)) : 0;
    std::size_t Replies = 0;
    bool Opened = false;
    bool Closed = false;
    bool ReaderGone = false;
    std::string Error;
    Client.OnOpen([&] { Opened = true; });
    Client.OnMessage([&](std::span<const std::uint8_t> Reply) {
        if (Replies >= Limit || ReaderGone) return;
        ++Replies;
        if (!PrintReply(Printer, Reply, Peer)) ReaderGone = true;
    });
    Client.OnError([&](const std::string& Text) {
        if (Error.empty()) Error = Text;
    });
    Client.OnClose([&](std::uint16_t, const std::string&) { Closed = true; });
    // The client's own word for the option that skips the check.
    const auto Failure = [&] {
        std::string Text = Error.empty() ? "the connection to " + Parsed.Text() + " closed" : Error;
        if (const std::size_t At = Text.find("the insecure option"); At != std::string::npos)
            Text.replace(At, 19, "--insecure");
        return ENetwork(Text);
    };
    Client.Connect(Url);
    // The client's ConnectTime bounds the wait.
    Loop.RunUntil(TClock::time_point::max(), [&] { return Opened || !Error.empty() || Closed; });
    if (!Opened) throw Failure();

    // A server that takes nothing for this long is given up.
    constexpr auto kWrite = std::chrono::seconds(10);
    SendPaced(Options, Items, Parsed.Text(), [&](const TItem& Item) {
        if (!Client.Open() || !Client.Send(Item.Bytes)) throw Failure();
        Loop.RunFor(kWrite, [&] { return Client.QueuedMessages() == 0 || !Client.Open(); });
        if (!Client.Open()) throw Failure();
        if (Client.QueuedMessages() != 0)
            throw ENetwork("the connection to " + Parsed.Text() + " took nothing for 10 s; given up");
        return std::span<const std::uint8_t>(Item.Bytes);
    });
    if (Options.Wait && !Closed)
        Loop.RunUntil(DeadlineIn(*Options.Wait), [&] { return Replies >= Limit || ReaderGone || Closed; });
    // The close handshake, within the client's CloseTime.
    if (!Closed) {
        Client.Close();
        Loop.RunUntil(TClock::time_point::max(), [&] { return Closed; });
    }
    if (Options.Wait) return Replies > 0 ? kExitDone : kExitNoReply;
    return kExitDone;
}

}  // namespace

int RunSend(const TSendOptions& Options) {
    // The ranges of the number options are the command line's own checks
    // (ParseOptionNumber); what is left is how the options go together.
    if (Options.Words.empty()) throw EUsage("no HOST and PORT given");
    const bool Replay = !Options.File.empty() || !Options.Capture.empty();
    if (Options.MaxGap && !Replay) throw EUsage("--max-gap is for a replay (-r FILE or -f FILE)");
    if (Options.MaxPacketSize != 0 && Options.Capture.empty())
        throw EUsage("--max-size is for a capture replay (-r FILE)");

    const bool WebSocket = OSCNet::IsWebSocketUrl(Options.Words[0]);
    if (WebSocket) {
        if (Options.Tcp || !Options.Framing.empty() || Options.Broadcast || Options.Ttl || Options.Loop ||
            !Options.Bind.empty() || !Options.Interface.empty() || Options.Family != 0)
            throw EUsage(
                "--tcp, --framing, --bind, --interface, -4, -6 and the broadcast and multicast options are "
                "not for ws:// or wss://");
        OSCNet::ParseWebSocketUrl(Options.Words[0]);
    } else if (Options.Insecure) {
        throw EUsage("--insecure is for wss://");
    }
    const TTarget Target = WebSocket ? TTarget{OSCNet::TTransport::Tcp, {}, 0, 1} : ParseTarget(Options);
    FramingOption(Options.Framing, false);
    const std::size_t Position = Target.Position;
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
    if (!Options.Capture.empty() && (Options.Raw || !Options.File.empty() || Options.Bundle))
        throw EUsage("-r replays the capture as it is: not with --raw, -f or --bundle");
    if (Options.Raw) {
        if (Position != Options.Words.size()) throw EUsage("--raw sends its bytes alone: no ADDRESS is taken");
        Items.push_back({0, ParseHex(*Options.Raw, "--raw")});
    } else if (!Options.File.empty()) {
        if (Position != Options.Words.size()) throw EUsage("-f reads the messages from the file: no ADDRESS is taken");
        Items = ReadFile(Options, Now, BundleTimeTag);
    } else if (!Options.Capture.empty()) {
        if (Position != Options.Words.size()) throw EUsage("-r replays the capture's datagrams: no ADDRESS is taken");
        TLoadedCapture Capture =
            ReadCapture(Options.Capture, Options.MaxPacketSize != 0 ? Options.MaxPacketSize : kOSCDefaultStreamLimit);
        // A capture cut short (its writer killed) is replayed up to the cut.
        if (!Capture.Cut.empty())
            WriteErr("# error: " + Options.Capture + ": " + Capture.Cut + "; replaying the " +
                     std::to_string(Capture.Packets.size()) + " packets before it\n");
        if (!Capture.Skipped.empty()) WriteErr("# " + Options.Capture + ": skipped " + Capture.Skipped + "\n");
        Items = std::move(Capture.Packets);
    } else {
        const auto Messages = ParseMessages(Tokens(Options.Words), Position, Now);
        // Several messages travel in one bundle.
        if (Messages.size() > 1 && !BundleTimeTag) BundleTimeTag = kOSCImmediately;
        TOSCWriter Out;
        Items.push_back({0, Datagram(Out, Messages, BundleTimeTag)});
    }
    if (Options.Filter) {
        // The replay begins with the first datagram it sends.
        FilterReplay(Items, *Options.Filter);
        if (Items.empty()) WriteErr("# --filter matches nothing: nothing to send\n");
    }
    const std::string& Source = Options.Capture.empty() ? Options.File : Options.Capture;
    if (Replay) {
        const double MaxGap = Options.MaxGap.value_or(kDay);
        if (const std::size_t Cut = CutGaps(Items, MaxGap); Cut != 0) {
            std::ostringstream Text;
            Text << "# " << Source << ": " << Cut << (Cut == 1 ? " gap" : " gaps") << " longer than " << MaxGap
                 << " s cut to it (--max-gap)\n";
            WriteErr(Text.str());
        }
    }
    // A replay stops at SIGINT or SIGTERM with its progress line ended.
    if (Replay) CatchStopSignals();

    if (WebSocket) return SendWebSocket(Options, Options.Words[0], Items);
    const std::optional<OSCNet::TInterface> Interface = InterfaceOption(Options.Interface);
    if (Interface) {
        if (!Options.Bind.empty() && Options.Bind.find(':') != std::string::npos)
            throw EUsage("--interface and an address in --bind name the local address twice");
    }
    const OSCNet::TAddress To =
        Networked([&] { return OSCNet::Destination(Target.Host, Target.Port, Options.Family); });
    if (Replay) DropUnsendable(Items, Source, Target.Transport == OSCNet::TTransport::Tcp, To.Family());
    if (Target.Transport == OSCNet::TTransport::Tcp)
        return SendTcp(Options, To, Items, Interface ? &*Interface : nullptr);

    const bool Multicast = OSCNet::IsMulticast(To);
    if ((Options.Ttl || Options.Loop) && !Multicast) throw EUsage("--ttl and --loop are for a multicast address");
    const int Fd =
        OpenSocket(Options, LocalAddress(Options, To.Family(), Interface ? &*Interface : nullptr, Multicast));
    struct TCloser {
        int Fd;
        ~TCloser() { ::close(Fd); }
    } Closer{Fd};
    if (Options.Broadcast || OSCNet::IsLimitedBroadcast(To)) {
        if (const int Error = OSCNet::AllowBroadcast(Fd); Error != 0)
            throw ENetwork("cannot allow broadcast: " + OSCNet::SystemMessage(Error));
    }
    if (Multicast) {
        if (const int Error = OSCNet::SetMulticastSending(Fd, To.Family(), Interface ? &*Interface : nullptr,
                                                          Options.Ttl, Options.Loop);
            Error != 0)
            throw ENetwork("cannot set up multicast sending: " + OSCNet::SystemMessage(Error));
    }

    SendPaced(Options, Items, OSCNet::PeerOf(To.Storage).Text(), [&](const TItem& Item) {
        SendDatagram(Fd, To, Item.Bytes);
        return std::span<const std::uint8_t>(Item.Bytes);
    });

    if (!Options.Wait) return kExitDone;
    const std::size_t Replies = PrintReplies(Fd, *Options.Wait, Options.Replies.value_or(static_cast<std::size_t>(-1)));
    return Replies > 0 ? kExitDone : kExitNoReply;
}

}  // namespace OscTool
