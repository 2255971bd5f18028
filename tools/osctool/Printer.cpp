// The lines osctool prints for a received datagram (see Printer.h).
#include "Printer.h"

#include "OSCFormat.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace OscTool {

using namespace OSCUtils;

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// What follows the address of a message without a type-tag string: a
// comment, which the reader of dump lines takes for that.
constexpr std::string_view kNoTypeTags = " # no type tags";

// Whether a character is one that a terminal may act on instead of showing
// it: the C0 controls, DEL, and the C1 controls U+0080 to U+009F (U+009B is
// CSI, which begins a control sequence as ESC [ does).
constexpr bool IsControl(char32_t C) { return C < 0x20 || (C >= 0x7F && C <= 0x9F); }

// One byte as \xNN.
void AppendByteEscape(char Byte, std::string& Out) {
    const auto U = static_cast<unsigned char>(Byte);
    Out += "\\x";
    Out += kHexDigits[U >> 4];
    Out += kHexDigits[U & 0x0F];
}

// Whether an address can stand unquoted: it begins with "/", is valid UTF-8
// and holds no blank, quote, backslash or control character.
bool PlainAddress(std::string_view Address) {
    if (Address.empty() || Address[0] != '/') return false;
    for (std::size_t I = 0; I < Address.size();) {
        const char C = Address[I];
        const auto U = static_cast<unsigned char>(C);
        if (U >= 0x80) {
            const TUtf8Char Decoded = DecodeUtf8(Address, I);
            if (!Decoded.Valid || IsControl(Decoded.Code)) return false;
            I += Decoded.Length;
            continue;
        }
        if (U <= 0x20 || U == 0x7F || C == '"' || C == '\\' || C == '\'') return false;
        ++I;
    }
    return true;
}

bool PlainTypes(std::string_view Types) {
    for (const char C : Types) {
        const auto U = static_cast<unsigned char>(C);
        if (U <= 0x20 || U >= 0x7F || C == '"' || C == '\'' || C == '\\') return false;
    }
    return !Types.empty() && Types[0] != '/';
}

std::string Narrow(const std::u16string& Text) { return Utf16ToUtf8(Text); }

// Appends the dump's text of one argument to Out: strings and symbols
// quoted, floats and doubles in the exact number format, every other type
// as the console shows it.
void AppendDumpArgument(const TOSCArgument& Argument, std::string& Out) {
    switch (Argument.Tag()) {
        case 's':
        case 'S': {
            const std::span<const std::uint8_t> Text = Argument.Bytes();
            AppendQuoted({reinterpret_cast<const char*>(Text.data()), Text.size()}, Out);
            break;
        }
        case 'f': OSCFormat::AppendFloatExact(Argument.AsFloat(), Out); break;
        case 'd': OSCFormat::AppendDoubleExact(Argument.AsDouble(), Out); break;
        default: OSCFormat::AppendArgumentText(Argument, Out);
    }
}

// --- Strict reading ----------------------------------------------------------
//
// The packet view checks the bundles' structure and reads a message's
// fields as leniently as the console does (an address without its zero
// byte, padding that is not zero, bytes after the last value). The dump
// prints only what OSC 1.0 allows: the checks below refuse the rest, with
// the reason as the error line's text.

// Where the OSC string at Begin ends, read strictly: its zero byte lies
// before End and the padding after it up to a multiple of 4 is zero bytes
// (Begin and End are multiples of 4, so the padding cannot pass End).
// nullopt, and What says why, when it does not.
std::optional<std::size_t> StrictString(const std::uint8_t* Data, std::size_t Begin, std::size_t End,
                                        const char*& What) {
    const void* Zero = Begin < End ? std::memchr(Data + Begin, 0, End - Begin) : nullptr;
    if (!Zero) {
        What = "has no terminating zero byte";
        return std::nullopt;
    }
    const auto ZeroAt = static_cast<std::size_t>(static_cast<const std::uint8_t*>(Zero) - Data);
    const std::size_t FieldEnd = OSCStringEnd(ZeroAt);
    for (std::size_t I = ZeroAt; I < FieldEnd; ++I)
        if (Data[I] != 0) {
            What = "is padded with bytes that are not zero";
            return std::nullopt;
        }
    return FieldEnd;
}

