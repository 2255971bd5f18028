// Parsing what osctool is given: values, messages and dump lines.
#include "Syntax.h"

#include "OSCFormat.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <locale.h>

namespace OscTool {

using namespace OSCUtils;

namespace {

// Seconds between the OSC epoch (1900) and the Unix epoch (1970).
constexpr std::uint64_t kEpochOffset = 2208988800u;

// The largest blob read from a file: far more than one datagram can carry,
// small enough to refuse a wrong file at once.
constexpr std::uintmax_t kMaxBlobFile = 16u << 20;

locale_t CLocale() {
    static const locale_t Locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return Locale;
}

bool IsHexDigit(char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return C - 'A' + 10;
}

bool StartsWith(const std::string& Text, const char* Prefix) { return Text.rfind(Prefix, 0) == 0; }

std::uint64_t HexNumber(const std::string& Digits) {
    std::uint64_t Value = 0;
    for (char C : Digits) Value = (Value << 4) | static_cast<std::uint64_t>(HexValue(C));
    return Value;
}

// Exactly Count hex digits after an optional prefix; false otherwise.
bool FixedHex(std::string Text, std::size_t Count, std::initializer_list<const char*> Prefixes, std::uint64_t& Value) {
    for (const char* Prefix : Prefixes)
        if (StartsWith(Text, Prefix)) {
            Text.erase(0, std::char_traits<char>::length(Prefix));
            break;
        }
    if (Text.size() != Count) return false;
    for (char C : Text)
        if (!IsHexDigit(C)) return false;
    Value = HexNumber(Text);
    return true;
}

template <class TInt>
bool ParseInteger(const std::string& Text, TInt& Value) {
    const char* First = Text.data();
    const char* Last = First + Text.size();
    if (First != Last && *First == '+') ++First;
    if (First == Last || *First == '+' || *First == ' ') return false;
    const auto [End, Error] = std::from_chars(First, Last, Value, 10);
    return Error == std::errc() && End == Last;
}

// Whether Text is a NaN text: "nan" in any case, with a sign or not.
bool IsNanText(const std::string& Text) {
    const std::size_t Sign = !Text.empty() && (Text[0] == '-' || Text[0] == '+') ? 1 : 0;
    if (Text.size() < Sign + 3) return false;
    for (std::size_t I = 0; I < 3; ++I)
        if ((Text[Sign + I] | 0x20) != "nan"[I]) return false;
    return true;
}

// A decimal float or double, as C reads it but always with a full stop;
// "inf" and "-inf" in any case. An overflow is refused; a value too small
// becomes a subnormal number or zero, as it would in C. A NaN is read by the
// exact format's rule (OSCFormat::ReadNanText), so that the NaN a dump
// printed comes back with the same bits.
template <class TReal>
bool ParseReal(const std::string& Text, TReal& Value) {
    if (Text.empty() || std::isspace(static_cast<unsigned char>(Text[0]))) return false;
    if (IsNanText(Text)) return OSCFormat::ReadNanText(Text[0] == '+' ? Text.substr(1) : Text, Value);
    char* End = nullptr;
    errno = 0;
    if constexpr (sizeof(TReal) == sizeof(float))
        Value = ::strtof_l(Text.c_str(), &End, CLocale());
    else
        Value = ::strtod_l(Text.c_str(), &End, CLocale());
    if (End != Text.c_str() + Text.size()) return false;
    if (errno == ERANGE && std::isinf(Value)) return false;
    return true;
}

// One character in valid UTF-8 (a single byte is taken as it is): its
// code, or -1.
long SingleCharacter(const std::string& Text) {
    if (Text.size() == 1) return static_cast<unsigned char>(Text[0]);
    if (Text.empty()) return -1;
    const OSCUtils::TUtf8Char C = OSCUtils::DecodeUtf8(Text, 0);
    return C.Valid && C.Length == Text.size() ? static_cast<long>(C.Code) : -1;
}

// "a" (one character) or "'a'", "'\xNN'", "'\xNNNNNNNN'" as the dump
// prints it.
bool ParseChar(const std::string& Text, TOSCMessage& Message) {
    if (Text.size() >= 3 && Text.front() == '\'' && Text.back() == '\'') {
        const std::string Inner = Text.substr(1, Text.size() - 2);
        std::uint64_t Code = 0;
        if (Inner.size() == 1) {
            Message.AddChar(Inner[0]);
            return true;
        }
        // The escape is required: 'ab' is two characters, not the code 0xab.
        if (StartsWith(Inner, "\\x") && (FixedHex(Inner, 2, {"\\x"}, Code) || FixedHex(Inner, 8, {"\\x"}, Code))) {
            Message.AddCharCode(static_cast<char32_t>(Code));
            return true;
        }
        return false;
    }
    if (Text.empty()) return false;
    const long Code = SingleCharacter(Text);
    if (Code < 0) return false;
    if (Code < 0x100 && Text.size() == 1)
        Message.AddChar(Text[0]);
    else
        Message.AddCharCode(static_cast<char32_t>(Code));
    return true;
}

TBytes ReadBlobFile(const std::string& Path, const std::string& What) {
    std::ifstream File(Path, std::ios::binary);
    if (!File) throw EUsage(What + ": cannot read the file '" + Path + "'");
    TBytes Bytes;
    char Buffer[65536];
    while (File.read(Buffer, sizeof Buffer) || File.gcount() > 0) {
        Bytes.insert(Bytes.end(), Buffer, Buffer + File.gcount());
        if (Bytes.size() > kMaxBlobFile) throw EUsage(What + ": the file '" + Path + "' is too large for a blob");
    }
    return Bytes;
}

// The text a dump prints for the valueless tags.
const char* ValuelessText(char Tag) {
    switch (Tag) {
        case 'T': return "True";
        case 'F': return "False";
        case 'N': return "Nil";
        case 'I': return "Infinitum";
        case '[': return "[";
        case ']': return "]";
        default: return nullptr;
    }
}

constexpr std::string_view kTypeLetters = "ihfdsScmTFNIbtr[]";

// Adds to Message one argument of type Tag from Text; false when Text is no
// value of that type.
bool AddValue(TOSCMessage& Message, char Tag, const TToken& Token, TOSCTimeTag Now, const std::string& What) {
    const std::string& Text = Token.Text;
    switch (Tag) {
        case 'i': {
            std::int32_t V = 0;
            if (!ParseInteger(Text, V)) return false;
            Message.AddInteger(V);
            return true;
        }
        case 'h': {
            std::int64_t V = 0;
            if (!ParseInteger(Text, V)) return false;
            Message.AddInt64(V);
            return true;
        }
        case 'f': {
            float V = 0;
            if (!ParseReal(Text, V)) return false;
            Message.AddFloat(V);
            return true;
        }
        case 'd': {
            double V = 0;
            if (!ParseReal(Text, V)) return false;
            Message.AddDouble(V);
            return true;
        }
        case 's': Message.AddString(std::string_view(Text)); return true;
        case 'S': Message.AddSymbol(std::string_view(Text)); return true;
        case 'c': return ParseChar(Text, Message);
        case 'm': {
            std::uint64_t V = 0;
            if (!FixedHex(Text, 8, {"MIDI:", "0x", "0X"}, V)) return false;
            Message.AddMidi({static_cast<std::uint8_t>(V >> 24), static_cast<std::uint8_t>(V >> 16),
                             static_cast<std::uint8_t>(V >> 8), static_cast<std::uint8_t>(V)});
            return true;
        }
        case 'r': {
            std::uint64_t V = 0;
            if (!FixedHex(Text, 8, {"#", "0x", "0X"}, V)) return false;
            Message.AddColor(static_cast<std::uint32_t>(V));
            return true;
        }
        case 'b':
            if (!Token.Quoted && StartsWith(Text, "@")) {
                const TBytes Bytes = ReadBlobFile(Text.substr(1), What);
                Message.AddBlob(Bytes);
                return true;
            }
            if (!StartsWith(Text, "0x") && !StartsWith(Text, "0X")) return false;
            Message.AddBlob(ParseHex(Text, What));
            return true;
        case 't': try { Message.AddTimeTag(ParseTimeTag(Text, Now));
            } catch (const EUsage& E) {
                throw EUsage(What + ": " + E.what());
            }
            return true;
        default: return false;
    }
}

std::string TypeName(char Tag) {
    switch (Tag) {
        case 'i': return "a 32-bit integer";
        case 'h': return "a 64-bit integer";
        case 'f': return "a 32-bit float";
        case 'd': return "a 64-bit float";
        case 'c': return "one character";
        case 'm': return "a MIDI message of 8 hex digits";
        case 'r': return "an RGBA colour of 8 hex digits";
        case 'b': return "a blob (0x and hex digits, or @file)";
        case 't': return "a time tag (now, immediately, SSSSSSSS.FFFFFFFF or +SECONDS)";
        default: return std::string("a value of type '") + Tag + "'";
    }
}

std::string Address(const TToken& Token) { return Token.Text; }

std::u16string Wide(const std::string& Utf8) {
    return Utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(Utf8.data()), Utf8.size());
}

// The type letters of a TYPES token, without a leading ",", checked.
std::string TypeLetters(const TToken& Token, const std::string& AddressText) {
    std::string Types = Token.Text;
    if (!Types.empty() && Types[0] == ',') Types.erase(0, 1);
    int Depth = 0;
    for (std::size_t I = 0; I < Types.size(); ++I) {
        const char Tag = Types[I];
        if (kTypeLetters.find(Tag) == std::string_view::npos)
            throw EUsage(AddressText + ": unknown type letter '" + std::string(1, Tag) + "' in '" + Token.Text + "'");
        if (Tag == '[') ++Depth;
        if (Tag == ']' && --Depth < 0) throw EUsage(AddressText + ": ']' without '[' in '" + Token.Text + "'");
    }
    if (Depth != 0) throw EUsage(AddressText + ": '[' without ']' in '" + Token.Text + "'");
    return Types;
}

}  // namespace

