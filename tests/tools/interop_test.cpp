// osctool against liblo's command-line tools (Debian's liblo-tools), both
// ways: what osctool send sends, oscdump reads; what oscsend sends, osctool
// dump prints; and osctool dump --liblo prints what oscdump prints for the
// same datagrams, refusals included. Loopback only; every wait bounded;
// skipped where the tools are not installed.
#include "liblo_tools.h"
#include "tool_process.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

using namespace tooltest;

namespace {

using tooltest::PrintTo;

// ---------------------------------------------------------------------------
// osctool send -> oscdump (and osctool dump --liblo beside it).

class ToOscdumpTest : public ::testing::TestWithParam<TWordsCase> {};

TEST_P(ToOscdumpTest, OscdumpReadsWhatOsctoolSent) {
    REQUIRE_LIBLO_TOOLS();
    const TWordsCase& C = GetParam();
    TOscdump Oscdump;
    ASSERT_TRUE(Oscdump.Ready()) << Oscdump.Process().Err();
    TDump Ours({"--liblo"});
    ASSERT_NE(Ours.Port(), 0);
    for (const std::uint16_t Port : {Oscdump.Port(), Ours.Port()}) {
        std::vector<std::string> Args{"send", kLocalhost, std::to_string(Port)};
        Args.insert(Args.end(), C.Words.begin(), C.Words.end());
        const TRun Run = RunTool(Args);
        ASSERT_EQ(Run.Ended.Code, 0) << Run.Err;
    }
    ASSERT_TRUE(Oscdump.Process().WaitFor([&] { return !AfterProbes(Oscdump.Process().Out()).empty(); }, 10));
    ASSERT_TRUE(Ours.WaitLines(1));
    EXPECT_EQ(AfterProbes(Oscdump.Process().Out()), std::vector<std::string>{C.Line});
    EXPECT_EQ(AfterProbes(Ours.Out()), std::vector<std::string>{C.Line});
    EXPECT_EQ(Oscdump.Process().Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Types, ToOscdumpTest, ::testing::ValuesIn(kToOscdump), testnames::TCaseName());

// ---------------------------------------------------------------------------
// oscsend -> osctool dump.

class FromOscsendTest : public ::testing::TestWithParam<TWordsCase> {};

TEST_P(FromOscsendTest, DumpPrintsWhatOscsendSent) {
    REQUIRE_LIBLO_TOOLS();
    const TWordsCase& C = GetParam();
    TDump Dump;
    ASSERT_NE(Dump.Port(), 0);
    std::vector<std::string> Args{"oscsend", kLocalhost, std::to_string(Dump.Port())};
    Args.insert(Args.end(), C.Words.begin(), C.Words.end());
    TProcess Oscsend(FindProgram("oscsend"), Args);
    const TEnded Ended = Oscsend.Finish(10);
    ASSERT_EQ(Ended.Code, 0) << Oscsend.Err();
    ASSERT_TRUE(Dump.WaitLines(1)) << Dump.Err();
    EXPECT_EQ(WithoutTimes(Lines(Dump.Out())), std::vector<std::string>{C.Line});
    EXPECT_EQ(Dump.Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Types, FromOscsendTest, ::testing::ValuesIn(kFromOscsend), testnames::TCaseName());

// ---------------------------------------------------------------------------
// The same datagrams to oscdump and to osctool dump --liblo.

// Datagrams that liblo reads, and those it refuses (each with its error).
std::vector<TBytes> LibloTraffic() {
    return {
        Message("/every", ",ihfdsScmTFNIbt",
                {Int(0xfffffffb), Cat({Int(0x80000000), Int(0)}), Int(0x7fc00001), Cat({Int(0xfff00000), Int(0)}),
                 Str("\xc3\xa9 \xff\n"), Str(""), Int(0x263a), Int(0x00903c7f), Cat({Int(0), Int(0)}),
                 Cat({Int(0xffffffff), Int(0xffffffff)})}),
        Message("x/no slash", ",i", {Int(1)}),
        Message("", ","),
        Message("/caf\xc3\xa9\xff", ","),
        Bundle(1, {Message("/in", ",i", {Int(1)}), Bundle(3, {Message("/deeper", ",")}), Message("/after", ",")}),
        Str("/no-tags"),
        Cat({Str("/no-comma"), Str("i")}),
        Message("/colour", ",r", {Int(1)}),
        Message("/array", ",[i]", {Int(1)}),
        Message("/unknown", ",Z"),
        Message("/cut", ",d", {Int(1)}),
        Message("/left-over", ",", {Int(1)}),
        Cat({Str("/tags"), Bytes(",ii")}),
        Cat({Str("/pad"), Str(",b"), Int(1), Bytes("\x01\x01\x01\x01")}),
        Bytes(std::string_view("\0a", 2)),
        Bytes("x/a"),
        Bytes(std::string_view("/a\0x", 4)),
        Bundle(1, {Message("/m", ","), Str("/n"), Message("/o", ",")}),
        Bundle(1, {Bundle(1, {Str("/n"), Message("/o", ",")}), Message("/p", ",")}),
        Bundle(1, {Cat({Bundle(1, {}), Int(4)}), Message("/q", ",")}),
        Bundle(1, {{}, Message("/r", ",")}),
        Cat({Bundle(1, {Message("/s", ",")}), Int(100)}),
        Cat({Str("#bundlex"), Str("")}),
        Nested(300),
    };
}

// Whether a datagram is a bundle whose time tag lies in the future: liblo
// holds its messages until then, osctool prints them at once.
bool FutureBundle(const TBytes& D) {
    if (D.size() < 16 ||
        std::string_view(reinterpret_cast<const char*>(D.data()), 8) != std::string_view("#bundle\0", 8))
        return false;
    const std::uint64_t Seconds =
        (std::uint64_t{D[8]} << 24) | (std::uint64_t{D[9]} << 16) | (std::uint64_t{D[10]} << 8) | D[11];
    return Seconds > static_cast<std::uint64_t>(std::time(nullptr)) + 2208988800u;
}

struct TSameCase {
    const char* Name;
    std::vector<TBytes> (*Datagrams)();
};

const TSameCase kSame[] = {
    {"ReadAndRefused", LibloTraffic},
    {"FuzzCorpus", CorpusInputs},
    {"CrashInputs", CrashInputs},
};

class SameAsOscdumpTest : public ::testing::TestWithParam<TSameCase> {};

TEST_P(SameAsOscdumpTest, LibloLinesAreOscdumpLines) {
    REQUIRE_LIBLO_TOOLS();
    TOscdump Oscdump;
    ASSERT_TRUE(Oscdump.Ready()) << Oscdump.Process().Err();
    TDump Ours({"--liblo"});
    ASSERT_NE(Ours.Port(), 0);
    TUdp Sender;
    std::size_t Sent = 0;
    for (const TBytes& D : GetParam().Datagrams()) {
        if (FutureBundle(D)) continue;
        ++Sent;
        for (const std::uint16_t Port : {Oscdump.Port(), Ours.Port()}) ASSERT_TRUE(Sender.SendTo(Port, D));
        // Paced so that neither socket's buffer drops any.
        std::this_thread::sleep_for(std::chrono::milliseconds(D.size() > 8000 ? 30 : 3));
    }
    ASSERT_GT(Sent, 5u);
    for (const std::uint16_t Port : {Oscdump.Port(), Ours.Port()})
        ASSERT_TRUE(Sender.SendTo(Port, Message("/end", ",")));
    ASSERT_TRUE(
        Oscdump.Process().WaitFor([&] { return Oscdump.Process().Out().find("/end ") != std::string::npos; }, 10));
    ASSERT_TRUE(Ours.WaitText("/end "));
    EXPECT_TRUE(Ours.Process().Running());
    // Both stopped, so that all they wrote has been read.
    Ours.Stop();
    Oscdump.Process().Signal(SIGINT);
    Oscdump.Process().Finish(10);
    EXPECT_EQ(AfterProbes(Ours.Out()), AfterProbes(Oscdump.Process().Out()));
    EXPECT_EQ(Ours.Errors(), Oscdump.Process().Err());
}

INSTANTIATE_TEST_SUITE_P(Traffic, SameAsOscdumpTest, ::testing::ValuesIn(kSame), testnames::TCaseName());

}  // namespace
