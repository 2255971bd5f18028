// fuzz_match: pattern/address pairs through the library's matcher
// (TOSCMessage(pattern).MatchAddress(address)), checked against the plain
// reference matcher of ReferenceMatcher.h. The matcher's two halves are also
// checked on their own, as most short inputs never leave the first: the quick
// walk of the rules (when it decides) and the segment search. Any
// disagreement aborts.
//
// Input layout: byte 0 gives the pattern's length in code units (modulo
// 65); the bytes after it are the pattern's code units, then the address's.
// Each byte becomes one UTF-16 code unit: bytes below 0xE0 pick from a small
// alphabet holding every character with a meaning in patterns, so that those
// are hit often; bytes from 0xE0 pick one of 32 edge code units (zero,
// 0x7F/0x80, surrogates, 0xFFFF, ...), which test the unsigned comparisons of
// ranges. The reference takes a pair when the product of its lengths is at
// most four times 64 x 64, so that addresses of up to four machine words of
// positions (and, swapped, patterns that long) are compared with it; longer
// pairs hold the public path and the segment search to each other (our time
// per input is bounded by the fuzzer's time-out).
//
// Every input is also read as a received pattern, given as its bytes: the
// alphabet's characters as they are, and for each edge unit a byte above 127
// (0x80, 0x84, ..., 0xFC), which the matcher reads as U+FFFD. Its address
// holds for each edge unit U+FFFD, or the Latin-1 letter of such a byte,
// which must not match it. The byte entry and its two halves must give what
// the UTF-16 entry and its halves give for the pattern's text, the quick
// walk giving up on the same inputs. A long address is tried as a pattern
// here too, so that byte patterns longer than any buffer come up.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "OSCUtils.h"
#include "ReferenceMatcher.h"
#include "internal.h"  // the matcher's two halves

