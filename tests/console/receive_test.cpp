// Receiving, end to end over loopback UDP: datagrams sent from a plain socket
// to the window's server port and what the server group shows for them (the
// first matching message's arguments, one datagram at a time, nothing for
// what cannot be read), the size limit, IPv6, the float display with the
// system locale's decimal separator, and the Change button.
#include "form_fixture.h"
#include "loopback_peer.h"
#include "TestNames.h"

#include "platform/Locale.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Loopback;

namespace {

const QString BindError = QStringLiteral("Could not bind socket. Address and port are already in use.");
const QString Previous = QStringLiteral("previous");  // ReceiveArgumentsEdit before a datagram
const QString Marker = QStringLiteral("<marker>");    // Label6 before a datagram

// Expected texts write the decimal separator as "."; the window uses the
// separator of the locale the environment selects.
QString WithSystemSeparator(const char* Text) {
    QString Result = QString::fromUtf8(Text);
    Result.replace(u'.', QChar(Platform::SystemDecimalSeparator()));
    return Result;
}

const TBytes SentByTheConsole =
    Hex("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 00 01 00 00 00 14 "
        "2F 74 65 73 74 00 00 00 2C 73 00 00 66 6F 6F 20 62 61 72 00");

// What the window looked like when a datagram reached its handler.
struct TDelivery {
    std::size_t Size;
    QString Label6;
    QString Edit;
};

class ReceiveTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        ASSERT_TRUE(Sender.Ok());
    }

    // Builds the window and records every datagram that reaches the
    // window's handler, with the state it met.
    TForm1& Create(const QByteArray& Settings = QByteArray("[Settings]\nSPort=0\n")) {
        TForm1& F = CreateForm(Settings);
        const auto Handler = F.FUDPServer->OnUDPRead;
        F.FUDPServer->OnUDPRead = [this, Handler](const Platform::TIdBytes& Data,
                                                  const Platform::TIdSocketHandle& Binding) {
            Delivered.push_back({Data.size(), Form->Label6->Caption(), Form->ReceiveArgumentsEdit->text()});
            Handler(Data, Binding);
        };
        return F;
    }

    // Sends Datagram from Sender to Port (the server's IPv4 port unless
    // given) and runs the event loop until the handler has had it.
    bool Deliver(const TBytes& Datagram, std::uint16_t Port = 0, const TPeer* From = nullptr) {
        if (Port == 0) Port = Form->FUDPServer->BoundPortIPv4();
        const std::size_t Before = Delivered.size();
        if (!(From ? *From : Sender).SendTo(Port, Datagram)) return false;
        return WaitUntil([&] { return Delivered.size() > Before; });
    }

    void Prime(const QString& Typed) {
        Form->ReceiveAddressEdit->setText(Typed);
        Form->ReceiveArgumentsEdit->setText(Previous);
        Form->Label6->SetCaption(Marker);
    }

    // The listener goes on after whatever came before.
    void ExpectNextDatagramShown() {
        Prime(QStringLiteral("/test"));
        ASSERT_TRUE(Deliver(SentByTheConsole));
        EXPECT_EQ(Form->Label6->Caption(), QStringLiteral("foo bar|"));
        EXPECT_EQ(Form->ReceiveArgumentsEdit->text(), QStringLiteral("foo bar"));
    }

    TPeer Sender{AF_INET};
    std::vector<TDelivery> Delivered;
};

// ---------------------------------------------------------------------------
// What one datagram shows.

struct TReceiveCase {
    const char* Name;
    const char* Typed;  // ReceiveAddressEdit
    TBytes Datagram;
    const char* Edit;  // nullptr: ReceiveArgumentsEdit keeps its text
    const char* Label6;
};

void PrintTo(const TReceiveCase& C, std::ostream* Out) { *Out << C.Name; }

TBytes StringMessage(const std::string& Address, const std::string& Text) {
    return Message(Address, ",s", {Str(Text)});
}

