// Bundles and the unpacking entry: encoding, time tags, dispatch by the first
// byte, shared bytes, and malformed datagrams.
#include "OSCUtils.h"
#include "test_support.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <limits>
#include <random>
#include <thread>

using namespace OSCUtils;
using osctest::BundleElement;
using osctest::BundleHeader;
using osctest::Hex;
using osctest::Join;
using osctest::Share;
using osctest::ToHex;

namespace {

const TBytes kMarker = osctest::BundleMarker();

// For "/a" this gives 12 bytes: four for the padded address, four for the type tags and four for
// the integer. The offsets in the tests below build on that size.
TBytes MessageBytes(const char16_t* Address, std::int32_t Value) {
    TOSCMessage M(Address);
    M.AddInteger(Value);
    return M.ToOSCBytes();
}

// Goes through the packet entry, which picks message or bundle by the first byte, with a count
// that covers the whole array.
std::unique_ptr<TOSCPacket> UnpackAll(const TBytes& Data) {
    return TOSCPacket::Unpack(Share(Data), static_cast<std::int64_t>(Data.size()));
}

// Throws on the wrong type, so the test fails there instead of using a null pointer. The reference
// is into the tree and is valid as long as the tree is.
TOSCBundle& AsBundle(TOSCPacket* Packet) {
    auto* Bundle = dynamic_cast<TOSCBundle*>(Packet);
    if (!Bundle) throw std::runtime_error("not a bundle");
    return *Bundle;
}

TOSCMessage& AsMessage(TOSCPacket* Packet) {
    auto* Message = dynamic_cast<TOSCMessage*>(Packet);
    if (!Message) throw std::runtime_error("not a message");
    return *Message;
}

TEST(BundleEncoding, EmptyBundleIsSixteenBytes) {
    TOSCBundle Bundle;
    EXPECT_EQ(ToHex(Bundle.ToOSCBytes()), ToHex(Hex("2362756E646C6500 0000000000000001")));
    // Bytes() is about received data. A bundle built in the program has none, and encoding it does
    // not store any.
    EXPECT_TRUE(Bundle.Bytes().empty());
    EXPECT_EQ(Bundle.ElementCount(), 0);
}

TEST(BundleEncoding, TheSendDatagram) {
    TOSCBundle Bundle;
    auto Message = std::make_unique<TOSCMessage>(u"/test");
    Message->AddString(u"foo bar");
    // The bundle takes over the message, so Message is empty afterwards.
    Bundle.Add(std::move(Message));
    const TBytes Bytes = Bundle.ToOSCBytes();
    // 16 bytes of header, 4 of size word and 20 of message. The message has 8 for "/test" with its
    // padding, 4 for ",s" and 8 for "foo bar" with its zero, which makes the size word 0x14.
    EXPECT_EQ(Bytes.size(), 40u);
    EXPECT_EQ(ToHex(Bytes), ToHex(Hex("2362756E646C6500 0000000000000001 00000014"
                                      "2F74657374000000 2C730000 666F6F2062617200")));
    EXPECT_EQ(Bundle.ToOSCBytes(), Bytes);  // encoding changes nothing
}

TEST(BundleEncoding, NestedBundlesAndSizes) {
    TOSCBundle Outer;
    Outer.Add(std::make_unique<TOSCMessage>(u"/a"));
    auto Inner = std::make_unique<TOSCBundle>();
    Inner->Add(std::make_unique<TOSCMessage>(u"/bc"));
    Outer.Add(std::move(Inner));
    Outer.Add(std::make_unique<TOSCBundle>());
    // A nested bundle is an element like any other, with its own size word: 8 bytes for the
    // message /a, 16 + 4 + 8 = 28 for the inner bundle, 16 for the empty one. With the outer
    // header and three size words that is 80 bytes.
    const TBytes Expected = Join({BundleHeader(), BundleElement(Hex("2F610000 2C000000")),
                                  BundleElement(Join({BundleHeader(), BundleElement(Hex("2F626300 2C000000"))})),
                                  BundleElement(BundleHeader())});
    EXPECT_EQ(ToHex(Outer.ToOSCBytes()), ToHex(Expected));
}

TEST(BundleUnpack, SixteenBytesHaveNoElements) {
    auto Packet = UnpackAll(BundleHeader());
    EXPECT_EQ(AsBundle(Packet.get()).ElementCount(), 0);
}

// The first word is whole seconds, the second is a fraction in units of 1/2^32. "80000000
// 80000000" is therefore 2147483648 seconds and a half.
struct TimeTagCase {
    const char* Words;
    long double Seconds;
};

TEST(BundleUnpack, TimeTagGoesToTheMessages) {
    const TimeTagCase Cases[] = {
        {"00000000 00000000", 0.0L},
        {"00000000 00000001", 1.0L / 4294967296.0L},
        {"80000000 80000000", 2147483648.5L},
        {"FFFFFFFF FFFFFFFF", 4294967295.0L + 4294967295.0L / 4294967296.0L},
        {"00000001 00000001", 1.0L + 1.0L / 4294967296.0L},
    };
    for (const auto& Case : Cases) {
        auto Packet = UnpackAll(Join({BundleHeader(Case.Words), BundleElement(MessageBytes(u"/a", 1))}));
        // Compared without tolerance. The case with all bits set needs 64 significant bits, so
        // long double must have that many; a double would round it up to 4294967296.
        EXPECT_EQ(AsMessage(AsBundle(Packet.get()).Element(0)).TimeTag(), Case.Seconds) << Case.Words;
    }
    // Exactness: the fraction's last bit survives next to 32 bits of seconds.
    EXPECT_NE(Cases[3].Seconds, 4294967296.0L);
}

TEST(BundleUnpack, EachMessageGetsItsDirectParentsTimeTag) {
    const TBytes Inner = Join({BundleHeader("00000002 00000000"), BundleElement(MessageBytes(u"/in", 2))});
    const TBytes Data = Join({BundleHeader("00000001 00000000"), BundleElement(MessageBytes(u"/out", 1)),
                              BundleElement(Inner), BundleElement(MessageBytes(u"/last", 3))});
    // The message after the nested bundle matters most here: it must get 1 again, so the inner
    // time tag may not stay in force once the inner bundle has ended.
    auto Packet = UnpackAll(Data);
    TOSCBundle& Outer = AsBundle(Packet.get());
    ASSERT_EQ(Outer.ElementCount(), 3);
    EXPECT_EQ(AsMessage(Outer.Element(0)).TimeTag(), 1.0L);
    TOSCBundle& Nested = AsBundle(Outer.Element(1));
    EXPECT_EQ(AsMessage(Nested.Element(0)).TimeTag(), 2.0L);
    EXPECT_EQ(AsMessage(Outer.Element(2)).TimeTag(), 1.0L);
    EXPECT_EQ(AsMessage(Outer.Element(2)).Address(), u"/last");
}

TEST(BundleUnpack, ReencodesWithTheFixedTimeTag) {
    const TBytes Data = Join({BundleHeader("12345678 9ABCDEF0"), BundleElement(Hex("2F610000 2C690000 00000007"))});
    auto Packet = UnpackAll(Data);
    TOSCBundle& Bundle = AsBundle(Packet.get());
    // Before Decode a message knows its address but has no arguments, so it is written with an
    // empty type tag string. The received time tag is not kept for writing either: the header has
    // the fixed one again.
    EXPECT_EQ(ToHex(Bundle.ToOSCBytes()), ToHex(Join({BundleHeader(), BundleElement(Hex("2F610000 2C000000"))})));
    AsMessage(Bundle.Element(0)).Decode();
    EXPECT_EQ(ToHex(Bundle.ToOSCBytes()),
              ToHex(Join({BundleHeader(), BundleElement(Hex("2F610000 2C690000 07000000"))})));
}

TEST(BundleUnpack, OtherMarkerTextAfterTheHash) {
    // "#x" and its padding, then the time tag at offset 4.
    const TBytes Data = Join({Hex("23780000 00000003 00000000"), BundleElement(MessageBytes(u"/a", 1))});
    // The header is 12 bytes long here instead of 16. Where the time tag starts must therefore
    // follow from the marker's own padded length; a fixed offset of 8 would read the wrong words.
    auto Packet = UnpackAll(Data);
    TOSCBundle& Bundle = AsBundle(Packet.get());
    ASSERT_EQ(Bundle.ElementCount(), 1);
    EXPECT_EQ(AsMessage(Bundle.Element(0)).TimeTag(), 3.0L);
    // A time tag set later replaces the received one.
    AsMessage(Bundle.Element(0)).SetTimeTag(0.5L);
    EXPECT_EQ(AsMessage(Bundle.Element(0)).TimeTag(), 0.5L);
}

TEST(BundleUnpack, MessageSentByThisSystemCarriesTwoToTheMinus32) {
    TOSCBundle Bundle;
    Bundle.Add(std::make_unique<TOSCMessage>(u"/a"));
    auto Packet = UnpackAll(Bundle.ToOSCBytes());
    // The written time tag is 0 seconds and 1 unit of fraction, which is 2^-32.
    EXPECT_EQ(AsMessage(AsBundle(Packet.get()).Element(0)).TimeTag(), 2.3283064365386962890625e-10L);
}

struct DispatchCase {
    const char* Name;
    const char* Bytes;
    bool Bundle;
};

void PrintTo(const DispatchCase& Case, std::ostream* Out) { *Out << Case.Name; }

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

// A '#' makes a bundle whatever text follows it, and the other first bytes tried here make a
// message, even a zero byte, which is an empty address. A message that is in no bundle has the
// time tag 0.
TEST_P(Dispatch, FirstByteDecides) {
    const TBytes Data = Hex(GetParam().Bytes);
    auto Packet = UnpackAll(Data);
    EXPECT_EQ(dynamic_cast<TOSCBundle*>(Packet.get()) != nullptr, GetParam().Bundle);
    EXPECT_EQ(dynamic_cast<TOSCMessage*>(Packet.get()) != nullptr, !GetParam().Bundle);
    if (auto* M = dynamic_cast<TOSCMessage*>(Packet.get())) {
        EXPECT_EQ(M->TimeTag(), 0.0L);
    }
}

// The digit case is an address alone, without type tags. Unpacking must take it, as the arguments
// are not looked at before Decode.
INSTANTIATE_TEST_SUITE_P(Cases, Dispatch,
                         ::testing::Values(DispatchCase{"bundle", "2362756E646C6500 0000000000000001", true},
                                           DispatchCase{"hash_other_text", "23626F6F6B000000 0000000000000001", true},
                                           DispatchCase{"slash", "2F610000 2C000000", false},
                                           DispatchCase{"letter", "61626300 2C000000", false},
                                           DispatchCase{"digit", "31000000", false},
                                           DispatchCase{"zero_byte", "00000000 2C000000", false}),
                         testnames::TCaseName());

TEST(Unpack, TwoTreesShareOneArrayWithoutCopying) {
    const TBytes Data = Join({BundleHeader(), BundleElement(MessageBytes(u"/a", 1)),
                              BundleElement(Join({BundleHeader(), BundleElement(MessageBytes(u"/b", 2))}))});
    TSharedBytes Shared = Share(Data);
    const TBytes* Raw = Shared.get();
    auto First = TOSCPacket::Unpack(Shared, static_cast<std::int64_t>(Data.size()));
    auto Second = TOSCPacket::Unpack(Shared, static_cast<std::int64_t>(Data.size()));
    // Each tree holds the one array once: its top packet holds it, and the
    // packets below, which the top owns, refer to that hold.
    EXPECT_EQ(Shared.use_count(), 1 + 1 + 1);
    // The pointers are compared, not the contents: packets at each depth must refer to the one
    // array that was passed in.
    TOSCBundle& B1 = AsBundle(First.get());
    TOSCBundle& Inner1 = AsBundle(B1.Element(1));
    EXPECT_EQ(B1.SharedBytes().get(), Raw);
    EXPECT_EQ(B1.Element(0)->SharedBytes().get(), Raw);
    EXPECT_EQ(Inner1.Element(0)->SharedBytes().get(), Raw);
    EXPECT_EQ(&Inner1.Element(0)->Bytes(), Raw);
    EXPECT_EQ(Second->SharedBytes().get(), Raw);

    // The trees keep the bytes alive; freeing one leaves the other intact.
    Shared.reset();
    First.reset();
    // The caller's hold and the first tree's are gone, so the one that remains belongs to the
    // second tree's top packet.
    EXPECT_EQ(Second->SharedBytes().use_count(), 1);
    // Comparing the addresses of the two shared pointers shows that the lower packet returns its
    // top packet's pointer itself and not a copy with a count of its own.
    EXPECT_EQ(&AsBundle(Second.get()).Element(1)->SharedBytes(), &Second->SharedBytes());
    TOSCMessage* B = Second->MatchAddress(u"/b");
    ASSERT_NE(B, nullptr);
    B->Decode();
    EXPECT_EQ(B->ArgumentAsInt(0), 2);
    // Even a nested message gives the whole datagram here and not just its own part.
    EXPECT_EQ(B->Bytes(), Data);
}

TEST(Unpack, CountIsTakenAsItsLow32Bits) {
    const TBytes Data = Join({BundleHeader(), BundleElement(MessageBytes(u"/a", 1))});
    // The array has 32 bytes. The count passed is 32 + 4294967296, whose low 32 bits are 32 again,
    // so it unpacks like the plain size.
    auto Packet = TOSCPacket::Unpack(Share(Data), static_cast<std::int64_t>(Data.size()) + (std::int64_t{1} << 32));
    EXPECT_EQ(AsBundle(Packet.get()).ElementCount(), 1);
}

TEST(Unpack, CountSmallerThanTheArrayEndsTheBundle) {
    const TBytes Data = Join({BundleHeader(), BundleElement(MessageBytes(u"/a", 1)), Hex("FFFFFFFF")});
    // The count leaves out the last four bytes. Had they been read, they would be a size word of
    // -1 and the datagram would be refused.
    auto Packet = TOSCPacket::Unpack(Share(Data), static_cast<std::int64_t>(Data.size()) - 4);
    EXPECT_EQ(AsBundle(Packet.get()).ElementCount(), 1);
}

TEST(Unpack, ElementsMayBeReachedThroughTheClassEntries) {
    const TBytes Data = Join({BundleHeader(), BundleElement(MessageBytes(u"/a", 1))});
    auto Bundle = TOSCBundle::Unpack(Share(Data), static_cast<std::int64_t>(Data.size()));
    EXPECT_EQ(AsBundle(Bundle.get()).ElementCount(), 1);
    // The bundle class reads any first byte as its marker.
    const TBytes NotHash = Join({Hex("2F000000 00000000 00000000"), BundleElement(MessageBytes(u"/a", 1))});
    // Its first byte is '/', which the packet entry would take for a message. Calling the bundle
    // class directly skips that choice.
    auto Forced = TOSCBundle::Unpack(Share(NotHash), static_cast<std::int64_t>(NotHash.size()));
    EXPECT_EQ(AsBundle(Forced.get()).ElementCount(), 1);
}

TEST(Unpack, ElementIndexOutsideIsRefused) {
    TOSCBundle Bundle;
    EXPECT_THROW(Bundle.Element(0), EArgumentOutOfRangeException);
    EXPECT_THROW(Bundle.Element(-1), EArgumentOutOfRangeException);
}

// Malformed datagrams: the whole datagram is refused with EOSCDataError.
struct MalformedCase {
    const char* Name;
    TBytes Bytes;
};

void PrintTo(const MalformedCase& Case, std::ostream* Out) { *Out << Case.Name; }

std::vector<MalformedCase> MalformedCases() {
    const TBytes Message = MessageBytes(u"/a", 1);  // 12 bytes
    // A size word must be above zero and its element must end within the enclosing bundle. A
    // negative size would lead the reader backwards, and 7FFFFFFF added to an offset of 20 no
    // longer fits in 32 bits. In the nested overshoot the inner bundle ends at 20 + 24 = 44, while
    // its element would end at 40 + 16 = 56.
    return {
        {"empty", {}},
        {"marker_only", kMarker},
        {"marker_without_zero", osctest::Ascii("#bundle")},
        {"header_cut_short", Join({kMarker, Hex("00000000 0000")})},
        {"size_word_cut_short", Join({BundleHeader(), Hex("0000")})},
        {"size_zero", Join({BundleHeader(), Hex("00000000")})},
        {"size_zero_then_message", Join({BundleHeader(), Hex("00000000"), BundleElement(Message)})},
        {"size_minus_4", Join({BundleHeader(), Hex("FFFFFFFC"), Message})},
        {"size_minus_8", Join({BundleHeader(), BundleElement(Message), Hex("FFFFFFF8")})},
        {"size_minimum", Join({BundleHeader(), Hex("80000000"), Message})},
        {"size_overshoots", Join({BundleHeader(), Hex("00000010"), Message})},
        {"size_maximum", Join({BundleHeader(), Hex("7FFFFFFF"), Message})},
        {"second_element_overshoots", Join({BundleHeader(), BundleElement(Message), Hex("00000004")})},
        {"nested_element_overshoots_parent",
         Join({BundleHeader(), Hex("00000018"), BundleHeader(), Hex("00000010"), Message})},
        {"nested_header_cut_short", Join({BundleHeader(), Hex("00000008"), kMarker})},
        {"nested_bad_size", Join({BundleHeader(), BundleElement(Join({BundleHeader(), Hex("FFFFFFFC")}))})},
    };
}

class MalformedDatagram : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDatagram, IsRefused) {
    const TBytes& Data = GetParam().Bytes;
    EXPECT_THROW(UnpackAll(Data), EOSCDataError);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedDatagram, ::testing::ValuesIn(MalformedCases()), testnames::TCaseName());

