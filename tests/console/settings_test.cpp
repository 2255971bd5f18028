// The settings file as the window uses it: what start-up reads and shows,
// what a close writes (next to the program or in the user's configuration
// folder), refused writes, a server port already taken, and where the file
// lies.
#include "form_fixture.h"
#include "TestNames.h"

#include "platform/IniFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace {

// Drives the real window through its start and its close and compares the settings file byte for
// byte with what the window held. The window tests put a file in place or point the program path
// and XDG_CONFIG_HOME at one, call CreateForm, and read the outcome from the components, the edit
// fields, the file and Errors, where the messages shown are gathered. The path tests at the end
// ask the Platform functions directly and need no window. The program path and the environment are
// state of the whole process, so they have to be set before the form or the path function looks at
// them.
const QString BindError = QStringLiteral("Could not bind socket. Address and port are already in use.");

// ---------------------------------------------------------------------------
// Start-up.

struct TStartCase {
    const char* Name;
    const char* Settings;  // nullptr: no settings file
    // Top and Left accept decimal, 0x and $ notation, so 0x10 gives 16 and $20 gives 32. Text that
    // is no number, an empty value or a missing key gives 0.
    int Top;
    int Left;
    // The value after parsing and cutting to 16 bits. 70000 becomes 70000 - 65536 = 4464, -1
    // becomes 65535 and 65536 becomes 0. Text that is no number, or 2147483648, which does not fit
    // a signed 32-bit integer, gives the default 50550 instead, while $FFFFFFFF is taken as all
    // bits set and ends as 65535.
    int CPort;
    // A missing CHost key gives localhost, but a key with an empty value keeps the host empty,
    // unlike CPort, where empty means the default.
    const char* CHost;
    // The configured port, not the one bound. It also selects the checks: 0 demands a start
    // without messages, any other value tolerates a bind error.
    int SPort;
};

// Rows whose SPort is not 0 make the server bind that fixed port; if another
// program holds it, the bind error is the one message allowed.
const TStartCase StartCases[] = {
    {"NoFile", nullptr, 0, 0, 50550, "localhost", 50555},
    {"EmptySection", "[Settings]\n", 0, 0, 50550, "localhost", 50555},
    {"AllKeys", "[Settings]\nTop=40\nLeft=50\nCPort=9000\nCHost=10.1.2.3\nSPort=0\n", 40, 50, 9000, "10.1.2.3", 0},
    {"PortNotANumber", "[Settings]\nCPort=abc\nSPort=0\n", 0, 0, 50550, "localhost", 0},
    {"PortEmpty", "[Settings]\nCPort=\nSPort=0\n", 0, 0, 50550, "localhost", 0},
    {"PortHexZeroX", "[Settings]\nCPort=0x1F90\nSPort=0\n", 0, 0, 8080, "localhost", 0},
    {"PortHexDollar", "[Settings]\nCPort=$1F90\nSPort=0\n", 0, 0, 8080, "localhost", 0},
    {"PortHexCapitalX", "[Settings]\nCPort=0X1f90\nSPort=0\n", 0, 0, 8080, "localhost", 0},
    {"PortCutTo16Bits", "[Settings]\nCPort=70000\nSPort=0\n", 0, 0, 4464, "localhost", 0},
    {"PortMinusOne", "[Settings]\nCPort=-1\nSPort=0\n", 0, 0, 65535, "localhost", 0},
    {"Port65536", "[Settings]\nCPort=65536\nSPort=0\n", 0, 0, 0, "localhost", 0},
    {"PortBeyond32Bits", "[Settings]\nCPort=2147483648\nSPort=0\n", 0, 0, 50550, "localhost", 0},
    {"PortLowest32Bit", "[Settings]\nCPort=-2147483648\nSPort=0\n", 0, 0, 0, "localhost", 0},
    {"PortAllBitsHex", "[Settings]\nCPort=$FFFFFFFF\nSPort=0\n", 0, 0, 65535, "localhost", 0},
    {"ServerPort65536IsZero", "[Settings]\nSPort=65536\n", 0, 0, 50550, "localhost", 0},
    {"ServerPortCut", "[Settings]\nSPort=70000\n", 0, 0, 50550, "localhost", 4464},
    {"ServerPortMinusOne", "[Settings]\nSPort=-1\n", 0, 0, 50550, "localhost", 65535},
    {"EmptyHost", "[Settings]\nCHost=\nSPort=0\n", 0, 0, 50550, "", 0},
    {"HostWithBlanksAround", "[Settings]\nCHost =  my-host  \nSPort=0\n", 0, 0, 50550, "my-host", 0},
    {"NegativePosition", "[Settings]\nTop=-20\nLeft=-30\nSPort=0\n", -20, -30, 50550, "localhost", 0},
    {"PositionNotANumber", "[Settings]\nTop=abc\nLeft=\nSPort=0\n", 0, 0, 50550, "localhost", 0},
    {"PositionHex", "[Settings]\nTop=0x10\nLeft=$20\nSPort=0\n", 16, 32, 50550, "localhost", 0},
    {"NamesIgnoreCase", "[SETTINGS]\ncport=1234\nchost=Box\nsport=0\n", 0, 0, 1234, "Box", 0},
    {"OtherSectionIgnored", "[Other]\nCPort=1\nCHost=x\n[Settings]\nSPort=0\n", 0, 0, 50550, "localhost", 0},
    {"CrLfLines", "[Settings]\r\nCPort=7000\r\nCHost=crlf\r\nSPort=0\r\n", 0, 0, 7000, "crlf", 0},
};