// A tag as an error line shows it: 'x', or its byte in hex.
std::string TagText(char Tag) {
    const auto U = static_cast<unsigned char>(Tag);
    if (U > 0x20 && U < 0x7F) return std::string{'\'', Tag, '\''};
    return std::string("0x") + kHexDigits[U >> 4] + kHexDigits[U & 0xF];
}

// Checks the message Data[Begin, End) strictly; false and Why when it
// breaks a rule. A message that ends right after its address has no
// type-tag string, as the oldest senders write it: that is allowed.
bool StrictMessage(const std::uint8_t* Data, std::size_t Begin, std::size_t End, std::string& Why) {
    const char* What = nullptr;
    const std::optional<std::size_t> AddressEnd = StrictString(Data, Begin, End, What);
    if (!AddressEnd) {
        Why = std::string("the address ") + What;
        return false;
    }
    const std::string_view Address(reinterpret_cast<const char*>(Data) + Begin,
                                   std::strlen(reinterpret_cast<const char*>(Data) + Begin));
    const auto Fail = [&](const std::string& Text) {
        Why = Text + " in " + AddressText(Address);
        return false;
    };
    if (*AddressEnd == End) return true;
    if (Data[*AddressEnd] != ',') return Fail("the type-tag string does not begin with ','");
    const std::optional<std::size_t> TagsEnd = StrictString(Data, *AddressEnd, End, What);
    if (!TagsEnd) return Fail(std::string("the type-tag string ") + What);

    TOSCReader In(Data, End, *TagsEnd);
    int Depth = 0;
    std::size_t Number = 0;
    for (std::size_t At = *AddressEnd + 1; Data[At] != 0; ++At) {
        const char Tag = static_cast<char>(Data[At]);
        ++Number;
        // Made only for an error line: a well-formed message allocates nothing.
        const auto Argument = [&] { return "argument " + std::to_string(Number) + " (" + TagText(Tag) + ")"; };
        if (kOSCKnownTags.find(Tag) == std::string_view::npos) return Fail("unknown type tag " + TagText(Tag));
        if (Tag == '[' && ++Depth > kMaxArrayDepth) return Fail("arrays nested too deeply");
        if (Tag == ']' && --Depth < 0) return Fail("']' without '['");
        const std::size_t Start = In.Offset();
        switch (ValueLayout(Tag)) {
            case TOSCValueLayout::None: break;
            case TOSCValueLayout::String:
                if (const auto FieldEnd = StrictString(Data, Start, End, What))
                    In.Seek(*FieldEnd);
                else
                    return Fail(Argument() + " " + What);
                break;
            case TOSCValueLayout::Blob: {
                if (In.Remaining() < 4) return Fail(Argument() + " runs past the end of the message");
                const auto Size = static_cast<std::int32_t>(In.ReadWord32());
                if (Size < 0) return Fail(Argument() + " has a negative size");
                const std::size_t Bytes = In.Offset() + static_cast<std::size_t>(Size);
                if (In.Remaining() < OSCPadded(static_cast<std::size_t>(Size)))
                    return Fail(Argument() + " runs past the end of the message");
                In.Seek(In.Offset() + OSCPadded(static_cast<std::size_t>(Size)));
                for (std::size_t I = Bytes; I < In.Offset(); ++I)
                    if (Data[I] != 0) return Fail(Argument() + " is padded with bytes that are not zero");
                break;
            }
            default:
                if (In.Remaining() < FixedValueSize(ValueLayout(Tag)))
                    return Fail(Argument() + " runs past the end of the message");
                In.ReadValue(Tag);
        }
    }
    if (Depth != 0) return Fail("'[' without ']'");
    if (!In.AtEnd()) return Fail(std::to_string(In.Remaining()) + " bytes after the last argument");
    return true;
}

