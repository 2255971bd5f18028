// Multicast and broadcast with osctool, and liblo's oscsend and oscdump as
// peers, each test in a network namespace of its own: the test runs this
// program again under "unshare --net" with a filter for itself, and only
// that second run, once it has made sure it sees nothing but its own
// loopback interface, sets up lo for multicast and broadcast and sends
// anything. Nothing leaves the namespace. Making a namespace needs root;
// elsewhere the tests are skipped and say why.
#include "liblo_tools.h"
#include "tool_process.h"
#include "TestNames.h"

#include <net/if.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <climits>
#include <fstream>

using namespace tooltest;

namespace {

using tooltest::PrintTo;

// Set for the run inside a namespace: the namespace the test started in,
// which the inside run must not be in.
constexpr const char* kInsideVariable = "OSCTOOL_TEST_NETNS";

// The network namespace of this process (the inode of its handle), or empty.
std::string NamespaceId() {
    struct stat Info {};
    if (::stat("/proc/self/ns/net", &Info) != 0) return {};
    return std::to_string(Info.st_ino);
}

std::string Outside() {
    const char* Value = std::getenv(kInsideVariable);
    return Value ? Value : "";
}

std::string ProgramOr(const std::string& Name, std::initializer_list<const char*> Places) {
    std::string Path = FindProgram(Name);
    for (const char* P : Places)
        if (Path.empty() && ::access(P, X_OK) == 0) Path = P;
    return Path;
}

std::string IpPath() { return ProgramOr("ip", {"/usr/sbin/ip", "/sbin/ip"}); }

// The names of the network interfaces this process sees.
std::vector<std::string> Interfaces() {
    std::vector<std::string> Result;
    if (struct if_nameindex* List = ::if_nameindex()) {
        for (const struct if_nameindex* I = List; I->if_index != 0; ++I) Result.emplace_back(I->if_name);
        ::if_freenameindex(List);
    }
    return Result;
}

std::string Trimmed(std::string Text) {
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) Text.pop_back();
    return Text;
}

// Runs ip with Args; the failure, or empty.
std::string Ip(const std::vector<std::string>& Args) {
    std::vector<std::string> Argv{"ip"};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    TProcess P(IpPath(), Argv);
    const TEnded Ended = P.Finish(10);
    if (Ended.Exited && Ended.Code == 0) return {};
    std::string Command = "ip";
    for (const std::string& A : Args) Command += " " + A;
    return Command + ": " + Trimmed(P.Err());
}

// Writes Value into a file under /proc/sys (the namespace's own settings).
bool SetSystemValue(const std::string& Path, const std::string& Value) {
    std::ofstream File(Path);
    File << Value << "\n";
    File.close();
    return !File.fail();
}

// Why lo carries no IPv6 multicast in this namespace, or empty when it does.
std::string NoIPv6;

// The inside run: checks that this is a new namespace with nothing but lo,
// then makes lo carry IPv4 multicast, the broadcast to 255.255.255.255 and
// IPv6 multicast. False (with the failure added) when any of it fails.
bool SetUpInside() {
    const std::string Here = NamespaceId();
    if (Here.empty() || Here == Outside()) {
        ADD_FAILURE() << "not in a network namespace of its own (" << Here << "); nothing was sent";
        return false;
    }
    if (Interfaces() != std::vector<std::string>{"lo"}) {
        ADD_FAILURE() << "the namespace has more than lo; nothing was sent";
        return false;
    }
    for (const std::vector<std::string>& Command : std::vector<std::vector<std::string>>{
             {"link", "set", "lo", "up"},
             {"link", "set", "lo", "multicast", "on"},
             {"route", "add", "224.0.0.0/4", "dev", "lo"},
             {"route", "add", "broadcast", "255.255.255.255", "dev", "lo", "table", "local"},
         }) {
        if (const std::string Failure = Ip(Command); !Failure.empty()) {
            ADD_FAILURE() << Failure;
            return false;
        }
    }
    // A system without IPv6 has the IPv4 tests still.
    NoIPv6 = Ip({"-6", "route", "add", "local", "ff00::/8", "dev", "lo", "table", "local"});
    return true;
}

// What a run of a test inside a namespace printed about a skip.
std::string SkipReason(const std::string& Out) {
    const std::size_t At = Out.find("Skipped\n");
    if (At == std::string::npos) return "skipped inside the namespace";
    const std::size_t Start = At + 8;
    return Trimmed(Out.substr(Start, Out.find("\n[", Start) - Start));
}

