// The far side of the window's end-to-end tests: plain UDP sockets on the
// loopback addresses, ports the system chooses (or that were checked free),
// and hand-written OSC bytes, so that what the window sends and shows is
// compared with bytes that do not come from the code under test.
#pragma once

#include "LoopbackUdp.h"
#include "OscBytes.h"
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

using oscbytes::Bundle;
using oscbytes::BundleHeader;
using oscbytes::Cat;
using oscbytes::Float;
using oscbytes::Hex;
using oscbytes::Int;
using oscbytes::Message;
using oscbytes::Str;
using oscbytes::ToHex;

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
