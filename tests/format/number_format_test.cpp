// The general number format of floats and doubles, against an independent
// reference built on the C library's exact printf.
#include "OSCFormat.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using OSCFormat::DoubleToStrGeneral;
using OSCFormat::FloatToStrGeneral;

namespace {

std::string Narrow(const std::u16string& Text) {
    std::string Result;
    for (char16_t C : Text) Result += C < 0x80 ? static_cast<char>(C) : '?';
    return Result;
}

float FromBits(std::uint32_t Bits) { return std::bit_cast<float>(Bits); }
double FromBits64(std::uint64_t Bits) { return std::bit_cast<double>(Bits); }

// A slower, independent way to the same text: the exact expansion from the C
// library's printf (exact on glibc), rounded half-up on the digit string.
// A float passes through a double exactly.
std::string Reference(double Value, char Separator = '.') {
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
    if (Value == 0) return "0";
    char Buffer[1024];
    std::snprintf(Buffer, sizeof(Buffer), "%.800e", std::fabs(Value));
    const std::string Text = Buffer;
    const std::size_t EPos = Text.find('e');
    std::string Digits = Text.substr(0, 1) + Text.substr(2, EPos - 2);
    int Exponent = std::stoi(Text.substr(EPos + 1)) + 1;  // 0.Digits * 10^Exponent
    // The 801 digits printed are the whole exact expansion of any double.
    const bool Up = Digits[15] >= '5';
    Digits.resize(15);
    if (Up) {
        std::string Sum = "0" + Digits;
        for (std::size_t I = Sum.size(); I-- > 0;) {
            if (Sum[I] == '9') {
                Sum[I] = '0';
            } else {
                ++Sum[I];
                break;
            }
        }
        if (Sum[0] == '1') {
            Digits = Sum.substr(0, 15);
            ++Exponent;
        } else {
            Digits = Sum.substr(1);
        }
    }
    Digits.erase(Digits.find_last_not_of('0') + 1);
    std::string Result = Value < 0 ? "-" : "";
    if (Exponent >= -3 && Exponent <= 15) {
        // Place the digits in a long run of zeros and cut the number out.
        const std::string Run = std::string(4, '0') + Digits + std::string(16, '0');
        const std::size_t Point = 4 + static_cast<std::size_t>(Exponent);  // index in Run
        std::string Whole = Run.substr(0, Point);
        Whole.erase(0, std::min(Whole.find_first_not_of('0'), Whole.size() - 1));
        std::string Fraction = Run.substr(Point);
        Fraction.erase(Fraction.find_last_not_of('0') + 1);
        Result += Whole;
        if (!Fraction.empty()) Result += Separator + Fraction;
    } else {
        Result += Digits.substr(0, 1);
        if (Digits.size() > 1) Result += Separator + Digits.substr(1);
        Result += "E" + std::to_string(Exponent - 1);
    }
    return Result;
}

}  // namespace

struct TFloatCase {
    const char* Name;
    float Value;
    const char* Text;
};

void PrintTo(const TFloatCase& Case, std::ostream* Out) { *Out << Case.Name; }

class FloatFormatCases : public ::testing::TestWithParam<TFloatCase> {};

TEST_P(FloatFormatCases, FullStop) { EXPECT_EQ(Narrow(FloatToStrGeneral(GetParam().Value, u'.')), GetParam().Text); }

TEST_P(FloatFormatCases, ReferenceAgrees) { EXPECT_EQ(Reference(GetParam().Value), GetParam().Text); }

