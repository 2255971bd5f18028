// UDP socket helpers on POSIX sockets, without Qt: error texts, host-name
// resolution, binding and the sender's address. The console's transport and
// the command-line tool both rest on these, so that a socket is set up and
// an error is worded the same way everywhere.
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
#include <string>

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

}  // namespace OSCNet