// Checks a datagram strictly, the packet view's structure checks included;
// false and Why when it breaks a rule. Makes no text when it does not.
bool StrictDatagram(std::span<const std::uint8_t> Data, std::optional<TOSCPacketView>& Packet, std::string& Why) {
    if (Data.empty()) {
        Why = "empty datagram";
        return false;
    }
    if (Data.size() % 4 != 0) {
        Why = "size is not a multiple of 4";
        return false;
    }
    try {
        Packet.emplace(Data);
    } catch (const OSCUtils::Exception& E) {
        Why = E.what();
        return false;
    }
    static constexpr std::uint8_t kMarker[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
    for (TOSCPacketWalker Walk(*Packet); Walk.Next();) {
        if (Walk.Step() == TOSCPacketWalker::TStep::BundleEnd) continue;
        if (Walk.HasParent() && Walk.Size() % 4 != 0) {
            Why = "bundle element of " + std::to_string(Walk.Size()) + " bytes at byte " +
                  std::to_string(Walk.Offset() - 4) + " is not a multiple of 4";
            return false;
        }
        if (!Walk.IsMessage()) {
            if (std::memcmp(Data.data() + Walk.Offset(), kMarker, sizeof kMarker) != 0) {
                Why = "bundle at byte " + std::to_string(Walk.Offset()) + " does not begin with \"#bundle\"";
                return false;
            }
        } else if (!StrictMessage(Data.data(), Walk.Offset(), Walk.Offset() + Walk.Size(), Why)) {
            return false;
        }
    }
    return true;
}

// The time a message is printed with: the time tag of the bundle that holds
// it (kOSCImmediately when there is none), unless that means "immediately".
TOSCTimeTag MessageTime(TOSCTimeTag BundleTimeTag, TOSCTimeTag Arrival) {
    return BundleTimeTag != kOSCImmediately ? BundleTimeTag : Arrival;
}

void AppendLine(std::string& Out, const std::string& Line) {
    Out += Line;
    Out += '\n';
}

// --- JSON lines ------------------------------------------------------------

template <class TBits>
std::string BitsText(TBits Bits) {
    std::string Text(2 * sizeof(TBits), '0');
    for (std::size_t I = Text.size(); I-- > 0; Bits >>= 4) Text[I] = kHexDigits[Bits & 0xF];
    return Text;
}

// A float or double: the number (which reads back to the same value), or a
// text for NaN and the infinities, which JSON has no number for; and its
// bit pattern, which keeps a NaN's payload and the sign of zero.
template <class TReal, class TBits>
nlohmann::ordered_json RealJson(char Tag, TReal Value, TBits Bits) {
    nlohmann::ordered_json Item{{"type", std::string(1, Tag)}};
    if (std::isnan(Value))
        Item["value"] = "NaN";
    else if (std::isinf(Value))
        Item["value"] = Value < 0 ? "-Infinity" : "Infinity";
    else
        Item["value"] = static_cast<double>(Value);
    Item["bits"] = BitsText(Bits);
    return Item;
}

nlohmann::ordered_json TextJson(char Tag, std::string_view Bytes) {
    nlohmann::ordered_json Item{{"type", std::string(1, Tag)}};
    if (IsValidUtf8(Bytes)) {
        Item["value"] = std::string(Bytes);
    } else {
        // The text as far as it can be shown, and its bytes exactly.
        Item["value"] = Narrow(Utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size()));
        Item["hex"] = OSCFormat::HexText(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size());
    }
    return Item;
}

nlohmann::ordered_json ArgumentJson(const TOSCArgument& A) {
    const std::string Tag(1, A.Tag());
    switch (A.Tag()) {
        case 'i': return {{"type", Tag}, {"value", A.AsInt32()}};
        case 'h': return {{"type", Tag}, {"value", A.AsInt64()}};
        case 'f': {
            const float V = A.AsFloat();
            std::uint32_t Bits;
            std::memcpy(&Bits, &V, 4);
            return RealJson('f', V, Bits);
        }
        case 'd': {
            const double V = A.AsDouble();
            std::uint64_t Bits;
            std::memcpy(&Bits, &V, 8);
            return RealJson('d', V, Bits);
        }
        case 's': return TextJson('s', A.AsString());
        case 'S': return TextJson('S', A.AsSymbol());
        case 'b': {
            const auto Blob = A.AsBlob();
            return {{"type", Tag}, {"value", OSCFormat::HexText(Blob.data(), Blob.size())}};
        }
        case 't': return {{"type", Tag}, {"value", OSCFormat::TimeTagText(A.AsTimeTag())}};
        case 'c': return {{"type", Tag}, {"value", static_cast<std::uint32_t>(A.AsChar())}};
        case 'r': return {{"type", Tag}, {"value", "#" + BitsText(A.AsColor())}};
        case 'm': {
            const auto Midi = A.AsMidi();
            return {{"type", Tag}, {"value", {Midi[0], Midi[1], Midi[2], Midi[3]}}};
        }
        case 'T':
        case 'F': return {{"type", Tag}, {"value", A.AsBoolean()}};
        case 'N': return {{"type", Tag}, {"value", nullptr}};
        default: return {{"type", Tag}};
    }
}

