// Integer and float parsing, and UTF-16 <-> UTF-8.
#include "OSCUtils.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace OSCUtils;
using osctest::U16;

namespace {

struct IntCase {
    std::u16string Text;
    std::int32_t Value;
};

// A sign comes before the hex prefix, so "-$10" is -16. Hex digits fill the 32-bit pattern, which
// makes "$FFFFFFFF" -1 and "$80000000" the minimum, while the decimal 2147483648 is out of range
// and appears among the rejected texts.
TEST(StrToInt, Accepts) {
    const IntCase Cases[] = {
        {u"0", 0},
        {u"12", 12},
        {u"+12", 12},
        {u"-12", -12},
        {u"  42", 42},
        {u"\t7", 7},
        {u"007", 7},
        {u"2147483647", 2147483647},
        {u"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {u"$FF", 255},
        {u"0x1f", 31},
        {u"0X1F", 31},
        {u"-$10", -16},
        {u"$FFFFFFFF", -1},
        {u"$80000000", std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& Case : Cases) EXPECT_EQ(StrToInt(Case.Text), Case.Value) << osctest::Narrow(Case.Text);
}

TEST(StrToInt, RejectsWithTheTextInTheMessage) {
    // Blanks are skipped in front of a number but not after it, so "12 " fails although "  42" is
    // accepted. "$1FFFFFFFF" needs 33 bits, and U+FF11 is a digit one outside US-ASCII.
    const std::u16string Cases[] = {u"",
                                    u" ",
                                    u"-",
                                    u"+",
                                    u"1.5",
                                    u"12 ",
                                    u"1e3",
                                    u"abc",
                                    u"2147483648",
                                    u"-2147483649",
                                    u"$",
                                    u"0x",
                                    u"$1FFFFFFFF",
                                    u"$G",
                                    u"--1",
                                    u"\uff11",
                                    u"99999999999999999999"};
    for (const auto& Text : Cases) {
        try {
            StrToInt(Text);
            // Records the failure without leaving the loop, so the remaining texts are still
            // tried. An exception of another type is not caught below and ends the test.
            ADD_FAILURE() << "accepted '" << osctest::Narrow(Text) << "'";
        } catch (const EConvertError& Error) {
            EXPECT_EQ(std::string(Error.what()), "'" + osctest::Narrow(Text) + "' is not a valid integer value");
        }
    }
}

struct FloatCase {
    std::u16string Text;
    char16_t Separator;
    // Wider than double because 1e4000 lies beyond double's range; the table needs a platform
    // whose long double can hold it.
    long double Value;
};

TEST(StrToFloat, Accepts) {
    // Unlike StrToInt, blanks are accepted on both sides. Digits may be absent on one side of the
    // separator, and a value too small to represent, 1e-5000, becomes zero instead of an error.
    const FloatCase Cases[] = {
        {u"1.5", u'.', 1.5L},      {u"1,5", u',', 1.5L},    {u"-1.5", u'.', -1.5L}, {u"+2", u'.', 2.0L},
        {u" 3.25 ", u'.', 3.25L},  {u".5", u'.', 0.5L},     {u"5.", u'.', 5.0L},    {u"1e3", u'.', 1000.0L},
        {u"1.5E-2", u'.', 0.015L}, {u"2e+2", u'.', 200.0L}, {u"0.1", u'.', 0.1L},   {u"1e4000", u'.', 1e4000L},
        {u"1e-5000", u'.', 0.0L},
    };
    for (const auto& Case : Cases) {
        TFormatSettings Fs;
        Fs.DecimalSeparator = Case.Separator;
        // The comparison is exact: where long double is wider than double, parsing 0.1 through a
        // double would already differ from 0.1L.
        EXPECT_EQ(StrToFloat(Case.Text, Fs), Case.Value) << osctest::Narrow(Case.Text);
    }
}

TEST(StrToFloat, RejectsWithTheTextInTheMessage) {
    // Only the configured separator counts, so "1.5" fails under a comma and "1,5" under a point.
    // Overflow raises, as 1e99999 shows, whereas underflow does not.
    const FloatCase Cases[] = {
        {u"", u'.', 0},    {u"1.5", u',', 0},  {u"1,5", u'.', 0},     {u"abc", u'.', 0},
        {u".", u'.', 0},   {u"1..5", u'.', 0}, {u"1e", u'.', 0},      {u"1e+", u'.', 0},
        {u"e5", u'.', 0},  {u"inf", u'.', 0},  {u"nan", u'.', 0},     {u"0x10", u'.', 0},
        {u"1 5", u'.', 0}, {u"--1", u'.', 0},  {u"1e99999", u'.', 0}, {u"\u00e9", u'.', 0},
    };
    for (const auto& Case : Cases) {
        TFormatSettings Fs;
        Fs.DecimalSeparator = Case.Separator;
        try {
            StrToFloat(Case.Text, Fs);
            ADD_FAILURE() << "accepted '" << osctest::Narrow(Case.Text) << "'";
        } catch (const EConvertError& Error) {
            EXPECT_EQ(std::string(Error.what()),
                      "'" + osctest::Narrow(Case.Text) + "' is not a valid floating point value");
        }
    }
}

TEST(StrToFloat, IgnoresTheProcessLocale) {
    // A locale with the comma as decimal separator, when the machine has one.
    const char* Chosen = nullptr;
    // setlocale returns null and changes nothing for a locale that is not installed, so the loop
    // stops at the first one present.
    for (const char* Name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"})
        if ((Chosen = std::setlocale(LC_NUMERIC, Name))) break;
    TFormatSettings Fs;
    EXPECT_EQ(StrToFloat(u"2.5", Fs), 2.5L);
    EXPECT_THROW(StrToFloat(u"2,5", Fs), EConvertError);
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
}

// Shared by both directions: the encoding test goes from Text to Utf8, the decoding test from Utf8
// to Text.
struct Utf8Case {
    const char* Name;
    std::u16string Text;
    const char* Utf8;
};

TEST(Utf16ToUtf8, Encodes) {
    // A surrogate without its partner becomes U+FFFD, the bytes EF BF BD. In high_high_low only
    // the first unit is replaced; the second still pairs with the low one to give U+1F600. The
    // literal in lone_low_then_a is split because the hex escape would otherwise take in the "a".
    const Utf8Case Cases[] = {
        {"ascii", u"abc", "abc"},
        {"two_bytes", u"\u00e9", "\xC3\xA9"},
        {"three_bytes", u"\u20ac", "\xE2\x82\xAC"},
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone_high", std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD"},
        {"lone_low_then_a",
         std::u16string(u"\xDE00"
                        u"a"),
         "\xEF\xBF\xBD"
         "a"},
        {"high_high_low", std::u16string(u"\xD83D\xD83D\xDE00"), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(Utf16ToUtf8(Case.Text), std::string(Case.Utf8)) << Case.Name;
        // US-ASCII runs are encoded several units at a time: each case again
        // at every place within such a run, and in a message's string field.
        for (std::size_t Before = 0; Before <= 9; ++Before) {
            const std::u16string Prefix = std::u16string(u"abcdefghi").substr(0, Before);
            const std::string Expected = std::string("abcdefghi").substr(0, Before) + Case.Utf8 + "wxyz";
            EXPECT_EQ(Utf16ToUtf8(Prefix + Case.Text + u"wxyz"), Expected) << Case.Name << " " << Before;
            TBytes Field = EncodeOSCString(Prefix + Case.Text + u"wxyz");
            // A string field has at least one zero byte and ends on a multiple of four: 7 bytes of
            // text take 8, but 8 take 12.
            EXPECT_EQ(Field.size(), Expected.size() - Expected.size() % 4 + 4) << Case.Name << " " << Before;
            // Drops the terminator and padding so that only the text is compared.
            Field.resize(Expected.size());
            EXPECT_EQ(std::string(Field.begin(), Field.end()), Expected) << Case.Name << " " << Before;
        }
    }
}

TEST(Utf8ToUtf16, DecodesAndReplacesEachBadSequence) {
    // A sequence cut short but valid so far, such as E2 82, yields one U+FFFD. Where the second
    // byte is not allowed after the first, each byte is replaced by itself: ED A0 80 gives three
    // and F4 90 80 80 four.
    const Utf8Case Cases[] = {
        {"ascii", u"abc", "abc"},
        {"two_bytes", u"\u00e9", "\xC3\xA9"},
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"stray_continuation", u"a\uFFFDb",
         "a\x80"
         "b"},
        {"truncated_three", u"\uFFFD", "\xE2\x82"},
        {"truncated_then_ascii", u"\uFFFDx", "\xE2\x82x"},
        {"overlong", u"\uFFFD\uFFFD", "\xC0\xAF"},
        {"surrogate", u"\uFFFD\uFFFD\uFFFD", "\xED\xA0\x80"},
        {"beyond_max", u"\uFFFD\uFFFD\uFFFD\uFFFD", "\xF4\x90\x80\x80"},
        {"invalid_byte", u"\uFFFD", "\xFF"},
        {"max", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& Case : Cases) {
        // Built from a C string, so it ends at the first zero byte and no case can contain one.
        const std::string Bytes = Case.Utf8;
        const TBytes Array(Bytes.begin(), Bytes.end());
        EXPECT_EQ(Utf8ToUtf16(Array), Case.Text) << Case.Name;
        // The overload taking a pointer and a length must agree with the one taking the array.
        EXPECT_EQ(Utf8ToUtf16(Array.data(), Array.size()), Case.Text) << Case.Name;
    }
}

}  // namespace
