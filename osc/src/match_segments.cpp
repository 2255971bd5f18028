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
// and moves them on by one (an AND and a shift per word); a run of "?" moves
// them all on by its length; a list is the union, over its alternatives, of
// the positions moved through the alternative's units (its one-unit
// alternatives taken together as one class, an empty alternative keeping
// every position but the end of the address, alternatives with a common
// start sharing the steps through it). What is left at the end is every
// position where the segment can end. Positions from which the rest of the
// segment cannot fit (or, for the last segment, cannot reach the end of the
// address) are dropped after every step.
//
// Each step costs a pass over the words that still hold positions, plus the
// positions of its code units, which the address index gives at about the
// same cost; a middle segment is one sweep over the rest of the address. For
// a pattern of M units and an address of N units the whole match is thus
// bounded by a small multiple of M x N / 64 word operations, with no
// recursion and memory linear in the address and the pattern.
//
// The pattern is read only while a segment is compiled, through PatternUnit
// (match_syntax.h): the functions that read it are templates on its element
// type, so that a received address is searched as the bytes it arrived as.
#include "internal.h"
#include "match_positions.h"
#include "match_syntax.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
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
// A list's alternatives are kept sorted and without repeats, so that each
// shares its first Resume units with the one before it: it starts from the
// positions reached after those, which an earlier alternative saved. It
// saves, for the alternatives after it, the positions it reaches after
// SaveDepths[Saves, Saves + SaveCount) of its units (in increasing order).
struct TAlternative {
    std::uint32_t Runs;
    std::uint32_t Length;
    std::uint32_t Resume;
    std::uint32_t Saves;
    std::uint32_t SaveCount;
};

// A list alternative of two or more units while the list is read: where it
// starts, counted from the list's "{", and its length.
struct TSpan {
    std::size_t Offset;
    std::uint32_t Length;
};

// The segment search for one address. It keeps its memory from one address
// to the next (Reset): see TSearchSpares below.
class TSegmentSearch {
public:
    void Reset(const char16_t* Text, std::size_t Length) {
        Index.Reset(Text, Length);
        const std::size_t Words = Index.Words();
        Storage.assign(5 * (Words + 1), 0);
        Cur = TPositionSet(Storage.data(), Words);
        Union = TPositionSet(Storage.data() + (Words + 1), Words);
        Alt = TPositionSet(Storage.data() + 2 * (Words + 1), Words);
        Spare = TPositionSet(Storage.data() + 3 * (Words + 1), Words);
        Scratch = Storage.data() + 4 * (Words + 1);
        Saved.clear();
    }

    // The memory the search holds, roughly.
    std::size_t Bytes() const {
        return Index.Bytes() + Steps.capacity() * sizeof(TSegmentStep) +
               (Runs.capacity() + UnitRuns.capacity()) * sizeof(TRankRun) +
               Alternatives.capacity() * sizeof(TAlternative) +
               (SaveDepths.capacity() + Common.capacity() + NextShorter.capacity() + SavedDepth.capacity()) * 4 +
               (MinAfter.capacity() + MaxAfter.capacity() + Hits.capacity()) * sizeof(std::size_t) +
               (Storage.capacity() + SavedStorage.capacity()) * 8 +
               (Spans.capacity() + SpanScratch.capacity()) * sizeof(TSpan) + Saved.capacity() * sizeof(TPositionSet);
    }

    // Reads the segment that starts at P, up to the next "*" or PE, where End
    // is left. False when the segment holds a dead token.
    template <class TChar>
    bool Compile(const TChar* P, const TChar* PE, const TChar*& End);

    // Where the segment last compiled ends in the address, placed at From
    // (Anchored) or anywhere after it; ToEnd, only at the end of the
    // address, else the earliest end. kNoEnd when it does not fit.
    std::size_t Place(std::size_t From, bool Anchored, bool ToEnd);

private:
    // Reads the list whose "{" is at Open into a step; returns its "}", or
    // null for a dead "{".
    template <class TChar>
    const TChar* AddList(const TChar* Open, const TChar* PE);
    template <class TChar>
    void AddAlternatives(const TChar* Open);
    // Target := the positions of Source moved through one unit of the runs
    // (Target may be Source); with Add, Target gets them added instead
    // (Target is not Source).
    void StepThrough(TPositionSet& Target, const TPositionSet& Source, const TRankRun* Runs, std::size_t Count,
                     bool Add = false);
    void StepList(const TSegmentStep& Step);

