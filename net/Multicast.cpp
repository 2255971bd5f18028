// Broadcast, multicast and the choice of interface (see OSCNet.h).
#include "OSCNet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <stdexcept>
#include <unistd.h>

namespace OSCNet {

// Picks the interface and group that multicast and broadcast traffic uses, and sets the matching
// options on a UDP socket. FindInterface turns a name or address into a TInterface, whose index
// JoinGroup and SetMulticastSending hand to the kernel; ParseGroup makes the checked address that
// JoinGroup expects. The two that read text throw on failure, while the socket functions return 0
// or an errno value, except BindMulticastListener, which gives a descriptor or -1 with errno set.
TInterface FindInterface(const std::string& NameOrAddress) {
    TInterface Result;
    // Named by an address: a numeric one of either family.
    TAddress Given;
    {
        in_addr V4{};
        in6_addr V6{};
        const std::string Text = Unbracketed(NameOrAddress);
        // inet_pton takes numeric text only, so "eth0" fails both tries and is looked up as a name
        // below. So is "fe80::1%eth0", since a zone is not part of what inet_pton reads.
        if (::inet_pton(AF_INET, Text.c_str(), &V4) == 1) {
            Given = Wildcard(AF_INET, 0);
            reinterpret_cast<sockaddr_in*>(&Given.Storage)->sin_addr = V4;
            Result.Given = Given;
        } else if (::inet_pton(AF_INET6, Text.c_str(), &V6) == 1) {
            Given = Wildcard(AF_INET6, 0);
            reinterpret_cast<sockaddr_in6*>(&Given.Storage)->sin6_addr = V6;
            Result.Given = Given;
        }
    }
    ifaddrs* List = nullptr;
    if (::getifaddrs(&List) != 0) throw std::runtime_error("cannot list the interfaces: " + SystemMessage(errno));
    for (ifaddrs* I = List; I; I = I->ifa_next) {
        if (!I->ifa_name) continue;
        bool Match = false;
        if (Result.Given) {
            // An entry may have no address at all, hence the null test; both families must agree
            // before the casts are valid.
            if (I->ifa_addr && I->ifa_addr->sa_family == AF_INET && Given.Family() == AF_INET)
                Match =
                    std::memcmp(&reinterpret_cast<const sockaddr_in*>(I->ifa_addr)->sin_addr,
                                &reinterpret_cast<const sockaddr_in*>(&Given.Storage)->sin_addr, sizeof(in_addr)) == 0;
            if (I->ifa_addr && I->ifa_addr->sa_family == AF_INET6 && Given.Family() == AF_INET6)
                Match = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(I->ifa_addr)->sin6_addr,
                                    &reinterpret_cast<const sockaddr_in6*>(&Given.Storage)->sin6_addr,
                                    sizeof(in6_addr)) == 0;
        } else {
            Match = NameOrAddress == I->ifa_name;
        }
        // The first match wins, so an address that two interfaces share selects the one listed
        // first.
        if (Match && Result.Name.empty()) Result.Name = I->ifa_name;
    }
    // The addresses of the interface found.
    for (ifaddrs* I = List; I && !Result.Name.empty(); I = I->ifa_next) {
        // An interface without addresses is still found by name; it just leaves V4 and V6 unset.
        if (!I->ifa_name || Result.Name != I->ifa_name || !I->ifa_addr) continue;
        if (I->ifa_addr->sa_family == AF_INET && !Result.V4)
            Result.V4 = reinterpret_cast<const sockaddr_in*>(I->ifa_addr)->sin_addr;
        if (I->ifa_addr->sa_family == AF_INET6 && !Result.V6)
            Result.V6 = reinterpret_cast<const sockaddr_in6*>(I->ifa_addr)->sin6_addr;
    }
    ::freeifaddrs(List);
    // Zero is no valid index and is also what if_nametoindex returns on failure, so one test
    // covers both an unknown name and an interface that vanished since the listing. The list is
    // freed before the throw.
    if (!Result.Name.empty()) Result.Index = ::if_nametoindex(Result.Name.c_str());
    if (Result.Index == 0) throw std::runtime_error("no such interface: " + NameOrAddress);
    // Named by an address: that one is the address of its family.
    if (Result.Given && Given.Family() == AF_INET)
        Result.V4 = reinterpret_cast<const sockaddr_in*>(&Given.Storage)->sin_addr;
    // The second pass keeps the first address listed. If fe80::2 was given and fe80::1 comes
    // earlier in the list, V6 holds the wrong one until it is replaced here.
    if (Result.Given && Given.Family() == AF_INET6)
        Result.V6 = reinterpret_cast<const sockaddr_in6*>(&Given.Storage)->sin6_addr;
    return Result;
}

bool IsMulticast(const TAddress& Address) {
    if (Address.Family() == AF_INET)
        return IN_MULTICAST(ntohl(reinterpret_cast<const sockaddr_in*>(&Address.Storage)->sin_addr.s_addr));
    if (Address.Family() == AF_INET6)
        return IN6_IS_ADDR_MULTICAST(&reinterpret_cast<const sockaddr_in6*>(&Address.Storage)->sin6_addr);
    return false;
}