TOSCTimeTag NowTimeTag() {
    const auto Since = std::chrono::system_clock::now().time_since_epoch();
    const auto Nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Since).count();
    const std::uint64_t Seconds = static_cast<std::uint64_t>(Nanoseconds / 1000000000) + kEpochOffset;
    const std::uint64_t Rest = static_cast<std::uint64_t>(Nanoseconds % 1000000000);
    return (Seconds << 32) | ((Rest << 32) / 1000000000u);
}

TOSCTimeTag ParseTimeTag(const std::string& Text, TOSCTimeTag Now) {
    if (Text == "now") return Now;
    if (Text == "immediately") return kOSCImmediately;
    if (IsTimeColumn(Text)) return HexNumber(Text.substr(0, 8) + Text.substr(9, 8));
    if (Text.size() > 1 && Text[0] == '+') {
        double Seconds = 0;
        if (ParseReal(Text.substr(1), Seconds) && std::isfinite(Seconds) && Seconds >= 0 && Seconds < 4294967296.0) {
            const double Whole = std::floor(Seconds);
            const auto Fraction = static_cast<std::uint64_t>(std::ldexp(Seconds - Whole, 32));
            return Now + (static_cast<std::uint64_t>(Whole) << 32) + Fraction;
        }
    }
    throw EUsage("'" + Text + "' is not a time tag (now, immediately, SSSSSSSS.FFFFFFFF or +SECONDS)");
}

