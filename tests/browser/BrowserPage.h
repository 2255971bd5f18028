// Headless Chromium with the test page (browser_peer.js, page.html,
// page.js) as the far side of a WebSocket test: the page connects to a
// ws:// URL, sends packets, and reports the packets it received, decoded by
// osc.js. The program at the near side is the test's to choose (the socket
// layer's WebSocket server, or osctool).
#pragma once

#include "tool_process.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace browsertest {

// What browser_peer.js ends with when Chromium cannot start.
inline constexpr int kCannotStart = 77;

inline std::filesystem::path BrowserDir() { return std::filesystem::path(OSC_SOURCE_DIR) / "tests" / "browser"; }

// The page, open in Chromium from construction: it connects to Url, sends
// Packets (page.js's JSON form) and reports once it has Expect packets.
class TBrowserPage {
public:
    // Environment: entries "NAME=VALUE" for browser_peer.js (CHROMIUM, the
    // browser to run).
    TBrowserPage(const std::string& Url, const nlohmann::json& Packets, std::size_t Expect,
                 const std::vector<std::string>& Environment = {})
        : FPacketsFile(std::filesystem::temp_directory_path() / ("osc-browser-packets-" + std::to_string(::getpid()) +
                                                                 "-" + std::to_string(++Made()) + ".json")) {
        std::ofstream(FPacketsFile) << Packets.dump();
        FPeer.emplace(tooltest::FindProgram("node"),
                      std::vector<std::string>{"node", (BrowserDir() / "browser_peer.js").string(), Url,
                                               FPacketsFile.string(), std::to_string(Expect)},
                      std::nullopt, Environment);
    }
    // Ends the peer with SIGTERM, so that it ends Chromium too (a SIGKILL,
    // TProcess's last resort, would leave Chromium running).
    ~TBrowserPage() {
        Close(10);
        FPeer.reset();
        std::error_code Ignored;
        std::filesystem::remove(FPacketsFile, Ignored);
    }
    TBrowserPage(const TBrowserPage&) = delete;
    TBrowserPage& operator=(const TBrowserPage&) = delete;

    // Waits at most Seconds for the page's report (nothing when the peer
    // ended first: see Ended).
    std::optional<nlohmann::json> Report(double Seconds) {
        FPeer->WaitFor([&] { return FPeer->OutLines() >= 1; }, Seconds);
        if (FPeer->OutLines() < 1) return std::nullopt;
        return nlohmann::json::parse(tooltest::Lines(FPeer->Out()).at(0));
    }

    // Closes the page and Chromium (after its report, an end with code 0).
    tooltest::TEnded Close(double Seconds) {
        if (FPeer->Running()) ::kill(FPeer->Pid(), SIGTERM);
        return FPeer->Finish(Seconds);
    }

    // Whether the peer ended because Chromium could not start.
    bool CannotStart() {
        const tooltest::TEnded Ended = FPeer->Finish(10);
        return Ended.Exited && Ended.Code == kCannotStart;
    }

    const std::string& Err() const { return FPeer->Err(); }

private:
    static int& Made() {
        static int Count = 0;
        return Count;
    }

    std::filesystem::path FPacketsFile;
    std::optional<tooltest::TProcess> FPeer;
};

}  // namespace browsertest
