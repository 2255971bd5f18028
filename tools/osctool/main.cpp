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
#include <deque>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace OscTool;

// The footer of send's --help, printed below the option list. Its figures and option forms are
// written by hand, apart from the constants below, so a changed range or default must be changed
// here too. As a raw string it ends at the first closing parenthesis followed by a double quote,
// which the text itself must therefore not hold.
constexpr const char* kSendHelp = R"(Sends OSC messages over UDP (also broadcast and multicast), TCP or WebSocket.

  osctool send [options] HOST PORT ADDRESS [TYPES [VALUES...]] [ADDRESS [TYPES [VALUES...]]]...
  osctool send [options] osc.udp://HOST:PORT/ ADDRESS [TYPES [VALUES...]]...
  osctool send [options] osc.tcp://HOST:PORT/ ADDRESS [TYPES [VALUES...]]...
  osctool send [options] ws://HOST:PORT/PATH ADDRESS [TYPES [VALUES...]]...   (also wss://)

Options come before HOST (one written after it is refused, with the command
line in order as a hint). TYPES may begin with ",". Type letters and values:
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
Two or more messages go into one bundle. An OSC string ends at its first
zero byte: an address, TYPES, a string or a symbol with one is refused, as
are arrays nested deeper than 1024 and a blob @FILE that is not a regular
file.

-f FILE replays a dump: lines printed with 'osctool dump -B' rebuild every
datagram byte for byte (bundles, nested bundles, time tags, every value; a
message printed with "# no type tags" goes out with an empty type-tag
string); plain dump lines send each message on its own, paced by their
time column. A line that cannot be sent is an error that names
FILE:LINE:COLUMN, and nothing is sent. Exit codes: 0 sent, 1 usage or bad
value, 2 network error (also a TCP connection refused, reset or closed
before all was written), 3 no reply within the wait.