bool IsTimeColumn(const std::string& Text) {
    if (Text.size() != 17 || Text[8] != '.') return false;
    for (std::size_t I = 0; I < 17; ++I)
        if (I != 8 && !IsHexDigit(Text[I])) return false;
    return true;
}

TBytes ParseHex(const std::string& Text, const std::string& What) {
    std::string Digits = Text;
    if (StartsWith(Digits, "0x") || StartsWith(Digits, "0X")) Digits.erase(0, 2);
    if (Digits.size() % 2 != 0) throw EUsage(What + ": '" + Text + "' has an odd number of hex digits");
    TBytes Bytes;
    Bytes.reserve(Digits.size() / 2);
    for (std::size_t I = 0; I < Digits.size(); I += 2) {
        if (!IsHexDigit(Digits[I]) || !IsHexDigit(Digits[I + 1])) throw EUsage(What + ": '" + Text + "' is not hex");
        Bytes.push_back(static_cast<std::uint8_t>(HexValue(Digits[I]) * 16 + HexValue(Digits[I + 1])));
    }
    return Bytes;
}

std::vector<TToken> Tokenize(const std::string& Line) {
    std::vector<TToken> Result;
    std::size_t I = 0;
    const std::size_t N = Line.size();
    while (I < N) {
        if (Line[I] == ' ' || Line[I] == '\t' || Line[I] == '\r' || Line[I] == '\n') {
            ++I;
            continue;
        }
        TToken Token;
        if (Line[I] == '"') {
            Token.Quoted = true;
            ++I;
            bool Closed = false;
            while (I < N) {
                const char C = Line[I++];
                if (C == '"') {
                    Closed = true;
                    break;
                }
                if (C != '\\') {
                    Token.Text += C;
                    continue;
                }
                if (I >= N) break;
                const char E = Line[I++];
                switch (E) {
                    case '"': Token.Text += '"'; break;
                    case '\\': Token.Text += '\\'; break;
                    case 'n': Token.Text += '\n'; break;
                    case 'r': Token.Text += '\r'; break;
                    case 't': Token.Text += '\t'; break;
                    case 'x':
                        if (I + 2 > N || !IsHexDigit(Line[I]) || !IsHexDigit(Line[I + 1]))
                            throw EUsage("bad escape in " + Line);
                        Token.Text += static_cast<char>(HexValue(Line[I]) * 16 + HexValue(Line[I + 1]));
                        I += 2;
                        break;
                    default: throw EUsage("bad escape \\" + std::string(1, E) + " in " + Line);
                }
            }
            if (!Closed) throw EUsage("unclosed \" in " + Line);
        } else if (Line[I] == '\'') {
            // A character as the dump prints it: kept as written.
            const std::size_t Close = Line.find('\'', I + 2);
            if (Close == std::string::npos) throw EUsage("unclosed ' in " + Line);
            Token.Text = Line.substr(I, Close - I + 1);
            I = Close + 1;
        } else {
            while (I < N && Line[I] != ' ' && Line[I] != '\t' && Line[I] != '\r' && Line[I] != '\n')
                Token.Text += Line[I++];
        }
        Result.push_back(std::move(Token));
    }
    return Result;
}