    TAddressIndex Index;
    std::vector<TSegmentStep> Steps;
    std::vector<TRankRun> Runs;
    std::vector<TRankRun> UnitRuns;
    std::vector<TAlternative> Alternatives;
    std::vector<std::uint32_t> SaveDepths;
    // The widths of Steps[I, end), at least and at most.
    std::vector<std::size_t> MinAfter;
    std::vector<std::size_t> MaxAfter;
    std::vector<std::uint64_t> Storage;
    TPositionSet Cur;
    TPositionSet Union;
    TPositionSet Alt;
    TPositionSet Spare;  // the result of a step in place, then swapped in
    std::uint64_t* Scratch = nullptr;
    std::vector<std::size_t> Hits;

    // A list's alternatives of two or more units while it is read, and the
    // common start of each with the one before it once they are sorted.
    std::vector<TSpan> Spans;
    std::vector<TSpan> SpanScratch;
    std::vector<std::uint32_t> Common;
    std::vector<std::uint32_t> NextShorter;
    // The positions saved by a list's alternatives: a stack, with the depth
    // of each entry; MostSaved entries at most for the segment.
    std::size_t MostSaved = 0;
    std::vector<std::uint64_t> SavedStorage;
    std::vector<TPositionSet> Saved;
    std::vector<std::uint32_t> SavedDepth;
};

