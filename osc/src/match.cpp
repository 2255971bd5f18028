// OSC address pattern matching.
//
// The pattern is read as a sequence of tokens, each of which depends on the
// pattern alone:
//   "*"                 any run of code units, the empty run included;
//   "?"                 any one code unit;
//   "[...]" / "[!...]"  one code unit in (or not in) a set; members are the
//                       body's characters one position at a time, and
//                       "x-y" with y not the closing "]" adds a range;
//   "{a,b,...}"         one of the alternatives, taken literally; lists do
//                       not nest, and a list never matches at the end of the
//                       address (not even through an empty alternative);
//   any other unit      itself;
//   and dead tokens that never match: "]", "}", a "[" that is the last unit
//   or has no "]" after its body, a "{" without a "}".
//
// Every way of matching walks the tokens in order, so a dead token anywhere
// means no match. The runs of "*" split the pattern into star-free segments.
// The first segment must start at the start of the address and the last one
// (when a star precedes it) must end at its end. A segment in the middle is
// placed where it ends first, at or after the end of the previous one: the
// star after it absorbs anything, so ending earlier never loses a match.
//
// Before any of this, a quick path walks the rules directly for a bounded
// number of steps, which decides the usual short patterns at once.
//
// Segments of single-unit tokens have a fixed length and are compared in
// place, literal runs as blocks. Segments with lists have several possible
// lengths; they are matched by one pass over the address that enters each
// piece (a run, or a list) at most once per position (see PlaceWithLists).
// Either way a segment costs at most its length times the stretch of address
// it scans, and the stretches of consecutive segments do not overlap: the
// whole match is bounded by pattern length x address length, uses no
// recursion, and allocates only for segments too long for a stack buffer.
#include "internal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OSCUtils::detail {

namespace {

using Traits = std::char_traits<char16_t>;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

enum class TToken : std::uint8_t { Literal, Any, Set, List, Star, Dead };

struct TPattern {
    const char16_t* P;
    std::size_t N;
};

// The token at I (I < N), and in End the index just past it.
TToken TokenAt(const TPattern& Pat, std::size_t I, std::size_t& End) {
    const char16_t* P = Pat.P;
    const std::size_t N = Pat.N;
    switch (P[I]) {
        case u'*':
            End = I + 1;
            return TToken::Star;
        case u'?':
            End = I + 1;
            return TToken::Any;
        case u'[': {
            if (I + 1 == N) return TToken::Dead;
            const std::size_t Body = I + 1 + (P[I + 1] == u'!' ? 1 : 0);
            const char16_t* Close = Body < N ? Traits::find(P + Body, N - Body, u']') : nullptr;
            if (!Close) return TToken::Dead;
            End = static_cast<std::size_t>(Close - P) + 1;
            return TToken::Set;
        }
        case u'{': {
            const char16_t* Close = Traits::find(P + I + 1, N - I - 1, u'}');
            if (!Close) return TToken::Dead;
            End = static_cast<std::size_t>(Close - P) + 1;
            return TToken::List;
        }
        case u']':
        case u'}':
            return TToken::Dead;
        default:
            End = I + 1;
            return TToken::Literal;
    }
}

// Whether C is a member of the set "[...]" that starts at Open and ends just
// before End, negation applied.
bool SetMatches(const char16_t* P, std::size_t Open, std::size_t End, char16_t C) {
    const bool Negated = P[Open + 1] == u'!';
    const std::size_t Body = Open + 1 + (Negated ? 1 : 0);
    const std::size_t Close = End - 1;
    bool Hit = false;
    for (std::size_t Q = Body; Q < Close; ++Q) {
        if (P[Q] == C || (Q + 2 < Close && P[Q + 1] == u'-' && P[Q] <= C && C <= P[Q + 2])) {
            Hit = true;
            break;
        }
    }
    return Hit != Negated;
}

// Membership in one character set that is tested many times. The body is
// turned once into sorted, disjoint ranges of code units: every member, and
// every range "x-y" that the body walk would try. A test is then a short scan
// of a few ranges, or a binary search for a long body, instead of a walk over
// the whole body.
class TSetTester {
public:
    TSetTester(const char16_t* P, std::size_t Open, std::size_t End)
        : Negated(P[Open + 1] == u'!') {
        const std::size_t Body = Open + 1 + (Negated ? 1 : 0);
        const std::size_t Close = End - 1;
        const std::size_t Most = 2 * (Close - Body);
        TRange* Out = Local;
        if (Most > kLocalRanges) {
            Heap.resize(Most);
            Out = Heap.data();
        }
        std::size_t N = 0;
        for (std::size_t Q = Body; Q < Close; ++Q) {
            Out[N++] = {P[Q], P[Q]};
            if (Q + 2 < Close && P[Q + 1] == u'-' && P[Q] <= P[Q + 2]) Out[N++] = {P[Q], P[Q + 2]};
        }
        std::sort(Out, Out + N, [](const TRange& A, const TRange& B) { return A.Low < B.Low; });
        std::size_t Kept = 0;
        for (std::size_t I = 0; I < N; ++I) {
            if (Kept > 0 && std::uint32_t{Out[I].Low} <= std::uint32_t{Out[Kept - 1].High} + 1)
                Out[Kept - 1].High = std::max(Out[Kept - 1].High, Out[I].High);
            else
                Out[Kept++] = Out[I];
        }
        Ranges = Out;
        Count = Kept;
    }
    TSetTester(const TSetTester&) = delete;
    TSetTester& operator=(const TSetTester&) = delete;

