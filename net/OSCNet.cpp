// UDP socket helpers on POSIX sockets (see OSCNet.h).
#include "OSCNet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace OSCNet {

// Wraps the UDP socket calls and the text forms of addresses, ports and URLs. Wildcard builds the
// address that BindUdp binds and Resolve fills one that SendDatagrams can send to, while PeerOf
// turns a received sender back into text. The parsers throw std::invalid_argument; the functions
// that make system calls report an error number, -1 or an empty result instead. TDatagramBatch
// reuses its buffers from one Receive to the next, and the drop counts and destinations it reports
// depend on EnableDropCount and EnableDestination having been called on the socket first.
std::string ErrorDescription(int Error) {
    switch (Error) {
        case EMSGSIZE: return "Message too long.";
        // On a connected UDP socket, ECONNREFUSED reports an ICMP "port unreachable" from an
        // earlier send; it shares the text of a reset.
        case ECONNRESET:
        case ECONNREFUSED: return "Connection reset by peer.";
        case ENETUNREACH: return "Network is unreachable.";
        case EHOSTUNREACH: return "No route to host.";
        case ENETDOWN: return "Network is down.";
        case EHOSTDOWN: return "Host is down.";
        case EACCES: return "Permission denied.";
        case EPERM: return "Operation not permitted.";
        case EADDRINUSE: return "Address already in use.";
        case EADDRNOTAVAIL: return "Cannot assign requested address.";
        case EAFNOSUPPORT: return "Address family not supported by protocol.";
        case EAGAIN: return "Resource temporarily unavailable.";
        case ENOBUFS: return "No buffer space available.";
        case ENOMEM: return "Cannot allocate memory.";
        case EMFILE: return "Too many open files.";
        case ENFILE: return "Too many open files in system.";
        case EINVAL: return "Invalid argument.";
        case ETIMEDOUT: return "Connection timed out.";
        case EBADF: return "Bad file descriptor.";
        // The empty string marks a number without a text of its own, which SystemMessage then
        // looks up with strerror.
        default: return std::string();
    }
}

std::string SystemMessage(int Error) {
    std::string Text = ErrorDescription(Error);
    if (Text.empty()) Text = std::strerror(Error);
    return Text;
}

// On Linux, 98 with ErrorDescription(98) gives "Socket Error # 98", a line break, then "Address
// already in use."
std::string SocketErrorText(int Error, const std::string& Description) {
    return "Socket Error # " + std::to_string(Error) + "\n" + Description;
}

// Translates getaddrinfo's codes to the h_errno numbers of the older resolver calls. With
// EAI_SYSTEM the cause is in errno, so that number is passed on unchanged.
int HostNotFoundNumber(int AddrInfoError, int SavedErrno) {
    switch (AddrInfoError) {
        case EAI_AGAIN: return TRY_AGAIN;
        case EAI_FAIL: return NO_RECOVERY;
#ifdef EAI_NODATA
        case EAI_NODATA: return NO_DATA;
#endif
        // A zero errno must not be returned: Resolve's result of 0 means success.
        case EAI_SYSTEM: return SavedErrno != 0 ? SavedErrno : HOST_NOT_FOUND;
        default: return HOST_NOT_FOUND;
    }
}

