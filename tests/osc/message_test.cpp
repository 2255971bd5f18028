// Messages: building and encoding, AddAsBytes, unpacking the address,
// decoding on demand, the accessors, and malformed arguments.
#include "OSCUtils.h"
#include "test_support.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace OSCUtils;
using osctest::Hex;
using osctest::Share;
using osctest::ToHex;

namespace {

// Throws on a null packet as well as on a bundle, since the cast of either gives null, so a wrong
// packet kind ends the test with a readable message instead of a crash. The reference points into
// the object the caller's unique_ptr owns, so that pointer must outlive it.
TOSCMessage& AsMessage(const std::unique_ptr<TOSCPacket>& Packet) {
    auto* Message = dynamic_cast<TOSCMessage*>(Packet.get());
    if (!Message) throw std::runtime_error("not a message");
    return *Message;
}

// Passes the exact number of bytes as the size, so cases whose last argument is cut short end
// where their hex text ends, with no slack behind it.
std::unique_ptr<TOSCPacket> UnpackHex(const char* Bytes) {
    const TBytes Data = Hex(Bytes);
    return TOSCPacket::Unpack(Share(Data), static_cast<std::int64_t>(Data.size()));
}

TEST(MessageBuilding, StringArgument) {
    TOSCMessage M(u"/test");
    M.AddString(u"foo bar");
    EXPECT_EQ(M.ArgumentCount(), 1);
    EXPECT_EQ(M.TypeTag(0), u"s");
    // Each string takes its characters, one zero byte at least, and more zeros up to a multiple of
    // 4: "/test" is 5 + 3, ",s" is 2 + 2 and "foo bar" is 7 + 1, which makes 20 bytes.
    EXPECT_EQ(ToHex(M.ToOSCBytes()), ToHex(Hex("2F74657374000000 2C730000 666F6F2062617200")));
    // Encoding changes nothing.
    EXPECT_EQ(M.ToOSCBytes(), M.ToOSCBytes());
    // A built message has no received data behind it, and encoding must neither store its result
    // there nor mark the message as decoded.
    EXPECT_TRUE(M.Bytes().empty());
    EXPECT_FALSE(M.IsDecoded());
}

TEST(MessageBuilding, IntegerAndFloat) {
    TOSCMessage M(u"/test");
    M.AddInteger(42);
    M.AddFloat(1.5f);
    // Numbers go out with the most significant byte first. 1.5 is 1.1 in binary with exponent 0,
    // so the biased exponent 127 and the top fraction bit give 3FC00000.
    EXPECT_EQ(ToHex(M.ToOSCBytes()), ToHex(Hex("2F74657374000000 2C696600 0000002A 3FC00000")));
    EXPECT_EQ(M.TypeTag(0), u"i");
    EXPECT_EQ(M.TypeTag(1), u"f");
}

TEST(MessageBuilding, EmptyAddressNoArguments) {
    TOSCMessage M(u"");
    // An empty string still needs its terminating zero and so fills four bytes, and the comma is
    // written even when no tag follows it.
    EXPECT_EQ(ToHex(M.ToOSCBytes()), "00 00 00 00 2C 00 00 00");
}

TEST(MessageBuilding, AccessorsReadTheStoredWireForm) {
    TOSCMessage M(u"/x");
    M.AddInteger(1);
    // AddInteger stores the argument as it will be sent, while ArgumentAsInt reads the stored
    // bytes in the opposite order. A number therefore reads back as itself only after Decode,
    // which turns the bytes round; here 1 comes back as 01000000 hex.
    EXPECT_EQ(ToHex(M.Argument(0)), "00 00 00 01");
    EXPECT_EQ(M.ArgumentAsInt(0), 0x01000000);  // least significant byte first
}

TEST(MessageBuilding, FourArgumentsLongTagString) {
    TOSCMessage M(u"/abc");  // 4 characters: four zero bytes follow
    M.AddInteger(1);
    M.AddInteger(2);
    M.AddString(u"");
    // ",iis" also has exactly four characters, so the tag string needs a second group of four
    // zeros. The empty string argument accounts for the last four zero bytes.
    EXPECT_EQ(ToHex(M.ToOSCBytes()), ToHex(Hex("2F61626300000000 2C696973 00000000 00000001 00000002 00000000")));
}

// AddAsBytes: result code, and what was appended.
struct AddCase {
    const char* Name;
    char16_t Tag;
    std::u16string Text;
    char16_t Separator;
    // 0 when the argument was appended, 1 for a tag other than i, f or s, 2 when the text does not
    // parse as the number the tag asks for. A number too large for a float is reported by an
    // exception instead, which this table leaves to a separate test.
    std::int32_t Result;
    const char* Appended;  // wire bytes of the new argument; nullptr when nothing is added
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct; without it a failing case would be printed as raw bytes.
void PrintTo(const AddCase& Case, std::ostream* Out) { *Out << Case.Name; }

class AddAsBytesTable : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddAsBytesTable, ResultAndArgument) {
    const AddCase& Case = GetParam();
    TOSCMessage M(u"/a");
    // With one argument already present, the new one must land at index 1, and a refused call must
    // leave the count at 1 rather than at an empty message's 0.
    M.AddInteger(7);
    TFormatSettings Fs;
    Fs.DecimalSeparator = Case.Separator;
    EXPECT_EQ(M.AddAsBytes(Case.Tag, Case.Text, Fs), Case.Result);
    if (Case.Appended) {
        ASSERT_EQ(M.ArgumentCount(), 2);
        EXPECT_EQ(M.TypeTag(1), std::u16string(1, Case.Tag));
        EXPECT_EQ(ToHex(M.Argument(1)), ToHex(Hex(Case.Appended)));
    } else {
        EXPECT_EQ(M.ArgumentCount(), 1);
        // A refused call must not leave its tag behind either: a tag without an argument would
        // shift the pairing of everything added later.
        EXPECT_EQ(M.TypeTag(1), u"");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AddAsBytesTable,
                         ::testing::Values(AddCase{"other_tag", u'x', u"12", u'.', 1, nullptr},
                                           AddCase{"capital_F", u'F', u"1.5", u'.', 1, nullptr},
                                           AddCase{"capital_I", u'I', u"1", u'.', 1, nullptr},
                                           AddCase{"capital_S", u'S', u"a", u'.', 1, nullptr},
                                           AddCase{"int", u'i', u"12", u'.', 0, "0000000C"},
                                           AddCase{"int_negative", u'i', u"-1", u'.', 0, "FFFFFFFF"},
                                           AddCase{"int_hex", u'i', u"$10", u'.', 0, "00000010"},
                                           AddCase{"int_not_a_number", u'i', u"twelve", u'.', 2, nullptr},
                                           AddCase{"int_out_of_range", u'i', u"2147483648", u'.', 2, nullptr},
                                           AddCase{"float_comma", u'f', u"1,5", u',', 0, "3FC00000"},
                                           AddCase{"float_point_under_comma", u'f', u"1.5", u',', 2, nullptr},
                                           AddCase{"float_exponent", u'f', u"-2.5e1", u'.', 0, "C1C80000"},
                                           AddCase{"float_rounds_to_nearest", u'f', u"0.1", u'.', 0, "3DCCCCCD"},
                                           AddCase{"float_largest", u'f', u"3.4028234e38", u'.', 0, "7F7FFFFF"},
                                           AddCase{"float_subnormal", u'f', u"1e-45", u'.', 0, "00000001"},
                                           AddCase{"float_to_zero", u'f', u"1e-50", u'.', 0, "00000000"},
                                           AddCase{"float_not_a_number", u'f', u"x", u'.', 2, nullptr},
                                           AddCase{"float_beyond_extended", u'f', u"1e5000", u'.', 2, nullptr},
                                           AddCase{"string", u's', u"hi", u'.', 0, "68690000"},
                                           AddCase{"string_unchecked", u's', u"1,5", u'.', 0, "312C3500"}),
                         testnames::TCaseName());

// These texts are well-formed numbers that do not fit a float, which raises instead of returning
// 2. 3.5e38 is just above the largest float, about 3.4028235e38. The far larger 1e5000 in the
// table returns 2, so callers have to handle both outcomes.
TEST(AddAsBytes, FloatBeyondSinglePrecisionOverflows) {
    for (const char16_t* Text : {u"1e39", u"-1e39", u"3.5e38"}) {
        TOSCMessage M(u"/a");
        try {
            M.AddAsBytes(u'f', Text, TFormatSettings{});
            ADD_FAILURE() << "no overflow for " << osctest::Narrow(Text);
        } catch (const EOverflow& Error) {
            EXPECT_STREQ(Error.what(), "Floating point overflow");
        }
        // The exception must come before anything is stored: the encoding is still "/a" with two
        // zeros and a lone comma with three.
        EXPECT_EQ(M.ArgumentCount(), 0);
        EXPECT_EQ(ToHex(M.ToOSCBytes()), "2F 61 00 00 2C 00 00 00");
    }
}

// ---------------------------------------------------------------------------
// Unpacking and decoding.

TEST(MessageUnpack, ReadsOnlyTheAddressThenDecodesOnce) {
    const TBytes Data = Hex("2F74657374000000 2C730000 666F6F2062617200");
    // The 20 bytes are 8 for the address, 4 for the tag string and 8 for the text.
    auto Packet = TOSCPacket::Unpack(Share(Data), 20);
    TOSCMessage& M = AsMessage(Packet);
    EXPECT_EQ(M.Address(), u"/test");
    // "/test" ends at index 5 and its padding runs to 8, where the tag string begins. Unpack stops
    // there, which is why no argument exists yet.
    EXPECT_EQ(M.TypeTagOffset(), 8);
    EXPECT_FALSE(M.IsDecoded());
    EXPECT_EQ(M.ArgumentCount(), 0);
    EXPECT_EQ(M.TimeTag(), 0.0L);
    M.Decode();
    EXPECT_TRUE(M.IsDecoded());
    EXPECT_EQ(M.ArgumentCount(), 1);
    // Decoding drops the terminating zero, leaving 7 of the 8 bytes, whereas a string added with
    // AddString is kept with its zeros.
    EXPECT_EQ(ToHex(M.Argument(0)), "66 6F 6F 20 62 61 72");
    EXPECT_EQ(M.TypeTag(0), u"s");
    EXPECT_EQ(M.TypeTagOffset(), 8);
    // A second call must do nothing; reading the arguments again would append a second copy and
    // make the count 2.
    M.Decode();
    EXPECT_EQ(M.ArgumentCount(), 1);
}

TEST(MessageUnpack, ValueFormOfNumbers) {
    auto Packet = UnpackHex("2F74657374000000 2C696600 0000002A 3FC00000");
    TOSCMessage& M = AsMessage(Packet);
    M.Decode();
    ASSERT_EQ(M.ArgumentCount(), 2);
    // Decode stores a number with its least significant byte first, the reverse of the received 00
    // 00 00 2A, and this is the order in which ArgumentAsInt and ArgumentAsFloat read it.
    EXPECT_EQ(ToHex(M.Argument(0)), "2A 00 00 00");
    EXPECT_EQ(M.ArgumentAsInt(0), 42);
    EXPECT_EQ(M.ArgumentAsFloat(1), 1.5f);
}

TEST(MessageUnpack, ReencodesAsReceived) {
    auto Packet = UnpackHex("2F74657374000000 2C690000 0000002A");
    TOSCMessage& M = AsMessage(Packet);
    // Encoding uses the argument list, not the received bytes. Before Decode that list is empty,
    // so just the address and a bare comma come out.
    EXPECT_EQ(ToHex(M.ToOSCBytes()), ToHex(Hex("2F74657374000000 2C000000")));
    M.Decode();
    // Stored bytes are written out unchanged, so after Decode the 42 leaves in value form,
    // 2A000000, not in the order it arrived in.
    EXPECT_EQ(ToHex(M.ToOSCBytes()), ToHex(Hex("2F74657374000000 2C690000 2A000000")));
}

TEST(MessageUnpack, AddressAboveAsciiBecomesReplacementCharacter) {
    // C3 A9 is one character in UTF-8, but an address is read byte by byte, and each byte above 7F
    // gives its own U+FFFD.
    auto Packet = UnpackHex("2FC3A900 2C000000");
    EXPECT_EQ(AsMessage(Packet).Address(), u"/\uFFFD\uFFFD");
}

TEST(MessageUnpack, OffsetsAreAbsolute) {
    // A message at offset 20 of a bundle, with a 5-character address.
    const TBytes Data = osctest::Join({osctest::Ascii(std::string("#bundle\0", 8)), Hex("0000000000000001 00000010"),
                                       Hex("2F74657374000000 2C000000 00000000")});
    auto Packet = TOSCPacket::Unpack(Share(Data), static_cast<std::int64_t>(Data.size()));
    auto* Bundle = dynamic_cast<TOSCBundle*>(Packet.get());
    ASSERT_NE(Bundle, nullptr);
    ASSERT_EQ(Bundle->ElementCount(), 1);
    auto* M = dynamic_cast<TOSCMessage*>(Bundle->Element(0));
    ASSERT_NE(M, nullptr);
    // The bundle's name and time tag take 16 bytes and the element's size word 4, so the message
    // starts at 20; its padded address adds 8. An offset counted from the message itself would be
    // 8.
    EXPECT_EQ(M->TypeTagOffset(), 28);
}

// What Decode makes of a received message: the tag string, the arguments by
// their value form, and the type tags as indexed by argument.
struct DecodeCase {
    const char* Name;
    const char* Bytes;
    std::u16string Tags;            // TypeTag(-1 .. n-2) run together
    std::vector<const char*> Args;  // value form of every argument, hex
};

void PrintTo(const DecodeCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, ReadsTagsAndArguments) {
    const DecodeCase& Case = GetParam();
    auto Packet = UnpackHex(Case.Bytes);
    TOSCMessage& M = AsMessage(Packet);
    ASSERT_NO_THROW(M.Decode());
    EXPECT_TRUE(M.IsDecoded());
    std::u16string Tags;
    // Index -1 is the first character of the tag string, usually the comma. TypeTag gives an empty
    // string outside the tags, which ends the loop, and does so at once when the message has no
    // tag string.
    for (std::int32_t I = -1; !M.TypeTag(I).empty(); ++I) Tags += M.TypeTag(I);
    EXPECT_EQ(Tags, Case.Tags);
    ASSERT_EQ(M.ArgumentCount(), static_cast<std::int32_t>(Case.Args.size()));
    for (std::size_t I = 0; I < Case.Args.size(); ++I)
        EXPECT_EQ(ToHex(M.Argument(static_cast<std::int32_t>(I))), ToHex(Hex(Case.Args[I]))) << I;
}

// Tags and arguments are counted separately: a tag whose type is not kept still takes a tag index
// but no argument index, so in ",Ti" argument 0 belongs to TypeTag(1). The first tag character is
// passed over even when it is no comma, as in "xi". Skipped types must still move the offset by
// their full size: the five-byte blob takes 4 + 5 + 3 = 12 bytes before the next integer. Seven
// tags after the comma, as in ",TFNI[]i", fill eight bytes and so need four more zeros.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTable,
    ::testing::Values(
        DecodeCase{"other_tag_before_int", "2F610000 2C546900 00000007", u",Ti", {"07000000"}},
        DecodeCase{"no_comma", "2F610000 78690000 00000007", u"xi", {"07000000"}},
        DecodeCase{"no_tag_string", "2F610000", u"", {}}, DecodeCase{"address_only_8", "2F74657374000000", u"", {}},
        DecodeCase{"empty_tags", "2F610000 2C000000", u",", {}},
        DecodeCase{"string_then_int", "2F610000 2C736900 61626300 FFFFFFFF", u",si", {"616263", "FFFFFFFF"}},
        DecodeCase{"string_at_end_of_data", "2F610000 2C730000", u",s", {""}},
        DecodeCase{"string_without_zero", "2F610000 2C730000 6162", u",s", {"6162"}},
        DecodeCase{"trailing_bytes_ignored", "2F610000 2C690000 00000001 DEADBEEF", u",i", {"01000000"}},
        // The other OSC 1.0 types: their bytes are skipped, no argument kept.
        DecodeCase{"blob_between_ints",
                   "2F610000 2C696269 00000000 00000001 00000005 0102030405000000 00000002",
                   u",ibi",
                   {"01000000", "02000000"}},
        DecodeCase{"empty_blob", "2F610000 2C626900 00000000 00000003", u",bi", {"03000000"}},
        DecodeCase{"blob_without_padding_at_end", "2F610000 2C620000 00000003 010203", u",b", {}},
        DecodeCase{"int64", "2F610000 2C686900 0000000100000002 00000003", u",hi", {"03000000"}},
        DecodeCase{"timetag", "2F610000 2C746900 0000000100000002 00000003", u",ti", {"03000000"}},
        DecodeCase{"double", "2F610000 2C646900 3FF0000000000000 00000003", u",di", {"03000000"}},
        DecodeCase{
            "char_rgba_midi", "2F610000 2C63726D 69000000 00000061 11223344 01020304 00000009", u",crmi", {"09000000"}},
        DecodeCase{"symbol", "2F610000 2C536900 73796D626F6C0000 00000004", u",Si", {"04000000"}},
        DecodeCase{"no_byte_tags", "2F610000 2C54464E 495B5D69 00000000 00000005", u",TFNI[]i", {"05000000"}},
        DecodeCase{"unknown_tag", "2F610000 2C7A6900 00000006", u",zi", {"06000000"}},
        DecodeCase{"tag_above_ascii", "2F610000 2CC36900 00000006", u",\uFFFDi", {"06000000"}}),
    testnames::TCaseName());

// Malformed arguments end the decoding with EOSCDataError and leave the
// message exactly as it was.
struct TDecodeErrorCase {
    const char* Name;
    const char* Datagram;
};

void PrintTo(const TDecodeErrorCase& Case, std::ostream* Out) { *Out << Case.Name << ": " << Case.Datagram; }

class DecodeErrors : public ::testing::TestWithParam<TDecodeErrorCase> {};

TEST_P(DecodeErrors, RefuseAndLeaveTheMessageAlone) {
    auto Packet = UnpackHex(GetParam().Datagram);
    TOSCMessage& M = AsMessage(Packet);
    // Taken before the failing call and compared afterwards, so that a partly stored argument or
    // tag would show up in the encoding.
    const TBytes Before = M.ToOSCBytes();
    EXPECT_THROW(M.Decode(), EOSCDataError);
    EXPECT_FALSE(M.IsDecoded());
    EXPECT_EQ(M.ArgumentCount(), 0);
    // The tag string is still the bare comma of an undecoded message, although Decode had to read
    // the received tags to find the bad argument.
    EXPECT_EQ(M.TypeTag(-1), u",");
    EXPECT_EQ(M.TypeTag(0), u"");
    EXPECT_EQ(M.ToOSCBytes(), Before);
    // Still refused on a second try.
    EXPECT_THROW(M.Decode(), EOSCDataError);
}

// Some cases fail at the second argument, such as the string "ab" followed by two bytes of an
// integer, and show that the good first one is dropped too. A blob size of -4, if accepted, would
// move the offset from 12 back to 8, onto the size word itself. 7FFFFFFF is the largest positive
// size, where adding it to an offset in 32 bits would overflow. BlobOvershoots claims 9 bytes
// where 8 remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeErrors,
    ::testing::Values(TDecodeErrorCase{"IntMissing", "2F610000 2C690000"},
                      TDecodeErrorCase{"IntCutShort", "2F610000 2C690000 000000"},
                      TDecodeErrorCase{"IntCutShortAfterAString", "2F610000 2C736900 61620000 0000"},
                      TDecodeErrorCase{"FloatCutShort", "2F610000 2C660000 00"},
                      TDecodeErrorCase{"BlobSizeMinus1", "2F610000 2C626900 FFFFFFFF 00000001"},
                      TDecodeErrorCase{"BlobSizeMinus4", "2F610000 2C626900 FFFFFFFC 00000001"},
                      TDecodeErrorCase{"BlobSizeMinimum", "2F610000 2C626900 80000000"},
                      TDecodeErrorCase{"BlobOvershoots", "2F610000 2C626900 00000009 0102030405060708"},
                      TDecodeErrorCase{"HugeBlob", "2F610000 2C620000 7FFFFFFF"},
                      TDecodeErrorCase{"BlobSizeCutShort", "2F610000 2C620000 0000"},
                      TDecodeErrorCase{"IntCutShortAfterInt64", "2F610000 2C686900 00000001 00000002 0000"},
                      TDecodeErrorCase{"DoubleCutShort", "2F610000 2C640000 00000001"},
                      TDecodeErrorCase{"CharMissing", "2F610000 2C630000"}),
    testnames::TCaseName());