TCP frames each packet: --framing size (OSC 1.0, a 32-bit length before
each packet; liblo's osc.tcp://, most lighting consoles) or --framing slip
(OSC 1.1, SLIP; QLab, TouchOSC, osc.js). Everything goes over one
connection; -w prints the replies that come back on it.
WebSocket (ws://HOST:PORT/PATH, wss:// over TLS), as osc.js's WebSocketPort
speaks it: each packet is one binary message, all over one connection,
which ends with a close handshake; -w prints the messages that come back
on it. wss checks the server's certificate against the system's
authorities; --insecure skips that (and says so). A certificate refused,
a connection or a handshake refused: exit code 2.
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
  osctool send ws://localhost:8080/ /fader f 0.5   (WebSocket)
  osctool send --insecure wss://device.local:8443/ /ping
  osctool send 255.255.255.255 9000 /all/stop         (broadcast)
  osctool send --broadcast 192.168.1.255 9000 /all/stop
  osctool send --ttl 4 --interface eth0 239.1.2.3 9000 /cue i 5   (multicast))";

// The footer of dump's --help. The defaults it names (4 MiB for --max-size, 30 seconds for --idle)
// are plain text, while the line of --max-size in the option list is built from
// kOSCDefaultStreamLimit: the two have to be kept in step.
constexpr const char* kDumpHelp = R"(Prints every OSC message that arrives on a UDP or TCP port or a WebSocket
server (IPv4 and IPv6).

  osctool dump [options] PORT|osc.udp://:PORT [PATTERN]
  osctool dump [options] osc.udp://GROUP:PORT [PATTERN]     (multicast)
  osctool dump [options] osc.tcp://:PORT [PATTERN]          (TCP)
  osctool dump [options] ws://[ADDR]:PORT[/PATH] [PATTERN]  (WebSocket)
  osctool dump [options] --cert FILE --key FILE wss://:PORT[/PATH] [PATTERN]

One line per message, printed at once:
  SSSSSSSS.FFFFFFFF ADDRESS TYPES ARGS...
The time is the arrival time, or the time tag of the bundle that holds the
message when that is not "immediately". Strings are quoted and escaped
(control characters and bytes that are not UTF-8 as \xNN; text from the
network is escaped so wherever it is printed, --liblo aside); floats and
doubles are the shortest text that reads back to the same bits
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
seconds, sends nothing at all for --idle seconds, or closes inside a packet
loses its connection with an '# error: IP:PORT: ...' line; the others go
on. At the descriptor limit, new connections are closed at once and counted
('# error: N connections refused: ...', at most once a second).
WebSocket: a server for many clients (osc.js's WebSocketPort, browsers),
each binary message one packet; on every address, or on ADDR only; at PATH
only when one is given (else any). A text message (close code 1003), one
longer than --max-size (default 4 MiB; 1009), a broken frame (1002), a
request that is no WebSocket handshake (its HTTP status), a client silent
for --idle seconds (default 30; pinged after half) each give one
'# error: IP:PORT: ...' line; the others go on. With -s, clients that
connect and close are told on standard error. -w writes each message as an
OSC 1.0 (size-framed) TCP packet of the client's connection to the port
listened on (0.0.0.0 or :: when on every address); 'send -r' replays it.
--stats counts the packets; dropped stays 0 (the dump sends nothing).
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
  osctool dump ws://:8080                     (WebSocket, any path)
  osctool dump --cert cert.pem --key key.pem wss://:8443/osc
  osctool dump osc.udp://239.1.2.3:9000       (join a multicast group)
  osctool dump --group ff02::1234 --interface eth0 9000
  osctool dump -q --stats 9000                (figures only, every second)
  osctool dump --forward osc.tcp://localhost:57120/ --forward-framing slip 9000)";

// The ranges of the number options. A time is at most a day, so that every
// later conversion of it (to milliseconds in an int for poll, to the
// clock's nanoseconds, divided by the least --speed) stays in range.
constexpr double kShortestSeconds = 0.001;
// The largest 32-bit unsigned number, so that the limit of -n and -c fits a std::size_t of 32 bits
// as well.
constexpr std::size_t kMostCount = 4294967295u;
// Shared by --repeat and --loop N, since Run stores the N of --loop in Send.Repeat. The help of
// --loop spells the number out.
constexpr std::size_t kMostRepeats = 100000000;
const std::string kSeconds = "a number of seconds";
const std::string kCount = "a count";
const std::string kBytes = "a number of bytes";

// The number options. The parser takes each as text, and Convert reads it
// with ParseOptionNumber once the parse is done, so that a number of any
// form or size is a usage error that names the option, and the range that
// the help shows is the one checked.
class TNumberOptions {
public:
    // Registers a text option and queues its conversion. TNumber is deduced from Min and Max
    // together, so both must have one type (hence std::size_t{1} beside kMostCount at the
    // callers), while Target may be of another type that a TNumber can be assigned to. Target is
    // kept by reference and must live until Convert has run.
    template <class TNumber, class TTarget>
    CLI::Option* Add(CLI::App* Command, const std::string& Names, TTarget& Target, TNumber Min, TNumber Max,
                     const std::string& Unit, const std::string& What, const std::string& Help) {
        // The parser writes into this string later, and the converter reads it from the same
        // place, so its address must not change when more options are added.
        std::string& Text = FTexts.emplace_back();
        CLI::Option* Option =
            Command->add_option(Names, Text, Help + "; " + NumberText(Min) + " to " + NumberText(Max))->type_name(Unit);
        // Text and Target are captured by reference, the limits and What by value: What may be a
        // temporary string of the caller that is gone when Convert runs.
        FConverters.push_back([Option, &Text, &Target, Min, Max, What] {
            // An option that was not given has count 0 and leaves Target at its default; without
            // the test its empty text would be read as a number.
            if (Option->count() > 0) Target = ParseOptionNumber(Option->get_name(), Text, Min, Max, What);
        });
        return Option;
    }
    // To be called after the parse, as count() is 0 before it. The converters run in the order of
    // the Add calls, so of two bad numbers the one whose option was added first is reported,
    // wherever it stands on the command line. The options of the command that was not named are
    // passed over, as their count is 0.
    void Convert() const {
        for (const auto& Converter : FConverters) Converter();
    }

private:
    // A deque, because emplace_back leaves references to its earlier elements valid; a vector
    // would move the strings when it grows, and the parser and the converters would hold dangling
    // references.
    std::deque<std::string> FTexts;
    std::vector<std::function<void()>> FConverters;
};

// The values of send's -w/--wait and -b/--bundle, and the N of --loop N
// (where --loop alone is the multicast flag), taken out of the command line
// before the parser sees it; dump's "--stats N" is written "--stats=N" when
// N is the seconds.
struct TOptionalValues {
    // Empty when neither -w nor --wait was given; 1 for a bare -w. Zero is a value of its own, so
    // test for presence and not for the number.
    std::optional<double> Wait;
    // The text of the time tag as written, or "immediately" for a bare -b. TakeOptionalValues does
    // not check the text of --bundle=.
    std::optional<std::string> Bundle;
    // Set only when --loop has a number; a bare --loop stays in the command line for the parser.
    std::optional<std::size_t> Loops;
};

// Tells by the shape alone: any text after "+" will do, so "+2.5" and "+x" both pass and "+" alone
// does not. Whether the time tag can be read is not decided here.
bool LooksLikeTimeTag(const std::string& Word) {
    return Word == "now" || Word == "immediately" || IsTimeColumn(Word) || (Word.size() > 1 && Word[0] == '+');
}

bool LooksLikeSeconds(const std::string& Word) {
    return !Word.empty() && Word.find_first_not_of("0123456789.") == std::string::npos &&
           std::count(Word.begin(), Word.end(), '.') <= 1 && Word != ".";
}

// Digits only, with no check of the range, so 99999 passes too. The same test recognises the N of
// --loop N.
bool LooksLikePort(const std::string& Word) {
    return !Word.empty() && Word.find_first_not_of("0123456789") == std::string::npos;
}

// What only the PORT of a dump can be: a number or an osc.udp:// or
// osc.tcp:// URL.
bool OnlyAPort(const std::string& Word) { return LooksLikePort(Word) || OSCNet::IsOscUrl(Word); }

// A lone "-" is a plain word (the standard input for -f), and so is "--", which ends the options.
// A negative number such as "-5" does count as an option here, so callers must stop at HOST before
// they reach the values of messages.
bool IsOption(const std::string& Word) { return Word.size() > 1 && Word[0] == '-' && Word != "--"; }

// The option of Command that Word names ("--name" or "--name=VALUE", "-n");
// none for another word.
const CLI::Option* OptionNamed(const CLI::App& Command, const std::string& Word) {
    // A plain word must not reach the lookup: the parser also finds positionals by name, so the
    // word "port" could match dump's PORT.
    if (!IsOption(Word)) return nullptr;
    // Without a "=" find gives npos and substr keeps the whole word; "--rate=1000" is looked up as
    // "--rate".
    return Command.get_option_no_throw(Word.substr(0, Word.find('=')));
}

// Whether Word is an option of Command that takes the next word as its
// value (not a flag, nor written with "=").
bool TakesNextWord(const CLI::App& Command, const std::string& Word) {
    // The flags have a minimum of 0 items. A short option with its value attached, such as "-n5",
    // names no option in OptionNamed, so the result is false and the word after it is rightly not
    // skipped.
    const CLI::Option* Option = OptionNamed(Command, Word);
    return Option && Word.find('=') == std::string::npos && Option->get_items_expected_min() > 0;
}

// A word of a command line as a shell reads it back: as it is when it
// holds only characters the shell takes literally, else in single quotes;
// a long one cut, one with control characters as Shown writes it.
std::string ShellWord(const std::string& Word) {
    // The shortened word is exactly kShownBytes long, so the call goes one level deep and no
    // further. The dots are added after any closing quote.
    if (Word.size() > kShownBytes) return ShellWord(Word.substr(0, kShownBytes)) + "...";
    // A list of what may stay bare, not of what must be quoted: a character missing from it, such
    // as "*", "~" or "#", only costs a pair of quotes. An empty word goes on to become '', as it
    // would vanish from the line otherwise.
    if (!Word.empty() && Word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "_-+=/.,:@%") == std::string::npos)
        return Word;
    // Where char is signed, a byte from 0x80 on is negative and would count as less than 0x20
    // without the cast, so UTF-8 text would be taken for control characters.
    for (const char C : Word)
        if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) return Shown(Word);
    std::string Quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (const char C : Word) Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
    return Quoted + "'";
}

