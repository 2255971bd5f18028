// The console's UDP client and server against plain sockets on the loopback
// addresses. Every port is chosen by the system; every wait is bounded.
#include "loopback_peer.h"
#include "TestNames.h"

#include "platform/UDPSockets.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Platform;
using namespace Loopback;

namespace {

// WaitUntil looks at its condition before the clock, so a wait that succeeds returns as soon as
// the event is seen. The full ten seconds are spent only when something has already gone wrong.
constexpr int kWaitMs = 10000;  // upper bound of every wait for an event

// Copies the characters one for one, without a closing zero, so an empty text gives an empty
// buffer.
TIdBytes Bytes(const std::string& Text) { return TIdBytes(Text.begin(), Text.end()); }

// Data is an own copy made with an explicit length: it outlives the callback that delivered it,
// and zero bytes inside a datagram are kept.
struct TReceived {
    std::string Data;
    TIdSocketHandle Binding;
};

// A running server on a system-chosen port that records what it is given.
class ServerTest : public ::testing::Test {
protected:
    // The port and the handler are set before SetActive(true). With port 0 the system picks a free
    // one, so the real number must be read back through BoundPortIPv4(), and with the handler
    // already in place no datagram can come in unrecorded. A failed assertion here keeps the test
    // body from running.
    void SetUp() override {
        Server = std::make_unique<TUDPServer>();
        Server->SetDefaultPort(0);
        Server->OnUDPRead = [this](const TIdBytes& Data, const TIdSocketHandle& Binding) {
            // Recording comes before Then, so a Then that looks at Received already finds the
            // current datagram in it. It also means that a Then that throws does not lose the
            // record.
            Received.push_back({std::string(Data.begin(), Data.end()), Binding});
            if (Then) Then(Data);
        };
        Server->SetActive(true);
        ASSERT_TRUE(Server->Active());
        ASSERT_NE(Server->BoundPortIPv4(), 0);
    }

    // The two ports are asked for separately, because with a system-chosen port nothing here
    // requires both families to get the same number.
    std::uint16_t PortFor(int Family) const {
        return Family == AF_INET ? Server->BoundPortIPv4() : Server->BoundPortIPv6();
    }

