// What osctool reads: values typed on the command line or in a file, one
// parser per OSC type, and whole messages and bundles in the send syntax
// ("ADDRESS TYPES VALUES...") or as the lines that the dump prints.
// Independent of the locale: numbers always use a full stop.
#pragma once

#include "OSCUtils.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace OscTool {

// A value or a command line that cannot be used; what() names the argument
// and says what is wrong. Reported with exit code 1, nothing sent. Column
// is where in a line read from a file the fault lies (1: its first byte),
// 0 for a word of the command line.
class EUsage : public std::runtime_error {
public:
    explicit EUsage(const std::string& What, std::size_t Column = 0) : std::runtime_error(What), FColumn(Column) {}
    std::size_t Column() const noexcept { return FColumn; }

private:
    std::size_t FColumn;
};

// A text the user gave, as an error message shows it: in single quotes as
// it is when it is short, valid UTF-8 and free of control characters; else
// in double quotes with the dump's escapes (\n, \xNN, ...). A text longer
// than kShownBytes shows its beginning and its length: 'abc'... (N bytes).
inline constexpr std::size_t kShownBytes = 48;
std::string Shown(std::string_view Text);

// The number Text given to the option Option (named in the error), of
// one of the forms a command line takes: for std::size_t and int, decimal
// digits; for double, a decimal number with a full stop and an optional
// exponent (1, 0.5, 2e-3), whatever the locale. It must lie between Min and
// Max; What names the quantity for the error ("a number of seconds"):
//   --timeout: '1e309' is not a number of seconds from 0.001 to 86400
template <class TNumber>
TNumber ParseOptionNumber(const std::string& Option, const std::string& Text, TNumber Min, TNumber Max,
                          const std::string& What);
// The text of a bound in that message and in the help ("0.001", "86400").
template <class TNumber>
std::string NumberText(TNumber Value);

// The current time as an OSC time tag (seconds since 1900).
OSCUtils::TOSCTimeTag NowTimeTag();

// A time tag: "now", "immediately", "SSSSSSSS.FFFFFFFF" (hex seconds and
// fraction) or "+SECONDS" from Now (decimal, a fraction allowed).
OSCUtils::TOSCTimeTag ParseTimeTag(const std::string& Text, OSCUtils::TOSCTimeTag Now);

// One word of a line: its bytes, whether it was written in double quotes
// (then its escapes are undone and it is a string, never a tag), and where
// it begins in the line (1: the first byte; 0: a word of the command line).
struct TToken {
    std::string Text;
    bool Quoted = false;
    std::size_t Column = 0;
};

// Splits a line at blanks. "..." is one token with the escapes \" \\ \n \r
// \t and \xNN undone; '...' (a character) is one token kept as written,
// quotes included. Throws EUsage for an unclosed quote or a bad escape,
// with the column where it lies.
std::vector<TToken> Tokenize(const std::string& Line);

// The tokens of a command line, as the shell gave them.
std::vector<TToken> Tokens(const std::vector<std::string>& Words);

// Reads messages in the send syntax from Tokens, from Position on:
// ADDRESS [TYPES [VALUES...]], again and again. TYPES may begin with ","
// and holds i h f d s S c m T F N I b t r and the array brackets [ ]; T, F,
// N, I and the brackets take no value. Every message must use all of its
// values; the next ADDRESS begins with "/". What it builds is a message
// that OSC can carry: an address, type letters, strings and symbols
// without a zero byte (an OSC string ends at its first), arrays at most
// kMaxArrayDepth deep; a blob "@FILE" is read from a regular file. An
// error names the token's column (EUsage::Column).
std::vector<std::unique_ptr<OSCUtils::TOSCMessage>> ParseMessages(const std::vector<TToken>& Tokens,
                                                                  std::size_t Position, OSCUtils::TOSCTimeTag Now);

// Whether a token is a dump line's time column ("SSSSSSSS.FFFFFFFF").
bool IsTimeColumn(const std::string& Text);

// One line that the dump prints (see Printer.h), read back: a message
// (with every argument's text, T F N I and brackets included), the
// beginning of a bundle ("[ TIMETAG") or its end ("]"). A "#" word right
// after the address begins a comment (the dump's "# no type tags"): the
// message is built without arguments. The same rules as ParseMessages.
struct TDumpLine {
    enum TKind { Message, BundleBegin, BundleEnd } Kind = Message;
    OSCUtils::TOSCTimeTag Time = 0;           // the time column
    OSCUtils::TOSCTimeTag BundleTimeTag = 0;  // of a BundleBegin
    std::unique_ptr<OSCUtils::TOSCMessage> Built;
};
// Reads the tokens of a dump line (the first one is the time column;
// EUsage for no tokens).
TDumpLine ParseDumpLine(const std::vector<TToken>& Tokens, OSCUtils::TOSCTimeTag Now);

// Hex text ("0a0B..." with an optional "0x") to bytes; EUsage names What.
OSCUtils::TBytes ParseHex(const std::string& Text, const std::string& What);

}  // namespace OscTool
