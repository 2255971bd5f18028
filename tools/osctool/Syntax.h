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
#include <vector>

namespace OscTool {

// A value or a command line that cannot be used; what() names the argument
// and says what is wrong. Reported with exit code 1, nothing sent.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The current time as an OSC time tag (seconds since 1900).
OSCUtils::TOSCTimeTag NowTimeTag();

// A time tag: "now", "immediately", "SSSSSSSS.FFFFFFFF" (hex seconds and
// fraction) or "+SECONDS" from Now (decimal, a fraction allowed).
OSCUtils::TOSCTimeTag ParseTimeTag(const std::string& Text, OSCUtils::TOSCTimeTag Now);

// One word of a line: its bytes, and whether it was written in double
// quotes (then its escapes are undone and it is a string, never a tag).
struct TToken {
    std::string Text;
    bool Quoted = false;
};

// Splits a line at blanks. "..." is one token with the escapes \" \\ \n \r
// \t and \xNN undone; '...' (a character) is one token kept as written,
// quotes included. Throws EUsage for an unclosed quote or a bad escape.
std::vector<TToken> Tokenize(const std::string& Line);

// The tokens of a command line, as the shell gave them.
std::vector<TToken> Tokens(const std::vector<std::string>& Words);

// Reads messages in the send syntax from Tokens, from Position on:
// ADDRESS [TYPES [VALUES...]], again and again. TYPES may begin with ","
// and holds i h f d s S c m T F N I b t r and the array brackets [ ]; T, F,
// N, I and the brackets take no value. Every message must use all of its
// values; the next ADDRESS begins with "/".
std::vector<std::unique_ptr<OSCUtils::TOSCMessage>> ParseMessages(const std::vector<TToken>& Tokens,
                                                                  std::size_t Position, OSCUtils::TOSCTimeTag Now);

// Whether a token is a dump line's time column ("SSSSSSSS.FFFFFFFF").
bool IsTimeColumn(const std::string& Text);

// One line that the dump prints (see Printer.h), read back: a message
// (with every argument's text, T F N I and brackets included), the
// beginning of a bundle ("[ TIMETAG") or its end ("]"). A "#" word right
// after the address begins a comment (the dump's "# no type tags"): the
// message is built without arguments.
struct TDumpLine {
    enum TKind { Message, BundleBegin, BundleEnd } Kind = Message;
    OSCUtils::TOSCTimeTag Time = 0;           // the time column
    OSCUtils::TOSCTimeTag BundleTimeTag = 0;  // of a BundleBegin
    std::unique_ptr<OSCUtils::TOSCMessage> Built;
};
// Reads the tokens of a dump line (the first one is the time column).
TDumpLine ParseDumpLine(const std::vector<TToken>& Tokens, OSCUtils::TOSCTimeTag Now);

// Hex text ("0a0B..." with an optional "0x") to bytes; EUsage names What.
OSCUtils::TBytes ParseHex(const std::string& Text, const std::string& What);

}  // namespace OscTool