TEST(MessageDecode, ArgumentsAlreadyThereStayInFront) {
    auto Packet = UnpackHex("2F610000 2C690000 00000005");
    TOSCMessage& M = AsMessage(Packet);
    // Added before Decode, so it takes index 0 and the received integer follows at 1. The two
    // differ in form: the added 9 keeps its wire order, and the received 5 is turned round.
    M.AddInteger(9);
    M.Decode();
    ASSERT_EQ(M.ArgumentCount(), 2);
    EXPECT_EQ(ToHex(M.Argument(0)), "00 00 00 09");
    EXPECT_EQ(M.ArgumentAsInt(1), 5);
}

TEST(MessageDecode, TagsAboveAsciiReencodeAsReplacementCharacters) {
    // The tag byte C3 reads as U+FFFD, which encodes as EF BF BD.
    auto Packet = UnpackHex("2F610000 2CC36900 00000006");
    TOSCMessage& M = AsMessage(Packet);
    M.Decode();
    // Padding counts encoded bytes, not characters: comma, EF BF BD and "i" make five bytes and
    // are padded to eight, although the tag string has just three characters.
    EXPECT_EQ(ToHex(M.ToOSCBytes()), ToHex(Hex("2F610000 2CEFBFBD 69000000 06000000")));
    // An argument added after Decode follows the received tags.
    M.AddInteger(7);
    EXPECT_EQ(M.TypeTag(0), u"\uFFFD");
    EXPECT_EQ(M.TypeTag(1), u"i");
    EXPECT_EQ(M.TypeTag(2), u"i");
    // The second "i" uses one of the padding zeros, so the tag string stays at eight bytes. The
    // last two words show both forms side by side: the decoded 6 in value form, the added 7 in
    // wire form.
    EXPECT_EQ(ToHex(M.ToOSCBytes()), ToHex(Hex("2F610000 2CEFBFBD 69690000 06000000 00000007")));
}

