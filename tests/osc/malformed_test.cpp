// Malformed arguments: the typed view refuses them with EOSCDataError and
// reads nothing outside the datagram (every datagram here lies in a heap
// block of exactly its size, so that the sanitizer build reports any read
// past its end), while Decode keeps its old, lenient results.
#include "OSCUtils.h"
#include "test_support.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace OSCUtils;
using osctest::Ascii;
using osctest::BundleElement;
using osctest::BundleHeader;
using osctest::Hex;
using osctest::Join;
using osctest::ToHex;
using osctest::UnpackExact;
using osctest::ViewText;

namespace {

// "/a" and its padding: every datagram of the table starts with it, so that
// the tag string begins at offset 4.
const TBytes kAddress = Hex("2F610000");
constexpr std::size_t kTagOffset = 4;

// What Decode made of a message, by its old rules: "raises", or the tag
// string (TypeTag(-1), TypeTag(0), ...) and each argument in hex.
std::string DecodeResult(TOSCMessage& M) {
    try {
        M.Decode();
    } catch (const EOSCDataError&) {
        return "raises";
    }
    std::string Out;
    for (std::int32_t I = -1; !M.TypeTag(I).empty(); ++I) Out += osctest::Narrow(M.TypeTag(I));
    for (std::int32_t K = 0; K < M.ArgumentCount(); ++K) Out += " <" + ToHex(M.Argument(K)) + ">";
    return Out;
}

struct TMalformedCase {
    std::string Name;
    TBytes Tags;          // the tag string and the values after the address
    std::string Decoded;  // DecodeResult
};

void PrintTo(const TMalformedCase& Case, std::ostream* Out) { *Out << Case.Name; }

std::vector<TMalformedCase> MalformedCases() {
    std::vector<TMalformedCase> Cases;

    // Values of a fixed size cut short: nothing up to one byte less than
    // the value, alone and after a string.
    const struct {
        const char* Name;
        char Tag;
        int Size;
    } Fixed[] = {{"Int32", 'i', 4}, {"Float32", 'f', 4}, {"Char", 'c', 4},    {"Color", 'r', 4},
                 {"Midi", 'm', 4},  {"Int64", 'h', 8},   {"TimeTag", 't', 8}, {"Double", 'd', 8}};
    for (const auto& F : Fixed) {
        for (int Present = 0; Present < F.Size; ++Present) {
            const TBytes Value(static_cast<std::size_t>(Present), 0x11);
            const std::string Cut = "CutTo" + std::to_string(Present) + "Bytes";
            Cases.push_back({std::string(F.Name) + Cut, Join({Ascii(std::string{',', F.Tag, 0, 0}), Value}), "raises"});
            Cases.push_back({std::string(F.Name) + "AfterString" + Cut,
                             Join({Ascii(std::string{',', 's', F.Tag, 0}), Ascii(std::string("ab\0\0", 4)), Value}),
                             "raises"});
        }
    }

    const std::vector<TMalformedCase> Listed = {
        // Blobs.
        {"BlobSizeMinusOne", Hex("2C620000 FFFFFFFF 00000000"), "raises"},
        {"BlobSizeMinimum", Hex("2C620000 80000000 00000000"), "raises"},
        {"BlobSizeHuge", Hex("2C620000 7FFFFFFF 01020304 05060708"), "raises"},
        {"BlobOvershootsByOne", Hex("2C620000 00000005 01020304"), "raises"},
        {"BlobOvershootsByOneWhenPadded", Hex("2C620000 00000008 01020304 050607"), "raises"},
        {"BlobSizeWordCut", Hex("2C620000 0000"), "raises"},
        {"BlobPaddingCut", Hex("2C620000 00000005 01020304 05"), ",b"},
        {"BlobPaddingPartlyCut", Hex("2C620000 00000005 01020304 050000"), ",b"},
        // Decode reads a string that starts past the end as empty.
        {"BlobPaddingCutBeforeString", Hex("2C627300 00000001 01"), ",bs <>"},
        // Strings and symbols.
        {"StringMissing", Hex("2C730000"), ",s <>"},
        {"StringUnterminated", Hex("2C730000 616263"), ",s <61 62 63>"},
        {"StringUnterminatedAtFour", Hex("2C730000 61626364"), ",s <61 62 63 64>"},
        {"StringPaddingCut", Hex("2C730000 61626364 00"), ",s <61 62 63 64>"},
        {"StringUnterminatedThenInt", Hex("2C736900 61626364 65666768"), "raises"},
        {"SecondStringUnterminated", Hex("2C737300 61000000 62"), ",ss <61> <62>"},
        {"SymbolUnterminated", Hex("2C530000 616263"), ",S"},
        {"SymbolPaddingCut", Hex("2C530000 616200"), ",S"},
        {"SymbolMissing", Hex("2C530000"), ",S"},
        // Tag strings.
        {"TagStringWithoutZero", Ascii(",s"), ",s <>"},
        {"TagStringWithoutZeroOnlyTagsWithoutBytes", Ascii(",TF"), ",TF"},
        {"TagStringWithoutZeroThenInt", Ascii(",i"), "raises"},
        {"TagStringPaddingCut", Ascii(std::string(",TFNI\0", 6)), ",TFNI"},
        {"TagStringZeroAtTheVeryEnd", Ascii(std::string(",TFNI\0\0\0", 7)), ",TFNI"},
        // Arrays.
        {"CloseWithoutOpen", Hex("2C5D0000"), ",]"},
        {"CloseBeforeOpen", Hex("2C5D5B00"), ",]["},
        {"CloseOneTooMany", Hex("2C5B5D5D 00000000"), ",[]]"},
        {"CloseAfterValue", Hex("2C695D00 00000007"), ",i] <07 00 00 00>"},
        {"OpenLeftOpen", Hex("2C5B6900 00000007"), ",[i <07 00 00 00>"},
        {"OneOfTwoLeftOpen", Hex("2C5B5B5D 00000000"), ",[[]"},
    };
    Cases.insert(Cases.end(), Listed.begin(), Listed.end());

    // Arrays nested one deeper than the view accepts: closed, left open,
    // and around a value.
    const std::string Open(kMaxArrayDepth + 1, '['), Close(kMaxArrayDepth + 1, ']');
    const auto Padded = [](const std::string& Tags) {
        TBytes Bytes = Ascii(Tags);
        Bytes.resize(Bytes.size() + 4 - Bytes.size() % 4, 0);
        return Bytes;
    };
    Cases.push_back({"TooDeep", Padded("," + Open + Close), "," + Open + Close});
    Cases.push_back({"TooDeepLeftOpen", Padded("," + Open), "," + Open});
    Cases.push_back({"TooDeepAroundAnInt", Join({Padded("," + Open + "i" + Close), Hex("00000003")}),
                     "," + Open + "i" + Close + " <03 00 00 00>"});
    return Cases;
}

class MalformedArguments : public ::testing::TestWithParam<TMalformedCase> {};

TEST_P(MalformedArguments, ViewRaisesADataError) {
    const TBytes Datagram = Join({kAddress, GetParam().Tags});
    // Directly over a block of exactly the datagram's size.
    const std::size_t Size = Datagram.size();
    const std::unique_ptr<std::uint8_t[]> Block(new std::uint8_t[Size]);
    std::memcpy(Block.get(), Datagram.data(), Size);
    EXPECT_THROW(TOSCArguments(Block.get(), Size, kTagOffset), EOSCDataError);

    // Through the received message, before and after Decode.
    auto Packet = UnpackExact(Datagram);
    TOSCMessage& M = *Packet->AsMessage();
    EXPECT_THROW(M.Arguments(), EOSCDataError);
    try {
        M.Decode();
    } catch (const EOSCDataError&) {
    }
    EXPECT_THROW(M.Arguments(), EOSCDataError);
}

TEST_P(MalformedArguments, DecodeKeepsItsOldResult) {
    auto Packet = UnpackExact(Join({kAddress, GetParam().Tags}));
    TOSCMessage& M = *Packet->AsMessage();
    EXPECT_EQ(DecodeResult(M), GetParam().Decoded);
    if (GetParam().Decoded == "raises") {
        EXPECT_FALSE(M.IsDecoded());
        EXPECT_EQ(M.ArgumentCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedArguments, ::testing::ValuesIn(MalformedCases()), testnames::TCaseName());

// Arrays nested exactly as deep as the view accepts are read, with every
// depth in its place.
TEST(ArrayDepthLimit, ExactlyAtTheLimitIsRead) {
    const std::string Tags = "," + std::string(kMaxArrayDepth, '[') + "i" + std::string(kMaxArrayDepth, ']');
    TBytes Datagram = Join({kAddress, Ascii(Tags)});
    Datagram.resize(Datagram.size() + 4 - Datagram.size() % 4, 0);
    Datagram = Join({Datagram, Hex("0000002A")});
    auto Packet = UnpackExact(Datagram);
    const TOSCArguments View = Packet->AsMessage()->Arguments();
    ASSERT_EQ(View.Count(), static_cast<std::size_t>(2 * kMaxArrayDepth + 1));
    int Index = 0;
    for (const TOSCArgument& A : View) {
        const int Expected = Index < kMaxArrayDepth ? Index : 2 * kMaxArrayDepth - Index;
        ASSERT_EQ(A.Depth(), Expected) << Index;
        if (Index == kMaxArrayDepth) {
            EXPECT_EQ(A.AsInt32(), 42);
        }
        ++Index;
    }
}

// ---------------------------------------------------------------------------
// A message inside a bundle ends where its element ends: a value that runs
// past it is malformed, though the datagram goes on with the next element.
// Decode keeps its old reading, which runs on into the next element.

struct TElementCase {
    const char* Name;
    const char* Message;  // the first element
    const char* Decoded;  // DecodeResult of its message
};

void PrintTo(const TElementCase& Case, std::ostream* Out) { *Out << Case.Name; }

class MalformedElement : public ::testing::TestWithParam<TElementCase> {};

TEST_P(MalformedElement, ViewEndsWithTheElement) {
    // The second element: "/b" with the int 5.
    const TBytes Next = BundleElement(Hex("2F620000 2C690000 00000005"));
    const TBytes Datagram = Join({BundleHeader(), BundleElement(Hex(GetParam().Message)), Next});
    auto Packet = UnpackExact(Datagram);
    TOSCBundle* Bundle = Packet->AsBundle();
    ASSERT_NE(Bundle, nullptr);
    ASSERT_EQ(Bundle->ElementCount(), 2);
    TOSCMessage& First = *Bundle->Element(0)->AsMessage();
    EXPECT_THROW(First.Arguments(), EOSCDataError);
    // The next element reads as it should.
    EXPECT_EQ(ViewText(Bundle->Element(1)->AsMessage()->Arguments()), "0:i=5");
    EXPECT_EQ(DecodeResult(First), GetParam().Decoded);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedElement,
                         ::testing::Values(
                             // The int would be the next element's size word.
                             TElementCase{"IntPastItsElement", "2F610000 2C690000", ",i <0C 00 00 00>"},
                             // The string's zero would be the next element's first byte.
                             TElementCase{"StringPastItsElement", "2F610000 2C730000 61626364", ",s <61 62 63 64>"},
                             TElementCase{"BlobPastItsElement", "2F610000 2C620000 00000004", ",b"},
                             // The tag string's zero and padding lie in the next element.
                             TElementCase{"TagStringPastItsElement", "2F610000 2C545446", ",TTF"},
                             // The address's zero is the next element's first
                             // byte: there is no room left for a tag string.
                             TElementCase{"AddressPastItsElement", "2F616263", "raises"}),
                         testnames::TCaseName());

TEST(MalformedElement, WellFormedElementsReadAsAlone) {
    // Each element's view is that of the same message alone.
    TOSCMessage A(u"/a");
    A.AddString(u"abc");
    A.AddBlob(Hex("010203"));
    TOSCMessage B(u"/b");
    B.AddInt64(-7);
    const TBytes Datagram = Join({BundleHeader(), BundleElement(A.ToOSCBytes()), BundleElement(B.ToOSCBytes())});
    auto Packet = UnpackExact(Datagram);
    TOSCBundle& Bundle = *Packet->AsBundle();
    EXPECT_EQ(ViewText(Bundle.Element(0)->AsMessage()->Arguments()), "0:s=\"abc\" 0:b=010203");
    EXPECT_EQ(ViewText(Bundle.Element(1)->AsMessage()->Arguments()), "0:h=-7");
}

}  // namespace
