// The stream reader under the TCP dump, the capture reader and send's TCP
// reply wait (flow/PacketStream.h): what the processes cannot show one by
// one, the framing told from the first byte, a stream that breaks staying
// broken, and a reading stopped inside a chunk going on at the next feed.
#include "flow/PacketStream.h"
#include "tool_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace OscTool;
using OSCUtils::TOSCFraming;
using tooltest::Message;
using tooltest::TBytes;

namespace {

struct TRead {
    std::vector<TBytes> Packets;
    std::vector<std::string> Errors;  // "fatal: TEXT", "TEXT" or "unframed 0xNN"
    bool Going = true;
};

TRead Feed(TPacketStream& Stream, const TBytes& Bytes, std::size_t StopAfter = static_cast<std::size_t>(-1)) {
    TRead Read;
    Read.Going = Stream.Feed(
        Bytes,
        [&](std::span<const std::uint8_t> Packet) {
            Read.Packets.emplace_back(Packet.begin(), Packet.end());
            return Read.Packets.size() < StopAfter;
        },
        [&](const TStreamError& Error) {
            Read.Errors.push_back(Error.Unframed ? UnframedText(Error.First)
                                                 : (Error.Fatal ? "fatal: " : "") + std::string(Error.Text));
        });
    return Read;
}

TBytes Framed(TOSCFraming Framing, const std::vector<TBytes>& Packets) {
    std::vector<std::uint8_t> Out;
    for (const TBytes& P : Packets) OSCUtils::AppendFramed(Framing, P, Out);
    return TBytes(Out.begin(), Out.end());
}

struct TDetectCase {
    const char* Name;
    TOSCFraming Framing;
    bool SlipStart;
};

const TDetectCase kDetect[] = {{"Size", TOSCFraming::Size, false}, {"Slip", TOSCFraming::Slip, true}};

class PacketStreamDetectTest : public ::testing::TestWithParam<TDetectCase> {};

// With no framing given, the first byte tells it, and every packet of the
// chunk comes out, byte for byte.
TEST_P(PacketStreamDetectTest, FramingToldFromTheFirstByte) {
    const TDetectCase& C = GetParam();
    TPacketStream Stream(std::nullopt, OSCUtils::kOSCDefaultStreamLimit);
    const std::vector<TBytes> Packets = {Message("/a", ",i", {tooltest::Int(1)}), Message("/bb", ",")};
    const TRead Read = Feed(Stream, Framed(C.Framing, Packets));
    EXPECT_TRUE(Read.Going);
    EXPECT_EQ(Read.Packets, Packets);
    EXPECT_TRUE(Read.Errors.empty());
    EXPECT_EQ(Stream.Framing(), std::optional(C.Framing));
    EXPECT_EQ(Stream.SlipStart(), C.SlipStart);
}

INSTANTIATE_TEST_SUITE_P(Framings, PacketStreamDetectTest, ::testing::ValuesIn(kDetect),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A first byte that begins no framing breaks the stream for good: one
// error, and nothing read from it afterwards.
TEST(PacketStreamTest, UnframedStreamStaysBroken) {
    TPacketStream Stream(std::nullopt, OSCUtils::kOSCDefaultStreamLimit);
    TRead Read = Feed(Stream, TBytes{'x', 'a', 0, 0});
    EXPECT_FALSE(Read.Going);
    EXPECT_EQ(Read.Errors, std::vector<std::string>{"the first byte 0x78 begins neither a size word nor SLIP"});
    Read = Feed(Stream, Framed(TOSCFraming::Size, {Message("/a", ",")}));
    EXPECT_FALSE(Read.Going);
    EXPECT_TRUE(Read.Packets.empty());
    EXPECT_TRUE(Read.Errors.empty());
}

// A packet longer than the limit is a fatal error of a size-framed stream.
TEST(PacketStreamTest, SizeAboveTheLimitIsFatal) {
    TPacketStream Stream(TOSCFraming::Size, 16);
    const TRead Read = Feed(Stream, Framed(TOSCFraming::Size, {TBytes(32, 0)}));
    EXPECT_FALSE(Read.Going);
    ASSERT_EQ(Read.Errors.size(), 1u);
    EXPECT_EQ(Read.Errors[0].rfind("fatal: ", 0), 0u) << Read.Errors[0];
}

// A reading stopped by its taker (the dump at -c) hands on nothing more of
// the chunk, and the stream goes on.
TEST(PacketStreamTest, StoppedReadingHandsOnNoMore) {
    TPacketStream Stream(TOSCFraming::Slip, OSCUtils::kOSCDefaultStreamLimit);
    const std::vector<TBytes> Packets = {Message("/one", ","), Message("/two", ","), Message("/three", ",")};
    TRead Read = Feed(Stream, Framed(TOSCFraming::Slip, Packets), 1);
    EXPECT_TRUE(Read.Going);
    EXPECT_EQ(Read.Packets, std::vector<TBytes>{Packets[0]});
    Read = Feed(Stream, Framed(TOSCFraming::Slip, {Packets[2]}));
    EXPECT_EQ(Read.Packets, std::vector<TBytes>{Packets[2]});
}

}  // namespace
