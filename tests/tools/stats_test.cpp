// osctool dump --stats, -q and --buffer: the figures a dump reports on
// standard error against what the test sent and what the dump printed; the
// system's count of datagrams dropped for a full receive buffer, made to
// overflow by stopping the dump (SIGSTOP) while a flood comes; and the
// socket helpers under them. Loopback only, every wait bounded.
#include "OSCNet.h"
#include "TestNames.h"
#include "tool_process.h"

#include <gtest/gtest.h>

#include <regex>

using namespace tooltest;

namespace {

// The figures of the "# total:" line, -1 for one that is not there.
struct TTotal {
    long long Items = -1;
    long long Bytes = -1;
    long long Malformed = -1;
    long long Dropped = -1;
    std::string Busiest;  // what follows "; busiest: "
};

std::optional<TTotal> Total(const std::string& Err) {
    static const std::regex kTotal(
        R"(# total: (\d+) (?:datagrams|packets), (\d+) bytes, (\d+) malformed(?:, (\d+) dropped)? in [0-9.]+ s )"
        R"(\([^)]*\)(?:; busiest: (.*))?)");
    for (const std::string& Line : Lines(Err)) {
        std::smatch M;
        if (!std::regex_match(Line, M, kTotal)) continue;
        TTotal T;
        T.Items = std::stoll(M[1]);
        T.Bytes = std::stoll(M[2]);
        T.Malformed = std::stoll(M[3]);
        if (M[4].matched) T.Dropped = std::stoll(M[4]);
        T.Busiest = M[5];
        return T;
    }
    return std::nullopt;
}

// The interval lines of a UDP dump.
std::vector<std::string> StatsLines(const std::string& Err) {
    std::vector<std::string> Result;
    for (const std::string& Line : Lines(Err))
        if (Line.rfind("# stats:", 0) == 0) Result.push_back(Line);
    return Result;
}

// Count copies of Datagram to Port on 127.0.0.1, 64 to a sendmmsg; returns
// how many the system took.
std::size_t Flood(std::uint16_t Port, const TBytes& Datagram, std::size_t Count) {
    const int Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Fd < 0) return 0;
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    To.sin_port = htons(Port);
    constexpr std::size_t kBatch = 64;
    iovec Vector{const_cast<std::uint8_t*>(Datagram.data()), Datagram.size()};
    mmsghdr Headers[kBatch] = {};
    for (mmsghdr& H : Headers) {
        H.msg_hdr.msg_name = &To;
        H.msg_hdr.msg_namelen = sizeof To;
        H.msg_hdr.msg_iov = &Vector;
        H.msg_hdr.msg_iovlen = 1;
    }
    std::size_t Sent = 0;
    while (Sent < Count) {
        const int Done = ::sendmmsg(Fd, Headers, static_cast<unsigned>(std::min(kBatch, Count - Sent)), 0);
        if (Done <= 0) break;
        Sent += static_cast<std::size_t>(Done);
    }
    ::close(Fd);
    return Sent;
}

// Waits until the dump has printed nothing new for Quiet seconds (at most
// Seconds in all).
void WaitUntilIdle(TDump& Dump, double Quiet, double Seconds) {
    const auto End =
        TClock::now() + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Seconds));
    for (std::size_t Seen = Dump.Process().OutLines(); TClock::now() < End;) {
        Dump.Process().WaitFor([&] { return Dump.Process().OutLines() != Seen; }, Quiet);
        if (Dump.Process().OutLines() == Seen) return;
        Seen = Dump.Process().OutLines();
    }
}

// A dump stopped while a flood fills its small receive buffer: what the
// system dropped is what the dump reports as dropped at its end, and that
// is all that it did not print.
TEST(DropsTest, ReportedDropsAreSentMinusReceived) {
    constexpr std::size_t kSent = 20000;
    TDump Dump({"--stats", "--buffer", "4096"});
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    Dump.Process().Signal(SIGSTOP);
    const std::size_t Sent = Flood(Dump.Port(), Message("/flood", ",i", {Int(7)}), kSent);
    ASSERT_EQ(Sent, kSent);
    Dump.Process().Signal(SIGCONT);
    ASSERT_TRUE(Dump.WaitLines(1));
    WaitUntilIdle(Dump, 0.5, 10);
    const TEnded Ended = Dump.Stop();
    EXPECT_EQ(Ended.Code, 0) << Dump.Err();

    const std::size_t Received = Dump.Process().OutLines();
    const std::optional<TTotal> T = Total(Dump.Err());
    ASSERT_TRUE(T) << Dump.Err();
    EXPECT_EQ(T->Items, static_cast<long long>(Received));
    EXPECT_LT(Received, kSent) << "the receive buffer never overflowed";
    EXPECT_EQ(T->Dropped, static_cast<long long>(kSent - Received)) << Dump.Err();
    EXPECT_EQ(T->Malformed, 0);
    EXPECT_EQ(T->Busiest.rfind("/flood " + std::to_string(Received) + " (", 0), 0u) << T->Busiest;
}

