// osctool over WebSocket, both ends: send ws:// to dump ws:// (every type of
// send's syntax, several clients at once), wss:// with a certificate the
// test makes (refused without --insecure), and a client that breaks the
// rules (a text message) beside one that keeps them. osc.js's WebSocketPort
// as the peer is in transport_interop_test.cpp. Loopback only; every wait
// bounded.
#include "liblo_tools.h"
#include "tool_process.h"
#include "RawWebSocket.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

using namespace tooltest;

namespace {

std::string WsUrl(const std::string& Host, std::uint16_t Port, const std::string& Scheme = "ws") {
    const std::string Shown = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
    return Scheme + "://" + Shown + ":" + std::to_string(Port) + "/";
}

// Every type of send's syntax, each case one send over its own connection:
// the dump prints the lines liblo's own table expects.
TEST(WsSendToDumpTest, EveryTypeArrivesAsSent) {
    TDump Dump({}, "ws://:0");
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    std::vector<std::string> Expected;
    for (const TWordsCase& Case : kFromOscsend) {
        std::vector<std::string> Args{"send", WsUrl("127.0.0.1", Dump.Port())};
        Args.insert(Args.end(), Case.Words.begin(), Case.Words.end());
        const TRun Run = RunTool(Args);
        ASSERT_EQ(Run.Ended.Code, 0) << Case.Name << ": " << Run.Err;
        Expected.push_back(Case.Line);
    }
    // A bundle of two, over IPv6.
    const TRun Bundled = RunTool(
        {"send", "-b", "00000001.00000000", WsUrl("::1", Dump.Port()), "/b/one", "i", "1", "/b/two", "s", "two"});
    ASSERT_EQ(Bundled.Ended.Code, 0) << Bundled.Err;
    ASSERT_TRUE(Dump.WaitLines(Expected.size() + 2)) << Dump.Out() << Dump.Err();
    Dump.Stop();
    std::vector<std::string> Printed = Lines(Dump.Out());
    ASSERT_EQ(Printed.size(), Expected.size() + 2);
    EXPECT_EQ(Printed[Expected.size()], "00000001.00000000 /b/one i 1");
    EXPECT_EQ(Printed[Expected.size() + 1], "00000001.00000000 /b/two s \"two\"");
    Printed.resize(Expected.size());
    EXPECT_EQ(WithoutTimes(Printed), Expected);
    EXPECT_EQ(Dump.Errors(), "");
}

// Three clients at once, each sending 50 messages: all 150 printed, each
// with its own IP:PORT (-s).
TEST(WsSendToDumpTest, SeveralClientsAtOnceEachNamed) {
    TDump Dump({"-s"}, "ws://127.0.0.1:0/osc");
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    constexpr int kClients = 3;
    constexpr std::size_t kEach = 50;
    std::vector<std::unique_ptr<TProcess>> Senders;
    for (int C = 0; C < kClients; ++C)
        Senders.push_back(std::make_unique<TProcess>(
            ToolPath(),
            std::vector<std::string>{"osctool", "send", "--repeat", std::to_string(kEach), "--rate", "500",
                                     WsUrl("127.0.0.1", Dump.Port()) + "osc", "/client", "i", std::to_string(C)}));
    for (auto& S : Senders) EXPECT_EQ(S->Finish(20).Code, 0) << S->Err();
    ASSERT_TRUE(Dump.WaitLines(kClients * kEach)) << Dump.Out() << Dump.Err();
    Dump.Stop();
    std::map<std::string, std::set<std::string>> ValuesOfPeer;
    std::map<std::string, std::size_t> LinesOfPeer;
    for (const std::string& Line : WithoutTimes(Lines(Dump.Out()))) {
        const std::size_t Space = Line.find(' ');
        ASSERT_NE(Space, std::string::npos) << Line;
        const std::string Peer = Line.substr(0, Space);
        EXPECT_EQ(Peer.rfind("127.0.0.1:", 0), 0u) << Line;
        ValuesOfPeer[Peer].insert(Line.substr(Space + 1));
        ++LinesOfPeer[Peer];
    }
    ASSERT_EQ(ValuesOfPeer.size(), static_cast<std::size_t>(kClients)) << Dump.Out();
    std::set<std::string> Values;
    for (const auto& [Peer, Each] : ValuesOfPeer) {
        EXPECT_EQ(Each.size(), 1u) << Peer;  // one client, one value
        EXPECT_EQ(LinesOfPeer[Peer], kEach) << Peer;
        Values.insert(*Each.begin());
    }
    EXPECT_EQ(Values, (std::set<std::string>{"/client i 0", "/client i 1", "/client i 2"}));
    // Clients come and go on standard error only, with -s.
    EXPECT_NE(Dump.Err().find(": connected\n"), std::string::npos) << Dump.Err();
    EXPECT_EQ(Dump.Err().find("# error"), std::string::npos) << Dump.Err();
}

// A client that sends a text message loses its connection with one error
// line that names it; a good client beside it is printed before and after.
TEST(WsSendToDumpTest, TextMessageIsRefusedOthersGoOn) {
    TDump Dump({}, "ws://:0");
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    ASSERT_EQ(RunTool({"send", WsUrl("127.0.0.1", Dump.Port()), "/before"}).Ended.Code, 0);

    const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(Fd, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(Dump.Port());
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(Fd, reinterpret_cast<const sockaddr*>(&To), sizeof To), 0);
    sockaddr_in Local{};
    socklen_t Length = sizeof Local;
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Local), &Length);
    const std::string Sent = rawws::Upgrade("/") + rawws::Frame(rawws::Text, "/text");
    ASSERT_EQ(::send(Fd, Sent.data(), Sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(Sent.size()));
    const std::string Line =
        "# error: 127.0.0.1:" + std::to_string(ntohs(Local.sin_port)) + ": a text message, which is not taken";
    EXPECT_TRUE(Dump.Process().WaitFor([&] { return Dump.Err().find(Line) != std::string::npos; }, 10)) << Dump.Err();
    ::close(Fd);

    ASSERT_EQ(RunTool({"send", WsUrl("127.0.0.1", Dump.Port()), "/after"}).Ended.Code, 0);
    ASSERT_TRUE(Dump.WaitLines(2)) << Dump.Out() << Dump.Err();
    Dump.Stop();
    EXPECT_EQ(WithoutTimes(Lines(Dump.Out())), (std::vector<std::string>{"/before", "/after"}));
    EXPECT_EQ(Lines(Dump.Errors()).size(), 1u) << Dump.Errors();
}