bool IsLimitedBroadcast(const TAddress& Address) {
    return Address.Family() == AF_INET &&
           reinterpret_cast<const sockaddr_in*>(&Address.Storage)->sin_addr.s_addr == htonl(INADDR_BROADCAST);
}

TAddress ParseGroup(const std::string& Text) {
    const std::string Bare = Unbracketed(Text);
    TAddress Group;
    in_addr V4{};
    in6_addr V6{};
    if (::inet_pton(AF_INET, Bare.c_str(), &V4) == 1) {
        Group = Wildcard(AF_INET, 0);
        reinterpret_cast<sockaddr_in*>(&Group.Storage)->sin_addr = V4;
    } else if (::inet_pton(AF_INET6, Bare.c_str(), &V6) == 1) {
        Group = Wildcard(AF_INET6, 0);
        reinterpret_cast<sockaddr_in6*>(&Group.Storage)->sin6_addr = V6;
    }
    if (Group.Length == 0 || !IsMulticast(Group))
        throw std::invalid_argument("'" + Text + "' is not a multicast address");
    return Group;
}

// Any family but AF_INET is handled as IPv6, so Group must be a real address, such as ParseGroup
// returns. Without an Interface the index is 0, which lets the kernel choose one.
int JoinGroup(int Fd, const TAddress& Group, const TInterface* Interface) {
    if (Group.Family() == AF_INET) {
        // By index (ip_mreqn), which works for an interface without an IPv4
        // address of its own too.
        ip_mreqn Request{};
        Request.imr_multiaddr = reinterpret_cast<const sockaddr_in*>(&Group.Storage)->sin_addr;
        Request.imr_ifindex = Interface ? static_cast<int>(Interface->Index) : 0;
        return ::setsockopt(Fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &Request, sizeof(Request)) == 0 ? 0 : errno;
    }
    ipv6_mreq Request{};
    Request.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(&Group.Storage)->sin6_addr;
    Request.ipv6mr_interface = Interface ? Interface->Index : 0;
    return ::setsockopt(Fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &Request, sizeof(Request)) == 0 ? 0 : errno;
}

// Options that are null or empty leave the socket's setting alone. They are applied in the order
// interface, TTL, loop, and the first failure returns at once, so those set before it stay in
// force.
int SetMulticastSending(int Fd, int Family, const TInterface* Interface, std::optional<int> Ttl,
                        std::optional<bool> Loop) {
    if (Family == AF_INET) {
        if (Interface) {
            ip_mreqn Request{};
            Request.imr_ifindex = static_cast<int>(Interface->Index);
            if (::setsockopt(Fd, IPPROTO_IP, IP_MULTICAST_IF, &Request, sizeof(Request)) != 0) return errno;
        }
        if (Ttl) {
            const int Value = *Ttl;
            if (::setsockopt(Fd, IPPROTO_IP, IP_MULTICAST_TTL, &Value, sizeof(Value)) != 0) return errno;
        }
        if (Loop) {
            const int Value = *Loop ? 1 : 0;
            if (::setsockopt(Fd, IPPROTO_IP, IP_MULTICAST_LOOP, &Value, sizeof(Value)) != 0) return errno;
        }
        return 0;
    }
    if (Interface) {
        const unsigned Index = Interface->Index;
        if (::setsockopt(Fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &Index, sizeof(Index)) != 0) return errno;
    }
    if (Ttl) {
        const int Value = *Ttl;
        if (::setsockopt(Fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &Value, sizeof(Value)) != 0) return errno;
    }
    if (Loop) {
        const unsigned Value = *Loop ? 1 : 0;
        if (::setsockopt(Fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &Value, sizeof(Value)) != 0) return errno;
    }
    return 0;
}

// Without this option Linux refuses a send to a broadcast address with EACCES.
int AllowBroadcast(int Fd) {
    const int One = 1;
    return ::setsockopt(Fd, SOL_SOCKET, SO_BROADCAST, &One, sizeof(One)) == 0 ? 0 : errno;
}

int BindMulticastListener(int Family, std::uint16_t Port) {
    const int Fd = ::socket(Family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (Fd < 0) return -1;
    const int One = 1;
    const TAddress Address = Wildcard(Family, Port);
    // Both options must be set before bind to have effect. SO_REUSEADDR lets several listeners
    // share the group's port, and IPV6_V6ONLY leaves the same port free for an IPv4 socket.
    if (::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One)) != 0 ||
        (Family == AF_INET6 && ::setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &One, sizeof(One)) != 0) ||
        ::bind(Fd, Address.Get(), Address.Length) != 0) {
        // close may change errno, so the cause of the failure is kept across it for the caller.
        const int Error = errno;
        ::close(Fd);
        errno = Error;
        return -1;
    }
    return Fd;
}

}  // namespace OSCNet
