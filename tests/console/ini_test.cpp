// The INI file class: reading rules, integer conversion, writes that keep
// every other line, folders made for a new file, and refused writes.
#include "test_support.h"
#include "TestNames.h"

#include "platform/IniFiles.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using Platform::EIniFileException;
using Platform::TIniFile;

// Runs the INI class against real files in a temporary folder and compares exact values, file
// bytes and folder modes. A test typically plants a file with Write, acts through TIniFile, and
// judges the outcome either by the class's own reads or by Read, which goes round the class and
// shows what is really on disk. Tables of cases drive the suites for text reads, integer reads and
// writes, which derive from this fixture. Single tests cover what does not fit a table row, such
// as long values, new folders and refused writes. gtest builds a new fixture for each test, so no
// file carries over from one to the next.
class IniTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with an unusable
    // folder path.
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }

    // This only composes the name. The file exists once Write or a TIniFile write makes it, so a
    // test for a missing file simply leaves Write out.
    QString Path() const { return Dir.filePath(QStringLiteral("settings.ini")); }

    void Write(const QByteArray& Content) { WriteFile(Path(), Content); }
    // Returns bytes, not decoded text, so that line-break style, a byte order mark and invalid
    // UTF-8 all count in a comparison.
    QByteArray Read() const { return ReadFile(Path()); }

    QTemporaryDir Dir;
};

// ---------------------------------------------------------------------------
// ReadString.

