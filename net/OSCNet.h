// Socket helpers on POSIX sockets, without Qt: error texts, host-name
// resolution, OSC URLs and ports, UDP binding and receiving, TCP connections
// and listeners, broadcast and multicast. The console's transport and the
// command-line tool both rest on these, so that a socket is set up, a
// datagram received and an error worded the same way everywhere.
//
// Plain POSIX sockets rather than a toolkit's UDP class: the user sees the
// system's own error numbers, datagrams longer than a buffer are recognised
// (MSG_TRUNC) and dropped whole, an IPv6 wildcard socket is made IPv6-only
// so that an IPv4 socket can hold the same port, and no address reuse is
// ever asked for, so a port held by another program is reported as such.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace OSCNet {

// The description of a socket error as the user sees it, with a capital
// letter and a full stop ("Message too long."); empty for an error number
// without one.
std::string ErrorDescription(int Error);
// The description, or the system's own message (strerror) when there is
// none.
std::string SystemMessage(int Error);
// "Socket Error # <Error>", a line break, then Description.
std::string SocketErrorText(int Error, const std::string& Description);

// The number reported when a host name cannot be resolved: the resolver's
// own codes of <netdb.h> (HOST_NOT_FOUND 1, TRY_AGAIN 2, NO_RECOVERY 3,
// NO_DATA 4), or errno when the failure came from the system.
int HostNotFoundNumber(int AddrInfoError, int SavedErrno);
// The text for a host that cannot be resolved.
inline constexpr const char* kHostNotFound = "Host not found.";

// A socket address of either family.
struct TAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;
    int Family() const { return Storage.ss_family; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&Storage); }
};

// Resolves Host (a name or a numeric address) for UDP with the system's
// resolver, for the given family (AF_INET, AF_INET6 or AF_UNSPEC for
// either, the resolver's first choice). Returns 0 and fills Out, or the
// HostNotFoundNumber of the failure.
int Resolve(const std::string& Host, int Family, TAddress& Out);
// The wildcard address of Family with Port.
TAddress Wildcard(int Family, std::uint16_t Port);
void SetPort(TAddress& Address, std::uint16_t Port);

// A non-blocking UDP socket of Family bound to Address (the wildcard of the
// family on Port when none is given), without address reuse; an IPv6 socket
// is IPv6-only. Returns the descriptor, or -1 with errno set.
int BindUdp(int Family, std::uint16_t Port);
int BindUdp(const TAddress& Address);
// Whether the system can make IPv6 sockets at all.
bool SystemHasIPv6();
// The local port of a socket (0 when it has none).
std::uint16_t LocalPortOf(int Fd);

// The numeric address and the port of a sender.
struct TPeer {
    std::string Ip;
    std::uint16_t Port = 0;
    // "IP:PORT", with an IPv6 address in brackets: "[::1]:9000".
    std::string Text() const;
};
TPeer PeerOf(const sockaddr_storage& From);

// --- Ports and OSC URLs ---------------------------------------------------
//
// The texts that name where OSC goes: "osc.udp://HOST:PORT/",
// "osc.tcp://HOST:PORT/", a host of "[IPV6]" in brackets, an empty host for
// "any" ("osc.udp://:9000"). Every parser below throws std::invalid_argument
// with the text the user sees.

enum class TTransport { Udp, Tcp };

struct TEndpointText {
    TTransport Transport = TTransport::Udp;
    std::string Host;  // without brackets; empty when none was given
    std::string Port;  // the digits as written
};

// Whether Text begins with "osc.udp://" or "osc.tcp://".
bool IsOscUrl(const std::string& Text);
// Splits an OSC URL; a path after the port is ignored. A URL without a
// port has an empty Port (which ParsePort refuses).
TEndpointText ParseOscUrl(const std::string& Text);
// A port number: "'TEXT' is not a port number (1 to 65535)" (or 0 to
// 65535 with AllowZero) for anything else.
std::uint16_t ParsePort(const std::string& Text, bool AllowZero);
// "HOST:PORT", "[IPV6]:PORT", or with PortAlone also "PORT" by itself
// (Host empty).
void SplitHostPort(const std::string& Text, std::string& Host, std::string& Port, bool PortAlone);
// "[::1]" without its brackets; any other text as it is.
std::string Unbracketed(const std::string& Host);

