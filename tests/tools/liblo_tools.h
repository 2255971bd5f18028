// liblo's command-line tools (Debian's liblo-tools) as peers of osctool in
// the interop tests, over UDP and TCP: oscdump as a child known to listen,
// and the tables of messages given to osctool send and to oscsend with the
// lines that the dump on the far side prints for them.
#pragma once

#include "tool_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tooltest {

inline const std::string kLocalhost = "127.0.0.1";

#define REQUIRE_LIBLO_TOOLS()                                                                     \
    if (::tooltest::FindProgram("oscdump").empty() || ::tooltest::FindProgram("oscsend").empty()) \
        GTEST_SKIP() << "liblo-tools (oscsend, oscdump) are not installed";

// A message given as the words of a command line (ADDRESS TYPES VALUES),
// and the line the receiving dump prints for it, after the time column.
struct TWordsCase {
    const char* Name;
    std::vector<std::string> Words;
    const char* Line;
};

// osctool send -> oscdump: every type that liblo reads, as oscdump prints it
// (and osctool dump --liblo too).
inline const TWordsCase kToOscdump[] = {
    {"Int", {"/a", "i", "-5"}, "/a i -5"},
    {"Int64", {"/a", "h", "-9000000000"}, "/a h -9000000000"},
    {"Float", {"/a", "f", "1.5"}, "/a f 1.500000"},
    {"Double", {"/a", "d", "-2.25"}, "/a d -2.250000"},
    {"String", {"/a", "s", "a b"}, "/a s \"a b\""},
    {"Symbol", {"/a", "S", "sym"}, "/a S 'sym"},
    {"Char", {"/a", "c", "x"}, "/a c 'x'"},
    {"Midi", {"/a", "m", "00903c7f"}, "/a m MIDI [0x00 0x90 0x3c 0x7f]"},
    {"True", {"/a", "T"}, "/a T #T"},
    {"False", {"/a", "F"}, "/a F #F"},
    {"Nil", {"/a", "N"}, "/a N Nil"},
    {"Infinitum", {"/a", "I"}, "/a I Infinitum"},
    {"Blob", {"/a", "b", "0x01ff"}, "/a b [2b 0x1 0xff]"},
    {"TimeTag", {"/a", "t", "00000001.80000000"}, "/a t 00000001.80000000"},
    {"NoArguments", {"/mixer/1/fader"}, "/mixer/1/fader "},
    {"Together",
     {"/all", "ihfdsScmTFNIbt", "1", "2", "0.5", "0.25", "x y", "z", "c", "01020304", "0x00", "immediately"},
     "/all ihfdsScmTFNIbt 1 2 0.500000 0.250000 \"x y\" 'z 'c' MIDI [0x01 0x02 0x03 0x04] #T #F Nil Infinitum "
     "[1b 00] 00000000.00000001"},
};

// oscsend -> osctool dump: every type that oscsend writes, as osctool prints
// it.
inline const TWordsCase kFromOscsend[] = {
    {"Int", {"/a", "i", "-5"}, "/a i -5"},
    {"Int64", {"/a", "h", "-9000000000"}, "/a h -9000000000"},
    {"Float", {"/a", "f", "0.1"}, "/a f 0.1"},
    {"Double", {"/a", "d", "1e300"}, "/a d 1e+300"},
    {"String", {"/a", "s", "a \"b\""}, R"(/a s "a \"b\"")"},
    {"StringUtf8", {"/a", "s", "\xc3\xa9t\xc3\xa9"}, "/a s \"\xc3\xa9t\xc3\xa9\""},
    {"Symbol", {"/a", "S", "sym"}, R"(/a S "sym")"},
    {"Char", {"/a", "c", "x"}, "/a c 'x'"},
    {"Midi", {"/a", "m", "00903c7f"}, "/a m MIDI:00903c7f"},
    {"Valueless", {"/a", "TFNI"}, "/a TFNI True False Nil Infinitum"},
    {"NoArguments", {"/a"}, "/a"},
    {"Together",
     {"/all", "ihfdsScm", "1", "2", "0.5", "0.25", "x y", "z", "c", "01020304"},
     R"(/all ihfdsScm 1 2 0.5 0.25 "x y" "z" 'c' MIDI:01020304)"},
};