const TReceiveCase ReceiveCases[] = {
    {"WhatSendSends", "/test", SentByTheConsole, "foo bar", "foo bar|"},
    {"StringIntFloat", "/test", Message("/test", ",sif", {Str("abc"), Int(42), Float(1.5f)}), "1.5", "abc|42|1.5|"},
    {"EachArgumentInTurn", "/test", Message("/test", ",sss", {Str("a"), Str("b"), Str("c")}), "c", "a|b|c|"},
    {"EmptyString", "/test", StringMessage("/test", ""), "", "|"},
    {"NoArguments", "/test", Message("/test", ",", {}), "", ""},
    {"NoTypeTagString", "/test", Hex("2F 74 65 73 74 00 00 00"), "", ""},
    // Each argument is shown by its own tag; a tag that OSC does not define
    // takes no bytes.
    {"TrueThenInt", "/test", Message("/test", ",Ti", {Int(7)}), "7", "True|7|"},
    {"UnknownTagThenInt", "/test", Message("/test", ",xi", {Int(7)}), "7", "UNKNOWN_TYPETAG|7|"},
    {"BlobThenString", "/test", Message("/test", ",bs", {Int(3), Hex("0A 0B 0C 00"), Str("after")}), "after",
     "0x0a0b0c|after|"},
    {"ArrayOfTwo", "/test", Message("/test", ",[ii]", {Int(1), Int(2)}), "]", "[|1|2|]|"},
    {"DoubleAndInt64", "/test",
     Message("/test", ",dh", {Hex("40 04 00 00 00 00 00 00"), Hex("FF FF FF FF FF FF FF FE")}), "-2", "2.5|-2|"},
    // Arguments that cannot be read whole show nothing.
    {"StringWithoutItsZeroByte", "/test", Cat({Str("/test"), Str(",s"), Hex("61 62 63 64")}), nullptr, ""},
    {"ArrayLeftOpen", "/test", Message("/test", ",[i", {Int(1)}), nullptr, ""},
    {"IntAllBitsSet", "/test", Message("/test", ",i", {Hex("FF FF FF FF")}), "-1", "-1|"},
    {"IntLowest", "/test", Message("/test", ",i", {Int(0x80000000u)}), "-2147483648", "-2147483648|"},
    {"IntHighest", "/test", Message("/test", ",i", {Int(0x7FFFFFFFu)}), "2147483647", "2147483647|"},
    {"Utf8String", "/test", StringMessage("/test", "gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F|"},
    {"InvalidUtf8BecomesReplacementCharacter", "/test",
     StringMessage("/test",
                   "a\xFF"
                   "b"),
     "a\xEF\xBF\xBD"
     "b",
     "a\xEF\xBF\xBD"
     "b|"},
    {"BundleShowsOnlyTheFirstMatch", "/test",
     Bundle({StringMessage("/test", "first"), StringMessage("/test", "second")}), "first", "first|"},
    {"BundleSkipsWhatDoesNotMatch", "/test",
     Bundle({StringMessage("/other", "skipped"), StringMessage("/test", "shown")}), "shown", "shown|"},
    {"NestedBundleDepthFirst", "/test",
     Bundle({Bundle({StringMessage("/test", "inner")}), StringMessage("/test", "outer")}), "inner", "inner|"},
    {"PatternStar", "/test", StringMessage("/t*t", "star"), "star", "star|"},
    {"PatternAlternatives", "/test", StringMessage("/{a,test}", "alt"), "alt", "alt|"},
    {"PatternQuestionMark", "/test", StringMessage("/te?t", "one"), "one", "one|"},
    {"PatternSet", "/test", StringMessage("/[st]est", "set"), "set", "set|"},
    {"OtherAddress", "/test", StringMessage("/other", "x"), nullptr, ""},
    {"AddressCaseMatters", "/test", StringMessage("/Test", "x"), nullptr, ""},
    {"TypedAddressIsNoPattern", "/t*t", StringMessage("/test", "x"), nullptr, ""},
    {"EmptyDatagram", "/test", {}, nullptr, ""},
    {"ArgumentCutShort", "/test", Message("/test", ",i", {Hex("00 2A")}), nullptr, ""},
    {"BundleElementPastItsEnd", "/test",
     Cat({Str("#bundle"), Hex("00 00 00 00 00 00 00 01"), Int(100), StringMessage("/test", "x")}), nullptr, ""},
    {"BundleHeaderOnly", "/test", Hex("23 62 75 6E 64 6C 65 00"), nullptr, ""},
};

class DatagramShownTest : public ReceiveTest, public ::testing::WithParamInterface<TReceiveCase> {};

TEST_P(DatagramShownTest, FirstMatchingMessageShown) {
    const TReceiveCase& C = GetParam();
    TForm1& F = Create();
    ASSERT_TRUE(F.FUDPServer->Active());
    Prime(QString::fromUtf8(C.Typed));

    ASSERT_TRUE(Deliver(C.Datagram));
    ASSERT_EQ(Delivered.size(), 1u);
    EXPECT_EQ(Delivered[0].Size, C.Datagram.size());
    EXPECT_EQ(F.Label6->Caption(), WithSystemSeparator(C.Label6));
    EXPECT_EQ(F.ReceiveArgumentsEdit->text(), C.Edit ? WithSystemSeparator(C.Edit) : Previous);
    EXPECT_TRUE(Errors.isEmpty()) << "nothing is ever shown for a datagram: " << Errors.join(u'\n').toStdString();
    ExpectNextDatagramShown();
    EXPECT_TRUE(Errors.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Receive, DatagramShownTest, ::testing::ValuesIn(ReceiveCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Float arguments through the display.

struct TFloatCase {
    const char* Name;
    float Value;
    const char* Text;  // with "." for the decimal separator
};

void PrintTo(const TFloatCase& C, std::ostream* Out) { *Out << C.Name; }

float NegativeNaN() { return std::copysign(std::numeric_limits<float>::quiet_NaN(), -1.0f); }

const TFloatCase FloatCases[] = {
    {"OneAndAHalf", 1.5f, "1.5"},
    {"OneTenth", 0.1f, "0.100000001490116"},
    {"OneThousandth", 0.001f, "0.00100000004749745"},
    {"OneTenThousandth", 0.0001f, "9.99999974737875E-5"},
    {"OneThird", 1.0f / 3.0f, "0.333333343267441"},
    {"NineDigits", 123456789.0f, "123456792"},
    {"TenToTheFifteen", 1e15f, "999999986991104"},
    {"TenToTheSixteen", 1e16f, "1.00000002725642E16"},
    {"TenToTheTwenty", 1e20f, "1.00000002004088E20"},
    {"MinusTwoAndAHalf", -2.5f, "-2.5"},
    {"Zero", 0.0f, "0"},
    {"MinusZero", -0.0f, "0"},
    {"NaN", std::numeric_limits<float>::quiet_NaN(), "NAN"},
    {"NaNWithSignBit", NegativeNaN(), "NAN"},
    {"PlusInfinity", std::numeric_limits<float>::infinity(), "INF"},
    {"MinusInfinity", -std::numeric_limits<float>::infinity(), "-INF"},
    {"Largest", std::numeric_limits<float>::max(), "3.40282346638529E38"},
    {"SmallestSubnormal", std::numeric_limits<float>::denorm_min(), "1.40129846432482E-45"},
};

class FloatShownTest : public ReceiveTest, public ::testing::WithParamInterface<TFloatCase> {};

TEST_P(FloatShownTest, GeneralFormatWithTheSystemSeparator) {
    const TFloatCase& C = GetParam();
    TForm1& F = Create();
    Prime(QStringLiteral("/test"));
    ASSERT_TRUE(Deliver(Message("/test", ",f", {Float(C.Value)})));
    EXPECT_EQ(F.ReceiveArgumentsEdit->text(), WithSystemSeparator(C.Text));
    EXPECT_EQ(F.Label6->Caption(), WithSystemSeparator(C.Text) + u'|');
}

INSTANTIATE_TEST_SUITE_P(Receive, FloatShownTest, ::testing::ValuesIn(FloatCases), testnames::TCaseName());

// Under a locale whose decimal separator is the comma, floats show with it.
// The separator is read once per process, so the check runs in a child
// process of this test program with that locale in its environment.
TEST_F(ReceiveTest, CommaLocaleShowsCommaInFloats) {
    const char* const ChildVariable = "OSC_CONSOLE_TEST_COMMA_LOCALE_CHILD";
    if (qEnvironmentVariableIsSet(ChildVariable)) {
        ASSERT_EQ(Platform::SystemDecimalSeparator(), u',');
        TForm1& F = Create();
        Prime(QStringLiteral("/test"));
        ASSERT_TRUE(Deliver(Message("/test", ",sif", {Str("abc"), Int(42), Float(1.5f)})));
        EXPECT_EQ(F.Label6->Caption(), QStringLiteral("abc|42|1,5|"));
        EXPECT_EQ(F.ReceiveArgumentsEdit->text(), QStringLiteral("1,5"));
        ASSERT_TRUE(Deliver(Message("/test", ",ff", {Float(0.0001f), Float(-2.5f)})));
        EXPECT_EQ(F.Label6->Caption(), QStringLiteral("9,99999974737875E-5|-2,5|"));
        return;
    }
    if (Platform::LocaleDecimalSeparator("de_DE.UTF-8", u'?') != u',')
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (scripts/deps.sh makes it)";

    QProcess Child;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
    Environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Child.setProcessEnvironment(Environment);
    Child.setProcessChannelMode(QProcess::MergedChannels);
    const QString Filter =
        QStringLiteral("--gtest_filter=") +
        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + u'.' +
        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Child.start(QCoreApplication::applicationFilePath(), {Filter});
    ASSERT_TRUE(Child.waitForFinished(60000)) << "the child did not end in time";
    const QString Output = QString::fromLocal8Bit(Child.readAll());
    EXPECT_EQ(Child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Child.exitCode(), 0) << Output.toStdString();
    EXPECT_TRUE(Output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << Output.toStdString();
}

// ---------------------------------------------------------------------------
// Size limit: 8192 bytes reach the handler, 8193 do not, and change nothing.

TBytes MessageOfSize(std::size_t Size) {
    // "/test" (8 bytes) and ",s" (4), then a string that fills 8180 bytes.
    TBytes Result = StringMessage("/test", std::string(8179, 'a'));
    Result.resize(Size, 0);
    return Result;
}

TEST_F(ReceiveTest, LongestDatagramShown) {
    TForm1& F = Create();
    Prime(QStringLiteral("/test"));
    const TBytes Datagram = MessageOfSize(8192);
    ASSERT_EQ(Datagram.size(), 8192u);
    ASSERT_TRUE(Deliver(Datagram));
    EXPECT_EQ(F.ReceiveArgumentsEdit->text(), QString(8179, u'a'));
    EXPECT_EQ(F.Label6->Caption(), QString(8179, u'a') + u'|');
}

TEST_F(ReceiveTest, LongerDatagramChangesNothing) {
    TForm1& F = Create();
    Prime(QStringLiteral("/test"));
    const TBytes TooLong = MessageOfSize(8193);
    ASSERT_TRUE(Sender.SendTo(F.FUDPServer->BoundPortIPv4(), TooLong));
    // The next datagram from the same socket comes after it in the queue:
    // when it reaches the handler, the long one has been dropped unseen.
    ASSERT_TRUE(Deliver(SentByTheConsole));
    ASSERT_EQ(Delivered.size(), 1u);
    EXPECT_EQ(Delivered[0].Size, SentByTheConsole.size());
    EXPECT_EQ(Delivered[0].Label6, Marker);
    EXPECT_EQ(Delivered[0].Edit, Previous);
    EXPECT_TRUE(Errors.isEmpty());
}

// As many integer arguments as fit into the longest datagram: all shown in
// the label in order, the last one in the edit.
TEST_F(ReceiveTest, EveryArgumentOfALongMessageShown) {
    TForm1& F = Create();
    Prime(QStringLiteral("/test"));
    constexpr int Count = 1630;  // 8 + 1632 + 4 * 1630 = 8160 bytes
    std::string Tags = ",";
    TBytes Values;
    QString Expected;
    for (int I = 0; I < Count; ++I) {
        Tags += 'i';
        const std::int32_t Value = (I % 2 ? -1 : 1) * I * 1000;
        Values = Cat({Values, Int(static_cast<std::uint32_t>(Value))});
        Expected += QString::number(Value) + u'|';
    }
    const TBytes Datagram = Cat({Str("/test"), Str(Tags), Values});
    ASSERT_LE(Datagram.size(), 8192u);
    ASSERT_TRUE(Deliver(Datagram));
    EXPECT_EQ(F.Label6->Caption(), Expected);
    EXPECT_EQ(F.ReceiveArgumentsEdit->text(), QString::number(-(Count - 1) * 1000));
}

// Datagrams are handled one at a time, in the order they were sent.
TEST_F(ReceiveTest, BurstHandledInOrder) {
    TForm1& F = Create();
    Prime(QStringLiteral("/test"));
    constexpr int Count = 50;
    for (int I = 0; I < Count; ++I)
        ASSERT_TRUE(
            Sender.SendTo(F.FUDPServer->BoundPortIPv4(), Message("/test", ",i", {Int(static_cast<std::uint32_t>(I))})));
    ASSERT_TRUE(WaitUntil([&] { return Delivered.size() == static_cast<std::size_t>(Count); }));
    for (int I = 1; I < Count; ++I) EXPECT_EQ(Delivered[I].Label6, QString::number(I - 1) + u'|') << I;
    EXPECT_EQ(F.Label6->Caption(), QString::number(Count - 1) + u'|');
}

TEST_F(ReceiveTest, IPv6LoopbackShownLikeIPv4) {
    if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 on this system";
    TForm1& F = Create();
    ASSERT_NE(F.FUDPServer->BoundPortIPv6(), 0);
    TPeer Sender6(AF_INET6);
    ASSERT_TRUE(Sender6.Ok());
    Prime(QStringLiteral("/test"));
    ASSERT_TRUE(
        Deliver(Message("/test", ",sif", {Str("v6"), Int(6), Float(0.5f)}), F.FUDPServer->BoundPortIPv6(), &Sender6));
    EXPECT_EQ(F.Label6->Caption(), WithSystemSeparator("v6|6|0.5|"));
    EXPECT_EQ(F.ReceiveArgumentsEdit->text(), WithSystemSeparator("0.5"));
}

// ---------------------------------------------------------------------------
// Change.

class ChangeTest : public ReceiveTest {
protected:
    void SetUp() override {
        ReceiveTest::SetUp();
        StartPort = FreeUdpPort();
        ASSERT_NE(StartPort, 0);
        Create("[Settings]\nSPort=" + QByteArray::number(StartPort) + "\n");
        ASSERT_TRUE(Form->FUDPServer->Active()) << Errors.join(u'\n').toStdString();
        StartCaption = Form->GroupBox1->title();
        ASSERT_EQ(StartCaption, QStringLiteral("OSC Server - ") + QString::number(StartPort));
    }

    void Change(const QString& PortText) {
        Form->Edit3->setText(PortText);
        Form->Button1->click();
    }

    std::uint16_t StartPort = 0;
    QString StartCaption;
};

TEST_F(ChangeTest, FreePortTakesOver) {
    const std::uint16_t NewPort = FreeUdpPort();
    ASSERT_NE(NewPort, 0);
    Change(QString::number(NewPort));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
    EXPECT_TRUE(Form->FUDPServer->Active());
    EXPECT_EQ(Form->FUDPServer->DefaultPort(), NewPort);
    EXPECT_EQ(Form->FUDPServer->BoundPortIPv4(), NewPort);
    if (HasIPv6Loopback()) EXPECT_EQ(Form->FUDPServer->BoundPortIPv6(), NewPort);
    EXPECT_EQ(Form->GroupBox1->title(), StartCaption);
    EXPECT_TRUE(UdpPortFree(AF_INET, StartPort)) << "the old port is let go";

    // A datagram to the old port, then one to the new port from the same
    // socket: only the second arrives.
    Prime(QStringLiteral("/test"));
    ASSERT_TRUE(Sender.SendTo(StartPort, StringMessage("/test", "old")));
    ASSERT_TRUE(Deliver(StringMessage("/test", "new"), NewPort));
    Spin(200);
    ASSERT_EQ(Delivered.size(), 1u);
    EXPECT_EQ(Form->Label6->Caption(), QStringLiteral("new|"));

    Form->close();
    EXPECT_TRUE(ReadSettings().contains("SPort=" + QByteArray::number(NewPort)));
}

TEST_F(ChangeTest, PortAboveSixteenBitsListensOnItsLowBits) {
    if (!UdpPortFree(AF_INET, 4464) || !UdpPortFree(AF_INET6, 4464)) GTEST_SKIP() << "port 4464 is taken";
    Change(QStringLiteral("70000"));
    ASSERT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
    EXPECT_EQ(Form->FUDPServer->DefaultPort(), 4464);
    EXPECT_EQ(Form->FUDPServer->BoundPortIPv4(), 4464);
    EXPECT_EQ(Form->GroupBox1->title(), StartCaption);
    Prime(QStringLiteral("/test"));
    ASSERT_TRUE(Deliver(SentByTheConsole, 4464));
    EXPECT_EQ(Form->Label6->Caption(), QStringLiteral("foo bar|"));
}

// Failures leave the server stopped: no datagram arrives until a Change
// succeeds.
struct TChangeErrorCase {
    const char* Name;
    const char* PortText;  // "HELD": the port a test socket holds
    int HeldFamily;        // family of the holding socket
    const char* Error;     // nullptr: the bind error
    bool PortTaken;        // DefaultPort takes the new number
};

void PrintTo(const TChangeErrorCase& C, std::ostream* Out) { *Out << C.Name; }

const TChangeErrorCase ChangeErrorCases[] = {
    {"EmptyField", "", AF_INET, "'' is not a valid integer value.", false},
    {"NotANumber", "12ab", AF_INET, "'12ab' is not a valid integer value.", false},
    {"PortHeldOnIPv4", "HELD", AF_INET, nullptr, true},
    {"PortHeldOnIPv6Only", "HELD", AF_INET6, nullptr, true},
};

class ChangeErrorTest : public ChangeTest, public ::testing::WithParamInterface<TChangeErrorCase> {};

TEST_P(ChangeErrorTest, ShownAndServerStopped) {
    const TChangeErrorCase& C = GetParam();
    if (C.HeldFamily == AF_INET6 && !HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 on this system";
    TPeer Holder(C.HeldFamily);
    ASSERT_TRUE(Holder.Ok());
    const bool Held = QString::fromUtf8(C.PortText) == QStringLiteral("HELD");
    // The IPv6-only holder must leave the IPv4 side of its port free, so that
    // the start fails half-way.
    if (Held && C.HeldFamily == AF_INET6 && !UdpPortFree(AF_INET, Holder.Port()))
        GTEST_SKIP() << "the IPv4 side of the held port is taken";
    const QString PortText = Held ? QString::number(Holder.Port()) : QString::fromUtf8(C.PortText);

    Change(PortText);
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_EQ(Errors[0], C.Error ? QString::fromUtf8(C.Error) : BindError);
    EXPECT_FALSE(Form->FUDPServer->Active());
    EXPECT_EQ(Form->FUDPServer->BoundPortIPv4(), 0);
    EXPECT_EQ(Form->FUDPServer->BoundPortIPv6(), 0);
    EXPECT_EQ(Form->FUDPServer->DefaultPort(), C.PortTaken ? Holder.Port() : StartPort);
    EXPECT_EQ(Form->GroupBox1->title(), StartCaption);
    if (Held && C.HeldFamily == AF_INET6)
        EXPECT_TRUE(UdpPortFree(AF_INET, Holder.Port())) << "the IPv4 socket bound first is closed again";

    // Nothing arrives on the old port.
    Prime(QStringLiteral("/test"));
    ASSERT_TRUE(Sender.SendTo(StartPort, SentByTheConsole));
    Spin(300);
    EXPECT_TRUE(Delivered.empty());
    EXPECT_EQ(Form->Label6->Caption(), Marker);

    // A later Change to a free port starts it again.
    const std::uint16_t Recovery = FreeUdpPort();
    ASSERT_NE(Recovery, 0);
    Change(QString::number(Recovery));
    EXPECT_EQ(Errors.size(), 1);
    ASSERT_TRUE(Form->FUDPServer->Active());
    ASSERT_TRUE(Deliver(SentByTheConsole, Recovery));
    EXPECT_EQ(Form->Label6->Caption(), QStringLiteral("foo bar|"));
}

TEST_P(ChangeErrorTest, PortSavedAtClose) {
    const TChangeErrorCase& C = GetParam();
    if (C.HeldFamily == AF_INET6 && !HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 on this system";
    TPeer Holder(C.HeldFamily);
    ASSERT_TRUE(Holder.Ok());
    const bool Held = QString::fromUtf8(C.PortText) == QStringLiteral("HELD");
    Change(Held ? QString::number(Holder.Port()) : QString::fromUtf8(C.PortText));
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Form->close());
    const std::uint16_t Saved = C.PortTaken ? Holder.Port() : StartPort;
    EXPECT_TRUE(ReadSettings().contains("SPort=" + QByteArray::number(Saved))) << ReadSettings().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Receive, ChangeErrorTest, ::testing::ValuesIn(ChangeErrorCases), testnames::TCaseName());

}  // namespace