// Test names in reports show the case, not its bytes.
void PrintTo(const TStartCase& C, std::ostream* Out) { *Out << C.Name; }

class StartTest : public FormFixture, public ::testing::WithParamInterface<TStartCase> {};

// Compares one row with the three places a value ends up in, the component, the edit field and the
// group title, then checks the file and the position of the shown window.
TEST_P(StartTest, ValuesShownAndHeld) {
    const TStartCase& C = GetParam();
    // Keeps "no file" apart from "a file with this text"; a null pointer must not reach the
    // QByteArray constructor, which would turn it into an empty file's content.
    std::optional<QByteArray> Settings;
    if (C.Settings) Settings = QByteArray(C.Settings);
    TForm1& F = CreateForm(Settings);

    // With port 0 the system picks a free port, so a collision is no excuse and the server has to
    // be running.
    if (C.SPort == 0) {
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
        EXPECT_TRUE(F.FUDPServer->Active());
        // DefaultPort stays 0 in these rows, so the port really in use can only be seen here.
        EXPECT_NE(F.FUDPServer->BoundPortIPv4(), 0) << "the system chose a port";
    } else {
        // The fixed ports 50555, 4464 and 65535 may be held by another program on the machine.
        // That message alone is accepted, and the server must then be inactive; without a message
        // it must be active.
        for (const QString& E : Errors) EXPECT_EQ(E, BindError);
        EXPECT_EQ(F.FUDPServer->Active(), Errors.isEmpty());
    }

    EXPECT_EQ(F.Top(), C.Top);
    EXPECT_EQ(F.Left(), C.Left);
    EXPECT_EQ(F.FUDPClient->Port(), C.CPort);
    EXPECT_EQ(F.FUDPClient->Host(), QString::fromUtf8(C.CHost));
    // Must hold whether or not the bind succeeded, since a failed bind may not change the
    // configured port.
    EXPECT_EQ(F.FUDPServer->DefaultPort(), C.SPort);
    // The fields show the values the components hold, never the raw text.
    EXPECT_EQ(F.Edit1->text(), QString::fromUtf8(C.CHost));
    EXPECT_EQ(F.Edit2->text(), QString::number(C.CPort));
    EXPECT_EQ(F.Edit3->text(), QString::number(C.SPort));
    EXPECT_EQ(F.GroupBox2->title(), QStringLiteral("OSC Client - ") + QString::number(C.CPort));
    EXPECT_EQ(F.GroupBox1->title(), QStringLiteral("OSC Server - ") + QString::number(C.SPort));
    // Start-up reads the file and writes nothing.
    EXPECT_EQ(ReadSettings(), C.Settings ? QByteArray(C.Settings) : QByteArray("<missing>"));

    // The window opens at the position read.
    F.show();
    // The position is compared only after the window is on screen, because showing it is what
    // could still move it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&F));
    // QPoint takes x first, so Left comes before Top: Top=40 and Left=50 give QPoint(50, 40).
    EXPECT_EQ(F.pos(), QPoint(C.Left, C.Top));
}

