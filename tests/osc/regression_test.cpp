// Matching through the paths that only long inputs reach. The quick walk of
// the rules gives up after a bounded number of steps, and the segment search
// then decides: it holds address positions 64 to a machine word, finds the
// positions of a set's code units through an index of the address, and
// steps the alternatives of a list that share a start together.
//
// The first table puts 300 code units in front of what decides, so that the
// public matcher has to take the segment search. The second builds each case
// around a length L of 63, 64, 65, 127, 128 or 129, so that what decides sits
// on either side of a word boundary; it checks the segment search directly,
// the public matcher, and the plain reference matcher.
#include "OSCUtils.h"
#include "ReferenceMatcher.h"
#include "test_support.h"

// The matcher's halves, reached as the fuzz target reaches them.
#include "internal.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using OSCUtils::TOSCMessage;

bool Matches(const std::u16string& Pattern, const std::u16string& Address) {
    TOSCMessage Message(Pattern);
    return Message.MatchAddress(Address) != nullptr;
}

bool SegmentsMatch(const std::u16string& Pattern, const std::u16string& Address) {
    return OSCUtils::detail::MatchPatternBySegments(Pattern.data(), Pattern.size(), Address.data(), Address.size());
}

struct LongPathCase {
    const char* Name;
    std::u16string Pattern;
    std::u16string Address;
    bool Expected;
};

void PrintTo(const LongPathCase& Case, std::ostream* Out) { *Out << Case.Name; }

std::vector<LongPathCase> LongPathCases() {
    const std::u16string Bs(300, u'b');
    const std::u16string As(300, u'a');
    // Thirteen members that do not touch: more ranges than a short scan takes.
    const std::u16string Spread = u"acegikmoqsuwy";
    return {
        {"spread_set_member", u"*[" + Spread + u"]*", Bs + u"q", true},
        {"spread_set_gap", u"*[" + Spread + u"]*", Bs + u"r", false},
        {"spread_set_first_and_last", u"*[" + Spread + u"]z*", Bs + u"az", true},
        {"negated_spread_set", u"*[!b" + Spread + u"]*", Bs + u"r", true},
        {"negated_spread_set_no_other", u"*[!b" + Spread + u"]*", Bs, false},
        // Ranges are compared as unsigned code units.
        {"high_range_member", u"*[\u8000-\uFFFE" + Spread + u"]*", Bs + u"\uFFFE", true},
        {"high_range_above", u"*[\u8000-\uFFFE" + Spread + u"]*", Bs + u"\uFFFF", false},
        {"high_range_below", u"*[\u8000-\uFFFE" + Spread + u"]*", Bs + u"\u7FFF", false},
        // Touching ranges merge; the members in between stay members.
        {"merged_ranges", u"*[a-cd-f" + Spread + u"]x*", Bs + u"dx", true},
        {"merged_ranges_gap", u"*[a-cd-fhj" + Spread + u"]x*", Bs + u"hx", true},
        // "-" before the "]" is a member; a reversed range holds nothing but
        // its ends as members.
        {"dash_member", u"*[" + Spread + u"-]x*", Bs + u"-x", true},
        {"reversed_range_inside", u"*[z-a" + Spread + u"]x*", Bs + u"bx", false},
        {"reversed_range_end", u"*[z-a" + Spread + u"]x*", Bs + u"zx", true},
        // A set in a segment with a list, matched far beyond the first
        // stretch of the address that the search looks at.
        {"list_segment_far", u"*{x,}[" + Spread + u"]c*", Bs + u"qc", true},
        {"list_segment_never", u"*{x,}[" + Spread + u"]c*", Bs + u"rc", false},
        {"list_segment_at_end", u"*{x,y}[" + Spread + u"]", Bs + u"yq", true},
        // Runs of "?" in a fixed segment.
        {"questions_then_b", u"*???b*", As + u"xyzb", true},
        {"questions_need_room", u"*???b*", u"b" + As, false},
        {"questions_at_the_end", u"*???b", As + u"b", true},
    };
}

class LongPath : public ::testing::TestWithParam<LongPathCase> {};

TEST_P(LongPath, MatchesAsTheRulesSay) {
    const LongPathCase& Case = GetParam();
    EXPECT_EQ(Matches(Case.Pattern, Case.Address), Case.Expected);
}