struct TReadCase {
    const char* Name;
    const char* File;  // nullptr: no file
    const char* Section;
    const char* Key;
    // "DEF" means the key was not found, while "" means it was found with an empty value. No file
    // text in the table may therefore hold "DEF" as a value.
    const char* Expected;  // with the default "DEF"
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of TReadCase.
// Without it a failure report would dump the struct's raw bytes.
void PrintTo(const TReadCase& C, std::ostream* Out) { *Out << C.Name; }

// Blanks are trimmed only at the outer ends: "  CHost  =  c d  " gives "c d". The line splits at
// its first "=", so "CHost=a=b" gives "a=b". The search stops with the first section of the right
// name: in FirstSectionWins the later [Settings] does hold CHost, yet the default comes back. A
// header without its closing bracket still opens the section.
const TReadCase ReadCases[] = {
    {"NoFile", nullptr, "Settings", "CHost", "DEF"},
    {"NoSection", "[Other]\nCHost=x\n", "Settings", "CHost", "DEF"},
    {"NoKey", "[Settings]\nCPort=1\n", "Settings", "CHost", "DEF"},
    {"EmptyValueIsNotMissing", "[Settings]\nCHost=\n", "Settings", "CHost", ""},
    {"Value", "[Settings]\nCHost=host.example\n", "Settings", "CHost", "host.example"},
    {"SectionCase", "[sEtTiNgS]\nCHost=a\n", "Settings", "CHost", "a"},
    {"KeyCase", "[Settings]\nchost=b\n", "Settings", "CHOST", "b"},
    {"BlanksAroundNamesAndValue", "  [ Settings ]  \n  CHost  =  c d  \n", "Settings", "CHost", "c d"},
    {"TabsAround", "[Settings]\n\tCHost\t=\te\t\n", "Settings", "CHost", "e"},
    {"FirstKeyWins", "[Settings]\nCHost=first\nCHost=second\n", "Settings", "CHost", "first"},
    {"FirstSectionWins", "[Settings]\nA=1\n[Settings]\nCHost=later\n", "Settings", "CHost", "DEF"},
    {"KeyOfAnotherSection", "[Settings]\nA=1\n[Other]\nCHost=x\n", "Settings", "CHost", "DEF"},
    {"KeyBeforeAnySection", "CHost=x\n[Settings]\n", "Settings", "CHost", "DEF"},
    {"CommentsAreNotKeys", "[Settings]\n;CHost=x\n#CHost=y\n", "Settings", "CHost", "DEF"},
    {"EqualsInValue", "[Settings]\nCHost=a=b\n", "Settings", "CHost", "a=b"},
    {"QuotesKept", "[Settings]\nCHost=\"q\"\n", "Settings", "CHost", "\"q\""},
    {"NoFinalLineBreak", "[Settings]\nCHost=end", "Settings", "CHost", "end"},
    {"CrLf", "[Settings]\r\nCHost=crlf\r\n", "Settings", "CHost", "crlf"},
    {"ByteOrderMark", "\xEF\xBB\xBF[Settings]\nCHost=bom\n", "Settings", "CHost", "bom"},
    {"Utf8", "[Settings]\nCHost=h\xC3\xB6st\n", "Settings", "CHost", "h\xC3\xB6st"},
    {"LineWithoutEquals", "[Settings]\nCHost\n", "Settings", "CHost", "DEF"},
    {"UnclosedSectionHeader", "[Settings\nCHost=u\n", "Settings", "CHost", "u"},
};

class ReadStringTest : public IniTest, public ::testing::WithParamInterface<TReadCase> {};

TEST_P(ReadStringTest, Reads) {
    const TReadCase& C = GetParam();
    // A null File must not reach Write; skipping the call leaves the folder empty, which is the
    // NoFile case.
    if (C.File) Write(C.File);
    const TIniFile Ini(Path());
    EXPECT_EQ(Ini.ReadString(QString::fromUtf8(C.Section), QString::fromUtf8(C.Key), QStringLiteral("DEF")),
              QString::fromUtf8(C.Expected));
}

// gtest requires the generated names to be unique within the suite and made of letters, digits and
// underscores, which limits what a new row may be called.
INSTANTIATE_TEST_SUITE_P(Ini, ReadStringTest, ::testing::ValuesIn(ReadCases), testnames::TCaseName());

// The limit counts UTF-16 units, not bytes or visible characters. 2047 units pass whole and 2048
// lose one. In the last case 2046 letters plus a surrogate pair make 2048 units; a plain cut at
// 2047 would keep half of the pair, so the whole character goes and 2046 remain.
TEST_F(IniTest, LongValuesAreCutTo2047Characters) {
    struct {
        QString Stored;
        QString Expected;
    } const Cases[] = {
        {QString(2047, u'a'), QString(2047, u'a')},
        {QString(2048, u'b'), QString(2047, u'b')},
        {QString(5000, u'c'), QString(2047, u'c')},
        // A character outside the basic plane is never cut in half.
        {QString(2046, u'd') + QString::fromUtf8("\xF0\x9F\x8E\xB5"), QString(2046, u'd')},
    };
    for (const auto& C : Cases) {
        Write("[Settings]\nK=" + C.Stored.toUtf8() + "\n");
        EXPECT_EQ(TIniFile(Path()).ReadString(QStringLiteral("Settings"), QStringLiteral("K"), QString()), C.Expected)
            << C.Stored.size();
    }
}

// One object lives through both reads. If it loaded the file when constructed, or kept the result
// of its first read, the second read would still give "d".
TEST_F(IniTest, OpeningReadsNothingAndEveryReadGoesToTheFile) {
    const TIniFile Ini(Path());  // no file yet
    EXPECT_EQ(Ini.ReadString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("d")), QStringLiteral("d"));
    Write("[S]\nK=now\n");
    EXPECT_EQ(Ini.ReadString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("d")), QStringLiteral("now"));
    EXPECT_EQ(Ini.FileName(), Path());
}

// ---------------------------------------------------------------------------
// ReadInteger and the conversion under it.

struct TIntCase {
    const char* Value;      // nullptr: key missing
    // No row's text stands for -77, so that result can only mean the default was used. A default
    // of -1 would not do, since "-1" and "$FFFFFFFF" both convert to it.
    std::int32_t Expected;  // with the default -77
};

