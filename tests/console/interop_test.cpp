// The console against another OSC implementation, liblo's command-line tools
// (Debian's liblo-tools): what Send sends is read by oscdump, and what oscsend
// sends is shown by the server group. Loopback only; every wait is bounded;
// skipped where the tools are not installed.
#include "form_fixture.h"
#include "loopback_peer.h"
#include "TestNames.h"

#include "platform/Locale.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <string>

using namespace Loopback;

namespace {

class InteropTest : public FormFixture {
protected:
    static QString Tool(const char* Name) { return QStandardPaths::findExecutable(QString::fromLatin1(Name)); }
};

// ---------------------------------------------------------------------------
// Console -> oscdump.

struct TDumpCase {
    const char* Name;
    const char* Address;
    const char* Argument;
    const char* Line;  // what oscdump prints for the message, after its time stamp
};

void PrintTo(const TDumpCase& C, std::ostream* Out) { *Out << C.Name; }

const TDumpCase DumpCases[] = {
    {"StartUpTexts", "/test", "foo bar", "/test s \"foo bar\""},
    {"EmptyArgument", "/test", "", "/test s \"\""},
    {"NumbersStayOneString", "/test", "1 2 3", "/test s \"1 2 3\""},
    {"DeeperAddress", "/mixer/1/gain", "up", "/mixer/1/gain s \"up\""},
};

class DumpTest : public InteropTest, public ::testing::WithParamInterface<TDumpCase> {};

TEST_P(DumpTest, OscdumpReadsTheBundledMessage) {
    const TDumpCase& C = GetParam();
    const QString Oscdump = Tool("oscdump");
    if (Oscdump.isEmpty()) GTEST_SKIP() << "oscdump (liblo-tools) is not installed";
    const std::uint16_t Port = FreeUdpPort();
    ASSERT_NE(Port, 0);

    QProcess Dump;
    Dump.setProcessChannelMode(QProcess::MergedChannels);
    Dump.start(Oscdump, {QStringLiteral("-L"), QString::number(Port)});
    ASSERT_TRUE(Dump.waitForStarted(10000));

    TForm1& F = CreateForm(QByteArray("[Settings]\nSPort=0\n"));
    F.Edit1->setText(QStringLiteral("127.0.0.1"));
    F.Edit2->setText(QString::number(Port));
    F.SendAddressEdit->setText(QString::fromUtf8(C.Address));
    F.SendArgumentsEdit->setText(QString::fromUtf8(C.Argument));

    // oscdump may not be listening yet: send again until it has printed
    // something (a bounded number of times).
    QString Output;
    for (int Attempt = 0; Attempt < 40 && Output.isEmpty(); ++Attempt) {
        F.SendButton->click();
        ASSERT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
        WaitUntil(
            [&] {
                Output += QString::fromUtf8(Dump.readAll());
                return Output.contains(u'\n');
            },
            250);
        ASSERT_EQ(Dump.state(), QProcess::Running) << Output.toStdString();
    }
    Dump.kill();
    Dump.waitForFinished(5000);

    const QStringList Lines = Output.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(Lines.isEmpty()) << "oscdump printed nothing";
    // Every line is the one message: a time stamp, then address, tags and
    // argument.
    for (const QString& Line : Lines)
        EXPECT_TRUE(Line.endsWith(QStringLiteral(" ") + QString::fromUtf8(C.Line))) << Line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Interop, DumpTest, ::testing::ValuesIn(DumpCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// oscsend -> console.

struct TOscsendCase {
    const char* Name;
    QStringList Arguments;  // after host, port and address
    const char* Label6;     // "." stands for the system's decimal separator
    const char* Edit;
};

void PrintTo(const TOscsendCase& C, std::ostream* Out) { *Out << C.Name; }

const TOscsendCase OscsendCases[] = {
    {"IntFloatString", {"ifs", "42", "1.5", "hello"}, "42|1.5|hello|", "hello"},
    {"String", {"s", "foo bar"}, "foo bar|", "foo bar"},
    {"NegativeFloat", {"f", "-2.5"}, "-2.5|", "-2.5"},
    {"NegativeInt", {"i", "-1"}, "-1|", "-1"},
    // Every argument is shown by its own tag, whatever stands before it.
    {"TrueStringInt", {"Tsi", "hello", "7"}, "True|hello|7|", "7"},
    {"TrueIntString", {"Tis", "7", "hello"}, "True|7|hello|", "hello"},
    {"Int64Int", {"hi", "5", "7"}, "5|7|", "7"},
    {"DoubleInt", {"di", "2.5", "7"}, "2.5|7|", "7"},
    {"TrueFalse", {"TF"}, "True|False|", "False"},
    {"TrueInt", {"Ti", "7"}, "True|7|", "7"},
    // Each type that the tool sends.
    {"EveryType",
     {"ihfdsScmTFNI", "-3", "-9000000000", "0.25", "1e-9", "text", "sym", "x", "00903c7f"},
     "-3|-9000000000|0.25|1E-9|text|sym|'x'|MIDI:00903c7f|True|False|Nil|Infinitum|",
     "Infinitum"},
    {"Int64Extremes",
     {"hh", "-9223372036854775808", "9223372036854775807"},
     "-9223372036854775808|9223372036854775807|",
     "9223372036854775807"},
    {"DoubleDigits", {"d", "0.1"}, "0.1|", "0.1"},
};

class OscsendTest : public InteropTest, public ::testing::WithParamInterface<TOscsendCase> {};

TEST_P(OscsendTest, ShownByTheServerGroup) {
    const TOscsendCase& C = GetParam();
    const QString Oscsend = Tool("oscsend");
    if (Oscsend.isEmpty()) GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    // Free on IPv4 and IPv6, so the server holds it for both and "localhost"
    // reaches it whichever address the tool picks.
    const std::uint16_t Port = FreeUdpPort();
    ASSERT_NE(Port, 0);
    TForm1& F = CreateForm("[Settings]\nSPort=" + QByteArray::number(Port) + "\n");
    ASSERT_TRUE(F.FUDPServer->Active()) << Errors.join(u'\n').toStdString();
    const QString Marker = QStringLiteral("<marker>");
    F.Label6->SetCaption(Marker);
    F.ReceiveArgumentsEdit->setText(QStringLiteral("previous"));

    QProcess Send;
    Send.setProcessChannelMode(QProcess::MergedChannels);
    // The tool reads its float arguments with the C locale's full stop.
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    Send.setProcessEnvironment(Environment);
    Send.start(Oscsend,
               QStringList{QStringLiteral("localhost"), QString::number(Port), QStringLiteral("/test")} + C.Arguments);
    ASSERT_TRUE(WaitUntil([&] { return Send.state() == QProcess::NotRunning; }, 10000));
    ASSERT_EQ(Send.exitCode(), 0) << Send.readAll().toStdString();

    ASSERT_TRUE(WaitUntil([&] { return F.Label6->Caption() != Marker; }));
    QString Label = QString::fromUtf8(C.Label6);
    QString Edit = QString::fromUtf8(C.Edit);
    Label.replace(u'.', QChar(Platform::SystemDecimalSeparator()));
    Edit.replace(u'.', QChar(Platform::SystemDecimalSeparator()));
    EXPECT_EQ(F.Label6->Caption(), Label);
    EXPECT_EQ(F.ReceiveArgumentsEdit->text(), Edit);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Interop, OscsendTest, ::testing::ValuesIn(OscsendCases), testnames::TCaseName());

}  // namespace
