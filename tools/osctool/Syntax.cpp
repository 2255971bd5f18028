// Parsing what osctool is given: values, messages and dump lines.
#include "Syntax.h"

#include "Printer.h"

#include "OSCFormat.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <locale.h>
#include <system_error>
#include <type_traits>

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

// The bytes of a regular file: a directory, a device or a pipe is no blob
// (a directory reads as nothing, a device may never end).
TBytes ReadBlobFile(const std::string& Path, const std::string& What) {
    std::error_code Error;
    const std::filesystem::file_status Status = std::filesystem::status(Path, Error);
    if (Error) throw EUsage(What + ": cannot read the file " + Shown(Path) + ": " + Error.message());
    if (!std::filesystem::is_regular_file(Status)) throw EUsage(What + ": " + Shown(Path) + " is not a regular file");
    const std::uintmax_t Size = std::filesystem::file_size(Path, Error);
    if (!Error && Size > kMaxBlobFile) throw EUsage(What + ": the file " + Shown(Path) + " is too large for a blob");
    std::ifstream File(Path, std::ios::binary);
    if (!File) throw EUsage(What + ": cannot read the file " + Shown(Path));
    TBytes Bytes;
    char Buffer[65536];
    while (File.read(Buffer, sizeof Buffer) || File.gcount() > 0) {
        Bytes.insert(Bytes.end(), Buffer, Buffer + File.gcount());
        if (Bytes.size() > kMaxBlobFile) throw EUsage(What + ": the file " + Shown(Path) + " is too large for a blob");
    }
    if (File.bad()) throw EUsage(What + ": cannot read the file " + Shown(Path));
    return Bytes;
}

// The text a dump prints for the valueless tags, which the dump's lines are
// read back by.
using OSCFormat::ValuelessTagText;

constexpr std::string_view kTypeLetters = "ihfdsScmTFNIbtr[]";

// Refuses a text that OSC writes as a string (an address, the type letters,
// a string or a symbol) when it holds a zero byte: the string would end
// there, and the rest would be read as the next field.
void RefuseZeroByte(const std::string& Text, const std::string& What, std::size_t Column) {
    if (Text.find('\0') != std::string::npos)
        throw EUsage(What + " " + Shown(Text) + " holds a zero byte, where an OSC string ends", Column);
}

bool AddValueOf(TOSCMessage& Message, char Tag, const TToken& Token, TOSCTimeTag Now, const std::string& What);

// Adds to Message one argument of type Tag from Text; false when Text is no
// value of that type. An EUsage of a value that cannot be used names the
// token's column.
bool AddValue(TOSCMessage& Message, char Tag, const TToken& Token, TOSCTimeTag Now, const std::string& What) {
    try {
        return AddValueOf(Message, Tag, Token, Now, What);
    } catch (const EUsage& E) {
        if (E.Column() != 0) throw;
        throw EUsage(E.what(), Token.Column);
    }
}

bool AddValueOf(TOSCMessage& Message, char Tag, const TToken& Token, TOSCTimeTag Now, const std::string& What) {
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
        case 's':
            RefuseZeroByte(Text, What + ":", Token.Column);
            Message.AddString(std::string_view(Text));
            return true;
        case 'S':
            RefuseZeroByte(Text, What + ":", Token.Column);
            Message.AddSymbol(std::string_view(Text));
            return true;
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

// An address as the errors about its message begin: as it is when Shown
// would quote it as it is, else as Shown gives it.
std::string AddressShown(const std::string& Address) {
    std::string Text = Shown(Address);
    return Text == "'" + Address + "'" ? Address : Text;
}

// The bytes of an address token, checked: an address is an OSC string that
// a reader must not take for a bundle.
std::string Address(const TToken& Token) {
    RefuseZeroByte(Token.Text, "the address", Token.Column);
    if (!Token.Text.empty() && Token.Text[0] == '#')
        throw EUsage(Shown(Token.Text) + " is not an OSC address (a packet that begins with '#' is a bundle)",
                     Token.Column);
    return Token.Text;
}

std::u16string Wide(const std::string& Utf8) {
    return Utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(Utf8.data()), Utf8.size());
}

