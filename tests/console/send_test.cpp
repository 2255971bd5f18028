// Send, end to end over loopback UDP: the exact datagram a click sends, the
// reply wait on the sending socket (reply, no reply, a reply of zero bytes,
// errors reported during the wait), conversion and resolver errors, and what
// a second click, a Change or a close does to a wait that is still running.
#include "form_fixture.h"
#include "loopback_peer.h"
#include "TestNames.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <cerrno>
#include <string>

using namespace Loopback;

namespace {

const QString NoReply = QStringLiteral("No response received after 1000 millseconds.");

class SendTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        ASSERT_TRUE(Peer.Ok());
    }

    // The window with its server on a port the system chose.
    TForm1& Create() { return CreateForm(QByteArray("[Settings]\nSPort=0\n")); }

    void AimAt(const QString& Host, const QString& PortText) {
        Form->Edit1->setText(Host);
        Form->Edit2->setText(PortText);
    }
    void AimAtPeer() { AimAt(QStringLiteral("127.0.0.1"), QString::number(Peer.Port())); }

    // Clicks Send and reads what the peer received; SourcePort is the
    // client's socket.
    std::optional<TBytes> SendAndReceive(std::uint16_t* SourcePort) {
        Form->SendButton->click();
        return Peer.Receive(SourcePort);
    }

    TPeer Peer{AF_INET};
};

// ---------------------------------------------------------------------------
// Sending to the window's own server: the server shows the argument during
// the wait, and the wait ends without a reply about a second later.