// Runs Body inside a network namespace of its own: called from a test, it
// runs this program again under "unshare --net" with a filter for that
// test, and reports that run's result as the test's; in that run it sets
// the namespace up and calls Body. Skips the test where no namespace can
// be made.
template <class TBody>
void InNamespace(TBody Body) {
    if (!Outside().empty()) {
        if (SetUpInside()) Body();
        return;
    }
    const std::string Unshare = ProgramOr("unshare", {"/usr/bin/unshare"});
    if (Unshare.empty()) GTEST_SKIP() << "unshare (util-linux) is not installed: no network namespace to test in";
    if (IpPath().empty()) GTEST_SKIP() << "ip (iproute2) is not installed: no network namespace to test in";
    TProcess Probe(Unshare, {"unshare", "--net", "true"});
    const TEnded Probed = Probe.Finish(10);
    if (!Probed.Exited || Probed.Code != 0)
        GTEST_SKIP() << "cannot make a network namespace (" << Trimmed(Probe.Err())
                     << "); the multicast and broadcast tests run as root";

    char Self[PATH_MAX];
    const ssize_t Length = ::readlink("/proc/self/exe", Self, sizeof Self - 1);
    ASSERT_GT(Length, 0);
    Self[Length] = '\0';
    const ::testing::TestInfo* Test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string Filter = std::string(Test->test_suite_name()) + "." + Test->name();
    TProcess Child(Unshare, {"unshare", "--net", "--", Self, "--gtest_filter=" + Filter}, std::nullopt,
                   {std::string(kInsideVariable) + "=" + NamespaceId()});
    const TEnded Ended = Child.Finish(120);
    const std::string Output = Child.Out() + Child.Err();
    if (Ended.Exited && Ended.Code == 0 && Child.Out().find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << SkipReason(Child.Out());
    EXPECT_TRUE(Ended.Exited && Ended.Code == 0 && Child.Out().find("[  PASSED  ] 1 test.") != std::string::npos)
        << "the run inside the namespace:\n"
        << Output;
}

// The lines of standard error that are not the dump's start-up lines.
std::string Complaints(const std::string& Err) {
    std::string Result;
    for (const std::string& L : Lines(Err))
        if (L.rfind("# listening", 0) != 0 && L.rfind("# joined group", 0) != 0) Result += L + "\n";
    return Result;
}

std::vector<std::string> Printed(const std::string& Out) { return WithoutTimes(Lines(Out)); }

// The URL of Host (an IPv6 address in brackets) and Port.
std::string Url(const std::string& Host, std::uint16_t Port) {
    return "osc.udp://" + Host + ":" + std::to_string(Port) + "/";
}

// ---------------------------------------------------------------------------
// osctool send to a group -> osctool dump joined to it.

struct TGroupCase {
    const char* Name;
    std::vector<std::string> DumpOptions;  // before the PORT argument
    std::string Listen;                    // the PORT argument, on port 0 (the system chooses)
    std::vector<std::string> Groups;       // joined, in the order of the "# joined group" lines
    std::vector<std::string> SendOptions;
    std::vector<std::string> SendTo;  // the hosts of the URLs sent to
    bool IPv6 = false;
};

const TGroupCase kGroupCases[] = {
    {"Ipv4Url", {}, "osc.udp://239.1.2.3:0", {"239.1.2.3"}, {}, {"239.1.2.3"}},
    {"Ipv4TwoGroups",
     {"--group", "239.1.2.3", "--group", "239.1.2.4"},
     "0",
     {"239.1.2.3", "239.1.2.4"},
     {},
     {"239.1.2.4", "239.1.2.3"}},
    {"Ipv4OnInterface", {"--interface", "lo", "--group", "239.1.2.3"}, "0", {"239.1.2.3"}, {}, {"239.1.2.3"}},
    {"Ipv6LinkScopeUrl",
     {"--interface", "lo"},
     "osc.udp://[ff02::1234]:0",
     {"ff02::1234"},
     {"--interface", "lo"},
     {"[ff02::1234]"},
     true},
    {"Ipv6SiteScopeGroup", {"--group", "ff15::1234"}, "0", {"ff15::1234"}, {}, {"[ff15::1234]"}, true},
    {"BothFamilies",
     {"--group", "ff15::1234", "--group", "239.1.2.3"},
     "0",
     {"ff15::1234", "239.1.2.3"},
     {},
     {"239.1.2.3", "[ff15::1234]"},
     true},
};

class MulticastTest : public ::testing::TestWithParam<TGroupCase> {};

TEST_P(MulticastTest, DumpJoinedToTheGroupPrintsWhatSendSent) {
    InNamespace([this] {
        const TGroupCase& C = GetParam();
        if (C.IPv6 && !NoIPv6.empty()) GTEST_SKIP() << "no IPv6 multicast on lo: " << NoIPv6;
        TDump Dump(C.DumpOptions, C.Listen);
        ASSERT_NE(Dump.Port(), 0) << Dump.Err();
        // The groups are joined before the dump says it listens.
        const std::vector<std::string> Start = Lines(Dump.Err());
        ASSERT_EQ(Start.size(), C.Groups.size() + 1) << Dump.Err();
        for (std::size_t I = 0; I < C.Groups.size(); ++I)
            EXPECT_EQ(Start[I].rfind("# joined group " + C.Groups[I], 0), 0u) << Start[I];

        std::vector<std::string> Expected;
        for (const std::string& Host : C.SendTo) {
            std::vector<std::string> Args{"send"};
            Args.insert(Args.end(), C.SendOptions.begin(), C.SendOptions.end());
            Args.insert(Args.end(), {Url(Host, Dump.Port()), "/group", "s", Host});
            const TRun Run = RunTool(Args);
            EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
            Expected.push_back("/group s \"" + Host + "\"");
        }
        EXPECT_TRUE(Dump.WaitLines(Expected.size(), 5)) << Dump.Out() << Dump.Err();
        Dump.Stop();
        EXPECT_EQ(Printed(Dump.Out()), Expected);
        EXPECT_EQ(Complaints(Dump.Err()), "");
    });
}

INSTANTIATE_TEST_SUITE_P(Groups, MulticastTest, ::testing::ValuesIn(kGroupCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// liblo's tools on a group, both ways.

TEST(MulticastLibloTest, OscdumpOnTheGroupPrintsWhatSendSent) {
    InNamespace([] {
        REQUIRE_LIBLO_TOOLS();
        const std::string Group = "239.1.2.3";
        const std::uint16_t Port = FreeUdpPort();
        ASSERT_NE(Port, 0);
        TProcess Oscdump(FindProgram("oscdump"), {"oscdump", "-L", Url(Group, Port)});
        // Listening once it printed one of the probes oscsend sends it.
        bool Ready = false;
        for (int Attempt = 0; Attempt < 50 && !Ready && Oscdump.Running(); ++Attempt) {
            TProcess Probe(FindProgram("oscsend"), {"oscsend", Url(Group, Port), "/ready"});
            Probe.Finish(5);
            Ready = Oscdump.WaitFor([&] { return Oscdump.Out().find("/ready") != std::string::npos; }, 0.1);
        }
        ASSERT_TRUE(Ready) << Oscdump.Out() << Oscdump.Err();

        const TRun Run = RunTool({"send", Url(Group, Port), "/from/osctool", "is", "5", "x"});
        EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
        ASSERT_TRUE(Oscdump.WaitFor([&] { return Oscdump.Out().find("/from/osctool") != std::string::npos; }, 5))
            << Oscdump.Out();
        EXPECT_EQ(AfterProbes(Oscdump.Out()), std::vector<std::string>{"/from/osctool is 5 \"x\""});
    });
}

TEST(MulticastLibloTest, DumpOnTheGroupPrintsWhatOscsendSent) {
    InNamespace([] {
        REQUIRE_LIBLO_TOOLS();
        TDump Dump({"--group", "239.1.2.3"});
        ASSERT_NE(Dump.Port(), 0) << Dump.Err();
        TProcess Oscsend(FindProgram("oscsend"), {"oscsend", Url("239.1.2.3", Dump.Port()), "/from/liblo", "i", "3"});
        EXPECT_EQ(Oscsend.Finish(5).Code, 0) << Oscsend.Err();
        EXPECT_TRUE(Dump.WaitLines(1, 5)) << Dump.Err();
        Dump.Stop();
        EXPECT_EQ(Printed(Dump.Out()), std::vector<std::string>{"/from/liblo i 3"});
    });
}

// ---------------------------------------------------------------------------
// Broadcast.

TEST(BroadcastTest, AllOnesReachesADumpOnEveryAddress) {
    InNamespace([] {
        TDump Dump;
        ASSERT_NE(Dump.Port(), 0) << Dump.Err();
        const TRun Run = RunTool({"send", "255.255.255.255", std::to_string(Dump.Port()), "/all", "i", "1"});
        EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
        EXPECT_TRUE(Dump.WaitLines(1, 5)) << Dump.Err();
        Dump.Stop();
        EXPECT_EQ(Printed(Dump.Out()), std::vector<std::string>{"/all i 1"});
        EXPECT_EQ(Dump.Errors(), "");
    });
}

// A subnet's broadcast address is refused by the system unless the sender
// asked for broadcast.
TEST(BroadcastTest, SubnetBroadcastOnlyWithTheOption) {
    InNamespace([] {
        ASSERT_EQ(Ip({"addr", "add", "10.9.8.1/24", "brd", "+", "dev", "lo"}), "");
        TDump Dump;
        ASSERT_NE(Dump.Port(), 0) << Dump.Err();
        const std::string Port = std::to_string(Dump.Port());
        const TRun Refused = RunTool({"send", "10.9.8.255", Port, "/without"});
        EXPECT_EQ(Refused.Ended.Code, 2) << Refused.Err;
        EXPECT_NE(Refused.Err, "");
        const TRun Allowed = RunTool({"send", "--broadcast", "10.9.8.255", Port, "/with"});
        EXPECT_EQ(Allowed.Ended.Code, 0) << Allowed.Err;
        EXPECT_TRUE(Dump.WaitLines(1, 5)) << Dump.Err();
        Dump.Stop();
        EXPECT_EQ(Printed(Dump.Out()), std::vector<std::string>{"/with"});
    });
}

// ---------------------------------------------------------------------------
// Errors of the multicast options.

struct TErrorCase {
    const char* Name;
    std::vector<std::string> Args;
    int Code;
    const char* Text;  // what standard error says
};

const TErrorCase kErrorCases[] = {
    {"DumpOnNoSuchInterface", {"dump", "--interface", "nosuch0", "--group", "239.1.2.3", "0"}, 2, "no such interface"},
    {"DumpGroupNotMulticast", {"dump", "--group", "10.1.2.3", "0"}, 1, "not a multicast address"},
    {"SendOnNoSuchInterface",
     {"send", "--interface", "nosuch0", "osc.udp://239.1.2.3:9/", "/a"},
     2,
     "no such interface"},
};

class MulticastErrorTest : public ::testing::TestWithParam<TErrorCase> {};

TEST_P(MulticastErrorTest, ExitCodeAndCause) {
    InNamespace([this] {
        const TErrorCase& C = GetParam();
        const TRun Run = RunTool(C.Args, std::nullopt, {}, 5);
        EXPECT_EQ(Run.Ended.Code, C.Code) << Run.Err;
        EXPECT_NE(Run.Err.find(C.Text), std::string::npos) << Run.Err;
        EXPECT_EQ(Run.Out, "");
    });
}

INSTANTIATE_TEST_SUITE_P(Options, MulticastErrorTest, ::testing::ValuesIn(kErrorCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// The loop option on a link that honours it: a veth pair, v0 and v1, in the
// namespace. lo loops every datagram back whatever the option says.

TEST(MulticastLoopTest, NoLoopKeepsTheDatagramOffTheSendingHostOnly) {
    InNamespace([] {
        for (const std::vector<std::string>& Command : std::vector<std::vector<std::string>>{
                 {"link", "add", "v0", "type", "veth", "peer", "name", "v1"},
                 {"addr", "add", "10.0.0.1/24", "dev", "v0"},
                 {"addr", "add", "10.0.0.2/24", "dev", "v1"},
                 {"link", "set", "v0", "up"},
                 {"link", "set", "v1", "up"},
             })
            ASSERT_EQ(Ip(Command), "");
        // What v0 sends arrives on v1 with a source of this host.
        ASSERT_TRUE(SetSystemValue("/proc/sys/net/ipv4/conf/v1/accept_local", "1"));
        const std::string Group = "239.1.2.3";

        // Joined on v0, the sending link: only the looped back copy can come.
        {
            TDump Dump({"--interface", "v0", "--group", Group});
            ASSERT_NE(Dump.Port(), 0) << Dump.Err();
            for (const std::string Loop : {"no-loop", "loop"}) {
                const TRun Run =
                    RunTool({"send", "--interface", "v0", "--" + Loop, Url(Group, Dump.Port()), "/" + Loop});
                EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
            }
            EXPECT_TRUE(Dump.WaitLines(1, 5)) << Dump.Err();
            Dump.Stop();
            EXPECT_EQ(Printed(Dump.Out()), std::vector<std::string>{"/loop"});
        }
        // Joined on v1: what was sent without the loop did leave by v0.
        {
            TDump Dump({"--interface", "v1", "--group", Group});
            ASSERT_NE(Dump.Port(), 0) << Dump.Err();
            const TRun Run = RunTool({"send", "--interface", "v0", "--no-loop", Url(Group, Dump.Port()), "/out"});
            EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
            EXPECT_TRUE(Dump.WaitLines(1, 5)) << Dump.Err();
            Dump.Stop();
            EXPECT_EQ(Printed(Dump.Out()), std::vector<std::string>{"/out"});
        }
    });
}

}  // namespace
