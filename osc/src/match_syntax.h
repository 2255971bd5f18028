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
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace OSCUtils::detail {

// What a code unit starts in a pattern.
enum class TUnit : std::uint8_t { Plain, Star, List, Set, Any, Dead };

inline constexpr auto kUnitKinds = [] {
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

// The body of a set: the units between "[" (or "[!") and "]".
struct TSetBody {
    const char16_t* Begin;
    const char16_t* End;  // the "]"
    bool Negated;
};

// The set whose "[" is at P, in a pattern that ends at PE: returns its "]"
// and fills Body, or returns null for a dead "[".
inline const char16_t* ReadSet(const char16_t* P, const char16_t* PE, TSetBody& Body) {
    const char16_t* Q = P + 1;
    if (Q == PE) return nullptr;
    Body.Negated = *Q == u'!';
    Q += Body.Negated;
    Body.Begin = Q;
    while (Q != PE && *Q != u']') ++Q;
    if (Q == PE) return nullptr;
    Body.End = Q;
    return Q;
}

// Calls Item(Low, High) for every item of the body, in order: each unit as
// Low = High, and each range "x-y" with x <= y. Stops and returns true as
// soon as Item does.
template <class F>
inline bool AnySetItem(const TSetBody& Body, F Item) {
    for (const char16_t* Q = Body.Begin; Q != Body.End; ++Q) {
        if (Item(*Q, *Q)) return true;
        // A range needs its upper end inside the body: the unit after the
        // "-" must not be the "]".
        if (Body.End - Q > 2 && Q[1] == u'-' && *Q <= Q[2] && Item(*Q, Q[2])) return true;
    }
    return false;
}

// Whether the set accepts C, negation applied.
inline bool SetAccepts(const TSetBody& Body, char16_t C) {
    const bool Member = AnySetItem(Body, [C](char16_t Low, char16_t High) { return Low <= C && C <= High; });
    return Member != Body.Negated;
}

// The "}" of the list whose "{" is at P, or null for a dead "{".
inline const char16_t* ReadList(const char16_t* P, const char16_t* PE) {
    for (const char16_t* Q = P + 1; Q != PE; ++Q)
        if (*Q == u'}') return Q;
    return nullptr;
}

// Calls Alternative(Begin, End) for each alternative of the list from the
// "{" at Open to the "}" at Close, in order (empty ones included). Stops and
// returns true as soon as Alternative does.
template <class F>
inline bool AnyAlternative(const char16_t* Open, const char16_t* Close, F Alternative) {
    for (const char16_t* S = Open + 1;;) {
        const char16_t* E = S;
        while (E != Close && *E != u',') ++E;
        if (Alternative(S, E)) return true;
        if (E == Close) return false;
        S = E + 1;
    }
}

}  // namespace OSCUtils::detail
