// Our codec against liblo (Debian's liblo-dev), a peer implementation: the
// table of every type and value that liblo knows, and a bounded differential
// run over random messages. For each message our ToOSCBytes, and TOSCWriter
// writing the same values, must equal lo_message_serialise of the same
// message built with lo_message_add_*, and our typed view must read what
// lo_message_deserialise reads.
#include "liblo_peer.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

using oscpeer::TRecipe;
using oscpeer::TValue;

namespace {

// Bits is the raw pattern of the value, not its numeric value: an int32 of -1 is passed as
// 0xFFFFFFFF, in the low 32 bits with the upper half left zero, and a float or double as its IEEE
// 754 bits.
TValue Number(char Tag, std::uint64_t Bits) { return TValue{Tag, Bits, {}, false}; }
// The text goes into Bytes and Bits stays 0. A literal passed here becomes a std::string up to its
// first NUL, so a text with a NUL inside can't be written this way. AsBytes is off unless a case
// asks for it, as the two FromItsBytes cases do.
TValue Text(char Tag, std::string Bytes, bool AsBytes = false) { return TValue{Tag, 0, std::move(Bytes), AsBytes}; }
// The bytes count up from 0xA0, so Blob(3) holds A0 A1 A2 and Blob(64) ends at DF. Neighbouring
// bytes differ and none is zero at the sizes used here, so a swapped byte, or padding taken for
// data, shows up in the comparison.
TValue Blob(std::size_t Size) {
    std::string Bytes;
    for (std::size_t I = 0; I < Size; ++I) Bytes += static_cast<char>(0xA0 + I);
    return TValue{'b', 0, Bytes, false};
}
// The tag alone carries the value, so Bits and Bytes stay empty.
TValue Flag(char Tag) { return TValue{Tag, 0, {}, false}; }

// gtest needs parameter names that are unique within the suite and free of spaces and punctuation,
// so a new Name should keep to the CamelCase of the others.
struct TPeerCase {
    const char* Name;
    TRecipe Recipe;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of TPeerCase.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const TPeerCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Floats are given as bits because a signaling NaN such as 0x7F800001 may turn quiet when it
// passes through a floating-point register. Text and blob lengths sit around the four-byte
// alignment of OSC: "abc" and its terminator fill 4 bytes, "abcd" needs 8, and blobs of 1 to 5
// bytes go through each amount of padding.
const TPeerCase kPeerCases[] = {
    {"Int32Zero", {"/t", {Number('i', 0)}}},
    {"Int32MinusOne", {"/t", {Number('i', 0xFFFFFFFF)}}},
    {"Int32Minimum", {"/t", {Number('i', 0x80000000)}}},
    {"Int32Maximum", {"/t", {Number('i', 0x7FFFFFFF)}}},
    {"FloatOneAndAHalf", {"/t", {Number('f', 0x3FC00000)}}},
    {"FloatQuietNaNWithPayload", {"/t", {Number('f', 0x7FC00123)}}},
    {"FloatSignalingNaN", {"/t", {Number('f', 0x7F800001)}}},
    {"FloatNegativeNaN", {"/t", {Number('f', 0xFFC00000)}}},
    {"FloatInfinity", {"/t", {Number('f', 0x7F800000)}}},
    {"FloatMinusInfinity", {"/t", {Number('f', 0xFF800000)}}},
    {"FloatMinusZero", {"/t", {Number('f', 0x80000000)}}},
    {"FloatSmallestSubnormal", {"/t", {Number('f', 0x00000001)}}},
    {"FloatLargest", {"/t", {Number('f', 0x7F7FFFFF)}}},
    {"StringEmpty", {"/t", {Text('s', "")}}},
    {"StringOfThree", {"/t", {Text('s', "abc")}}},
    {"StringOfFour", {"/t", {Text('s', "abcd")}}},
    {"StringUtf8", {"/t", {Text('s', "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E")}}},
    {"StringFromItsBytes", {"/t", {Text('s', "\xC3\xA9z", true)}}},
    {"BlobEmpty", {"/t", {Blob(0)}}},
    {"BlobOfOne", {"/t", {Blob(1)}}},
    {"BlobOfTwo", {"/t", {Blob(2)}}},
    {"BlobOfThree", {"/t", {Blob(3)}}},
    {"BlobOfFour", {"/t", {Blob(4)}}},
    {"BlobOfFive", {"/t", {Blob(5)}}},
    {"BlobOfSixtyFour", {"/t", {Blob(64)}}},
    {"Int64Minimum", {"/t", {Number('h', 0x8000000000000000)}}},
    {"Int64Maximum", {"/t", {Number('h', 0x7FFFFFFFFFFFFFFF)}}},
    {"Int64MinusOne", {"/t", {Number('h', 0xFFFFFFFFFFFFFFFF)}}},
    {"TimeTagZero", {"/t", {Number('t', 0)}}},
    {"TimeTagImmediately", {"/t", {Number('t', 1)}}},
    {"TimeTagAllOnes", {"/t", {Number('t', 0xFFFFFFFFFFFFFFFF)}}},
    {"TimeTagSecondsAndFraction", {"/t", {Number('t', 0x83AA7E8080000000)}}},
    {"DoubleOneAndAHalf", {"/t", {Number('d', 0x3FF8000000000000)}}},
    {"DoubleNaNWithPayload", {"/t", {Number('d', 0x7FF8000000000001)}}},
    {"DoubleSignalingNaN", {"/t", {Number('d', 0x7FF0000000000001)}}},
    {"DoubleInfinity", {"/t", {Number('d', 0x7FF0000000000000)}}},
    {"DoubleMinusInfinity", {"/t", {Number('d', 0xFFF0000000000000)}}},
    {"DoubleMinusZero", {"/t", {Number('d', 0x8000000000000000)}}},
    {"DoubleSmallestSubnormal", {"/t", {Number('d', 1)}}},
    {"SymbolEmpty", {"/t", {Text('S', "")}}},
    {"SymbolOfThree", {"/t", {Text('S', "sym")}}},
    {"SymbolOfFour", {"/t", {Text('S', "abcd")}}},
    {"SymbolFromItsBytes", {"/t", {Text('S', "\xE2\x82\xAC", true)}}},
    {"CharLetter", {"/t", {Number('c', 'a')}}},
    {"CharZero", {"/t", {Number('c', 0)}}},
    {"CharHighByte", {"/t", {Number('c', 0xE9)}}},
    {"CharAllOnes", {"/t", {Number('c', 0xFF)}}},
    {"MidiNoteOn", {"/t", {Number('m', 0x00903C7F)}}},
    {"MidiAllOnes", {"/t", {Number('m', 0xFFFFFFFF)}}},
    {"True", {"/t", {Flag('T')}}},
    {"False", {"/t", {Flag('F')}}},
    {"Nil", {"/t", {Flag('N')}}},
    {"Infinitum", {"/t", {Flag('I')}}},
    {"NoArguments", {"/t", {}}},
    {"EmptyAddress", {"", {Number('i', 1)}}},
    {"RootAddress", {"/", {Flag('T')}}},
    {"Utf8Address", {"/\xC3\xA9t\xC3\xA9/\xF0\x9F\x8E\xB5", {Number('i', 2)}}},
    {"EveryType",
     {"/every/type",
      {Number('i', 0xFFFFFFFE), Number('f', 0x3F000000), Text('s', "str"), Blob(2), Number('h', 0xFFFFFFFFFFFFFFFD),
       Number('t', 0x0000000200000001), Number('d', 0xC000000000000000), Text('S', "sy"), Number('c', 'z'),
       Number('m', 0x01020304), Flag('T'), Flag('F'), Flag('N'), Flag('I')}}},
};

class LibloTypeTable : public ::testing::TestWithParam<TPeerCase> {};

TEST_P(LibloTypeTable, SameBytesAsLibloAndReadAlike) {
    const TRecipe& Recipe = GetParam().Recipe;
    const OSCUtils::TBytes Ours = oscpeer::EncodeOurs(Recipe);
    const std::optional<OSCUtils::TBytes> Theirs = oscpeer::EncodeLiblo(Recipe);
    bool HasEmptyBlob = false;
    // One empty blob anywhere marks the whole recipe, since the comparison is of whole messages
    // and not of single arguments.
    for (const TValue& V : Recipe.Values) HasEmptyBlob = HasEmptyBlob || (V.Tag == 'b' && V.Bytes.empty());
    if (HasEmptyBlob) {
        // liblo makes no empty blob; it reads ours and writes it back alike.
        EXPECT_FALSE(Theirs.has_value());
    } else {
        // This has to be an ASSERT: it leaves the test before the next line dereferences an empty
        // optional.
        ASSERT_TRUE(Theirs.has_value());
        EXPECT_EQ(osctest::ToHex(Ours), osctest::ToHex(*Theirs));
    }
    // From here on the checks need only our own bytes, so they also cover the recipes for which
    // there is nothing from liblo to compare with.
    EXPECT_EQ(osctest::ToHex(oscpeer::WriteOurs(Recipe)), osctest::ToHex(Ours));
    EXPECT_EQ(oscpeer::CompareReading(Recipe, Ours), "");
}

INSTANTIATE_TEST_SUITE_P(Types, LibloTypeTable, ::testing::ValuesIn(kPeerCases), testnames::TCaseName());

// Random valid messages of every liblo type, from fixed seeds: 4 x 5,000
// messages of 0 to 12 arguments.
TEST(LibloDifferential, RandomMessagesOfEveryType) {
    constexpr int kMessagesPerSeed = 5000;
    // A tag that was never drawn reads as 0 through operator[], so it fails the threshold at the
    // end instead of being passed over.
    std::map<char, int> Tags;
    int EmptyTexts = 0, NonAsciiTexts = 0, EmptyBlobs = 0, LongBlobs = 0;
    for (std::uint64_t Seed : {1u, 2u, 3u, 4u}) {
        oscpeer::TSeededBits Bits(Seed);
        for (int I = 0; I < kMessagesPerSeed; ++I) {
            const TRecipe Recipe = oscpeer::DrawRecipe(Bits);
            const std::string Difference = oscpeer::CheckAgainstLiblo(Recipe);
            // ASSERT ends the run at the first difference, so one fault doesn't print thousands of
            // reports. The seed, index and recipe in the message identify the case.
            ASSERT_EQ(Difference, "") << "seed " << Seed << ", message " << I << ": " << oscpeer::Describe(Recipe);
            // The writer writes what the packet objects write, which liblo
            // writes too.
            ASSERT_EQ(osctest::ToHex(oscpeer::WriteOurs(Recipe)), osctest::ToHex(oscpeer::EncodeOurs(Recipe)))
                << "seed " << Seed << ", message " << I << ": " << oscpeer::Describe(Recipe);
            // Only messages that passed both checks are counted, so the totals below speak of
            // compared messages and not merely drawn ones.
            for (const TValue& V : Recipe.Values) {
                ++Tags[V.Tag];
                const bool IsText = V.Tag == 's' || V.Tag == 'S';
                EmptyTexts += IsText && V.Bytes.empty();
                // This adds one for each byte of 0x80 or more, not one for each text: a single
                // two-byte UTF-8 character adds 2. The cast matters where char is signed, since
                // 0xC3 would be -61 there and never reach 0x80.
                for (char C : V.Bytes) NonAsciiTexts += IsText && static_cast<unsigned char>(C) >= 0x80;
                EmptyBlobs += V.Tag == 'b' && V.Bytes.empty();
                // Only a length of exactly 64 counts, so a change to the blob sizes that
                // DrawRecipe draws can bring this total to 0.
                LongBlobs += V.Tag == 'b' && V.Bytes.size() == 64;
            }
        }
    }
    // The run reached every type and the edges of texts and blobs.
    for (char Tag : oscpeer::kLibloTags) EXPECT_GT(Tags[Tag], 1000) << Tag;
    EXPECT_GT(EmptyTexts, 100);
    EXPECT_GT(NonAsciiTexts, 100);
    EXPECT_GT(EmptyBlobs, 10);
    EXPECT_GT(LongBlobs, 10);
}

}  // namespace