TEST(MessageDecode, DoesNothingOnABuiltMessage) {
    TOSCMessage M(u"/a");
    M.AddString(u"x");
    // With no received data there is nothing to decode, so the call neither raises nor sets the
    // flag, and the argument added before stays as it was.
    M.Decode();
    EXPECT_FALSE(M.IsDecoded());
    EXPECT_EQ(M.ArgumentCount(), 1);
    EXPECT_EQ(M.TypeTag(0), u"s");
}

TEST(MessageDecode, NegativeTypeTagOffsetIsRefused) {
    auto Packet = UnpackHex("2F610000 2C690000 00000005");
    TOSCMessage& M = AsMessage(Packet);
    // The setter takes the value unchecked; it is Decode that has to refuse an offset before the
    // start of the data.
    M.SetTypeTagOffset(-8);
    EXPECT_THROW(M.Decode(), EOSCDataError);
    EXPECT_FALSE(M.IsDecoded());
}

// ---------------------------------------------------------------------------
// Accessors.

TEST(MessageAccessors, IndexOutsideTheArgumentsIsRefused) {
    TOSCMessage M(u"/a");
    M.AddInteger(1);
    // Index 0 is the one valid index, so -1 and 1 are its direct neighbours, and the two extremes
    // would expose a range check that overflows.
    for (std::int32_t Index :
         {-1, 1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
        try {
            M.Argument(Index);
            ADD_FAILURE() << Index;
        } catch (const EArgumentOutOfRangeException& Error) {
            EXPECT_STREQ(Error.what(), "Argument out of range");
        }
        EXPECT_THROW(M.ArgumentAsInt(Index), EArgumentOutOfRangeException);
        EXPECT_THROW(M.ArgumentAsFloat(Index), EArgumentOutOfRangeException);
    }
    EXPECT_EQ(M.ArgumentCount(), 1);
}

TEST(MessageAccessors, ShortArgumentsReadWithZerosMissing) {
    // ",Tis": the "i" of TypeTag(1) names the string argument "ab".
    auto Packet = UnpackHex("2F610000 2C546973 00000000 00000000 61620000");
    TOSCMessage& M = AsMessage(Packet);
    M.Decode();
    ASSERT_EQ(M.ArgumentCount(), 2);
    EXPECT_EQ(M.TypeTag(1), u"i");
    // The accessor goes by the stored bytes and not by the tag: 61 is the lowest byte, 62 the
    // next, and the two missing upper bytes count as zero, which gives 6261 hex.
    EXPECT_EQ(M.ArgumentAsInt(1), 0x6261);
    EXPECT_EQ(M.ArgumentAsFloat(1), std::bit_cast<float>(0x6261u));
}

TEST(MessageAccessors, EmptyArgumentReadsAsZero) {
    auto Packet = UnpackHex("2F610000 2C730000 00000000");
    TOSCMessage& M = AsMessage(Packet);
    M.Decode();
    ASSERT_EQ(M.ArgumentCount(), 1);
    // The string is kept as an argument of no bytes, so index 0 is valid and reads as zero instead
    // of raising.
    EXPECT_TRUE(M.Argument(0).empty());
    EXPECT_EQ(M.ArgumentAsInt(0), 0);
    EXPECT_EQ(M.ArgumentAsFloat(0), 0.0f);
}

TEST(MessageAccessors, TypeTagOutsideTheTagStringIsEmpty) {
    TOSCMessage M(u"/a");
    M.AddInteger(1);
    EXPECT_EQ(M.TypeTag(-1), u",");
    EXPECT_EQ(M.TypeTag(0), u"i");
    EXPECT_EQ(M.TypeTag(1), u"");
    EXPECT_EQ(M.TypeTag(-2), u"");
    // TypeTag(I) stands for character I + 1 of the tag string, a sum that does not fit 32 bits at
    // the largest index.
    EXPECT_EQ(M.TypeTag(std::numeric_limits<std::int32_t>::max()), u"");
    EXPECT_EQ(M.TypeTag(std::numeric_limits<std::int32_t>::min()), u"");
}

TEST(MessageAccessors, PropertiesWriteThrough) {
    TOSCMessage M(u"/a");
    M.SetAddress(u"/b");
    M.SetTimeTag(2.5L);
    // The setters do not check one value against another: 12 is kept although the address "/b"
    // would fill just four bytes.
    M.SetTypeTagOffset(12);
    M.SetIsDecoded(true);
    EXPECT_EQ(M.Address(), u"/b");
    EXPECT_EQ(M.TimeTag(), 2.5L);
    EXPECT_EQ(M.TypeTagOffset(), 12);
    EXPECT_TRUE(M.IsDecoded());
}

TEST(MessageUnpack, NeverDecodedWhenTheAddressDoesNotMatch) {
    // Arguments that could not be decoded: a non-matching address leaves
    // them unread.
    const TBytes Data = Hex("2F610000 2C690000");
    auto Packet = TOSCPacket::Unpack(Share(Data), static_cast<std::int64_t>(Data.size()));
    // The tags promise an integer that is not there, so a Decode would raise. A plain null result
    // shows that the address was compared first.
    EXPECT_EQ(Packet->MatchAddress(u"/b"), nullptr);
    EXPECT_FALSE(AsMessage(Packet).IsDecoded());
    EXPECT_EQ(AsMessage(Packet).ArgumentCount(), 0);
}

// A received address is matched where it stands in the data, the plain
// part compared unit by unit and the rest left to the matcher; the results
// are the matcher's own, and the address read as text afterwards is the same.
struct TReceivedMatchCase {
    const char* Name;
    const char* AddressHex;  // the received address field
    std::u16string Typed;
    bool Matches;
};

void PrintTo(const TReceivedMatchCase& C, std::ostream* Out) { *Out << C.Name; }

class ReceivedMatch : public ::testing::TestWithParam<TReceivedMatchCase> {};

TEST_P(ReceivedMatch, SameAsTheMatcher) {
    // The tag string directly follows the address field, so an address without a zero runs on into
    // it: "2F61" is read as "/a," and stops at the zero after the comma.
    const TBytes Data = osctest::Join({Hex(GetParam().AddressHex), Hex("2C000000")});
    auto Packet = TOSCPacket::Unpack(Share(Data), static_cast<std::int64_t>(Data.size()));
    TOSCMessage& M = AsMessage(Packet);
    EXPECT_EQ(M.MatchAddress(GetParam().Typed) != nullptr, GetParam().Matches);
    EXPECT_EQ(M.Matched(), GetParam().Matches);
    // Matching again, now from the address text.
    M.Unmatch();
    // Asking for the address turns the received bytes into text, so the next match takes the other
    // path and has to give the same answer.
    const std::u16string Text = M.Address();
    EXPECT_EQ(M.MatchAddress(GetParam().Typed) != nullptr, GetParam().Matches);
    EXPECT_EQ(TOSCMessage::Unpack(Share(Data), 0)->AsMessage()->Address(), Text);
}

// A plain part is settled by direct comparison, so "/x*" fails against "/test" before the star
// counts, while "/t[a-z]" matches "/te". An address with a stray closing bracket or brace does not
// match even its own text, so equal units alone are not enough. Byte C3 matches U+FFFD, the
// character it is read as, and not U+00C3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedMatch,
    ::testing::Values(TReceivedMatchCase{"Same", "2F746573 74000000", u"/test", true},
                      TReceivedMatchCase{"Longer", "2F746573 74000000", u"/tests", false},
                      TReceivedMatchCase{"Shorter", "2F746573 74000000", u"/tes", false},
                      TReceivedMatchCase{"DifferentUnit", "2F746573 74000000", u"/tesT", false},
                      TReceivedMatchCase{"Empty", "00000000", u"", true},
                      TReceivedMatchCase{"EmptyAgainstText", "00000000", u"/", false},
                      TReceivedMatchCase{"StarAfterPlainPart", "2F742A00", u"/test", true},
                      TReceivedMatchCase{"PlainPartDiffers", "2F782A00", u"/test", false},
                      TReceivedMatchCase{"SetAfterPlainPart", "2F745B61 2D7A5D00", u"/te", true},
                      TReceivedMatchCase{"ClosingBracketNeverMatches", "2F615D00", u"/a]", false},
                      TReceivedMatchCase{"ClosingBraceNeverMatches", "2F617D00", u"/a}", false},
                      TReceivedMatchCase{"AboveAsciiIsReplacementCharacter", "2FC30000", u"/\uFFFD", true},
                      TReceivedMatchCase{"AboveAsciiIsNotItsLatinLetter", "2FC30000", u"/\u00C3", false},
                      TReceivedMatchCase{"RunsOnIntoTheTags", "2F61", u"/a,", true}),
    testnames::TCaseName());

