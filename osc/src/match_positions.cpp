// Position sets and the address index of the segment search (see
// match_positions.h).
#include "match_positions.h"

#include <algorithm>
#include <bit>

namespace OSCUtils::detail {

namespace {

// Shifted left by r it keeps bits r..63, shifted right by 63 - r bits 0..r. Both counts stay
// within 0..63, since a shift by 64 is undefined.
constexpr std::uint64_t kAllBits = ~std::uint64_t{0};

}  // namespace

// ---------------------------------------------------------------------------
// TPositionSet

void TPositionSet::Clear() {
    // Only [Lo, Hi) can hold set bits, so the cost follows the range and not the length of the
    // address.
    std::fill(Bits + Lo, Bits + Hi, std::uint64_t{0});
    Lo = Hi = 0;
}

// Fills whole words, then cuts the two ends. {3, ..., 130} takes words 0..2: word 0 loses bits
// 0..2, and word 2 keeps bits 0..2. When both ends share a word, both masks apply to it.
void TPositionSet::Assign(std::size_t First, std::size_t Last) {
    Clear();
    Lo = First / 64;
    Hi = Last / 64 + 1;
    std::fill(Bits + Lo, Bits + Hi, kAllBits);
    Bits[Lo] &= kAllBits << (First % 64);
    Bits[Hi - 1] &= kAllBits >> (63 - Last % 64);
}

// The words inside [From, End) may keep old bits, so the caller must overwrite each of them.
// Moving from [2, 6) to [4, 9) zeroes words 2 and 3 only; the clamps also cover ranges that do not
// meet.
void TPositionSet::Cover(std::size_t From, std::size_t End) {
    if (Lo < Hi) {
        std::fill(Bits + Lo, Bits + std::max(Lo, std::min(From, Hi)), std::uint64_t{0});
        std::fill(Bits + std::min(Hi, std::max(End, Lo)), Bits + Hi, std::uint64_t{0});
    }
    Lo = From;
    Hi = End;
}

void TPositionSet::Widen(std::size_t From, std::size_t End) {
    // An empty set may have Lo == Hi at any word, so its old bounds must not enter the minimum and
    // maximum.
    if (Empty()) {
        Lo = From;
        Hi = End;
    } else {
        Lo = std::min(Lo, From);
        Hi = std::max(Hi, End);
    }
}

void TPositionSet::CopyFrom(const TPositionSet& Other) {
    Cover(Other.Lo, Other.Hi);
    std::copy(Other.Bits + Other.Lo, Other.Bits + Other.Hi, Bits + Other.Lo);
}

// The largest Limit has a word index far above any Hi, so the last word is added unmasked.
void TPositionSet::Add(const TPositionSet& Other) { AddAtMost(Other, static_cast<std::size_t>(-1)); }

void TPositionSet::AddAtMost(const TPositionSet& Other, std::size_t Limit) {
    // With Limit 70 no word past word 1 is read, and word 1 is masked to its bits 0..6, the
    // positions 64..70. That last word stands outside the loop to keep the loop free of the test.
    const std::size_t End = std::min(Other.Hi, Limit / 64 + 1);
    if (Other.Lo >= End) return;
    std::uint64_t* __restrict const B = Bits;
    const std::uint64_t* __restrict const O = Other.Bits;
    for (std::size_t W = Other.Lo; W + 1 < End; ++W) B[W] |= O[W];
    B[End - 1] |= O[End - 1] & (End - 1 == Limit / 64 ? kAllBits >> (63 - Limit % 64) : kAllBits);
    Widen(Other.Lo, End);
    // The mask may have left nothing in the top word, and Lowest needs a set bit in word Lo.
    Trim();
}

// The step loops are written so that the compiler can run them on several
// words at once: each word of the result is computed from the words of the
// source alone, which is another set (a step in place goes through a spare
// set: see TSegmentSearch::StepThrough).

void TPositionSet::StepFrom(const TPositionSet& Source, const std::uint64_t* __restrict Units) {
    const std::size_t From = Source.Lo;
    const std::size_t End = Source.StepEnd();
    // StepEnd normally adds a word, so this holds only for an empty source whose range lies at the
    // very end of the array. Any other empty source yields zero words, which Trim removes.
    if (From == End) {
        Clear();
        return;
    }
    Cover(From, End);
    std::uint64_t* __restrict const B = Bits;
    const std::uint64_t* __restrict const S = Source.Bits;
    // No carry comes in here, as the words below Source.Lo are zero.
    B[From] = (S[From] & Units[From]) << 1;
    // Bit 63 of the word below carries into bit 0: position 63 moves to 64. The word above the
    // source's range is zero itself and takes only this carry.
    for (std::size_t W = From + 1; W < End; ++W) B[W] = ((S[W] & Units[W]) << 1) | ((S[W - 1] & Units[W - 1]) >> 63);
    Trim();
}

void TPositionSet::AddStepFrom(const TPositionSet& Source, const std::uint64_t* __restrict Units) {
    const std::size_t From = Source.Lo;
    const std::size_t End = Source.StepEnd();
    if (From == End) return;
    std::uint64_t* __restrict const B = Bits;
    const std::uint64_t* __restrict const S = Source.Bits;
    B[From] |= (S[From] & Units[From]) << 1;
    for (std::size_t W = From + 1; W < End; ++W) B[W] |= ((S[W] & Units[W]) << 1) | ((S[W - 1] & Units[W - 1]) >> 63);
    Widen(From, End);
    Trim();
}

// Bits are set while Source is still being read, so Source must be another set: with this set
// itself, a position just added could be found by a later entry and move on twice.
void TPositionSet::AddStepFrom(const TPositionSet& Source, const std::size_t* Begin, const std::size_t* End) {
    for (const std::size_t* P = Begin; P != End; ++P) {
        if (!Source.Has(*P)) continue;
        const std::size_t W = (*P + 1) / 64;
        Bits[W] |= std::uint64_t{1} << ((*P + 1) % 64);
        Widen(W, W + 1);
    }
}

void TPositionSet::StepFrom(const TPositionSet& Source, const std::size_t* Begin, const std::size_t* End,
                            std::vector<std::size_t>& Hits) {
    // All hits are gathered before the set is cleared, which lets Source be this set. From {4},
    // with units held at 4 and 5, the result is {5}; stepping directly in place could go on to 6.
    Hits.clear();
    for (const std::size_t* P = Begin; P != End; ++P)
        if (Source.Has(*P)) Hits.push_back(*P + 1);
    Clear();
    if (Hits.empty()) return;
    // Starts above every word index so that the minimum below works; Clear has left Hi at 0.
    Lo = Words;
    for (const std::size_t P : Hits) {
        Bits[P / 64] |= std::uint64_t{1} << (P % 64);
        Lo = std::min(Lo, P / 64);
        Hi = std::max(Hi, P / 64 + 1);
    }
}

void TPositionSet::Shift(std::size_t Count, std::size_t Limit) {
    if (Empty()) return;
    const std::size_t Words64 = Count / 64;
    const unsigned BitShift = static_cast<unsigned>(Count % 64);
    // Even the lowest word would leave the array. Comparing with Words - Lo avoids the sum Lo +
    // Words64, which a huge Count could overflow.
    if (Words64 >= Words - Lo) {
        Clear();
        return;
    }
    const std::size_t NewLo = Lo + Words64;
    // A shift within words can spill into one more word. Position 60 moved by 70 is 130: one word
    // and 6 bits, with bit 60 of word 0 landing in bit 2 of word 2.
    const std::size_t NewHi = std::min(Hi + Words64 + (BitShift != 0), Words);
    // From the top down, so that every source word is read before it is
    // overwritten; the words at and above Hi are zero.
    for (std::size_t W = NewHi; W-- > NewLo;) {
        const std::size_t S = W - Words64;
        std::uint64_t V = Bits[S];
        // Without this test a whole-word shift would shift right by 64 below. The test on Lo keeps
        // the read from going below word 0.
        if (BitShift != 0) {
            V <<= BitShift;
            if (S > Lo) V |= Bits[S - 1] >> (64 - BitShift);
        }
        Bits[W] = V;
    }
    // The loop wrote from NewLo up; the words the set has left below it must be zeroed by hand.
    std::fill(Bits + Lo, Bits + std::min(NewLo, NewHi), std::uint64_t{0});
    Lo = NewLo;
    Hi = NewHi;
    KeepAtMost(Limit);
}

void TPositionSet::KeepAtMost(std::size_t Limit) {
    if (Empty()) return;
    const std::size_t W = Limit / 64;
    if (W < Lo) {
        Clear();
        return;
    }
    // When Limit lies in a word at or past Hi, there is nothing to cut.
    if (W < Hi) {
        Bits[W] &= kAllBits >> (63 - Limit % 64);
        std::fill(Bits + W + 1, Bits + Hi, std::uint64_t{0});
        Hi = W + 1;
    }
    Trim();
}

void TPositionSet::KeepAtLeast(std::size_t Limit) {
    if (Empty()) return;
    const std::size_t W = Limit / 64;
    if (W >= Hi) {
        Clear();
        return;
    }
    if (W >= Lo) {
        std::fill(Bits + Lo, Bits + W, std::uint64_t{0});
        Bits[W] &= kAllBits << (Limit % 64);
        Lo = W;
    }
    Trim();
}

// Relies on Trim having left Lo at a nonzero word.
std::size_t TPositionSet::Lowest() const { return Lo * 64 + static_cast<std::size_t>(std::countr_zero(Bits[Lo])); }

// Exchanges the array pointers along with the ranges, so no words are copied.
void TPositionSet::Swap(TPositionSet& A, TPositionSet& B) {
    std::swap(A.Bits, B.Bits);
    std::swap(A.Words, B.Words);
    std::swap(A.Lo, B.Lo);
    std::swap(A.Hi, B.Hi);
}

void TPositionSet::Trim() {
    while (Lo < Hi && Bits[Lo] == 0) ++Lo;
    while (Hi > Lo && Bits[Hi - 1] == 0) --Hi;
}

// ---------------------------------------------------------------------------
// TAddressIndex

void TAddressIndex::Reset(const char16_t* Text, std::size_t Length) {
    // Must run before Units is cleared: the old units tell which words of Present to zero, instead
    // of all 1024.
    for (const char16_t C : Units) Present[C / 64] = 0;
    Count = Length;
    WordCount = Length / 64 + 1;
    Order.resize(Length);
    SortScratch.resize(Length);
    // Starting from increasing positions, the stable sort keeps them increasing within each unit,
    // which the binary search in AddPositions needs. "abca" gives Order 0, 3, 1, 2 and RankStart
    // 0, 2, 3, 4.
    for (std::size_t I = 0; I < Length; ++I) Order[I] = I;
    SortByKey16(Order.data(), SortScratch.data(), Length, [Text](std::size_t P) { return Text[P]; });
    Units.clear();
    RankStart.clear();
    for (std::size_t K = 0; K < Length; ++K) {
        const char16_t C = Text[Order[K]];
        if (K == 0 || C != Units.back()) {
            Units.push_back(C);
            RankStart.push_back(K);
            Present[C / 64] |= std::uint64_t{1} << (C % 64);
        }
    }
    // The closing entry lets a run end at the number of ranks.
    RankStart.push_back(Length);
    // For an empty address the bounds cross, so the loop below does nothing and RanksBelow returns
    // 0 without reading Below.
    FirstWord = Length > 0 ? Units.front() / 64 : 1;
    LastWord = Length > 0 ? Units.back() / 64 : 0;
    std::uint32_t Rank = 0;
    for (std::size_t W = FirstWord; W <= LastWord; ++W) {
        Below[W] = Rank;
        while (Rank < Units.size() && Units[Rank] / 64 == W) ++Rank;
    }
    // Marks the prefix sets and the cache as stale; RunPositions rebuilds them when first needed.
    PrefixCount = 0;
    CacheKeys.clear();
}

std::size_t TAddressIndex::Bytes() const {
    return (Order.capacity() + SortScratch.capacity() + RankStart.capacity()) * sizeof(std::size_t) +
           Units.capacity() * sizeof(char16_t) + (Present.capacity() + Prefixes.capacity() + Cache.capacity()) * 8 +
           Below.capacity() * 4 + (CacheKeys.capacity() + RunScratch.capacity()) * sizeof(TRankRun);
}

void TAddressIndex::Normalize(std::vector<TRankRun>& Runs, std::size_t Start, bool Complement) {
    TRankRun* const Items = Runs.data() + Start;
    const std::size_t Size = Runs.size() - Start;
    auto First = [](const TRankRun& R) { return R.First; };
    if (Size > 64) {
        // Long set bodies: ranks are below 65536, a radix sort is linear.
        RunScratch.resize(Size);
        SortByKey16(Items, RunScratch.data(), Size, First);
    } else {
        std::sort(Items, Items + Size, [](const TRankRun& A, const TRankRun& B) { return A.First < B.First; });
    }
    // Runs that overlap or touch become one.
    std::size_t Kept = 0;
    for (std::size_t I = 0; I < Size; ++I) {
        // The maximum matters when a run lies inside the one before: {1, 9} then {2, 4} stays {1,
        // 9}.
        if (Kept > 0 && Items[I].First <= Items[Kept - 1].Last)
            Items[Kept - 1].Last = std::max(Items[Kept - 1].Last, Items[I].Last);
        else
            Items[Kept++] = Items[I];
    }
    if (Complement) {
        // The gaps between the runs, each written over a run already read.
        const auto Ranks = static_cast<std::uint32_t>(Units.size());
        std::uint32_t Next = 0;
        std::size_t Gaps = 0;
        for (std::size_t I = 0; I < Kept; ++I) {
            const TRankRun R = Items[I];
            // At most one gap is written per run read, so writing never overtakes reading. With 8
            // ranks, {1, 6} becomes {0, 1} and {6, 8}.
            if (Next < R.First) Items[Gaps++] = {Next, R.First};
            Next = R.Last;
        }
        Runs.resize(Start + Gaps);
        // This gap may need one item more than there were runs, hence push_back, which may move
        // the array; Items is not used after it.
        if (Next < Ranks) Runs.push_back({Next, Ranks});
        return;
    }
    Runs.resize(Start + Kept);
}

const std::uint64_t* TAddressIndex::Positions(const TRankRun* Runs, std::size_t RunCount, std::size_t Lo,
                                              std::size_t Hi, std::uint64_t* Scratch) {
    // A single dense run needs no copy: the cached set is returned as it is, and Scratch stays
    // untouched.
    if (RunCount == 1 && Held(Runs[0]) > WordCount) return RunPositions(Runs[0]);
    std::fill(Scratch + Lo, Scratch + Hi, std::uint64_t{0});
    for (std::size_t I = 0; I < RunCount; ++I) {
        if (Held(Runs[I]) > WordCount) {
            const std::uint64_t* Full = RunPositions(Runs[I]);
            // Merged at once, because the next dense run may fall into the same cache slot and
            // overwrite this set.
            for (std::size_t W = Lo; W < Hi; ++W) Scratch[W] |= Full[W];
        } else {
            AddPositions(Runs[I], Lo, Hi, Scratch);
        }
    }
    return Scratch;
}

void TAddressIndex::AddPositions(TRankRun Run, std::size_t Lo, std::size_t Hi, std::uint64_t* Out) const {
    auto Set = [Out](std::size_t P) { Out[P / 64] |= std::uint64_t{1} << (P % 64); };
    const std::size_t Begin = RankStart[Run.First], End = RankStart[Run.Last];
    // The single unsigned comparison tests both bounds: for a word below Lo the difference wraps
    // to a huge value and fails.
    if (Run.Last - Run.First > 2) {
        // Many ranks (held at no more than Words() positions): every position.
        for (std::size_t K = Begin; K < End; ++K)
            if (Order[K] / 64 - Lo < Hi - Lo) Set(Order[K]);
        return;
    }
    // The positions of one rank are in increasing order: those inside the
    // words are found by a binary search.
    for (std::uint32_t R = Run.First; R < Run.Last; ++R) {
        const std::size_t* const Rank = Order.data() + RankStart[R + 1];
        for (const std::size_t* P = std::lower_bound(Order.data() + RankStart[R], Rank, Lo * 64);
             P != Rank && *P < Hi * 64; ++P)
            Set(*P);
    }
}

const std::uint64_t* TAddressIndex::RunPositions(TRankRun Run) {
    const std::size_t Stride = WordCount + 1;
    if (CacheKeys.empty()) {
        // Every slot is written in full when filled; the word past each
        // stays zero.
        Cache.resize(kCacheSlots * Stride);
        for (std::size_t Slot = 1; Slot <= kCacheSlots; ++Slot) Cache[Slot * Stride - 1] = 0;
        CacheKeys.assign(kCacheSlots, TRankRun{0, 0});
    }
    const std::size_t Slot = (Run.First * 0x9E3779B1u + Run.Last) % kCacheSlots;
    std::uint64_t* const Out = Cache.data() + Slot * Stride;
    // The initial key {0, 0} matches no request, as Positions asks only for runs held at more than
    // WordCount positions.
    if (CacheKeys[Slot].First == Run.First && CacheKeys[Slot].Last == Run.Last) return Out;
    CacheKeys[Slot] = Run;
    // Order[0, End) xor Order[0, Begin), each from its nearest prefix set.
    if (PrefixCount == 0) BuildPrefixSets();
    const std::size_t Begin = RankStart[Run.First], End = RankStart[Run.Last];
    auto Nearest = [this](std::size_t K) { return std::min((K + Spacing / 2) / Spacing, PrefixCount - 1); };
    const std::size_t A = Nearest(Begin), B = Nearest(End);
    const std::uint64_t* const SetA = Prefixes.data() + A * WordCount;
    const std::uint64_t* const SetB = Prefixes.data() + B * WordCount;
    // Positions in both prefix sets cancel, leaving those between the two bases. With 1000 units
    // and Spacing 64, a run at Order[100, 300) uses sets 2 and 5, giving Order[128, 320); Correct
    // then flips 100..127 in and 300..319 out.
    for (std::size_t W = 0; W < WordCount; ++W) Out[W] = SetA[W] ^ SetB[W];
    auto Correct = [&](std::size_t K, std::size_t Set) {
        // The last prefix set may be shorter than a full step: with 1000 units, set 16 ends at
        // 1000, not 1024.
        const std::size_t Base = std::min(Set * Spacing, Count);
        Flip(Out, std::min(K, Base), std::max(K, Base));
    };
    Correct(Begin, A);
    Correct(End, B);
    return Out;
}

void TAddressIndex::BuildPrefixSets() {
    // At most 129 sets, 64 positions apart for addresses of up to 8192
    // units: a run's positions then cost two passes over the words and at
    // most 64 flips.
    Spacing = std::max<std::size_t>(64, (Count + 127) / 128);
    // Rounds up and adds the empty set 0: 1000 units at Spacing 64 make 17 sets.
    PrefixCount = (Count + Spacing - 1) / Spacing + 1;
    Prefixes.resize(PrefixCount * WordCount);
    // Resizing keeps words from an earlier address, so set 0 is zeroed explicitly; each later set
    // is a copy of the one before plus its own stretch of Order.
    std::fill(Prefixes.begin(), Prefixes.begin() + WordCount, std::uint64_t{0});
    for (std::size_t B = 1; B < PrefixCount; ++B) {
        std::uint64_t* const Set = Prefixes.data() + B * WordCount;
        std::copy(Set - WordCount, Set, Set);
        Flip(Set, (B - 1) * Spacing, std::min(B * Spacing, Count));
    }
}

// Flipping serves both to add a position and to remove one, so Correct need not know on which side
// of the base K lies.
void TAddressIndex::Flip(std::uint64_t* Out, std::size_t From, std::size_t To) const {
    for (std::size_t K = From; K < To; ++K) Out[Order[K] / 64] ^= std::uint64_t{1} << (Order[K] % 64);
}

}  // namespace OSCUtils::detail