    std::unique_ptr<TUDPServer> Server;
    std::vector<TReceived> Received;
    // It runs inside OnUDPRead, so an exception it throws goes on into the server. It stays empty
    // unless a test sets it.
    std::function<void(const TIdBytes&)> Then;  // runs after recording
};

class ServerFamilyTest : public ServerTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        // The skip has to come before the base SetUp: GTEST_SKIP returns from this function, so no
        // server is started, and GoogleTest leaves out the test body.
        if (GetParam() == AF_INET6 && !HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 here";
        ServerTest::SetUp();
        // The base SetUp insists only on the IPv4 port, because a machine without IPv6 is
        // acceptable to the other tests. Here a missing IPv6 socket would make the test
        // meaningless.
        if (GetParam() == AF_INET6) {
            ASSERT_NE(Server->BoundPortIPv6(), 0);
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Errors

TEST(UDPErrors, Texts) {
    // The message is the number, a line feed and the text handed in. With an empty text the line
    // feed still remains, as the case with 12345 shows.
    EXPECT_STREQ(EIdSocketError(111, "Connection reset by peer.").what(),
                 "Socket Error # 111\nConnection reset by peer.");
    EXPECT_EQ(EIdSocketError(111, "x").LastError(), 111);
    EXPECT_STREQ(EIdSocketError(12345, "").what(), "Socket Error # 12345\n");
    EXPECT_STREQ(EIdCouldNotBindSocket().what(), "Could not bind socket. Address and port are already in use.");
    EXPECT_STREQ(EIdPackageSizeTooBig().what(), "Package Size Too Big.");
    EXPECT_STREQ(EIdNotAllBytesSent().what(), "Not all bytes sent.");
}

// ---------------------------------------------------------------------------
// Ports keep their low 16 bits

struct TPortCase {
    // Wider than a port, so that the table can hold negative values and values above 65535.
    std::int64_t Given;
    std::uint16_t Kept;
};

class PortBits : public ::testing::TestWithParam<TPortCase> {};

TEST_P(PortBits, ServerAndClientKeepLow16Bits) {
    TUDPServer Server;
    // Read before the setter runs, so this is the port a new server starts with. Neither object is
    // activated in this test, so no socket is bound to any of the listed ports.
    EXPECT_EQ(Server.DefaultPort(), 4444);
    Server.SetDefaultPort(GetParam().Given);
    EXPECT_EQ(Server.DefaultPort(), GetParam().Kept);
    TUDPClient Client;
    Client.SetPort(GetParam().Given);
    EXPECT_EQ(Client.Port(), GetParam().Kept);
}

// The kept value is the given one modulo 65536: 70000 - 65536 = 4464, 65536 becomes 0, -1 has all
// bits set and becomes 65535, and 2147483647 is 0x7FFFFFFF, whose low half is 0xFFFF, again 65535.
INSTANTIATE_TEST_SUITE_P(Cases, PortBits,
                         ::testing::Values(TPortCase{70000, 4464}, TPortCase{4444, 4444}, TPortCase{65535, 65535},
                                           TPortCase{65536, 0}, TPortCase{0, 0}, TPortCase{-1, 65535},
                                           TPortCase{2147483647, 65535}),
                         testnames::NameBy([](const TPortCase& C) { return "Port" + testnames::NamePart(C.Given); }));

// Port 0 is how both classes report that they hold no socket, and later tests depend on that. The
// buffer size of 8192 is the limit that the size tests probe from both sides.
TEST(UDPDefaults, Settings) {
    TUDPClient Client;
    EXPECT_EQ(Client.ReceiveTimeout(), 1000);
    EXPECT_EQ(Client.BufferSize(), 8192);
    EXPECT_FALSE(Client.Active());
    EXPECT_EQ(Client.LocalPort(), 0);
    TUDPServer Server;
    EXPECT_EQ(Server.BufferSize(), 8192);
    EXPECT_FALSE(Server.Active());
    EXPECT_EQ(Server.BoundPortIPv4(), 0);
}

// ---------------------------------------------------------------------------
// Server

TEST_P(ServerFamilyTest, DeliversInOrderWithSender) {
    TPeer Peer(GetParam());
    ASSERT_TRUE(Peer.Ok());
    const std::vector<std::string> Sent = {"first", "second", "third", "fourth", "fifth"};
    for (const auto& S : Sent) EXPECT_TRUE(Peer.SendTo(PortFor(GetParam()), S));
    // The comparison is >= and not ==, so that a surplus datagram ends the wait and then fails the
    // exact count below, instead of running into the time limit.
    ASSERT_TRUE(WaitUntil([&] { return Received.size() >= Sent.size(); }, kWaitMs));
    // Leaves a duplicate or stray datagram 50 ms to show up before the exact count is checked.
    Spin(50);
    ASSERT_EQ(Received.size(), Sent.size());
    for (std::size_t I = 0; I < Sent.size(); ++I) {
        EXPECT_EQ(Received[I].Data, Sent[I]);
        EXPECT_EQ(Received[I].Binding.PeerPort, Peer.Port());
        // IPVersion holds the plain number 4 or 6, not the AF_INET or AF_INET6 constant.
        EXPECT_EQ(Received[I].Binding.IPVersion, GetParam() == AF_INET ? 4 : 6);
        EXPECT_EQ(Received[I].Binding.PeerIP, GetParam() == AF_INET ? QString("127.0.0.1") : QString("::1"));
    }
}

// More datagrams than one read batch takes: all arrive, in order.
TEST_P(ServerFamilyTest, DeliversALongRunInOrder) {
    TPeer Peer(GetParam());
    ASSERT_TRUE(Peer.Ok());
    const int Count = 200;
    for (int I = 0; I < Count; ++I) EXPECT_TRUE(Peer.SendTo(PortFor(GetParam()), std::to_string(I)));
    // Must be an ASSERT: the loop below indexes Received up to Count - 1 and would read past its
    // end if fewer datagrams had come.
    ASSERT_TRUE(WaitUntil([&] { return Received.size() >= static_cast<std::size_t>(Count); }, kWaitMs));
    for (int I = 0; I < Count; ++I) EXPECT_EQ(Received[I].Data, std::to_string(I));
}

INSTANTIATE_TEST_SUITE_P(Families, ServerFamilyTest, ::testing::Values(AF_INET, AF_INET6),
                         testnames::NameBy([](int Family) { return Family == AF_INET ? "IPv4" : "IPv6"; }));

struct TSizeCase {
    std::size_t Size;
    bool Delivered;
};

class ServerSizeTest : public ServerTest, public ::testing::WithParamInterface<TSizeCase> {};

// Each datagram is followed by a marker; once the marker is in, the datagram
// before it has either been delivered or dropped.
TEST_P(ServerSizeTest, DeliversUpTo8192Bytes) {
    TPeer Peer(AF_INET);
    ASSERT_TRUE(Peer.Ok());
    std::string Data(GetParam().Size, '\0');
    // The pattern makes lost, shifted or swapped bytes visible, which a constant fill would hide.
    // The cast keeps the low byte: index 0 gives 1, index 1 gives 8, index 37 gives 260, kept as
    // 4. Because 7 is odd, the values repeat only after 256 bytes.
    for (std::size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<char>(I * 7 + 1);
    EXPECT_TRUE(Peer.SendTo(Server->BoundPortIPv4(), Data));
    EXPECT_TRUE(Peer.SendTo(Server->BoundPortIPv4(), "marker"));
    // The last record is checked, not a count, so the same wait serves both outcomes. No listed
    // size is six bytes, so the datagram itself cannot be mistaken for the marker.
    ASSERT_TRUE(WaitUntil([&] { return !Received.empty() && Received.back().Data == "marker"; }, kWaitMs));
    if (GetParam().Delivered) {
        ASSERT_EQ(Received.size(), 2u);
        EXPECT_EQ(Received[0].Data, Data);
    } else {
        // Only the marker was recorded, so an oversized datagram is dropped whole and not handed
        // over cut to 8192 bytes.
        EXPECT_EQ(Received.size(), 1u);
    }
}

// 8192 and 8193 lie on either side of the limit. Size 0 shows that an empty datagram is delivered
// like any other and is not taken to mean that nothing was there.
INSTANTIATE_TEST_SUITE_P(Sizes, ServerSizeTest,
                         ::testing::Values(TSizeCase{0, true}, TSizeCase{1, true}, TSizeCase{8191, true},
                                           TSizeCase{8192, true}, TSizeCase{8193, false}, TSizeCase{9000, false},
                                           TSizeCase{65000, false}),
                         testnames::NameBy([](const TSizeCase& C) { return "Size" + testnames::NamePart(C.Size); }));

TEST_F(ServerTest, HandlerErrorsAreDroppedAndListeningGoesOn) {
    // The int is here because a catch of std::exception alone would let it through. The other two
    // derive from a standard exception and from the socket layer's own error type.
    const std::vector<std::function<void()>> Throwers = {
        [] { throw std::runtime_error("bad"); },
        [] { throw 42; },
        [] { throw EIdSocketError(1, "x"); },
    };
    int Calls = 0;
    Then = [&](const TIdBytes&) {
        // The index is advanced before the chosen function runs, so its throw cannot undo the
        // count. Datagrams d0 to d2 each meet a different thrower, and d3 finds none left and
        // returns normally.
        if (Calls < static_cast<int>(Throwers.size())) Throwers[Calls++]();
    };
    TPeer Peer(AF_INET);
    ASSERT_TRUE(Peer.Ok());
    for (int I = 0; I < 4; ++I) EXPECT_TRUE(Peer.SendTo(Server->BoundPortIPv4(), "d" + std::to_string(I)));
    ASSERT_TRUE(WaitUntil([&] { return Received.size() >= 4; }, kWaitMs));
    // The fourth record exists only if reading continued after all three throws.
    EXPECT_EQ(Received[3].Data, "d3");
    EXPECT_TRUE(Server->Active());
}

// A handler that runs the event loop itself (as a message box would) is
// never entered a second time before it returns.
TEST_F(ServerTest, HandlerIsNeverReentered) {
    // Depth counts the calls that are open at the moment. A call made while another is still
    // running would raise it to 2, and MaxDepth keeps that peak after both have returned.
    int Depth = 0, MaxDepth = 0;
    bool Nested = false;
    Then = [&](const TIdBytes&) {
        ++Depth;
        MaxDepth = std::max(MaxDepth, Depth);
        // Only the first call runs the event loop. The flag is set before Spin, so that a nested
        // call, if one came, would be counted but would not spin in turn.
        if (!Nested) {
            Nested = true;
            Spin(200);
        }
        --Depth;
    };
    TPeer Peer4(AF_INET);
    ASSERT_TRUE(Peer4.Ok());
    // Everything is sent before the event loop first runs, so the remaining datagrams are already
    // waiting when the first handler spins.
    for (int I = 0; I < 5; ++I) EXPECT_TRUE(Peer4.SendTo(Server->BoundPortIPv4(), "v4-" + std::to_string(I)));
    int Expected = 5;
    // The IPv6 datagrams come in through the server's other port, so the test also covers a call
    // for one family arriving while a handler for the other is still open.
    if (HasIPv6Loopback() && Server->BoundPortIPv6() != 0) {
        TPeer Peer6(AF_INET6);
        for (int I = 0; I < 5; ++I) EXPECT_TRUE(Peer6.SendTo(Server->BoundPortIPv6(), "v6-" + std::to_string(I)));
        Expected = 10;
    }
    ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(Received.size()) >= Expected; }, kWaitMs));
    EXPECT_EQ(MaxDepth, 1);
    // Order is checked within IPv4 only, since nothing fixes how the two families interleave. The
    // rfind call with position 0 is a test for the prefix.
    std::vector<std::string> V4;
    for (const auto& R : Received)
        if (R.Data.rfind("v4-", 0) == 0) V4.push_back(R.Data);
    EXPECT_EQ(V4, (std::vector<std::string>{"v4-0", "v4-1", "v4-2", "v4-3", "v4-4"}));
}

enum class TInHandler { Stop, Restart, Destroy };

class ServerHandlerActionTest : public ServerTest, public ::testing::WithParamInterface<TInHandler> {};

// The handler stops, restarts or destroys the server while more datagrams
// of the same batch are waiting.
TEST_P(ServerHandlerActionTest, HandlerMayChangeTheServer) {
    Then = [&](const TIdBytes&) {
        // Acts on the first datagram only. In the Restart case the later "after" is the second
        // record, and it must not restart the server again.
        if (Received.size() != 1) return;
        switch (GetParam()) {
            case TInHandler::Stop: Server->SetActive(false); break;
            case TInHandler::Restart:
                Server->SetActive(false);
                Server->SetActive(true);
                break;
            // The server is destroyed while it is still calling this handler. Neither this
            // function nor the one set in SetUp touches Server or Data afterwards, and both must
            // stay that way.
            case TInHandler::Destroy: Server.reset(); break;
        }
    };
    TPeer Peer(AF_INET);
    ASSERT_TRUE(Peer.Ok());
    // All five are sent before the event loop runs, so q1 to q4 are already queued when the
    // handler acts on q0.
    for (int I = 0; I < 5; ++I) EXPECT_TRUE(Peer.SendTo(Server->BoundPortIPv4(), "q" + std::to_string(I)));
    ASSERT_TRUE(WaitUntil([&] { return !Received.empty(); }, kWaitMs));
    // Gives the four remaining datagrams time to be delivered wrongly. Without it the count below
    // would be checked too early to mean anything.
    Spin(100);
    ASSERT_EQ(Received.size(), 1u) << "datagrams of a closed socket were delivered";
    if (GetParam() == TInHandler::Stop) {
        EXPECT_FALSE(Server->Active());
    }
    if (GetParam() == TInHandler::Restart) {
        ASSERT_TRUE(Server->Active());
        // The port is read again, because the default port is still 0 and the restarted server may
        // have been given another number.
        EXPECT_TRUE(Peer.SendTo(Server->BoundPortIPv4(), "after"));
        ASSERT_TRUE(WaitUntil([&] { return Received.size() == 2; }, kWaitMs));
        EXPECT_EQ(Received[1].Data, "after");
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, ServerHandlerActionTest,
                         ::testing::Values(TInHandler::Stop, TInHandler::Restart, TInHandler::Destroy),
                         testnames::NameBy([](TInHandler Action) {
                             switch (Action) {
                                 case TInHandler::Stop: return "Stop";
                                 case TInHandler::Restart: return "Restart";
                                 case TInHandler::Destroy: return "Destroy";
                             }
                             // Reached only by a value outside the enumeration. It gives the
                             // function a return value on every path.
                             return "Unknown";
                         }));

TEST_F(ServerTest, StopReleasesThePortsAndRestartListensAgain) {
    // Both numbers are saved now, because they read 0 once the server has stopped.
    const std::uint16_t Port4 = Server->BoundPortIPv4();
    const std::uint16_t Port6 = Server->BoundPortIPv6();
    // Shows first that the probe reports a port in use, so that its later "free" answer carries
    // weight.
    EXPECT_FALSE(UdpPortFree(AF_INET, Port4));
    Server->SetActive(false);
    EXPECT_FALSE(Server->Active());
    EXPECT_EQ(Server->BoundPortIPv4(), 0);
    EXPECT_EQ(Server->BoundPortIPv6(), 0);
    EXPECT_TRUE(UdpPortFree(AF_INET, Port4));
    if (Port6 != 0) {
        EXPECT_TRUE(UdpPortFree(AF_INET6, Port6));
    }
    Server->SetActive(false);  // stopping a stopped server does nothing

    // With a fixed port instead of 0, both families must use that same number, so an IPv6 socket,
    // if there is one, is expected on Port4 as well.
    Server->SetDefaultPort(Port4);
    Server->SetActive(true);
    EXPECT_EQ(Server->BoundPortIPv4(), Port4);
    if (Server->BoundPortIPv6() != 0) {
        EXPECT_EQ(Server->BoundPortIPv6(), Port4);
    }
    TPeer Peer(AF_INET);
    EXPECT_TRUE(Peer.SendTo(Port4, "again"));
    ASSERT_TRUE(WaitUntil([&] { return !Received.empty(); }, kWaitMs));
    EXPECT_EQ(Received[0].Data, "again");
}

TEST_F(ServerTest, SecondServerOnATakenPortFailsAndHoldsNothing) {
    const std::uint16_t Port = Server->BoundPortIPv4();
    TUDPServer Second;
    Second.SetDefaultPort(Port);
    try {
        Second.SetActive(true);
        // Reached only when the bind succeeds. An exception of another type is not caught below
        // and fails the test too.
        FAIL() << "bound a taken port";
    } catch (const EIdCouldNotBindSocket& E) {
        EXPECT_STREQ(E.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(Second.Active());
    EXPECT_EQ(Second.BoundPortIPv4(), 0);
    EXPECT_EQ(Second.BoundPortIPv6(), 0);
    // The first server has to let go before the probes: if the port were still taken after this,
    // the second server would be the one holding it.
    Server->SetActive(false);
    EXPECT_TRUE(UdpPortFree(AF_INET, Port));
    if (HasIPv6Loopback()) {
        EXPECT_TRUE(UdpPortFree(AF_INET6, Port));
    }
    // The first one's port can now be taken by the second.
    Second.SetActive(true);
    EXPECT_EQ(Second.BoundPortIPv4(), Port);
}

// The IPv4 bind succeeds, the IPv6 one fails: the IPv4 socket is closed again.
TEST(UDPServerBind, FailedIPv6BindReleasesTheIPv4Socket) {
    if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 here";
    // Holding the port on the IPv6 side alone leaves the IPv4 bind free to succeed, which is what
    // brings the server to the half-open state under test.
    TPeer Holder(AF_INET6, 0, /*Wildcard=*/true);
    ASSERT_TRUE(Holder.Ok());
    const std::uint16_t Port = Holder.Port();
    // The number was chosen for IPv6 only, so an unrelated program may have its IPv4 side. The
    // IPv4 bind would then fail first and the release would not be exercised.
    if (!UdpPortFree(AF_INET, Port)) GTEST_SKIP() << "IPv4 side of the port is in use";
    TUDPServer Server;
    Server.SetDefaultPort(Port);
    EXPECT_THROW(Server.SetActive(true), EIdCouldNotBindSocket);
    EXPECT_FALSE(Server.Active());
    // Server still exists here, so the port is free because the failed start closed the socket and
    // not because a destructor did.
    EXPECT_TRUE(UdpPortFree(AF_INET, Port));
}

// ---------------------------------------------------------------------------
// Client: sending

class ClientHostTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ClientHostTest, SendsToIPv4Loopback) {
    TPeer Peer(AF_INET);
    ASSERT_TRUE(Peer.Ok());
    TUDPClient Client;
    Client.SetHost(QString::fromUtf8(GetParam()));
    Client.SetPort(Peer.Port());
    const std::string Data = "hello";
    Client.SendBuffer(Bytes(Data));
    // The client was never activated by hand: the send itself opened the socket.
    EXPECT_TRUE(Client.Active());
    std::uint16_t From = 0;
    const auto Got = Peer.ReceiveText(&From, kWaitMs);
    ASSERT_TRUE(Got.has_value());
    EXPECT_EQ(*Got, Data);
    EXPECT_EQ(From, Client.LocalPort());
}

// These all have to reach 127.0.0.1. The name is matched without regard to case, and zero-padded
// parts of an address are accepted.
INSTANTIATE_TEST_SUITE_P(Hosts, ClientHostTest,
                         ::testing::Values("localhost", "LOCALHOST", "LocalHost", "127.0.0.1", "127.000.000.001"),
                         testnames::TValueName());

class ClientBadHostTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ClientBadHostTest, FailsWithHostNotFoundAndOpensNothing) {
    TUDPClient Client;
    Client.SetHost(QString::fromUtf8(GetParam()));
    Client.SetPort(9);
    try {
        Client.SendBuffer(Bytes("x"));
        FAIL() << "sent to " << GetParam();
    } catch (const EIdSocketError& E) {
        const std::string Text = E.what();
        // The error number depends on how the lookup failed, so the expected start is built from
        // LastError() instead of being fixed. Only the closing text is the same for every host.
        EXPECT_EQ(Text.rfind("Socket Error # " + std::to_string(E.LastError()) + "\n", 0), 0u) << Text;
        EXPECT_TRUE(Text.ends_with("\nHost not found.")) << Text;
    }
    // The host is resolved before a socket is opened. An oversized datagram is different: that
    // failure leaves the client active.
    EXPECT_FALSE(Client.Active());
}

// "::1" is a valid address but not an IPv4 one, and the address with a trailing space shows that
// the host is not trimmed.
INSTANTIATE_TEST_SUITE_P(Hosts, ClientBadHostTest,
                         ::testing::Values("::1", "no-such-host.invalid", "", "localhost.invalid", "127.0.0.1 "),
                         testnames::TValueName());

TEST(UDPClientSend, EmptyBufferIsOneEmptyDatagram) {
    TPeer Peer(AF_INET);
    ASSERT_TRUE(Peer.Ok());
    TUDPClient Client;
    Client.SetHost("127.0.0.1");
    Client.SetPort(Peer.Port());
    Client.SendBuffer({});
    Client.SendBuffer(Bytes("next"));
    // An empty optional would mean that nothing came within the limit, so it differs from an empty
    // text. Had the first send been skipped, "next" would turn up here.
    EXPECT_EQ(Peer.ReceiveText(nullptr, kWaitMs), std::optional<std::string>(""));
    EXPECT_EQ(Peer.ReceiveText(nullptr, kWaitMs), std::optional<std::string>("next"));
}

TEST(UDPClientSend, TooBigForOneDatagram) {
    TPeer Peer(AF_INET);
    ASSERT_TRUE(Peer.Ok());
    TUDPClient Client;
    Client.SetHost("127.0.0.1");
    Client.SetPort(Peer.Port());
    // An IPv4 datagram carries at most 65535 - 20 - 8 = 65507 bytes of data, so 70000 cannot be
    // sent whatever the buffer settings are.
    EXPECT_THROW(Client.SendBuffer(TIdBytes(70000, 1)), EIdPackageSizeTooBig);
    EXPECT_TRUE(Client.Active());  // the socket was opened before the send failed
}

// ---------------------------------------------------------------------------
// Client: waiting for a reply

namespace {

// Calls is shared by both handlers, so a value of 1 proves that exactly one of them ran, once.
// Text without a value means that the Done handler did not run, while an empty Text means that it
// ran with nothing to report.
struct TOutcome {
    int Calls = 0;
    std::optional<QString> Text;
    std::optional<std::string> Error;
};

// Starts a wait that records its outcome.
void Wait(TUDPClient& Client, int TimeoutMs, TOutcome& Outcome) {
    Client.ReceiveStringAsync(
        TimeoutMs,
        [&Outcome](const QString& Text) {
            ++Outcome.Calls;
            Outcome.Text = Text;
        },
        [&Outcome](const std::exception& E) {
            ++Outcome.Calls;
            Outcome.Error = E.what();
        });
}

}  // namespace

// Starts from a client that has already sent once: its socket is open, its port is known, and the
// peer has taken "request" out of its queue, so a later ReceiveText sees only what the test itself
// sends.
class ClientReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Peer.Ok());
        Client = std::make_unique<TUDPClient>();
        Client->SetHost("127.0.0.1");
        Client->SetPort(Peer.Port());
        Client->SendBuffer(Bytes("request"));
        ASSERT_TRUE(Peer.ReceiveText(&ClientPort, kWaitMs).has_value());
        ASSERT_EQ(ClientPort, Client->LocalPort());
    }

    TPeer Peer{AF_INET};
    std::unique_ptr<TUDPClient> Client;
    std::uint16_t ClientPort = 0;
    TOutcome Outcome;
};

