// How osctool prints what it receives: one line per message,
//
//   SSSSSSSS.FFFFFFFF [SENDER] ADDRESS TYPES ARGS...
//
// where the time column is the bundle's time tag for a message in a bundle
// that is not "immediately", else the arrival time; TYPES are the tags
// without the ","; each argument is the text the console shows for it
// (OSCFormat::ArgumentText, with a full stop), but floats and doubles in the
// exact number format (OSCFormat::AppendFloatExact: the shortest text that
// reads back to the same bits, "-0", "inf", "-inf", and "nan", "-nan" or
// "nan(0xHHH)" with the NaN's fraction bits), and strings and symbols in
// double quotes with \" \\ \n \r \t and \xNN escapes (control characters,
// C1's included, and bytes that are not part of valid UTF-8: AppendEscaped),
// so that every line can be read back (osctool send -f) to the same bytes.
// An address that does not begin with "/" or holds a blank, a quote or a
// control character is quoted the same way. A message without a type-tag string (as the oldest senders
// write it) is its address and the comment "# no type tags".
//
// The datagram is read strictly: one that breaks a rule of OSC 1.0 (a size
// that is not a multiple of 4, a string without its zero byte or with
// padding that is not zero, a type-tag string without its ",", an unknown
// tag, a value past the end of its message or bytes after the last one, a
// bundle without its "#bundle" marker or with element sizes that do not fit
// it exactly) is refused whole with one "# error: WHY (N bytes from PEER)"
// line and nothing printed of it.
//
// Other forms: a tree (-B: "[ TIMETAG" and "]" lines around the elements of
// each bundle, indented, with the arrival time in the first column), JSON
// lines (-j; control characters in their strings as \u escapes), a hex
// dump of the datagram as "#" comment lines (-x), and exactly what liblo's
// oscdump prints (--liblo): its lines for messages on standard output, its
// error lines instead of "# error:" on standard error (but where liblo
// holds the messages of a bundle whose time tag lies ahead until that time,
// --liblo prints them at once). Being oscdump's text byte for byte,
// --liblo's is not escaped: strings and addresses reach the terminal raw,
// as they do from oscdump.
#pragma once

#include "OSCNet.h"
#include "OSCUtils.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace OscTool {

struct TPrintOptions {
    bool Sender = false;  // -s
    bool Tree = false;    // -B
    bool Hex = false;     // -x
    bool Json = false;    // -j
    bool Liblo = false;   // --liblo
    // -q: the messages are selected and read as for printing, and counted,
    // but no line is made (only "# error:" lines).
    bool Quiet = false;
    // Only messages whose address this pattern matches (or, with Invert,
    // does not match) are printed.
    std::optional<std::u16string> Pattern;
    bool Invert = false;
};

class TPrinter {
public:
    explicit TPrinter(TPrintOptions Options) : FOptions(std::move(Options)) {}

    // Appends to Out the lines for the datagram Data that came from From at
    // Arrival, at most Limit messages; for a datagram that is refused, one
    // "# error: ..." line to Errors (with -x, its hex dump after it; with
    // --liblo, liblo's error lines). Returns the number of messages
    // printed (0 for a refused datagram). Reads the datagram through the
    // packet views and writes straight into Out: once Out, Errors and the
    // printer have grown to a datagram's needs, printing the next one
    // allocates nothing (with neither --liblo nor -j). With Addresses, the
    // address of each message printed is added to it (a view into Data).
    std::size_t Print(std::span<const std::uint8_t> Data, const OSCNet::TPeer& From, OSCUtils::TOSCTimeTag Arrival,
                      std::size_t Limit, std::string& Out, std::string& Errors,
                      std::vector<std::string_view>* Addresses = nullptr) const;
    // The same, and Valid: whether the datagram was read (false: refused,
    // with its error line).
    std::size_t Print(std::span<const std::uint8_t> Data, const OSCNet::TPeer& From, OSCUtils::TOSCTimeTag Arrival,
                      std::size_t Limit, std::string& Out, std::string& Errors,
                      std::vector<std::string_view>* Addresses, bool& Valid) const;

private:
    // Whether a message with this address (its bytes) is printed.
    bool Selected(std::string_view Address) const;
    // Print for --liblo: liblo's own reading of the bytes.
    std::size_t PrintLiblo(std::span<const std::uint8_t> Data, OSCUtils::TOSCTimeTag Arrival, std::size_t Limit,
                           std::string& Out, std::string& Errors) const;
    // " IP:PORT" for -s, made again only when another sender comes.
    const std::string& SenderText(const OSCNet::TPeer& From) const;

    TPrintOptions FOptions;
    mutable OSCNet::TPeer FSender;
    mutable std::string FSenderText;
    mutable std::u16string FWideAddress;  // a received address, for the pattern
};

// The bytes of Data as "#" comment lines: offset, 16 bytes in hex, and the
// printable ones as text.
void AppendHexDump(std::span<const std::uint8_t> Data, std::string& Out);

// Text from the network as osctool prints it anywhere (message lines,
// error lines, --stats, a reply that is not OSC): valid UTF-8 as it is, but
// \\ \n \r \t, and \xNN for every other byte that is a control character
// (C0, DEL, and the two bytes of a C1 control such as U+009B, CSI) or not
// part of valid UTF-8; so that nothing a peer sends can drive the terminal,
// and the text reads back to the same bytes. Quote, when given, is escaped
// too (\").
void AppendEscaped(std::string_view Bytes, std::string& Out, char Quote = 0);
// The text escaped, in double quotes.
std::string Quoted(std::string_view Bytes);
void AppendQuoted(std::string_view Bytes, std::string& Out);
// An address as the dump prints it: its bytes as they are when it begins
// with "/" and holds no blank, quote, backslash or control character, else
// quoted.
std::string AddressText(std::string_view Address);
void AppendAddressText(std::string_view Address, std::string& Out);

}  // namespace OscTool
