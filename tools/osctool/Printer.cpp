// The lines osctool prints for a received datagram (see Printer.h).
#include "Printer.h"

#include "OSCFormat.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace OscTool {

using namespace OSCUtils;

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence of more than one byte at P (with
// End after the last byte), or 0.
std::size_t Utf8SequenceAt(const unsigned char* P, const unsigned char* End) {
    std::size_t Length;
    std::uint32_t Code;
    if ((P[0] & 0xE0) == 0xC0) {
        Length = 2;
        Code = P[0] & 0x1Fu;
    } else if ((P[0] & 0xF0) == 0xE0) {
        Length = 3;
        Code = P[0] & 0x0Fu;
    } else if ((P[0] & 0xF8) == 0xF0) {
        Length = 4;
        Code = P[0] & 0x07u;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(End - P) < Length) return 0;
    for (std::size_t I = 1; I < Length; ++I) {
        if ((P[I] & 0xC0) != 0x80) return 0;
        Code = (Code << 6) | (P[I] & 0x3Fu);
    }
    // Overlong forms, surrogates and codes beyond Unicode are not valid.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (Code < kSmallest[Length] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
    return Length;
}

bool IsValidUtf8(std::string_view Bytes) {
    const auto* P = reinterpret_cast<const unsigned char*>(Bytes.data());
    const auto* End = P + Bytes.size();
    while (P < End) {
        if (*P < 0x80) {
            ++P;
            continue;
        }
        const std::size_t Length = Utf8SequenceAt(P, End);
        if (Length == 0) return false;
        P += Length;
    }
    return true;
}

// Whether an address can stand unquoted: it begins with "/" and holds no
// blank, quote, backslash or control character.
bool PlainAddress(std::string_view Address) {
    if (Address.empty() || Address[0] != '/') return false;
    for (const char C : Address) {
        const auto U = static_cast<unsigned char>(C);
        if (U <= 0x20 || U == 0x7F || C == '"' || C == '\\' || C == '\'') return false;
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

// An address as the dump prints it: its bytes, in quotes when they could
// not be read back otherwise.
std::string AddressText(std::string_view Address) {
    return PlainAddress(Address) && IsValidUtf8(Address) ? std::string(Address) : Quoted(Address);
}

std::string Narrow(const std::u16string& Text) { return Utf16ToUtf8(Text); }

// Appends the dump's text of one argument to Out.
void AppendArgumentText(const TOSCArgument& Argument, std::string& Out) {
    switch (Argument.Tag()) {
        case 's': Out += Quoted(Argument.AsString()); break;
        case 'S': Out += Quoted(Argument.AsSymbol()); break;
        case 'i': {
            char Digits[16];
            const auto End = std::to_chars(Digits, Digits + sizeof Digits, Argument.AsInt32()).ptr;
            Out.append(Digits, End);
            break;
        }
        default: {
            // The console's text, which is ASCII for every other type.
            const std::u16string Text = OSCFormat::ArgumentText(Argument, u'.');
            Out.append(Text.begin(), Text.end());
        }
    }
}

// The time a message is printed with: the time tag of the bundle that holds
// it (kOSCImmediately when there is none), unless that means "immediately".
TOSCTimeTag MessageTime(TOSCTimeTag BundleTimeTag, TOSCTimeTag Arrival) {
    return BundleTimeTag != kOSCImmediately ? BundleTimeTag : Arrival;
}

// The bytes of the address of the message that begins at Start.
std::string_view AddressAt(const TBytes& Data, std::size_t Start) {
    if (Start >= Data.size()) return {};
    const auto* P = reinterpret_cast<const char*>(Data.data()) + Start;
    const std::size_t Left = Data.size() - Start;
    const void* Zero = std::memchr(P, 0, Left);
    return {P, Zero ? static_cast<std::size_t>(static_cast<const char*>(Zero) - P) : Left};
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

std::uint32_t Word32At(const std::uint8_t* P) {
    return (std::uint32_t{P[0]} << 24) | (std::uint32_t{P[1]} << 16) | (std::uint32_t{P[2]} << 8) | P[3];
}

// The length of the OSC string at P (zero and padding included) within Size
// bytes, or the negative liblo error number.
long LibloString(const std::uint8_t* P, std::size_t Size) {
    const auto* Zero = static_cast<const std::uint8_t*>(std::memchr(P, 0, Size));
    if (!Zero) return -kLibloUnterminated;
    const std::size_t Length = 4 * (static_cast<std::size_t>(Zero - P) / 4 + 1);
    if (Length > Size) return -kLibloSize;
    for (const std::uint8_t* Pad = Zero; Pad < P + Length; ++Pad)
        if (*Pad != 0) return -kLibloPadding;
    return static_cast<long>(Length);
}

bool IsBundleAt(const std::uint8_t* P, std::size_t Size) { return Size >= 8 && std::memcmp(P, "#bundle", 8) == 0; }

// Whether the bundle of Size bytes at P is whole: a header and size words
// that fit exactly.
bool LibloBundleWhole(const std::uint8_t* P, std::size_t Size) {
    if (Size < 16) return false;
    std::size_t Position = 16;
    while (Size - Position >= 4) {
        const std::size_t Length = Word32At(P + Position);
        Position += 4;
        if (Length > Size - Position) return false;
        Position += Length;
    }
    return Position == Size;
}

// Checks the message of Size bytes at P as liblo does: 0 and the offset of
// its type-tag string, or liblo's error number.
int LibloMessage(const std::uint8_t* P, std::size_t Size, std::size_t& TagOffset) {
    if (Size == 0) return kLibloSize;
    const long Address = LibloString(P, Size);
    if (Address < 0) return kLibloBadPath;
    std::size_t Position = static_cast<std::size_t>(Address);
    if (Position == Size) return kLibloNoTypes;
    const long Tags = LibloString(P + Position, Size - Position);
    if (Tags < 0) return kLibloBadTypes;
    if (P[Position] != ',') return kLibloNoComma;
    TagOffset = Position;
    const std::uint8_t* Tag = P + Position + 1;
    Position += static_cast<std::size_t>(Tags);
    for (; *Tag != 0; ++Tag) {
        const std::size_t Left = Size - Position;
        std::size_t Need = 0;
        switch (*Tag) {
            case 'i':
            case 'f':
            case 'c':
            case 'm': Need = 4; break;
            case 'h':
            case 'd':
            case 't': Need = 8; break;
            case 'T':
            case 'F':
            case 'N':
            case 'I': break;
            case 's':
            case 'S': {
                const long Text = LibloString(P + Position, Left);
                if (Text < 0) return kLibloBadArgument;
                Need = static_cast<std::size_t>(Text);
                break;
            }
            case 'b': {
                if (Left < 4) return kLibloBadArgument;
                const auto Length = static_cast<std::int32_t>(Word32At(P + Position));
                if (Length < 0) return kLibloBadArgument;
                Need = 4 + (static_cast<std::size_t>(Length) + 3) / 4 * 4;
                if (Need > Left) return kLibloBadArgument;
                for (std::size_t I = 4 + static_cast<std::size_t>(Length); I < Need; ++I)
                    if (P[Position + I] != 0) return kLibloBadArgument;
                break;
            }
            default: return kLibloBadArgument;
        }
        if (Need > Left) return kLibloBadArgument;
        Position += Need;
    }
    return Position == Size ? 0 : kLibloSize;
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

std::string Quoted(std::string_view Bytes) {
    std::string Text = "\"";
    const auto* P = reinterpret_cast<const unsigned char*>(Bytes.data());
    const auto* End = P + Bytes.size();
    while (P < End) {
        const unsigned char C = *P;
        if (C >= 0x80) {
            if (const std::size_t Length = Utf8SequenceAt(P, End)) {
                Text.append(reinterpret_cast<const char*>(P), Length);
                P += Length;
                continue;
            }
        }
        ++P;
        switch (C) {
            case '"': Text += "\\\""; break;
            case '\\': Text += "\\\\"; break;
            case '\n': Text += "\\n"; break;
            case '\r': Text += "\\r"; break;
            case '\t': Text += "\\t"; break;
            default:
                if (C < 0x20 || C >= 0x7F) {
                    Text += "\\x";
                    Text += kHexDigits[C >> 4];
                    Text += kHexDigits[C & 0x0F];
                } else {
                    Text += static_cast<char>(C);
                }
        }
    }
    return Text + "\"";
}

void AppendHexDump(const TBytes& Data, std::string& Out) {
    for (std::size_t Row = 0; Row < Data.size(); Row += 16) {
        char Offset[24];
        std::snprintf(Offset, sizeof Offset, "# %04zx ", Row);
        Out += Offset;
        std::string Text;
        for (std::size_t I = Row; I < Row + 16; ++I) {
            if (I % 8 == 0) Out += ' ';
            if (I < Data.size()) {
                Out += kHexDigits[Data[I] >> 4];
                Out += kHexDigits[Data[I] & 0x0F];
                Out += ' ';
                Text += Data[I] >= 0x20 && Data[I] < 0x7F ? static_cast<char>(Data[I]) : '.';
            } else {
                Out += "   ";
            }
        }
        Out += '|' + Text + "|\n";
    }
}

const std::string& TPrinter::TimeText(TOSCTimeTag Time) const {
    if (Time != FTextTime) {
        FTextTime = Time;
        FTimeText = OSCFormat::TimeTagText(Time);
    }
    return FTimeText;
}

bool TPrinter::Selected(std::string_view Address) const {
    if (!FOptions.Pattern) return true;
    const std::u16string Wide = Utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(Address.data()), Address.size());
    return PatternMatches(*FOptions.Pattern, Wide) != FOptions.Invert;
}

std::size_t TPrinter::Print(const TSharedBytes& Data, const OSCNet::TPeer& From, TOSCTimeTag Arrival, std::size_t Limit,
                            std::string& Out, std::string& Errors) const {
    if (FOptions.Liblo) return PrintLiblo(*Data, Arrival, Limit, Out, Errors);
    // Where a datagram came from, for its error lines.
    const auto Origin = [&] { return " (" + std::to_string(Data->size()) + " bytes from " + From.Text() + ")"; };
    std::unique_ptr<TOSCPacket> Root;
    try {
        Root = TOSCPacket::Unpack(Data, static_cast<std::int64_t>(Data->size()));
    } catch (const OSCUtils::Exception& E) {
        AppendLine(Errors, std::string("# error: ") + E.what() + Origin());
        if (FOptions.Hex) AppendHexDump(*Data, Errors);
        return 0;
    }
    const std::string Sender = FOptions.Sender ? " " + From.Text() : std::string();
    const std::string ArrivalText = TimeText(Arrival);
    const TBytes& Bytes = *Data;

    // The bundles around the current packet: where the next element's size
    // word stands, that element's index, and the bundle's time tag.
    struct TOpen {
        std::size_t NextOffset;
        std::size_t NextIndex;
        std::string TimeTag;
    };
    std::vector<TOpen> Open;
    std::size_t Printed = 0;
    TOSCTreeWalker Walk(*Root);
    while (Printed < Limit && Walk.Next()) {
        const int Depth = Walk.Depth();
        const std::string Indent = FOptions.Tree ? std::string(2 * static_cast<std::size_t>(Depth), ' ') : "";
        if (Walk.Step() == TOSCTreeWalker::TStep::BundleEnd) {
            Open.pop_back();
            if (FOptions.Tree && !FOptions.Json) AppendLine(Out, ArrivalText + Sender + " " + Indent + "]");
            continue;
        }
        // Where the packet begins in the datagram (Unpack checked every
        // size word); it counts as its bundle's next element.
        std::size_t Start = 0;
        if (!Open.empty()) {
            TOpen& Parent = Open.back();
            Start = Parent.NextOffset + 4;
            ++Parent.NextIndex;
            Parent.NextOffset = Start + Word32At(Bytes.data() + Parent.NextOffset);
        }
        if (TOSCBundle* Bundle = Walk.Bundle()) {
            Open.push_back({Start + 16, 0, OSCFormat::TimeTagText(Bundle->TimeTag())});
            if (FOptions.Tree && !FOptions.Json)
                AppendLine(Out, ArrivalText + Sender + " " + Indent + "[ " + Open.back().TimeTag);
            continue;
        }
        TOSCMessage& Message = *Walk.Message();
        const std::string_view Address = AddressAt(Bytes, Start);
        if (!Selected(Address)) continue;

        const TOSCBundle* const Parent = Walk.Parent();
        const TOSCTimeTag BundleTimeTag = Parent ? Parent->TimeTag() : kOSCImmediately;
        const std::string Time = FOptions.Tree ? ArrivalText : TimeText(MessageTime(BundleTimeTag, Arrival));
        TOSCArguments Arguments;
        try {
            Arguments = Message.Arguments();
        } catch (const OSCUtils::Exception& E) {
            AppendLine(Errors, std::string("# error: ") + E.what() + " in " + AddressText(Address) + Origin());
            continue;
        }
        const std::string_view Types = Arguments.TypeTags();

        ++Printed;
        if (FOptions.Json) {
            std::vector<std::string> Bundles;
            std::vector<std::size_t> Path;
            for (const TOpen& O : Open) {
                Bundles.push_back(O.TimeTag);
                Path.push_back(O.NextIndex - 1);
            }
            nlohmann::ordered_json Object{{"time", Time}};
            if (FOptions.Sender) Object["sender"] = From.Text();
            Object["bundles"] = std::move(Bundles);
            Object["path"] = std::move(Path);
            Object["address"] = std::string(Address);
            Object["types"] = std::string(Types);
            Object["args"] = ArgumentsJson(Arguments);
            AppendLine(Out, Object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
            continue;
        }

        // Written straight into Out: the dump's busiest path.
        Out += Time;
        Out += Sender;
        Out += ' ';
        Out += Indent;
        Out += AddressText(Address);
        if (!Types.empty()) {
            Out += ' ';
            if (PlainTypes(Types))
                Out += Types;
            else
                Out += Quoted(Types);
            for (const TOSCArgument& A : Arguments) {
                Out += ' ';
                AppendArgumentText(A, Out);
            }
        }
        Out += '\n';
    }
    if (FOptions.Hex && Printed > 0) AppendHexDump(*Data, Out);
    return Printed;
}

std::size_t TPrinter::PrintLiblo(const TBytes& Data, TOSCTimeTag Arrival, std::size_t Limit, std::string& Out,
                                 std::string& Errors) const {
    // An empty datagram liblo does not report.
    if (Data.empty()) return 0;
    const std::uint8_t* const Bytes = Data.data();
    const long First = LibloString(Bytes, Data.size());
    if (First < 0) {
        AppendLine(Errors, LibloError(static_cast<int>(-First), "(null)", "Invalid message path"));
        return 0;
    }
    std::size_t Printed = 0;
    // Prints the message of Size bytes at Start, or says why liblo refuses
    // it; false when it is refused.
    const auto Message = [&](std::size_t Start, std::size_t Size, TOSCTimeTag Time, bool InBundle) {
        std::size_t TagOffset = 0;
        const std::string_view Address = AddressAt(Data, Start);
        if (const int Code = LibloMessage(Bytes + Start, Size, TagOffset)) {
            AppendLine(Errors, InBundle ? LibloError(Code, "#bundle", "Invalid bundle element received")
                                        : LibloError(Code, std::string(Address), "Invalid message received"));
            return false;
        }
        if (!Selected(Address)) return true;
        std::string Line = OSCFormat::TimeTagText(Time) + " " + std::string(Address) + " ";
        try {
            const TOSCArguments Arguments(Bytes + Start, Size, TagOffset);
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

    if (!IsBundleAt(Bytes, Data.size())) {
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
            if (!LibloBundleWhole(Bytes + Start, Size)) {
                AppendLine(Errors, LibloError(kLibloSize, "(null)", "Invalid bundle"));
                return;
            }
            const TOSCTimeTag TimeTag = (TOSCTimeTag{Word32At(Bytes + Start + 8)} << 32) | Word32At(Bytes + Start + 12);
            Open.push_back({Start + 16, Start + Size, TimeTag});
        };
        Enter(0, Data.size());
        while (!Open.empty() && Printed < Limit) {
            TOpen& Bundle = Open.back();
            if (Bundle.Next >= Bundle.End) {
                Open.pop_back();
                continue;
            }
            const std::size_t Start = Bundle.Next + 4;
            const std::size_t Size = Word32At(Bytes + Bundle.Next);
            Bundle.Next = Start + Size;
            const TOSCTimeTag Time = MessageTime(Bundle.TimeTag, Arrival);
            if (IsBundleAt(Bytes + Start, Data.size() - Start))
                Enter(Start, Size);
            else if (!Message(Start, Size, Time, true))
                Open.pop_back();
        }
    }
    if (FOptions.Hex && Printed > 0) AppendHexDump(Data, Out);
    return Printed;
}

}  // namespace OscTool