std::vector<TToken> Tokens(const std::vector<std::string>& Words) {
    std::vector<TToken> Result;
    for (const std::string& Word : Words) Result.push_back({Word, false});
    return Result;
}

std::vector<std::unique_ptr<TOSCMessage>> ParseMessages(const std::vector<TToken>& Tokens, std::size_t Position,
                                                        TOSCTimeTag Now) {
    std::vector<std::unique_ptr<TOSCMessage>> Messages;
    if (Position >= Tokens.size()) throw EUsage("no OSC address given");
    while (Position < Tokens.size()) {
        const TToken& AddressToken = Tokens[Position++];
        const std::string AddressText = Address(AddressToken);
        if (!AddressToken.Quoted && AddressText.rfind('/', 0) != 0)
            throw EUsage("'" + AddressText + "' is not an OSC address (it must begin with '/')");
        auto Message = std::make_unique<TOSCMessage>(Wide(AddressText));
        if (Position < Tokens.size() && (Tokens[Position].Quoted || Tokens[Position].Text.rfind('/', 0) != 0)) {
            const std::string Types = TypeLetters(Tokens[Position++], AddressText);
            int Number = 0;
            for (const char Tag : Types) {
                if (ValuelessText(Tag)) {
                    switch (Tag) {
                        case 'T': Message->AddBoolean(true); break;
                        case 'F': Message->AddBoolean(false); break;
                        case 'N': Message->AddNil(); break;
                        case 'I': Message->AddInfinitum(); break;
                        case '[': Message->BeginArray(); break;
                        default: Message->EndArray(); break;
                    }
                    continue;
                }
                ++Number;
                const std::string What = AddressText + ": value " + std::to_string(Number) + " ('" + Tag + "')";
                if (Position >= Tokens.size()) throw EUsage(What + " is missing");
                const TToken& Value = Tokens[Position++];
                if (!AddValue(*Message, Tag, Value, Now, What))
                    throw EUsage(What + ": '" + Value.Text + "' is not " + TypeName(Tag));
            }
        }
        Messages.push_back(std::move(Message));
        if (Position < Tokens.size() && !Tokens[Position].Quoted && Tokens[Position].Text.rfind('/', 0) != 0)
            throw EUsage(AddressText + ": '" + Tokens[Position].Text + "' is one value too many");
    }
    return Messages;
}

