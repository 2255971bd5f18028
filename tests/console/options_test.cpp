// The program's own options, -h/--help and --version: answered on standard
// output with status 0 before Qt starts, so they work without any display.
#include "TestNames.h"
#include "tool_process.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

namespace {

using tooltest::TProcess;

// An environment in which building the application object fails: the X11
// platform without a display to connect to.
const std::vector<std::string> kNoDisplay{"QT_QPA_PLATFORM=xcb", "DISPLAY=", "WAYLAND_DISPLAY="};

struct TRun {
    int Status = -1;  // -1: no normal exit within the bound
    std::string Out;
    std::string Err;
};

TRun RunConsole(const std::vector<std::string>& Args) {
    std::vector<std::string> Argv{"oscconsole"};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    TProcess Process(OSCCONSOLE_PATH, Argv, std::nullopt, kNoDisplay);
    const tooltest::TEnded Ended = Process.Finish(20);
    return {Ended.Exited ? Ended.Code : -1, Process.Out(), Process.Err()};
}

TEST(OptionsTest, WithoutThemTheProgramNeedsADisplay) {
    // What makes the tests below worth their salt: here Qt cannot start, and
    // stops the program with abort(). No core file is left behind: the
    // child takes this process's limit, lowered for the run.
    rlimit Before{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &Before), 0);
    rlimit NoCore = Before;
    NoCore.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &NoCore), 0);
    const TRun R = RunConsole({});
    ::setrlimit(RLIMIT_CORE, &Before);
    EXPECT_NE(R.Status, 0);
    EXPECT_EQ(R.Out, "");
}

TEST(OptionsTest, VersionIsTheProjectVersion) {
    const TRun R = RunConsole({"--version"});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, "oscconsole " OSC_VERSION "\n");
    EXPECT_EQ(R.Err, "");
}

struct THelpCase {
    const char* Name;
    std::vector<std::string> Args;
};

const THelpCase HelpCases[] = {
    {"Long", {"--help"}},
    {"Short", {"-h"}},
    {"AfterQtOptions", {"-style", "fusion", "--help"}},
    {"BeforeVersion", {"--help", "--version"}},
};

using tooltest::PrintTo;

class HelpTest : public ::testing::TestWithParam<THelpCase> {};

TEST_P(HelpTest, UsageDescriptionOptionsFilesAndSignals) {
    const TRun R = RunConsole(GetParam().Args);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(R.Out.rfind("Usage: oscconsole [Qt options]\n", 0), 0u) << R.Out;
    for (const char* Text :
         {"client half", "OSC bundle", "server half", "first message whose address matches", "\nOptions:\n",
          "  -h, --help ", "      --version ", "\nFiles:\n", "next to the program when its folder is writable",
          "$XDG_CONFIG_HOME/oscconsole/oscconsole.ini", "~/.config", "\nSignals:\n",
          "SIGTERM and SIGHUP close the window"})
        EXPECT_NE(R.Out.find(Text), std::string::npos) << Text;
    EXPECT_EQ(R.Out.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Help, HelpTest, ::testing::ValuesIn(HelpCases), testnames::TCaseName());

}  // namespace