INSTANTIATE_TEST_SUITE_P(Matching, LongPath, ::testing::ValuesIn(LongPathCases()), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Word boundaries.

std::u16string Run(std::size_t Count, char16_t Unit) { return std::u16string(Count, Unit); }

// Units U, U + 1, ..., Count of them.
std::u16string Units(char16_t First, std::size_t Count) {
    std::u16string Out;
    for (std::size_t I = 0; I < Count; ++I) Out += static_cast<char16_t>(First + I);
    return Out;
}

struct BoundaryShape {
    const char* Name;
    std::u16string (*Pattern)(std::size_t L);
    std::u16string (*Address)(std::size_t L);
    bool Expected;
};

const BoundaryShape kBoundaryShapes[] = {
    // A segment of literals as long as the address, the whole pattern.
    {"literal_run", [](std::size_t L) { return Run(L, u'a'); }, [](std::size_t L) { return Run(L, u'a'); }, true},
    {"literal_run_last_unit_differs", [](std::size_t L) { return Run(L - 1, u'a') + u"b"; },
     [](std::size_t L) { return Run(L, u'a'); }, false},
    {"literal_run_one_short", [](std::size_t L) { return Run(L, u'a'); },
     [](std::size_t L) { return Run(L - 1, u'a'); }, false},
    // A run of "?" moves every position on by L at once.
    {"questions_after_star", [](std::size_t L) { return u"*" + Run(L, u'?') + u"b"; },
     [](std::size_t L) { return Run(L, u'a') + u"b"; }, true},
    {"questions_after_star_no_room", [](std::size_t L) { return u"*" + Run(L, u'?') + u"b"; },
     [](std::size_t L) { return Run(L - 1, u'a') + u"b"; }, false},
    {"questions_in_the_middle", [](std::size_t L) { return u"a*b" + Run(L, u'?') + u"c*"; },
     [](std::size_t L) { return u"ab" + Run(L, u'b') + u"c"; }, true},
    // A middle segment whose first end lies in the last word.
    {"first_end_past_boundary", [](std::size_t) { return std::u16string(u"*b*c"); },
     [](std::size_t L) { return Run(L, u'a') + u"bc"; }, true},
    // A unit held at one position, then a run across the boundary.
    {"rare_unit_then_run", [](std::size_t L) { return u"*b" + Run(L, u'a') + u"*"; },
     [](std::size_t L) { return u"aaab" + Run(L, u'a'); }, true},
    {"rare_unit_then_run_short", [](std::size_t L) { return u"*b" + Run(L, u'a') + u"*"; },
     [](std::size_t L) { return u"aaab" + Run(L - 1, u'a'); }, false},
    // A unit held once a word, stepped from a start at position 0.
    {"unit_every_word", [](std::size_t L) { return u"c" + Run(L - 1, u'?') + u"c" + Run(L - 1, u'?') + u"c*"; },
     [](std::size_t L) { return u"c" + Run(L - 1, u'a') + u"c" + Run(L - 1, u'a') + u"ca"; }, true},
    {"unit_every_word_missing", [](std::size_t L) { return u"c" + Run(L - 1, u'?') + u"c" + Run(L - 1, u'?') + u"c*"; },
     [](std::size_t L) { return u"c" + Run(L - 1, u'a') + u"b" + Run(L - 1, u'a') + u"ca"; }, false},
    // Sets on either side of a run of L.
    {"sets_around_run", [](std::size_t L) { return u"*[b-c]" + Run(L, u'a') + u"[!a]*"; },
     [](std::size_t L) { return u"x" + Run(L, u'b') + Run(L, u'a') + u"cx"; }, true},
    {"sets_around_run_one_more", [](std::size_t L) { return u"*[b-c]" + Run(L, u'a') + u"[!a]*"; },
     [](std::size_t L) { return u"x" + Run(L, u'c') + Run(L + 1, u'a') + u"ax"; }, false},
    // A set of two units, one held everywhere and one at a single place.
    {"set_of_common_and_rare", [](std::size_t L) { return Run(L, u'?') + u"[ac]" + Run(L, u'?') + u"[bc]"; },
     [](std::size_t L) { return Run(L, u'b') + u"c" + Run(L, u'a') + u"b"; }, true},
    // A negated set at the very end.
    {"negated_set_last", [](std::size_t) { return std::u16string(u"*[!a]"); },
     [](std::size_t L) { return Run(L, u'a') + u"b"; }, true},
    {"negated_set_last_no_other", [](std::size_t) { return std::u16string(u"*[!a]"); },
     [](std::size_t L) { return Run(L + 1, u'a'); }, false},
    // A negated set of L distinct units: the address holds only members but
    // for its last unit.
    {"long_negated_set", [](std::size_t L) { return u"*[!" + Units(0x100, L) + u"]"; },
     [](std::size_t L) { return Units(0x100, L) + u"z"; }, true},
    {"long_negated_set_all_members", [](std::size_t L) { return u"*[!" + Units(0x100, L) + u"]"; },
     [](std::size_t L) { return Units(0x100, L) + Units(0x100, 1); }, false},
    // Alternatives that cross the boundary and share their first L units.
    {"list_alternatives_cross", [](std::size_t L) { return u"*{" + Run(L, u'a') + u"b," + Run(L, u'a') + u"c}d"; },
     [](std::size_t L) { return u"x" + Run(L, u'a') + u"cd"; }, true},
    {"list_alternatives_cross_neither",
     [](std::size_t L) { return u"*{" + Run(L, u'a') + u"b," + Run(L, u'a') + u"c}d"; },
     [](std::size_t L) { return u"x" + Run(L, u'a') + u"dd"; }, false},
    {"list_alternatives_prefixes",
     [](std::size_t L) { return u"{" + Run(L, u'a') + u"," + Run(L - 1, u'a') + u"b,a}b"; },
     [](std::size_t L) { return Run(L - 1, u'a') + u"bb"; }, true},
    // Alternatives with common starts inside common starts: each resumes
    // from the positions saved at the depth it shares.
    {"list_nested_starts", [](std::size_t L) { return Run(L, u'?') + u"{aab,aac,ab}"; },
     [](std::size_t L) { return Run(L, u'z') + u"aac"; }, true},
    {"list_nested_starts_shorter", [](std::size_t L) { return Run(L, u'?') + u"{aab,aac,ab}"; },
     [](std::size_t L) { return Run(L, u'z') + u"ac"; }, false},
    // A list whose alternatives die before the depth they save for the next
    // ones: those resume from no positions, not from a list before.
    {"list_dies_before_its_save", [](std::size_t L) { return Run(L, u'?') + u"{aax,aay}{bbc,bbx,w}q*"; },
     [](std::size_t L) { return Run(L, u'z') + u"aaxqzzz"; }, false},
    // A list of alternatives of two lengths, then more than the short one
    // leaves room for.
    {"list_then_no_room", [](std::size_t L) { return u"{b," + Run(L, u'a') + u"}??*"; },
     [](std::size_t L) { return Run(L + 1, u'a'); }, false},
    {"list_then_room", [](std::size_t L) { return u"{b," + Run(L, u'a') + u"}??*"; },
     [](std::size_t L) { return Run(L + 2, u'a'); }, true},
    // A middle segment that can end at two places takes the first.
    {"middle_segment_first_end", [](std::size_t L) { return u"*{a,aa}*a" + Run(L, u'b'); },
     [](std::size_t L) { return u"aa" + Run(L, u'b'); }, true},
    // A set of three units, each held once, after a start at position L.
    {"set_of_three_rare_units", [](std::size_t L) { return Run(L, u'?') + u"[b-d]*"; },
     [](std::size_t L) { return Run(L, u'a') + u"b" + Run(60, u'a') + u"c" + Run(60, u'a') + u"d" + Run(60, u'a'); },
     true},
    // An empty alternative never matches at the end of the address.
    {"list_empty_alternative_before_end", [](std::size_t) { return std::u16string(u"*{,b}"); },
     [](std::size_t L) { return Run(L, u'a') + u"b"; }, true},
    {"list_empty_alternative_at_end", [](std::size_t) { return std::u16string(u"*{,b}"); },
     [](std::size_t L) { return Run(L, u'a'); }, false},
    {"list_empty_alternative_then_more", [](std::size_t L) { return u"a*{,b}" + Run(L, u'?'); },
     [](std::size_t L) { return u"a" + Run(L, u'c'); }, true},
};

struct BoundaryCase {
    std::string Name;
    std::u16string Pattern;
    std::u16string Address;
    bool Expected;
};

void PrintTo(const BoundaryCase& Case, std::ostream* Out) { *Out << Case.Name; }

std::vector<BoundaryCase> BoundaryCases() {
    std::vector<BoundaryCase> Cases;
    for (const BoundaryShape& Shape : kBoundaryShapes)
        for (std::size_t L : {63, 64, 65, 127, 128, 129})
            Cases.push_back({std::string(Shape.Name) + "_" + std::to_string(L), Shape.Pattern(L), Shape.Address(L),
                             Shape.Expected});
    return Cases;
}

class WordBoundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(WordBoundary, MatchesAsTheRulesSay) {
    const BoundaryCase& Case = GetParam();
    EXPECT_EQ(SegmentsMatch(Case.Pattern, Case.Address), Case.Expected);
    EXPECT_EQ(Matches(Case.Pattern, Case.Address), Case.Expected);
    // The cases mean what their names say.
    EXPECT_EQ(OSCReference::ReferenceMatch(Case.Pattern, Case.Address), Case.Expected);
}

INSTANTIATE_TEST_SUITE_P(Matching, WordBoundary, ::testing::ValuesIn(BoundaryCases()), testnames::TCaseName());

}  // namespace
