// Text and number conversion: UTF-16 <-> UTF-8, US-ASCII decoding and the
// integer and float parsers used by TOSCMessage::AddAsBytes.
#include "internal.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

namespace OSCUtils {

// Converts between UTF-16 and UTF-8, widens bytes to UTF-16 as US-ASCII, and parses integers and
// floats out of UTF-16 text. UTF-8 output takes two passes: Utf8Length measures, then Utf8Encode
// writes into a buffer of that size, so the two must take the same branch for every unit. The
// number parsers check the syntax themselves and report bad text as EConvertError, quoting it
// through Utf16ToUtf8. The functions share no mutable state.
EArgumentOutOfRangeException::EArgumentOutOfRangeException() : Exception("Argument out of range") {}

EOverflow::EOverflow() : Exception("Floating point overflow") {}

namespace detail {

namespace {

constexpr bool IsHighSurrogate(char16_t C) noexcept { return C >= 0xD800 && C <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t C) noexcept { return C >= 0xDC00 && C <= 0xDFFF; }

// Four UTF-16 units read as one 64-bit word: a bit of this mask is set when
// one of them is not US-ASCII.
constexpr std::uint64_t kNonAsciiUnits = 0xFF80FF80FF80FF80u;

// The length of the leading run of US-ASCII units, four at a time while
// four remain.
std::size_t AsciiPrefix(const char16_t* Text, std::size_t Length) noexcept {
    std::size_t I = 0;
    for (; I + 4 <= Length; I += 4) {
        std::uint64_t Units;
        std::memcpy(&Units, Text + I, 8);
        // The mask is the same for each unit, so the test works in either byte order. A block that
        // fails may still start with up to three ASCII units, which the loop below picks up.
        if (Units & kNonAsciiUnits) break;
    }
    while (I < Length && Text[I] < 0x80) ++I;
    return I;
}

}  // namespace

std::size_t Utf8Length(const char16_t* Text, std::size_t Length) noexcept {
    // US-ASCII text, the usual case, is one byte per unit.
    std::size_t N = AsciiPrefix(Text, Length);
    // N starts as both the index of the first unit not yet counted and the bytes so far, since
    // each ASCII unit before it takes one byte.
    for (std::size_t I = N; I < Length; ++I) {
        const char16_t C = Text[I];
        if (C < 0x80) {
            N += 1;
        } else if (C < 0x800) {
            N += 2;
        } else if (IsHighSurrogate(C) && I + 1 < Length && IsLowSurrogate(Text[I + 1])) {
            N += 4;
            // The low half is consumed with the high one; counted again, it would add three bytes
            // as an unpaired surrogate.
            ++I;
        } else {
            N += 3;  // a BMP character, or an unpaired surrogate written as U+FFFD
        }
    }
    return N;
}

std::uint8_t* Utf8Encode(const char16_t* Text, std::size_t Length, std::uint8_t* Out) noexcept {
    // US-ASCII units, four at a time: the low byte of each.
    std::size_t Ascii = 0;
    for (; Ascii + 4 <= Length; Ascii += 4) {
        std::uint64_t Units;
        std::memcpy(&Units, Text + Ascii, 8);
        if (Units & kNonAsciiUnits) break;
        if constexpr (std::endian::native == std::endian::little) {
            // Packs the low bytes of the four units together. For "abcd" the word is
            // 0x0064006300620061 and Bytes becomes 0x64636261, stored as 61 62 63 64. The shifts
            // assume that the first unit is in the lowest bits, hence the little-endian condition.
            const std::uint32_t Bytes = static_cast<std::uint32_t>(
                (Units & 0xFF) | ((Units >> 8) & 0xFF00) | ((Units >> 16) & 0xFF0000) | ((Units >> 24) & 0xFF000000));
            std::memcpy(Out, &Bytes, 4);
        } else {
            for (std::size_t K = 0; K < 4; ++K) Out[K] = static_cast<std::uint8_t>(Text[Ascii + K]);
        }
        Out += 4;
    }
    for (std::size_t I = Ascii; I < Length; ++I) {
        std::uint32_t C = Text[I];
        if (C < 0x80) {
            *Out++ = static_cast<std::uint8_t>(C);
            continue;
        }
        if (C < 0x800) {
            *Out++ = static_cast<std::uint8_t>(0xC0 | (C >> 6));
            *Out++ = static_cast<std::uint8_t>(0x80 | (C & 0x3F));
            continue;
        }
        if (IsHighSurrogate(static_cast<char16_t>(C)) && I + 1 < Length && IsLowSurrogate(Text[I + 1])) {
            // Each half carries ten bits above the 0x10000 offset: D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
            C = 0x10000 + ((C - 0xD800) << 10) + (std::uint32_t{Text[I + 1]} - 0xDC00);
            ++I;
            *Out++ = static_cast<std::uint8_t>(0xF0 | (C >> 18));
            *Out++ = static_cast<std::uint8_t>(0x80 | ((C >> 12) & 0x3F));
            *Out++ = static_cast<std::uint8_t>(0x80 | ((C >> 6) & 0x3F));
            *Out++ = static_cast<std::uint8_t>(0x80 | (C & 0x3F));
            continue;
        }
        // Pairs were handled above, so a surrogate that gets here stands alone. Its replacement
        // takes three bytes, as Utf8Length counted.
        if (IsHighSurrogate(static_cast<char16_t>(C)) || IsLowSurrogate(static_cast<char16_t>(C))) C = 0xFFFD;
        *Out++ = static_cast<std::uint8_t>(0xE0 | (C >> 12));
        *Out++ = static_cast<std::uint8_t>(0x80 | ((C >> 6) & 0x3F));
        *Out++ = static_cast<std::uint8_t>(0x80 | (C & 0x3F));
    }
    return Out;
}

namespace {

void AsciiDecodeTo(char16_t* __restrict Out, const std::uint8_t* __restrict Data, std::size_t Length) noexcept {
    for (std::size_t I = 0; I < Length; ++I) Out[I] = AsciiUnit(Data[I]);
}

}  // namespace

void AsciiDecodeInto(std::u16string& Text, const std::uint8_t* Data, std::size_t Length) {
    Text.resize(Length);
    AsciiDecodeTo(Text.data(), Data, Length);
}

}  // namespace detail

std::string Utf16ToUtf8(const std::u16string& S) {
    std::string Result(detail::Utf8Length(S.data(), S.size()), '\0');
    detail::Utf8Encode(S.data(), S.size(), reinterpret_cast<std::uint8_t*>(Result.data()));
    return Result;
}

std::u16string Utf8ToUtf16(const std::uint8_t* Data, std::size_t Length) {
    std::u16string Result;
    // One unit per byte is enough: a four-byte sequence yields only two units, and shorter ones
    // yield one.
    Result.reserve(Length);
    Utf8ToUtf16(Data, Length, Result);
    return Result;
}

void Utf8ToUtf16(const std::uint8_t* Data, std::size_t Length, std::u16string& Result) {
    Result.clear();
    const std::uint8_t* const End = Data + Length;
    for (const std::uint8_t* P = Data; P < End;) {
        if (*P < 0x80) {
            Result.push_back(*P++);
            continue;
        }
        // An invalid sequence's maximal subpart becomes one U+FFFD.
        const TUtf8Char C = DecodeUtf8(P, End);
        // The loop advances only by this length, so it must be at least 1 for an invalid sequence
        // too.
        P += C.Length;
        if (!C.Valid) {
            Result.push_back(u'\uFFFD');
        } else if (C.Code >= 0x10000) {
            // The reverse of the pairing in Utf8Encode: 0x1F600 leaves V = 0xF600, whose upper
            // bits 0x3D give D83D and lower bits 0x200 give DE00.
            const char32_t V = C.Code - 0x10000;
            Result.push_back(static_cast<char16_t>(0xD800 + (V >> 10)));
            Result.push_back(static_cast<char16_t>(0xDC00 + (V & 0x3FF)));
        } else {
            Result.push_back(static_cast<char16_t>(C.Code));
        }
    }
}

std::u16string Utf8ToUtf16(const TBytes& Bytes) { return Utf8ToUtf16(Bytes.data(), Bytes.size()); }

namespace {

constexpr bool IsBlank(char16_t C) noexcept { return C == u' ' || C == u'\t'; }
constexpr bool IsDigit(char16_t C) noexcept { return C >= u'0' && C <= u'9'; }

int HexValue(char16_t C) noexcept {
    if (C >= u'0' && C <= u'9') return C - u'0';
    if (C >= u'a' && C <= u'f') return C - u'a' + 10;
    if (C >= u'A' && C <= u'F') return C - u'A' + 10;
    return -1;
}

[[noreturn]] void ThrowNotInteger(const std::u16string& S) {
    throw EConvertError("'" + Utf16ToUtf8(S) + "' is not a valid integer value");
}

[[noreturn]] void ThrowNotFloat(const std::u16string& S) {
    throw EConvertError("'" + Utf16ToUtf8(S) + "' is not a valid floating point value");
}

}  // namespace

// Accepts leading blanks, one sign, then decimal digits or hex digits after "$" or "0x". Trailing
// blanks are refused, unlike in StrToFloat.
std::int32_t StrToInt(const std::u16string& S) {
    const std::size_t N = S.size();
    std::size_t I = 0;
    while (I < N && IsBlank(S[I])) ++I;
    bool Negative = false;
    if (I < N && (S[I] == u'+' || S[I] == u'-')) {
        Negative = S[I] == u'-';
        ++I;
    }
    bool Hex = false;
    if (I < N && S[I] == u'$') {
        Hex = true;
        ++I;
    } else if (I + 1 < N && S[I] == u'0' && (S[I + 1] == u'x' || S[I + 1] == u'X')) {
        Hex = true;
        I += 2;
    }
    // Catches empty or blank text, a lone sign and a prefix with no digits after it.
    if (I == N) ThrowNotInteger(S);

    std::uint32_t Magnitude = 0;
    if (Hex) {
        // Eight digits fill 32 bits, so the shift below never drops any. Leading zeros count
        // towards the eight.
        if (N - I > 8) ThrowNotInteger(S);
        for (; I < N; ++I) {
            const int V = HexValue(S[I]);
            if (V < 0) ThrowNotInteger(S);
            Magnitude = (Magnitude << 4) | static_cast<std::uint32_t>(V);
        }
        // The hex digits are the 32-bit pattern; a sign negates it modulo 2^32.
        const std::uint32_t Bits = Negative ? 0u - Magnitude : Magnitude;
        // "$FFFFFFFF" is therefore -1, not an overflow.
        return static_cast<std::int32_t>(Bits);
    }
    // The negative range reaches one further, so that -2147483648 is accepted.
    const std::uint32_t Limit = Negative ? 0x80000000u : 0x7FFFFFFFu;
    for (; I < N; ++I) {
        if (!IsDigit(S[I])) ThrowNotInteger(S);
        const std::uint32_t Digit = S[I] - u'0';
        // Tested before multiplying, so Magnitude cannot wrap. At the last digit of 2147483648,
        // Magnitude is 214748364: the positive bound is (2147483647 - 8) / 10 = 214748363 and
        // refuses it, the negative one is 214748364 and lets it pass.
        if (Magnitude > (Limit - Digit) / 10) ThrowNotInteger(S);
        Magnitude = Magnitude * 10 + Digit;
    }
    return static_cast<std::int32_t>(Negative ? 0u - Magnitude : Magnitude);
}

long double StrToFloat(const std::u16string& S, const TFormatSettings& Fs) {
    std::size_t I = 0, N = S.size();
    while (I < N && IsBlank(S[I])) ++I;
    while (N > I && IsBlank(S[N - 1])) --N;

    // The text is checked here and rewritten in the form that from_chars reads
    // (ASCII, '.' as separator), so the result never depends on the locale.
    std::string Plain;
    Plain.reserve(N - I + 1);
    bool Negative = false;
    if (I < N && (S[I] == u'+' || S[I] == u'-')) {
        Negative = S[I] == u'-';
        // Only a minus is copied, because from_chars does not accept a leading plus.
        if (Negative) Plain.push_back('-');
        ++I;
    }
    std::size_t Digits = 0;
    bool SeenSeparator = false;
    // Decimal exponent of the first significant digit, counted while reading
    // the mantissa; tells overflow from underflow when the value is out of
    // range.
    long long LeadingExponent = 0;
    bool SeenSignificant = false;
    for (; I < N; ++I) {
        const char16_t C = S[I];
        // A second separator matches neither branch and ends the mantissa; the check for leftover
        // text then refuses it.
        if (C == Fs.DecimalSeparator && !SeenSeparator) {
            SeenSeparator = true;
            Plain.push_back('.');
        } else if (IsDigit(C)) {
            ++Digits;
            if (!SeenSignificant && C != u'0') SeenSignificant = true;
            // The value is 0.d... times ten to this power: "123.4" gives 3, "0.001" gives -2.
            if (!SeenSeparator && SeenSignificant) ++LeadingExponent;
            if (SeenSeparator && !SeenSignificant) --LeadingExponent;
            Plain.push_back(static_cast<char>(C));
        } else {
            break;
        }
    }
    // Zeros count as digits, so "0", ".5" and "5." pass, while a lone sign or separator does not.
    if (Digits == 0) ThrowNotFloat(S);
    long long Exponent = 0;
    if (I < N && (S[I] == u'e' || S[I] == u'E')) {
        Plain.push_back('e');
        ++I;
        bool ExponentNegative = false;
        if (I < N && (S[I] == u'+' || S[I] == u'-')) {
            ExponentNegative = S[I] == u'-';
            if (ExponentNegative) Plain.push_back('-');
            ++I;
        }
        std::size_t ExponentDigits = 0;
        for (; I < N && IsDigit(S[I]); ++I, ++ExponentDigits) {
            Plain.push_back(static_cast<char>(S[I]));
            // Stops growing at ten digits at most, so a very long exponent cannot overflow; Plain
            // still receives every digit.
            if (Exponent < 1'000'000'000) Exponent = Exponent * 10 + (S[I] - u'0');
        }
        // Without this, from_chars would read "1e" as 1 and stop before the "e".
        if (ExponentDigits == 0) ThrowNotFloat(S);
        if (ExponentNegative) Exponent = -Exponent;
    }
    if (I != N) ThrowNotFloat(S);

    long double Value = 0;
    const auto [End, Error] =
        std::from_chars(Plain.data(), Plain.data() + Plain.size(), Value, std::chars_format::general);
    // from_chars leaves Value untouched here and does not say which way the range was missed, so
    // the decimal exponent decides: "1e9999" gives 1 + 9999 > 0 and throws, "1e-9999" gives -9998
    // and becomes zero.
    if (Error == std::errc::result_out_of_range) {
        // Too small for the extended format: the value is zero. Too large: an
        // error, as for any text the parser refuses.
        if (SeenSignificant && LeadingExponent + Exponent > 0) ThrowNotFloat(S);
        return Negative ? -0.0L : 0.0L;
    }
    if (Error != std::errc{} || End != Plain.data() + Plain.size()) ThrowNotFloat(S);
    return Value;
}

}  // namespace OSCUtils