// Returns 0 with Out filled, or a number from HostNotFoundNumber with Out untouched. It waits for
// the resolver, so it can block for a while. No service is asked for, so the port comes out as 0
// and SetPort sets it.
int Resolve(const std::string& Host, int Family, TAddress& Out) {
    // A name with a zero character in it cannot reach the resolver whole.
    if (Host.find('\0') != std::string::npos) return HostNotFoundNumber(EAI_NONAME, 0);
    addrinfo Hints{};
    Hints.ai_family = Family;
    // Without a socket type, getaddrinfo lists each address once for every type it knows.
    Hints.ai_socktype = SOCK_DGRAM;
    Hints.ai_protocol = IPPROTO_UDP;
    addrinfo* List = nullptr;
    // Cleared so that an EAI_SYSTEM result cannot pick up an errno left by an earlier call, and
    // saved right after the call, before freeaddrinfo can change it.
    errno = 0;
    const int Error = ::getaddrinfo(Host.c_str(), nullptr, &Hints, &List);
    const int SavedErrno = errno;
    if (Error != 0 || List == nullptr) {
        if (List) ::freeaddrinfo(List);
        return HostNotFoundNumber(Error != 0 ? Error : EAI_NONAME, SavedErrno);
    }
    for (addrinfo* Item = List; Item; Item = Item->ai_next) {
        // The first usable entry is taken, in the resolver's order of preference. AF_UNSPEC
        // accepts either IP family but nothing else.
        const bool Wanted = Family == AF_UNSPEC ? (Item->ai_family == AF_INET || Item->ai_family == AF_INET6)
                                                : Item->ai_family == Family;
        if (Wanted && Item->ai_addr && Item->ai_addrlen <= sizeof(Out.Storage)) {
            std::memcpy(&Out.Storage, Item->ai_addr, Item->ai_addrlen);
            Out.Length = Item->ai_addrlen;
            ::freeaddrinfo(List);
            return 0;
        }
    }
    ::freeaddrinfo(List);
    return HostNotFoundNumber(EAI_NONAME, 0);
}

// Any family but AF_INET6 gives an IPv4 address. It also serves as a template: FindInterface and
// ParseGroup take its family and length and overwrite the address.
TAddress Wildcard(int Family, std::uint16_t Port) {
    TAddress Result;
    if (Family == AF_INET6) {
        auto* A = reinterpret_cast<sockaddr_in6*>(&Result.Storage);
        A->sin6_family = AF_INET6;
        A->sin6_addr = in6addr_any;
        A->sin6_port = htons(Port);
        Result.Length = sizeof(sockaddr_in6);
    } else {
        auto* A = reinterpret_cast<sockaddr_in*>(&Result.Storage);
        A->sin_family = AF_INET;
        A->sin_addr.s_addr = htonl(INADDR_ANY);
        A->sin_port = htons(Port);
        Result.Length = sizeof(sockaddr_in);
    }
    return Result;
}

// The address must have its family set already, since that decides which structure the port is
// written into; any family but AF_INET6 is treated as IPv4.
void SetPort(TAddress& Address, std::uint16_t Port) {
    if (Address.Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&Address.Storage)->sin6_port = htons(Port);
    else
        reinterpret_cast<sockaddr_in*>(&Address.Storage)->sin_port = htons(Port);
}

// The caller owns the descriptor returned; -1 leaves the cause in errno. Port 0 lets the kernel
// pick a free port, which LocalPortOf then reads. SO_REUSEADDR is not set, so a port in use fails
// with EADDRINUSE.
int BindUdp(const TAddress& Address) {
    const int Family = Address.Family();
    const int Fd = ::socket(Family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (Fd < 0) return -1;
    if (Family == AF_INET6) {
        // An IPv4 socket holds the IPv4 traffic of the port; this one must
        // not claim it.
        const int One = 1;
        if (::setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &One, sizeof(One)) != 0) {
            const int Error = errno;
            ::close(Fd);
            errno = Error;
            return -1;
        }
    }
    if (::bind(Fd, Address.Get(), Address.Length) != 0) {
        // errno is saved because close may overwrite it.
        const int Error = errno;
        ::close(Fd);
        errno = Error;
        return -1;
    }
    return Fd;
}

int BindUdp(int Family, std::uint16_t Port) { return BindUdp(Wildcard(Family, Port)); }

// Opening a socket shows only that the kernel supports the family, not that the host has an IPv6
// address or route.
bool SystemHasIPv6() {
    const int Fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (Fd < 0) return false;
    ::close(Fd);
    return true;
}

// 0 stands for a negative descriptor or a failed call, and is also the port of a socket not bound
// yet.
std::uint16_t LocalPortOf(int Fd) {
    if (Fd < 0) return 0;
    sockaddr_storage Address{};
    socklen_t Length = sizeof(Address);
    if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) return 0;
    return PeerOf(Address).Port;
}