TEST(MessageUnpack, DirectUnpackOfTheMessageClass) {
    // The message class unpacks whatever the first byte, "#" included.
    const TBytes Data = Hex("23626164 00000000 2C000000");
    auto Packet = TOSCMessage::Unpack(Share(Data), static_cast<std::int64_t>(Data.size()));
    EXPECT_EQ(AsMessage(Packet).Address(), u"#bad");
    // "#bad" has four characters, so its zeros fill a second group and the tags begin at 8.
    EXPECT_EQ(AsMessage(Packet).TypeTagOffset(), 8);
}

// Arguments in numbers beyond what a message keeps inside itself: every
// argument keeps its own bytes, and an array once returned by Argument stays
// where it is while the others are read.
TEST(MessageArguments, ManyArgumentsKeepTheirBytes) {
    constexpr int kCount = 23;
    TOSCMessage Built(u"/many");
    for (int K = 0; K < kCount; ++K) {
        if (K % 3 == 0) Built.AddInteger(K - 10);
        // String lengths run 1, 4, 7 and so on up to 22, so the strings need from one to four zero
        // bytes of padding.
        if (K % 3 == 1) Built.AddString(std::u16string(static_cast<std::size_t>(K), u'x'));
        if (K % 3 == 2) Built.AddFloat(static_cast<float>(K) + 0.5f);
        // Reading while building changes nothing of what follows.
        ASSERT_EQ(Built.Argument(K).size(), K % 3 == 1 ? (static_cast<std::size_t>(K) / 4 + 1) * 4 : 4u);
    }
    const TBytes Wire = Built.ToOSCBytes();
    auto Packet = TOSCPacket::Unpack(Share(Wire), static_cast<std::int64_t>(Wire.size()));
    TOSCMessage& M = AsMessage(Packet);
    M.Decode();
    ASSERT_EQ(M.ArgumentCount(), kCount);

    std::vector<const TBytes*> Returned;
    // All addresses are taken first, so that an array moved by a later read would be noticed in
    // the loop below.
    for (int K = 0; K < kCount; ++K) Returned.push_back(&M.Argument(K));
    // Going backwards rereads the arguments in another order than they were first read in, so the
    // result cannot depend on reading them in sequence.
    for (int K = kCount - 1; K >= 0; --K) {
        SCOPED_TRACE(K);
        EXPECT_EQ(&M.Argument(K), Returned[static_cast<std::size_t>(K)]);
        const TBytes& Value = *Returned[static_cast<std::size_t>(K)];
        if (K % 3 == 0) {
            const TBytes Wire = EncodeOSCInt(K - 10);
            // EncodeOSCInt gives the wire order, so its reverse is the value form that Decode
            // stores.
            EXPECT_EQ(ToHex(Value), ToHex(TBytes(Wire.rbegin(), Wire.rend())));
            EXPECT_EQ(M.ArgumentAsInt(K), K - 10);
        } else if (K % 3 == 1) {
            EXPECT_EQ(Value, TBytes(static_cast<std::size_t>(K), 'x'));
            EXPECT_EQ(M.TypeTag(K), u"s");
        } else {
            // Exact comparison is sound here, as a small whole number plus 0.5 has an exact float
            // form.
            EXPECT_EQ(M.ArgumentAsFloat(K), static_cast<float>(K) + 0.5f);
        }
    }
}

