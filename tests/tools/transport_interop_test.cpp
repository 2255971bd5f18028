// osctool over TCP (and over WebSocket, against osc.js's WebSocketPort)
// against real peers: liblo's oscsend and oscdump
// (Debian's liblo-tools), which frame each packet with its 32-bit size, and
// osc.js in Node.js (tests/interop/js/slip_peer.js), which frames with SLIP.
// Both ways each: what the peer sends, osctool dump prints line for line;
// what osctool send sends, the peer reads; replies come back on the
// connection; a dump with --framing auto reads both framings. Loopback only;
// every wait bounded; skipped where a peer is not installed (scripts/deps.sh
// installs them all).
#include "liblo_tools.h"
#include "oscjs_peer.h"
#include "tool_process.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tooltest;

namespace {

using tooltest::PrintTo;

std::string TcpUrl(const std::string& Host, std::uint16_t Port) {
    return "osc.tcp://" + Host + ":" + std::to_string(Port) + "/";
}

// A dump over TCP: "osctool dump [Options] osc.tcp://:0".
TDump TcpDump(std::vector<std::string> Options = {}) { return TDump(Options, "osc.tcp://:0"); }

// The printed lines made comparable with Expected: without their time
// column, but for the expected lines that hold one (messages of a bundle,
// whose time is the bundle's time tag).
std::vector<std::string> Comparable(const std::vector<std::string>& Printed, const std::vector<std::string>& Expected) {
    std::vector<std::string> Result;
    for (std::size_t I = 0; I < Printed.size(); ++I) {
        const bool Timed = I < Expected.size() && WithoutTime(Expected[I]) != Expected[I];
        Result.push_back(Timed ? Printed[I] : WithoutTime(Printed[I]));
    }
    return Result;
}

// ---------------------------------------------------------------------------
// osc.js, the SLIP peer.

// "node slip_peer.js send HOST PORT", run to its end.
TRun OscJsSend(const std::string& Host, std::uint16_t Port) {
    TProcess Node(NodePath(), {"node", (kJs / "slip_peer.js").string(), "send", Host, std::to_string(Port)});
    TRun Run;
    Run.Ended = Node.Finish(30);
    Run.Out = Node.Out();
    Run.Err = Node.Err();
    return Run;
}

// What slip_peer.js send sends, as osctool dump prints it: every type that
// osc.js writes (a float and a blob whose bytes are SLIP's END and ESC), and
// a bundle with a bundle inside, whose messages carry their time tags.
const std::vector<std::string> kFromOscJs = {
    "/js/int ii -5 2147483647",
    "/js/int64 hh -9000000000 9223372036854775807",
    "/js/float fff 1.5 0.1 -2",
    "/js/double dd 1e+300 -2.25",
    "/js/string sssS \"a \\\"b\\\"\" \"\xc3\xa9t\xc3\xa9\" \"\" \"sym\"",
    "/js/blob bb 0xc0dbdcdd00 0x",
    "/js/time t 00000001.80000000",
    "/js/char c 'x'",
    "/js/colour r #ff8000ff",
    "/js/midi m MIDI:00903c7f",
    "/js/valueless TFNI True False Nil Infinitum",
    "/js/array i[s[f]] 1 [ \"x\" [ 0.5 ] ]",
    "/js/empty",
    "00000001.80000000 /js/bundled/one i 1",
    "00000002.00000000 /js/bundled/inner s \"in\"",
    "00000001.80000000 /js/bundled/two",
};

struct THostCase {
    const char* Name;
    const char* Host;
};

const THostCase kHosts[] = {{"IPv4", "127.0.0.1"}, {"IPv6", "::1"}};

class OscJsToDumpTest : public ::testing::TestWithParam<THostCase> {};

TEST_P(OscJsToDumpTest, DumpPrintsEveryTypeOscJsSends) {
    REQUIRE_OSC_JS();
    TDump Dump = TcpDump({"--framing", "slip"});
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    const TRun Sent = OscJsSend(GetParam().Host, Dump.Port());
    ASSERT_EQ(Sent.Ended.Code, 0) << Sent.Err;
    ASSERT_TRUE(Dump.WaitLines(kFromOscJs.size())) << Dump.Out() << Dump.Err();
    EXPECT_TRUE(Dump.Process().Running());  // a client that leaves does not end the dump
    Dump.Stop();
    EXPECT_EQ(Comparable(Lines(Dump.Out()), kFromOscJs), kFromOscJs);
    EXPECT_EQ(Dump.Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Hosts, OscJsToDumpTest, ::testing::ValuesIn(kHosts), testnames::TCaseName());

// osctool send --framing slip -> osc.js: the messages given as words, and
// the JSON lines that slip_peer.js prints for them (exact values; blobs,
// MIDI and colours in hex; "time" for a message of a bundle).
struct TToOscJsCase {
    const char* Name;
    std::vector<std::string> Options;
    std::vector<std::string> Words;
    std::vector<std::string> Json;
};

const TToOscJsCase kToOscJs[] = {
    {"Int", {}, {"/a", "i", "-5"}, {R"({"address":"/a","args":[{"type":"i","value":-5}]})"}},
    {"Int64", {}, {"/a", "h", "-9000000000"}, {R"({"address":"/a","args":[{"type":"h","value":-9000000000}]})"}},
    {"Float", {}, {"/a", "f", "0.1"}, {R"({"address":"/a","args":[{"type":"f","value":0.10000000149011612}]})"}},
    {"Double", {}, {"/a", "d", "1e300"}, {R"({"address":"/a","args":[{"type":"d","value":1e+300}]})"}},
    {"String", {}, {"/a", "s", "a \"b\""}, {R"({"address":"/a","args":[{"type":"s","value":"a \"b\""}]})"}},
    {"StringUtf8",
     {},
     {"/a", "s", "\xc3\xa9t\xc3\xa9"},
     {"{\"address\":\"/a\",\"args\":[{\"type\":\"s\",\"value\":\"\xc3\xa9t\xc3\xa9\"}]}"}},
    {"Symbol", {}, {"/a", "S", "sym"}, {R"({"address":"/a","args":[{"type":"S","value":"sym"}]})"}},
    {"Char", {}, {"/a", "c", "x"}, {R"({"address":"/a","args":[{"type":"c","value":"x"}]})"}},
    {"Midi", {}, {"/a", "m", "00903c7f"}, {R"({"address":"/a","args":[{"type":"m","value":"00903c7f"}]})"}},
    {"Colour", {}, {"/a", "r", "#ff8000ff"}, {R"({"address":"/a","args":[{"type":"r","value":"ff8000ff"}]})"}},
    // SLIP's END and ESC bytes, escaped by osctool, unescaped by osc.js.
    {"BlobOfSlipBytes",
     {},
     {"/a", "b", "0xc0dbdcdd00"},
     {R"({"address":"/a","args":[{"type":"b","value":"c0dbdcdd00"}]})"}},
    {"TimeTag",
     {},
     {"/a", "t", "00000001.80000000"},
     {R"({"address":"/a","args":[{"type":"t","value":"00000001.80000000"}]})"}},
    {"Valueless",
     {},
     {"/a", "TFNI"},
     {R"({"address":"/a","args":[{"type":"T","value":true},{"type":"F","value":false},)"
      R"({"type":"N","value":null},{"type":"I","value":1}]})"}},
    {"Array",
     {},
     {"/a", "i[is]", "1", "2", "x"},
     {R"({"address":"/a","args":[{"type":"i","value":1},[{"type":"i","value":2},{"type":"s","value":"x"}]]})"}},
    {"NoArguments", {}, {"/mixer/1/fader"}, {R"({"address":"/mixer/1/fader","args":[]})"}},
    {"Bundle",
     {"-b", "00000003.00000000"},
     {"/a", "i", "1", "/b", "s", "x"},
     {R"({"address":"/a","time":"00000003.00000000","args":[{"type":"i","value":1}]})",
      R"({"address":"/b","time":"00000003.00000000","args":[{"type":"s","value":"x"}]})"}},
};

