// UDP socket helpers on POSIX sockets (see OSCNet.h).
#include "OSCNet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <unistd.h>

namespace OSCNet {

std::string ErrorDescription(int Error) {
    switch (Error) {
        case EMSGSIZE: return "Message too long.";
        case ECONNRESET:
        case ECONNREFUSED: return "Connection reset by peer.";
        case ENETUNREACH: return "Network is unreachable.";
        case EHOSTUNREACH: return "No route to host.";
        case ENETDOWN: return "Network is down.";
        case EHOSTDOWN: return "Host is down.";
        case EACCES: return "Permission denied.";
        case EPERM: return "Operation not permitted.";
        case EADDRINUSE: return "Address already in use.";
        case EADDRNOTAVAIL: return "Cannot assign requested address.";
        case EAFNOSUPPORT: return "Address family not supported by protocol.";
        case EAGAIN: return "Resource temporarily unavailable.";
        case ENOBUFS: return "No buffer space available.";
        case ENOMEM: return "Cannot allocate memory.";
        case EMFILE: return "Too many open files.";
        case ENFILE: return "Too many open files in system.";
        case EINVAL: return "Invalid argument.";
        case ETIMEDOUT: return "Connection timed out.";
        case EBADF: return "Bad file descriptor.";
        default: return std::string();
    }
}

std::string SystemMessage(int Error) {
    std::string Text = ErrorDescription(Error);
    if (Text.empty()) Text = std::strerror(Error);
    return Text;
}

std::string SocketErrorText(int Error, const std::string& Description) {
    return "Socket Error # " + std::to_string(Error) + "\n" + Description;
}

int HostNotFoundNumber(int AddrInfoError, int SavedErrno) {
    switch (AddrInfoError) {
        case EAI_AGAIN: return TRY_AGAIN;
        case EAI_FAIL: return NO_RECOVERY;
#ifdef EAI_NODATA
        case EAI_NODATA: return NO_DATA;
#endif
        case EAI_SYSTEM: return SavedErrno != 0 ? SavedErrno : HOST_NOT_FOUND;
        default: return HOST_NOT_FOUND;
    }
}

int Resolve(const std::string& Host, int Family, TAddress& Out) {
    // A name with a zero character in it cannot reach the resolver whole.
    if (Host.find('\0') != std::string::npos) return HostNotFoundNumber(EAI_NONAME, 0);
    addrinfo Hints{};
    Hints.ai_family = Family;
    Hints.ai_socktype = SOCK_DGRAM;
    Hints.ai_protocol = IPPROTO_UDP;
    addrinfo* List = nullptr;
    errno = 0;
    const int Error = ::getaddrinfo(Host.c_str(), nullptr, &Hints, &List);
    const int SavedErrno = errno;
    if (Error != 0 || List == nullptr) {
        if (List) ::freeaddrinfo(List);
        return HostNotFoundNumber(Error != 0 ? Error : EAI_NONAME, SavedErrno);
    }
    for (addrinfo* Item = List; Item; Item = Item->ai_next) {
        const bool Wanted = Family == AF_UNSPEC ? (Item->ai_family == AF_INET || Item->ai_family == AF_INET6)
                                                : Item->ai_family == Family;
        if (Wanted && Item->ai_addr && Item->ai_addrlen <= sizeof(Out.Storage)) {
            std::memcpy(&Out.Storage, Item->ai_addr, Item->ai_addrlen);
            Out.Length = Item->ai_addrlen;
            ::freeaddrinfo(List);
            return 0;
        }
    }
    ::freeaddrinfo(List);
    return HostNotFoundNumber(EAI_NONAME, 0);
}

TAddress Wildcard(int Family, std::uint16_t Port) {
    TAddress Result;
    if (Family == AF_INET6) {
        auto* A = reinterpret_cast<sockaddr_in6*>(&Result.Storage);
        A->sin6_family = AF_INET6;
        A->sin6_addr = in6addr_any;
        A->sin6_port = htons(Port);
        Result.Length = sizeof(sockaddr_in6);
    } else {
        auto* A = reinterpret_cast<sockaddr_in*>(&Result.Storage);
        A->sin_family = AF_INET;
        A->sin_addr.s_addr = htonl(INADDR_ANY);
        A->sin_port = htons(Port);
        Result.Length = sizeof(sockaddr_in);
    }
    return Result;
}

void SetPort(TAddress& Address, std::uint16_t Port) {
    if (Address.Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&Address.Storage)->sin6_port = htons(Port);
    else
        reinterpret_cast<sockaddr_in*>(&Address.Storage)->sin_port = htons(Port);
}

int BindUdp(const TAddress& Address) {
    const int Family = Address.Family();
    const int Fd = ::socket(Family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (Fd < 0) return -1;
    if (Family == AF_INET6) {
        // An IPv4 socket holds the IPv4 traffic of the port; this one must
        // not claim it.
        const int One = 1;
        if (::setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &One, sizeof(One)) != 0) {
            const int Error = errno;
            ::close(Fd);
            errno = Error;
            return -1;
        }
    }
    if (::bind(Fd, Address.Get(), Address.Length) != 0) {
        const int Error = errno;
        ::close(Fd);
        errno = Error;
        return -1;
    }
    return Fd;
}

int BindUdp(int Family, std::uint16_t Port) { return BindUdp(Wildcard(Family, Port)); }

bool SystemHasIPv6() {
    const int Fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (Fd < 0) return false;
    ::close(Fd);
    return true;
}

std::uint16_t LocalPortOf(int Fd) {
    if (Fd < 0) return 0;
    sockaddr_storage Address{};
    socklen_t Length = sizeof(Address);
    if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) return 0;
    return PeerOf(Address).Port;
}

TPeer PeerOf(const sockaddr_storage& From) {
    TPeer Peer;
    char Text[INET6_ADDRSTRLEN] = {};
    if (From.ss_family == AF_INET) {
        const auto* A = reinterpret_cast<const sockaddr_in*>(&From);
        ::inet_ntop(AF_INET, &A->sin_addr, Text, sizeof(Text));
        Peer.Port = ntohs(A->sin_port);
    } else if (From.ss_family == AF_INET6) {
        const auto* A = reinterpret_cast<const sockaddr_in6*>(&From);
        ::inet_ntop(AF_INET6, &A->sin6_addr, Text, sizeof(Text));
        Peer.Port = ntohs(A->sin6_port);
    }
    Peer.Ip = Text;
    return Peer;
}

std::string TPeer::Text() const {
    const std::string Host = Ip.find(':') != std::string::npos ? "[" + Ip + "]" : Ip;
    return Host + ":" + std::to_string(Port);
}

}  // namespace OSCNet
