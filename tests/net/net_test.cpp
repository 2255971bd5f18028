// The socket layer: OSC URLs and ports, the one rule for a datagram longer
// than the buffer, TCP connections and writes, interfaces and group
// addresses. Loopback only.
#include "OSCNet.h"

#include "LoopbackUdp.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

using namespace OSCNet;

// --- OSC URLs -------------------------------------------------------------

struct TUrlCase {
    const char* Name;
    const char* Text;
    // The scheme decides this: osc.udp gives Udp and osc.tcp gives Tcp.
    TTransport Transport;
    const char* Host;
    // Still text at this stage: ParseOscUrl splits the URL, while ParsePort is what turns digits
    // into a checked number.
    const char* Port;
};

const TUrlCase kUrls[] = {
    {"UdpHostPort", "osc.udp://localhost:9000/", TTransport::Udp, "localhost", "9000"},
    {"UdpNoSlash", "osc.udp://10.0.0.1:57120", TTransport::Udp, "10.0.0.1", "57120"},
    {"TcpWithPath", "osc.tcp://host:8000/a/b:c", TTransport::Tcp, "host", "8000"},
    {"AnyHost", "osc.udp://:9000", TTransport::Udp, "", "9000"},
    {"Ipv6Literal", "osc.tcp://[::1]:9000/", TTransport::Tcp, "::1", "9000"},
    {"Ipv6Group", "osc.udp://[ff02::1234]:7000", TTransport::Udp, "ff02::1234", "7000"},
    {"MulticastGroup", "osc.udp://239.1.2.3:9000", TTransport::Udp, "239.1.2.3", "9000"},
};

class UrlTest : public ::testing::TestWithParam<TUrlCase> {};

TEST_P(UrlTest, SplitsTransportHostAndPort) {
    const TUrlCase& C = GetParam();
    const TEndpointText Url = ParseOscUrl(C.Text);
    EXPECT_EQ(Url.Transport, C.Transport);
    EXPECT_EQ(Url.Host, C.Host);
    EXPECT_EQ(Url.Port, C.Port);
}

INSTANTIATE_TEST_SUITE_P(Urls, UrlTest, ::testing::ValuesIn(kUrls), testnames::TCaseName());

// Shared by the OSC and the WebSocket tables of refused URLs. Error is the whole message, so
// rewording one in the parser means changing its row here.
struct TBadCase {
    const char* Name;
    const char* Text;
    const char* Error;
};

// The hint in brackets follows the scheme that was given, osc.tcp for a TCP URL. A colon with
// nothing behind it counts as no port, the same as leaving the colon out.
const TBadCase kBadUrls[] = {
    {"NoPort", "osc.udp://localhost", "'osc.udp://localhost' has no port (osc.udp://HOST:PORT)"},
    {"EmptyPortTcp", "osc.tcp://host:/", "'osc.tcp://host:/' has no port (osc.tcp://HOST:PORT)"},
    {"UnclosedBracket", "osc.udp://[::1:9000", "'osc.udp://[::1:9000' has no ']' after its address"},
    {"OtherScheme", "http://host:80/", "'http://host:80/' is not an OSC URL (osc.udp:// or osc.tcp://)"},
};

class BadUrlTest : public ::testing::TestWithParam<TBadCase> {};

// FAIL returns from the test without throwing, so the handler below cannot swallow it. An
// exception of another type is not caught here and GoogleTest reports it as a failure.
TEST_P(BadUrlTest, IsRefusedWithItsReason) {
    const TBadCase& C = GetParam();
    try {
        ParseOscUrl(C.Text);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& E) {
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(E.what(), C.Error);
    }
}

INSTANTIATE_TEST_SUITE_P(Urls, BadUrlTest, ::testing::ValuesIn(kBadUrls), testnames::TCaseName());

// --- WebSocket URLs ---------------------------------------------------------

struct TWsUrlCase {
    const char* Name;
    const char* Text;
    bool Secure;
    const char* Host;
    // A number here, unlike the OSC case, and filled in from the scheme when the URL has none: 80
    // for ws, 443 for wss.
    std::uint16_t Port;
    // Includes the query and starts with a slash even when the URL has no path, since this is what
    // a request line needs.
    const char* Path;
    const char* Normal;  // TWebSocketUrl::Text()
};

