// Address pattern matching: the example table, the rules' odd corners, a
// randomized comparison with a direct transcription of the recursive rules,
// long patterns, received patterns matched as their bytes, and the matching
// protocol of packet trees.
#include "OSCUtils.h"
#include "ReferenceMatcher.h"
#include "test_support.h"

// The matcher's halves, reached as the fuzz target reaches them.
#include "internal.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace OSCUtils;
using osctest::U16;

namespace {

// Reaches the protected matcher.
struct Matcher : TOSCPacket {
    using TOSCPacket::PatternMatches;
};

bool Matches(const std::u16string& Pattern, const std::u16string& Address) {
    return Matcher::PatternMatches(Pattern, Address);
}

bool SegmentsMatch(const std::u16string& Pattern, const std::u16string& Address) {
    return OSCUtils::detail::MatchPatternBySegments(Pattern.data(), Pattern.size(), Address.data(), Address.size());
}

// A received pattern, given as its bytes: the matcher and its two halves.
const std::uint8_t* PatternData(std::string_view Pattern) {
    return reinterpret_cast<const std::uint8_t*>(Pattern.data());
}

bool BytesMatch(std::string_view Pattern, const std::u16string& Address) {
    return OSCUtils::detail::MatchPattern(PatternData(Pattern), Pattern.size(), Address.data(), Address.size());
}

bool BytesSegmentsMatch(std::string_view Pattern, const std::u16string& Address) {
    return OSCUtils::detail::MatchPatternBySegments(PatternData(Pattern), Pattern.size(), Address.data(),
                                                    Address.size());
}

int BytesQuickMatch(std::string_view Pattern, const std::u16string& Address) {
    return OSCUtils::detail::QuickMatchPattern(PatternData(Pattern), Pattern.size(), Address.data(), Address.size());
}

int QuickMatch(const std::u16string& Pattern, const std::u16string& Address) {
    return OSCUtils::detail::QuickMatchPattern(Pattern.data(), Pattern.size(), Address.data(), Address.size());
}

// The text that the packet objects read received bytes as.
std::u16string AsciiText(std::string_view Bytes) {
    std::u16string Text;
    for (const char C : Bytes) Text += OSCUtils::detail::AsciiUnit(static_cast<std::uint8_t>(C));
    return Text;
}

struct MatchCase {
    const char* Pattern;
    const char* Address;
    bool Expected;
};

void PrintTo(const MatchCase& Case, std::ostream* Out) {
    *Out << '"' << Case.Pattern << "\" vs \"" << Case.Address << '"';
}

// A pattern or address spelled out for a test name: "/{a,b}" is
// _ListaCommabEnd, "*" Star, "?" Any, "[" Set, "!" Not.
std::string Spelled(const char* Text) {
    std::string Name;
    for (const char* C = Text; *C; ++C) {
        switch (*C) {
            case '*': Name += "Star"; break;
            case '?': Name += "Any"; break;
            case '[': Name += "Set"; break;
            case '{': Name += "List"; break;
            case ']': Name += "SetEnd"; break;
            case '}': Name += "ListEnd"; break;
            case '!': Name += "Not"; break;
            default: Name += testnames::NamePart(std::string_view(C, 1)); break;
        }
    }
    return Name.empty() ? "Empty" : Name;
}

const auto kMatchCaseName =
    testnames::NameBy([](const MatchCase& C) { return Spelled(C.Pattern) + "_vs_" + Spelled(C.Address); });

class PatternTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PatternTable, MatchesAsTheRulesSay) {
    const MatchCase& Case = GetParam();
    EXPECT_EQ(Matches(U16(Case.Pattern), U16(Case.Address)), Case.Expected);
    // The transcription of the rules agrees, so the randomized comparison
    // below checks against the right thing.
    const std::u16string P = U16(Case.Pattern), T = U16(Case.Address);
    EXPECT_EQ(OSCReference::ReferenceMatch(P, T), Case.Expected);
    // The same pattern received as bytes.
    EXPECT_EQ(BytesMatch(Case.Pattern, T), Case.Expected);
    EXPECT_EQ(BytesSegmentsMatch(Case.Pattern, T), Case.Expected);
}

