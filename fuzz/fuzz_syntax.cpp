// fuzz_syntax: osctool's reading of what a user types, on the command line
// and in a file for send -f (tools/osctool/Syntax.h). The input is text,
// read line by line as -f reads it: a line that begins with a time column
// is a dump line (ParseDumpLine: messages, and "[ TIMETAG" / "]" around the
// elements of a bundle), any other line the send syntax (ParseMessages);
// each line also as command-line words (split at blanks, no quotes) and
// through the value parsers alone. What must hold:
//
//   * A parser either returns or throws EUsage: no other exception, no
//     sanitizer report.
//   * Whatever a parser accepts is a packet our own readers accept: written
//     with the library's writer (alone, in a bundle, in the bundles of the
//     dump lines), TOSCPacketView takes it, the walker reaches every
//     message, every message's Arguments() reads and the dump's strict
//     reading (TPrinter) prints it without an error.
//   * A message that the send syntax gives, printed by the dump and that
//     line read back (ParseDumpLine), gives the same bytes: what -f replays
//     of a dump is what was sent.
//   * An error text is short and printable: at most a bounded excerpt of the
//     line, escaped, whatever the line holds.
//   * ParseHex gives a byte for every two digits; ParseOptionNumber gives a
//     number within its range.
//
// Any difference aborts with a description.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "OSCNet.h"
#include "OSCUtils.h"
#include "Printer.h"
#include "Syntax.h"

using namespace OSCUtils;
using namespace OscTool;

namespace {

[[noreturn]] void Finding(const std::string& What, std::string_view Line) {
    std::fprintf(stderr, "fuzz_syntax: %s\nline: %s\n", What.c_str(), Quoted(Line.substr(0, 400)).c_str());
    std::abort();
}

// A fixed "now" for the time tags, so that a run can be repeated.
constexpr TOSCTimeTag kNow = (TOSCTimeTag{0xE93C5A00} << 32) | 0x80000000u;

// The longest error text: a few excerpts of the line (Shown: kShownBytes
// bytes, each up to four characters when escaped, and the length), and the
// words around them.
constexpr std::size_t kLongestError = 8 * kShownBytes + 400;

void CheckError(const EUsage& E, std::string_view Line) {
    const std::string_view Text = E.what();
    if (Text.empty()) Finding("an empty error text", Line);
    if (Text.size() > kLongestError) Finding("an error text of " + std::to_string(Text.size()) + " bytes", Line);
    for (const char C : Text)
        if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) Finding("a control character in an error text", Line);
    if (E.Column() > Line.size() + 1) Finding("an error's column lies past the line", Line);
}

// The datagram is one our readers take whole: the views, every message's
// arguments, and the dump's strict reading.
void CheckReadable(const TBytes& Datagram, std::string_view Line) {
    try {
        const TOSCPacketView Packet{std::span<const std::uint8_t>(Datagram)};
        for (TOSCPacketWalker Walk(Packet); Walk.Next();)
            if (Walk.IsMessage()) (void)Walk.Message().Arguments();
    } catch (const EOSCDataError& E) {
        Finding(std::string("the views refuse what the parser built: ") + E.what(), Line);
    }
    static const TPrinter Printer{TPrintOptions{}};
    std::string Out;
    std::string Errors;
    Printer.Print(Datagram, OSCNet::TPeer{}, kNow, static_cast<std::size_t>(-1), Out, Errors);
    if (!Errors.empty()) Finding("the dump refuses what the parser built: " + Errors, Line);
}

// A message alone: readable, and its dump line reads back to its bytes.
void CheckMessage(const TOSCMessage& Message, std::string_view Line) {
    TOSCWriter Out;
    Message.WriteTo(Out);
    const TBytes Bytes = Out.Take();
    CheckReadable(Bytes, Line);

    static const TPrinter Printer{TPrintOptions{}};
    std::string Printed;
    std::string Errors;
    Printer.Print(Bytes, OSCNet::TPeer{}, kNow, static_cast<std::size_t>(-1), Printed, Errors);
    if (Printed.empty() || Printed.back() != '\n') Finding("the dump printed no line for a message", Line);
    Printed.pop_back();
    try {
        const TDumpLine Again = ParseDumpLine(Tokenize(Printed), kNow);
        if (Again.Kind != TDumpLine::Message || !Again.Built) Finding("a dump line read back as no message", Line);
        TOSCWriter Back;
        Again.Built->WriteTo(Back);
        if (Back.Take() != Bytes) Finding("the dump line reads back to other bytes: " + Printed, Line);
    } catch (const EUsage& E) {
        Finding("the dump line does not read back: " + Printed + ": " + E.what(), Line);
    }
}