TEST(MalformedDatagram, OffsetOrEndOutsideTheArray) {
    const TBytes Data = Join({BundleHeader(), BundleElement(MessageBytes(u"/a", 1))});  // 32 bytes
    const TSharedBytes Shared = Share(Data);
    const std::int32_t Size = static_cast<std::int32_t>(Data.size());
    const struct {
        std::int32_t Offset, Count;
    } Cases[] = {{-1, Size},
                 {Size, Size},
                 {Size + 100, Size + 200},
                 {std::numeric_limits<std::int32_t>::min(), Size},
                 {0, Size + 4},  // the bundle's end past the array
                 {0, std::numeric_limits<std::int32_t>::max()},
                 {0, -1},
                 {0, 8}};  // end inside the header
    // The packet entry has to refuse a bad offset before it looks at the byte there to choose a
    // class, so both entries are tried with the same values.
    for (const auto& Case : Cases) {
        EXPECT_THROW(TOSCPacket::Unpack(Shared, Case.Offset, Case.Count, 0), EOSCDataError)
            << Case.Offset << " " << Case.Count;
        EXPECT_THROW(TOSCBundle::Unpack(Shared, Case.Offset, Case.Count, 0), EOSCDataError)
            << Case.Offset << " " << Case.Count;
    }
    EXPECT_THROW(TOSCMessage::Unpack(Shared, -4, Size, 0), EOSCDataError);
    EXPECT_THROW(TOSCPacket::Unpack(nullptr, 0), EOSCDataError);
    // The message at offset 20 on its own.
    auto Inner = TOSCPacket::Unpack(Shared, 20, Size, 7.0L);
    // The offset picks one element out of the datagram, and the time tag is the one passed in,
    // since no bundle header was read on the way.
    EXPECT_EQ(AsMessage(Inner.get()).Address(), u"/a");
    EXPECT_EQ(AsMessage(Inner.get()).TimeTag(), 7.0L);
}

