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

std::string AddressText(const TOSCMessage& Message) {
    const std::string Address = Utf16ToUtf8(Message.Address());
    return PlainAddress(Address) ? Address : Quoted(Address);
}

std::string Narrow(const std::u16string& Text) { return Utf16ToUtf8(Text); }

// The dump's text of one argument.
std::string ArgumentDumpText(const TOSCArgument& Argument) {
    if (Argument.Tag() == 's') return Quoted(Argument.AsString());
    if (Argument.Tag() == 'S') return Quoted(Argument.AsSymbol());
    return Narrow(OSCFormat::ArgumentText(Argument, u'.'));
}

// The time a message is printed with: the time tag of the bundle that holds
// it, unless that means "immediately" or there is none.
TOSCTimeTag MessageTime(const TOSCBundle* Parent, TOSCTimeTag Arrival) {
    if (Parent && Parent->TimeTag() != kOSCImmediately) return Parent->TimeTag();
    return Arrival;
}

void AppendLine(std::string& Out, const std::string& Line) {
    Out += Line;
    Out += '\n';
}

// --- JSON lines ------------------------------------------------------------

std::string HexText(const std::uint8_t* Data, std::size_t Size) {
    std::string Text;
    Text.reserve(2 * Size);
    for (std::size_t I = 0; I < Size; ++I) {
        Text += kHexDigits[Data[I] >> 4];
        Text += kHexDigits[Data[I] & 0x0F];
    }
    return Text;
}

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
        Item["hex"] = HexText(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size());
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
            return {{"type", Tag}, {"value", HexText(Blob.data(), Blob.size())}};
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

// The tags that liblo reads; a message with any other is refused whole.
constexpr std::string_view kLibloTags = "ifsbhtdScmTFNI";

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