const MatchCase kExamples[] = {
    {"", "", true},
    {"/a", "", false},
    {"*", "", true},
    {"*?", "", false},
    {"/*", "/", true},
    {"/foo/*", "/foo/bar/baz", true},
    {"/*/x", "/a/b/x", true},
    {"/foo", "/foo/bar", false},
    {"/foo", "/Foo", false},
    {"/foo", "*", false},
    {"/f?o", "/foo", true},
    {"/f?o", "/fo", false},
    {"/?", "//", true},
    {"/[abc]", "/b", true},
    {"/[abc]", "/d", false},
    {"/[abc]", "/[", false},
    {"/[!abc]", "/d", true},
    {"/[!abc]", "/a", false},
    {"/[!abc]", "/!", true},
    {"/[a-c]", "/b", true},
    {"/[a-c]", "/-", true},
    {"/[c-a]", "/b", false},
    {"/[c-a]", "/c", true},
    {"/[a-c-e]", "/d", true},
    {"/[A-]", "/B", false},
    {"/[A-]", "/-", true},
    {"/[-z]", "/y", false},
    {"/[]", "/x", false},
    {"/[!]", "/x", true},
    {"/[abc", "/a", false},
    {"/[!abc", "/x", false},
    {"/{foo,bar}", "/bar", true},
    {"/{foo,bar}", "/baz", false},
    {"/{foo,bar}baz", "/baz", false},
    {"/{foo,bar}baz", "/barbaz", true},
    {"/{fo,foo}", "/foo", true},
    {"/{,foo}x", "/x", true},
    {"/{foo,}", "/", false},
    {"/{foo", "/foo", false},
    {"/{a*,b}", "/a*", true},
    {"/{a*,b}", "/ab", false},
    {"/{a{b,c}", "/a{b", true},
    {"/a}", "/a}", false},
    {"/a,b", "/a,b", true},
    {"/{a,b}/[0-9]*", "/b/42x", true},
};
INSTANTIATE_TEST_SUITE_P(Examples, PatternTable, ::testing::ValuesIn(kExamples), kMatchCaseName);

// Corners of the rules beyond the examples: stars at the end, lists at the
// end of the address, sets with odd bodies, the upper end and "-" of a range
// as plain members, "/" with no special role.
const MatchCase kCorners[] = {
    {"*", "/anything/at/all", true},
    {"**", "", true},
    {"a**", "a", true},
    {"a*b*", "ab", true},
    {"*b", "aab", true},
    {"*b", "aba", false},
    {"*{,a}", "", false},
    {"*{,a}", "b", false},
    {"*{,a}", "ba", true},
    {"{,a}*", "", false},
    {"{,a}*", "x", true},
    {"{,}", "", false},
    {"{}", "", false},
    {"{}x", "x", true},
    {"*{}*", "x", true},
    {"*{}*", "", false},
    {"x{,}", "x", false},
    {"a*{b,bc}d", "abcd", true},
    {"a*{bc,b}", "abc", true},
    {"*{ab,a}c", "xabc", true},
    {"*{a,ab}*c", "ab", false},
    {"*[", "[", false},
    {"[", "[", false},
    {"[!", "!", false},
    {"[]]", "]", false},
    {"[!]]", "a]", false},
    {"[!]a", "ba", true},
    {"[a-]", "]", false},
    {"[a-c]", "c", true},
    {"[a-c]", "d", false},
    {"[-]", "-", true},
    {"[--]", "-", true},
    {"[a--]", "b", false},
    {"[*]", "*", true},
    {"[*]", "x", false},
    {"[{]", "{", true},
    {"[}]", "}", true},
    {"[?]", "a", false},
    {"[z-a-c]", "b", true},
    {"]", "]", false},
    {"}", "}", false},
    {"*]", "x]", false},
    {"*}*", "}", false},
    {"{a,b}", "a", true},
    {"{a,b}", "", false},
    {"{a}}", "a}", false},
    {"{[a,b]}", "[a", true},
    {"{[a,b]}", "b]", true},
    {"{?}", "x", false},
    {"{?}", "?", true},
    {"\\*", "\\x", true},
    {"a/b", "a/b", true},
    {"a*/b", "a/x/b", true},
    {"?*?", "a", false},
    {"?*?", "ab", true},
    // A segment between stars must end as early as it can.
    {"*{a,ab}*b", "ab", true},
    {"a*{b,bc}*c", "abc", true},
    {"*{ab,a}b*", "ab", true},
    {"*[ab]{,b}*b", "ab", true},
};
INSTANTIATE_TEST_SUITE_P(Corners, PatternTable, ::testing::ValuesIn(kCorners), kMatchCaseName);

TEST(PatternMatching, ComparesCodeUnitsExactly) {
    EXPECT_TRUE(Matches(u"/caf\u00e9", u"/caf\u00e9"));
    EXPECT_FALSE(Matches(u"/caf\u00e9", u"/cafe\u0301"));
    // Set ranges compare code units as unsigned numbers.
    EXPECT_TRUE(Matches(u"/[a-\uffff]", u"/\u8000"));
    EXPECT_FALSE(Matches(u"/[\u8000-\uffff]", u"/a"));
    // A surrogate pair is two code units for "?".
    EXPECT_FALSE(Matches(u"/?", u"/\U0001F600"));
    EXPECT_TRUE(Matches(u"/??", u"/\U0001F600"));
}

