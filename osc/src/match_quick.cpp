// OSC address pattern matching, first half: the quick walk.
//
// MatchPattern walks the matching rules directly, under a small budget.
// Typical patterns ("/mixer/*/fader", "/{a,b}/[0-9]*") are decided in one
// pass or little more, far cheaper than setting up the segment search
// (match_segments.cpp); a pattern that needs more (many "*" against a long
// address) makes the walk give up, and the segment search decides.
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
// therefore instantiated twice (Walk<true>, Walk<false>): without calls it
// stops at a list that needs them, and the walk with calls goes on from
// there. The calls recurse (TryAlternatives -> WalkWithCalls -> Walk<true>),
// each at a cost to the budget, so their depth is bounded by the budget, not
// by the input.
//
// The budget is spent in units of the pattern walked again: trying the
// pattern after a star at a new position costs what the walk went through
// since the star, plus one; a call costs the pattern it walks, plus one; and
// a list met by the walk with calls costs its length. The walk up to the first
// mismatch is a single pass over pattern and address, and costs nothing: the
// usual patterns never touch the budget. The budget bounds the work that
// follows, and the depth of the calls.
//
// Everything here is a template on the pattern's element type (see
// match_syntax.h): a received address is walked as the bytes it arrived as,
// each read through PatternUnit, with the same results as its UTF-16 form.
// The entry points at the end make the two instantiations.
#include "internal.h"
#include "match_syntax.h"

#include <cstddef>
#include <string>
#include <type_traits>