// The type letters of a TYPES token, without a leading ",", checked; Where
// is the address as the errors show it.
std::string TypeLetters(const TToken& Token, const std::string& Where) {
    RefuseZeroByte(Token.Text, Where + ": the type-tag string", Token.Column);
    std::string Types = Token.Text;
    if (!Types.empty() && Types[0] == ',') Types.erase(0, 1);
    const std::string In = " in " + Shown(Token.Text);
    int Depth = 0;
    for (std::size_t I = 0; I < Types.size(); ++I) {
        const char Tag = Types[I];
        if (kTypeLetters.find(Tag) == std::string_view::npos) {
            // The whole character, when it is more than one byte of UTF-8.
            const TUtf8Char C = DecodeUtf8(Types, I);
            const std::size_t Length = static_cast<unsigned char>(Tag) >= 0x80 && C.Valid ? C.Length : 1;
            throw EUsage(Where + ": unknown type letter " + Shown(Types.substr(I, Length)) + In, Token.Column);
        }
        if (Tag == '[' && ++Depth > kMaxArrayDepth)
            throw EUsage(Where + ": arrays nested deeper than " + std::to_string(kMaxArrayDepth) + In, Token.Column);
        if (Tag == ']' && --Depth < 0) throw EUsage(Where + ": ']' without '['" + In, Token.Column);
    }
    if (Depth != 0) throw EUsage(Where + ": '[' without ']'" + In, Token.Column);
    return Types;
}

}  // namespace

std::string Shown(std::string_view Text) {
    std::string_view Head = Text;
    if (Text.size() > kShownBytes) {
        // Cut before a character, not inside one.
        std::size_t Cut = kShownBytes;
        while (Cut > kShownBytes - 3 && (static_cast<unsigned char>(Text[Cut]) & 0xC0) == 0x80) --Cut;
        Head = Text.substr(0, Cut);
    }
    bool Plain = IsValidUtf8(Head);
    for (std::size_t I = 0; I < Head.size() && Plain; ++I) {
        const auto C = static_cast<unsigned char>(Head[I]);
        // C0 controls, DEL, and C1 controls (U+0080 to U+009F: c2 80 to c2 9f).
        Plain = C >= 0x20 && C != 0x7F &&
                !(C == 0xC2 && I + 1 < Head.size() && static_cast<unsigned char>(Head[I + 1]) < 0xA0);
    }
    std::string Result;
    if (Plain) {
        Result.reserve(Head.size() + 2);
        Result += '\'';
        Result += Head;
        Result += '\'';
    } else {
        AppendQuoted(Head, Result);
    }
    if (Head.size() != Text.size()) Result += "... (" + std::to_string(Text.size()) + " bytes)";
    return Result;
}

template <class TNumber>
std::string NumberText(TNumber Value) {
    // Without an exponent: 1000000 and 0.001, as a range is written.
    char Buffer[400];
    std::to_chars_result Result;
    if constexpr (std::is_floating_point_v<TNumber>)
        Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::fixed);
    else
        Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
    return std::string(Buffer, Result.ptr);
}

template <class TNumber>
TNumber ParseOptionNumber(const std::string& Option, const std::string& Text, TNumber Min, TNumber Max,
                          const std::string& What) {
    TNumber Value{};
    const char* First = Text.data();
    const char* Last = First + Text.size();
    std::from_chars_result Read{First, std::errc::invalid_argument};
    // Digits, and for a double a full stop and an exponent: no sign (a
    // minus is refused by the range), blank, hex, "inf" or "nan".
    const bool Decimal =
        !Text.empty() && Text.find_first_not_of(std::is_floating_point_v<TNumber> ? "0123456789.eE+-"
                                                                                  : "0123456789-") == std::string::npos;
    if (Decimal) {
        if constexpr (std::is_floating_point_v<TNumber>)
            Read = std::from_chars(First, Last, Value, std::chars_format::general);
        else
            Read = std::from_chars(First, Last, Value, 10);
    }
    const bool Whole = Read.ec != std::errc::invalid_argument && Read.ptr == Last;
    if (!Whole || Read.ec != std::errc() || !(Value >= Min && Value <= Max))
        throw EUsage(Option + ": " + Shown(Text) + " is not " + What + " from " + NumberText(Min) + " to " +
                     NumberText(Max));
    return Value;
}

template std::string NumberText(std::size_t);
template std::string NumberText(int);
template std::string NumberText(double);
template std::size_t ParseOptionNumber(const std::string&, const std::string&, std::size_t, std::size_t,
                                       const std::string&);
