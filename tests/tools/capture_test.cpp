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

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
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
OscTool::TTimedPacket At(double Seconds, TBytes Bytes) { return {Seconds, std::move(Bytes)}; }

OSCUtils::TOSCTimeTag TimeTag(double Seconds) {
    const double Unix = 1.7e9 + Seconds;
    const auto Whole = static_cast<std::uint64_t>(Unix);
    return (Whole + kNtpToUnix) << 32 | static_cast<std::uint64_t>((Unix - static_cast<double>(Whole)) * 4294967296.0);
}

// A capture of IPv4 datagrams from port 40000 to 9000, written as the dump
// writes one, at the given moments.
std::string WriteCapture(const std::string& Name, const std::vector<OscTool::TTimedPacket>& Datagrams) {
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
    std::vector<OscTool::TTimedPacket> Datagrams;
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
    {"LoopZero", [] { return Good("loop_zero"); }, {"--loop=0"}, "--loop"},
    {"LoopWithoutReplay", nullptr, {"--loop", "2"}, "for a replay"},
    {"FilterWithoutReplay", nullptr, {"--filter", "/a"}, "for a replay"},
    {"CaptureAndFile", [] { return Good("capture_and_file"); }, {"-f", "/dev/null"}, "-r replays the capture as it is"},
    {"MaxGapWithoutReplay", nullptr, {"--max-gap", "1"}, "--max-gap is for a replay"},
    {"MaxGapNegative", [] { return Good("max_gap_negative"); }, {"--max-gap", "-1"}, "--max-gap"},
    {"MaxGapNotANumber", [] { return Good("max_gap_nan"); }, {"--max-gap", "nan"}, "--max-gap"},
    {"MaxSizeWithoutCapture", nullptr, {"--max-size", "100000"}, "--max-size is for a capture replay"},
    {"MaxSizeTooSmall", [] { return Good("max_size_small"); }, {"--max-size", "15"}, "--max-size"},
    {"MaxSizeTooLarge", [] { return Good("max_size_large"); }, {"--max-size", "2147483649"}, "--max-size"},
};
INSTANTIATE_TEST_SUITE_P(Files, BadCaptureTest, ::testing::ValuesIn(kBadCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Long gaps: --max-gap, and waits that cannot overflow.

// A capture of datagrams at whole seconds of the file (pcap's own time
// stamps, from the start of 1970), written with libpcap.
std::string WriteAtSeconds(const std::string& Name, const std::vector<std::pair<std::uint32_t, TBytes>>& Datagrams) {
    const std::string Path = TempPath(Name);
    const TBytes Header = FirstPacket(WriteCapture(Name + "_packet", {At(0, kFirst)}));
    pcap_t* Pcap = pcap_open_dead(DLT_RAW, 65535);
    pcap_dumper_t* Dumper = pcap_dump_open(Pcap, Path.c_str());
    for (const auto& [Second, Payload] : Datagrams) {
        // The datagram of the packet above with another payload (its
        // checksums are not read).
        TBytes Packet(Header.begin(), Header.begin() + 28);
        Packet.insert(Packet.end(), Payload.begin(), Payload.end());
        Packet[2] = static_cast<std::uint8_t>(Packet.size() >> 8);
        Packet[3] = static_cast<std::uint8_t>(Packet.size());
        Packet[24] = static_cast<std::uint8_t>((Packet.size() - 20) >> 8);
        Packet[25] = static_cast<std::uint8_t>(Packet.size() - 20);
        pcap_pkthdr Record{};
        Record.ts.tv_sec = Second;
        Record.caplen = Record.len = static_cast<bpf_u_int32>(Packet.size());
        pcap_dump(reinterpret_cast<u_char*>(Dumper), &Record, Packet.data());
    }
    pcap_dump_close(Dumper);
    pcap_close(Pcap);
    return Path;
}

// The largest gap pcap's time stamps hold: 2^31 - 1 seconds, 68 years.
constexpr std::uint32_t kLongest = 0x7fffffff;

struct TGapCase {
    const char* Name;
    std::function<std::vector<std::string>()> Source;  // -r FILE or -f FILE
    std::vector<std::string> Options;
    std::size_t Count;   // datagrams that arrive
    double Least, Most;  // seconds from the first to the last
    const char* Told;    // on standard error ("": no gap is cut)
};

class MaxGapTest : public ::testing::TestWithParam<TGapCase> {};

TEST_P(MaxGapTest, GapsAreCutAndCounted) {
    const TGapCase& C = GetParam();
    TUdp Receiver;
    std::vector<std::string> Args{"osctool", "send"};
    for (const auto& Part : {C.Source(), C.Options}) Args.insert(Args.end(), Part.begin(), Part.end());
    Args.insert(Args.end(), {"127.0.0.1", std::to_string(Receiver.Port())});
    TProcess Send(ToolPath(), Args);
    std::vector<TClock::time_point> Arrivals;
    while (Arrivals.size() < C.Count && Receiver.Receive(C.Most + 2)) Arrivals.push_back(TClock::now());
    const TEnded Ended = Send.Finish(5);
    EXPECT_TRUE(Ended.Exited && Ended.Code == 0) << Send.Err();
    ASSERT_EQ(Arrivals.size(), C.Count) << Send.Err();
    EXPECT_EQ(Receiver.Receive(0.2), std::nullopt);
    const double Seconds = std::chrono::duration<double>(Arrivals.back() - Arrivals.front()).count();
    EXPECT_GE(Seconds, C.Least);
    EXPECT_LE(Seconds, C.Most);
    if (*C.Told)
        EXPECT_NE(Send.Err().find(C.Told), std::string::npos) << Send.Err();
    else
        EXPECT_EQ(Send.Err().find("gap"), std::string::npos) << Send.Err();
}

std::vector<std::string> LongGapCapture(const std::string& Name) {
    return {"-r", WriteAtSeconds(Name, {{0, kFirst}, {kLongest, kBundle}, {kLongest, kLast}})};
}

// Dump lines (-f) with their time columns Gaps seconds apart.
std::vector<std::string> DumpLines(const std::string& Name, const std::vector<std::uint32_t>& Gaps) {
    const std::string Path = TempPath(Name);
    std::ofstream Out(Path);
    std::uint64_t Seconds = 0xe8000000u;
    Out << std::hex;
    Out << Seconds << ".00000000 /a i 1\n";
    for (const std::uint32_t Gap : Gaps) {
        Seconds += Gap;
        Out << Seconds << ".00000000 /a i 1\n";
    }
    return {"-f", Path};
}

const TGapCase kGapCases[] = {
    {"CaptureGapOf68Years",
     [] { return LongGapCapture("gap_68_years.pcap"); },
     {"--max-gap", "0.3"},
     3,
     0.25,
     1.5,
     "1 gap longer than 0.3 s cut to it (--max-gap)"},
    // Slower than recorded, two rounds: each round waits one cut gap.
    {"SlowSpeedAndLoop",
     [] { return LongGapCapture("gap_slow_loop.pcap"); },
     {"--speed", "0.5", "--max-gap", "0.1", "--loop", "2"},
     6,
     0.35,
     1.5,
     "1 gap longer than 0.1 s"},
    {"ZeroGap", [] { return LongGapCapture("gap_zero.pcap"); }, {"--max-gap", "0"}, 3, 0, 0.5, "1 gap longer than 0 s"},
    {"DumpLinesGapCut",
     [] {
         return DumpLines("gap_lines.txt", {2, 0, 3});
     },
     {"--max-gap", "0.2"},
     4,
     0.35,
     1.5,
     "2 gaps longer than 0.2 s"},
    // A gap over a day in dump lines is a time of another clock: not waited,
    // and so not cut.
    {"DumpLinesOtherClock", [] { return DumpLines("gap_clock.txt", {200000}); }, {}, 2, 0, 0.5, ""},
};
INSTANTIATE_TEST_SUITE_P(Gaps, MaxGapTest, ::testing::ValuesIn(kGapCases), testnames::TCaseName());

// Without --max-gap a gap is cut to a day, at any speed: the replay waits
// (here 10 days for a day at a tenth of the speed) and a signal stops it.
TEST(MaxGapDefaultTest, LongGapWaitsADayAndSignalStopsIt) {
    TUdp Receiver;
    TProcess Send(ToolPath(), {"osctool", "send", "-r", LongGapCapture("gap_default.pcap")[1], "--speed", "0.1",
                               "127.0.0.1", std::to_string(Receiver.Port())});
    EXPECT_EQ(Receiver.Receive(5), kFirst);
    EXPECT_EQ(Receiver.Receive(0.5), std::nullopt);
    EXPECT_TRUE(Send.WaitFor([&] { return Send.Err().find("1 gap longer than 86400 s") != std::string::npos; }, 5))
        << Send.Err();
    Send.Signal(SIGINT);
    const TEnded Ended = Send.Finish(5);
    EXPECT_TRUE(Ended.Exited && Ended.Code == 0) << Send.Err();
    EXPECT_EQ(Send.Err().find("runtime error"), std::string::npos) << Send.Err();
}

// SteadyAfter, which every wait of a replay goes through, saturates.
struct TSteadyCase {
    const char* Name;
    double Seconds;
    std::optional<std::int64_t> Nanoseconds;  // after the start; none: the clock's last moment
};

class SteadyAfterTest : public ::testing::TestWithParam<TSteadyCase> {};

TEST_P(SteadyAfterTest, SaturatesInsteadOfOverflowing) {
    const TSteadyCase& C = GetParam();
    using TSteady = std::chrono::steady_clock;
    // From now, and from a second before the clock's last moment.
    for (const TSteady::time_point From : {TSteady::now(), TSteady::time_point::max() - std::chrono::seconds(1)}) {
        const TSteady::time_point Due = OscTool::SteadyAfter(From, C.Seconds);
        if (C.Nanoseconds && std::chrono::nanoseconds(*C.Nanoseconds) < TSteady::time_point::max() - From)
            EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(Due - From).count(), *C.Nanoseconds);
        else
            EXPECT_EQ(Due, TSteady::time_point::max());
    }
}

const TSteadyCase kSteadyCases[] = {
    {"Zero", 0, 0},
    {"Negative", -5, 0},
    {"NotANumber", std::nan(""), 0},
    {"OneAndAHalf", 1.5, 1500000000},
    {"ADayAtATenth", 864000, 864000000000000},
    {"GapOf68YearsAtATenth", 21474836470, std::nullopt},
    {"Centuries", 1e13, std::nullopt},
    {"Largest", std::numeric_limits<double>::max(), std::nullopt},
    {"Infinite", std::numeric_limits<double>::infinity(), std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Waits, SteadyAfterTest, ::testing::ValuesIn(kSteadyCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Captures cut short, and the capture of a dump killed before any datagram.

struct TCutCase {
    const char* Name;
    std::size_t Remove;  // bytes taken off the end of a capture of three datagrams
    bool Pcapng;         // converted with editcap first
};

class CutCaptureTest : public ::testing::TestWithParam<TCutCase> {};

TEST_P(CutCaptureTest, ReplaysUpToTheCutAndSaysSo) {
    const TCutCase& C = GetParam();
    std::string Whole =
        WriteCapture(std::string("cut_") + C.Name + "_whole.pcap", {At(0, kFirst), At(0.01, kBundle), At(0.02, kLast)});
    if (C.Pcapng) {
        SKIP_WITHOUT("editcap");
        const std::string Converted = TempPath(std::string("cut_") + C.Name + "_whole.pcapng");
        ASSERT_EQ(RunProgram("editcap", {"-F", "pcapng", Whole, Converted}).Ended.Code, 0);
        Whole = Converted;
    }
    const std::string Text = ReadText(Whole);
    const std::string Path = TempPath(std::string("cut_") + C.Name);
    std::ofstream(Path, std::ios::binary) << Text.substr(0, Text.size() - C.Remove);

    TUdp Receiver;
    const TRun Replay = RunTool({"send", "-r", Path, "127.0.0.1", std::to_string(Receiver.Port())});
    EXPECT_TRUE(Replay.Ended.Exited && Replay.Ended.Code == 0) << Replay.Err;
    EXPECT_EQ(Receiver.Receive(5), kFirst);
    EXPECT_EQ(Receiver.Receive(5), kBundle);
    EXPECT_EQ(Receiver.Receive(0.2), std::nullopt);
    EXPECT_NE(Replay.Err.find("# error: " + Path + ": truncated"), std::string::npos) << Replay.Err;
    EXPECT_NE(Replay.Err.find("replaying the 2 packets before it"), std::string::npos) << Replay.Err;

    // tcpdump reads the same two and warns.
    SKIP_WITHOUT("tcpdump");
    const TRun Tcpdump = RunProgram("tcpdump", {"-r", Path, "-n"});
    EXPECT_EQ(Lines(Tcpdump.Out).size(), 2u) << Tcpdump.Out;
    EXPECT_NE(Tcpdump.Err.find("truncated"), std::string::npos) << Tcpdump.Err;
}

const TCutCase kCutCases[] = {
    {"InsideThePayload", 3, false},
    // All of the last payload and half of its record's header.
    {"InsideTheRecordHeader", kLast.size() + 8 + 20 + 8, false},
    {"PcapngInsideTheLastBlock", 6, true},
};
INSTANTIATE_TEST_SUITE_P(Cuts, CutCaptureTest, ::testing::ValuesIn(kCutCases), testnames::TCaseName());

struct TKilledCase {
    const char* Name;
    const char* Port;  // the dump's PORT argument
};

class KilledDumpTest : public ::testing::TestWithParam<TKilledCase> {};

// A dump killed (SIGKILL: nothing of its own runs) before its first
// datagram leaves a valid capture of nothing.
TEST_P(KilledDumpTest, LeavesAnEmptyCapture) {
    const TKilledCase& C = GetParam();
    const std::string Path = TempPath(std::string("killed_") + C.Name + ".pcap");
    std::filesystem::remove(Path);
    TDump Dump({"-q", "-w", Path}, C.Port);
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    Dump.Process().Signal(SIGKILL);
    Dump.Process().Finish(10);
    EXPECT_EQ(std::filesystem::file_size(Path), 24u);  // pcap's file header alone

    TUdp Receiver;
    const TRun Replay = RunTool({"send", "-r", Path, "127.0.0.1", std::to_string(Receiver.Port())});
    EXPECT_TRUE(Replay.Ended.Exited && Replay.Ended.Code == 0) << Replay.Err;
    EXPECT_EQ(Replay.Err, "");
    EXPECT_EQ(Receiver.Receive(0.2), std::nullopt);
    for (const char* Reader : {"tcpdump", "tshark"}) {
        if (FindProgram(Reader).empty()) continue;
        const TRun Read = RunProgram(Reader, {"-r", Path});
        EXPECT_TRUE(Read.Ended.Exited && Read.Ended.Code == 0) << Reader << ": " << Read.Err;
        EXPECT_EQ(Read.Out, "") << Reader;
    }
}

const TKilledCase kKilledCases[] = {{"Udp", "0"}, {"Tcp", "osc.tcp://:0"}};
INSTANTIATE_TEST_SUITE_P(Transports, KilledDumpTest, ::testing::ValuesIn(kKilledCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Packets that cannot go to the target are skipped and counted; the rest of
// the replay arrives.

// A message of exactly Size bytes (a multiple of 4, 16 or more): a blob.
TBytes MessageOfSize(std::size_t Size) { return Message("/big", ",b", {Int(Size - 16), TBytes(Size - 16, 0xab)}); }

// A capture of one connection (size framing) carrying Packets, with the
// datagrams Before written first; Packets over 64 KiB span many segments.
std::string WriteTcpCapture(const std::string& Name, const std::vector<TBytes>& Before,
                            const std::vector<TBytes>& Packets) {
    const std::string Path = TempPath(Name);
    OscTool::TCaptureFile File(Path);
    for (const TBytes& D : Before) File.WriteUdp(Loopback(AF_INET, 40000), Loopback(AF_INET, 9000), D, TimeTag(0));
    OscTool::TTcpFlow Flow{Loopback(AF_INET, 40001), Loopback(AF_INET, 9000)};
    for (const TBytes& P : Packets) File.WriteTcp(Flow, OSCUtils::TOSCFraming::Size, P, TimeTag(0));
    File.Flush();
    return Path;
}

struct TUdpLimitCase {
    const char* Name;
    int Family;
    std::vector<std::size_t> Sizes;     // of the packets between kFirst and kLast
    std::vector<std::size_t> Arriving;  // the sizes among them that arrive
    const char* Told;
};

class UdpLimitTest : public ::testing::TestWithParam<TUdpLimitCase> {};

TEST_P(UdpLimitTest, PacketsTooLongForUdpAreSkipped) {
    const TUdpLimitCase& C = GetParam();
    if (C.Family == AF_INET6 && !HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
    std::vector<TBytes> Packets{kFirst};
    for (const std::size_t Size : C.Sizes) Packets.push_back(MessageOfSize(Size));
    Packets.push_back(kLast);
    const std::string Path = WriteTcpCapture(std::string("udp_limit_") + C.Name + ".pcap", {}, Packets);
    TUdp Receiver(C.Family);
    const TRun Replay =
        RunTool({"send", "-r", Path, C.Family == AF_INET6 ? "::1" : "127.0.0.1", std::to_string(Receiver.Port())});
    EXPECT_TRUE(Replay.Ended.Exited && Replay.Ended.Code == 0) << Replay.Err;
    EXPECT_NE(Replay.Err.find(C.Told), std::string::npos) << Replay.Err;
    EXPECT_EQ(Receiver.Receive(5), kFirst);
    for (const std::size_t Size : C.Arriving) EXPECT_TRUE(Receiver.Receive(5) == MessageOfSize(Size)) << Size;
    EXPECT_EQ(Receiver.Receive(5), kLast);
}

const TUdpLimitCase kUdpLimitCases[] = {
    {"IPv4", AF_INET, {65504, 65508, 70000}, {65504}, "skipped 2 packets longer than 65507 bytes"},
    {"IPv6", AF_INET6, {65508, 65524, 65528, 70000}, {65508, 65524}, "skipped 2 packets longer than 65527 bytes"},
};
INSTANTIATE_TEST_SUITE_P(Families, UdpLimitTest, ::testing::ValuesIn(kUdpLimitCases), testnames::TCaseName());

// An empty datagram cannot be framed on a TCP stream: it is skipped.
TEST(TcpLimitTest, EmptyDatagramIsSkipped) {
    const std::string Path = WriteCapture("empty_to_tcp.pcap", {At(0, kFirst), At(0.01, {}), At(0.02, kLast)});
    TDump Dump({}, "osc.tcp://:0");
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    const TRun Replay = RunTool({"send", "-r", Path, "--tcp", "127.0.0.1", std::to_string(Dump.Port())});
    EXPECT_TRUE(Replay.Ended.Exited && Replay.Ended.Code == 0) << Replay.Err;
    EXPECT_NE(Replay.Err.find("skipped 1 packet of 0 bytes, which TCP cannot frame"), std::string::npos) << Replay.Err;
    ASSERT_TRUE(Dump.WaitLines(2)) << Dump.Out() << Dump.Err();
    EXPECT_EQ(WithoutTimes(Lines(Dump.Out())), (std::vector<std::string>{"/a/b i 1", "/c s \"end\""}));
}

// TCP packets over 4 MiB, recorded by a dump with a raised --max-size, are
// read from the capture with the same --max-size.
struct TMaxSizeCase {
    const char* Name;
    std::vector<std::string> Options;
    std::size_t Arriving;  // of the three packets, from the first
    const char* Told;
};

class MaxSizeTest : public ::testing::TestWithParam<TMaxSizeCase> {};

TEST_P(MaxSizeTest, ReadsTcpPacketsUpToTheLimit) {
    const TMaxSizeCase& C = GetParam();
    const std::vector<TBytes> Packets{kFirst, MessageOfSize(std::size_t{5} << 20), kLast};
    const std::string Path = WriteTcpCapture(std::string("max_size_") + C.Name + ".pcap", {}, Packets);
    const std::string Out = TempPath(std::string("max_size_") + C.Name + "_received.pcap");
    TDump Dump({"-q", "--max-size", "8388608", "-w", Out}, "osc.tcp://:0");
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    std::vector<std::string> Args{"send", "-r", Path};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    Args.insert(Args.end(), {"--tcp", "127.0.0.1", std::to_string(Dump.Port())});
    const TRun Replay = RunTool(Args, std::nullopt, {}, 30);
    EXPECT_TRUE(Replay.Ended.Exited && Replay.Ended.Code == 0) << Replay.Err;
    EXPECT_NE(Replay.Err.find(C.Told), std::string::npos) << Replay.Err;
    EXPECT_TRUE(Dump.Stop().Exited) << Dump.Err();
    const OscTool::TLoadedCapture Received = OscTool::ReadCapture(Out, std::size_t{8} << 20);
    ASSERT_EQ(Received.Packets.size(), C.Arriving) << Received.Skipped;
    for (std::size_t I = 0; I < C.Arriving; ++I) EXPECT_TRUE(Received.Packets[I].Bytes == Packets[I]) << I;
}

const TMaxSizeCase kMaxSizeCases[] = {
    // The default limit stops the stream at the long packet.
    {"Default", {}, 1, "1 TCP packet refused (the packet is longer than the limit)"},
    {"Raised", {"--max-size", "8388608"}, 3, ""},
};
INSTANTIATE_TEST_SUITE_P(Limits, MaxSizeTest, ::testing::ValuesIn(kMaxSizeCases), testnames::TCaseName());

}  // namespace
