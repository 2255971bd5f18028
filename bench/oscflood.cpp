// oscflood: floods a UDP port on this machine's loopback with a bounded
// number of copies of one typical OSC message, as fast as possible or at a
// given rate, for the flood benchmark of the dumps (bench/flood_dump.sh).
//
//   oscflood [--ipv6] [--rate=PER_SECOND] [--batch=N] [--timeout=SECONDS] PORT COUNT
//
// The datagram is written once by TOSCWriter and handed to the system in
// batches by sendmmsg, so that one sender outruns the dumps. Only loopback:
// 127.0.0.1, or ::1 with --ipv6. --rate=0 (the default) sends as fast as
// possible. Stops after COUNT datagrams or after --timeout seconds (default
// 60), whichever comes first, then prints on standard output:
//
//   sent COUNT datagrams of BYTES bytes in SECONDS s (RATE per s): MESSAGE
#include "OSCUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// What every datagram holds: "/synth/1/note" ",ifs" 60 0.5 "on".
OSCUtils::TBytes FloodMessage() {
    OSCUtils::TOSCWriter Out;
    Out.BeginMessage("/synth/1/note").Int32(60).Float(0.5f).String("on").EndMessage();
    return Out.Take();
}
constexpr const char* kFloodMessageText = "/synth/1/note ifs 60 0.5 \"on\"";

// Most datagrams that one run may send, and the longest it may run.
constexpr std::uint64_t kMostDatagrams = 100'000'000;
constexpr double kMostSeconds = 600;

[[noreturn]] void Usage(const std::string& Why) {
    std::fprintf(stderr,
                 "oscflood: %s\n"
                 "usage: oscflood [--ipv6] [--rate=PER_SECOND] [--batch=N] [--timeout=SECONDS] PORT COUNT\n",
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
    std::uint64_t Rate = 0;  // datagrams per second; 0: as fast as possible
    std::size_t Batch = 64;
    double Timeout = 60;
    std::uint16_t Port = 0;
    std::uint64_t Count = 0;
};

TOptions ParseOptions(int argc, char** argv) {
    TOptions Options;
    std::vector<std::string> Positional;
    for (int I = 1; I < argc; ++I) {
        const std::string_view Arg = argv[I];
        const auto Value = [&](std::string_view Name) { return std::string(Arg.substr(Name.size())); };
        if (Arg == "--ipv6")
            Options.Ipv6 = true;
        else if (Arg.starts_with("--rate="))
            Options.Rate = Number(Value("--rate="), 0, 1'000'000'000, "--rate");
        else if (Arg.starts_with("--batch="))
            Options.Batch = Number(Value("--batch="), 1, 1024, "--batch");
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
    return Options;
}

// A UDP socket connected to the loopback address of the family on Port.
int ConnectLoopback(bool Ipv6, std::uint16_t Port) {
    const int Fd = ::socket(Ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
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
        ::close(Fd);
        return -1;
    }
    return Fd;
}

}  // namespace

int main(int argc, char** argv) {
    const TOptions Options = ParseOptions(argc, argv);
    const OSCUtils::TBytes Datagram = FloodMessage();

    const int Fd = ConnectLoopback(Options.Ipv6, Options.Port);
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

    using TClock = std::chrono::steady_clock;
    const TClock::time_point Start = TClock::now();
    const TClock::time_point Deadline =
        Start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Options.Timeout));
    std::uint64_t Sent = 0;
    while (Sent < Options.Count) {
        const TClock::time_point Now = TClock::now();
        if (Now >= Deadline) break;
        std::size_t Batch = static_cast<std::size_t>(std::min<std::uint64_t>(Options.Batch, Options.Count - Sent));
        if (Options.Rate > 0) {
            // The datagrams due by now, at most a batch; a wait for the next
            // when none is.
            const double Elapsed = std::chrono::duration<double>(Now - Start).count();
            const auto Due = static_cast<std::uint64_t>(Elapsed * static_cast<double>(Options.Rate)) + 1;
            if (Due <= Sent) {
                const double Next = static_cast<double>(Sent) / static_cast<double>(Options.Rate);
                std::this_thread::sleep_until(
                    Start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Next)));
                continue;
            }
            Batch = static_cast<std::size_t>(std::min<std::uint64_t>(Batch, Due - Sent));
        }
        const int Done = ::sendmmsg(Fd, Headers.data(), static_cast<unsigned>(Batch), 0);
        if (Done < 0) {
            // No listener yet (the system's answer to an earlier datagram),
            // a full send buffer, a signal: the batch is tried again.
            if (errno == ECONNREFUSED || errno == ENOBUFS || errno == EAGAIN || errno == EINTR) continue;
            std::fprintf(stderr, "oscflood: sendmmsg: %s\n", std::strerror(errno));
            ::close(Fd);
            return 1;
        }
        Sent += static_cast<std::uint64_t>(Done);
    }
    const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
    ::close(Fd);
    std::printf("sent %llu datagrams of %zu bytes in %.3f s (%.0f per s): %s\n", static_cast<unsigned long long>(Sent),
                Datagram.size(), Seconds, Seconds > 0 ? static_cast<double>(Sent) / Seconds : 0.0, kFloodMessageText);
    return Sent == Options.Count ? 0 : 3;
}