// A TCP port that the system just handed out on the IPv4 wildcard and that
// is free on the IPv6 wildcard too; 0 when none turned up in a few tries.
inline std::uint16_t FreeTcpPort() {
    const auto Binds = [](int Family, std::uint16_t Port) -> std::uint16_t {
        const int Fd = ::socket(Family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (Fd < 0) return Family == AF_INET6 ? Port : 0;  // no IPv6 here: nothing to clash with
        sockaddr_storage A{};
        socklen_t L;
        if (Family == AF_INET6) {
            const int One = 1;
            ::setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &One, sizeof(One));
            auto* Six = reinterpret_cast<sockaddr_in6*>(&A);
            Six->sin6_family = AF_INET6;
            Six->sin6_addr = in6addr_any;
            Six->sin6_port = htons(Port);
            L = sizeof(sockaddr_in6);
        } else {
            auto* Four = reinterpret_cast<sockaddr_in*>(&A);
            Four->sin_family = AF_INET;
            Four->sin_addr.s_addr = htonl(INADDR_ANY);
            Four->sin_port = htons(Port);
            L = sizeof(sockaddr_in);
        }
        std::uint16_t Bound = 0;
        if (::bind(Fd, reinterpret_cast<const sockaddr*>(&A), L) == 0 &&
            ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L) == 0)
            Bound = testnet::PortOf(A);
        ::close(Fd);
        return Bound;
    };
    for (int Attempt = 0; Attempt < 20; ++Attempt) {
        const std::uint16_t Port = Binds(AF_INET, 0);
        if (Port != 0 && Binds(AF_INET6, Port) == Port) return Port;
    }
    return 0;
}

// liblo's oscdump on a free UDP or TCP port, line-buffered (-L), known to
// listen once it printed one of the "/ready" probes sent to it: UDP
// datagrams, or over TCP one oscsend run after another until one connects.
class TOscdump {
public:
    enum class ETransport { Udp, Tcp };

    explicit TOscdump(ETransport Transport = ETransport::Udp) {
        const std::string Path = FindProgram("oscdump");
        for (int Attempt = 0; Attempt < 3 && !FReady; ++Attempt) {
            FPort = Transport == ETransport::Udp ? FreeUdpPort() : FreeTcpPort();
            const std::string Listen =
                Transport == ETransport::Udp ? std::to_string(FPort) : "osc.tcp://:" + std::to_string(FPort);
            FProcess.emplace(Path, std::vector<std::string>{"oscdump", "-L", Listen});
            TUdp Probe;
            bool Delivered = false;
            FReady = FProcess->WaitFor(
                [&] {
                    if (FProcess->Out().find("/ready") != std::string::npos) return true;
                    if (Transport == ETransport::Udp) {
                        Probe.SendTo(FPort, Message("/ready", ","));
                    } else if (!Delivered) {
                        TProcess Oscsend(
                            FindProgram("oscsend"),
                            {"oscsend", "osc.tcp://" + kLocalhost + ":" + std::to_string(FPort), "/ready"});
                        Delivered = Oscsend.Finish(5).Code == 0;
                    }
                    return false;
                },
                10);
        }
    }
    bool Ready() const { return FReady; }
    std::uint16_t Port() const { return FPort; }
    TProcess& Process() { return *FProcess; }

private:
    std::optional<TProcess> FProcess;
    std::uint16_t FPort = 0;
    bool FReady = false;
};

// The lines of Out after the "/ready" probes, without the time column.
inline std::vector<std::string> AfterProbes(const std::string& Out) {
    std::vector<std::string> Result;
    for (const std::string& L : WithoutTimes(Lines(Out)))
        if (L.rfind("/ready", 0) != 0) Result.push_back(L);
    return Result;
}

}  // namespace tooltest