// An address of another family leaves Ip empty. The text carries no IPv6 zone, so link-local peers
// on two interfaces can look alike.
TPeer PeerOf(const sockaddr_storage& From) {
    TPeer Peer;
    char Text[INET6_ADDRSTRLEN] = {};
    if (From.ss_family == AF_INET) {
        const auto* A = reinterpret_cast<const sockaddr_in*>(&From);
        ::inet_ntop(AF_INET, &A->sin_addr, Text, sizeof(Text));
        Peer.Port = ntohs(A->sin_port);
    } else if (From.ss_family == AF_INET6) {
        const auto* A = reinterpret_cast<const sockaddr_in6*>(&From);
        ::inet_ntop(AF_INET6, &A->sin6_addr, Text, sizeof(Text));
        Peer.Port = ntohs(A->sin6_port);
    }
    Peer.Ip = Text;
    return Peer;
}

std::string TPeer::Text() const {
    const std::string Host = Ip.find(':') != std::string::npos ? "[" + Ip + "]" : Ip;
    return Host + ":" + std::to_string(Port);
}

}  // namespace OSCNet

namespace OSCNet {

// --- Ports and OSC URLs ---------------------------------------------------

namespace {

// Splits the authority "HOST[:PORT]" that begins Rest: it ends at the first
// of Ends after the host, whose brackets hold an IPv6 address's colons. Url
// is the whole text, for the error. Returns where the authority ends in
// Rest; HasPort tells whether a colon followed the host.
std::size_t SplitAuthority(const std::string& Url, const std::string& Rest, const char* Ends, std::string& Host,
                           std::string& Port, bool& HasPort) {
    std::size_t HostEnd = 0;
    if (!Rest.empty() && Rest[0] == '[') {
        HostEnd = Rest.find(']');
        if (HostEnd == std::string::npos) throw std::invalid_argument("'" + Url + "' has no ']' after its address");
        // An IPv6 address, with a zone ("%eth0") perhaps: nothing that
        // would end the host or the URL's part.
        const std::string Inner = Rest.substr(1, HostEnd - 1);
        // Without a '%', find gives npos and min turns it into the length, so the zone part is
        // empty.
        const std::size_t Zone = std::min(Inner.find('%'), Inner.size());
        // The part before the zone must be non-empty and hold only hex digits, colons and dots.
        // For "fe80::1%eth0", Zone is 7 and the first other character is at 7, so it passes; in
        // "fe80::g" the 'g' is at 6, before Zone, which is again 7. This checks characters only,
        // not that the address is well formed.
        const bool Address =
            Zone > 0 && Inner.find_first_not_of("0123456789abcdefABCDEF:.") >= Zone &&
            std::all_of(Inner.begin() + static_cast<std::ptrdiff_t>(Zone), Inner.end(), [](char C) {
                return C == '%' || C == '-' || C == '_' || C == '.' || std::isalnum(static_cast<unsigned char>(C));
            });
        if (!Address) throw std::invalid_argument("'" + Url + "' has no IPv6 address between its brackets");
        ++HostEnd;
        if (HostEnd < Rest.size() && Rest[HostEnd] != ':' && std::strchr(Ends, Rest[HostEnd]) == nullptr)
            throw std::invalid_argument("'" + Url + "' has more than a port after its ']'");
    }
    // The search starts after the brackets. For "[::1]:9000/x", HostEnd is 5 and End is 10; the
    // port's colon is then found at 5, giving "::1" and "9000".
    const std::size_t End = std::min(Rest.find_first_of(Ends, HostEnd), Rest.size());
    const std::string Authority = Rest.substr(0, End);
    const std::size_t Colon = Authority.find(':', HostEnd);
    // "host:" has a port that is empty and "host" has none; HasPort tells the two apart, as Port
    // is empty in both. With no colon, substr up to npos takes the whole authority as the host.
    HasPort = Colon != std::string::npos;
    Host = Unbracketed(Authority.substr(0, Colon));
    Port = HasPort ? Authority.substr(Colon + 1) : std::string();
    return End;
}

// Only Text is lowered, so Prefix must be written in lower case.
bool StartsWithNoCase(const std::string& Text, const char* Prefix) {
    std::size_t I = 0;
    for (; Prefix[I] != '\0'; ++I)
        if (I >= Text.size() || std::tolower(static_cast<unsigned char>(Text[I])) != Prefix[I]) return false;
    return true;
}

}  // namespace

// rfind from position 0 can match only at the start, so this is a prefix test. Unlike
// IsWebSocketUrl, it depends on case.
bool IsOscUrl(const std::string& Text) { return Text.rfind("osc.udp://", 0) == 0 || Text.rfind("osc.tcp://", 0) == 0; }

TEndpointText ParseOscUrl(const std::string& Text) {
    if (!IsOscUrl(Text)) throw std::invalid_argument("'" + Text + "' is not an OSC URL (osc.udp:// or osc.tcp://)");
    TEndpointText Result;
    // Position 4 follows "osc."; IsOscUrl has already made sure that "udp" or "tcp" stands there.
    Result.Transport = Text.compare(4, 3, "tcp") == 0 ? TTransport::Tcp : TTransport::Udp;
    bool HasPort = false;
    // A path after the port is ignored.
    SplitAuthority(Text, Text.substr(10), "/", Result.Host, Result.Port, HasPort);
    if (Result.Port.empty()) {
        const char* Form = Result.Transport == TTransport::Tcp ? "osc.tcp://HOST:PORT" : "osc.udp://HOST:PORT";
        throw std::invalid_argument("'" + Text + "' has no port (" + Form + ")");
    }
    return Result;
}

bool IsWebSocketUrl(const std::string& Text) {
    return StartsWithNoCase(Text, "ws://") || StartsWithNoCase(Text, "wss://");
}

TWebSocketUrl ParseWebSocketUrl(const std::string& Text) {
    if (!IsWebSocketUrl(Text)) throw std::invalid_argument("'" + Text + "' is not a WebSocket URL (ws:// or wss://)");
    // The host and the path go into the request line and the Host field as
    // they are: nothing there may end a line or a word.
    for (const char C : Text)
        if (static_cast<unsigned char>(C) <= 0x20 || C == 0x7f)
            throw std::invalid_argument("'" + Text + "' has a space or control character, which a URL cannot hold");
    if (Text.find('#') != std::string::npos)
        throw std::invalid_argument("'" + Text + "' has a fragment (#), which a WebSocket URL cannot have");
    TWebSocketUrl Result;
    Result.Secure = StartsWithNoCase(Text, "wss://");
    const std::string Rest = Text.substr(Result.Secure ? 6 : 5);
    std::string Port;
    bool HasPort = false;
    const std::size_t End = SplitAuthority(Text, Rest, "/?", Result.Host, Port, HasPort);
    // Comes before ParsePort so that "user:pw@host", which splits into host "user" and port
    // "pw@host", is reported as a user name and not as a bad port. Only the authority is searched;
    // an '@' in the path is allowed.
    if (Rest.substr(0, End).find('@') != std::string::npos)
        throw std::invalid_argument("'" + Text + "' has a user name (USER@HOST), which is not supported");
    if (Result.Host.empty())
        throw std::invalid_argument("'" + Text + "' has no host (" + (Result.Secure ? "wss" : "ws") +
                                    "://HOST:PORT/PATH)");
    Result.Port = HasPort ? ParsePort(Port, false) : Result.Secure ? 443 : 80;
    // A path of "/" when none or only a query is written. (Appended to:
    // GCC 12 at -O3 takes an insert at the front for an overlapping copy.)
    std::string Path;
    Path.reserve(Rest.size() - End + 1);
    // The size is tested first because End may be past the last character. "h?x=1" gives "/?x=1"
    // and "h" gives "/".
    if (End == Rest.size() || Rest[End] != '/') Path.push_back('/');
    Path.append(Rest, End);
    Result.Path = std::move(Path);
    return Result;
}

std::string TWebSocketUrl::Text() const {
    const std::string Shown = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
    return std::string(Secure ? "wss://" : "ws://") + Shown + ":" + std::to_string(Port) + Path;
}

std::uint16_t ParsePort(const std::string& Text, bool AllowZero) {
    // Five digits at most keep stoul from overflowing, and the digit test refuses the signs and
    // leading spaces that stoul would accept. "99999" gets past this and fails the range test;
    // "00080" is accepted as 80.
    const bool Digits = !Text.empty() && Text.size() <= 5 && Text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long Value = Digits ? std::stoul(Text) : 0;
    if (!Digits || Value > 65535 || (!AllowZero && Value == 0))
        throw std::invalid_argument("'" + Text + "' is not a port number (" + (AllowZero ? "0" : "1") + " to 65535)");
    return static_cast<std::uint16_t>(Value);
}

void SplitHostPort(const std::string& Text, std::string& Host, std::string& Port, bool PortAlone) {
    if (!Text.empty() && Text[0] == '[') {
        // In "[::1]:9000" the "]:" is at 4, so the host is the 3 characters from 1, without
        // brackets, and the port starts at 6.
        const std::size_t Close = Text.find("]:");
        if (Close == std::string::npos) throw std::invalid_argument("'" + Text + "' is not [ADDRESS]:PORT");
        Host = Text.substr(1, Close - 1);
        Port = Text.substr(Close + 2);
        return;
    }
    const std::size_t Colon = Text.rfind(':');
    // The last colon separates the port, so without PortAlone "::1:9000" gives "::1" and "9000".
    // With PortAlone, text with no colon or more than one is taken whole as the port and Host is
    // emptied; "::1" then becomes a port that ParsePort would refuse.
    if (Colon == std::string::npos || (PortAlone && Text.find(':') != Colon)) {
        if (!PortAlone) throw std::invalid_argument("'" + Text + "' is not HOST:PORT");
        Host.clear();
        Port = Text;
        return;
    }
    Host = Text.substr(0, Colon);
    Port = Text.substr(Colon + 1);
}

// Strips one pair, and only when both brackets are there; "[::1" comes back unchanged and "[]"
// becomes empty.
std::string Unbracketed(const std::string& Host) {
    if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']') return Host.substr(1, Host.size() - 2);
    return Host;
}

