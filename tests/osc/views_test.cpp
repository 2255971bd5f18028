// The packet views (TOSCPacketView, TOSCBundleView, TOSCMessageView) and the
// walk over them (TOSCPacketWalker) on hand-written datagrams: where every
// bundle and message lies, their time tags, addresses and tag strings,
// matching, the datagrams they refuse (exactly those that TOSCPacket::Unpack
// refuses, with the same text), walks deeper than the walker keeps inside
// itself, and the views and the packet objects reading the same datagrams
// alike. Every datagram lies in a heap block of exactly its size.
#include "OSCUtils.h"
#include "test_support.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace OSCUtils;
using oscbytes::Int;
using oscbytes::Str;
using osctest::ExactShare;
using osctest::Hex;
using osctest::Join;
using osctest::ToHex;
using osctest::ViewText;

namespace {

// Formats a value as sixteen upper-case hex digits with leading zeros, so time tags compare and
// print at a fixed width; kRootTime gives "0000000A00000001". The buffer of 20 holds the digits
// and the closing zero. The cast is there because %llX expects unsigned long long, which
// std::uint64_t need not be.
std::string Hex64(std::uint64_t Value) {
    char Buffer[20];
    std::snprintf(Buffer, sizeof Buffer, "%016llX", static_cast<unsigned long long>(Value));
    return Buffer;
}

// The span borrows the block and does not keep it alive, so the TSharedBytes has to outlive the
// views built on it. That is why the tests hold the data in a named variable first.
std::span<const std::uint8_t> Span(const TSharedBytes& Bytes) { return {Bytes->data(), Bytes->size()}; }

// The arguments of a view as ViewText, or "error: " and what() of the
// EOSCDataError that making the view raised.
template <class TMake>
std::string ArgumentsText(TMake Make) {
    // Make is a callable, not a finished argument list, so that an exception raised while the list
    // is being made falls inside this try. An error turns into comparable text, which lets
    // Agreement check failures the same way as values.
    try {
        return ViewText(Make());
    } catch (const EOSCDataError& Error) {
        return std::string("error: ") + Error.what();
    }
}

// ---------------------------------------------------------------------------
// A datagram of three nested bundles, written out by hand:
//
//   @0    bundle, time tag 0000000A.00000001                      116 bytes
//   @20     "/a" ",i" 1                                            12
//   @36     bundle, time tag 0000000B.00000002                     68
//   @56       "/b/c" ",s" "xy"                                     16
//   @76       bundle, time tag 0000000C.00000003                   28
//   @96         "/d" ","                                           8
//   @108    "/e" ",TF"                                             8

const TBytes kA = oscbytes::Message("/a", ",i", {Int(1)});
// Sixteen bytes: "/b/c" fills four, so its zero byte needs four more, then ",s" and "xy" take four
// each once padded.
const TBytes kBC = oscbytes::Message("/b/c", ",s", {Str("xy")});
const TBytes kD = oscbytes::Message("/d", ",");
const TBytes kE = oscbytes::Message("/e", ",TF");
// The three tags differ in both halves, so a tag taken from the wrong bundle, or from the wrong
// half of the right one, shows up in a comparison.
constexpr TOSCTimeTag kRootTime = 0x0000000A00000001, kMiddleTime = 0x0000000B00000002, kInnerTime = 0x0000000C00000003;

TBytes NestedDatagram() {
    // The sizes follow from a 16-byte header per bundle and a 4-byte size word per element.
    // Innermost 16+4+8 = 28, middle 16+(4+16)+(4+28) = 68, root 16+(4+12)+(4+68)+(4+8) = 116.
    // Changing an element shifts the offsets expected by the tests that use this datagram.
    return oscbytes::Bundle(kRootTime,
                            {kA, oscbytes::Bundle(kMiddleTime, {kBC, oscbytes::Bundle(kInnerTime, {kD})}), kE});
}

TEST(PacketView, NestedBundlesCountedAndPlaced) {
    const TSharedBytes Data = ExactShare(NestedDatagram());
    // An ASSERT, because the offsets below mean nothing if the datagram does not have the size
    // worked out by hand.
    ASSERT_EQ(Data->size(), 116u);
    const TOSCPacketView Packet(Span(Data));
    EXPECT_TRUE(Packet.IsBundle());
    EXPECT_FALSE(Packet.IsMessage());
    // The counts cover the whole tree and not just the root's own elements: "/a", "/b/c", "/d" and
    // "/e", and the root itself among the three bundles.
    EXPECT_EQ(Packet.MessageCount(), 4u);
    EXPECT_EQ(Packet.BundleCount(), 3u);
    EXPECT_EQ(Packet.Depth(), 3);
    EXPECT_EQ(Packet.Offset(), 0u);
    EXPECT_EQ(Packet.Bytes().size(), 116u);
    // Compares addresses and not contents: the view has to point into the caller's block, not into
    // a copy.
    EXPECT_EQ(Packet.Datagram().data(), Data->data());
    // Asking for the wrong kind of packet raises EOSCTypeError, unlike malformed data, which
    // raises EOSCDataError.
    EXPECT_THROW(Packet.Message(), EOSCTypeError);

    const TOSCBundleView Root = Packet.Bundle();
    EXPECT_EQ(Hex64(Root.TimeTag()), Hex64(kRootTime));
    EXPECT_EQ(Root.Offset(), 0u);
    EXPECT_EQ(Root.Size(), 116u);
    std::string Elements;
    // Writes the elements as offset, size and kind in one string, so a single comparison covers
    // their number, order and place. An offset names the element's content, past its size word:
    // 16+4 = 20, then 20+12+4 = 36, then 36+68+4 = 108.
    for (const TOSCElement& E : Root)
        Elements += "@" + std::to_string(E.Offset()) + "+" + std::to_string(E.Size()) + (E.IsBundle() ? "b " : "m ");
    EXPECT_EQ(Elements, "@20+12m @36+68b @108+8m ");

    // The elements in wire order, through the iterator.
    auto It = Root.begin();
    // The views are taken while the iterator moves on and are read after it has reached the end,
    // so they must not depend on where it stands.
    const TOSCMessageView A = It->Message();
    ++It;
    const TOSCBundleView Middle = It->Bundle();
    ++It;
    const TOSCMessageView E = It->Message();
    ++It;
    EXPECT_TRUE(It == Root.end());

    EXPECT_EQ(A.Address(), "/a");
    EXPECT_EQ(A.TypeTagString(), ",i");
    EXPECT_EQ(A.Offset(), 20u);
    EXPECT_EQ(A.Size(), 12u);
    // Counted from the start of the datagram, not of the message: 20 plus the four bytes of the
    // padded "/a".
    EXPECT_EQ(A.TypeTagOffset(), 24u);
    EXPECT_TRUE(A.AddressWhole());
    EXPECT_EQ(ToHex(TBytes(A.Bytes().begin(), A.Bytes().end())), ToHex(kA));
    // Bytes() covers the 12 bytes of the element, whereas Datagram() still gives the whole block
    // it lies in.
    EXPECT_EQ(A.Datagram().size(), 116u);
    EXPECT_EQ(ViewText(A.Arguments()), "0:i=1");

    EXPECT_EQ(Hex64(Middle.TimeTag()), Hex64(kMiddleTime));
    EXPECT_EQ(Middle.Offset(), 36u);
    EXPECT_EQ(Middle.Size(), 68u);
    Elements.clear();
    for (const TOSCElement& Element : Middle)
        Elements += "@" + std::to_string(Element.Offset()) + "+" + std::to_string(Element.Size()) +
                    (Element.IsBundle() ? "b " : "m ");
    EXPECT_EQ(Elements, "@56+16m @76+28b ");
    const TOSCMessageView BC = Middle.begin()->Message();
    EXPECT_EQ(BC.Address(), "/b/c");
    EXPECT_EQ(BC.TypeTagString(), ",s");
    // The message starts at 56 and its address takes eight bytes with the padding, hence 64.
    EXPECT_EQ(BC.TypeTagOffset(), 64u);
    EXPECT_EQ(ViewText(BC.Arguments()), "0:s=\"xy\"");

    EXPECT_EQ(E.Address(), "/e");
    EXPECT_EQ(E.TypeTagString(), ",TF");
    // T and F have no argument bytes, their value is in the tag itself, so the eight-byte message
    // yields two arguments. Both print with a 0 in front, so that number is not the argument's
    // position.
    EXPECT_EQ(ViewText(E.Arguments()), "0:T=true 0:F=false");
}

TEST(PacketView, AMessageAlone) {
    const TSharedBytes Data = ExactShare(kBC);
    const TOSCPacketView Packet(Span(Data));
    EXPECT_TRUE(Packet.IsMessage());
    EXPECT_EQ(Packet.MessageCount(), 1u);
    EXPECT_EQ(Packet.BundleCount(), 0u);
    // Depth counts enclosing bundles, so a message by itself has depth 0 where a single bundle has
    // 1.
    EXPECT_EQ(Packet.Depth(), 0);
    EXPECT_THROW(Packet.Bundle(), EOSCTypeError);
    const TOSCMessageView M = Packet.Message();
    EXPECT_EQ(M.Address(), "/b/c");
    EXPECT_EQ(M.Offset(), 0u);
    EXPECT_EQ(M.Size(), 16u);
    EXPECT_EQ(ViewText(M.Arguments()), "0:s=\"xy\"");
}

// A packet inside the data, by its offset and end: a nested bundle reads up
// to its end; a message's fields may run on to the end of the data.
TEST(PacketView, APacketInsideTheData) {
    const TSharedBytes Data = ExactShare(NestedDatagram());
    // The third parameter is an end offset, not a length: the middle bundle occupies 36 up to
    // 36+68 = 104.
    const TOSCPacketView Middle(Span(Data), 36, 104);
    EXPECT_TRUE(Middle.IsBundle());
    EXPECT_EQ(Middle.MessageCount(), 2u);
    EXPECT_EQ(Middle.BundleCount(), 2u);
    // Counts and depth are relative to the packet the view was made on: the root, "/a" and "/e"
    // are left out, which leaves two messages and two nested bundles. Offset() stays relative to
    // the whole data.
    EXPECT_EQ(Middle.Depth(), 2);
    EXPECT_EQ(Middle.Offset(), 36u);
    EXPECT_EQ(Middle.Bytes().size(), 68u);
    EXPECT_EQ(Hex64(Middle.Bundle().TimeTag()), Hex64(kMiddleTime));

    const TOSCPacketView A(Span(Data), 20, 32);
    EXPECT_TRUE(A.IsMessage());
    EXPECT_EQ(A.Message().Address(), "/a");
    // For a message the given end of 32 does not cut Bytes(): it runs from 20 to the end of the
    // data, 116-20 = 96. The bundle above, by contrast, stops at its end.
    EXPECT_EQ(A.Bytes().size(), 96u);

    // The same refusals as the packet objects' entry.
    const struct {
        std::size_t Offset, End;
        const char* What;
    } Refused[] = {{116, 116, "OSC packet offset outside the data"},
                   {500, 600, "OSC packet offset outside the data"},
                   {0, 120, "OSC bundle runs past the end of the data"},
                   {0, 8, "OSC bundle header cut short"},
                   {36, 100, "OSC bundle element runs past the end of the bundle"}};
    for (const auto& Case : Refused) {
        // Both texts start empty, so an entry that fails to raise leaves "" and the comparison
        // with the expected text fails.
        std::string ViewWhat, ObjectWhat;
        try {
            (void)TOSCPacketView(Span(Data), Case.Offset, Case.End);
        } catch (const EOSCDataError& Error) {
            ViewWhat = Error.what();
        }
        try {
            TOSCPacket::Unpack(Data, static_cast<std::int32_t>(Case.Offset), static_cast<std::int32_t>(Case.End), 0);
        } catch (const EOSCDataError& Error) {
            ObjectWhat = Error.what();
        }
        EXPECT_EQ(ViewWhat, Case.What) << Case.Offset << " " << Case.End;
        EXPECT_EQ(ObjectWhat, Case.What) << Case.Offset << " " << Case.End;
    }
}

// A message without a tag string, as the oldest OSC sends it: no arguments,
// alone or in a bundle.
TEST(MessageView, WithoutATagString) {
    const TSharedBytes Alone = ExactShare(Str("/abc"));
    // The packet view is a temporary that is gone after this statement. The message view is used
    // afterwards and rests on the block held by Alone.
    const TOSCMessageView M = TOSCPacketView(Span(Alone)).Message();
    EXPECT_EQ(M.Address(), "/abc");
    EXPECT_TRUE(M.AddressWhole());
    EXPECT_EQ(M.TypeTagString(), "");
    // With no tag string the offset is where one would start, here the end of the eight-byte
    // datagram, so it must not be used for reading without a check.
    EXPECT_EQ(M.TypeTagOffset(), 8u);
    EXPECT_TRUE(M.Arguments().Empty());

    // "/x" takes four bytes, and directly behind it stands the size word of the next element. The
    // view has to stop at the element's end rather than take those bytes for tags.
    const TSharedBytes Bundled = ExactShare(oscbytes::Bundle({Str("/x"), kA}));
    const TOSCPacketView Packet(Span(Bundled));
    auto It = Packet.Bundle().begin();
    const TOSCMessageView X = It->Message();
    EXPECT_EQ(X.Address(), "/x");
    EXPECT_EQ(X.Size(), 4u);
    EXPECT_EQ(X.TypeTagString(), "");
    EXPECT_EQ(X.Arguments().Count(), 0u);
    // A message without tags does not disturb the iteration; the next element is found by the size
    // word alone.
    ++It;
    EXPECT_EQ(ViewText(It->Message().Arguments()), "0:i=1");
}

// The address and the tag string as they stand: up to their zero byte, or
// to the end of the element when it has none.
TEST(MessageView, AddressAndTagsWithoutTheirZeroByte) {
    // The tag string runs to the end of its element, the next element's
    // bytes are not part of it.
    const TSharedBytes Data = ExactShare(oscbytes::Bundle({Hex("2F610000 2C545446"), kA}));
    const TOSCMessageView M = TOSCPacketView(Span(Data)).Bundle().begin()->Message();
    EXPECT_EQ(M.TypeTagString(), ",TTF");
    // Reading the tag text is lenient but making the arguments is not: the missing zero byte
    // surfaces here, after the packet view itself was accepted.
    EXPECT_THROW(M.Arguments(), EOSCDataError);

    // The address's zero byte would be the next element's first byte.
    const TSharedBytes Past = ExactShare(oscbytes::Bundle({Hex("2F616263"), kA}));
    const TOSCMessageView P = TOSCPacketView(Span(Past)).Bundle().begin()->Message();
    // AddressWhole() tells the two cases apart, since Address() returns "/abc" whether or not the
    // zero byte lies inside the element.
    EXPECT_FALSE(P.AddressWhole());
    EXPECT_EQ(P.Address(), "/abc");
    try {
        P.Arguments();
        // Without this line a call that raised nothing would pass unnoticed, because the text is
        // checked in the handler.
        ADD_FAILURE() << "no error";
    } catch (const EOSCDataError& Error) {
        EXPECT_STREQ(Error.what(), "OSC address runs past the end of its bundle element");
    }
}

// ---------------------------------------------------------------------------
// Matching: the received address is the pattern; a byte above 127 reads as
// U+FFFD. The packet object of the same datagram answers alike.

struct TMatchCase {
    const char* Name;
    // Kept as bytes in a std::string, while Local is UTF-16, because several cases hold bytes that
    // are not valid UTF-8 and must reach the datagram unchanged.
    std::string Address;  // the received bytes
    std::u16string Local;
    bool Matches;
};

// GoogleTest finds this by argument-dependent lookup and uses it when it prints a parameter, so a
// failure shows the case's name instead of a dump of the struct.
void PrintTo(const TMatchCase& Case, std::ostream* Out) { *Out << Case.Name; }

const TMatchCase kMatchCases[] = {
    {"Plain", "/test", u"/test", true},
    {"PlainShorter", "/test", u"/tes", false},
    {"PlainLonger", "/tes", u"/test", false},
    {"Star", "/mixer/*/fader", u"/mixer/3/fader", true},
    {"StarOtherEnd", "/mixer/*/fader", u"/mixer/3/mute", false},
    {"Question", "/te?t", u"/test", true},
    {"Alternatives", "/a/{b,c}", u"/a/c", true},
    {"AlternativesNone", "/a/{b,c}", u"/a/d", false},
    {"Range", "/x[0-9]", u"/x7", true},
    {"RangeOutside", "/x[0-9]", u"/xa", false},
    {"NegatedRange", "/x[!0-9]", u"/xa", true},
    {"HighByteIsReplacement", "/caf\xE9", u"/caf\uFFFD", true},
    {"HighByteIsNotLatin1", "/caf\xE9", u"/caf\u00E9", false},
    {"HighByteIsOneUnit", "/caf\xE9", u"/caf", false},
    {"QuestionMatchesTheHighByte", "/caf?", u"/caf\u00E9", true},
    {"Utf8IsTwoReplacements", "/\xC3\xA9", u"/\uFFFD\uFFFD", true},
    {"Utf8IsNotDecoded", "/\xC3\xA9", u"/\u00E9", false},
    {"Utf8TwoQuestions", "/??", u"/\u00E9\u00E9", true},
    {"HighByteInARange", "/[\xE9]", u"/\uFFFD", true},
};

class MessageViewMatches : public ::testing::TestWithParam<TMatchCase> {};

TEST_P(MessageViewMatches, AsThePacketObjects) {
    const TMatchCase& Case = GetParam();
    // A lone "," is an empty tag string, so the datagram is a complete message without arguments
    // and the outcome depends on the address alone.
    const TBytes Datagram = Join({Str(Case.Address), Str(",")});
    const TSharedBytes Data = ExactShare(Datagram);
    const TOSCMessageView M = TOSCPacketView(Span(Data)).Message();
    EXPECT_EQ(M.Address(), Case.Address);
    EXPECT_EQ(M.Matches(Case.Local), Case.Matches);
    auto Packet = TOSCPacket::Unpack(Data, static_cast<std::int64_t>(Data->size()));
    // MatchAddress answers with a pointer, and null means no match; the comparison reduces it to
    // the bool that the view returns.
    EXPECT_EQ(Packet->MatchAddress(std::u16string(Case.Local)) != nullptr, Case.Matches);
    // Inside a bundle, the same.
    const TSharedBytes Bundled = ExactShare(oscbytes::Bundle({kA, Datagram}));
    // The packet and bundle views end with this statement while the iterator lives on, so it may
    // rest on nothing but the bytes held by Bundled.
    auto It = TOSCPacketView(Span(Bundled)).Bundle().begin();
    ++It;
    EXPECT_EQ(It->Message().Matches(Case.Local), Case.Matches);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageViewMatches, ::testing::ValuesIn(kMatchCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// The walk.

// One step of a walk: what it is, its depth, the index of the packet in each
// enclosing bundle, where it lies, its parent's time tag, and the address or
// the bundle's own time tag.
std::string StepText(const TOSCPacketWalker& Walk) {
    // Besides building the text, this helper checks the walker's own consistency through the
    // EXPECTs below, so a call adds those checks to the test. Call it after Next() has returned
    // true. For "/d" in NestedDatagram it gives "message d3 1.1.0 @96+8 in 0000000C00000003 /d".
    std::string Out = Walk.Step() == TOSCPacketWalker::TStep::Message       ? "message"
                      : Walk.Step() == TOSCPacketWalker::TStep::BundleBegin ? "begin"
                                                                            : "end";
    Out += " d" + std::to_string(Walk.Depth()) + " ";
    std::string Path;
    // Level 0 is the outermost bundle, so the path reads from the root inwards: 1.1.0 is the
    // root's second element, its second element, and the first in that one.
    for (int Level = 0; Level < Walk.Depth(); ++Level) {
        if (Level > 0) Path += '.';
        Path += std::to_string(Walk.IndexAt(static_cast<std::size_t>(Level)));
    }
    Out += Path.empty() ? "-" : Path;
    // Index() has to equal the last entry of the path. At depth 0 there is no enclosing bundle and
    // it must be 0, which also keeps IndexAt from being asked for level -1.
    EXPECT_EQ(Walk.Index(), Walk.Depth() > 0 ? Walk.IndexAt(static_cast<std::size_t>(Walk.Depth() - 1)) : 0u);
    EXPECT_EQ(Walk.HasParent(), Walk.Depth() > 0);
    Out += " @" + std::to_string(Walk.Offset()) + "+" + std::to_string(Walk.Size());
    Out += " in " + Hex64(Walk.ParentTimeTag());
    if (Walk.IsMessage())
        Out += " " + std::string(Walk.Message().Address());
    else
        Out += " tt " + Hex64(Walk.Bundle().TimeTag());
    // At an "end" step Bundle() still gives the bundle being closed, so its begin and end texts
    // differ in the first word alone.
    return Out;
}

TEST(PacketWalker, NestedBundlesInWireOrder) {
    const TSharedBytes Data = ExactShare(NestedDatagram());
    const TOSCPacketView Packet(Span(Data));
    std::vector<std::string> Steps;
    // The walker starts before the first step, so Next() comes first and doubles as the loop
    // condition.
    for (TOSCPacketWalker Walk(Packet); Walk.Next();) Steps.push_back(StepText(Walk));
    // Ten steps: one for each of the four messages and two for each of the three bundles. The root
    // has no parent, and its parent time tag reads as 1, the value OSC reserves for "immediately".
    const std::vector<std::string> Expected = {
        "begin d0 - @0+116 in 0000000000000001 tt 0000000A00000001",
        "message d1 0 @20+12 in 0000000A00000001 /a",
        "begin d1 1 @36+68 in 0000000A00000001 tt 0000000B00000002",
        "message d2 1.0 @56+16 in 0000000B00000002 /b/c",
        "begin d2 1.1 @76+28 in 0000000B00000002 tt 0000000C00000003",
        "message d3 1.1.0 @96+8 in 0000000C00000003 /d",
        "end d2 1.1 @76+28 in 0000000B00000002 tt 0000000C00000003",
        "end d1 1 @36+68 in 0000000A00000001 tt 0000000B00000002",
        "message d1 2 @108+8 in 0000000A00000001 /e",
        "end d0 - @0+116 in 0000000000000001 tt 0000000A00000001",
    };
    EXPECT_EQ(Steps, Expected);
}

TEST(PacketWalker, AMessageAloneAndAnEmptyBundle) {
    const TSharedBytes Message = ExactShare(kA);
    const TOSCPacketView M(Span(Message));
    TOSCPacketWalker Walk(M);
    ASSERT_TRUE(Walk.Next());
    EXPECT_EQ(StepText(Walk), "message d0 - @0+12 in 0000000000000001 /a");
    EXPECT_FALSE(Walk.Next());
    // Asked a second time on purpose: once finished, the walker must keep returning false and not
    // start over.
    EXPECT_FALSE(Walk.Next());

    // A bundle with no elements is just its 16-byte header, and still has to give a begin followed
    // at once by its end.
    const TSharedBytes Empty = ExactShare(oscbytes::Bundle(7, {}));
    const TOSCPacketView B(Span(Empty));
    std::vector<std::string> Steps;
    for (TOSCPacketWalker W(B); W.Next();) Steps.push_back(StepText(W));
    EXPECT_EQ(Steps, (std::vector<std::string>{"begin d0 - @0+16 in 0000000000000001 tt 0000000000000007",
                                               "end d0 - @0+16 in 0000000000000001 tt 0000000000000007"}));
}

// Bundles nested Levels deep; the bundle at level k has the time tag k + 1
// seconds and holds "/m" k, the next bundle, then "/n" k (the innermost
// holds "/m" only).
TBytes Ladder(int Levels, int K = 0) {
    // Shifting into the upper half gives whole seconds, so the outermost bundle has 1 << 32 and
    // cannot be confused with the immediate tag 1.
    const TOSCTimeTag Time = static_cast<TOSCTimeTag>(K + 1) << 32;
    const TBytes M = oscbytes::Message("/m", ",i", {Int(static_cast<std::uint32_t>(K))});
    // Ends the recursion, which starts from K = 0, so Levels must be at least 1. Ladder(2) is a
    // bundle of "/m" 0, a bundle holding "/m" 1, and "/n" 0.
    if (K == Levels - 1) return oscbytes::Bundle(Time, {M});
    TBytes Inner = Ladder(Levels, K + 1);
    return oscbytes::Bundle(Time, {M, Inner, oscbytes::Message("/n", ",i", {Int(static_cast<std::uint32_t>(K))})});
}

TEST(PacketWalker, DeeperThanItsInlineFrames) {
    // Derived from kInlineDepth so that the test keeps reaching past it if the constant changes.
    // Twice the depth plus five leaves more levels beyond the inline frames than within them.
    constexpr int kLevels = static_cast<int>(TOSCPacketWalker::kInlineDepth) * 2 + 5;
    const TSharedBytes Data = ExactShare(Ladder(kLevels));
    const TOSCPacketView Packet(Span(Data));
    EXPECT_EQ(Packet.Depth(), kLevels);
    EXPECT_EQ(Packet.BundleCount(), static_cast<std::size_t>(kLevels));
    // Two messages per level, less the "/n" that the innermost bundle lacks.
    EXPECT_EQ(Packet.MessageCount(), static_cast<std::size_t>(2 * kLevels - 1));

    int Begins = 0, Ends = 0, Ms = 0, Ns = 0;
    for (TOSCPacketWalker Walk(Packet); Walk.Next();) {
        const int Depth = Walk.Depth();
        if (!Walk.IsMessage()) {
            (Walk.Step() == TOSCPacketWalker::TStep::BundleBegin ? Begins : Ends)++;
            // At a bundle's own steps Depth() is its level k, and the ladder gave it k + 1
            // seconds. The check also runs at the end steps, so it shows that the walker finds the
            // right bundle again on the way out.
            EXPECT_EQ(Walk.Bundle().TimeTag(), static_cast<TOSCTimeTag>(Depth + 1) << 32);
            // The parent is at level Depth - 1 and has Depth seconds. The root has no parent and
            // gets kOSCImmediately instead.
            EXPECT_EQ(Walk.ParentTimeTag(), Depth == 0 ? kOSCImmediately : static_cast<TOSCTimeTag>(Depth) << 32);
            // In the ladder a nested bundle is the second of its parent's elements, so the path
            // down to it consists of ones.
            for (int Level = 0; Level < Depth; ++Level) EXPECT_EQ(Walk.IndexAt(static_cast<std::size_t>(Level)), 1u);
            continue;
        }
        // A message at depth k + 1 belongs to the bundle at level k.
        const int K = Depth - 1;
        const bool First = Walk.Message().Address() == "/m";
        (First ? Ms : Ns)++;
        EXPECT_EQ(Walk.ParentTimeTag(), static_cast<TOSCTimeTag>(K + 1) << 32) << K;
        // "/m" comes first and "/n" third, after the nested bundle. The 2 proves that the parent's
        // index survived the walk through everything below it.
        EXPECT_EQ(Walk.Index(), First ? 0u : 2u) << K;
        // Stops before level K, because that entry is the message's own index, checked just above.
        for (int Level = 0; Level < K; ++Level) EXPECT_EQ(Walk.IndexAt(static_cast<std::size_t>(Level)), 1u) << K;
        const TOSCArguments Arguments = Walk.Message().Arguments();
        // ASSERT rather than EXPECT, because the next line dereferences begin(), which needs an
        // argument to be there.
        ASSERT_EQ(Arguments.Count(), 1u);
        EXPECT_EQ(Arguments.begin()->AsInt32(), K);
    }
    EXPECT_EQ(Begins, kLevels);
    EXPECT_EQ(Ends, kLevels);
    EXPECT_EQ(Ms, kLevels);
    EXPECT_EQ(Ns, kLevels - 1);
}

TEST(PacketWalker, AtTheNestingLimit) {
    TBytes Data = oscbytes::Message("/deep", ",i", {Int(5)});
    // Wraps from the inside out: the first pass makes the innermost bundle with tag
    // kMaxBundleDepth, the last makes the outermost with tag 1. The message's parent must
    // therefore show kMaxBundleDepth.
    for (int K = kMaxBundleDepth; K > 0; --K) Data = oscbytes::Bundle(static_cast<TOSCTimeTag>(K), {Data});
    const TSharedBytes Shared = ExactShare(Data);
    const TOSCPacketView Packet(Span(Shared));
    EXPECT_EQ(Packet.Depth(), kMaxBundleDepth);
    std::size_t Steps = 0;
    bool Found = false;
    // Steps is raised in the loop header, so the steps skipped by continue are counted too.
    for (TOSCPacketWalker Walk(Packet); Walk.Next(); ++Steps) {
        if (!Walk.IsMessage()) continue;
        Found = true;
        EXPECT_EQ(Walk.Depth(), kMaxBundleDepth);
        EXPECT_EQ(Walk.ParentTimeTag(), static_cast<TOSCTimeTag>(kMaxBundleDepth));
        EXPECT_EQ(Walk.Message().Arguments().begin()->AsInt32(), 5);
    }
    // The checks on the message sit inside the loop; without this flag they would pass silently if
    // the walk never reached it.
    EXPECT_TRUE(Found);
    // A begin and an end per bundle, plus the one message.
    EXPECT_EQ(Steps, 2u * kMaxBundleDepth + 1);
}

// ---------------------------------------------------------------------------
// The views against the packet objects, on the same bytes: both refuse a
// datagram or neither does, with the same text; walked side by side, both
// give the same steps, depths, time tags, addresses, matches and arguments.
// "" when they agree, else where they differ.
std::string Agreement(const TBytes& Datagram) {
    const TSharedBytes Data = ExactShare(Datagram);
    // An optional, because the constructor may throw; an empty one afterwards records the refusal.
    std::optional<TOSCPacketView> View;
    std::unique_ptr<TOSCPacket> Packet;
    // Starting from "accepted" makes a one-sided refusal readable, for instance "view: accepted;
    // objects: OSC bundle header cut short".
    std::string ViewWhat = "accepted", ObjectWhat = "accepted";
    try {
        View.emplace(Span(Data));
    } catch (const EOSCDataError& Error) {
        ViewWhat = Error.what();
    }
    try {
        Packet = TOSCPacket::Unpack(Data, static_cast<std::int64_t>(Data->size()));
    } catch (const EOSCDataError& Error) {
        ObjectWhat = Error.what();
    }
    if (ViewWhat != ObjectWhat) return "view: " + ViewWhat + "; objects: " + ObjectWhat;
    // The texts are equal at this point, so a missing view means that both sides refused and there
    // is nothing to walk.
    if (!View) return "";

    TOSCPacketWalker Walk(*View);
    TOSCTreeWalker Tree(*Packet);
    std::size_t Messages = 0, Bundles = 0;
    for (int Step = 0;; ++Step) {
        const std::string At = "step " + std::to_string(Step) + ": ";
        // Both walkers advance once per round, before anything is compared, so that they stay in
        // step. Their results must agree as well, or one would end early.
        const bool More = Walk.Next();
        if (More != Tree.Next()) return At + "one walk ends before the other";
        if (!More) break;
        // The two walkers have separate enum types, so the values are compared as integers. This
        // relies on both enums listing their steps in the same order.
        if (static_cast<int>(Walk.Step()) != static_cast<int>(Tree.Step())) return At + "steps differ";
        if (Walk.Depth() != Tree.Depth()) return At + "depths differ";
        // The tree gives a null parent at the top, where the packet walker gives the immediate
        // tag; this brings both to one form.
        const TOSCTimeTag ParentTime = Tree.Parent() ? Tree.Parent()->TimeTag() : kOSCImmediately;
        if (Walk.ParentTimeTag() != ParentTime) return At + "parent time tags differ";
        if (!Walk.IsMessage()) {
            // Adds 1 at a begin and 0 at an end, so that a bundle is counted once.
            Bundles += Walk.Step() == TOSCPacketWalker::TStep::BundleBegin;
            if (Walk.Bundle().TimeTag() != Tree.Bundle()->TimeTag()) return At + "time tags differ";
            continue;
        }
        ++Messages;
        const TOSCMessageView M = Walk.Message();
        TOSCMessage& Object = *Tree.Message();
        std::u16string Address;
        // The cast to unsigned matters where char is signed: E9 would be negative there, pass as
        // below 0x80 and escape the replacement by U+FFFD.
        for (char C : M.Address()) Address += static_cast<unsigned char>(C) < 0x80 ? char16_t(C) : u'\uFFFD';
        if (Address != Object.Address()) return At + "addresses differ";
        // The object can hand out a view of itself, which must lie at the same offset and size as
        // the one the walk reached.
        const TOSCMessageView Own = Object.View();
        if (Own.Offset() != M.Offset() || Own.Size() != M.Size() ||
            static_cast<std::size_t>(Object.TypeTagOffset()) != M.TypeTagOffset())
            return At + "the message's own view lies elsewhere";
        // The first candidate is the object's own address, used as pattern and as local address at
        // once; the other two are fixed addresses that occur in the datagrams here.
        for (const std::u16string& Local : {Object.Address(), std::u16string(u"/a"), std::u16string(u"/b/c")}) {
            const bool ObjectMatches = Object.MatchAddress(Local) != nullptr;
            // Takes the result back before the next candidate, so that one match does not carry
            // over into the following comparison.
            Object.Unmatch();
            if (M.Matches(Local) != ObjectMatches) return At + "matching differs for " + osctest::Narrow(Local);
        }
        // Malformed arguments are not a disagreement in themselves: both sides must then raise the
        // same text, which ArgumentsText puts into the compared strings.
        const std::string Ours = ArgumentsText([&] { return M.Arguments(); });
        const std::string Theirs = ArgumentsText([&] { return Object.Arguments(); });
        if (Ours != Theirs) return At + "arguments differ: view " + Ours + "; objects " + Theirs;
    }
    if (Messages != View->MessageCount() || Bundles != View->BundleCount()) return "counts differ from the walk";
    return "";
}

TBytes EveryTypeMessage() {
    // Written by the packet objects, not by the oscbytes helpers, so the views are also checked
    // against what the library itself sends.
    TOSCMessage M(u"/every/type");
    M.AddInteger(-2);
    M.AddFloat(0.5f);
    M.AddString(u"str");
    M.AddBlob(Hex("010203"));
    M.AddInt64(-3);
    M.AddTimeTag(0x0000000200000001);
    M.AddDouble(-2.0);
    M.AddSymbol(u"sym");
    M.AddChar('z');
    M.AddColor(0xFF8000FF);
    M.AddMidi({0, 0x90, 0x3C, 0x7F});
    // An array within an array, with a nil after the inner one closes: the tags read [T[F]N]. A
    // reader that lost its level at the first closing bracket would misplace the nil.
    M.BeginArray();
    M.AddBoolean(true);
    M.BeginArray();
    M.AddBoolean(false);
    M.EndArray();
    M.AddNil();
    M.EndArray();
    M.AddInfinitum();
    return M.ToOSCBytes();
}

struct TAgreementCase {
    const char* Name;
    // There is no expected outcome beside the datagram, since agreement is required whether it is
    // accepted or refused.
    TBytes Datagram;
};

void PrintTo(const TAgreementCase& Case, std::ostream* Out) { *Out << Case.Name; }

std::vector<TAgreementCase> AgreementCases() {
    // In ElementOfOddSize the first element is 13 bytes long from offset 20, so the next size word
    // stands at 33, off the four-byte grid. In MalformedArgumentsInABundle ",i" has no bytes for
    // its integer and what follows is the next element's size word; reading those arguments fails,
    // yet the message after it must still be reached.
    return {
        {"NestedBundles", NestedDatagram()},
        {"EveryType", EveryTypeMessage()},
        {"EveryTypeInABundle", oscbytes::Bundle(5, {EveryTypeMessage(), kA})},
        {"ConsoleSend", oscbytes::Bundle({oscbytes::Message("/test", ",s", {Str("foo bar")})})},
        {"NoTagString", Str("/abc")},
        {"NoTagStringInABundle", oscbytes::Bundle({Str("/x"), kA})},
        {"UnknownTags", oscbytes::Message("/u", ",xiy", {Int(3)})},
        {"HighByteAddress", oscbytes::Message("/caf\xE9", ",i", {Int(1)})},
        {"EmptyBundle", oscbytes::Bundle(9, {})},
        {"OtherMarkerText", Join({Str("#other"), Hex("00000000 00000003"), Int(12), kA})},
        {"ElementOfOddSize", Join({oscbytes::BundleHeader(), Int(13), kA, Hex("00"), Int(12), kA})},
        {"MalformedArgumentsInABundle",
         oscbytes::Bundle({oscbytes::Message("/a", ",i"), oscbytes::Message("/b", ",s", {Str("ok")})})},
        {"AddressPastItsElement", oscbytes::Bundle({Hex("2F616263"), kA})},
        {"TagsPastItsElement", oscbytes::Bundle({Hex("2F610000 2C545446"), kA})},
        // A message alone whose address runs to the end of the datagram: no
        // zero byte at all, or a zero byte without its padding.
        {"AddressWithoutZero", Hex("2F616263")},
        {"AddressPaddingCut", Hex("2F616263 00")},
        {"OneByte", Hex("2F")},
    };
}

class ViewsAndObjects : public ::testing::TestWithParam<TAgreementCase> {};

// Compared with "" rather than tested as a bool, so that a failure prints the step and the
// difference found.
TEST_P(ViewsAndObjects, ReadAlike) { EXPECT_EQ(Agreement(GetParam().Datagram), ""); }

INSTANTIATE_TEST_SUITE_P(Datagrams, ViewsAndObjects, ::testing::ValuesIn(AgreementCases()), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Malformed datagrams: the view refuses exactly those that the packet objects
// refuse, with the same text.

struct TRefusalCase {
    const char* Name;
    TBytes Datagram;
    const char* What;  // "" when both accept it
};

void PrintTo(const TRefusalCase& Case, std::ostream* Out) { *Out << Case.Name; }

TBytes Nested(int Depth) {
    // Nested(0) is the bare message, and a layer adds 20 bytes, a header and a size word.
    // Nested(1) is thus 32 bytes, the size that FaultAfterANestedBundle writes by hand.
    TBytes Inner = kA;
    for (int K = 0; K < Depth; ++K) Inner = oscbytes::Bundle({Inner});
    return Inner;
}

std::vector<TRefusalCase> RefusalCases() {
    const TBytes Header = oscbytes::BundleHeader();
    // The marker with its zero byte is eight bytes, half of a full header; the time tag makes up
    // the other half.
    const TBytes Marker = Str("#bundle");
    const char* kCutHeader = "OSC bundle header cut short";
    const char* kCutSize = "OSC bundle element size cut short";
    const char* kNotPositive = "OSC bundle element size not positive";
    const char* kPastBundle = "OSC bundle element runs past the end of the bundle";
    // SizeMaximum matters for overflow: 7FFFFFFF added to an offset in 32 signed bits would wrap
    // and could look in range. NestedOvershootsItsParent gives the inner bundle 24 bytes, of which
    // header and size word leave 4 for an element claiming 16. FaultAfterANestedBundle shows that
    // checking resumes in the outer bundle after an inner one ends. A message cut in its arguments
    // is accepted, because arguments are checked when they are read, not when the packet is.
    return {
        {"Empty", {}, "OSC packet offset outside the data"},
        {"HashOnly", Hex("23"), kCutHeader},
        {"MarkerOnly", Marker, kCutHeader},
        {"MarkerWithoutZero", osctest::Ascii("#bundle"), kCutHeader},
        {"TimeTagCut", Join({Marker, Hex("00000000 000000")}), kCutHeader},
        {"SizeWordCut", Join({Header, Hex("000000")}), kCutSize},
        {"SizeWordCutAfterAnElement", Join({Header, Int(12), kA, Hex("0000")}), kCutSize},
        {"SizeZero", Join({Header, Hex("00000000")}), kNotPositive},
        {"SizeZeroThenAMessage", Join({Header, Hex("00000000"), Int(12), kA}), kNotPositive},
        {"SizeMinusFour", Join({Header, Hex("FFFFFFFC"), kA}), kNotPositive},
        {"SizeMinimum", Join({Header, Hex("80000000"), kA}), kNotPositive},
        {"SizeOvershoots", Join({Header, Int(16), kA}), kPastBundle},
        {"SizeMaximum", Join({Header, Hex("7FFFFFFF"), kA}), kPastBundle},
        {"SecondElementOvershoots", Join({Header, Int(12), kA, Int(4)}), kPastBundle},
        {"NestedOvershootsItsParent", Join({Header, Int(24), Header, Int(16), kA}), kPastBundle},
        {"NestedHeaderCut", Join({Header, Int(8), Marker}), kCutHeader},
        {"NestedSizeNegative", oscbytes::Bundle({Join({Header, Hex("FFFFFFFC")})}), kNotPositive},
        {"NestedTooDeep", Nested(kMaxBundleDepth + 1), "OSC bundles nested too deeply"},
        {"FaultAfterANestedBundle", Join({Header, Int(32), Nested(1), Hex("00000000")}), kNotPositive},
        // Accepted by both.
        {"HeaderOnly", Header, ""},
        {"Message", kA, ""},
        {"MessageWithoutZero", Hex("2F616263"), ""},
        {"MessageCutInItsArguments", Hex("2F610000 2C690000 0000"), ""},
        {"NestedAtTheLimit", Nested(kMaxBundleDepth), ""},
        {"ElementOfOddSize", Join({Header, Int(13), kA, Hex("00")}), ""},
        {"OtherMarkerText", Join({Str("#x"), Hex("00000000 00000001")}), ""},
    };
}

class ViewRefusals : public ::testing::TestWithParam<TRefusalCase> {};

TEST_P(ViewRefusals, SameAsUnpack) {
    const TRefusalCase& Case = GetParam();
    const TSharedBytes Data = ExactShare(Case.Datagram);
    // Left empty when nothing is raised, which is what lets "" in the case stand for acceptance.
    std::string ViewWhat, ObjectWhat;
    try {
        (void)TOSCPacketView(Span(Data));
    } catch (const EOSCDataError& Error) {
        ViewWhat = Error.what();
    }
    try {
        TOSCPacket::Unpack(Data, static_cast<std::int64_t>(Data->size()));
    } catch (const EOSCDataError& Error) {
        ObjectWhat = Error.what();
    }
    EXPECT_EQ(ViewWhat, Case.What);
    EXPECT_EQ(ObjectWhat, Case.What);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, ViewRefusals, ::testing::ValuesIn(RefusalCases()), testnames::TCaseName());

// Damaged datagrams (bytes changed, size words bent, cut short): the view and
// the packet objects agree on every one.
TEST(ViewRefusals, DamagedDatagramsAgreeWithTheObjects) {
    // The base mixes nesting, the message with every argument type and an element of two bytes,
    // "/x" without a zero byte, so that the damage can hit many kinds of field.
    const TBytes Original = oscbytes::Bundle(
        kRootTime, {NestedDatagram(), EveryTypeMessage(), oscbytes::Bundle(3, {kBC, Hex("2F78")}), kE});
    // The fixed seed repeats the same damage on each run with the same standard library. The
    // distribution's results may differ between libraries, so the failure message prints the bytes
    // as well as the round.
    std::mt19937 Random(2024);
    // Draws from 0 to N - 1. N must not be 0, since N - 1 would wrap round to the largest size.
    const auto Below = [&](std::size_t N) { return std::uniform_int_distribution<std::size_t>(0, N - 1)(Random); };
    int Accepted = 0, Refused = 0;
    for (int Round = 0; Round < 5000; ++Round) {
        TBytes Data = Original;
        // One to three changes. The check for empty data protects the draws below, because a cut
        // may have removed all the bytes.
        for (std::size_t Changes = 1 + Below(3); Changes != 0 && !Data.empty(); --Changes) {
            switch (Below(4)) {
                case 0: Data[Below(Data.size())] = static_cast<std::uint8_t>(Below(256)); break;
                case 1:
                    // Clearing the two low bits moves the position down to a multiple of four, 18
                    // to 16 for instance, which is the first byte of the first size word. There 7F
                    // makes the size huge, while 80 and FF make it negative.
                    Data[Below(Data.size()) & ~std::size_t{3}] =
                        std::array<std::uint8_t, 4>{0x00, 0x7F, 0x80, 0xFF}[Below(4)];
                    break;
                // The + 1 lets the draw include the full length, which changes nothing, as well as
                // 0, which empties the datagram and ends the changes.
                case 2: Data.resize(Below(Data.size() + 1)); break;
                // Flipping the lowest bit gives a near miss: a size off by one, or a tag or
                // character turned into its neighbour.
                default: Data[Below(Data.size())] ^= 0x01; break;
            }
        }
        const std::string Difference = Agreement(Data);
        // Stops at the first disagreement, as the printed bytes are enough to replay it.
        ASSERT_EQ(Difference, "") << "round " << Round << ": " << ToHex(Data);
        // Makes the view once more just to tally the outcome, since Agreement returns "" for a
        // shared refusal as well as for a shared acceptance.
        try {
            (void)TOSCPacketView(std::span<const std::uint8_t>(Data));
            ++Accepted;
        } catch (const EOSCDataError&) {
            ++Refused;
        }
    }
    // Both outcomes must be common for the comparison to mean anything.
    EXPECT_GT(Accepted, 500);
    EXPECT_GT(Refused, 500);
}

}  // namespace
