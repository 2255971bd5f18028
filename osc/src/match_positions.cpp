// Position sets and the address index of the segment search (see
// match_positions.h).
#include "match_positions.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace OSCUtils::detail {

namespace {

constexpr std::uint64_t kAllBits = ~std::uint64_t{0};

// Stable sort of Items by a 16-bit key, a byte at a time; Scratch holds as
// many items.
template <class T, class F>
void SortByKey16(T* Items, T* Scratch, std::size_t Count, F Key) {
    std::size_t Starts[256];
    for (int Shift = 0; Shift < 16; Shift += 8) {
        std::fill(std::begin(Starts), std::end(Starts), std::size_t{0});
        for (std::size_t I = 0; I < Count; ++I) ++Starts[(Key(Items[I]) >> Shift) & 0xFF];
        std::size_t Sum = 0;
        for (std::size_t& S : Starts) Sum += std::exchange(S, Sum);
        for (std::size_t I = 0; I < Count; ++I) Scratch[Starts[(Key(Items[I]) >> Shift) & 0xFF]++] = Items[I];
        std::swap(Items, Scratch);
    }
    // Two passes: the sorted items are back in the first array.
}

}  // namespace

// ---------------------------------------------------------------------------
// TPositionSet

void TPositionSet::Clear() {
    std::fill(Bits + Lo, Bits + Hi, std::uint64_t{0});
    Lo = Hi = 0;
}

void TPositionSet::Assign(std::size_t First, std::size_t Last) {
    Clear();
    Lo = First / 64;
    Hi = Last / 64 + 1;
    std::fill(Bits + Lo, Bits + Hi, kAllBits);
    Bits[Lo] &= kAllBits << (First % 64);
    Bits[Hi - 1] &= kAllBits >> (63 - Last % 64);
}

void TPositionSet::CopyFrom(const TPositionSet& Other) {
    Clear();
    std::copy(Other.Bits + Other.Lo, Other.Bits + Other.Hi, Bits + Other.Lo);
    Lo = Other.Lo;
    Hi = Other.Hi;
}

void TPositionSet::Add(const TPositionSet& Other) {
    if (Other.Empty()) return;
    if (Empty()) {
        CopyFrom(Other);
        return;
    }
    for (std::size_t W = Other.Lo; W < Other.Hi; ++W) Bits[W] |= Other.Bits[W];
    Lo = std::min(Lo, Other.Lo);
    Hi = std::max(Hi, Other.Hi);
}

void TPositionSet::Step(const std::uint64_t* Units) {
    if (Empty()) return;
    const std::size_t End = StepEnd();
    std::uint64_t* __restrict B = Bits;
    std::uint64_t Below = 0;  // the word below, masked
    for (std::size_t W = Lo; W < End; ++W) {
        const std::uint64_t V = B[W] & Units[W];
        B[W] = (V << 1) | (Below >> 63);
        Below = V;
    }
    Hi = End;
    Trim();
}

void TPositionSet::Shift(std::size_t Count, std::size_t Limit) {
    if (Empty()) return;
    const std::size_t Words64 = Count / 64;
    const unsigned BitShift = static_cast<unsigned>(Count % 64);
    if (Words64 >= Words - Lo) {
        Clear();
        return;
    }
    const std::size_t NewLo = Lo + Words64;
    const std::size_t NewHi = std::min(Hi + Words64 + (BitShift != 0), Words);
    // From the top down, so that every source word is read before it is
    // overwritten; the words at and above Hi are zero.
    for (std::size_t W = NewHi; W-- > NewLo;) {
        const std::size_t S = W - Words64;
        std::uint64_t V = Bits[S];
        if (BitShift != 0) {
            V <<= BitShift;
            if (S > Lo) V |= Bits[S - 1] >> (64 - BitShift);
        }
        Bits[W] = V;
    }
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

std::size_t TPositionSet::Lowest() const {
    return Lo * 64 + static_cast<std::size_t>(std::countr_zero(Bits[Lo]));
}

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

TAddressIndex::TAddressIndex(const char16_t* Text, std::size_t Length)
    : Count(Length), WordCount(Length / 64 + 1), Order(Length) {
    for (std::size_t I = 0; I < Length; ++I) Order[I] = I;
    std::vector<std::size_t> Scratch(Length);
    SortByKey16(Order.data(), Scratch.data(), Length, [Text](std::size_t P) { return Text[P]; });
    for (std::size_t K = 0; K < Length; ++K) {
        const char16_t C = Text[Order[K]];
        if (K == 0 || C != Units.back()) {
            Units.push_back(C);
            RankStart.push_back(K);
        }
    }
    RankStart.push_back(Length);
}

TRankRun TAddressIndex::RanksOf(char16_t Low, char16_t High) const {
    const auto First = std::lower_bound(Units.begin(), Units.end(), Low);
    const auto Last = std::upper_bound(First, Units.end(), High);
    return {static_cast<std::uint32_t>(First - Units.begin()), static_cast<std::uint32_t>(Last - Units.begin())};
}

void TAddressIndex::Normalize(std::vector<TRankRun>& Runs, std::size_t Start, bool Complement) const {
    TRankRun* const Items = Runs.data() + Start;
    const std::size_t Size = Runs.size() - Start;
    auto First = [](const TRankRun& R) { return R.First; };
    if (Size > 64) {
        // Long set bodies: ranks are below 65536, a radix sort is linear.
        std::vector<TRankRun> Scratch(Size);
        SortByKey16(Items, Scratch.data(), Size, First);
    } else {
        std::sort(Items, Items + Size, [](const TRankRun& A, const TRankRun& B) { return A.First < B.First; });
    }
    // Runs that overlap or touch become one.
    std::size_t Kept = 0;
    for (std::size_t I = 0; I < Size; ++I) {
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
            if (Next < R.First) Items[Gaps++] = {Next, R.First};
            Next = R.Last;
        }
        Runs.resize(Start + Gaps);
        if (Next < Ranks) Runs.push_back({Next, Ranks});
        return;
    }
    Runs.resize(Start + Kept);
}