INSTANTIATE_TEST_SUITE_P(Settings, StartTest, ::testing::ValuesIn(StartCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// A server port that another socket already holds.

// A UDP socket bound to the IPv4 wildcard on a port the system chooses,
// without address reuse, held while the test runs.
class THeldPort {
public:
    // Reports failure only through Port() staying 0, since a constructor cannot use ASSERT; the
    // test has to check Port() before relying on the socket.
    THeldPort() {
        FSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_ANY);
        Address.sin_port = 0;
        // Leaving early keeps FPort at 0. A socket that was opened but not bound is still closed
        // by the destructor.
        if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) return;
        socklen_t Length = sizeof Address;
        // The bind was made with port 0, so the number chosen has to be asked back; it arrives in
        // network byte order.
        if (::getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0)
            FPort = ntohs(Address.sin_port);
    }
    ~THeldPort() {
        if (FSocket >= 0) ::close(FSocket);
    }
    // The object owns the descriptor; a copy would close it a second time, possibly after the
    // number was given to something else.
    THeldPort(const THeldPort&) = delete;
    THeldPort& operator=(const THeldPort&) = delete;
    int Port() const { return FPort; }

private:
    // -1 marks "no socket", because 0 is a valid descriptor.
    int FSocket = -1;
    int FPort = 0;
};

using BindTest = FormFixture;

// The bind error must not cut the start short: the client values, the server port and both titles
// are filled in although the server could not start.
TEST_F(BindTest, PortTakenShowsTheBindErrorAfterFillingEverything) {
    // Has to live until the test ends. If it were released earlier, the port would be free again
    // and the start could succeed.
    THeldPort Held;
    ASSERT_NE(Held.Port(), 0);
    const QString Port = QString::number(Held.Port());
    TForm1& F = CreateForm("[Settings]\nCPort=6000\nCHost=peer\nSPort=" + Port.toUtf8() + "\n");

    EXPECT_EQ(Errors, QStringList{BindError});
    EXPECT_FALSE(F.FUDPServer->Active());
    EXPECT_EQ(F.FUDPServer->DefaultPort(), Held.Port());
    EXPECT_EQ(F.Edit3->text(), Port);
    EXPECT_EQ(F.Edit2->text(), QStringLiteral("6000"));
    EXPECT_EQ(F.Edit1->text(), QStringLiteral("peer"));
    EXPECT_EQ(F.GroupBox1->title(), QStringLiteral("OSC Server - ") + Port);
    EXPECT_EQ(F.GroupBox2->title(), QStringLiteral("OSC Client - 6000"));

    // The window is still created, shown, and closes normally, keeping the
    // port it could not bind.
    F.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&F));
    EXPECT_TRUE(F.close());
    // The three keys present keep their places and the missing Top and Left are added behind them.
    // The port that could not be bound is written back unchanged.
    EXPECT_EQ(ReadSettings(), "[Settings]\nCPort=6000\nCHost=peer\nSPort=" + Port.toUtf8() + "\nTop=0\nLeft=0\n");
    // Still the one message from the start, so the close added none.
    EXPECT_EQ(Errors.size(), 1);
}

// ---------------------------------------------------------------------------
// Close.

using CloseTest = FormFixture;