// The byte arrays that Argument hands out are reused by later messages of the
// thread once their message is gone: a reused array holds exactly its new
// argument.
TEST(MessageArguments, ArraysOfGoneMessagesHoldOnlyTheirNewArgument) {
    // The first round may find no array to reuse; the later ones start after earlier messages have
    // given theirs back.
    for (int Round = 0; Round < 3; ++Round) {
        {
            TOSCMessage Long(u"/a");
            Long.AddString(u"a long string argument of some length");
            Long.AddInteger(-1);
            // 52 is 4 for "/a", 4 for ",si", 40 for the 37 characters with three zeros, and 4 for
            // the integer.
            auto Packet = TOSCPacket::Unpack(Share(Long.ToOSCBytes()), 52);
            AsMessage(Packet).Decode();
            EXPECT_EQ(AsMessage(Packet).Argument(0).size(), 37u);
            EXPECT_EQ(ToHex(AsMessage(Packet).Argument(1)), "FF FF FF FF");
        }
        auto Packet = UnpackHex("2F620000 2C736900 78790000 0000002A");
        TOSCMessage& M = AsMessage(Packet);
        M.Decode();
        // Two bytes where the message before had 37: an array reused without being cut to its new
        // size would show leftover text here.
        EXPECT_EQ(ToHex(M.Argument(0)), "78 79");
        EXPECT_EQ(ToHex(M.Argument(1)), "2A 00 00 00");
    }
}

}  // namespace
