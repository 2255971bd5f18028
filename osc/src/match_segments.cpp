// OSC address pattern matching, second half: the segment search, which
// decides every input the quick walk (match_quick.cpp) gives up on.
//
// Every way of matching walks the tokens in order, so a dead token anywhere
// means no match. The runs of "*" split the pattern into star-free segments.
// The first segment must start at the start of the address and the last one
// (when a star precedes it) must end at its end. A segment in the middle is
// placed where it ends first, at or after the end of the previous one: the
// star after it absorbs anything, so ending earlier never loses a match.
//
// A segment is matched bit-parallel, over a set of address positions held
// 64 to a machine word (match_positions.h). The set starts as the positions
// where the segment may start, and goes through the segment's steps in
// order: a literal or a set keeps the positions whose code unit it accepts
// and moves them on by one (one AND and one shift per word); a run of "?"
// moves them all on by its length; a list is the union, over its
// alternatives, of the positions moved through the alternative's units (its
// one-unit alternatives taken together as one class, an empty alternative
// keeping every position but the end of the address). What is left at the end
// is every position where the segment can end. Positions from which the rest
// of the segment cannot fit (or, for the last segment, cannot reach the end
// of the address) are dropped after every step.
//
// Each step costs one pass over the words that still hold positions, plus
// the positions of its code units, which the address index gives at about
// the same cost; a middle segment is one sweep over the rest of the address.
// For a pattern of M units and an address of N units the whole match is
// thus bounded by a small multiple of M x N / 64 word operations, with no
// recursion and memory linear in the address and the pattern.
#include "internal.h"
#include "match_positions.h"
#include "match_syntax.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace OSCUtils::detail {

namespace {

constexpr std::size_t kNoEnd = static_cast<std::size_t>(-1);

// One step of a segment: a literal or a set (Kind Plain or Set), a run of
// "?" (Any), or a list.
struct TSegmentStep {
    TUnit Kind;
    // A literal or a set: the runs of ranks it accepts; a list: those of its
    // one-unit alternatives.
    std::uint32_t Runs = 0;
    std::uint32_t RunCount = 0;
    // A list: its alternatives of two or more units, and whether it has an
    // empty one.
    std::uint32_t Alternatives = 0;
    std::uint32_t AlternativeCount = 0;
    bool EmptyAlternative = false;
    // How many code units the step takes, at least and at most.
    std::size_t MinWidth = 0;
    std::size_t MaxWidth = 0;
};

// A list alternative of two or more units: one run per unit, at UnitRuns
// [Runs, Runs + Length); a unit that the address lacks has an empty run.
struct TAlternative {
    std::uint32_t Runs;
    std::uint32_t Length;
};

// The segment search for one address. It keeps its memory from one address
// to the next (Reset): see TSearchSpares below.
class TSegmentSearch {
public:
    void Reset(const char16_t* Text, std::size_t Length) {
        Index.Reset(Text, Length);
        const std::size_t Words = Index.Words();
        Storage.assign(4 * (Words + 1), 0);
        Cur = TPositionSet(Storage.data(), Words);
        Union = TPositionSet(Storage.data() + (Words + 1), Words);
        Alt = TPositionSet(Storage.data() + 2 * (Words + 1), Words);
        Scratch = Storage.data() + 3 * (Words + 1);
    }

    // Reads the segment that starts at P, up to the next "*" or PE, where End
    // is left. False when the segment holds a dead token.
    bool Compile(const char16_t* P, const char16_t* PE, const char16_t*& End);

    // Where the segment last compiled ends in the address, placed at From
    // (Anchored) or anywhere after it; ToEnd, only at the end of the
    // address, else the earliest end. kNoEnd when it does not fit.
    std::size_t Place(std::size_t From, bool Anchored, bool ToEnd);

private:
    void AddList(const char16_t* Open, const char16_t* Close);
    // The positions that hold a unit of the runs, for a step of Set.
    const std::uint64_t* PositionsFor(const TPositionSet& Set, const TRankRun* Runs, std::size_t Count) {
        return Index.Positions(Runs, Count, Set.LowWord(), Set.StepEnd(), Scratch);
    }
    void StepList(const TSegmentStep& Step);

