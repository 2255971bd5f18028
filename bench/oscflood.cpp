// oscflood: floods a port on this machine's loopback with a bounded number
// of copies of one typical OSC message, as fast as possible or at a given
// rate, for the flood benchmarks of the dumps (bench/flood_dump.sh).
//
//   oscflood [--ipv6] [--tcp [--clients=N]] [--rate=PER_SECOND] [--batch=N] [--timeout=SECONDS] PORT COUNT
//
// UDP (the default): the datagram is written once by TOSCWriter and handed to
// the system in batches by sendmmsg, so that one sender outruns the dumps.
//
// TCP (--tcp): N connections (--clients, default 1) to the port, each
// sending its share of COUNT as size-framed packets (a 32-bit big-endian
// length before each) from its own thread, a batch of packets in one write.
// Connection I sends the note 60 + I, so that a reader can tell whose
// messages it printed. All connections are made before the first byte is
// sent, and the time runs from that first byte.
//
// Only loopback: 127.0.0.1, or ::1 with --ipv6. --rate=0 (the default)
// sends as fast as possible; over TCP the rate is shared among the
// connections. --batch is the messages handed to the system at once
// (default 64 datagrams for UDP, 1024 packets in one write for TCP). Stops
// after COUNT messages or after --timeout seconds (default 60), whichever
// comes first, then prints on standard output:
//
//   sent COUNT datagrams of BYTES bytes in SECONDS s (RATE per s): MESSAGE
//   sent COUNT messages of BYTES bytes (+4 size) on N connections in SECONDS s (RATE per s) from START: MESSAGE
//
// START: the time of the first byte on the steady clock, in seconds (on
// Linux the monotonic clock, Python's time.monotonic()).
#include "OSCUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// What every message holds: "/synth/1/note" ",ifs" Note 0.5 "on" (60 for
// every datagram; 60 + the connection's index over TCP).
constexpr std::int32_t kFloodNote = 60;
OSCUtils::TBytes FloodMessage(std::int32_t Note = kFloodNote) {
    OSCUtils::TOSCWriter Out;
    Out.BeginMessage("/synth/1/note").Int32(Note).Float(0.5f).String("on").EndMessage();
    return Out.Take();
}
std::string FloodMessageText(std::size_t Connections) {
    std::string Note = std::to_string(kFloodNote);
    if (Connections > 1) Note += ".." + std::to_string(kFloodNote + static_cast<int>(Connections) - 1);
    return "/synth/1/note ifs " + Note + " 0.5 \"on\"";
}

// Most messages that one run may send, the longest it may run, the most
// connections (their notes stay below 128) and the largest batch.
constexpr std::uint64_t kMostDatagrams = 100'000'000;
constexpr double kMostSeconds = 600;
constexpr std::size_t kMostClients = 64;
constexpr std::size_t kMostUdpBatch = 1024;  // sendmmsg takes no more at once
constexpr std::size_t kMostTcpBatch = 65536;

[[noreturn]] void Usage(const std::string& Why) {
    std::fprintf(stderr,
                 "oscflood: %s\n"
                 "usage: oscflood [--ipv6] [--tcp [--clients=N]] [--rate=PER_SECOND] [--batch=N] "
                 "[--timeout=SECONDS] PORT COUNT\n",
                 Why.c_str());
    std::exit(2);
}

// A whole number from Text between Least and Most, or the usage.
std::uint64_t Number(const std::string& Text, std::uint64_t Least, std::uint64_t Most, const char* What) {
    char* End = nullptr;
    errno = 0;
    const unsigned long long Value = std::strtoull(Text.c_str(), &End, 10);
    if (Text.empty() || *End != 0 || errno != 0 || Value < Least || Value > Most || Text[0] == '-')
        Usage(std::string(What) + " must be a whole number from " + std::to_string(Least) + " to " +
              std::to_string(Most));
    return Value;
}

