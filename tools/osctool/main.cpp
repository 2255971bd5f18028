// osctool: a command-line companion of the console on the same OSC codec.
//
//   osctool send [options] HOST PORT ADDRESS [TYPES [VALUES...]] ...
//   osctool send [options] osc.udp://HOST:PORT/ | osc.tcp://HOST:PORT/ ADDRESS ...
//   osctool dump [options] PORT | osc.udp://[GROUP]:PORT | osc.tcp://:PORT [PATTERN]
#include "Commands.h"
#include "Syntax.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace OscTool {

bool WriteOut(const std::string& Text) {
    if (std::fwrite(Text.data(), 1, Text.size(), stdout) != Text.size()) return false;
    return std::fflush(stdout) == 0;
}

void WriteErr(const std::string& Text) {
    std::fwrite(Text.data(), 1, Text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace OscTool

namespace {

using namespace OscTool;

constexpr const char* kSendHelp = R"(Sends OSC messages over UDP (also broadcast and multicast) or TCP.

  osctool send [options] HOST PORT ADDRESS [TYPES [VALUES...]] [ADDRESS [TYPES [VALUES...]]]...
  osctool send [options] osc.udp://HOST:PORT/ ADDRESS [TYPES [VALUES...]]...
  osctool send [options] osc.tcp://HOST:PORT/ ADDRESS [TYPES [VALUES...]]...

Options come before HOST. TYPES may begin with ",". Type letters and their values:
  i 32-bit integer   h 64-bit integer   f 32-bit float   d 64-bit float
  s string           S symbol           c one character ('a' or a)
  m MIDI, 8 hex digits (00903c7f)       r RGBA colour, 8 hex digits (#ff8000ff)
  b blob: 0x and hex digits, or @FILE   t time tag: now, immediately,
                                          SSSSSSSS.FFFFFFFF (NTP hex) or +SECONDS
  T true  F false  N nil  I infinitum   [ ] an array   (these take no value)
Numbers always use a full stop, whatever the locale. f and d also read inf,
-inf, -0, nan and the NaNs the dump prints: nan(0xHHH) and -nan(0xHHH) with
the fraction bits in hex (f: 23 bits, nan(0x1) is the signalling NaN
7f800001; d: 52 bits); "nan" is the quiet NaN (f 7fc00000, d 7ff8...0).
Two or more messages go into one bundle.

-f FILE replays a dump: lines printed with 'osctool dump -B' rebuild every
datagram byte for byte (bundles, nested bundles, time tags, every value; a
message printed with "# no type tags" goes out with an empty type-tag
string); plain dump lines send each message on its own, paced by their
time column. Exit codes: 0 sent, 1 usage or bad value, 2 network error
(also a TCP connection refused, reset or closed before all was written),
3 no reply within the wait.

TCP frames each packet: --framing size (OSC 1.0, a 32-bit length before
each packet; liblo's osc.tcp://, most lighting consoles) or --framing slip
(OSC 1.1, SLIP; QLab, TouchOSC, osc.js). Everything goes over one
connection; -w prints the replies that come back on it.
A destination of 255.255.255.255 is broadcast at once; a subnet broadcast
address needs --broadcast. To a multicast group (224.0.0.0/4, ff00::/8),
--ttl, --loop/--no-loop and --interface choose hop limit, local delivery and
the outgoing interface.

Examples:
  osctool send localhost 9000 /mixer/fader f 0.5
  osctool send -w localhost 9000 /status          (print the replies)
  osctool send ::1 9000 /note ihT 60 -9000000000
  osctool send -b +2.5 localhost 9000 /a i 1 /b s "two"
  osctool send localhost 9000 /blob b 0x00ff10 /file b @data.bin
  osctool send -f dump.txt --speed 2 localhost 9000   (replay a dump)
  osctool send -r show.pcap --loop 3 --filter '/cue/*' localhost 9000   (replay a capture)
  osctool send --raw 2f610000 localhost 9000          (exactly these bytes)
  osctool send -w osc.tcp://localhost:9000/ /status   (TCP, print the reply)
  osctool send --framing slip osc.tcp://qlab.local:53000/ /go
  osctool send 255.255.255.255 9000 /all/stop         (broadcast)
  osctool send --broadcast 192.168.1.255 9000 /all/stop
  osctool send --ttl 4 --interface eth0 239.1.2.3 9000 /cue i 5   (multicast))";

constexpr const char* kDumpHelp = R"(Prints every OSC message that arrives on a UDP or TCP port (IPv4 and IPv6).

  osctool dump [options] PORT|osc.udp://:PORT [PATTERN]
  osctool dump [options] osc.udp://GROUP:PORT [PATTERN]     (multicast)
  osctool dump [options] osc.tcp://:PORT [PATTERN]          (TCP)

One line per message, printed at once:
  SSSSSSSS.FFFFFFFF ADDRESS TYPES ARGS...
The time is the arrival time, or the time tag of the bundle that holds the
message when that is not "immediately". Strings are quoted and escaped;
floats and doubles are the shortest text that reads back to the same bits
(0.1, 1e-09, -0, inf, nan, nan(0x1) with a NaN's fraction bits); the lines
can be replayed with 'osctool send -f'. A message without a type-tag string
prints its address and "# no type tags". A datagram that breaks OSC 1.0's
layout (size not a multiple of 4, a string without its zero byte or with
padding that is not zero, an unknown type tag, values past the end or bytes
after them, bundle sizes that do not fit) is refused whole: one
'# error: ...' line on standard error (with -x, its bytes), nothing printed,
not counted by -c; the dump goes on.
Port 0 lets the system choose; the port listened on is always printed on
standard error ("# listening on UDP port N").

TCP: many clients at once; each connection is read with --framing size
(OSC 1.0, the default, as liblo), slip (OSC 1.1) or auto (told from the
first byte: 0xC0, '/' or '#' is SLIP, 0x00 a size word). A client that
sends what its framing does not allow, stops inside a packet for --stall
seconds, or closes inside a packet loses its connection with an
'# error: IP:PORT: ...' line; the others go on.
Multicast: join groups with osc.udp://GROUP:PORT or --group (repeatable),
on the interface --interface names.
--forward URL relays every packet unchanged (with a PATTERN, each that holds
a message it selects, a bundle whole) to osc.udp:// or osc.tcp:// targets
(framed with --forward-framing). A target that fails gives one '# error:'
line; a TCP target is connected again on a later packet, at most once a
second. --stats prints the figures on standard error every SECONDS and for
the whole run at the end; dropped is the system's count of datagrams that
found the receive buffer (--buffer) full.

Examples:
  osctool dump 9000
  osctool dump 9000 '/mixer/*/fader'       (only what the pattern matches)
  osctool dump -s -B 9000                  (sender, bundles as a tree)
  osctool dump -j 9000 | jq .args          (JSON lines)
  osctool dump -c 10 --timeout 5 9000 > dump.txt
  osctool dump -q -w show.pcap 9000       (write a capture, print nothing)
  osctool dump osc.tcp://:9000                (TCP, size framing)
  osctool dump -s --framing slip osc.tcp://:53000
  osctool dump osc.udp://239.1.2.3:9000       (join a multicast group)
  osctool dump --group ff02::1234 --interface eth0 9000
  osctool dump -q --stats 9000                (figures only, every second)
  osctool dump --forward osc.tcp://localhost:57120/ --forward-framing slip 9000)";

// The values of send's -w/--wait and -b/--bundle, and the N of --loop N
// (where --loop alone is the multicast flag), taken out of the command line
// before the parser sees it.
struct TOptionalValues {
    std::optional<double> Wait;
    std::optional<std::string> Bundle;
    std::optional<std::size_t> Loops;
};

bool LooksLikeTimeTag(const std::string& Word);
bool LooksLikeSeconds(const std::string& Word);
bool LooksLikePort(const std::string& Word);

double Seconds(const std::string& Word) {
    if (!LooksLikeSeconds(Word)) throw EUsage("--wait: '" + Word + "' is not a number of seconds");
    return std::stod(Word);
}

TOptionalValues TakeOptionalValues(std::vector<std::string>& Words) {
    TOptionalValues Values;
    std::size_t I = 1;
    while (I < Words.size() && Words[I] != "send") {
        if (Words[I] == "dump" || Words[I].empty() || Words[I][0] != '-') return Values;
        ++I;
    }
    // The options of send, up to the first word that is not one.
    static const std::vector<std::string> kWithValue = {
        "-n",        "--bind", "--repeat",    "--rate", "--raw",  "-f",       "--file",    "--speed",
        "--framing", "--ttl",  "--interface", "-r",     "--read", "--filter", "--max-gap", "--max-size"};
    for (++I; I < Words.size();) {
        const std::string Word = Words[I];
        if (Word == "--" || Word.empty() || Word[0] != '-' || Word == "-") break;
        const auto Next = [&]() -> const std::string* { return I + 1 < Words.size() ? &Words[I + 1] : nullptr; };
        if (Word == "-w" || Word == "--wait") {
            Values.Wait = 1;
            const std::string* Value = Next();
            // "-w 2 HOST ...": a number followed by what cannot be a port.
            if (Value && LooksLikeSeconds(*Value) && I + 2 < Words.size() && !LooksLikePort(Words[I + 2])) {
                Values.Wait = Seconds(*Value);
                Words.erase(Words.begin() + static_cast<std::ptrdiff_t>(I) + 1);
            }
            Words.erase(Words.begin() + static_cast<std::ptrdiff_t>(I));
        } else if (Word.rfind("--wait=", 0) == 0) {
            Values.Wait = Seconds(Word.substr(7));
            Words.erase(Words.begin() + static_cast<std::ptrdiff_t>(I));
        } else if (Word == "-b" || Word == "--bundle") {
            Values.Bundle = "immediately";
            const std::string* Value = Next();
            if (Value && LooksLikeTimeTag(*Value)) {
                Values.Bundle = *Value;
                Words.erase(Words.begin() + static_cast<std::ptrdiff_t>(I) + 1);
            }
            Words.erase(Words.begin() + static_cast<std::ptrdiff_t>(I));
        } else if (Word.rfind("--bundle=", 0) == 0) {
            Values.Bundle = Word.substr(9);
            Words.erase(Words.begin() + static_cast<std::ptrdiff_t>(I));
        } else if ((Word == "--loop" && Next() && LooksLikePort(*Next())) || Word.rfind("--loop=", 0) == 0) {
            // "--loop 3": a count, which no HOST is.
            const bool Joined = Word != "--loop";
            const std::string Count = Joined ? Word.substr(7) : *Next();
            if (!LooksLikePort(Count) || Count.size() > 9 || std::stoul(Count) == 0)
                throw EUsage("--loop: '" + Count + "' is not a count of 1 or more");
            Values.Loops = std::stoul(Count);
            Words.erase(Words.begin() + static_cast<std::ptrdiff_t>(I),
                        Words.begin() + static_cast<std::ptrdiff_t>(I) + (Joined ? 1 : 2));
        } else {
            const bool TakesValue = std::find(kWithValue.begin(), kWithValue.end(), Word) != kWithValue.end();
            I += TakesValue ? 2 : 1;
        }
    }
    return Values;
}

bool LooksLikeTimeTag(const std::string& Word) {
    return Word == "now" || Word == "immediately" || IsTimeColumn(Word) || (Word.size() > 1 && Word[0] == '+');
}

bool LooksLikeSeconds(const std::string& Word) {
    return !Word.empty() && Word.find_first_not_of("0123456789.") == std::string::npos &&
           std::count(Word.begin(), Word.end(), '.') <= 1 && Word != ".";
}

bool LooksLikePort(const std::string& Word) {
    return !Word.empty() && Word.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App App{
        "osctool: send and dump Open Sound Control (OSC 1.0/1.1) messages over UDP and TCP.\n"
        "Run 'osctool send --help' or 'osctool dump --help' for each command.",
        // The name the help shows, whatever path the program was started by.
        "osctool"};
    App.set_version_flag("--version", "osctool " OSC_VERSION, "Print the version and exit");
    App.require_subcommand(1);

    TSendOptions Send;
    std::size_t Replies = 0;
    std::vector<std::string> Words(argv, argv + argc);
    TOptionalValues Optional;
    CLI::App* SendCommand = App.add_subcommand("send", "Send OSC messages over UDP or TCP (and print the replies)");
    SendCommand->footer(kSendHelp);
    // Everything from HOST on is ours to read, negative numbers included.
    SendCommand->prefix_command();
    // -w/--wait and -b/--bundle take their value only when it is written
    // with "=" or when the next word cannot be the HOST; they are read
    // before the parser (TakeOptionalValues) and listed here for the help.
    std::string Listed;
    SendCommand->add_option("-w,--wait", Listed,
                            "Wait on the sending socket for replies and print each; SECONDS, default 1 "
                            "(-w, -w 2, --wait=0.5)");
    auto* RepliesOption = SendCommand->add_option("-n", Replies, "Stop after N replies (implies -w)");
    SendCommand->add_option("-b,--bundle", Listed,
                            "Send the messages in one bundle, even one; TIMETAG now, immediately (default), "
                            "+SECONDS or SSSSSSSS.FFFFFFFF (-b, -b +2.5, --bundle=now)");
    SendCommand->add_option("--bind", Send.Bind, "Send from this local [ADDR:]PORT (e.g. 9001 or 127.0.0.1:9001)");
    SendCommand->add_option("--repeat", Send.Repeat, "Send it N times")
        ->check(CLI::Range(std::size_t{1}, std::size_t{100000000}));
    SendCommand->add_option("--rate", Send.Rate, "At most HZ datagrams a second with --repeat (e.g. 1000)")
        ->check(CLI::Range(0.0, 10000000.0));
    bool SendFour = false;
    bool SendSix = false;
    auto* Four = SendCommand->add_flag("-4", SendFour, "IPv4 only");
    auto* Six = SendCommand->add_flag("-6", SendSix, "IPv6 only");
    Four->excludes(Six);
    SendCommand->add_flag("--hex", Send.Hex, "Also print the bytes sent, in hex");
    std::string Raw;
    auto* RawOption = SendCommand->add_option(
        "--raw", Raw, "Send exactly these bytes (hex, e.g. 2f610000; \"\": an empty datagram), no ADDRESS");
    SendCommand->add_option("-f,--file", Send.File,
                            "Read messages from FILE ('-': standard input), one per line, in the send syntax "
                            "(ADDRESS TYPES VALUES) or as lines that 'osctool dump' printed");
    SendCommand->add_option("-r,--read", Send.Capture,
                            "Replay the UDP datagrams (and TCP OSC packets) of a capture FILE (pcap, pcapng: "
                            "'osctool dump -w', tcpdump, Wireshark) with their original gaps");
    std::string Filter;
    auto* FilterOption = SendCommand->add_option(
        "--filter", Filter, "Replay (-r, -f) only the packets with a message whose address PATTERN matches");
    SendCommand->add_option("--speed", Send.Speed, "Replay a dump or a capture X times as fast (default 1)");
    double MaxGap = 0;
    auto* MaxGapOption =
        SendCommand
            ->add_option("--max-gap", MaxGap,
                         "Replay (-r, -f): wait at most SECONDS between two packets, a longer gap is cut to it "
                         "(default " +
                             std::to_string(static_cast<long>(kDay)) + ", a day)")
            ->check(CLI::NonNegativeNumber);
    SendCommand
        ->add_option("--max-size", Send.Limit,
                     "Replay (-r): the longest TCP packet read from the capture, BYTES (default " +
                         std::to_string(OSCUtils::kOSCDefaultStreamLimit) + ")")
        ->check(CLI::Range(kSmallestPacketLimit, kLargestPacketLimit));
    SendCommand->add_flag("--tcp", Send.Tcp, "Send over TCP to HOST PORT (as osc.tcp://HOST:PORT/)");
    SendCommand
        ->add_option("--framing", Send.Framing,
                     "TCP framing: size (OSC 1.0, 32-bit length before each packet; default) or slip (OSC 1.1)")
        ->check(CLI::IsMember({"size", "slip"}));
    SendCommand->add_flag("--broadcast", Send.Broadcast,
                          "Allow a subnet broadcast address (255.255.255.255 always is)");
    int Ttl = 1;
    auto* TtlOption = SendCommand->add_option("--ttl", Ttl, "Multicast hop limit (TTL), 0 to 255; default 1")
                          ->check(CLI::Range(0, 255));
    bool Loop = false;
    bool NoLoop = false;
    auto* LoopFlag =
        SendCommand->add_flag("--loop", Loop,
                              "Multicast: listeners on this machine hear it too (default). --loop N (--loop=N): "
                              "play the replay (-r, -f) N times");
    auto* NoLoopFlag = SendCommand->add_flag("--no-loop", NoLoop, "Multicast: not delivered on this machine");
    LoopFlag->excludes(NoLoopFlag);
    SendCommand->add_option("--interface", Send.Interface,
                            "Interface by NAME or ADDR: the outgoing one for multicast, else the address to send from");

    TDumpOptions Dump;
    double Timeout = 0;
    std::size_t Count = 0;
    CLI::App* DumpCommand = App.add_subcommand("dump", "Print the OSC messages that arrive on a UDP or TCP port");
    DumpCommand->footer(kDumpHelp);
    DumpCommand->add_option("port", Dump.Port, "PORT or osc.udp://:PORT (0: any free port)")->required();
    DumpCommand->add_option("pattern", Dump.Pattern, "Print only messages whose address this OSC pattern matches");
    DumpCommand->add_flag("-v", Dump.Invert, "Print the messages that PATTERN does not match instead");
    DumpCommand->add_option("-w", Dump.Capture,
                            "Also write every datagram (TCP: every packet) received to FILE, a pcap capture "
                            "that tcpdump, tshark and 'osctool send -r' read");
    DumpCommand->add_flag("-s", Dump.Print.Sender, "Print the sender's IP:PORT after the time");
    DumpCommand->add_flag("-B", Dump.Print.Tree, "Show bundles as a bracketed tree with their time tags");
    DumpCommand->add_flag("-x", Dump.Print.Hex, "Add a hex dump of each datagram ('#' lines)");
    auto* JsonFlag = DumpCommand->add_flag("-j", Dump.Print.Json, "Print JSON lines, one object per message");
    auto* LibloFlag = DumpCommand->add_flag(
        "--liblo", Dump.Print.Liblo, "Print exactly what liblo's oscdump prints (its error lines on standard error)");
    JsonFlag->excludes(LibloFlag);
    auto* CountOption = DumpCommand->add_option("-c", Count, "Stop after N messages");
    auto* TimeoutOption = DumpCommand->add_option("--timeout", Timeout, "Stop after S seconds without a datagram")
                              ->check(CLI::PositiveNumber);
    bool DumpFourOnly = false;
    bool DumpSixOnly = false;
    auto* DumpFour = DumpCommand->add_flag("-4", DumpFourOnly, "IPv4 only");
    auto* DumpSix = DumpCommand->add_flag("-6", DumpSixOnly, "IPv6 only");
    DumpFour->excludes(DumpSix);
    DumpCommand
        ->add_option("--framing", Dump.Framing,
                     "TCP framing: size (OSC 1.0; default), slip (OSC 1.1) or auto (from each connection's "
                     "first byte)")
        ->check(CLI::IsMember({"size", "slip", "auto"}));
    DumpCommand->add_option("--group", Dump.Groups, "Join this multicast group (IPv4 or IPv6); repeatable");
    DumpCommand->add_option("--interface", Dump.Interface,
                            "Interface by NAME or ADDR: joins groups on it, or listens on its address only");
    DumpCommand
        ->add_option("--stall", Dump.Stall,
                     "TCP: drop a client that sends nothing for S seconds inside a packet (default 10)")
        ->check(CLI::PositiveNumber);
    DumpCommand
        ->add_option("--max-size", Dump.Limit,
                     "TCP: refuse a packet longer than BYTES (default " +
                         std::to_string(OSCUtils::kOSCDefaultStreamLimit) + ") and drop its client")
        ->check(CLI::Range(kSmallestPacketLimit, kLargestPacketLimit));
    std::string StatsSeconds;
    auto* StatsFlag = DumpCommand->add_flag(
        "--stats{1}", StatsSeconds,
        "Print statistics on standard error every SECONDS (default 1; --stats=0.5) and for the whole run at the "
        "end: datagrams (packets), bytes, malformed and dropped per second, the busiest addresses");
    DumpCommand->add_flag("-q", Dump.Print.Quiet, "Print no message lines (with --stats: the statistics only)");
    DumpCommand
        ->add_option("--buffer", Dump.Buffer,
                     "Ask for a receive buffer of BYTES (default 8 MiB for UDP; the system caps it at "
                     "net.core.rmem_max); what it granted is told on standard error")
        ->check(CLI::Range(1, 1 << 30));
    DumpCommand
        ->add_option("--forward", Dump.Forward,
                     "Relay every packet printed, unchanged, to osc.udp://HOST:PORT/ or osc.tcp://HOST:PORT/; "
                     "repeatable")
        ->allow_extra_args(false);
    DumpCommand
        ->add_option("--forward-framing", Dump.ForwardFraming,
                     "Framing of the osc.tcp:// forward targets: size (OSC 1.0; default) or slip (OSC 1.1)")
        ->check(CLI::IsMember({"size", "slip"}));

    try {
        Optional = TakeOptionalValues(Words);
        std::vector<char*> Rest;
        for (std::string& Word : Words) Rest.push_back(Word.data());
        App.parse(static_cast<int>(Rest.size()), Rest.data());
    } catch (const EUsage& E) {
        WriteErr(std::string("osctool: ") + E.what() + "\n");
        return kExitUsage;
    } catch (const CLI::ParseError& E) {
        const int Code = App.exit(E);
        return Code == 0 ? kExitDone : kExitUsage;
    }

    try {
        if (SendCommand->parsed()) {
            Send.Words = SendCommand->remaining();
            if (Optional.Wait) Send.Wait = Optional.Wait;
            if (RepliesOption->count() > 0) {
                Send.Replies = Replies;
                if (!Send.Wait) Send.Wait = 1;
            }
            Send.Bundle = Optional.Bundle;
            if (RawOption->count() > 0) Send.Raw = Raw;
            Send.Family = SendFour ? AF_INET : SendSix ? AF_INET6 : 0;
            if (TtlOption->count() > 0) Send.Ttl = Ttl;
            if (Loop) Send.Loop = true;
            if (NoLoop) Send.Loop = false;
            if (FilterOption->count() > 0) Send.Filter = Filter;
            if (MaxGapOption->count() > 0) Send.MaxGap = MaxGap;
            if ((Optional.Loops || Send.Filter) && Send.File.empty() && Send.Capture.empty())
                throw EUsage("--loop N and --filter are for a replay (-r FILE or -f FILE)");
            if (Optional.Loops) {
                if (SendCommand->count("--repeat") > 0) throw EUsage("--loop N and --repeat both repeat: give one");
                Send.Repeat = *Optional.Loops;
            }
            return RunSend(Send);
        }
        if (CountOption->count() > 0) Dump.Count = Count;
        if (TimeoutOption->count() > 0) Dump.Timeout = Timeout;
        if (StatsFlag->count() > 0) {
            if (!LooksLikeSeconds(StatsSeconds) || !(std::stod(StatsSeconds) > 0))
                throw EUsage("--stats: '" + StatsSeconds + "' is not a number of seconds above 0");
            Dump.Stats = std::stod(StatsSeconds);
        }
        Dump.Family = DumpFourOnly ? AF_INET : DumpSixOnly ? AF_INET6 : 0;
        return RunDump(Dump);
    } catch (const EUsage& E) {
        WriteErr(std::string("osctool: ") + E.what() + "\n");
        return kExitUsage;
    } catch (const ENetwork& E) {
        WriteErr(std::string("osctool: ") + E.what() + "\n");
        return kExitNetwork;
    } catch (const std::exception& E) {
        WriteErr(std::string("osctool: ") + E.what() + "\n");
        return kExitUsage;
    }
}