class ToOscJsTest : public ::testing::TestWithParam<TToOscJsCase> {};

TEST_P(ToOscJsTest, OscJsReadsWhatOsctoolSent) {
    REQUIRE_OSC_JS();
    const TToOscJsCase& C = GetParam();
    TOscJsListener Listener;
    ASSERT_NE(Listener.Port(), 0) << Listener.Process().Out() << Listener.Process().Err();
    std::vector<std::string> Args{"send"};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    Args.insert(Args.end(), {"--framing", "slip", TcpUrl(kLocalhost, Listener.Port())});
    Args.insert(Args.end(), C.Words.begin(), C.Words.end());
    const TRun Run = RunTool(Args);
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    EXPECT_EQ(Run.Err, "");
    // The listener ends when osctool has closed the connection.
    const TEnded Ended = Listener.Process().Finish(30);
    EXPECT_EQ(Ended.Code, 0) << Listener.Process().Err();
    EXPECT_EQ(Listener.Messages(), C.Json);
    EXPECT_EQ(Listener.Process().Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Types, ToOscJsTest, ::testing::ValuesIn(kToOscJs), testnames::TCaseName());

// osctool send -w against osc.js sending each message back: both replies
// come on the connection osctool sent on, and are printed as osctool prints
// a reply; every type osc.js writes comes back the same.
TEST(OscJsReplyTest, RepliesOnTheConnectionArePrinted) {
    REQUIRE_OSC_JS();
    TOscJsListener Echo(true);
    ASSERT_NE(Echo.Port(), 0) << Echo.Process().Out() << Echo.Process().Err();
    const TRun Run = RunTool({"send",
                              "-n",
                              "2",
                              "--wait=10",
                              "--framing",
                              "slip",
                              TcpUrl(kLocalhost, Echo.Port()),
                              "/echo",
                              "ihfdsScmrbtTFNI",
                              "-5",
                              "-9000000000",
                              "0.1",
                              "1e300",
                              "a \"b\"",
                              "sym",
                              "x",
                              "00903c7f",
                              "#ff8000ff",
                              "0xc0db",
                              "00000001.80000000",
                              "/second",
                              "[ii]",
                              "1",
                              "2"});
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    EXPECT_EQ(WithoutTimes(Lines(Run.Out)),
              (std::vector<std::string>{
                  R"(/echo ihfdsScmrbtTFNI -5 -9000000000 0.1 1e+300 "a \"b\"" "sym" 'x' MIDI:00903c7f )"
                  R"(#ff8000ff 0xc0db 00000001.80000000 True False Nil Infinitum)",
                  "/second [ii] [ 1 2 ]"}));
    EXPECT_EQ(Run.Err, "");
    const TEnded Ended = Echo.Process().Finish(30);
    EXPECT_EQ(Ended.Code, 0) << Echo.Process().Err();
    EXPECT_EQ(Echo.Messages().size(), 2u) << Echo.Process().Out();
}