namespace OSCUtils::detail {

namespace {

constexpr int kGaveUp = -1;      // the budget ran out
constexpr int kNeedsCalls = -2;  // the walk without calls met a list that needs them
constexpr std::ptrdiff_t kQuickBudget = 256;

// Whether the address [T, TE) (T != TE) starts with the alternative [S, E).
template <class TChar>
[[gnu::always_inline]] inline bool HoldsAlternative(const char16_t* T, const char16_t* TE, const TChar* S,
                                                    const TChar* E) {
    const std::size_t Length = static_cast<std::size_t>(E - S);
    if (Length == 1) return PatternUnit(*S) == *T;  // the usual case
    if (static_cast<std::size_t>(TE - T) < Length) return false;
    if constexpr (std::is_same_v<TChar, char16_t>) {
        return std::char_traits<char16_t>::compare(T, S, Length) == 0;
    } else {
        for (std::size_t I = 0; I < Length; ++I)
            if (PatternUnit(S[I]) != T[I]) return false;
        return true;
    }
}

template <class TChar>
int WalkWithCalls(const TChar* P, const TChar* PE, const char16_t* T, const char16_t* TE, std::ptrdiff_t& Budget);

// Tries the rest of the pattern after the list [P, Close] in calls of their
// own, after each of the first Count alternatives that the address holds at
// T; a call costs the length of that rest, plus one. Returns 1 or kGaveUp as
// soon as a call does, else 0.
template <class TChar>
int TryAlternatives(const TChar* P, const TChar* Close, const TChar* PE, const char16_t* T, const char16_t* TE,
                    int Count, std::ptrdiff_t& Budget) {
    int Result = 0;
    ScanList(P, Close + 1, [&](const TChar* S, const TChar* E) {
        if (!HoldsAlternative(T, TE, S, E)) return false;
        --Count;
        if ((Budget -= PE - Close) < 0) {
            Result = kGaveUp;
            return true;
        }
        Result = WalkWithCalls(Close + 1, PE, T + (E - S), TE, Budget);
        return Result != 0 || Count == 0;
    });
    return Result;
}

// Walks pattern [P, PE) against address [T, TE). Returns 1 on a match, 0 on
// none, kGaveUp when Budget ran out first; Budget keeps what is left of it.
// Without calls (WithCalls false) it may also return kNeedsCalls, leaving in
// P and T where the walk with calls is to go on: at the list, or, for a list
// after a star, at that star with the address position it is being tried at.
// Inlined into its callers, where the budget and the pointers then live in
// registers.
template <bool WithCalls, class TChar>
[[gnu::always_inline]] inline int Walk(const TChar*& P, const TChar* const PE, const char16_t*& T,
                                       const char16_t* const TE, std::ptrdiff_t& Budget) {
    // The way back: the pattern just past the last run of "*" (null before
    // the first one), and the address position it is being tried at.
    const TChar* StarP = nullptr;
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
            while (P != PE && PatternUnit(*P) == u'*') ++P;
            return P == PE ? 1 : 0;
        }
        const char16_t C = PatternUnit(*P);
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
                Next = PatternUnit(*P);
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
            // How many alternatives the address holds at T, and where the
            // last of them ends.
            int Fits = 0;
            const char16_t* Next = nullptr;
            const TChar* const Close = ScanList(P, PE, [&](const TChar* S, const TChar* E) {
                if (HoldsAlternative(T, TE, S, E)) {
                    ++Fits;
                    Next = T + (E - S);
                }
                return false;
            });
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
            bool Accepts = false;
            const TChar* const Close = TestSet(P, PE, *T, Accepts);
            if (!Close) return 0;
            if (Accepts) {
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
        // A mismatch: the next start for the star, if there is one. When a
        // plain character follows the star, only where the address holds it.
        if (!StarP) return 0;
        if ((Budget -= P - StarP + 1) < 0) return kGaveUp;
        P = StarP;
        T = StarT + 1;
        const char16_t First = PatternUnit(*P);
        if (UnitKind(First) == TUnit::Plain)
            while (T != TE && *T != First) ++T;
        StarT = T;
    }
}

template <class TChar>
int WalkWithCalls(const TChar* P, const TChar* PE, const char16_t* T, const char16_t* TE, std::ptrdiff_t& Budget) {
    return Walk<true>(P, PE, T, TE, Budget);
}

// What the walk without calls left open, kept out of the way of the usual
// path: the walk with calls from P and T (P null when the budget ran out).
template <class TChar>
[[gnu::noinline]] int QuickRest(const TChar* P, const char16_t* T, const TChar* PE, const char16_t* TE) {
    if (!P) return kGaveUp;
    std::ptrdiff_t Budget = kQuickBudget;
    return WalkWithCalls(P, PE, T, TE, Budget);
}

// The same for MatchPattern, with the segment search last. The pattern is
// [PE - PatternLength, PE), the address [TE - TextLength, TE).
template <class TChar>
[[gnu::noinline]] bool MatchRest(const TChar* P, const char16_t* T, const TChar* PE, std::size_t PatternLength,
                                 const char16_t* TE, std::size_t TextLength) {
    const int Result = QuickRest(P, T, PE, TE);
    if (Result != kGaveUp) return Result == 1;
    return MatchPatternBySegments(PE - PatternLength, PatternLength, TE - TextLength, TextLength);
}

// The walk without calls over the whole pattern and address; on kNeedsCalls,
// P and T tell where the walk with calls goes on.
template <class TChar>
struct TFirstWalk {
    const TChar* P;
    const char16_t* T;
    const TChar* PE;
    const char16_t* TE;
    int Result;
};

template <class TChar>
[[gnu::always_inline]] inline TFirstWalk<TChar> FirstWalk(const TChar* Pattern, std::size_t PatternLength,
                                                          const char16_t* Text, std::size_t TextLength) {
    TFirstWalk<TChar> W{Pattern, Text, Pattern + PatternLength, Text + TextLength, 0};
    std::ptrdiff_t Budget = kQuickBudget;
    W.Result = Walk<false>(W.P, W.PE, W.T, W.TE, Budget);
    return W;
}

template <class TChar>
[[gnu::always_inline]] inline int QuickMatchUnits(const TChar* Pattern, std::size_t PatternLength, const char16_t* Text,
                                                  std::size_t TextLength) {
    const TFirstWalk<TChar> W = FirstWalk(Pattern, PatternLength, Text, TextLength);
    if (W.Result != kNeedsCalls) return W.Result;
    return QuickRest(W.P, W.T, W.PE, W.TE);
}

template <class TChar>
[[gnu::always_inline]] inline bool MatchUnits(const TChar* Pattern, std::size_t PatternLength, const char16_t* Text,
                                              std::size_t TextLength) {
    const TFirstWalk<TChar> W = FirstWalk(Pattern, PatternLength, Text, TextLength);
    if (W.Result >= 0) return W.Result == 1;
    return MatchRest(W.Result == kNeedsCalls ? W.P : nullptr, W.T, W.PE, PatternLength, W.TE, TextLength);
}

}  // namespace

int QuickMatchPattern(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                      std::size_t TextLength) {
    return QuickMatchUnits(Pattern, PatternLength, Text, TextLength);
}

int QuickMatchPattern(const std::uint8_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                      std::size_t TextLength) {
    return QuickMatchUnits(Pattern, PatternLength, Text, TextLength);
}

bool MatchPattern(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text, std::size_t TextLength) {
    return MatchUnits(Pattern, PatternLength, Text, TextLength);
}

namespace {

// The byte pattern that is not plain, kept out of the way of the plain walk.
[[gnu::noinline]] bool MatchBytePattern(const std::uint8_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                                        std::size_t TextLength) {
    return MatchUnits(Pattern, PatternLength, Text, TextLength);
}

}  // namespace

bool MatchPattern(const std::uint8_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                  std::size_t TextLength) {
    // Most received addresses are plain: compared unit for unit up to the
    // first unit that is not, where a difference already decides.
    std::size_t I = 0;
    for (; I < PatternLength; ++I) {
        const char16_t Unit = PatternUnit(Pattern[I]);
        if (UnitKind(Unit) != TUnit::Plain) return MatchBytePattern(Pattern, PatternLength, Text, TextLength);
        if (I == TextLength || Text[I] != Unit) return false;
    }
    return TextLength == PatternLength;
}

}  // namespace OSCUtils::detail