// One of Text and Error is set in each case. The other stays without a value, and the test
// compares both, so the wrong handler running is noticed.
struct TReplyCase {
    const char* Name;
    std::string Reply;
    std::optional<QString> Text;       // expected Done text
    std::optional<std::string> Error;  // expected Failed text
};

class ClientReplyCases : public ClientReplyTest, public ::testing::WithParamInterface<TReplyCase> {};

// The wait's time limit is far longer than the bound of the test's own wait,
// so an answer here cannot come from the timer.
TEST_P(ClientReplyCases, ReplyEndsTheWaitAtOnce) {
    Wait(*Client, 60000, Outcome);
    EXPECT_TRUE(Client->Waiting());
    EXPECT_TRUE(Peer.SendTo(ClientPort, GetParam().Reply));
    ASSERT_TRUE(WaitUntil([&] { return Outcome.Calls > 0; }, kWaitMs));
    // A second outcome for the same wait would arrive in this time and push Calls to 2.
    Spin(50);
    EXPECT_EQ(Outcome.Calls, 1);
    EXPECT_FALSE(Client->Waiting());
    EXPECT_EQ(Outcome.Text, GetParam().Text);
    EXPECT_EQ(Outcome.Error, GetParam().Error);
    // Holds for the failed case too: a reply that is too long ends the wait but leaves the socket
    // open.
    EXPECT_TRUE(Client->Active());
}