template int ParseOptionNumber(const std::string&, const std::string&, int, int, const std::string&);
template double ParseOptionNumber(const std::string&, const std::string&, double, double, const std::string&);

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
            const std::uint64_t Later = (static_cast<std::uint64_t>(Whole) << 32) + Fraction;
            // The last time tag is in February 2036 (NTP's first era).
            if (Later > std::numeric_limits<std::uint64_t>::max() - Now)
                throw EUsage(Shown(Text) + " is later than the last OSC time tag (ffffffff.ffffffff)");
            return Now + Later;
        }
    }
    throw EUsage(Shown(Text) + " is not a time tag (now, immediately, SSSSSSSS.FFFFFFFF or +SECONDS)");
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
    if (Digits.size() % 2 != 0) throw EUsage(What + ": " + Shown(Text) + " has an odd number of hex digits");
    TBytes Bytes;
    Bytes.reserve(Digits.size() / 2);
    for (std::size_t I = 0; I < Digits.size(); I += 2) {
        if (!IsHexDigit(Digits[I]) || !IsHexDigit(Digits[I + 1]))
            throw EUsage(What + ": " + Shown(Text) + " is not hex");
        Bytes.push_back(static_cast<std::uint8_t>(HexValue(Digits[I]) * 16 + HexValue(Digits[I + 1])));
    }
    return Bytes;
}

std::vector<TToken> Tokenize(const std::string& Line) {
    std::vector<TToken> Result;
    const std::string_view View(Line);
    std::size_t I = 0;
    const std::size_t N = Line.size();
    const auto Blank = [&](std::size_t At) {
        return Line[At] == ' ' || Line[At] == '\t' || Line[At] == '\r' || Line[At] == '\n';
    };
    while (I < N) {
        if (Blank(I)) {
            ++I;
            continue;
        }
        const std::size_t Start = I;
        TToken Token;
        Token.Column = Start + 1;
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
                const std::size_t Escape = I - 1;
                const char E = Line[I++];
                switch (E) {
                    case '"': Token.Text += '"'; break;
                    case '\\': Token.Text += '\\'; break;
                    case 'n': Token.Text += '\n'; break;
                    case 'r': Token.Text += '\r'; break;
                    case 't': Token.Text += '\t'; break;
                    case 'x':
                        if (I + 2 > N || !IsHexDigit(Line[I]) || !IsHexDigit(Line[I + 1]))
                            throw EUsage("bad escape " + Shown(View.substr(Escape, 4)), Escape + 1);
                        Token.Text += static_cast<char>(HexValue(Line[I]) * 16 + HexValue(Line[I + 1]));
                        I += 2;
                        break;
                    default: {
                        // The whole character after the backslash.
                        const TUtf8Char C = DecodeUtf8(View, I - 1);
                        const std::size_t Length = static_cast<unsigned char>(E) >= 0x80 && C.Valid ? C.Length : 1;
                        throw EUsage("bad escape " + Shown(View.substr(Escape, 1 + Length)), Escape + 1);
                    }
                }
            }
            if (!Closed) throw EUsage("unclosed \" in " + Shown(View.substr(Start)), Start + 1);
        } else if (Line[I] == '\'') {
            // A character as the dump prints it: kept as written.
            const std::size_t Close = Line.find('\'', I + 2);
            if (Close == std::string::npos) throw EUsage("unclosed ' in " + Shown(View.substr(Start)), Start + 1);
            Token.Text = Line.substr(I, Close - I + 1);
            I = Close + 1;
        } else {
            while (I < N && !Blank(I)) ++I;
            Token.Text = Line.substr(Start, I - Start);
        }
        Result.push_back(std::move(Token));
    }
    return Result;
}

std::vector<TToken> Tokens(const std::vector<std::string>& Words) {
    std::vector<TToken> Result;
    for (const std::string& Word : Words) Result.push_back({Word, false, 0});
    return Result;
}

namespace {

// Adds the valueless argument Tag (T F N I [ ]) to Message.
void AddValueless(TOSCMessage& Message, char Tag) {
    switch (Tag) {
        case 'T': Message.AddBoolean(true); break;
        case 'F': Message.AddBoolean(false); break;
        case 'N': Message.AddNil(); break;
        case 'I': Message.AddInfinitum(); break;
        case '[': Message.BeginArray(); break;
        default: Message.EndArray(); break;
    }
}

// The error of a value token that is no value of type Tag.
EUsage NotAValue(const std::string& What, const TToken& Value, char Tag) {
    return EUsage(What + ": " + Shown(Value.Text) + " is not " + TypeName(Tag), Value.Column);
}

EUsage OneTooMany(const std::string& Where, const TToken& Extra) {
    return EUsage(Where + ": " + Shown(Extra.Text) + " is one value too many", Extra.Column);
}

}  // namespace