TDumpLine ParseDumpLine(const std::vector<TToken>& Tokens, TOSCTimeTag Now) {
    TDumpLine Line;
    Line.Time = ParseTimeTag(Tokens.at(0).Text, Now);
    std::size_t Position = 1;
    const auto Next = [&]() -> const TToken& {
        if (Position >= Tokens.size()) throw EUsage("a dump line ends too soon");
        return Tokens[Position++];
    };
    // The sender, when the dump printed it: anything but an address or a
    // bracket.
    if (Position < Tokens.size() && !Tokens[Position].Quoted) {
        const std::string& T = Tokens[Position].Text;
        if (T != "[" && T != "]" && T.rfind('/', 0) != 0) ++Position;
    }
    const TToken& First = Next();
    if (!First.Quoted && First.Text == "[") {
        Line.Kind = TDumpLine::BundleBegin;
        Line.BundleTimeTag = ParseTimeTag(Next().Text, Now);
        return Line;
    }
    if (!First.Quoted && First.Text == "]") {
        Line.Kind = TDumpLine::BundleEnd;
        return Line;
    }
    if (!First.Quoted && First.Text.rfind('/', 0) != 0) throw EUsage("'" + First.Text + "' is not an OSC address");
    const std::string AddressText = Address(First);
    Line.Built = std::make_unique<TOSCMessage>(Wide(AddressText));
    if (Position >= Tokens.size()) return Line;
    // A comment instead of the types: the dump's mark of a message without
    // a type-tag string (no type tag is "#").
    if (!Tokens[Position].Quoted && Tokens[Position].Text.rfind('#', 0) == 0) return Line;
    const std::string Types = TypeLetters(Next(), AddressText);
    int Number = 0;
    for (const char Tag : Types) {
        ++Number;
        const std::string What = AddressText + ": argument " + std::to_string(Number) + " ('" + Tag + "')";
        const TToken& Value = Next();
        if (const char* Expected = ValuelessText(Tag)) {
            if (Value.Quoted || Value.Text != Expected)
                throw EUsage(What + ": '" + Value.Text + "' is not " + Expected);
            switch (Tag) {
                case 'T': Line.Built->AddBoolean(true); break;
                case 'F': Line.Built->AddBoolean(false); break;
                case 'N': Line.Built->AddNil(); break;
                case 'I': Line.Built->AddInfinitum(); break;
                case '[': Line.Built->BeginArray(); break;
                default: Line.Built->EndArray(); break;
            }
            continue;
        }
        if (!AddValue(*Line.Built, Tag, Value, Now, What))
            throw EUsage(What + ": '" + Value.Text + "' is not " + TypeName(Tag));
    }
    if (Position != Tokens.size())
        throw EUsage(AddressText + ": '" + Tokens[Position].Text + "' is one value too many");
    return Line;
}

}  // namespace OscTool
