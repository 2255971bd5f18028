// osctool send -r: reading a capture, as CaptureReader.h describes it.
#include "CaptureReader.h"
#include "flow/PacketStream.h"

#include "Syntax.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <string_view>

namespace OscTool {

using namespace OSCUtils;

namespace {

std::uint32_t Get16(const std::uint8_t* At) { return static_cast<std::uint32_t>(At[0] << 8 | At[1]); }

std::uint32_t Get32(const std::uint8_t* At) { return Get16(At) << 16 | Get16(At + 2); }

// Why a frame was not replayed.
enum TSkip { kFragment, kNotUdp, kCut, kStream, kSkipKinds };

constexpr const char* kSkipNames[kSkipKinds][2] = {
    {"IP fragment", "IP fragments"},
    {"not UDP", "not UDP"},
    {"cut short by the capture's snapshot length", "cut short by the capture's snapshot length"},
    {"TCP segment not read as OSC (out of order, or no OSC stream)",
     "TCP segments not read as OSC (out of order, or no OSC stream)"},
};

// The IP packet in a frame of the capture's link type, and its IP version
// (4 or 6); 0 for a frame that holds neither.
int IpPacket(int LinkType, std::span<const std::uint8_t>& Frame) {
    std::size_t Header = 0;
    std::uint32_t EtherType = 0;
    switch (LinkType) {
        case DLT_EN10MB: {
            if (Frame.size() < 14) return 0;
            Header = 14;
            EtherType = Get16(&Frame[12]);
            // 802.1Q and 802.1ad tags before the type.
            while ((EtherType == 0x8100 || EtherType == 0x88A8) && Frame.size() >= Header + 4) {
                EtherType = Get16(&Frame[Header + 2]);
                Header += 4;
            }
            break;
        }
        case DLT_LINUX_SLL:
            if (Frame.size() < 16) return 0;
            Header = 16;
            EtherType = Get16(&Frame[14]);
            break;
        case DLT_LINUX_SLL2:
            if (Frame.size() < 20) return 0;
            Header = 20;
            EtherType = Get16(&Frame[0]);
            break;
        case DLT_NULL:
        case DLT_LOOP: {
            // The address family, in the byte order of the machine that
            // captured (NULL) or in network order (LOOP): either is read.
            if (Frame.size() < 4) return 0;
            Header = 4;
            const std::uint32_t Big = Get32(&Frame[0]);
            const std::uint32_t Little =
                Frame[0] | Frame[1] << 8 | Frame[2] << 16 | static_cast<std::uint32_t>(Frame[3]) << 24;
            const auto Is = [&](std::initializer_list<std::uint32_t> Values) {
                return std::any_of(Values.begin(), Values.end(),
                                   [&](std::uint32_t V) { return V == Big || V == Little; });
            };
            // AF_INET is 2 everywhere; AF_INET6 is 10, 24, 28 or 30.
            EtherType = Is({2}) ? 0x0800 : Is({10, 24, 28, 30}) ? 0x86DD : 0;
            break;
        }
        default:  // raw IP
            if (Frame.empty()) return 0;
            EtherType = (Frame[0] >> 4) == 6 ? 0x86DD : (Frame[0] >> 4) == 4 ? 0x0800 : 0;
            break;
    }
    Frame = Frame.subspan(Header);
    return EtherType == 0x0800 ? 4 : EtherType == 0x86DD ? 6 : 0;
}

// The link types read, as libpcap names them in pcap_datalink().
bool KnownLinkType(int LinkType) {
    switch (LinkType) {
        case DLT_EN10MB:
        case DLT_LINUX_SLL:
        case DLT_LINUX_SLL2:
        case DLT_NULL:
        case DLT_LOOP:
        case DLT_RAW:
        case DLT_IPV4:
        case DLT_IPV6: return true;
        default: return false;
    }
}

// One TCP connection's direction in the capture: its stream is decoded as
// the TCP dump decodes it.
struct TStream {
    explicit TStream(std::size_t Limit) : Packets(std::nullopt, Limit) {}
    TPacketStream Packets;
    std::optional<std::uint32_t> Next;  // the sequence number of the next byte
    bool Broken = false;
};

class TLoadedCaptureReader {
public:
    TLoadedCaptureReader(TLoadedCapture& Out, std::size_t Limit) : FOut(Out), FLimit(Limit) {}

