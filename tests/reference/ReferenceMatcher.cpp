#include "ReferenceMatcher.h"

#include <vector>

namespace OSCReference {
namespace {

class TReferenceMatcher {
public:
    TReferenceMatcher(const std::u16string& Pattern, const std::u16string& Address)
        : P(Pattern), T(Address), Memo((P.size() + 1) * (T.size() + 1), kUnknown) {}

    bool Match(std::size_t p, std::size_t t) {
        signed char& Slot = Memo[p * (T.size() + 1) + t];
        if (Slot == kUnknown) Slot = Compute(p, t) ? 1 : 0;
        return Slot == 1;
    }

private:
    static constexpr signed char kUnknown = -1;

    bool Compute(std::size_t p, std::size_t t) {
        // End of the pattern: a match only at the end of the address too.
        if (p == P.size()) return t == T.size();
        // End of the address: only a "*" can go on, matching the empty run.
        if (t == T.size()) return P[p] == u'*' && Match(p + 1, t);
        switch (P[p]) {
            case u'*':
                // The empty run first, then one code unit more.
                return Match(p + 1, t) || Match(p, t + 1);
            case u'?': return Match(p + 1, t + 1);
            case u'[': return CharSet(p, t);
            case u'{': return Alternatives(p, t);
            case u']':
            case u'}': return false;
            default: return P[p] == T[t] && Match(p + 1, t + 1);
        }
    }

    // P[p] is "[" and t is inside the address.
    bool CharSet(std::size_t p, std::size_t t) {
        if (p + 1 == P.size()) return false;
        const bool Negated = P[p + 1] == u'!';
        const std::size_t Body = Negated ? p + 2 : p + 1;
        std::size_t Close = Body;
        while (Close < P.size() && P[Close] != u']') ++Close;
        if (Close == P.size()) return false;

        const char16_t c = T[t];
        bool Hit = false;
        for (std::size_t q = Body; q < Close && !Hit; ++q) {
            // A range "x-y", unless the "-" is followed by the "]" or the end.
            if (q + 2 < P.size() && P[q + 1] == u'-' && P[q + 2] != u']')
                Hit = P[q] <= c && c <= P[q + 2];  // char16_t: unsigned comparison
            if (!Hit) Hit = P[q] == c;
        }
        if (Hit == Negated) return false;
        return Match(Close + 1, t + 1);
    }

    // P[p] is "{" and t is inside the address.
    bool Alternatives(std::size_t p, std::size_t t) {
        std::size_t Close = p + 1;
        while (Close < P.size() && P[Close] != u'}') ++Close;
        if (Close == P.size()) return false;

        std::size_t Start = p + 1;
        for (;;) {
            std::size_t End = Start;
            while (End < Close && P[End] != u',') ++End;
            const std::size_t Length = End - Start;
            if (T.size() - t >= Length && T.compare(t, Length, P, Start, Length) == 0 && Match(Close + 1, t + Length))
                return true;
            if (End == Close) return false;
            Start = End + 1;
        }
    }

    const std::u16string& P;
    const std::u16string& T;
    std::vector<signed char> Memo;
};

}  // namespace

bool ReferenceMatch(const std::u16string& Pattern, const std::u16string& Address) {
    return TReferenceMatcher(Pattern, Address).Match(0, 0);
}

}  // namespace OSCReference
