// The built osctool run as a child process: what send sends, dump prints;
// dumps replayed with send -f; replies to send -w; usage and network errors;
// malformed datagrams; JSON lines read by Python. Loopback only, ports the
// system chooses, every wait bounded.
#include "tool_process.h"
#include "TestNames.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tooltest;

namespace {

using tooltest::PrintTo;

const std::string kLocalhost = "127.0.0.1";

// Tries the family out instead of reading configuration: a temporary TUdp is made for AF_INET6 and
// asked whether it worked. It is gone by the end of the expression, so the probe holds no port
// while the test runs. Callers skip their test on false.
bool HasIPv6Loopback() { return TUdp(AF_INET6).Ok(); }

// Writes Text to a file in Google Test's temporary directory and returns its path. A file of the
// same name is overwritten, so callers that may run side by side need different names. Removing
// the file is left to the caller.
std::string TempFile(const std::string& Name, const std::string& Text) {
    const std::string Path = ::testing::TempDir() + "osctool_" + Name;
    // Binary mode keeps the bytes as given. The stream is a temporary, so it is flushed and closed
    // at the end of this statement, before the path reaches a child process that opens the file.
    std::ofstream(Path, std::ios::binary) << Text;
    return Path;
}

// Lines without their time column.
std::vector<std::string> Printed(const std::string& Out) { return WithoutTimes(Lines(Out)); }

// ---------------------------------------------------------------------------
// osctool send -> osctool dump.

struct TSendCase {
    const char* Name;
    std::vector<std::string> Words;  // after "send HOST PORT"
    std::vector<std::string> Lines;  // what the dump prints, without the time column
};

const TSendCase kSendCases[] = {
    {"Int", {"/a", "i", "-5"}, {"/a i -5"}},
    {"Int64", {"/a", "h", "-9223372036854775808"}, {"/a h -9223372036854775808"}},
    {"Float", {"/a", "f", "0.1"}, {"/a f 0.1"}},
    {"Double", {"/a", ",d", "-2.5e-300"}, {"/a d -2.5e-300"}},
    {"String", {"/a", "s", "two words \"quoted\"\n"}, {R"(/a s "two words \"quoted\"\n")"}},
    {"Symbol", {"/a", "S", "sym"}, {R"(/a S "sym")"}},
    {"Char", {"/a", "cc", "x", "'\\x27'"}, {R"(/a cc 'x' '\x27')"}},
    {"Midi", {"/a", "m", "00903c7f"}, {"/a m MIDI:00903c7f"}},
    {"Colour", {"/a", "r", "#ff8000ff"}, {"/a r #ff8000ff"}},
    {"Valueless", {"/a", "TFNI"}, {"/a TFNI True False Nil Infinitum"}},
    {"Blob", {"/a", "b", "0x00ff10"}, {"/a b 0x00ff10"}},
    {"TimeTag", {"/a", "t", "00000001.80000000"}, {"/a t 00000001.80000000"}},
    {"Arrays", {"/a", "[i[s]]", "1", "x"}, {R"(/a [i[s]] [ 1 [ "x" ] ])"}},
    {"NoArguments", {"/a"}, {"/a"}},
    {"QuotedAddress", {"/a b", "i", "1"}, {R"("/a b" i 1)"}},
    {"Utf8", {"/caf\xc3\xa9", "s", "\xc3\xa9t\xc3\xa9"}, {"/caf\xc3\xa9 s \"\xc3\xa9t\xc3\xa9\""}},
    {"TwoMessagesOneBundle", {"/a", "i", "1", "/b", "s", "x"}, {"/a i 1", R"(/b s "x")"}},
};

// Used by the TEST_P below alone. The plain TESTs that share its name derive from ::testing::Test;
// they do not clash because the parameterised suite is registered with its prefix, as
// Types/SendDumpTest.
class SendDumpTest : public ::testing::TestWithParam<TSendCase> {};

// The full round trip: the dump starts first, send runs to its end, then the dump's output is
// awaited and compared as a whole, so that an extra line fails the test as a missing one does.
TEST_P(SendDumpTest, DumpPrintsWhatWasSent) {
    const TSendCase& C = GetParam();
    TDump Dump;
    // The port must be known and bound before send runs: UDP repeats nothing, so a datagram sent
    // to a port nobody listens on is lost, and the wait further down would run out.
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    std::vector<std::string> Args{"send", kLocalhost, std::to_string(Dump.Port())};
    Args.insert(Args.end(), C.Words.begin(), C.Words.end());
    const TRun Run = RunTool(Args);
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    // That send has ended does not mean the dump has printed yet, hence the wait. It is an ASSERT
    // because comparing output that is still incomplete would just add a second, misleading
    // failure.
    ASSERT_TRUE(Dump.WaitLines(C.Lines.size())) << Dump.Out() << Dump.Err();
    EXPECT_EQ(Printed(Dump.Out()), C.Lines);
    EXPECT_EQ(Dump.Errors(), "");
}

// A TEST_P runs through its instantiation, here once per row of the table. Google Test wants the
// generated names unique within the suite and made of letters, digits and underscores, so a new
// row needs a Name of that kind.
INSTANTIATE_TEST_SUITE_P(Types, SendDumpTest, ::testing::ValuesIn(kSendCases), testnames::TCaseName());

// With -b even a single message travels in a bundle. The tag is 5.5 s, as the fraction 80000000 is
// half of 2^32. Under -B the bundle takes three lines: the opening bracket with its tag, the
// indented message and the closing bracket.
TEST(SendDumpTest, BundleTimeTagIsTheTimeColumn) {
    TDump Dump({"-B"});
    ASSERT_NE(Dump.Port(), 0);
    const TRun Run =
        RunTool({"send", "-b", "00000005.80000000", kLocalhost, std::to_string(Dump.Port()), "/a", "i", "1"});
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    ASSERT_TRUE(Dump.WaitLines(3));
    EXPECT_EQ(Printed(Dump.Out()), (std::vector<std::string>{"[ 00000005.80000000", "  /a i 1", "]"}));
}

// The second datagram spells out a message by hand: 2f610000 is "/a", 2c690000 is ",i" and
// 000000ff is 255. The empty hex string gives a datagram of no bytes, which send treats as a
// success and the dump reports as an error.
TEST(SendDumpTest, RawBytesAndTheEmptyDatagram) {
    TDump Dump;
    ASSERT_NE(Dump.Port(), 0);
    const std::string Port = std::to_string(Dump.Port());
    EXPECT_EQ(RunTool({"send", "--raw", "", kLocalhost, Port}).Ended.Code, 0);
    EXPECT_EQ(RunTool({"send", "--raw", "2f6100002c690000000000ff", kLocalhost, Port}).Ended.Code, 0);
    // The empty datagram was sent first, so once the line of the second one is out the dump has
    // dealt with both, and its error can be looked for without a wait of its own.
    ASSERT_TRUE(Dump.WaitLines(1));
    Dump.Stop();
    EXPECT_EQ(Printed(Dump.Out()), std::vector<std::string>{"/a i 255"});
    // rfind(Text, 0) == 0 asks whether the string begins with Text, as the search may start at
    // position 0 alone. The prefix ends at the colon because the sender's port after it differs
    // from run to run. The same test is used throughout the file.
    EXPECT_EQ(Dump.Errors().rfind("# error: empty datagram (0 bytes from 127.0.0.1:", 0), 0u) << Dump.Errors();
}

TEST(SendDumpTest, UrlAndIPv6) {
    if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
    TDump Dump({"-s"});
    ASSERT_NE(Dump.Port(), 0);
    const std::string Port = std::to_string(Dump.Port());
    EXPECT_EQ(RunTool({"send", "osc.udp://127.0.0.1:" + Port + "/", "/four"}).Ended.Code, 0);
    // Waiting for the first line before sending the second fixes which line is which; the checks
    // below index them as 0 and 1.
    ASSERT_TRUE(Dump.WaitLines(1));
    EXPECT_EQ(RunTool({"send", "-6", "osc.udp://[::1]:" + Port, "/six"}).Ended.Code, 0);
    ASSERT_TRUE(Dump.WaitLines(2));
    const std::vector<std::string> Lines = Printed(Dump.Out());
    // The sender column holds no space, so the text from the first space on is the message without
    // the changing port.
    EXPECT_EQ(Lines[0].substr(Lines[0].find(' ')), " /four");
    EXPECT_EQ(Lines[0].rfind("127.0.0.1:", 0), 0u) << Lines[0];
    EXPECT_EQ(Lines[1].rfind("[::1]:", 0), 0u) << Lines[1];
}

TEST(SendDumpTest, NumbersIgnoreTheLocale) {
    const char* Before = std::setlocale(LC_ALL, nullptr);
    // Copied at once, since the string that setlocale returns may be overwritten by the next call
    // to it.
    const std::string Saved = Before ? Before : "C";
    const bool Installed = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // The probe above changed the locale of the test process itself. It is put back before the
    // possible skip, so that neither this test nor a later one runs with a decimal comma.
    std::setlocale(LC_ALL, Saved.c_str());
    if (!Installed) GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
    TDump Dump;
    ASSERT_NE(Dump.Port(), 0);
    // The variable is handed to send, so it is the reading of the numbers that is tried: German
    // writes 1,5, and a parser that followed the locale would stop at the point in "1.5". The
    // nullopt before it means no standard input.
    const TRun Run = RunTool({"send", kLocalhost, std::to_string(Dump.Port()), "/a", "fd", "1.5", "-2.25"},
                             std::nullopt, {"LC_ALL=de_DE.UTF-8"});
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    ASSERT_TRUE(Dump.WaitLines(1));
    EXPECT_EQ(Printed(Dump.Out()), std::vector<std::string>{"/a fd 1.5 -2.25"});
}

// ---------------------------------------------------------------------------
// Dumps replayed with send -f.

// Traffic of every kind, sent by hand to a dump.
std::vector<TBytes> Traffic() {
    return {
        Message(
            "/every", ",ihfdsScmrTFNIbt[i[s]]",
            {Int(0xfffffffb), Cat({Int(0x80000000), Int(0)}), Int(0x3dcccccd), Cat({Int(0x7e37e43c), Int(0x8800759c)}),
             Str("a \"b\"\n\t\\ \xc3\xa9 \xff"), Str("sym bol"), Int(0x27), Int(0x00903c7f), Int(0xff8000ff),
             Cat({Int(3), Int(0x01020300)}), Cat({Int(1), Int(0x80000000)}), Int(7), Str("")}),
        Message("/special", ",ffd", {Int(0x7fc00000), Int(0xff800000), Cat({Int(0), Int(0)})}),
        Message("/caf\xc3\xa9 x", ",c", {Int(0x1f600)}),
        // Time tags that fall from one line to the next, so that a replay
        // has no pause to wait for.
        Bundle(0x0000000700000000, {Message("/in", ",i", {Int(1)}), Message("/in2", ",")}),
        Bundle(1, {Bundle(0x0000000500000001, {Message("/deep", ",s", {Str("x")})}), Message("/after", ",")}),
        Message("/last", ","),
    };
}

// Sends the traffic to a dump with Options and returns its output once the
// last message is printed.
std::string DumpOf(const std::vector<std::string>& Options, const std::vector<TBytes>& Datagrams, std::size_t Lines) {
    // The checks here are EXPECTs because Google Test's ASSERTs return without a value and this
    // function has one to return. After a failure it still gives back what was printed, and the
    // caller's comparison then fails as well.
    TDump Dump(Options);
    EXPECT_NE(Dump.Port(), 0);
    TUdp Sender;
    for (const TBytes& D : Datagrams) EXPECT_TRUE(Sender.SendTo(Dump.Port(), D));
    // Lines must be the exact number that the datagrams print in this form: with a smaller one the
    // output could be taken too early, with a larger one the wait would run out.
    EXPECT_TRUE(Dump.WaitLines(Lines)) << Dump.Out();
    EXPECT_EQ(Dump.Errors(), "");
    return Dump.Out();
}

struct TReplayCase {
    const char* Name;
    std::vector<std::string> Options;
    // Follows from Traffic(): a change there must be carried over to each row of the table.
    std::size_t Lines;
};

// Traffic() holds eight messages: three alone, two in the first bundle, two in the nested pair and
// the last. That makes 8 lines. The tree adds an opening and a closing line for each of the three
// bundles, 8 + 6 = 14; the sender column adds none.
const TReplayCase kReplayCases[] = {
    {"Lines", {}, 8},
    {"Tree", {"-B"}, 14},
    {"TreeWithSender", {"-B", "-s"}, 14},
};

class ReplayTest : public ::testing::TestWithParam<TReplayCase> {};

// What a dump printed is fed back through send -f to a second dump with the same options, and the
// two outputs must agree. Anything the text form loses, such as a bit of a float or an escape,
// would show as a difference.
TEST_P(ReplayTest, ReplayedDumpPrintsTheSameLines) {
    const TReplayCase& C = GetParam();
    const std::string First = DumpOf(C.Options, Traffic(), C.Lines);
    // The file holds the output as printed, time column included, since that is what a user would
    // replay. The case's name in the file name keeps the cases apart when they run at the same
    // time.
    const std::string File = TempFile(std::string(C.Name) + ".txt", First);

    TDump Again(C.Options);
    ASSERT_NE(Again.Port(), 0);
    const TRun Run = RunTool({"send", "-f", File, kLocalhost, std::to_string(Again.Port())});
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    ASSERT_TRUE(Again.WaitLines(C.Lines)) << Again.Out();
    // The time column is dropped from both sides before the comparison, as the two dumps received
    // their datagrams at different moments.
    std::vector<std::string> Expected = Printed(First);
    std::vector<std::string> Got = Printed(Again.Out());
    if (std::find(C.Options.begin(), C.Options.end(), "-s") != C.Options.end()) {
        // The sender's port differs from run to run.
        for (auto* Lines : {&Expected, &Got})
            for (std::string& L : *Lines) L.erase(0, L.find(' '));
    }
    EXPECT_EQ(Got, Expected);
    std::remove(File.c_str());
}

INSTANTIATE_TEST_SUITE_P(Forms, ReplayTest, ::testing::ValuesIn(kReplayCases), testnames::TCaseName());

TEST(ReplayTest, StandardInputInTheSendSyntaxAndAsDumpLines) {
    TDump Dump;
    ASSERT_NE(Dump.Port(), 0);
    // Mixes the two accepted syntaxes in one input. The comment and the blank line send nothing,
    // the second line sends two messages, and the last starts with a time column as a dump prints
    // it; together that makes three lines.
    const std::string Input =
        "# a comment\n"
        "/a i 1 /b s \"two words\"\n"
        "\n"
        "00000001.00000000 /c c 'x'\n";
    const TRun Run = RunTool({"send", "-f", "-", kLocalhost, std::to_string(Dump.Port())}, Input);
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    ASSERT_TRUE(Dump.WaitLines(3));
    EXPECT_EQ(Printed(Dump.Out()), (std::vector<std::string>{"/a i 1", R"(/b s "two words")", "/c c 'x'"}));
}

TEST(ReplayTest, SpeedScalesTheTimeColumn) {
    TDump Dump;
    ASSERT_NE(Dump.Port(), 0);
    // Four seconds apart in the dump; forty times as fast is 0.1 s.
    const std::string Input = "00000010.00000000 /a\n00000014.00000000 /b\n";
    // The seconds are hexadecimal, 0x14 - 0x10 = 4, and 4 / 40 = 0.1 s of pause between the two
    // messages.
    const TRun Run = RunTool({"send", "-f", "-", "--speed", "40", kLocalhost, std::to_string(Dump.Port())}, Input);
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    // Slightly under 0.1 s, to leave room for the measuring. Without this bound a replay that
    // ignored the time column would pass.
    EXPECT_GE(Run.Ended.Seconds, 0.09);
    EXPECT_LT(Run.Ended.Seconds, 3.0);  // far from the four seconds unscaled
    ASSERT_TRUE(Dump.WaitLines(2));
    EXPECT_EQ(Printed(Dump.Out()), (std::vector<std::string>{"/a", "/b"}));
}

TEST(ReplayTest, BadLineNamesFileAndLineAndSendsNothing) {
    TDump Dump;
    ASSERT_NE(Dump.Port(), 0);
    const TRun Run = RunTool({"send", "-f", "-", kLocalhost, std::to_string(Dump.Port())}, "/a i 1\n/b i x\n");
    EXPECT_EQ(Run.Ended.Code, 1);
    EXPECT_EQ(Run.Err, "osctool: -:2:6: /b: value 1 ('i'): 'x' is not a 32-bit integer\n");
    // That nothing arrived cannot be waited for, so a known message is sent after send has ended.
    // Had an earlier datagram reached the dump, its line would stand before the marker's.
    TUdp Marker;
    ASSERT_TRUE(Marker.SendTo(Dump.Port(), Message("/marker", ",")));
    ASSERT_TRUE(Dump.WaitLines(1));
    EXPECT_EQ(Printed(Dump.Out()), std::vector<std::string>{"/marker"});
}

// ---------------------------------------------------------------------------
// Replies to send -w.

// A peer on the loopback that answers the first datagram it gets with
// Replies, sent back to the port it came from.
class TAnsweringPeer {
public:
    explicit TAnsweringPeer(std::vector<TBytes> Replies) {
        // Started in the body, when FSocket is already constructed and the thread can use it. The
        // port is known from then on, and a datagram that comes before the thread calls Receive
        // waits in the socket's buffer. The lambda holds this, so the object must stay where it
        // is.
        FThread = std::thread([this, Replies = std::move(Replies)] {
            std::uint16_t From = 0;
            // The limit of 10 seconds lets the thread end when no datagram comes; it then sends no
            // reply. Without a limit the join in the destructor could block for good.
            if (!FSocket.Receive(10, &From)) return;
            for (const TBytes& R : Replies) FSocket.SendTo(From, R);
        });
    }
    // The thread uses FSocket, so it has to end before the members are destroyed; destroying a
    // std::thread that is still joinable would also end the program. When no message ever came,
    // this may take until the thread's 10 seconds are over.
    ~TAnsweringPeer() { FThread.join(); }
    std::uint16_t Port() const { return FSocket.Port(); }

private:
    TUdp FSocket;
    std::thread FThread;
};

// An OSC reply is printed in the dump's form, with a time column that Printed takes off.
TEST(ReplyTest, OscReplyIsPrinted) {
    TAnsweringPeer Peer({Message("/reply", ",is", {Int(7), Str("ok")})});
    const TRun Good = RunTool({"send", "-n", "1", "-w", "5", kLocalhost, std::to_string(Peer.Port()), "/status"});
    EXPECT_EQ(Good.Ended.Code, 0) << Good.Err;
    EXPECT_EQ(Printed(Good.Out), std::vector<std::string>{R"(/reply is 7 "ok")"});
    EXPECT_LT(Good.Ended.Seconds, 4.0);  // -n 1 ends at the first reply, not at the wait
}

// The two bytes "ok" are no OSC, so they come out as plain text with a line end added and no time
// column; the output is therefore compared as it is.
TEST(ReplyTest, TextReplyIsPrintedAsText) {
    TAnsweringPeer Peer({Bytes("ok")});
    const TRun Run = RunTool({"send", "-n", "1", "-w", "5", kLocalhost, std::to_string(Peer.Port()), "/status"});
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    EXPECT_EQ(Run.Out, "ok\n");
}

// Text that a peer sends as it reaches the terminal: control characters
// (C0, DEL, and C1 such as U+009B, CSI) as \xNN escapes, valid UTF-8 as it
// is; what no form of output may hold raw.
const std::string kHostile =
    "\x1b[31mRED\x1b]0;title\x07\x7f\xc2\x9b"
    "2J caf\xc3\xa9";
// U+009B is the two bytes c2 9b in UTF-8, and each is escaped on its own. The accented letter
// stands outside the raw string because there its \x escapes would stay as typed and not become
// bytes. In kHostile the literal is broken after \x9b for a similar reason: the 2 that follows
// would be read as one more hex digit.
const std::string kHostileEscaped = R"(\x1b[31mRED\x1b]0;title\x07\x7f\xc2\x9b2J caf)"
                                    "\xc3\xa9";

// The first control character of Text other than a line end (as "\xNN",
// "\xc2\xNN" for a C1 control), "" when there is none.
std::string RawControl(const std::string& Text) {
    // Room enough for the longer form, "\xc2\xNN": eight characters and the closing zero.
    char Hex[16];
    for (std::size_t I = 0; I < Text.size(); ++I) {
        // Where char is signed, a byte such as 0xc3 would be negative, pass as less than 0x20 and
        // be taken for a control character.
        const auto C = static_cast<unsigned char>(Text[I]);
        if ((C < 0x20 && C != '\n') || C == 0x7f) {
            std::snprintf(Hex, sizeof Hex, "\\x%02x", C);
            return Hex;
        }
        if (C == 0xc2 && I + 1 < Text.size() && (static_cast<unsigned char>(Text[I + 1]) & 0xe0) == 0x80) {
            std::snprintf(Hex, sizeof Hex, "\\xc2\\x%02x", static_cast<unsigned char>(Text[I + 1]));
            return Hex;
        }
    }
    return {};
}

// A reply that is not OSC is printed as text, escaped as the dump escapes
// (a reply that begins as OSC but does not read as it too).
struct TTextReplyCase {
    const char* Name;
    TBytes Reply;
    std::string Printed;
};

// Built from kHostile and kHostileEscaped when the program starts. Objects of one source file are
// initialised from top to bottom, so both strings have to stay above this table. The second reply
// begins with a slash as an address does, but is 30 bytes long, no multiple of 4, and has no zero
// byte.
const TTextReplyCase kTextReplies[] = {
    {"Text", Bytes("ok " + kHostile), "ok " + kHostileEscaped + "\n"},
    {"MalformedOsc", Bytes("/" + kHostile), "/" + kHostileEscaped + "\n"},
};

class TextReplyTest : public ::testing::TestWithParam<TTextReplyCase> {};

TEST_P(TextReplyTest, ControlCharactersAreEscaped) {
    TAnsweringPeer Peer({GetParam().Reply});
    const TRun Run = RunTool({"send", "-n", "1", "-w", "5", kLocalhost, std::to_string(Peer.Port()), "/status"});
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    EXPECT_EQ(Run.Out, GetParam().Printed);
    // Independent of the expected text above: should a raw control character slip into the table's
    // own column, this still catches it.
    EXPECT_EQ(RawControl(Run.Out), "");
}

INSTANTIATE_TEST_SUITE_P(Replies, TextReplyTest, ::testing::ValuesIn(kTextReplies), testnames::TCaseName());

// Three replies are sent and -n 2 stops after the second, so /r3 must be absent. Ending well under
// the 5 seconds of -w shows that the count ended the run and not the wait.
TEST(ReplyTest, TwoRepliesOfThreeWithN2) {
    TAnsweringPeer Peer({Message("/r1", ","), Message("/r2", ","), Message("/r3", ",")});
    const TRun Run = RunTool({"send", "-n", "2", "-w", "5", kLocalhost, std::to_string(Peer.Port()), "/status"});
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    EXPECT_EQ(Printed(Run.Out), (std::vector<std::string>{"/r1", "/r2"}));
    EXPECT_LT(Run.Ended.Seconds, 4.0);
}

TEST(ReplyTest, SilenceEndsWithExit3AfterTheWait) {
    // Bound but never answering. A port with no socket behind it could bring back an ICMP error,
    // which is a different case from silence.
    TUdp Silent;
    const TRun Run = RunTool({"send", "-w", "0.5", kLocalhost, std::to_string(Silent.Port()), "/status"});
    EXPECT_EQ(Run.Ended.Code, 3) << Run.Err;
    EXPECT_EQ(Run.Out, "");
    // Bounded: the wait, and a margin for a loaded machine.
    EXPECT_GE(Run.Ended.Seconds, 0.5);
    EXPECT_LT(Run.Ended.Seconds, 0.5 + 3.0);
    // The datagram has been lying in the socket's buffer since the run, so one second is plenty.
    EXPECT_TRUE(Silent.Receive(1).has_value());  // the message itself went out
}

// ---------------------------------------------------------------------------
// Usage and network errors.

struct TUsageCase {
    const char* Name;
    std::vector<std::string> Args;  // "PORT" stands for the dump's port
    const char* Error;              // the one line on standard error
};

// The values in the messages are counted from 1, and where a type letter applies it is named with
// them. The port ranges differ on purpose: send needs a real destination, 1 to 65535, while dump
// also takes 0, with which the system picks a port.
const TUsageCase kUsageCases[] = {
    {"MissingValue", {"send", "127.0.0.1", "PORT", "/a", "i"}, "osctool: /a: value 1 ('i') is missing"},
    {"BadValue",
     {"send", "127.0.0.1", "PORT", "/a", "f", "1,5"},
     "osctool: /a: value 1 ('f'): '1,5' is not a 32-bit float"},
    {"ValueTooMany", {"send", "127.0.0.1", "PORT", "/a", "i", "1", "2"}, "osctool: /a: '2' is one value too many"},
    {"UnknownLetter", {"send", "127.0.0.1", "PORT", "/a", "x", "1"}, "osctool: /a: unknown type letter 'x' in 'x'"},
    {"NotAnAddress", {"send", "127.0.0.1", "PORT", "a"}, "osctool: 'a' is not an OSC address (it must begin with '/')"},
    {"NoAddress", {"send", "127.0.0.1", "PORT"}, "osctool: no OSC address given"},
    {"BadPort", {"send", "127.0.0.1", "65536", "/a"}, "osctool: '65536' is not a port number (1 to 65535)"},
    {"BadTimeTag",
     {"send", "127.0.0.1", "PORT", "/a", "t", "soon"},
     "osctool: /a: value 1 ('t'): 'soon' is not a time tag (now, immediately, SSSSSSSS.FFFFFFFF or +SECONDS)"},
    {"BadBundleTimeTag",
     {"send", "--bundle=soon", "127.0.0.1", "PORT", "/a"},
     "osctool: --bundle: 'soon' is not a time tag (now, immediately, SSSSSSSS.FFFFFFFF or +SECONDS)"},
    {"BadRaw", {"send", "--raw", "2f6", "127.0.0.1", "PORT"}, "osctool: --raw: '2f6' has an odd number of hex digits"},
    {"RawWithAddress",
     {"send", "--raw", "2f610000", "127.0.0.1", "PORT", "/a"},
     "osctool: --raw sends its bytes alone: no ADDRESS is taken"},
    {"BadWait",
     {"send", "--wait=x", "127.0.0.1", "PORT", "/a"},
     "osctool: --wait: 'x' is not a number of seconds from 0 to 86400"},
    {"BadSpeed",
     {"send", "--speed", "0", "-f", "-", "127.0.0.1", "PORT"},
     "osctool: --speed: '0' is not a speed from 0.001 to 1000000"},
    {"NoFile",
     {"send", "-f", "/nonexistent/dump.txt", "127.0.0.1", "PORT"},
     "osctool: cannot read '/nonexistent/dump.txt'"},
    {"DumpBadPort", {"dump", "70000"}, "osctool: '70000' is not a port number (0 to 65535)"},
};

class UsageTest : public ::testing::TestWithParam<TUsageCase> {};

// Each faulty command line must give exactly one line on standard error, exit code 1 and no
// datagram. A real dump is the destination, so that a message sent in spite of the error would be
// seen.
TEST_P(UsageTest, OneMessageExit1AndNothingSent) {
    TDump Dump;
    ASSERT_NE(Dump.Port(), 0);
    // A copy, because the parameter is const and the port is not known until the dump is running.
    // Rows without the word PORT pass through unchanged.
    std::vector<std::string> Args = GetParam().Args;
    for (std::string& A : Args)
        if (A == "PORT") A = std::to_string(Dump.Port());
    const TRun Run = RunTool(Args);
    EXPECT_EQ(Run.Ended.Code, 1);
    EXPECT_EQ(Run.Err, std::string(GetParam().Error) + "\n");
    EXPECT_EQ(Run.Out, "");
    TUdp Marker;
    ASSERT_TRUE(Marker.SendTo(Dump.Port(), Message("/marker", ",")));
    ASSERT_TRUE(Dump.WaitLines(1));
    EXPECT_EQ(Printed(Dump.Out()), std::vector<std::string>{"/marker"});
}

INSTANTIATE_TEST_SUITE_P(CommandLines, UsageTest, ::testing::ValuesIn(kUsageCases), testnames::TCaseName());

// The top-level domain .invalid is reserved and never resolves, so the result does not depend on a
// real host. Exit code 2 marks network errors, against 1 for usage errors.
TEST(NetworkErrorTest, UnresolvableHost) {
    const TRun Run = RunTool({"send", "no-such-host.invalid", "9000", "/a"});
    EXPECT_EQ(Run.Ended.Code, 2);
    EXPECT_EQ(Run.Err, "osctool: cannot resolve 'no-such-host.invalid': Host not found.\n");
}

TEST(NetworkErrorTest, BindToATakenPort) {
    // Holds its port for the whole test, so the tool's own bind to it has to fail. The comparison
    // below stops before the system's wording of the reason.
    TUdp Taken;
    TUdp Target;
    const TRun Run = RunTool({"send", "--bind", "127.0.0.1:" + std::to_string(Taken.Port()), kLocalhost,
                              std::to_string(Target.Port()), "/a"});
    EXPECT_EQ(Run.Ended.Code, 2);
    EXPECT_EQ(Run.Err.rfind("osctool: cannot bind '127.0.0.1:" + std::to_string(Taken.Port()) + "': ", 0), 0u)
        << Run.Err;
    // A failed bind must not fall back to sending from some other port. When all is well, this
    // wait takes its full 0.2 s.
    EXPECT_FALSE(Target.Receive(0.2).has_value());
}

// The second dump asks for IPv4 alone, yet the first, started without a family option, already
// holds the port for IPv4 too.
TEST(NetworkErrorTest, DumpOnATakenPort) {
    TDump First;
    ASSERT_NE(First.Port(), 0);
    const TRun Run = RunTool({"dump", "-4", std::to_string(First.Port())});
    EXPECT_EQ(Run.Ended.Code, 2);
    EXPECT_EQ(Run.Err.rfind("osctool: cannot listen on UDP port " + std::to_string(First.Port()) + " (IPv4): ", 0), 0u)
        << Run.Err;
}

struct THelpCase {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Options;
};

// The strings are looked for anywhere in the help text, without regard to order. A new option has
// to be added here by hand for its help to be checked.
const THelpCase kHelpCases[] = {
    {"Program", {"--help"}, {"send", "dump"}},
    {"Send",
     {"send", "--help"},
     {"-w,--wait", "-n", "-b,--bundle", "--bind", "--repeat", "--rate", "-4", "-6", "--hex", "--raw", "-f,--file",
      "--speed", "Exit codes"}},
    {"Dump", {"dump", "--help"}, {"-v", "-s", "-B", "-x", "-j", "--liblo", "-c", "--timeout", "-4", "-6", "PATTERN"}},
};

class HelpTest : public ::testing::TestWithParam<THelpCase> {};

TEST_P(HelpTest, Exit0AndEveryOption) {
    const TRun Run = RunTool(GetParam().Args);
    EXPECT_EQ(Run.Ended.Code, 0);
    for (const std::string& Option : GetParam().Options)
        EXPECT_NE(Run.Out.find(Option), std::string::npos) << Option << " missing from\n" << Run.Out;
}

INSTANTIATE_TEST_SUITE_P(Commands, HelpTest, ::testing::ValuesIn(kHelpCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Malformed datagrams.

struct TMalformedCase {
    const char* Name;
    std::vector<std::string> Options;
    const char* ErrorPrefix;  // how the dump reports a datagram it cannot read
};

// The same datagrams go through each form of output. With --liblo the errors are worded
// differently, hence the prefix in each row.
const TMalformedCase kMalformedCases[] = {
    {"Lines", {}, "# error: "},
    {"TreeHexSender", {"-B", "-x", "-s"}, "# error: "},
    {"Json", {"-j"}, "# error: "},
    {"Liblo", {"--liblo"}, "liblo server error "},
};

class MalformedTest : public ::testing::TestWithParam<TMalformedCase> {};

TEST_P(MalformedTest, DumpGoesOnAndPrintsTheNextMessage) {
    TDump Dump(GetParam().Options);
    ASSERT_NE(Dump.Port(), 0);
    TUdp Sender;
    const std::vector<TBytes> Crash = CrashInputs();
    std::vector<TBytes> All = CorpusInputs();
    // Guards against a corpus directory that was not found: with few inputs the test would pass
    // while trying next to nothing.
    ASSERT_GE(All.size(), 10u) << "the fuzz corpus is missing";
    All.insert(All.end(), Crash.begin(), Crash.end());
    for (std::size_t I = 0; I < All.size(); ++I) {
        ASSERT_TRUE(Sender.SendTo(Dump.Port(), All[I])) << I;
        // A short pause now and then, so that the socket's buffer never
        // drops any.
        if (I % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(Sender.SendTo(Dump.Port(), Message("/next", ",i", {Int(1)})));
    // Waits for the text and not for a number of lines, as how many of the corpus inputs print
    // something is not fixed.
    EXPECT_TRUE(Dump.WaitText("/next")) << Dump.Err();
    // Asked before Stop, so that a dump that died on the way is told apart from one that was ended
    // here. The checks after Stop then require an ordinary exit with code 0.
    EXPECT_TRUE(Dump.Process().Running());
    const TEnded Ended = Dump.Stop();
    EXPECT_TRUE(Ended.Exited);
    EXPECT_EQ(Ended.Code, 0);
    // Every crash input is reported, one line each, but the empty datagram
    // (liblo says nothing about it) and the deep nesting (liblo reads it).
    std::size_t Reported = 0;
    for (const std::string& L : Lines(Dump.Errors())) Reported += L.rfind(GetParam().ErrorPrefix, 0) == 0;
    // At least, not exactly, because corpus inputs may be reported as well. The subtraction is
    // unsigned, so there must be two or more crash inputs; with fewer it would wrap to a huge
    // number and fail.
    EXPECT_GE(Reported, Crash.size() - 2) << Dump.Errors();
}

INSTANTIATE_TEST_SUITE_P(Forms, MalformedTest, ::testing::ValuesIn(kMalformedCases), testnames::TCaseName());

// Datagrams that break OSC 1.0's layout, each refused whole by the dump.
const struct {
    // The rows stand in the order in which they are sent, and the test looks for their errors in
    // that order. In the last, the 44 bytes are 16 of bundle header, 4 + 12 for /good and 4 + 8
    // for /b. Its first message is well formed, yet must not be printed.
    const char* Name;
    TBytes Datagram;
    const char* Error;  // the error line up to the sender's port
} kRefused[] = {
    {"AddressWithoutZero", Bytes("/noterm"), "# error: size is not a multiple of 4 (7 bytes from 127.0.0.1:"},
    {"AddressWithoutZeroPadded", Bytes("/abc"),
     "# error: the address has no terminating zero byte (4 bytes from 127.0.0.1:"},
    {"ValueCut", Message("/a", ",i"),
     "# error: argument 1 ('i') runs past the end of the message in /a (8 bytes from 127.0.0.1:"},
    {"BadMessageInABundle", Bundle(1, {Message("/good", ","), Message("/b", ",x")}),
     "# error: unknown type tag 'x' in /b (44 bytes from 127.0.0.1:"},
};

// Neither printed nor counted: with -c 1 the dump prints the one message
// that follows them, and ends.
TEST(MalformedTest, RefusedDatagramsDoNotCountTowardsC) {
    for (const bool Hex : {false, true}) {
        std::vector<std::string> Options{"-c", "1"};
        if (Hex) Options.push_back("-x");
        TDump Dump(Options);
        ASSERT_NE(Dump.Port(), 0) << Dump.Err();
        TUdp Sender;
        for (const auto& R : kRefused) ASSERT_TRUE(Sender.SendTo(Dump.Port(), R.Datagram)) << R.Name;
        ASSERT_TRUE(Sender.SendTo(Dump.Port(), Message("/next", ",i", {Int(1)})));
        // No Stop here: the dump has to end by itself after one message. If a refused datagram
        // counted, it would end before /next, and the first line below would be missing or
        // different.
        const TEnded Ended = Dump.Process().Finish(10);
        EXPECT_TRUE(Ended.Exited && Ended.Code == 0) << Dump.Err();
        const std::vector<std::string> Out = Printed(Dump.Out());
        ASSERT_FALSE(Out.empty());
        EXPECT_EQ(Out[0], "/next i 1");
        // With -x, only the message's own bytes follow it.
        for (std::size_t I = 1; I < Out.size(); ++I) EXPECT_EQ(Out[I].rfind("# 00", 0), 0u) << Out[I];
        const std::string Errors = Dump.Errors();
        std::size_t At = 0;
        for (const auto& R : kRefused) {
            // Each search begins where the last one hit, which checks the order as well as the
            // presence. After a miss it starts again from the beginning, so that one missing error
            // does not make all later ones fail.
            At = Errors.find(R.Error, At);
            EXPECT_NE(At, std::string::npos) << R.Name << "\n" << Errors;
            if (At == std::string::npos) At = 0;
        }
        // With -x the refused bytes follow their error line: the text of
        // the first one ("/noterm") among them.
        EXPECT_EQ(Errors.find("|/noterm|") != std::string::npos, Hex) << Errors;
    }
}

// The largest UDP payload, 65507 bytes, is no multiple of 4: the largest
// OSC datagram is 65504 bytes.
TEST(MalformedTest, LargestDatagramIsPrinted) {
    TDump Dump;
    ASSERT_NE(Dump.Port(), 0);
    TUdp Sender;
    // 8 bytes of address and tags, 4 of size, 65492 of blob.
    const TBytes Largest = Message("/a", ",b", {Int(65492), TBytes(65492, 0xab)});
    ASSERT_EQ(Largest.size(), 65504u);
    // The refused datagram, three zero bytes longer at 65507, goes first. Once the good one has
    // been printed, the error of this one has been written too.
    ASSERT_TRUE(Sender.SendTo(Dump.Port(), Cat({Largest, TBytes(3, 0)})));
    ASSERT_TRUE(Sender.SendTo(Dump.Port(), Largest));
    ASSERT_TRUE(Dump.WaitLines(1));
    // The dump prints the blob whole, two digits a byte: 7 characters in front and 130984 digits.
    std::string Expected = "/a b 0x";
    for (int I = 0; I < 65492; ++I) Expected += "ab";
    EXPECT_EQ(Printed(Dump.Out())[0], Expected);
    EXPECT_EQ(Dump.Errors().rfind("# error: size is not a multiple of 4 (65507 bytes from 127.0.0.1:", 0), 0u)
        << Dump.Errors();
}

// IPv6 carries UDP payloads of up to 65527 bytes, 20 more than IPv4: those
// above IPv4's limit are read, printed and captured (-w) like any other.
struct TLargeCase {
    const char* Name;
    std::size_t Size;
    const char* Error;  // the error line up to the sender's port; "" when printed
};

// 65508 is the first size that IPv4 cannot carry and is a multiple of 4, as is 65524. 65527 is
// what a 16-bit UDP length of 65535 leaves after the 8 bytes of UDP header; it is odd, so the dump
// must refuse it, but only for that reason.
const TLargeCase kLargeIPv6[] = {
    {"AboveIPv4sLimit", 65508, ""},
    {"LargestMultipleOf4", 65524, ""},
    {"Largest", 65527, "# error: size is not a multiple of 4 (65527 bytes from [::1]:"},
};

// A message of Size bytes, a blob of 0xab filling it (Size at least 12),
// and 0 to 3 zero bytes more.
TBytes LargeDatagram(std::size_t Size) {
    // The 12 bytes are 4 of address, 4 of tags and 4 of blob size. For 65527, 65515 is rounded
    // down to a blob of 65512, and 3 zero bytes make up the rest; for 65508 the blob is 65496 and
    // nothing is left. A Size under 12 would wrap around.
    const std::size_t Blob = (Size - 12) / 4 * 4;
    return Cat({Message("/a", ",b", {Int(static_cast<std::uint32_t>(Blob)), TBytes(Blob, 0xab)}),
                TBytes(Size - 12 - Blob, 0)});
}

TEST(MalformedTest, IPv6DatagramsAboveIPv4sLimitAreReadAndCaptured) {
    if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
    const std::string Capture = ::testing::TempDir() + "osctool_ipv6_large.pcap";
    TDump Dump({"-6", "-w", Capture});
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    TUdp Sender(AF_INET6);
    // Counts the rows whose Error is empty, those that must be printed. The refused row gives no
    // line on standard output, so the number of sent datagrams would be wrong here.
    std::size_t Printable = 0;
    for (const TLargeCase& C : kLargeIPv6) {
        ASSERT_TRUE(Sender.SendTo(Dump.Port(), LargeDatagram(C.Size))) << C.Name;
        Printable += *C.Error == 0;
    }
    ASSERT_TRUE(Sender.SendTo(Dump.Port(), Message("/end", ",")));
    EXPECT_TRUE(Dump.WaitText("/end")) << Dump.Err();
    // The dump is ended before its output and its capture file are read, so that neither is still
    // being written.
    Dump.Stop();
    const std::vector<std::string> Out = Printed(Dump.Out());
    ASSERT_EQ(Out.size(), Printable + 1) << Dump.Errors();
    std::size_t Line = 0;
    std::size_t ErrorAt = 0;
    for (const TLargeCase& C : kLargeIPv6) {
        // Line moves on for printed rows alone and ErrorAt for refused ones, as the two kinds end
        // up in different streams.
        if (*C.Error != 0) {
            ErrorAt = Dump.Errors().find(C.Error, ErrorAt);
            EXPECT_NE(ErrorAt, std::string::npos) << C.Name << "\n" << Dump.Errors();
            continue;
        }
        const std::size_t Blob = (C.Size - 12) / 4 * 4;
        // 7 is the length of "/a b 0x". For 65508 bytes the blob is 65496, so the line has 7 +
        // 130992 characters; a blob cut short would show here.
        EXPECT_EQ(Out[Line].size(), 7 + 2 * Blob) << C.Name;
        EXPECT_EQ(Out[Line++].rfind("/a b 0xabab", 0), 0u) << C.Name;
    }
    EXPECT_EQ(Dump.Errors().find("longer than"), std::string::npos) << Dump.Errors();

    // In the capture: an IPv6 header and a UDP header before each.
    char Error[PCAP_ERRBUF_SIZE];
    pcap_t* Pcap = pcap_open_offline(Capture.c_str(), Error);
    ASSERT_NE(Pcap, nullptr) << Error;
    // Sizes of the UDP payloads: what was captured less 48, which is 40 bytes of IPv6 header and 8
    // of UDP header. A datagram of 65508 bytes is thus a packet of 65556.
    std::vector<std::size_t> Captured;
    pcap_pkthdr* Header = nullptr;
    const u_char* Data = nullptr;
    while (pcap_next_ex(Pcap, &Header, &Data) == 1) Captured.push_back(Header->caplen - 48);
    pcap_close(Pcap);
    // The refused datagram is in this list too: the capture takes what came in, whether or not it
    // could be read as OSC.
    std::vector<std::size_t> Sent;
    for (const TLargeCase& C : kLargeIPv6) Sent.push_back(C.Size);
    Sent.push_back(Message("/end", ",").size());
    EXPECT_EQ(Captured, Sent);
}

// Every form of the dump's output shows text from the network escaped: no
// control character reaches the terminal raw, in a message line, the tree,
// JSON, an error line that names the address, or the --stats figures.
struct THostileCase {
    const char* Name;
    std::vector<std::string> Options;
    TBytes Datagram;
    std::string Shown;  // the text that shows the address (and the string)
};

const THostileCase kHostileCases[] = {
    {"Line",
     {},
     Message("/" + kHostile, ",s", {Str(kHostile)}),
     "\"/" + kHostileEscaped + "\" s \"" + kHostileEscaped + "\""},
    {"TreeWithSender", {"-B", "-s"}, Bundle(1, {Message("/" + kHostile, ",")}), "\"/" + kHostileEscaped + "\""},
    {"Json",
     {"-j"},
     Message("/" + kHostile, ",s", {Str(kHostile)}),
     R"("address":"/\u001b[31mRED\u001b]0;title\u0007\u007f\u009b2J caf)"
     "\xc3\xa9\""},
    {"ErrorLine", {}, Message("/" + kHostile, ",x"), "# error: unknown type tag 'x' in \"/" + kHostileEscaped + "\" ("},
    {"StatsBusiest", {"-q", "--stats=0.2"}, Message("/" + kHostile, ","), "; busiest: \"/" + kHostileEscaped + "\" "},
};

class HostileTextTest : public ::testing::TestWithParam<THostileCase> {};

TEST_P(HostileTextTest, ShownEscapedAndNeverRaw) {
    const THostileCase& C = GetParam();
    TDump Dump(C.Options);
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    TUdp Sender;
    ASSERT_TRUE(Sender.SendTo(Dump.Port(), C.Datagram));
    // Looks in both streams, as messages and errors or figures go to different ones. WaitFor calls
    // it again and again, so the output is fetched afresh each time.
    const auto Shown = [&] { return (Dump.Out() + Dump.Err()).find(C.Shown) != std::string::npos; };
    EXPECT_TRUE(Dump.Process().WaitFor(Shown, 10)) << Dump.Out() << Dump.Err();
    const TEnded Ended = Dump.Stop();
    EXPECT_TRUE(Ended.Exited && Ended.Code == 0);
    // Checked after the dump has ended, so its last output is included, and over each stream in
    // full, not just around the expected text.
    EXPECT_EQ(RawControl(Dump.Out()), "") << Dump.Out();
    EXPECT_EQ(RawControl(Dump.Err()), "") << Dump.Err();
}

INSTANTIATE_TEST_SUITE_P(Forms, HostileTextTest, ::testing::ValuesIn(kHostileCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// JSON lines read by Python.

TEST(JsonTest, PythonReadsExactValues) {
    // An empty path means that no python3 was found.
    const std::string Python = FindProgram("python3");
    if (Python.empty()) GTEST_SKIP() << "python3 is not installed";
    TDump Dump({"-j"});
    ASSERT_NE(Dump.Port(), 0);
    TUdp Sender;
    // The limits of both integer types. 2^63 - 1 has no exact double, so a value that passed
    // through one on its way would come out as 2^63.
    ASSERT_TRUE(Sender.SendTo(Dump.Port(), Message("/ints", ",hhi",
                                                   {Cat({Int(0x80000000), Int(0)}),
                                                    Cat({Int(0x7fffffff), Int(0xffffffff)}), Int(0x80000000)})));
    // In order: a quiet NaN with a payload, a signalling NaN, minus zero, the two infinities, the
    // smallest denormal and 0.1. A conversion to double and back can change a signalling NaN's
    // bits, so the bits are compared next to the value.
    ASSERT_TRUE(Sender.SendTo(Dump.Port(), Message("/floats", ",fffffff",
                                                   {Int(0x7fc00001), Int(0xffbfffff), Int(0x80000000), Int(0x7f800000),
                                                    Int(0xff800000), Int(0x00000001), Int(0x3dcccccd)})));
    ASSERT_TRUE(
        Sender.SendTo(Dump.Port(), Message("/doubles", ",dddd",
                                           {Cat({Int(0x7ff80000), Int(0x00000001)}), Cat({Int(0x80000000), Int(0)}),
                                            Cat({Int(0xfff00000), Int(0)}), Cat({Int(0x3fb99999), Int(0x9999999a)})})));
    // The fourth byte, 00, is padding after a blob of three and must not show up in the JSON. The
    // second blob is empty.
    ASSERT_TRUE(Sender.SendTo(Dump.Port(), Message("/blobs", ",bb", {Cat({Int(3), Int(0x00ff1000)}), Int(0)})));
    // The string ends in a byte that is not valid UTF-8. JSON text cannot hold it exactly, so the
    // script expects the bytes in a "hex" member and checks just the start of "value".
    ASSERT_TRUE(Sender.SendTo(
        Dump.Port(), Bundle(0x0000000500000000, {Message("/arrays", ",[i[sT]]N", {Int(1), Str("\xc3\xa9\xff")})})));
    ASSERT_TRUE(Dump.WaitLines(5));

    const char* Check = R"PY(
import json, math, struct, sys
lines = [json.loads(l) for l in sys.stdin.read().splitlines()]
by = {l["address"]: l for l in lines}
def check(cond, what):
    if not cond:
        print("wrong:", what); sys.exit(1)
ints = by["/ints"]["args"]
check([a["value"] for a in ints] == [-2**63, 2**63 - 1, -2**31], ints)
def bits32(a): return struct.pack(">f", a["value"]).hex() if isinstance(a["value"], float) else None
fl = by["/floats"]["args"]
check([a["bits"] for a in fl] == ["7fc00001", "ffbfffff", "80000000", "7f800000", "ff800000", "00000001", "3dcccccd"], fl)
check(fl[0]["value"] == "NaN" and fl[1]["value"] == "NaN", fl)
check(fl[2]["value"] == 0.0 and math.copysign(1, fl[2]["value"]) == -1, fl[2])
check(fl[3]["value"] == "Infinity" and fl[4]["value"] == "-Infinity", fl)
for a in fl[5:]:
    check(struct.pack(">f", a["value"]).hex() == a["bits"], a)
db = by["/doubles"]["args"]
check([a["bits"] for a in db] == ["7ff8000000000001", "8000000000000000", "fff0000000000000", "3fb999999999999a"], db)
check(db[0]["value"] == "NaN" and db[2]["value"] == "-Infinity", db)
check(math.copysign(1, db[1]["value"]) == -1 and db[3]["value"] == 0.1, db)
check([a["value"] for a in by["/blobs"]["args"]] == ["00ff10", ""], by["/blobs"])
ar = by["/arrays"]
check(ar["time"] == "00000005.00000000" and ar["bundles"] == ["00000005.00000000"] and ar["path"] == [0], ar)
check(ar["types"] == "[i[sT]]N", ar)
outer = ar["args"][0]
check(outer["type"] == "array" and outer["items"][0] == {"type": "i", "value": 1}, outer)
inner = outer["items"][1]
check(inner["items"][0]["hex"] == "c3a9ff" and inner["items"][0]["value"].startswith("\u00e9"), inner)
check(inner["items"][1] == {"type": "T", "value": True} and ar["args"][1] == {"type": "N", "value": None}, ar)
print("ok", len(lines))
)PY";
    // The dump's whole output becomes the script's standard input. The dump itself is still
    // running, which does not matter once its five lines are in.
    TProcess Py(Python, {"python3", "-c", Check}, Dump.Out());
    const TEnded Ended = Py.Finish(20);
    EXPECT_EQ(Ended.Code, 0) << Py.Out() << Py.Err() << Dump.Out();
    // The script prints this at its very end, so the text proves that all checks ran, and the 5
    // that each datagram gave exactly one line.
    EXPECT_EQ(Py.Out(), "ok 5\n");
}

}  // namespace
