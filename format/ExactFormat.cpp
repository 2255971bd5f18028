// The exact number format of OSCFormat.h: the shortest decimal text that
// reads back to the same float or double, and the NaN texts that keep a
// NaN's sign and fraction bits.
#include "OSCFormat.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace OSCFormat {

namespace {

// The bit layout of a float and of a double: the integer of the same size,
// and the fraction bits below the exponent.
template <class TReal>
struct TRealBits;
template <>
struct TRealBits<float> {
    using TWord = std::uint32_t;
    static constexpr int kFractionBits = 23;
};
template <>
struct TRealBits<double> {
    using TWord = std::uint64_t;
    static constexpr int kFractionBits = 52;
};

template <class TReal>
constexpr typename TRealBits<TReal>::TWord kFractionMask = (typename TRealBits<TReal>::TWord{1}
                                                            << TRealBits<TReal>::kFractionBits) -
                                                           1;
// The fraction of the NaN that arithmetic makes: only the quiet bit set.
template <class TReal>
constexpr typename TRealBits<TReal>::TWord kQuietFraction =
    typename TRealBits<TReal>::TWord{1} << (TRealBits<TReal>::kFractionBits - 1);

template <class TReal>
void AppendExact(TReal Value, std::string& Out) {
    using TWord = typename TRealBits<TReal>::TWord;
    if (std::isnan(Value)) {
        const TWord Bits = std::bit_cast<TWord>(Value);
        const TWord Fraction = Bits & kFractionMask<TReal>;
        if (std::signbit(Value)) Out += '-';
        Out += "nan";
        if (Fraction != kQuietFraction<TReal>) {
            char Digits[20];
            Out += "(0x";
            Out.append(Digits, std::to_chars(Digits, Digits + sizeof Digits, Fraction, 16).ptr);
            Out += ')';
        }
        return;
    }
    // The shortest text that reads back to Value; "-0", "inf" and "-inf"
    // included.
    char Text[64];
    Out.append(Text, std::to_chars(Text, Text + sizeof Text, Value).ptr);
}

bool SameLetters(std::string_view Text, std::string_view Lower) {
    if (Text.size() != Lower.size()) return false;
    for (std::size_t I = 0; I < Text.size(); ++I)
        if ((Text[I] | 0x20) != Lower[I]) return false;
    return true;
}

template <class TReal>
bool ReadNan(std::string_view Text, TReal& Value) {
    using TWord = typename TRealBits<TReal>::TWord;
    const bool Negative = !Text.empty() && Text[0] == '-';
    if (Negative) Text.remove_prefix(1);
    if (Text.size() < 3 || !SameLetters(Text.substr(0, 3), "nan")) return false;
    Text.remove_prefix(3);
    TWord Fraction = kQuietFraction<TReal>;
    if (!Text.empty()) {
        // "(0x" hex digits ")": the fraction bits, not zero (that would be
        // an infinity) and no more than the type has.
        if (Text.size() < 5 || Text.front() != '(' || Text.back() != ')' || Text[1] != '0' || (Text[2] | 0x20) != 'x')
            return false;
        const std::string_view Digits = Text.substr(3, Text.size() - 4);
        if (Digits.empty() || Digits[0] == '+' || Digits[0] == '-') return false;
        const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Fraction, 16);
        if (Error != std::errc() || End != Digits.data() + Digits.size()) return false;
        if (Fraction == 0 || (Fraction & ~kFractionMask<TReal>) != 0) return false;
    }
    const TWord Exponent = ~TWord{0} >> 1 & ~kFractionMask<TReal>;
    const TWord Sign = Negative ? ~(~TWord{0} >> 1) : 0;
    Value = std::bit_cast<TReal>(static_cast<TWord>(Sign | Exponent | Fraction));
    return true;
}

}  // namespace

void AppendFloatExact(float Value, std::string& Out) { AppendExact(Value, Out); }

void AppendDoubleExact(double Value, std::string& Out) { AppendExact(Value, Out); }

bool ReadNanText(std::string_view Text, float& Value) { return ReadNan(Text, Value); }

bool ReadNanText(std::string_view Text, double& Value) { return ReadNan(Text, Value); }

}  // namespace OSCFormat