struct TOptions {
    bool Ipv6 = false;
    bool Tcp = false;
    std::size_t Clients = 1;
    std::uint64_t Rate = 0;  // messages per second; 0: as fast as possible
    std::size_t Batch = 0;   // 0: the transport's default
    double Timeout = 60;
    std::uint16_t Port = 0;
    std::uint64_t Count = 0;
};

TOptions ParseOptions(int argc, char** argv) {
    TOptions Options;
    std::vector<std::string> Positional;
    bool ClientsGiven = false;
    for (int I = 1; I < argc; ++I) {
        const std::string_view Arg = argv[I];
        const auto Value = [&](std::string_view Name) { return std::string(Arg.substr(Name.size())); };
        if (Arg == "--ipv6")
            Options.Ipv6 = true;
        else if (Arg == "--tcp")
            Options.Tcp = true;
        else if (Arg.starts_with("--clients=")) {
            Options.Clients = Number(Value("--clients="), 1, kMostClients, "--clients");
            ClientsGiven = true;
        } else if (Arg.starts_with("--rate="))
            Options.Rate = Number(Value("--rate="), 0, 1'000'000'000, "--rate");
        else if (Arg.starts_with("--batch="))
            Options.Batch = Number(Value("--batch="), 1, kMostTcpBatch, "--batch");
        else if (Arg.starts_with("--timeout="))
            Options.Timeout = static_cast<double>(Number(Value("--timeout="), 1, kMostSeconds, "--timeout"));
        else if (Arg.starts_with("-"))
            Usage("unknown option " + std::string(Arg));
        else
            Positional.emplace_back(Arg);
    }
    if (Positional.size() != 2) Usage("PORT and COUNT are needed");
    Options.Port = static_cast<std::uint16_t>(Number(Positional[0], 1, 65535, "PORT"));
    Options.Count = Number(Positional[1], 1, kMostDatagrams, "COUNT");
    if (ClientsGiven && !Options.Tcp) Usage("--clients is for --tcp");
    if (Options.Batch == 0) Options.Batch = Options.Tcp ? 1024 : 64;
    if (!Options.Tcp && Options.Batch > kMostUdpBatch)
        Usage("--batch must be a whole number from 1 to " + std::to_string(kMostUdpBatch) + " for UDP");
    if (Options.Rate > 0 && Options.Rate < Options.Clients) Usage("--rate must be at least the connections");
    if (Options.Count < Options.Clients) Usage("COUNT must be at least the connections");
    return Options;
}

// A socket of Type connected to the loopback address of the family on Port.
int ConnectLoopback(int Type, bool Ipv6, std::uint16_t Port) {
    const int Fd = ::socket(Ipv6 ? AF_INET6 : AF_INET, Type, 0);
    if (Fd < 0) return -1;
    int Result;
    if (Ipv6) {
        sockaddr_in6 To{};
        To.sin6_family = AF_INET6;
        To.sin6_port = htons(Port);
        To.sin6_addr = in6addr_loopback;
        Result = ::connect(Fd, reinterpret_cast<const sockaddr*>(&To), sizeof To);
    } else {
        sockaddr_in To{};
        To.sin_family = AF_INET;
        To.sin_port = htons(Port);
        To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Result = ::connect(Fd, reinterpret_cast<const sockaddr*>(&To), sizeof To);
    }
    if (Result != 0) {
        const int Error = errno;
        ::close(Fd);
        errno = Error;
        return -1;
    }
    return Fd;
}

// Sends Count messages through Send, at most Batch at once, at Rate per
// second from Start (0: as fast as Send takes them), until Deadline. Send
// hands at most its argument's number of messages to the system and
// returns how many it took (0: try again), or -1 with errno on a failure.
// Returns the messages sent; sets Error to the failure's errno.
template <typename TSend>
std::uint64_t SendPaced(std::uint64_t Count, std::uint64_t Rate, std::size_t BatchSize, TClock::time_point Start,
                        TClock::time_point Deadline, int& Error, TSend&& Send) {
    std::uint64_t Sent = 0;
    Error = 0;
    while (Sent < Count) {
        const TClock::time_point Now = TClock::now();
        if (Now >= Deadline) break;
        std::size_t Batch = static_cast<std::size_t>(std::min<std::uint64_t>(BatchSize, Count - Sent));
        if (Rate > 0) {
            // The messages due by now, at most a batch; a wait for the next
            // when none is.
            const double Elapsed = std::chrono::duration<double>(Now - Start).count();
            const auto Due = static_cast<std::uint64_t>(Elapsed * static_cast<double>(Rate)) + 1;
            if (Due <= Sent) {
                const double Next = static_cast<double>(Sent) / static_cast<double>(Rate);
                std::this_thread::sleep_until(
                    Start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Next)));
                continue;
            }
            Batch = static_cast<std::size_t>(std::min<std::uint64_t>(Batch, Due - Sent));
        }
        const int Done = Send(Batch);
        if (Done < 0) {
            Error = errno;
            break;
        }
        Sent += static_cast<std::uint64_t>(Done);
    }
    return Sent;
}

