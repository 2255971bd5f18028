// TCP connections and listeners (see OSCNet.h).
#include "OSCNet.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace OSCNet {

namespace {

int CloseKeepingErrno(int Fd) {
    const int Error = errno;
    ::close(Fd);
    errno = Error;
    return -1;
}

}  // namespace

std::string StreamErrorText(int Error) { return Error == ECONNREFUSED ? "Connection refused." : SystemMessage(Error); }

int ConnectTcp(const TAddress& To, int TimeoutMs, const TAddress* Local) {
    const int Fd = ::socket(To.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (Fd < 0) return -1;
    if (Local && ::bind(Fd, Local->Get(), Local->Length) != 0) return CloseKeepingErrno(Fd);
    // OSC packets are small and each is one write: send them at once.
    const int One = 1;
    ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
    if (::connect(Fd, To.Get(), To.Length) == 0) return Fd;
    if (errno != EINPROGRESS) return CloseKeepingErrno(Fd);
    pollfd Poll{Fd, POLLOUT, 0};
    int Ready;
    do {
        Ready = ::poll(&Poll, 1, TimeoutMs);
    } while (Ready < 0 && errno == EINTR);
    if (Ready == 0) errno = ETIMEDOUT;
    if (Ready <= 0) return CloseKeepingErrno(Fd);
    int Error = 0;
    socklen_t Length = sizeof(Error);
    if (::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Length) != 0) return CloseKeepingErrno(Fd);
    if (Error != 0) {
        errno = Error;
        return CloseKeepingErrno(Fd);
    }
    return Fd;
}

int ListenTcp(const TAddress& Address, int Backlog) {
    const int Fd = ::socket(Address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (Fd < 0) return -1;
    const int One = 1;
    if (::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One)) != 0) return CloseKeepingErrno(Fd);
    if (Address.Family() == AF_INET6 && ::setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &One, sizeof(One)) != 0)
        return CloseKeepingErrno(Fd);
    if (::bind(Fd, Address.Get(), Address.Length) != 0 || ::listen(Fd, Backlog) != 0) return CloseKeepingErrno(Fd);
    return Fd;
}

TListeners ListenTcpOn(const std::string& Host, int Family, std::uint16_t Port) {
    TListeners Result;
    Result.Port = Port;
    const auto Fail = [&](const std::string& Text) {
        for (const int Fd : Result.Fds) ::close(Fd);
        throw std::runtime_error(Text);
    };
    const auto FamilyName = [](int F) { return F == AF_INET6 ? " (IPv6): " : " (IPv4): "; };
    if (!Host.empty()) {
        TAddress Address;
        if (Resolve(Host, Family, Address) != 0) Fail("cannot resolve '" + Host + "': " + kHostNotFound);
        SetPort(Address, Port);
        const int Fd = ListenTcp(Address);
        if (Fd < 0)
            Fail("cannot listen on TCP port " + std::to_string(Port) + FamilyName(Address.Family()) +
                 SystemMessage(errno));
        Result.Fds.push_back(Fd);
        Result.Port = LocalPortOf(Fd);
        return Result;
    }
    if (Family != AF_INET6) {
        const int Fd = ListenTcp(Wildcard(AF_INET, Result.Port));
        if (Fd < 0)
            Fail("cannot listen on TCP port " + std::to_string(Result.Port) + FamilyName(AF_INET) +
                 SystemMessage(errno));
        Result.Fds.push_back(Fd);
        Result.Port = LocalPortOf(Fd);
    }
    if (Family != AF_INET && SystemHasIPv6()) {
        const int Fd = ListenTcp(Wildcard(AF_INET6, Result.Port));
        if (Fd >= 0) {
            Result.Fds.push_back(Fd);
            Result.Port = LocalPortOf(Fd);
        } else if (Family == AF_INET6) {
            Fail("cannot listen on TCP port " + std::to_string(Result.Port) + FamilyName(AF_INET6) +
                 SystemMessage(errno));
        }
    }
    if (Result.Fds.empty()) Fail("IPv6 is not available on this system");
    return Result;
}

int WriteAll(int Fd, std::span<const std::uint8_t> Bytes, int TimeoutMs) {
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t Written = ::send(Fd, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL);
        if (Written > 0) {
            Done += static_cast<std::size_t>(Written);
            continue;
        }
        if (Written < 0 && errno == EINTR) continue;
        if (Written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        // The system's buffer is full: wait until the peer has read some.
        pollfd Poll{Fd, POLLOUT, 0};
        const int Ready = ::poll(&Poll, 1, TimeoutMs);
        if (Ready == 0) return ETIMEDOUT;
        if (Ready < 0 && errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace OSCNet