// The one reader for -w N and --wait=N. Its least value is 0 and not kShortestSeconds, so --wait=0
// is allowed.
double WaitSeconds(const std::string& Text) { return ParseOptionNumber("--wait", Text, 0.0, kDay, kSeconds); }

// The reader for both --loop N and --loop=N; 0 is refused, as the range starts at 1.
std::size_t LoopCount(const std::string& Text) {
    return ParseOptionNumber("--loop", Text, std::size_t{1}, kMostRepeats, kCount);
}

// At + Count must not pass the end of Words. The words behind the gap move down, so index At then
// names the word that followed the erased ones, and pointers into Words from At on no longer name
// the same word.
void Erase(std::vector<std::string>& Words, std::size_t At, std::size_t Count = 1) {
    Words.erase(Words.begin() + static_cast<std::ptrdiff_t>(At),
                Words.begin() + static_cast<std::ptrdiff_t>(At + Count));
}

// Dump's "--stats N": N is the seconds when another word can be the PORT
// (dump --stats 5 9000, dump 9000 --stats 5), else N is the PORT and the
// interval the default (dump -q --stats 9000).
void JoinStatsSeconds(std::vector<std::string>& Words, std::size_t First, const CLI::App& Dump) {
    // First is the index after "dump". The last word is left out of the loop, because a --stats
    // there has no N behind it.
    for (std::size_t I = First; I + 1 < Words.size(); ++I) {
        // After "--" a word --stats would be no option, so nothing from there on is joined.
        if (Words[I] == "--") return;
        // The value of another option is skipped unread: in "-w --stats" the second word is the
        // name of a file.
        if (TakesNextWord(Dump, Words[I])) {
            ++I;
            continue;
        }
        if (Words[I] != "--stats" || !LooksLikeSeconds(Words[I + 1])) continue;
        bool OtherPort = false;
        // Starts at First again, not at I, as the PORT may stand before --stats. Values of options
        // are stepped over, so the 10 of "-c 10" does not pass for a PORT, and J != I + 1 keeps N
        // from vouching for itself.
        for (std::size_t J = First; J < Words.size() && !OtherPort; ++J) {
            if (Words[J] == "--") break;
            if (TakesNextWord(Dump, Words[J]))
                ++J;
            else if (J != I + 1 && !IsOption(Words[J]))
                OtherPort = OnlyAPort(Words[J]);
        }
        // N is the PORT: it stays a word of its own and --stats gets the parser's default of 1.
        if (!OtherPort) return;
        // The text is joined before the erase, which moves another word to I + 1. The result, as
        // in "--stats=5", is the form in which a flag of the parser takes a value.
        Words[I] += "=" + Words[I + 1];
        Erase(Words, I + 1);
    }
}

