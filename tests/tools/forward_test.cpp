// osctool dump --forward: every packet relayed unchanged while the dump
// prints: UDP to TCP with SLIP framing read by osc.js, oscsend through two
// dumps over UDP (liblo-tools), TCP to UDP, the selection by the dump's
// pattern (a bundle whole), and a TCP target that refuses and later
// listens. Loopback only, every wait bounded; skipped where a peer is not
// installed.
#include "liblo_tools.h"
#include "oscjs_peer.h"
#include "TestNames.h"
#include "tool_process.h"

#include <gtest/gtest.h>

using namespace tooltest;

namespace {

using tooltest::PrintTo;

std::string UdpUrl(std::uint16_t Port) { return "osc.udp://127.0.0.1:" + std::to_string(Port) + "/"; }
std::string TcpUrl(std::uint16_t Port) { return "osc.tcp://127.0.0.1:" + std::to_string(Port) + "/"; }

// Bytes as send --raw takes them.
std::string RawHex(const TBytes& Bytes) {
    std::string Text = oscbytes::ToHex(Bytes);
    std::erase(Text, ' ');
    return Text;
}

// The "# error:" lines of a text.
std::vector<std::string> ErrorLines(const std::string& Err) {
    std::vector<std::string> Result;
    for (const std::string& Line : Lines(Err))
        if (Line.rfind("# error:", 0) == 0) Result.push_back(Line);
    return Result;
}

// What a dump's UDP datagrams become at osc.js, over TCP with SLIP: a
// message, and the messages of a bundle with its time tag.
TEST(ForwardTest, UdpToTcpSlipReachesOscJs) {
    REQUIRE_OSC_JS();
    TOscJsListener Listener;
    ASSERT_NE(Listener.Port(), 0) << Listener.Process().Out() << Listener.Process().Err();
    TDump Dump({"--forward", TcpUrl(Listener.Port()), "--forward-framing", "slip"});
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    const std::string Port = std::to_string(Dump.Port());
    // 0xC0 and 0xDB in the blob are SLIP's END and ESC.
    EXPECT_EQ(RunTool({"send", "127.0.0.1", Port, "/a", "ib", "1", "0xc0db"}).Ended.Code, 0);
    EXPECT_EQ(
        RunTool({"send", "-b", "00000003.00000000", "127.0.0.1", Port, "/b", "s", "x", "/c", "f", "0.5"}).Ended.Code,
        0);
    ASSERT_TRUE(Dump.WaitLines(3)) << Dump.Err();
    // The listener ends when the dump has closed the connection.
    Dump.Stop();
    EXPECT_EQ(Listener.Process().Finish(30).Code, 0) << Listener.Process().Err();
    EXPECT_EQ(
        Listener.Messages(),
        (std::vector<std::string>{R"({"address":"/a","args":[{"type":"i","value":1},{"type":"b","value":"c0db"}]})",
                                  R"({"address":"/b","time":"00000003.00000000","args":[{"type":"s","value":"x"}]})",
                                  R"({"address":"/c","time":"00000003.00000000","args":[{"type":"f","value":0.5}]})"}));
    EXPECT_EQ(Dump.Errors(), "");
}

// oscsend -> osctool dump -> osctool dump over UDP: the second dump prints
// the same lines and the same bytes (-x) as the first, for every type that
// oscsend writes.
TEST(ForwardTest, OscsendThroughTwoDumps) {
    REQUIRE_LIBLO_TOOLS();
    TDump Last({"-x"});
    ASSERT_NE(Last.Port(), 0) << Last.Err();
    TDump First({"-x", "--forward", UdpUrl(Last.Port())});
    ASSERT_NE(First.Port(), 0) << First.Err();
    std::size_t Sent = 0;
    for (const TWordsCase& C : kFromOscsend) {
        std::vector<std::string> Args{"oscsend", kLocalhost, std::to_string(First.Port())};
        Args.insert(Args.end(), C.Words.begin(), C.Words.end());
        TProcess Oscsend(FindProgram("oscsend"), Args);
        ASSERT_EQ(Oscsend.Finish(10).Code, 0) << C.Name << ": " << Oscsend.Err();
        ++Sent;
        // One at a time: the order of the lines is the order sent.
        ASSERT_TRUE(Last.WaitText(C.Line)) << C.Name << ": " << Last.Out();
    }
    First.Stop();
    Last.Stop();
    EXPECT_EQ(WithoutTimes(Lines(Last.Out())), WithoutTimes(Lines(First.Out())));
    std::size_t Messages = 0;
    for (const std::string& Line : Lines(Last.Out())) Messages += Line.rfind('#', 0) != 0;
    EXPECT_EQ(Messages, Sent);
    EXPECT_EQ(First.Errors(), "");
    EXPECT_EQ(Last.Errors(), "");
}

// osctool send over TCP -> osctool dump osc.tcp:// -> a UDP socket: each
// packet arrives as one datagram of exactly its bytes.
TEST(ForwardTest, TcpToUdpKeepsEveryByte) {
    TUdp Target;
    ASSERT_NE(Target.Port(), 0);
    TDump Dump({"--forward", UdpUrl(Target.Port())}, "osc.tcp://:0");
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    const std::vector<TBytes> Packets = {
        Message("/one", ",isb", {Int(-1), Str("two"), Int(3), Bytes(std::string_view("abc\0", 4))}),
        Bundle(5, {Message("/in", ","), Bundle(6, {Message("/deeper", ",i", {Int(2)})})}),
    };
    for (const TBytes& P : Packets) {
        const TRun Run = RunTool({"send", "--tcp", "--raw", RawHex(P), "127.0.0.1", std::to_string(Dump.Port())});
        EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
        EXPECT_EQ(Target.Receive(5), std::optional<TBytes>(P));
    }
    Dump.Stop();
    EXPECT_EQ(Dump.Errors(), "");
}

// With a pattern, what holds a message it selects (with -v, one it does not
// select) is forwarded, a bundle whole.
struct TSelectCase {
    const char* Name;
    std::vector<std::string> Options;
    std::vector<std::size_t> Forwarded;  // indices into the datagrams sent
};

const TSelectCase kSelect[] = {
    {"Pattern", {}, {0, 3}},
    {"Inverted", {"-v"}, {1, 2, 3}},
};

class ForwardSelectTest : public ::testing::TestWithParam<TSelectCase> {};

TEST_P(ForwardSelectTest, BundleGoesWholeWhenOneMessageIsSelected) {
    const TSelectCase& C = GetParam();
    TUdp Target;
    ASSERT_NE(Target.Port(), 0);
    std::vector<std::string> Options = C.Options;
    // The pattern after the port: dump [options] 0 /keep/*.
    Options.insert(Options.end(), {"--forward", UdpUrl(Target.Port()), "0"});
    TDump Dump(Options, "/keep/*");
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    const std::vector<TBytes> Sent = {
        Message("/keep/1", ",i", {Int(1)}),
        Message("/drop", ","),
        Bundle(1, {Message("/drop/x", ",")}),
        // Last, and forwarded either way: what came before it is all there.
        Bundle(2, {Message("/drop", ","), Message("/keep/2", ",s", {Str("whole")})}),
    };
    TUdp Peer;
    for (const TBytes& D : Sent) ASSERT_TRUE(Peer.SendTo(Dump.Port(), D));
    for (const std::size_t I : C.Forwarded) EXPECT_EQ(Target.Receive(5), std::optional<TBytes>(Sent[I])) << I;
    Dump.Stop();
    EXPECT_EQ(Dump.Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Selection, ForwardSelectTest, ::testing::ValuesIn(kSelect), testnames::TCaseName());

// A TCP listener of the test on 127.0.0.1:Port.
class TTcpListener {
public:
    explicit TTcpListener(std::uint16_t Port) {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int One = 1;
        ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        A.sin_port = htons(Port);
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || ::listen(FFd, 4) != 0) {
            ::close(FFd);
            FFd = -1;
        }
    }
    ~TTcpListener() {
        if (FFd >= 0) ::close(FFd);
    }
    bool Ok() const { return FFd >= 0; }
    // The bytes of the first connection within Seconds, until Count came.
    TBytes Read(std::size_t Count, double Seconds) {
        TBytes Result;
        pollfd Poll{FFd, POLLIN, 0};
        if (::poll(&Poll, 1, static_cast<int>(Seconds * 1000)) != 1) return Result;
        const int Client = ::accept(FFd, nullptr, nullptr);
        if (Client < 0) return Result;
        while (Result.size() < Count) {
            pollfd In{Client, POLLIN, 0};
            if (::poll(&In, 1, static_cast<int>(Seconds * 1000)) != 1) break;
            std::uint8_t Buffer[4096];
            const ssize_t N = ::recv(Client, Buffer, sizeof Buffer, 0);
            if (N <= 0) break;
            Result.insert(Result.end(), Buffer, Buffer + N);
        }
        ::close(Client);
        return Result;
    }

private:
    int FFd = -1;
};

// A TCP target that refuses: one error line, the dump prints on; once the
// target listens, the next packet a second or more later connects, and the
// dump says so.
TEST(ForwardTest, RefusedTargetGivesOneErrorAndIsTriedAgain) {
    const std::uint16_t Port = FreeTcpPort();
    ASSERT_NE(Port, 0);
    TDump Dump({"--forward", TcpUrl(Port)});
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    TUdp Peer;
    for (int I = 0; I < 3; ++I) ASSERT_TRUE(Peer.SendTo(Dump.Port(), Message("/still", ",i", {Int(I)})));
    ASSERT_TRUE(Dump.WaitLines(3)) << Dump.Err();
    EXPECT_EQ(ErrorLines(Dump.Err()),
              std::vector<std::string>{"# error: forwarding to " + TcpUrl(Port) +
                                       ": cannot connect: Connection refused. (not forwarded there until a new "
                                       "connection, tried at most once a second, succeeds)"});

    TTcpListener Target(Port);
    ASSERT_TRUE(Target.Ok());
    ::usleep(1100 * 1000);
    const TBytes Again = Message("/again", ",");
    ASSERT_TRUE(Peer.SendTo(Dump.Port(), Again));
    // Size framing: the length, then the packet.
    TBytes Framed = Int(static_cast<std::uint32_t>(Again.size()));
    Framed.insert(Framed.end(), Again.begin(), Again.end());
    EXPECT_EQ(Target.Read(Framed.size(), 5), Framed);
    ASSERT_TRUE(Dump.WaitLines(4));
    Dump.Stop();
    EXPECT_NE(Dump.Err().find("# forwarding to " + TcpUrl(Port) + " again\n"), std::string::npos) << Dump.Err();
    EXPECT_EQ(ErrorLines(Dump.Err()).size(), 1u) << Dump.Err();
}

// The packets that the "# error:" lines about Url count as not forwarded
// for Why ("N packet(s) not forwarded: ...Why"), added up; -1 for a line
// about Url that is not such a count.
long long NotForwarded(const std::string& Err, const std::string& Url, const std::string& Why) {
    const std::string Begin = "# error: forwarding to " + Url + ": ";
    long long Sum = 0;
    for (const std::string& Line : ErrorLines(Err)) {
        if (Line.rfind(Begin, 0) != 0 || Line.find(Why) == std::string::npos) continue;
        std::size_t End = 0;
        const long long Count = std::stoll(Line.substr(Begin.size()), &End);
        const std::string Rest = Line.substr(Begin.size() + End);
        if (Rest.rfind(Count == 1 ? " packet not forwarded: " : " packets not forwarded: ", 0) != 0) return -1;
        Sum += Count;
    }
    return Sum;
}

// A TCP target that takes nothing (it never accepts: its window fills)
// holds up neither the dump nor its output: every datagram is printed as
// it comes, what does not fit the target's queue is counted as not
// forwarded, and the target is not given up (no other error line).
TEST(ForwardTest, TargetThatDoesNotReadHoldsNothingUp) {
    const std::uint16_t Port = FreeTcpPort();
    ASSERT_NE(Port, 0);
    TTcpListener Target(Port);
    ASSERT_TRUE(Target.Ok());
    TDump Dump({"--forward", TcpUrl(Port)});
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    TUdp Peer;
    // 24 MB: more than the target's window, the system's send buffer and
    // the dump's queue of 4 MiB together.
    constexpr std::size_t kBlob = 60000;
    const TBytes Big = Message("/big", ",b", {Int(kBlob), Bytes(std::string(kBlob, 'x'))});
    constexpr std::size_t kSent = 400;
    for (std::size_t I = 0; I < kSent; I += 8) {
        for (std::size_t K = 0; K < 8; ++K) ASSERT_TRUE(Peer.SendTo(Dump.Port(), Big));
        ASSERT_TRUE(Dump.WaitLines(I + 8, 10)) << I << ": " << Dump.Err();
    }
    // Still printing at once while the target is stuck.
    ASSERT_TRUE(Peer.SendTo(Dump.Port(), Message("/after", ",")));
    ASSERT_TRUE(Dump.WaitText("/after")) << Dump.Err();
    Dump.Stop();
    const long long Overflowed = NotForwarded(Dump.Err(), TcpUrl(Port), "queue");
    EXPECT_GT(Overflowed, 0) << Dump.Err();
    EXPECT_LT(Overflowed, static_cast<long long>(kSent)) << Dump.Err();
    for (const std::string& Line : ErrorLines(Dump.Err()))
        EXPECT_NE(Line.find(" not forwarded: the queue of "), std::string::npos) << Line;
}

// An empty datagram cannot be framed for a TCP target: it is counted on an
// "# error:" line (a run of them on one or two lines, not one each), the
// dump goes on, the UDP target gets every datagram, the empty ones too, and
// the TCP target the others, whether or not it was up.
struct TUnframedCase {
    const char* Name;
    bool TargetUp;
};

const TUnframedCase kUnframed[] = {{"TargetUp", true}, {"TargetDown", false}};

class ForwardUnframedTest : public ::testing::TestWithParam<TUnframedCase> {};

TEST_P(ForwardUnframedTest, EmptyDatagramsAreCountedAndTheDumpGoesOn) {
    const std::uint16_t TcpPort = FreeTcpPort();
    ASSERT_NE(TcpPort, 0);
    std::optional<TTcpListener> Tcp;
    if (GetParam().TargetUp) {
        Tcp.emplace(TcpPort);
        ASSERT_TRUE(Tcp->Ok());
    }
    TUdp Udp;
    ASSERT_NE(Udp.Port(), 0);
    TDump Dump({"--forward", TcpUrl(TcpPort), "--forward", UdpUrl(Udp.Port())});
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    TUdp Peer;
    constexpr int kEmpty = 20;
    const TBytes After = Message("/after", ",i", {Int(1)});
    for (int I = 0; I < kEmpty; ++I) ASSERT_TRUE(Peer.SendTo(Dump.Port(), TBytes{}));
    ASSERT_TRUE(Peer.SendTo(Dump.Port(), After));
    ASSERT_TRUE(Dump.WaitText("/after")) << Dump.Err();
    for (int I = 0; I < kEmpty; ++I) EXPECT_EQ(Udp.Receive(5), std::optional<TBytes>(TBytes{})) << I;
    EXPECT_EQ(Udp.Receive(5), std::optional<TBytes>(After));
    if (Tcp) {
        EXPECT_EQ(Tcp->Read(4 + After.size(), 5), Cat({Int(static_cast<std::uint32_t>(After.size())), After}));
    }
    EXPECT_TRUE(Dump.Process().Running());
    const TEnded Ended = Dump.Stop();
    EXPECT_TRUE(Ended.Exited && Ended.Code == 0) << Dump.Err();
    EXPECT_EQ(NotForwarded(Dump.Err(), TcpUrl(TcpPort), "an empty packet cannot be framed"), kEmpty) << Dump.Err();
    std::size_t Told = 0;
    for (const std::string& Line : ErrorLines(Dump.Err())) Told += Line.find("cannot be framed") != std::string::npos;
    EXPECT_LE(Told, 3u) << Dump.Err();
    EXPECT_EQ(NotForwarded(Dump.Err(), UdpUrl(Udp.Port()), ""), 0) << Dump.Err();
}

INSTANTIATE_TEST_SUITE_P(Targets, ForwardUnframedTest, ::testing::ValuesIn(kUnframed), testnames::TCaseName());

struct TUsageCase {
    const char* Name;
    std::vector<std::string> Args;
    const char* Says;
};

const TUsageCase kUsage[] = {
    {"NotAUrl", {"dump", "--forward", "9000", "0"}, "is not osc.udp://HOST:PORT/"},
    {"NoHost", {"dump", "--forward", "osc.udp://:9000/", "0"}, "has no host"},
    {"NoPort", {"dump", "--forward", "osc.tcp://127.0.0.1/", "0"}, "port"},
    {"FramingAlone", {"dump", "--forward-framing", "slip", "0"}, "--forward-framing goes with --forward"},
    {"FramingUnknown",
     {"dump", "--forward", "osc.tcp://127.0.0.1:9/", "--forward-framing", "cobs", "0"},
     "--forward-framing"},
};

class ForwardUsageTest : public ::testing::TestWithParam<TUsageCase> {};

TEST_P(ForwardUsageTest, RefusedWithUsageExit) {
    const TRun Run = RunTool(GetParam().Args);
    EXPECT_EQ(Run.Ended.Code, 1) << Run.Err;
    EXPECT_NE(Run.Err.find(GetParam().Says), std::string::npos) << Run.Err;
}

INSTANTIATE_TEST_SUITE_P(Options, ForwardUsageTest, ::testing::ValuesIn(kUsage), testnames::TCaseName());

}  // namespace