    bool operator()(char16_t C) const {
        bool Hit = false;
        if (Count <= 8) {
            for (std::size_t I = 0; I < Count; ++I) Hit |= Ranges[I].Low <= C && C <= Ranges[I].High;
        } else {
            // The last range that starts at or below C.
            const TRange* It = std::upper_bound(Ranges, Ranges + Count, C,
                                                [](char16_t V, const TRange& R) { return V < R.Low; });
            Hit = It != Ranges && C <= It[-1].High;
        }
        return Hit != Negated;
    }

private:
    struct TRange {
        char16_t Low;
        char16_t High;
    };
    static constexpr std::size_t kLocalRanges = 16;
    bool Negated;
    TRange Local[kLocalRanges];
    std::vector<TRange> Heap;
    const TRange* Ranges = nullptr;
    std::size_t Count = 0;
};

// A star-free stretch of the pattern, [Begin, End).
struct TSegment {
    std::size_t Begin = 0;
    std::size_t End = 0;
    std::size_t Tokens = 0;        // number of tokens
    std::size_t Lists = 0;         // how many of them are lists
    std::size_t Alternatives = 0;  // alternatives of all lists, empty ones included
    std::size_t TableWords = 0;    // size of the lists' range-minimum tables
    bool Dead = false;
};

// Reads the tokens from Begin up to the next star or the end of the pattern.
TSegment ScanSegment(const TPattern& Pat, std::size_t Begin) {
    TSegment Seg;
    Seg.Begin = Begin;
    std::size_t I = Begin;
    while (I < Pat.N) {
        std::size_t End = I;
        const TToken Kind = TokenAt(Pat, I, End);
        if (Kind == TToken::Star) break;
        if (Kind == TToken::Dead) {
            Seg.Dead = true;
            break;
        }
        if (Kind == TToken::List) {
            const std::size_t Count =
                1 + static_cast<std::size_t>(std::count(Pat.P + I + 1, Pat.P + End - 1, u','));
            ++Seg.Lists;
            Seg.Alternatives += Count;
            Seg.TableWords += Count * static_cast<std::size_t>(std::bit_width(Count));
        }
        ++Seg.Tokens;
        I = End;
    }
    Seg.End = I;
    return Seg;
}

// Scratch memory for one segment: on the stack when small, else one heap
// block. Only trivial types are placed in it.
class TArena {
public:
    explicit TArena(std::size_t Bytes) {
        if (Bytes <= sizeof Local) {
            Base = Local;
        } else {
            Heap = std::make_unique_for_overwrite<unsigned char[]>(Bytes);
            Base = Heap.get();
        }
    }
    template <class T>
    T* Take(std::size_t Count) {
        Used = (Used + alignof(T) - 1) / alignof(T) * alignof(T);
        T* Items = std::launder(reinterpret_cast<T*>(Base + Used));
        Used += Count * sizeof(T);
        return Items;
    }
    template <class T>
    static constexpr std::size_t Room(std::size_t Count) {
        return Count * sizeof(T) + alignof(T);
    }

private:
    alignas(std::max_align_t) unsigned char Local[3072];
    std::unique_ptr<unsigned char[]> Heap;
    unsigned char* Base;
    std::size_t Used = 0;
};

// A stretch of single-unit tokens is checked as atoms: runs of literals
// (compared as a block), "?", and sets.
enum class TAtomKind : std::uint8_t { Literal, Any, Set };
constexpr std::uint32_t kNoTester = static_cast<std::uint32_t>(-1);
struct TAtom {
    std::uint32_t Begin;  // in the pattern
    std::uint32_t End;    // literal, "?": end of the run; set: just past its "]"
    TAtomKind Kind;
    std::uint32_t Tester = kNoTester;  // set: its TSetTester, if it has one
};

bool Equal(const char16_t* A, const char16_t* B, std::size_t Length) {
    return std::memcmp(A, B, Length * sizeof(char16_t)) == 0;
}

// Appends the atom for the single-unit token at I..End; returns the count.
std::size_t AddAtom(TAtom* Atoms, std::size_t Count, TToken Kind, std::size_t I, std::size_t End) {
    const auto B = static_cast<std::uint32_t>(I), E = static_cast<std::uint32_t>(End);
    if (Kind == TToken::Literal || Kind == TToken::Any) {
        // Runs of literals, and runs of "?", are one atom each.
        const TAtomKind AtomKind = Kind == TToken::Literal ? TAtomKind::Literal : TAtomKind::Any;
        if (Count > 0 && Atoms[Count - 1].Kind == AtomKind && Atoms[Count - 1].End == B) {
            Atoms[Count - 1].End = E;
            return Count;
        }
        Atoms[Count] = {B, E, AtomKind};
    } else {
        Atoms[Count] = {B, E, TAtomKind::Set};
    }
    return Count + 1;
}

// Whether the atoms [First, Last) match the address at S; the caller has made
// sure that the address has room for them.
bool AtomsMatchAt(const char16_t* P, const TAtom* First, const TAtom* Last,
                  const std::optional<TSetTester>* Testers, const char16_t* T, std::size_t S) {
    for (const TAtom* A = First; A != Last; ++A) {
        switch (A->Kind) {
            case TAtomKind::Literal:
                if (!Equal(T + S, P + A->Begin, A->End - A->Begin)) return false;
                S += A->End - A->Begin;
                break;
            case TAtomKind::Any:
                S += A->End - A->Begin;
                break;
            case TAtomKind::Set:
                if (A->Tester != kNoTester ? !(*Testers[A->Tester])(T[S])
                                           : !SetMatches(P, A->Begin, A->End, T[S]))
                    return false;
                ++S;
                break;
        }
    }
    return true;
}

// How a segment has to lie in the address.
struct TPlacement {
    bool Anchored;  // starts exactly at From (else anywhere at or after it)
    bool ToEnd;     // ends exactly at the end of the address (else the earliest end)
};

// The end of a list-free segment placed as asked, starting at or after From;
// kNone when it does not fit. Its length is fixed, so the earliest start
// gives the earliest end.
std::size_t PlaceFixed(const TPattern& Pat, const TSegment& Seg, const char16_t* T, std::size_t TN,
                       std::size_t From, TPlacement How) {
    const std::size_t M = Seg.Tokens;
    if (From > TN || TN - From < M) return kNone;
    if (How.Anchored && How.ToEnd && TN - From != M) return kNone;

    TArena Arena(TArena::Room<TAtom>(Seg.Tokens));
    TAtom* const Atoms = Arena.Take<TAtom>(Seg.Tokens);
    std::size_t Count = 0;
    for (std::size_t I = Seg.Begin; I < Seg.End;) {
        std::size_t End = I;
        const TToken Kind = TokenAt(Pat, I, End);
        Count = AddAtom(Atoms, Count, Kind, I, End);
        I = End;
    }
    const TAtom* const Last = Atoms + Count;

    // The sets are tested at every start position: each gets a tester.
    std::size_t SetCount = 0;
    if (!How.Anchored && !How.ToEnd)
        for (const TAtom* A = Atoms; A != Last; ++A) SetCount += A->Kind == TAtomKind::Set;
    std::unique_ptr<std::optional<TSetTester>[]> Testers;
    if (SetCount > 0) {
        Testers = std::make_unique<std::optional<TSetTester>[]>(SetCount);
        std::uint32_t Next = 0;
        for (TAtom* A = Atoms; A != Last; ++A) {
            if (A->Kind != TAtomKind::Set) continue;
            Testers[Next].emplace(Pat.P, A->Begin, A->End);
            A->Tester = Next++;
        }
    }
    const std::optional<TSetTester>* const Tested = Testers.get();

    if (How.Anchored) return AtomsMatchAt(Pat.P, Atoms, Last, Tested, T, From) ? From + M : kNone;
    if (How.ToEnd) return AtomsMatchAt(Pat.P, Atoms, Last, Tested, T, TN - M) ? TN : kNone;
    // A leading literal lets the search skip to its next occurrence.
    const bool LiteralFirst = Atoms[0].Kind == TAtomKind::Literal;
    const char16_t First = Pat.P[Atoms[0].Begin];
    for (std::size_t S = From; S + M <= TN; ++S) {
        if (LiteralFirst) {
            const char16_t* Hit = Traits::find(T + S, TN - M + 1 - S, First);
            if (!Hit) return kNone;
            S = static_cast<std::size_t>(Hit - T);
        }
        if (AtomsMatchAt(Pat.P, Atoms, Last, Tested, T, S)) return S + M;
    }
    return kNone;
}

// A segment with lists has several possible lengths. It is matched over a
// window of address positions [From, Last] as a set of positions, one bit
// each: the set starts as the possible starts and goes through the tokens in
// order. A single-unit token keeps the positions whose code unit it accepts
// and moves them on by one; a list is the union, over its alternatives, of
// the positions where the alternative follows (moved on by its length), plus
// the positions themselves for an empty alternative, except the end of the
// address. What is left at the end is every position where the segment can
// end. A window holds every match that ends inside it; the earliest end is
// searched in windows of doubling size, so a match near From costs little.
// Each token costs one pass over the window's words (64 positions each), and
// a literal's positions come from a small cache of per-character bit sets.
class TPositionSets {
public:
    TPositionSets(const char16_t* T, std::size_t TN, std::size_t From, std::size_t Last,
                  std::uint64_t* Storage, std::size_t CacheSlots)
        : T(T), TN(TN), From(From), Count(Last - From + 1), Words((Count + 63) / 64),
          Storage(Storage), CacheSlots(CacheSlots) {}