void PrintTo(const TIntCase& C, std::ostream* Out) { *Out << (C.Value ? C.Value : "<missing>"); }

// Decimal text must fit a signed 32-bit number, so 2147483648 gives the default. Hexadecimal text
// may use all 32 bits and wraps: $FFFFFFFF is -1 and $80000000 is INT32_MIN, but $100000000 needs
// a 33rd bit and is refused. The value counts, not the number of digits: $000000010 is 16. A sign
// goes before the prefix, so "-$10" is -16 while "0x-5" is no number.
const TIntCase IntCases[] = {
    {nullptr, -77},
    {"", -77},
    {"42", 42},
    {"+7", 7},
    {"-1", -1},
    {"007", 7},
    {"2147483647", 2147483647},
    {"2147483648", -77},
    {"-2147483648", INT32_MIN},
    {"-2147483649", -77},
    {"99999999999999999999", -77},
    {"0x1F90", 8080},
    {"0X1f90", 8080},
    {"$1F90", 8080},
    {"$1f90", 8080},
    {"0x1", 1},
    {"0x", -77},  // two characters: not rewritten, and no number
    {"$", -77},
    {"$FFFFFFFF", -1},
    {"$80000000", INT32_MIN},
    {"$100000000", -77},
    {"$000000010", 16},
    {"-$10", -16},
    {"0x-5", -77},
    {"$G", -77},
    {"abc", -77},
    {"12a", -77},
    {"1 2", -77},
    {"1.5", -77},
    {"- 1", -77},
    {"--1", -77},
    {"\xE2\x88\x92"
     "5",
     -77},              // a minus sign that is not "-"
    {"\xD9\xA3", -77},  // a digit of another script
};

class ReadIntegerTest : public IniTest, public ::testing::WithParamInterface<TIntCase> {};

TEST_P(ReadIntegerTest, Converts) {
    const TIntCase& C = GetParam();
    // The missing-key row still writes the section header, so it is the key that is missing and
    // not the section.
    Write(C.Value ? "[Settings]\nN=" + QByteArray(C.Value) + "\n" : QByteArray("[Settings]\n"));
    EXPECT_EQ(TIniFile(Path()).ReadInteger(QStringLiteral("Settings"), QStringLiteral("N"), -77), C.Expected)
        << (C.Value ? C.Value : "<missing>");
}

// The null check has to come before NamePart. Values such as "-1", "- 1" and "--1" differ only in
// characters a gtest name cannot hold, so NamePart must still give each a distinct, non-empty
// name.
INSTANTIATE_TEST_SUITE_P(Ini, ReadIntegerTest, ::testing::ValuesIn(IntCases), testnames::NameBy([](const TIntCase& C) {
                             return C.Value ? testnames::NamePart(C.Value) : std::string("Missing");
                         }));

// Tests the conversion alone, with no file and no trimming by the INI read. Leading spaces are
// skipped, but a leading tab or a trailing space makes the text no number.
TEST(TryStrToInt, LeadingSpacesOnly) {
    struct {
        const char* Text;
        std::optional<std::int32_t> Expected;
    } const Cases[] = {
        {"  12", 12},           {" -3", -3},
        {"  $A", 10},           {"12 ", std::nullopt},
        {"\t12", std::nullopt}, {"0x10", std::nullopt},  // only the INI read rewrites "0x"
        {"", std::nullopt},     {"   ", std::nullopt},
        {"+", std::nullopt},    {"-", std::nullopt},
    };
    for (const auto& C : Cases) {
        // 555 is no row's result. It shows that a failed conversion leaves the caller's variable
        // as it was.
        std::int32_t Value = 555;
        const bool Ok = Platform::TryStrToInt(QString::fromUtf8(C.Text), Value);
        EXPECT_EQ(Ok, C.Expected.has_value()) << '"' << C.Text << '"';
        EXPECT_EQ(Value, C.Expected.value_or(555)) << '"' << C.Text << '"';
    }
}