// A WebSocket URL: "ws://HOST[:PORT][/PATH]" or "wss://..." (TLS), the
// scheme in any case, a host of "[IPV6]" in brackets. The port is 80 for ws
// and 443 for wss when none is written; the path is "/" when none is
// written, and keeps its query ("?...").
struct TWebSocketUrl {
    bool Secure = false;     // wss://
    std::string Host;        // without brackets; never empty
    std::uint16_t Port = 0;  // as written, or the scheme's own
    std::string Path = "/";  // begins with '/'
    // "ws://HOST:PORT/PATH" with the port always written and an IPv6 host
    // in brackets.
    std::string Text() const;
};

// Whether Text begins with "ws://" or "wss://" (in any case).
bool IsWebSocketUrl(const std::string& Text);
// Splits a WebSocket URL; throws std::invalid_argument with the text the
// user sees for another scheme, a missing host, a bad port (ParsePort's
// text), a user name ("user@"), a fragment ("#") or a space or control
// character, which an HTTP request line cannot carry.
TWebSocketUrl ParseWebSocketUrl(const std::string& Text);

// --- Receiving a datagram -------------------------------------------------
//
// One rule tells a datagram that did not fit the buffer: the system's
// MSG_TRUNC, which gives the datagram's real length. What a program does with
// a cut datagram is its own rule (the console's client fails its wait with
// "Message too long.", the console's server and osctool drop it, osctool
// saying so on standard error); no program ever shows a cut datagram as if
// it were whole.

// The largest UDP payload of each family: an IPv4 packet is at most 65,535
// bytes with its 20-byte header and UDP's 8; IPv6 counts its 65,535 bytes
// after its own header, UDP's 8 among them (jumbograms aside). Every program
// here takes its limits from these.
inline constexpr std::size_t kLargestDatagramV4 = 65507;
inline constexpr std::size_t kLargestDatagramV6 = 65527;
// The limit of Family (AF_INET6, else IPv4's).
constexpr std::size_t LargestDatagram(int Family) {
    return Family == AF_INET6 ? kLargestDatagramV6 : kLargestDatagramV4;
}

struct TDatagram {
    std::size_t Length = 0;  // the bytes in the buffer
    bool Truncated = false;  // the datagram was longer than the buffer
    sockaddr_storage From{};
    socklen_t FromLength = 0;
    // The socket's count of datagrams dropped for a full receive buffer,
    // as it stood when this one was queued: given by TDatagramBatch on a
    // socket that asked for it (EnableDropCount), and only once it is above
    // 0 (the system says nothing of a count of 0).
    std::optional<std::uint32_t> Drops;
    // The address the datagram was sent to (this host's address on the
    // interface it came in on, or the multicast group), port 0: given by
    // TDatagramBatch on a socket that asked for it (EnableDestination);
    // ss_family is 0 otherwise.
    sockaddr_storage To{};
};

// Receives one datagram into Buffer without blocking. Returns 0 and fills
// Out, or the error number (EAGAIN when none is waiting; EINTR is retried).
int ReceiveDatagram(int Fd, std::span<std::uint8_t> Buffer, TDatagram& Out);

// Several datagrams of a socket in one system call (recvmmsg), into one
// buffer of Count slots of SlotSize bytes each, kept for the next call.
class TDatagramBatch {
public:
    TDatagramBatch(std::size_t Count, std::size_t SlotSize);
    ~TDatagramBatch();
    TDatagramBatch(const TDatagramBatch&) = delete;
    TDatagramBatch& operator=(const TDatagramBatch&) = delete;

    // Receives up to Count datagrams without blocking; returns how many
    // came (0 when none was waiting or on an error, whose number Error holds).
    std::size_t Receive(int Fd, int& Error);
    const TDatagram& operator[](std::size_t I) const { return FDatagrams[I]; }
    std::span<const std::uint8_t> Bytes(std::size_t I) const;

private:
    struct TImpl;
    TImpl* FImpl;
    std::vector<TDatagram> FDatagrams;
};

// Sends Datagrams to To in one call (sendmmsg) without blocking. Returns
// how many the system took (the first ones); Error holds the error number
// that stopped the rest (EAGAIN when the socket's buffer was full).
std::size_t SendDatagrams(int Fd, const TAddress& To, std::span<const std::span<const std::uint8_t>> Datagrams,
                          int& Error);