// A JSON line: Json with the control characters that JSON lets stand raw
// in a string (DEL and the C1 controls; the serializer escapes C0's)
// written as \u escapes, which read back to the same text.
void AppendJsonLine(const std::string& Json, std::string& Out) {
    for (std::size_t I = 0; I < Json.size(); ++I) {
        const auto C = static_cast<unsigned char>(Json[I]);
        // The serializer writes valid UTF-8: a C1 control is 0xC2 followed
        // by the control's own code.
        const auto Next = I + 1 < Json.size() ? static_cast<unsigned char>(Json[I + 1]) : 0;
        const bool C1 = C == 0xC2 && Next >= 0x80 && IsControl(Next);
        if (!C1 && (C >= 0x80 || !IsControl(C))) {
            Out += Json[I];
            continue;
        }
        const unsigned char Code = C1 ? Next : C;
        Out += "\\u00";
        Out += kHexDigits[Code >> 4];
        Out += kHexDigits[Code & 0xF];
        I += C1;
    }
    Out += '\n';
}

// The arguments as JSON, an array's items nested in an "array" entry.
nlohmann::ordered_json ArgumentsJson(const TOSCArguments& Arguments) {
    std::vector<nlohmann::ordered_json> Open{nlohmann::ordered_json::array()};
    for (const TOSCArgument& A : Arguments) {
        if (A.Tag() == '[') {
            Open.push_back(nlohmann::ordered_json::array());
        } else if (A.Tag() == ']') {
            nlohmann::ordered_json Items = std::move(Open.back());
            Open.pop_back();
            Open.back().push_back({{"type", "array"}, {"items", std::move(Items)}});
        } else {
            Open.back().push_back(ArgumentJson(A));
        }
    }
    return std::move(Open.front());
}

// --- liblo's oscdump --------------------------------------------------------

std::string Printf(const char* Format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* Format, ...) {
    char Buffer[512];
    va_list Arguments;
    va_start(Arguments, Format);
    const int Length = std::vsnprintf(Buffer, sizeof Buffer, Format, Arguments);
    va_end(Arguments);
    if (Length < 0) return {};
    if (static_cast<std::size_t>(Length) < sizeof Buffer) return std::string(Buffer, static_cast<std::size_t>(Length));
    std::string Text(static_cast<std::size_t>(Length) + 1, '\0');
    va_start(Arguments, Format);
    std::vsnprintf(Text.data(), Text.size(), Format, Arguments);
    va_end(Arguments);
    Text.pop_back();
    return Text;
}

// What liblo's server does with a datagram, as oscdump shows it (found by
// sending the same datagrams to both; the tests keep it so). liblo reads the
// bytes itself and more strictly than our codec, so they are checked here
// one by one with its error numbers:
//   9908 a bundled message's address is not a whole OSC string
//   9902 no type-tag string       9909 the type-tag string is not whole
//   9910 no "," before the tags   9912 a tag it does not read, or a value
//                                      that is cut short or badly padded
//   9911 bytes left over after the last value, an empty element, or a
//        bundle size that does not fit
// and, for the first string of a datagram, 9913 no zero byte, 9911 padding
// past the end, 9914 padding that is not zero. A bundle is checked whole
// before any element of it is shown: its header and every size word must
// fit exactly. An element that cannot be read ends its bundle; a nested
// bundle that is refused does not end the one around it.

// liblo's error numbers.
enum TLibloError : int {
    kLibloNoTypes = 9902,
    kLibloBadPath = 9908,
    kLibloBadTypes = 9909,
    kLibloNoComma = 9910,
    kLibloSize = 9911,
    kLibloBadArgument = 9912,
    kLibloUnterminated = 9913,
    kLibloPadding = 9914,
};