// The worked examples of the format, then the edges of the value range, the
// boundaries between the fixed and the scientific form, and rounding.
INSTANTIATE_TEST_SUITE_P(
    Values, FloatFormatCases,
    ::testing::Values(
        TFloatCase{"OneAndAHalf", 1.5f, "1.5"}, TFloatCase{"OneTenth", 0.1f, "0.100000001490116"},
        TFloatCase{"OneThousandth", 0.001f, "0.00100000004749745"},
        TFloatCase{"OneTenThousandth", 0.0001f, "9.99999974737875E-5"},
        TFloatCase{"OneThird", 1.0f / 3.0f, "0.333333343267441"}, TFloatCase{"Int123456789", 123456789.0f, "123456792"},
        TFloatCase{"Ten15", 1e15f, "999999986991104"}, TFloatCase{"Ten16", 1e16f, "1.00000002725642E16"},
        TFloatCase{"Ten20", 1e20f, "1.00000002004088E20"}, TFloatCase{"MinusTwoAndAHalf", -2.5f, "-2.5"},
        TFloatCase{"Zero", 0.0f, "0"}, TFloatCase{"NegativeZero", -0.0f, "0"},
        TFloatCase{"NaN", std::numeric_limits<float>::quiet_NaN(), "NAN"},
        TFloatCase{"NegativeNaN", -std::numeric_limits<float>::quiet_NaN(), "NAN"},
        TFloatCase{"SignallingNaN", FromBits(0x7FA00000u), "NAN"},
        TFloatCase{"Infinity", std::numeric_limits<float>::infinity(), "INF"},
        TFloatCase{"NegativeInfinity", -std::numeric_limits<float>::infinity(), "-INF"},
        TFloatCase{"Max", FLT_MAX, "3.40282346638529E38"}, TFloatCase{"NegativeMax", -FLT_MAX, "-3.40282346638529E38"},
        TFloatCase{"SmallestNormal", FLT_MIN, "1.17549435082229E-38"},
        TFloatCase{"LargestSubnormal", FromBits(0x007FFFFFu), "1.17549421069244E-38"},
        TFloatCase{"Subnormal1em40", 1e-40f, "9.99994610111476E-41"},
        TFloatCase{"TrueMin", FromBits(1u), "1.40129846432482E-45"},
        TFloatCase{"NegativeTrueMin", -FromBits(1u), "-1.40129846432482E-45"},
        // E = -3, the smallest fixed exponent, against E = -4 above.
        TFloatCase{"ExponentMinus3", 0.000123f, "0.00012300000526011"},
        TFloatCase{"ExponentMinus3Top", 0.000999f, "0.000999000039882958"},
        // E = 15, the largest fixed exponent; E = 16 is scientific.
        TFloatCase{"Exponent15", 1e14f, "100000000376832"}, TFloatCase{"Exponent16", 4e15f, "3.99999994796442E15"},
        TFloatCase{"TwoTo63", 9223372036854775808.0f, "9.22337203685478E18"},
        TFloatCase{"TenToThe37", 1e38f, "9.99999968028569E37"},
        // Whole numbers shorter than their exponent are padded with zeros.
        TFloatCase{"Hundred", 100.0f, "100"}, TFloatCase{"Ten10", 1e10f, "10000000000"},
        TFloatCase{"TwoTo24", 16777216.0f, "16777216"}, TFloatCase{"MinusSeven", -7.0f, "-7"},
        TFloatCase{"Half", 0.5f, "0.5"}, TFloatCase{"JustBelowOne", FromBits(0x3F7FFFFFu), "0.999999940395355"},
        TFloatCase{"NegativeSmall", -0.0001f, "-9.99999974737875E-5"},
        TFloatCase{"RoundsUp", 123.456f, "123.456001281738"},
        // Exact ties: the 16th and last digit is 5 and rounds up.
        TFloatCase{"TieUp", 2048.000244140625f, "2048.00024414063"},
        TFloatCase{"TieUpAgain", 2048.000732421875f, "2048.00073242188"}),
    testnames::TCaseName());

struct TSeparatorCase {
    float Value;
    char16_t Separator;
    std::u16string Text;
};

void PrintTo(const TSeparatorCase& Case, std::ostream* Out) { *Out << Narrow(Case.Text); }

class FloatSeparatorCases : public ::testing::TestWithParam<TSeparatorCase> {};