TEST_F(SendTest, OwnServerShowsTheArgumentDuringTheWait) {
    const std::uint16_t Port = FreeUdpPort();
    ASSERT_NE(Port, 0);
    const QByteArray P = QByteArray::number(Port);
    TForm1& F = CreateForm("[Settings]\nCPort=" + P + "\nSPort=" + P + "\n");
    ASSERT_TRUE(F.FUDPServer->Active()) << Errors.join(u'\n').toStdString();
    ASSERT_EQ(F.Edit2->text(), QString::fromLatin1(P));

    QElapsedTimer Clock;
    Clock.start();
    F.SendButton->click();
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
    EXPECT_TRUE(F.FUDPClient->Waiting());

    ASSERT_TRUE(WaitUntil([&] { return F.Label6->Caption() == QStringLiteral("foo bar|"); }));
    EXPECT_EQ(F.ReceiveArgumentsEdit->text(), QStringLiteral("foo bar"));
    EXPECT_EQ(F.Label5->Caption(), QString()) << "the reply wait is still running";
    EXPECT_TRUE(F.FUDPClient->Waiting());

    ASSERT_TRUE(WaitUntil([&] { return F.Label5->Caption() == NoReply; }));
    EXPECT_GE(Clock.elapsed(), 900) << "the wait lasts about a second";
    EXPECT_FALSE(F.FUDPClient->Waiting());
    EXPECT_TRUE(F.FUDPClient->Active()) << "the socket stays open after the wait";
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

// ---------------------------------------------------------------------------
// The datagram of one click, byte for byte.

struct TDatagramCase {
    const char* Name;
    const char* Host;
    const char* Address;
    const char* Argument;  // UTF-8
    TBytes Expected;
};

void PrintTo(const TDatagramCase& C, std::ostream* Out) { *Out << C.Name; }

// The bundle of one message with one string argument, from hand-written
// pieces.
TBytes OneStringBundle(const std::string& Address, const std::string& Argument) {
    return Bundle({Cat({Str(Address), Str(",s"), Str(Argument)})});
}

const TDatagramCase DatagramCases[] = {
    {"StartUpTexts", "localhost", "/test", "foo bar",
     Hex("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 00 01 00 00 00 14 "
         "2F 74 65 73 74 00 00 00 2C 73 00 00 66 6F 6F 20 62 61 72 00")},
    {"EmptyArgumentIsOneEmptyString", "localhost", "/test", "",
     Hex("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 00 01 00 00 00 10 "
         "2F 74 65 73 74 00 00 00 2C 73 00 00 00 00 00 00")},
    {"LocalhostInCapitals", "LOCALHOST", "/test", "foo bar", OneStringBundle("/test", "foo bar")},
    {"DottedQuad", "127.0.0.1", "/test", "foo bar", OneStringBundle("/test", "foo bar")},
    {"NumbersStayOneString", "localhost", "/test", "1 2.5 3", OneStringBundle("/test", "1 2.5 3")},
    {"CommasStayInTheString", "localhost", "/test", "a,b", OneStringBundle("/test", "a,b")},
    {"FourCharactersGetFourZeros", "localhost", "/test", "abcd", OneStringBundle("/test", "abcd")},
    {"NonAsciiAsUtf8", "localhost", "/test", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC",
     OneStringBundle("/test", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC")},
    {"LongerAddress", "localhost", "/mixer/channel/1/gain", "x", OneStringBundle("/mixer/channel/1/gain", "x")},
    {"EmptyAddress", "localhost", "", "x", OneStringBundle("", "x")},
};

class DatagramTest : public SendTest, public ::testing::WithParamInterface<TDatagramCase> {};

TEST_P(DatagramTest, OneBundleDatagramFromTheClientSocket) {
    const TDatagramCase& C = GetParam();
    TForm1& F = Create();
    AimAt(QString::fromUtf8(C.Host), QString::number(Peer.Port()));
    F.SendAddressEdit->setText(QString::fromUtf8(C.Address));
    F.SendArgumentsEdit->setText(QString::fromUtf8(C.Argument));

    std::uint16_t Source = 0;
    const auto Received = SendAndReceive(&Source);
    ASSERT_TRUE(Received.has_value()) << "no datagram reached the peer";
    EXPECT_EQ(ToHex(*Received), ToHex(C.Expected));
    EXPECT_EQ(Source, F.FUDPClient->LocalPort()) << "sent from the socket the reply is awaited on";
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
    EXPECT_EQ(F.Label5->Caption(), QString());
    EXPECT_TRUE(F.FUDPClient->Waiting());
    EXPECT_EQ(F.FUDPClient->Host(), QString::fromUtf8(C.Host));
    EXPECT_EQ(F.FUDPClient->Port(), Peer.Port());
    EXPECT_EQ(F.GroupBox2->title(), QStringLiteral("OSC Client - ") + QString::number(Peer.Port()));
}

INSTANTIATE_TEST_SUITE_P(Send, DatagramTest, ::testing::ValuesIn(DatagramCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Replies.

struct TReplyCase {
    const char* Name;
    TBytes Reply;
    bool FromAnotherSocket;  // not from the destination of the send
    QString Shown;
};

void PrintTo(const TReplyCase& C, std::ostream* Out) { *Out << C.Name; }

const TReplyCase ReplyCases[] = {
    {"TwoLetters", Hex("6F 6B"), false, QStringLiteral("Rcvd: ok")},
    {"ZeroBytesEndTheWaitAtOnce", {}, false, NoReply},
    {"Utf8", Hex("67 72 C3 BC C3 9F"), false, QStringLiteral("Rcvd: gr\u00FC\u00DF")},
    {"InvalidUtf8BecomesReplacementCharacter", Hex("61 FF 62"), false, QStringLiteral("Rcvd: a\uFFFDb")},
    {"FromAnotherSocket", Hex("6F 74 68 65 72"), true, QStringLiteral("Rcvd: other")},
    {"LongestReply", TBytes(8192, 'a'), false, QStringLiteral("Rcvd: ") + QString(8192, u'a')},
};

class ReplyTest : public SendTest, public ::testing::WithParamInterface<TReplyCase> {};

TEST_P(ReplyTest, ShownWhenItArrives) {
    const TReplyCase& C = GetParam();
    TForm1& F = Create();
    AimAtPeer();
    QElapsedTimer Clock;
    Clock.start();
    std::uint16_t Source = 0;
    ASSERT_TRUE(SendAndReceive(&Source).has_value());

    TPeer Other(AF_INET);
    const TPeer& Replier = C.FromAnotherSocket ? Other : Peer;
    ASSERT_TRUE(Replier.SendTo(Source, C.Reply));
    ASSERT_TRUE(WaitUntil([&] { return F.Label5->Caption() == C.Shown; }))
        << "Label5: " << F.Label5->Caption().left(80).toStdString();
    // Ended by the reply, not by the time limit (which gives the same text
    // for the zero-byte case).
    EXPECT_LT(Clock.elapsed(), 900);
    EXPECT_FALSE(F.FUDPClient->Waiting());
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();

    // Nothing more comes of this click.
    Spin(1100);
    EXPECT_EQ(F.Label5->Caption(), C.Shown);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Send, ReplyTest, ::testing::ValuesIn(ReplyCases), testnames::TCaseName());

// Errors the socket reports during the wait go to the error display; Label5
// stays empty and the socket stays open.
TEST_F(SendTest, ReplyLongerThanTheBufferIsAnError) {
    TForm1& F = Create();
    AimAtPeer();
    std::uint16_t Source = 0;
    ASSERT_TRUE(SendAndReceive(&Source).has_value());
    ASSERT_TRUE(Peer.SendTo(Source, TBytes(8193, 'a')));
    ASSERT_TRUE(WaitUntil([&] { return !Errors.isEmpty(); }));
    EXPECT_EQ(Errors, QStringList{QStringLiteral("Socket Error # %1\nMessage too long.").arg(EMSGSIZE)});
    EXPECT_EQ(F.Label5->Caption(), QString());
    EXPECT_FALSE(F.FUDPClient->Waiting());
    EXPECT_TRUE(F.FUDPClient->Active());
    Spin(1100);
    EXPECT_EQ(F.Label5->Caption(), QString()) << "no no-reply text after the error";
    EXPECT_EQ(Errors.size(), 1);
}

// A destination port that nobody holds. Linux does not report the
// system's "port unreachable" answer on a socket that was never connected,
// so the wait simply runs out.
TEST_F(SendTest, UnreachablePortEndsAsNoReply) {
    TForm1& F = Create();
    std::uint16_t Closed;
    {
        TPeer Gone(AF_INET);
        ASSERT_TRUE(Gone.Ok());
        Closed = Gone.Port();
    }
    AimAt(QStringLiteral("127.0.0.1"), QString::number(Closed));
    F.SendButton->click();
    ASSERT_TRUE(WaitUntil([&] { return !Errors.isEmpty() || !F.Label5->Caption().isEmpty(); }));
#ifdef __linux__
    EXPECT_EQ(F.Label5->Caption(), NoReply);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
#else
    // Systems that report it show the socket error and leave Label5 empty.
    if (!Errors.isEmpty()) {
        EXPECT_EQ(Errors,
                  QStringList{QStringLiteral("Socket Error # %1\nConnection reset by peer.").arg(ECONNREFUSED)});
        EXPECT_EQ(F.Label5->Caption(), QString());
    }
#endif
    EXPECT_TRUE(F.FUDPClient->Active());
}

// The client's receive time-out is the one length of the wait: the wait ends
// after it and the no-reply text names it.
TEST_F(SendTest, WaitLastsTheClientsReceiveTimeout) {
    TForm1& F = Create();
    TPeer Silent(AF_INET);
    ASSERT_TRUE(Silent.Ok());
    F.FUDPClient->SetReceiveTimeout(150);
    AimAt(QStringLiteral("127.0.0.1"), QString::number(Silent.Port()));
    F.SendButton->click();
    ASSERT_TRUE(WaitUntil([&] { return !F.Label5->Caption().isEmpty(); }, 900))
        << "the wait must end well before the default second";
    EXPECT_EQ(F.Label5->Caption(), QStringLiteral("No response received after 150 millseconds."));
}

// Port text above 65535 sends to its low 16 bits; the caption shows the text.
TEST_F(SendTest, PortTextAboveSixteenBitsSendsToItsLowBits) {
    TPeer Low(AF_INET, 4464);
    if (!Low.Ok()) GTEST_SKIP() << "port 4464 on 127.0.0.1 is taken";
    TForm1& F = Create();
    AimAt(QStringLiteral("localhost"), QStringLiteral("70000"));
    F.SendButton->click();
    const auto Received = Low.Receive();
    ASSERT_TRUE(Received.has_value());
    EXPECT_EQ(ToHex(*Received), ToHex(OneStringBundle("/test", "foo bar")));
    EXPECT_EQ(F.FUDPClient->Port(), 4464);
    EXPECT_EQ(F.GroupBox2->title(), QStringLiteral("OSC Client - 70000"));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

// ---------------------------------------------------------------------------
// Errors of the click itself. Before each, a completed send left a socket
// open and a result in Label5.

struct TClickErrorCase {
    const char* Name;
    const char* Host;
    const char* PortText;
    const char* Error;  // exact, or only its end after "Socket Error # <n>"
    bool SocketError;
};

void PrintTo(const TClickErrorCase& C, std::ostream* Out) { *Out << C.Name; }

const TClickErrorCase ClickErrorCases[] = {
    {"EmptyPort", "elsewhere", "", "'' is not a valid integer value.", false},
    {"LettersInPort", "elsewhere", "x1", "'x1' is not a valid integer value.", false},
    {"SignOnlyPort", "elsewhere", "-", "'-' is not a valid integer value.", false},
    {"IPv6Loopback", "::1", "PEER", "\nHost not found.", true},
    {"UnknownHost", "no-such-host.invalid", "PEER", "\nHost not found.", true},
    {"EmptyHost", "", "PEER", "\nHost not found.", true},
};

class ClickErrorTest : public SendTest, public ::testing::WithParamInterface<TClickErrorCase> {};

TEST_P(ClickErrorTest, ShownAndStateLeftBehind) {
    const TClickErrorCase& C = GetParam();
    TForm1& F = Create();
    AimAtPeer();
    std::uint16_t Source = 0;
    ASSERT_TRUE(SendAndReceive(&Source).has_value());
    ASSERT_TRUE(Peer.SendTo(Source, Hex("6F 6B")));
    ASSERT_TRUE(WaitUntil([&] { return F.Label5->Caption() == QStringLiteral("Rcvd: ok"); }));
    const QString CaptionBefore = F.GroupBox2->title();

    const QString PortText = QString::fromUtf8(C.PortText) == QStringLiteral("PEER") ? QString::number(Peer.Port())
                                                                                     : QString::fromUtf8(C.PortText);
    AimAt(QString::fromUtf8(C.Host), PortText);
    F.SendButton->click();

    ASSERT_EQ(Errors.size(), 1);
    if (C.SocketError) {
        EXPECT_TRUE(Errors[0].startsWith(QStringLiteral("Socket Error # "))) << Errors[0].toStdString();
        EXPECT_TRUE(Errors[0].endsWith(QString::fromUtf8(C.Error))) << Errors[0].toStdString();
        EXPECT_EQ(F.GroupBox2->title(), QStringLiteral("OSC Client - ") + PortText) << "caption set before the send";
    } else {
        EXPECT_EQ(Errors[0], QString::fromUtf8(C.Error));
        EXPECT_EQ(F.GroupBox2->title(), CaptionBefore);
        EXPECT_EQ(F.FUDPClient->Port(), Peer.Port()) << "port unchanged";
    }
    EXPECT_EQ(F.Label5->Caption(), QString());
    EXPECT_EQ(F.FUDPClient->Host(), QString::fromUtf8(C.Host)) << "the host is taken before the port";
    EXPECT_FALSE(F.FUDPClient->Active()) << "the earlier socket is closed and no new one opened";
    EXPECT_FALSE(F.FUDPClient->Waiting());

    // Nothing was sent and nothing more happens.
    EXPECT_FALSE(Peer.Receive(nullptr, 300).has_value());
    Spin(1100);
    EXPECT_EQ(F.Label5->Caption(), QString());
    EXPECT_EQ(Errors.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Send, ClickErrorTest, ::testing::ValuesIn(ClickErrorCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Input during the wait.

// A second click closes the first socket: the first wait is abandoned
// without a word, a late reply to it is never shown, and the second click
// shows only its own result.
TEST_F(SendTest, SecondClickAbandonsTheFirstWait) {
    TForm1& F = Create();
    AimAtPeer();
    std::uint16_t First = 0;
    ASSERT_TRUE(SendAndReceive(&First).has_value());
    ASSERT_TRUE(F.FUDPClient->Waiting());
    // The second click comes well inside the first wait, so that the first
    // wait's time limit passes while the second is still waiting.
    Spin(500);

    std::uint16_t Second = 0;
    F.SendArgumentsEdit->setText(QStringLiteral("second"));
    const auto Received = SendAndReceive(&Second);
    ASSERT_TRUE(Received.has_value());
    EXPECT_EQ(ToHex(*Received), ToHex(OneStringBundle("/test", "second")));
    EXPECT_EQ(F.Label5->Caption(), QString());
    ASSERT_TRUE(F.FUDPClient->Waiting());
    EXPECT_EQ(Second, F.FUDPClient->LocalPort());

    // A reply to the first socket goes nowhere: it is closed (unless the
    // system handed the same port out again).
    if (First != Second) Peer.SendTo(First, Hex("6C 61 74 65"));  // "late"
    // The first wait would have ended by now; it ends without a word.
    Spin(600);
    EXPECT_EQ(F.Label5->Caption(), QString());
    EXPECT_TRUE(F.FUDPClient->Waiting());

    ASSERT_TRUE(Peer.SendTo(Second, Hex("32 6E 64")));  // "2nd"
    ASSERT_TRUE(WaitUntil([&] { return F.Label5->Caption() == QStringLiteral("Rcvd: 2nd"); }))
        << "Label5: " << F.Label5->Caption().toStdString();
    Spin(1100);
    EXPECT_EQ(F.Label5->Caption(), QStringLiteral("Rcvd: 2nd"));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

// Change restarts the server and leaves the client's wait alone.
TEST_F(SendTest, ChangeDuringTheWaitLeavesItRunning) {
    TForm1& F = Create();
    AimAtPeer();
    std::uint16_t Source = 0;
    ASSERT_TRUE(SendAndReceive(&Source).has_value());

    const std::uint16_t NewPort = FreeUdpPort();
    ASSERT_NE(NewPort, 0);
    F.Edit3->setText(QString::number(NewPort));
    F.Button1->click();
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
    EXPECT_EQ(F.FUDPServer->BoundPortIPv4(), NewPort);
    EXPECT_TRUE(F.FUDPClient->Waiting());
    EXPECT_EQ(F.FUDPClient->LocalPort(), Source);

    ASSERT_TRUE(Peer.SendTo(Source, Hex("6F 6B")));
    ASSERT_TRUE(WaitUntil([&] { return F.Label5->Caption() == QStringLiteral("Rcvd: ok"); }));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

// Closing or destroying the window during a wait: the client goes with the
// window, no handler of the wait runs afterwards, nothing crashes.
struct TCloseCase {
    const char* Name;
    bool CloseFirst;  // a close request before the window is destroyed
};

void PrintTo(const TCloseCase& C, std::ostream* Out) { *Out << C.Name; }

class CloseDuringWaitTest : public SendTest, public ::testing::WithParamInterface<TCloseCase> {};

TEST_P(CloseDuringWaitTest, NoCallbackAfterwards) {
    TForm1& F = Create();
    F.show();
    AimAtPeer();
    std::uint16_t Source = 0;
    ASSERT_TRUE(SendAndReceive(&Source).has_value());
    QPointer<Platform::TUDPClient> Client(F.FUDPClient);
    ASSERT_TRUE(Client->Waiting());

    if (GetParam().CloseFirst) {
        EXPECT_TRUE(F.close());
        EXPECT_FALSE(Client->Active()) << "the close stops the client";
        EXPECT_FALSE(Client->Waiting());
        EXPECT_TRUE(ReadSettings().contains("CPort=" + QByteArray::number(Peer.Port())));
    }
    Form.reset();
    EXPECT_TRUE(Client.isNull()) << "the client dies with its window";

    // A reply and the time limit both pass with no window to show them.
    Peer.SendTo(Source, Hex("6F 6B"));
    Spin(1300);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Send, CloseDuringWaitTest,
                         ::testing::Values(TCloseCase{"CloseThenDestroy", true}, TCloseCase{"DestroyOnly", false}),
                         testnames::TCaseName());

}  // namespace
