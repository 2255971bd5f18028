// The end of a session: SIGTERM and SIGHUP sent to the running program close
// its window as the window manager's close does (the settings written, exit
// status 0); a refused close keeps it running until a later signal; a SIGHUP
// ignored from the start (nohup) stays ignored; and the answer the session
// manager's commit request gets.
#include "form_fixture.h"
#include "TestNames.h"
#include "tool_process.h"

#include "platform/Session.h"

#include <QDir>
#include <QFile>
#include <QtTest/QTest>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace {

using tooltest::TProcess;

// One field of /proc/<Pid>/status ("Name", "PPid", "SigCgt", ...), or empty.
std::string StatusField(const std::string& Pid, const std::string& Field) {
    std::ifstream Status("/proc/" + Pid + "/status");
    const std::string Prefix = Field + ":\t";
    for (std::string Line; std::getline(Status, Line);)
        if (Line.rfind(Prefix, 0) == 0) return Line.substr(Prefix.size());
    return {};
}

// Whether the signal mask Field ("SigCgt": caught, "SigIgn": ignored) of the
// process holds Number.
bool InMask(const std::string& Pid, const std::string& Field, int Number) {
    const std::string Mask = StatusField(Pid, Field);
    if (Mask.empty()) return false;
    return (std::stoull(Mask, nullptr, 16) >> (Number - 1)) & 1u;
}

bool HangupIgnoredHere() {
    struct sigaction Current {};
    return ::sigaction(SIGHUP, nullptr, &Current) == 0 && Current.sa_handler == SIG_IGN;
}

// A settings file whose values the program writes back differently (hex to
// decimal, a port cut to 16 bits, blanks gone), so the file after a close
// shows that the close wrote it. SPort=0: the server takes a port the system
// chooses.
const QByteArray kSettingsBefore = "[Settings]\nTop=0x10\nLeft=$20\nCPort=70000\nCHost = peer \nSPort=0\n";
const QByteArray kSettingsAfter = "[Settings]\nTop=16\nLeft=32\nCPort=4464\nCHost=peer\nSPort=0\n";

// The built program, copied into a temporary folder so that its settings
// file lies there too (next to it: the folder is writable), run on Qt's
// offscreen platform.
class RunningProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(QFile::copy(QString::fromUtf8(OSCCONSOLE_PATH), Program()));
        WriteFile(Settings(), kSettingsBefore);
    }

    QString Program() const { return Dir.filePath(QStringLiteral("oscconsole")); }
    QString Settings() const { return Dir.filePath(QStringLiteral("oscconsole.ini")); }

    // Starts the program and waits until it catches the signals Caught,
    // which it does from the start of its main routine.
    void Start(std::initializer_list<int> Caught) {
        Process.emplace(QFile::encodeName(Program()).toStdString(), std::vector<std::string>{"oscconsole"},
                        std::nullopt, std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"});
        ASSERT_TRUE(Process->Started());
        Pid = std::to_string(Process->Pid());
        const bool Ready = Process->WaitFor(
            [&] {
                for (const int Number : Caught)
                    if (!InMask(Pid, "SigCgt", Number)) return false;
                return true;
            },
            20);
        ASSERT_TRUE(Ready) << "standard error: " << Process->Err();
    }

    // Waits for the program's end; its exit status, or -1 when it did not
    // exit within the bound or was ended by a signal.
    int ExitStatus() {
        const tooltest::TEnded Ended = Process->Finish(20);
        return Ended.Exited ? Ended.Code : -1;
    }

    QTemporaryDir Dir;
    std::optional<TProcess> Process;
    std::string Pid;
};

struct TSignalCase {
    const char* Name;
    int Number;
};

const TSignalCase SignalCases[] = {
    {"Terminate", SIGTERM},
    {"Hangup", SIGHUP},
};

using tooltest::PrintTo;

class SignalTest : public RunningProgramTest, public ::testing::WithParamInterface<TSignalCase> {};

