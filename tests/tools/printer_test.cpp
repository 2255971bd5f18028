// The lines osctool dump prints for datagrams written out by hand: every
// type, quoting and escapes, addresses, time columns, the tree, the sender,
// patterns, hex dumps, limits, errors, JSON objects, and liblo's lines; and
// that each printed line reads back (Tokenize, ParseDumpLine) to a message
// that prints the same line.
#include "Printer.h"
#include "Syntax.h"
#include "test_support.h"
#include "tool_process.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace OscTool;
using osctest::Hex;
using tooltest::Bundle;
using tooltest::Bytes;
using tooltest::Cat;
using tooltest::Int;
using tooltest::Message;
using tooltest::Str;

namespace {

using tooltest::PrintTo;

// Seconds 10 with a zero fraction, so the arrival time prints as 0000000a.00000000. It stands in
// the time column of messages outside a bundle and can't be mistaken for the small bundle time
// tags 1, 2 and 5 used below.
constexpr OSCUtils::TOSCTimeTag kArrival = OSCUtils::TOSCTimeTag{0xA} << 32;
// Shows up in two places: after the time when the Sender option is set, and at the end of each "#
// error:" line whether that option is set or not.
const OSCNet::TPeer kFrom{"127.0.0.1", 9000};

// What one call of the printer left behind. Message lines and error lines are kept apart so that a
// test can require one of them to be empty.
struct TPrinted {
    std::string Out;
    std::string Errors;
    std::size_t Count = 0;
};

// Prints one datagram with a printer of its own into empty strings, so no test sees state from
// another. The default limit is the largest size_t, in effect no limit. Options comes by value, so
// a caller can change its own copy and print again.
TPrinted Print(const OSCUtils::TBytes& Datagram, TPrintOptions Options = {},
               std::size_t Limit = static_cast<std::size_t>(-1)) {
    TPrinted Result;
    const TPrinter Printer(std::move(Options));
    // A copy of exactly its size, so that a sanitizer sees any read past it.
    const auto Exact = std::make_shared<const OSCUtils::TBytes>(Datagram);
    // The result counts messages, not lines: a tree adds lines for brackets and a hex dump adds
    // lines of its own.
    Result.Count = Printer.Print(*Exact, kFrom, kArrival, Limit, Result.Out, Result.Errors);
    return Result;
}

// The JSON tests start from this; all other options keep their defaults.
TPrintOptions Json() {
    TPrintOptions O;
    O.Json = true;
    return O;
}

// ---------------------------------------------------------------------------
// Every type.

struct TTypeCase {
    const char* Name;
    // The wire bytes, put together from hex and padded strings instead of by the library's writer,
    // so that an error in the writer can't hide the same error in the reader.
    OSCUtils::TBytes Datagram;
    const char* Line;  // after the time column
    const char* Args;  // the "args" of the JSON object
};

// Each case gives the wire bytes, the text and the JSON. JSON has no NaN or infinity, so those
// become strings, and "bits" keeps the exact value: 7fc00001 gives "NaN" there and nan(0x400001)
// in the text. In StringInvalidUtf8 each byte that is not part of valid UTF-8 becomes one U+FFFD:
// ff and c3 before the "(", then c0, af, ed, a0 and 80 after it. As that loses the bytes, "hex" is
// added. In Blob the size is 3, so the fourth byte is padding and is not printed.
const TTypeCase kTypes[] = {
    {"Int", Message("/a", ",i", {Int(0xfffffffb)}), "/a i -5", R"([{"type":"i","value":-5}])"},
    {"Int64Extremes", Message("/a", ",hh", {Hex("8000000000000000"), Hex("7fffffffffffffff")}),
     "/a hh -9223372036854775808 9223372036854775807",
     R"([{"type":"h","value":-9223372036854775808},{"type":"h","value":9223372036854775807}])"},
    {"Float", Message("/a", ",f", {Hex("3fc00000")}), "/a f 1.5", R"([{"type":"f","value":1.5,"bits":"3fc00000"}])"},
    {"FloatNanPayload", Message("/a", ",f", {Hex("7fc00001")}), "/a f nan(0x400001)",
     R"([{"type":"f","value":"NaN","bits":"7fc00001"}])"},
    {"FloatMinusInfinity", Message("/a", ",f", {Hex("ff800000")}), "/a f -inf",
     R"([{"type":"f","value":"-Infinity","bits":"ff800000"}])"},
    {"FloatNegativeZero", Message("/a", ",f", {Hex("80000000")}), "/a f -0",
     R"([{"type":"f","value":-0.0,"bits":"80000000"}])"},
    {"Double", Message("/a", ",d", {Hex("4002000000000000")}), "/a d 2.25",
     R"([{"type":"d","value":2.25,"bits":"4002000000000000"}])"},
    {"DoubleLarge", Message("/a", ",d", {Hex("7e37e43c8800759c")}), "/a d 1e+300",
     R"([{"type":"d","value":1e+300,"bits":"7e37e43c8800759c"}])"},
    {"DoubleInfinity", Message("/a", ",d", {Hex("7ff0000000000000")}), "/a d inf",
     R"([{"type":"d","value":"Infinity","bits":"7ff0000000000000"}])"},
    {"String", Message("/a", ",s", {Str("hi there")}), "/a s \"hi there\"", R"([{"type":"s","value":"hi there"}])"},
    {"StringEscapes", Message("/a", ",s", {Str("q\" b\\ n\n r\r t\t \x01\x7f")}),
     R"(/a s "q\" b\\ n\n r\r t\t \x01\x7f")",
     "[{\"type\":\"s\",\"value\":\"q\\\" b\\\\ n\\n r\\r t\\t \\u0001\\u007f\"}]"},
    // A C1 control (U+009B, CSI) escaped as its two bytes, as any control
    // character; U+00A0 beside it is no control.
    {"StringC1", Message("/a", ",s", {Str("csi \xc2\x9bJ \xc2\xa0")}), "/a s \"csi \\xc2\\x9bJ \xc2\xa0\"",
     "[{\"type\":\"s\",\"value\":\"csi \\u009bJ \xc2\xa0\"}]"},
    {"StringUtf8", Message("/a", ",s", {Str("\xc3\xa9\xf0\x9f\x98\x80")}), "/a s \"\xc3\xa9\xf0\x9f\x98\x80\"",
     "[{\"type\":\"s\",\"value\":\"\xc3\xa9\xf0\x9f\x98\x80\"}]"},
    {"StringInvalidUtf8", Message("/a", ",s", {Str("a\xff\xc3(\xc0\xaf\xed\xa0\x80")}),
     R"(/a s "a\xff\xc3(\xc0\xaf\xed\xa0\x80")",
     "[{\"type\":\"s\",\"value\":\"a\xef\xbf\xbd\xef\xbf\xbd("
     "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\","
     "\"hex\":\"61ffc328c0afeda080\"}]"},
    {"StringEmpty", Message("/a", ",s", {Str("")}), "/a s \"\"", R"([{"type":"s","value":""}])"},
    {"Symbol", Message("/a", ",S", {Str("sym bol")}), "/a S \"sym bol\"", R"([{"type":"S","value":"sym bol"}])"},
    {"Char", Message("/a", ",c", {Int('a')}), "/a c 'a'", R"([{"type":"c","value":97}])"},
    {"CharQuote", Message("/a", ",c", {Int('\'')}), R"(/a c '\x27')", R"([{"type":"c","value":39}])"},
    {"CharSpace", Message("/a", ",c", {Int(' ')}), "/a c ' '", R"([{"type":"c","value":32}])"},
    {"CharLong", Message("/a", ",c", {Int(0x1f600)}), R"(/a c '\x0001f600')", R"([{"type":"c","value":128512}])"},
    {"Midi", Message("/a", ",m", {Hex("00903c7f")}), "/a m MIDI:00903c7f", R"([{"type":"m","value":[0,144,60,127]}])"},
    {"Colour", Message("/a", ",r", {Hex("ff8000ff")}), "/a r #ff8000ff", R"([{"type":"r","value":"#ff8000ff"}])"},
    {"Blob", Message("/a", ",b", {Hex("00000003 0102ff00")}), "/a b 0x0102ff", R"([{"type":"b","value":"0102ff"}])"},
    {"BlobEmpty", Message("/a", ",b", {Int(0)}), "/a b 0x", R"([{"type":"b","value":""}])"},
    {"TimeTag", Message("/a", ",t", {Hex("00000001 80000000")}), "/a t 00000001.80000000",
     R"([{"type":"t","value":"00000001.80000000"}])"},
    {"Valueless", Message("/a", ",TFNI"), "/a TFNI True False Nil Infinitum",
     R"([{"type":"T","value":true},{"type":"F","value":false},{"type":"N","value":null},{"type":"I"}])"},
    {"NestedArrays", Message("/a", ",[i[s]]", {Int(1), Str("x")}), R"(/a [i[s]] [ 1 [ "x" ] ])",
     R"([{"type":"array","items":[{"type":"i","value":1},{"type":"array","items":[{"type":"s","value":"x"}]}]}])"},
    {"NoArguments", Message("/a", ","), "/a", "[]"},
};

// Each case runs through three tests: the text, the JSON object, and the text parsed back to
// bytes.
class TypeLineTest : public ::testing::TestWithParam<TTypeCase> {};

// None of these datagrams is a bundle, so the time column is the arrival time and the count is one
// message.
TEST_P(TypeLineTest, PrintsTheArgumentText) {
    const TPrinted P = Print(GetParam().Datagram);
    EXPECT_EQ(P.Out, std::string("0000000a.00000000 ") + GetParam().Line + "\n");
    EXPECT_EQ(P.Errors, "");
    EXPECT_EQ(P.Count, 1u);
}

TEST_P(TypeLineTest, JsonHoldsTheExactValue) {
    const TPrinted P = Print(GetParam().Datagram, Json());
    // The expected type tags are taken from the text line instead of being listed again: token 0
    // is the address and token 1 the tags, so NestedArrays yields "[i[s]]". NoArguments has the
    // address alone, hence the size check and the empty string.
    const std::vector<TToken> Printed = Tokenize(GetParam().Line);
    const std::string Types = Printed.size() > 1 ? Printed[1].Text : "";
    // The whole line is compared, so the order of the keys and the final newline are fixed too.
    // Outside a bundle, "bundles" and "path" are still there, as empty arrays.
    EXPECT_EQ(P.Out, R"({"time":"0000000a.00000000","bundles":[],"path":[],"address":"/a","types":")" + Types +
                         R"(","args":)" + GetParam().Args + "}\n");
}

