// Sets of address positions, 64 to a machine word, and the index of an
// address that turns a class of code units into the set of positions that
// hold one. The segment search (match_segments.cpp) runs on these.
//
// An address of N code units has the positions 0..N: position p stands
// before unit p, and N for the end. A set of positions is an array of
// N / 64 + 1 words, bit p % 64 of word p / 64 for position p.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace OSCUtils::detail {

// Stable sort of Items by a 16-bit key, a byte at a time (a byte that all
// keys share costs no pass); Scratch holds as many items.
template <class T, class F>
inline void SortByKey16(T* Items, T* Scratch, std::size_t Count, F Key) {
    T* From = Items;
    T* To = Scratch;
    std::size_t Starts[256];
    for (int Shift = 0; Shift < 16; Shift += 8) {
        std::fill(std::begin(Starts), std::end(Starts), std::size_t{0});
        for (std::size_t I = 0; I < Count; ++I) ++Starts[(Key(From[I]) >> Shift) & 0xFF];
        if (Count == 0 || Starts[(Key(From[0]) >> Shift) & 0xFF] == Count) continue;
        std::size_t Sum = 0;
        for (std::size_t& S : Starts) Sum += std::exchange(S, Sum);
        for (std::size_t I = 0; I < Count; ++I) To[Starts[(Key(From[I]) >> Shift) & 0xFF]++] = From[I];
        std::swap(From, To);
    }
    if (From != Items) std::copy(From, From + Count, Items);
}

// Code units by rank: the ranks number the distinct code units of one
// address in increasing order. A class of code units (a literal, a set)
// becomes a few runs of ranks, [First, Last).
struct TRankRun {
    std::uint32_t First;
    std::uint32_t Last;
};

// A set of positions in an array of Words + 1 words (the last one always
// zero, so that a step may read one word past the top of the set). The
// words outside [Lo, Hi) are zero.
class TPositionSet {
public:
    TPositionSet() = default;
    TPositionSet(std::uint64_t* Bits, std::size_t Words) : Bits(Bits), Words(Words) {}

    bool Empty() const { return Lo == Hi; }
    std::size_t LowWord() const { return Lo; }
    // The words a step reads: the set's own and the one above it.
    std::size_t StepEnd() const { return Hi < Words ? Hi + 1 : Hi; }

    void Clear();
    // Makes the set {First, ..., Last}; First <= Last <= the end position.
    void Assign(std::size_t First, std::size_t Last);
    void CopyFrom(const TPositionSet& Other);
    void Add(const TPositionSet& Other);
    // Adds the positions of Other up to Limit.
    void AddAtMost(const TPositionSet& Other, std::size_t Limit);
    // Makes the set the positions p + 1 of Source (another set) whose bit p
    // is set in Units; Units must be readable over [Source.LowWord(),
    // Source.StepEnd()).
    void StepFrom(const TPositionSet& Source, const std::uint64_t* Units);
    // The same where the units are held at a few positions, [Begin, End):
    // each of those in Source (this set itself, or another) moves on by one;
    // Hits is scratch memory.
    void StepFrom(const TPositionSet& Source, const std::size_t* Begin, const std::size_t* End,
                  std::vector<std::size_t>& Hits);
    // Adds what StepFrom would make (Source is another set).
    void AddStepFrom(const TPositionSet& Source, const std::uint64_t* Units);
    void AddStepFrom(const TPositionSet& Source, const std::size_t* Begin, const std::size_t* End);
    // Each position moves on by Count (positions past Limit go).
    void Shift(std::size_t Count, std::size_t Limit);
    // Drops the positions above Limit, or below it.
    void KeepAtMost(std::size_t Limit);
    void KeepAtLeast(std::size_t Limit);

    bool Has(std::size_t Position) const {
        const std::size_t W = Position / 64;
        return W >= Lo && W < Hi && (Bits[W] >> (Position % 64)) & 1;
    }
    // The lowest position in the set, which must not be empty.
    std::size_t Lowest() const;

    static void Swap(TPositionSet& A, TPositionSet& B);

private:
    // Zeroes the words of the set outside [From, End), which are about to be
    // written, and makes that its range.
    void Cover(std::size_t From, std::size_t End);
    // Widens the range to hold [From, End).
    void Widen(std::size_t From, std::size_t End);
    // Moves Lo and Hi past zero words at either end.
    void Trim();

    std::uint64_t* Bits = nullptr;
    std::size_t Words = 0;
    std::size_t Lo = 0;
    std::size_t Hi = 0;
};