// liblo's reading of an OSC string of the message that the cursor In
// reads: the length of its field, or the negative liblo error number (no
// zero byte, padding past the end, padding that is not zero).
long LibloString(TOSCReader In) {
    const std::size_t Begin = In.Offset();
    const std::string_view Text = In.ReadStringLenient();
    if (Begin + Text.size() >= In.End()) return -kLibloUnterminated;
    if (In.Offset() > In.End()) return -kLibloSize;
    for (std::size_t I = Begin + Text.size(); I < In.Offset(); ++I)
        if (In.Data()[I] != 0) return -kLibloPadding;
    return static_cast<long>(In.Offset() - Begin);
}

bool IsBundleAt(std::span<const std::uint8_t> Data, std::size_t Start) {
    return Data.size() - Start >= 8 && std::memcmp(Data.data() + Start, "#bundle", 8) == 0;
}

// Whether the bundle of Size bytes at Start is whole: a header and size
// words that fit exactly.
bool LibloBundleWhole(std::span<const std::uint8_t> Data, std::size_t Start, std::size_t Size) {
    if (Size < 16) return false;
    TOSCReader In(Data.data(), Start + Size, Start + 16);
    while (In.Remaining() >= 4) {
        const std::size_t Length = In.ReadWord32();
        if (Length > In.Remaining()) return false;
        In.Seek(In.Offset() + Length);
    }
    return In.AtEnd();
}

// Checks the message of Size bytes at P as liblo does: 0 and the offset of
// its type-tag string, or liblo's error number. liblo reads an element by
// itself: offsets and padding count from its first byte.
int LibloMessage(const std::uint8_t* P, std::size_t Size, std::size_t& TagOffset) {
    if (Size == 0) return kLibloSize;
    TOSCReader In(P, Size);
    const long Address = LibloString(In);
    if (Address < 0) return kLibloBadPath;
    In.Seek(static_cast<std::size_t>(Address));
    if (In.AtEnd()) return kLibloNoTypes;
    const long Tags = LibloString(In);
    if (Tags < 0) return kLibloBadTypes;
    if (P[In.Offset()] != ',') return kLibloNoComma;
    TagOffset = In.Offset();
    const std::string_view TagText = In.ReadString();
    for (const char Tag : TagText.substr(1)) {
        // liblo reads every type OSC defines but colours and arrays.
        if (kOSCKnownTags.find(Tag) == std::string_view::npos || Tag == 'r' || Tag == '[' || Tag == ']')
            return kLibloBadArgument;
        if (Tag == 's' || Tag == 'S') {
            const long Text = LibloString(In);
            if (Text < 0) return kLibloBadArgument;
            In.Seek(In.Offset() + static_cast<std::size_t>(Text));
            continue;
        }
        try {
            const std::size_t Before = In.Offset();
            const std::span<const std::uint8_t> Value = In.ReadValue(Tag);
            // A blob's padding must be zero.
            if (Tag == 'b')
                for (std::size_t I = Before + 4 + Value.size(); I < In.Offset(); ++I)
                    if (P[I] != 0) return kLibloBadArgument;
        } catch (const EOSCDataError&) {
            return kLibloBadArgument;
        }
    }
    return In.AtEnd() ? 0 : kLibloSize;
}

std::string LibloError(int Code, const std::string& Path, const char* What) {
    return "liblo server error " + std::to_string(Code) + " in path " + Path + ": " + What;
}