// The messages of one line of the send syntax: each alone, and all in a
// bundle as send writes two or more.
void CheckMessages(const std::vector<std::unique_ptr<TOSCMessage>>& Messages, std::string_view Line) {
    if (Messages.empty()) Finding("no message and no error", Line);
    for (const auto& M : Messages) CheckMessage(*M, Line);
    TOSCWriter Out;
    Out.BeginBundle(kOSCImmediately);
    for (const auto& M : Messages) M->WriteTo(Out);
    Out.EndBundle();
    CheckReadable(Out.Take(), Line);
}

// The bundles of the dump lines (-B), written as -f writes them (which
// refuses a bundle deeper than kMaxBundleDepth: here it is left out, with
// its "]"). A line that is refused writes nothing.
struct TTree {
    TOSCWriter Writer;
    std::size_t Open = 0;
    std::size_t LeftOut = 0;

    void Close(std::string_view Line) {
        Writer.EndBundle();
        if (--Open == 0) CheckReadable(Writer.Take(), Line);
    }
};

void DumpLine(const std::vector<TToken>& Tokens, TTree& Tree, std::string_view Line) {
    TDumpLine Dumped = ParseDumpLine(Tokens, kNow);
    switch (Dumped.Kind) {
        case TDumpLine::BundleBegin:
            if (Tree.LeftOut > 0 || Tree.Open >= static_cast<std::size_t>(kMaxBundleDepth)) {
                ++Tree.LeftOut;
                return;
            }
            ++Tree.Open;
            Tree.Writer.BeginBundle(Dumped.BundleTimeTag);
            return;
        case TDumpLine::BundleEnd:
            if (Tree.LeftOut > 0)
                --Tree.LeftOut;
            else if (Tree.Open > 0)
                Tree.Close(Line);
            return;
        case TDumpLine::Message:
            if (!Dumped.Built) Finding("a message line without its message", Line);
            if (Tree.Open == 0)
                CheckMessage(*Dumped.Built, Line);
            else
                Dumped.Built->WriteTo(Tree.Writer);
            return;
    }
}

void OneLine(const std::string& Line, TTree& Tree) {
    // As -f reads it.
    try {
        const std::vector<TToken> Tokens = Tokenize(Line);
        for (const TToken& T : Tokens)
            if (T.Column == 0 || T.Column > Line.size()) Finding("a token's column lies outside the line", Line);
        if (!Tokens.empty() && !Tokens[0].Quoted && IsTimeColumn(Tokens[0].Text))
            DumpLine(Tokens, Tree, Line);
        else if (!Tokens.empty())
            CheckMessages(ParseMessages(Tokens, 0, kNow), Line);
    } catch (const EUsage& E) {
        CheckError(E, Line);
    }

    // As the words of a command line (which hold no zero byte).
    std::vector<std::string> Words;
    for (std::size_t I = 0; I < Line.size();) {
        const std::size_t End = Line.find_first_of(" \0", I, 2);
        if (End != I) Words.push_back(Line.substr(I, End == std::string::npos ? std::string::npos : End - I));
        if (End == std::string::npos) break;
        I = End + 1;
    }
    try {
        if (!Words.empty()) CheckMessages(ParseMessages(Tokens(Words), 0, kNow), Line);
    } catch (const EUsage& E) {
        CheckError(E, Line);
    }

    // The value parsers alone.
    try {
        const TBytes Bytes = ParseHex(Line, "--raw");
        const std::size_t Digits = Line.size() - (Line.rfind("0x", 0) == 0 || Line.rfind("0X", 0) == 0 ? 2 : 0);
        if (Bytes.size() * 2 != Digits) Finding("ParseHex gave another number of bytes", Line);
    } catch (const EUsage& E) {
        CheckError(E, Line);
    }
    try {
        (void)ParseTimeTag(Line, kNow);
    } catch (const EUsage& E) {
        CheckError(E, Line);
    }
    try {
        const double Seconds = ParseOptionNumber("--wait", Line, 0.001, 86400.0, "a number of seconds");
        if (!(Seconds >= 0.001 && Seconds <= 86400)) Finding("ParseOptionNumber gave a number out of range", Line);
    } catch (const EUsage& E) {
        CheckError(E, Line);
    }
    try {
        const std::size_t Count = ParseOptionNumber("-c", Line, std::size_t{1}, std::size_t{1000}, "a count");
        if (Count < 1 || Count > 1000) Finding("ParseOptionNumber gave a count out of range", Line);
    } catch (const EUsage& E) {
        CheckError(E, Line);
    }
    const std::string Text = Shown(Line);
    if (Text.size() > 4 * kShownBytes + 40) Finding("Shown is longer than its bound", Line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
    TTree Tree;
    for (std::size_t Begin = 0; Begin <= Input.size();) {
        std::size_t End = Input.find('\n', Begin);
        if (End == std::string_view::npos) End = Input.size();
        OneLine(std::string(Input.substr(Begin, End - Begin)), Tree);
        Begin = End + 1;
    }
    // Bundles left open are closed, as a writer would.
    while (Tree.Open > 0) Tree.Close(Input);
    return 0;
}
