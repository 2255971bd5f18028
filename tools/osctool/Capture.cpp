// osctool dump -w: the capture file, as Capture.h describes it.
#include "Capture.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>

namespace OscTool {

using namespace OSCUtils;

namespace {

// What a record can hold: the longest IP packet, with an IPv6 header.
constexpr int kSnapLength = 65535 + 40;
// Room before the transport header for either IP header.
constexpr std::size_t kIpRoom = 40;
constexpr std::size_t kUdpHeader = 8;
constexpr std::size_t kTcpHeader = 20;
// The most stream bytes in one segment: its IPv4 packet stays below 64 KiB.
constexpr std::size_t kLargestSegment = 65535 - 20 - kTcpHeader;
// Seconds from 1900 (a time tag's era) to 1970 (pcap's).
constexpr std::uint64_t kNtpToUnix = 2208988800u;

void Put16(std::uint8_t* At, std::uint32_t Value) {
    At[0] = static_cast<std::uint8_t>(Value >> 8);
    At[1] = static_cast<std::uint8_t>(Value);
}

void Put32(std::uint8_t* At, std::uint32_t Value) {
    Put16(At, Value >> 16);
    Put16(At + 2, Value);
}

// The Internet checksum's running sum of 16-bit words.
std::uint32_t Sum(const std::uint8_t* Data, std::size_t Length, std::uint32_t Running = 0) {
    for (std::size_t I = 0; I + 1 < Length; I += 2) Running += static_cast<std::uint32_t>(Data[I] << 8 | Data[I + 1]);
    if (Length % 2 != 0) Running += static_cast<std::uint32_t>(Data[Length - 1] << 8);
    return Running;
}

std::uint16_t Folded(std::uint32_t Running) {
    while (Running >> 16) Running = (Running & 0xffff) + (Running >> 16);
    return static_cast<std::uint16_t>(~Running);
}

// The address bytes of a socket address, and its port.
std::span<const std::uint8_t> AddressBytes(const sockaddr_storage& A) {
    if (A.ss_family == AF_INET6) return {reinterpret_cast<const sockaddr_in6*>(&A)->sin6_addr.s6_addr, 16};
    return {reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(&A)->sin_addr), 4};
}

std::uint16_t PortOf(const sockaddr_storage& A) {
    return ntohs(A.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&A)->sin6_port
                                         : reinterpret_cast<const sockaddr_in*>(&A)->sin_port);
}

void SetPortOf(sockaddr_storage& A, std::uint16_t Port) {
    if (A.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&A)->sin6_port = htons(Port);
    else
        reinterpret_cast<sockaddr_in*>(&A)->sin_port = htons(Port);
}

timeval TimevalOf(TOSCTimeTag Time) {
    timeval Result{};
    Result.tv_sec = static_cast<time_t>((Time >> 32) - kNtpToUnix);
    Result.tv_usec = static_cast<suseconds_t>(((Time & 0xffffffffu) * 1000000u) >> 32);
    return Result;
}

}  // namespace

TCaptureFile::TCaptureFile(const std::string& Path) : FPath(Path), FPacket(kIpRoom + 65536) {
    // libpcap's "-" is standard output, where the dump prints.
    if (Path == "-") throw EUsage("-w needs a file name ('-' is not taken)");
    FPcap = pcap_open_dead(DLT_RAW, kSnapLength);
    if (!FPcap) throw EUsage("cannot write '" + Path + "': out of memory");
    FDumper = pcap_dump_open(FPcap, Path.c_str());
    if (!FDumper) {
        const std::string Error = pcap_geterr(FPcap);
        pcap_close(FPcap);
        throw EUsage("cannot write '" + Path + "': " + Error);
    }
    // The file header at once: a dump killed before its first datagram
    // leaves an empty capture, not an empty file.
    if (pcap_dump_flush(FDumper) != 0) {
        const int Error = errno;
        pcap_dump_close(FDumper);
        pcap_close(FPcap);
        throw EUsage("cannot write '" + Path + "': " + OSCNet::SystemMessage(Error));
    }
}

TCaptureFile::~TCaptureFile() {
    pcap_dump_close(FDumper);
    pcap_close(FPcap);
}

void TCaptureFile::Flush() {
    if (pcap_dump_flush(FDumper) != 0)
        throw std::runtime_error("cannot write '" + FPath + "': " + OSCNet::SystemMessage(errno));
}

