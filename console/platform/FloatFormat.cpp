/*
 * Turns a float into text without floating-point rounding. The value is split into an integer
 * mantissa and a power of two, which a small big-integer class expands into all of its decimal
 * digits. Those digits are then rounded as text, and the position of the decimal point, tracked
 * separately, selects the fixed or the scientific layout.
 */
#include "platform/FloatFormat.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace Platform {

namespace {

constexpr int KSignificantDigits = 15;
constexpr std::uint32_t KLimbBase = 1000000000u;  // nine decimal digits per limb

// A non-negative integer in base 10^9, least significant limb first.
class TBigDecimal {
public:
    // Two limbs are enough: a 32-bit value divided by the base is at most 4.
    explicit TBigDecimal(std::uint32_t Value) {
        if (Value >= KLimbBase) {
            FLimbs.push_back(Value % KLimbBase);
            FLimbs.push_back(Value / KLimbBase);
        } else {
            FLimbs.push_back(Value);
        }
    }

    void Multiply(std::uint32_t Factor) {
        std::uint64_t Carry = 0;
        for (std::uint32_t& Limb : FLimbs) {
            // A limb is below 10^9 and the factor below 2^32, so product and carry fit in 64 bits.
            const std::uint64_t Product = std::uint64_t(Limb) * Factor + Carry;
            Limb = static_cast<std::uint32_t>(Product % KLimbBase);
            Carry = Product / KLimbBase;
        }
        // A loop, because the carry can itself reach the base: 5^13 is above 10^9, so one
        // multiplication may add two limbs.
        while (Carry != 0) {
            FLimbs.push_back(static_cast<std::uint32_t>(Carry % KLimbBase));
            Carry /= KLimbBase;
        }
    }

    // Multiplies by Base^Count in steps that stay within 32 bits.
    void MultiplyPower(std::uint32_t Base, int Count, std::uint32_t Step, int StepCount) {
        // Step must equal Base^StepCount. With 5^13 as the step, a Count of 30 takes two big steps
        // and then four single ones.
        for (; Count >= StepCount; Count -= StepCount) Multiply(Step);
        for (; Count > 0; --Count) Multiply(Base);
    }

    // The decimal digits, most significant first, without leading zeros.
    std::string Digits() const {
        std::string Result = std::to_string(FLimbs.back());
        for (std::size_t I = FLimbs.size() - 1; I-- > 0;) {
            const std::string Part = std::to_string(FLimbs[I]);
            // Lower limbs need their inner zeros back: limbs {5, 1} read "1000000005", not "15".
            Result.append(9 - Part.size(), '0');
            Result += Part;
        }
        return Result;
    }

private:
    std::vector<std::uint32_t> FLimbs;
};

}  // namespace

std::u16string FloatToStrGeneral(float Value, char16_t DecimalSeparator) {
    if (std::isnan(Value)) return u"NAN";
    if (std::isinf(Value)) return Value < 0 ? u"-INF" : u"INF";
    // Zero has to leave here, since the loop that strips factors of two would never end on a zero
    // mantissa.
    if (Value == 0.0f) return u"0";

    // The value is exactly Mantissa * 2^Exponent with an integer mantissa
    // below 2^24; frexp and ldexp on a float are exact.
    int Exponent = 0;
    const float Fraction = std::frexp(std::fabs(Value), &Exponent);  // [0.5, 1)
    std::uint32_t Mantissa = static_cast<std::uint32_t>(std::ldexp(Fraction, 24));
    Exponent -= 24;
    while ((Mantissa & 1u) == 0) {
        Mantissa >>= 1;
        ++Exponent;
    }

    // Exact decimal expansion: Digits * 10^-Shift.
    TBigDecimal Number(Mantissa);
    // For 123.5 the mantissa is 247 and the exponent -1: 247 * 5 gives the digits "1235" with
    // Shift 1, so DecimalExponent becomes 4 - 1 = 3.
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

    if (Digits.size() > KSignificantDigits) {
        const bool RoundUp = Digits[KSignificantDigits] >= '5';
        Digits.resize(KSignificantDigits);
        if (RoundUp) {
            // Adding one to the last kept digit turns trailing nines into zeros and carries into
            // the digit before them.
            int I = KSignificantDigits - 1;
            while (I >= 0 && Digits[I] == '9') Digits[I--] = '0';
            if (I >= 0) {
                ++Digits[I];
            } else {
                // Every kept digit was a nine: the text becomes 1 followed by zeros, still 15
                // digits long, and the value gains a power of ten.
                Digits.insert(Digits.begin(), '1');
                Digits.pop_back();
                ++DecimalExponent;
            }
        }
    }
    while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();

    std::u16string Text;
    if (Value < 0) Text += u'-';
    const int Count = static_cast<int>(Digits.size());
    if (DecimalExponent >= -3 && DecimalExponent <= 15) {
        if (DecimalExponent <= 0) {
            Text += u'0';
            Text += DecimalSeparator;
            // 0.0078125 has the digits "78125" and exponent -2, so two zeros follow the separator.
            Text.append(static_cast<std::size_t>(-DecimalExponent), u'0');
            for (char D : Digits) Text += static_cast<char16_t>(D);
        } else {
            // Zeros dropped earlier are put back up to the decimal point: 120 holds "12" with
            // exponent 3.
            for (int I = 0; I < DecimalExponent; ++I)
                Text += I < Count ? static_cast<char16_t>(Digits[I]) : u'0';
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
        // One digit stands before the separator instead of none, so the power is one lower: 2^-14
        // has exponent -4 and ends in "E-5".
        const int Power = DecimalExponent - 1;
        if (Power < 0) Text += u'-';
        for (char D : std::to_string(Power < 0 ? -Power : Power)) Text += static_cast<char16_t>(D);
    }
    return Text;
}

}  // namespace Platform