// The count that comes with a datagram (SO_RXQ_OVFL): none (or 0) with the
// datagrams queued before an overflow, the drops before it with the first
// one after; the socket's count (SO_MEMINFO) is the same.
TEST(DropsTest, DatagramsCarryTheSocketsDropCount) {
    OSCNet::TAddress Local;
    ASSERT_EQ(OSCNet::Resolve("127.0.0.1", AF_INET, Local), 0);
    const int Fd = OSCNet::BindUdp(Local);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(OSCNet::EnableDropCount(Fd), 0);
    ASSERT_GT(OSCNet::SetReceiveBuffer(Fd, 2048), 0);
    const std::uint16_t Port = OSCNet::LocalPortOf(Fd);
    constexpr std::size_t kSent = 500;
    ASSERT_EQ(Flood(Port, Message("/x", ","), kSent), kSent);

    OSCNet::TDatagramBatch Batch(32, 256);
    std::size_t Received = 0;
    for (int Error = 0;;) {
        const std::size_t N = Batch.Receive(Fd, Error);
        if (N == 0) break;
        for (std::size_t I = 0; I < N; ++I) EXPECT_EQ(Batch[I].Drops.value_or(0), 0u);
        Received += N;
    }
    ASSERT_LT(Received, kSent);
    EXPECT_EQ(OSCNet::DropCount(Fd), std::optional<std::uint32_t>(kSent - Received));
    ASSERT_EQ(Flood(Port, Message("/after", ","), 1), 1u);
    int Error = 0;
    pollfd Poll{Fd, POLLIN, 0};
    ASSERT_EQ(::poll(&Poll, 1, 5000), 1);
    ASSERT_EQ(Batch.Receive(Fd, Error), 1u);
    EXPECT_EQ(Batch[0].Drops, std::optional<std::uint32_t>(kSent - Received));
    ::close(Fd);
}

// -q with --stats: no message line; the figures count every datagram, the
// malformed one among them, and rank the addresses of the messages, those
// in a bundle too.
TEST(StatsTest, QuietDumpReportsTheFiguresAndTheBusiestAddresses) {
    const TBytes Busy = Message("/busy", ",i", {Int(1)});
    const TBytes Calm = Message("/calm", ",");
    const TBytes Malformed = Bytes("/a");
    const TBytes Both = Bundle(1, {Calm, Busy});
    // -c: it ends after the last message, with its summary.
    TDump Dump({"-q", "--stats=0.2", "-c", "42"});
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    TUdp Peer;
    long long Sent = 0;
    const auto Send = [&](const TBytes& Datagram, int Times) {
        for (int I = 0; I < Times; ++I) ASSERT_TRUE(Peer.SendTo(Dump.Port(), Datagram));
        Sent += Times * static_cast<long long>(Datagram.size());
    };
    Send(Malformed, 1);
    Send(Busy, 30);
    Send(Calm, 10);
    Send(Both, 1);
    const TEnded Ended = Dump.Process().Finish(10);
    EXPECT_EQ(Ended.Code, 0) << Dump.Err();
    EXPECT_EQ(Dump.Out(), "");

    const std::optional<TTotal> T = Total(Dump.Err());
    ASSERT_TRUE(T) << Dump.Err();
    EXPECT_EQ(T->Items, 42);
    EXPECT_EQ(T->Bytes, Sent);
    EXPECT_EQ(T->Malformed, 1);
    EXPECT_EQ(T->Dropped, 0);
    EXPECT_TRUE(std::regex_match(T->Busiest, std::regex(R"(/busy 31 \([0-9.]+/s\), /calm 11 \([0-9.]+/s\))")))
        << T->Busiest;
    const std::regex kInterval(
        R"(# stats: [0-9.]+ datagrams/s, [0-9.]+ bytes/s, [0-9.]+ malformed/s, [0-9.]+ dropped/s)"
        R"((; busiest: /[a-z]+ [0-9.]+/s(, /[a-z]+ [0-9.]+/s)*)?)");
    for (const std::string& Line : StatsLines(Dump.Err())) EXPECT_TRUE(std::regex_match(Line, kInterval)) << Line;
    // The error line stays.
    EXPECT_NE(Dump.Err().find("# error: "), std::string::npos) << Dump.Err();
}

