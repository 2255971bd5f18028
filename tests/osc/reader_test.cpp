// The read cursor (TOSCReader) and the UTF-8 decoder (DecodeUtf8): every kind
// of read on hand-written bytes, strict and lenient strings, blobs, values by
// their tag, reads cut short at every byte, and an end before the end of the
// data as a bundle element has. Every datagram lies in a heap block of exactly
// its size, so that the sanitizer build reports any read past its end.
#include "OSCUtils.h"
#include "test_support.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace OSCUtils;
using osctest::Hex;
using osctest::ToHex;

namespace {

constexpr std::size_t kToTheEnd = std::numeric_limits<std::size_t>::max();

// Bytes in a heap block of exactly their size.
class TExactBlock {
public:
    explicit TExactBlock(const TBytes& Bytes) : FSize(Bytes.size()), FBlock(new std::uint8_t[Bytes.size()]) {
        if (FSize != 0) std::memcpy(FBlock.get(), Bytes.data(), FSize);
    }
    const std::uint8_t* Data() const { return FBlock.get(); }
    std::size_t Size() const { return FSize; }

private:
    std::size_t FSize;
    std::unique_ptr<std::uint8_t[]> FBlock;
};

std::string Hex32(std::uint32_t Value) {
    char Buffer[12];
    std::snprintf(Buffer, sizeof Buffer, "%08X", static_cast<unsigned>(Value));
    return Buffer;
}

std::string Hex64(std::uint64_t Value) {
    char Buffer[20];
    std::snprintf(Buffer, sizeof Buffer, "%016llX", static_cast<unsigned long long>(Value));
    return Buffer;
}

std::string SpanText(std::span<const std::uint8_t> Bytes) {
    return "<" + ToHex(TBytes(Bytes.begin(), Bytes.end())) + ">";
}

// ---------------------------------------------------------------------------
// The table of reads.

enum class TRead {
    Int32,
    Int64,
    Float,
    Double,
    TimeTag,
    Word32,
    Bytes3,
    String,
    StringLenient,
    Blob,
    Value,
    ValueLenient
};

struct TReadCase {
    const char* Name;
    const char* Data;  // hex
    std::size_t Offset;
    std::size_t End;  // kToTheEnd: the end of the data
    TRead Read;
    char Tag;            // of Value and ValueLenient
    const char* Result;  // the value read, or "error: " and what() of the EOSCDataError
    std::size_t After;   // the offset after a read that succeeds
};

void PrintTo(const TReadCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Performs the read of Case on In: the value as text (numbers in decimal, the
// bits of floats and time tags in hex, texts in quotes, bytes in <hex>).
std::string Perform(TOSCReader& In, const TReadCase& Case) {
    try {
        switch (Case.Read) {
            case TRead::Int32: return std::to_string(In.ReadInt32());
            case TRead::Int64: return std::to_string(In.ReadInt64());
            case TRead::Float: return Hex32(std::bit_cast<std::uint32_t>(In.ReadFloat()));
            case TRead::Double: return Hex64(std::bit_cast<std::uint64_t>(In.ReadDouble()));
            case TRead::TimeTag: return Hex64(In.ReadTimeTag());
            case TRead::Word32: return Hex32(In.ReadWord32());
            case TRead::Bytes3: return SpanText(In.ReadBytes(3));
            case TRead::String: return "\"" + std::string(In.ReadString()) + "\"";
            case TRead::StringLenient: return "\"" + std::string(In.ReadStringLenient()) + "\"";
            case TRead::Blob: return SpanText(In.ReadBlob());
            case TRead::Value: return SpanText(In.ReadValue(Case.Tag));
            case TRead::ValueLenient: return SpanText(In.ReadValueLenient(Case.Tag));
        }
    } catch (const EOSCDataError& Error) {
        return std::string("error: ") + Error.what();
    }
    return "?";
}

constexpr const char* kValuePast = "error: OSC value runs past the end of the data";
constexpr const char* kStringPast = "error: OSC string runs past the end of the data";
constexpr const char* kBlobPast = "error: OSC blob runs past the end of the data";
constexpr const char* kBlobNegative = "error: OSC blob with a negative size";

const TReadCase kReadCases[] = {
    // Numbers, big-endian.
    {"Int32", "0000002A", 0, kToTheEnd, TRead::Int32, 0, "42", 4},
    {"Int32Negative", "FFFFFFFE", 0, kToTheEnd, TRead::Int32, 0, "-2", 4},
    {"Int32AtAnOffset", "AAAAAAAA 80000000", 4, kToTheEnd, TRead::Int32, 0, "-2147483648", 8},
    {"Int32AtAnUnalignedOffset", "AA 01020304", 1, kToTheEnd, TRead::Int32, 0, "16909060", 5},
    {"Int32PastAnEarlyEnd", "00000001 00000002", 4, 6, TRead::Int32, 0, kValuePast, 0},
    {"Int32AtTheEnd", "00000001", 4, kToTheEnd, TRead::Int32, 0, kValuePast, 0},
    {"Int32OffsetPastTheEnd", "00000001", 9, kToTheEnd, TRead::Int32, 0, kValuePast, 0},
    {"Int64", "FFFFFFFF FFFFFFFD", 0, kToTheEnd, TRead::Int64, 0, "-3", 8},
    {"Int64Minimum", "80000000 00000000", 0, kToTheEnd, TRead::Int64, 0, "-9223372036854775808", 8},
    {"Int64PastAnEarlyEnd", "00000000 00000001", 0, 7, TRead::Int64, 0, kValuePast, 0},
    {"Float", "3FC00000", 0, kToTheEnd, TRead::Float, 0, "3FC00000", 4},
    {"FloatNaNPayloadKept", "7FC00123", 0, kToTheEnd, TRead::Float, 0, "7FC00123", 4},
    {"Double", "BFF80000 00000000", 0, kToTheEnd, TRead::Double, 0, "BFF8000000000000", 8},
    {"TimeTag", "00000001 80000000", 0, kToTheEnd, TRead::TimeTag, 0, "0000000180000000", 8},
    {"Word32", "DEADBEEF", 0, kToTheEnd, TRead::Word32, 0, "DEADBEEF", 4},
    {"Bytes", "01020304", 0, kToTheEnd, TRead::Bytes3, 0, "<01 02 03>", 3},
    {"BytesPastAnEarlyEnd", "01020304", 0, 2, TRead::Bytes3, 0, kValuePast, 0},

    // Strict strings: the zero byte and the padding lie before the end, the
    // padding reaching the next multiple of 4 of the absolute index.
    {"String", "61626300", 0, kToTheEnd, TRead::String, 0, "\"abc\"", 4},
    {"StringEmpty", "00000000", 0, kToTheEnd, TRead::String, 0, "\"\"", 4},
    {"StringOfFour", "61626364 00000000", 0, kToTheEnd, TRead::String, 0, "\"abcd\"", 8},
    {"StringOfFourPaddingCut", "61626364 000000", 0, kToTheEnd, TRead::String, 0, kStringPast, 0},
    {"StringWithoutZero", "616263", 0, kToTheEnd, TRead::String, 0, kStringPast, 0},
    {"StringZeroAtAnEarlyEnd", "61626300", 0, 3, TRead::String, 0, kStringPast, 0},
    {"StringPaddingPastAnEarlyEnd", "61626364 00000000", 0, 6, TRead::String, 0, kStringPast, 0},
    {"StringAtTheEnd", "61626300", 4, kToTheEnd, TRead::String, 0, kStringPast, 0},
    {"StringAtAnOffset", "2F610000 78797A00", 4, kToTheEnd, TRead::String, 0, "\"xyz\"", 8},
    // From offset 2, "a" and its zero end at index 4, the next multiple of 4
    // above the zero byte at 3 (counted from the field, it would be 6).
    {"StringAtAnUnalignedOffset", "AAAA 6100 0000", 2, kToTheEnd, TRead::String, 0, "\"a\"", 4},
    // "abc" and its zero fill 4 bytes from offset 2, but the padding must run
    // to index 8.
    {"StringAtAnUnalignedOffsetPaddingCut", "AAAA 61626300", 2, kToTheEnd, TRead::String, 0, kStringPast, 0},
    {"StringAtAnUnalignedOffsetPadded", "AAAA 61626300 0000", 2, kToTheEnd, TRead::String, 0, "\"abc\"", 8},

    // Lenient strings: without a zero the text runs to the end, and the
    // offset may pass the end.
    {"LenientString", "61626300", 0, kToTheEnd, TRead::StringLenient, 0, "\"abc\"", 4},
    {"LenientWithoutZero", "616263", 0, kToTheEnd, TRead::StringLenient, 0, "\"abc\"", 4},
    {"LenientPaddingPastTheEnd", "61626364 00", 0, kToTheEnd, TRead::StringLenient, 0, "\"abcd\"", 8},
    {"LenientStopsAtAnEarlyEnd", "61626364 65666700", 0, 4, TRead::StringLenient, 0, "\"abcd\"", 8},
    {"LenientAtTheEnd", "61626300", 4, kToTheEnd, TRead::StringLenient, 0, "\"\"", 8},
    {"LenientPastTheEnd", "61626300", 9, kToTheEnd, TRead::StringLenient, 0, "\"\"", 12},
    // Without a zero, the end at 3 moves the offset to 4, not to 2 + 4.
    {"LenientAtAnUnalignedOffset", "AAAA 61", 2, kToTheEnd, TRead::StringLenient, 0, "\"a\"", 4},

    // Blobs: the size word, the bytes, zeros up to a multiple of 4.
    {"BlobEmpty", "00000000", 0, kToTheEnd, TRead::Blob, 0, "<>", 4},
    {"BlobOfOne", "00000001 AB000000", 0, kToTheEnd, TRead::Blob, 0, "<AB>", 8},
    {"BlobOfFour", "00000004 01020304", 0, kToTheEnd, TRead::Blob, 0, "<01 02 03 04>", 8},
    {"BlobOfFive", "00000005 01020304 05000000", 0, kToTheEnd, TRead::Blob, 0, "<01 02 03 04 05>", 12},
    {"BlobPaddingCut", "00000005 01020304 05", 0, kToTheEnd, TRead::Blob, 0, kBlobPast, 0},
    {"BlobPaddingPastAnEarlyEnd", "00000005 01020304 05000000", 0, 11, TRead::Blob, 0, kBlobPast, 0},
    {"BlobBytesCut", "00000005 01020304", 0, kToTheEnd, TRead::Blob, 0, kBlobPast, 0},
    {"BlobSizeWordCut", "000000", 0, kToTheEnd, TRead::Blob, 0, kValuePast, 0},
    {"BlobSizeMinusOne", "FFFFFFFF 00000000", 0, kToTheEnd, TRead::Blob, 0, kBlobNegative, 0},
    {"BlobSizeMinimum", "80000000 00000000", 0, kToTheEnd, TRead::Blob, 0, kBlobNegative, 0},
    {"BlobSizeMaximum", "7FFFFFFF 01020304", 0, kToTheEnd, TRead::Blob, 0, kBlobPast, 0},
    // A blob's padding follows its size, not the absolute index (unlike a
    // string's): one byte at index 6 is padded up to index 10, past the end.
    {"BlobAtAnUnalignedOffset", "AAAA 00000001 AB00", 2, kToTheEnd, TRead::Blob, 0, kBlobPast, 0},
    {"BlobAtAnUnalignedOffsetPadded", "AAAA 00000001 AB000000", 2, kToTheEnd, TRead::Blob, 0, "<AB>", 10},

    // Values by their tag: the bytes of a number, a text without its zeros,
    // a blob without its size word and padding; no bytes for the others.
    {"ValueInt32", "0000002A", 0, kToTheEnd, TRead::Value, 'i', "<00 00 00 2A>", 4},
    {"ValueFloat", "3F800000", 0, kToTheEnd, TRead::Value, 'f', "<3F 80 00 00>", 4},
    {"ValueChar", "00000061", 0, kToTheEnd, TRead::Value, 'c', "<00 00 00 61>", 4},
    {"ValueColor", "FF8000FF", 0, kToTheEnd, TRead::Value, 'r', "<FF 80 00 FF>", 4},
    {"ValueMidi", "00903C7F", 0, kToTheEnd, TRead::Value, 'm', "<00 90 3C 7F>", 4},
    {"ValueInt64", "00000000 00000007", 0, kToTheEnd, TRead::Value, 'h', "<00 00 00 00 00 00 00 07>", 8},
    {"ValueDouble", "3FF00000 00000000", 0, kToTheEnd, TRead::Value, 'd', "<3F F0 00 00 00 00 00 00>", 8},
    {"ValueTimeTag", "00000001 00000002", 0, kToTheEnd, TRead::Value, 't', "<00 00 00 01 00 00 00 02>", 8},
    {"ValueString", "61620000", 0, kToTheEnd, TRead::Value, 's', "<61 62>", 4},
    {"ValueSymbol", "73796D00", 0, kToTheEnd, TRead::Value, 'S', "<73 79 6D>", 4},
    {"ValueBlob", "00000002 AABB0000", 0, kToTheEnd, TRead::Value, 'b', "<AA BB>", 8},
    {"ValueTrue", "00000001", 0, kToTheEnd, TRead::Value, 'T', "<>", 0},
    {"ValueFalse", "00000001", 0, kToTheEnd, TRead::Value, 'F', "<>", 0},
    {"ValueNil", "00000001", 0, kToTheEnd, TRead::Value, 'N', "<>", 0},
    {"ValueInfinitum", "00000001", 0, kToTheEnd, TRead::Value, 'I', "<>", 0},
    {"ValueArrayBegin", "00000001", 0, kToTheEnd, TRead::Value, '[', "<>", 0},
    {"ValueArrayEnd", "00000001", 0, kToTheEnd, TRead::Value, ']', "<>", 0},
    {"ValueUnknownTag", "00000001", 0, kToTheEnd, TRead::Value, 'x', "<>", 0},
    {"ValueWithoutBytesAtTheEnd", "", 0, kToTheEnd, TRead::Value, 'T', "<>", 0},
    {"ValueCharCut", "000000", 0, kToTheEnd, TRead::Value, 'c', kValuePast, 0},
    {"ValueTimeTagPastAnEarlyEnd", "00000001 00000002", 0, 4, TRead::Value, 't', kValuePast, 0},
    {"ValueStringWithoutZero", "616263", 0, kToTheEnd, TRead::Value, 's', kStringPast, 0},
    {"ValueSymbolPaddingCut", "61626364 00", 0, kToTheEnd, TRead::Value, 'S', kStringPast, 0},
    {"ValueBlobPaddingCut", "00000005 01020304 05", 0, kToTheEnd, TRead::Value, 'b', kBlobPast, 0},
    {"ValueBlobNegative", "FFFFFFFC 00000000", 0, kToTheEnd, TRead::Value, 'b', kBlobNegative, 0},

    // The lenient values of Decode: texts may run to the end, padding may
    // pass it; numbers and a blob's bytes may not.
    {"LenientValueStringWithoutZero", "616263", 0, kToTheEnd, TRead::ValueLenient, 's', "<61 62 63>", 4},
    {"LenientValueSymbolPaddingCut", "61626364 00", 0, kToTheEnd, TRead::ValueLenient, 'S', "<61 62 63 64>", 8},
    {"LenientValueBlobPaddingCut", "00000005 01020304 05", 0, kToTheEnd, TRead::ValueLenient, 'b', "<01 02 03 04 05>",
     12},
    {"LenientValueBlobBytesCut", "00000005 01020304", 0, kToTheEnd, TRead::ValueLenient, 'b', kValuePast, 0},
    {"LenientValueBlobNegative", "FFFFFFFF", 0, kToTheEnd, TRead::ValueLenient, 'b', kBlobNegative, 0},
    {"LenientValueInt32Cut", "000000", 0, kToTheEnd, TRead::ValueLenient, 'i', kValuePast, 0},
    {"LenientValueDoubleCut", "3FF00000 000000", 0, kToTheEnd, TRead::ValueLenient, 'd', kValuePast, 0},
};

class ReaderTable : public ::testing::TestWithParam<TReadCase> {};

TEST_P(ReaderTable, ReadsTheValueOrRaises) {
    const TReadCase& Case = GetParam();
    const TExactBlock Block(Hex(Case.Data));
    const std::size_t End = Case.End == kToTheEnd ? Block.Size() : Case.End;
    TOSCReader In(Block.Data(), End, Case.Offset);
    EXPECT_EQ(In.End(), End);
    const std::string Result = Perform(In, Case);
    EXPECT_EQ(Result, Case.Result);
    if (Result.rfind("error", 0) != 0) {
        EXPECT_EQ(In.Offset(), Case.After);
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, ReaderTable, ::testing::ValuesIn(kReadCases), testnames::TCaseName());

// What ReadValue accepted, ReadValueUnchecked reads alike: the same bytes and
// the same next offset.
TEST(ReaderUnchecked, ReadsWhatTheCheckedReadAccepted) {
    int Compared = 0;
    for (const TReadCase& Case : kReadCases) {
        if (Case.Read != TRead::Value || std::string_view(Case.Result).rfind("error", 0) == 0) continue;
        const TExactBlock Block(Hex(Case.Data));
        const std::size_t End = Case.End == kToTheEnd ? Block.Size() : Case.End;
        TOSCReader Checked(Block.Data(), End, Case.Offset);
        TOSCReader Unchecked(Block.Data(), End, Case.Offset);
        const std::span<const std::uint8_t> A = Checked.ReadValue(Case.Tag);
        const std::span<const std::uint8_t> B = Unchecked.ReadValueUnchecked(Case.Tag);
        EXPECT_EQ(A.data(), B.data()) << Case.Name;
        EXPECT_EQ(A.size(), B.size()) << Case.Name;
        EXPECT_EQ(Checked.Offset(), Unchecked.Offset()) << Case.Name;
        ++Compared;
    }
    EXPECT_GT(Compared, 15);
}

// ---------------------------------------------------------------------------
// Reads cut short at every byte.

struct TFixedRead {
    const char* Name;
    std::size_t Size;
    std::string (*Read)(TOSCReader&);
};

const TFixedRead kFixedReads[] = {
    {"Int32", 4, [](TOSCReader& In) { return std::to_string(In.ReadInt32()); }},
    {"Word32", 4, [](TOSCReader& In) { return std::to_string(In.ReadWord32()); }},
    {"Float", 4, [](TOSCReader& In) { return std::to_string(In.ReadFloat()); }},
    {"Int64", 8, [](TOSCReader& In) { return std::to_string(In.ReadInt64()); }},
    {"Word64", 8, [](TOSCReader& In) { return std::to_string(In.ReadWord64()); }},
    {"Double", 8, [](TOSCReader& In) { return std::to_string(In.ReadDouble()); }},
    {"TimeTag", 8, [](TOSCReader& In) { return std::to_string(In.ReadTimeTag()); }},
    {"ValueInt32", 4, [](TOSCReader& In) { return SpanText(In.ReadValue('i')); }},
    {"ValueFloat", 4, [](TOSCReader& In) { return SpanText(In.ReadValue('f')); }},
    {"ValueChar", 4, [](TOSCReader& In) { return SpanText(In.ReadValue('c')); }},
    {"ValueColor", 4, [](TOSCReader& In) { return SpanText(In.ReadValue('r')); }},
    {"ValueMidi", 4, [](TOSCReader& In) { return SpanText(In.ReadValue('m')); }},
    {"ValueInt64", 8, [](TOSCReader& In) { return SpanText(In.ReadValue('h')); }},
    {"ValueDouble", 8, [](TOSCReader& In) { return SpanText(In.ReadValue('d')); }},
    {"ValueTimeTag", 8, [](TOSCReader& In) { return SpanText(In.ReadValue('t')); }},
    {"LenientValueInt32", 4, [](TOSCReader& In) { return SpanText(In.ReadValueLenient('i')); }},
    {"LenientValueTimeTag", 8, [](TOSCReader& In) { return SpanText(In.ReadValueLenient('t')); }},
};

void PrintTo(const TFixedRead& Read, std::ostream* Out) { *Out << Read.Name; }

class FixedSizeCut : public ::testing::TestWithParam<TFixedRead> {};

TEST_P(FixedSizeCut, RaisesAtEveryByteShortOfTheValue) {
    const TFixedRead& Read = GetParam();
    for (std::size_t Present = 0; Present < Read.Size; ++Present) {
        // The data ends inside the value ...
        const TExactBlock Block(TBytes(Present, 0x5A));
        TOSCReader In(Block.Data(), Block.Size());
        EXPECT_THROW(Read.Read(In), EOSCDataError) << Present << " bytes";
        // ... or the cursor's end does, before the end of the data, as a
        // bundle element's end does.
        const TExactBlock Longer(TBytes(4 + Read.Size + 4, 0x5A));
        TOSCReader Element(Longer.Data(), 4 + Present, 4);
        EXPECT_THROW(Read.Read(Element), EOSCDataError) << Present << " bytes before the end";
    }
    const TExactBlock Whole(TBytes(Read.Size, 0x01));
    TOSCReader In(Whole.Data(), Whole.Size());
    EXPECT_NO_THROW(Read.Read(In));
    EXPECT_EQ(In.Offset(), Read.Size);
    EXPECT_TRUE(In.AtEnd());
}

INSTANTIATE_TEST_SUITE_P(Reads, FixedSizeCut, ::testing::ValuesIn(kFixedReads), testnames::TCaseName());

// A string field cut at every byte: the strict read raises until the field is
// whole, the lenient read gives what lies before the end and never more.
// Texts of up to 40 bytes, so that the eight-byte scan for the zero byte and
// the longer scan both meet the end.
TEST(StringCut, EveryLengthCutAtEveryByte) {
    for (std::size_t Length = 0; Length <= 40; ++Length) {
        std::string Text;
        for (std::size_t K = 0; K < Length; ++K) Text += static_cast<char>('a' + K % 26);
        const TBytes Field = oscbytes::Str(Text);
        for (std::size_t Cut = 0; Cut <= Field.size(); ++Cut) {
            const TExactBlock Block(TBytes(Field.begin(), Field.begin() + static_cast<std::ptrdiff_t>(Cut)));
            TOSCReader Strict(Block.Data(), Block.Size());
            if (Cut < Field.size()) {
                EXPECT_THROW(Strict.ReadString(), EOSCDataError) << Length << " cut to " << Cut;
            } else {
                EXPECT_EQ(Strict.ReadString(), Text);
                EXPECT_EQ(Strict.Offset(), Field.size());
            }
            TOSCReader Lenient(Block.Data(), Block.Size());
            EXPECT_EQ(Lenient.ReadStringLenient(), Text.substr(0, Cut)) << Length << " cut to " << Cut;
            EXPECT_EQ(Lenient.Offset(), Cut > Length ? Field.size() : OSCStringEnd(Cut)) << Length << " cut to " << Cut;
        }
    }
}

// A blob of five bytes (twelve with its size word and padding) cut at every
// byte.
TEST(BlobCut, EveryByte) {
    const TBytes Field = Hex("00000005 0102030405 000000");
    for (std::size_t Cut = 0; Cut <= Field.size(); ++Cut) {
        const TExactBlock Block(TBytes(Field.begin(), Field.begin() + static_cast<std::ptrdiff_t>(Cut)));
        TOSCReader Strict(Block.Data(), Block.Size());
        TOSCReader Lenient(Block.Data(), Block.Size());
        if (Cut < Field.size()) {
            EXPECT_THROW(Strict.ReadBlob(), EOSCDataError) << Cut;
        } else {
            EXPECT_EQ(SpanText(Strict.ReadBlob()), "<01 02 03 04 05>");
        }
        // The lenient value needs the bytes, not the padding.
        if (Cut < 9) {
            EXPECT_THROW(Lenient.ReadValueLenient('b'), EOSCDataError) << Cut;
        } else {
            EXPECT_EQ(SpanText(Lenient.ReadValueLenient('b')), "<01 02 03 04 05>") << Cut;
            EXPECT_EQ(Lenient.Offset(), 12u);
        }
    }
}

// The cursor's end, as a bundle element's: reads stop there though the data
// goes on, and an offset past it leaves nothing to read.
TEST(ReaderEnd, StopsAtTheEndNotAtTheData) {
    const TExactBlock Block(Hex("00000001 00000002 61626300"));
    TOSCReader In(Block.Data(), 6);
    EXPECT_EQ(In.Remaining(), 6u);
    EXPECT_EQ(In.ReadInt32(), 1);
    EXPECT_EQ(In.Remaining(), 2u);
    EXPECT_FALSE(In.AtEnd());
    EXPECT_THROW(In.ReadInt32(), EOSCDataError);
    EXPECT_EQ(SpanText(In.ReadBytes(2)), "<00 00>");
    EXPECT_TRUE(In.AtEnd());
    EXPECT_EQ(SpanText(In.ReadBytes(0)), "<>");

    In.Seek(10);
    EXPECT_EQ(In.Offset(), 10u);
    EXPECT_EQ(In.Remaining(), 0u);
    EXPECT_TRUE(In.AtEnd());
    EXPECT_THROW(In.ReadBytes(0), EOSCDataError);
    EXPECT_THROW(In.ReadString(), EOSCDataError);
    EXPECT_THROW(In.ReadBlob(), EOSCDataError);
    EXPECT_EQ(In.ReadStringLenient(), "");
    EXPECT_EQ(In.Offset(), 12u);
}

TEST(ReaderEnd, OverASpanAndEmpty) {
    const TBytes Bytes = Hex("2F610000 0000002A");
    TOSCReader In(std::span<const std::uint8_t>(Bytes), 4);
    EXPECT_EQ(In.Data(), Bytes.data());
    EXPECT_EQ(In.End(), 8u);
    EXPECT_EQ(In.ReadInt32(), 42);

    TOSCReader Empty;
    EXPECT_TRUE(Empty.AtEnd());
    EXPECT_THROW(Empty.ReadInt32(), EOSCDataError);
    EXPECT_THROW(Empty.ReadString(), EOSCDataError);
    EXPECT_EQ(Empty.ReadStringLenient(), "");
    EXPECT_EQ(SpanText(Empty.ReadValue('T')), "<>");
}

// The layout of every tag, and the padding helpers.
TEST(ValueLayout, EveryTag) {
    std::string Layouts;
    for (char Tag : std::string_view("ifcrmhdtsSbTFNI[]x")) Layouts += "NABSb"[static_cast<int>(ValueLayout(Tag))];
    EXPECT_EQ(Layouts, "AAAAABBBSSbNNNNNNN");
    EXPECT_EQ(OSCStringEnd(0), 4u);
    EXPECT_EQ(OSCStringEnd(3), 4u);
    EXPECT_EQ(OSCStringEnd(4), 8u);
    EXPECT_EQ(OSCPadded(0), 0u);
    EXPECT_EQ(OSCPadded(1), 4u);
    EXPECT_EQ(OSCPadded(4), 4u);
    EXPECT_EQ(OSCPadded(5), 8u);
}

// ---------------------------------------------------------------------------
// DecodeUtf8.

struct TUtf8Case {
    const char* Name;
    const char* Bytes;  // hex
    bool Valid;
    char32_t Code;  // when valid
    int Length;     // the character's bytes, or the maximal subpart's
};

void PrintTo(const TUtf8Case& Case, std::ostream* Out) { *Out << Case.Name; }

const TUtf8Case kUtf8Cases[] = {
    {"Ascii", "41", true, U'A', 1},
    {"AsciiZero", "00", true, 0, 1},
    {"AsciiLast", "7F", true, 0x7F, 1},
    {"TwoBytesFirst", "C280", true, 0x80, 2},
    {"TwoBytesLast", "DFBF", true, 0x7FF, 2},
    {"ThreeBytesFirst", "E0A080", true, 0x800, 3},
    {"Euro", "E282AC", true, 0x20AC, 3},
    {"BeforeSurrogates", "ED9FBF", true, 0xD7FF, 3},
    {"AfterSurrogates", "EE8080", true, 0xE000, 3},
    {"ThreeBytesLast", "EFBFBF", true, 0xFFFF, 3},
    {"FourBytesFirst", "F0908080", true, 0x10000, 4},
    {"MusicalNote", "F09F8EB5", true, 0x1F3B5, 4},
    {"Last", "F48FBFBF", true, 0x10FFFF, 4},
    {"FollowedByMore", "C3A9 41", true, 0xE9, 2},
    // Overlong forms.
    {"OverlongZero", "C080", false, 0, 1},
    {"OverlongSlash", "C1BF", false, 0, 1},
    {"OverlongThreeBytes", "E08080", false, 0, 1},
    {"OverlongThreeBytesHighest", "E09FBF", false, 0, 1},
    {"OverlongFourBytes", "F0808080", false, 0, 1},
    {"OverlongFourBytesHighest", "F08FBFBF", false, 0, 1},
    // Surrogates.
    {"HighSurrogate", "EDA080", false, 0, 1},
    {"LowSurrogate", "EDBFBF", false, 0, 1},
    // Past U+10FFFF.
    {"PastTheLast", "F4908080", false, 0, 1},
    {"F5", "F5808080", false, 0, 1},
    {"FF", "FF", false, 0, 1},
    // A continuation byte where a character begins.
    {"LoneContinuation", "80", false, 0, 1},
    {"LoneContinuationLast", "BF", false, 0, 1},
    // Cut short at the end of the data: the maximal subpart is what is there.
    {"TwoBytesCut", "C3", false, 0, 1},
    {"ThreeBytesCutToOne", "E2", false, 0, 1},
    {"ThreeBytesCutToTwo", "E282", false, 0, 2},
    {"FourBytesCutToOne", "F0", false, 0, 1},
    {"FourBytesCutToTwo", "F09F", false, 0, 2},
    {"FourBytesCutToThree", "F09F8E", false, 0, 3},
    // Broken by a byte that does not continue it.
    {"TwoBytesBroken", "C341", false, 0, 1},
    {"ThreeBytesBrokenAtTwo", "E241", false, 0, 1},
    {"ThreeBytesBrokenAtThree", "E28241", false, 0, 2},
    {"FourBytesBrokenAtFour", "F09F8E41", false, 0, 3},
    {"FourBytesBrokenByAStart", "F09FC3A9", false, 0, 2},
    {"ThreeBytesCutBySurrogateRange", "EDA0", false, 0, 1},
};

class Utf8Table : public ::testing::TestWithParam<TUtf8Case> {};

TEST_P(Utf8Table, DecodesOrGivesTheMaximalSubpart) {
    const TUtf8Case& Case = GetParam();
    const TExactBlock Block(Hex(Case.Bytes));
    const TUtf8Char C = DecodeUtf8(Block.Data(), Block.Data() + Block.Size());
    EXPECT_EQ(C.Valid, Case.Valid);
    EXPECT_EQ(C.Length, Case.Length);
    if (Case.Valid) {
        EXPECT_EQ(static_cast<std::uint32_t>(C.Code), static_cast<std::uint32_t>(Case.Code));
    }

    // The same from an index inside a text.
    const TBytes Bytes = Hex(Case.Bytes);
    const std::string Text = "xy" + std::string(Bytes.begin(), Bytes.end());
    const TUtf8Char At = DecodeUtf8(Text, 2);
    EXPECT_EQ(At.Valid, C.Valid);
    EXPECT_EQ(At.Length, C.Length);
    EXPECT_EQ(At.Code, C.Code);

    // A text that begins with an invalid sequence is invalid; one valid
    // character alone is a valid text.
    const std::string Alone(Bytes.begin(), Bytes.end());
    if (!Case.Valid) {
        EXPECT_FALSE(IsValidUtf8(Alone));
    } else if (static_cast<std::size_t>(Case.Length) == Bytes.size()) {
        EXPECT_TRUE(IsValidUtf8(Alone));
    }
}

INSTANTIATE_TEST_SUITE_P(Characters, Utf8Table, ::testing::ValuesIn(kUtf8Cases), testnames::TCaseName());

TEST(Utf8, UsableAtCompileTime) {
    static constexpr std::uint8_t kEuro[] = {0xE2, 0x82, 0xAC};
    static_assert(DecodeUtf8(kEuro, kEuro + 3).Code == 0x20AC);
    static_assert(DecodeUtf8(kEuro, kEuro + 2).Length == 2 && !DecodeUtf8(kEuro, kEuro + 2).Valid);
}

TEST(Utf8, IsValidUtf8OnWholeTexts) {
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("plain ASCII"));
    EXPECT_TRUE(IsValidUtf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"));
    EXPECT_FALSE(IsValidUtf8("caf\xC3"));
    EXPECT_FALSE(IsValidUtf8("a\xED\xA0\x80z"));
    EXPECT_FALSE(IsValidUtf8("a\xC0\x80z"));
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));
}

// Utf8ToUtf16 replaces each maximal subpart by one U+FFFD: the sequences of
// the Unicode standard's examples of that practice.
TEST(Utf8, EachMaximalSubpartBecomesOneReplacement) {
    const struct {
        const char* Bytes;
        std::u16string Text;
    } Cases[] = {
        {"61 F1 80 80 E1 80 C2 62 80 63 80 BF 64", u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"C0 AF E0 80 BF F0 81 82 41", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA"},
        {"ED A0 80 ED BF BF ED AF 41", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA"},
        {"F4 91 92 93 FF 41 80 BF 42", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA\uFFFD\uFFFDB"},
        {"E1 80 E2 F0 91 92 F1 BF 41", u"\uFFFD\uFFFD\uFFFD\uFFFDA"},
        {"F0 9F 8E B5 F0 9F 8E", u"\U0001F3B5\uFFFD"},
    };
    for (const auto& Case : Cases) {
        const TExactBlock Block(Hex(Case.Bytes));
        EXPECT_EQ(Utf8ToUtf16(Block.Data(), Block.Size()), Case.Text) << Case.Bytes;
    }
}

}  // namespace