TClock::time_point DeadlineAfter(TClock::time_point Start, double Seconds) {
    return Start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Seconds));
}

int FloodUdp(const TOptions& Options) {
    const OSCUtils::TBytes Datagram = FloodMessage();
    const int Fd = ConnectLoopback(SOCK_DGRAM, Options.Ipv6, Options.Port);
    if (Fd < 0) {
        std::fprintf(stderr, "oscflood: cannot open a UDP socket to the loopback: %s\n", std::strerror(errno));
        return 1;
    }

    // One batch of headers, every one over the same datagram.
    iovec Vector{const_cast<std::uint8_t*>(Datagram.data()), Datagram.size()};
    std::vector<mmsghdr> Headers(Options.Batch);
    for (mmsghdr& H : Headers) {
        H = {};
        H.msg_hdr.msg_iov = &Vector;
        H.msg_hdr.msg_iovlen = 1;
    }

    const TClock::time_point Start = TClock::now();
    int Error = 0;
    const std::uint64_t Sent =
        SendPaced(Options.Count, Options.Rate, Options.Batch, Start, DeadlineAfter(Start, Options.Timeout), Error,
                  [&](std::size_t Batch) {
                      const int Done = ::sendmmsg(Fd, Headers.data(), static_cast<unsigned>(Batch), 0);
                      // No listener yet (the system's answer to an earlier
                      // datagram), a full send buffer, a signal: the batch is
                      // tried again.
                      if (Done < 0 && (errno == ECONNREFUSED || errno == ENOBUFS || errno == EAGAIN || errno == EINTR))
                          return 0;
                      return Done;
                  });
    const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
    ::close(Fd);
    if (Error != 0) {
        std::fprintf(stderr, "oscflood: sendmmsg: %s\n", std::strerror(Error));
        return 1;
    }
    std::printf("sent %llu datagrams of %zu bytes in %.3f s (%.0f per s): %s\n", static_cast<unsigned long long>(Sent),
                Datagram.size(), Seconds, Seconds > 0 ? static_cast<double>(Sent) / Seconds : 0.0,
                FloodMessageText(1).c_str());
    return Sent == Options.Count ? 0 : 3;
}

// One TCP connection of the flood: its socket, a batch of its framed
// packets back to back, its share of the messages and what it sent.
struct TTcpClient {
    int Fd = -1;
    std::vector<std::uint8_t> Batch;
    std::size_t PacketBytes = 0;  // one framed packet
    std::uint64_t Count = 0;
    std::uint64_t Sent = 0;
    int Error = 0;
};