TEST_F(CloseTest, NewFileHoldsTheFiveKeysInOrder) {
    TForm1& F = CreateForm("[Settings]\nTop=12\nLeft=34\nSPort=0\n");
    // Removed after the start has read it, so the close must build the file from the values held
    // in memory and cannot merely edit old lines.
    ASSERT_TRUE(QFile::remove(SettingsPath()));
    F.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&F));
    ASSERT_TRUE(F.FUDPServer->Active());

    EXPECT_TRUE(F.close());
    EXPECT_FALSE(F.isVisible());
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
    EXPECT_EQ(ReadSettings(), "[Settings]\nTop=12\nLeft=34\nCPort=50550\nCHost=localhost\nSPort=0\n");
    EXPECT_FALSE(F.FUDPServer->Active());
    EXPECT_FALSE(F.FUDPClient->Active());
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("oscconsole.ini")});
}

// Section and key names match without regard to case and keep their spelling: cport=70000 is
// rewritten as cport=4464 under [settings]. Top=999 belongs to [Other] and stays. The missing Top,
// Left and CHost go in after the section's last key, before the blank line that precedes [Tail].
TEST_F(CloseTest, OtherLinesStayAndValuesAreReplacedInPlace) {
    const QByteArray Before =
        "; user notes\n"
        "[Other]\n"
        "Top=999\n"
        "\n"
        "[settings]\n"
        "cport=70000\n"
        "Extra=keep me\n"
        "SPort=0\n"
        "\n"
        "[Tail]\n"
        "B=2\n";
    TForm1& F = CreateForm(Before);
    EXPECT_TRUE(F.close());
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
    EXPECT_EQ(ReadSettings(),
              "; user notes\n"
              "[Other]\n"
              "Top=999\n"
              "\n"
              "[settings]\n"
              "cport=4464\n"
              "Extra=keep me\n"
              "SPort=0\n"
              "Top=0\n"
              "Left=0\n"
              "CHost=localhost\n"
              "\n"
              "[Tail]\n"
              "B=2\n");
}

// Text typed into the edit fields does not take effect by itself, so the close writes the 1000,
// held and 0 that the components still hold. The position is different: it is taken from where the
// window is now.
TEST_F(CloseTest, WritesTheValuesInForceNotTheTypedOnes) {
    TForm1& F = CreateForm("[Settings]\nCPort=1000\nCHost=held\nSPort=0\n");
    F.Edit1->setText(QStringLiteral("typed-host"));
    F.Edit2->setText(QStringLiteral("2222"));
    F.Edit3->setText(QStringLiteral("3333"));
    // move takes x first, so this is written as Left=-5 and Top=7.
    F.move(-5, 7);
    EXPECT_TRUE(F.close());
    EXPECT_EQ(ReadSettings(), "[Settings]\nCPort=1000\nCHost=held\nSPort=0\nTop=7\nLeft=-5\n");
}

TEST_F(CloseTest, EveryCloseRequestWritesAgain) {
    TForm1& F = CreateForm("[Settings]\nSPort=0\n");
    F.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&F));
    EXPECT_TRUE(F.close());
    // With the first file gone, the content read at the end can only come from the second close.
    ASSERT_TRUE(QFile::remove(SettingsPath()));
    F.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&F));
    EXPECT_TRUE(F.close());
    EXPECT_EQ(ReadSettings(), "[Settings]\nTop=0\nLeft=0\nCPort=50550\nCHost=localhost\nSPort=0\n");
}