void TCaptureFile::WriteRecord(const sockaddr_storage& From, const sockaddr_storage& To, std::uint8_t Protocol,
                               std::size_t TransportLength, TOSCTimeTag Arrival) {
    const std::span<const std::uint8_t> Source = AddressBytes(From);
    const std::span<const std::uint8_t> Destination = AddressBytes(To);
    std::uint8_t* Transport = FPacket.data() + kIpRoom;
    // The transport checksum covers the pseudo-header: both addresses, the
    // protocol and the transport length.
    const std::size_t ChecksumAt = Protocol == IPPROTO_UDP ? 6 : 16;
    Put16(Transport + ChecksumAt, 0);
    std::uint32_t Running = Sum(Source.data(), Source.size());
    Running = Sum(Destination.data(), Destination.size(), Running);
    Running += Protocol + static_cast<std::uint32_t>(TransportLength & 0xffff) +
               static_cast<std::uint32_t>(TransportLength >> 16);
    std::uint16_t Checksum = Folded(Sum(Transport, TransportLength, Running));
    // UDP sends a sum of 0 as all ones (0 means "none").
    if (Protocol == IPPROTO_UDP && Checksum == 0) Checksum = 0xffff;
    Put16(Transport + ChecksumAt, Checksum);

    std::uint8_t* Ip = nullptr;
    if (From.ss_family == AF_INET6) {
        Ip = Transport - 40;
        Put32(Ip, 0x60000000u);  // version 6, no traffic class, no flow label
        Put16(Ip + 4, static_cast<std::uint32_t>(TransportLength));
        Ip[6] = Protocol;
        Ip[7] = 64;  // hop limit
        std::memcpy(Ip + 8, Source.data(), 16);
        std::memcpy(Ip + 24, Destination.data(), 16);
    } else {
        Ip = Transport - 20;
        Ip[0] = 0x45;  // version 4, 20-byte header
        Ip[1] = 0;
        Put16(Ip + 2, static_cast<std::uint32_t>(20 + TransportLength));
        Put16(Ip + 4, FIdentification++);
        Put16(Ip + 6, 0x4000);  // don't fragment
        Ip[8] = 64;             // time to live
        Ip[9] = Protocol;
        Put16(Ip + 10, 0);
        std::memcpy(Ip + 12, Source.data(), 4);
        std::memcpy(Ip + 16, Destination.data(), 4);
        Put16(Ip + 10, Folded(Sum(Ip, 20)));
    }
    pcap_pkthdr Header{};
    Header.ts = TimevalOf(Arrival);
    Header.caplen = Header.len = static_cast<bpf_u_int32>(Transport + TransportLength - Ip);
    pcap_dump(reinterpret_cast<u_char*>(FDumper), &Header, Ip);
}

void TCaptureFile::WriteUdp(const sockaddr_storage& From, const sockaddr_storage& To,
                            std::span<const std::uint8_t> Payload, TOSCTimeTag Arrival) {
    if (Payload.size() > OSCNet::LargestDatagram(From.ss_family)) return;  // no IP packet of its family holds it
    std::uint8_t* Udp = FPacket.data() + kIpRoom;
    const std::size_t Length = kUdpHeader + Payload.size();
    Put16(Udp, PortOf(From));
    Put16(Udp + 2, PortOf(To));
    Put16(Udp + 4, static_cast<std::uint32_t>(Length));
    if (!Payload.empty()) std::memcpy(Udp + kUdpHeader, Payload.data(), Payload.size());
    WriteRecord(From, To, IPPROTO_UDP, Length, Arrival);
}

void TCaptureFile::WriteTcp(TTcpFlow& Flow, TOSCFraming Framing, std::span<const std::uint8_t> Packet,
                            TOSCTimeTag Arrival) {
    FFramed.clear();
    AppendFramed(Framing, Packet, FFramed);
    for (std::size_t At = 0; At < FFramed.size();) {
        const std::size_t Length = std::min(kLargestSegment, FFramed.size() - At);
        std::uint8_t* Tcp = FPacket.data() + kIpRoom;
        Put16(Tcp, PortOf(Flow.From));
        Put16(Tcp + 2, PortOf(Flow.To));
        Put32(Tcp + 4, Flow.Sequence);
        Put32(Tcp + 8, 1);  // acknowledgement: none is written
        Tcp[12] = (kTcpHeader / 4) << 4;
        Tcp[13] = 0x18;          // PSH, ACK
        Put16(Tcp + 14, 65535);  // window
        Put16(Tcp + 18, 0);      // urgent pointer
        std::memcpy(Tcp + kTcpHeader, FFramed.data() + At, Length);
        WriteRecord(Flow.From, Flow.To, IPPROTO_TCP, kTcpHeader + Length, Arrival);
        Flow.Sequence += static_cast<std::uint32_t>(Length);
        At += Length;
    }
}

TUdpCapture::TUdpCapture(const std::string& Path, std::span<const int> Fds) : FFile(Path) {
    for (const int Fd : Fds) {
        if (Fd < 0) continue;
        TSocket S;
        S.Fd = Fd;
        socklen_t Length = sizeof S.Local;
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&S.Local), &Length);
        // Without the system's answer the bound address stands in.
        OSCNet::EnableDestination(Fd, S.Local.ss_family);
        FSockets.push_back(S);
    }
}

void TUdpCapture::Write(int Fd, const OSCNet::TDatagram& Datagram, std::span<const std::uint8_t> Payload,
                        TOSCTimeTag Arrival) {
    for (const TSocket& S : FSockets) {
        if (S.Fd != Fd) continue;
        if (Datagram.To.ss_family != S.Local.ss_family || Datagram.From.ss_family != S.Local.ss_family) {
            FFile.WriteUdp(Datagram.From, S.Local, Payload, Arrival);
            return;
        }
        sockaddr_storage To = Datagram.To;
        SetPortOf(To, PortOf(S.Local));
        FFile.WriteUdp(Datagram.From, To, Payload, Arrival);
        return;
    }
}

TTcpFlow AcceptedFlow(int Fd, const sockaddr_storage& From) {
    TTcpFlow Flow;
    Flow.From = From;
    socklen_t Length = sizeof Flow.To;
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Flow.To), &Length);
    return Flow;
}

}  // namespace OscTool