TEST(MalformedDatagram, MessageCountIsNotConsulted) {
    // A message element whose address runs past its own size is read up to
    // its zero byte, which lies inside the array.
    const TBytes Data = Join({BundleHeader(), Hex("00000004"), Hex("2F616263 00000000")});
    // Its zero bytes are then read as the next size word: 0, refused.
    EXPECT_THROW(UnpackAll(Data), EOSCDataError);
    // The address "/abc" fills its element's four bytes and has no zero of its own. The first byte
    // of the next size word, 00000004, ends it. Elements are stepped through by their size words,
    // so the second one is still found at the right place.
    const TBytes Fits = Join({BundleHeader(), Hex("00000004"), Hex("2F616263"), Hex("00000004 2C000000")});
    auto Packet = UnpackAll(Fits);
    TOSCBundle& Bundle = AsBundle(Packet.get());
    ASSERT_EQ(Bundle.ElementCount(), 2);
    EXPECT_EQ(AsMessage(Bundle.Element(0)).Address(), u"/abc");
}

TEST(Unpack, ManyElementsInWireOrder) {
    // More elements than a bundle keeps inside itself, one of them a bundle.
    std::vector<TBytes> Parts{BundleHeader()};
    for (std::int32_t K = 0; K < 9; ++K) Parts.push_back(BundleElement(MessageBytes(u"/m", K)));
    // The tenth message sits one level deeper, so the values must run on from 8 through the nested
    // 9 to 10 for the order to be right.
    Parts.push_back(BundleElement(Join({BundleHeader(), BundleElement(MessageBytes(u"/m", 9))})));
    for (std::int32_t K = 10; K < 13; ++K) Parts.push_back(BundleElement(MessageBytes(u"/m", K)));
    TBytes Data;
    for (const TBytes& Part : Parts) Data.insert(Data.end(), Part.begin(), Part.end());

    auto Packet = UnpackAll(Data);
    EXPECT_EQ(AsBundle(Packet.get()).ElementCount(), 13);
    // Each call gives the next message not matched so far, across nested bundles, in the order of
    // the datagram. The integer shows which one it was.
    for (std::int32_t K = 0; K < 13; ++K) {
        TOSCMessage* M = Packet->MatchAddress(u"/m");
        ASSERT_NE(M, nullptr) << K;
        M->Decode();
        EXPECT_EQ(M->ArgumentAsInt(0), K);
    }
    // All 13 are used up, so there is no further match until the tree is unmatched.
    EXPECT_EQ(Packet->MatchAddress(u"/m"), nullptr);
    // Unmatched, the whole tree is found again from the start.
    Packet->Unmatch();
    ASSERT_NE(Packet->MatchAddress(u"/m"), nullptr);
}

