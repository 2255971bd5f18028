// Endpoints from their text to sockets (see Endpoint.h).
#include "Endpoint.h"

#include <cerrno>
#include <netinet/tcp.h>
#include <stdexcept>
#include <unistd.h>

namespace OSCNet {

// Turns a user's words into a transport, host and port, resolves a host to an address, and opens
// the sockets that listen on or connect to it. ParseEndpoint works on text alone, while
// Destination does the name lookup, so bad words and failed lookups throw different exception
// types. BindDualStack opens IPv4 before IPv6 and carries the bound port from the first to the
// second. ConnectTcpStart only begins a connection, and ConnectResult must wait until the
// descriptor turns writable.
TEndpoint ParseEndpoint(std::span<const std::string> Words, TEndpointForm Form, TTransport Plain) {
    if (Words.empty()) throw std::invalid_argument("no PORT given");
    const std::string& First = Words[0];
    TEndpoint Result;
    Result.Transport = Plain;
    Result.Words = 1;
    std::string Port;
    if (IsOscUrl(First)) {
        const TEndpointText Url = ParseOscUrl(First);
        Result.Transport = Url.Transport;
        Result.Host = Url.Host;
        Port = Url.Port;
    } else if (Form == TEndpointForm::Url) {
        throw std::invalid_argument("'" + First + "' is not osc.udp://HOST:PORT/ or osc.tcp://HOST:PORT/");
    } else if (Form == TEndpointForm::Listen) {
        Port = First;
    } else {
        if (Words.size() < 2) throw std::invalid_argument("no PORT given");
        Result.Host = Unbracketed(First);
        Port = Words[1];
        Result.Words = 2;
    }
    // A listener may come without a host: "9000" alone leaves Host empty and passes here, while
    // the other two forms need one even from a URL.
    if (Form != TEndpointForm::Listen && Result.Host.empty())
        throw std::invalid_argument("'" + First + "' has no host");
    Result.Port = ParsePort(Port, Form == TEndpointForm::Listen);
    return Result;
}

TAddress Destination(const std::string& Host, std::uint16_t Port, int Family) {
    TAddress Address;
    int Error = 0;
    if (Family != 0) {
        Error = Resolve(Host, Family, Address);
    } else {
        Error = Resolve(Host, AF_INET, Address);
        // The second lookup replaces the first error, so a host fails only when both families do.
        if (Error != 0) Error = Resolve(Host, AF_INET6, Address);
    }
    if (Error != 0) throw std::runtime_error("cannot resolve '" + Host + "': " + kHostNotFound);
    SetPort(Address, Port);
    return Address;
}

bool InterfaceAddress(const TInterface& Interface, int Family, std::uint16_t Port, TAddress& Out) {
    // Out is overwritten even when the result is false. The wildcard supplies family, port and
    // length, so only the address itself is replaced below.
    Out = Wildcard(Family, Port);
    if (Family == AF_INET && Interface.V4)
        reinterpret_cast<sockaddr_in*>(&Out.Storage)->sin_addr = *Interface.V4;
    else if (Family == AF_INET6 && Interface.V6)
        reinterpret_cast<sockaddr_in6*>(&Out.Storage)->sin6_addr = *Interface.V6;
    else
        return false;
    return true;
}

TDualStack BindDualStack(TTransport Transport, const bool Want[2], int Family, std::uint16_t Port,
                         const TInterface* Interface, bool Multicast) {
    TDualStack Result;
    Result.Port = Port;
    const bool Tcp = Transport == TTransport::Tcp;
    // The descriptors opened so far are closed here because the throw keeps Result from reaching
    // the caller. Text built from errno is complete before close can change it.
    const auto Fail = [&](const std::string& Text) {
        for (const int Fd : Result.Fds)
            if (Fd >= 0) ::close(Fd);
        throw std::runtime_error(Text);
    };
    const auto Open = [&](int F) {
        if (Multicast && !Tcp) return BindMulticastListener(F, Result.Port);
        TAddress Local = Wildcard(F, Result.Port);
        // --interface without a group: listen on that interface's address.
        if (Interface && !InterfaceAddress(*Interface, F, Result.Port, Local)) {
            // No system call has failed here, so errno is set by hand for Refused to read.
            errno = EADDRNOTAVAIL;
            return -1;
        }
        return Tcp ? ListenTcp(Local) : BindUdp(Local);
    };
    const auto Refused = [&](int F) {
        return std::string("cannot listen on ") + (Tcp ? "TCP" : "UDP") + " port " + std::to_string(Result.Port) +
               (F == AF_INET6 ? " (IPv6): " : " (IPv4): ") + SystemMessage(errno);
    };
    // An interface without an IPv4 address leaves IPv4 out unless -4 asks
    // for it.
    const bool Multicasting = Multicast && !Tcp;
    if (Want[0]) {
        Result.Fds[0] = Open(AF_INET);
        // With Family 0 and an interface that has only IPv6, the failure is passed over and Fds[0]
        // stays -1; if the interface has an IPv4 address, the same failure throws.
        if (Result.Fds[0] < 0 && (Family == AF_INET || !Interface || Multicasting || Interface->V4))
            Fail(Refused(AF_INET));
        // Open reads Result.Port by reference: when port 0 was asked and the system gave 50000,
        // the IPv6 socket below is opened on 50000.
        if (Result.Fds[0] >= 0) Result.Port = LocalPortOf(Result.Fds[0]);
    }
    if (Want[1] && SystemHasIPv6()) {
        Result.Fds[1] = Open(AF_INET6);
        if (Result.Fds[1] < 0) {
            // Without -6, a system whose IPv6 cannot take the port still
            // serves IPv4.
            if (Family == AF_INET6 || Result.Fds[0] < 0) Fail(Refused(AF_INET6));
        } else {
            Result.Port = LocalPortOf(Result.Fds[1]);
        }
    }
    if (Result.Fds[0] < 0 && Result.Fds[1] < 0) Fail("IPv6 is not available on this system");
    return Result;
}

int ConnectTcpStart(const TAddress& To) {
    const int Fd = ::socket(To.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (Fd < 0) return -1;
    // OSC packets are small and each is one write: send them at once.
    const int One = 1;
    ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
    // On a non-blocking socket EINPROGRESS means the attempt is under way, so it counts as
    // success.
    if (::connect(Fd, To.Get(), To.Length) == 0 || errno == EINPROGRESS) return Fd;
    // close may overwrite errno, which the caller needs for the reason.
    const int Error = errno;
    ::close(Fd);
    errno = Error;
    return -1;
}

int ConnectResult(int Fd) {
    int Error = 0;
    socklen_t Length = sizeof(Error);
    // Reading SO_ERROR also clears it, so a failure is reported once; during an attempt still
    // under way it reads 0.
    if (::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Length) != 0) return errno;
    return Error;
}

}  // namespace OSCNet