// --- Receiving a datagram -------------------------------------------------

int ReceiveDatagram(int Fd, std::span<std::uint8_t> Buffer, TDatagram& Out) {
    for (;;) {
        // recvfrom overwrites the length with the one it used, so it is set to the full room
        // before each try.
        Out.FromLength = sizeof(Out.From);
        const ssize_t Received = ::recvfrom(Fd, Buffer.data(), Buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&Out.From), &Out.FromLength);
        if (Received < 0) {
            if (errno == EINTR) continue;
            // EAGAIN is the one number for "nothing waiting", and MSG_DONTWAIT makes that possible
            // on a blocking socket too.
            return errno == EWOULDBLOCK ? EAGAIN : errno;
        }
        // With MSG_TRUNC the result is the datagram's real length.
        Out.Truncated = static_cast<std::size_t>(Received) > Buffer.size();
        Out.Length = Out.Truncated ? Buffer.size() : static_cast<std::size_t>(Received);
        return 0;
    }
}

// The room for the control messages of one datagram (SO_RXQ_OVFL's count
// takes CMSG_SPACE(4), 24 bytes; the rest is there for others).
constexpr std::size_t kControlRoom = 128;

// The vectors run in parallel, one slot for each datagram. While recvmmsg runs, Headers points
// into the others and into FDatagrams, so none of them may be resized then.
struct TDatagramBatch::TImpl {
    std::size_t SlotSize;
    std::vector<std::uint8_t> Buffer;
    std::vector<mmsghdr> Headers;
    std::vector<iovec> Vectors;
    // Aligned for cmsghdr: one kControlRoom for each slot.
    std::vector<std::uint64_t> Controls;
};

