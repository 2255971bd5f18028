// The text of each argument type, as the receive view and the command-line
// tool show it, read through the typed view of a received message.
#include "OSCFormat.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace OSCUtils;

namespace {

// Each test takes argument values to text and compares the whole list of strings, so a missing,
// extra or misplaced argument fails as surely as a wrong text. Texts fills a message through the
// Add methods and serialises it, while ReceivedTexts joins a tag string and raw value bytes by
// hand, which allows unknown tags and malformed contents. Both then unpack the bytes and format
// the arguments in order. The table supplies one row per kind of argument, and the separate tests
// cover the separator, odd wire data and bare time tags.
std::string Narrow(const std::u16string& Text) { return Utf16ToUtf8(Text); }

// The texts of every argument of the message built by Build, after a trip
// through its wire form and the receiving side's unpacking.
std::vector<std::string> Texts(const std::function<void(TOSCMessage&)>& Build, char16_t Separator = u'.') {
    TOSCMessage Sent(u"/a");
    Build(Sent);
    auto Bytes = std::make_shared<const TBytes>(Sent.ToOSCBytes());
    auto Packet = TOSCPacket::Unpack(Bytes, static_cast<std::int64_t>(Bytes->size()));
    std::vector<std::string> Result;
    // AsMessage is used without a check, so the bytes must be a message and not a bundle. Packet
    // is a named local because the arguments are read from it throughout the loop.
    for (const TOSCArgument& Argument : Packet->AsMessage()->Arguments())
        Result.push_back(Narrow(OSCFormat::ArgumentText(Argument, Separator)));
    return Result;
}

// One row of the table: Build adds the arguments, and Texts must hold one entry for each of them,
// in the same order.
struct TTextCase {
    const char* Name;
    std::function<void(TOSCMessage&)> Build;
    std::vector<std::string> Texts;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TTextCase; without it a failure would show the row as raw bytes.
void PrintTo(const TTextCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ArgumentTexts : public ::testing::TestWithParam<TTextCase> {};

TEST_P(ArgumentTexts, ByOwnTag) { EXPECT_EQ(Texts(GetParam().Build), GetParam().Texts); }

// At namespace scope, so the captureless lambda in the table can still reach it when the test
// runs. The leading zero byte checks that no digits are dropped: 00 0A FF gives 0x000aff.
const std::uint8_t kBlob[] = {0x00, 0x0A, 0xFF};

INSTANTIATE_TEST_SUITE_P(
    Types, ArgumentTexts,
    ::testing::Values(TTextCase{"Int32",
                                [](TOSCMessage& M) {
                                    M.AddInteger(-42);
                                    M.AddInteger(INT32_MIN);
                                },
                                {"-42", "-2147483648"}},
                      TTextCase{"Float",
                                [](TOSCMessage& M) {
                                    M.AddFloat(1.5f);
                                    // The nearest float to 0.1 is 0.10000000149011612 and a little
                                    // more; cut to 15 significant digits it reads
                                    // 0.100000001490116.
                                    M.AddFloat(0.1f);
                                    M.AddFloat(-INFINITY);
                                },
                                {"1.5", "0.100000001490116", "-INF"}},
                      TTextCase{"String",
                                [](TOSCMessage& M) {
                                    M.AddString(u"gr\u00FC\u00DF");
                                    // An empty string still counts as an argument and yields an
                                    // empty entry, not a shorter list.
                                    M.AddString(u"");
                                },
                                {"gr\xC3\xBC\xC3\x9F", ""}},
                      TTextCase{"Int64",
                                [](TOSCMessage& M) {
                                    M.AddInt64(INT64_MIN);
                                    M.AddInt64(INT64_MAX);
                                },
                                {"-9223372036854775808", "9223372036854775807"}},
                      TTextCase{"Double",
                                [](TOSCMessage& M) {
                                    M.AddDouble(2.5);
                                    M.AddDouble(1.0 / 3);
                                    M.AddDouble(NAN);
                                },
                                {"2.5", "0.333333333333333", "NAN"}},
                      TTextCase{"Booleans",
                                [](TOSCMessage& M) {
                                    M.AddBoolean(true);
                                    M.AddBoolean(false);
                                },
                                {"True", "False"}},
                      TTextCase{"NilAndInfinitum",
                                [](TOSCMessage& M) {
                                    M.AddNil();
                                    M.AddInfinitum();
                                },
                                {"Nil", "Infinitum"}},
                      TTextCase{"Chars",
                                [](TOSCMessage& M) {
                                    M.AddChar('a');
                                    // The quote and the backslash are printable but have a meaning
                                    // in the quoted form, so they appear as hex codes, 0x27 and
                                    // 0x5c.
                                    M.AddChar('\'');
                                    M.AddChar('\\');
                                    M.AddChar('\n');
                                    // Where char is signed this value is negative; the expected
                                    // two digits, e9, show that the sign must not spread into the
                                    // upper bytes of the code.
                                    M.AddChar('\xE9');
                                },
                                {"'a'", "'\\x27'", "'\\x5c'", "'\\x0a'", "'\\xe9'"}},
                      TTextCase{"Symbol", [](TOSCMessage& M) { M.AddSymbol(u"sym bol"); }, {"sym bol"}},
                      TTextCase{"TimeTags",
                                [](TOSCMessage& M) {
                                    M.AddTimeTag(kOSCImmediately);
                                    // The upper 32 bits stand before the dot and the lower 32
                                    // after it, each as eight hex digits.
                                    M.AddTimeTag(0xDEADBEEF80000000ull);
                                },
                                {"00000000.00000001", "deadbeef.80000000"}},
                      TTextCase{"Blobs",
                                [](TOSCMessage& M) {
                                    M.AddBlob(kBlob);
                                    M.AddBlob({});
                                },
                                {"0x000aff", "0x"}},
                      TTextCase{"Colour", [](TOSCMessage& M) { M.AddColor(0xFF8000FFu); }, {"#ff8000ff"}},
                      TTextCase{"Midi",
                                [](TOSCMessage& M) {
                                    M.AddMidi({0x00, 0x90, 0x3C, 0x7F});
                                },
                                {"MIDI:00903c7f"}},
                      TTextCase{"Arrays",
                                [](TOSCMessage& M) {
                                    // Brackets are items of their own in the argument list, so one
                                    // integer and two nested arrays give five texts, and the empty
                                    // inner array still shows both of its brackets.
                                    M.BeginArray();
                                    M.AddInteger(1);
                                    M.BeginArray();
                                    M.EndArray();
                                    M.EndArray();
                                },
                                {"[", "1", "[", "]", "]"}},
                      TTextCase{"None", [](TOSCMessage&) {}, {}}),
    testnames::TCaseName());

// A plain TEST may share the fixture's name because the table's tests are registered under
// Types/ArgumentTexts, a different suite.
TEST(ArgumentTexts, NumbersUseTheGivenSeparator) {
    const auto Build = [](TOSCMessage& M) {
        M.AddFloat(1.5f);
        M.AddDouble(-0.25);
        M.AddInteger(1000);
    };
    // The separator replaces only the decimal point; 1000 stays free of any grouping mark.
    EXPECT_EQ(Texts(Build, u','), (std::vector<std::string>{"1,5", "-0,25", "1000"}));
}

// A received message, address "/a", with the given type-tag string and
// argument bytes.
std::vector<std::string> ReceivedTexts(const std::u16string& Tags, const TBytes& Values) {
    // The encoded string is zero-terminated and padded to a multiple of four, so "/a" fills four
    // bytes and the tag field starts aligned.
    TBytes Data = EncodeOSCString(u"/a");
    const TBytes TagField = EncodeOSCString(Tags);
    Data.insert(Data.end(), TagField.begin(), TagField.end());
    // Values goes in unchanged, so the caller must supply any terminator and padding itself.
    Data.insert(Data.end(), Values.begin(), Values.end());
    auto Bytes = std::make_shared<const TBytes>(Data);
    auto Packet = TOSCPacket::Unpack(Bytes, static_cast<std::int64_t>(Bytes->size()));
    std::vector<std::string> Result;
    for (const TOSCArgument& Argument : Packet->AsMessage()->Arguments())
        Result.push_back(Narrow(OSCFormat::ArgumentText(Argument, u'.')));
    return Result;
}

// A tag that OSC does not define takes no bytes; the arguments after it are
// read from their own place. Tags are compared exactly.
TEST(ArgumentTexts, UnknownTagsTakeNoBytes) {
    // The only four value bytes belong to the i. Had the x before it consumed some, the 7 could
    // not be read.
    EXPECT_EQ(ReceivedTexts(u",xi", EncodeOSCInt(7)), (std::vector<std::string>{"UNKNOWN_TYPETAG", "7"}));
    EXPECT_EQ(ReceivedTexts(u",Ai", EncodeOSCInt(7)), (std::vector<std::string>{"UNKNOWN_TYPETAG", "7"}));
}

TEST(ArgumentTexts, InvalidUtf8BecomesReplacementCharacters) {
    // The byte 0xFF never occurs in UTF-8 and becomes U+FFFD, which is EF BF BD. With its
    // terminator the text fills exactly four bytes. The expected literal is split because b is a
    // hex digit and would otherwise join the \xBD escape.
    EXPECT_EQ(ReceivedTexts(u",s", TBytes{'a', 0xFF, 'b', 0}), (std::vector<std::string>{"a\xEF\xBF\xBD"
                                                                                         "b"}));
}

// A 32-bit character code beyond one byte is shown in full.
TEST(ArgumentTexts, WideCharacterCode) {
    // The big-endian bytes make 0x0001F600, written with eight digits where a one-byte code gets
    // two.
    EXPECT_EQ(ReceivedTexts(u",c", TBytes{0x00, 0x01, 0xF6, 0x00}), (std::vector<std::string>{"'\\x0001f600'"}));
}

TEST(ArgumentTexts, TimeTagText) {
    // Zero keeps all its leading zeros, so the text has the same width for both ends of the range.
    EXPECT_EQ(OSCFormat::TimeTagText(0), "00000000.00000000");
    EXPECT_EQ(OSCFormat::TimeTagText(0xFFFFFFFFFFFFFFFFull), "ffffffff.ffffffff");
}

}  // namespace
