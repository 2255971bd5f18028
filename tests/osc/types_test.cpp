// Every OSC type: building a message and its exact wire form, reading it back
// through the typed view (TOSCArguments), the accessors of the wrong type,
// tags that OSC does not define, the old Decode accessors on messages that
// mix the new types with s/i/f, bundle time tags, AsMessage/AsBundle and the
// tree walker.
#include "OSCUtils.h"
#include "test_support.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace OSCUtils;
using osctest::BundleMarker;
using osctest::Hex;
using osctest::ItemText;
using osctest::Join;
using osctest::ToHex;
using osctest::UnpackExact;
using osctest::ViewText;

namespace {

// "/t" and its padding: the address of every message of the tables.
const char* const kAddress = "2F740000";

// Turns the owning pointer that UnpackExact returns into a message reference. A bundle throws, so
// the test fails there instead of reading through a null pointer. The reference belongs to Packet,
// which has to outlive it and the views made from it.
TOSCMessage& MessageOf(const std::unique_ptr<TOSCPacket>& Packet) {
    TOSCMessage* M = Packet->AsMessage();
    if (!M) throw std::runtime_error("not a message");
    return *M;
}

// Copies the bits instead of converting the number, because a NaN with a chosen payload has no
// portable literal: 0x7FC00123 has to reach AddFloat with its low bits intact.
float FloatOf(std::uint32_t Bits) { return std::bit_cast<float>(Bits); }
double DoubleOf(std::uint64_t Bits) { return std::bit_cast<double>(Bits); }
// Gives a span over the vector so that the tables can take prefixes with first(n). Nothing is
// copied, so the vector must live as long as the span. A temporary such as the one of BlobOfZeros
// lasts until the AddBlob call has returned.
std::span<const std::uint8_t> BytesOf(const TBytes& Bytes) { return Bytes; }

// ---------------------------------------------------------------------------
// The table of every type: what is built, its tag string and values on the
// wire (after the address "/t"), and what the typed view reads back.

struct TTypeCase {
    const char* Name;
    // Adds the arguments to an empty message that the test supplies, so the same row can be built
    // afresh by each test that uses it.
    std::function<void(TOSCMessage&)> Build;
    // The address is left out because the test puts kAddress in front. Spaces only separate the
    // 4-byte words for the reader.
    const char* Wire;     // tag string and values, hex
    // Items are separated by spaces and written as depth, colon, tag and value. Floats and doubles
    // appear as their bits in hex, which lets NaNs be compared as text.
    const char* Reading;  // ViewText of the message
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const TTypeCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Five bytes are one more than a word, so the prefixes of 1, 2, 3 and 4 bytes together with the
// whole blob need 3, 2, 1, 0 and 3 bytes of padding.
const TBytes kBlob5 = Hex("AABBCCDDEE");

// To read a row, take StringOfFour: 2C730000 is ",s" padded to four bytes, 61626364 is "abcd", and
// a further word of zeros follows because a string needs at least one zero byte even when its
// length is already a multiple of 4.
const TTypeCase kTypeCases[] = {
    // int32
    {"Int32Zero", [](TOSCMessage& M) { M.AddInteger(0); }, "2C690000 00000000", "0:i=0"},
    {"Int32Minimum", [](TOSCMessage& M) { M.AddInteger(std::numeric_limits<std::int32_t>::min()); },
     "2C690000 80000000", "0:i=-2147483648"},
    {"Int32Maximum", [](TOSCMessage& M) { M.AddInteger(std::numeric_limits<std::int32_t>::max()); },
     "2C690000 7FFFFFFF", "0:i=2147483647"},
    // float32: every bit pattern is kept, NaN payloads and the sign of zero
    {"FloatOneAndAHalf", [](TOSCMessage& M) { M.AddFloat(1.5f); }, "2C660000 3FC00000", "0:f=3FC00000"},
    {"FloatQuietNaNWithPayload", [](TOSCMessage& M) { M.AddFloat(FloatOf(0x7FC00123)); }, "2C660000 7FC00123",
     "0:f=7FC00123"},
    {"FloatSignalingNaN", [](TOSCMessage& M) { M.AddFloat(FloatOf(0x7F800001)); }, "2C660000 7F800001", "0:f=7F800001"},
    {"FloatNegativeNaN", [](TOSCMessage& M) { M.AddFloat(FloatOf(0xFFC00000)); }, "2C660000 FFC00000", "0:f=FFC00000"},
    {"FloatInfinity", [](TOSCMessage& M) { M.AddFloat(std::numeric_limits<float>::infinity()); }, "2C660000 7F800000",
     "0:f=7F800000"},
    {"FloatMinusInfinity", [](TOSCMessage& M) { M.AddFloat(-std::numeric_limits<float>::infinity()); },
     "2C660000 FF800000", "0:f=FF800000"},
    {"FloatMinusZero", [](TOSCMessage& M) { M.AddFloat(-0.0f); }, "2C660000 80000000", "0:f=80000000"},
    {"FloatSmallestSubnormal", [](TOSCMessage& M) { M.AddFloat(std::numeric_limits<float>::denorm_min()); },
     "2C660000 00000001", "0:f=00000001"},
    {"FloatLargest", [](TOSCMessage& M) { M.AddFloat(std::numeric_limits<float>::max()); }, "2C660000 7F7FFFFF",
     "0:f=7F7FFFFF"},
    // strings: one to four zero bytes
    {"StringEmpty", [](TOSCMessage& M) { M.AddString(u""); }, "2C730000 00000000", "0:s=\"\""},
    {"StringOfThree", [](TOSCMessage& M) { M.AddString(u"abc"); }, "2C730000 61626300", "0:s=\"abc\""},
    {"StringOfFour", [](TOSCMessage& M) { M.AddString(u"abcd"); }, "2C730000 61626364 00000000", "0:s=\"abcd\""},
    {"StringUtf8", [](TOSCMessage& M) { M.AddString(u"\u00E9\u20AC\U0001D11E"); },
     "2C730000 C3A9E282 ACF09D84 9E000000", "0:s=\"\u00E9\u20AC\U0001D11E\""},
    {"StringFromItsBytes",
     [](TOSCMessage& M) {
         // The string_view overload takes bytes as they are, and FF FE is not valid UTF-8, so a
         // conversion on the way would show on the wire. The literal is split because "a" and "b"
         // are hex digits and would otherwise be read as part of the \xFE escape.
         M.AddString(
             std::string_view("\xFF\xFE"
                              "ab"));
     },
     "2C730000 FFFE6162 00000000",
     "0:s=\"\xFF\xFE"
     "ab\""},
    // int64
    {"Int64Minimum", [](TOSCMessage& M) { M.AddInt64(std::numeric_limits<std::int64_t>::min()); },
     "2C680000 80000000 00000000", "0:h=-9223372036854775808"},
    {"Int64Maximum", [](TOSCMessage& M) { M.AddInt64(std::numeric_limits<std::int64_t>::max()); },
     "2C680000 7FFFFFFF FFFFFFFF", "0:h=9223372036854775807"},
    {"Int64MinusOne", [](TOSCMessage& M) { M.AddInt64(-1); }, "2C680000 FFFFFFFF FFFFFFFF", "0:h=-1"},
    {"Int64HighAndLowWords", [](TOSCMessage& M) { M.AddInt64(0x0102030405060708); }, "2C680000 01020304 05060708",
     "0:h=72623859790382856"},
    // float64
    {"DoubleOneAndAHalf", [](TOSCMessage& M) { M.AddDouble(1.5); }, "2C640000 3FF80000 00000000",
     "0:d=3FF8000000000000"},
    {"DoubleNaNWithPayload", [](TOSCMessage& M) { M.AddDouble(DoubleOf(0x7FF8000000000001)); },
     "2C640000 7FF80000 00000001", "0:d=7FF8000000000001"},
    {"DoubleSignalingNaN", [](TOSCMessage& M) { M.AddDouble(DoubleOf(0x7FF0000000000001)); },
     "2C640000 7FF00000 00000001", "0:d=7FF0000000000001"},
    {"DoubleInfinity", [](TOSCMessage& M) { M.AddDouble(std::numeric_limits<double>::infinity()); },
     "2C640000 7FF00000 00000000", "0:d=7FF0000000000000"},
    {"DoubleMinusInfinity", [](TOSCMessage& M) { M.AddDouble(-std::numeric_limits<double>::infinity()); },
     "2C640000 FFF00000 00000000", "0:d=FFF0000000000000"},
    {"DoubleMinusZero", [](TOSCMessage& M) { M.AddDouble(-0.0); }, "2C640000 80000000 00000000",
     "0:d=8000000000000000"},
    {"DoubleSmallestSubnormal", [](TOSCMessage& M) { M.AddDouble(std::numeric_limits<double>::denorm_min()); },
     "2C640000 00000000 00000001", "0:d=0000000000000001"},
    // time tags: the 64-bit wire value as it is
    {"TimeTagZero", [](TOSCMessage& M) { M.AddTimeTag(0); }, "2C740000 00000000 00000000", "0:t=0000000000000000"},
    {"TimeTagImmediately", [](TOSCMessage& M) { M.AddTimeTag(kOSCImmediately); }, "2C740000 00000000 00000001",
     "0:t=0000000000000001"},
    {"TimeTagAllOnes", [](TOSCMessage& M) { M.AddTimeTag(~TOSCTimeTag{0}); }, "2C740000 FFFFFFFF FFFFFFFF",
     "0:t=FFFFFFFFFFFFFFFF"},
    {"TimeTagSecondsAndHalf", [](TOSCMessage& M) { M.AddTimeTag(0x83AA7E8080000000); }, "2C740000 83AA7E80 80000000",
     "0:t=83AA7E8080000000"},
    // blobs: a size word, the bytes, zeros up to a multiple of 4
    {"BlobEmpty", [](TOSCMessage& M) { M.AddBlob({}); }, "2C620000 00000000", "0:b="},
    {"BlobOfOne", [](TOSCMessage& M) { M.AddBlob(BytesOf(kBlob5).first(1)); }, "2C620000 00000001 AA000000", "0:b=AA"},
    {"BlobOfTwo", [](TOSCMessage& M) { M.AddBlob(BytesOf(kBlob5).first(2)); }, "2C620000 00000002 AABB0000",
     "0:b=AABB"},
    {"BlobOfThree", [](TOSCMessage& M) { M.AddBlob(BytesOf(kBlob5).first(3)); }, "2C620000 00000003 AABBCC00",
     "0:b=AABBCC"},
    {"BlobOfFour", [](TOSCMessage& M) { M.AddBlob(BytesOf(kBlob5).first(4)); }, "2C620000 00000004 AABBCCDD",
     "0:b=AABBCCDD"},
    {"BlobOfFive", [](TOSCMessage& M) { M.AddBlob(kBlob5); }, "2C620000 00000005 AABBCCDD EE000000", "0:b=AABBCCDDEE"},
    {"BlobOfZeros", [](TOSCMessage& M) { M.AddBlob(BytesOf(Hex("000000"))); }, "2C620000 00000003 00000000",
     "0:b=000000"},
    // symbols: written like strings
    {"SymbolEmpty", [](TOSCMessage& M) { M.AddSymbol(u""); }, "2C530000 00000000", "0:S=\"\""},
    {"SymbolOfThree", [](TOSCMessage& M) { M.AddSymbol(u"sym"); }, "2C530000 73796D00", "0:S=\"sym\""},
    {"SymbolOfFour", [](TOSCMessage& M) { M.AddSymbol(u"abcd"); }, "2C530000 61626364 00000000", "0:S=\"abcd\""},
    {"SymbolFromItsBytes", [](TOSCMessage& M) { M.AddSymbol(std::string_view("\xC3\xA9")); }, "2C530000 C3A90000",
     "0:S=\"\xC3\xA9\""},
    // characters: three zero bytes and the byte, or the whole 32-bit code
    {"CharLetter", [](TOSCMessage& M) { M.AddChar('a'); }, "2C630000 00000061", "0:c=00000061"},
    {"CharZero", [](TOSCMessage& M) { M.AddChar('\0'); }, "2C630000 00000000", "0:c=00000000"},
    {"CharHighByte", [](TOSCMessage& M) { M.AddChar(static_cast<char>(0xE9)); }, "2C630000 000000E9", "0:c=000000E9"},
    {"CharCodeAboveAByte", [](TOSCMessage& M) { M.AddCharCode(U'\U0001F600'); }, "2C630000 0001F600", "0:c=0001F600"},
    {"CharCodeAllOnes", [](TOSCMessage& M) { M.AddCharCode(0xFFFFFFFF); }, "2C630000 FFFFFFFF", "0:c=FFFFFFFF"},
    // colours: 0xRRGGBBAA
    {"ColorOrange", [](TOSCMessage& M) { M.AddColor(0xFF8000FF); }, "2C720000 FF8000FF", "0:r=FF8000FF"},
    {"ColorTransparentBlack", [](TOSCMessage& M) { M.AddColor(0); }, "2C720000 00000000", "0:r=00000000"},
    // MIDI: port, status, data 1, data 2
    {"MidiNoteOn",
     [](TOSCMessage& M) {
         // The four bytes differ from each other, so a swapped field order would change the wire
         // word.
         M.AddMidi({0x00, 0x90, 0x3C, 0x7F});
     },
     "2C6D0000 00903C7F", "0:m=00903C7F"},
    {"MidiAllOnes",
     [](TOSCMessage& M) {
         M.AddMidi({0xFF, 0xFF, 0xFF, 0xFF});
     },
     "2C6D0000 FFFFFFFF", "0:m=FFFFFFFF"},
    // the tags without bytes
    {"True", [](TOSCMessage& M) { M.AddBoolean(true); }, "2C540000", "0:T=true"},
    {"False", [](TOSCMessage& M) { M.AddBoolean(false); }, "2C460000", "0:F=false"},
    {"Nil", [](TOSCMessage& M) { M.AddNil(); }, "2C4E0000", "0:N"},
    {"Infinitum", [](TOSCMessage& M) { M.AddInfinitum(); }, "2C490000", "0:I"},
    // arrays
    {"ArrayEmpty",
     [](TOSCMessage& M) {
         // Brackets are tags without values, so the message ends with its tag string: ",[]" is
         // three characters and one zero byte fills the word.
         M.BeginArray();
         M.EndArray();
     },
     "2C5B5D00", "0:[ 0:]"},
    {"ArraysNested",
     [](TOSCMessage& M) {
         // The tag string is ",[i[s][]]f", ten characters padded to twelve, followed by 1, "x" and
         // 2.0f in that order. In the reading a bracket has the depth of the array around it, so
         // the inner brackets are at 1 and the "x" between them is at 2.
         M.BeginArray();
         M.AddInteger(1);
         M.BeginArray();
         M.AddString(u"x");
         M.EndArray();
         M.BeginArray();
         M.EndArray();
         M.EndArray();
         M.AddFloat(2.0f);
     },
     "2C5B695B 735D5B5D 5D660000 00000001 78000000 40000000", "0:[ 1:i=1 1:[ 2:s=\"x\" 1:] 1:[ 1:] 0:] 0:f=40000000"},
    {"ArraysThreeDeep",
     [](TOSCMessage& M) {
         // The tag string ",[[[T]]]" is exactly eight characters long, so it is followed by a
         // whole word of zeros. This row covers that padding case for a message without any value
         // bytes.
         for (int I = 0; I < 3; ++I) M.BeginArray();
         M.AddBoolean(true);
         for (int I = 0; I < 3; ++I) M.EndArray();
     },
     "2C5B5B5B 545D5D5D 00000000", "0:[ 1:[ 2:[ 3:T=true 2:] 1:] 0:]"},
    // every type in one message: each value starts where the one before ends
    {"EveryTypeInOrder",
     [](TOSCMessage& M) {
         // The tag string has 19 characters and one zero byte, 20 in all. Values of 4 and 8 bytes,
         // padded strings and a padded blob follow each other, so a wrong length for one of them
         // would shift the readings after it.
         M.AddInteger(-2);
         M.AddFloat(0.5f);
         M.AddString(u"str");
         M.AddBlob(BytesOf(kBlob5).first(2));
         M.AddInt64(-3);
         M.AddTimeTag(0x0000000200000001);
         M.AddDouble(-2.0);
         M.AddSymbol(u"sy");
         M.AddChar('z');
         M.AddColor(0x11223344);
         M.AddMidi({1, 2, 3, 4});
         M.AddBoolean(true);
         M.AddBoolean(false);
         M.AddNil();
         M.AddInfinitum();
         M.BeginArray();
         // The value inside the array is the last word on the wire, after those of the arguments
         // outside it: brackets change the depth of an item but not where its bytes lie.
         M.AddInteger(9);
         M.EndArray();
     },
     "2C696673 62687464 5363726D 54464E49 5B695D00 "
     "FFFFFFFE 3F000000 73747200 00000002 AABB0000 FFFFFFFF FFFFFFFD 00000002 00000001 "
     "C0000000 00000000 73790000 0000007A 11223344 01020304 00000009",
     "0:i=-2 0:f=3F000000 0:s=\"str\" 0:b=AABB 0:h=-3 0:t=0000000200000001 0:d=C000000000000000 "
     "0:S=\"sy\" 0:c=0000007A 0:r=11223344 0:m=01020304 0:T=true 0:F=false 0:N 0:I 0:[ 1:i=9 0:]"},
};

// Every typed accessor, with the tags it reads.
struct TAccessor {
    const char* Name;
    // A set of tag characters, not a tag string: it has no comma, and its order means nothing.
    const char* Tags;
    // The value read is thrown away, since only whether the call throws matters here. The lambdas
    // of the table capture nothing, which is what lets them convert to this plain function
    // pointer.
    void (*Read)(const TOSCArgument&);
};

// AsBoolean is the one entry with two tags, because OSC puts the value of a boolean in the tag
// itself. The tags N, I, [ and ] appear in no entry, so on such items all of these accessors are
// expected to throw. A new accessor needs a row here to be checked.
const TAccessor kAccessors[] = {
    {"AsInt32", "i", [](const TOSCArgument& A) { (void)A.AsInt32(); }},
    {"AsFloat", "f", [](const TOSCArgument& A) { (void)A.AsFloat(); }},
    {"AsInt64", "h", [](const TOSCArgument& A) { (void)A.AsInt64(); }},
    {"AsDouble", "d", [](const TOSCArgument& A) { (void)A.AsDouble(); }},
    {"AsTimeTag", "t", [](const TOSCArgument& A) { (void)A.AsTimeTag(); }},
    {"AsString", "s", [](const TOSCArgument& A) { (void)A.AsString(); }},
    {"AsSymbol", "S", [](const TOSCArgument& A) { (void)A.AsSymbol(); }},
    {"AsBlob", "b", [](const TOSCArgument& A) { (void)A.AsBlob(); }},
    {"AsChar", "c", [](const TOSCArgument& A) { (void)A.AsChar(); }},
    {"AsColor", "r", [](const TOSCArgument& A) { (void)A.AsColor(); }},
    {"AsMidi", "m", [](const TOSCArgument& A) { (void)A.AsMidi(); }},
    {"AsBoolean", "TF", [](const TOSCArgument& A) { (void)A.AsBoolean(); }},
};

// Every accessor on every item: the one of the item's type reads, every
// other raises EOSCTypeError.
void ExpectAccessorsByType(const TOSCArguments& View) {
    for (const TOSCArgument& A : View) {
        for (const TAccessor& Accessor : kAccessors) {
            // The assertions below are the same text in each pass of both loops, so the trace is
            // what tells which accessor failed on which item.
            SCOPED_TRACE(std::string(Accessor.Name) + " on " + ItemText(A));
            // Looks the item's tag up in the accessor's set. An 'F' item is found in "TF", so
            // AsBoolean must read it, while the other eleven accessors must raise the type error.
            if (A.Tag() != 0 && std::string_view(Accessor.Tags).find(A.Tag()) != std::string_view::npos)
                EXPECT_NO_THROW(Accessor.Read(A));
            else
                EXPECT_THROW(Accessor.Read(A), EOSCTypeError);
        }
    }
}

// The fixture holds no state. Each TEST_P on it runs once for each row of kTypeCases.
class TypeTable : public ::testing::TestWithParam<TTypeCase> {};

// Checks a row in both directions: the built message must give exactly the expected bytes, and a
// packet unpacked from the expected bytes must read like the built one.
TEST_P(TypeTable, BuildsTheWireFormAndReadsItBack) {
    const TTypeCase& Case = GetParam();
    TOSCMessage Built(u"/t");
    Case.Build(Built);
    const TBytes Expected = Join({Hex(kAddress), Hex(Case.Wire)});
    // Compared as hex text so that a failure shows both byte strings. It is an ASSERT because the
    // readings below mean little once the wire form is wrong.
    ASSERT_EQ(ToHex(Built.ToOSCBytes()), ToHex(Expected));

    // The view of the built message.
    const TOSCArguments BuiltView = Built.Arguments();
    EXPECT_EQ(ViewText(BuiltView), Case.Reading);

    // The view of the hand-written datagram, received.
    auto Packet = UnpackExact(Expected);
    // The view reads bytes held by the packet, so Packet is kept in a named variable until the end
    // of the test.
    const TOSCArguments Received = MessageOf(Packet).Arguments();
    EXPECT_EQ(ViewText(Received), Case.Reading);
    EXPECT_EQ(Received.TypeTags(), BuiltView.TypeTags());
    EXPECT_EQ(Received.Count(), BuiltView.Count());
    EXPECT_EQ(Received.Empty(), BuiltView.Empty());
    // Reading needs no Decode and changes nothing: a second view reads the
    // same.
    EXPECT_FALSE(MessageOf(Packet).IsDecoded());
    // The count is that of decoded or added arguments, which stays at zero here even for rows
    // whose view has items.
    EXPECT_EQ(MessageOf(Packet).ArgumentCount(), 0);
    EXPECT_EQ(ViewText(MessageOf(Packet).Arguments()), Case.Reading);
}

// Runs the accessor table over both kinds of view, one from the built message and one from the
// same message after a round trip, as the type check has to hold for either source.
TEST_P(TypeTable, EveryOtherAccessorRaisesATypeError) {
    TOSCMessage Built(u"/t");
    GetParam().Build(Built);
    ExpectAccessorsByType(Built.Arguments());
    auto Packet = UnpackExact(Built.ToOSCBytes());
    ExpectAccessorsByType(MessageOf(Packet).Arguments());
}

TEST_P(TypeTable, OldAccessorsSeeEveryArgumentInItsWireForm) {
    // Every Add* appends one argument whose stored bytes are its wire form,
    // and TypeTag names it; a message of one value has one argument.
    const TTypeCase& Case = GetParam();
    TOSCMessage Built(u"/t");
    Case.Build(Built);
    const TOSCArguments View = Built.Arguments();
    // The loop uses the position of an item in the view as an index for TypeTag and Argument, so
    // the counts must match first. The brackets of an array count as well: ArrayEmpty has two
    // arguments, both without bytes.
    ASSERT_EQ(Built.ArgumentCount(), static_cast<std::int32_t>(View.Count()));
    TBytes Values;
    std::int32_t Index = 0;
    for (const TOSCArgument& A : View) {
        EXPECT_EQ(Built.TypeTag(Index), std::u16string(1, static_cast<char16_t>(A.Tag()))) << Index;
        const TBytes& Stored = Built.Argument(Index);
        // Joins the stored bytes in order. Tags without a value add nothing, so Values ends up as
        // the value part of the message.
        Values.insert(Values.end(), Stored.begin(), Stored.end());
        ++Index;
    }
    const TBytes Wire = Built.ToOSCBytes();
    // The values are the last part of a message, so the tail of the same length must equal them.
    // For Int32Zero the wire has 12 bytes and Values has 4, which puts the end of the tag string
    // at 8.
    const std::size_t TagsEnd = Wire.size() - Values.size();
    EXPECT_EQ(ToHex(TBytes(Wire.begin() + static_cast<std::ptrdiff_t>(TagsEnd), Wire.end())), ToHex(Values));
}

// A row added to kTypeCases runs through the three TEST_P bodies above without further code.
// GoogleTest needs the resulting names to be unique and made of letters, digits and underscores,
// so row names have to keep to that.
INSTANTIATE_TEST_SUITE_P(Types, TypeTable, ::testing::ValuesIn(kTypeCases), testnames::TCaseName());

// Pins the exact text of the error, which shows both the tag that was found and the type that was
// asked for, so changing the wording means changing this test.
TEST(TypeErrors, NameTheTagAndTheTypeAsked) {
    TOSCMessage M(u"/t");
    M.AddString(u"x");
    const TOSCArguments View = M.Arguments();
    try {
        (void)View.begin()->AsInt32();
        // Reached only when the accessor returned normally. Exceptions of another type are not
        // caught here, and GoogleTest reports them as failures itself.
        ADD_FAILURE() << "no error";
    } catch (const EOSCTypeError& Error) {
        EXPECT_STREQ(Error.what(), "OSC argument of type 's' read as int32");
    }
    // A tag byte outside printable ASCII is shown in hex.
    auto Packet = UnpackExact(Hex("2F740000 2C800000"));
    // The tag string is a comma and the byte 0x80. A tag that is not defined takes no value bytes,
    // so these eight bytes are a complete message.
    try {
        (void)MessageOf(Packet).Arguments().begin()->AsColor();
        ADD_FAILURE() << "no error";
    } catch (const EOSCTypeError& Error) {
        EXPECT_STREQ(Error.what(), "OSC argument of type 0x80 read as colour");
    }
}

// ---------------------------------------------------------------------------
// Tags that OSC does not define are items without a value: they take no
// bytes, so the values after them are read from their own place.

TEST(UnknownTags, AreItemsThatTakeNoBytes) {
    // ",xiZ[" then "\x80" "]s": the int and the string follow each other.
    auto Packet = UnpackExact(Hex("2F740000 2C78695A 5B805D73 00000000 00000007 61620000"));
    // The comma and seven tags fill two words, so a word of zeros ends the tag string. The value 7
    // then belongs to 'i' and the last word to 's', although 'x', 'Z' and 0x80 stand around them.
    // Reserving bytes for one of those would misplace the values.
    const TOSCArguments View = MessageOf(Packet).Arguments();
    // The undefined byte 0x80 lies between the brackets and gets depth 1 like an ordinary item.
    EXPECT_EQ(ViewText(View), "0:x 0:i=7 0:Z 0:[ 1:\x80 0:] 0:s=\"ab\"");
    EXPECT_EQ(View.Count(), 7u);
    std::string Known;
    for (const TOSCArgument& A : View) Known += A.IsKnown() ? '+' : '-';
    // One sign for each item in order, so the result shows which tag was judged wrongly. The
    // brackets count as known although they have no value.
    EXPECT_EQ(Known, "-+-+-++");
    ExpectAccessorsByType(View);
}

TEST(UnknownTags, EveryDefinedTagIsKnown) {
    auto Packet = UnpackExact(Hex("2F740000 2C545B5D 464E4900"));  // ",T[]FNI"
    // The six tags sent have no value bytes, which lets the datagram end with its tag string.
    // Packet is a named variable because the loop reads bytes that it holds.
    for (const TOSCArgument& A : MessageOf(Packet).Arguments()) EXPECT_TRUE(A.IsKnown()) << A.Tag();
    // An argument made without a view has no type, so it must not count as known, and even an
    // accessor that needs no value bytes has to throw.
    TOSCArgument Default;
    EXPECT_FALSE(Default.IsKnown());
    EXPECT_THROW((void)Default.AsBoolean(), EOSCTypeError);
}

// ---------------------------------------------------------------------------
// The view: its edges and its iterator.

TEST(ArgumentView, MessagesWithoutArguments) {
    // No tag string at all, an empty one, and one with only its comma.
    for (const char* Wire : {"2F740000", "2F740000 00000000", "2F740000 2C000000"}) {
        // The three forms differ on the wire but must give the same empty view: the address alone,
        // a tag string of four zero bytes, and a comma with its padding.
        auto Packet = UnpackExact(Hex(Wire));
        const TOSCArguments View = MessageOf(Packet).Arguments();
        EXPECT_TRUE(View.Empty()) << Wire;
        EXPECT_EQ(View.Count(), 0u) << Wire;
        EXPECT_EQ(View.begin(), View.end()) << Wire;
        EXPECT_EQ(View.TypeTags(), "") << Wire;
    }
    // A view made without bytes must still be usable: its begin and end compare equal, so a loop
    // over it does nothing.
    const TOSCArguments Default;
    EXPECT_TRUE(Default.Empty());
    EXPECT_EQ(Default.begin(), Default.end());
    EXPECT_EQ(TOSCMessage(u"/t").Arguments().Count(), 0u);
}

// The 'x' stands where the comma should be. It is dropped without a look at its value and does not
// become an item of an undefined type, so 5 is read by the 'i' that follows.
TEST(ArgumentView, FirstCharacterIsSkippedWhateverItIs) {
    auto Packet = UnpackExact(Hex("2F740000 78690000 00000005"));  // "xi"
    const TOSCArguments View = MessageOf(Packet).Arguments();
    EXPECT_EQ(View.TypeTags(), "i");
    EXPECT_EQ(ViewText(View), "0:i=5");
}

TEST(ArgumentView, MadeDirectlyOverBytesAtAnOffset) {
    const TBytes Data = Hex("DEADBEEF 2C736900 61000000 0000002A");
    // Offset 4 is where the tag string starts, after four unrelated bytes. The constructor takes a
    // plain pointer and size, so Data must outlive the view.
    const TOSCArguments View(Data.data(), Data.size(), 4);
    EXPECT_EQ(ViewText(View), "0:s=\"a\" 0:i=42");
    // An offset at or past the end: no arguments.
    EXPECT_TRUE(TOSCArguments(Data.data(), Data.size(), Data.size()).Empty());
    // An offset beyond the size has to be caught before it is used to work out what is left,
    // because unsigned arithmetic would turn the negative remainder into a huge length.
    EXPECT_TRUE(TOSCArguments(Data.data(), Data.size(), Data.size() + 100).Empty());
}

TEST(ArgumentView, PostIncrementAndArrowReadTheSameItems) {
    TOSCMessage M(u"/t");
    M.AddInteger(1);
    M.AddString(u"two");
    M.AddNil();
    const TOSCArguments View = M.Arguments();
    auto It = View.begin();
    // Post-increment must hand back the old position, and that copy has to stay readable after It
    // has moved on: Before still reads 1 while It already reads "two".
    const auto Before = It++;
    EXPECT_EQ(Before->AsInt32(), 1);
    EXPECT_EQ(It->AsString(), "two");
    ++It;
    EXPECT_EQ(It->Tag(), 'N');
    // The last item is a tag without bytes, so the end must follow from the tags being used up,
    // not only from the values.
    EXPECT_EQ(++It, View.end());
}

// Strings and blobs are returned as views into the packet, not as copies. They are valid only
// while the packet and its bytes are.
TEST(ArgumentView, ValuesPointIntoTheReceivedBytes) {
    const TBytes Wire = Hex("2F740000 2C736200 61626300 00000002 01020000");
    auto Packet = UnpackExact(Wire);
    // The address is taken from the packet's own Bytes(), since that is the buffer the view reads,
    // rather than from the local Wire.
    const std::uint8_t* Data = Packet->Bytes().data();
    const TOSCArguments View = MessageOf(Packet).Arguments();
    auto It = View.begin();
    // The address takes bytes 0 to 3 and the tag string 4 to 7, so the string starts at 8.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(It->AsString().data()), Data + 8);
    ++It;
    // The string ends at 12 and the blob's size word takes 12 to 15, so its first byte is at 16.
    // The pointer must lie past the size word.
    EXPECT_EQ(It->AsBlob().data(), Data + 16);
}

// The view is asked for again after the second argument is added, and must then show both. Whether
// a view taken before the addition can still be used is not covered by this test.
TEST(ArgumentView, BuiltViewFollowsArgumentsAddedLater) {
    TOSCMessage M(u"/t");
    M.AddInteger(1);
    EXPECT_EQ(ViewText(M.Arguments()), "0:i=1");
    M.AddDouble(0.25);
    EXPECT_EQ(ViewText(M.Arguments()), "0:i=1 0:d=3FD0000000000000");
}

TEST(ArgumentView, ReceivedViewShowsWhatArrived) {
    // Arguments added to a received message are not part of what arrived.
    auto Packet = UnpackExact(Hex("2F740000 2C680000 00000000 00000003"));
    TOSCMessage& M = MessageOf(Packet);
    // On a message that was built this would add an item to the view. On a received one the view
    // keeps to the bytes of the datagram, so only the int64 3 is expected.
    M.AddInteger(4);
    EXPECT_EQ(ViewText(M.Arguments()), "0:h=3");
}

// ---------------------------------------------------------------------------
// Decode and its accessors keep their old rules on messages that mix the new
// types with s/i/f: only s/i/f give arguments, in their value form, and
// TypeTag(Index) is the tag string's character at Index + 1, whatever type
// it names. The view's s/i/f items hold the same values.

struct TDecodeMixCase {
    const char* Name;
    std::function<void(TOSCMessage&)> Build;
    // The comma is included because the test starts at index -1, which gives the first character
    // of the tag string.
    const char* Tags;                 // TypeTag(-1), TypeTag(0), ... run together
    // The value form differs from the wire: numbers have their bytes reversed, so 7 is 07000000,
    // and strings have neither terminator nor padding.
    std::vector<const char*> Values;  // Argument(k), hex
    // Filled in for strings too: the first four bytes are read as a little-endian number, so
    // "after", 61 66 74 65 72, gives 0x65746661. Shorter strings act as if followed by zeros.
    std::vector<std::uint32_t> Ints;  // ArgumentAsInt(k), as bits
};

// Serves the same purpose as the overload for TTypeCase: a failing row is printed by its name.
void PrintTo(const TDecodeMixCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Each row places values that Decode must step over next to ones that it must return. A wrong
// length for a skipped type would show up as a wrong value in the s/i/f arguments after it.
const TDecodeMixCase kDecodeMixCases[] = {
    {"BlobWithPaddingBeforeIntAndString",
     [](TOSCMessage& M) {
         // The blob takes a size word, five bytes and three of padding, 12 in all. Skipping only
         // the five bytes of data would make the integer start in the padding.
         M.AddBlob(kBlob5);
         M.AddInteger(7);
         M.AddString(u"after");
     },
     ",bis",
     {"07000000", "6166746572"},
     {7, 0x65746661}},
    {"ArraysAndTagsWithoutBytes",
     [](TOSCMessage& M) {
         M.BeginArray();
         M.AddInteger(-1);
         M.AddBoolean(true);
         M.EndArray();
         M.AddNil();
         M.AddFloat(1.5f);
         M.AddInfinitum();
     },
     ",[iT]NfI",
     {"FFFFFFFF", "0000C03F"},
     {0xFFFFFFFF, 0x3FC00000}},
    {"EightByteValuesBetween",
     [](TOSCMessage& M) {
         // The int64 is all ones and would read as -1 if its bytes were taken for an argument. The
         // one-letter string gives 0x78, as the three bytes it lacks count as zero.
         M.AddInt64(-1);
         M.AddString(u"x");
         M.AddDouble(1.0);
         M.AddInteger(3);
         M.AddTimeTag(~TOSCTimeTag{0});
         M.AddFloat(-0.0f);
     },
     ",hsditf",
     {"78", "03000000", "00000080"},
     {0x78, 3, 0x80000000}},
    {"FourByteValuesAndSymbolBetween",
     [](TOSCMessage& M) {
         // The symbol is written like a string but must not become an argument. The empty string
         // in the middle does become one, with no bytes and the number 0.
         M.AddSymbol(u"symbol");
         M.AddInteger(1);
         M.AddChar('c');
         M.AddString(u"");
         M.AddColor(0xFF0000FF);
         M.AddMidi({9, 8, 7, 6});
         M.AddFloat(FloatOf(0x7FC00001));
     },
     ",Sicsrmf",
     {"01000000", "", "0100C07F"},
     {1, 0, 0x7FC00001}},
    {"OnlyNewTypes",
     [](TOSCMessage& M) {
         // With no s, i or f in the message, Decode must succeed and leave no arguments, while
         // TypeTag still gives the tags.
         M.AddInt64(5);
         M.AddSymbol(u"s");
         M.AddBlob({});
     },
     ",hSb",
     {},
     {}},
    {"NonAsciiStringBetweenBlobs",
     [](TOSCMessage& M) {
         // The blob of three has one byte of padding and the blob of four has none. The two UTF-8
         // bytes C3 BC between them read as the number 0xBCC3.
         M.AddBlob(BytesOf(kBlob5).first(3));
         M.AddString(u"\u00FC");
         M.AddBlob(BytesOf(kBlob5).first(4));
         M.AddInteger(0x01020304);
     },
     ",bsbi",
     {"C3BC", "04030201"},
     {0xBCC3, 0x01020304}},
};

class DecodeMix : public ::testing::TestWithParam<TDecodeMixCase> {};

TEST_P(DecodeMix, OldAccessorsReturnWhatTheyReturnedBefore) {
    const TDecodeMixCase& Case = GetParam();
    TOSCMessage Built(u"/t");
    Case.Build(Built);
    auto Packet = UnpackExact(Built.ToOSCBytes());
    TOSCMessage& M = MessageOf(Packet);
    // Decode fills the arguments used below, so the test stops here if it throws.
    ASSERT_NO_THROW(M.Decode());

    std::string Tags;
    // An empty result marks the first index past the tag string and ends the loop. It starts at -1
    // to take in the comma as well.
    for (std::int32_t I = -1; !M.TypeTag(I).empty(); ++I) Tags += osctest::Narrow(M.TypeTag(I));
    EXPECT_EQ(Tags, Case.Tags);
    ASSERT_EQ(M.ArgumentCount(), static_cast<std::int32_t>(Case.Values.size()));
    // Checks the row itself: the loop below indexes both lists with the same K, so they must have
    // equal length.
    ASSERT_EQ(Case.Ints.size(), Case.Values.size());
    for (std::int32_t K = 0; K < M.ArgumentCount(); ++K) {
        SCOPED_TRACE(K);
        EXPECT_EQ(ToHex(M.Argument(K)), ToHex(Hex(Case.Values[static_cast<std::size_t>(K)])));
        EXPECT_EQ(static_cast<std::uint32_t>(M.ArgumentAsInt(K)), Case.Ints[static_cast<std::size_t>(K)]);
        // Compared as bits, because a NaN is not equal to itself and -0.0 is equal to 0.0. The
        // same expected number serves both accessors, as both take the same four bytes.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(M.ArgumentAsFloat(K)), Case.Ints[static_cast<std::size_t>(K)]);
    }
}

// Compares two ways of reading the same packet, so this test needs no expected values from the
// table. Reading the view after Decode also shows that decoding leaves it usable.
TEST_P(DecodeMix, ViewAgreesWithDecodeOnStringsIntsAndFloats) {
    TOSCMessage Built(u"/t");
    GetParam().Build(Built);
    auto Packet = UnpackExact(Built.ToOSCBytes());
    TOSCMessage& M = MessageOf(Packet);
    M.Decode();
    // The two counters advance at different speeds. For the tags ",hsditf" Position runs over six
    // tags, while K moves only at s, i and f and ends at 3.
    std::int32_t K = 0;
    std::int32_t Position = 0;
    for (const TOSCArgument& A : M.Arguments()) {
        SCOPED_TRACE(ItemText(A));
        // TypeTag counts every tag; the arguments count only s/i/f.
        EXPECT_EQ(M.TypeTag(Position++), std::u16string(1, static_cast<char16_t>(A.Tag())));
        // Position has already been advanced above, so skipping an item here keeps it in step with
        // the view.
        if (A.Tag() != 's' && A.Tag() != 'i' && A.Tag() != 'f') continue;
        // Keeps K inside the decoded arguments if the view should show more s/i/f items than
        // Decode produced.
        ASSERT_LT(K, M.ArgumentCount());
        if (A.Tag() == 's') {
            const TBytes& Value = M.Argument(K);
            EXPECT_EQ(std::string(Value.begin(), Value.end()), A.AsString());
        } else if (A.Tag() == 'i') {
            EXPECT_EQ(M.ArgumentAsInt(K), A.AsInt32());
        } else {
            // Bits are compared because the row with 0x7FC00001 holds a NaN, which would fail an
            // ordinary comparison with itself.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(M.ArgumentAsFloat(K)), std::bit_cast<std::uint32_t>(A.AsFloat()));
        }
        ++K;
    }
    // Catches the opposite mismatch, where Decode produced arguments for which the view had no
    // item.
    EXPECT_EQ(K, M.ArgumentCount());
}

INSTANTIATE_TEST_SUITE_P(Types, DecodeMix, ::testing::ValuesIn(kDecodeMixCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Bundle time tags: the value set is written and read back as it is; an
// unpacked bundle keeps the value it arrived with but is written
// "immediately" unless it is given one to send.

struct TBundleTimeCase {
    const char* Name;
    // Seconds in the upper 32 bits and the fraction of a second in the lower 32, in units of
    // 1/2^32.
    TOSCTimeTag Value;
    const char* Wire;  // the time tag on the wire
};

void PrintTo(const TBundleTimeCase& Case, std::ostream* Out) { *Out << Case.Name; }

class BundleTimeTag : public ::testing::TestWithParam<TBundleTimeCase> {};

// Follows one time tag through a bundle that is built, written, unpacked and written again. The
// value a bundle holds and the value it writes are checked separately, because after unpacking
// they can differ.
TEST_P(BundleTimeTag, SetEncodedUnpackedAndReencoded) {
    const TBundleTimeCase& Case = GetParam();
    TOSCBundle Built;
    Built.SetTimeTag(Case.Value);
    EXPECT_EQ(Built.TimeTag(), Case.Value);
    // A message without arguments, which an unpacked bundle writes again as
    // it arrived.
    Built.Add(std::make_unique<TOSCMessage>(u"/a"));
    // The size word 8 covers the address "/a" with its padding and a tag string that is only a
    // comma, four bytes each.
    const TBytes Element = Hex("00000008 2F610000 2C000000");
    const TBytes Wire = Built.ToOSCBytes();
    ASSERT_EQ(ToHex(Wire), ToHex(Join({BundleMarker(), Hex(Case.Wire), Element})));

    auto Packet = UnpackExact(Wire);
    TOSCBundle* Received = Packet->AsBundle();
    // The lines below read through this pointer, so a null has to end the test here.
    ASSERT_NE(Received, nullptr);
    EXPECT_EQ(Received->TimeTag(), Case.Value);
    // Its message carries the same time in seconds.
    const long double Seconds =
        static_cast<long double>(Case.Value >> 32) + static_cast<long double>(Case.Value & 0xFFFFFFFF) / 4294967296.0L;
    // The comparison is exact, without a tolerance. For 0x0000000100000000 the expected time is
    // 1.0, and a lower half of 0x80000000 would add 0.5.
    EXPECT_EQ(Received->Element(0)->AsMessage()->TimeTag(), Seconds);

    // Written again: "immediately", though the time tag read stays.
    EXPECT_EQ(ToHex(Received->ToOSCBytes()), ToHex(Join({BundleMarker(), Hex("00000000 00000001"), Element})));
    // Encoding must not store the value it writes: the tag that was read is still there
    // afterwards.
    EXPECT_EQ(Received->TimeTag(), Case.Value);
    // Given a time tag, it writes that one.
    Received->SetTimeTag(Case.Value);
    // The value set is the one the bundle already held, so it is the call to SetTimeTag itself
    // that makes the difference. A setter that returned early on an equal value would break this.
    EXPECT_EQ(ToHex(Received->ToOSCBytes()), ToHex(Wire));
}

// The values cover the edges of both halves. HighBitOnly would show a sign problem in the 64-bit
// handling, and SecondsAndFraction has two different halves, so exchanging them would be noticed.
INSTANTIATE_TEST_SUITE_P(Values, BundleTimeTag,
                         ::testing::Values(TBundleTimeCase{"Zero", 0, "00000000 00000000"},
                                           TBundleTimeCase{"Immediately", kOSCImmediately, "00000000 00000001"},
                                           TBundleTimeCase{"AllOnes", ~TOSCTimeTag{0}, "FFFFFFFF FFFFFFFF"},
                                           TBundleTimeCase{"HighBitOnly", 0x8000000000000000, "80000000 00000000"},
                                           TBundleTimeCase{"OneSecond", 0x0000000100000000, "00000001 00000000"},
                                           TBundleTimeCase{"SecondsAndFraction", 0xDEADBEEF01234567,
                                                           "DEADBEEF 01234567"}),
                         testnames::TCaseName());

TEST(BundleTimeTagDefaults, BuiltBundleIsImmediatelyAndNestedBundlesKeepTheirOwn) {
    TOSCBundle Outer;
    // A bundle made by the program starts with this value rather than zero, so it is ready to send
    // without a call to SetTimeTag.
    EXPECT_EQ(Outer.TimeTag(), kOSCImmediately);
    Outer.SetTimeTag(5);
    auto Inner = std::make_unique<TOSCBundle>();
    Inner->SetTimeTag(0x0000000700000000);
    // The outer bundle takes ownership, so Inner is empty after this line and its time tag has to
    // be set before it.
    Outer.Add(std::move(Inner));
    Outer.Add(std::make_unique<TOSCBundle>());
    // Each nested bundle has the size word 0x10: 8 bytes of marker and 8 of time tag. The second
    // one was given no time, so it writes 1 and does not take over the 5 of the bundle around it.
    EXPECT_EQ(ToHex(Outer.ToOSCBytes()), ToHex(Join({BundleMarker(), Hex("00000000 00000005"),                   //
                                                     Hex("00000010"), BundleMarker(), Hex("00000007 00000000"),  //
                                                     Hex("00000010"), BundleMarker(), Hex("00000000 00000001")})));
}

// ---------------------------------------------------------------------------
// AsMessage and AsBundle.

TEST(PacketKinds, AsMessageAndAsBundleNameTheKind) {
    TOSCMessage M(u"/m");
    TOSCBundle B;
    // The calls go through references to the base class, const and non-const, so that both
    // overloads of each method are used.
    TOSCPacket& PM = M;
    TOSCPacket& PB = B;
    const TOSCPacket& CM = M;
    const TOSCPacket& CB = B;
    // Comparing with the address of M shows that the same object comes back and not a copy.
    EXPECT_EQ(PM.AsMessage(), &M);
    EXPECT_EQ(PM.AsBundle(), nullptr);
    EXPECT_EQ(PB.AsBundle(), &B);
    EXPECT_EQ(PB.AsMessage(), nullptr);
    EXPECT_EQ(CM.AsMessage(), &M);
    EXPECT_EQ(CM.AsBundle(), nullptr);
    EXPECT_EQ(CB.AsBundle(), &B);
    EXPECT_EQ(CB.AsMessage(), nullptr);

    // The same for the packets of an unpacked tree.
    B.Add(std::make_unique<TOSCMessage>(u"/in"));
    B.Add(std::make_unique<TOSCBundle>());
    auto Packet = UnpackExact(B.ToOSCBytes());
    // The four lines on the elements go through this pointer, so the test must stop if the packet
    // is not a bundle.
    ASSERT_NE(Packet->AsBundle(), nullptr);
    EXPECT_EQ(Packet->AsMessage(), nullptr);
    EXPECT_NE(Packet->AsBundle()->Element(0)->AsMessage(), nullptr);
    EXPECT_EQ(Packet->AsBundle()->Element(0)->AsBundle(), nullptr);
    EXPECT_NE(Packet->AsBundle()->Element(1)->AsBundle(), nullptr);
    EXPECT_EQ(Packet->AsBundle()->Element(1)->AsMessage(), nullptr);
}

// ---------------------------------------------------------------------------
// The tree walker.

// Every step of a walk: "+name" as a bundle begins, "-name" as it ends, a
// message by its address; each with its depth and the name of its parent
// ("-" for none). Bundles are named by the caller.
std::string WalkText(TOSCPacket& Root, const std::vector<std::pair<const TOSCBundle*, std::string>>& Names) {
    // A null parent gives "-", and a bundle missing from Names gives "?". That way a wrong pointer
    // shows up in the text instead of passing unnoticed.
    const auto NameOf = [&](const TOSCBundle* B) -> std::string {
        if (!B) return "-";
        for (const auto& [Bundle, Name] : Names)
            if (Bundle == B) return Name;
        return "?";
    };
    std::string Out;
    TOSCTreeWalker Walk(Root);
    // The walker stands before the first step until Next is called, so Step, Message and Bundle
    // are read only after Next has returned true.
    while (Walk.Next()) {
        std::string Step;
        switch (Walk.Step()) {
            case TOSCTreeWalker::TStep::Message:
                // Exactly one of the two pointers may be set in a step, so a bundle left over from
                // the step before is an error too.
                if (!Walk.Message() || Walk.Bundle()) return "a message step without its message";
                Step = osctest::Narrow(Walk.Message()->Address());
                break;
            case TOSCTreeWalker::TStep::BundleBegin:
                if (!Walk.Bundle() || Walk.Message()) return "a bundle step without its bundle";
                Step = "+" + NameOf(Walk.Bundle());
                break;
            case TOSCTreeWalker::TStep::BundleEnd:
                if (!Walk.Bundle() || Walk.Message()) return "a bundle step without its bundle";
                Step = "-" + NameOf(Walk.Bundle());
                break;
        }
        // Gives pieces such as "+B1(1,B0)": the step, then its depth and its parent. A space goes
        // in front of each piece but the first.
        Out += (Out.empty() ? "" : " ") + Step + "(" + std::to_string(Walk.Depth()) + "," + NameOf(Walk.Parent()) + ")";
    }
    // Over and done: it stays so.
    if (Walk.Next()) return "the walk went on after its end";
    return Out;
}

// B0 { /1, B1 { /2, B2 {}, /3 }, /4 }
std::unique_ptr<TOSCBundle> SampleTree() {
    // The tree is put together from the inside out, because Add takes ownership and the local
    // pointer is empty afterwards. The order of the Add calls is the order on the wire and in the
    // walk.
    auto B2 = std::make_unique<TOSCBundle>();
    auto B1 = std::make_unique<TOSCBundle>();
    B1->Add(std::make_unique<TOSCMessage>(u"/2"));
    B1->Add(std::move(B2));
    B1->Add(std::make_unique<TOSCMessage>(u"/3"));
    auto B0 = std::make_unique<TOSCBundle>();
    B0->Add(std::make_unique<TOSCMessage>(u"/1"));
    B0->Add(std::move(B1));
    B0->Add(std::make_unique<TOSCMessage>(u"/4"));
    return B0;
}

// Ten steps: one for each of the four messages and two for each of the three bundles. A bundle
// ends with the depth and the parent it began with, and B2 shows that an empty bundle still has
// both steps.
const char* const kSampleWalk =
    "+B0(0,-) /1(1,B0) +B1(1,B0) /2(2,B1) +B2(2,B1) -B2(2,B1) /3(2,B1) -B1(1,B0) /4(1,B0) -B0(0,-)";

// Finds the bundles by position, since in SampleTree the nested bundle is element 1 at both
// levels. The names go by address, so the list must be made anew for each tree and is valid only
// while that tree lives. Moving an element in SampleTree means changing the indexes here.
std::vector<std::pair<const TOSCBundle*, std::string>> SampleNames(TOSCPacket& Root) {
    TOSCBundle* B0 = Root.AsBundle();
    TOSCBundle* B1 = B0->Element(1)->AsBundle();
    return {{B0, "B0"}, {B1, "B1"}, {B1->Element(1)->AsBundle(), "B2"}};
}

TEST(TreeWalker, BuiltTreeInWireOrder) {
    auto Tree = SampleTree();
    EXPECT_EQ(WalkText(*Tree, SampleNames(*Tree)), kSampleWalk);
}

TEST(TreeWalker, UnpackedTreeWalksLikeTheBuiltOne) {
    // The built tree is a temporary that is gone after this line, so the walk below runs on
    // objects made by unpacking alone.
    auto Packet = UnpackExact(SampleTree()->ToOSCBytes());
    EXPECT_EQ(WalkText(*Packet, SampleNames(*Packet)), kSampleWalk);
}

// A message at the root is a walk of one step at depth 0 without a parent. An empty bundle there
// gives two, as its end is reported even though nothing lies between.
TEST(TreeWalker, MessageAndEmptyBundleAtTheRoot) {
    TOSCMessage M(u"/only");
    EXPECT_EQ(WalkText(M, {}), "/only(0,-)");
    TOSCBundle B;
    EXPECT_EQ(WalkText(B, {{&B, "B"}}), "+B(0,-) -B(0,-)");
}

TEST(TreeWalker, MarksNothingThatMatchingSees) {
    auto Tree = SampleTree();
    TOSCTreeWalker Walk(*Tree);
    // Next does the work, and the walk runs to its end so that each message has been visited
    // before the matching starts.
    while (Walk.Next()) {
    }
    for (const char16_t* Address : {u"/1", u"/2", u"/3", u"/4"}) {
        // Matching must still find each message after the walk. If the walker used up whatever
        // state MatchAddress relies on, the result could be null or another message, which the two
        // checks below would catch.
        TOSCMessage* Found = Tree->MatchAddress(Address);
        ASSERT_NE(Found, nullptr) << osctest::Narrow(Address);
        EXPECT_EQ(Found->Address(), Address);
    }
}

// A tree nested 1000 deep: bundle k holds the message "/in<k>" and bundle
// k + 1; the innermost holds "/deep". Bundle k has the time tag k.
TEST(TreeWalker, TreeNestedAThousandDeep) {
    constexpr int kDepth = 1000;
    std::unique_ptr<TOSCPacket> Inner = std::make_unique<TOSCMessage>(u"/deep");
    // Wraps from the inside out: K runs down from 999, so the last bundle made is number 0, the
    // root. Each takes the tree so far as its element 1, and the time tag serves as a number by
    // which the levels can be told apart later.
    for (int K = kDepth - 1; K >= 0; --K) {
        auto B = std::make_unique<TOSCBundle>();
        B->SetTimeTag(static_cast<TOSCTimeTag>(K));
        B->Add(std::make_unique<TOSCMessage>(u"/in" + osctest::U16(std::to_string(K))));
        B->Add(std::move(Inner));
        // Inner was emptied by the move above and now owns the larger tree. After the loop it
        // holds the root.
        Inner = std::move(B);
    }
    const TBytes Wire = Inner->ToOSCBytes();
    std::unique_ptr<TOSCPacket> Packet = UnpackExact(Wire);

    // Runs the same checks on the built and on the unpacked tree. The pointers are borrowed, and
    // Inner and Packet own the trees until the test ends.
    for (TOSCPacket* Root : {Inner.get(), Packet.get()}) {
        // The bundles from the outside in.
        std::vector<TOSCBundle*> Bundles;
        // Goes down through element 1 of each bundle. The innermost element 1 is the message
        // "/deep", whose AsBundle is null, and that ends the loop.
        for (TOSCPacket* P = Root; P->AsBundle(); P = P->AsBundle()->Element(1)) Bundles.push_back(P->AsBundle());
        ASSERT_EQ(Bundles.size(), static_cast<std::size_t>(kDepth));
        for (int K = 0; K < kDepth; ++K)
            ASSERT_EQ(Bundles[static_cast<std::size_t>(K)]->TimeTag(), static_cast<TOSCTimeTag>(K));

        TOSCTreeWalker Walk(*Root);
        // The parent of bundle K is bundle K - 1, and the root has none, which the walker reports
        // as null.
        const auto Parent = [&](int K) { return K == 0 ? nullptr : Bundles[static_cast<std::size_t>(K - 1)]; };
        // Moves the walk on by one step and checks it, so the calls must come in the order of the
        // walk. Message and bundle are checked by the caller, since they differ by kind of step.
        const auto Expect = [&](TOSCTreeWalker::TStep Step, int Depth, TOSCBundle* ParentBundle) {
            ASSERT_TRUE(Walk.Next());
            ASSERT_EQ(Walk.Step(), Step);
            ASSERT_EQ(Walk.Depth(), Depth);
            ASSERT_EQ(Walk.Parent(), ParentBundle);
        };
        for (int K = 0; K < kDepth; ++K) {
            // On the way down each level gives two steps: bundle K begins at depth K, then its
            // message follows at K + 1 with bundle K as parent. For K = 2 that is depth 2 under
            // bundle 1, then depth 3 under bundle 2.
            Expect(TOSCTreeWalker::TStep::BundleBegin, K, Parent(K));
            ASSERT_EQ(Walk.Bundle(), Bundles[static_cast<std::size_t>(K)]);
            Expect(TOSCTreeWalker::TStep::Message, K + 1, Bundles[static_cast<std::size_t>(K)]);
            ASSERT_EQ(Walk.Message()->Address(), u"/in" + osctest::U16(std::to_string(K)));
        }
        // The innermost message lies in bundle 999 and so has depth 1000.
        Expect(TOSCTreeWalker::TStep::Message, kDepth, Bundles.back());
        ASSERT_EQ(Walk.Message()->Address(), u"/deep");
        // The ends come from the inside out, one after the other, because nothing follows the
        // nested bundle on any level. Each must give back the depth and parent of its beginning.
        for (int K = kDepth - 1; K >= 0; --K) {
            Expect(TOSCTreeWalker::TStep::BundleEnd, K, Parent(K));
            ASSERT_EQ(Walk.Bundle(), Bundles[static_cast<std::size_t>(K)]);
        }
        // The walk is over after 3001 steps: 1000 beginnings, 1001 messages and 1000 ends.
        EXPECT_FALSE(Walk.Next());
    }
}

}  // namespace