// kControlRoom / 8 is 16 words, so a Count of 10 gives 160 words, or 1280 bytes. The slots are
// allocated once and never grow.
TDatagramBatch::TDatagramBatch(std::size_t Count, std::size_t SlotSize)
    : FImpl(new TImpl{SlotSize, std::vector<std::uint8_t>(Count * SlotSize), std::vector<mmsghdr>(Count),
                      std::vector<iovec>(Count), std::vector<std::uint64_t>(Count * kControlRoom / 8)}),
      FDatagrams(Count) {}

TDatagramBatch::~TDatagramBatch() { delete FImpl; }

std::span<const std::uint8_t> TDatagramBatch::Bytes(std::size_t I) const {
    return {FImpl->Buffer.data() + I * FImpl->SlotSize, FDatagrams[I].Length};
}

// Returns how many slots were filled, from 0 up. When it returns 0, Error tells why: EAGAIN means
// that nothing was waiting.
std::size_t TDatagramBatch::Receive(int Fd, int& Error) {
    Error = 0;
    const std::size_t Count = FDatagrams.size();
    for (std::size_t I = 0; I < Count; ++I) {
        FImpl->Vectors[I] = {FImpl->Buffer.data() + I * FImpl->SlotSize, FImpl->SlotSize};
        mmsghdr& H = FImpl->Headers[I];
        // The kernel writes its results into the same header (name length, control length, flags),
        // so each one is rebuilt before every call.
        H = {};
        H.msg_hdr.msg_iov = &FImpl->Vectors[I];
        H.msg_hdr.msg_iovlen = 1;
        H.msg_hdr.msg_name = &FDatagrams[I].From;
        H.msg_hdr.msg_namelen = sizeof(FDatagrams[I].From);
        // Controls counts in 8-byte words, so slot 2 starts at word 2 * 128 / 8 = 32, which is
        // byte 256.
        H.msg_hdr.msg_control = FImpl->Controls.data() + I * kControlRoom / 8;
        H.msg_hdr.msg_controllen = kControlRoom;
    }
    int Received;
    do {
        Received = ::recvmmsg(Fd, FImpl->Headers.data(), static_cast<unsigned>(Count), MSG_DONTWAIT, nullptr);
    } while (Received < 0 && errno == EINTR);
    if (Received <= 0) {
        Error = Received < 0 ? (errno == EWOULDBLOCK ? EAGAIN : errno) : 0;
        return 0;
    }
    for (int I = 0; I < Received; ++I) {
        const mmsghdr& H = FImpl->Headers[static_cast<std::size_t>(I)];
        TDatagram& D = FDatagrams[static_cast<std::size_t>(I)];
        // recvmmsg has no real length of a cut datagram: its flag says so.
        D.Truncated = (H.msg_hdr.msg_flags & MSG_TRUNC) != 0;
        D.Length = std::min<std::size_t>(H.msg_len, FImpl->SlotSize);
        D.FromLength = H.msg_hdr.msg_namelen;
        // Slots are reused, so a count or destination from an earlier datagram would remain if no
        // control message replaced it. A To family of 0 means that the destination is unknown.
        D.Drops.reset();
        D.To.ss_family = 0;
        for (cmsghdr* C = CMSG_FIRSTHDR(&H.msg_hdr); C; C = CMSG_NXTHDR(const_cast<msghdr*>(&H.msg_hdr), C)) {
            if (C->cmsg_level == IPPROTO_IP && C->cmsg_type == IP_PKTINFO &&
                C->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
                in_pktinfo Info;
                // Copied out because the data of a control message need not be aligned for its
                // type. To gets the address only; its port stays 0.
                std::memcpy(&Info, CMSG_DATA(C), sizeof Info);
                auto* To = reinterpret_cast<sockaddr_in*>(&D.To);
                *To = {};
                To->sin_family = AF_INET;
                To->sin_addr = Info.ipi_addr;  // the header's destination
            }
            if (C->cmsg_level == IPPROTO_IPV6 && C->cmsg_type == IPV6_PKTINFO &&
                C->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
                in6_pktinfo Info;
                std::memcpy(&Info, CMSG_DATA(C), sizeof Info);
                auto* To = reinterpret_cast<sockaddr_in6*>(&D.To);
                *To = {};
                To->sin6_family = AF_INET6;
                To->sin6_addr = Info.ipi6_addr;
            }
            if (C->cmsg_level == SOL_SOCKET && C->cmsg_type == SO_RXQ_OVFL &&
                C->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
                // This is the socket's running total, so the drops between two datagrams are the
                // difference of their counts.
                std::uint32_t Drops;
                std::memcpy(&Drops, CMSG_DATA(C), sizeof Drops);
                D.Drops = Drops;
            }
        }
    }
    return static_cast<std::size_t>(Received);
}

