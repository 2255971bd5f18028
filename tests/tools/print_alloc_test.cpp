// osctool's print path allocates nothing in the steady state: once the
// printer and its output have grown to a datagram's needs, printing the next
// datagram of the dump (the views, the texts of every type, the quoting, the
// tree, the sender, a pattern, the hex dump) makes no heap allocation. The
// global operator new is the counting one of tests/alloc.
#include "CountingAllocator.h"
#include "Printer.h"
#include "TestNames.h"

#include "OSCUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

using namespace OSCUtils;
using namespace OscTool;

namespace {

// A bundle holding a message of every type the dump prints and a nested
// bundle with a second message, written once.
TBytes EveryTypeDatagram() {
    const std::uint8_t Blob[] = {0x00, 0x0a, 0xff};
    TOSCWriter Out;
    Out.BeginBundle(kOSCImmediately)
        .BeginMessage("/mixer/1/fader")
        .Int32(-42)
        .Float(0.1f)
        .String("say \"hi\"\n")
        .Blob(Blob)
        .Int64(-9000000000)
        .TimeTag(0x0000000100000002u)
        .Double(1e-9)
        .Symbol("sym")
        .Char(U'a')
        .Color(0xff8000ffu)
        .Midi({0, 0x90, 0x3c, 0x7f})
        .Boolean(true)
        .Boolean(false)
        .Nil()
        .Infinitum()
        .BeginArray()
        .Float(1.5f)
        .EndArray()
        .EndMessage()
        .BeginBundle(0x0000000a00000000u)
        .BeginMessage("/mixer/2/mute")
        .Boolean(true)
        .EndMessage()
        .EndBundle()
        .EndBundle();
    return Out.Take();
}

struct TPrintCase {
    const char* Name;
    TPrintOptions Options;
};

TPrintOptions With(bool Sender, bool Tree, bool Hex, const char16_t* Pattern = nullptr) {
    TPrintOptions O;
    O.Sender = Sender;
    O.Tree = Tree;
    O.Hex = Hex;
    if (Pattern) O.Pattern = std::u16string(Pattern);
    return O;
}

const TPrintCase kCases[] = {
    {"Plain", With(false, false, false)},
    {"Sender", With(true, false, false)},
    {"Tree", With(false, true, false)},
    {"HexDump", With(false, false, true)},
    {"Pattern", With(false, false, false, u"/mixer/*/fader")},
};

class PrintAllocation : public ::testing::TestWithParam<TPrintCase> {};

TEST_P(PrintAllocation, NoneInTheSteadyState) {
    const TBytes Datagram = EveryTypeDatagram();
    const TPrinter Printer(GetParam().Options);
    const OSCNet::TPeer From{"127.0.0.1", 9000};
    std::string Out;
    std::string Errors;
    std::size_t Printed = 0;
    const alloccount::TCount Count = alloccount::SteadyState([&] {
        Out.clear();
        Errors.clear();
        Printed = Printer.Print(Datagram, From, kOSCImmediately + 1, static_cast<std::size_t>(-1), Out, Errors);
        alloccount::Keep(Out.data());
    });
    EXPECT_EQ(Count.Allocations, 0u) << Out;
    // The path was the printing one: every message printed, nothing refused.
    EXPECT_EQ(Printed, GetParam().Options.Pattern ? 1u : 2u);
    EXPECT_TRUE(Errors.empty()) << Errors;
    EXPECT_NE(Out.find("/mixer/1/fader ifsbhtdScrmTFNI[f] -42 0.1 \"say \\\"hi\\\"\\n\" 0x000aff"), std::string::npos)
        << Out;
}

INSTANTIATE_TEST_SUITE_P(Options, PrintAllocation, ::testing::ValuesIn(kCases), testnames::TCaseName());

}  // namespace
