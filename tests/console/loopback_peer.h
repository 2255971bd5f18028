// The far side of the window's end-to-end tests: plain UDP sockets on the
// loopback addresses, ports the system chooses (or that were checked free),
// and hand-written OSC bytes, so that what the window sends and shows is
// compared with bytes that do not come from the code under test.
#pragma once

#include "LoopbackUdp.h"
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

// A loopback UDP peer whose waits keep the window's event loop running.
class TPeer : public testnet::TUdpPeer {
public:
    using TUdpPeer::TUdpPeer;

    // A datagram read while the event loop keeps running (so the window
    // works meanwhile), within BoundMs; nullopt when none came. SourcePort
    // is where it came from.
    std::optional<TBytes> Receive(std::uint16_t* SourcePort = nullptr, int BoundMs = 5000) const {
        return TUdpPeer::Receive(SourcePort, BoundMs,
                                 [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
    }

    // Receive, with the datagram as text.
    std::optional<std::string> ReceiveText(std::uint16_t* SourcePort = nullptr, int BoundMs = 5000) const {
        const std::optional<TBytes> Bytes = Receive(SourcePort, BoundMs);
        if (!Bytes) return std::nullopt;
        return std::string(Bytes->begin(), Bytes->end());
    }
};

using testnet::FreeUdpPort;
using testnet::UdpPortFree;

// Whether this system can send and receive on the IPv6 loopback address.
inline bool HasIPv6Loopback() {
    TPeer Probe(AF_INET6);
    return Probe.Ok();
}

}  // namespace Loopback