const TWsUrlCase kWsUrls[] = {
    {"Plain", "ws://localhost:8080/osc", false, "localhost", 8080, "/osc", "ws://localhost:8080/osc"},
    {"DefaultPortAndPath", "ws://example.org", false, "example.org", 80, "/", "ws://example.org:80/"},
    {"SecureDefaultPort", "wss://example.org/a/b", true, "example.org", 443, "/a/b", "wss://example.org:443/a/b"},
    {"SchemeInCapitals", "WSS://h:9/", true, "h", 9, "/", "wss://h:9/"},
    {"Ipv6Literal", "ws://[::1]:9000/x", false, "::1", 9000, "/x", "ws://[::1]:9000/x"},
    {"Ipv6NoPort", "wss://[fe80::1]", true, "fe80::1", 443, "/", "wss://[fe80::1]:443/"},
    {"QueryKept", "ws://h:1/p?a=1&b=:", false, "h", 1, "/p?a=1&b=:", "ws://h:1/p?a=1&b=:"},
    {"QueryWithoutPath", "ws://h:1?x", false, "h", 1, "/?x", "ws://h:1/?x"},
    {"Ipv6Zone", "ws://[fe80::1%eth0]:9/", false, "fe80::1%eth0", 9, "/", "ws://[fe80::1%eth0]:9/"},
    {"Ipv4InBrackets", "ws://[10.0.0.1]/", false, "10.0.0.1", 80, "/", "ws://10.0.0.1:80/"},
};

class WsUrlTest : public ::testing::TestWithParam<TWsUrlCase> {};

TEST_P(WsUrlTest, SplitsHostPortAndPath) {
    const TWsUrlCase& C = GetParam();
    EXPECT_TRUE(IsWebSocketUrl(C.Text));
    const TWebSocketUrl Url = ParseWebSocketUrl(C.Text);
    EXPECT_EQ(Url.Secure, C.Secure);
    EXPECT_EQ(Url.Host, C.Host);
    EXPECT_EQ(Url.Port, C.Port);
    EXPECT_EQ(Url.Path, C.Path);
    EXPECT_EQ(Url.Text(), C.Normal);
}

INSTANTIATE_TEST_SUITE_P(Urls, WsUrlTest, ::testing::ValuesIn(kWsUrls), testnames::TCaseName());

const TBadCase kBadWsUrls[] = {
    {"OtherScheme", "osc.tcp://h:1", "'osc.tcp://h:1' is not a WebSocket URL (ws:// or wss://)"},
    {"NoHost", "ws://:80/", "'ws://:80/' has no host (ws://HOST:PORT/PATH)"},
    {"NoHostSecure", "wss:///x", "'wss:///x' has no host (wss://HOST:PORT/PATH)"},
    {"EmptyPort", "ws://h:/", "'' is not a port number (1 to 65535)"},
    {"PortZero", "ws://h:0/", "'0' is not a port number (1 to 65535)"},
    {"UnclosedBracket", "ws://[::1:80/", "'ws://[::1:80/' has no ']' after its address"},
    {"NoAddressInBrackets", "ws://[a/b?c]:80/", "'ws://[a/b?c]:80/' has no IPv6 address between its brackets"},
    {"EmptyBrackets", "ws://[]:80/", "'ws://[]:80/' has no IPv6 address between its brackets"},
    {"TextAfterBracket", "ws://[::1]x:80/", "'ws://[::1]x:80/' has more than a port after its ']'"},
    {"UserName", "ws://user:pw@h/", "'ws://user:pw@h/' has a user name (USER@HOST), which is not supported"},
    {"Fragment", "ws://h/a#b", "'ws://h/a#b' has a fragment (#), which a WebSocket URL cannot have"},
    // What would end the request line or add a field to it.
    {"Space", "ws://h/a b", "'ws://h/a b' has a space or control character, which a URL cannot hold"},
    {"LineBreak", "ws://h/a\r\nX: y", "'ws://h/a\r\nX: y' has a space or control character, which a URL cannot hold"},
};

class BadWsUrlTest : public ::testing::TestWithParam<TBadCase> {};

TEST_P(BadWsUrlTest, IsRefusedWithItsReason) {
    const TBadCase& C = GetParam();
    try {
        ParseWebSocketUrl(C.Text);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& E) {
        EXPECT_STREQ(E.what(), C.Error);
    }
}

INSTANTIATE_TEST_SUITE_P(Urls, BadWsUrlTest, ::testing::ValuesIn(kBadWsUrls), testnames::TCaseName());

