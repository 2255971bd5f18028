// The general number format of OSCFormat.h: exact decimal expansion of a
// binary floating-point value, rounded to 15 significant digits.
#include "OSCFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace OSCFormat {

namespace {

constexpr int kSignificantDigits = 15;
constexpr std::uint32_t kLimbBase = 1000000000u;  // nine decimal digits per limb

// A non-negative integer in base 10^9, least significant limb first, in a
// fixed array: the exact expansion of any double fits (m * 5^1074 has fewer
// than 770 digits, m * 2^971 fewer than 330), and formatting allocates
// nothing.
class TBigDecimal {
public:
    static constexpr std::size_t kMaxLimbs = 96;
    static constexpr std::size_t kMaxDigits = 9 * kMaxLimbs;

    explicit TBigDecimal(std::uint64_t Value) {
        do {
            FLimbs[FCount++] = static_cast<std::uint32_t>(Value % kLimbBase);
            Value /= kLimbBase;
        } while (Value != 0);
    }

    void Multiply(std::uint32_t Factor) {
        std::uint64_t Carry = 0;
        for (std::size_t I = 0; I < FCount; ++I) {
            const std::uint64_t Product = std::uint64_t(FLimbs[I]) * Factor + Carry;
            FLimbs[I] = static_cast<std::uint32_t>(Product % kLimbBase);
            Carry = Product / kLimbBase;
        }
        while (Carry != 0) {
            FLimbs[FCount++] = static_cast<std::uint32_t>(Carry % kLimbBase);
            Carry /= kLimbBase;
        }
    }

    // Multiplies by Base^Count in steps that stay within 32 bits.
    void MultiplyPower(std::uint32_t Base, int Count, std::uint32_t Step, int StepCount) {
        for (; Count >= StepCount; Count -= StepCount) Multiply(Step);
        for (; Count > 0; --Count) Multiply(Base);
    }

    // Writes the decimal digits, most significant first, without leading
    // zeros, at Out (room for kMaxDigits); returns their number.
    std::size_t Digits(char* Out) const {
        char* const Begin = Out;
        Out = std::to_chars(Out, Out + 9, FLimbs[FCount - 1]).ptr;
        for (std::size_t I = FCount - 1; I-- > 0;) {
            char Part[9];
            const char* End = std::to_chars(Part, Part + 9, FLimbs[I]).ptr;
            const auto Length = static_cast<std::size_t>(End - Part);
            Out = std::fill_n(Out, 9 - Length, '0');
            Out = std::copy(static_cast<const char*>(Part), End, Out);
        }
        return static_cast<std::size_t>(Out - Begin);
    }

private:
    std::uint32_t FLimbs[kMaxLimbs];
    std::size_t FCount = 0;
};

// Appends the text of the finite, non-zero value Mantissa * 2^Exponent,
// negative when Negative, with "." as the decimal separator.
void GeneralFormat(bool Negative, std::uint64_t Mantissa, int Exponent, std::string& Text) {
    while ((Mantissa & 1u) == 0) {
        Mantissa >>= 1;
        ++Exponent;
    }

    // Exact decimal expansion: Digits * 10^-Shift.
    TBigDecimal Number(Mantissa);
    int Shift = 0;
    if (Exponent >= 0) {
        Number.MultiplyPower(2, Exponent, 1u << 29, 29);
    } else {
        // m / 2^n = m * 5^n / 10^n
        Number.MultiplyPower(5, -Exponent, 1220703125u, 13);  // 5^13
        Shift = -Exponent;
    }
    char Digits[TBigDecimal::kMaxDigits + 1];
    int Count = static_cast<int>(Number.Digits(Digits));
    // Value = 0.Digits * 10^DecimalExponent
    int DecimalExponent = Count - Shift;

    if (Count > kSignificantDigits) {
        const bool RoundUp = Digits[kSignificantDigits] >= '5';
        Count = kSignificantDigits;
        if (RoundUp) {
            int I = kSignificantDigits - 1;
            while (I >= 0 && Digits[I] == '9') Digits[I--] = '0';
            if (I >= 0) {
                ++Digits[I];
            } else {
                // 999...9 rounded up: 1 and zeros, one place higher.
                Digits[0] = '1';
                std::fill(Digits + 1, Digits + Count, '0');
                ++DecimalExponent;
            }
        }
    }
    while (Count > 1 && Digits[Count - 1] == '0') --Count;

    if (Negative) Text += '-';
    if (DecimalExponent >= -3 && DecimalExponent <= 15) {
        if (DecimalExponent <= 0) {
            Text += "0.";
            Text.append(static_cast<std::size_t>(-DecimalExponent), '0');
            Text.append(Digits, static_cast<std::size_t>(Count));
        } else {
            for (int I = 0; I < DecimalExponent; ++I) Text += I < Count ? Digits[I] : '0';
            if (Count > DecimalExponent) {
                Text += '.';
                Text.append(Digits + DecimalExponent, static_cast<std::size_t>(Count - DecimalExponent));
            }
        }
    } else {
        Text += Digits[0];
        if (Count > 1) {
            Text += '.';
            Text.append(Digits + 1, static_cast<std::size_t>(Count - 1));
        }
        Text += 'E';
        const int Power = DecimalExponent - 1;
        char Number[8];
        Text.append(Number, std::to_chars(Number, Number + sizeof Number, Power).ptr);
    }
}

// The special values, or the mantissa and exponent of the exact value:
// frexp and ldexp are exact on a float and on a double.
template <class TValue, int kMantissaBits>
void AppendGeneral(TValue Value, std::string& Text) {
    if (std::isnan(Value)) {
        Text += "NAN";
    } else if (std::isinf(Value)) {
        Text += Value < 0 ? "-INF" : "INF";
    } else if (Value == 0) {
        Text += '0';
    } else {
        int Exponent = 0;
        const TValue Fraction = std::frexp(std::fabs(Value), &Exponent);  // [0.5, 1)
        const auto Mantissa = static_cast<std::uint64_t>(std::ldexp(Fraction, kMantissaBits));
        GeneralFormat(Value < 0, Mantissa, Exponent - kMantissaBits, Text);
    }
}

// The ASCII text with "." made UTF-16 with the given separator.
std::u16string WithSeparator(const std::string& Text, char16_t DecimalSeparator) {
    std::u16string Wide(Text.begin(), Text.end());
    for (char16_t& C : Wide)
        if (C == u'.') C = DecimalSeparator;
    return Wide;
}

}  // namespace

void AppendFloatGeneral(float Value, std::string& Out) { AppendGeneral<float, 24>(Value, Out); }

void AppendDoubleGeneral(double Value, std::string& Out) { AppendGeneral<double, 53>(Value, Out); }

std::u16string FloatToStrGeneral(float Value, char16_t DecimalSeparator) {
    std::string Text;
    AppendFloatGeneral(Value, Text);
    return WithSeparator(Text, DecimalSeparator);
}

std::u16string DoubleToStrGeneral(double Value, char16_t DecimalSeparator) {
    std::string Text;
    AppendDoubleGeneral(Value, Text);
    return WithSeparator(Text, DecimalSeparator);
}

}  // namespace OSCFormat