// ---------------------------------------------------------------------------
// osc.js over WebSocket (its WebSocketPort: one binary message per packet).

// A blob of Length bytes, byte I being I & 0xff, as the dump prints it.
std::string BlobText(std::size_t Length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string Text = "0x";
    for (std::size_t I = 0; I < Length; ++I) {
        Text += kDigits[(I & 0xff) >> 4];
        Text += kDigits[I & 0xf];
    }
    return Text;
}

// Every type osc.js writes, the nested bundles, a blob of every byte value
// and one of 1 MiB: the dump prints what the TCP dump prints of SLIP.
TEST(OscJsWsTest, DumpPrintsEveryTypeOscJsSends) {
    REQUIRE_OSC_JS();
    TDump Dump({}, "ws://:0/osc");
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    TProcess Node(NodePath(), {"node", (kJs / "slip_peer.js").string(), "ws-send",
                               "ws://127.0.0.1:" + std::to_string(Dump.Port()) + "/osc"});
    std::vector<std::string> Expected = kFromOscJs;
    Expected.push_back("/js/bytes b " + BlobText(256));
    Expected.push_back("/js/big b " + BlobText(1 << 20));
    // The dump's output read while osc.js sends: 2 MiB of it fill a pipe.
    ASSERT_TRUE(Dump.WaitLines(Expected.size(), 30)) << Dump.Err() << Node.Err();
    const TEnded Sent = Node.Finish(30);
    ASSERT_EQ(Sent.Code, 0) << Node.Err();
    Dump.Stop();
    EXPECT_EQ(Comparable(Lines(Dump.Out()), Expected), Expected);
    EXPECT_EQ(Dump.Errors(), "");
}

