// osctool dump --stats: what arrives, counted and reported on standard error
// every interval as one line, and for the whole run as the dump ends:
//
//   # stats: 924113 datagrams/s, 33268068 bytes/s, 0 malformed/s, 120 dropped/s; busiest: /synth/1/note 924113/s
//   # total: 20000 datagrams, 720000 bytes, 0 malformed, 15000 dropped in 3.2 s (6230 datagrams/s, ...);
//     busiest: /flood 20000 (6230/s)
//
// (the second all on one line). A TCP dump counts packets and has no drops.
// Malformed: the datagrams the printer gave an "# error:" line for. Dropped:
// the datagrams the system dropped for a full receive buffer, by its count
// for the dump's sockets. Busiest: the addresses of the most messages
// printed (matched by the pattern), at most kBusiest of them, each shown as
// the message lines show it (AddressText: escaped, quoted when it must be).
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace OscTool {

class TDumpStats {
public:
    using TClock = std::chrono::steady_clock;

    // The addresses named in a report.
    static constexpr std::size_t kBusiest = 5;
    // The addresses counted: a flood of ever new addresses is ranked by
    // the first ones that came.
    static constexpr std::size_t kMostAddresses = 10000;

    // Unit: what one item is called ("datagrams" or "packets"); Drops:
    // whether the system's drop count belongs to the figures.
    TDumpStats(double IntervalSeconds, std::string Unit, bool Drops, TClock::time_point Start = TClock::now());

    // One datagram (packet) of Bytes bytes; Malformed when it gave an error
    // line; Addresses those of its messages that were printed.
    void Add(std::size_t Bytes, bool Malformed, std::span<const std::string_view> Addresses);
    // Socket's drop count as the system last gave it: a count older than
    // one already seen changes nothing, and the count may wrap.
    void SetDrops(std::size_t Socket, std::uint32_t Count);

    // Whether the interval is over at Now.
    bool Due(TClock::time_point Now) const { return Now >= FNext; }
    // When the next report is due.
    TClock::time_point NextReport() const { return FNext; }
    // The interval's line (with its line end), and a new interval begun.
    std::string Report(TClock::time_point Now);
    // The line for the whole run up to Now.
    std::string Summary(TClock::time_point Now) const;

private:
    struct TFigures {
        std::uint64_t Items = 0;
        std::uint64_t Bytes = 0;
        std::uint64_t Malformed = 0;
        std::uint64_t Dropped = 0;
    };
    struct TCount {
        std::uint64_t Interval = 0;
        std::uint64_t Total = 0;
    };
    struct THash {
        using is_transparent = void;
        std::size_t operator()(std::string_view Text) const { return std::hash<std::string_view>{}(Text); }
    };
    using TAddresses = std::unordered_map<std::string, TCount, THash, std::equal_to<>>;

    std::string Figures(const TFigures& F, double Seconds, bool Totals) const;
    // The busiest addresses by Interval or Total counts, "" when none.
    std::string Busiest(bool Totals, double Seconds) const;

    TClock::duration FInterval;
    std::string FUnit;
    bool FDrops;
    TClock::time_point FStart;
    TClock::time_point FIntervalStart;
    TClock::time_point FNext;
    TFigures FNow;
    TFigures FTotal;
    std::vector<std::uint32_t> FDropCounts;  // the last count of each socket
    TAddresses FAddresses;
    TAddresses::value_type* FLast = nullptr;  // the address counted last (a flood has one)
};

}  // namespace OscTool