std::string LibloArgument(const TOSCArgument& A) {
    switch (A.Tag()) {
        case 'i': return Printf("%d", A.AsInt32());
        case 'h': return Printf("%lld", static_cast<long long>(A.AsInt64()));
        case 'f': return Printf("%f", static_cast<double>(A.AsFloat()));
        case 'd': return Printf("%f", A.AsDouble());
        case 's': return "\"" + std::string(A.AsString()) + "\"";
        case 'S': return "'" + std::string(A.AsSymbol());
        case 'c': return std::string{'\'', static_cast<char>(A.AsChar() & 0xFF), '\''};
        case 'm': {
            const auto M = A.AsMidi();
            return Printf("MIDI [0x%02x 0x%02x 0x%02x 0x%02x]", M[0], M[1], M[2], M[3]);
        }
        case 'T': return "#T";
        case 'F': return "#F";
        case 'N': return "Nil";
        case 'I': return "Infinitum";
        case 't': return OSCFormat::TimeTagText(A.AsTimeTag());
        case 'b': {
            const auto Blob = A.AsBlob();
            std::string Text = Printf("[%db ", static_cast<int>(Blob.size()));
            // As liblo writes them: "0x1", "0xff", but "00" for a zero.
            for (std::size_t I = 0; I < Blob.size(); ++I) Text += Printf(I ? " %#02x" : "%#02x", Blob[I]);
            return Text + "]";
        }
        default: return {};
    }
}

}  // namespace

void AppendEscaped(std::string_view Bytes, std::string& Out, char Quote) {
    for (std::size_t I = 0; I < Bytes.size();) {
        const auto C = static_cast<unsigned char>(Bytes[I]);
        if (C >= 0x80) {
            const TUtf8Char Decoded = DecodeUtf8(Bytes, I);
            if (Decoded.Valid && !IsControl(Decoded.Code)) {
                Out.append(Bytes.data() + I, Decoded.Length);
                I += Decoded.Length;
                continue;
            }
            // A byte of invalid UTF-8, or the first of a C1 control (whose
            // second byte alone is invalid UTF-8 in turn): escaped below.
        }
        ++I;
        switch (C) {
            case '\\': Out += "\\\\"; break;
            case '\n': Out += "\\n"; break;
            case '\r': Out += "\\r"; break;
            case '\t': Out += "\\t"; break;
            default:
                if (C < 0x20 || C >= 0x7F)
                    AppendByteEscape(static_cast<char>(C), Out);
                else if (Quote != 0 && C == static_cast<unsigned char>(Quote))
                    (Out += '\\') += Quote;
                else
                    Out += static_cast<char>(C);
        }
    }
}

void AppendQuoted(std::string_view Bytes, std::string& Out) {
    Out += '"';
    AppendEscaped(Bytes, Out, '"');
    Out += '"';
}

std::string Quoted(std::string_view Bytes) {
    std::string Text;
    AppendQuoted(Bytes, Text);
    return Text;
}

void AppendAddressText(std::string_view Address, std::string& Out) {
    if (PlainAddress(Address))
        Out += Address;
    else
        AppendQuoted(Address, Out);
}

std::string AddressText(std::string_view Address) {
    std::string Text;
    AppendAddressText(Address, Text);
    return Text;
}

void AppendHexDump(std::span<const std::uint8_t> Data, std::string& Out) {
    for (std::size_t Row = 0; Row < Data.size(); Row += 16) {
        Out += "# ";
        for (int Shift = Row > 0xFFFF ? 28 : 12; Shift >= 0; Shift -= 4) Out += kHexDigits[(Row >> Shift) & 0xF];
        Out += ' ';
        for (std::size_t I = Row; I < Row + 16; ++I) {
            if (I % 8 == 0) Out += ' ';
            if (I < Data.size()) {
                Out += kHexDigits[Data[I] >> 4];
                Out += kHexDigits[Data[I] & 0x0F];
                Out += ' ';
            } else {
                Out += "   ";
            }
        }
        Out += '|';
        for (std::size_t I = Row; I < Row + 16 && I < Data.size(); ++I)
            Out += Data[I] >= 0x20 && Data[I] < 0x7F ? static_cast<char>(Data[I]) : '.';
        Out += "|\n";
    }
}

const std::string& TPrinter::SenderText(const OSCNet::TPeer& From) const {
    if (From.Port != FSender.Port || From.Ip != FSender.Ip || FSenderText.empty()) {
        FSender = From;
        FSenderText = " " + From.Text();
    }
    return FSenderText;
}

bool TPrinter::Selected(std::string_view Address) const {
    if (!FOptions.Pattern) return true;
    Utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(Address.data()), Address.size(), FWideAddress);
    return PatternMatches(*FOptions.Pattern, FWideAddress) != FOptions.Invert;
}