// The printed line, read back, builds the very bytes that were printed.
TEST_P(TypeLineTest, LineReadsBackToTheSameBytes) {
    // The line goes back in with its time column and its newline, just as it would come from a
    // saved dump.
    const std::string Line = Print(GetParam().Datagram).Out;
    ASSERT_FALSE(Line.empty());
    const TDumpLine Read = ParseDumpLine(Tokenize(Line), 0);
    // Has to be an ASSERT: the next line dereferences Built, which is empty when the line could
    // not be parsed.
    ASSERT_TRUE(Read.Built);
    // Bytes are compared, not values, since NaN is not equal to itself and -0 equals 0. Hex text
    // makes a difference readable in the failure message.
    EXPECT_EQ(osctest::ToHex(Read.Built->ToOSCBytes()), osctest::ToHex(GetParam().Datagram)) << Line;
}

INSTANTIATE_TEST_SUITE_P(Types, TypeLineTest, ::testing::ValuesIn(kTypes), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Floats and doubles: the shortest text that reads back to the same bits.

struct TNumberCase {
    const char* Name;
    // Used both as the type tag in the datagram and as the tag expected in the line.
    char Tag;
    // Big-endian, 8 digits for 'f' and 16 for 'd'; another length would make the datagram
    // malformed and print no line.
    const char* Bits;  // the value's wire bytes in hex
    const char* Text;
};

// The digits are the fewest that still name the value within its own type: the float 3dcccccd is
// "0.1", and the smallest subnormal float, about 1.4e-45, needs only "1e-45". A bare "nan" means
// that just the top mantissa bit is set. Any other mantissa is written out: 7f800001 gives
// nan(0x1), and ffffffff gives -nan(0x7fffff), the sign bit standing apart as the minus.
const TNumberCase kNumbers[] = {
    {"FloatTenth", 'f', "3dcccccd", "0.1"},
    {"FloatNano", 'f', "3089705f", "1e-09"},
    {"FloatLargest", 'f', "7f7fffff", "3.4028235e+38"},
    {"FloatSmallestNormal", 'f', "00800000", "1.1754944e-38"},
    {"FloatSmallestSubnormal", 'f', "00000001", "1e-45"},
    {"FloatInteger", 'f', "c2f60000", "-123"},
    {"FloatPositiveZero", 'f', "00000000", "0"},
    {"FloatQuietNan", 'f', "7fc00000", "nan"},
    {"FloatNegativeQuietNan", 'f', "ffc00000", "-nan"},
    {"FloatSignallingNan", 'f', "7f800001", "nan(0x1)"},
    {"FloatNegativeNanAllBits", 'f', "ffffffff", "-nan(0x7fffff)"},
    {"DoubleSumOfTenths", 'd', "3fd3333333333334", "0.30000000000000004"},
    {"DoubleSmallestNormal", 'd', "0010000000000000", "2.2250738585072014e-308"},
    {"DoubleSmallestSubnormal", 'd', "0000000000000001", "5e-324"},
    {"DoubleLargest", 'd', "7fefffffffffffff", "1.7976931348623157e+308"},
    {"DoubleNegativeZero", 'd', "8000000000000000", "-0"},
    {"DoubleMinusInfinity", 'd', "fff0000000000000", "-inf"},
    {"DoubleQuietNan", 'd', "7ff8000000000000", "nan"},
    {"DoubleSignallingNan", 'd', "7ff0000000000001", "nan(0x1)"},
    {"DoubleNegativeNanPayload", 'd', "fff8000000000001", "-nan(0x8000000000001)"},
};

class NumberTextTest : public ::testing::TestWithParam<TNumberCase> {};

// Checks both directions. A text with too many digits fails the first comparison, one with too few
// fails the second.
TEST_P(NumberTextTest, ShortestTextThatReadsBackToTheSameBits) {
    const TNumberCase& C = GetParam();
    // The wire form of the tags begins with a comma; the printed form leaves it out, which is why
    // substr(1) is used below.
    const std::string Tags = std::string(",") + C.Tag;
    const OSCUtils::TBytes Datagram = Message("/n", Tags, {Hex(C.Bits)});
    const std::string Line = Print(Datagram).Out;
    EXPECT_EQ(Line, "0000000a.00000000 /n " + Tags.substr(1) + " " + C.Text + "\n");
    const TDumpLine Read = ParseDumpLine(Tokenize(Line), 0);
    ASSERT_TRUE(Read.Built);
    EXPECT_EQ(osctest::ToHex(Read.Built->ToOSCBytes()), osctest::ToHex(Datagram));
}

INSTANTIATE_TEST_SUITE_P(Values, NumberTextTest, ::testing::ValuesIn(kNumbers), testnames::TCaseName());

// Guards against the tree formatting numbers in a way of its own. The double needs all 17 digits,
// so rounding to fewer would show.
TEST(NumberTextTest, TreeLinesUseTheExactTextToo) {
    TPrintOptions O;
    O.Tree = true;
    // The bundle's own time tag, 1, appears after the bracket, while the column in front holds the
    // arrival time.
    EXPECT_EQ(Print(Bundle(1, {Message("/a", ",fd", {Hex("3dcccccd"), Hex("3fd3333333333334")})}), O).Out,
              "0000000a.00000000 [ 00000000.00000001\n"
              "0000000a.00000000   /a fd 0.1 0.30000000000000004\n"
              "0000000a.00000000 ]\n");
}

// ---------------------------------------------------------------------------
// A message without a type-tag string, as the oldest senders write it.

TEST(NoTypeTagsTest, PrintedWithACommentThatReadsBack) {
    // The datagram is the padded address alone, 8 bytes with no comma after them. It is accepted
    // and counted as a message, not reported as an error.
    const TPrinted P = Print(Str("/old"));
    EXPECT_EQ(P.Out, "0000000a.00000000 /old # no type tags\n");
    EXPECT_EQ(P.Count, 1u);
    // Read back, it is the message without arguments.
    const TDumpLine Read = ParseDumpLine(Tokenize(P.Out), 0);
    // The note after '#' must not be taken for type tags or arguments, or the line would not
    // build.
    ASSERT_TRUE(Read.Built);
    // Here the round trip does not give the same bytes: 8 went in, and 12 come out because the
    // rebuilt message has an empty type-tag string.
    EXPECT_EQ(osctest::ToHex(Read.Built->ToOSCBytes()), osctest::ToHex(Message("/old", ",")));
    // An empty type-tag string is no such message.
    EXPECT_EQ(Print(Message("/old", ",")).Out, "0000000a.00000000 /old\n");
}

// The note depends on the element, not on the datagram: the two messages lie in the same bundle
// and only the first one gets it.
TEST(NoTypeTagsTest, InABundleAndInTheTree) {
    TPrintOptions O;
    O.Tree = true;
    EXPECT_EQ(Print(Bundle(1, {Str("/old"), Message("/new", ",")}), O).Out,
              "0000000a.00000000 [ 00000000.00000001\n"
              "0000000a.00000000   /old # no type tags\n"
              "0000000a.00000000   /new\n"
              "0000000a.00000000 ]\n");
}

// ---------------------------------------------------------------------------
// Addresses.

struct TAddressCase {
    const char* Name;
    // The raw address bytes as sent. As a C string it can't hold a zero byte.
    const char* Address;
    // The address as the line shows it, with the quotes and escapes if it needs them.
    const char* Printed;
};

// An address stays plain when it begins with '/', is valid UTF-8 and holds no blank, quote,
// backslash or control character; pattern characters such as '*' and '{' don't matter. Anything
// else is quoted. The empty address needs quotes as well, since without them the line would have
// no address token at all.
const TAddressCase kAddresses[] = {
    {"Plain", "/mixer/1/fader", "/mixer/1/fader"},
    {"Pattern", "/{a,b}/[0-9]*", "/{a,b}/[0-9]*"},
    {"Blank", "/a b", R"("/a b")"},
    {"DoubleQuote", "/a\"b", R"("/a\"b")"},
    {"SingleQuote", "/a'b", R"("/a'b")"},
    {"Backslash", "/a\\b", R"("/a\\b")"},
    {"Control", "/a\tb", R"("/a\tb")"},
    {"NoSlash", "mixer", R"("mixer")"},
    {"Empty", "", R"("")"},
    {"Utf8", "/caf\xc3\xa9", "/caf\xc3\xa9"},
    {"InvalidUtf8", "/a\xff", R"("/a\xff")"},
};

class AddressTest : public ::testing::TestWithParam<TAddressCase> {};

// Two halves: the printer must choose the expected form, and the tokenizer must turn that form
// back into the original address.
TEST_P(AddressTest, QuotedWhenItCouldNotBeReadBackPlain) {
    EXPECT_EQ(Print(Message(GetParam().Address, ",i", {Int(1)})).Out,
              std::string("0000000a.00000000 ") + GetParam().Printed + " i 1\n");
    const std::vector<TToken> Tokens = Tokenize(std::string(GetParam().Printed) + " i 1");
    // Address, tag and value. An unquoted "/a b" would split into two tokens and give four in all.
    ASSERT_EQ(Tokens.size(), 3u);
    EXPECT_EQ(Tokens[0].Text, GetParam().Address);
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressTest, ::testing::ValuesIn(kAddresses), testnames::TCaseName());

TEST(AddressTest, JsonShowsTheAddressAsText) {
    EXPECT_NE(Print(Message("/caf\xc3\xa9", ","), Json()).Out.find("\"address\":\"/caf\xc3\xa9\""), std::string::npos);
}

// ---------------------------------------------------------------------------
// Quoting.

TEST(QuotedTest, RandomBytesReadBackExactly) {
    // The seed is fixed and the standard defines the sequence of mt19937, so a failing round fails
    // again on the next run.
    std::mt19937 Random(20240101);
    for (int Round = 0; Round < 3000; ++Round) {
        // Lengths run from 0 to 39, so the empty string is tried too; it must still come back as
        // one token.
        std::string Text(Random() % 40, '\0');
        for (char& C : Text) {
            // Half of the bytes ASCII, the rest anything (valid UTF-8 now
            // and then, mostly not).
            C = static_cast<char>(Random() % 2 ? Random() % 128 : Random() % 256);
        }
        const std::string Line = Quoted(Text);
        const std::vector<TToken> Tokens = Tokenize(Line);
        // Exactly one token means that no blank or quote inside the text ended it early. It must
        // be an ASSERT because Tokens[0] is read next.
        ASSERT_EQ(Tokens.size(), 1u) << Line;
        // The flag tells a quoted string from a bare word with the same text.
        EXPECT_TRUE(Tokens[0].Quoted);
        ASSERT_EQ(Tokens[0].Text, Text) << Line;
        // The dump is read line by line, so a raw newline or carriage return would break one
        // message into two lines. Such bytes have to appear as escapes.
        for (const char C : Line) ASSERT_TRUE(C != '\n' && C != '\r' && C != '\0') << Line;
    }
}

// ---------------------------------------------------------------------------
// Time columns, the tree, options.

const OSCUtils::TBytes kNested =
    Bundle(5, {Message("/a", ",i", {Int(1)}), Bundle(1, {Message("/b", ",")}), Message("/c", ",")});

// The outer bundle has time tag 5 and the inner one 1, which means immediately, so /b falls back
// to the arrival time. The line for /c shows that the outer time is back in force once the inner
// bundle has ended.
TEST(PrintTest, TimeIsTheBundleTimeTagUnlessImmediately) {
    EXPECT_EQ(Print(kNested).Out,
              "00000000.00000005 /a i 1\n"
              "0000000a.00000000 /b\n"
              "00000000.00000005 /c\n");
}

// With the tree on, the column holds the arrival time on each line, even under time tag 5, because
// the opening bracket already shows the tag. Each level indents by two blanks, and a closing
// bracket stands at the depth of its opening one.
TEST(PrintTest, TreeShowsEveryBundleWithItsTimeTag) {
    TPrintOptions O;
    O.Tree = true;
    EXPECT_EQ(Print(kNested, O).Out,
              "0000000a.00000000 [ 00000000.00000005\n"
              "0000000a.00000000   /a i 1\n"
              "0000000a.00000000   [ 00000000.00000001\n"
              "0000000a.00000000     /b\n"
              "0000000a.00000000   ]\n"
              "0000000a.00000000   /c\n"
              "0000000a.00000000 ]\n");
}

// "bundles" lists the time tags from the outermost bundle inwards, and "path" holds indexes that
// count from 0. /b is element 0 of the bundle that is element 1 of the outer one, so its path is
// [1,0].
TEST(PrintTest, JsonNamesTheBundlesAndThePath) {
    const std::vector<std::string> Lines = tooltest::Lines(Print(kNested, Json()).Out);
    // Must stop the test here, since Lines[1] and Lines[2] are read below.
    ASSERT_EQ(Lines.size(), 3u);
    EXPECT_EQ(Lines[1],
              R"({"time":"0000000a.00000000","bundles":["00000000.00000005","00000000.00000001"],"path":[1,0],)"
              R"("address":"/b","types":"","args":[]})");
    // /c has path [2], not [1]: the nested bundle takes up an index of its own. The list of
    // bundles is also back to the outer one alone.
    EXPECT_NE(Lines[2].find(R"("bundles":["00000000.00000005"],"path":[2],)"), std::string::npos) << Lines[2];
}

TEST(PrintTest, SenderAfterTheTime) {
    TPrintOptions O;
    O.Sender = true;
    EXPECT_EQ(Print(Message("/a", ",i", {Int(1)}), O).Out, "0000000a.00000000 127.0.0.1:9000 /a i 1\n");
    // Sender stays set from above, so this covers the two options together.
    O.Json = true;
    EXPECT_NE(Print(Message("/a", ",i", {Int(1)}), O).Out.find(R"("sender":"127.0.0.1:9000")"), std::string::npos);
}

// The '*' matches within one part of the address, here the "1" between the slashes.
TEST(PrintTest, PatternSelectsAndInverts) {
    const OSCUtils::TBytes Datagram =
        Bundle(1, {Message("/mixer/1/fader", ","), Message("/mixer/2/mute", ","), Message("/transport", ",")});
    TPrintOptions O;
    O.Pattern = u"/mixer/*/fader";
    EXPECT_EQ(Print(Datagram, O).Out, "0000000a.00000000 /mixer/1/fader\n");
    // The pattern is still in O, so this must select exactly the messages left out before: two of
    // the three, in their order in the bundle.
    O.Invert = true;
    EXPECT_EQ(Print(Datagram, O).Out, "0000000a.00000000 /mixer/2/mute\n0000000a.00000000 /transport\n");
}

// The datagram has 20 bytes: 4 for the address, 4 for the tags and 12 for the string with its two
// zeros of padding. At 16 bytes a row that makes a full row and one of 4, at offset 0010 in hex. A
// short row is filled with blanks so that the text column lines up, and zeros show as dots. The
// rows begin with '#', as comments do.
TEST(PrintTest, HexDumpFollowsTheLines) {
    TPrintOptions O;
    O.Hex = true;
    EXPECT_EQ(Print(Message("/ab", ",s", {Str("0123456789")}), O).Out,
              "0000000a.00000000 /ab s \"0123456789\"\n"
              "# 0000  2f 61 62 00 2c 73 00 00  30 31 32 33 34 35 36 37 |/ab.,s..01234567|\n"
              "# 0010  38 39 00 00                                      |89..|\n");
}

// kNested holds three messages at two depths. A limit of 2 is used up by /a and /b, so the stop
// inside the inner bundle must also keep the outer one from going on to /c.
TEST(PrintTest, LimitStopsInsideABundle) {
    const TPrinted P = Print(kNested, {}, 2);
    EXPECT_EQ(P.Count, 2u);
    EXPECT_EQ(tooltest::Lines(P.Out).size(), 2u);
}

struct TMalformedCase {
    const char* Name;
    OSCUtils::TBytes Datagram;
    // Only the reason; the test adds the "# error: " in front and the size and sender behind it.
    const char* Error;
};

// The order of the checks decides which error is reported. "/noterm" has 7 bytes and fails on its
// size before its missing zero is looked at; "/abc" has 4 and gets further.
// ElementSizeNotAMultipleOf4 adds up to 16 + 4 + 5 + 4 + 3 = 32 bytes, so the datagram passes the
// size check and the element of 5 bytes is what fails. Arguments count from 1, and offsets from
// the start of the datagram. BlobSizeHuge is the largest positive size, where adding padding in 32
// bits would overflow.
const TMalformedCase kMalformed[] = {
    {"Empty", {}, "empty datagram"},
    {"AddressWithoutZeroNorPadding", Bytes("/noterm"), "size is not a multiple of 4"},
    {"SizeNotAMultipleOf4", Cat({Message("/a", ",i", {Int(1)}), Bytes("x")}), "size is not a multiple of 4"},
    {"AddressWithoutZero", Bytes("/abc"), "the address has no terminating zero byte"},
    {"AddressPaddingNotZero", Bytes(std::string_view("/a\0x", 4)),
     "the address is padded with bytes that are not zero"},
    {"TagsWithoutComma", Cat({Str("/a"), Str("i"), Int(1)}), "the type-tag string does not begin with ',' in /a"},
    {"TagsWithoutZero", Cat({Str("/a"), Bytes(",iii")}), "the type-tag string has no terminating zero byte in /a"},
    {"TagsPaddingNotZero", Cat({Str("/a"), Bytes(std::string_view(",i\0\1", 4)), Int(1)}),
     "the type-tag string is padded with bytes that are not zero in /a"},
    {"UnknownTag", Message("/a", ",x", {Int(1)}), "unknown type tag 'x' in /a"},
    {"ValueCut", Message("/a", ",h", {Int(1)}), "argument 1 ('h') runs past the end of the message in /a"},
    {"ValuesCut", Message("/a", ",iiii", {Int(1)}), "argument 2 ('i') runs past the end of the message in /a"},
    {"StringWithoutZero", Cat({Str("/a"), Str(",s"), Bytes("abcd")}),
     "argument 1 ('s') has no terminating zero byte in /a"},
    {"SymbolPaddingNotZero", Cat({Str("/a"), Str(",S"), Bytes(std::string_view("ab\0x", 4))}),
     "argument 1 ('S') is padded with bytes that are not zero in /a"},
    {"BlobSizeHuge", Message("/a", ",b", {Int(0x7fffffff)}), "argument 1 ('b') runs past the end of the message in /a"},
    {"BlobSizeNegative", Message("/a", ",b", {Int(0xffffffff)}), "argument 1 ('b') has a negative size in /a"},
    {"BlobSizeWordCut", Message("/a", ",ib", {Int(1)}), "argument 2 ('b') runs past the end of the message in /a"},
    {"BlobPaddingNotZero", Message("/a", ",b", {Int(1), Hex("01ff0000")}),
     "argument 1 ('b') is padded with bytes that are not zero in /a"},
    {"BytesAfterTheLastArgument", Message("/a", ",i", {Int(1), Int(2)}), "4 bytes after the last argument in /a"},
    {"ValuesWithoutTags", Cat({Message("/a", ","), Int(1)}), "4 bytes after the last argument in /a"},
    {"ArrayLeftOpen", Message("/a", ",[[i", {Int(1)}), "'[' without ']' in /a"},
    {"ArrayNeverOpened", Message("/a", ",]"), "']' without '[' in /a"},
    {"QuotedAddressInTheError", Message("/a b", ",i"), "argument 1 ('i') runs past the end of the message in \"/a b\""},
    {"BundleHeaderCut", Bytes(std::string_view("#bundle\0\0\0\0\0", 12)), "OSC bundle header cut short"},
    {"BundleMarkerWrong", Cat({Str("#bundlx"), Int(0), Int(1)}), "bundle at byte 0 does not begin with \"#bundle\""},
    {"ElementSizeNegative", Cat({Bundle(1, {}), Int(0xfffffffc)}), "OSC bundle element size not positive"},
    {"ElementPastTheEnd", Cat({Bundle(1, {}), Int(100), Message("/a", ",")}),
     "OSC bundle element runs past the end of the bundle"},
    {"ElementSizeNotAMultipleOf4",
     Cat({Bundle(1, {}), Int(5), Bytes(std::string_view("/a\0\0\0", 5)), Int(3), Bytes("abc")}),
     "bundle element of 5 bytes at byte 16 is not a multiple of 4"},
    {"ElementAddressWithoutZero", Bundle(1, {Bytes("/abc"), Message("/b", ",")}),
     "the address has no terminating zero byte"},
    {"BadMessageAmongGoodOnes", Bundle(1, {Message("/a", ",i", {Int(1)}), Message("/b", ",i"), Message("/c", ",")}),
     "argument 1 ('i') runs past the end of the message in /b"},
    {"BadMessageInANestedBundle", Bundle(1, {Message("/a", ","), Bundle(2, {Message("/b", ",s", {Bytes("abcd")})})}),
     "argument 1 ('s') has no terminating zero byte in /b"},
};

class MalformedPrintTest : public ::testing::TestWithParam<TMalformedCase> {};

// Refused whole: one error line, nothing printed, nothing counted.
TEST_P(MalformedPrintTest, OneErrorLineAndNothingPrinted) {
    // In BadMessageAmongGoodOnes the first message, /a, is well formed and still must not appear,
    // so nothing may reach the output before the whole datagram has been checked.
    const TPrinted P = Print(GetParam().Datagram);
    EXPECT_EQ(P.Out, "");
    EXPECT_EQ(P.Errors, "# error: " + std::string(GetParam().Error) + " (" +
                            std::to_string(GetParam().Datagram.size()) + " bytes from 127.0.0.1:9000)\n");
    EXPECT_EQ(P.Count, 0u);
}

// The same with every option of the lines: -x adds the bytes after the
// error line, never a message line.
TEST_P(MalformedPrintTest, TreeJsonAndHexPrintNothingEither) {
    // One option at a time, set through a pointer to member, with fresh options in each round so
    // that none carries over.
    for (const auto Set : {&TPrintOptions::Tree, &TPrintOptions::Json, &TPrintOptions::Hex}) {
        TPrintOptions O;
        O.*Set = true;
        const TPrinted P = Print(GetParam().Datagram, O);
        EXPECT_EQ(P.Out, "");
        EXPECT_EQ(P.Count, 0u);
        // Stops after "bytes" because only the start of the error output is compared here; the
        // sender, and with -x the dump, come after it.
        std::string Expected =
            "# error: " + std::string(GetParam().Error) + " (" + std::to_string(GetParam().Datagram.size()) + " bytes";
        // rfind from position 0 can match only at the start, so this is a test for a prefix.
        EXPECT_EQ(P.Errors.rfind(Expected, 0), 0u) << P.Errors;
        if (O.Hex) {
            std::string Dump;
            AppendHexDump(GetParam().Datagram, Dump);
            // Everything after the first newline must be the dump and nothing else. It goes to the
            // errors, next to the line it explains, and so leaves the normal output empty.
            EXPECT_EQ(P.Errors.substr(P.Errors.find('\n') + 1), Dump);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Datagrams, MalformedPrintTest, ::testing::ValuesIn(kMalformed), testnames::TCaseName());

// ---------------------------------------------------------------------------
// liblo's lines (--liblo). What liblo's oscdump prints for each of these was
// seen from oscdump itself; the interop tests compare the two directly.

struct TLibloCase {
    const char* Name;
    OSCUtils::TBytes Datagram;
    // Empty when no message may be printed.
    const char* Out;  // after the time column
    // Without the final newline; empty when no error is expected.
    const char* Errors;
};

// In this mode a bad bundle is not refused whole. In BundleBadElementEndsIt /m is printed, /n
// gives the error and /o is dropped, while a bad nested bundle leaves the outer one running, so /m
// after it still prints. BundleSizePastTheEnd prints nothing, though its first element is good. A
// message without type tags, printed with a note otherwise, is an error here, and an empty
// datagram gives neither a line nor an error. In EveryType the blob's size is 3, so its first zero
// is data, printed as 00, and the second is padding.
const TLibloCase kLiblo[] = {
    {"EveryType",
     Message("/a", ",ihfdsScmTFNIbt",
             {Int(0xfffffffb), Hex("fffffffde78ee600"), Hex("3fc00000"), Hex("4002000000000000"), Str("a b"),
              Str("sym"), Int('x'), Hex("00903c7f"), Hex("00000003 01ff0000"), Hex("00000000 00000001")}),
     "/a ihfdsScmTFNIbt -5 -9000000000 1.500000 2.250000 \"a b\" 'sym 'x' MIDI [0x00 0x90 0x3c 0x7f] #T #F Nil "
     "Infinitum [3b 0x1 0xff 00] 00000000.00000001",
     ""},
    {"NoArguments", Message("/a", ","), "/a ", ""},
    {"AddressWithoutSlash", Message("x/a", ",i", {Int(1)}), "x/a i 1", ""},
    {"NoTypeTags", Str("/a"), "", "liblo server error 9902 in path /a: Invalid message received"},
    {"NoComma", Cat({Str("/a"), Str("")}), "", "liblo server error 9910 in path /a: Invalid message received"},
    {"Colour", Message("/a", ",r", {Int(1)}), "", "liblo server error 9912 in path /a: Invalid message received"},
    {"Array", Message("/a", ",[i]", {Int(1)}), "", "liblo server error 9912 in path /a: Invalid message received"},
    {"ValueCut", Message("/a", ",h", {Int(1)}), "", "liblo server error 9912 in path /a: Invalid message received"},
    {"BytesLeftOver", Message("/a", ",i", {Int(1), Int(2)}), "",
     "liblo server error 9911 in path /a: Invalid message received"},
    {"TagsUnterminated", Cat({Str("/a"), Bytes(",iii")}), "",
     "liblo server error 9909 in path /a: Invalid message received"},
    {"FirstByteZero", Hex("0061"), "", "liblo server error 9911 in path (null): Invalid message path"},
    {"AddressUnterminated", Bytes("/abc"), "", "liblo server error 9913 in path (null): Invalid message path"},
    {"AddressBadPadding", Bytes(std::string_view("/a\0x", 4)), "",
     "liblo server error 9914 in path (null): Invalid message path"},
    {"BundleHeaderCut", Bytes(std::string_view("#bundle\0\0\0\0\0", 12)), "",
     "liblo server error 9911 in path (null): Invalid bundle"},
    {"BundleSizePastTheEnd", Cat({Bundle(1, {Message("/m", ",")}), Int(100)}), "",
     "liblo server error 9911 in path (null): Invalid bundle"},
    {"BundleBadElementEndsIt", Bundle(1, {Message("/m", ","), Str("/n"), Message("/o", ",")}), "/m ",
     "liblo server error 9902 in path #bundle: Invalid bundle element received"},
    {"NestedBadBundleDoesNotEndTheOuter", Bundle(1, {Cat({Bundle(1, {}), Int(0xfffffffc)}), Message("/m", ",")}), "/m ",
     "liblo server error 9911 in path (null): Invalid bundle"},
    {"EmptyElement", Bundle(1, {{}, Message("/m", ",")}), "",
     "liblo server error 9911 in path #bundle: Invalid bundle element received"},
    {"Empty", {}, "", ""},
};

class LibloPrintTest : public ::testing::TestWithParam<TLibloCase> {};

TEST_P(LibloPrintTest, PrintsWhatOscdumpPrints) {
    TPrintOptions O;
    // The other options keep their defaults.
    O.Liblo = true;
    const TPrinted P = Print(GetParam().Datagram, O);
    std::string Out;
    // The lines are joined without a separator, which is enough because no case expects more than
    // one message line. A case with two would need them told apart.
    for (const std::string& L : tooltest::Lines(P.Out)) Out += tooltest::WithoutTime(L);
    // The blank after the address counts: "/a " with no arguments must keep it, so the text is
    // compared untrimmed.
    EXPECT_EQ(Out, GetParam().Out);
    // An empty expectation means no output at all, not an empty line, so the newline is added only
    // when there is an error text.
    EXPECT_EQ(P.Errors, *GetParam().Errors ? std::string(GetParam().Errors) + "\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Datagrams, LibloPrintTest, ::testing::ValuesIn(kLiblo), testnames::TCaseName());

}  // namespace
