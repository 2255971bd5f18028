// The shell completion of osctool (tools/osctool/completion). The bash
// function runs in a bash child as bash itself would run it: COMP_WORDS,
// COMP_CWORD, COMP_LINE and COMP_POINT made from a command line the way
// readline splits it, the candidates read back as the words they make on
// the line. Every case runs in plain bash and with the bash-completion
// package loaded. The option lists, the fixed option values and the type
// letters are compared with what the built program's --help prints, so that
// an option added without its completion fails here; the zsh function is
// loaded by zsh's compinit when zsh is installed.
#include "TestNames.h"
#include "tool_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

using namespace tooltest;
using tooltest::PrintTo;
using TWords = std::set<std::string>;

const std::string kBashScript = OSCTOOL_BASH_COMPLETION;
const std::string kZshScript = OSCTOOL_ZSH_COMPLETION;
// Where Debian's bash-completion package puts its main script.
const std::string kBashCompletion = "/usr/share/bash-completion/bash_completion";

// Runs the completion of a command line in bash: $1 the script, $2 the
// bash-completion script to load first (or ""), $3 the folder to complete
// files in, $4 the line (the cursor at its end). Prints the candidates, each
// with what stays before it in the line's last word, so that they read as
// the words the line would end with; what the function asks of compopt goes
// to standard error, one "compopt ..." line each.
constexpr const char* kDriver = R"driver(
if [[ $2 ]]; then source "$2" || exit 3; fi
source "$1" || exit 3
cd "$3" || exit 3
# compopt works only while readline completes: each call is written down.
exec 3>&2
compopt() { printf 'compopt %s %s\n' "$1" "$2" >&3; }
line=$4
COMP_LINE=$line COMP_POINT=${#line} COMP_TYPE=9 COMP_KEY=9
# Readline's words: split at blanks, and each run of COMP_WORDBREAKS
# characters is a word of its own, but not inside quotes, which stay in the
# word; after a blank the current word is empty.
breaks=${COMP_WORDBREAKS//[[:space:]\'\"]/}
COMP_WORDS=() word='' kind='' quote='' start=0
for ((k = 0; k < ${#line}; k++)); do
    c=${line:k:1}
    if [[ $quote ]]; then
        word+=$c
        [[ $c == "$quote" ]] && quote=''
        continue
    fi
    if [[ $c == [[:blank:]] ]]; then
        [[ $word ]] && COMP_WORDS+=("$word")
        word='' kind='' start=$((k + 1))
        continue
    fi
    [[ $c == [\'\"] ]] && quote=$c
    [[ $breaks == *"$c"* ]] && now=break || now=text
    [[ $word && $now != "$kind" ]] && { COMP_WORDS+=("$word"); word=''; }
    word+=$c kind=$now
done
COMP_WORDS+=("$word")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
_osctool osctool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
# Readline replaces what follows an open quote, or else what follows the
# last break character of the word, an "@" or "$" included (bash's special
# prefixes); the rest stays.
last=${line:start} kept='' quote=''
for ((k = 0; k < ${#last}; k++)); do
    c=${last:k:1}
    if [[ $quote ]]; then
        [[ $c == "$quote" ]] && quote=''
    elif [[ $c == [\'\"] ]]; then
        quote=$c
        open=$k
    elif [[ $breaks == *"$c"* ]]; then
        kept=${last:0:k+1}
        [[ $c == [@\$] ]] && kept=${last:0:k}
    fi
done
[[ $quote ]] && kept=${last:0:open+1}
for reply in "${COMPREPLY[@]}"; do
    printf '%s\n' "$kept$reply"
done
)driver";

enum class EShell { Plain, BashCompletion };
void PrintTo(EShell Shell, std::ostream* Out) { *Out << (Shell == EShell::Plain ? "plain bash" : "bash-completion"); }

// A folder with files to complete, and beside it a hosts file for the host
// names; made once by each test program (ctest runs several at once), removed
// when it ends.
class TTop {
public:
    TTop() : FPath(std::filesystem::path(::testing::TempDir()) / ("osctool_completion_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(FPath);
        std::filesystem::create_directories(FPath / "files" / "sub");
        for (const char* Name : {"dump.txt", "show.pcap", "with space.txt", "sub/inner.txt"})
            std::ofstream(FPath / "files" / Name) << "x\n";
        std::ofstream(FPath / "hosts") << "127.0.0.1 localhost mixer.local\n10.0.0.5 qlab.local # the show\n";
    }
    ~TTop() {
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

const std::filesystem::path& Top() {
    static const TTop Top;
    return Top.Path();
}

const std::string& Bash() {
    static const std::string Path = FindProgram("bash");
    return Path;
}

struct TCompletion {
    TWords Words;    // the words the candidates make
    TWords Options;  // what was asked of compopt -o
    TEnded Ended;
    std::string Err;
};

// The completion of "osctool " + Line.
TCompletion Complete(const std::string& Line, EShell Shell) {
    const std::string Loaded = Shell == EShell::BashCompletion ? kBashCompletion : "";
    TProcess Child(Bash(),
                   {"bash", "--norc", "--noprofile", "-c", kDriver, "bash", kBashScript, Loaded,
                    (Top() / "files").string(), "osctool " + Line},
                   std::nullopt,
                   // No user's own ~/.bash_completion.
                   {"HOSTFILE=" + (Top() / "hosts").string(), "BASH_COMPLETION_USER_FILE=/dev/null", "LC_ALL=C"});
    TCompletion Result;
    Result.Ended = Child.Finish(20);
    for (const std::string& L : Lines(Child.Out())) Result.Words.insert(L);
    for (const std::string& L : Lines(Child.Err())) {
        if (L.rfind("compopt -o ", 0) == 0)
            Result.Options.insert(L.substr(11));
        else
            Result.Err += L + "\n";
    }
    return Result;
}

// The completion of Line in plain bash, checked to have run.
TWords Offered(const std::string& Line) {
    const TCompletion C = Complete(Line, EShell::Plain);
    EXPECT_TRUE(C.Ended.Exited && C.Ended.Code == 0) << Line << ": " << C.Err;
    EXPECT_EQ(C.Err, "") << Line;
    return C.Words;
}

// The words made of Before and each type letter that may follow it: the
// sixteen letters, and "]" while an array is open.
std::vector<std::string> Letters(const std::string& Before, bool Open = false) {
    std::vector<std::string> Result;
    for (const char* Letter : {"i", "h", "f", "d", "s", "S", "c", "m", "r", "b", "t", "T", "F", "N", "I", "["})
        Result.push_back(Before + Letter);
    if (Open) Result.push_back(Before + "]");
    return Result;
}

const std::vector<std::string> kFiles = {"dump.txt", "show.pcap", "sub", "with space.txt"};
const std::vector<std::string> kDestinations = {"osc.udp://", "osc.tcp://", "localhost", "mixer.local", "qlab.local"};

std::vector<std::string> Join(std::vector<std::string> A, const std::vector<std::string>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// ---------------------------------------------------------------------------
// The table: a command line after "osctool ", the words offered, what is
// asked of compopt -o (space-separated). Not Exact: the words offered
// include Expected (system-dependent lists).

struct TCase {
    const char* Name;
    const char* Line;
    std::vector<std::string> Expected;
    const char* Options = "";
    bool Exact = true;
};

const TCase kCases[] = {
    // The commands and their options.
    {"EmptyWordOffersTheCommands", "", {"send", "dump"}},
    {"DashOffersTheGlobalOptions", "-", {"-h", "--help", "--version"}},
    {"CommandFromItsBeginning", "du", {"dump"}},
    {"UnknownCommandOffersNothing", "frob ", {}},
    {"SendOptionsFromTheirBeginning", "send --f", {"--file", "--filter", "--framing"}},
    {"DumpOptionsAfterThePort", "dump 9000 --st", {"--stall", "--stats"}},
    {"SendOptionsEndAtTheHost", "send localhost --", {}},
    // Fixed values.
    {"SendFraming", "send --framing ", {"size", "slip"}},
    {"SendFramingAfterEquals", "send --framing=", {"--framing=size", "--framing=slip"}},
    {"SendFramingInQuotes", "send --framing 'sl", {"'slip"}},
    {"SendFramingAfterEqualsFromItsBeginning", "send --framing=sl", {"--framing=slip"}},
    {"DumpFraming", "dump --framing ", {"size", "slip", "auto"}},
    {"DumpFramingAfterEquals", "dump --framing=a", {"--framing=auto"}},
    {"DumpForwardFraming", "dump --forward-framing ", {"size", "slip"}},
    {"BundleTimeTagOrTheHost", "send -b ", Join({"now", "immediately"}, kDestinations)},
    {"BundleTimeTagAfterEquals", "send --bundle=", {"--bundle=now", "--bundle=immediately"}},
    {"TtlTakesANumberNotAHost", "send --ttl ", {}},
    {"DumpInterface", "dump --interface l", {"lo"}, "", false},
    // Files.
    {"SendFile", "send -f ", kFiles, "filenames"},
    {"SendFileLong", "send --file ", kFiles, "filenames"},
    {"SendFileAfterEquals", "send --file=s", {"--file=show.pcap", "--file=sub/"}, "filenames"},
    {"SendFileInQuotes", "send -f 'with", {"'with space.txt"}, "filenames"},
    {"SendFileInAFolder", "send -f sub/", {"sub/inner.txt"}, "filenames"},
    {"SendRead", "send -r sh", {"show.pcap"}, "filenames"},
    {"SendReadLong", "send --read ", kFiles, "filenames"},
    {"DumpWrite", "dump -w ", kFiles, "filenames"},
    {"Redirection", "dump 9000 > d", {"dump.txt"}, "filenames"},
    // Destinations.
    {"SendHostOrUrl", "send ", kDestinations},
    {"SendHost", "send m", {"mixer.local"}},
    {"SendUrlScheme", "send osc.u", {"osc.udp://"}, "nospace"},
    {"SendUrlHost", "send osc.tcp://q", {"osc.tcp://qlab.local:"}, "nospace"},
    {"SendUrlHostInQuotes", "send 'osc.tcp://q", {"'osc.tcp://qlab.local:"}, "nospace"},
    {"SendUrlPort", "send osc.tcp://qlab.local:", {}},
    {"SendPort", "send localhost ", {}},
    {"SendAddress", "send localhost 9000 ", {}},
    {"DumpPort", "dump ", {"osc.udp://", "osc.tcp://", "ws://", "wss://"}, "nospace"},
    {"DumpUrlAfterColon", "dump osc.udp:", {"osc.udp://"}, "nospace"},
    {"DumpPattern", "dump 9000 ", {}},
    {"DumpForwardUrl", "dump --forward osc.udp://m", {"osc.udp://mixer.local:"}, "nospace"},
    // Type letters after HOST PORT ADDRESS or URL ADDRESS.
    {"TypesAfterHostPort", "send localhost 9000 /x ", Letters(""), "nospace"},
    {"TypesAfterUdpUrl", "send osc.udp://localhost:9000/ /x ", Letters(""), "nospace"},
    {"TypesAfterTcpUrl", "send osc.tcp://[::1]:9000/ /x ", Letters(""), "nospace"},
    {"TypesAfterOptions", "send -w 2 --framing slip --tcp -n 3 localhost 9000 /x ", Letters(""), "nospace"},
    {"TypesAfterWaitWithoutSeconds", "send -w localhost 9000 /x ", Letters(""), "nospace"},
    {"TypesAfterBundleWithTimeTag", "send -b +2.5 localhost 9000 /x ", Letters(""), "nospace"},
    {"TypesAfterBundleWithoutTimeTag", "send -b localhost 9000 /x ", Letters(""), "nospace"},
    {"TypesAfterLoopFlag", "send --loop localhost 9000 /x ", Letters(""), "nospace"},
    {"TypesOfTheSecondMessage", "send localhost 9000 /x i 1 /y ", Letters(""), "nospace"},
    {"TypesAfterAnAddressWithout", "send localhost 9000 /x /y ", Letters(""), "nospace"},
    {"TypesFollowingLetters", "send localhost 9000 /x if", Letters("if"), "nospace"},
    {"TypesAfterComma", "send localhost 9000 /x ,f", Letters(",f"), "nospace"},
    {"TypesInAnOpenArray", "send localhost 9000 /x [i", Letters("[i", true), "nospace"},
    {"TypesAfterAClosedArray", "send localhost 9000 /x [i]", Letters("[i]"), "nospace"},
    {"TypesInQuotes", "send localhost 9000 /x '[i", Letters("'[i", true), "nospace"},
    {"TypesInDoubleQuotes", "send localhost 9000 /x \",f", Letters("\",f"), "nospace"},
    {"TypesWithAnUnknownLetter", "send localhost 9000 /x iq", {}},
    {"TypesClosingNoArray", "send localhost 9000 /x i]", {}},
    // Values.
    {"FloatValue", "send localhost 9000 /x if 1 ", {}},
    {"AddressAfterValuelessTypes", "send localhost 9000 /x TFN ", {}},
    {"NegativeValueIsNoOption", "send localhost 9000 /x i -", {}},
    {"TimeTagValue", "send localhost 9000 /x it 1 ", {"now", "immediately"}},
    {"TimeTagInAnArray", "send localhost 9000 /x [ti] ", {"now", "immediately"}},
    {"BlobFile", "send localhost 9000 /x b @", {"@dump.txt", "@show.pcap", "@sub/", "@with space.txt"}, "filenames"},
    {"BlobFolder", "send localhost 9000 /x b @su", {"@sub/"}, "filenames nospace"},
    {"BlobHex", "send localhost 9000 /x b 0x", {}},
    // Replays and raw bytes have no ADDRESS.
    {"ReplayHasNoMessages", "send -f dump.txt localhost 9000 /x ", {}},
    {"RawHasNoMessages", "send --raw 2f610000 localhost 9000 /x ", {}},
};

using TShellCase = std::tuple<TCase, EShell>;

class CompletionTest : public ::testing::TestWithParam<TShellCase> {};

TEST_P(CompletionTest, OffersTheExpectedWords) {
    const auto& [C, Shell] = GetParam();
    if (Bash().empty()) GTEST_SKIP() << "bash is not installed";
    if (Shell == EShell::BashCompletion && !std::filesystem::exists(kBashCompletion))
        GTEST_SKIP() << "bash-completion is not installed (" << kBashCompletion << ")";
    const TCompletion Got = Complete(C.Line, Shell);
    ASSERT_TRUE(Got.Ended.Exited && Got.Ended.Code == 0) << Got.Err;
    EXPECT_EQ(Got.Err, "");
    const TWords Expected(C.Expected.begin(), C.Expected.end());
    if (C.Exact) {
        EXPECT_EQ(Got.Words, Expected) << "osctool " << C.Line;
    } else {
        for (const std::string& W : Expected) EXPECT_TRUE(Got.Words.count(W)) << W << " in osctool " << C.Line;
    }
    std::istringstream Options(C.Options);
    const TWords ExpectedOptions{std::istream_iterator<std::string>(Options), std::istream_iterator<std::string>()};
    EXPECT_EQ(Got.Options, ExpectedOptions) << "osctool " << C.Line;
}

INSTANTIATE_TEST_SUITE_P(Cases, CompletionTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(EShell::Plain, EShell::BashCompletion)),
                         testnames::NameBy([](const TShellCase& P) {
                             return std::string(std::get<0>(P).Name) +
                                    (std::get<1>(P) == EShell::Plain ? "_Plain" : "_BashCompletion");
                         }));

TEST(CompletionBashTest, RegistersTheFunctionForOsctool) {
    if (Bash().empty()) GTEST_SKIP() << "bash is not installed";
    TProcess P(Bash(),
               {"bash", "--norc", "--noprofile", "-c", "source \"$1\" && complete -p osctool", "bash", kBashScript});
    const TEnded Ended = P.Finish(20);
    EXPECT_TRUE(Ended.Exited && Ended.Code == 0) << P.Err();
    EXPECT_EQ(P.Out(), "complete -F _osctool osctool\n");
    EXPECT_EQ(P.Err(), "");
}

// ---------------------------------------------------------------------------
// Against the built program's --help.

std::string Help(const std::string& Command) {
    const TRun Run =
        RunTool(Command.empty() ? std::vector<std::string>{"--help"} : std::vector<std::string>{Command, "--help"});
    EXPECT_TRUE(Run.Ended.Exited && Run.Ended.Code == 0) << Run.Err;
    return Run.Out;
}

// The first column of each line of the help's "Options:" section: the
// option's names, its value and what it excludes ("-j Excludes: --liblo",
// "--framing TEXT:{size,slip}").
std::vector<std::string> OptionColumns(const std::string& Help) {
    std::vector<std::string> Columns;
    bool In = false;
    for (const std::string& L : Lines(Help)) {
        if (L == "Options:") {
            In = true;
            continue;
        }
        if (!In) continue;
        if (L.empty()) break;
        if (L.rfind("  -", 0) != 0) continue;  // a description's second line
        const std::size_t End = L.find("  ", 2);
        Columns.push_back(L.substr(2, End == std::string::npos ? std::string::npos : End - 2));
    }
    return Columns;
}

// Every short and long option that the help lists.
TWords HelpOptions(const std::string& Help) {
    TWords Options;
    static const std::regex kOption("(^|[ ,])(--?[A-Za-z0-9][A-Za-z0-9-]*)");
    for (const std::string& Column : OptionColumns(Help))
        for (std::sregex_iterator I(Column.begin(), Column.end(), kOption), End; I != End; ++I) Options.insert((*I)[2]);
    return Options;
}

struct TCommand {
    const char* Name;
    const char* Command;  // "" for osctool's own options
};
const TCommand kCommands[] = {{"Global", ""}, {"Send", "send"}, {"Dump", "dump"}};

class CompletionHelpTest : public ::testing::TestWithParam<TCommand> {};

// "-" offers all the options: those of the help, no other; "--" the long
// ones.
TEST_P(CompletionHelpTest, OffersEveryOptionOfTheHelp) {
    if (Bash().empty()) GTEST_SKIP() << "bash is not installed";
    const std::string Command = GetParam().Command;
    const std::string Before = Command.empty() ? "" : Command + " ";
    const TWords Listed = HelpOptions(Help(Command));
    ASSERT_GE(Listed.size(), 2u) << "no options found in the help";
    EXPECT_EQ(Offered(Before + "-"), Listed);
    TWords Long;
    for (const std::string& Option : Listed)
        if (Option.rfind("--", 0) == 0) Long.insert(Option);
    EXPECT_EQ(Offered(Before + "--"), Long);
}

// The zsh function names each option of the help in one of its _arguments
// entries: "--name" or "-n" followed by "[", "=", "+", "," or "}".
TEST_P(CompletionHelpTest, ZshListsEveryOptionOfTheHelp) {
    std::ifstream File(kZshScript);
    ASSERT_TRUE(File) << kZshScript;
    const std::string Text{std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
    for (const std::string& Option : HelpOptions(Help(GetParam().Command))) {
        bool Found = false;
        for (std::size_t At = Text.find(Option); At != std::string::npos && !Found; At = Text.find(Option, At + 1)) {
            const std::size_t After = At + Option.size();
            const bool Starts = At == 0 || std::string_view("'\"({,) *").find(Text[At - 1]) != std::string::npos;
            Found = Starts && After < Text.size() && std::string_view("[=+,}").find(Text[After]) != std::string::npos;
        }
        EXPECT_TRUE(Found) << Option << " is not in " << kZshScript;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, CompletionHelpTest, ::testing::ValuesIn(kCommands), testnames::TCaseName());

class CompletionValuesTest : public ::testing::TestWithParam<TCommand> {};

// Each option whose help lists a fixed set of values ("TEXT:{size,slip}")
// has exactly those values completed.
TEST_P(CompletionValuesTest, OffersTheValuesOfEveryOptionWithAFixedSet) {
    if (Bash().empty()) GTEST_SKIP() << "bash is not installed";
    const std::string Command = GetParam().Command;
    static const std::regex kFixed("(--?[A-Za-z0-9-]+) [A-Z]+:\\{([^}]*)\\}");
    int Found = 0;
    for (const std::string& Column : OptionColumns(Help(Command))) {
        std::smatch M;
        if (!std::regex_search(Column, M, kFixed)) continue;
        ++Found;
        TWords Values;
        std::istringstream List(M[2].str());
        for (std::string Value; std::getline(List, Value, ',');) Values.insert(Value);
        EXPECT_EQ(Offered(Command + " " + M[1].str() + " "), Values) << M[1];
    }
    EXPECT_GT(Found, 0) << "no option with a fixed set of values in the help of " << Command;
}

INSTANTIATE_TEST_SUITE_P(Commands, CompletionValuesTest, ::testing::Values(kCommands[1], kCommands[2]),
                         testnames::TCaseName());

// The type letters that send's help lists: "i 32-bit integer" and "[ ] an
// array" in the lines after "Type letters".
TWords HelpTypeLetters() {
    TWords Found;
    bool In = false;
    static const std::regex kLetter("(^| {2})(\\[ \\]|[A-Za-z]) ");
    for (const std::string& L : Lines(Help("send"))) {
        if (L.find("Type letters") != std::string::npos) {
            In = true;
            continue;
        }
        if (!In) continue;
        if (L.empty() || L[0] != ' ') break;
        for (std::sregex_iterator I(L.begin(), L.end(), kLetter), End; I != End; ++I) {
            if ((*I)[2] == "[ ]") {
                Found.insert("[");
                Found.insert("]");
            } else {
                Found.insert((*I)[2]);
            }
        }
    }
    return Found;
}

// The letters offered in an empty TYPES word, with the "]" offered inside an
// array, are the help's.
TEST(CompletionTypeLettersTest, AreTheLettersOfTheHelp) {
    if (Bash().empty()) GTEST_SKIP() << "bash is not installed";
    const TWords Listed = HelpTypeLetters();
    ASSERT_GE(Listed.size(), 10u) << "no type letters found in the help";
    TWords Completed = Offered("send localhost 9000 /x ");
    EXPECT_EQ(Completed.count("]"), 0u) << "] without an array";
    if (Offered("send localhost 9000 /x [").count("[]")) Completed.insert("]");
    EXPECT_EQ(Completed, Listed);
}

// ---------------------------------------------------------------------------
// zsh

TEST(CompletionZshTest, CompinitBindsTheFunction) {
    const std::string Zsh = FindProgram("zsh");
    if (Zsh.empty()) GTEST_SKIP() << "zsh is not installed";
    // compinit reads the #compdef line of each file in $fpath; autoload +X
    // then reads the function itself, which fails on a syntax error.
    const std::string Script =
        "fpath=(\"$1\" $fpath); autoload -U compinit; compinit -u -D; "
        "print -r -- $_comps[osctool]; autoload +X _osctool && print -r -- loaded";
    TProcess P(Zsh, {"zsh", "-f", "-c", Script, "zsh", std::filesystem::path(kZshScript).parent_path().string()});
    const TEnded Ended = P.Finish(20);
    EXPECT_TRUE(Ended.Exited && Ended.Code == 0) << P.Err();
    EXPECT_EQ(P.Out(), "_osctool\nloaded\n");
    EXPECT_EQ(P.Err(), "");
}

}  // namespace