// An interval line comes every SECONDS while nothing arrives, and the dump
// names at most five addresses, the busiest first.
TEST(StatsTest, IntervalLinesNameTheFiveBusiest) {
    TDump Dump({"--stats=0.3"});
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    TUdp Peer;
    for (int A = 1; A <= 7; ++A)
        for (int I = 0; I < A; ++I) ASSERT_TRUE(Peer.SendTo(Dump.Port(), Message("/a" + std::to_string(A), ",")));
    ASSERT_TRUE(Dump.WaitLines(28));
    ASSERT_TRUE(Dump.Process().WaitFor([&] { return StatsLines(Dump.Err()).size() >= 3; }, 10)) << Dump.Err();
    Dump.Stop();
    bool Named = false;
    for (const std::string& Line : StatsLines(Dump.Err())) {
        const std::size_t At = Line.find("; busiest: ");
        if (At == std::string::npos) continue;
        Named = Named || Line.find("/a7 ") != std::string::npos;
        EXPECT_LE(std::count(Line.begin() + static_cast<std::ptrdiff_t>(At), Line.end(), '/'), 5 * 2) << Line;
    }
    EXPECT_TRUE(Named) << Dump.Err();
    const std::optional<TTotal> T = Total(Dump.Err());
    ASSERT_TRUE(T) << Dump.Err();
    EXPECT_TRUE(std::regex_match(T->Busiest, std::regex(R"(/a7 7 \(.*\), /a6 6 \(.*\), /a5 5 \(.*\), /a4 4 \(.*\), )"
                                                        R"(/a3 3 \([0-9.]+/s\))")))
        << T->Busiest;
}

// A TCP dump counts packets and has no drops.
TEST(StatsTest, TcpDumpCountsPackets) {
    TDump Dump({"--stats", "-q", "-c", "3"}, "osc.tcp://:0");
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    for (int I = 0; I < 3; ++I)
        EXPECT_EQ(RunTool({"send", "--tcp", "127.0.0.1", std::to_string(Dump.Port()), "/t", "i", "1"}).Ended.Code, 0);
    EXPECT_EQ(Dump.Process().Finish(10).Code, 0);
    EXPECT_EQ(Dump.Out(), "");
    const std::optional<TTotal> T = Total(Dump.Err());
    ASSERT_TRUE(T) << Dump.Err();
    // "/t", ",i" and the integer: 12 bytes each.
    EXPECT_EQ(T->Items, 3);
    EXPECT_EQ(T->Bytes, 36);
    EXPECT_EQ(T->Dropped, -1);
    EXPECT_EQ(Dump.Err().find("dropped"), std::string::npos);
}

// --buffer: the dump tells what the system granted, which is what it grants
// any socket for the same request.
TEST(BufferTest, DumpTellsWhatTheSystemGranted) {
    const int Probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(Probe, 0);
    const int Granted = OSCNet::SetReceiveBuffer(Probe, 4096);
    ::close(Probe);
    TDump Dump({"--buffer", "4096"});
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    Dump.Stop();
    EXPECT_NE(Dump.Err().find("# receive buffer: " + std::to_string(Granted) + " bytes granted for 4096 asked\n"),
              std::string::npos)
        << Dump.Err();
}

struct TUsageCase {
    const char* Name;
    std::vector<std::string> Args;
    const char* Says;
};

const TUsageCase kUsage[] = {
    {"StatsZero", {"dump", "--stats=0", "0"}, "--stats"},
    {"StatsText", {"dump", "--stats=fast", "0"}, "--stats"},
    {"BufferZero", {"dump", "--buffer", "0", "0"}, "--buffer"},
};

class StatsUsageTest : public ::testing::TestWithParam<TUsageCase> {};

TEST_P(StatsUsageTest, RefusedWithUsageExit) {
    const TRun Run = RunTool(GetParam().Args);
    EXPECT_EQ(Run.Ended.Code, 1) << Run.Err;
    EXPECT_NE(Run.Err.find(GetParam().Says), std::string::npos) << Run.Err;
}

using tooltest::PrintTo;
INSTANTIATE_TEST_SUITE_P(Options, StatsUsageTest, ::testing::ValuesIn(kUsage), testnames::TCaseName());

}  // namespace