// "InvalidUtf8" is written as two literals because b is a hex digit and would otherwise join the
// \xFF escape. Its bad byte becomes U+FFFD. A reply of 8192 bytes arrives whole, while 8193 is
// reported as an error and not cut short. The number in that text comes from EMSGSIZE, which
// differs between platforms.
INSTANTIATE_TEST_SUITE_P(
    Replies, ClientReplyCases,
    ::testing::Values(TReplyCase{"Ok", "ok", QString("ok"), std::nullopt},
                      TReplyCase{"Empty", "", QString(""), std::nullopt},
                      TReplyCase{"Utf8", "gr\xC3\xBC\xC3\x9F", QString::fromUtf8("gr\xC3\xBC\xC3\x9F"), std::nullopt},
                      TReplyCase{"InvalidUtf8",
                                 "a\xFF"
                                 "b",
                                 QString::fromUtf16(u"a\uFFFDb"), std::nullopt},
                      TReplyCase{"Exactly8192", std::string(8192, 'x'), QString(8192, QChar('x')), std::nullopt},
                      TReplyCase{"Over8192", std::string(8193, 'x'), std::nullopt,
                                 "Socket Error # " + std::to_string(EMSGSIZE) + "\nMessage too long."}),
    testnames::TCaseName());

TEST_F(ClientReplyTest, ReplyFromAnotherSocketCounts) {
    // The client sent its request to Peer only, yet it does not compare the sender of a reply with
    // that address.
    TPeer Other(AF_INET);
    ASSERT_TRUE(Other.Ok());
    Wait(*Client, 60000, Outcome);
    EXPECT_TRUE(Other.SendTo(ClientPort, "from elsewhere"));
    ASSERT_TRUE(WaitUntil([&] { return Outcome.Calls > 0; }, kWaitMs));
    EXPECT_EQ(Outcome.Text, QString("from elsewhere"));
}