TEST_P(FloatSeparatorCases, UsesTheGivenSeparator) {
    EXPECT_EQ(FloatToStrGeneral(GetParam().Value, GetParam().Separator), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(Separators, FloatSeparatorCases,
                         ::testing::Values(TSeparatorCase{1.5f, u',', u"1,5"}, TSeparatorCase{-2.5f, u',', u"-2,5"},
                                           TSeparatorCase{0.001f, u',', u"0,00100000004749745"},
                                           TSeparatorCase{1e16f, u',', u"1,00000002725642E16"},
                                           TSeparatorCase{0.0001f, u',', u"9,99999974737875E-5"},
                                           TSeparatorCase{1e10f, u',', u"10000000000"},       // none written
                                           TSeparatorCase{123456789.0f, u',', u"123456792"},  // no grouping
                                           TSeparatorCase{1.5f, u'\u066B', u"1\u066B5"}),
                         // Named by the text: 1Comma5, 1U066B_5.
                         testnames::NameBy([](const TSeparatorCase& C) { return testnames::NamePart(C.Text); }));

// Floats spread over the whole range of bit patterns, both signs.
TEST(FloatFormatSweep, AgreesWithTheReference) {
    int Checked = 0;
    for (std::uint64_t Bits = 1; Bits < 0x100000000ull; Bits += 20011ull * 13ull) {
        const float Value = FromBits(static_cast<std::uint32_t>(Bits));
        if (std::isnan(Value)) continue;
        ASSERT_EQ(Narrow(FloatToStrGeneral(Value, u'.')), Reference(Value)) << "bits " << std::hex << Bits;
        ++Checked;
    }
    EXPECT_GT(Checked, 10000);
}

// Powers of ten and their neighbours: where the digit count and the form
// change, and where rounding can carry into a new leading digit.
TEST(FloatFormatSweep, PowersOfTenAndNeighbours) {
    for (int Power = -45; Power <= 38; ++Power) {
        const float Near = static_cast<float>(std::pow(10.0L, Power));
        std::uint32_t Bits = std::bit_cast<std::uint32_t>(Near);
        for (std::uint32_t B = Bits > 3 ? Bits - 3 : 1; B <= Bits + 3; ++B) {
            const float Value = FromBits(B);
            if (std::isinf(Value)) continue;
            ASSERT_EQ(Narrow(FloatToStrGeneral(Value, u'.')), Reference(Value)) << "10^" << Power;
            ASSERT_EQ(Narrow(FloatToStrGeneral(-Value, u'.')), Reference(-Value)) << "-10^" << Power;
        }
    }
}

// Floats whose exact expansion has exactly 16 significant digits: the last
// one is then a 5 that must round the 15th digit up, although nothing
// follows it. A conversion that rounds half to even, or that rounds a
// double first, gets about half of these wrong.
TEST(FloatFormatSweep, ExactTiesRoundUp) {
    int Ties = 0;
    for (std::uint32_t Mantissa = (1u << 23) + 1; Mantissa < (1u << 23) + 4001; Mantissa += 2) {
        const float Value = std::ldexp(static_cast<float>(Mantissa), -12);
        char Buffer[256];
        std::snprintf(Buffer, sizeof(Buffer), "%.40e", static_cast<double>(Value));
        std::string Digits = std::string(Buffer, 1) + std::string(Buffer + 2, 40);
        Digits.erase(Digits.find_last_not_of('0') + 1);
        if (Digits.size() != 16) continue;
        ASSERT_EQ(Digits.back(), '5');
        ++Ties;
        std::string Truncated = Digits.substr(0, 15);
        const std::string Text = Narrow(FloatToStrGeneral(Value, u'.'));
        EXPECT_EQ(Text, Reference(Value));
        // The 15th digit printed is one above the truncated one.
        std::string Printed = Text;
        Printed.erase(Printed.find('.'), 1);
        Printed.resize(15, '0');
        EXPECT_NE(Printed, Truncated) << Text;
    }
    EXPECT_GT(Ties, 100);
}

// Rounding that carries through trailing nines, which then disappear as
// trailing zeros.
TEST(FloatFormatSweep, CarryThroughNines) {
    int Found = 0;
    for (std::uint32_t Bits = 0x3F800000u; Bits < 0x3F800000u + 2000000u && Found < 50; ++Bits) {
        const float Value = FromBits(Bits);
        char Buffer[256];
        std::snprintf(Buffer, sizeof(Buffer), "%.40e", static_cast<double>(Value));
        const std::string Digits = std::string(Buffer, 1) + std::string(Buffer + 2, 40);
        if (Digits.compare(13, 2, "99") != 0 || Digits[15] < '5') continue;
        ++Found;
        const std::string Text = Narrow(FloatToStrGeneral(Value, u'.'));
        EXPECT_EQ(Text, Reference(Value));
        EXPECT_LT(Text.size(), 16u) << Text;  // fewer than 15 digits remain
    }
    EXPECT_GT(Found, 10);
}

// ---------------------------------------------------------------------------
// Doubles: the same rules, from the double's own exact value.

struct TDoubleCase {
    const char* Name;
    double Value;
    const char* Text;
};

void PrintTo(const TDoubleCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DoubleFormatCases : public ::testing::TestWithParam<TDoubleCase> {};

TEST_P(DoubleFormatCases, FullStop) {
    EXPECT_EQ(Narrow(DoubleToStrGeneral(GetParam().Value, u'.')), GetParam().Text);
    EXPECT_EQ(Reference(GetParam().Value), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DoubleFormatCases,
    ::testing::Values(TDoubleCase{"TwoAndAHalf", 2.5, "2.5"},
                      // The double nearest 0.1 has 15 correct digits and then more.
                      TDoubleCase{"OneTenth", 0.1, "0.1"}, TDoubleCase{"OneThird", 1.0 / 3.0, "0.333333333333333"},
                      TDoubleCase{"TwoThirds", 2.0 / 3.0, "0.666666666666667"},
                      TDoubleCase{"Pi", 3.141592653589793, "3.14159265358979"},
                      // 0.1 x 10^15 is the largest exponent of the fixed form.
                      TDoubleCase{"Ten14", 1e14, "100000000000000"},
                      TDoubleCase{"AlmostTen15", 999999999999999.0, "999999999999999"},
                      TDoubleCase{"Ten15", 1e15, "1E15"},
                      TDoubleCase{"TwoTo53", 9007199254740992.0, "9.00719925474099E15"},
                      TDoubleCase{"OneThousandth", 0.001, "0.001"}, TDoubleCase{"OneTenThousandth", 0.0001, "0.0001"},
                      TDoubleCase{"OneHundredThousandth", 0.00001, "1E-5"}, TDoubleCase{"NegativeZero", -0.0, "0"},
                      TDoubleCase{"NaN", std::numeric_limits<double>::quiet_NaN(), "NAN"},
                      TDoubleCase{"Infinity", std::numeric_limits<double>::infinity(), "INF"},
                      TDoubleCase{"NegativeInfinity", -std::numeric_limits<double>::infinity(), "-INF"},
                      TDoubleCase{"Max", DBL_MAX, "1.79769313486232E308"},
                      TDoubleCase{"SmallestNormal", DBL_MIN, "2.2250738585072E-308"},
                      TDoubleCase{"TrueMin", FromBits64(1), "4.94065645841247E-324"},
                      TDoubleCase{"NegativeTrueMin", -FromBits64(1), "-4.94065645841247E-324"},
                      // Rounding carries into a new leading digit.
                      TDoubleCase{"AlmostOne", 0.99999999999999994, "1"}, TDoubleCase{"MinusSeven", -7.0, "-7"}),
    testnames::TCaseName());

TEST(DoubleFormat, UsesTheGivenSeparator) {
    EXPECT_EQ(DoubleToStrGeneral(2.5, u','), u"2,5");
    EXPECT_EQ(DoubleToStrGeneral(1.5e-20, u','), u"1,5E-20");
}

// A float and the double of the same value give the same text.
TEST(DoubleFormat, AgreesWithTheFloatFormatOnFloats) {
    for (const float Value : {0.1f, 1e-40f, 3.4e38f, 123.456f, -2.5f, 1e16f})
        EXPECT_EQ(DoubleToStrGeneral(Value, u'.'), FloatToStrGeneral(Value, u'.')) << Value;
}

// Doubles spread over the whole range of bit patterns, both signs, and the
// neighbours of powers of ten.
TEST(DoubleFormatSweep, AgreesWithTheReference) {
    int Checked = 0;
    for (std::uint64_t Bits = 1; Bits < 0xFFF0000000000000ull - 0x0000100000000000ull; Bits += 0x0001234567891235ull) {
        const double Value = FromBits64(Bits);
        if (std::isnan(Value)) continue;
        ASSERT_EQ(Narrow(DoubleToStrGeneral(Value, u'.')), Reference(Value)) << "bits " << std::hex << Bits;
        ++Checked;
    }
    for (int Power = -323; Power <= 308; Power += 7) {
        const std::uint64_t Bits = std::bit_cast<std::uint64_t>(static_cast<double>(std::pow(10.0L, Power)));
        for (std::uint64_t B = Bits - 2; B <= Bits + 2; ++B)
            ASSERT_EQ(Narrow(DoubleToStrGeneral(FromBits64(B), u'.')), Reference(FromBits64(B))) << "10^" << Power;
    }
    EXPECT_GT(Checked, 10000);
}