// The second argument says whether 0 is allowed, and it also sets the lower bound that the error
// message names.
TEST(PortTest, AcceptsTheRangeAndNothingElse) {
    EXPECT_EQ(ParsePort("1", false), 1);
    EXPECT_EQ(ParsePort("65535", false), 65535);
    EXPECT_EQ(ParsePort("0", true), 0);
    // Leading zeros are dropped and the number is read as decimal, not as octal.
    EXPECT_EQ(ParsePort("09000", false), 9000);
    // 65536 is one past the largest 16-bit value and would wrap to 0 if it were narrowed
    // unchecked. The last five have a sign, a letter or a space, which lenient number parsers
    // often let through.
    for (const char* Bad : {"", "0", "65536", "123456", "-1", "+80", "80a", " 80", "8 0"})
        EXPECT_THROW(ParsePort(Bad, false), std::invalid_argument) << Bad;
    try {
        ParsePort("70000", true);
        FAIL();
    } catch (const std::invalid_argument& E) {
        EXPECT_STREQ(E.what(), "'70000' is not a port number (0 to 65535)");
    }
}

// The last argument decides what text without a colon means: with true, 9001 is a port with no
// host; with false it is refused.
TEST(HostPortTest, SplitsBracketsAndAPortAlone) {
    std::string Host;
    std::string Port;
    SplitHostPort("[fe80::1]:9001", Host, Port, false);
    EXPECT_EQ(Host, "fe80::1");
    EXPECT_EQ(Port, "9001");
    SplitHostPort("127.0.0.1:9001", Host, Port, true);
    EXPECT_EQ(Host, "127.0.0.1");
    SplitHostPort("9001", Host, Port, true);
    EXPECT_EQ(Host, "");
    EXPECT_EQ(Port, "9001");
    EXPECT_THROW(SplitHostPort("9001", Host, Port, false), std::invalid_argument);
    // After the closing bracket a colon must come before the port.
    EXPECT_THROW(SplitHostPort("[::1]9001", Host, Port, false), std::invalid_argument);
}

// --- Receiving a datagram -------------------------------------------------

class DatagramTest : public ::testing::TestWithParam<int> {};

// A datagram longer than the buffer is reported as cut, with the buffer's
// length, by both routines; the next one is whole again.
TEST_P(DatagramTest, CutDatagramIsToldAndTheNextIsWhole) {
    const int Family = GetParam();
    if (Family == AF_INET6 && !SystemHasIPv6()) GTEST_SKIP() << "no IPv6";
    // Port 0 lets the system pick a free port, which LocalPortOf then reads back for the sender.
    const int Fd = BindUdp(Family, 0);
    ASSERT_GE(Fd, 0);
    testnet::TUdpPeer Peer(Family);
    ASSERT_TRUE(Peer.Ok());
    // The two sizes lie on either side of the 16-byte buffer: 100 bytes must be cut, 8 must fit.
    const testnet::TBytes Long(100, 0x41);
    const testnet::TBytes Short(8, 0x42);
    ASSERT_TRUE(Peer.SendTo(LocalPortOf(Fd), Long));
    ASSERT_TRUE(Peer.SendTo(LocalPortOf(Fd), Short));
    pollfd Poll{Fd, POLLIN, 0};
    ASSERT_EQ(::poll(&Poll, 1, 5000), 1);

    std::uint8_t Buffer[16];
    TDatagram D;
    // The result is 0 or an errno value, not -1. The 84 bytes that do not fit are dropped with
    // their datagram, which is why the next call starts at the short one and not in the rest of
    // the long one.
    ASSERT_EQ(ReceiveDatagram(Fd, Buffer, D), 0);
    EXPECT_TRUE(D.Truncated);
    EXPECT_EQ(D.Length, sizeof Buffer);
    EXPECT_EQ(PeerOf(D.From).Port, Peer.Port());
    ASSERT_EQ(::poll(&Poll, 1, 5000), 1);
    ASSERT_EQ(ReceiveDatagram(Fd, Buffer, D), 0);
    EXPECT_FALSE(D.Truncated);
    EXPECT_EQ(D.Length, 8u);
    // Both datagrams are taken, so the queue is empty: the call must come back with EAGAIN rather
    // than wait.
    EXPECT_EQ(ReceiveDatagram(Fd, Buffer, D), EAGAIN);

    // The batch: the same rule for each slot.
    ASSERT_TRUE(Peer.SendTo(LocalPortOf(Fd), Short));
    ASSERT_TRUE(Peer.SendTo(LocalPortOf(Fd), Long));
    // The 16 gives a slot the same room as Buffer above. The order is now short, then long, so a
    // cut in one slot must not mark the other.
    TDatagramBatch Batch(4, 16);
    std::size_t Got = 0;
    std::vector<TDatagram> Seen;
    // One Receive may bring one datagram or both, so the counts are added up over several calls.
    // With 100 tries of at most 50 ms in poll, the wait is bounded at about 5 seconds.
    for (int Try = 0; Try < 100 && Got < 2; ++Try) {
        ::poll(&Poll, 1, 50);
        int Error = 0;
        const std::size_t N = Batch.Receive(Fd, Error);
        // Batch is indexed from 0 again after each Receive, so what was received is copied out to
        // keep the order of arrival.
        for (std::size_t I = 0; I < N; ++I) Seen.push_back(Batch[I]);
        Got += N;
    }
    ASSERT_EQ(Got, 2u);
    EXPECT_FALSE(Seen[0].Truncated);
    EXPECT_EQ(Seen[0].Length, 8u);
    EXPECT_TRUE(Seen[1].Truncated);
    EXPECT_EQ(Seen[1].Length, 16u);
    ::close(Fd);
}