TEST(Unpack, TreesMadeOnOneThreadAreFreedOnAnother) {
    // Freed packet blocks are kept per thread for the next packets: trees
    // made on one thread and freed on another, by a thread that then ends,
    // leave every thread's packets intact.
    const TBytes Data =
        Join({BundleHeader(), BundleElement(MessageBytes(u"/a", 1)), BundleElement(MessageBytes(u"/b", 2))});
    std::vector<std::unique_ptr<TOSCPacket>> Trees;
    std::thread Maker([&] {
        for (int K = 0; K < 300; ++K) Trees.push_back(UnpackAll(Data));
    });
    // Joined before the next thread starts, so the vector is never touched by two threads at once.
    // The same holds for the freeing thread.
    Maker.join();
    // Frees 200 of the 300 trees on a thread that did not make them.
    std::thread Freer([&] { Trees.resize(100); });
    Freer.join();
    // Makes and frees trees repeatedly, so that blocks given back are used again while older trees
    // are still alive. A block handed out twice would show up as a wrong address or value.
    for (int Round = 0; Round < 3; ++Round) {
        for (int K = 0; K < 200; ++K) Trees.push_back(UnpackAll(Data));
        for (const auto& Tree : Trees) {
            TOSCMessage* B = Tree->MatchAddress(u"/b");
            ASSERT_NE(B, nullptr);
            B->Decode();
            EXPECT_EQ(B->ArgumentAsInt(0), 2);
            // The first 50 trees stay for the following rounds, and without this their message
            // would count as matched already and not be found again.
            Tree->Unmatch();
        }
        Trees.resize(50);
    }
}