// Removes from Words what the parser could not tell from HOST, and returns it. Send and Dump must
// have all their options registered by now, because TakesNextWord asks them which words are
// values. A bad or unclear value throws EUsage. When an option is repeated, the last one counts.
TOptionalValues TakeOptionalValues(std::vector<std::string>& Words, const CLI::App& Send, const CLI::App& Dump) {
    TOptionalValues Values;
    // Word 0 is the program's name. Only options may stand before the command; at any other word
    // the function gives up and leaves the command line to the parser to judge.
    std::size_t I = 1;
    while (I < Words.size() && Words[I] != "send") {
        if (Words[I] == "dump") {
            // Dump has no options with a value that may be missing except --stats, so rewriting
            // that one is all it needs, and Values stays empty.
            JoinStatsSeconds(Words, I + 1, Dump);
            return Values;
        }
        if (!IsOption(Words[I])) return Values;
        ++I;
    }
    // The options of send, up to the first word that is not one.
    for (++I; I < Words.size();) {
        // A copy, as the branches erase from Words. A branch that erases does not advance I, since
        // the next word has then moved to I; only the last branch steps on.
        const std::string Word = Words[I];
        // The first word that is no option is HOST (or "--"). Everything from there on belongs to
        // the messages and must stay as it is, negative numbers included.
        if (!IsOption(Word)) break;
        // Points into Words, so each branch has to read it before it erases anything. Null when
        // Word is the last one.
        const std::string* Value = I + 1 < Words.size() ? &Words[I + 1] : nullptr;
        // A number after -w or --loop followed by a PORT could be either
        // the option's value or the HOST: refused, with the way to say it.
        const auto Ambiguous = [&](const std::string& Joined) {
            // Looks one word past the number: "-w 2 9000" is refused, as 2 could be the HOST of
            // port 9000, while in "-w 2 localhost 9000" the word after 2 is no port and 2 is the
            // value. Joined is the unmistakable form for the hint, as in --wait=2. Call it only
            // when Value is not null.
            if (I + 2 < Words.size() && LooksLikePort(Words[I + 2]))
                throw EUsage(Word + " " + ShellWord(*Value) + " " + ShellWord(Words[I + 2]) + ": is " +
                             ShellWord(*Value) + " the value of " + Word + " or the HOST? Write " + Joined +
                             ShellWord(*Value) + " for the value");
        };
        if (Word == "-w" || Word == "--wait") {
            // The default for a bare -w, replaced below when a number follows.
            Values.Wait = 1;
            // "-w 2 HOST ...": a number followed by what cannot be a port.
            if (Value && LooksLikeSeconds(*Value)) {
                // Has to come before the number is taken, as it throws when the number may be the
                // HOST.
                Ambiguous("--wait=");
                Values.Wait = WaitSeconds(*Value);
                // The value goes first, then the option at I; the other way round the value would
                // already have moved to I.
                Erase(Words, I + 1);
            }
            Erase(Words, I);
        } else if (Word.rfind("--wait=", 0) == 0) {
            // 7 is the length of "--wait=". With "=" the value is certain, so no check for a HOST
            // is needed.
            Values.Wait = WaitSeconds(Word.substr(7));
            Erase(Words, I);
        } else if (Word == "-b" || Word == "--bundle") {
            Values.Bundle = "immediately";
            // Unlike a number after -w, a word shaped like a time tag is taken without asking. A
            // HOST named "now" therefore needs --bundle=immediately before it.
            if (Value && LooksLikeTimeTag(*Value)) {
                Values.Bundle = *Value;
                Erase(Words, I + 1);
            }
            Erase(Words, I);
        } else if (Word.rfind("--bundle=", 0) == 0) {
            // 9 is the length of "--bundle=".
            Values.Bundle = Word.substr(9);
            Erase(Words, I);
        } else if (Word == "--loop" && Value && LooksLikePort(*Value)) {
            // "--loop 3": a count, which no HOST is.
            Ambiguous("--loop=");
            // Read before the erase below, which takes out the option and its number together, so
            // the parser does not see --loop as the multicast flag.
            Values.Loops = LoopCount(*Value);
            Erase(Words, I, 2);
        } else if (Word.rfind("--loop=", 0) == 0) {
            Values.Loops = LoopCount(Word.substr(7));
            Erase(Words, I);
        } else {
            // Every other option stays for the parser, a bare --loop among them. Its value is
            // stepped over as well: in "--rate 1000 -w" the 1000 would otherwise end the loop as
            // HOST and -w would not be seen.
            I += TakesNextWord(Send, Word) ? 2 : 1;
        }
    }
    return Values;
}