// Random patterns and addresses over a small alphabet that holds every
// special character, compared with the transcription of the rules.
TEST(PatternMatching, AgreesWithTheRecursiveRules) {
    const std::u16string PatternAlphabet = u"ab/*?[]{},!-";
    const std::u16string AddressAlphabet = u"ab/*?[]{},!-";
    std::mt19937 Random(20240611);
    auto RandomText = [&](const std::u16string& Alphabet, std::size_t MaxLength, std::size_t Bias) {
        std::uniform_int_distribution<std::size_t> LengthOf(0, MaxLength);
        // Half of the characters come from the first Bias ones ("ab/"), so
        // that literals line up often enough to make matches.
        std::uniform_int_distribution<std::size_t> Any(0, Alphabet.size() - 1);
        std::uniform_int_distribution<std::size_t> Common(0, Bias - 1);
        std::bernoulli_distribution Pick;
        std::u16string Text(LengthOf(Random), u' ');
        for (auto& C : Text) C = Alphabet[Pick(Random) ? Common(Random) : Any(Random)];
        return Text;
    };
    int Agreements = 0, MatchCount = 0;
    for (int I = 0; I < 300000; ++I) {
        const std::u16string P = RandomText(PatternAlphabet, 9, 3);
        const std::u16string T = RandomText(AddressAlphabet, 7, 2);
        const bool Expected = OSCReference::ReferenceMatch(P, T);
        const bool Actual = Matches(P, T);
        ASSERT_EQ(Actual, Expected) << "pattern \"" << osctest::Narrow(P) << "\" address \"" << osctest::Narrow(T)
                                    << '"';
        ++Agreements;
        MatchCount += Expected;
    }
    // The sample must hold matches as well as failures to mean anything.
    EXPECT_GT(MatchCount, 3000);
    EXPECT_GT(Agreements - MatchCount, 3000);
}

// Random patterns built from whole tokens (longer lists with several and
// empty alternatives, sets with ranges and negation, runs of stars), so that
// the segments are longer than the character-level sample above makes them.
TEST(PatternMatching, AgreesWithTheRulesOnTokenPatterns) {
    std::mt19937 Random(77);
    auto Below = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(Random); };
    auto Letters = [&](int MaxLength, const char16_t* Alphabet, int Size) {
        std::u16string Out(static_cast<std::size_t>(Below(MaxLength + 1)), u' ');
        for (auto& C : Out) C = Alphabet[Below(Size)];
        return Out;
    };
    auto Token = [&]() -> std::u16string {
        switch (Below(12)) {
            case 0:
            case 1: return Letters(3, u"ab/", 3);
            case 2: return u"?";
            case 3:
            case 8:
            case 9: return std::u16string(static_cast<std::size_t>(1 + Below(2)), u'*');
            case 4:
            case 5: {
                std::u16string Set = u"[";
                if (Below(3) == 0) Set += u'!';
                Set += Letters(3, u"ab-!", 4);
                if (Below(8) != 0) Set += u']';
                return Set;
            }
            case 6: return Below(2) ? u"]" : u"}";
            default: {
                std::u16string List = u"{";
                const int Count = Below(5);
                for (int K = 0; K < Count; ++K) {
                    if (K) List += u',';
                    List += Letters(3, u"aab*?[", 6);
                }
                if (Below(10) != 0) List += u'}';
                return List;
            }
        }
    };
    int Matched = 0;
    for (int I = 0; I < 100000; ++I) {
        std::u16string P;
        const int Tokens = 1 + Below(6);
        for (int K = 0; K < Tokens; ++K) P += Token();
        // Stray "]" and "}" kill most patterns; keep them rare.
        if (Below(4) != 0)
            P.erase(std::remove_if(P.begin(), P.end(),
                                   [&](char16_t C) { return (C == u']' || C == u'}') && Below(6) == 0; }),
                    P.end());
        const std::u16string T = Letters(10, u"aab/", 4);
        const bool Expected = OSCReference::ReferenceMatch(P, T);
        Matched += Expected;
        ASSERT_EQ(Matches(P, T), Expected)
            << "pattern \"" << osctest::Narrow(P) << "\" address \"" << osctest::Narrow(T) << '"';
    }
    EXPECT_GT(Matched, 2000);
}