TEST_F(ClientReplyTest, NoReplyEndsWithEmptyTextAfterTheTimeLimit) {
    Wait(*Client, 300, Outcome);
    ASSERT_TRUE(WaitUntil([&] { return Outcome.Calls > 0; }, kWaitMs));
    Spin(100);
    EXPECT_EQ(Outcome.Calls, 1);
    // Running out of time is reported through the Done handler and not as an error. The result
    // looks the same as an empty reply, so a caller cannot tell the two apart.
    EXPECT_EQ(Outcome.Text, QString(""));
    EXPECT_FALSE(Outcome.Error.has_value());
    EXPECT_FALSE(Client->Waiting());
}

TEST_F(ClientReplyTest, StoppingAbandonsTheWait) {
    Wait(*Client, 200, Outcome);
    Client->SetActive(false);
    EXPECT_FALSE(Client->Active());
    EXPECT_FALSE(Client->Waiting());
    EXPECT_TRUE(Peer.SendTo(ClientPort, "too late"));
    // Longer than the 200 ms limit, so both the late datagram and the expired timer have had their
    // chance to call a handler.
    Spin(500);
    EXPECT_EQ(Outcome.Calls, 0);
}

TEST_F(ClientReplyTest, DestroyingAbandonsTheWait) {
    Wait(*Client, 200, Outcome);
    // Outcome belongs to the fixture and outlives the client, so a handler called by mistake would
    // still be counted.
    Client.reset();
    EXPECT_TRUE(Peer.SendTo(ClientPort, "too late"));
    Spin(500);
    EXPECT_EQ(Outcome.Calls, 0);
}