// When a send command line that failed has send options after HOST
// (Arguments[Host] on), the error that says so, with the command line
// written in the right order.
std::optional<std::string> OptionsAfterHost(const CLI::App& Send, const std::vector<std::string>& Arguments,
                                            std::size_t Host) {
    // Moved collects the misplaced options with their values, Rest all other words from HOST on,
    // each in its old order. "send localhost 9000 --ttl 4 /a i 1" gives Moved "--ttl 4" and Rest
    // "localhost 9000 /a i 1", so the hint reads "osctool send --ttl 4 localhost 9000 /a i 1".
    std::vector<std::string> Moved;
    std::vector<std::string> Rest;
    std::string First;
    for (std::size_t I = Host; I < Arguments.size(); ++I) {
        const std::string& Word = Arguments[I];
        // Only names with two dashes are moved. A word with one dash may be the value of a
        // message: "-4" is an option of send and also a good integer.
        if (Word.rfind("--", 0) != 0 || !OptionNamed(Send, Word)) {
            Rest.push_back(Word);
            continue;
        }
        if (First.empty()) First = Word.substr(0, Word.find('='));
        Moved.push_back(Word);
        const std::string* Value = I + 1 < Arguments.size() ? &Arguments[I + 1] : nullptr;
        // --wait, --bundle and --loop are judged by the look of the next word, as in
        // TakeOptionalValues, because the parser's own record of them does not say when their
        // value may be missing.
        const bool Valued = Word == "--wait"     ? Value && LooksLikeSeconds(*Value)
                            : Word == "--bundle" ? Value && LooksLikeTimeTag(*Value)
                            : Word == "--loop"   ? Value && LooksLikePort(*Value)
                                                 : TakesNextWord(Send, Word);
        // The test of Value covers an option at the very end of the line that lacks its value. The
        // increment keeps the value out of Rest.
        if (Valued && Value) Moved.push_back(Arguments[++I]);
    }
    // No option was misplaced, so the caller keeps its first error.
    if (Moved.empty()) return std::nullopt;
    std::string Line = "osctool";
    const auto Append = [&](const std::string& Word) { Line += " " + ShellWord(Word); };
    // The words before HOST, "send" included, are copied as they were typed; word 0 is replaced by
    // the plain name, whatever path was used.
    for (std::size_t I = 1; I < Host; ++I) Append(Arguments[I]);
    for (const std::string& Word : Moved) Append(Word);
    for (const std::string& Word : Rest) Append(Word);
    return First + " stands after HOST: options come before it, as in: " + Line;
}