// Visits every message of a tree: decodes it and reads every argument.
void DecodeAll(TOSCPacket* Packet, int& Decoded) {
    // Bundles are walked to any depth and are not counted; Decoded goes up just for messages that
    // decode without an error.
    if (auto* Bundle = dynamic_cast<TOSCBundle*>(Packet)) {
        for (std::int32_t I = 0; I < Bundle->ElementCount(); ++I) DecodeAll(Bundle->Element(I), Decoded);
        return;
    }
    auto& M = AsMessage(Packet);
    try {
        M.Decode();
    } catch (const EOSCDataError&) {
        // A failed Decode must not leave half of the arguments behind: the message counts as not
        // decoded and has none.
        EXPECT_FALSE(M.IsDecoded());
        EXPECT_EQ(M.ArgumentCount(), 0);
        return;
    }
    ++Decoded;
    for (std::int32_t I = 0; I < M.ArgumentCount(); ++I) {
        (void)M.ArgumentAsInt(I);
        (void)M.Argument(I).size();
        (void)M.TypeTag(I);
    }
}

// Damaged datagrams (bytes changed, cut short, sizes bent): unpacking gives a
// tree or EOSCDataError and nothing else, and every tree can be matched,
// decoded and encoded again. Under the sanitizer build this also shows that
// nothing is read outside the array.
TEST(MalformedDatagram, DamagedDatagramsEndInATreeOrAnError) {
    TOSCMessage First(u"/a/b");
    First.AddInteger(7);
    First.AddString(u"text");
    First.AddFloat(2.5f);
    const TBytes Blob = Hex("2F620000 2C626973 00000003 01020300 00000009 6F6B0000");
    const TBytes Inner =
        Join({BundleHeader("00000001 00000000"), BundleElement(Blob), BundleElement(First.ToOSCBytes())});
    const TBytes Original = Join({BundleHeader(), BundleElement(First.ToOSCBytes()), BundleElement(Inner)});

    // The fixed seed repeats the same damage from run to run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 Random(99);
    // Gives 0 to N - 1. N must not be 0, as N - 1 would then wrap round to the largest value; this
    // is why the loop below stops changing data once it is empty.
    auto Below = [&](std::size_t N) { return std::uniform_int_distribution<std::size_t>(0, N - 1)(Random); };
    int Trees = 0, Refused = 0, Decoded = 0;
    for (int Round = 0; Round < 20000; ++Round) {
        TBytes Data = Original;
        const std::size_t Changes = 1 + Below(4);
        for (std::size_t K = 0; K < Changes; ++K) {
            switch (Below(4)) {
                case 0: Data[Below(Data.size())] = static_cast<std::uint8_t>(Below(256)); break;
                case 1:  // a size word or an argument becomes small, large or negative
                    // Clearing the low two bits moves the place down to the start of a four-byte
                    // word: 22 becomes 20. That byte is the word's highest, so 0x7F makes a size
                    // huge and 0x80 or 0xFF makes it negative.
                    Data[Below(Data.size()) & ~std::size_t{3}] =
                        static_cast<std::uint8_t>(std::array<int, 4>{0x00, 0x7F, 0x80, 0xFF}[Below(4)]);
                    break;
                // The new length runs from 0 to the present one, so the data is cut or left as it
                // is, and does not grow.
                case 2: Data.resize(Below(Data.size() + 1)); break;
                default: Data[Below(Data.size())] ^= 0x01; break;
            }
            if (Data.empty()) break;
        }
        std::unique_ptr<TOSCPacket> Packet;
        // Just the one expected exception type is caught. Anything else leaves the test body and
        // fails the test.
        try {
            Packet = TOSCPacket::Unpack(Share(Data), static_cast<std::int64_t>(Data.size()));
        } catch (const EOSCDataError&) {
            ++Refused;
            continue;
        }
        ++Trees;
        // Ends because a matched message is not given again, so each call uses up one match until
        // null is returned.
        while (Packet->MatchAddress(u"/a/b")) {
        }
        DecodeAll(Packet.get(), Decoded);
        (void)Packet->ToOSCBytes();
    }
    // Both outcomes must occur often for the test to mean anything.
    EXPECT_GT(Trees, 2000);
    // Trees and Refused together make 20000, the number of rounds. Decoded counts messages and can
    // go up several times for one tree.
    EXPECT_GT(Refused, 2000);
    EXPECT_GT(Decoded, 2000);
}

// Bundles nested Depth deep, the innermost holding one message.
TBytes Nested(int Depth) {
    // Depth 0 is the bare message. Each round wraps what is there so far and adds 20 bytes, a
    // header and a size word.
    TBytes Inner = MessageBytes(u"/deep", 5);
    for (int K = 0; K < Depth; ++K) Inner = Join({BundleHeader(), BundleElement(Inner)});
    return Inner;
}

TEST(MalformedDatagram, NestingLimit) {
    // Exactly the limit is still accepted, and the innermost message can be found and decoded. One
    // level more must already be refused.
    auto Packet = UnpackAll(Nested(kMaxBundleDepth));
    TOSCMessage* Found = Packet->MatchAddress(u"/deep");
    ASSERT_NE(Found, nullptr);
    Found->Decode();
    EXPECT_EQ(Found->ArgumentAsInt(0), 5);
    EXPECT_THROW(UnpackAll(Nested(kMaxBundleDepth + 1)), EOSCDataError);
    EXPECT_THROW(UnpackAll(Nested(3 * kMaxBundleDepth)), EOSCDataError);
}

}  // namespace