// Returns how many datagrams the kernel took, counted from the front. If Error is set,
// Datagrams[Sent] is the first one not taken, so a caller can go on from there after an EAGAIN.
std::size_t SendDatagrams(int Fd, const TAddress& To, std::span<const std::span<const std::uint8_t>> Datagrams,
                          int& Error) {
    Error = 0;
    constexpr std::size_t kMost = 64;
    mmsghdr Headers[kMost];
    iovec Vectors[kMost];
    std::size_t Sent = 0;
    while (Sent < Datagrams.size()) {
        // The headers live on the stack, so the work is cut into groups: 150 datagrams go as 64,
        // 64 and 22.
        const std::size_t Count = std::min(kMost, Datagrams.size() - Sent);
        for (std::size_t I = 0; I < Count; ++I) {
            const std::span<const std::uint8_t> D = Datagrams[Sent + I];
            // sendmmsg only reads the data and the address; the casts are there because iovec and
            // msghdr have no const pointers.
            Vectors[I] = {const_cast<std::uint8_t*>(D.data()), D.size()};
            Headers[I] = {};
            Headers[I].msg_hdr.msg_iov = &Vectors[I];
            Headers[I].msg_hdr.msg_iovlen = 1;
            Headers[I].msg_hdr.msg_name = const_cast<sockaddr*>(To.Get());
            Headers[I].msg_hdr.msg_namelen = To.Length;
        }
        const int Done = ::sendmmsg(Fd, Headers, static_cast<unsigned>(Count), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (Done < 0) {
            if (errno == EINTR) continue;
            Error = errno == EWOULDBLOCK ? EAGAIN : errno;
            return Sent;
        }
        // The kernel may take only part of a group. After 10 of 64 the next group starts at the
        // eleventh, and an error that stopped the first call shows up in that one.
        Sent += static_cast<std::size_t>(Done);
        // Without this, a call that takes nothing and reports no error would loop forever.
        if (Done == 0) break;
    }
    return Sent;
}

// --- Receive buffers and drops --------------------------------------------

int EnableDropCount(int Fd) {
    const int On = 1;
    // Turns on the control message that Receive stores in Drops.
    return ::setsockopt(Fd, SOL_SOCKET, SO_RXQ_OVFL, &On, sizeof On) == 0 ? 0 : errno;
}

// Asks the socket directly, so the count can be read without waiting for a datagram. Empty when
// the system does not offer it.
std::optional<std::uint32_t> DropCount(int Fd) {
#ifdef SO_MEMINFO
    std::uint32_t Info[SK_MEMINFO_VARS] = {};
    socklen_t Length = sizeof Info;
    // The kernel sets Length to what it wrote, so the test makes sure that the drops entry was
    // really filled and is not the initial zero.
    if (::getsockopt(Fd, SOL_SOCKET, SO_MEMINFO, Info, &Length) == 0 && Length > SK_MEMINFO_DROPS * sizeof Info[0])
        return Info[SK_MEMINFO_DROPS];
#endif
    (void)Fd;
    return std::nullopt;
}

// Returns what the kernel granted, or -1 with errno set. Linux doubles the request for its own
// bookkeeping and caps it at a system limit: 65536 reads back as 131072 when the limit allows it.
int SetReceiveBuffer(int Fd, int Bytes) {
    if (::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &Bytes, sizeof Bytes) != 0) return -1;
    int Granted = 0;
    socklen_t Length = sizeof Granted;
    if (::getsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &Granted, &Length) != 0) return -1;
    return Granted;
}

int EnableDestination(int Fd, int Family) {
    const int On = 1;
    // Each family has its own option; Receive turns the resulting message into the datagram's To.
    const int Result = Family == AF_INET6 ? ::setsockopt(Fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &On, sizeof On)
                                          : ::setsockopt(Fd, IPPROTO_IP, IP_PKTINFO, &On, sizeof On);
    return Result == 0 ? 0 : errno;
}

}  // namespace OSCNet