    static std::size_t WordsFor(std::size_t From, std::size_t Last) {
        return (Last - From + 1 + 63) / 64;
    }

    std::size_t WordCount() const { return Words; }
    std::uint64_t* Set(std::size_t K) const { return Storage + K * Words; }

    // Clears the bits past the window in the last word.
    void Trim(std::uint64_t* S) const {
        if (Count % 64) S[Words - 1] &= (std::uint64_t{1} << (Count % 64)) - 1;
    }
    bool Empty(const std::uint64_t* S) const {
        for (std::size_t W = 0; W < Words; ++W)
            if (S[W]) return false;
        return true;
    }
    // S := (S & Class) moved on by one position.
    void Step(std::uint64_t* S, const std::uint64_t* Class) const {
        std::uint64_t Carry = 0;
        for (std::size_t W = 0; W < Words; ++W) {
            const std::uint64_t V = S[W] & Class[W];
            S[W] = (V << 1) | Carry;
            Carry = V >> 63;
        }
        Trim(S);
    }
    // The positions (inside the window) where the address has a code unit
    // accepted by Accept.
    template <class F>
    void Fill(std::uint64_t* Class, F Accept) const {
        std::fill(Class, Class + Words, std::uint64_t{0});
        const std::size_t End = std::min(Count, TN - From);  // positions with a code unit
        for (std::size_t K = 0; K < End; ++K)
            if (Accept(T[From + K])) Class[K / 64] |= std::uint64_t{1} << (K % 64);
    }
    // Like Fill, but only for the positions in Where; the other bits are 0.
    template <class F>
    void FillWhere(std::uint64_t* Class, const std::uint64_t* Where, F Accept) const {
        const std::size_t End = std::min(Count, TN - From);  // positions with a code unit
        for (std::size_t W = 0; W < Words; ++W) {
            std::uint64_t Bits = 0;
            for (std::uint64_t Left = Where[W]; Left; Left &= Left - 1) {
                const std::size_t K = W * 64 + static_cast<std::size_t>(std::countr_zero(Left));
                if (K < End && Accept(T[From + K])) Bits |= std::uint64_t{1} << (K % 64);
            }
            Class[W] = Bits;
        }
    }
    // The positions that hold C: from the cache, or built (and cached while
    // there is room) in Scratch.
    const std::uint64_t* Literal(char16_t C, std::uint64_t* Scratch) {
        for (std::size_t I = 0; I < Cached; ++I)
            if (CachedChar[I] == C) return Set(kFirstCacheSet + I);
        std::uint64_t* Target = Cached < CacheSlots && Cached < kMaxCache
                                    ? Set(kFirstCacheSet + Cached)
                                    : Scratch;
        Fill(Target, [C](char16_t U) { return U == C; });
        if (Target != Scratch) CachedChar[Cached++] = C;
        return Target;
    }