    void Frame(int LinkType, double Time, std::span<const std::uint8_t> Frame, bool Cut) {
        const int Version = IpPacket(LinkType, Frame);
        if (Version == 0) return Skip(kNotUdp);
        std::span<const std::uint8_t> Source, Destination;
        std::uint8_t Protocol = 0;
        std::span<const std::uint8_t> Transport;
        if (Version == 4) {
            if (Frame.size() < 20) return Skip(kCut);
            const std::size_t HeaderLength = (Frame[0] & 0x0f) * 4u;
            const std::size_t Total = Get16(&Frame[2]);
            if (HeaderLength < 20 || Total < HeaderLength) return Skip(kNotUdp);
            if (Total > Frame.size()) return Skip(kCut);
            if ((Get16(&Frame[6]) & 0x3fff) != 0) return Skip(kFragment);  // more fragments, or an offset
            Protocol = Frame[9];
            Source = Frame.subspan(12, 4);
            Destination = Frame.subspan(16, 4);
            Transport = Frame.subspan(HeaderLength, Total - HeaderLength);  // without a link layer's padding
        } else {
            if (Frame.size() < 40) return Skip(kCut);
            const std::size_t Payload = Get16(&Frame[4]);
            if (40 + Payload > Frame.size()) return Skip(kCut);
            Source = Frame.subspan(8, 16);
            Destination = Frame.subspan(24, 16);
            Transport = Frame.subspan(40, Payload);
            Protocol = Frame[6];
            // Extension headers: hop-by-hop, routing, destination options.
            while (Protocol == 0 || Protocol == 43 || Protocol == 60) {
                if (Transport.size() < 8) return Skip(kCut);
                const std::size_t Length = (Transport[1] + 1u) * 8;
                if (Length > Transport.size()) return Skip(kCut);
                Protocol = Transport[0];
                Transport = Transport.subspan(Length);
            }
            if (Protocol == 44) return Skip(kFragment);
        }
        if (Protocol == IPPROTO_UDP) {
            if (Transport.size() < 8) return Skip(kCut);
            const std::size_t Length = Get16(&Transport[4]);
            if (Length < 8) return Skip(kNotUdp);
            if (Length > Transport.size()) return Skip(Cut ? kCut : kNotUdp);
            return Add(Time, Transport.subspan(8, Length - 8));
        }
        if (Protocol == IPPROTO_TCP) return Segment(Time, Source, Destination, Transport);
        Skip(kNotUdp);
    }

    std::string SkippedText() const {
        std::string Text;
        for (int K = 0; K < kSkipKinds; ++K) {
            if (FSkipped[K] == 0) continue;
            if (!Text.empty()) Text += ", ";
            Text += std::to_string(FSkipped[K]) + " " + kSkipNames[K][FSkipped[K] == 1 ? 0 : 1];
        }
        for (const auto& [Error, Count] : FRefused) {
            if (!Text.empty()) Text += ", ";
            Text += std::to_string(Count) + (Count == 1 ? " TCP packet" : " TCP packets") + " refused (" +
                    std::string(Error) + ")";
        }
        return Text;
    }

private:
    void Skip(TSkip Kind) { ++FSkipped[Kind]; }

    void Add(double Time, std::span<const std::uint8_t> Bytes) {
        if (!FFirst) FFirst = Time;
        // Frames out of order in the file are sent at once.
        const double Offset = FOut.Packets.empty() ? 0 : std::max(FOut.Packets.back().Offset, Time - *FFirst);
        FOut.Packets.push_back({Offset, TBytes(Bytes.begin(), Bytes.end())});
    }