// Addresses longer than a machine word of positions, where segments with
// lists are searched in growing windows and may end far from where the
// search starts.
TEST(PatternMatching, AgreesWithTheRulesOnLongAddresses) {
    std::mt19937 Random(4242);
    auto Below = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(Random); };
    const std::u16string Segments[] = {u"{ab,abb,}b", u"[!a]{a,ba}",       u"{aab,b}?",     u"a{,b}{b,}a",
                                       u"{bbb,ab}b",  u"b[ab]{a,aa,aaa}b", u"{a}{b}{ab,ba}"};
    int Matched = 0;
    for (int I = 0; I < 150; ++I) {
        std::u16string P = Below(2) ? u"*" : u"";
        P += Segments[Below(7)];
        P += u"*";
        P += Segments[Below(7)];
        if (Below(2)) P += u"*";
        // Mostly "a", so that the segments find their matches late.
        std::u16string T(static_cast<std::size_t>(70 + Below(100)), u'a');
        for (auto& C : T)
            if (Below(12) == 0) C = u'b';
        const bool Expected = OSCReference::ReferenceMatch(P, T);
        Matched += Expected;
        ASSERT_EQ(Matches(P, T), Expected)
            << "pattern \"" << osctest::Narrow(P) << "\" address \"" << osctest::Narrow(T) << '"';
    }
    EXPECT_GT(Matched, 20);
    EXPECT_LT(Matched, 130);
}

// The segment search on its own, with addresses of one to four machine words
// of positions and patterns of whole tokens as long as that: runs of "?" and
// of literals, sets and lists that span word boundaries, alternatives that
// share long starts. Compared with the transcription of the rules.
TEST(PatternMatching, SegmentSearchAgreesWithTheRulesAcrossWords) {
    std::mt19937 Random(9001);
    auto Below = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(Random); };
    // Long runs of one unit, so that literal runs and alternatives find
    // their matches at many positions.
    auto Address = [&]() {
        std::u16string Out;
        const std::size_t Length = static_cast<std::size_t>(40 + Below(230));
        while (Out.size() < Length)
            Out += std::u16string(static_cast<std::size_t>(1 + Below(Below(2) ? 4 : 90)), u"aabcd"[Below(5)]);
        Out.resize(Length);
        return Out;
    };
    auto Letters = [&](int Most) {
        std::u16string Out(static_cast<std::size_t>(1 + Below(Most)), u'a');
        for (auto& C : Out)
            if (Below(6) == 0) C = u"bcd"[Below(3)];
        return Out;
    };
    auto Token = [&]() -> std::u16string {
        switch (Below(9)) {
            case 0:
            case 1: return Letters(Below(3) ? 4 : 80);
            case 2: return std::u16string(static_cast<std::size_t>(1 + Below(Below(2) ? 3 : 80)), u'?');
            case 3:
            case 4: {
                static const char16_t* const kSets[] = {u"[ab]",  u"[!a]", u"[b-d]", u"[!b-c]",
                                                        u"[a-a]", u"[ad]", u"[!]",   u"[c-a]"};
                return kSets[Below(8)];
            }
            case 5: return u"*";
            default: {
                // Alternatives often share a start.
                const std::u16string Start = Letters(Below(2) ? 3 : 70);
                std::u16string List = u"{";
                for (int K = Below(5); K >= 0; --K) {
                    List += Below(3)
                                ? Start.substr(0, static_cast<std::size_t>(Below(static_cast<int>(Start.size()) + 1)))
                                : u"";
                    if (Below(2)) List += Letters(3);
                    if (K) List += u',';
                }
                return List + u"}";
            }
        }
    };
    int Matched = 0;
    for (int I = 0; I < 3000; ++I) {
        const std::u16string T = Address();
        std::u16string P;
        for (int K = 1 + Below(7); K > 0; --K) P += Token();
        // Half of the patterns are cut from the address, so that they match.
        if (Below(2)) {
            const std::size_t From = static_cast<std::size_t>(Below(static_cast<int>(T.size())));
            P = (Below(2) ? u"*" : u"") + T.substr(From, static_cast<std::size_t>(Below(120)));
            for (auto& C : P)
                if (Below(10) == 0) C = u"?*"[Below(2)];
            if (Below(2)) P += u"*";
        }
        const bool Expected = OSCReference::ReferenceMatch(P, T);
        Matched += Expected;
        ASSERT_EQ(SegmentsMatch(P, T), Expected)
            << "pattern \"" << osctest::Narrow(P) << "\" address \"" << osctest::Narrow(T) << '"';
        ASSERT_EQ(Matches(P, T), Expected);
    }
    EXPECT_GT(Matched, 300);
    EXPECT_LT(Matched, 2700);
}

