// What osctool reads: one value per OSC type (valid and refused, with the
// message the user sees), the send syntax, the tokenizer and its escapes,
// and the lines of a dump read back. Each built message is compared with
// its wire bytes written out by hand.
#include "Syntax.h"
#include "OSCFormat.h"
#include "test_support.h"
#include "tool_process.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <bit>
#include <fstream>
#include <random>
#include <string>
#include <utility>

using namespace OscTool;
using osctest::Hex;
using osctest::ToHex;
using tooltest::Cat;
using tooltest::Message;
using tooltest::Str;

namespace {

using tooltest::PrintTo;

// A fixed "now" for the time tags: 2024-01-01 plus half a second.
constexpr OSCUtils::TOSCTimeTag kNow = (OSCUtils::TOSCTimeTag{0xE93C5A00} << 32) | 0x80000000u;

// The wire bytes of the messages that a command line's words give, one
// message after the other.
OSCUtils::TBytes Sent(const std::vector<std::string>& Words) {
    OSCUtils::TBytes Result;
    // The fixed kNow makes relative time tags exact: "+1.25" added to its half second gives 1.75,
    // so the seconds word goes up by one and the fraction becomes c0000000. A real clock here
    // would make the expected bytes of the time tag cases impossible to write down.
    for (const auto& M : ParseMessages(Tokens(Words), 0, kNow)) {
        const OSCUtils::TBytes Bytes = M->ToOSCBytes();
        // The packets are joined with nothing between them, so a test of several messages must
        // expect the same joined bytes, as Cat gives them. An EUsage thrown while parsing passes
        // straight through to UsageError.
        Result.insert(Result.end(), Bytes.begin(), Bytes.end());
    }
    return Result;
}

// The message a usage error gives, or "" when there was none.
template <class TAction>
std::string UsageError(TAction Action) {
    // Only EUsage is caught; another exception escapes and fails the test. Since an accepted input
    // gives "", a refusal case whose input is wrongly accepted fails the comparison with its
    // expected message.
    try {
        Action();
    } catch (const EUsage& E) {
        return E.what();
    }
    return "";
}

// The error of a line, with the column it names ("" and 0 when there was
// none).
template <class TAction>
std::pair<std::string, std::size_t> LineError(TAction Action) {
    try {
        Action();
    } catch (const EUsage& E) {
        // Columns count from 1, so the 0 returned when nothing was thrown can't be mistaken for a
        // real position.
        return {E.what(), E.Column()};
    }
    return {"", 0};
}

// One line with the exact error and column it must give, shared by the tables kCannotCarry and
// kTokenErrors.
struct TLineErrorCase {
    const char* Name;
    // A std::string and not a const char*, because some lines hold a zero byte as it is and need
    // an explicit length; a C string would end there.
    std::string Line;
    std::string Error;
    std::size_t Column;
};

// ---------------------------------------------------------------------------
// One value of each type.

struct TValueCase {
    // Name tells the cases apart in the test output, so it has to be unique within its table and
    // made of letters and digits, as GoogleTest demands of parameter names.
    const char* Name;
    char Tag;
    const char* Text;
    // Padding and, for a blob, the leading size belong to these bytes. The blob 0x00ff10 is
    // written as the size 00000003, then 00ff10 and one zero byte up to the multiple of four.
    const char* Bytes;  // the argument's wire bytes in hex
};

// The number in nan(...) is the whole fraction field, quiet bit included, put under an exponent of
// all ones: for a float, 7f800000 with 0x400001 gives 7fc00001, and with 0x1 gives the signalling
// 7f800001. A bare nan is the quiet one, 7fc00000. The limits of each integer type and the
// subnormals are here because a parser that goes through a narrower or wider type loses exactly
// those.
const TValueCase kValues[] = {
    {"Int", 'i', "42", "0000002a"},
    {"IntPlusSign", 'i', "+7", "00000007"},
    {"IntSmallest", 'i', "-2147483648", "80000000"},
    {"IntLargest", 'i', "2147483647", "7fffffff"},
    {"Int64Smallest", 'h', "-9223372036854775808", "8000000000000000"},
    {"Int64Largest", 'h', "9223372036854775807", "7fffffffffffffff"},
    {"Float", 'f', "1.5", "3fc00000"},
    {"FloatNegativeZero", 'f', "-0", "80000000"},
    {"FloatExponent", 'f', "2.5e-3", "3b23d70a"},
    {"FloatSubnormal", 'f', "1e-45", "00000001"},
    {"FloatLargest", 'f', "3.4028235e38", "7f7fffff"},
    {"FloatNan", 'f', "nan", "7fc00000"},
    {"FloatNanAnyCase", 'f', "NAN", "7fc00000"},
    {"FloatInfinity", 'f', "INF", "7f800000"},
    {"FloatMinusInfinity", 'f', "-inf", "ff800000"},
    {"FloatShortest", 'f', "1e-09", "3089705f"},
    {"FloatNegativeNan", 'f', "-nan", "ffc00000"},
    {"FloatNanPayload", 'f', "nan(0x400001)", "7fc00001"},
    {"FloatSignallingNan", 'f', "nan(0x1)", "7f800001"},
    {"FloatNegativeNanEveryBit", 'f', "-NaN(0X7FFFFF)", "ffffffff"},
    {"FloatNanPlusSign", 'f', "+nan(0x2)", "7f800002"},
    {"Double", 'd', "0.1", "3fb999999999999a"},
    {"DoubleSubnormal", 'd', "1e-320", "00000000000007e8"},
    {"DoubleUpperCaseExponent", 'd', "1E300", "7e37e43c8800759c"},
    {"DoubleShortest", 'd', "0.30000000000000004", "3fd3333333333334"},
    {"DoubleExponentWithPlus", 'd', "1e+300", "7e37e43c8800759c"},
    {"DoubleNegativeZero", 'd', "-0", "8000000000000000"},
    {"DoubleSmallestNormal", 'd', "2.2250738585072014e-308", "0010000000000000"},
    {"DoubleNan", 'd', "nan", "7ff8000000000000"},
    {"DoubleSignallingNan", 'd', "nan(0x1)", "7ff0000000000001"},
    {"DoubleNegativeNanPayload", 'd', "-nan(0x8000000000001)", "fff8000000000001"},
    {"String", 's', "hello", "68656c6c6f000000"},
    {"StringEmpty", 's', "", "00000000"},
    {"StringLikeAnAddress", 's', "/b", "2f620000"},
    {"Symbol", 'S', "sym", "73796d00"},
    {"Char", 'c', "a", "00000061"},
    {"CharQuoted", 'c', "'a'", "00000061"},
    {"CharQuote", 'c', "'\\x27'", "00000027"},
    {"CharUtf8", 'c', "\xc3\xa9", "000000e9"},
    {"CharUtf8Emoji", 'c', "\xf0\x9f\x98\x80", "0001f600"},
    {"CharLongCode", 'c', "'\\x0001f600'", "0001f600"},
    {"Midi", 'm', "00903c7f", "00903c7f"},
    {"MidiAsDumped", 'm', "MIDI:00903C7F", "00903c7f"},
    {"Midi0x", 'm', "0x00903c7f", "00903c7f"},
    {"Colour", 'r', "#ff8000ff", "ff8000ff"},
    {"ColourBare", 'r', "ff8000ff", "ff8000ff"},
    {"Blob", 'b', "0x00ff10", "0000000300ff1000"},
    {"BlobEmpty", 'b', "0x", "00000000"},
    {"TimeTagImmediately", 't', "immediately", "0000000000000001"},
    {"TimeTagNow", 't', "now", "e93c5a0080000000"},
    {"TimeTagHex", 't', "00000001.80000000", "0000000180000000"},
    {"TimeTagLater", 't', "+1.25", "e93c5a01c0000000"},
};

class ValueTest : public ::testing::TestWithParam<TValueCase> {};

TEST_P(ValueTest, GivesTheWireBytesOfItsType) {
    const TValueCase& C = GetParam();
    const std::string Tag(1, C.Tag);
    // The expected side is built from the table's hex and not by the library's own encoder, so a
    // mistake made alike in parsing and encoding still shows. Both sides are compared as hex to
    // make a failure readable.
    EXPECT_EQ(ToHex(Sent({"/a", Tag, C.Text})), ToHex(Message("/a", "," + Tag, {Hex(C.Bytes)})));
}

INSTANTIATE_TEST_SUITE_P(Types, ValueTest, ::testing::ValuesIn(kValues), testnames::TCaseName());

struct TRefusedCase {
    const char* Name;
    char Tag;
    const char* Text;
    // Compared as a whole, so a change of wording in the parser has to be made in these tables
    // too.
    const char* Error;  // the whole message
};

// Many rows sit one step past a limit that kValues accepts: 2147483648 is one above the largest
// 32-bit integer, and 0x800000 needs 24 bits where a float's fraction has 23. nan(0x0) is refused
// because an exponent of all ones with a zero fraction is infinity, not a NaN. The device rows
// matter because reading /dev/zero would never reach an end.
const TRefusedCase kRefused[] = {
    {"IntWord", 'i', "x", "/a: value 1 ('i'): 'x' is not a 32-bit integer"},
    {"IntTooLarge", 'i', "2147483648", "/a: value 1 ('i'): '2147483648' is not a 32-bit integer"},
    {"IntFraction", 'i', "1.0", "/a: value 1 ('i'): '1.0' is not a 32-bit integer"},
    {"IntLeadingBlank", 'i', " 5", "/a: value 1 ('i'): ' 5' is not a 32-bit integer"},
    {"IntEmpty", 'i', "", "/a: value 1 ('i'): '' is not a 32-bit integer"},
    {"IntHex", 'i', "0x10", "/a: value 1 ('i'): '0x10' is not a 32-bit integer"},
    {"Int64TooLarge", 'h', "9223372036854775808", "/a: value 1 ('h'): '9223372036854775808' is not a 64-bit integer"},
    {"FloatComma", 'f', "1,5", "/a: value 1 ('f'): '1,5' is not a 32-bit float"},
    {"FloatOverflow", 'f', "1e39", "/a: value 1 ('f'): '1e39' is not a 32-bit float"},
    {"FloatWord", 'f', "abc", "/a: value 1 ('f'): 'abc' is not a 32-bit float"},
    {"DoubleOverflow", 'd', "1e309", "/a: value 1 ('d'): '1e309' is not a 64-bit float"},
    {"FloatNanZeroPayload", 'f', "nan(0x0)", "/a: value 1 ('f'): 'nan(0x0)' is not a 32-bit float"},
    {"FloatNanPayloadTooWide", 'f', "nan(0x800000)", "/a: value 1 ('f'): 'nan(0x800000)' is not a 32-bit float"},
    {"FloatNanPayloadNotHex", 'f', "nan(12)", "/a: value 1 ('f'): 'nan(12)' is not a 32-bit float"},
    {"FloatNanUnclosed", 'f', "nan(0x1", "/a: value 1 ('f'): 'nan(0x1' is not a 32-bit float"},
    {"DoubleNanPayloadTooWide", 'd', "nan(0x10000000000000)",
     "/a: value 1 ('d'): 'nan(0x10000000000000)' is not a 64-bit float"},
    {"CharTwo", 'c', "ab", "/a: value 1 ('c'): 'ab' is not one character"},
    {"CharQuotedTwo", 'c', "'ab'", "/a: value 1 ('c'): ''ab'' is not one character"},
    // Shown escaped: the byte that is no UTF-8 as \xNN.
    {"CharBadUtf8", 'c', "\xc3\xa9\xa9", "/a: value 1 ('c'): \"\xc3\xa9\\xa9\" is not one character"},
    {"CharQuotedHexWithoutEscape", 'c', "'12'", "/a: value 1 ('c'): ''12'' is not one character"},
    {"MidiShort", 'm', "123", "/a: value 1 ('m'): '123' is not a MIDI message of 8 hex digits"},
    {"MidiNotHex", 'm', "00903c7g", "/a: value 1 ('m'): '00903c7g' is not a MIDI message of 8 hex digits"},
    {"ColourShort", 'r', "#ff80", "/a: value 1 ('r'): '#ff80' is not an RGBA colour of 8 hex digits"},
    {"BlobNo0x", 'b', "00ff", "/a: value 1 ('b'): '00ff' is not a blob (0x and hex digits, or @file)"},
    {"BlobOdd", 'b', "0x1", "/a: value 1 ('b'): '0x1' has an odd number of hex digits"},
    {"BlobNotHex", 'b', "0xzz", "/a: value 1 ('b'): '0xzz' is not hex"},
    {"BlobNoFile", 'b', "@/nonexistent/blob",
     "/a: value 1 ('b'): cannot read the file '/nonexistent/blob': No such file or directory"},
    {"BlobDirectory", 'b', "@/", "/a: value 1 ('b'): '/' is not a regular file"},
    {"BlobDevice", 'b', "@/dev/null", "/a: value 1 ('b'): '/dev/null' is not a regular file"},
    {"BlobDeviceWithoutEnd", 'b', "@/dev/zero", "/a: value 1 ('b'): '/dev/zero' is not a regular file"},
    {"TimeTagWord", 't', "tomorrow",
     "/a: value 1 ('t'): 'tomorrow' is not a time tag (now, immediately, SSSSSSSS.FFFFFFFF or +SECONDS)"},
    {"TimeTagNegative", 't', "+-1",
     "/a: value 1 ('t'): '+-1' is not a time tag (now, immediately, SSSSSSSS.FFFFFFFF or +SECONDS)"},
    // Now (2024) and the largest offset pass February 2036, the last time tag.
    {"TimeTagPastTheLast", 't', "+4294967295",
     "/a: value 1 ('t'): '+4294967295' is later than the last OSC time tag (ffffffff.ffffffff)"},
};

class RefusedValueTest : public ::testing::TestWithParam<TRefusedCase> {};

TEST_P(RefusedValueTest, NamesTheArgumentAndWhatIsWrong) {
    const TRefusedCase& C = GetParam();
    // The table gives one value to each message, which is why its errors say "value 1".
    EXPECT_EQ(UsageError([&] { Sent({"/a", std::string(1, C.Tag), C.Text}); }), C.Error);
}

INSTANTIATE_TEST_SUITE_P(Types, RefusedValueTest, ::testing::ValuesIn(kRefused), testnames::TCaseName());

TEST(ValueTest, BlobFromAFile) {
    // The blob is written to the temporary directory and read back through the '@' form, so the
    // test needs a writable directory and removes its file at the end.
    const std::string Path = ::testing::TempDir() + "osctool_blob.bin";
    {
        // The inner block ends the stream's life before the file is read: the destructor flushes
        // and closes it, and without that the parser could find an empty file.
        std::ofstream File(Path, std::ios::binary);
        // The explicit length of 5 is needed since the second byte is zero. The five bytes then
        // need three bytes of padding in the message, which is why the expected blob ends in
        // 10000000.
        File.write("\x01\x00\xff\x7f\x10", 5);
    }
    EXPECT_EQ(ToHex(Sent({"/a", "b", "@" + Path})), ToHex(Message("/a", ",b", {Hex("00000005 0100ff7f 10000000")})));
    std::remove(Path.c_str());
}

TEST(ValueTest, NumbersIgnoreTheLocale) {
    // German writes the decimal comma, so a reader that follows the locale, as strtod does, would
    // stop at the point in "1.5" and accept "1,5". setlocale returns null when the locale is not
    // installed, and then there is nothing to test.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
    const OSCUtils::TBytes Point = Sent({"/a", "fd", "1.5", "2.25"});
    const std::string Comma = UsageError([] { Sent({"/a", "f", "1,5"}); });
    // The locale belongs to the whole process, so both inputs are parsed first and "C" is restored
    // before the results are compared; later tests in the same run depend on it.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(ToHex(Point), ToHex(Message("/a", ",fd", {Hex("3fc00000 4002000000000000")})));
    EXPECT_EQ(Comma, "/a: value 1 ('f'): '1,5' is not a 32-bit float");
}

// ---------------------------------------------------------------------------
// The send syntax.

TEST(SendSyntaxTest, SeveralMessagesEachWithItsValues) {
    // "/b" is followed directly by another address, so it becomes a message without arguments and
    // still carries its "," type-tag string.
    EXPECT_EQ(
        ToHex(Sent({"/a", "i", "1", "/b", "/c", "sT", "x"})),
        ToHex(Cat({Message("/a", ",i", {Hex("00000001")}), Message("/b", ","), Message("/c", ",sT", {Str("x")})})));
}

TEST(SendSyntaxTest, ValuelessTypesAndArrays) {
    EXPECT_EQ(ToHex(Sent({"/a", "TFNI[i[s]]f", "1", "x", "2"})),
              ToHex(Message("/a", ",TFNI[i[s]]f", {Hex("00000001"), Str("x"), Hex("40000000")})));
}

TEST(SendSyntaxTest, LeadingCommaIsTheSameMessage) {
    EXPECT_EQ(ToHex(Sent({"/a", ",is", "1", "x"})), ToHex(Sent({"/a", "is", "1", "x"})));
}

TEST(SendSyntaxTest, NegativeNumbersAreValues) {
    // The second value doesn't fit in 32 bits, so it also shows that 'h' keeps all 64: -9000000000
    // is fffffffde78ee600 in two's complement.
    EXPECT_EQ(ToHex(Sent({"/a", "ih", "-1", "-9000000000"})),
              ToHex(Message("/a", ",ih", {Hex("ffffffff"), Hex("fffffffde7 8e e6 00")})));
}

struct TSyntaxErrorCase {
    const char* Name;
    // May be empty, as in the case where no address is given at all.
    std::vector<std::string> Words;
    const char* Error;
};

// The word after the types is taken as a value even when it looks like an address, so "/a i /b" is
// reported as a bad integer and not as a missing value. Likewise the word after an address is
// taken as its types, which is why a lone "5" is an unknown type letter. In the last case the
// error names /b and counts its values from 1 again.
const TSyntaxErrorCase kSyntaxErrors[] = {
    {"MissingValue", {"/a", "ii", "1"}, "/a: value 2 ('i') is missing"},
    {"MissingValueBeforeNextAddress", {"/a", "i", "/b"}, "/a: value 1 ('i'): '/b' is not a 32-bit integer"},
    {"UnknownLetter", {"/a", "iq", "1", "2"}, "/a: unknown type letter 'q' in 'iq'"},
    {"OneValueTooMany", {"/a", "i", "1", "2"}, "/a: '2' is one value too many"},
    {"ValueWithoutTypes", {"/a", "5"}, "/a: unknown type letter '5' in '5'"},
    {"NoAddress", {}, "no OSC address given"},
    {"AddressWithoutSlash", {"a", "i", "1"}, "'a' is not an OSC address (it must begin with '/')"},
    {"ArrayNotClosed", {"/a", "[i", "1"}, "/a: '[' without ']' in '[i'"},
    {"ArrayNotOpened", {"/a", "i]", "1"}, "/a: ']' without '[' in 'i]'"},
    {"SecondMessageBad", {"/a", "i", "1", "/b", "f", "x"}, "/b: value 1 ('f'): 'x' is not a 32-bit float"},
};

class SendSyntaxErrorTest : public ::testing::TestWithParam<TSyntaxErrorCase> {};

TEST_P(SendSyntaxErrorTest, SaysWhatIsWrongWhere) {
    const TSyntaxErrorCase& C = GetParam();
    // The whole word list is parsed in one call, so an error in a later message is reported even
    // though the ones before it were good.
    EXPECT_EQ(UsageError([&] { Sent(C.Words); }), C.Error);
}

INSTANTIATE_TEST_SUITE_P(Lines, SendSyntaxErrorTest, ::testing::ValuesIn(kSyntaxErrors), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Lines that OSC cannot carry as they are written.

// A line read as -f reads it: a dump line when it begins with a time
// column, else the send syntax.
void ParseLine(const std::string& Line) {
    const std::vector<TToken> Tokens = Tokenize(Line);
    // The check for an empty list comes first because an empty line has no Tokens[0]; such a line
    // goes on to ParseMessages.
    if (!Tokens.empty() && IsTimeColumn(Tokens[0].Text))
        ParseDumpLine(Tokens, kNow);
    else
        ParseMessages(Tokens, 0, kNow);
}

// An OSC string ends at its first zero byte: a zero inside an address, the
// type tags, a string or a symbol would cut it there and make the rest the
// next field, a packet that readers refuse.
const TLineErrorCase kCannotCarry[] = {
    {"ZeroInString", R"(/c s "\x00z")", R"(/c: value 1 ('s'): "\x00z" holds a zero byte, where an OSC string ends)", 6},
    {"ZeroInSymbol", R"(/c iS 1 "a\x00")", R"(/c: value 2 ('S'): "a\x00" holds a zero byte, where an OSC string ends)",
     9},
    {"ZeroByteAsItIs", std::string("/c s a\0b", 8),
     R"(/c: value 1 ('s'): "a\x00b" holds a zero byte, where an OSC string ends)", 6},
    {"ZeroInAddress", R"("/a\x00b" i 1)", R"(the address "/a\x00b" holds a zero byte, where an OSC string ends)", 1},
    {"ZeroInTypes", R"(/a "i\x00" 1)", R"(/a: the type-tag string "i\x00" holds a zero byte, where an OSC string ends)",
     4},
    {"ZeroInDumpLine", R"(00000001.00000000 /a s "x\x00")",
     R"(/a: argument 1 ('s'): "x\x00" holds a zero byte, where an OSC string ends)", 24},
    {"ZeroInDumpAddress", R"(00000001.00000000 "/\x00")",
     R"(the address "/\x00" holds a zero byte, where an OSC string ends)", 19},
    // A packet that begins with '#' is read as a bundle.
    {"AddressOfABundle", R"("#bundle" i 1)",
     "'#bundle' is not an OSC address (a packet that begins with '#' is a bundle)", 1},
    {"ArraysTooDeep", "/a " + std::string(1025, '[') + std::string(1025, ']'),
     "/a: arrays nested deeper than 1024 in '[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[['... (2050 bytes)", 4},
};

class CannotCarryTest : public ::testing::TestWithParam<TLineErrorCase> {};

TEST_P(CannotCarryTest, RefusedWithTheColumn) {
    const TLineErrorCase& C = GetParam();
    // Text and column are compared as one pair. The column is where the offending token starts,
    // its opening quote included: in /c s "\x00z" the quote is the sixth byte, so 6 is expected
    // and not the place of the zero itself.
    EXPECT_EQ(LineError([&] { ParseLine(C.Line); }), std::make_pair(C.Error, C.Column));
}

INSTANTIATE_TEST_SUITE_P(Lines, CannotCarryTest, ::testing::ValuesIn(kCannotCarry), testnames::TCaseName());

TEST(CannotCarryTest, ArraysAsDeepAsReadersTakeThem) {
    // This is the accepted side of the limit: 1024 levels pass here, while the ArraysTooDeep case,
    // with 1025, is refused.
    const std::string Deepest = std::string(1024, '[') + std::string(1024, ']');
    const auto Messages = ParseMessages(Tokenize("/a " + Deepest), 0, kNow);
    ASSERT_EQ(Messages.size(), 1u);
    const OSCUtils::TBytes Bytes = Messages[0]->ToOSCBytes();
    // Being accepted by the parser is not enough: the built bytes must also get through the packet
    // view and through the decoding of the arguments, or the tool could send a message that its
    // own library refuses. If either limit is changed, this test and ArraysTooDeep have to be
    // looked at together.
    EXPECT_NO_THROW(OSCUtils::TOSCPacketView{Bytes}.IsBundle());
    EXPECT_NO_THROW((void)OSCUtils::TOSCMessage(std::make_shared<const OSCUtils::TBytes>(Bytes)).Arguments());
}

// Every error quotes the user's text bounded and escaped: a line of 10 MB
// with control characters and zero bytes gives a short error of printable
// characters.
struct THugeCase {
    const char* Name;
    std::string Line;
};

// The length of 7 keeps the final zero byte in the string. This constant must stay above
// kHugeLines: both are built at run time, in the order in which they stand in the file, and the
// table copies this one.
const std::string kHuge = std::string("\x1b]0;x\x07\0", 7) + std::string(10 << 20, 'a');

// Each row steers the same text to a different error, so that one message built without the
// bounded quoting is caught. In ControlPastTheCut the address has 62 bytes, 64 with its quotes;
// its excerpt is 48 bytes, two quotes and "... (62 bytes)", also 64, so equal lengths don't mean
// that nothing was cut. Eleven rows hold a copy of kHuge, which costs more than 110 MB of memory.
const THugeCase kHugeLines[] = {
    {"UnclosedQuote", "/a s \"" + kHuge},
    {"UnclosedCharacter", "/a c '" + kHuge},
    {"NotAnAddress", "x" + kHuge},
    {"BadValue", "/a i " + kHuge},
    {"BadTypes", "/a " + kHuge},
    {"OneValueTooMany", "/a i 1 " + kHuge},
    {"LongAddress", "/" + kHuge + " i x"},
    // Found by fuzz_syntax: a control character past the cut, in an address
    // whose excerpt was as long as the address in quotes.
    {"ControlPastTheCut", "/" + std::string(60, 'F') + "\x1d bC 0x05"},
    {"BadHex", "/a b 0x" + kHuge},
    {"BadTimeTag", "/a t +" + kHuge},
    {"BadDumpValue", "00000001.00000000 /a f " + kHuge},
    {"BadBundleTimeTag", "00000001.00000000 [ " + kHuge},
};

class HugeLineTest : public ::testing::TestWithParam<THugeCase> {};

TEST_P(HugeLineTest, ErrorIsShortAndPrintable) {
    const std::string Error = LineError([&] { ParseLine(GetParam().Line); }).first;
    // An accepted line gives an empty error, which would pass the length and character checks
    // below without having tested anything.
    ASSERT_FALSE(Error.empty());
    // The failure output is cut as well; otherwise an unbounded error would print megabytes.
    EXPECT_LT(Error.size(), 200u) << Error.substr(0, 400);
    // The cast is needed where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative and count as control characters. The assertion stops at the first bad one instead
    // of reporting each.
    for (const char C : Error) ASSERT_FALSE(static_cast<unsigned char>(C) < 0x20 || C == 0x7F) << Error;
    // The length of what was cut.
    EXPECT_NE(Error.find(" bytes)"), std::string::npos) << Error;
}

INSTANTIATE_TEST_SUITE_P(Lines, HugeLineTest, ::testing::ValuesIn(kHugeLines), testnames::TCaseName());

struct TShownCase {
    const char* Name;
    // A std::string, because one case has a zero byte in the middle.
    std::string Text;
    std::string Shown;
};

// Text that needs no escape stands in single quotes; as soon as something is escaped the form
// changes to double quotes. The excerpt holds at most 48 bytes of the text, and the number in
// parentheses is the full length. In LongUtf8 the two-byte character takes bytes 48 and 49, so the
// cut falls back to 47, and the total is 47 + 2 + 2 = 51.
const TShownCase kShown[] = {
    {"Plain", "/mixer/fader", "'/mixer/fader'"},
    {"Utf8", "caf\xc3\xa9", "'caf\xc3\xa9'"},
    {"Empty", "", "''"},
    {"ControlCharacters", "a\tb\x1b[0m", R"("a\tb\x1b[0m")"},
    {"ZeroByte", std::string("a\0b", 3), R"("a\x00b")"},
    {"NoUtf8", "\xff", R"("\xff")"},
    // C1 controls (U+009B is a terminal's CSI).
    {"C1Control", "a\xc2\x9b", R"("a\xc2\x9b")"},
    {"Long", std::string(100, 'x'), "'" + std::string(48, 'x') + "'... (100 bytes)"},
    // Cut before a character of two bytes, not inside it.
    {"LongUtf8", std::string(47, 'x') + "\xc3\xa9" + "yz", "'" + std::string(47, 'x') + "'... (51 bytes)"},
};

class ShownTest : public ::testing::TestWithParam<TShownCase> {};

TEST_P(ShownTest, QuotesBoundedAndEscaped) { EXPECT_EQ(Shown(GetParam().Text), GetParam().Shown); }

INSTANTIATE_TEST_SUITE_P(Texts, ShownTest, ::testing::ValuesIn(kShown), testnames::TCaseName());

// ---------------------------------------------------------------------------
// The numbers of the options.

struct TOptionNumberCase {
    const char* Name;
    std::string Text;
    // Not looked at when Error is set, so the refused rows just carry 0. The count table uses the
    // same field: a double holds 4294967295 exactly.
    double Value;       // when accepted
    std::string Error;  // "" when accepted
};

// Both ends of the range are accepted. The NaN row guards against a plain range check, since a NaN
// is neither below the minimum nor above the maximum and would slip through. In the Underflow row
// the text has 2 + 400 + 1 = 403 bytes, and its 48-byte excerpt is "0." with 46 zeros.
const TOptionNumberCase kSecondsCases[] = {
    {"Whole", "5", 5, ""},
    {"Fraction", "0.25", 0.25, ""},
    {"Exponent", "2e-3", 0.002, ""},
    {"Least", "0.001", 0.001, ""},
    {"Most", "86400", 86400, ""},
    {"TooSmall", "0.0005", 0, "--x: '0.0005' is not a number of seconds from 0.001 to 86400"},
    {"TooLarge", "86401", 0, "--x: '86401' is not a number of seconds from 0.001 to 86400"},
    {"Overflow", "1e309", 0, "--x: '1e309' is not a number of seconds from 0.001 to 86400"},
    {"Underflow", "0." + std::string(400, '0') + "1", 0,
     "--x: '0." + std::string(46, '0') + "'... (403 bytes) is not a number of seconds from 0.001 to 86400"},
    {"HugeWhole", "1" + std::string(400, '0'), 0,
     "--x: '1" + std::string(47, '0') + "'... (401 bytes) is not a number of seconds from 0.001 to 86400"},
    {"Infinity", "inf", 0, "--x: 'inf' is not a number of seconds from 0.001 to 86400"},
    {"Nan", "nan", 0, "--x: 'nan' is not a number of seconds from 0.001 to 86400"},
    {"Negative", "-1", 0, "--x: '-1' is not a number of seconds from 0.001 to 86400"},
    {"Comma", "1,5", 0, "--x: '1,5' is not a number of seconds from 0.001 to 86400"},
    {"Hex", "0x10", 0, "--x: '0x10' is not a number of seconds from 0.001 to 86400"},
    {"Blank", " 1", 0, "--x: ' 1' is not a number of seconds from 0.001 to 86400"},
    {"Empty", "", 0, "--x: '' is not a number of seconds from 0.001 to 86400"},
    {"Word", "fast", 0, "--x: 'fast' is not a number of seconds from 0.001 to 86400"},
};

class OptionSecondsTest : public ::testing::TestWithParam<TOptionNumberCase> {};

TEST_P(OptionSecondsTest, ReadOrRefusedNamingTheOption) {
    const TOptionNumberCase& C = GetParam();
    double Value = 0;
    const std::string Error =
        UsageError([&] { Value = ParseOptionNumber("--x", C.Text, 0.001, 86400.0, "a number of seconds"); });
    EXPECT_EQ(Error, C.Error);
    if (C.Error.empty()) {
        // Exact equality is right here: the parsed text and the literal in the table must round to
        // the same double, as 2e-3 and 0.002 do.
        EXPECT_EQ(Value, C.Value);
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, OptionSecondsTest, ::testing::ValuesIn(kSecondsCases), testnames::TCaseName());

// The bounds are whole numbers here, so forms that the seconds accept are refused: "1.5" and also
// "1e3", although it equals 1000. BeyondSizeT is larger than 64 bits can hold and must be refused,
// not wrapped round into the range.
const TOptionNumberCase kCountCases[] = {
    {"One", "1", 1, ""},
    {"Most", "4294967295", 4294967295.0, ""},
    {"Zero", "0", 0, "-c: '0' is not a count from 1 to 4294967295"},
    {"TooLarge", "4294967296", 0, "-c: '4294967296' is not a count from 1 to 4294967295"},
    {"BeyondSizeT", "99999999999999999999999", 0, "-c: '99999999999999999999999' is not a count from 1 to 4294967295"},
    {"Fraction", "1.5", 0, "-c: '1.5' is not a count from 1 to 4294967295"},
    {"Exponent", "1e3", 0, "-c: '1e3' is not a count from 1 to 4294967295"},
    {"Negative", "-1", 0, "-c: '-1' is not a count from 1 to 4294967295"},
    {"PlusSign", "+1", 0, "-c: '+1' is not a count from 1 to 4294967295"},
};

class OptionCountTest : public ::testing::TestWithParam<TOptionNumberCase> {};

TEST_P(OptionCountTest, ReadOrRefusedNamingTheOption) {
    const TOptionNumberCase& C = GetParam();
    std::size_t Value = 0;
    const std::string Error = UsageError(
        [&] { Value = ParseOptionNumber("-c", C.Text, std::size_t{1}, std::size_t{4294967295u}, "a count"); });
    EXPECT_EQ(Error, C.Error);
    if (C.Error.empty()) {
        EXPECT_EQ(Value, static_cast<std::size_t>(C.Value));
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, OptionCountTest, ::testing::ValuesIn(kCountCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Tokens.

std::string Joined(const std::vector<TToken>& Tokens) {
    std::string Result;
    // The angle brackets make the borders of a token visible and the Q marks a quoted one, so an
    // empty quoted token shows up as Q<> instead of vanishing.
    for (const TToken& T : Tokens) Result += (T.Quoted ? "Q<" : "<") + T.Text + ">";
    return Result;
}

TEST(TokenizeTest, BlanksSeparateAndQuotesJoin) {
    // The line end "\r\n" counts as blank and gives no token of its own, while "" does give one:
    // an empty string is a value.
    EXPECT_EQ(Joined(Tokenize("  /a\tis  1 \"two words\" \"\" x\r\n")), "</a><is><1>Q<two words>Q<><x>");
}

TEST(TokenizeTest, EscapesAreUndone) {
    // The input is a raw literal, so the backslashes reach the tokenizer as written. \xff becomes
    // one raw byte although it is not valid UTF-8, since a dumped string may hold such bytes.
    EXPECT_EQ(Joined(Tokenize(R"("q\" b\\ n\n r\r t\t x\x41\xff")")), std::string("Q<q\" b\\ n\n r\r t\t xA\xff>"));
}

TEST(TokenizeTest, CharactersStayAsWritten) {
    // A token in single quotes keeps its quotes and its escape, and it isn't marked as quoted;
    // they are undone later, when a value of type 'c' is read. The blank in ' ' doesn't split the
    // token, and ''' is the quote character itself.
    EXPECT_EQ(Joined(Tokenize("'a' ' ' '\\x27' ''' x")), "<'a'><' '><'\\x27'><'''><x>");
}

// An unclosed token is reported at its opening quote, but a bad escape at its backslash: in "a\q"
// that is column 3. In ShortHexEscape the closing quote stands where the second hex digit should
// be, so it appears in the message.
const TLineErrorCase kTokenErrors[] = {
    {"UnclosedString", "/a s \"open", "unclosed \" in '\"open'", 6},
    {"BadEscape", R"("a\q")", R"(bad escape '\q')", 3},
    {"ShortHexEscape", R"("a\x4")", R"(bad escape '\x4"')", 3},
    {"UnclosedCharacter", "/a c 'x", "unclosed ' in ''x'", 6},
    // What follows the backslash is shown escaped, never raw.
    {"EscapedControlCharacter", std::string("/a s \"\\\x1b[31m\""), R"(bad escape "\\\x1b")", 7},
};

class TokenizeErrorTest : public ::testing::TestWithParam<TLineErrorCase> {};

TEST_P(TokenizeErrorTest, NamesTheFaultAndItsColumn) {
    const TLineErrorCase& C = GetParam();
    EXPECT_EQ(LineError([&] { Tokenize(C.Line); }), std::make_pair(C.Error, C.Column));
}

INSTANTIATE_TEST_SUITE_P(Lines, TokenizeErrorTest, ::testing::ValuesIn(kTokenErrors), testnames::TCaseName());

TEST(TokenizeTest, TokensKnowTheirColumns) {
    std::vector<std::size_t> Columns;
    for (const TToken& T : Tokenize("/a  s \"x y\" 'c'\t5")) Columns.push_back(T.Column);
    // Columns count bytes from 1, a tab being one column, and a quoted token starts at its quote.
    // Here the two blanks after /a put s at 5, the string covers 7 to 11, the character starts at
    // 13, and the tab at 16 puts the last token at 17.
    EXPECT_EQ(Columns, (std::vector<std::size_t>{1, 5, 7, 13, 17}));
}

TEST(TokenizeTest, QuotedTokensAreValuesNeverTheNextAddress) {
    const auto Messages = ParseMessages(Tokenize(R"(/a s "/b")"), 0, kNow);
    // Checked before Messages[0] is used; a second message here would mean that the quoted text
    // was taken for an address.
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(ToHex(Messages[0]->ToOSCBytes()), ToHex(Message("/a", ",s", {Str("/b")})));
}

// ---------------------------------------------------------------------------
// Dump lines read back.

OSCUtils::TBytes DumpLineBytes(const std::string& Line) {
    const TDumpLine Dumped = ParseDumpLine(Tokenize(Line), kNow);
    EXPECT_EQ(Dumped.Kind, TDumpLine::Message);
    // Kind is only expected, not asserted, so a line of another kind still gets here; without a
    // built message the result is empty bytes, and the caller's comparison fails instead of a null
    // pointer being followed.
    return Dumped.Built ? Dumped.Built->ToOSCBytes() : OSCUtils::TBytes{};
}

TEST(DumpLineTest, MessageWithEveryKindOfValue) {
    // Unlike the send syntax, a dump line spells out the types without data (True, False, Nil,
    // Infinitum) and sets the array brackets among the values, so these words have to be consumed
    // too. They add no argument bytes: the expected list has twelve entries, for the letters that
    // do carry data.
    const std::string Line =
        "e93c5a00.80000000 /a ihfdsScmrTFNIbt[i] -5 -9000000000 1.5 1E300 \"a \\\"b\\\"\\n\" \"sym\" '\\x27' "
        "MIDI:00903c7f #ff8000ff True False Nil Infinitum 0x0102 00000001.00000000 [ 7 ]";
    EXPECT_EQ(ToHex(DumpLineBytes(Line)),
              ToHex(Message("/a", ",ihfdsScmrTFNIbt[i]",
                            {Hex("fffffffb"), Hex("fffffffde78ee600"), Hex("3fc00000"), Hex("7e37e43c8800759c"),
                             Str("a \"b\"\n"), Str("sym"), Hex("00000027"), Hex("00903c7f"), Hex("ff8000ff"),
                             Hex("00000002 01020000"), Hex("0000000100000000"), Hex("00000007")})));
}

TEST(DumpLineTest, TimeColumnAndSender) {
    const TDumpLine Line = ParseDumpLine(Tokenize("00000002.80000000 127.0.0.1:9000 /a i 1"), kNow);
    EXPECT_EQ(Line.Kind, TDumpLine::Message);
    // The time column is kept as a 64-bit time tag, seconds in the upper half: 00000002.80000000
    // is two and a half seconds. The sender after it must be skipped and not read as the OSC
    // address.
    EXPECT_EQ(Line.Time, 0x0000000280000000u);
    ASSERT_TRUE(Line.Built);
    EXPECT_EQ(ToHex(Line.Built->ToOSCBytes()), ToHex(Message("/a", ",i", {Hex("00000001")})));
}

TEST(DumpLineTest, QuotedAddressAndNoArguments) {
    EXPECT_EQ(ToHex(DumpLineBytes("00000001.00000000 \"/a b\"")), ToHex(Message("/a b", ",")));
}

TEST(DumpLineTest, BundleBracketsOfATree) {
    // The time tag after the bracket is the bundle's own and differs on purpose from the time
    // column, so a mix-up of the two shows.
    const TDumpLine Begin = ParseDumpLine(Tokenize("00000001.00000000 [ 00000005.00000001"), kNow);
    EXPECT_EQ(Begin.Kind, TDumpLine::BundleBegin);
    EXPECT_EQ(Begin.BundleTimeTag, 0x0000000500000001u);
    // An IPv6 sender begins with '[' as well, so a reader that looks only at the first character
    // would take this line for the start of a bundle. The extra blanks stand for the indentation
    // of a tree.
    EXPECT_EQ(ParseDumpLine(Tokenize("00000001.00000000 [::1]:9000     ]"), kNow).Kind, TDumpLine::BundleEnd);
}

TEST(DumpLineTest, RefusesLinesThatDoNotFit) {
    EXPECT_EQ(UsageError([] { DumpLineBytes("00000001.00000000 /a ii 1"); }), "a dump line ends too soon");
    EXPECT_EQ(UsageError([] { DumpLineBytes("00000001.00000000 /a i 1 2"); }), "/a: '2' is one value too many");
    // For a type without data the printed word has to agree with the type tag; a contradiction is
    // refused and neither side is preferred.
    EXPECT_EQ(UsageError([] { DumpLineBytes("00000001.00000000 /a T False"); }),
              "/a: argument 1 ('T'): 'False' is not True");
    EXPECT_EQ(UsageError([] { DumpLineBytes("00000001.00000000 /a f x"); }),
              "/a: argument 1 ('f'): 'x' is not a 32-bit float");
}

TEST(DumpLineTest, CommentAfterTheAddressMeansNoTypeTags) {
    // A '#' standing alone begins the comment, so the words after it are not read as type tags.
    // The message built from such a line has the empty type-tag string ",".
    EXPECT_EQ(ToHex(DumpLineBytes("00000001.00000000 /a # no type tags")), ToHex(Message("/a", ",")));
    // A colour is a value, not a comment.
    EXPECT_EQ(ToHex(DumpLineBytes("00000001.00000000 /a r #ff8000ff")), ToHex(Message("/a", ",r", {Hex("ff8000ff")})));
}

// Every float and double that the dump prints reads back to its bits: random
// bit patterns of every exponent, NaNs with random payloads among them.
TEST(DumpLineTest, EveryPrintedNumberReadsBackToItsBits) {
    // The seed is fixed, and the standard defines this generator's output exactly, so a failing
    // round comes back on the next run.
    std::mt19937_64 Random(7);
    for (int Round = 0; Round < 20000; ++Round) {
        const std::uint64_t Bits = Random();
        // The float takes the low half of the same 64 bits. Going through bit patterns and
        // std::bit_cast reaches NaNs and subnormals, which a random number drawn from a range
        // would hardly ever give.
        const auto FloatBits = static_cast<std::uint32_t>(Bits);
        std::string Text = "00000001.00000000 /a fd ";
        OSCFormat::AppendFloatExact(std::bit_cast<float>(FloatBits), Text);
        Text += ' ';
        OSCFormat::AppendDoubleExact(std::bit_cast<double>(Bits), Text);
        // The double is expected as two 32-bit words, the high one first, which is the big-endian
        // order of the wire. Comparing bits and not values is necessary: a NaN is unequal to
        // itself, and -0 equals +0.
        ASSERT_EQ(ToHex(DumpLineBytes(Text)), ToHex(Message("/a", ",fd",
                                                            {tooltest::Int(FloatBits), tooltest::Int(Bits >> 32),
                                                             tooltest::Int(static_cast<std::uint32_t>(Bits))})))
            << Text;
    }
}

TEST(DumpLineTest, TimeColumnShape) {
    // The shape is eight hex digits, a point and eight more, in either letter case. The refused
    // ones each break one part of it: a digit too few, the wrong separator, a letter that is not
    // hex. ParseLine relies on this test to tell a dump line from the send syntax.
    EXPECT_TRUE(IsTimeColumn("e93c5a00.8000000F"));
    EXPECT_FALSE(IsTimeColumn("e93c5a00.8000000"));
    EXPECT_FALSE(IsTimeColumn("e93c5a00-80000000"));
    EXPECT_FALSE(IsTimeColumn("e93c5a0g.80000000"));
}

}  // namespace
