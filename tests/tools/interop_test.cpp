// osctool against liblo's command-line tools (Debian's liblo-tools), both
// ways: what osctool send sends, oscdump reads; what oscsend sends, osctool
// dump prints; and osctool dump --liblo prints what oscdump prints for the
// same datagrams, refusals included. Loopback only; every wait bounded;
// skipped where the tools are not installed.
#include "tool_process.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

using namespace tooltest;

namespace {

using tooltest::PrintTo;

const std::string kLocalhost = "127.0.0.1";

std::string Program(const char* Name) { return FindProgram(Name); }

// liblo's oscdump on a free port, line-buffered (-L), known to listen once
// it printed one of the "/ready" probes sent to it.
class TOscdump {
public:
    TOscdump() {
        const std::string Path = Program("oscdump");
        for (int Attempt = 0; Attempt < 3 && !FReady; ++Attempt) {
            FPort = FreeUdpPort();
            FProcess.emplace(Path, std::vector<std::string>{"oscdump", "-L", std::to_string(FPort)});
            TUdp Probe;
            FReady = FProcess->WaitFor(
                [&] {
                    Probe.SendTo(FPort, Message("/ready", ","));
                    return FProcess->Out().find("/ready") != std::string::npos;
                },
                10);
        }
    }
    bool Ready() const { return FReady; }
    std::uint16_t Port() const { return FPort; }
    TProcess& Process() { return *FProcess; }

private:
    std::optional<TProcess> FProcess;
    std::uint16_t FPort = 0;
    bool FReady = false;
};

// The lines of Out after the "/ready" probes, without the time column.
std::vector<std::string> AfterProbes(const std::string& Out) {
    std::vector<std::string> Result;
    for (const std::string& L : WithoutTimes(Lines(Out)))
        if (L.rfind("/ready", 0) != 0) Result.push_back(L);
    return Result;
}

#define REQUIRE_LIBLO_TOOLS()                                     \
    if (Program("oscdump").empty() || Program("oscsend").empty()) \
        GTEST_SKIP() << "liblo-tools (oscsend, oscdump) are not installed";

// ---------------------------------------------------------------------------
// osctool send -> oscdump (and osctool dump --liblo beside it).

// A message given as the words of a command line (ADDRESS TYPES VALUES),
// and the line the receiving dump prints for it, after the time column.
struct TWordsCase {
    const char* Name;
    std::vector<std::string> Words;
    const char* Line;
};

const TWordsCase kToOscdump[] = {
    {"Int", {"/a", "i", "-5"}, "/a i -5"},
    {"Int64", {"/a", "h", "-9000000000"}, "/a h -9000000000"},
    {"Float", {"/a", "f", "1.5"}, "/a f 1.500000"},
    {"Double", {"/a", "d", "-2.25"}, "/a d -2.250000"},
    {"String", {"/a", "s", "a b"}, "/a s \"a b\""},
    {"Symbol", {"/a", "S", "sym"}, "/a S 'sym"},
    {"Char", {"/a", "c", "x"}, "/a c 'x'"},
    {"Midi", {"/a", "m", "00903c7f"}, "/a m MIDI [0x00 0x90 0x3c 0x7f]"},
    {"True", {"/a", "T"}, "/a T #T"},
    {"False", {"/a", "F"}, "/a F #F"},
    {"Nil", {"/a", "N"}, "/a N Nil"},
    {"Infinitum", {"/a", "I"}, "/a I Infinitum"},
    {"Blob", {"/a", "b", "0x01ff"}, "/a b [2b 0x1 0xff]"},
    {"TimeTag", {"/a", "t", "00000001.80000000"}, "/a t 00000001.80000000"},
    {"NoArguments", {"/mixer/1/fader"}, "/mixer/1/fader "},
    {"Together",
     {"/all", "ihfdsScmTFNIbt", "1", "2", "0.5", "0.25", "x y", "z", "c", "01020304", "0x00", "immediately"},
     "/all ihfdsScmTFNIbt 1 2 0.500000 0.250000 \"x y\" 'z 'c' MIDI [0x01 0x02 0x03 0x04] #T #F Nil Infinitum "
     "[1b 00] 00000000.00000001"},
};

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

const TWordsCase kFromOscsend[] = {
    {"Int", {"/a", "i", "-5"}, "/a i -5"},
    {"Int64", {"/a", "h", "-9000000000"}, "/a h -9000000000"},
    {"Float", {"/a", "f", "0.1"}, "/a f 0.100000001490116"},
    {"Double", {"/a", "d", "1e300"}, "/a d 1E300"},
    {"String", {"/a", "s", "a \"b\""}, R"(/a s "a \"b\"")"},
    {"StringUtf8", {"/a", "s", "\xc3\xa9t\xc3\xa9"}, "/a s \"\xc3\xa9t\xc3\xa9\""},
    {"Symbol", {"/a", "S", "sym"}, R"(/a S "sym")"},
    {"Char", {"/a", "c", "x"}, "/a c 'x'"},
    {"Midi", {"/a", "m", "00903c7f"}, "/a m MIDI:00903c7f"},
    {"Valueless", {"/a", "TFNI"}, "/a TFNI True False Nil Infinitum"},
    {"NoArguments", {"/a"}, "/a"},
    {"Together",
     {"/all", "ihfdsScm", "1", "2", "0.5", "0.25", "x y", "z", "c", "01020304"},
     R"(/all ihfdsScm 1 2 0.5 0.25 "x y" "z" 'c' MIDI:01020304)"},
};

class FromOscsendTest : public ::testing::TestWithParam<TWordsCase> {};

TEST_P(FromOscsendTest, DumpPrintsWhatOscsendSent) {
    REQUIRE_LIBLO_TOOLS();
    const TWordsCase& C = GetParam();
    TDump Dump;
    ASSERT_NE(Dump.Port(), 0);
    std::vector<std::string> Args{"oscsend", kLocalhost, std::to_string(Dump.Port())};
    Args.insert(Args.end(), C.Words.begin(), C.Words.end());
    TProcess Oscsend(Program("oscsend"), Args);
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