void TAddressIndex::AddSet(const TSetBody& Body, std::vector<TRankRun>& Runs) const {
    const std::size_t Start = Runs.size();
    AnySetItem(Body, [&](char16_t Low, char16_t High) {
        const TRankRun R = RanksOf(Low, High);
        if (R.First < R.Last) Runs.push_back(R);
        return false;
    });
    Normalize(Runs, Start, Body.Negated);
}

const std::uint64_t* TAddressIndex::Positions(const TRankRun* Runs, std::size_t RunCount, std::size_t Lo,
                                              std::size_t Hi, std::uint64_t* Scratch) {
    auto Held = [this](const TRankRun& R) { return RankStart[R.Last] - RankStart[R.First]; };
    if (RunCount == 1 && Held(Runs[0]) > WordCount) return RunPositions(Runs[0]);
    std::fill(Scratch + Lo, Scratch + Hi, std::uint64_t{0});
    for (std::size_t I = 0; I < RunCount; ++I) {
        const TRankRun R = Runs[I];
        if (Held(R) > WordCount) {
            const std::uint64_t* Full = RunPositions(R);
            for (std::size_t W = Lo; W < Hi; ++W) Scratch[W] |= Full[W];
            continue;
        }
        for (std::size_t K = RankStart[R.First]; K < RankStart[R.Last]; ++K) {
            const std::size_t P = Order[K];
            const std::size_t W = P / 64;
            if (W >= Lo && W < Hi) Scratch[W] |= std::uint64_t{1} << (P % 64);
        }
    }
    return Scratch;
}

const std::uint64_t* TAddressIndex::RunPositions(TRankRun Run) {
    const std::size_t Stride = WordCount + 1;
    if (Cache.empty()) {
        Cache.assign(kCacheSlots * Stride, 0);
        CacheKeys.assign(kCacheSlots, TRankRun{0, 0});
    }
    const std::size_t Slot = (Run.First * 0x9E3779B1u + Run.Last) % kCacheSlots;
    std::uint64_t* const Out = Cache.data() + Slot * Stride;
    if (CacheKeys[Slot].First == Run.First && CacheKeys[Slot].Last == Run.Last) return Out;
    CacheKeys[Slot] = Run;
    // Order[0, End) xor Order[0, Begin), each from its nearest prefix set.
    if (Prefixes.empty()) BuildPrefixSets();
    const std::size_t Begin = RankStart[Run.First], End = RankStart[Run.Last];
    auto Nearest = [this](std::size_t K) { return std::min((K + Spacing / 2) / Spacing, PrefixCount - 1); };
    const std::size_t A = Nearest(Begin), B = Nearest(End);
    const std::uint64_t* const SetA = Prefixes.data() + A * WordCount;
    const std::uint64_t* const SetB = Prefixes.data() + B * WordCount;
    for (std::size_t W = 0; W < WordCount; ++W) Out[W] = SetA[W] ^ SetB[W];
    auto Correct = [&](std::size_t K, std::size_t Set) {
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
    PrefixCount = (Count + Spacing - 1) / Spacing + 1;
    Prefixes.assign(PrefixCount * WordCount, 0);
    for (std::size_t B = 1; B < PrefixCount; ++B) {
        std::uint64_t* const Set = Prefixes.data() + B * WordCount;
        std::copy(Set - WordCount, Set, Set);
        Flip(Set, (B - 1) * Spacing, std::min(B * Spacing, Count));
    }
}

void TAddressIndex::Flip(std::uint64_t* Out, std::size_t From, std::size_t To) const {
    for (std::size_t K = From; K < To; ++K) Out[Order[K] / 64] ^= std::uint64_t{1} << (Order[K] % 64);
}

}  // namespace OSCUtils::detail
