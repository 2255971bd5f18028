// Wire primitives: encoders, readers, absolute alignment, and what the
// readers do with offsets and arrays that are too short.
#include "OSCUtils.h"
#include "test_support.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <limits>

using namespace OSCUtils;
using osctest::Hex;
using osctest::ToHex;

namespace {

// Pins the primitives byte for byte, mostly through tables of cases whose expected bytes are hex
// strings. The encoder tests loop over a local table and pass both sides through ToHex, so the
// spacing of a literal does not matter and a failure prints readable bytes. The readers take the
// offset by reference, so their tests check two results: what was read and where the offset stands
// afterwards. A successful read moves the offset on to the next item, while a refused one throws
// EOSCDataError and leaves it where it was.
struct IntCase {
    std::int32_t Value;
    const char* Wire;
};

TEST(EncodeOSCInt, BigEndianTwosComplement) {
    // 258 is 0x0102, so its two different low bytes would expose a swapped byte order. The two
    // limits check that the sign bit lands in the first byte.
    const IntCase Cases[] = {{1, "00000001"},
                             {-1, "FFFFFFFF"},
                             {258, "00000102"},
                             {0, "00000000"},
                             {std::numeric_limits<std::int32_t>::min(), "80000000"},
                             {std::numeric_limits<std::int32_t>::max(), "7FFFFFFF"}};
    for (const auto& Case : Cases) EXPECT_EQ(ToHex(EncodeOSCInt(Case.Value)), ToHex(Hex(Case.Wire))) << Case.Value;
}

struct FloatCase {
    float Value;
    const char* Wire;
};

TEST(EncodeOSCFloat, CopiesTheBitPattern) {
    // Bits are compared because values would hide errors: -0.0f equals 0.0f, and a NaN is not even
    // equal to itself. The last row has a NaN payload that must survive unchanged.
    const FloatCase Cases[] = {{1.0f, "3F800000"},
                               {1.5f, "3FC00000"},
                               {-0.0f, "80000000"},
                               {std::numeric_limits<float>::infinity(), "7F800000"},
                               {std::numeric_limits<float>::denorm_min(), "00000001"},
                               {std::bit_cast<float>(0x7FC12345u), "7FC12345"}};
    for (const auto& Case : Cases) EXPECT_EQ(ToHex(EncodeOSCFloat(Case.Value)), ToHex(Hex(Case.Wire)));
}

struct StringCase {
    std::u16string Text;
    const char* Wire;
};

TEST(EncodeOSCString, Utf8WithOneToFourZeros) {
    // At least one zero always follows the text: "abc" takes one to fill 4 bytes, "abcd" takes
    // four and ends at 8. The row with a zero inside needs its explicit length of 5, since a plain
    // literal would stop at "ab"; the encoder keeps that zero and what follows.
    const StringCase Cases[] = {
        {u"", "00000000"},
        {u"abc", "61626300"},
        {u"abcd", "6162636400000000"},
        {u"/test", "2F74657374000000"},
        {u"\u00e9", "C3A90000"},
        {std::u16string(u"ab\0cd", 5), "6162006364000000"},
        {u"\U0001F600", "F09F988000000000"},
        // An unpaired surrogate is written as U+FFFD; the length follows.
        {std::u16string(1, char16_t(0xD800)), "EFBFBD00"},
        {std::u16string(u"a\xDC00"), "61EFBFBD00000000"},
    };
    for (const auto& Case : Cases) EXPECT_EQ(ToHex(EncodeOSCString(Case.Text)), ToHex(Hex(Case.Wire))) << Case.Wire;
}

struct ReadStringCase {
    const char* Name;
    const char* Bytes;
    std::int32_t Offset;
    const char* Expected;
    std::int32_t OffsetAfter;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of the raw bytes of
// the struct.
void PrintTo(const ReadStringCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ReadOSCStringTable : public ::testing::TestWithParam<ReadStringCase> {};

TEST_P(ReadOSCStringTable, ReadsUpToZeroAndAlignsAbsolutely) {
    const auto& Case = GetParam();
    const TBytes Bytes = Hex(Case.Bytes);
    std::int32_t Offset = Case.Offset;
    EXPECT_EQ(ToHex(ReadOSCString(Bytes, Offset)), ToHex(Hex(Case.Expected)));
    EXPECT_EQ(Offset, Case.OffsetAfter);
}

// The offset goes to the first multiple of 4 beyond the place where reading stopped, counted from
// the start of the array. In absolute_alignment the text starts at 6 and its zero is at 9, so the
// offset becomes 12; padding counted from the text would give 10. Without a zero the end of the
// array stops the text, and an offset at or past the end reads as empty but still moves on, as 12
// to 16 and 9 to 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOSCStringTable,
    ::testing::Values(ReadStringCase{"address", "2F74657374000000 2C730000", 0, "2F74657374", 8},
                      ReadStringCase{"tags", "2F74657374000000 2C730000", 8, "2C73", 12},
                      ReadStringCase{"absolute_alignment", "000000000000 616263 00000000000000", 6, "616263", 12},
                      ReadStringCase{"four_bytes", "6162636400000000", 0, "61626364", 8},
                      ReadStringCase{"no_zero", "616263", 0, "616263", 4},
                      ReadStringCase{"at_end", "000000000000000000000000", 12, "", 16},
                      ReadStringCase{"past_end", "00000000", 9, "", 12}, ReadStringCase{"empty_array", "", 0, "", 4},
                      ReadStringCase{"zero_inside", "6162006364000000", 0, "6162", 4},
                      ReadStringCase{"zero_at_offset", "00616200", 0, "", 4}),
    testnames::TCaseName());

TEST(ReadOSCInt, ReversesTheFourBytes) {
    const TBytes Bytes = Hex("0000002A");
    std::int32_t Offset = 0;
    // The result is the value's bytes with the least significant first, not the wire order.
    // ReadOSCFloat gives the same four bytes, so neither reader interprets them.
    EXPECT_EQ(ToHex(ReadOSCInt(Bytes, Offset)), "2A 00 00 00");
    EXPECT_EQ(Offset, 4);
    Offset = 0;
    EXPECT_EQ(ToHex(ReadOSCFloat(Bytes, Offset)), "2A 00 00 00");
    EXPECT_EQ(Offset, 4);
}

TEST(ReadOSCIntValue, ReadsBigEndianSigned) {
    const struct {
        const char* Bytes;
        std::int32_t Offset;
        std::int32_t Value;
    } Cases[] = {
        {"0000002A", 0, 42}, {"FFFFFFFE", 0, -2}, {"00 80000000", 1, std::numeric_limits<std::int32_t>::min()}};
    for (const auto& Case : Cases) {
        std::int32_t Offset = Case.Offset;
        EXPECT_EQ(ReadOSCIntValue(Hex(Case.Bytes), Offset), Case.Value);
        EXPECT_EQ(Offset, Case.Offset + 4);  // no alignment
    }
}

// Too few bytes, or a negative offset: EOSCDataError and the offset unchanged.
struct ShortCase {
    const char* Bytes;
    std::int32_t Offset;
};

void PrintTo(const ShortCase& Case, std::ostream* Out) { *Out << '"' << Case.Bytes << "\" at " << Case.Offset; }

class FourByteReaders : public ::testing::TestWithParam<ShortCase> {};

// The three readers share one Offset, so each check that it is unchanged also makes sure that the
// next reader starts from the intended place.
TEST_P(FourByteReaders, RefuseWhatIsNotThere) {
    const TBytes Bytes = Hex(GetParam().Bytes);
    const std::int32_t Start = GetParam().Offset;
    std::int32_t Offset = Start;
    EXPECT_THROW(ReadOSCInt(Bytes, Offset), EOSCDataError);
    EXPECT_EQ(Offset, Start);
    EXPECT_THROW(ReadOSCFloat(Bytes, Offset), EOSCDataError);
    EXPECT_EQ(Offset, Start);
    EXPECT_THROW(ReadOSCIntValue(Bytes, Offset), EOSCDataError);
    EXPECT_EQ(Offset, Start);
}

// The rows cover an empty array, one byte too few, a start that leaves three bytes, the exact end,
// and offsets far outside. At the largest offset, adding 4 in 32 bits would overflow.
INSTANTIATE_TEST_SUITE_P(Cases, FourByteReaders,
                         ::testing::Values(ShortCase{"", 0}, ShortCase{"000000", 0}, ShortCase{"00000000", 1},
                                           ShortCase{"00000000", 4}, ShortCase{"00000000", 100},
                                           ShortCase{"00000000", -1},
                                           ShortCase{"00000000", std::numeric_limits<std::int32_t>::min()},
                                           ShortCase{"00000000", std::numeric_limits<std::int32_t>::max()}),
                         testnames::NameBy([](const ShortCase& C) {
                             // Test names within a suite must be unique, so a new row needs a pair
                             // of byte count and offset that no other row has.
                             return testnames::NamePart(Hex(C.Bytes).size()) + "Bytes_At" +
                                    testnames::NamePart(C.Offset);
                         }));

TEST(ReadOSCString, RefusesNegativeOffsets) {
    const TBytes Bytes = Hex("61620000");
    // -4 is a multiple of 4, so a negative offset is refused even when it is aligned.
    for (std::int32_t Start : {-1, -4, std::numeric_limits<std::int32_t>::min()}) {
        std::int32_t Offset = Start;
        EXPECT_THROW(ReadOSCString(Bytes, Offset), EOSCDataError);
        EXPECT_EQ(Offset, Start);
    }
}

TEST(ReadOSCString, RefusesAnOffsetThatWouldLeaveThe32BitRange) {
    const TBytes Bytes = Hex("61620000");
    // This is 2147483646, and the next multiple of 4 is 2147483648, one more than the type can
    // hold.
    std::int32_t Offset = std::numeric_limits<std::int32_t>::max() - 1;
    EXPECT_THROW(ReadOSCString(Bytes, Offset), EOSCDataError);
    EXPECT_EQ(Offset, std::numeric_limits<std::int32_t>::max() - 1);
    // The last offset whose next multiple of 4 still fits.
    Offset = std::numeric_limits<std::int32_t>::max() - 4;
    // 2147483643 moves on to 2147483644. The offset lies far past the four bytes, yet unlike the
    // four-byte readers this one returns an empty text instead of throwing.
    EXPECT_TRUE(ReadOSCString(Bytes, Offset).empty());
    EXPECT_EQ(Offset, std::numeric_limits<std::int32_t>::max() - 3);
}

TEST(Readers, ReturnCopiesAndLeaveTheArrayAlone) {
    TBytes Bytes = Hex("61620000 0000002A");
    const TBytes Before = Bytes;
    std::int32_t Offset = 0;
    TBytes Text = ReadOSCString(Bytes, Offset);
    // Depends on the read before it, which leaves the offset at 4, where the integer starts.
    TBytes Value = ReadOSCInt(Bytes, Offset);
    Text[0] = 0xFF;
    Value[0] = 0xFF;
    EXPECT_EQ(Bytes, Before);
}

}  // namespace
