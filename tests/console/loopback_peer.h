// The far side of the window's end-to-end tests: plain UDP sockets on the
// loopback addresses, ports the system chooses (or that were checked free),
// and hand-written OSC bytes, so that what the window sends and shows is
// compared with bytes that do not come from the code under test.
#pragma once

#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Loopback {

using TBytes = std::vector<std::uint8_t>;

// "23 62 75" or "236275" -> bytes.
inline TBytes Hex(const std::string& Text) {
    TBytes Result;
    int High = -1;
    for (char C : Text) {
        int V;
        if (C >= '0' && C <= '9')
            V = C - '0';
        else if (C >= 'a' && C <= 'f')
            V = C - 'a' + 10;
        else if (C >= 'A' && C <= 'F')
            V = C - 'A' + 10;
        else
            continue;
        if (High < 0) {
            High = V;
        } else {
            Result.push_back(static_cast<std::uint8_t>(High * 16 + V));
            High = -1;
        }
    }
    return Result;
}

inline std::string ToHex(const TBytes& Bytes) {
    static const char Digits[] = "0123456789ABCDEF";
    std::string Result;
    for (std::size_t I = 0; I < Bytes.size(); ++I) {
        if (I) Result += ' ';
        Result += Digits[Bytes[I] >> 4];
        Result += Digits[Bytes[I] & 15];
    }
    return Result;
}

// OSC wire pieces, written out by hand.
inline TBytes Str(const std::string& Text) {
    TBytes Result(Text.begin(), Text.end());
    do Result.push_back(0);
    while (Result.size() % 4 != 0);
    return Result;
}

inline TBytes Int(std::uint32_t Bits) {
    return {static_cast<std::uint8_t>(Bits >> 24), static_cast<std::uint8_t>(Bits >> 16),
            static_cast<std::uint8_t>(Bits >> 8), static_cast<std::uint8_t>(Bits)};
}

inline TBytes Float(float Value) {
    std::uint32_t Bits;
    std::memcpy(&Bits, &Value, 4);
    return Int(Bits);
}

inline TBytes Cat(std::initializer_list<TBytes> Parts) {
    TBytes Result;
    for (const TBytes& P : Parts) Result.insert(Result.end(), P.begin(), P.end());
    return Result;
}

// A message: address, type tag string, then the argument bytes as given.
inline TBytes Message(const std::string& Address, const std::string& Tags,
                      std::initializer_list<TBytes> Arguments = {}) {
    TBytes Result = Cat({Str(Address), Str(Tags)});
    for (const TBytes& A : Arguments) Result.insert(Result.end(), A.begin(), A.end());
    return Result;
}

// "#bundle" and the time tag "immediately": how every bundle starts.
inline TBytes BundleHeader() { return Cat({Str("#bundle"), Hex("00 00 00 00 00 00 00 01")}); }

// The bundle header, then each element with its size.
inline TBytes Bundle(std::initializer_list<TBytes> Elements) {
    TBytes Result = BundleHeader();
    for (const TBytes& E : Elements) Result = Cat({Result, Int(static_cast<std::uint32_t>(E.size())), E});
    return Result;
}

// A UDP socket bound to a loopback address, IPv4 or IPv6 (IPv6-only), on a
// port the system chooses or on the one given; with Wildcard, bound to the
// family's wildcard address instead (to hold a port the way a server does).
// Sends always go to the loopback address. Non-blocking.
class TPeer {
public:
    explicit TPeer(int Family = AF_INET, std::uint16_t Port = 0, bool Wildcard = false) : FFamily(Family) {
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
    ~TPeer() {
        if (FFd >= 0) ::close(FFd);
    }
    TPeer(const TPeer&) = delete;
    TPeer& operator=(const TPeer&) = delete;

    bool Ok() const { return FFd >= 0; }

    std::uint16_t Port() const {
        sockaddr_storage A{};
        socklen_t L = sizeof(A);
        if (FFd < 0 || ::getsockname(FFd, reinterpret_cast<sockaddr*>(&A), &L) != 0) return 0;
        return FFamily == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&A)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&A)->sin6_port);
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

    // A datagram read while the event loop keeps running (so the window
    // works meanwhile), within BoundMs; nullopt when none came. SourcePort
    // is where it came from.
    std::optional<TBytes> Receive(std::uint16_t* SourcePort = nullptr, int BoundMs = 5000) const {
        QElapsedTimer Clock;
        Clock.start();
        std::vector<std::uint8_t> Buffer(70000);
        for (;;) {
            sockaddr_storage From{};
            socklen_t FromLength = sizeof(From);
            const ssize_t N =
                ::recvfrom(FFd, Buffer.data(), Buffer.size(), 0, reinterpret_cast<sockaddr*>(&From), &FromLength);
            if (N >= 0) {
                if (SourcePort)
                    *SourcePort = From.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&From)->sin_port)
                                                            : ntohs(reinterpret_cast<sockaddr_in6*>(&From)->sin6_port);
                return TBytes(Buffer.begin(), Buffer.begin() + N);
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED) return std::nullopt;
            if (Clock.elapsed() > BoundMs) return std::nullopt;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    // Receive, with the datagram as text.
    std::optional<std::string> ReceiveText(std::uint16_t* SourcePort = nullptr, int BoundMs = 5000) const {
        const std::optional<TBytes> Bytes = Receive(SourcePort, BoundMs);
        if (!Bytes) return std::nullopt;
        return std::string(Bytes->begin(), Bytes->end());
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
// right now (IPv6-only for IPv6, as the window's server binds it). A family
// the system lacks counts as free.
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

// Whether this system can send and receive on the IPv6 loopback address.
inline bool HasIPv6Loopback() {
    TPeer Probe(AF_INET6);
    return Probe.Ok();
}

}  // namespace Loopback