// The code units of an address sorted by value, with what it takes to turn
// a class of code units into the positions that hold one. Building it costs
// a pass over the address; a class costs, per run of ranks, either a visit to
// the positions that hold one of its units (only those in the words asked
// for, when the run has few ranks), or for a run held at more than Words()
// positions, a copy of its cached set, which costs two passes over the words
// and at most 64 flips to make.
//
// The index keeps its memory from one address to the next (Reset), so that a
// thread matching many addresses does not allocate again.
class TAddressIndex {
public:
    void Reset(const char16_t* Text, std::size_t Length);
    // The memory the index holds.
    std::size_t Bytes() const;

    std::size_t Length() const { return Count; }
    // Words of a position set: positions 0..Length.
    std::size_t Words() const { return WordCount; }

    // How many positions hold a unit of the run, and which.
    std::size_t Held(TRankRun Run) const { return RankStart[Run.Last] - RankStart[Run.First]; }
    const std::size_t* HeldFirst(TRankRun Run) const { return Order.data() + RankStart[Run.First]; }

    // The ranks of the units in [Low, High] (an empty run when none).
    TRankRun RanksOf(char16_t Low, char16_t High) const { return {RanksBelow(Low), RanksBelow(High) + Holds(High)}; }
    TRankRun RanksOf(char16_t C) const {
        const std::uint32_t First = RanksBelow(C);
        return {First, First + Holds(C)};
    }
    // Makes Runs[Start, end) sorted, disjoint and not touching, and with
    // Complement, turns them into the runs of all other ranks.
    void Normalize(std::vector<TRankRun>& Runs, std::size_t Start, bool Complement);

    // The positions that hold a unit of Runs[0..RunCount), correct in the
    // words [Lo, Hi): Scratch (Words() + 1 words) filled there, or a cached
    // set. Valid until the next call.
    const std::uint64_t* Positions(const TRankRun* Runs, std::size_t RunCount, std::size_t Lo, std::size_t Hi,
                                   std::uint64_t* Scratch);

private:
    // Whether the address holds C (1) or not (0).
    std::uint32_t Holds(char16_t C) const { return static_cast<std::uint32_t>((Present[C / 64] >> (C % 64)) & 1); }
    // How many of the address's distinct units are below C.
    std::uint32_t RanksBelow(char16_t C) const {
        const std::size_t W = C / 64;
        if (W < FirstWord) return 0;
        if (W > LastWord) return static_cast<std::uint32_t>(Units.size());
        const std::uint64_t Lower = Present[W] & ((std::uint64_t{1} << (C % 64)) - 1);
        return Below[W] + static_cast<std::uint32_t>(std::popcount(Lower));
    }
    // Sets in Out, among the words [Lo, Hi), the positions of the run.
    void AddPositions(TRankRun Run, std::size_t Lo, std::size_t Hi, std::uint64_t* Out) const;
    // The positions of the units of the run, in full.
    const std::uint64_t* RunPositions(TRankRun Run);
    void BuildPrefixSets();
    // Flips in Out the positions Order[From, To).
    void Flip(std::uint64_t* Out, std::size_t From, std::size_t To) const;

    std::size_t Count = 0;
    std::size_t WordCount = 1;
    // The positions sorted by code unit, then position.
    std::vector<std::size_t> Order;
    std::vector<std::size_t> SortScratch;
    // Rank r: the code unit Units[r], at Order[RankStart[r], RankStart[r + 1]).
    std::vector<char16_t> Units;
    std::vector<std::size_t> RankStart;
    // Ranks in constant time: bit C of Present for each unit C of the
    // address, and Below[W] the ranks of the units below 64 W, for the words
    // W from the first to the last that holds one.
    static constexpr std::size_t kUnitWords = 65536 / 64;
    std::size_t FirstWord = 1;
    std::size_t LastWord = 0;
    std::vector<std::uint64_t> Present = std::vector<std::uint64_t>(kUnitWords);
    std::vector<std::uint32_t> Below = std::vector<std::uint32_t>(kUnitWords);

    // Prefix sets: set b holds the positions Order[0, min(b * Spacing, Count));
    // none until a run needs them.
    std::size_t Spacing = 0;
    std::size_t PrefixCount = 0;
    std::vector<std::uint64_t> Prefixes;

    // Positions of runs held at many positions, by run; direct-mapped.
    static constexpr std::size_t kCacheSlots = 64;
    std::vector<std::uint64_t> Cache;
    std::vector<TRankRun> CacheKeys;
    std::vector<TRankRun> RunScratch;
};

}  // namespace OSCUtils::detail