template <class TChar>
bool TSegmentSearch::Compile(const TChar* P, const TChar* PE, const TChar*& End) {
    Steps.clear();
    Runs.clear();
    UnitRuns.clear();
    Alternatives.clear();
    SaveDepths.clear();
    MostSaved = 0;
    for (; P != PE; ++P) {
        const TUnit Kind = UnitKind(PatternUnit(*P));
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
            P = AddList(P, PE);
            if (!P) return false;
            continue;
        }
        TSegmentStep Step{.Kind = Kind, .Runs = static_cast<std::uint32_t>(Runs.size()), .MinWidth = 1, .MaxWidth = 1};
        if (Kind == TUnit::Set) {
            bool Negated = false, Stopped = false;
            P = ScanSet(P, PE, Negated, Stopped, [&](char16_t Low, char16_t High) {
                const TRankRun Run = Index.RanksOf(Low, High);
                if (Run.First < Run.Last) Runs.push_back(Run);
                return false;
            });
            if (!P) return false;
            Index.Normalize(Runs, Step.Runs, Negated);
        } else {
            const TRankRun Run = Index.RanksOf(PatternUnit(*P));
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

template <class TChar>
const TChar* TSegmentSearch::AddList(const TChar* Open, const TChar* PE) {
    TSegmentStep Step{.Kind = TUnit::List,
                      .Runs = static_cast<std::uint32_t>(Runs.size()),
                      .Alternatives = static_cast<std::uint32_t>(Alternatives.size()),
                      .MinWidth = static_cast<std::size_t>(PE - Open)};
    Spans.clear();
    const TChar* const Close = ScanList(Open, PE, [&](const TChar* Begin, const TChar* End) {
        const auto Length = static_cast<std::size_t>(End - Begin);
        Step.MinWidth = std::min(Step.MinWidth, Length);
        Step.MaxWidth = std::max(Step.MaxWidth, Length);
        if (Length == 0) {
            Step.EmptyAlternative = true;
        } else if (Length == 1) {
            const TRankRun Run = Index.RanksOf(PatternUnit(*Begin));
            if (Run.First < Run.Last) Runs.push_back(Run);
        } else {
            Spans.push_back({static_cast<std::size_t>(Begin - Open), static_cast<std::uint32_t>(Length)});
        }
        return false;
    });
    if (!Close) return nullptr;
    Index.Normalize(Runs, Step.Runs, false);
    Step.RunCount = static_cast<std::uint32_t>(Runs.size()) - Step.Runs;
    AddAlternatives(Open);
    Step.AlternativeCount = static_cast<std::uint32_t>(Alternatives.size()) - Step.Alternatives;
    Steps.push_back(Step);
    return Close;
}

// The list's alternatives in Spans (of the list whose "{" is at Open),
// sorted by their code units and without repeats, each with where it resumes
// and saves: the steps they take are those of the tree of their common
// starts, walked depth first.
template <class TChar>
void TSegmentSearch::AddAlternatives(const TChar* Open) {
    auto First = [Open](const TSpan& S) { return PatternUnit(Open[S.Offset]); };
    auto Begin = [Open](const TSpan& S) { return Open + S.Offset; };
    auto End = [Open](const TSpan& S) { return Open + S.Offset + S.Length; };
    auto UnitLess = [](TChar A, TChar B) { return PatternUnit(A) < PatternUnit(B); };
    auto UnitEqual = [](TChar A, TChar B) { return PatternUnit(A) == PatternUnit(B); };
    // By first unit in linear time, then each group with one first unit by
    // the rest.
    SpanScratch.resize(Spans.size());
    SortByKey16(Spans.data(), SpanScratch.data(), Spans.size(), First);
    for (auto Group = Spans.begin(); Group != Spans.end();) {
        const auto GroupEnd =
            std::find_if(Group, Spans.end(), [&](const TSpan& S) { return First(S) != First(*Group); });
        std::sort(Group, GroupEnd, [&](const TSpan& A, const TSpan& B) {
            return std::lexicographical_compare(Begin(A), End(A), Begin(B), End(B), UnitLess);
        });
        Group = GroupEnd;
    }
    Spans.erase(std::unique(Spans.begin(), Spans.end(),
                            [&](const TSpan& A, const TSpan& B) {
                                return std::equal(Begin(A), End(A), Begin(B), End(B), UnitEqual);
                            }),
                Spans.end());
    const std::size_t Count = Spans.size();
    Common.assign(Count, 0);
    for (std::size_t I = 1; I < Count; ++I) {
        const TChar* const A = Begin(Spans[I - 1]);
        const TChar* const B = Begin(Spans[I]);
        const std::uint32_t Shorter = std::min(Spans[I - 1].Length, Spans[I].Length);
        std::uint32_t L = 0;
        while (L < Shorter && UnitEqual(A[L], B[L])) ++L;
        Common[I] = L;
    }
    // The alternatives after I resume at the running minimum of Common over
    // them; the values of that minimum above Common[I] are where I saves.
    // They are found by following, from I + 1, the next alternative with a
    // smaller Common.
    NextShorter.assign(Count, static_cast<std::uint32_t>(Count));
    for (std::size_t I = Count; I-- > 0;) {
        std::size_t J = I + 1;
        while (J < Count && Common[J] >= Common[I]) J = NextShorter[J];
        NextShorter[I] = static_cast<std::uint32_t>(J);
    }
    SavedDepth.clear();  // the stack of saved depths, as the list will run
    for (std::size_t I = 0; I < Count; ++I) {
        TAlternative Alternative{static_cast<std::uint32_t>(UnitRuns.size()), Spans[I].Length, Common[I],
                                 static_cast<std::uint32_t>(SaveDepths.size()), 0};
        for (const TChar* U = Begin(Spans[I]); U != End(Spans[I]); ++U)
            UnitRuns.push_back(Index.RanksOf(PatternUnit(*U)));
        for (std::size_t J = I + 1; J < Count && Common[J] > Common[I]; J = NextShorter[J])
            SaveDepths.push_back(Common[J]);
        std::reverse(SaveDepths.begin() + Alternative.Saves, SaveDepths.end());
        Alternative.SaveCount = static_cast<std::uint32_t>(SaveDepths.size()) - Alternative.Saves;
        Alternatives.push_back(Alternative);
        while (!SavedDepth.empty() && SavedDepth.back() > Alternative.Resume) SavedDepth.pop_back();
        SavedDepth.insert(SavedDepth.end(), SaveDepths.begin() + Alternative.Saves, SaveDepths.end());
        MostSaved = std::max(MostSaved, SavedDepth.size());
    }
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
    if (Saved.size() < MostSaved) {
        const std::size_t Words = Index.Words();
        SavedStorage.assign(MostSaved * (Words + 1), 0);
        Saved.clear();
        for (std::size_t I = 0; I < MostSaved; ++I) Saved.emplace_back(SavedStorage.data() + I * (Words + 1), Words);
    }
    SavedDepth.resize(MostSaved);
    Cur.Assign(First, Last);
    for (std::size_t I = 0; I < Steps.size(); ++I) {
        const TSegmentStep& Step = Steps[I];
        switch (Step.Kind) {
            case TUnit::Any: Cur.Shift(Step.MinWidth, N); break;
            case TUnit::List: StepList(Step); break;
            default: StepThrough(Cur, Cur, Runs.data() + Step.Runs, Step.RunCount); break;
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

void TSegmentSearch::StepThrough(TPositionSet& Target, const TPositionSet& Source, const TRankRun* Runs,
                                 std::size_t Count, bool Add) {
    if (Count == 0) {
        if (!Add) Target.Clear();
    } else if (Count == 1 && Index.Held(Runs[0]) <= Source.StepEnd() - Source.LowWord()) {
        // No more positions hold the unit than there are words to step.
        const std::size_t* First = Index.HeldFirst(Runs[0]);
        if (Add)
            Target.AddStepFrom(Source, First, First + Index.Held(Runs[0]));
        else
            Target.StepFrom(Source, First, First + Index.Held(Runs[0]), Hits);
    } else {
        const std::uint64_t* Units = Index.Positions(Runs, Count, Source.LowWord(), Source.StepEnd(), Scratch);
        if (Add) {
            Target.AddStepFrom(Source, Units);
        } else if (&Target == &Source) {
            Spare.StepFrom(Source, Units);
            TPositionSet::Swap(Target, Spare);
        } else {
            Target.StepFrom(Source, Units);
        }
    }
}

void TSegmentSearch::StepList(const TSegmentStep& Step) {
    const std::size_t N = Index.Length();
    Union.Clear();
    if (Step.RunCount > 0) StepThrough(Union, Cur, Runs.data() + Step.Runs, Step.RunCount, true);
    // An empty alternative keeps the positions, but never the end.
    if (Step.EmptyAlternative && N > 0) Union.AddAtMost(Cur, N - 1);
    std::size_t Top = 0;  // saved sets in use
    for (std::uint32_t A = 0; A < Step.AlternativeCount; ++A) {
        const TAlternative& Alternative = Alternatives[Step.Alternatives + A];
        while (Top > 0 && SavedDepth[Top - 1] > Alternative.Resume) --Top;
        const TPositionSet* From = Alternative.Resume == 0 ? &Cur : &Saved[Top - 1];
        const std::uint32_t* Save = SaveDepths.data() + Alternative.Saves;
        const std::uint32_t* const SaveEnd = Save + Alternative.SaveCount;
        for (std::uint32_t U = Alternative.Resume; U < Alternative.Length && !From->Empty(); ++U) {
            const TRankRun& Run = UnitRuns[Alternative.Runs + U];
            const std::size_t Count = Run.First < Run.Last ? 1 : 0;
            if (U + 1 == Alternative.Length && Save == SaveEnd) {
                // The last unit, with nothing to save after it: straight into
                // the union.
                StepThrough(Union, *From, &Run, Count, true);
                break;
            }
            StepThrough(Alt, *From, &Run, Count);
            From = &Alt;
            if (Save != SaveEnd && *Save == U + 1) {
                Saved[Top].CopyFrom(Alt);
                SavedDepth[Top++] = *Save++;
            }
            if (U + 1 == Alternative.Length) Union.Add(Alt);
        }
        // The saves not reached hold no positions.
        for (; Save != SaveEnd; ++Save) {
            Saved[Top].Clear();
            SavedDepth[Top++] = *Save;
        }
    }
    TPositionSet::Swap(Cur, Union);
}

// The search kept for the next address of the thread: fresh memory can cost
// more than the search itself. What a search of pattern and address of
// datagram size has grown to is kept; more is given back.
constexpr std::size_t kKeptSearchBytes = std::size_t{4} << 20;

template <class TChar>
bool MatchSegments(TSegmentSearch& Search, const TChar* Pattern, std::size_t PatternLength) {
    const TChar* P = Pattern;
    const TChar* const PE = Pattern + PatternLength;
    const TChar* End = nullptr;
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
        while (P != PE && PatternUnit(*P) == u'*') ++P;
        if (P == PE) return true;  // the pattern ends with a star
        if (!Search.Compile(P, PE, End)) return false;
        if (End == PE) return Search.Place(Position, false, true) != kNoEnd;
        Position = Search.Place(Position, false, false);
        if (Position == kNoEnd) return false;
    }
}

// One search per thread, for patterns of either element type.
TSegmentSearch& KeptSearch() {
    thread_local TSegmentSearch Kept;
    return Kept;
}

template <class TChar>
bool SearchSegments(const TChar* Pattern, std::size_t PatternLength, const char16_t* Text, std::size_t TextLength) {
    TSegmentSearch& Kept = KeptSearch();
    TSegmentSearch Search = std::move(Kept);
    Search.Reset(Text, TextLength);
    const bool Result = MatchSegments(Search, Pattern, PatternLength);
    if (Search.Bytes() <= kKeptSearchBytes) Kept = std::move(Search);
    return Result;
}

}  // namespace

bool MatchPatternBySegments(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                            std::size_t TextLength) {
    return SearchSegments(Pattern, PatternLength, Text, TextLength);
}

bool MatchPatternBySegments(const std::uint8_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                            std::size_t TextLength) {
    return SearchSegments(Pattern, PatternLength, Text, TextLength);
}

}  // namespace OSCUtils::detail
