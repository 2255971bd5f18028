// Matching through the paths that only long inputs reach: the quick walk of
// the rules gives up after a bounded number of steps, and the segment search
// then decides, testing long character sets through their sorted ranges and
// searching a segment with a list over the rest of the address at once. Each
// case puts 300 code units in front of what decides, so that the quick walk
// runs out of steps first.
#include "OSCUtils.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using OSCUtils::TOSCMessage;

bool Matches(const std::u16string& Pattern, const std::u16string& Address) {
    TOSCMessage Message(Pattern);
    return Message.MatchAddress(Address) != nullptr;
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

INSTANTIATE_TEST_SUITE_P(Matching, LongPath, ::testing::ValuesIn(LongPathCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
