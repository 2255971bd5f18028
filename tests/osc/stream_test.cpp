// The stream framings (oscutils/Stream.h): a set of packets (messages and
// bundles from TOSCWriter, and packets full of END and ESC bytes) framed in
// size framing and both forms of SLIP and read back by TOSCStreamDecoder
// whole, cut at every byte, a byte at a time and in small chunks, with the
// packets that lie whole and unescaped in a chunk handed out where they lie;
// the encoders byte for byte; the limit of both framings; bad size words,
// which stop the decoder; bad SLIP escapes, after which it reads on from the
// next END; a stream that ends inside a packet; the framing told from a
// stream's first byte. Every chunk lies in a heap block of exactly its size,
// so that the sanitizer build reports any read past it.
#include "OSCUtils.h"
#include "test_support.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using namespace OSCUtils;
using osctest::Hex;
using osctest::Join;
using osctest::ToHex;

namespace {

struct TFramingCase {
    const char* Name;
    TOSCFraming Framing;
    bool EndFirst;  // SLIP: an END before each packet too
};

const TFramingCase kFramings[] = {
    {"Size", TOSCFraming::Size, true},
    {"SlipDoubleEnded", TOSCFraming::Slip, true},
    {"SlipEndOnly", TOSCFraming::Slip, false},
};
const TFramingCase kSlipFramings[] = {kFramings[1], kFramings[2]};

bool HasSlipBytes(const TBytes& Packet) {
    return std::any_of(Packet.begin(), Packet.end(), [](std::uint8_t B) { return B == kSlipEnd || B == kSlipEsc; });
}

// Real packets, and packets whose bytes hold END and ESC (and ESC_END and
// ESC_ESC, which stand for themselves outside an escape): in a blob, in an
// int and a float (-2.0 is C0000000), as the last byte, and spread over a
// blob long enough to cross many chunks.
std::vector<TBytes> SamplePackets() {
    std::vector<TBytes> Packets;
    TOSCWriter Out;
    Out.BeginMessage("/mixer/fader").Float(0.5f).EndMessage();
    Packets.push_back(Out.Take());
    Out.BeginBundle(kOSCImmediately)
        .BeginMessage("/a")
        .Int32(1)
        .String("x")
        .EndMessage()
        .BeginBundle(7)
        .BeginMessage("/b")
        .EndMessage()
        .EndBundle()
        .EndBundle();
    Packets.push_back(Out.Take());
    const std::uint8_t Specials[] = {0xC0, 0xDB, 0xDC, 0xDD, 0xC0, 0xC0, 0xDB, 0xDB, 0xDB, 0xDC};
    Out.BeginMessage("/blob").Blob(Specials).EndMessage();
    Packets.push_back(Out.Take());
    Out.BeginMessage("/int").Int32(static_cast<std::int32_t>(0xC0DB00C0)).Float(-2.0f).Int32(0xDB).EndMessage();
    Packets.push_back(Out.Take());
    Out.BeginMessage("/last").Int32(0xC0).EndMessage();
    Packets.push_back(Out.Take());
    TBytes Long(600);
    for (std::size_t I = 0; I < Long.size(); ++I) Long[I] = static_cast<std::uint8_t>(I * 7);
    Out.BeginBundle(kOSCImmediately).BeginMessage("/long").Blob(Long).Int32(-1).EndMessage().EndBundle();
    Packets.push_back(Out.Take());
    return Packets;
}

// A small packet, put after the one a test is about.
const TBytes kAfter = Hex("2F620000 2C000000");  // "/b" ","

// Packets framed one after the other; Ranges gets where each one's bytes lie
// in the stream, with SLIP's closing END: what must lie in one chunk for the
// decoder to hand the packet out where it lies.
TBytes FrameAll(const TFramingCase& F, const std::vector<TBytes>& Packets,
                std::vector<std::pair<std::size_t, std::size_t>>* Ranges = nullptr) {
    TBytes Stream;
    for (const TBytes& Packet : Packets) {
        const std::size_t Start = Stream.size();
        AppendFramed(F.Framing, Packet, Stream, F.EndFirst);
        const std::size_t Head = F.Framing == TOSCFraming::Size ? 4 : (F.EndFirst ? 1 : 0);
        if (Ranges) Ranges->emplace_back(Start + Head, Stream.size());
    }
    return Stream;
}

// What a decoder made of a stream: its events as text ("packet" and the
// bytes in hex, "error" or "fatal" and the text), for each packet the chunk
// it lay in (-1: the decoder's own buffer), and InsidePacket at the end.
struct TRun {
    std::vector<std::string> Events;
    std::vector<int> Places;
    bool InsidePacket = false;
};

std::string PacketEvent(const TBytes& Packet) { return "packet " + ToHex(Packet); }

// Stream fed to In in chunks that end at Cuts (ascending offsets), each
// chunk read up to NeedMore. A fatal error ends the run.
TRun Decode(TOSCStreamDecoder& In, const TBytes& Stream, const std::vector<std::size_t>& Cuts) {
    TRun Run;
    std::size_t From = 0;
    for (std::size_t I = 0; I <= Cuts.size(); ++I) {
        const std::size_t To = I < Cuts.size() ? Cuts[I] : Stream.size();
        const TBytes Chunk(Stream.begin() + static_cast<std::ptrdiff_t>(From),
                           Stream.begin() + static_cast<std::ptrdiff_t>(To));
        From = To;
        In.Feed(Chunk);
        for (;;) {
            const TOSCStreamEvent E = In.Next();
            if (E.Kind == TOSCStreamEvent::TKind::NeedMore) break;
            if (E.Kind == TOSCStreamEvent::TKind::Packet) {
                Run.Events.push_back(PacketEvent(TBytes(E.Packet.begin(), E.Packet.end())));
                const std::less_equal<const std::uint8_t*> NotAfter;
                const bool InChunk = !E.Packet.empty() && NotAfter(Chunk.data(), E.Packet.data()) &&
                                     NotAfter(E.Packet.data() + E.Packet.size(), Chunk.data() + Chunk.size());
                Run.Places.push_back(InChunk ? static_cast<int>(I) : -1);
                continue;
            }
            Run.Events.push_back((E.Fatal ? "fatal " : "error ") + std::string(E.Error));
            if (E.Fatal) {
                Run.InsidePacket = In.InsidePacket();
                return Run;
            }
        }
    }
    Run.InsidePacket = In.InsidePacket();
    return Run;
}

TRun Decode(const TFramingCase& F, const TBytes& Stream, const std::vector<std::size_t>& Cuts,
            std::size_t Limit = kOSCDefaultStreamLimit) {
    TOSCStreamDecoder In(F.Framing, Limit);
    return Decode(In, Stream, Cuts);
}

std::vector<std::size_t> CutsEvery(std::size_t Step, std::size_t Size) {
    std::vector<std::size_t> Cuts;
    for (std::size_t At = Step; At < Size; At += Step) Cuts.push_back(At);
    return Cuts;
}

// The ways a stream is cut into chunks in the tables below: whole, at each
// byte (two chunks, an empty one at either end), one byte a chunk.
std::vector<std::vector<std::size_t>> EveryCutting(std::size_t Size) {
    std::vector<std::vector<std::size_t>> Cuttings = {{}, CutsEvery(1, Size)};
    for (std::size_t At = 0; At <= Size; ++At) Cuttings.push_back({At});
    return Cuttings;
}

std::string CutsText(const std::vector<std::size_t>& Cuts) {
    std::string Text = "cut at";
    for (std::size_t At : Cuts) Text += " " + std::to_string(At);
    return Text;
}

// ---------------------------------------------------------------------------
// The sample packets in each framing.

class FramingTest : public ::testing::TestWithParam<TFramingCase> {
protected:
    // Decodes the framed samples cut at Cuts: every packet back, in order,
    // each one handed out where it lies exactly when it lies whole in one
    // chunk (in SLIP, with its closing END) and, in SLIP, holds no byte to
    // escape.
    void CheckCutting(const std::vector<std::size_t>& Cuts) {
        const TFramingCase& F = GetParam();
        const std::vector<TBytes> Packets = SamplePackets();
        std::vector<std::pair<std::size_t, std::size_t>> Ranges;
        const TBytes Stream = FrameAll(F, Packets, &Ranges);
        std::vector<std::string> Expected;
        std::vector<int> Places;
        const auto ChunkOf = [&](std::size_t At) {
            return static_cast<int>(std::upper_bound(Cuts.begin(), Cuts.end(), At) - Cuts.begin());
        };
        for (std::size_t I = 0; I < Packets.size(); ++I) {
            Expected.push_back(PacketEvent(Packets[I]));
            const int Chunk = ChunkOf(Ranges[I].first);
            const bool Whole = Chunk == ChunkOf(Ranges[I].second - 1);
            const bool Escaped = F.Framing == TOSCFraming::Slip && HasSlipBytes(Packets[I]);
            Places.push_back(Whole && !Escaped ? Chunk : -1);
        }
        const TRun Run = Decode(F, Stream, Cuts);
        EXPECT_EQ(Run.Events, Expected) << CutsText(Cuts);
        EXPECT_EQ(Run.Places, Places) << CutsText(Cuts);
        EXPECT_FALSE(Run.InsidePacket) << CutsText(Cuts);
    }
};

TEST_P(FramingTest, AllInOneChunk) { CheckCutting({}); }

TEST_P(FramingTest, SplitAtEveryByte) {
    const std::size_t Size = FrameAll(GetParam(), SamplePackets()).size();
    for (std::size_t At = 0; At <= Size; ++At) CheckCutting({At});
}

TEST_P(FramingTest, OneByteAtATime) { CheckCutting(CutsEvery(1, FrameAll(GetParam(), SamplePackets()).size())); }

// The long packet crosses some ninety chunks.
TEST_P(FramingTest, SmallChunks) { CheckCutting(CutsEvery(7, FrameAll(GetParam(), SamplePackets()).size())); }

// A decoder moved in the middle of a packet goes on with it.
TEST_P(FramingTest, MovedInsideAPacket) {
    const TFramingCase& F = GetParam();
    const TBytes Packet = SamplePackets().back();
    const TBytes Stream = FrameAll(F, {Packet, kAfter});
    const std::size_t Half = Stream.size() / 3;
    TOSCStreamDecoder First(F.Framing);
    const TBytes Head(Stream.begin(), Stream.begin() + static_cast<std::ptrdiff_t>(Half));
    First.Feed(Head);
    EXPECT_EQ(First.Next().Kind, TOSCStreamEvent::TKind::NeedMore);
    TOSCStreamDecoder Second(std::move(First));
    EXPECT_TRUE(Second.InsidePacket());
    const TRun Run = Decode(Second, TBytes(Stream.begin() + static_cast<std::ptrdiff_t>(Half), Stream.end()), {});
    EXPECT_EQ(Run.Events, (std::vector<std::string>{PacketEvent(Packet), PacketEvent(kAfter)}));
}

INSTANTIATE_TEST_SUITE_P(Framings, FramingTest, ::testing::ValuesIn(kFramings), testnames::TCaseName());

// ---------------------------------------------------------------------------
// The encoders, against bytes written out by hand.

struct TEncodeCase {
    const char* Name;
    TFramingCase Framing;
    const char* Expected;
};

// "/a" ",b" and a blob of END and ESC.
const char* const kSmallPacket = "2F610000 2C620000 00000002 C0DB0000";

const TEncodeCase kEncodeCases[] = {
    {"Size", kFramings[0], "00000010 2F610000 2C620000 00000002 C0DB0000"},
    {"SlipDoubleEnded", kFramings[1], "C0 2F610000 2C620000 00000002 DBDC DBDD 0000 C0"},
    {"SlipEndOnly", kFramings[2], "2F610000 2C620000 00000002 DBDC DBDD 0000 C0"},
};

class EncodeTest : public ::testing::TestWithParam<TEncodeCase> {};

TEST_P(EncodeTest, WritesTheFramedBytes) {
    const TEncodeCase& C = GetParam();
    const TBytes Packet = Hex(kSmallPacket);
    const TBytes Expected = Hex(C.Expected);
    EXPECT_EQ(FramedLength(C.Framing.Framing, Packet, C.Framing.EndFirst), Expected.size());

    TBytes Appended = {0xAA};
    AppendFramed(C.Framing.Framing, Packet, Appended, C.Framing.EndFirst);
    EXPECT_EQ(ToHex(Appended), ToHex(Join({{0xAA}, Expected})));

    TBytes Written(Expected.size());
    EXPECT_EQ(WriteFramed(C.Framing.Framing, Packet, Written, C.Framing.EndFirst), Expected.size());
    EXPECT_EQ(ToHex(Written), ToHex(Expected));
}

// A buffer short of the framed packet by any number of bytes is refused and
// left as it was, and so are the bytes after it.
TEST_P(EncodeTest, RefusesABufferTooSmall) {
    const TEncodeCase& C = GetParam();
    const TBytes Packet = Hex(kSmallPacket);
    const std::size_t Length = Hex(C.Expected).size();
    for (std::size_t Size = 0; Size < Length; ++Size) {
        TBytes Buffer(Length + 8, 0xEE);
        EXPECT_THROW(
            WriteFramed(C.Framing.Framing, Packet, std::span<std::uint8_t>(Buffer).first(Size), C.Framing.EndFirst),
            EOSCBufferFull)
            << "buffer of " << Size;
        EXPECT_EQ(ToHex(Buffer), ToHex(TBytes(Length + 8, 0xEE))) << "buffer of " << Size;
    }
}

// An empty packet would stop a size-framed stream and vanish in SLIP.
TEST_P(EncodeTest, RefusesAnEmptyPacket) {
    const TEncodeCase& C = GetParam();
    TBytes Out = {0xAA};
    EXPECT_THROW(AppendFramed(C.Framing.Framing, {}, Out, C.Framing.EndFirst), EOSCDataError);
    EXPECT_EQ(Out, TBytes{0xAA});
    TBytes Buffer(16, 0xEE);
    EXPECT_THROW(WriteFramed(C.Framing.Framing, {}, Buffer, C.Framing.EndFirst), EOSCDataError);
    EXPECT_EQ(Buffer, TBytes(16, 0xEE));
}

INSTANTIATE_TEST_SUITE_P(Framings, EncodeTest, ::testing::ValuesIn(kEncodeCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// The limit.

constexpr std::size_t kLimit = 64;

// A packet of Size bytes: '/' and then Fill.
TBytes PacketOf(std::size_t Size, std::uint8_t Fill = 'x') {
    TBytes Packet(Size, Fill);
    Packet[0] = '/';
    return Packet;
}

// Size framing: a packet of exactly the limit is read; the size word of a
// longer one stops the decoder at once, before any of its bytes arrive.
TEST(StreamLimit, SizeFramingRefusesTheSizeWord) {
    const TFramingCase& F = kFramings[0];
    const TBytes Exact = PacketOf(kLimit);
    for (const auto& Cuts : EveryCutting(FrameAll(F, {Exact, kAfter}).size())) {
        const TRun Run = Decode(F, FrameAll(F, {Exact, kAfter}), Cuts, kLimit);
        EXPECT_EQ(Run.Events, (std::vector<std::string>{PacketEvent(Exact), PacketEvent(kAfter)})) << CutsText(Cuts);
    }

    TOSCStreamDecoder In(TOSCFraming::Size, kLimit);
    const TBytes SizeWord = Hex("00000041");
    In.Feed(SizeWord);
    const TOSCStreamEvent E = In.Next();
    EXPECT_EQ(E.Kind, TOSCStreamEvent::TKind::Error);
    EXPECT_EQ(E.Error, "the packet is longer than the limit");
    EXPECT_TRUE(E.Fatal);
    EXPECT_TRUE(In.Broken());
}

// SLIP counts the unescaped bytes: a packet of the limit is read however
// many of its bytes are escaped; one byte more is refused once, and the
// decoder reads on from the packet after it, however the stream is cut.
struct TSlipLimitCase {
    const char* Name;
    TBytes Packet;
};

const TSlipLimitCase kSlipLimitCases[] = {
    {"Exact", PacketOf(kLimit)},
    {"OneOver", PacketOf(kLimit + 1)},
    {"ExactAllEscaped", PacketOf(kLimit, kSlipEnd)},
    {"OneOverAllEscaped", PacketOf(kLimit + 1, kSlipEsc)},
    {"FarOver", PacketOf(10 * kLimit)},
};

class SlipLimitTest : public ::testing::TestWithParam<std::tuple<TFramingCase, TSlipLimitCase>> {};

TEST_P(SlipLimitTest, RefusedOnceThenReadsOn) {
    const auto& [F, C] = GetParam();
    const TBytes Stream = FrameAll(F, {kAfter, C.Packet, kAfter});
    const std::string Middle =
        C.Packet.size() <= kLimit ? PacketEvent(C.Packet) : "error the packet is longer than the limit";
    for (const auto& Cuts : EveryCutting(Stream.size())) {
        const TRun Run = Decode(F, Stream, Cuts, kLimit);
        EXPECT_EQ(Run.Events, (std::vector<std::string>{PacketEvent(kAfter), Middle, PacketEvent(kAfter)}))
            << CutsText(Cuts);
        EXPECT_FALSE(Run.InsidePacket) << CutsText(Cuts);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SlipLimitTest,
                         ::testing::Combine(::testing::ValuesIn(kSlipFramings), ::testing::ValuesIn(kSlipLimitCases)),
                         testnames::NameBy([](const std::tuple<TFramingCase, TSlipLimitCase>& C) {
                             return std::string(std::get<0>(C).Name) + "_" + std::get<1>(C).Name;
                         }));

// SLIP refuses a packet as soon as it has counted one byte more than the
// limit, before its END arrives, and keeps none of the rest.
TEST(StreamLimit, SlipRefusesBeforeTheEnd) {
    TOSCStreamDecoder In(TOSCFraming::Slip, kLimit);
    const TBytes First = PacketOf(kLimit + 1);
    In.Feed(First);
    const TOSCStreamEvent E = In.Next();
    EXPECT_EQ(E.Kind, TOSCStreamEvent::TKind::Error);
    EXPECT_EQ(E.Error, "the packet is longer than the limit");
    EXPECT_FALSE(E.Fatal);
    EXPECT_EQ(In.Next().Kind, TOSCStreamEvent::TKind::NeedMore);
    EXPECT_TRUE(In.InsidePacket());
    const TRun Run = Decode(In, Join({PacketOf(3 * kLimit), {kSlipEnd}, kAfter, {kSlipEnd}}), {kLimit, 2 * kLimit});
    EXPECT_EQ(Run.Events, std::vector<std::string>{PacketEvent(kAfter)});
    EXPECT_FALSE(Run.InsidePacket);
}

// ---------------------------------------------------------------------------
// Bad input.

// A size word that is zero, negative or beyond the limit stops the decoder:
// the same fatal error for every later Next, whatever is fed, until Reset.
struct TBadSizeCase {
    const char* Name;
    const char* Word;
    const char* Error;
};

const TBadSizeCase kBadSizeCases[] = {
    {"Zero", "00000000", "the size word is zero"},
    {"TopBit", "80000000", "the size word is negative"},
    {"AllOnes", "FFFFFFFF", "the size word is negative"},
    {"OverDefaultLimit", "00400001", "the packet is longer than the limit"},
    {"Largest", "7FFFFFFF", "the packet is longer than the limit"},
};

class BadSizeTest : public ::testing::TestWithParam<TBadSizeCase> {};

TEST_P(BadSizeTest, StopsTheDecoder) {
    const TBadSizeCase& C = GetParam();
    const TFramingCase& F = kFramings[0];
    const TBytes Good = FrameAll(F, {kAfter});
    const TBytes Stream = Join({Good, Hex(C.Word), Good});
    const std::string Fatal = std::string("fatal ") + C.Error;
    // The size word cut anywhere.
    for (const auto& Cuts : EveryCutting(Stream.size())) {
        const TRun Run = Decode(F, Stream, Cuts);
        EXPECT_EQ(Run.Events, (std::vector<std::string>{PacketEvent(kAfter), Fatal})) << CutsText(Cuts);
    }

    TOSCStreamDecoder In(TOSCFraming::Size);
    Decode(In, Stream, {});
    EXPECT_TRUE(In.Broken());
    EXPECT_FALSE(In.InsidePacket());
    for (int I = 0; I < 3; ++I) {
        In.Feed(Good);
        const TOSCStreamEvent E = In.Next();
        EXPECT_EQ(E.Kind, TOSCStreamEvent::TKind::Error);
        EXPECT_EQ(E.Error, C.Error);
        EXPECT_TRUE(E.Fatal);
    }
    In.Reset();
    EXPECT_FALSE(In.Broken());
    EXPECT_EQ(Decode(In, Good, {}).Events, std::vector<std::string>{PacketEvent(kAfter)});
}

INSTANTIATE_TEST_SUITE_P(Cases, BadSizeTest, ::testing::ValuesIn(kBadSizeCases), testnames::TCaseName());

// An ESC followed by anything but ESC_END or ESC_ESC spoils its packet: one
// error, and the decoder reads on after the next END (which may be the
// byte after the ESC), however the stream is cut.
struct TBadEscapeCase {
    const char* Name;
    const char* Stream;
};

const TBadEscapeCase kBadEscapeCases[] = {
    {"Letter", "C0 2F DB 41 42 C0"}, {"EscEsc", "C0 2F DB DB DD C0"},
    {"EscEnd", "2F 61 DB C0"},       {"AfterAnEscape", "C0 2F DB DC DB 00 DB DD 61 C0"},
    {"FirstByte", "DB 00 2F C0"},
};

class BadEscapeTest : public ::testing::TestWithParam<std::tuple<TFramingCase, TBadEscapeCase>> {};

TEST_P(BadEscapeTest, SkipsToTheNextEnd) {
    const auto& [F, C] = GetParam();
    const TBytes Stream = Join({FrameAll(F, {kAfter}), Hex(C.Stream), FrameAll(F, {kAfter})});
    for (const auto& Cuts : EveryCutting(Stream.size())) {
        const TRun Run = Decode(F, Stream, Cuts);
        EXPECT_EQ(Run.Events,
                  (std::vector<std::string>{PacketEvent(kAfter), "error unknown SLIP escape", PacketEvent(kAfter)}))
            << CutsText(Cuts);
        EXPECT_FALSE(Run.InsidePacket) << CutsText(Cuts);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadEscapeTest,
                         ::testing::Combine(::testing::ValuesIn(kSlipFramings), ::testing::ValuesIn(kBadEscapeCases)),
                         testnames::NameBy([](const std::tuple<TFramingCase, TBadEscapeCase>& C) {
                             return std::string(std::get<0>(C).Name) + "_" + std::get<1>(C).Name;
                         }));

// An ESC that ends one chunk is unescaped with the first byte of the next.
TEST(StreamSlip, EscapeAcrossChunks) {
    TOSCStreamDecoder In(TOSCFraming::Slip);
    const TBytes First = Hex("C0 2F DB");
    In.Feed(First);
    EXPECT_EQ(In.Next().Kind, TOSCStreamEvent::TKind::NeedMore);
    EXPECT_TRUE(In.InsidePacket());
    const TBytes Second = Hex("DC 41 C0");
    In.Feed(Second);
    const TOSCStreamEvent E = In.Next();
    ASSERT_EQ(E.Kind, TOSCStreamEvent::TKind::Packet);
    EXPECT_EQ(ToHex(TBytes(E.Packet.begin(), E.Packet.end())), "2F C0 41");
    EXPECT_EQ(In.Next().Kind, TOSCStreamEvent::TKind::NeedMore);
    EXPECT_FALSE(In.InsidePacket());
}

// Whether the decoder is inside a packet when the stream stops after these
// bytes: a peer that hung up in the middle of one.
struct TEndCase {
    const char* Name;
    TOSCFraming Framing;
    const char* Stream;
    bool Inside;
    std::size_t Limit = kOSCDefaultStreamLimit;
};

const TEndCase kEndCases[] = {
    {"SizeNothing", TOSCFraming::Size, "", false},
    {"SizeHalfASizeWord", TOSCFraming::Size, "0000", true},
    {"SizeSizeWordOnly", TOSCFraming::Size, "00000008", true},
    {"SizeHalfAPacket", TOSCFraming::Size, "00000008 2F620000", true},
    {"SizeWholePacket", TOSCFraming::Size, "00000008 2F620000 2C000000", false},
    {"SizeBroken", TOSCFraming::Size, "00000000 2F62", false},
    {"SlipOpeningEnd", TOSCFraming::Slip, "C0", false},
    {"SlipHalfAPacket", TOSCFraming::Slip, "C0 2F62", true},
    {"SlipEndOnlyHalfAPacket", TOSCFraming::Slip, "2F62", true},
    {"SlipPendingEscape", TOSCFraming::Slip, "C0 DB", true},
    {"SlipWholePacket", TOSCFraming::Slip, "C0 2F620000 2C000000 C0", false},
    {"SlipSkippingABadEscape", TOSCFraming::Slip, "C0 2F DB 41 42", true},
    {"SlipSkippingALongPacket", TOSCFraming::Slip, "2F 61 62 63 64", true, 4},
};

class StreamEndTest : public ::testing::TestWithParam<TEndCase> {};

TEST_P(StreamEndTest, InsidePacket) {
    const TEndCase& C = GetParam();
    TOSCStreamDecoder In(C.Framing, C.Limit);
    EXPECT_EQ(Decode(In, Hex(C.Stream), {}).InsidePacket, C.Inside);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamEndTest, ::testing::ValuesIn(kEndCases), testnames::TCaseName());

// What Feed leaves unread of the chunk before is dropped; a packet gathered
// across chunks is not.
TEST(StreamDecoder, FeedDropsTheRestOfTheChunkBefore) {
    const TFramingCase& F = kFramings[0];
    const TBytes A = Hex("2F610000 2C000000"), B = Hex("2F620000 2C000000"), C = Hex("2F630000 2C000000");
    TOSCStreamDecoder In(F.Framing);
    const TBytes First = FrameAll(F, {A, B});
    In.Feed(First);
    EXPECT_EQ(In.Next().Kind, TOSCStreamEvent::TKind::Packet);
    const TBytes Framed = FrameAll(F, {C});
    const TBytes Second(Framed.begin(), Framed.begin() + 6);
    In.Feed(Second);
    EXPECT_EQ(In.Next().Kind, TOSCStreamEvent::TKind::NeedMore);
    EXPECT_EQ(Decode(In, TBytes(Framed.begin() + 6, Framed.end()), {}).Events,
              std::vector<std::string>{PacketEvent(C)});
}

// ---------------------------------------------------------------------------
// The framing told from the first byte.

struct TDetectCase {
    const char* Name;
    std::uint8_t FirstByte;
    std::optional<TOSCFraming> Framing;
};

const TDetectCase kDetectCases[] = {
    {"End", 0xC0, TOSCFraming::Slip},  {"Slash", '/', TOSCFraming::Slip}, {"Hash", '#', TOSCFraming::Slip},
    {"Zero", 0x00, TOSCFraming::Size}, {"One", 0x01, std::nullopt},       {"Esc", 0xDB, std::nullopt},
    {"Letter", 'a', std::nullopt},     {"Comma", ',', std::nullopt},      {"FF", 0xFF, std::nullopt},
    {"EscEnd", 0xDC, std::nullopt},
};

class DetectFramingTest : public ::testing::TestWithParam<TDetectCase> {};

TEST_P(DetectFramingTest, FromTheFirstByte) { EXPECT_EQ(DetectFraming(GetParam().FirstByte), GetParam().Framing); }

INSTANTIATE_TEST_SUITE_P(Cases, DetectFramingTest, ::testing::ValuesIn(kDetectCases), testnames::TCaseName());

}  // namespace