// Builds the parser, reads the command line in three steps (TakeOptionalValues, the parse,
// Numbers.Convert), then hands the filled options to RunSend or RunDump and turns what they throw
// into an exit code. The parser and the converters keep references to the locals here, so these
// must be declared before, and outlive, the parse and Convert.
int Run(int argc, char** argv) {
    CLI::App App{
        "osctool: send and dump Open Sound Control (OSC 1.0/1.1) messages over UDP and TCP.\n"
        "Run 'osctool send --help' or 'osctool dump --help' for each command.",
        // The name the help shows, whatever path the program was started by.
        "osctool"};
    App.set_version_flag("--version", "osctool " OSC_VERSION, "Print the version and exit");
    // Exactly one command: none is a parse error, and later code may take it that dump was given
    // when send was not.
    App.require_subcommand(1);

    TSendOptions Send;
    // Kept as typed for the hint of OptionsAfterHost, while Words is the copy that
    // TakeOptionalValues edits and the parser reads.
    const std::vector<std::string> Arguments(argv, argv + argc);
    std::vector<std::string> Words = Arguments;
    TOptionalValues Optional;
    TNumberOptions Numbers;
    CLI::App* SendCommand =
        App.add_subcommand("send", "Send OSC messages over UDP, TCP or WebSocket (and print the replies)");
    SendCommand->footer(kSendHelp);
    // Everything from HOST on is ours to read, negative numbers included.
    SendCommand->prefix_command();
    // -w/--wait and -b/--bundle take their value only when it is written
    // with "=" or when the next word cannot be the HOST; they are read
    // before the parser (TakeOptionalValues) and listed here for the help.
    std::string Listed;
    // Being registered also lets OptionNamed find --wait and --bundle, which OptionsAfterHost
    // relies on. Send.Wait and Send.Bundle are not filled from Listed but from Optional.
    SendCommand
        ->add_option("-w,--wait", Listed,
                     "Wait on the sending socket for replies and print each; SECONDS, default 1, 0 to 86400 (-w, "
                     "-w 2 HOST, --wait=0.5; -w followed by two numbers is refused as unclear: -w 2 9000)")
        ->type_name("SECONDS");
    Numbers.Add(SendCommand, "-n", Send.Replies, std::size_t{1}, kMostCount, "N", kCount,
                "Stop after N replies (implies -w)");
    SendCommand
        ->add_option("-b,--bundle", Listed,
                     "Send the messages in one bundle, even one; TIMETAG now, immediately (default), "
                     "+SECONDS or SSSSSSSS.FFFFFFFF (-b, -b +2.5, --bundle=now)")
        ->type_name("TIMETAG");
    SendCommand->add_option("--bind", Send.Bind, "Send from this local [ADDR:]PORT (e.g. 9001 or 127.0.0.1:9001)");
    Numbers.Add(SendCommand, "--repeat", Send.Repeat, std::size_t{1}, kMostRepeats, "N", kCount, "Send it N times");
    Numbers.Add(SendCommand, "--rate", Send.Rate, 0.0, 10000000.0, "HZ", "a number of datagrams a second",
                "At most HZ datagrams a second with --repeat (e.g. 1000; 0: as fast as the socket takes them)");
    bool SendFour = false;
    bool SendSix = false;
    auto* Four = SendCommand->add_flag("-4", SendFour, "IPv4 only");
    auto* Six = SendCommand->add_flag("-6", SendSix, "IPv6 only");
    // Giving both is a parse error, so the choice of Send.Family below never has to weigh one
    // against the other.
    Four->excludes(Six);
    SendCommand->add_flag("--hex", Send.Hex, "Also print the bytes sent, in hex");
    std::string Raw;
    // Kept in a variable of its own with the option's pointer, since an empty text is a valid
    // value here: only count() tells an empty datagram from no --raw at all.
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
    Numbers.Add(SendCommand, "--speed", Send.Speed, 0.001, 1000000.0, "X", "a speed",
                "Replay a dump or a capture X times as fast (default 1)");
    Numbers.Add(SendCommand, "--max-gap", Send.MaxGap, 0.0, kDay, "SECONDS", kSeconds,
                "Replay (-r, -f): wait at most SECONDS between two packets, a longer gap is cut to it (default " +
                    NumberText(kDay) + ", a day)");
    Numbers.Add(SendCommand, "--max-size", Send.MaxPacketSize, kSmallestPacketLimit, kLargestPacketLimit, "BYTES",
                kBytes,
                "Replay (-r): the longest TCP packet read from the capture, BYTES (default " +
                    std::to_string(OSCUtils::kOSCDefaultStreamLimit) + ")");
    SendCommand->add_flag("--tcp", Send.Tcp, "Send over TCP to HOST PORT (as osc.tcp://HOST:PORT/)");
    // The parser checks the word itself, so any other framing is a usage error before RunSend
    // starts.
    SendCommand
        ->add_option("--framing", Send.Framing,
                     "TCP framing: size (OSC 1.0, 32-bit length before each packet; default) or slip (OSC 1.1)")
        ->check(CLI::IsMember({"size", "slip"}));
    SendCommand->add_flag("--broadcast", Send.Broadcast,
                          "Allow a subnet broadcast address (255.255.255.255 always is)");
    Numbers.Add(SendCommand, "--ttl", Send.Ttl, 0, 255, "N", "a hop limit", "Multicast hop limit (TTL); default 1");
    bool Loop = false;
    bool NoLoop = false;
    // A flag for the parser, which gets to see only the bare form: TakeOptionalValues has taken
    // out --loop N and --loop=N by then. Two separate bools are used so that giving neither can be
    // told from either one.
    auto* LoopFlag =
        SendCommand->add_flag("--loop", Loop,
                              "Multicast: listeners on this machine hear it too (default). --loop N (--loop=N, 1 to "
                              "100000000): play the replay (-r, -f) N times");
    auto* NoLoopFlag = SendCommand->add_flag("--no-loop", NoLoop, "Multicast: not delivered on this machine");
    LoopFlag->excludes(NoLoopFlag);
    SendCommand->add_option("--interface", Send.Interface,
                            "Interface by NAME or ADDR: the outgoing one for multicast, else the address to send from");
    SendCommand->add_flag("--insecure", Send.Insecure,
                          "wss://: accept any certificate of the server (no check of its chain or its name)");

    TDumpOptions Dump;
    CLI::App* DumpCommand =
        App.add_subcommand("dump", "Print the OSC messages that arrive on a UDP or TCP port or a WebSocket server");
    DumpCommand->footer(kDumpHelp);
    // Required, so a dump without a PORT ends as a parse error. This is why JoinStatsSeconds must
    // not take the only number on the line for the seconds.
    DumpCommand
        ->add_option("port", Dump.Port, "PORT, osc.udp://:PORT, osc.tcp://:PORT or ws://:PORT/PATH (0: any free port)")
        ->required();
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
        "--liblo", Dump.Print.Liblo,
        "Print exactly what liblo's oscdump prints (its error lines on standard error); like oscdump's, its text is "
        "not escaped: control characters a peer sends reach the terminal");
    // The two output forms cannot be combined, and the parser refuses the pair.
    JsonFlag->excludes(LibloFlag);
    Numbers.Add(DumpCommand, "-c", Dump.Count, std::size_t{1}, kMostCount, "N", kCount, "Stop after N messages");
    // The least value is kShortestSeconds, so 0 is refused and cannot be used to mean "no
    // timeout"; leaving the option out does that.
    Numbers.Add(DumpCommand, "--timeout", Dump.Timeout, kShortestSeconds, kDay, "SECONDS", kSeconds,
                "Stop after SECONDS without a datagram");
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
    Numbers.Add(DumpCommand, "--stall", Dump.Stall, kShortestSeconds, kDay, "SECONDS", kSeconds,
                "TCP: drop a client that sends nothing for SECONDS inside a packet (default 10)");
    Numbers.Add(
        DumpCommand, "--idle", Dump.Idle, kShortestSeconds, kDay, "SECONDS", kSeconds,
        "TCP, WebSocket: drop a client that sends nothing at all for SECONDS (default: TCP never, WebSocket 30)");
    Numbers.Add(DumpCommand, "--max-size", Dump.MaxPacketSize, kSmallestPacketLimit, kLargestPacketLimit, "BYTES",
                kBytes,
                "TCP, WebSocket: refuse a packet longer than BYTES (default " +
                    std::to_string(OSCUtils::kOSCDefaultStreamLimit) + ") and drop its client");
    // Text again, but outside TNumberOptions, which adds options and not flags; Run converts it
    // after the parse. The {1} in the flag's name is the text a bare --stats stores, while
    // --stats=0.5 stores "0.5".
    std::string StatsSeconds;
    auto* StatsFlag = DumpCommand->add_flag(
        "--stats{1}", StatsSeconds,
        "Print statistics on standard error every SECONDS (default 1; --stats=0.5, 0.001 to 86400) and for the "
        "whole run at the end: datagrams (packets), bytes, malformed and dropped per second, the busiest addresses. "
        "--stats N is N seconds when another word is the PORT (--stats 5 9000), else N is the PORT (--stats 9000)");
    DumpCommand->add_flag("-q", Dump.Print.Quiet, "Print no message lines (with --stats: the statistics only)");
    // 1 << 30 is 1073741824 bytes, 1 GiB, which still fits an int.
    Numbers.Add(DumpCommand, "--buffer", Dump.Buffer, 1, 1 << 30, "BYTES", kBytes,
                "Ask for a receive buffer of BYTES (default 8 MiB for UDP; the system caps it at "
                "net.core.rmem_max); what it granted is told on standard error");
    // Without allow_extra_args(false) an option that collects several values would also take the
    // words after its URL, and in "--forward URL 9000" the PORT would be lost to it. Several
    // targets are given by repeating the option.
    DumpCommand
        ->add_option("--forward", Dump.Forward,
                     "Relay every packet printed, unchanged, to osc.udp://HOST:PORT/ or osc.tcp://HOST:PORT/; "
                     "repeatable")
        ->allow_extra_args(false);
    DumpCommand
        ->add_option("--forward-framing", Dump.ForwardFraming,
                     "Framing of the osc.tcp:// forward targets: size (OSC 1.0; default) or slip (OSC 1.1)")
        ->check(CLI::IsMember({"size", "slip"}));
    DumpCommand->add_option("--cert", Dump.CertFile, "wss://: the server's TLS certificate (chain), a PEM FILE");
    DumpCommand->add_option("--key", Dump.KeyFile, "wss://: the private key of --cert, a PEM FILE");

    // The order matters: the optional values must be gone before the parse, and Convert needs the
    // counts that the parse leaves.
    try {
        Optional = TakeOptionalValues(Words, *SendCommand, *DumpCommand);
        std::vector<char*> Rest;
        // The parser wants an argv of char pointers. They point into the strings of Words, which
        // must not change until the parse is over.
        for (std::string& Word : Words) Rest.push_back(Word.data());
        App.parse(static_cast<int>(Rest.size()), Rest.data());
        Numbers.Convert();
    } catch (const EUsage& E) {
        WriteErr(std::string("osctool: ") + E.what() + "\n");
        return kExitUsage;
    } catch (const CLI::ParseError& E) {
        // exit() prints the help, the version or the error. Help and version also arrive as
        // exceptions, with code 0; the parser's many other codes all become the one usage code.
        const int Code = App.exit(E);
        return Code == 0 ? kExitDone : kExitUsage;
    }

    try {
        if (SendCommand->parsed()) {
            // With prefix_command the parser stops at HOST and leaves it and all that follows
            // here, unread and in order.
            Send.Words = SendCommand->remaining();
            // A word before HOST that is no option of send.
            if (!Send.Words.empty() && IsOption(Send.Words[0]))
                throw EUsage(Shown(Send.Words[0]) + " is not an option of send (see 'osctool send --help')");
            // Assigned only when given, so a default that Send.Wait may have is left alone.
            if (Optional.Wait) Send.Wait = Optional.Wait;
            // Tests whether a wait is present, not its length: -n 3 alone waits 1 second, and -n 3
            // with --wait=0 keeps the 0.
            if (Send.Replies && !Send.Wait) Send.Wait = 1;
            Send.Bundle = Optional.Bundle;
            if (RawOption->count() > 0) Send.Raw = Raw;
            // 0 stands for either family.
            Send.Family = SendFour ? AF_INET : SendSix ? AF_INET6 : 0;
            // Send.Loop is touched only when one of the flags was given; otherwise it keeps its
            // initial state.
            if (Loop) Send.Loop = true;
            if (NoLoop) Send.Loop = false;
            if (FilterOption->count() > 0) Send.Filter = Filter;
            // Both need packets read from a file, so they are refused before anything is sent when
            // neither -f nor -r names one.
            if ((Optional.Loops || Send.Filter) && Send.File.empty() && Send.Capture.empty())
                throw EUsage("--loop N and --filter are for a replay (-r FILE or -f FILE)");
            if (Optional.Loops) {
                // Both would set Send.Repeat, and the later assignment would silently win. The
                // parser's count is asked, as the value alone does not show that --repeat was
                // given.
                if (SendCommand->count("--repeat") > 0) throw EUsage("--loop N and --repeat both repeat: give one");
                Send.Repeat = *Optional.Loops;
            }
            try {
                return RunSend(Send);
            } catch (const ENetwork&) {
                // This handler must stand before the one for std::exception: a network failure
                // says nothing about the order of the words and goes on to its own exit code.
                throw;
            } catch (const std::exception&) {
                // A usage error (a bad value, a HOST or PORT that is none)
                // with send options after HOST: those are the likelier fault.
                const std::size_t Host = Arguments.size() - Send.Words.size();
                // The words left over are the unchanged tail of the command line, as
                // TakeOptionalValues erases only before HOST. Counting from the end thus gives
                // HOST's index in the original: "osctool send -w 2 localhost 9000 /a" has 7 words,
                // 3 are left, and HOST is word 4.
                if (const auto Misplaced = OptionsAfterHost(*SendCommand, Arguments, Host)) throw EUsage(*Misplaced);
                throw;
            }
        }
        // Guarded by count(), so that Dump.Stats stays as it was without --stats; a bad number
        // throws EUsage to the handler below.
        if (StatsFlag->count() > 0)
            Dump.Stats = ParseOptionNumber("--stats", StatsSeconds, kShortestSeconds, kDay, kSeconds);
        Dump.Family = DumpFourOnly ? AF_INET : DumpSixOnly ? AF_INET6 : 0;
        return RunDump(Dump);
    } catch (const EUsage& E) {
        // Errors that OptionsAfterHost has reworded arrive here too.
        WriteErr(std::string("osctool: ") + E.what() + "\n");
        return kExitUsage;
    } catch (const ENetwork& E) {
        WriteErr(std::string("osctool: ") + E.what() + "\n");
        return kExitNetwork;
    } catch (const std::exception& E) {
        // Any other failure of a command, running out of memory included, counts as a usage error;
        // the network code is kept for ENetwork.
        WriteErr(std::string("osctool: ") + E.what() + "\n");
        return kExitUsage;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A write to a pipe or connection whose reader has gone then fails with an error the code can
    // handle, where the signal's default would end the process without a message.
    std::signal(SIGPIPE, SIG_IGN);
    // Whatever fails, the program ends with a message and a usage exit,
    // never with an exception that escapes.
    try {
        // Run deals with the errors of the commands itself. The handlers here catch what is thrown
        // while the parser is being built, or in the first steps apart from usage and parse
        // errors.
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is a std::exception, so its handler has to come first to be reached.
        WriteErr("osctool: out of memory\n");
    } catch (const std::exception& E) {
        WriteErr(std::string("osctool: ") + E.what() + "\n");
    } catch (...) {
        WriteErr("osctool: an unexpected error\n");
    }
    // Reached only from the handlers above, each of which has written its message.
    return kExitUsage;
}
