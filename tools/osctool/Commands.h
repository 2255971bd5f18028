// The two subcommands of osctool and their options.
#pragma once

#include "Printer.h"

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

// The largest UDP payload: what an IPv4 datagram can carry.
inline constexpr std::size_t kLargestDatagram = 65507;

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
    std::optional<std::string> Bundle;   // -b/--bundle [TIMETAG]
    std::vector<std::string> Words;      // HOST PORT ADDRESS TYPES VALUES...
};

struct TDumpOptions {
    std::string Port;                    // PORT or osc.udp://:PORT
    std::optional<std::string> Pattern;  // PATTERN
    bool Invert = false;                 // -v
    TPrintOptions Print;
    std::optional<std::size_t> Count;  // -c N
    std::optional<double> Timeout;     // --timeout S
    int Family = 0;                    // -4, -6 (0: both)
};

int RunSend(const TSendOptions& Options);
int RunDump(const TDumpOptions& Options);

// Writes Text to standard output at once (a pipe sees every line as soon
// as it is printed); false when standard output is gone.
bool WriteOut(const std::string& Text);
void WriteErr(const std::string& Text);

}  // namespace OscTool