    // The positions that hold a code unit (all but the end of the address).
    const std::uint64_t* Units() const { return Set(kUnitsSet); }
    void FillUnits() {
        std::uint64_t* S = Set(kUnitsSet);
        std::fill(S, S + Words, std::uint64_t{0});
        const std::size_t End = std::min(Count, TN - From);
        for (std::size_t K = 0; K < End / 64; ++K) S[K] = ~std::uint64_t{0};
        if (End % 64) S[End / 64] = (std::uint64_t{1} << (End % 64)) - 1;
    }

    // Sets 0..3 are working sets, 4 the units; the cache follows.
    static constexpr std::size_t kUnitsSet = 4;
    static constexpr std::size_t kFirstCacheSet = 5;
    static constexpr std::size_t kMaxCache = 64;

private:
    const char16_t* T;
    std::size_t TN;
    std::size_t From;
    std::size_t Count;
    std::size_t Words;
    std::uint64_t* Storage;
    std::size_t CacheSlots;
    std::size_t Cached = 0;
    char16_t CachedChar[kMaxCache] = {};
};

// The positions in [From, Last] where the segment can end, for the starts
// given in Start (a set of the window); the result is left in Start.
void RunSegment(const TPattern& Pat, const TSegment& Seg, TPositionSets& Sets, std::uint64_t* Cur) {
    const char16_t* const P = Pat.P;
    std::uint64_t* const Class = Sets.Set(1);
    std::uint64_t* const Union = Sets.Set(2);
    std::uint64_t* const Alt = Sets.Set(3);
    const std::size_t Words = Sets.WordCount();
    for (std::size_t I = Seg.Begin; I < Seg.End;) {
        std::size_t End = I;
        const TToken Kind = TokenAt(Pat, I, End);
        switch (Kind) {
            case TToken::Literal:
                Sets.Step(Cur, Sets.Literal(P[I], Class));
                break;
            case TToken::Any:
                Sets.Step(Cur, Sets.Units());
                break;
            case TToken::Set: {
                // Only the positions still alive need the set's verdict.
                const TSetTester Tester(P, I, End);
                Sets.FillWhere(Class, Cur, [&Tester](char16_t U) { return Tester(U); });
                Sets.Step(Cur, Class);
                break;
            }
            default: {  // a list
                std::fill(Union, Union + Words, std::uint64_t{0});
                const std::size_t Close = End - 1;
                bool HasEmpty = false;
                for (std::size_t U = I + 1;;) {
                    std::size_t V = U;
                    while (V < Close && P[V] != u',') ++V;
                    if (V == U) {
                        HasEmpty = true;
                    } else {
                        std::copy(Cur, Cur + Words, Alt);
                        for (std::size_t Q = U; Q < V && !Sets.Empty(Alt); ++Q)
                            Sets.Step(Alt, Sets.Literal(P[Q], Class));
                        for (std::size_t W = 0; W < Words; ++W) Union[W] |= Alt[W];
                    }
                    if (V >= Close) break;
                    U = V + 1;
                }
                if (HasEmpty) {
                    // Not at the end of the address.
                    const std::uint64_t* Units = Sets.Units();
                    for (std::size_t W = 0; W < Words; ++W) Union[W] |= Cur[W] & Units[W];
                }
                std::copy(Union, Union + Words, Cur);
                break;
            }
        }
        if (Sets.Empty(Cur)) return;
        I = End;
    }
}

std::size_t PlaceWithLists(const TPattern& Pat, const TSegment& Seg, const char16_t* T,
                           std::size_t TN, std::size_t From, TPlacement How) {
    if (From > TN) return kNone;
    std::size_t Size = How.ToEnd ? TN - From + 1 : 64;
    for (;;) {
        const std::size_t Last = TN - From < Size ? TN : From + Size - 1;
        const std::size_t Words = TPositionSets::WordsFor(From, Last);
        // Working sets and a literal cache, within a bounded amount of memory.
        const std::size_t CacheSlots =
            std::min<std::size_t>(TPositionSets::kMaxCache, std::max<std::size_t>(1, 8192 / Words));
        TArena Arena(TArena::Room<std::uint64_t>((TPositionSets::kFirstCacheSet + CacheSlots) * Words));
        std::uint64_t* const Storage =
            Arena.Take<std::uint64_t>((TPositionSets::kFirstCacheSet + CacheSlots) * Words);
        TPositionSets Sets(T, TN, From, Last, Storage, CacheSlots);
        Sets.FillUnits();
        std::uint64_t* const Cur = Sets.Set(0);
        std::fill(Cur, Cur + Words, std::uint64_t{0});
        if (How.Anchored) {
            Cur[0] = 1;
        } else {
            std::fill(Cur, Cur + Words, ~std::uint64_t{0});
            Sets.Trim(Cur);
        }
        RunSegment(Pat, Seg, Sets, Cur);
        const std::size_t Count = Last - From + 1;
        if (How.ToEnd) {
            const std::size_t K = TN - From;  // the window runs to the end here
            return (K < Count && (Cur[K / 64] >> (K % 64)) & 1) ? TN : kNone;
        }
        for (std::size_t W = 0; W < Words; ++W)
            if (Cur[W]) return From + W * 64 + static_cast<std::size_t>(std::countr_zero(Cur[W]));
        if (Last == TN) return kNone;
        // Nothing near From: the rest of the address in one window, which
        // costs no more than all the windows of a doubling search would.
        Size = TN - From + 1;
    }
}

std::size_t Place(const TPattern& Pat, const TSegment& Seg, const char16_t* T, std::size_t TN,
                  std::size_t From, TPlacement How) {
    return Seg.Lists > 0 ? PlaceWithLists(Pat, Seg, T, TN, From, How)
                         : PlaceFixed(Pat, Seg, T, TN, From, How);
}

std::size_t SkipStars(const TPattern& Pat, std::size_t I) {
    while (I < Pat.N && Pat.P[I] == u'*') ++I;
    return I;
}

// The quick path: the matching rules walked directly, under a small budget.
// Typical patterns ("/mixer/*/fader", "/{a,b}/[0-9]*") are decided in
// one pass or little more, far cheaper than setting up the segment search
// above; a pattern that needs more (many "*" against a long address) gives
// up, and the segment search decides.
//
// The walk keeps one way back: the last run of "*" met, and the address
// position at which the pattern after it is being tried. On a mismatch that
// position moves on and the pattern after the star is tried again. Earlier
// stars are never revisited: the stretch between two stars has been matched
// where it starts first, and as long as its tokens have one width each, that
// is also where it ends first, the best place for the star after it. Lists
// break that (their alternatives differ in length), so a list met after a
// star is matched by trying the rest of the pattern after each alternative
// that fits, in a call of its own; so is a list before any star of which
// several alternatives fit (the walk goes on with the last of them).
//
// Those calls are rare, and the usual patterns never need them. The walk is
// therefore written twice (Walk<true>, Walk<false>): without calls it stops
// at a list that needs them, and the walk with calls goes on from there.
//
// The budget is spent in units of the pattern walked again: trying the
// pattern after a star at a new position costs what the walk went through
// since the star, plus one; a call costs the pattern it walks, plus one; and
// a list met by the walk with calls costs its length. The walk up to the first
// mismatch is a single pass over pattern and address, and costs nothing: the
// usual patterns never touch the budget. The budget bounds the work that
// follows, and the depth of the calls.
constexpr int kGaveUp = -1;      // the budget ran out
constexpr int kNeedsCalls = -2;  // the walk without calls met a list that needs them
constexpr std::ptrdiff_t kQuickBudget = 256;

// What a code unit starts in a pattern.
enum class TUnit : std::uint8_t { Plain, Star, List, Set, Any, Dead };

constexpr auto kUnitKinds = [] {
    std::array<TUnit, 128> Kinds{};  // all Plain
    Kinds[u'*'] = TUnit::Star;
    Kinds[u'{'] = TUnit::List;
    Kinds[u'['] = TUnit::Set;
    Kinds[u'?'] = TUnit::Any;
    Kinds[u']'] = TUnit::Dead;
    Kinds[u'}'] = TUnit::Dead;
    return Kinds;
}();

inline TUnit UnitKind(char16_t C) {
    if (C < kUnitKinds.size()) [[likely]]
        return kUnitKinds[C];
    return TUnit::Plain;
}

// Where the pattern after a star, starting at P (not at its end), can begin in
// the address at or after T: when it starts with a plain character, only
// where the address holds that character (TE when nowhere).
inline const char16_t* FirstStart(const char16_t* P, const char16_t* T, const char16_t* TE) {
    const char16_t C = *P;
    if (UnitKind(C) == TUnit::Plain)
        while (T != TE && *T != C) ++T;
    return T;
}

// The set "[...]" at P tested on the code unit C, in one pass that also finds
// its "]": returns that "]", or null for a dead "[". Hit tells whether the set
// accepts C. Each unit of the body is a member, and starts a range "x-y" when
// the next one is "-" and the one after that is not the "]".
inline const char16_t* TestSet(const char16_t* P, const char16_t* PE, char16_t C, bool& Hit) {
    const char16_t* Q = P + 1;
    if (Q == PE) return nullptr;
    const bool Negated = *Q == u'!';
    Q += Negated;
    bool Member = false;
    for (; Q != PE && *Q != u']'; ++Q) {
        if (*Q == C) {
            Member = true;
            ++Q;
            break;
        }
        if (PE - Q > 2 && Q[1] == u'-' && Q[2] != u']' && *Q <= C && C <= Q[2]) {
            Member = true;
            Q += 3;  // past the range's end, which is not the "]"
            break;
        }
    }
    while (Q != PE && *Q != u']') ++Q;
    if (Q == PE) return nullptr;
    Hit = Member != Negated;
    return Q;
}

// The list "{...}" at P against the address at T (not at its end), in one
// pass that also finds its "}": returns that "}", or null for a dead "{".
// Fits counts the alternatives that the address holds at T; Next is where
// the last of them ends in the address.
inline const char16_t* TestList(const char16_t* P, const char16_t* PE, const char16_t* T,
                                const char16_t* TE, int& Fits, const char16_t*& Next) {
    for (const char16_t* Q = P + 1; Q != PE; ++Q) {
        // Q is at the start of an alternative.
        const char16_t A = *Q;
        if (A != u',' && A != u'}' && PE - Q > 1 && (Q[1] == u',' || Q[1] == u'}')) {
            // One code unit, the usual case, in one step.
            if (A == *T) {
                ++Fits;
                Next = T + 1;
            }
            ++Q;
        } else {
            // U: how far the address holds the alternative; null once it
            // does not.
            const char16_t* U = T;
            for (; Q != PE && *Q != u',' && *Q != u'}'; ++Q) U = U && U != TE && *U == *Q ? U + 1 : nullptr;
            if (Q == PE) return nullptr;
            if (U) {
                ++Fits;
                Next = U;
            }
        }
        if (*Q == u'}') return Q;
    }
    return nullptr;
}

int WalkWithCalls(const char16_t* P, const char16_t* PE, const char16_t* T, const char16_t* TE,
                  std::ptrdiff_t& Budget);

// Tries the rest of the pattern after the list [P, Close] in calls of their
// own, after each of the first Count alternatives that the address holds at
// T; a call costs the length of that rest, plus one. Returns 1 or kGaveUp as
// soon as a call does, else 0.
int TryAlternatives(const char16_t* P, const char16_t* Close, const char16_t* PE, const char16_t* T,
                    const char16_t* TE, int Count, std::ptrdiff_t& Budget) {
    for (const char16_t* S = P + 1; Count > 0;) {
        const char16_t* E = S;
        while (*E != u',' && *E != u'}') ++E;
        const std::size_t Length = static_cast<std::size_t>(E - S);
        if (static_cast<std::size_t>(TE - T) >= Length && std::char_traits<char16_t>::compare(T, S, Length) == 0) {
            --Count;
            if ((Budget -= PE - Close) < 0) return kGaveUp;
            const int Result = WalkWithCalls(Close + 1, PE, T + Length, TE, Budget);
            if (Result != 0) return Result;
        }
        S = E + 1;
    }
    return 0;
}

// Walks pattern [P, PE) against address [T, TE). Returns 1 on a match, 0 on
// none, kGaveUp when Budget ran out first; Budget keeps what is left of it.
// Without calls (WithCalls false) it may also return kNeedsCalls, leaving in
// P and T where the walk with calls is to go on: at the list, or, for a list
// after a star, at that star with the address position it is being tried at.
// Inlined into its callers, where the budget and the pointers then live in
// registers.
template <bool WithCalls>
[[gnu::always_inline]] inline int Walk(const char16_t*& P, const char16_t* const PE, const char16_t*& T,
                                       const char16_t* const TE, std::ptrdiff_t& Budget) {
    // The way back: the pattern just past the last run of "*" (null before
    // the first one), and the address position it is being tried at.
    const char16_t* StarP = nullptr;
    const char16_t* StarT = nullptr;
    for (;;) {
        if (P == PE) [[unlikely]] {
            if (T == TE) return 1;
            if (!StarP) return 0;
            // The pattern after the star has the fixed width T - StarT: only
            // the start that makes it end at the end of the address can match.
            if ((Budget -= PE - StarP + 1) < 0) return kGaveUp;
            StarT += TE - T;
            P = StarP;
            T = StarT;
            continue;
        }
        if (T == TE) [[unlikely]] {
            // Only "*" matches the empty rest of the address (so a list never
            // matches here). A later start for the star would run out as well.
            while (P != PE && *P == u'*') ++P;
            return P == PE ? 1 : 0;
        }
        const char16_t C = *P;
        const TUnit Kind = UnitKind(C);
        if (Kind == TUnit::Plain) [[likely]] {
            if (C == *T) [[likely]] {
                ++P;
                ++T;
                continue;
            }
        } else if (Kind == TUnit::Star) {
            // A run of "*" matches what one "*" matches.
            char16_t Next;
            do {
                ++P;
                if (P == PE) [[unlikely]]
                    return 1;
                Next = *P;
            } while (Next == u'*');
            StarP = P;
            StarT = T;
            // When a plain character follows, only the places where the
            // address holds it are worth a try; at the place found, that
            // character is matched already.
            if (UnitKind(Next) == TUnit::Plain) [[likely]] {
                while (T != TE && *T != Next) ++T;
                StarT = T;
                if (T != TE) {
                    ++P;
                    ++T;
                }
            }
            continue;
        } else if (Kind < TUnit::Set) {
            // A list. (Tested with "<": a chain of "==" tests on Kind here is
            // turned into a jump table, which is slower on this path.)
            if (!WithCalls && StarP) {
                P = StarP - 1;
                T = StarT;
                return kNeedsCalls;
            }
            int Fits = 0;
            const char16_t* Next = nullptr;
            const char16_t* const Close = TestList(P, PE, T, TE, Fits, Next);
            if (!Close) return 0;
            if constexpr (WithCalls) {
                Budget -= Close - P;
                // The alternatives that the walk does not carry on with:
                // every one after a star, all but the last before.
                const int Calls = StarP ? Fits : Fits - 1;
                if (Calls > 0) {
                    const int Result = TryAlternatives(P, Close, PE, T, TE, Calls, Budget);
                    if (Result != 0) return Result;
                }
            } else if (Fits > 1) {
                return kNeedsCalls;
            }
            if (!StarP && Fits > 0) {
                P = Close + 1;
                T = Next;
                continue;
            }
        } else if (Kind == TUnit::Set) {
            bool Hit = false;
            const char16_t* const Close = TestSet(P, PE, *T, Hit);
            if (!Close) return 0;
            if (Hit) {
                P = Close + 1;
                ++T;
                continue;
            }
            P = Close;  // for the cost of the mismatch
        } else if (Kind == TUnit::Any) {
            ++P;
            ++T;
            continue;
        } else {  // "]" or "}": never a match
            return 0;
        }
        // A mismatch: the next start for the star, if there is one.
        if (!StarP) return 0;
        if ((Budget -= P - StarP + 1) < 0) return kGaveUp;
        P = StarP;
        StarT = T = FirstStart(P, StarT + 1, TE);
    }
}

int WalkWithCalls(const char16_t* P, const char16_t* PE, const char16_t* T, const char16_t* TE,
                  std::ptrdiff_t& Budget) {
    return Walk<true>(P, PE, T, TE, Budget);
}

// What the walk without calls left open, kept out of the way of the usual
// path: the walk with calls from P and T (P null when the budget ran out).
[[gnu::noinline]] int QuickRest(const char16_t* P, const char16_t* T, const char16_t* PE, const char16_t* TE) {
    if (!P) return kGaveUp;
    std::ptrdiff_t Budget = kQuickBudget;
    return WalkWithCalls(P, PE, T, TE, Budget);
}

// The same for MatchPattern, with the segment search last. The pattern is
// [PE - PatternLength, PE), the address [TE - TextLength, TE).
[[gnu::noinline]] bool MatchRest(const char16_t* P, const char16_t* T, const char16_t* PE,
                                 std::size_t PatternLength, const char16_t* TE, std::size_t TextLength) {
    const int Result = QuickRest(P, T, PE, TE);
    if (Result != kGaveUp) return Result == 1;
    return MatchPatternBySegments(PE - PatternLength, PatternLength, TE - TextLength, TextLength);
}

}  // namespace