// A self-signed certificate for "localhost" and its key, made by Debian's
// openssl in a folder of the test's own.
class WssTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (FindProgram("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
        Dir = std::filesystem::path(::testing::TempDir()) / ("osctool_wss_" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
        Cert = (Dir / "cert.pem").string();
        Key = (Dir / "key.pem").string();
        TProcess Openssl(FindProgram("openssl"),
                         {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-keyout", Key, "-out", Cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
                          "subjectAltName=DNS:localhost"});
        const TEnded Ended = Openssl.Finish(30);
        ASSERT_TRUE(Ended.Exited && Ended.Code == 0) << Openssl.Err();
    }
    void TearDown() override {
        std::error_code Ignored;
        std::filesystem::remove_all(Dir, Ignored);
    }
    std::filesystem::path Dir;
    std::string Cert;
    std::string Key;
};

// The certificate is no authority's: refused (exit 2, a text that says why
// and what skips the check) and nothing arrives; with --insecure it goes,
// and send says once that it did not check.
TEST_F(WssTest, SelfSignedRefusedUnlessInsecure) {
    TDump Dump({"--cert", Cert, "--key", Key}, "wss://:0/osc");
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    const std::string Url = WsUrl("localhost", Dump.Port(), "wss") + "osc";

    const TRun Refused = RunTool({"send", Url, "/refused"});
    EXPECT_EQ(Refused.Ended.Code, 2);
    EXPECT_NE(Refused.Err.find("TLS certificate refused: self-signed certificate"), std::string::npos) << Refused.Err;
    EXPECT_NE(Refused.Err.find("--insecure"), std::string::npos) << Refused.Err;

    const TRun Insecure = RunTool({"send", "--insecure", Url, "/accepted", "i", "1"});
    EXPECT_EQ(Insecure.Ended.Code, 0) << Insecure.Err;
    EXPECT_EQ(Insecure.Err, "# --insecure: the server's certificate is not checked\n");
    ASSERT_TRUE(Dump.WaitLines(1)) << Dump.Out() << Dump.Err();
    Dump.Stop();
    EXPECT_EQ(WithoutTimes(Lines(Dump.Out())), (std::vector<std::string>{"/accepted i 1"}));
    // The refused client's failed handshake, told by the dump.
    EXPECT_NE(Dump.Errors().find("TLS handshake failed"), std::string::npos) << Dump.Errors();
}

// What cannot be: wss without its files, a connection refused.
TEST(WsUsageTest, RefusedSetupsAndConnections) {
    const TRun NoCert = RunTool({"dump", "wss://:0"});
    EXPECT_EQ(NoCert.Ended.Code, 1);
    EXPECT_EQ(NoCert.Err, "osctool: wss:// needs --cert FILE and --key FILE\n");
    const std::uint16_t Closed = FreeUdpPort();  // nothing listens on TCP there either, most likely
    const TRun Refused = RunTool({"send", WsUrl("127.0.0.1", Closed), "/a"});
    EXPECT_EQ(Refused.Ended.Code, 2);
    EXPECT_NE(Refused.Err.find("Connection refused"), std::string::npos) << Refused.Err;
}

}  // namespace
