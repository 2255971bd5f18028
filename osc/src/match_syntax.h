// The syntax of OSC address patterns, in one place: what a code unit starts,
// where a set "[...]" and a list "{...}" end, which code units a set holds,
// and how a list divides into alternatives. Both matchers (match_quick.cpp,
// match_segments.cpp) read patterns through these functions only.
//
// The pattern is read as a sequence of tokens, each of which depends on the
// pattern alone:
//   "*"                 any run of code units, the empty run included;
//   "?"                 any one code unit;
//   "[...]" / "[!...]"  one code unit in (or not in) a set: every unit of the
//                       body is a member, and "x-y" adds the range x..y when
//                       y is not the closing "]" (nothing more when x > y);
//   "{a,b,...}"         one of the alternatives, each taken literally (the
//                       body holds no other token: "{a{b,*}" lists "a{b" and
//                       "*"); a list never matches at the end of the address,
//                       not even through an empty alternative;
//   any other unit      itself;
//   and dead tokens that never match: "]", "}", a "[" that is the last unit
//   or has no "]" after its body, a "{" without a "}".
// Code units are compared as unsigned 16-bit numbers; there is no escape.
//
// A pattern is held as UTF-16 code units, or as the bytes of a received
// address, each read as the code unit AsciiUnit makes of it. Every read of a
// pattern goes through PatternUnit, so that both forms match alike without
// the bytes being converted first: the matchers are templates on the
// pattern's element type (TChar, char16_t or std::uint8_t), instantiated in
// their own sources for the two.
//
// The functions the quick walk calls are marked always_inline: it needs them
// inlined, and the compiler would otherwise stop inlining them once the
// library, compiled as one unit, has grown large.
#pragma once

#include "internal.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace OSCUtils::detail {

// What a code unit starts in a pattern.
enum class TUnit : std::uint8_t { Plain, Star, List, Set, Any, Dead };

// Internal linkage (no "inline"): read in the walk's innermost loop, it must
// not be reached through a table of addresses when the library is built as
// position-independent code.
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

[[gnu::always_inline]] inline TUnit UnitKind(char16_t C) {
    if (C < kUnitKinds.size()) [[likely]]
        return kUnitKinds[C];
    return TUnit::Plain;
}

// The code unit a pattern element stands for.
[[gnu::always_inline]] inline char16_t PatternUnit(char16_t C) { return C; }
[[gnu::always_inline]] inline char16_t PatternUnit(std::uint8_t Byte) { return AsciiUnit(Byte); }

// Reads the set whose "[" is at P, in a pattern that ends at PE, in one pass:
// sets Negated, calls Item(Low, High) for every item of the body in order
// (each unit as Low = High, and each range "x-y" with x <= y, y being a unit
// of the body: not the "]"), and returns the "]", or null for a dead "[".
// Once Item returns true it is not called again and the pass only looks for
// the "]"; Stopped tells whether that happened.
template <class TChar, class F>
[[gnu::always_inline]] inline const TChar* ScanSet(const TChar* P, const TChar* PE, bool& Negated, bool& Stopped,
                                                   F Item) {
    const TChar* Q = P + 1;
    Stopped = false;
    if (Q == PE) return nullptr;
    Negated = PatternUnit(*Q) == u'!';
    Q += Negated;
    for (; Q != PE && PatternUnit(*Q) != u']'; ++Q) {
        const char16_t Low = PatternUnit(*Q);
        if (Item(Low, Low)) {
            Stopped = true;
            ++Q;
            break;
        }
        if (PE - Q > 2 && PatternUnit(Q[1]) == u'-') {
            const char16_t High = PatternUnit(Q[2]);
            if (High != u']' && Low <= High && Item(Low, High)) {
                Stopped = true;
                Q += 3;  // past the range's upper end, which is not the "]"
                break;
            }
        }
    }
    while (Q != PE && PatternUnit(*Q) != u']') ++Q;
    return Q != PE ? Q : nullptr;
}

// Reads the set whose "[" is at P against the code unit C: returns the "]"
// (null for a dead "["), and in Accepts whether the set accepts C.
template <class TChar>
[[gnu::always_inline]] inline const TChar* TestSet(const TChar* P, const TChar* PE, char16_t C, bool& Accepts) {
    bool Negated = false, Member = false;
    const TChar* Close =
        ScanSet(P, PE, Negated, Member, [C](char16_t Low, char16_t High) { return Low <= C && C <= High; });
    Accepts = Member != Negated;
    return Close;
}

// Reads the list whose "{" is at P, in a pattern that ends at PE, in one
// pass: calls Alternative(Begin, End) for each alternative in order (empty
// ones included) and returns the "}", or null for a dead "{" (Alternative
// may then have been called for what came before the end of the pattern).
// When Alternative returns true the pass stops there, and returns null.
template <class TChar, class F>
[[gnu::always_inline]] inline const TChar* ScanList(const TChar* P, const TChar* PE, F Alternative) {
    auto Ends = [](TChar U) {
        const char16_t C = PatternUnit(U);
        return C == u',' || C == u'}';
    };
    for (const TChar* S = P + 1; S != PE;) {
        // The alternative [S, E): most are one unit long.
        const TChar* E = S;
        if (!Ends(*S) && PE - S > 1 && Ends(S[1])) {
            E = S + 1;
        } else {
            while (E != PE && !Ends(*E)) ++E;
            if (E == PE) break;
        }
        if (Alternative(S, E)) return nullptr;
        if (PatternUnit(*E) == u'}') return E;
        S = E + 1;
    }
    return nullptr;
}

}  // namespace OSCUtils::detail
