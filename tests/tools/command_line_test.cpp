// osctool's command line under hostile input, the built program as a child:
// every number option read by one checked routine (a number of any form or
// size is a usage error naming the option, never an abort), options whose
// value is optional read one way only, options after HOST told as such, and
// the lines of send -f that OSC cannot carry refused with a short, escaped
// error. Loopback only, every wait bounded.
#include "tool_process.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tooltest;

namespace {

using tooltest::PrintTo;

const std::string kLocalhost = "127.0.0.1";

struct TRefusedCase {
    const char* Name;
    std::vector<std::string> Args;  // "PORT" stands for a silent peer's port
    std::string Error;              // the one line on standard error, without "osctool: " and the line end
};

// Runs Args with PORT replaced by Peer's port.
TRun RunWithPort(std::vector<std::string> Args, const TUdp& Peer, std::optional<std::string> Input = std::nullopt) {
    for (std::string& A : Args)
        if (A == "PORT") A = std::to_string(Peer.Port());
    return RunTool(Args, std::move(Input));
}

// Refused: exit 1, the message, nothing printed and nothing sent.
void ExpectRefused(const TRefusedCase& C, std::optional<std::string> Input = std::nullopt) {
    TUdp Peer;
    const TRun Run = RunWithPort(C.Args, Peer, std::move(Input));
    EXPECT_TRUE(Run.Ended.Exited) << "killed by a signal or still running: " << Run.Err.substr(0, 400);
    EXPECT_EQ(Run.Ended.Code, 1);
    EXPECT_EQ(Run.Err, "osctool: " + C.Error + "\n");
    EXPECT_EQ(Run.Out, "");
    EXPECT_FALSE(Peer.Receive(0.1).has_value());
}

const std::string kZeros(400, '0');

// ---------------------------------------------------------------------------
// Number options.

const TRefusedCase kNumbers[] = {
    // These two ended in std::out_of_range from std::stod, exit 134.
    {"WaitHuge",
     {"send", "--wait=1" + kZeros, kLocalhost, "PORT", "/a"},
     "--wait: '1" + std::string(47, '0') + "'... (401 bytes) is not a number of seconds from 0 to 86400"},
    {"WaitTiny",
     {"send", "-w", "0." + kZeros + "1", kLocalhost, "PORT", "/a"},
     "--wait: '0." + std::string(46, '0') + "'... (403 bytes) is not a number of seconds from 0 to 86400"},
    {"WaitTooLong",
     {"send", "--wait=86401", kLocalhost, "PORT", "/a"},
     "--wait: '86401' is not a number of seconds from 0 to 86400"},
    {"RepliesHuge",
     {"send", "-n", "1" + kZeros, kLocalhost, "PORT", "/a"},
     "-n: '1" + std::string(47, '0') + "'... (401 bytes) is not a count from 1 to 4294967295"},
    {"RepeatZero",
     {"send", "--repeat", "0", kLocalhost, "PORT", "/a"},
     "--repeat: '0' is not a count from 1 to 100000000"},
    {"RateNegative",
     {"send", "--rate", "-1", kLocalhost, "PORT", "/a"},
     "--rate: '-1' is not a number of datagrams a second from 0 to 10000000"},
    {"SpeedZero",
     {"send", "--speed", "0", "-f", "-", kLocalhost, "PORT"},
     "--speed: '0' is not a speed from 0.001 to 1000000"},
    {"SpeedInfinite",
     {"send", "--speed", "1e400", "-f", "-", kLocalhost, "PORT"},
     "--speed: '1e400' is not a speed from 0.001 to 1000000"},
    {"TtlLarge", {"send", "--ttl", "256", kLocalhost, "PORT", "/a"}, "--ttl: '256' is not a hop limit from 0 to 255"},
    {"LoopHuge",
     {"send", "-f", "-", "--loop=1" + kZeros, kLocalhost, "PORT"},
     "--loop: '1" + std::string(47, '0') + "'... (401 bytes) is not a count from 1 to 100000000"},
    {"MaxGapNegative",
     {"send", "-f", "-", "--max-gap", "-1", kLocalhost, "PORT"},
     "--max-gap: '-1' is not a number of seconds from 0 to 86400"},
    {"SendMaxSizeSmall",
     {"send", "-r", "x.pcap", "--max-size", "15", kLocalhost, "PORT"},
     "--max-size: '15' is not a number of bytes from 16 to 2147483648"},
    // 1e309 was infinity, later cast to int: undefined behaviour.
    {"TimeoutInfinite",
     {"dump", "--timeout", "1e309", "0"},
     "--timeout: '1e309' is not a number of seconds from 0.001 to 86400"},
    {"TimeoutNan",
     {"dump", "--timeout", "nan", "0"},
     "--timeout: 'nan' is not a number of seconds from 0.001 to 86400"},
    {"CountHuge",
     {"dump", "-c", "99999999999999999999999", "0"},
     "-c: '99999999999999999999999' is not a count from 1 to 4294967295"},
    {"StallZero",
     {"dump", "--stall", "0", "osc.tcp://:0"},
     "--stall: '0' is not a number of seconds from 0.001 to 86400"},
    {"StatsHuge", {"dump", "--stats=1e999", "0"}, "--stats: '1e999' is not a number of seconds from 0.001 to 86400"},
    {"DumpMaxSizeHuge",
     {"dump", "--max-size", "1" + kZeros, "osc.tcp://:0"},
     "--max-size: '1" + std::string(47, '0') + "'... (401 bytes) is not a number of bytes from 16 to 2147483648"},
    {"BufferHex",
     {"dump", "--buffer", "0x100", "0"},
     "--buffer: '0x100' is not a number of bytes from 1 to 1073741824"},
};

class NumberOptionTest : public ::testing::TestWithParam<TRefusedCase> {};

TEST_P(NumberOptionTest, UsageErrorNamingTheOption) { ExpectRefused(GetParam(), ""); }

INSTANTIATE_TEST_SUITE_P(Options, NumberOptionTest, ::testing::ValuesIn(kNumbers), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Options with an optional value, and options where they do not belong.

const TRefusedCase kMisplaced[] = {
    // Is 2 the wait or the HOST (0.0.0.2)?
    {"WaitThenTwoNumbers",
     {"send", "-w", "2", "PORT", "/a"},
     "-w 2 PORT: is 2 the value of -w or the HOST? Write --wait=2 for the value"},
    {"LoopThenTwoNumbers",
     {"send", "-f", "-", "--loop", "3", "PORT"},
     "--loop 3 PORT: is 3 the value of --loop or the HOST? Write --loop=3 for the value"},
    {"OptionAfterHost",
     {"send", "--tcp", kLocalhost, "PORT", "--framing", "slip", "/x", "i", "1"},
     "--framing stands after HOST: options come before it, as in: osctool send --tcp --framing slip 127.0.0.1 PORT "
     "/x i 1"},
    {"OptionsAfterTheValues",
     {"send", kLocalhost, "PORT", "/x", "s", "a b", "--wait", "2", "--bundle=now"},
     "--wait stands after HOST: options come before it, as in: osctool send --wait 2 --bundle=now 127.0.0.1 PORT "
     "/x s 'a b'"},
    {"UnknownOption",
     {"send", "-c", "1", kLocalhost, "PORT", "/a"},
     "'-c' is not an option of send (see 'osctool send --help')"},
};

class MisplacedOptionTest : public ::testing::TestWithParam<TRefusedCase> {};

TEST_P(MisplacedOptionTest, RefusedWithTheWayToWriteIt) {
    TUdp Peer;
    TRefusedCase C = GetParam();
    const std::string Port = std::to_string(Peer.Port());
    for (std::size_t At = C.Error.find("PORT"); At != std::string::npos; At = C.Error.find("PORT"))
        C.Error.replace(At, 4, Port);
    const TRun Run = RunWithPort(C.Args, Peer, "");
    EXPECT_EQ(Run.Ended.Code, 1);
    EXPECT_EQ(Run.Err, "osctool: " + C.Error + "\n");
    EXPECT_FALSE(Peer.Receive(0.1).has_value());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, MisplacedOptionTest, ::testing::ValuesIn(kMisplaced), testnames::TCaseName());

// A value that is an option's name is still a value where one is expected.
TEST(MisplacedOptionTest, OptionNameAsAStringIsSent) {
    TDump Dump;
    ASSERT_NE(Dump.Port(), 0);
    const TRun Run = RunTool({"send", kLocalhost, std::to_string(Dump.Port()), "/a", "s", "--tcp"});
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    ASSERT_TRUE(Dump.WaitLines(1));
    EXPECT_EQ(WithoutTimes(Lines(Dump.Out())), std::vector<std::string>{R"(/a s "--tcp")"});
}

// dump --stats N: the seconds when another word is the PORT, else the PORT.
struct TStatsCase {
    const char* Name;
    std::vector<std::string> Args;  // after "dump --timeout 0.5"; PORT: a free port
    std::string Listening;          // "UDP" or "TCP": what the dump must listen on, on PORT
    bool Interval;                  // whether --stats reported every 0.1 s
};

const TStatsCase kStats[] = {
    // Listened on UDP port 5 and took the URL for the pattern.
    {"SecondsBeforeUrl", {"-w", "PCAP", "--stats", "0.1", "osc.tcp://:PORT"}, "TCP", true},
    {"SecondsBeforePort", {"--stats", "0.1", "PORT"}, "UDP", true},
    {"SecondsAfterPort", {"PORT", "--stats", "0.1"}, "UDP", true},
    {"SecondsBeforePortAndPattern", {"--stats", "0.1", "-q", "PORT", "/a/*"}, "UDP", true},
    // The help's example: the port, every second.
    {"PortAlone", {"-q", "--stats", "PORT"}, "UDP", false},
    {"PortBeforePattern", {"--stats", "PORT", "/a/*"}, "UDP", false},
};

class StatsValueTest : public ::testing::TestWithParam<TStatsCase> {};

TEST_P(StatsValueTest, NeverASilentPort) {
    const std::uint16_t Port = FreeUdpPort();
    ASSERT_NE(Port, 0);
    const std::string Capture = ::testing::TempDir() + "osctool_stats_value.pcap";
    std::vector<std::string> Args{"dump", "--timeout", "0.5"};
    for (std::string A : GetParam().Args) {
        if (const std::size_t At = A.find("PORT"); At != std::string::npos) A.replace(At, 4, std::to_string(Port));
        Args.push_back(A == "PCAP" ? Capture : A);
    }
    const TRun Run = RunTool(Args);
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    EXPECT_EQ(Run.Err.rfind("# listening on " + GetParam().Listening + " port " + std::to_string(Port) + "\n", 0), 0u)
        << Run.Err;
    // A report every 0.1 s before the total at the end, or only the total.
    const std::vector<std::string> Printed = Lines(Run.Err);
    EXPECT_EQ(Printed.size() > 3, GetParam().Interval) << Run.Err;
    std::remove(Capture.c_str());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, StatsValueTest, ::testing::ValuesIn(kStats), testnames::TCaseName());

// ---------------------------------------------------------------------------
// send -f: lines that OSC cannot carry.

struct TFileCase {
    const char* Name;
    std::string Input;  // send -f -
    std::string Error;
};

const TFileCase kFileCases[] = {
    // A packet that our own dump refused as malformed went out.
    {"ZeroInString", "/a i 1\n/c s \"\\x00z\"\n",
     "-:2:6: /c: value 1 ('s'): \"\\x00z\" holds a zero byte, where an OSC string ends"},
    {"ZeroAsItIs", std::string("/c s a\0b\n", 9),
     "-:1:6: /c: value 1 ('s'): \"a\\x00b\" holds a zero byte, where an OSC string ends"},
    // An empty blob went out, exit 0.
    {"BlobFromADirectory", "/a b @/\n", "-:1:6: /a: value 1 ('b'): '/' is not a regular file"},
    // The error quoted the whole line (10 MB) and was cut at the zero byte.
    {"HugeLine", "/a s \"" + std::string("\x1b[2J\0", 5) + std::string(10 << 20, 'x') + "\n",
     "-:1:6: unclosed \" in \"\\\"\\x1b[2J\\x00" + std::string(42, 'x') + "\"... (10485766 bytes)"},
    {"BundlesTooDeep",
     [] {
         std::string Lines;
         for (int I = 0; I < 1025; ++I) Lines += "00000001.00000000 [ immediately\n";
         return Lines;
     }(),
     "-:1025:19: bundles nested deeper than 1024"},
};

class FileLineTest : public ::testing::TestWithParam<TFileCase> {};

TEST_P(FileLineTest, RefusedShortAndEscapedNothingSent) {
    ExpectRefused({GetParam().Name, {"send", "-f", "-", kLocalhost, "PORT"}, GetParam().Error}, GetParam().Input);
}

INSTANTIATE_TEST_SUITE_P(Lines, FileLineTest, ::testing::ValuesIn(kFileCases), testnames::TCaseName());

}  // namespace
