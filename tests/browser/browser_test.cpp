// osc.js in headless Chromium against the socket layer's WebSocket server:
// the packets of BrowserPackets.h, written by our writer, reach the page
// value for value, and the same packets written by osc.js in the page reach
// the server as the very bytes our writer makes of them.
#include "BrowserPackets.h"
#include "BrowserPage.h"
#include "WebSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace browsertest;
using OSCNet::TLoop;
using OSCNet::TWebSocketServer;

// A packet's JSON for a failure message, cut short (the 1 MiB blob).
std::string Shown(const json& Packet) {
    const std::string Text = Packet.dump();
    return Text.size() <= 600 ? Text : Text.substr(0, 600) + "... (" + std::to_string(Text.size()) + " characters)";
}

// Where two byte strings first differ, for a failure message.
std::string Difference(const TBytes& Expected, const TBytes& Got) {
    const auto Mismatch = std::mismatch(Expected.begin(), Expected.end(), Got.begin(), Got.end());
    return "expected " + std::to_string(Expected.size()) + " bytes, got " + std::to_string(Got.size()) +
           "; first difference at byte " + std::to_string(Mismatch.first - Expected.begin());
}

// The server on its loop, run by a thread of its own while the test waits
// for the browser; it sends Packets to each client that opens and keeps
// what the clients send.
class TServerSide {
public:
    explicit TServerSide(const std::vector<TBytes>& Packets) : FServer(FLoop, Options()) {
        FServer.OnOpen([this, &Packets](TWebSocketServer::TClientId Id, const std::string&) {
            for (const TBytes& Bytes : Packets) FServer.Send(Id, Bytes);
        });
        FServer.OnMessage([this](TWebSocketServer::TClientId, std::span<const std::uint8_t> Bytes) {
            FReceived.emplace_back(Bytes.begin(), Bytes.end());
            ++FCount;
        });
        FServer.OnError([this](TWebSocketServer::TClientId, const std::string& Text) { FErrors.push_back(Text); });
        FServer.OnClose([this](TWebSocketServer::TClientId, std::uint16_t Code, const std::string&) {
            FCloseCodes.push_back(Code);
            ++FClosed;
        });
        FRunner = std::thread([this] { FLoop.Run(); });
    }
    ~TServerSide() { Stop(); }

    std::string Url() const { return "ws://127.0.0.1:" + std::to_string(FServer.Port()) + "/osc"; }

    // Waits at most Seconds until Count messages came.
    bool WaitForMessages(std::size_t Count, std::chrono::seconds Seconds) const {
        return WaitUntil([&] { return FCount.load() >= Count; }, Seconds);
    }

    // Closes every client (code 1000) and waits at most Seconds for the
    // close handshakes.
    bool CloseAll(std::chrono::seconds Seconds) {
        FLoop.Post([this] { FServer.CloseAll(OSCNet::WebSocketClose::Normal, "done"); });
        return WaitUntil([&] { return FClosed.load() >= 1; }, Seconds);
    }

    // Ends the loop's thread; what it kept may then be read.
    void Stop() {
        if (!FRunner.joinable()) return;
        FLoop.Post([this] { FLoop.Stop(); });
        FRunner.join();
    }
    const std::vector<TBytes>& Received() const { return FReceived; }
    const std::vector<std::string>& Errors() const { return FErrors; }
    const std::vector<std::uint16_t>& CloseCodes() const { return FCloseCodes; }

private:
    template <class TDone>
    static bool WaitUntil(TDone Done, std::chrono::seconds Seconds) {
        const auto Deadline = std::chrono::steady_clock::now() + Seconds;
        while (!Done() && std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Done();
    }

    static OSCNet::TWebSocketServerOptions Options() {
        OSCNet::TWebSocketServerOptions Options;
        Options.Interface = "127.0.0.1";
        Options.Family = AF_INET;
        Options.Path = "/osc";
        return Options;
    }

    TLoop FLoop;
    TWebSocketServer FServer;
    std::vector<TBytes> FReceived;
    std::vector<std::string> FErrors;
    std::vector<std::uint16_t> FCloseCodes;
    std::atomic<std::size_t> FCount{0};
    std::atomic<std::size_t> FClosed{0};
    std::thread FRunner;
};

TEST(BrowserTest, EveryTypeBothWays) {
    const json Packets = BrowserPackets();
    std::vector<TBytes> Ours;
    for (const json& Packet : Packets) Ours.push_back(WritePacket(Packet));
    TServerSide Server(Ours);
    TBrowserPage Page(Server.Url(), Packets, Packets.size());
    const std::optional<json> Report = Page.Report(60);
    if (!Report) {
        if (Page.CannotStart()) GTEST_SKIP() << "Chromium cannot start: " << Page.Err();
        FAIL() << "no report from the page: " << Page.Err();
    }
    EXPECT_TRUE(Server.WaitForMessages(Ours.size(), std::chrono::seconds(20)));
    // The page takes the server's close as the end, not as an error.
    EXPECT_TRUE(Server.CloseAll(std::chrono::seconds(10)));
    const tooltest::TEnded Ended = Page.Close(20);
    EXPECT_TRUE(Ended.Exited && Ended.Code == 0) << Page.Err();
    Server.Stop();

    // Ours, as osc.js in the page read them.
    const json& Received = Report->at("received");
    ASSERT_EQ(Received.size(), Packets.size()) << Shown(*Report);
    for (std::size_t K = 0; K < Packets.size(); ++K)
        EXPECT_TRUE(Received[K] == Packets[K])
            << "packet " << K << ": expected " << Shown(Packets[K]) << "\n got " << Shown(Received[K])
            << "\n as a patch: " << Shown(json::diff(Packets[K], Received[K]));

    // osc.js's, as the server received them.
    EXPECT_EQ(Report->at("sent"), Packets.size());
    ASSERT_EQ(Server.Received().size(), Ours.size());
    for (std::size_t K = 0; K < Ours.size(); ++K)
        EXPECT_TRUE(Server.Received()[K] == Ours[K])
            << "packet " << K << " " << Shown(Packets[K]) << ": " << Difference(Ours[K], Server.Received()[K]);
    EXPECT_TRUE(Server.Errors().empty()) << Server.Errors().front();
    EXPECT_EQ(Server.CloseCodes(), std::vector<std::uint16_t>{OSCNet::WebSocketClose::Normal});
}

// A browser that cannot start is told apart from a page that fails, so that
// the test above skips only then.
TEST(BrowserPeerTest, BrowserThatCannotStartIsReported) {
    TBrowserPage Page("ws://127.0.0.1:9/osc", json::array(), 0, {"CHROMIUM=/nonexistent/chromium"});
    EXPECT_FALSE(Page.Report(20).has_value());
    EXPECT_TRUE(Page.CannotStart()) << Page.Err();
    EXPECT_NE(Page.Err().find("chromium cannot start"), std::string::npos) << Page.Err();
}

}  // namespace
