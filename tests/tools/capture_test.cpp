// Capture files: what 'osctool dump -w' writes, read by tcpdump and tshark
// (Debian's, installed by scripts/deps.sh); what 'osctool send -r' replays,
// from its own captures, from tcpdump's capture of liblo's oscsend on the
// loopback interface (as root) and from every link type it reads; --filter,
// --loop, the replay's timing, and files that are no capture. Loopback only,
// ports the system chooses, every wait bounded.
#include "tool_process.h"
#include "TestNames.h"

#include "Capture.h"
#include "Replay.h"

#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace tooltest;

namespace {

using tooltest::PrintTo;

constexpr std::uint64_t kNtpToUnix = 2208988800u;

std::string TempPath(const std::string& Name) { return ::testing::TempDir() + "osctool_capture_" + Name; }

bool HasIPv6Loopback() { return TUdp(AF_INET6).Ok(); }

sockaddr_storage Loopback(int Family, std::uint16_t Port) {
    sockaddr_storage A{};
    if (Family == AF_INET6) {
        auto* Six = reinterpret_cast<sockaddr_in6*>(&A);
        Six->sin6_family = AF_INET6;
        Six->sin6_addr = in6addr_loopback;
        Six->sin6_port = htons(Port);
    } else {
        auto* Four = reinterpret_cast<sockaddr_in*>(&A);
        Four->sin_family = AF_INET;
        Four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Four->sin_port = htons(Port);
    }
    return A;
}

// A time tag Seconds after a fixed moment of 2024.
OscTool::TTimedDatagram At(double Seconds, TBytes Bytes) { return {Seconds, std::move(Bytes)}; }

OSCUtils::TOSCTimeTag TimeTag(double Seconds) {
    const double Unix = 1.7e9 + Seconds;
    const auto Whole = static_cast<std::uint64_t>(Unix);
    return (Whole + kNtpToUnix) << 32 | static_cast<std::uint64_t>((Unix - static_cast<double>(Whole)) * 4294967296.0);
}

// A capture of IPv4 datagrams from port 40000 to 9000, written as the dump
// writes one, at the given moments.
std::string WriteCapture(const std::string& Name, const std::vector<OscTool::TTimedDatagram>& Datagrams) {
    const std::string Path = TempPath(Name);
    OscTool::TCaptureFile File(Path);
    for (const auto& D : Datagrams)
        File.WriteUdp(Loopback(AF_INET, 40000), Loopback(AF_INET, 9000), D.Bytes, TimeTag(D.Offset));
    File.Flush();
    return Path;
}

std::string ReadText(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// Runs a peer program (tcpdump, tshark) to its end.
TRun RunProgram(const std::string& Program, const std::vector<std::string>& Args, double Seconds = 30) {
    std::vector<std::string> Argv{Program};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    TProcess P(FindProgram(Program), Argv);
    TRun Run;
    Run.Ended = P.Finish(Seconds);
    Run.Out = P.Out();
    Run.Err = P.Err();
    return Run;
}

#define SKIP_WITHOUT(Program) \
    if (FindProgram(Program).empty()) GTEST_SKIP() << Program " is not installed (scripts/deps.sh installs it)"

const TBytes kFirst = Message("/a/b", ",i", {Int(1)});
const TBytes kBundle = Bundle(1, {Message("/b/one", ",i", {Int(2)}), Message("/b/two", ",s", {Str("x")})});
const TBytes kLast = Message("/c", ",s", {Str("end")});

// ---------------------------------------------------------------------------
// dump -w, read by tcpdump and tshark.

struct TFamilyCase {
    const char* Name;
    int Family;
    const char* Ip;
    const char* TcpdumpPrefix;  // how tcpdump names the family
};

class DumpCaptureTest : public ::testing::TestWithParam<TFamilyCase> {};

TEST_P(DumpCaptureTest, TcpdumpAndTsharkReadEveryDatagram) {
    const TFamilyCase& C = GetParam();
    SKIP_WITHOUT("tcpdump");
    SKIP_WITHOUT("tshark");
    if (C.Family == AF_INET6 && !HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
    const std::string Path = TempPath(std::string("dump_") + C.Name + ".pcap");
    // -q -c 4: the four messages end the dump, which prints none of them.
    TDump Dump({"-q", "-c", "4", "-w", Path});
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    TUdp Sender(C.Family);
    const std::vector<TBytes> Sent = {kFirst, kBundle, kLast};
    for (const TBytes& D : Sent) ASSERT_TRUE(Sender.SendTo(Dump.Port(), D));
    const TEnded Ended = Dump.Process().Finish(10);
    EXPECT_TRUE(Ended.Exited && Ended.Code == 0) << Dump.Err();
    EXPECT_EQ(Dump.Out(), "");

    const std::string From = std::string(C.Ip) + "." + std::to_string(Sender.Port());
    const std::string To = std::string(C.Ip) + "." + std::to_string(Dump.Port());
    const TRun Tcpdump = RunProgram("tcpdump", {"-r", Path, "-n"});
    const std::vector<std::string> Lines = tooltest::Lines(Tcpdump.Out);
    ASSERT_EQ(Lines.size(), Sent.size()) << Tcpdump.Out << Tcpdump.Err;
    for (std::size_t I = 0; I < Sent.size(); ++I)
        EXPECT_NE(Lines[I].find(std::string(C.TcpdumpPrefix) + " " + From + " > " + To + ": UDP, length " +
                                std::to_string(Sent[I].size())),
                  std::string::npos)
            << Lines[I];

    // The OSC dissector is a heuristic one for UDP; checksums checked.
    const TRun Tshark =
        RunProgram("tshark", {"-r", Path, "--enable-heuristic", "osc_udp", "-o", "udp.check_checksum:TRUE", "-o",
                              "ip.check_checksum:TRUE", "-T", "fields", "-e", "udp.checksum.status", "-e",
                              "ip.checksum.status", "-e", "osc.message.header.path", "-e", "frame.time_epoch"});
    const std::vector<std::string> Fields = tooltest::Lines(Tshark.Out);
    const std::string IpGood = C.Family == AF_INET ? "1" : "";  // IPv6 has no header checksum
    const std::vector<std::string> Paths = {"/a/b", "/b/one,/b/two", "/c"};
    ASSERT_EQ(Fields.size(), Paths.size()) << Tshark.Out << Tshark.Err;
    const double Now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (std::size_t I = 0; I < Paths.size(); ++I) {
        EXPECT_EQ(Fields[I].substr(0, Fields[I].rfind('\t')), "1\t" + IpGood + "\t" + Paths[I]);
        // The arrival time: a moment of this test run.
        EXPECT_NEAR(std::stod(Fields[I].substr(Fields[I].rfind('\t') + 1)), Now, 60);
    }
}

const TFamilyCase kFamilies[] = {{"IPv4", AF_INET, "127.0.0.1", "IP"}, {"IPv6", AF_INET6, "::1", "IP6"}};
INSTANTIATE_TEST_SUITE_P(Families, DumpCaptureTest, ::testing::ValuesIn(kFamilies), testnames::TCaseName());

// The TCP dump writes each packet as a segment of its connection, framed as
// the connection frames it; tshark follows both framings, and send -r
// replays the packets.
TEST(TcpCaptureTest, TsharkReadsBothFramingsAndSendReplaysThem) {
    SKIP_WITHOUT("tshark");
    const std::string Path = TempPath("tcp.pcap");
    TDump Dump({"-q", "-c", "3", "--framing", "auto", "-w", Path}, "osc.tcp://:0");
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    const std::string Port = std::to_string(Dump.Port());
    const TRun Size = RunTool({"send", "--tcp", "127.0.0.1", Port, "/t/size", "i", "1"});
    ASSERT_EQ(Size.Ended.Code, 0) << Size.Err;
    const TRun Slip = RunTool(
        {"send", "--framing", "slip", "osc.tcp://127.0.0.1:" + Port + "/", "/t/slip", "i", "2", "/t/two", "i", "3"});
    ASSERT_EQ(Slip.Ended.Code, 0) << Slip.Err;
    const TEnded Ended = Dump.Process().Finish(10);
    EXPECT_TRUE(Ended.Exited && Ended.Code == 0) << Dump.Err();

    const TRun Tshark =
        RunProgram("tshark", {"-r", Path, "-d", "tcp.port==" + Port + ",osc", "-o", "tcp.check_checksum:TRUE", "-T",
                              "fields", "-e", "tcp.seq", "-e", "tcp.checksum.status", "-e", "osc.message.header.path"});
    EXPECT_EQ(tooltest::Lines(Tshark.Out), (std::vector<std::string>{"1\t1\t/t/size", "1\t1\t/t/slip,/t/two"}))
        << Tshark.Err;

    TDump Replayed({}, "osc.tcp://:0");
    ASSERT_NE(Replayed.Port(), 0);
    const TRun Replay = RunTool({"send", "-r", Path, "--tcp", "127.0.0.1", std::to_string(Replayed.Port())});
    EXPECT_EQ(Replay.Ended.Code, 0) << Replay.Err;
    ASSERT_TRUE(Replayed.WaitLines(3)) << Replayed.Out() << Replayed.Err();
    EXPECT_EQ(WithoutTimes(Lines(Replayed.Out())),
              (std::vector<std::string>{"/t/size i 1", "/t/slip i 2", "/t/two i 3"}));
}

// ---------------------------------------------------------------------------
// send -r.

// tcpdump on the loopback interface (Ethernet frames) records what liblo's
// oscsend sends; the replay brings the same messages in the same order.
TEST(TcpdumpReplayTest, OscsendTrafficReplaysInOrder) {
    if (::geteuid() != 0) GTEST_SKIP() << "tcpdump captures on lo only as root";
    SKIP_WITHOUT("tcpdump");
    SKIP_WITHOUT("oscsend");
    const std::uint16_t Port = FreeUdpPort();
    ASSERT_NE(Port, 0);
    const std::string Path = TempPath("tcpdump.pcap");
    std::filesystem::remove(Path);
    // --immediate-mode: each packet reaches the file at once, not when a
    // block of the capture ring fills.
    TProcess Tcpdump(FindProgram("tcpdump"), {"tcpdump", "-i", "lo", "--immediate-mode", "-U", "-w", Path, "udp",
                                              "port", std::to_string(Port)});
    ASSERT_TRUE(Tcpdump.WaitFor([&] { return Tcpdump.Err().find("listening on lo") != std::string::npos; }, 10))
        << Tcpdump.Err();
    const std::vector<std::vector<std::string>> Messages = {
        {"/one", "i", "1"}, {"/two", "s", "hello"}, {"/three", "f", "0.5"}, {"/one", "i", "4"}};
    std::size_t Expected = 24;  // the file header, then a record for each frame
    for (const auto& M : Messages) {
        std::vector<std::string> Args{"oscsend", "127.0.0.1", std::to_string(Port)};
        Args.insert(Args.end(), M.begin(), M.end());
        TProcess Oscsend(FindProgram("oscsend"), Args);
        ASSERT_EQ(Oscsend.Finish(10).Code, 0) << Oscsend.Err();
        Expected += 16 + 14 + 20 + 8;
    }
    Expected += Message("/one", ",i", {Int(1)}).size() + Message("/two", ",s", {Str("hello")}).size() +
                Message("/three", ",f", {Int(0)}).size() + Message("/one", ",i", {Int(4)}).size();
    // Until the file holds all four frames, at most 10 s.
    const auto Deadline = TClock::now() + std::chrono::seconds(10);
    std::error_code Error;
    while (std::filesystem::file_size(Path, Error) < Expected && TClock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Tcpdump.Signal(SIGINT);
    Tcpdump.Finish(10);
    ASSERT_GE(std::filesystem::file_size(Path, Error), Expected) << Tcpdump.Err();

    TDump Dump;
    ASSERT_NE(Dump.Port(), 0);
    const TRun Replay = RunTool({"send", "-r", Path, "127.0.0.1", std::to_string(Dump.Port())});
    EXPECT_EQ(Replay.Ended.Code, 0) << Replay.Err;
    ASSERT_TRUE(Dump.WaitLines(4)) << Dump.Out() << Dump.Err();
    EXPECT_EQ(WithoutTimes(Lines(Dump.Out())),
              (std::vector<std::string>{"/one i 1", "/two s \"hello\"", "/three f 0.5", "/one i 4"}));
}

struct TReplayCase {
    const char* Name;
    std::vector<std::string> Options;
    std::vector<std::string> Expected;  // the dump's lines without their times
};

class ReplayOptionsTest : public ::testing::TestWithParam<TReplayCase> {};

TEST_P(ReplayOptionsTest, SendsWhatTheOptionsSelect) {
    const TReplayCase& C = GetParam();
    const std::string Path =
        WriteCapture(std::string("options_") + C.Name + ".pcap",
                     {At(0, Message("/a/1", ",i", {Int(1)})), At(0.01, Message("/b/2", ",i", {Int(2)})),
                      At(0.02, Bundle(1, {Message("/b/3", ",i", {Int(3)}), Message("/a/4", ",i", {Int(4)})})),
                      At(0.03, Message("/c/5", ",i", {Int(5)}))});
    TDump Dump;
    ASSERT_NE(Dump.Port(), 0);
    std::vector<std::string> Args{"send", "-r", Path};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    Args.insert(Args.end(), {"127.0.0.1", std::to_string(Dump.Port())});
    const TRun Replay = RunTool(Args);
    EXPECT_EQ(Replay.Ended.Code, 0) << Replay.Err;
    Dump.WaitLines(C.Expected.size(), 5);
    // And nothing more comes.
    Dump.WaitLines(C.Expected.size() + 1, 0.3);
    EXPECT_EQ(WithoutTimes(Lines(Dump.Out())), C.Expected);
}

const std::vector<std::string> kAll = {"/a/1 i 1", "/b/2 i 2", "/b/3 i 3", "/a/4 i 4", "/c/5 i 5"};

const TReplayCase kReplayCases[] = {
    {"Everything", {}, kAll},
    {"Filter", {"--filter", "/a/*"}, {"/a/1 i 1", "/b/3 i 3", "/a/4 i 4"}},  // the bundle whole
    {"FilterNone", {"--filter", "/none"}, {}},
    {"Loop",
     {"--loop", "2"},
     {"/a/1 i 1", "/b/2 i 2", "/b/3 i 3", "/a/4 i 4", "/c/5 i 5", "/a/1 i 1", "/b/2 i 2", "/b/3 i 3", "/a/4 i 4",
      "/c/5 i 5"}},
    {"FilterLoop", {"--filter", "/c/5", "--loop=3"}, {"/c/5 i 5", "/c/5 i 5", "/c/5 i 5"}},
    {"Fast", {"--speed", "100"}, kAll},
};
INSTANTIATE_TEST_SUITE_P(Options, ReplayOptionsTest, ::testing::ValuesIn(kReplayCases), testnames::TCaseName());

// Every link type a capture may have: the same IP packet behind each link
// header, and frames that are skipped.
struct TLinkCase {
    const char* Name;
    int LinkType;
    TBytes Header;  // before the IPv4 packet
};

class LinkTypeTest : public ::testing::TestWithParam<TLinkCase> {};

// The IP packet of the first record of a capture.
TBytes FirstPacket(const std::string& Path) {
    char Error[PCAP_ERRBUF_SIZE];
    pcap_t* Pcap = pcap_open_offline(Path.c_str(), Error);
    if (!Pcap) return {};
    pcap_pkthdr* Header = nullptr;
    const std::uint8_t* Data = nullptr;
    TBytes Packet;
    if (pcap_next_ex(Pcap, &Header, &Data) == 1) Packet.assign(Data, Data + Header->caplen);
    pcap_close(Pcap);
    return Packet;
}

void WriteFrames(const std::string& Path, int LinkType, const std::vector<TBytes>& Frames) {
    pcap_t* Pcap = pcap_open_dead(LinkType, 65535);
    pcap_dumper_t* Dumper = pcap_dump_open(Pcap, Path.c_str());
    ASSERT_NE(Dumper, nullptr) << pcap_geterr(Pcap);
    for (std::size_t I = 0; I < Frames.size(); ++I) {
        pcap_pkthdr Header{};
        Header.ts.tv_sec = 1700000000;
        Header.ts.tv_usec = static_cast<suseconds_t>(I * 1000);
        Header.caplen = Header.len = static_cast<bpf_u_int32>(Frames[I].size());
        pcap_dump(reinterpret_cast<u_char*>(Dumper), &Header, Frames[I].data());
    }
    pcap_dump_close(Dumper);
    pcap_close(Pcap);
}

TEST_P(LinkTypeTest, ReplaysTheDatagramAndCountsWhatItSkips) {
    const TLinkCase& C = GetParam();
    const TBytes Payload = Message("/link", ",i", {Int(7)});
    const TBytes Packet = FirstPacket(WriteCapture(std::string("packet_") + C.Name + ".pcap", {At(0, Payload)}));
    ASSERT_FALSE(Packet.empty());
    // The same packet as the first fragment of a larger one (more fragments).
    TBytes Fragment = Packet;
    Fragment[6] |= 0x20;
    const auto Frame = [&](const TBytes& P) { return Cat({C.Header, P}); };
    const std::string Path = TempPath(std::string("link_") + C.Name + ".pcap");
    WriteFrames(Path, C.LinkType, {Frame(Fragment), Frame(Packet)});

    TUdp Receiver;
    const TRun Replay = RunTool({"send", "-r", Path, "127.0.0.1", std::to_string(Receiver.Port())});
    EXPECT_EQ(Replay.Ended.Code, 0) << Replay.Err;
    EXPECT_NE(Replay.Err.find("skipped 1 IP fragment"), std::string::npos) << Replay.Err;
    EXPECT_EQ(Receiver.Receive(5), Payload);
    EXPECT_EQ(Receiver.Receive(0.2), std::nullopt);
}

TBytes Bytes16(std::uint16_t Value) {
    return {static_cast<std::uint8_t>(Value >> 8), static_cast<std::uint8_t>(Value)};
}

const TLinkCase kLinkCases[] = {
    {"Ethernet", DLT_EN10MB, Cat({TBytes(12, 0), Bytes16(0x0800)})},
    {"EthernetVlan", DLT_EN10MB, Cat({TBytes(12, 0), Bytes16(0x8100), Bytes16(5), Bytes16(0x0800)})},
    {"LinuxCooked", DLT_LINUX_SLL, Cat({Bytes16(0), Bytes16(772), Bytes16(6), TBytes(8, 0), Bytes16(0x0800)})},
    {"LinuxCooked2", DLT_LINUX_SLL2,
     Cat({Bytes16(0x0800), Bytes16(0), TBytes(4, 0), Bytes16(772), {0, 6}, TBytes(8, 0)})},
    {"BsdLoopback", DLT_NULL, {2, 0, 0, 0}},  // AF_INET in a little-endian machine's order
    {"OpenBsdLoopback", DLT_LOOP, {0, 0, 0, 2}},
    {"RawIp", DLT_RAW, {}},
};
INSTANTIATE_TEST_SUITE_P(LinkTypes, LinkTypeTest, ::testing::ValuesIn(kLinkCases), testnames::TCaseName());

// 10 s of traffic take 10 s to replay, within 1 %: each datagram is sent
// against the start, not after the last one's sleep.
TEST(ReplayTimingTest, TenSecondsOfTrafficTakeTenSeconds) {
    std::vector<OscTool::TTimedDatagram> Datagrams;
    for (int I = 0; I <= 40; ++I) Datagrams.push_back(At(I * 0.25, Message("/tick", ",i", {Int(I)})));
    const std::string Path = WriteCapture("timing.pcap", Datagrams);
    TUdp Receiver;
    TProcess Send(ToolPath(), {"osctool", "send", "-r", Path, "127.0.0.1", std::to_string(Receiver.Port())});
    std::vector<TClock::time_point> Arrivals;
    while (Arrivals.size() < Datagrams.size()) {
        if (!Receiver.Receive(12)) break;
        Arrivals.push_back(TClock::now());
    }
    EXPECT_EQ(Send.Finish(5).Code, 0) << Send.Err();
    ASSERT_EQ(Arrivals.size(), Datagrams.size());
    EXPECT_NEAR(std::chrono::duration<double>(Arrivals.back() - Arrivals.front()).count(), 10.0, 0.1);
}

// ---------------------------------------------------------------------------
// Files that are no capture, and options that need a replay.

struct TBadCase {
    const char* Name;
    std::function<std::string()> Make;  // the file's path
    std::vector<std::string> Options;
    const char* Message;
};

class BadCaptureTest : public ::testing::TestWithParam<TBadCase> {};

TEST_P(BadCaptureTest, ExitsWithOneAndSendsNothing) {
    const TBadCase& C = GetParam();
    TUdp Receiver;
    std::vector<std::string> Args{"send"};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    if (C.Make) Args.insert(Args.end(), {"-r", C.Make()});
    Args.insert(Args.end(), {"127.0.0.1", std::to_string(Receiver.Port())});
    if (!C.Make) Args.push_back("/a");
    const TRun Run = RunTool(Args);
    EXPECT_TRUE(Run.Ended.Exited && Run.Ended.Code == 1) << Run.Err;
    EXPECT_NE(Run.Err.find(C.Message), std::string::npos) << Run.Err;
    EXPECT_EQ(Receiver.Receive(0.2), std::nullopt);
}

// A good capture of two datagrams; each case writes its own (ctest runs
// the cases at once).
std::string Good(const std::string& Name) { return WriteCapture(Name + ".pcap", {At(0, kFirst), At(0.01, kLast)}); }

std::string Cut(const std::string& Name, std::size_t Remove) {
    const std::string Text = ReadText(Good(Name + "_whole"));
    const std::string Path = TempPath(Name);
    std::ofstream(Path, std::ios::binary) << Text.substr(0, Text.size() - Remove);
    return Path;
}

const TBadCase kBadCases[] = {
    {"NotACapture",
     [] {
         std::ofstream(TempPath("text.pcap")) << "/a i 1\n";
         return TempPath("text.pcap");
     },
     {},
     "cannot read capture"},
    {"Empty",
     [] {
         std::ofstream(TempPath("empty.pcap"));
         return TempPath("empty.pcap");
     },
     {},
     "cannot read capture"},
    {"Missing", [] { return TempPath("missing.pcap"); }, {}, "No such file"},
    {"HeaderCut",
     [] { return Cut("header_cut.pcap", ReadText(Good("header_cut_size")).size() - 10); },
     {},
     "truncated"},
    {"RecordCut", [] { return Cut("record_cut.pcap", 3); }, {}, "truncated"},
    {"LoopZero", [] { return Good("loop_zero"); }, {"--loop=0"}, "--loop"},
    {"LoopWithoutReplay", nullptr, {"--loop", "2"}, "for a replay"},
    {"FilterWithoutReplay", nullptr, {"--filter", "/a"}, "for a replay"},
    {"CaptureAndFile", [] { return Good("capture_and_file"); }, {"-f", "/dev/null"}, "-r replays the capture as it is"},
};
INSTANTIATE_TEST_SUITE_P(Files, BadCaptureTest, ::testing::ValuesIn(kBadCases), testnames::TCaseName());

}  // namespace