// The handler closes or destroys the client it was called by.
TEST_F(ClientReplyTest, HandlerMayDestroyTheClient) {
    for (const bool ByReply : {true, false}) {
        SCOPED_TRACE(ByReply ? "reply" : "time limit");
        // The first pass ends with the client destroyed by its own handler, so the second pass
        // builds a new one and learns its new port.
        if (!Client) {
            Client = std::make_unique<TUDPClient>();
            Client->SetHost("127.0.0.1");
            Client->SetPort(Peer.Port());
            Client->SendBuffer(Bytes("request"));
            ASSERT_TRUE(Peer.ReceiveText(&ClientPort, kWaitMs).has_value());
        }
        int Calls = 0;
        Client->ReceiveStringAsync(
            ByReply ? 60000 : 100,
            [&](const QString&) {
                // Counted before the reset, because destroying the client may destroy this running
                // handler with it, and its captures must not be used after that.
                ++Calls;
                Client.reset();
            },
            [&](const std::exception&) { ++Calls; });
        if (ByReply) EXPECT_TRUE(Peer.SendTo(ClientPort, "bye"));
        ASSERT_TRUE(WaitUntil([&] { return Calls > 0; }, kWaitMs));
        Spin(50);
        EXPECT_EQ(Calls, 1);
        EXPECT_FALSE(Client);
    }
}

