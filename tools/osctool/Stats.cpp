// The dump's statistics (see Stats.h).
#include "Stats.h"

#include "Printer.h"

#include <algorithm>
#include <cstdio>

namespace OscTool {

namespace {

// A rate as a whole number, or with one decimal below 100 ("0.5").
std::string RateText(double Rate) {
    char Text[32];
    // The choice is made before rounding, so 99.96 prints as "100.0" while 100.4 prints as "100".
    // An exact zero prints as "0".
    std::snprintf(Text, sizeof Text, Rate >= 100 || Rate == 0 ? "%.0f" : "%.1f", Rate);
    return Text;
}

// An empty or negative span gives 0 instead of a division by zero, so a report made at the very
// start stays printable.
double PerSecond(std::uint64_t Count, double Seconds) { return Seconds > 0 ? static_cast<double>(Count) / Seconds : 0; }

}  // namespace

// FNext is computed from FInterval, which works because FInterval is declared before it in the
// class.
TDumpStats::TDumpStats(double IntervalSeconds, std::string Unit, bool Drops, TClock::time_point Start)
    : FInterval(std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(IntervalSeconds))),
      FUnit(std::move(Unit)),
      FDrops(Drops),
      FStart(Start),
      FIntervalStart(Start),
      FNext(Start + FInterval) {}

// Items grows by one per call, but each entry of Addresses is counted, so a bundle naming one
// address twice adds two to that address.
void TDumpStats::Add(std::size_t Bytes, bool Malformed, std::span<const std::string_view> Addresses) {
    ++FNow.Items;
    FNow.Bytes += Bytes;
    FNow.Malformed += Malformed;
    for (const std::string_view Address : Addresses) {
        // A run of the same address skips the hash lookup.
        if (!FLast || FLast->first != Address) {
            auto Found = FAddresses.find(Address);
            if (Found == FAddresses.end()) {
                // Only new addresses are turned away at the limit; those already held go on
                // counting.
                if (FAddresses.size() >= kMostAddresses) continue;
                Found = FAddresses.emplace(std::string(Address), TCount{}).first;
            }
            // The pointer outlives later insertions: a rehash of an unordered_map leaves its
            // elements in place, and no entry is ever erased.
            FLast = &*Found;
        }
        ++FLast->second.Interval;
    }
}

void TDumpStats::SetDrops(std::size_t Socket, std::uint32_t Count) {
    // A new socket starts from 0, so its first count is added whole.
    if (Socket >= FDropCounts.size()) FDropCounts.resize(Socket + 1, 0);
    // Counted modulo 2^32: a count behind the last one (given with a
    // datagram queued before it) reads as a difference of 2^31 or more.
    const std::uint32_t Added = Count - FDropCounts[Socket];
    // From fffffffe to 3 adds 5 across the wrap; from 10 back to 7 gives 2^32 - 3 and is ignored,
    // leaving 10 as the base.
    if (Added == 0 || Added >= (std::uint32_t{1} << 31)) return;
    FDropCounts[Socket] = Count;
    FNow.Dropped += Added;
}

std::string TDumpStats::Figures(const TFigures& F, double Seconds, bool Totals) const {
    std::string Text;
    const auto Figure = [&](std::uint64_t Count, const std::string& Name) {
        if (!Text.empty()) Text += ", ";
        Text += Totals ? std::to_string(Count) + " " + Name : RateText(PerSecond(Count, Seconds)) + " " + Name + "/s";
    };
    Figure(F.Items, FUnit);
    Figure(F.Bytes, "bytes");
    Figure(F.Malformed, "malformed");
    if (FDrops) Figure(F.Dropped, "dropped");
    return Text;
}

// With Totals, only Total is read, so the Interval counts must have been folded in by Report
// first.
std::string TDumpStats::Busiest(bool Totals, double Seconds) const {
    std::vector<const TAddresses::value_type*> Ranked;
    for (const auto& Entry : FAddresses)
        if ((Totals ? Entry.second.Total : Entry.second.Interval) > 0) Ranked.push_back(&Entry);
    if (Ranked.empty()) return {};
    const std::size_t Shown = std::min(kBusiest, Ranked.size());
    // The most messages first; the same count in the order of the address.
    std::partial_sort(Ranked.begin(), Ranked.begin() + static_cast<std::ptrdiff_t>(Shown), Ranked.end(),
                      [&](const auto* A, const auto* B) {
                          const std::uint64_t CountA = Totals ? A->second.Total : A->second.Interval;
                          const std::uint64_t CountB = Totals ? B->second.Total : B->second.Interval;
                          // The map has no order of its own; the tie-break keeps equal counts from
                          // changing places between reports.
                          return CountA != CountB ? CountA > CountB : A->first < B->first;
                      });
    std::string Text = "; busiest:";
    for (std::size_t I = 0; I < Shown; ++I) {
        const std::uint64_t Count = Totals ? Ranked[I]->second.Total : Ranked[I]->second.Interval;
        Text += I == 0 ? " " : ", ";
        // As the message lines show it: escaped, quoted when it must be.
        AppendAddressText(Ranked[I]->first, Text);
        Text += ' ';
        if (Totals) {
            Text += std::to_string(Count);
            Text += " (";
            Text += RateText(PerSecond(Count, Seconds));
            Text += "/s)";
        } else {
            Text += RateText(PerSecond(Count, Seconds));
            Text += "/s";
        }
    }
    return Text;
}

// The text is built first because the steps after it clear the counts it reads. Rates divide by
// the time really elapsed, not by FInterval, so a late report is still correct.
std::string TDumpStats::Report(TClock::time_point Now) {
    const double Seconds = std::chrono::duration<double>(Now - FIntervalStart).count();
    std::string Text = "# stats: " + Figures(FNow, Seconds, false) + Busiest(false, Seconds) + "\n";
    FTotal.Items += FNow.Items;
    FTotal.Bytes += FNow.Bytes;
    FTotal.Malformed += FNow.Malformed;
    FTotal.Dropped += FNow.Dropped;
    FNow = {};
    // Entries stay at zero Interval, keeping their totals and their place under kMostAddresses.
    for (auto& Entry : FAddresses) {
        Entry.second.Total += Entry.second.Interval;
        Entry.second.Interval = 0;
    }
    FIntervalStart = Now;
    // The next report one interval on; after a long pause (a stopped
    // process), one interval from now.
    FNext += FInterval;
    // With a 1 s interval due at 5.0, a report at 5.1 leaves the next at 6.0, so small delays
    // don't add up; one at 7.3 moves it to 8.3.
    if (FNext <= Now) FNext = Now + FInterval;
    return Text;
}

std::string TDumpStats::Summary(TClock::time_point Now) const {
    // The interval under way counts too.
    TDumpStats All = *this;
    // The copied pointer still refers to an entry in this object's map, not the copy's.
    All.FLast = nullptr;
    // Called for its folding of the interval into the totals; the line it returns is dropped, and
    // this object's own interval goes on undisturbed.
    All.Report(Now);
    const double Seconds = std::chrono::duration<double>(Now - FStart).count();
    char Elapsed[32];
    std::snprintf(Elapsed, sizeof Elapsed, "%.3f", Seconds);
    return "# total: " + All.Figures(All.FTotal, Seconds, true) + " in " + Elapsed + " s (" +
           All.Figures(All.FTotal, Seconds, false) + ")" + All.Busiest(true, Seconds) + "\n";
}

}  // namespace OscTool