TEST_P(SignalTest, ClosesTheWindowWritesTheSettingsAndEndsWithZero) {
    const TSignalCase& C = GetParam();
    if (C.Number == SIGHUP && HangupIgnoredHere())
        GTEST_SKIP() << "this test runs with SIGHUP ignored (nohup), which its children keep";
    Start({SIGTERM, SIGHUP});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ReadFile(Settings()), kSettingsBefore) << "start-up writes nothing";

    Process->Signal(C.Number);
    EXPECT_EQ(ExitStatus(), 0) << "standard error: " << Process->Err();
    EXPECT_EQ(ReadFile(Settings()), kSettingsAfter);
    EXPECT_EQ(Process->Err().find("Unable to write"), std::string::npos) << Process->Err();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::ValuesIn(SignalCases), testnames::TCaseName());

using RefusedSignalTest = RunningProgramTest;

TEST_F(RefusedSignalTest, KeepsRunningUntilALaterSignalCloses) {
    // A settings file without write permission for anyone is refused even
    // to root.
    ASSERT_TRUE(QFile::setPermissions(Settings(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    Start({SIGTERM});
    ASSERT_FALSE(HasFatalFailure());

    Process->Signal(SIGTERM);
    // Without a person to click a box away, the error goes to standard error.
    const std::string Error =
        "Unable to write to " + QFile::encodeName(QDir::toNativeSeparators(Settings())).toStdString() + ".\n";
    ASSERT_TRUE(Process->WaitFor([&] { return Process->Err().find(Error) != std::string::npos; }, 20))
        << "standard error: " << Process->Err();
    EXPECT_TRUE(Process->Running());
    EXPECT_EQ(ReadFile(Settings()), kSettingsBefore);

    // Only a program that is still running can write the file now.
    ASSERT_TRUE(QFile::setPermissions(Settings(), QFile::ReadOwner | QFile::WriteOwner));
    Process->Signal(SIGTERM);
    EXPECT_EQ(ExitStatus(), 0) << "standard error: " << Process->Err();
    EXPECT_EQ(ReadFile(Settings()), kSettingsAfter);
}

using IgnoredHangupTest = RunningProgramTest;

TEST_F(IgnoredHangupTest, StaysIgnoredAndSigtermStillCloses) {
    // Started the way nohup starts a program: SIGHUP ignored, which a child
    // keeps across exec.
    struct sigaction Ignore {};
    struct sigaction Before {};
    Ignore.sa_handler = SIG_IGN;
    sigemptyset(&Ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGHUP, &Ignore, &Before), 0);
    Start({SIGTERM});
    ::sigaction(SIGHUP, &Before, nullptr);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_TRUE(InMask(Pid, "SigIgn", SIGHUP));
    EXPECT_FALSE(InMask(Pid, "SigCgt", SIGHUP));
    Process->Signal(SIGTERM);
    EXPECT_EQ(ExitStatus(), 0) << "standard error: " << Process->Err();
    EXPECT_EQ(ReadFile(Settings()), kSettingsAfter);
}

// ---------------------------------------------------------------------------
// The answer to the session manager, asked without one.

struct TAnswerCase {
    const char* Name;
    bool ReadOnlySettings;
};

const TAnswerCase AnswerCases[] = {
    {"Accepted", false},
    {"Refused", true},
};

class SessionAnswerTest : public FormFixture, public ::testing::WithParamInterface<TAnswerCase> {};

TEST_P(SessionAnswerTest, IsTheOutcomeOfTheWindowClose) {
    const TAnswerCase& C = GetParam();
    TForm1& F = CreateForm("[Settings]\nSPort=0\n");
    F.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&F));
    if (C.ReadOnlySettings) {
        ASSERT_TRUE(QFile::setPermissions(SettingsPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }

    Platform::TSession Session(&F);
    EXPECT_EQ(Session.CloseWindow(), !C.ReadOnlySettings);
    EXPECT_EQ(F.isVisible(), C.ReadOnlySettings);
    EXPECT_EQ(F.FUDPServer->Active(), C.ReadOnlySettings);
    if (C.ReadOnlySettings) {
        EXPECT_EQ(Errors,
                  QStringList{QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(SettingsPath()) + u'.'});
        EXPECT_EQ(ReadSettings(), "[Settings]\nSPort=0\n");
        QFile::setPermissions(SettingsPath(), QFile::ReadOwner | QFile::WriteOwner);
    } else {
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
        EXPECT_EQ(ReadSettings(), "[Settings]\nSPort=0\nTop=0\nLeft=0\nCPort=50550\nCHost=localhost\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, SessionAnswerTest, ::testing::ValuesIn(AnswerCases), testnames::TCaseName());

}  // namespace