INSTANTIATE_TEST_SUITE_P(Families, DatagramTest, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& Info) { return Info.param == AF_INET ? "IPv4" : "IPv6"; });

// --- TCP ------------------------------------------------------------------

TAddress Loopback(int Family, std::uint16_t Port) {
    TAddress A;
    // EXPECT and not ASSERT, because ASSERT can be used only in functions that return void. The
    // port is set afterwards, on the address that Resolve has filled in.
    EXPECT_EQ(Resolve(Family == AF_INET ? "127.0.0.1" : "::1", Family, A), 0);
    SetPort(A, Port);
    return A;
}

TEST(TcpTest, ConnectsWritesAndSeesThePeerGo) {
    const int Listener = ListenTcp(Wildcard(AF_INET, 0));
    ASSERT_GE(Listener, 0);
    const std::uint16_t Port = LocalPortOf(Listener);
    // One thread can connect first and accept later, because the kernel completes the handshake
    // for a listening socket and queues the connection.
    const int Client = ConnectTcp(Loopback(AF_INET, Port), 5000);
    ASSERT_GE(Client, 0) << std::strerror(errno);
    pollfd Poll{Listener, POLLIN, 0};
    ASSERT_EQ(::poll(&Poll, 1, 5000), 1);
    // On Linux an accepted socket does not inherit O_NONBLOCK from its listener. Reader depends on
    // that: an EAGAIN from recv would end its loop early.
    const int Server = ::accept(Listener, nullptr, nullptr);
    ASSERT_GE(Server, 0);

    // More than the socket buffers hold at once: WriteAll waits while the
    // far side reads.
    std::vector<std::uint8_t> Bytes(8 << 20);
    // The values step by 7 and wrap at 256: index 36 gives 252, index 37 gives 259, stored as 3. A
    // piece that is shifted by a few bytes therefore no longer matches.
    for (std::size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = static_cast<std::uint8_t>(I * 7);
    std::vector<std::uint8_t> Got;
    // Must run before WriteAll starts, or the buffers would fill with nobody draining them. Until
    // the join, Got belongs to this thread alone.
    std::thread Reader([&] {
        std::uint8_t Chunk[65536];
        for (;;) {
            const ssize_t N = ::recv(Server, Chunk, sizeof Chunk, 0);
            if (N <= 0) break;
            Got.insert(Got.end(), Chunk, Chunk + N);
        }
    });
    // EXPECT on purpose: an ASSERT would return while Reader is still joinable, and destroying
    // such a thread ends the whole program.
    EXPECT_EQ(WriteAll(Client, Bytes, 5000), 0);
    ::shutdown(Client, SHUT_WR);
    // Reader leaves its loop when recv returns 0, which the shutdown just before brings about;
    // without it this join would wait for good.
    Reader.join();
    EXPECT_TRUE(Got == Bytes);

    // The peer has gone: a write fails with the reason, not a signal.
    ::close(Server);
    int Error = 0;
    // The first write after the close can still succeed, since the kernel just buffers it; the
    // peer's reset arrives later and makes a following write fail. Hence the retries, 10 ms apart.
    for (int I = 0; I < 100 && Error == 0; ++I) {
        const std::uint8_t Byte[1] = {0};
        Error = WriteAll(Client, Byte, 1000);
        if (Error == 0) ::usleep(10000);
    }
    // Which of the two comes depends on whether the write meets the reset itself or a connection
    // already marked as broken.
    EXPECT_TRUE(Error == EPIPE || Error == ECONNRESET) << Error;
    ::close(Client);
    ::close(Listener);
}

TEST(TcpTest, RefusedConnectionIsWordedForTcp) {
    // A port that was listened on and closed: nothing listens there now.
    const int Listener = ListenTcp(Wildcard(AF_INET, 0));
    ASSERT_GE(Listener, 0);
    // Read before the close, as the descriptor has no port to ask for afterwards.
    const std::uint16_t Port = LocalPortOf(Listener);
    ::close(Listener);
    EXPECT_EQ(ConnectTcp(Loopback(AF_INET, Port), 5000), -1);
    // ConnectTcp has to leave the reason in errno, even though it must also dispose of its failed
    // socket.
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(StreamErrorText(ECONNREFUSED), "Connection refused.");
    EXPECT_EQ(StreamErrorText(ECONNRESET), "Connection reset by peer.");
}

TEST(TcpTest, ListenerIsIpv6OnlySoIpv4CanHoldThePort) {
    if (!SystemHasIPv6()) GTEST_SKIP() << "no IPv6";
    const int Four = ListenTcp(Wildcard(AF_INET, 0));
    ASSERT_GE(Four, 0);
    // An IPv6 wildcard listener that also took IPv4 would clash with Four on this port, so success
    // here shows that it keeps to IPv6.
    const int Six = ListenTcp(Wildcard(AF_INET6, LocalPortOf(Four)));
    EXPECT_GE(Six, 0) << std::strerror(errno);
    // A second listener on a port that is listened on is refused.
    EXPECT_EQ(ListenTcp(Wildcard(AF_INET, LocalPortOf(Four))), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    ::close(Four);
    // Six may be -1, as its check above does not end the test.
    if (Six >= 0) ::close(Six);
}

// --- Interfaces and groups ------------------------------------------------

TEST(InterfaceTest, FoundByNameOrByAddress) {
    const TInterface ByName = FindInterface("lo");
    EXPECT_EQ(ByName.Name, "lo");
    EXPECT_GT(ByName.Index, 0u);
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(ByName.V4.has_value());
    EXPECT_EQ(ByName.V4->s_addr, htonl(INADDR_LOOPBACK));

    // The lookup by address must lead back to the same interface, index included.
    const TInterface ByAddress = FindInterface("127.0.0.1");
    EXPECT_EQ(ByAddress.Name, "lo");
    EXPECT_EQ(ByAddress.Index, ByName.Index);
}

TEST(InterfaceTest, UnknownOneIsNamedInTheError) {
    for (const char* Name : {"nosuch0", "192.0.2.77", ""}) {
        try {
            FindInterface(Name);
            // Unlike FAIL, this does not return, so the remaining names are still tried.
            ADD_FAILURE() << Name << " was found";
        } catch (const std::runtime_error& E) {
            EXPECT_EQ(std::string(E.what()), std::string("no such interface: ") + Name);
        }
    }
}

TEST(GroupTest, OnlyMulticastAddressesAreGroups) {
    // The IPv4 rows span the range from 224 to 239, and IPv6 groups begin with ff. An address in
    // brackets is taken as well.
    for (const char* Group : {"224.0.0.1", "239.255.255.255", "ff02::1234", "[ff12::1]", "ff0e::1"}) {
        const TAddress A = ParseGroup(Group);
        EXPECT_TRUE(IsMulticast(A)) << Group;
    }
    for (const char* NotGroup : {"10.1.2.3", "223.255.255.255", "240.0.0.1", "::1", "fe80::1", "localhost", ""}) {
        try {
            ParseGroup(NotGroup);
            ADD_FAILURE() << NotGroup << " taken as a group";
        } catch (const std::invalid_argument& E) {
            EXPECT_EQ(std::string(E.what()), "'" + std::string(NotGroup) + "' is not a multicast address");
        }
    }
}

TEST(GroupTest, LimitedBroadcastIsOnlyAllOnes) {
    TAddress A;
    ASSERT_EQ(Resolve("255.255.255.255", AF_INET, A), 0);
    EXPECT_TRUE(IsLimitedBroadcast(A));
    // This may be the broadcast address of a subnet, but that depends on the netmask, which the
    // address alone does not tell.
    ASSERT_EQ(Resolve("192.168.1.255", AF_INET, A), 0);
    EXPECT_FALSE(IsLimitedBroadcast(A));
    EXPECT_FALSE(IsMulticast(A));
}

}  // namespace
