// osc.js in Node.js (tests/interop/js/slip_peer.js, installed by
// scripts/deps.sh) as a peer of osctool over TCP with SLIP framing: the
// path of node, the skip where it is missing, and the listener as a child.
#pragma once

#include "tool_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tooltest {

inline const std::filesystem::path kJs = std::filesystem::path(OSC_SOURCE_DIR) / "tests" / "interop" / "js";

inline std::string NodePath() { return FindProgram("node"); }

#define REQUIRE_OSC_JS()                                                                     \
    if (::tooltest::NodePath().empty() ||                                                    \
        !std::filesystem::exists(::tooltest::kJs / "node_modules" / "osc" / "package.json")) \
        GTEST_SKIP() << "node or osc.js (tests/interop/js/node_modules) is not installed: run scripts/deps.sh";

// "node slip_peer.js listen [--reply]": started, its port read from the
// "listening PORT" line (0 when it did not come within the bound).
class TOscJsListener {
public:
    explicit TOscJsListener(bool Reply = false) {
        std::vector<std::string> Args{"node", (kJs / "slip_peer.js").string(), "listen"};
        if (Reply) Args.push_back("--reply");
        FProcess.emplace(NodePath(), Args);
        FProcess->WaitFor([&] { return FProcess->OutLines() >= 1; }, 10);
        const std::vector<std::string> Printed = Lines(FProcess->Out());
        if (!Printed.empty() && Printed[0].rfind("listening ", 0) == 0)
            FPort = static_cast<std::uint16_t>(std::stoul(Printed[0].substr(10)));
    }
    std::uint16_t Port() const { return FPort; }
    TProcess& Process() { return *FProcess; }
    // The JSON lines of the messages received, after "listening PORT".
    std::vector<std::string> Messages() const {
        std::vector<std::string> Printed = Lines(FProcess->Out());
        if (!Printed.empty()) Printed.erase(Printed.begin());
        return Printed;
    }

private:
    std::optional<TProcess> FProcess;
    std::uint16_t FPort = 0;
};

}  // namespace tooltest
