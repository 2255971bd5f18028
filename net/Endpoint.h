// Where a program listens and where it sends, from the user's words to
// sockets: one reading of an endpoint's text (an OSC URL, HOST PORT, or a
// port alone), one resolution of a destination, one address for a listener
// on a named interface, and one dual-stack bind of a server's sockets (UDP
// or TCP, IPv4 and IPv6 on the same port). Every failure throws with the
// text the user sees: std::invalid_argument for words that name no
// endpoint, std::runtime_error for what the system refused.
#pragma once

#include "OSCNet.h"

#include <cstdint>
#include <span>
#include <string>

namespace OSCNet {

// The forms an endpoint's text may take where it is read.
enum class TEndpointForm {
    Listen,    // PORT alone (0 allowed), or a URL whose host is optional (a group to join)
    HostPort,  // HOST PORT (two words) or a URL, a host required
    Url        // a URL with a host
};

struct TEndpoint {
    TTransport Transport = TTransport::Udp;
    std::string Host;  // without brackets; empty for a listener without one
    std::uint16_t Port = 0;
    std::size_t Words = 0;  // the words it took (1, or 2 for HOST PORT)
};

// Reads the endpoint at the front of Words in Form; Plain is the transport
// of a text that is no URL. Texts: ParseOscUrl's and ParsePort's, "no PORT
// given", "'TEXT' has no host", "'TEXT' is not osc.udp://HOST:PORT/ or
// osc.tcp://HOST:PORT/".
TEndpoint ParseEndpoint(std::span<const std::string> Words, TEndpointForm Form, TTransport Plain = TTransport::Udp);

// The address of Host with Port: of Family when one is asked, else IPv4
// first, so that a name such as "localhost" reaches the many OSC programs
// that listen on IPv4 only (an IPv6 literal still works). Throws
// std::runtime_error "cannot resolve 'HOST': Host not found.".
TAddress Destination(const std::string& Host, std::uint16_t Port, int Family);

// The address of Interface in Family with Port; false when the interface
// has no address of that family.
bool InterfaceAddress(const TInterface& Interface, int Family, std::uint16_t Port, TAddress& Out);

// The sockets of a server, one for each family, on the same port: with
// port 0 the system chooses one for the first and the second takes it.
struct TDualStack {
    int Fds[2] = {-1, -1};  // IPv4, IPv6 (-1: none); the caller's to close
    std::uint16_t Port = 0;
};
// Binds (UDP) or listens (TCP) on Port for the families Want (Want[0] IPv4,
// Want[1] IPv6; Family, as -4/-6 asked it: AF_INET, AF_INET6 or 0): on the
// wildcard address, or on Interface's address of each family; Multicast
// binds UDP sockets that other listeners to a group may share
// (BindMulticastListener). A family that fails is left out when the other
// works and it was not asked for alone (an interface without an address of
// it, an IPv6 the system cannot give). Throws std::runtime_error "cannot
// listen on UDP port N (IPv4): REASON", "IPv6 is not available on this
// system".
TDualStack BindDualStack(TTransport Transport, const bool Want[2], int Family, std::uint16_t Port,
                         const TInterface* Interface, bool Multicast = false);

// Begins a TCP connection to To without waiting: the non-blocking
// descriptor, connected or connecting (it turns writable when the attempt
// ends, and ConnectResult tells how), or -1 with errno set.
int ConnectTcpStart(const TAddress& To);
// 0 when Fd's connection is made, else the error number that ended it.
int ConnectResult(int Fd);

}  // namespace OSCNet