// Exhaustive over every pattern up to length 5 from a list-heavy alphabet,
// against every address up to length 4 over "ab,".
TEST(PatternMatching, AgreesWithTheRulesOnEveryShortList) {
    const std::u16string PatternAlphabet = u"a*{},[";
    const std::u16string AddressAlphabet = u"ab,";
    std::vector<std::u16string> Patterns{u""}, Addresses{u""};
    for (std::size_t Begin = 0, Length = 1; Length <= 5; ++Length) {
        const std::size_t End = Patterns.size();
        for (std::size_t K = Begin; K < End; ++K)
            for (char16_t C : PatternAlphabet) Patterns.push_back(Patterns[K] + C);
        Begin = End;
    }
    for (std::size_t Begin = 0, Length = 1; Length <= 4; ++Length) {
        const std::size_t End = Addresses.size();
        for (std::size_t K = Begin; K < End; ++K)
            for (char16_t C : AddressAlphabet) Addresses.push_back(Addresses[K] + C);
        Begin = End;
    }
    for (const auto& P : Patterns)
        for (const auto& T : Addresses)
            ASSERT_EQ(Matches(P, T), OSCReference::ReferenceMatch(P, T))
                << "pattern \"" << osctest::Narrow(P) << "\" address \"" << osctest::Narrow(T) << '"';
}

// Long inputs (8192 code units) of the shapes that make naive backtracking
// explode. The results are known by construction; these must simply finish.
struct LongCase {
    const char* Name;
    std::u16string Pattern;
    std::u16string Address;
    bool Expected;
};

std::u16string Repeat(const std::u16string& Piece, std::size_t Length) {
    std::u16string Out;
    while (Out.size() + Piece.size() <= Length) Out += Piece;
    return Out;
}

std::vector<LongCase> LongCases() {
    const std::size_t N = 8192;
    const std::u16string As(N, u'a');
    std::vector<LongCase> Cases;
    Cases.push_back({"stars_then_b", Repeat(u"*a", N - 2) + u"*b", As, false});
    Cases.push_back({"stars_all_a", Repeat(u"*a", N), As, true});
    Cases.push_back({"question_stars", Repeat(u"*?", N), As, true});
    Cases.push_back({"long_literal_after_star", u"*" + std::u16string(4094, u'a') + u"b*", As, false});
    Cases.push_back({"long_literal_suffix", u"*" + std::u16string(N - 2, u'a') + u"b", As, false});
    Cases.push_back({"sets", Repeat(u"*[a-c]", N), As, true});
    Cases.push_back({"negated_sets", Repeat(u"*[!b]", N - 1) + u"b", As, false});
    Cases.push_back({"lists", Repeat(u"*{a,aa}", N), As, true});
    Cases.push_back({"lists_then_b", Repeat(u"*{a,aa,}", N - 2) + u"*b", As, false});
    Cases.push_back({"one_wide_list", u"*{" + Repeat(u"a,", N - 5) + u"a}b", As, false});
    Cases.push_back({"list_then_literals", u"*{a}" + std::u16string(N - 6, u'a') + u"b*", As, false});
    Cases.push_back({"nested_looking_lists", Repeat(u"{a{", N), As, false});
    Cases.push_back({"unclosed_sets", Repeat(u"*[", N), As, false});
    Cases.push_back({"exact_sets", Repeat(u"[!b]", 4 * N), std::u16string(N, u'a'), true});
    // No star: one start, so every position has to be carried exactly from
    // one step to the next (1365 lists cover 1365 to 2730 units).
    Cases.push_back({"exact_lists", Repeat(u"{aa,a}", N), std::u16string(2000, u'a'), true});
    Cases.push_back({"exact_lists_longest", Repeat(u"{aa,a}", N), std::u16string(2730, u'a'), true});
    Cases.push_back({"exact_lists_too_long", Repeat(u"{aa,a}", N), std::u16string(2731, u'a'), false});
    std::u16string OneB(1000, u'a');
    OneB[700] = u'b';
    Cases.push_back({"exact_lists_one_b", Repeat(u"{a,b}", 5000), OneB, true});
    Cases.push_back({"exact_lists_empty", Repeat(u"{,a}", N), std::u16string(2047, u'a'), true});
    Cases.push_back({"suffix_lists", u"*b" + Repeat(u"{a,aa}", 3000), u"ab" + std::u16string(999, u'a'), true});
    // What decides is the last unit of the address.
    Cases.push_back({"last_unit_differs", std::u16string(N - 1, u'a') + u"b", As, false});
    Cases.push_back(
        {"last_unit_after_star", u"*[a-c]" + std::u16string(N - 100, u'a') + u"d", As.substr(1) + u"d", true});
    Cases.push_back(
        {"last_unit_after_star_differs", u"*[a-c]" + std::u16string(N - 100, u'a') + u"d", As.substr(1) + u"e", false});
    Cases.push_back({"questions_last_unit", u"*" + std::u16string(N - 3, u'?') + u"bc", As.substr(2) + u"bc", true});
    Cases.push_back({"list_last_unit", u"a*" + Repeat(u"{a,}", 4000) + u"{b,c}", As.substr(1) + u"c", true});
    Cases.push_back({"list_last_unit_differs", u"a*" + Repeat(u"{a,}", 4000) + u"{b,c}", As, false});
    // Negated sets of thousands of distinct units, which the address holds
    // but for its last unit (or not even there).
    std::u16string Distinct;
    for (std::size_t I = 0; I < N - 1; ++I) Distinct += static_cast<char16_t>(0x100 + (I * 4099) % (N - 1));
    Cases.push_back(
        {"long_negated_set_last", u"*[!" + Distinct.substr(0, N - 8) + u"]", Distinct.substr(0, N - 8) + u"z", true});
    Cases.push_back({"long_negated_set_none", u"*[!" + Distinct.substr(0, N - 8) + u"]",
                     Distinct.substr(0, N - 8) + Distinct.substr(0, 1), false});
    Cases.push_back({"long_sets_each_unit", Repeat(u"[!a]", 4 * 2000), Distinct.substr(0, 2000), true});
    // Alternatives with long common starts.
    std::u16string Shared = u"*{";
    for (char16_t U = 0x100; U < 0x100 + 60; ++U) Shared += std::u16string(120, u'a') + U + u',';
    Cases.push_back({"shared_starts", Shared + u"z}!", As.substr(3) + u"zy!", false});
    Cases.push_back({"shared_starts_match", Shared + u"z}!", As.substr(130) + u"\u0120!", true});
    return Cases;
}