// Writes all of Bytes to Fd before Deadline; the send times out now and
// then (SO_SNDTIMEO) so that a reader that stopped cannot hold it for ever.
// Returns 0 or an errno.
int WriteAllBefore(int Fd, const std::uint8_t* Bytes, std::size_t Size, TClock::time_point Deadline) {
    while (Size > 0) {
        const ssize_t Written = ::send(Fd, Bytes, Size, MSG_NOSIGNAL);
        if (Written > 0) {
            Bytes += Written;
            Size -= static_cast<std::size_t>(Written);
            continue;
        }
        if (Written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno;
        if (TClock::now() >= Deadline) return ETIMEDOUT;
    }
    return 0;
}

int FloodTcp(const TOptions& Options) {
    std::vector<TTcpClient> Clients(Options.Clients);
    std::size_t MessageBytes = 0;
    for (std::size_t I = 0; I < Clients.size(); ++I) {
        TTcpClient& C = Clients[I];
        // The share of each: COUNT / N, the first ones one more for the rest.
        C.Count = Options.Count / Clients.size() + (I < Options.Count % Clients.size() ? 1 : 0);
        const OSCUtils::TBytes Packet = FloodMessage(kFloodNote + static_cast<std::int32_t>(I));
        MessageBytes = Packet.size();
        for (std::size_t K = 0; K < Options.Batch; ++K)
            OSCUtils::AppendFramed(OSCUtils::TOSCFraming::Size, Packet, C.Batch);
        C.PacketBytes = C.Batch.size() / Options.Batch;
        C.Fd = ConnectLoopback(SOCK_STREAM, Options.Ipv6, Options.Port);
        if (C.Fd < 0) {
            std::fprintf(stderr, "oscflood: cannot connect to TCP port %u on the loopback: %s\n", Options.Port,
                         std::strerror(errno));
            for (TTcpClient& Made : Clients)
                if (Made.Fd >= 0) ::close(Made.Fd);
            return 1;
        }
        const timeval Wait{0, 200'000};
        ::setsockopt(C.Fd, SOL_SOCKET, SO_SNDTIMEO, &Wait, sizeof Wait);
    }

    // Every thread waits at the gate until all are made; the time starts
    // when it opens.
    std::latch Gate(1);
    TClock::time_point Start;
    std::vector<std::thread> Threads;
    Threads.reserve(Clients.size());
    const std::uint64_t Rate = Options.Rate / Clients.size();
    for (TTcpClient& C : Clients)
        Threads.emplace_back([&Gate, &Start, &Options, &C, Rate] {
            Gate.wait();
            const TClock::time_point Deadline = DeadlineAfter(Start, Options.Timeout);
            C.Sent = SendPaced(C.Count, Rate, Options.Batch, Start, Deadline, C.Error, [&](std::size_t Batch) {
                const int Error = WriteAllBefore(C.Fd, C.Batch.data(), Batch * C.PacketBytes, Deadline);
                if (Error == 0) return static_cast<int>(Batch);
                // A batch cut short by the deadline is not counted.
                if (Error == ETIMEDOUT) return 0;
                errno = Error;
                return -1;
            });
            ::shutdown(C.Fd, SHUT_WR);
        });
    Start = TClock::now();
    Gate.count_down();
    for (std::thread& T : Threads) T.join();
    const TClock::time_point End = TClock::now();
    const double Seconds = std::chrono::duration<double>(End - Start).count();

    std::uint64_t Sent = 0;
    bool Failed = false;
    for (std::size_t I = 0; I < Clients.size(); ++I) {
        const TTcpClient& C = Clients[I];
        Sent += C.Sent;
        if (C.Error != 0) {
            std::fprintf(stderr, "oscflood: connection %zu: %s after %llu of %llu messages\n", I,
                         std::strerror(C.Error), static_cast<unsigned long long>(C.Sent),
                         static_cast<unsigned long long>(C.Count));
            Failed = true;
        }
        ::close(C.Fd);
    }
    std::printf("sent %llu messages of %zu bytes (+4 size) on %zu connections in %.3f s (%.0f per s) from %.6f: %s\n",
                static_cast<unsigned long long>(Sent), MessageBytes, Clients.size(), Seconds,
                Seconds > 0 ? static_cast<double>(Sent) / Seconds : 0.0,
                std::chrono::duration<double>(Start.time_since_epoch()).count(),
                FloodMessageText(Clients.size()).c_str());
    if (Failed) return 1;
    return Sent == Options.Count ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    const TOptions Options = ParseOptions(argc, argv);
    return Options.Tcp ? FloodTcp(Options) : FloodUdp(Options);
}