std::vector<std::unique_ptr<TOSCMessage>> ParseMessages(const std::vector<TToken>& Tokens, std::size_t Position,
                                                        TOSCTimeTag Now) {
    std::vector<std::unique_ptr<TOSCMessage>> Messages;
    if (Position >= Tokens.size()) throw EUsage("no OSC address given");
    while (Position < Tokens.size()) {
        const TToken& AddressToken = Tokens[Position++];
        if (!AddressToken.Quoted && AddressToken.Text.rfind('/', 0) != 0)
            throw EUsage(Shown(AddressToken.Text) + " is not an OSC address (it must begin with '/')",
                         AddressToken.Column);
        const std::string AddressText = Address(AddressToken);
        const std::string Where = AddressShown(AddressText);
        auto Message = std::make_unique<TOSCMessage>(Wide(AddressText));
        if (Position < Tokens.size() && (Tokens[Position].Quoted || Tokens[Position].Text.rfind('/', 0) != 0)) {
            const TToken& TypesToken = Tokens[Position++];
            const std::string Types = TypeLetters(TypesToken, Where);
            int Number = 0;
            for (const char Tag : Types) {
                if (ValuelessTagText(Tag)) {
                    AddValueless(*Message, Tag);
                    continue;
                }
                ++Number;
                const std::string What = Where + ": value " + std::to_string(Number) + " ('" + Tag + "')";
                if (Position >= Tokens.size()) throw EUsage(What + " is missing", TypesToken.Column);
                const TToken& Value = Tokens[Position++];
                if (!AddValue(*Message, Tag, Value, Now, What)) throw NotAValue(What, Value, Tag);
            }
        }
        Messages.push_back(std::move(Message));
        if (Position < Tokens.size() && !Tokens[Position].Quoted && Tokens[Position].Text.rfind('/', 0) != 0)
            throw OneTooMany(Where, Tokens[Position]);
    }
    return Messages;
}

TDumpLine ParseDumpLine(const std::vector<TToken>& Tokens, TOSCTimeTag Now) {
    if (Tokens.empty()) throw EUsage("an empty dump line");
    TDumpLine Line;
    try {
        Line.Time = ParseTimeTag(Tokens[0].Text, Now);
    } catch (const EUsage& E) {
        throw EUsage(E.what(), Tokens[0].Column);
    }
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
        const TToken& Tag = Next();
        try {
            Line.BundleTimeTag = ParseTimeTag(Tag.Text, Now);
        } catch (const EUsage& E) {
            throw EUsage(E.what(), Tag.Column);
        }
        if (Position != Tokens.size()) throw OneTooMany("[", Tokens[Position]);
        return Line;
    }
    if (!First.Quoted && First.Text == "]") {
        Line.Kind = TDumpLine::BundleEnd;
        if (Position != Tokens.size()) throw OneTooMany("]", Tokens[Position]);
        return Line;
    }
    if (!First.Quoted && First.Text.rfind('/', 0) != 0)
        throw EUsage(Shown(First.Text) + " is not an OSC address", First.Column);
    const std::string AddressText = Address(First);
    const std::string Where = AddressShown(AddressText);
    Line.Built = std::make_unique<TOSCMessage>(Wide(AddressText));
    if (Position >= Tokens.size()) return Line;
    // A comment instead of the types: the dump's mark of a message without
    // a type-tag string (no type tag is "#").
    if (!Tokens[Position].Quoted && Tokens[Position].Text.rfind('#', 0) == 0) return Line;
    const std::string Types = TypeLetters(Next(), Where);
    int Number = 0;
    for (const char Tag : Types) {
        ++Number;
        const std::string What = Where + ": argument " + std::to_string(Number) + " ('" + Tag + "')";
        const TToken& Value = Next();
        if (const char* Expected = ValuelessTagText(Tag)) {
            if (Value.Quoted || Value.Text != Expected)
                throw EUsage(What + ": " + Shown(Value.Text) + " is not " + Expected, Value.Column);
            AddValueless(*Line.Built, Tag);
            continue;
        }
        if (!AddValue(*Line.Built, Tag, Value, Now, What)) throw NotAValue(What, Value, Tag);
    }
    if (Position != Tokens.size()) throw OneTooMany(Where, Tokens[Position]);
    return Line;
}

}  // namespace OscTool
