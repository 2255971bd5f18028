// TCP connections and listeners (see OSCNet.h).
#include "OSCNet.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace OSCNet {

namespace {

// Makes non-blocking TCP connections and listeners and writes whole buffers to them, with plain
// system calls. A failure comes back as -1 with errno set, or as the number itself from WriteAll,
// and StreamErrorText words either. Failures after a socket has been made go through
// CloseKeepingErrno, because close may overwrite the errno that the caller is to read.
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
    // On a non-blocking socket EINPROGRESS means that the connection is under way; any other error
    // is final.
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
    // Writable says only that the attempt has ended: SO_ERROR holds its outcome, 0 for connected
    // or, say, ECONNREFUSED.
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

int WriteAll(int Fd, std::span<const std::uint8_t> Bytes, int TimeoutMs) {
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        // A send may take only a part: of 1000 bytes with 600 taken, the next pass offers 400.
        // MSG_NOSIGNAL makes a closed peer an EPIPE instead of a SIGPIPE, which would end the
        // process.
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