// The path is worked out anew for the close: the start reads below config, the variable is then
// changed, and the close writes below new/config and leaves the first file as it was.
TEST_F(CloseTest, InstalledProgramKeepsItsSettingsInTheUserFolder) {
    TEnvironmentVariable Xdg("XDG_CONFIG_HOME", Dir.filePath(QStringLiteral("config")).toUtf8());
    // Must precede CreateForm, since the start already derives the settings path from the program
    // path. A program below /usr uses the user's folder.
    Platform::SetProgramFilePath(QStringLiteral("/usr/bin/oscconsole"));
    const QString Read = Dir.filePath(QStringLiteral("config/oscconsole/oscconsole.ini"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Read).path()));
    WriteFile(Read, "[Settings]\nCPort=6000\nCHost=peer\nSPort=0\n");
    TForm1& F = CreateForm(std::nullopt);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
    EXPECT_EQ(F.Edit2->text(), QStringLiteral("6000"));
    EXPECT_EQ(F.Edit1->text(), QStringLiteral("peer"));
    EXPECT_EQ(F.FUDPServer->DefaultPort(), 0);

    // The close writes where the settings belong at that moment: here a
    // configuration folder of which nothing exists yet.
    Xdg.Set(Dir.filePath(QStringLiteral("new/config")).toUtf8());
    // Gives Left=12 and Top=34, values the first file does not hold, so the new file shows the
    // state at the close.
    F.move(12, 34);
    EXPECT_TRUE(F.close());
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
    EXPECT_EQ(ReadFile(Dir.filePath(QStringLiteral("new/config/oscconsole/oscconsole.ini"))),
              "[Settings]\nTop=34\nLeft=12\nCPort=6000\nCHost=peer\nSPort=0\n");
    // All three levels were missing before, and each must be made with access for the owner only,
    // not just the last one.
    for (const char* Made : {"new", "new/config", "new/config/oscconsole"})
        EXPECT_EQ(FileMode(Dir.filePath(QString::fromLatin1(Made))), 0700) << Made;
    EXPECT_EQ(ReadFile(Read), "[Settings]\nCPort=6000\nCHost=peer\nSPort=0\n");
    EXPECT_FALSE(F.FUDPServer->Active());
}

// Ways in which the system refuses the settings file's write: in the
// program's own (writable) folder, and in the user's configuration folder
// that an installed program uses.
enum class TRefusal { ReadOnlyFile, UserFolderBelowAFile, ReadOnlyUserFolder };

struct TRefusalCase {
    const char* Name;
    TRefusal Refusal;
};

// Test names in reports show the case, not its bytes.
void PrintTo(const TRefusalCase& C, std::ostream* Out) { *Out << C.Name; }

class RefusedWriteTest : public FormFixture, public ::testing::WithParamInterface<TRefusalCase> {};