// send -w to an osc.js WebSocketPort that sends each message back: the
// reply comes on the same connection and is printed.
TEST(OscJsWsTest, ReplyOnTheConnectionIsPrinted) {
    REQUIRE_OSC_JS();
    TProcess Echo(NodePath(), {"node", (kJs / "slip_peer.js").string(), "ws-listen"});
    ASSERT_TRUE(Echo.WaitFor([&] { return Echo.OutLines() >= 1; }, 10)) << Echo.Err();
    const std::string Listening = Lines(Echo.Out())[0];
    ASSERT_EQ(Listening.rfind("listening ", 0), 0u) << Listening;
    const TRun Run = RunTool({"send", "-n", "1", "--wait=10", "ws://127.0.0.1:" + Listening.substr(10) + "/", "/echo",
                              "ifsb", "-5", "0.1", "a \"b\"", "0xc0db"});
    EXPECT_EQ(Run.Ended.Code, 0) << Run.Err;
    EXPECT_EQ(WithoutTimes(Lines(Run.Out)), (std::vector<std::string>{R"(/echo ifsb -5 0.1 "a \"b\"" 0xc0db)"}));
    EXPECT_EQ(Run.Err, "");
    const TEnded Ended = Echo.Finish(30);
    EXPECT_EQ(Ended.Code, 0) << Echo.Err();
}

// ---------------------------------------------------------------------------
// liblo, the size-framed peer.

class TcpFromOscsendTest : public ::testing::TestWithParam<TWordsCase> {};

TEST_P(TcpFromOscsendTest, DumpPrintsWhatOscsendSent) {
    REQUIRE_LIBLO_TOOLS();
    const TWordsCase& C = GetParam();
    TDump Dump = TcpDump();
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    std::vector<std::string> Args{"oscsend", "osc.tcp://" + kLocalhost + ":" + std::to_string(Dump.Port())};
    Args.insert(Args.end(), C.Words.begin(), C.Words.end());
    TProcess Oscsend(FindProgram("oscsend"), Args);
    const TEnded Ended = Oscsend.Finish(10);
    ASSERT_EQ(Ended.Code, 0) << Oscsend.Err();
    ASSERT_TRUE(Dump.WaitLines(1)) << Dump.Err();
    Dump.Stop();
    EXPECT_EQ(WithoutTimes(Lines(Dump.Out())), std::vector<std::string>{C.Line});
    EXPECT_EQ(Dump.Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Types, TcpFromOscsendTest, ::testing::ValuesIn(kFromOscsend), testnames::TCaseName());

class TcpToOscdumpTest : public ::testing::TestWithParam<TWordsCase> {};

TEST_P(TcpToOscdumpTest, OscdumpReadsWhatOsctoolSent) {
    REQUIRE_LIBLO_TOOLS();
    const TWordsCase& C = GetParam();
    TOscdump Oscdump(TOscdump::ETransport::Tcp);
    ASSERT_TRUE(Oscdump.Ready()) << Oscdump.Process().Err();
    TDump Ours = TcpDump({"--liblo"});
    ASSERT_NE(Ours.Port(), 0) << Ours.Err();
    for (const std::uint16_t Port : {Oscdump.Port(), Ours.Port()}) {
        std::vector<std::string> Args{"send", TcpUrl(kLocalhost, Port)};
        Args.insert(Args.end(), C.Words.begin(), C.Words.end());
        const TRun Run = RunTool(Args);
        ASSERT_EQ(Run.Ended.Code, 0) << Run.Err;
    }
    ASSERT_TRUE(Oscdump.Process().WaitFor([&] { return !AfterProbes(Oscdump.Process().Out()).empty(); }, 10));
    ASSERT_TRUE(Ours.WaitLines(1)) << Ours.Err();
    EXPECT_EQ(AfterProbes(Oscdump.Process().Out()), std::vector<std::string>{C.Line});
    EXPECT_EQ(AfterProbes(Ours.Out()), std::vector<std::string>{C.Line});
    EXPECT_EQ(Oscdump.Process().Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Types, TcpToOscdumpTest, ::testing::ValuesIn(kToOscdump), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Both framings in one dump.

// --framing auto tells each connection's framing from its first byte: osc.js
// (SLIP) and then oscsend (size) into the same dump.
TEST(AutoFramingTest, OneDumpReadsOscJsAndOscsend) {
    REQUIRE_OSC_JS();
    REQUIRE_LIBLO_TOOLS();
    TDump Dump = TcpDump({"--framing", "auto"});
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    const TRun Sent = OscJsSend(kLocalhost, Dump.Port());
    ASSERT_EQ(Sent.Ended.Code, 0) << Sent.Err;
    ASSERT_TRUE(Dump.WaitLines(kFromOscJs.size())) << Dump.Out() << Dump.Err();
    TProcess Oscsend(FindProgram("oscsend"), {"oscsend", "osc.tcp://" + kLocalhost + ":" + std::to_string(Dump.Port()),
                                              "/liblo", "ihs", "1", "-9000000000", "x y"});
    ASSERT_EQ(Oscsend.Finish(10).Code, 0) << Oscsend.Err();
    ASSERT_TRUE(Dump.WaitLines(kFromOscJs.size() + 1)) << Dump.Out() << Dump.Err();
    Dump.Stop();
    std::vector<std::string> Expected = kFromOscJs;
    Expected.push_back(R"(/liblo ihs 1 -9000000000 "x y")");
    EXPECT_EQ(Comparable(Lines(Dump.Out()), Expected), Expected);
    EXPECT_EQ(Dump.Errors(), "");
}

}  // namespace
