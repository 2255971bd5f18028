// Dumps replayed byte for byte: datagrams written out by hand (every type,
// the edge values of each, nested arrays, nested bundles with their time
// tags) go to "osctool dump -B", its text goes back out with "osctool send
// -f", and a plain UDP socket receives the very bytes that were first sent.
// And a plain dump (no -B) replays each message of a bundle on its own.
// Loopback only, ports the system chooses, every wait bounded.
#include "tool_process.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using namespace tooltest;
using oscbytes::Hex;
using oscbytes::ToHex;

namespace {

using tooltest::PrintTo;

// A 64-bit value as two words.
TBytes Long(std::uint64_t Bits) {
    return Cat({Int(static_cast<std::uint32_t>(Bits >> 32)), Int(static_cast<std::uint32_t>(Bits))});
}

struct TRoundTripCase {
    const char* Name;
    std::vector<TBytes> Datagrams;
};

const TRoundTripCase kCases[] = {
    {"FloatEdges",
     {Message("/f", ",ffffffffffffff",
              {Int(0x7fc00000),      // the quiet NaN
               Int(0x7fc00001),      // a quiet NaN with a payload
               Int(0x7f800001),      // a signalling NaN
               Int(0xffbfffff),      // a negative signalling NaN, every payload bit
               Int(0x80000000),      // -0
               Int(0x00000000),      // +0
               Int(0x7f800000),      // inf
               Int(0xff800000),      // -inf
               Int(0x00000001),      // the smallest subnormal
               Int(0x007fffff),      // the largest subnormal
               Int(0x00800000),      // FLT_MIN
               Int(0x7f7fffff),      // FLT_MAX
               Int(0x3dcccccd),      // 0.1
               Int(0x3089705f)})}},  // 1e-9
    {"DoubleEdges",
     {Message("/d", ",ddddddddddddd",
              {Long(0x7ff8000000000000),      // the quiet NaN
               Long(0x7ff8000000000001),      // a quiet NaN with a payload
               Long(0x7ff0000000000001),      // a signalling NaN
               Long(0xfff7ffffffffffff),      // a negative signalling NaN, every payload bit
               Long(0x8000000000000000),      // -0
               Long(0x0000000000000000),      // +0
               Long(0x7ff0000000000000),      // inf
               Long(0xfff0000000000000),      // -inf
               Long(0x0000000000000001),      // the smallest subnormal
               Long(0x000fffffffffffff),      // the largest subnormal
               Long(0x0010000000000000),      // DBL_MIN
               Long(0x7fefffffffffffff),      // DBL_MAX
               Long(0x3fd3333333333334)})}},  // 0.1 + 0.2
    {"Integers",
     {Message("/i", ",iiihhh",
              {Int(0x80000000), Int(0x7fffffff), Int(0xffffffff), Long(0x8000000000000000), Long(0x7fffffffffffffff),
               Long(0)})}},
    {"Texts",
     {Message("/s", ",ssSSs",
              {Str(""), Str("a \"b\"\n\r\t\\ \xc3\xa9 \xff\x01 \x7f"), Str(""), Str("sym bol"), Str("abc")})}},
    {"Blobs",
     {Message("/b", ",bbbb",
              {Int(0), Cat({Int(1), Hex("ff000000")}), Cat({Int(4), Hex("00010203")}),
               Cat({Int(5), Hex("0001020304000000")})})}},
    {"OtherTypes",
     {Message("/o", ",ccccmrttTFNI",
              {Int('a'), Int('\''), Int(0), Int(0x1f600), Hex("00903c7f"), Hex("ff8000ff"), Long(1),
               Long(0xe93c5a0080000000)})}},
    {"NestedArrays", {Message("/a", ",[i[s[]]f]N[]", {Int(1), Str("x"), Int(0x3fc00000)})}},
    {"NoArguments", {Message("/none", ",")}},
    {"Addresses",
     {Message("/a b\"c\\d", ",i", {Int(1)}), Message("/caf\xc3\xa9", ",s", {Str("x")}), Message("/{a,b}/[0-9]*", ",")}},
    {"NestedBundles",
     {Bundle(0x0000000500000001, {Message("/one", ",i", {Int(1)}),
                                  Bundle(0x0000000700000000, {Message("/two", ",d", {Long(0x8000000000000000)}),
                                                              Bundle(1, {Message("/three", ",")})}),
                                  Message("/four", ",f", {Int(0x7f800001)})})}},
    {"EmptyBundles", {Bundle(3, {}), Bundle(1, {Bundle(0xffffffffffffffff, {}), Bundle(2, {})})}},
};

// Writes Text to a file of the test's own and removes it at the end.
class TTempFile {
public:
    TTempFile(const std::string& Name, const std::string& Text)
        : FPath(::testing::TempDir() + "osctool_roundtrip_" + Name + ".txt") {
        std::ofstream(FPath, std::ios::binary) << Text;
    }
    ~TTempFile() { std::remove(FPath.c_str()); }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// Sends Datagrams to a dump with Options and returns what it printed, once
// a marker message sent after them has come.
std::string DumpOf(const std::vector<std::string>& Options, const std::vector<TBytes>& Datagrams) {
    TDump Dump(Options);
    EXPECT_NE(Dump.Port(), 0) << Dump.Err();
    TUdp Sender;
    for (const TBytes& D : Datagrams) EXPECT_TRUE(Sender.SendTo(Dump.Port(), D));
    EXPECT_TRUE(Sender.SendTo(Dump.Port(), Message("/marker", ",")));
    EXPECT_TRUE(Dump.WaitText("/marker\n")) << Dump.Out() << Dump.Err();
    EXPECT_EQ(Dump.Errors(), "");
    return Dump.Out();
}

// Replays Text with send -f (and Options) towards a plain socket and
// returns the datagrams that came, Count at most (each wait bounded).
std::vector<TBytes> Replayed(const std::string& Name, const std::string& Text, std::size_t Count,
                             std::vector<std::string> Options = {}) {
    const TTempFile File(Name, Text);
    TUdp Receiver;
    Options.insert(Options.begin(), {"send", "-f", File.Path()});
    Options.insert(Options.end(), {"127.0.0.1", std::to_string(Receiver.Port())});
    const TRun Run = RunTool(Options);
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    std::vector<TBytes> Received;
    while (Received.size() < Count) {
        std::optional<TBytes> D = Receiver.Receive(5);
        if (!D) break;
        Received.push_back(std::move(*D));
    }
    return Received;
}

std::vector<std::string> HexOf(const std::vector<TBytes>& Datagrams) {
    std::vector<std::string> Result;
    for (const TBytes& D : Datagrams) Result.push_back(ToHex(D));
    return Result;
}

class RoundTripTest : public ::testing::TestWithParam<TRoundTripCase> {};

TEST_P(RoundTripTest, TreeDumpReplaysByteForByte) {
    const TRoundTripCase& C = GetParam();
    const std::string Text = DumpOf({"-B"}, C.Datagrams);
    std::vector<TBytes> Expected = C.Datagrams;
    Expected.push_back(Message("/marker", ","));
    EXPECT_EQ(HexOf(Replayed(C.Name, Text, Expected.size())), HexOf(Expected)) << Text;
}

INSTANTIATE_TEST_SUITE_P(Values, RoundTripTest, ::testing::ValuesIn(kCases), testnames::TCaseName());

// Plain lines carry no bundles: each message goes out on its own. Their
// time column is the bundles' time tags, two seconds apart here: the replay
// runs a thousand times as fast.
TEST(RoundTripTest, PlainDumpReplaysEachMessageAlone) {
    const TRoundTripCase& Nested = kCases[std::size(kCases) - 2];
    ASSERT_EQ(std::string(Nested.Name), "NestedBundles");
    const std::string Text = DumpOf({}, Nested.Datagrams);
    const std::vector<TBytes> Expected = {Message("/one", ",i", {Int(1)}),
                                          Message("/two", ",d", {Long(0x8000000000000000)}), Message("/three", ","),
                                          Message("/four", ",f", {Int(0x7f800001)}), Message("/marker", ",")};
    EXPECT_EQ(HexOf(Replayed("plain", Text, Expected.size(), {"--speed", "1000"})), HexOf(Expected)) << Text;
}

}  // namespace