// ---------------------------------------------------------------------------
// Writes.

struct TWrite {
    const char* Section;
    const char* Key;
    const char* Value;
};

struct TWriteCase {
    const char* Name;
    const char* Before;  // nullptr: no file
    // Applied in order through one TIniFile, so each write meets the file as the one before left
    // it.
    std::vector<TWrite> Writes;
    // The whole file, byte for byte, so a change to any unrelated line fails the case too.
    const char* After;
};

// Test names in reports show the case, not its bytes.
void PrintTo(const TWriteCase& C, std::ostream* Out) { *Out << C.Name; }

// A replaced line is rewritten as key=value in the file's own spelling: "  cport = 3  " becomes
// "cport=4". A new key goes after the section's last non-blank line, ahead of the blank line
// before the next section. Replacing an unterminated last line leaves it unterminated, whereas
// adding after it supplies both line breaks. In a value, "\r\n" becomes one space, not two; a
// break written as it stands would turn "SPort=1" into a key of its own.
const TWriteCase WriteCases[] = {
    {"NewFileInWriteOrder",
     nullptr,
     {{"Settings", "Top", "0"},
      {"Settings", "Left", "0"},
      {"Settings", "CPort", "50550"},
      {"Settings", "CHost", "localhost"},
      {"Settings", "SPort", "50555"}},
     "[Settings]\nTop=0\nLeft=0\nCPort=50550\nCHost=localhost\nSPort=50555\n"},
    {"ReplaceInPlace",
     "[Settings]\nTop=1\nLeft=2\nCPort=3\n",
     {{"Settings", "Left", "20"}},
     "[Settings]\nTop=1\nLeft=20\nCPort=3\n"},
    {"ReplaceKeepsTheFilesSpellingOfTheKey",
     "[SETTINGS]\n  cport = 3  \n",
     {{"Settings", "CPort", "4"}},
     "[SETTINGS]\ncport=4\n"},
    {"NewKeyAfterTheLastLineOfItsSection",
     "[Settings]\nTop=1\n\n[Other]\nX=1\n",
     {{"Settings", "Left", "2"}},
     "[Settings]\nTop=1\nLeft=2\n\n[Other]\nX=1\n"},
    {"NewKeyInAnEmptySection",
     "[Settings]\n\n[Other]\nX=1\n",
     {{"Settings", "Top", "5"}},
     "[Settings]\nTop=5\n\n[Other]\nX=1\n"},
    {"NewSectionAtTheEnd",
     "; comment\n[Other]\nX=1\n",
     {{"Settings", "Top", "5"}},
     "; comment\n[Other]\nX=1\n[Settings]\nTop=5\n"},
    {"LastLineWithoutLineBreak", "[Other]\nX=1", {{"Settings", "Top", "5"}}, "[Other]\nX=1\n[Settings]\nTop=5\n"},
    {"LastKeyWithoutLineBreak", "[Settings]\nTop=1", {{"Settings", "Left", "2"}}, "[Settings]\nTop=1\nLeft=2\n"},
    {"ReplaceLastLineWithoutLineBreak", "[Settings]\nTop=1", {{"Settings", "Top", "2"}}, "[Settings]\nTop=2"},
    {"CrLfKept",
     "[Other]\r\nX=1\r\n[Settings]\r\nTop=1\r\n",
     {{"Settings", "Top", "9"}, {"Settings", "Left", "8"}, {"New", "K", "v"}},
     "[Other]\r\nX=1\r\n[Settings]\r\nTop=9\r\nLeft=8\r\n[New]\r\nK=v\r\n"},
    {"ByteOrderMarkKept",
     "\xEF\xBB\xBF[Settings]\nTop=1\n",
     {{"Settings", "Top", "2"}},
     "\xEF\xBB\xBF[Settings]\nTop=2\n"},
    {"OtherLinesByteForByte",
     "#  spaced   comment  \n[Settings]\n  Odd \xFF\xFE bytes=\xC3\n  Top = 1 ; not a comment\n[Tail]\nY = 2 \n",
     {{"Settings", "Top", "3"}},
     "#  spaced   comment  \n[Settings]\n  Odd \xFF\xFE bytes=\xC3\nTop=3\n[Tail]\nY = 2 \n"},
    {"SameKeyInOtherSectionUntouched",
     "[Other]\nTop=1\n[Settings]\nTop=2\n",
     {{"Settings", "Top", "3"}},
     "[Other]\nTop=1\n[Settings]\nTop=3\n"},
    {"LineBreaksInAValueBecomeSpaces",
     "[Settings]\n",
     {{"Settings", "CHost", "a\nSPort=1\r\nb\rc"}},
     "[Settings]\nCHost=a SPort=1 b c\n"},
    {"EmptyValue", nullptr, {{"Settings", "CHost", ""}}, "[Settings]\nCHost=\n"},
    {"Utf8Value", nullptr, {{"Settings", "CHost", "h\xC3\xB6st"}}, "[Settings]\nCHost=h\xC3\xB6st\n"},
};