    void Segment(double Time, std::span<const std::uint8_t> Source, std::span<const std::uint8_t> Destination,
                 std::span<const std::uint8_t> Tcp) {
        if (Tcp.size() < 20) return Skip(kCut);
        const std::size_t HeaderLength = (Tcp[12] >> 4) * 4u;
        if (HeaderLength < 20 || HeaderLength > Tcp.size()) return Skip(kCut);
        std::string Key(Source.begin(), Source.end());
        Key.append(Destination.begin(), Destination.end());
        Key.append(Tcp.begin(), Tcp.begin() + 4);  // both ports
        TStream& S = FStreams.try_emplace(Key, FLimit).first->second;
        const std::uint32_t Sequence = Get32(&Tcp[4]);
        const std::span<const std::uint8_t> Payload = Tcp.subspan(HeaderLength);
        if (Tcp[13] & 0x02) S.Next = Sequence + 1;  // SYN takes one number
        if (Payload.empty()) return;
        if (S.Broken || (S.Next && *S.Next != Sequence)) return Skip(kStream);
        S.Next = Sequence + static_cast<std::uint32_t>(Payload.size());
        S.Broken = !S.Packets.Feed(
            Payload,
            [&](std::span<const std::uint8_t> Packet) {
                Add(Time, Packet);
                return true;
            },
            [&](const TStreamError& Error) {
                // A first byte that begins no framing: the stream is not
                // read. The decoder's errors are counted by their text ("the
                // packet is longer than the limit": --max-size). A bad size
                // word stops the stream (its later segments count as not
                // read); SLIP drops the packet alone.
                if (Error.Unframed)
                    Skip(kStream);
                else
                    ++FRefused[Error.Text];
            });
    }

    TLoadedCapture& FOut;
    std::size_t FLimit;
    std::optional<double> FFirst;
    std::size_t FSkipped[kSkipKinds] = {};
    // The stream decoder's errors (constant texts) and their counts.
    std::map<std::string_view, std::size_t> FRefused;
    std::map<std::string, TStream> FStreams;
};

// Reads the capture that Pcap opened (and closes it).
TLoadedCapture ReadOpened(pcap_t* Pcap, const std::string& Name, std::size_t Limit) {
    struct TCloser {
        pcap_t* Pcap;
        ~TCloser() { pcap_close(Pcap); }
    } Closer{Pcap};
    const int LinkType = pcap_datalink(Pcap);
    if (!KnownLinkType(LinkType)) {
        const char* LinkName = pcap_datalink_val_to_name(LinkType);
        throw EUsage("cannot read capture '" + Name + "': its link type " +
                     (LinkName ? std::string(LinkName) : std::to_string(LinkType)) +
                     " is none of Ethernet, Linux cooked (SLL, SLL2), raw IP and loopback (NULL, LOOP)");
    }
    TLoadedCapture Capture;
    TLoadedCaptureReader Reader(Capture, Limit);
    for (;;) {
        pcap_pkthdr* Header = nullptr;
        const std::uint8_t* Data = nullptr;
        const int Result = pcap_next_ex(Pcap, &Header, &Data);
        if (Result == PCAP_ERROR_BREAK) break;  // the end of the file
        if (Result != 1) {
            // Nothing after a record that cannot be read can be found again.
            Capture.Cut = pcap_geterr(Pcap);
            break;
        }
        const double Time = static_cast<double>(Header->ts.tv_sec) + Header->ts.tv_usec / 1e6;
        Reader.Frame(LinkType, Time, std::span(Data, Header->caplen), Header->caplen < Header->len);
    }
    Capture.Skipped = Reader.SkippedText();
    return Capture;
}

}  // namespace

TLoadedCapture ReadCapture(const std::string& Path, std::size_t Limit) {
    char Error[PCAP_ERRBUF_SIZE] = "";
    pcap_t* Pcap = pcap_open_offline(Path.c_str(), Error);
    if (!Pcap) throw EUsage("cannot read capture '" + Path + "': " + Error);
    return ReadOpened(Pcap, Path, Limit);
}

TLoadedCapture ReadCapture(std::FILE* File, const std::string& Name, std::size_t Limit) {
    char Error[PCAP_ERRBUF_SIZE] = "";
    // libpcap closes the file with the capture, but not when it fails.
    pcap_t* Pcap = pcap_fopen_offline(File, Error);
    if (!Pcap) {
        std::fclose(File);
        throw EUsage("cannot read capture '" + Name + "': " + Error);
    }
    return ReadOpened(Pcap, Name, Limit);
}

}  // namespace OscTool