void PrintTo(const LongCase& Case, std::ostream* Out) { *Out << Case.Name; }

class LongPattern : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongPattern, Finishes) {
    const LongCase& Case = GetParam();
    EXPECT_EQ(Matches(Case.Pattern, Case.Address), Case.Expected);
    EXPECT_EQ(SegmentsMatch(Case.Pattern, Case.Address), Case.Expected);
    // Received as bytes, when the pattern can be.
    if (std::all_of(Case.Pattern.begin(), Case.Pattern.end(), [](char16_t C) { return C < 0x80; })) {
        const std::string Bytes(Case.Pattern.begin(), Case.Pattern.end());
        EXPECT_EQ(BytesMatch(Bytes, Case.Address), Case.Expected);
        EXPECT_EQ(BytesSegmentsMatch(Bytes, Case.Address), Case.Expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Long, LongPattern, ::testing::ValuesIn(LongCases()), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Received patterns, matched as the bytes they arrived as: each byte is a
// US-ASCII unit, and a byte above 127 is U+FFFD, never its Latin-1 letter,
// in literals, sets, ranges and lists alike.

struct TByteCase {
    std::string Name;
    std::string Pattern;  // the received bytes
    std::u16string Address;
    bool Expected;
};

void PrintTo(const TByteCase& Case, std::ostream* Out) { *Out << Case.Name; }

std::string RepeatBytes(std::string_view Piece, std::size_t Count) {
    std::string Out;
    for (std::size_t K = 0; K < Count; ++K) Out += Piece;
    return Out;
}

std::vector<TByteCase> ByteCases() {
    const std::u16string Replacements(300, u'\uFFFD');
    std::vector<TByteCase> Cases = {
        {"Empty", "", u"", true},
        {"EmptyAgainstText", "", u"/", false},
        {"StarAgainstEmpty", "*", u"", true},
        {"Utf8LetterIsTwoReplacements", "/caf\xC3\xA9", u"/caf\uFFFD\uFFFD", true},
        {"Utf8LetterIsNotItsLetter", "/caf\xC3\xA9", u"/caf\u00E9", false},
        {"Latin1ByteIsNotItsLetter", "/caf\xE9", u"/caf\u00E9", false},
        {"HighByteAfterStar", "/*\xFF", u"/ab\uFFFD", true},
        {"HighByteAfterStarNotItsLetter", "/*\xFF", u"/ab\u00FF", false},
        {"StarRunsAroundHighByte", "/**\x80**", u"/x\uFFFDy", true},
        {"AnyThenHighByte", "/?\x80", u"/\u00E9\uFFFD", true},
        {"SetOfHighByte", "/[\xE9]", u"/\uFFFD", true},
        {"SetOfHighByteNotItsLetter", "/[\xE9]", u"/\u00E9", false},
        {"NegatedSetOfHighByte", "/[!\x80]", u"/\uFFFD", false},
        {"NegatedSetOfHighByteOtherUnit", "/[!\x80]", u"/\u0080", true},
        // A range ends at U+FFFD, not at the byte's value.
        {"RangeUpToHighByte", "/[a-\xFF]", u"/\u0100", true},
        {"RangeUpToHighByteEnds", "/[a-\xFF]", u"/\uFFFE", false},
        {"RangeOfHighBytesIsOneUnit", "/[\x80-\xFF]", u"/\u00E9", false},
        {"ListOfHighBytes", "/{\xC3\xA9,x}", u"/\uFFFD\uFFFD", true},
        {"ListOfHighBytesTooShort", "/{\xC3\xA9,x}/", u"/\uFFFD/", false},
        // Lists after a star, whose alternatives differ only in their high
        // bytes: alike as units, whatever order the bytes sort in.
        {"ListAfterStar", "*{\x80z,\x81y}q", u"x\uFFFDyq", true},
        {"ListAfterStarOtherAlternative", "*{\x80z,\x81y}q", u"x\uFFFDzq", true},
        {"ListAfterStarNotItsLetter", "*{\x80z,\x81y}q", u"x\u0081yq", false},
        {"ListAlternativesAlikeAsUnits", "*{\x80z,\x81y,\x80y}*q", u"\uFFFDyq", true},
        // Longer than any buffer kept on the stack.
        {"LongPlain", std::string("/").append(RepeatBytes("\xE9", 300)) + "*", u"/" + Replacements + u"tail", true},
        {"LongPlainLastDiffers", std::string("/").append(RepeatBytes("\xE9", 299)) + "x*",
         u"/" + Replacements + u"tail", false},
        {"LongSetsAfterStars", RepeatBytes("*[\x80-\xFF]", 60) + "b", Replacements + u"b", true},
        {"LongSetsAfterStarsNoB", RepeatBytes("*[\x80-\xFF]", 60) + "b", Replacements, false},
        {"LongListsAfterStars", RepeatBytes("*{\xE9,\xE9\xE9}", 100) + "b", Replacements + u"b", true},
        {"LongListsAfterStarsNoB", RepeatBytes("*{\xE9,\xE9\xE9}", 100) + "b", Replacements, false},
        {"LongListAlternatives", "*{" + RepeatBytes("\xE9", 200) + "," + RepeatBytes("\xE9", 150) + "a}!",
         Replacements.substr(0, 150) + u"a!", true},
    };
    return Cases;
}

class BytePattern : public ::testing::TestWithParam<TByteCase> {};

TEST_P(BytePattern, MatchesAsItsText) {
    const TByteCase& Case = GetParam();
    const std::u16string Text = AsciiText(Case.Pattern);
    EXPECT_EQ(Matches(Text, Case.Address), Case.Expected);  // the case is right
    EXPECT_EQ(BytesMatch(Case.Pattern, Case.Address), Case.Expected);
    EXPECT_EQ(BytesSegmentsMatch(Case.Pattern, Case.Address), Case.Expected);
    // The quick walk decides, or gives up, exactly as on the text.
    EXPECT_EQ(BytesQuickMatch(Case.Pattern, Case.Address), QuickMatch(Text, Case.Address));
}

INSTANTIATE_TEST_SUITE_P(Cases, BytePattern, ::testing::ValuesIn(ByteCases()), testnames::TCaseName());

TEST(BytePattern, LongCasesReachTheSegmentSearch) {
    // Else the long cases above would test the quick walk only.
    for (const TByteCase& Case : ByteCases()) {
        if (Case.Name.starts_with("LongSets") || Case.Name.starts_with("LongLists")) {
            EXPECT_EQ(BytesQuickMatch(Case.Pattern, Case.Address), -1) << Case.Name;
        }
    }
}

// Random byte patterns with high bytes among the pattern characters, against
// addresses that hold U+FFFD and the letters of those bytes: the byte entry
// and both its halves give what the transcription of the rules gives for
// the pattern's text.
TEST(PatternMatching, BytePatternsAgreeWithTheirText) {
    const std::string PatternBytes = "a\x80*/?[]{},!-b\xE9\xFF";
    const std::u16string AddressUnits = u"a\uFFFD/b-\u00E9\u0080\uFFFF";
    std::mt19937 Random(31337);
    auto Below = [&](std::size_t N) { return std::uniform_int_distribution<std::size_t>(0, N - 1)(Random); };
    // Half of the units come from the first three of the pattern's ("a",
    // a high byte, "*") and the first two of the address's, so that the
    // pattern matches often enough.
    auto Pick = [&](std::size_t Size, std::size_t Common) { return Below(2) ? Below(Common) : Below(Size); };
    int Matched = 0, MatchedHigh = 0;
    for (int I = 0; I < 100000; ++I) {
        std::string P(Below(10), ' ');
        for (char& C : P) C = PatternBytes[Pick(PatternBytes.size(), 3)];
        std::u16string T(Below(8), u' ');
        for (char16_t& C : T) C = AddressUnits[Pick(AddressUnits.size(), 2)];
        const std::u16string Text = AsciiText(P);
        const bool Expected = OSCReference::ReferenceMatch(Text, T);
        const int Quick = BytesQuickMatch(P, T);
        ASSERT_EQ(BytesMatch(P, T), Expected) << "pattern \"" << osctest::Narrow(Text) << '"';
        ASSERT_EQ(BytesSegmentsMatch(P, T), Expected) << "pattern \"" << osctest::Narrow(Text) << '"';
        ASSERT_EQ(Quick, QuickMatch(Text, T)) << "pattern \"" << osctest::Narrow(Text) << '"';
        Matched += Expected;
        MatchedHigh += Expected && Text.find(u'\uFFFD') != std::u16string::npos;
    }
    // Matches and failures both, and matches of patterns with high bytes.
    EXPECT_GT(Matched, 3000);
    EXPECT_LT(Matched, 97000);
    EXPECT_GT(MatchedHigh, 500);
}

// ---------------------------------------------------------------------------
// The matching protocol of packet trees.

std::unique_ptr<TOSCMessage> Message(const char* Address) { return std::make_unique<TOSCMessage>(U16(Address)); }

TEST(MatchProtocol, HandsOutEachMatchingMessageOnce) {
    TOSCBundle Bundle;
    Bundle.Add(Message("/a"));
    Bundle.Add(Message("/b"));
    Bundle.Add(Message("/a"));
    auto* First = static_cast<TOSCMessage*>(Bundle.Element(0));
    auto* Third = static_cast<TOSCMessage*>(Bundle.Element(2));
    EXPECT_EQ(Bundle.MatchAddress(u"/a"), First);
    EXPECT_EQ(Bundle.MatchAddress(u"/a"), Third);
    EXPECT_EQ(Bundle.MatchAddress(u"/a"), nullptr);
    EXPECT_FALSE(static_cast<TOSCMessage*>(Bundle.Element(1))->Matched());
    Bundle.Unmatch();
    EXPECT_FALSE(First->Matched());
    EXPECT_FALSE(Third->Matched());
    EXPECT_EQ(Bundle.MatchAddress(u"/a"), First);
}

TEST(MatchProtocol, WalksNestedBundlesDepthFirst) {
    TOSCBundle Outer;
    Outer.Add(Message("/m1"));
    auto Inner = std::make_unique<TOSCBundle>();
    Inner->Add(Message("/m2"));
    Outer.Add(std::move(Inner));
    Outer.Add(Message("/m3"));
    std::vector<std::u16string> Seen;
    while (TOSCMessage* Found = Outer.MatchAddress(u"/m1")) Seen.push_back(Found->Address());
    // Only /m1 matches "/m1"; with a pattern that matches all, the order shows.
    EXPECT_EQ(Seen, std::vector<std::u16string>{u"/m1"});
    Outer.Unmatch();
    auto* M1 = static_cast<TOSCMessage*>(Outer.Element(0));
    M1->SetAddress(u"/m*");
    static_cast<TOSCMessage*>(static_cast<TOSCBundle*>(Outer.Element(1))->Element(0))->SetAddress(u"/m?");
    static_cast<TOSCMessage*>(Outer.Element(2))->SetAddress(u"/{m1,x}");
    Seen.clear();
    while (TOSCMessage* Found = Outer.MatchAddress(u"/m1")) Seen.push_back(Found->Address());
    EXPECT_EQ(Seen, (std::vector<std::u16string>{u"/m*", u"/m?", u"/{m1,x}"}));
}

TEST(MatchProtocol, SingleMessageRoot) {
    TOSCMessage M(u"/x/*");
    EXPECT_EQ(M.MatchAddress(u"/x/y"), &M);
    EXPECT_TRUE(M.Matched());
    // Skipped once returned, whatever address is asked for.
    EXPECT_EQ(M.MatchAddress(u"/x/z"), nullptr);
    M.Unmatch();
    EXPECT_EQ(M.MatchAddress(u"/x/z"), &M);
}

TEST(MatchProtocol, NonMatchingMessageStaysUnmarked) {
    TOSCMessage M(u"/a");
    EXPECT_EQ(M.MatchAddress(u"/b"), nullptr);
    EXPECT_FALSE(M.Matched());
    EXPECT_EQ(M.MatchAddress(u"/a"), &M);
}

TEST(MatchProtocol, MarkSetByHandHides) {
    TOSCBundle Bundle;
    Bundle.Add(Message("/a"));
    Bundle.Add(Message("/a"));
    static_cast<TOSCMessage*>(Bundle.Element(0))->SetMatched(true);
    EXPECT_EQ(Bundle.MatchAddress(u"/a"), Bundle.Element(1));
    EXPECT_EQ(Bundle.MatchAddress(u"/a"), nullptr);
}

TEST(MatchProtocol, EmptyBundleYieldsNothing) {
    TOSCBundle Bundle;
    EXPECT_EQ(Bundle.MatchAddress(u""), nullptr);
}

TEST(MatchProtocol, AddressIsNeverReadAsAPattern) {
    TOSCMessage M(u"/foo");
    EXPECT_EQ(M.MatchAddress(u"/*"), nullptr);
}

}  // namespace