std::size_t TPrinter::Print(std::span<const std::uint8_t> Data, const OSCNet::TPeer& From, TOSCTimeTag Arrival,
                            std::size_t Limit, std::string& Out, std::string& Errors,
                            std::vector<std::string_view>* Addresses) const {
    bool Valid = false;
    return Print(Data, From, Arrival, Limit, Out, Errors, Addresses, Valid);
}

std::size_t TPrinter::Print(std::span<const std::uint8_t> Data, const OSCNet::TPeer& From, TOSCTimeTag Arrival,
                            std::size_t Limit, std::string& Out, std::string& Errors,
                            std::vector<std::string_view>* Addresses, bool& Valid) const {
    if (FOptions.Liblo && !FOptions.Quiet) {
        // liblo's reading refuses with its error lines.
        const std::size_t ErrorsBefore = Errors.size();
        const std::size_t Printed = PrintLiblo(Data, Arrival, Limit, Out, Errors);
        Valid = Errors.size() == ErrorsBefore;
        return Printed;
    }
    Valid = false;
    // Where a datagram came from, for its error lines.
    const auto AppendOrigin = [&](std::string& To) {
        To += " (" + std::to_string(Data.size()) + " bytes from " + From.Text() + ")\n";
    };
    // A datagram that breaks a rule of OSC 1.0 is refused whole: one error
    // line, and nothing of it printed.
    std::optional<TOSCPacketView> Packet;
    if (std::string Why; !StrictDatagram(Data, Packet, Why)) {
        Errors += "# error: ";
        Errors += Why;
        AppendOrigin(Errors);
        if (FOptions.Hex) AppendHexDump(Data, Errors);
        return 0;
    }
    Valid = true;
    static const std::string kNoSender;
    const std::string& Sender = FOptions.Sender ? SenderText(From) : kNoSender;
    // A line's first columns: the time, the sender, the indentation of -B.
    const auto Begin = [&](TOSCTimeTag Time, int Depth) {
        OSCFormat::AppendTimeTagText(Time, Out);
        Out += Sender;
        Out += ' ';
        if (FOptions.Tree) Out.append(2 * static_cast<std::size_t>(Depth), ' ');
    };

    std::size_t Printed = 0;
    for (TOSCPacketWalker Walk(*Packet); Printed < Limit && Walk.Next();) {
        if (!Walk.IsMessage()) {
            if (FOptions.Tree && !FOptions.Json && !FOptions.Quiet) {
                Begin(Arrival, Walk.Depth());
                if (Walk.Step() == TOSCPacketWalker::TStep::BundleEnd) {
                    Out += "]\n";
                } else {
                    Out += "[ ";
                    OSCFormat::AppendTimeTagText(Walk.Bundle().TimeTag(), Out);
                    Out += '\n';
                }
            }
            continue;
        }
        const TOSCMessageView Message = Walk.Message();
        const std::string_view Address = Message.Address();
        if (!Selected(Address)) continue;

        const TOSCTimeTag Time = FOptions.Tree ? Arrival : MessageTime(Walk.ParentTimeTag(), Arrival);
        // The strict check has read every argument: the view does not fail.
        const TOSCArguments Arguments = Message.Arguments();
        const std::string_view Types = Arguments.TypeTags();

        ++Printed;
        if (Addresses) Addresses->push_back(Address);
        if (FOptions.Quiet) continue;
        if (FOptions.Json) {
            std::vector<std::string> Bundles;
            std::vector<std::size_t> Path;
            for (std::size_t Level = 0; Level < static_cast<std::size_t>(Walk.Depth()); ++Level) {
                Bundles.push_back(OSCFormat::TimeTagText(Walk.TimeTagAt(Level)));
                Path.push_back(Walk.IndexAt(Level));
            }
            nlohmann::ordered_json Object{{"time", OSCFormat::TimeTagText(Time)}};
            if (FOptions.Sender) Object["sender"] = From.Text();
            Object["bundles"] = std::move(Bundles);
            Object["path"] = std::move(Path);
            Object["address"] = std::string(Address);
            Object["types"] = std::string(Types);
            Object["args"] = ArgumentsJson(Arguments);
            AppendJsonLine(Object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), Out);
            continue;
        }

        // Written straight into Out: the dump's busiest path.
        Begin(Time, Walk.Depth());
        AppendAddressText(Address, Out);
        if (Message.TypeTagString().empty()) {
            Out += kNoTypeTags;
        } else if (!Types.empty()) {
            Out += ' ';
            if (PlainTypes(Types))
                Out += Types;
            else
                AppendQuoted(Types, Out);
            for (const TOSCArgument& A : Arguments) {
                Out += ' ';
                AppendDumpArgument(A, Out);
            }
        }
        Out += '\n';
    }
    if (FOptions.Hex && Printed > 0 && !FOptions.Quiet) AppendHexDump(Data, Out);
    return Printed;
}