// The error number liblo reports for a message it refuses, or 0: no
// type-tag string (9902), one without its "," (9910), or a tag it does not
// read or a value cut short (9912).
int LibloRefusal(const TOSCMessage& Message, const TOSCArguments& Arguments, bool Faulty) {
    const TBytes& Data = Message.Bytes();
    const auto TagOffset = static_cast<std::size_t>(Message.TypeTagOffset());
    if (TagOffset >= Data.size()) return 9902;
    if (Data[TagOffset] != ',') return 9910;
    if (Faulty) return 9912;
    for (const char Tag : Arguments.TypeTags())
        if (kLibloTags.find(Tag) == std::string_view::npos) return 9912;
    return 0;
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
            for (std::size_t I = 0; I < Blob.size(); ++I) Text += Printf(I ? " 0x%x" : "0x%x", Blob[I]);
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

bool TPrinter::Selected(const TOSCMessage& Message) const {
    if (!FOptions.Pattern) return true;
    return PatternMatches(*FOptions.Pattern, Message.Address()) != FOptions.Invert;
}

std::size_t TPrinter::Print(const TSharedBytes& Data, const OSCNet::TPeer& From, TOSCTimeTag Arrival,
                            std::size_t Limit, std::string& Out, std::string& Errors) const {
    const std::string Origin = " (" + std::to_string(Data->size()) + " bytes from " + From.Text() + ")";
    std::unique_ptr<TOSCPacket> Root;
    try {
        // liblo reads only datagrams that begin with "/" or "#"; an empty
        // one it does not report.
        if (FOptions.Liblo && !Data->empty() && (*Data)[0] != '/' && (*Data)[0] != '#') {
            AppendLine(Out, "liblo server error 9913 in path (null): Invalid message path");
            return 0;
        }
        Root = TOSCPacket::Unpack(Data, static_cast<std::int64_t>(Data->size()));
    } catch (const OSCUtils::Exception& E) {
        AppendLine(Errors, std::string("# error: ") + E.what() + Origin);
        if (FOptions.Hex) AppendHexDump(*Data, Errors);
        return 0;
    }
    const std::string Sender = FOptions.Sender ? " " + From.Text() : std::string();
    const std::string ArrivalText = OSCFormat::TimeTagText(Arrival);

    std::size_t Printed = 0;
    std::vector<std::size_t> Path;     // element indexes of the current packet
    std::vector<std::string> Bundles;  // time tags of the bundles around it
    std::vector<std::size_t> NextIndex;
    TOSCTreeWalker Walk(*Root);
    while (Printed < Limit && Walk.Next()) {
        const int Depth = Walk.Depth();
        const std::string Indent = FOptions.Tree ? std::string(2 * static_cast<std::size_t>(Depth), ' ') : "";
        if (Walk.Step() == TOSCTreeWalker::TStep::BundleEnd) {
            Bundles.pop_back();
            NextIndex.pop_back();
            if (Depth > 0) Path.pop_back();
            if (FOptions.Tree && !FOptions.Json && !FOptions.Liblo) AppendLine(Out, ArrivalText + Sender + " " + Indent + "]");
            continue;
        }
        if (Depth > 0) Path.push_back(NextIndex.back()++);
        if (TOSCBundle* Bundle = Walk.Bundle()) {
            Bundles.push_back(OSCFormat::TimeTagText(Bundle->TimeTag()));
            NextIndex.push_back(0);
            if (FOptions.Tree && !FOptions.Json && !FOptions.Liblo)
                AppendLine(Out, ArrivalText + Sender + " " + Indent + "[ " + Bundles.back());
            continue;
        }
        TOSCMessage& Message = *Walk.Message();
        const std::size_t Index = Depth > 0 ? Path.back() : 0;
        if (Depth > 0) Path.pop_back();
        if (!Selected(Message)) continue;

        const std::string Time =
            FOptions.Tree ? ArrivalText : OSCFormat::TimeTagText(MessageTime(Walk.Parent(), Arrival));
        TOSCArguments Arguments;
        std::string Fault;
        try {
            Arguments = Message.Arguments();
        } catch (const OSCUtils::Exception& E) {
            Fault = E.what();
            AppendLine(Errors, "# error: " + Fault + " in " + AddressText(Message) + Origin);
        }

        if (FOptions.Liblo) {
            // What liblo refuses, it reports on its own: a message alone, or
            // the whole rest of a bundle at its first bad element.
            if (const int Code = LibloRefusal(Message, Arguments, !Fault.empty())) {
                if (Walk.Parent()) {
                    AppendLine(Out, "liblo server error " + std::to_string(Code) +
                                        " in path #bundle: Invalid bundle element received");
                    break;
                }
                AppendLine(Out, "liblo server error " + std::to_string(Code) + " in path " +
                                    Utf16ToUtf8(Message.Address()) + ": Invalid message received");
                continue;
            }
            ++Printed;
            std::string Line = OSCFormat::TimeTagText(MessageTime(Walk.Parent(), Arrival)) + " " +
                               Utf16ToUtf8(Message.Address()) + " " + std::string(Arguments.TypeTags());
            for (const TOSCArgument& A : Arguments) Line += " " + LibloArgument(A);
            AppendLine(Out, Line);
            continue;
        }
        if (!Fault.empty()) continue;
        const std::string_view Types = Arguments.TypeTags();

        ++Printed;
        if (FOptions.Json) {
            std::vector<std::size_t> ItemPath = Path;
            if (Depth > 0) ItemPath.push_back(Index);
            nlohmann::ordered_json Object{{"time", Time}};
            if (FOptions.Sender) Object["sender"] = From.Text();
            Object["bundles"] = Bundles;
            Object["path"] = ItemPath;
            Object["address"] = Utf16ToUtf8(Message.Address());
            Object["types"] = std::string(Types);
            Object["args"] = ArgumentsJson(Arguments);
            AppendLine(Out, Object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
            continue;
        }

        std::string Line = Time + Sender + " " + Indent + AddressText(Message);
        if (!Types.empty()) {
            Line += ' ';
            Line += PlainTypes(Types) ? std::string(Types) : Quoted(Types);
            for (const TOSCArgument& A : Arguments) Line += " " + ArgumentDumpText(A);
        }
        AppendLine(Out, Line);
    }
    if (FOptions.Hex && Printed > 0) AppendHexDump(*Data, Out);
    return Printed;
}

}  // namespace OscTool