namespace {

constexpr char16_t kAlphabet[32] = {u'/', u'*', u'?', u'[', u']', u'{', u'}',  u',', u'!', u'-', u'a',
                                    u'b', u'c', u'd', u'e', u'f', u'o', u'r',  u'x', u'y', u'z', u'A',
                                    u'B', u'F', u'0', u'2', u'4', u'9', u'\\', u'#', u'.', u' '};

constexpr char16_t kEdgeUnits[32] = {0x0000, 0x0001, 0x001F, 0x007F, 0x0080, 0x00E9, 0x00FF, 0x0100,
                                     0x07FF, 0x0800, 0x7FFF, 0x8000, 0xD7FF, 0xD800, 0xDBFF, 0xDC00,
                                     0xDFFF, 0xE000, 0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF, u'g',   u'Z',
                                     u'1',   u'_',   u'~',   u'(',   u')',   u'^',   u'$',   u'|'};

char16_t Unit(std::uint8_t Byte) { return Byte < 0xE0 ? kAlphabet[Byte % 32] : kEdgeUnits[Byte - 0xE0]; }

bool OursMatch(const std::u16string& Pattern, const std::u16string& Address) {
    OSCUtils::TOSCMessage Message(Pattern);
    return Message.MatchAddress(Address) != nullptr;
}

// The same input byte in a received pattern, and in the address it is
// matched against.
std::uint8_t PatternByte(std::uint8_t Byte) {
    return static_cast<std::uint8_t>(Byte < 0xE0 ? kAlphabet[Byte % 32] : 0x80 + (Byte - 0xE0) * 4);
}
char16_t ByteAddressUnit(std::uint8_t Byte) {
    if (Byte < 0xE0) return kAlphabet[Byte % 32];
    return Byte % 2 ? u'\uFFFD' : static_cast<char16_t>(0x80 + (Byte - 0xE0) * 4);
}

void Dump(const char* Name, const std::u16string& S) {
    std::fprintf(stderr, "%s (%zu units):", Name, S.size());
    for (char16_t C : S) {
        if (C >= 0x20 && C < 0x7F)
            std::fprintf(stderr, " '%c'", static_cast<char>(C));
        else
            std::fprintf(stderr, " %04X", static_cast<unsigned>(C));
    }
    std::fprintf(stderr, "\n");
}

void Disagree(const char* Which, int Result, const char* Other, bool Expected, const std::u16string& Pattern,
              const std::u16string& Address) {
    std::fprintf(stderr, "%s gives %d, %s gives %d\n", Which, Result, Other, Expected);
    Dump("pattern", Pattern);
    Dump("address", Address);
    std::abort();
}

// The most memo entries (pattern length x address length) the reference gets.
constexpr std::size_t kReferenceMostPairs = 4 * OSCReference::kReferenceMaxLength * OSCReference::kReferenceMaxLength;

void Check(const std::u16string& Pattern, const std::u16string& Address) {
    const bool Ours = OursMatch(Pattern, Address);
    const bool Segments =
        OSCUtils::detail::MatchPatternBySegments(Pattern.data(), Pattern.size(), Address.data(), Address.size());
    if (Segments != Ours) Disagree("the segment search", Segments, "MatchAddress", Ours, Pattern, Address);
    if (Pattern.size() * Address.size() > kReferenceMostPairs) return;
    const bool Reference = OSCReference::ReferenceMatch(Pattern, Address);
    if (Ours != Reference) Disagree("MatchAddress", Ours, "the reference", Reference, Pattern, Address);
    if (Segments != Reference) Disagree("the segment search", Segments, "the reference", Reference, Pattern, Address);
    const int Quick =
        OSCUtils::detail::QuickMatchPattern(Pattern.data(), Pattern.size(), Address.data(), Address.size());
    if (Quick >= 0 && (Quick == 1) != Reference)
        Disagree("the quick path", Quick, "the reference", Reference, Pattern, Address);
}

// The received pattern Bytes against the UTF-16 pattern of its text.
void CheckBytes(const std::vector<std::uint8_t>& Bytes, const std::u16string& Address) {
    using namespace OSCUtils::detail;
    std::u16string Text;
    for (const std::uint8_t Byte : Bytes) Text += AsciiUnit(Byte);
    const char16_t* const T = Address.data();
    const std::size_t N = Address.size();
    const bool Wide = MatchPattern(Text.data(), Text.size(), T, N);
    const bool Narrow = MatchPattern(Bytes.data(), Bytes.size(), T, N);
    if (Narrow != Wide) Disagree("the byte entry", Narrow, "the UTF-16 entry", Wide, Text, Address);
    const int QuickWide = QuickMatchPattern(Text.data(), Text.size(), T, N);
    const int QuickNarrow = QuickMatchPattern(Bytes.data(), Bytes.size(), T, N);
    if (QuickNarrow != QuickWide)
        Disagree("the quick walk of the bytes", QuickNarrow, "that of the text", QuickWide, Text, Address);
    const bool Segments = MatchPatternBySegments(Bytes.data(), Bytes.size(), T, N);
    if (Segments != Wide)
        Disagree("the segment search of the bytes", Segments, "the UTF-16 entry", Wide, Text, Address);
}

// Worked examples of the matching rules; both matchers must give these
// results before any fuzzing starts.
struct TExample {
    const char16_t* Pattern;
    const char16_t* Address;
    bool Matches;
};

constexpr TExample kExamples[] = {
    {u"", u"", true},
    {u"/a", u"", false},
    {u"*", u"", true},
    {u"*?", u"", false},
    {u"/*", u"/", true},
    {u"/foo/*", u"/foo/bar/baz", true},
    {u"/*/x", u"/a/b/x", true},
    {u"/foo", u"/foo/bar", false},
    {u"/foo", u"/Foo", false},
    {u"/foo", u"*", false},
    {u"/f?o", u"/foo", true},
    {u"/f?o", u"/fo", false},
    {u"/?", u"//", true},
    {u"/[abc]", u"/b", true},
    {u"/[abc]", u"/d", false},
    {u"/[abc]", u"/[", false},
    {u"/[!abc]", u"/d", true},
    {u"/[!abc]", u"/a", false},
    {u"/[!abc]", u"/!", true},
    {u"/[a-c]", u"/b", true},
    {u"/[a-c]", u"/-", true},
    {u"/[c-a]", u"/b", false},
    {u"/[c-a]", u"/c", true},
    {u"/[a-c-e]", u"/d", true},
    {u"/[A-]", u"/B", false},
    {u"/[A-]", u"/-", true},
    {u"/[-z]", u"/y", false},
    {u"/[]", u"/x", false},
    {u"/[!]", u"/x", true},
    {u"/[abc", u"/a", false},
    {u"/[!abc", u"/x", false},
    {u"/{foo,bar}", u"/bar", true},
    {u"/{foo,bar}", u"/baz", false},
    {u"/{foo,bar}baz", u"/baz", false},
    {u"/{foo,bar}baz", u"/barbaz", true},
    {u"/{fo,foo}", u"/foo", true},
    {u"/{,foo}x", u"/x", true},
    {u"/{foo,}", u"/", false},
    {u"/{foo", u"/foo", false},
    {u"/{a*,b}", u"/a*", true},
    {u"/{a*,b}", u"/ab", false},
    {u"/{a{b,c}", u"/a{b", true},
    {u"/a}", u"/a}", false},
    {u"/a,b", u"/a,b", true},
    {u"/{a,b}/[0-9]*", u"/b/42x", true},
    // Ranges compare code units as unsigned numbers.
    {u"/[\u0001-\uFFFF]", u"/\u8000", true},
    {u"/[!\u0001-\uFFFF]", u"/\u8000", false},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const TExample& E : kExamples) {
        const std::u16string P = E.Pattern, A = E.Address;
        if (OSCReference::ReferenceMatch(P, A) != E.Matches) {
            Dump("reference matcher fails the example; pattern", P);
            std::abort();
        }
        if (OursMatch(P, A) != E.Matches) {
            Dump("library matcher fails the example; pattern", P);
            std::abort();
        }
        // Received as bytes, when the pattern can be.
        if (std::all_of(P.begin(), P.end(), [](char16_t C) { return C < 0x80; })) {
            const std::vector<std::uint8_t> Bytes(P.begin(), P.end());
            if (OSCUtils::detail::MatchPattern(Bytes.data(), Bytes.size(), A.data(), A.size()) != E.Matches) {
                Dump("byte entry fails the example; pattern", P);
                std::abort();
            }
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0) return 0;
    std::size_t PatternLength = Data[0] % (OSCReference::kReferenceMaxLength + 1);
    const std::uint8_t* Rest = Data + 1;
    std::size_t RestSize = Size - 1;
    if (PatternLength > RestSize) PatternLength = RestSize;

    std::u16string Pattern, Address;
    Pattern.reserve(PatternLength);
    for (std::size_t i = 0; i < PatternLength; ++i) Pattern += Unit(Rest[i]);
    Address.reserve(RestSize - PatternLength);
    for (std::size_t i = PatternLength; i < RestSize; ++i) Address += Unit(Rest[i]);
    // A long address is also tried as a pattern, so that long patterns come
    // up too.
    if (Address.size() > OSCReference::kReferenceMaxLength) Check(Address, Pattern);
    Check(Pattern, Address);

    // The same input as a received pattern and its address, both ways round.
    auto BytePattern = [](const std::uint8_t* From, const std::uint8_t* To) {
        std::vector<std::uint8_t> Out;
        for (const std::uint8_t* B = From; B != To; ++B) Out.push_back(PatternByte(*B));
        return Out;
    };
    auto ByteAddress = [](const std::uint8_t* From, const std::uint8_t* To) {
        std::u16string Out;
        for (const std::uint8_t* B = From; B != To; ++B) Out += ByteAddressUnit(*B);
        return Out;
    };
    const std::uint8_t* const Middle = Rest + PatternLength;
    const std::uint8_t* const End = Rest + RestSize;
    CheckBytes(BytePattern(Rest, Middle), ByteAddress(Middle, End));
    CheckBytes(BytePattern(Middle, End), ByteAddress(Rest, Middle));
    return 0;
}
