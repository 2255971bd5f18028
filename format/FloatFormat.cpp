// The general number format of OSCFormat.h: exact decimal expansion of a
// binary floating-point value, rounded to 15 significant digits.
#include "OSCFormat.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace OSCFormat {

namespace {

constexpr int kSignificantDigits = 15;
constexpr std::uint32_t kLimbBase = 1000000000u;  // nine decimal digits per limb

// A non-negative integer in base 10^9, least significant limb first.
class TBigDecimal {
public:
    explicit TBigDecimal(std::uint64_t Value) {
        do {
            FLimbs.push_back(static_cast<std::uint32_t>(Value % kLimbBase));
            Value /= kLimbBase;
        } while (Value != 0);
    }

    void Multiply(std::uint32_t Factor) {
        std::uint64_t Carry = 0;
        for (std::uint32_t& Limb : FLimbs) {
            const std::uint64_t Product = std::uint64_t(Limb) * Factor + Carry;
            Limb = static_cast<std::uint32_t>(Product % kLimbBase);
            Carry = Product / kLimbBase;
        }
        while (Carry != 0) {
            FLimbs.push_back(static_cast<std::uint32_t>(Carry % kLimbBase));
            Carry /= kLimbBase;
        }
    }

    // Multiplies by Base^Count in steps that stay within 32 bits.
    void MultiplyPower(std::uint32_t Base, int Count, std::uint32_t Step, int StepCount) {
        for (; Count >= StepCount; Count -= StepCount) Multiply(Step);
        for (; Count > 0; --Count) Multiply(Base);
    }

    // The decimal digits, most significant first, without leading zeros.
    std::string Digits() const {
        std::string Result = std::to_string(FLimbs.back());
        for (std::size_t I = FLimbs.size() - 1; I-- > 0;) {
            const std::string Part = std::to_string(FLimbs[I]);
            Result.append(9 - Part.size(), '0');
            Result += Part;
        }
        return Result;
    }

private:
    std::vector<std::uint32_t> FLimbs;
};

// The text of the finite, non-zero value Mantissa * 2^Exponent, negative
// when Negative.
std::u16string GeneralFormat(bool Negative, std::uint64_t Mantissa, int Exponent, char16_t DecimalSeparator) {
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
    std::string Digits = Number.Digits();
    // Value = 0.Digits * 10^DecimalExponent
    int DecimalExponent = static_cast<int>(Digits.size()) - Shift;

    if (Digits.size() > kSignificantDigits) {
        const bool RoundUp = Digits[kSignificantDigits] >= '5';
        Digits.resize(kSignificantDigits);
        if (RoundUp) {
            int I = kSignificantDigits - 1;
            while (I >= 0 && Digits[I] == '9') Digits[I--] = '0';
            if (I >= 0) {
                ++Digits[I];
            } else {
                Digits.insert(Digits.begin(), '1');
                Digits.pop_back();
                ++DecimalExponent;
            }
        }
    }
    while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();

    std::u16string Text;
    if (Negative) Text += u'-';
    const int Count = static_cast<int>(Digits.size());
    if (DecimalExponent >= -3 && DecimalExponent <= 15) {
        if (DecimalExponent <= 0) {
            Text += u'0';
            Text += DecimalSeparator;
            Text.append(static_cast<std::size_t>(-DecimalExponent), u'0');
            for (char D : Digits) Text += static_cast<char16_t>(D);
        } else {
            for (int I = 0; I < DecimalExponent; ++I) Text += I < Count ? static_cast<char16_t>(Digits[I]) : u'0';
            if (Count > DecimalExponent) {
                Text += DecimalSeparator;
                for (int I = DecimalExponent; I < Count; ++I) Text += static_cast<char16_t>(Digits[I]);
            }
        }
    } else {
        Text += static_cast<char16_t>(Digits[0]);
        if (Count > 1) {
            Text += DecimalSeparator;
            for (int I = 1; I < Count; ++I) Text += static_cast<char16_t>(Digits[I]);
        }
        Text += u'E';
        const int Power = DecimalExponent - 1;
        if (Power < 0) Text += u'-';
        for (char D : std::to_string(Power < 0 ? -Power : Power)) Text += static_cast<char16_t>(D);
    }
    return Text;
}

// The special values, or the mantissa and exponent of the exact value:
// frexp and ldexp are exact on a float and on a double.
template <class TValue, int kMantissaBits>
std::u16string ToStrGeneral(TValue Value, char16_t DecimalSeparator) {
    if (std::isnan(Value)) return u"NAN";
    if (std::isinf(Value)) return Value < 0 ? u"-INF" : u"INF";
    if (Value == 0) return u"0";
    int Exponent = 0;
    const TValue Fraction = std::frexp(std::fabs(Value), &Exponent);  // [0.5, 1)
    const auto Mantissa = static_cast<std::uint64_t>(std::ldexp(Fraction, kMantissaBits));
    return GeneralFormat(Value < 0, Mantissa, Exponent - kMantissaBits, DecimalSeparator);
}

}  // namespace

std::u16string FloatToStrGeneral(float Value, char16_t DecimalSeparator) {
    return ToStrGeneral<float, 24>(Value, DecimalSeparator);
}

std::u16string DoubleToStrGeneral(double Value, char16_t DecimalSeparator) {
    return ToStrGeneral<double, 53>(Value, DecimalSeparator);
}

}  // namespace OSCFormat