std::size_t TPrinter::PrintLiblo(std::span<const std::uint8_t> Data, TOSCTimeTag Arrival, std::size_t Limit,
                                 std::string& Out, std::string& Errors) const {
    // An empty datagram liblo does not report.
    if (Data.empty()) return 0;
    const long First = LibloString(TOSCReader(Data));
    if (First < 0) {
        AppendLine(Errors, LibloError(static_cast<int>(-First), "(null)", "Invalid message path"));
        return 0;
    }
    std::size_t Printed = 0;
    // Prints the message of Size bytes at Start, or says why liblo refuses
    // it; false when it is refused.
    const auto Message = [&](std::size_t Start, std::size_t Size, TOSCTimeTag Time, bool InBundle) {
        std::size_t TagOffset = 0;
        TOSCReader AddressReader(Data, Start);
        const std::string_view Address = AddressReader.ReadStringLenient();
        if (const int Code = LibloMessage(Data.data() + Start, Size, TagOffset)) {
            AppendLine(Errors, InBundle ? LibloError(Code, "#bundle", "Invalid bundle element received")
                                        : LibloError(Code, std::string(Address), "Invalid message received"));
            return false;
        }
        if (!Selected(Address)) return true;
        std::string Line = OSCFormat::TimeTagText(Time) + " " + std::string(Address) + " ";
        try {
            const TOSCArguments Arguments(Data.data() + Start, Size, TagOffset);
            Line += Arguments.TypeTags();
            for (const TOSCArgument& A : Arguments) Line += " " + LibloArgument(A);
        } catch (const OSCUtils::Exception&) {
            // What liblo reads, the typed view reads too; should it not, the
            // message counts as refused.
            AppendLine(Errors, LibloError(kLibloBadArgument, std::string(Address), "Invalid message received"));
            return false;
        }
        AppendLine(Out, Line);
        ++Printed;
        return true;
    };

    if (!IsBundleAt(Data, 0)) {
        Message(0, Data.size(), Arrival, false);
    } else {
        // The bundles being read: where the next element's size word
        // stands, where the bundle ends, and its time tag.
        struct TOpen {
            std::size_t Next;
            std::size_t End;
            TOSCTimeTag TimeTag;
        };
        std::vector<TOpen> Open;
        const auto Enter = [&](std::size_t Start, std::size_t Size) {
            if (!LibloBundleWhole(Data, Start, Size)) {
                AppendLine(Errors, LibloError(kLibloSize, "(null)", "Invalid bundle"));
                return;
            }
            Open.push_back({Start + 16, Start + Size, TOSCReader(Data, Start + 8).ReadTimeTag()});
        };
        Enter(0, Data.size());
        while (!Open.empty() && Printed < Limit) {
            TOpen& Bundle = Open.back();
            if (Bundle.Next >= Bundle.End) {
                Open.pop_back();
                continue;
            }
            // The bundle was checked whole: its size words fit.
            TOSCReader SizeWord(Data.data(), Bundle.End, Bundle.Next);
            const std::size_t Size = SizeWord.ReadWord32();
            const std::size_t Start = SizeWord.Offset();
            Bundle.Next = Start + Size;
            const TOSCTimeTag Time = MessageTime(Bundle.TimeTag, Arrival);
            if (IsBundleAt(Data, Start))
                Enter(Start, Size);
            else if (!Message(Start, Size, Time, true))
                Open.pop_back();
        }
    }
    if (FOptions.Hex && Printed > 0) AppendHexDump(Data, Out);
    return Printed;
}

}  // namespace OscTool