class WriteTest : public IniTest, public ::testing::WithParamInterface<TWriteCase> {};

TEST_P(WriteTest, Writes) {
    const TWriteCase& C = GetParam();
    if (C.Before) Write(C.Before);
    TIniFile Ini(Path());
    for (const TWrite& W : C.Writes)
        Ini.WriteString(QString::fromUtf8(W.Section), QString::fromUtf8(W.Key), QString::fromUtf8(W.Value));
    EXPECT_EQ(Read(), QByteArray(C.After));
    // Hidden files are listed as well, since a temporary file's name may begin with a dot.
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.ini")})
        << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Ini, WriteTest, ::testing::ValuesIn(WriteCases), testnames::TCaseName());

TEST_F(IniTest, WrittenValuesReadBack) {
    TIniFile Ini(Path());
    const std::int32_t Numbers[] = {0, -5, 65535, INT32_MIN, INT32_MAX};
    for (std::int32_t N : Numbers) {
        Ini.WriteInteger(QStringLiteral("Settings"), QStringLiteral("N"), N);
        // Comparing the whole file after each number shows that the line is replaced and that no
        // second N line piles up.
        EXPECT_EQ(Read(), "[Settings]\nN=" + QByteArray::number(N) + "\n");
        // The default 1 is not among the numbers, so a read that missed the key cannot pass.
        EXPECT_EQ(Ini.ReadInteger(QStringLiteral("Settings"), QStringLiteral("N"), 1), N);
    }
    // The empty text must come back as empty and not as the default "d", and "x=y" must survive
    // the split at the first "=".
    const QString Texts[] = {QString(), QStringLiteral("x=y"), QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC")};
    for (const QString& T : Texts) {
        Ini.WriteString(QStringLiteral("Settings"), QStringLiteral("S"), T);
        EXPECT_EQ(Ini.ReadString(QStringLiteral("Settings"), QStringLiteral("S"), QStringLiteral("d")), T);
    }
}

TEST_F(IniTest, MissingFoldersAreMadeForTheOwnerOnly) {
    // "a" is there and keeps its mode; "b" and "c" are made.
    const QString A = Dir.filePath(QStringLiteral("a"));
    ASSERT_TRUE(QDir().mkpath(A));
    // The mode is set outright because the one mkpath leaves depends on the process's umask. These
    // flags add up to 0750, the value checked below.
    ASSERT_TRUE(QFile::setPermissions(
        A, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    const QString Target = A + QStringLiteral("/b/c/settings.ini");
    TIniFile Ini(Target);
    Ini.WriteInteger(QStringLiteral("Settings"), QStringLiteral("Top"), 1);
    // The second write finds the folders and the file in place and must add to them.
    Ini.WriteInteger(QStringLiteral("Settings"), QStringLiteral("Left"), 2);
    EXPECT_EQ(ReadFile(Target), "[Settings]\nTop=1\nLeft=2\n");
    EXPECT_EQ(FileMode(A), 0750);
    // The folder in between is checked as well as the innermost one. Under the common umask 022, a
    // plain mkpath would leave both at 0755.
    EXPECT_EQ(FileMode(A + QStringLiteral("/b")), 0700);
    EXPECT_EQ(FileMode(A + QStringLiteral("/b/c")), 0700);
}

// ---------------------------------------------------------------------------
// Refused writes.

TEST_F(IniTest, WriteBelowARegularFileIsRefused) {
    // Refused for every user, root included.
    const QString Blocker = Dir.filePath(QStringLiteral("blocker"));
    QFile File(Blocker);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.close();
    const QString Target = Blocker + QStringLiteral("/settings.ini");
    TIniFile Ini(Target);
    // Caught by hand instead of with EXPECT_THROW because the message text is checked too. FAIL
    // returns from the test when nothing is thrown.
    try {
        Ini.WriteInteger(QStringLiteral("Settings"), QStringLiteral("Top"), 1);
        FAIL() << "no error";
    } catch (const EIniFileException& E) {
        EXPECT_EQ(QString::fromUtf8(E.what()),
                  QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(Target));
    }
    // Reading from the same impossible path is no error and gives the default.
    EXPECT_EQ(Ini.ReadInteger(QStringLiteral("Settings"), QStringLiteral("Top"), 9), 9);
}

// Unlike the read-only folder test, this one has no exemption for root, so the refusal is expected
// even where the system itself would let the write through.
TEST_F(IniTest, ReadOnlyFileIsRefusedAndKept) {
    Write("[Settings]\nTop=1\n");
    ASSERT_TRUE(QFile::setPermissions(Path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    TIniFile Ini(Path());
    EXPECT_THROW(Ini.WriteString(QStringLiteral("Settings"), QStringLiteral("Top"), QStringLiteral("2")),
                 EIniFileException);
    EXPECT_EQ(Read(), "[Settings]\nTop=1\n");
    QFile::setPermissions(Path(), QFile::ReadOwner | QFile::WriteOwner);
    // The same object writes again once the mode allows it, so a refused write must leave nothing
    // behind that blocks later ones.
    Ini.WriteString(QStringLiteral("Settings"), QStringLiteral("Top"), QStringLiteral("2"));
    EXPECT_EQ(Read(), "[Settings]\nTop=2\n");
}

TEST_F(IniTest, ReadOnlyFolderIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const QString Folder = Dir.filePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir().mkpath(Folder));
    // Read and execute without write: the folder can be entered and listed, but no file can be
    // made in it.
    ASSERT_TRUE(QFile::setPermissions(Folder, QFile::ReadOwner | QFile::ExeOwner));
    TIniFile Ini(Folder + QStringLiteral("/settings.ini"));
    EXPECT_THROW(Ini.WriteString(QStringLiteral("Settings"), QStringLiteral("Top"), QStringLiteral("2")),
                 EIniFileException);
    // Gives write permission back so that the temporary folder can be cleared even if a file was
    // made inside. EXPECT_THROW does not end the test when it fails, so this line is still
    // reached.
    QFile::setPermissions(Folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A folder takes the very name of the settings file. Writing throws, while reading treats it like
// a missing file and gives the default.
TEST_F(IniTest, FolderInPlaceOfTheFileIsRefused) {
    ASSERT_TRUE(QDir().mkpath(Path()));
    TIniFile Ini(Path());
    EXPECT_THROW(Ini.WriteString(QStringLiteral("Settings"), QStringLiteral("Top"), QStringLiteral("2")),
                 EIniFileException);
    EXPECT_EQ(Ini.ReadString(QStringLiteral("Settings"), QStringLiteral("Top"), QStringLiteral("d")),
              QStringLiteral("d"));
}

}  // namespace
