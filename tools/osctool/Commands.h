// The two subcommands of osctool and their options.
#pragma once

#include "Printer.h"
#include "Process.h"

#include "OSCUtils.h"
#include "oscutils/Stream.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace OscTool {

// Exit codes.
inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 1;    // a usage error or a bad value
inline constexpr int kExitNetwork = 2;  // the system refused a network operation
inline constexpr int kExitNoReply = 3;  // no reply came within the wait

// A network operation that failed; what() is the system's message.
class ENetwork : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A day, in seconds: the longest gap a replay waits for unless --max-gap
// says otherwise.
inline constexpr double kDay = 86400;
// The range of --max-size, the limit on one TCP packet (dump's and send
// -r's).
inline constexpr std::size_t kSmallestPacketLimit = 16;
inline constexpr std::size_t kLargestPacketLimit = std::size_t{1} << 31;

struct TSendOptions {
    std::optional<double> Wait;          // -w/--wait[=SECONDS]
    std::optional<std::size_t> Replies;  // -n N
    std::string Bind;                    // --bind [ADDR:]PORT
    std::size_t Repeat = 1;              // --repeat N
    double Rate = 0;                     // --rate HZ (0: as fast as the socket takes them)
    int Family = 0;                      // -4, -6 (0: IPv4 first, then IPv6)
    bool Hex = false;                    // --hex
    std::optional<std::string> Raw;      // --raw HEX ("" sends an empty datagram)
    std::string File;                    // -f FILE, "-" for standard input
    double Speed = 1;                    // --speed X
    std::string Capture;                 // -r FILE (a pcap capture to replay)
    std::optional<double> MaxGap;        // --max-gap SECONDS (the longest wait of a replay; default kDay)
    std::size_t MaxPacketSize = 0;      // --max-size BYTES of one TCP packet in -r's capture (0: the library's default)
    std::optional<std::string> Filter;  // --filter PATTERN (replay only what it matches)
    std::optional<std::string> Bundle;  // -b/--bundle [TIMETAG]
    bool Tcp = false;                   // --tcp
    std::string Framing;                // --framing size|slip (TCP; "" is size)
    bool Broadcast = false;             // --broadcast
    std::optional<int> Ttl;             // --ttl N (multicast)
    std::optional<bool> Loop;           // --loop / --no-loop (multicast)
    std::string Interface;              // --interface NAME|ADDR
    bool Insecure = false;              // --insecure (wss: no check of the server's certificate)
    std::vector<std::string> Words;     // HOST PORT ADDRESS TYPES VALUES...
};

struct TDumpOptions {
    std::string Port;                    // PORT or osc.udp://:PORT
    std::optional<std::string> Pattern;  // PATTERN
    bool Invert = false;                 // -v
    TPrintOptions Print;
    std::optional<std::size_t> Count;  // -c N
    std::optional<double> Timeout;     // --timeout S
    int Family = 0;                    // -4, -6 (0: both)
    std::string Framing;               // --framing size|slip|auto (TCP; "" is size)
    std::vector<std::string> Groups;   // --group ADDR (multicast)
    std::string Interface;             // --interface NAME|ADDR
    double Stall = 10;                 // --stall S: a TCP client silent inside a packet is dropped
    std::optional<double> Idle;        // --idle S: a TCP client silent for S seconds is dropped
    std::size_t MaxPacketSize = 0;     // --max-size BYTES of one TCP packet (0: the library's default)
    std::string Capture;               // -w FILE (pcap)
    std::optional<double> Stats;       // --stats[=SECONDS]
    std::optional<int> Buffer;         // --buffer BYTES (the socket's receive buffer)
    std::vector<std::string> Forward;  // --forward URL (repeatable)
    std::string ForwardFraming;        // --forward-framing size|slip ("" is size)
    std::string CertFile;              // --cert FILE (wss://)
    std::string KeyFile;               // --key FILE (wss://)
};

// Calls Call, a call of the socket layer: its std::runtime_error (what the
// system refused) becomes an ENetwork.
template <class FCall>
auto Networked(FCall&& Call) -> decltype(Call()) {
    try {
        return Call();
    } catch (const ENetwork&) {
        throw;
    } catch (const std::runtime_error& E) {
        throw ENetwork(E.what());
    }
}

int RunSend(const TSendOptions& Options);
int RunDump(const TDumpOptions& Options);
// The framing named by --framing ("" is size, the OSC 1.0 framing that
// liblo speaks); nullopt for "auto" where Auto allows it.
std::optional<OSCUtils::TOSCFraming> FramingOption(const std::string& Text, bool Auto);

// Asks for a receive buffer of Bytes on each of Fds; with Report, a failure
// throws ENetwork and what the system granted is told on standard error.
void SetReceiveBuffers(const std::vector<int>& Fds, int Bytes, bool Report);

// The interface that --interface names (none for ""); ENetwork "no such
// interface: TEXT".
std::optional<OSCNet::TInterface> InterfaceOption(const std::string& Text);

// The moment of the steady clock Seconds after From (a moment the clock
// gave), saturated: a wait of any length, an infinity included, ends at
// the clock's last moment instead of overflowing its count of ticks; a NaN
// or a negative wait is none. Every wait given in seconds is converted here.
inline std::chrono::steady_clock::time_point SteadyAfter(std::chrono::steady_clock::time_point From, double Seconds) {
    using TClock = std::chrono::steady_clock;
    if (!(Seconds > 0)) return From;
    // In ticks, as a double, against the ticks left before the clock's last
    // moment: the double becomes an integer only below that count (itself
    // below 2^63), and the sum is checked in integers.
    const double Ticks = std::chrono::duration<double, TClock::period>(std::chrono::duration<double>(Seconds)).count();
    const TClock::rep Left = (TClock::time_point::max() - From).count();
    if (!(Ticks < static_cast<double>(Left))) return TClock::time_point::max();
    const auto Whole = static_cast<TClock::rep>(Ticks);
    return Whole >= Left ? TClock::time_point::max() : From + TClock::duration(Whole);
}

}  // namespace OscTool