namespace {

// The walk without calls over the whole pattern and address; on kNeedsCalls,
// P and T tell where the walk with calls goes on.
struct TFirstWalk {
    const char16_t* P;
    const char16_t* T;
    const char16_t* PE;
    const char16_t* TE;
    int Result;
};

[[gnu::always_inline]] inline TFirstWalk FirstWalk(const char16_t* Pattern, std::size_t PatternLength,
                                                   const char16_t* Text, std::size_t TextLength) {
    TFirstWalk W{Pattern, Text, Pattern + PatternLength, Text + TextLength, 0};
    std::ptrdiff_t Budget = kQuickBudget;
    W.Result = Walk<false>(W.P, W.PE, W.T, W.TE, Budget);
    return W;
}

}  // namespace

int QuickMatchPattern(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                      std::size_t TextLength) {
    const TFirstWalk W = FirstWalk(Pattern, PatternLength, Text, TextLength);
    if (W.Result != kNeedsCalls) return W.Result;
    return QuickRest(W.P, W.T, W.PE, W.TE);
}

bool MatchPattern(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                  std::size_t TextLength) {
    const TFirstWalk W = FirstWalk(Pattern, PatternLength, Text, TextLength);
    if (W.Result >= 0) return W.Result == 1;
    return MatchRest(W.Result == kNeedsCalls ? W.P : nullptr, W.T, W.PE, PatternLength, W.TE, TextLength);
}

bool MatchPatternBySegments(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                            std::size_t TextLength) {
    const TPattern Pat{Pattern, PatternLength};
    TSegment Seg = ScanSegment(Pat, 0);
    if (Seg.Dead) return false;
    if (Seg.End == Pat.N)  // no star: the one segment is the whole address
        return Place(Pat, Seg, Text, TextLength, 0, {true, true}) != kNone;

    std::size_t Position = 0;
    if (Seg.End > Seg.Begin) {
        Position = Place(Pat, Seg, Text, TextLength, 0, {true, false});
        if (Position == kNone) return false;
    }
    for (;;) {
        const std::size_t Begin = SkipStars(Pat, Seg.End);
        Seg = ScanSegment(Pat, Begin);
        if (Seg.Dead) return false;
        if (Seg.End == Pat.N) {
            if (Begin == Pat.N) return true;  // the pattern ends with a star
            return Place(Pat, Seg, Text, TextLength, Position, {false, true}) != kNone;
        }
        Position = Place(Pat, Seg, Text, TextLength, Position, {false, false});
        if (Position == kNone) return false;
    }
}

}  // namespace OSCUtils::detail
