// The table of OSC types in README.md held against the program: every
// example in its "Shown as" column must be the text that the console's
// receive view shows (OSCFormat::ArgumentText, with a full stop) for the
// value the example stands for, written as an argument of the row's type
// and read back from the datagram through the packet views, as a received
// one is. The README's path comes from the build (OSC_README_PATH).
#include "OSCFormat.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

using namespace OSCUtils;

namespace {

// A tag that OSC does not define, for the table's "other" row.
constexpr char kUndefinedTag = 'x';

// One row of the table.
struct TTypeRow {
    int Line = 0;                       // its line in README.md
    std::string Tags;                   // the code spans of the Tag column ("TF"); empty for "other"
    std::vector<std::string> Examples;  // the code spans of the "Shown as" column
};

std::string_view Trim(std::string_view Text) {
    const std::size_t Begin = Text.find_first_not_of(" \t");
    if (Begin == std::string_view::npos) return {};
    return Text.substr(Begin, Text.find_last_not_of(" \t") - Begin + 1);
}

// The code spans of a Markdown text: what stands between two backticks.
std::vector<std::string> CodeSpans(std::string_view Text) {
    std::vector<std::string> Spans;
    for (std::size_t Open = Text.find('`'); Open != std::string_view::npos;) {
        const std::size_t Close = Text.find('`', Open + 1);
        if (Close == std::string_view::npos) break;
        Spans.emplace_back(Text.substr(Open + 1, Close - Open - 1));
        Open = Text.find('`', Close + 1);
    }
    return Spans;
}

// The cells of a Markdown table line, split at the bars outside code spans,
// without the empty ends outside the first and last bar.
std::vector<std::string> Cells(std::string_view Line) {
    Line = Trim(Line);
    if (Line.starts_with('|')) Line.remove_prefix(1);
    if (Line.ends_with('|')) Line.remove_suffix(1);
    std::vector<std::string> Result(1);
    bool InCode = false;
    for (const char C : Line) {
        if (C == '`') InCode = !InCode;
        if (C == '|' && !InCode) {
            Result.emplace_back();
        } else {
            Result.back() += C;
        }
    }
    for (std::string& Cell : Result) Cell = std::string(Trim(Cell));
    return Result;
}

// The rows of the table under "## OSC types"; Error says what was not found.
std::vector<TTypeRow> TypeTable(const char* Path, std::string& Error) {
    std::ifstream In(Path);
    if (!In) {
        Error = std::string("cannot read ") + Path;
        return {};
    }
    std::vector<TTypeRow> Rows;
    std::string Line;
    int Number = 0;
    bool InSection = false;
    int Header = 0;  // the header's line, once found
    std::size_t TagColumn = 0, ShownColumn = 0;
    while (std::getline(In, Line)) {
        ++Number;
        if (Line.starts_with("## ")) {
            if (InSection) break;
            InSection = Trim(Line) == "## OSC types";
            continue;
        }
        if (!InSection) continue;
        const bool TableLine = Trim(Line).starts_with('|');
        if (Header == 0) {
            if (!TableLine) continue;
            const std::vector<std::string> Names = Cells(Line);
            for (std::size_t I = 0; I < Names.size(); ++I) {
                if (Names[I] == "Tag") TagColumn = I;
                if (Names[I] == "Shown as") ShownColumn = I;
            }
            if (Names.at(TagColumn) != "Tag" || Names.at(ShownColumn) != "Shown as") {
                Error = "line " + std::to_string(Number) + ": the table has no columns \"Tag\" and \"Shown as\"";
                return {};
            }
            Header = Number;
            continue;
        }
        if (!TableLine) break;
        if (Number == Header + 1) continue;  // the line of dashes
        const std::vector<std::string> Row = Cells(Line);
        if (Row.size() <= ShownColumn) {
            Error = "line " + std::to_string(Number) + ": a row with too few cells";
            return {};
        }
        TTypeRow Parsed{Number, {}, CodeSpans(Row[ShownColumn])};
        for (const std::string& Tag : CodeSpans(Row[TagColumn])) Parsed.Tags += Tag;
        Rows.push_back(Parsed);
    }
    if (Rows.empty()) Error = "no table of types under \"## OSC types\"";
    return Rows;
}

// --- The value an example stands for -----------------------------------------------

// A number of type T written in Text as a whole (decimal; for floats also
// exponents, "NAN" and "INF" in any case).
template <class T>
std::optional<T> ReadNumber(std::string_view Text) {
    T Value{};
    const char* End = Text.data() + Text.size();
    const auto [Stop, Error] = std::from_chars(Text.data(), End, Value);
    if (Error != std::errc() || Stop != End) return std::nullopt;
    return Value;
}

// Exactly Digits hex digits (either case), as a number.
std::optional<std::uint64_t> ReadHex(std::string_view Text, std::size_t Digits) {
    if (Text.size() != Digits) return std::nullopt;
    std::uint64_t Value = 0;
    const auto [Stop, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, 16);
    if (Error != std::errc() || Stop != Text.data() + Text.size()) return std::nullopt;
    return Value;
}

// "0x" and two hex digits a byte.
std::optional<TBytes> ReadBlob(std::string_view Text) {
    if (!Text.starts_with("0x") || Text.size() % 2 != 0) return std::nullopt;
    TBytes Bytes;
    for (std::size_t I = 2; I < Text.size(); I += 2) {
        const auto Byte = ReadHex(Text.substr(I, 2), 2);
        if (!Byte) return std::nullopt;
        Bytes.push_back(static_cast<std::uint8_t>(*Byte));
    }
    return Bytes;
}

// A character in single quotes: a printable ASCII one ('a'), or its code in
// hex ('\xe9').
std::optional<char32_t> ReadChar(std::string_view Text) {
    if (Text.size() < 3 || !Text.starts_with('\'') || !Text.ends_with('\'')) return std::nullopt;
    const std::string_view Inner = Text.substr(1, Text.size() - 2);
    if (Inner.size() == 1) return static_cast<unsigned char>(Inner[0]);
    if (!Inner.starts_with("\\x")) return std::nullopt;
    const auto Code = ReadHex(Inner.substr(2), Inner.size() == 4 ? 2 : 8);
    if (!Code) return std::nullopt;
    return static_cast<char32_t>(*Code);
}

// The datagram of one message whose argument Index (in tag order) is the
// argument of type Tag that Example stands for; nullopt when Example is not
// a value of that type. Tags without a value take any example.
std::optional<TBytes> Datagram(char Tag, std::string_view Example, std::size_t& Index) {
    TOSCWriter Out;
    Index = 0;
    if (Tag == kUndefinedTag) {
        // No builder writes a tag that OSC does not define: its wire form.
        Out.Message(u"/readme", std::string{',', Tag}, {});
        return Out.Take();
    }
    Out.BeginMessage("/readme");
    switch (Tag) {
        case 'i': {
            const auto Value = ReadNumber<std::int32_t>(Example);
            if (!Value) return std::nullopt;
            Out.Int32(*Value);
            break;
        }
        case 'h': {
            const auto Value = ReadNumber<std::int64_t>(Example);
            if (!Value) return std::nullopt;
            Out.Int64(*Value);
            break;
        }
        case 'f': {
            const auto Value = ReadNumber<float>(Example);
            if (!Value) return std::nullopt;
            Out.Float(*Value);
            break;
        }
        case 'd': {
            const auto Value = ReadNumber<double>(Example);
            if (!Value) return std::nullopt;
            Out.Double(*Value);
            break;
        }
        case 's': Out.String(Example); break;
        case 'S': Out.Symbol(Example); break;
        case 'b': {
            const auto Value = ReadBlob(Example);
            if (!Value) return std::nullopt;
            Out.Blob(*Value);
            break;
        }
        case 't': {
            const auto Dot = Example.find('.');
            if (Dot == std::string_view::npos) return std::nullopt;
            const auto Seconds = ReadHex(Example.substr(0, Dot), 8);
            const auto Fraction = ReadHex(Example.substr(Dot + 1), 8);
            if (!Seconds || !Fraction) return std::nullopt;
            Out.TimeTag(*Seconds << 32 | *Fraction);
            break;
        }
        case 'c': {
            const auto Value = ReadChar(Example);
            if (!Value) return std::nullopt;
            Out.Char(*Value);
            break;
        }
        case 'r': {
            const auto Value = Example.starts_with('#') ? ReadHex(Example.substr(1), 8) : std::nullopt;
            if (!Value) return std::nullopt;
            Out.Color(static_cast<std::uint32_t>(*Value));
            break;
        }
        case 'm': {
            const auto Value = Example.starts_with("MIDI:") ? ReadHex(Example.substr(5), 8) : std::nullopt;
            if (!Value) return std::nullopt;
            Out.Midi({static_cast<std::uint8_t>(*Value >> 24), static_cast<std::uint8_t>(*Value >> 16),
                      static_cast<std::uint8_t>(*Value >> 8), static_cast<std::uint8_t>(*Value)});
            break;
        }
        case 'T': Out.Boolean(true); break;
        case 'F': Out.Boolean(false); break;
        case 'N': Out.Nil(); break;
        case 'I': Out.Infinitum(); break;
        case '[': Out.BeginArray().EndArray(); break;
        case ']':
            Out.BeginArray().EndArray();
            Index = 1;
            break;
        default: return std::nullopt;
    }
    Out.EndMessage();
    return Out.Take();
}

// What the console shows for the argument of type Tag that Example stands
// for; nullopt when Example is not a value of that type.
std::optional<std::string> ShownFor(char Tag, std::string_view Example) {
    std::size_t Index = 0;
    const std::optional<TBytes> Bytes = Datagram(Tag, Example, Index);
    if (!Bytes) return std::nullopt;
    const TOSCPacketView Packet(*Bytes);
    TOSCPacketWalker Walk(Packet);
    if (!Walk.Next() || !Walk.IsMessage()) return std::nullopt;
    std::size_t I = 0;
    for (const TOSCArgument& Argument : Walk.Message().Arguments())
        if (I++ == Index) return Utf16ToUtf8(OSCFormat::ArgumentText(Argument, u'.'));
    return std::nullopt;
}

const char kReadme[] = OSC_README_PATH;

// --- The checker itself --------------------------------------------------------------

struct TShownCase {
    const char* Name;
    char Tag;
    const char* Example;
    std::optional<std::string> Shown;  // nullopt: not a value of the type
};

void PrintTo(const TShownCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ExampleReading : public ::testing::TestWithParam<TShownCase> {};

// What the table's checker finds for an example: the text shown for the
// value it stands for, which need not be the example itself.
TEST_P(ExampleReading, ShowsTheValueTheExampleStandsFor) {
    const TShownCase& Case = GetParam();
    EXPECT_EQ(ShownFor(Case.Tag, Case.Example), Case.Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ExampleReading,
    ::testing::Values(
        // A float holds 1E-9 only as the nearest float, whose 15 digits show.
        TShownCase{"FloatNotExact", 'f', "1E-9", "9.99999971718069E-10"},
        TShownCase{"FloatRoundTrip", 'f', "9.99999971718069E-10", "9.99999971718069E-10"},
        TShownCase{"DoubleExponent", 'd', "1E-9", "1E-9"}, TShownCase{"FloatNan", 'f', "NAN", "NAN"},
        TShownCase{"FloatMinusInfinity", 'f', "-INF", "-INF"},
        TShownCase{"FloatLowerCaseInfinity", 'f', "-inf", "-INF"},
        TShownCase{"IntegerNotANumber", 'i', "4.5", std::nullopt},
        TShownCase{"IntegerOutOfRange", 'i', "2147483648", std::nullopt},
        TShownCase{"Int64Minimum", 'h', "-9223372036854775808", "-9223372036854775808"},
        TShownCase{"BlobEmpty", 'b', "0x", "0x"}, TShownCase{"BlobUpperCase", 'b', "0x0AFF", "0x0aff"},
        TShownCase{"BlobHalfByte", 'b', "0x0", std::nullopt},
        TShownCase{"TimeTag", 't', "00000000.00000001", "00000000.00000001"},
        TShownCase{"CharHexCode", 'c', "'\\xe9'", "'\\xe9'"}, TShownCase{"CharQuote", 'c', "'''", "'\\x27'"},
        TShownCase{"ColourWithoutHash", 'r', "ff8000ff", std::nullopt},
        TShownCase{"Midi", 'm', "MIDI:00903c7f", "MIDI:00903c7f"}, TShownCase{"True", 'T', "", "True"},
        TShownCase{"ArrayEnd", ']', "", "]"}, TShownCase{"Undefined", kUndefinedTag, "", "UNKNOWN_TYPETAG"}),
    [](const ::testing::TestParamInfo<TShownCase>& Info) { return std::string(Info.param.Name); });

// --- The table ---------------------------------------------------------------------

// The rows whose examples the other test holds against the program, so that
// a row that loses its examples (or a table that cannot be found) does not
// pass unchecked.
TEST(ReadmeTypeTable, HasExamplesForEveryType) {
    std::string Error;
    const std::vector<TTypeRow> Rows = TypeTable(kReadme, Error);
    ASSERT_FALSE(Rows.empty()) << Error;
    for (const std::string Tags : {"i", "f", "d", "h", "b", "t", "c", "r", "m", "TF", "N", "I", "[]", ""}) {
        bool Found = false;
        for (const TTypeRow& Row : Rows) Found = Found || (Row.Tags == Tags && !Row.Examples.empty());
        EXPECT_TRUE(Found) << "no row with examples for the tag(s) \"" << Tags << "\" (\"\": other)";
    }
}

// Every example is the text shown for some value of the row's type (for a
// row of two tags, of either).
TEST(ReadmeTypeTable, EveryExampleIsWhatTheConsoleShows) {
    std::string Error;
    const std::vector<TTypeRow> Rows = TypeTable(kReadme, Error);
    ASSERT_FALSE(Rows.empty()) << Error;
    for (const TTypeRow& Row : Rows) {
        const std::string Tags = Row.Tags.empty() ? std::string(1, kUndefinedTag) : Row.Tags;
        for (const std::string& Example : Row.Examples) {
            std::string Seen;
            bool Shown = false;
            for (const char Tag : Tags) {
                const std::optional<std::string> Text = ShownFor(Tag, Example);
                Seen += std::string(Seen.empty() ? "" : "; ") + Tag + ": " +
                        (Text ? "shown as `" + *Text + "`" : "not a value of this type");
                Shown = Shown || Text == Example;
            }
            EXPECT_TRUE(Shown) << "README.md line " << Row.Line << ": the example `" << Example
                               << "` is not what the program shows (" << Seen << ")";
        }
    }
}

}  // namespace