// After a stop the next send opens a new socket: a datagram left on the old
// one is gone and cannot be taken for the reply of the new send.
TEST_F(ClientReplyTest, EverySendAfterAStopUsesANewSocket) {
    // Sent while no wait is pending, so it reaches the old socket with no handler to receive it.
    EXPECT_TRUE(Peer.SendTo(ClientPort, "stale"));
    Spin(50);
    Client->SetActive(false);
    EXPECT_FALSE(Client->Active());
    EXPECT_EQ(Client->LocalPort(), 0);
    Client->SendBuffer(Bytes("second request"));
    EXPECT_TRUE(Client->Active());
    // The port is taken from the datagram itself. It is not compared with the old one, since the
    // system is free to hand out the same number again.
    std::uint16_t NewPort = 0;
    ASSERT_EQ(Peer.ReceiveText(&NewPort, kWaitMs), std::optional<std::string>("second request"));
    EXPECT_EQ(NewPort, Client->LocalPort());
    Wait(*Client, 60000, Outcome);
    EXPECT_TRUE(Peer.SendTo(NewPort, "fresh"));
    ASSERT_TRUE(WaitUntil([&] { return Outcome.Calls > 0; }, kWaitMs));
    EXPECT_EQ(Outcome.Text, QString("fresh"));
}

