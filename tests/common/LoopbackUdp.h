// Plain UDP sockets on the loopback addresses for the end-to-end tests of the
// window and of osctool: ports the system chooses (or that were checked
// free), sends to the loopback address, and a bounded wait for a datagram.
// POSIX only; a caller that must keep an event loop running while it waits
// passes what to do between tries.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <vector>

namespace testnet {

using TBytes = std::vector<std::uint8_t>;

inline std::uint16_t PortOf(const sockaddr_storage& A) {
    return A.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&A)->sin_port)
                                  : ntohs(reinterpret_cast<const sockaddr_in6*>(&A)->sin6_port);
}

// A UDP socket bound to a loopback address, IPv4 or IPv6 (IPv6-only), on a
// port the system chooses or on the one given; with Wildcard, bound to the
// family's wildcard address instead (to hold a port the way a server does).
// Sends always go to the loopback address. Non-blocking.
class TUdpPeer {
public:
    explicit TUdpPeer(int Family = AF_INET, std::uint16_t Port = 0, bool Wildcard = false) : FFamily(Family) {
        FFd = ::socket(Family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (FFd < 0) return;
        if (Family == AF_INET6) {
            const int One = 1;
            ::setsockopt(FFd, IPPROTO_IPV6, IPV6_V6ONLY, &One, sizeof(One));
        }
        const sockaddr_storage A = Address(Port, Wildcard);
        if (::bind(FFd, reinterpret_cast<const sockaddr*>(&A), Length()) != 0) {
            ::close(FFd);
            FFd = -1;
        }
    }
    ~TUdpPeer() {
        if (FFd >= 0) ::close(FFd);
    }
    TUdpPeer(const TUdpPeer&) = delete;
    TUdpPeer& operator=(const TUdpPeer&) = delete;

    bool Ok() const { return FFd >= 0; }

    std::uint16_t Port() const {
        sockaddr_storage A{};
        socklen_t L = sizeof(A);
        if (FFd < 0 || ::getsockname(FFd, reinterpret_cast<sockaddr*>(&A), &L) != 0) return 0;
        return PortOf(A);
    }

    // Sends Bytes to Port on this peer's loopback address; true when the
    // whole datagram went out.
    bool SendTo(std::uint16_t Port, const TBytes& Bytes) const {
        const sockaddr_storage A = Address(Port);
        const ssize_t Sent = ::sendto(FFd, Bytes.empty() ? "" : reinterpret_cast<const char*>(Bytes.data()),
                                      Bytes.size(), 0, reinterpret_cast<const sockaddr*>(&A), Length());
        return Sent == static_cast<ssize_t>(Bytes.size());
    }

    // The same for a datagram given as text (its bytes as they are).
    bool SendTo(std::uint16_t Port, std::string_view Text) const {
        return SendTo(Port, TBytes(Text.begin(), Text.end()));
    }

    // A datagram within BoundMs, or nullopt; SourcePort is where it came
    // from. Between tries Idle runs (by default a short wait on the socket).
    template <class TIdle>
    std::optional<TBytes> Receive(std::uint16_t* SourcePort, int BoundMs, TIdle Idle) const {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BoundMs);
        std::vector<std::uint8_t> Buffer(70000);
        for (;;) {
            sockaddr_storage From{};
            socklen_t FromLength = sizeof(From);
            const ssize_t N =
                ::recvfrom(FFd, Buffer.data(), Buffer.size(), 0, reinterpret_cast<sockaddr*>(&From), &FromLength);
            if (N >= 0) {
                if (SourcePort) *SourcePort = PortOf(From);
                return TBytes(Buffer.begin(), Buffer.begin() + N);
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED) return std::nullopt;
            if (std::chrono::steady_clock::now() >= Deadline) return std::nullopt;
            Idle();
        }
    }
    std::optional<TBytes> Receive(std::uint16_t* SourcePort = nullptr, int BoundMs = 5000) const {
        return Receive(SourcePort, BoundMs, [this] {
            pollfd Poll{FFd, POLLIN, 0};
            ::poll(&Poll, 1, 20);
        });
    }

private:
    sockaddr_storage Address(std::uint16_t Port, bool Wildcard = false) const {
        sockaddr_storage Result{};
        if (FFamily == AF_INET) {
            auto* A = reinterpret_cast<sockaddr_in*>(&Result);
            A->sin_family = AF_INET;
            A->sin_addr.s_addr = htonl(Wildcard ? INADDR_ANY : INADDR_LOOPBACK);
            A->sin_port = htons(Port);
        } else {
            auto* A = reinterpret_cast<sockaddr_in6*>(&Result);
            A->sin6_family = AF_INET6;
            A->sin6_addr = Wildcard ? in6addr_any : in6addr_loopback;
            A->sin6_port = htons(Port);
        }
        return Result;
    }
    socklen_t Length() const { return FFamily == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

    int FFamily;
    int FFd = -1;
};

// Whether a UDP socket could bind Port on the wildcard address of Family
// right now (IPv6-only for IPv6, as the servers bind it). A family the
// system lacks counts as free.
inline bool UdpPortFree(int Family, std::uint16_t Port) {
    const int Fd = ::socket(Family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Fd < 0) return Family == AF_INET6;
    bool Free;
    if (Family == AF_INET6) {
        const int One = 1;
        ::setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &One, sizeof(One));
        sockaddr_in6 A{};
        A.sin6_family = AF_INET6;
        A.sin6_addr = in6addr_any;
        A.sin6_port = htons(Port);
        Free = ::bind(Fd, reinterpret_cast<const sockaddr*>(&A), sizeof(A)) == 0;
    } else {
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_ANY);
        A.sin_port = htons(Port);
        Free = ::bind(Fd, reinterpret_cast<const sockaddr*>(&A), sizeof(A)) == 0;
    }
    ::close(Fd);
    return Free;
}

// A port that the system just handed out on the IPv4 wildcard and that is
// free on the IPv6 wildcard too, so a server can take it for both; 0 when
// no such port turned up in a few tries.
inline std::uint16_t FreeUdpPort() {
    for (int Attempt = 0; Attempt < 20; ++Attempt) {
        const int Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (Fd < 0) return 0;
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_ANY);
        A.sin_port = 0;
        std::uint16_t Port = 0;
        if (::bind(Fd, reinterpret_cast<const sockaddr*>(&A), sizeof(A)) == 0) {
            socklen_t L = sizeof(A);
            if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L) == 0) Port = ntohs(A.sin_port);
        }
        ::close(Fd);
        if (Port != 0 && UdpPortFree(AF_INET6, Port)) return Port;
    }
    return 0;
}

}  // namespace testnet