// --- Receive buffers and drops --------------------------------------------
//
// The system drops a datagram that finds the socket's receive buffer full,
// and counts it for the socket. That count comes two ways: with every
// datagram received (SO_RXQ_OVFL: the count when the datagram was queued,
// so drops after the last one show only with the next), and on asking
// (SO_MEMINFO: the count now).

// Asks for the count with every datagram (TDatagram::Drops). 0 or the
// error number.
int EnableDropCount(int Fd);
// The socket's count now; nullopt where the system does not tell it.
std::optional<std::uint32_t> DropCount(int Fd);
// Asks for a receive buffer of Bytes (SO_RCVBUF, which the system caps at
// its net.core.rmem_max; Linux doubles the figure for its bookkeeping).
// Returns the size the system granted, or -1 with errno set.
int SetReceiveBuffer(int Fd, int Bytes);
// Asks for every datagram's destination address (IP_PKTINFO,
// IPV6_RECVPKTINFO: TDatagram::To) on a UDP socket of Family. 0 or the
// error number.
int EnableDestination(int Fd, int Family);

// --- TCP ------------------------------------------------------------------

// Connects to To, waiting at most TimeoutMs. Returns the connected,
// non-blocking descriptor, or -1 with errno set (ETIMEDOUT at the bound).
// Local, when given, is bound first.
int ConnectTcp(const TAddress& To, int TimeoutMs, const TAddress* Local = nullptr);
// A non-blocking TCP listener on Address (SO_REUSEADDR, so that a port left
// in TIME_WAIT can be listened on again at once; Linux still refuses a port
// that another socket listens on). An IPv6 listener is IPv6-only. Returns
// the descriptor, or -1 with errno set.
int ListenTcp(const TAddress& Address, int Backlog = 128);
// The text of a failed connect or write on TCP: as SystemMessage, but a
// refused connection is "Connection refused." (for UDP the console words it
// as a reset, as the first callers expect).
std::string StreamErrorText(int Error);
// Writes all of Bytes to a stream socket, waiting (at most TimeoutMs for
// each step) while the system's buffer is full. Returns 0, or the error
// number (EPIPE or ECONNRESET when the peer closed; ETIMEDOUT).
int WriteAll(int Fd, std::span<const std::uint8_t> Bytes, int TimeoutMs);

// --- Broadcast, multicast and interfaces ----------------------------------

// A network interface, found by its name ("eth0", "lo") or by one of its
// addresses.
struct TInterface {
    std::string Name;
    unsigned Index = 0;
    std::optional<in_addr> V4;      // its IPv4 address, when it has one
    std::optional<in6_addr> V6;     // its IPv6 address, when it has one
    std::optional<TAddress> Given;  // the address it was named by
};
// Finds the interface; throws std::runtime_error "no such interface: TEXT".
TInterface FindInterface(const std::string& NameOrAddress);

bool IsMulticast(const TAddress& Address);
// 255.255.255.255.
bool IsLimitedBroadcast(const TAddress& Address);
// Parses a numeric group address; throws std::invalid_argument "'TEXT' is
// not a multicast address" for anything else (a name, a unicast address).
TAddress ParseGroup(const std::string& Text);

// Joins Group on Fd (of the group's family), on Interface or the one the
// system chooses. Returns 0 or the error number.
int JoinGroup(int Fd, const TAddress& Group, const TInterface* Interface);
// The multicast options of a sending socket of Family: the outgoing
// interface, the hop limit (TTL) and whether the machine's own listeners
// hear what is sent. Returns 0 or the error number.
int SetMulticastSending(int Fd, int Family, const TInterface* Interface, std::optional<int> Ttl,
                        std::optional<bool> Loop);
// SO_BROADCAST; 0 or the error number.
int AllowBroadcast(int Fd);
// A UDP socket for listening to multicast on Port: bound to the wildcard of
// Family with SO_REUSEADDR, so that several programs on the machine can
// listen to the same group. Returns the descriptor, or -1 with errno set.
int BindMulticastListener(int Family, std::uint16_t Port);

}  // namespace OSCNet