    TAddressIndex Index;
    std::vector<TSegmentStep> Steps;
    std::vector<TRankRun> Runs;
    std::vector<TRankRun> UnitRuns;
    std::vector<TAlternative> Alternatives;
    // The widths of Steps[I, end), at least and at most.
    std::vector<std::size_t> MinAfter;
    std::vector<std::size_t> MaxAfter;
    std::vector<std::uint64_t> Storage;
    TPositionSet Cur;
    TPositionSet Union;
    TPositionSet Alt;
    std::uint64_t* Scratch = nullptr;
};

bool TSegmentSearch::Compile(const char16_t* P, const char16_t* PE, const char16_t*& End) {
    Steps.clear();
    Runs.clear();
    UnitRuns.clear();
    Alternatives.clear();
    for (; P != PE; ++P) {
        const TUnit Kind = UnitKind(*P);
        if (Kind == TUnit::Star) break;
        if (Kind == TUnit::Dead) return false;
        if (Kind == TUnit::Any) {
            // A run of "?" is one step.
            if (!Steps.empty() && Steps.back().Kind == TUnit::Any) {
                ++Steps.back().MinWidth;
                ++Steps.back().MaxWidth;
            } else {
                Steps.push_back({.Kind = Kind, .MinWidth = 1, .MaxWidth = 1});
            }
            continue;
        }
        if (Kind == TUnit::List) {
            const char16_t* Close = ReadList(P, PE);
            if (!Close) return false;
            AddList(P, Close);
            P = Close;
            continue;
        }
        TSegmentStep Step{.Kind = Kind, .Runs = static_cast<std::uint32_t>(Runs.size()), .MinWidth = 1, .MaxWidth = 1};
        if (Kind == TUnit::Set) {
            TSetBody Body;
            const char16_t* Close = ReadSet(P, PE, Body);
            if (!Close) return false;
            Index.AddSet(Body, Runs);
            P = Close;
        } else {
            const TRankRun Run = Index.RanksOf(*P, *P);
            if (Run.First < Run.Last) Runs.push_back(Run);
        }
        Step.RunCount = static_cast<std::uint32_t>(Runs.size()) - Step.Runs;
        Steps.push_back(Step);
    }
    End = P;
    MinAfter.assign(Steps.size() + 1, 0);
    MaxAfter.assign(Steps.size() + 1, 0);
    for (std::size_t I = Steps.size(); I-- > 0;) {
        MinAfter[I] = MinAfter[I + 1] + Steps[I].MinWidth;
        MaxAfter[I] = MaxAfter[I + 1] + Steps[I].MaxWidth;
    }
    return true;
}

void TSegmentSearch::AddList(const char16_t* Open, const char16_t* Close) {
    TSegmentStep Step{.Kind = TUnit::List,
                      .Runs = static_cast<std::uint32_t>(Runs.size()),
                      .Alternatives = static_cast<std::uint32_t>(Alternatives.size()),
                      .MinWidth = static_cast<std::size_t>(Close - Open)};
    AnyAlternative(Open, Close, [&](const char16_t* Begin, const char16_t* End) {
        const auto Length = static_cast<std::size_t>(End - Begin);
        Step.MinWidth = std::min(Step.MinWidth, Length);
        Step.MaxWidth = std::max(Step.MaxWidth, Length);
        if (Length == 0) {
            Step.EmptyAlternative = true;
        } else if (Length == 1) {
            const TRankRun Run = Index.RanksOf(*Begin, *Begin);
            if (Run.First < Run.Last) Runs.push_back(Run);
        } else {
            Alternatives.push_back({static_cast<std::uint32_t>(UnitRuns.size()), static_cast<std::uint32_t>(Length)});
            for (const char16_t* Q = Begin; Q != End; ++Q) UnitRuns.push_back(Index.RanksOf(*Q, *Q));
        }
        return false;
    });
    Index.Normalize(Runs, Step.Runs, false);
    Step.RunCount = static_cast<std::uint32_t>(Runs.size()) - Step.Runs;
    Step.AlternativeCount = static_cast<std::uint32_t>(Alternatives.size()) - Step.Alternatives;
    Steps.push_back(Step);
}

std::size_t TSegmentSearch::Place(std::size_t From, bool Anchored, bool ToEnd) {
    const std::size_t N = Index.Length();
    if (From > N || N - From < MinAfter[0]) return kNoEnd;
    std::size_t First = From;
    std::size_t Last = Anchored ? From : N - MinAfter[0];
    if (ToEnd && N - First > MaxAfter[0]) {
        if (Anchored) return kNoEnd;
        First = N - MaxAfter[0];
    }
    Cur.Assign(First, Last);
    for (std::size_t I = 0; I < Steps.size(); ++I) {
        const TSegmentStep& Step = Steps[I];
        switch (Step.Kind) {
            case TUnit::Any:
                Cur.Shift(Step.MinWidth, N);
                break;
            case TUnit::List:
                StepList(Step);
                break;
            default:
                Cur.Step(PositionsFor(Cur, Runs.data() + Step.Runs, Step.RunCount));
                break;
        }
        // Only positions from which the rest can still fit, and for the last
        // segment still reach the end of the address.
        Cur.KeepAtMost(N - MinAfter[I + 1]);
        if (ToEnd && MaxAfter[I + 1] < N) Cur.KeepAtLeast(N - MaxAfter[I + 1]);
        if (Cur.Empty()) return kNoEnd;
    }
    if (ToEnd) return Cur.Has(N) ? N : kNoEnd;
    return Cur.Lowest();
}

void TSegmentSearch::StepList(const TSegmentStep& Step) {
    const std::size_t N = Index.Length();
    Union.Clear();
    if (Step.RunCount > 0) Union.StepFrom(Cur, PositionsFor(Cur, Runs.data() + Step.Runs, Step.RunCount));
    // An empty alternative keeps the positions, but never the end.
    if (Step.EmptyAlternative && N > 0) Union.AddAtMost(Cur, N - 1);
    for (std::uint32_t A = 0; A < Step.AlternativeCount; ++A) {
        const TAlternative& Alternative = Alternatives[Step.Alternatives + A];
        const TPositionSet* From = &Cur;
        for (std::uint32_t U = 0; U < Alternative.Length && !From->Empty(); ++U) {
            const TRankRun& Run = UnitRuns[Alternative.Runs + U];
            Alt.StepFrom(*From, PositionsFor(*From, &Run, Run.First < Run.Last ? 1 : 0));
            From = &Alt;
        }
        Union.Add(Alt);
    }
    TPositionSet::Swap(Cur, Union);
}

// The search kept for the next address of the thread: fresh memory can cost
// more than the search itself.
void ReleaseSearch(TSegmentSearch&) noexcept {}
using TSearchSpares = TThreadSpares<TSegmentSearch, 1, ReleaseSearch>;

bool MatchSegments(TSegmentSearch& Search, const char16_t* Pattern, std::size_t PatternLength) {
    const char16_t* P = Pattern;
    const char16_t* const PE = Pattern + PatternLength;
    const char16_t* End = nullptr;
    if (!Search.Compile(P, PE, End)) return false;
    if (End == PE)  // no star: the one segment is the whole address
        return Search.Place(0, true, true) != kNoEnd;

    std::size_t Position = 0;
    if (End != P) {
        Position = Search.Place(0, true, false);
        if (Position == kNoEnd) return false;
    }
    for (;;) {
        P = End;
        while (P != PE && *P == u'*') ++P;
        if (P == PE) return true;  // the pattern ends with a star
        if (!Search.Compile(P, PE, End)) return false;
        if (End == PE) return Search.Place(Position, false, true) != kNoEnd;
        Position = Search.Place(Position, false, false);
        if (Position == kNoEnd) return false;
    }
}

}  // namespace

bool MatchPatternBySegments(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                            std::size_t TextLength) {
    TSegmentSearch Search;
    TSearchSpares::Take(Search);
    Search.Reset(Text, TextLength);
    const bool Result = MatchSegments(Search, Pattern, PatternLength);
    TSearchSpares::Give(Search);
    return Result;
}

}  // namespace OSCUtils::detail
