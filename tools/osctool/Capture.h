// osctool dump -w FILE: what the dump receives, written to a capture file
// (pcap, through libpcap) that tcpdump, tshark and Wireshark read, and that
// 'osctool send -r' replays.
//
// Each record is a raw IP packet (link type RAW, "raw IP": IPv4 and IPv6 in
// one file) that a datagram or a TCP segment would have been on the wire:
// an IPv4 or IPv6 header with the sender's address and the dump's own, a UDP
// or TCP header with their ports, correct checksums (the IPv4 header's, and
// UDP's and TCP's over their pseudo-headers, IPv4 and IPv6 alike), and the
// arrival time to the microsecond.
//
// Where a datagram went: its destination address as the system reports it
// (IP_PKTINFO, IPV6_RECVPKTINFO: the dump's own address on the interface it
// came in on, or the multicast group), with the dump's port. A system that
// does not report it leaves the address the socket is bound to (the
// wildcard 0.0.0.0 or ::).
//
// TCP: every OSC packet a connection carries is written as one segment (or
// several, for a packet longer than an IP packet holds) holding the packet
// framed as the connection frames it (a size word before it, or SLIP), from
// the client's address and port to the address and port the connection was
// accepted on (getsockname). The segments of a connection carry running
// sequence numbers from 1, so that a reader follows the stream; there are
// no handshake segments and no acknowledgements. A stream cut by an error
// ends at its last whole packet.
//
// The file header is written when the file is opened, and the file is
// flushed after every batch of datagrams (and every poll round of the TCP
// dump): a dump that is killed leaves a capture that reads to its last
// flush, or to a record that the kill cut short (a large batch is written
// in parts), which 'osctool send -r' and tcpdump read up to the cut; killed
// before its first datagram, an empty capture.
#pragma once

#include "Commands.h"
#include "Syntax.h"
#include "OSCNet.h"

#include <pcap/pcap.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace OscTool {

// One direction of a TCP connection in the capture.
struct TTcpFlow {
    sockaddr_storage From{};
    sockaddr_storage To{};
    std::uint32_t Sequence = 1;  // of the next byte
};

class TCaptureFile {
public:
    // Creates (or empties) the file at Path; throws EUsage with libpcap's
    // message when it cannot be written.
    explicit TCaptureFile(const std::string& Path);
    ~TCaptureFile();
    TCaptureFile(const TCaptureFile&) = delete;
    TCaptureFile& operator=(const TCaptureFile&) = delete;

    // A datagram from From to To (both of one family, ports included).
    void WriteUdp(const sockaddr_storage& From, const sockaddr_storage& To, std::span<const std::uint8_t> Payload,
                  OSCUtils::TOSCTimeTag Arrival);
    // An OSC packet of a connection, framed as the connection frames it,
    // as the next segment(s) of Flow.
    void WriteTcp(TTcpFlow& Flow, OSCUtils::TOSCFraming Framing, std::span<const std::uint8_t> Packet,
                  OSCUtils::TOSCTimeTag Arrival);
    // Writes what is buffered to the file; throws std::runtime_error when
    // the system refuses (a full disk).
    void Flush();

private:
    // One record: the IP header, then the transport header and payload in
    // FPacket from Offset kIpRoom on.
    void WriteRecord(const sockaddr_storage& From, const sockaddr_storage& To, std::uint8_t Protocol,
                     std::size_t TransportLength, OSCUtils::TOSCTimeTag Arrival);

    std::string FPath;
    pcap_t* FPcap = nullptr;
    pcap_dumper_t* FDumper = nullptr;
    std::vector<std::uint8_t> FPacket;
    std::uint16_t FIdentification = 0;
    std::vector<std::uint8_t> FFramed;
};

// The capture of the UDP dump: the file, and the listening sockets, which
// are asked for each datagram's destination address.
class TUdpCapture {
public:
    // Fds: the dump's sockets (-1 for a family it does not listen on).
    TUdpCapture(const std::string& Path, std::span<const int> Fds);
    void Write(int Fd, const OSCNet::TDatagram& Datagram, std::span<const std::uint8_t> Payload,
               OSCUtils::TOSCTimeTag Arrival);
    void Flush() { FFile.Flush(); }

private:
    TCaptureFile FFile;
    struct TSocket {
        int Fd = -1;
        sockaddr_storage Local{};  // its bound address and port
    };
    std::vector<TSocket> FSockets;
};

// The TCP dump: one flow per accepted connection, from the client (From)
// to the address the connection was accepted on.
TTcpFlow AcceptedFlow(int Fd, const sockaddr_storage& From);

}  // namespace OscTool