// A second wait replaces the first without calling the first one's handler.
TEST_F(ClientReplyTest, ANewWaitReplacesThePendingOne) {
    // Both waits have limits far beyond kWaitMs, so no timer can end either of them, and a call to
    // the first one's handler could only come from the replacement or the reply.
    TOutcome First;
    Wait(*Client, 60000, First);
    Wait(*Client, 60000, Outcome);
    EXPECT_TRUE(Peer.SendTo(ClientPort, "one"));
    ASSERT_TRUE(WaitUntil([&] { return Outcome.Calls > 0; }, kWaitMs));
    Spin(50);
    EXPECT_EQ(First.Calls, 0);
    EXPECT_EQ(Outcome.Text, QString("one"));
}

// Without a socket nothing can arrive: the wait ends by its time limit.
TEST(UDPClientWait, WithoutASocketEndsEmpty) {
    // Nothing is sent, so no socket is opened, and the wait must be ended by its timer alone.
    TUDPClient Client;
    TOutcome Outcome;
    Wait(Client, 100, Outcome);
    ASSERT_TRUE(WaitUntil([&] { return Outcome.Calls > 0; }, kWaitMs));
    EXPECT_EQ(Outcome.Text, QString(""));
}

// The server and the client together: what the client sends, the server hands over.
TEST(UDPClientServer, ClientToServer) {
    TUDPServer Server;
    Server.SetDefaultPort(0);
    std::vector<std::string> Got;
    Server.OnUDPRead = [&](const TIdBytes& D, const TIdSocketHandle&) { Got.emplace_back(D.begin(), D.end()); };
    Server.SetActive(true);
    TUDPClient Client;
    Client.SetHost("localhost");
    Client.SetPort(Server.BoundPortIPv4());
    Client.SendBuffer(Bytes("ping"));
    TOutcome Outcome;
    // Waiting for the client's time limit also runs the event loop in which the server reads, so
    // by the time the wait ends "ping" is expected to be in Got.
    Wait(Client, 300, Outcome);  // the server never answers
    ASSERT_TRUE(WaitUntil([&] { return Outcome.Calls > 0; }, kWaitMs));
    EXPECT_EQ(Got, std::vector<std::string>{"ping"});
    EXPECT_EQ(Outcome.Text, QString(""));
}