// The start runs with a good file, and only then is the write made impossible, so the refusal is
// met by the close alone. Two closes must fail with a message each, and after the obstacle is
// undone a third must succeed.
TEST_P(RefusedWriteTest, ShowsTheErrorAndTheWindowStaysOpen) {
    const TRefusalCase& C = GetParam();
    // Folder permissions do not hold root back, so this case would see a successful write. The
    // other two cases expect the refusal for root as well.
    if (C.Refusal == TRefusal::ReadOnlyUserFolder && ::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";

    const QString Config = Dir.filePath(QStringLiteral("config"));
    TEnvironmentVariable Xdg("XDG_CONFIG_HOME", Config.toUtf8());
    QString Folder;  // where the settings file lies while it can be written
    if (C.Refusal == TRefusal::ReadOnlyFile) {
        Folder = Dir.filePath(QStringLiteral("app"));
        Platform::SetProgramFilePath(Folder + QStringLiteral("/oscconsole"));
    } else {
        Folder = Config + QStringLiteral("/oscconsole");
        Platform::SetProgramFilePath(QStringLiteral("/usr/bin/oscconsole"));
    }
    ASSERT_TRUE(QDir().mkpath(Folder));
    const QString GoodSettings = Folder + QStringLiteral("/oscconsole.ini");
    WriteFile(GoodSettings, "[Settings]\nSPort=0\n");
    // Confirms that the program would really use the file prepared above; otherwise the refusals
    // below could be tested on the wrong path.
    ASSERT_EQ(Platform::SettingsFilePath(), QDir::toNativeSeparators(GoodSettings));
    // No content is passed, so the form reads the file already written to Folder.
    TForm1& F = CreateForm(std::nullopt);
    ASSERT_TRUE(Errors.isEmpty());
    F.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&F));

    QString RefusedSettings = GoodSettings;
    // Starts as a function that does nothing, because calling an empty std::function throws.
    std::function<void()> Undo = [] {};
    switch (C.Refusal) {
        case TRefusal::ReadOnlyFile:
            ASSERT_TRUE(QFile::setPermissions(GoodSettings, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            Undo = [&] { QFile::setPermissions(GoodSettings, QFile::ReadOwner | QFile::WriteOwner); };
            break;
        case TRefusal::UserFolderBelowAFile: {
            // No one can make a folder below a regular file, root included.
            const QString Blocker = Dir.filePath(QStringLiteral("blocker"));
            WriteFile(Blocker, QByteArray());
            Xdg.Set(Blocker.toUtf8());
            RefusedSettings = Blocker + QStringLiteral("/oscconsole/oscconsole.ini");
            // Undo runs after the switch and captures by reference, so it may use only variables
            // declared outside this block, as Xdg and Config are. Blocker no longer exists by
            // then.
            Undo = [&] { Xdg.Set(Config.toUtf8()); };
            break;
        }
        case TRefusal::ReadOnlyUserFolder:
            // The folder can still be entered and read, but nothing can be created in it. The file
            // itself keeps its permissions, so the refusal comes from the folder.
            ASSERT_TRUE(QFile::setPermissions(Folder, QFile::ReadOwner | QFile::ExeOwner));
            Undo = [&] { QFile::setPermissions(Folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); };
            break;
    }

    const QString Expected = QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(RefusedSettings) + u'.';
    // The second attempt shows that a refused close leaves the window in a state from which it can
    // be closed again, with a fresh message and not a silent failure.
    for (int Attempt = 1; Attempt <= 2; ++Attempt) {
        EXPECT_FALSE(F.close()) << "attempt " << Attempt;
        EXPECT_TRUE(F.isVisible());
        EXPECT_EQ(Errors.size(), Attempt);
        // A failed EXPECT above does not stop the test, and back() on an empty list is invalid.
        if (!Errors.isEmpty()) {
            EXPECT_EQ(Errors.back(), Expected);
        }
        EXPECT_TRUE(F.FUDPServer->Active()) << "the server is not stopped";
    }
    EXPECT_EQ(ReadFile(GoodSettings), "[Settings]\nSPort=0\n") << "the old file is untouched";

    // Once the file can be written, the next close goes through.
    Undo();
    // The count of 2 checked below shows that this successful close adds no message to those of
    // the two refusals.
    EXPECT_TRUE(F.close());
    EXPECT_FALSE(F.FUDPServer->Active());
    EXPECT_EQ(Errors.size(), 2);
    EXPECT_EQ(ReadFile(GoodSettings), "[Settings]\nSPort=0\nTop=0\nLeft=0\nCPort=50550\nCHost=localhost\n");
}

const TRefusalCase RefusalCases[] = {
    {"ReadOnlyFile", TRefusal::ReadOnlyFile},
    {"UserFolderBelowAFile", TRefusal::UserFolderBelowAFile},
    {"ReadOnlyUserFolder", TRefusal::ReadOnlyUserFolder},
};

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedWriteTest, ::testing::ValuesIn(RefusalCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Where the settings file lies.

struct TExtensionCase {
    const char* Program;
    const char* Settings;
};

// Only a dot in the last part of the path starts an extension, and only the last such dot counts:
// console.bin.x becomes console.bin.ini, while the dot in /opt/osc.1/console is left alone and
// .ini is appended. A trailing dot counts as an empty extension, so console. becomes console.ini.
const TExtensionCase ExtensionCases[] = {
    {"/opt/tools/console", "/opt/tools/console.ini"},           {"/opt/tools/console.exe", "/opt/tools/console.ini"},
    {"/opt/tools/console.bin.x", "/opt/tools/console.bin.ini"}, {"/opt/osc.1/console", "/opt/osc.1/console.ini"},
    {"/opt/osc.1/console.run", "/opt/osc.1/console.ini"},       {"/opt/dir./console", "/opt/dir./console.ini"},
    {"/opt/tools/console.", "/opt/tools/console.ini"},          {"console", "console.ini"},
};

TEST(SettingsPath, ExtensionReplacedOrAppended) {
    for (const TExtensionCase& C : ExtensionCases)
        EXPECT_EQ(Platform::ChangeFileExt(QString::fromUtf8(C.Program), QStringLiteral(".ini")),
                  QString::fromUtf8(C.Settings))
            << C.Program;
}

// What a case makes of "@/app" (and "@/bin") before it asks.
enum class TPrepare { Nothing, Folder, ReadOnlyFolder, FileInsteadOfFolder, LinkToUsrBin };

// "@" in a path stands for the test's temporary folder; HOME is "@/home".
struct TPlaceCase {
    const char* Name;
    const char* Program;
    TPrepare Prepare;
    // Unset, empty and relative values all lead to the same place, @/home/.config; only an
    // absolute path is used as given.
    const char* ConfigHome;  // XDG_CONFIG_HOME; nullptr: unset
    const char* Expected;
};

// A writable program folder wins even though XDG_CONFIG_HOME is set. Below /usr, or when the
// folder is missing, read-only or a file, the user's folder is used, with a subfolder named after
// the program without its extension: osc.console gives osc/osc.ini. The LinkToUsrBin row shows
// that links are followed before the folder is judged.
const TPlaceCase PlaceCases[] = {
    {"WritableFolder", "@/app/oscconsole", TPrepare::Folder, "@/xdg", "@/app/oscconsole.ini"},
    {"WritableFolderNameWithExtension", "@/app/osc.console", TPrepare::Folder, "@/xdg", "@/app/osc.ini"},
    {"BelowUsr", "/usr/bin/oscconsole", TPrepare::Nothing, "@/xdg", "@/xdg/oscconsole/oscconsole.ini"},
    {"BelowUsrWithoutConfigHome", "/usr/bin/oscconsole", TPrepare::Nothing, nullptr,
     "@/home/.config/oscconsole/oscconsole.ini"},
    {"BelowUsrEmptyConfigHome", "/usr/bin/oscconsole", TPrepare::Nothing, "",
     "@/home/.config/oscconsole/oscconsole.ini"},
    {"BelowUsrRelativeConfigHome", "/usr/bin/oscconsole", TPrepare::Nothing, "relative/config",
     "@/home/.config/oscconsole/oscconsole.ini"},
    {"BelowUsrNameWithExtension", "/usr/local/bin/osc.console", TPrepare::Nothing, "@/xdg", "@/xdg/osc/osc.ini"},
    {"LinkToUsrBin", "@/bin/oscconsole", TPrepare::LinkToUsrBin, "@/xdg", "@/xdg/oscconsole/oscconsole.ini"},
    {"MissingFolder", "@/app/oscconsole", TPrepare::Nothing, "@/xdg", "@/xdg/oscconsole/oscconsole.ini"},
    {"FolderIsAFile", "@/app/oscconsole", TPrepare::FileInsteadOfFolder, "@/xdg", "@/xdg/oscconsole/oscconsole.ini"},
    {"ReadOnlyFolder", "@/app/oscconsole", TPrepare::ReadOnlyFolder, "@/xdg", "@/xdg/oscconsole/oscconsole.ini"},
};

// Test names in reports show the case, not its bytes.
void PrintTo(const TPlaceCase& C, std::ostream* Out) { *Out << C.Name; }

class SettingsPlaceTest : public ::testing::TestWithParam<TPlaceCase> {
protected:
    // Takes back the program path, which would otherwise carry over into later tests, and restores
    // write permission so that the temporary folder, destroyed after this, can be removed. Where a
    // case made no app folder, the permission call fails without effect.
    void TearDown() override {
        Platform::SetProgramFilePath(QString());
        QFile::setPermissions(Dir.filePath(QStringLiteral("app")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Paths without "@", such as /usr/bin/oscconsole, relative/config or the empty string, come
    // back unchanged. With /tmp/t as the folder, @/app/osc.console becomes /tmp/t/app/osc.console.
    QString Resolve(const char* Path) const {
        return QString::fromUtf8(Path).replace(QStringLiteral("@"), QDir::fromNativeSeparators(Dir.path()));
    }

    QTemporaryDir Dir;
};

TEST_P(SettingsPlaceTest, FollowsTheProgramFolderAndTheUserConfiguration) {
    const TPlaceCase& C = GetParam();
    if (C.Prepare == TPrepare::ReadOnlyFolder && ::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    ASSERT_TRUE(Dir.isValid());
    const QString App = Dir.filePath(QStringLiteral("app"));
    switch (C.Prepare) {
        case TPrepare::Nothing: break;
        case TPrepare::Folder: ASSERT_TRUE(QDir().mkpath(App)); break;
        case TPrepare::ReadOnlyFolder:
            ASSERT_TRUE(QDir().mkpath(App));
            // Takes away write permission only, so the folder still exists and can be entered.
            ASSERT_TRUE(QFile::setPermissions(App, QFile::ReadOwner | QFile::ExeOwner));
            break;
        case TPrepare::FileInsteadOfFolder: WriteFile(App, QByteArray()); break;
        case TPrepare::LinkToUsrBin:
            // The first argument is the target and the second the link to make, so @/bin leads to
            // /usr/bin.
            ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin"), Dir.filePath(QStringLiteral("bin"))));
            break;
    }
    // HOME is redirected too, so that rows falling back to .config do not depend on the home
    // folder of whoever runs the test.
    const TEnvironmentVariable Home("HOME", Resolve("@/home").toUtf8());
    // The null pointer is tested before Resolve, which would turn it into an empty string and so
    // make the unset row the same as the empty one.
    const TEnvironmentVariable ConfigHome(
        "XDG_CONFIG_HOME", C.ConfigHome ? std::optional<QByteArray>(Resolve(C.ConfigHome).toUtf8()) : std::nullopt);
    Platform::SetProgramFilePath(Resolve(C.Program));
    EXPECT_EQ(Platform::SettingsFilePath(), QDir::toNativeSeparators(Resolve(C.Expected)));
    // Asking makes nothing.
    EXPECT_FALSE(QFileInfo::exists(Resolve("@/xdg")));
    // Working out the path must not create folders; that is left to the write at the close.
    EXPECT_FALSE(QFileInfo::exists(Resolve("@/home")));
}

INSTANTIATE_TEST_SUITE_P(Places, SettingsPlaceTest, ::testing::ValuesIn(PlaceCases), testnames::TCaseName());

TEST(SettingsPath, BesideTheRunningProgram) {
    // An empty path ends any override, so the path of the running executable applies again.
    Platform::SetProgramFilePath(QString());
    const QString Program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    EXPECT_EQ(Platform::ProgramFilePath(), Program);
    EXPECT_TRUE(QFileInfo(Program).isAbsolute());
    // The build folder, as a rule; a test program run from elsewhere (an
    // installed copy, another user) leaves the user folder to the table above.
    const QString Folder = QFileInfo(Program).absolutePath();
    // Applies the same two conditions as the table: in a folder that cannot be written or lies
    // below /usr, the settings would belong to the user's folder and the check below would not
    // fit.
    if (!QFileInfo(Folder).isWritable() || Folder.startsWith(QLatin1String("/usr/")))
        GTEST_SKIP() << "the test program's folder is not one the settings may lie in";
    EXPECT_EQ(Platform::SettingsFilePath(), Program + QStringLiteral(".ini"))
        << "the test program's name has no extension";
}

}  // namespace
