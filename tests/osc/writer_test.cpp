// TOSCWriter: the bytes it writes for every type, nested arrays and nested
// bundles (the same as the packet objects write and as written out by hand),
// its own buffer kept across packets, Take, calls out of order, and the
// caller's buffer of every size short of the packet, which it refuses
// without writing past its end (the buffers lie in heap blocks of exactly
// their size, so that the sanitizer build reports any write past them).
#include "OSCUtils.h"
#include "test_support.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace OSCUtils;
using oscbytes::Int;
using oscbytes::Str;
using osctest::Hex;
using osctest::Join;
using osctest::ToHex;

namespace {

// One call on the writer, and the same on the packet objects.
//   {  BeginBundle(Bits)          }  EndBundle
//   <  BeginMessage(Text, UTF-8)  u  BeginMessage(Text as UTF-16)   >  EndMessage
//   i f h d t c r m: the number in Bits (floats by their bits; c the code;
//                    m the four bytes, port in the high byte)
//   s String(Text)   w String(Text as UTF-16)   S Symbol(Text)   b Blob(Text)
//   T F N I [ ]: the tags without a value
struct TOp {
    char Kind;
    // The defaults let an op without a value be written as just {'>'}, and one without a text as
    // {'i', 1}.
    std::uint64_t Bits = 0;
    // Holds raw bytes as well as text. A literal given directly ends at its first zero byte, so a
    // blob with zeros in it needs a std::string with an explicit length.
    std::string Text = {};
};
using TOps = std::vector<TOp>;

std::u16string Utf16(const std::string& Utf8) {
    return Utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(Utf8.data()), Utf8.size());
}

// The span points into Text and owns nothing, so it may be used only while that string lives.
std::span<const std::uint8_t> BytesOf(const std::string& Text) {
    return {reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()};
}

// The highest of the low 32 bits comes first: 0x00903C7F gives 00, 90, 3C, 7F. Higher bits are
// dropped.
std::array<std::uint8_t, 4> MidiOf(std::uint64_t Bits) {
    return {static_cast<std::uint8_t>(Bits >> 24), static_cast<std::uint8_t>(Bits >> 16),
            static_cast<std::uint8_t>(Bits >> 8), static_cast<std::uint8_t>(Bits)};
}

void Apply(TOSCWriter& Out, const TOp& Op) {
    // The low half of Bits, for the four-byte types. Casting keeps the pattern, so 0xFFFFFFFE
    // under 'i' is written as -2.
    const auto Word = static_cast<std::uint32_t>(Op.Bits);
    switch (Op.Kind) {
        case '{': Out.BeginBundle(Op.Bits); break;
        case '}': Out.EndBundle(); break;
        case '<': Out.BeginMessage(std::string_view(Op.Text)); break;
        // The UTF-16 string is a temporary that lives until the end of this statement, long enough
        // for the call that views it.
        case 'u': Out.BeginMessage(std::u16string_view(Utf16(Op.Text))); break;
        case '>': Out.EndMessage(); break;
        case 'i': Out.Int32(static_cast<std::int32_t>(Word)); break;
        // bit_cast rather than a conversion, so that a NaN payload such as 0x7FC00123 reaches the
        // writer as it stands.
        case 'f': Out.Float(std::bit_cast<float>(Word)); break;
        case 'h': Out.Int64(static_cast<std::int64_t>(Op.Bits)); break;
        case 'd': Out.Double(std::bit_cast<double>(Op.Bits)); break;
        case 't': Out.TimeTag(Op.Bits); break;
        case 'c': Out.Char(static_cast<char32_t>(Word)); break;
        case 'r': Out.Color(Word); break;
        case 'm': Out.Midi(MidiOf(Op.Bits)); break;
        case 's': Out.String(std::string_view(Op.Text)); break;
        case 'w': Out.String(std::u16string_view(Utf16(Op.Text))); break;
        case 'S': Out.Symbol(Op.Text); break;
        case 'b': Out.Blob(BytesOf(Op.Text)); break;
        case 'T': Out.Boolean(true); break;
        case 'F': Out.Boolean(false); break;
        case 'N': Out.Nil(); break;
        case 'I': Out.Infinitum(); break;
        case '[': Out.BeginArray(); break;
        case ']': Out.EndArray(); break;
        default: throw std::invalid_argument(std::string("no such op ") + Op.Kind);
    }
}

// An exception from any op passes straight through, so the remaining ops are not run and the
// writer stays in the middle of its packet.
void Write(TOSCWriter& Out, const TOps& Ops) {
    for (const TOp& Op : Ops) Apply(Out, Op);
}

// The same packet built from packet objects and encoded by ToOSCBytes.
TBytes ObjectBytes(const TOps& Ops) {
    // The bundles begun but not yet ended, innermost last. It works as a stack, because '}' always
    // ends the innermost one.
    std::vector<std::unique_ptr<TOSCBundle>> Open;
    std::unique_ptr<TOSCMessage> M;
    std::unique_ptr<TOSCPacket> Root;
    // Hands a finished packet to the bundle around it, or makes it the result when no bundle is
    // open.
    const auto Place = [&](std::unique_ptr<TOSCPacket> Packet) {
        if (Open.empty())
            Root = std::move(Packet);
        else
            Open.back()->Add(std::move(Packet));
    };
    for (const TOp& Op : Ops) {
        const auto Word = static_cast<std::uint32_t>(Op.Bits);
        switch (Op.Kind) {
            case '{':
                Open.push_back(std::make_unique<TOSCBundle>());
                Open.back()->SetTimeTag(Op.Bits);
                break;
            case '}': {
                // The bundle must leave the stack before Place runs. Otherwise Open.back() would
                // be the pointer just moved from, and not the parent.
                std::unique_ptr<TOSCBundle> Done = std::move(Open.back());
                Open.pop_back();
                Place(std::move(Done));
                break;
            }
            case '<':
            // Both address forms become the same UTF-16 constructor call here, so the two kinds
            // differ only on the writer's side.
            case 'u': M = std::make_unique<TOSCMessage>(Utf16(Op.Text)); break;
            case '>': Place(std::move(M)); break;
            case 'i': M->AddInteger(static_cast<std::int32_t>(Word)); break;
            case 'f': M->AddFloat(std::bit_cast<float>(Word)); break;
            case 'h': M->AddInt64(static_cast<std::int64_t>(Op.Bits)); break;
            case 'd': M->AddDouble(std::bit_cast<double>(Op.Bits)); break;
            case 't': M->AddTimeTag(Op.Bits); break;
            case 'c': M->AddCharCode(static_cast<char32_t>(Word)); break;
            case 'r': M->AddColor(Word); break;
            case 'm': M->AddMidi(MidiOf(Op.Bits)); break;
            case 's': M->AddString(std::string_view(Op.Text)); break;
            case 'w': M->AddString(Utf16(Op.Text)); break;
            case 'S': M->AddSymbol(std::string_view(Op.Text)); break;
            case 'b': M->AddBlob(BytesOf(Op.Text)); break;
            case 'T': M->AddBoolean(true); break;
            case 'F': M->AddBoolean(false); break;
            case 'N': M->AddNil(); break;
            case 'I': M->AddInfinitum(); break;
            case '[': M->BeginArray(); break;
            case ']': M->EndArray(); break;
            default: throw std::invalid_argument(std::string("no such op ") + Op.Kind);
        }
    }
    // Root is set only when a packet ends outside every bundle, so Ops must hold one complete,
    // balanced packet.
    return Root->ToOSCBytes();
}

struct TWriteCase {
    std::string Name;
    TOps Ops;
    TBytes Expected;  // written out by hand
};

void PrintTo(const TWriteCase& Case, std::ostream* Out) { *Out << Case.Name; }

// A message "/x" with one argument, and its bytes.
TWriteCase One(const char* Name, TOp Op, const char* Tags, TBytes Value) {
    // For Int32 this gives 2F780000 2C690000 FFFFFFFE, 12 bytes. Tags without a value pass an
    // empty Value and end after the tag string.
    return {Name, {{'<', 0, "/x"}, Op, {'>'}}, Join({Str("/x"), Str(Tags), Value})};
}

// One complete message, closed by its last op, so that it can be repeated inside a bundle. Another
// test inserts an argument just before that last op, so '>' must stay at the end. EveryTypeBytes
// mirrors this list and must change with it.
const TOps kEveryTypeOps = {
    {'<', 0, "/every/type"},
    {'i', 0xFFFFFFFE},
    {'f', 0x3F000000},
    {'s', 0, "str"},
    {'b', 0, "\x01\x02"},
    {'h', 0xFFFFFFFFFFFFFFFD},
    {'t', 0x0000000200000001},
    {'d', 0xC000000000000000},
    {'S', 0, "sy"},
    {'c', 'z'},
    {'r', 0xFF8000FF},
    {'m', 0x00903C7F},
    {'['},
    {'T'},
    {'['},
    {'F'},
    {']'},
    {'N'},
    {']'},
    {'I'},
    {'w', 0, "\xE2\x82\xAC"},
    {'>'},
};

TBytes EveryTypeBytes() {
    return oscbytes::Message("/every/type", ",ifsbhtdScrm[T[F]N]Is",
                             {Int(0xFFFFFFFE), Int(0x3F000000), Str("str"), Hex("00000002 01020000"),
                              Hex("FFFFFFFF FFFFFFFD"), Hex("00000002 00000001"), Hex("C0000000 00000000"), Str("sy"),
                              Int('z'), Int(0xFF8000FF), Int(0x00903C7F), Str("\xE2\x82\xAC")});
}

TOps Concat(std::initializer_list<TOps> Parts) {
    TOps All;
    for (const TOps& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
    return All;
}

// Bundles nested Levels deep, each with the time tag of its level and a
// message before the next.
TOps LadderOps(int Levels) {
    TOps Ops;
    for (int K = 0; K < Levels; ++K) {
        // Level 0 gets 0x0000000100000000, level 1 gets 0x0000000200000000, so a bundle written
        // with the time tag of another level would show.
        Ops.push_back({'{', static_cast<std::uint64_t>(K + 1) << 32});
        Ops.push_back({'<', 0, "/l"});
        Ops.push_back({'i', static_cast<std::uint64_t>(K)});
        Ops.push_back({'>'});
    }
    // All bundles are closed only here, so at the deepest point Levels of them are open at once.
    for (int K = 0; K < Levels; ++K) Ops.push_back({'}'});
    return Ops;
}

TBytes LadderBytes(int Levels, int K = 0) {
    const TBytes M = oscbytes::Message("/l", ",i", {Int(static_cast<std::uint32_t>(K))});
    const std::uint64_t Time = static_cast<std::uint64_t>(K + 1) << 32;
    // The innermost bundle holds only its message and ends the recursion. K must start below
    // Levels, or this equality is never met.
    if (K == Levels - 1) return oscbytes::Bundle(Time, {M});
    return oscbytes::Bundle(Time, {M, LadderBytes(Levels, K + 1)});
}

std::vector<TWriteCase> WriteCases() {
    // Sizes around a multiple of 4 are chosen on purpose: a blob of 3 bytes gets one zero, one of
    // 4 gets none and one of 5 gets three, while a string of 4 gets four zeros. In ConsoleSend the
    // size field 00000014 is 20: 8 bytes of address, 4 of tags and 8 of text. Each row also runs
    // through ObjectBytes, so its ops must form a complete packet.
    std::vector<TWriteCase> Cases = {
        One("Int32", {'i', 0xFFFFFFFE}, ",i", Int(0xFFFFFFFE)),
        One("Float", {'f', 0x3FC00000}, ",f", Int(0x3FC00000)),
        One("FloatNaNPayload", {'f', 0x7FC00123}, ",f", Int(0x7FC00123)),
        One("String", {'s', 0, "hello"}, ",s", Str("hello")),
        One("StringEmpty", {'s', 0, ""}, ",s", Str("")),
        One("StringOfFour", {'s', 0, "abcd"}, ",s", Str("abcd")),
        One("StringFromUtf16", {'w', 0, "caf\xC3\xA9 \xF0\x9F\x8E\xB5"}, ",s", Str("caf\xC3\xA9 \xF0\x9F\x8E\xB5")),
        One("Blob", {'b', 0, "\x01\x02\x03"}, ",b", Hex("00000003 01020300")),
        One("BlobEmpty", {'b', 0, ""}, ",b", Hex("00000000")),
        One("BlobOfFour", {'b', 0, "\xAA\xBB\xCC\xDD"}, ",b", Hex("00000004 AABBCCDD")),
        One("BlobOfFive", {'b', 0, std::string("\x00\x01\x02\x03\x04", 5)}, ",b", Hex("00000005 00010203 04000000")),
        One("Int64", {'h', 0x8000000000000000}, ",h", Hex("80000000 00000000")),
        One("Double", {'d', 0x3FF8000000000000}, ",d", Hex("3FF80000 00000000")),
        One("TimeTag", {'t', 0x83AA7E8080000000}, ",t", Hex("83AA7E80 80000000")),
        One("Symbol", {'S', 0, "sym"}, ",S", Str("sym")),
        One("Char", {'c', 'a'}, ",c", Int('a')),
        One("CharCode", {'c', 0xE9}, ",c", Int(0xE9)),
        One("Color", {'r', 0xFF8000FF}, ",r", Int(0xFF8000FF)),
        One("Midi", {'m', 0x00903C7F}, ",m", Hex("00903C7F")),
        One("True", {'T'}, ",T", {}),
        One("False", {'F'}, ",F", {}),
        One("Nil", {'N'}, ",N", {}),
        One("Infinitum", {'I'}, ",I", {}),
        {"NoArguments", {{'<', 0, "/x"}, {'>'}}, oscbytes::Message("/x", ",")},
        {"EmptyAddress", {{'<', 0, ""}, {'i', 1}, {'>'}}, oscbytes::Message("", ",i", {Int(1)})},
        {"AddressOfFour", {{'<', 0, "/abc"}, {'>'}}, oscbytes::Message("/abc", ",")},
        {"Utf16Address", {{'u', 0, "/\xC3\xA9t\xC3\xA9"}, {'T'}, {'>'}}, oscbytes::Message("/\xC3\xA9t\xC3\xA9", ",T")},
        {"EmptyArray", {{'<', 0, "/x"}, {'['}, {']'}, {'>'}}, oscbytes::Message("/x", ",[]")},
        {"NestedArrays",
         {{'<', 0, "/x"}, {'['}, {'i', 1}, {'['}, {'s', 0, "in"}, {'['}, {']'}, {']'}, {'f', 0x3F800000}, {']'}, {'>'}},
         oscbytes::Message("/x", ",[i[s[]]f]", {Int(1), Str("in"), Int(0x3F800000)})},
        // Tags without values only: the tag string grows past its first four
        // bytes with no argument bytes behind it.
        {"SevenTagsWithoutValues",
         {{'<', 0, "/x"}, {'T'}, {'F'}, {'N'}, {'I'}, {'['}, {']'}, {'T'}, {'>'}},
         oscbytes::Message("/x", ",TFNI[]T")},
        {"EveryType", kEveryTypeOps, EveryTypeBytes()},
        {"ConsoleSend",
         {{'{', 1}, {'<', 0, "/test"}, {'s', 0, "foo bar"}, {'>'}, {'}'}},
         Hex("2362756E 646C6500 00000000 00000001 00000014 2F746573 74000000 2C730000 666F6F20 62617200")},
        {"EmptyBundle", {{'{', 0x0000000100000002}, {'}'}}, oscbytes::Bundle(0x0000000100000002, {})},
        {"NestedBundles",
         {{'{', 0x0000000A00000001},
          {'<', 0, "/a"},
          {'i', 1},
          {'>'},
          {'{', 0x0000000B00000002},
          {'<', 0, "/b/c"},
          {'s', 0, "xy"},
          {'>'},
          {'{', 0x0000000C00000003},
          {'<', 0, "/d"},
          {'>'},
          {'}'},
          {'}'},
          {'<', 0, "/e"},
          {'T'},
          {'F'},
          {'>'},
          {'}'}},
         oscbytes::Bundle(0x0000000A00000001,
                          {oscbytes::Message("/a", ",i", {Int(1)}),
                           oscbytes::Bundle(0x0000000B00000002,
                                            {oscbytes::Message("/b/c", ",s", {Str("xy")}),
                                             oscbytes::Bundle(0x0000000C00000003, {oscbytes::Message("/d", ",")})}),
                           oscbytes::Message("/e", ",TF")})},
        {"EveryTypeInABundle", Concat({{{'{', 7}}, kEveryTypeOps, kEveryTypeOps, {{'}'}}}),
         oscbytes::Bundle(7, {EveryTypeBytes(), EveryTypeBytes()})},
        // Deeper than the writer keeps its open bundles inside itself.
        {"TwelveNestedBundles", LadderOps(12), LadderBytes(12)},
    };
    return Cases;
}

class WriterTable : public ::testing::TestWithParam<TWriteCase> {};

TEST_P(WriterTable, SameBytesAsThePacketObjects) {
    const TWriteCase& Case = GetParam();
    TOSCWriter Out;
    Write(Out, Case.Ops);
    const std::span<const std::uint8_t> Data = Out.Data();
    EXPECT_EQ(Out.Size(), Data.size());
    // Writer and packet objects are each compared with the bytes written by hand, not with each
    // other, so a mistake common to both would still be found.
    EXPECT_EQ(ToHex(TBytes(Data.begin(), Data.end())), ToHex(Case.Expected));
    EXPECT_EQ(ToHex(ObjectBytes(Case.Ops)), ToHex(Case.Expected));
}

// Into the caller's buffer: every size short of the packet raises
// EOSCBufferFull and writes nothing past the buffer; the exact size holds
// the packet.
TEST_P(WriterTable, EveryBufferShortOfThePacketIsRefused) {
    const TWriteCase& Case = GetParam();
    // Taken from the bytes written by hand, so the limit does not depend on what the writer itself
    // reports.
    const std::size_t Full = Case.Expected.size();
    constexpr std::size_t kGuard = 16;
    // Starts at 0, so an empty caller's buffer must also be refused and not replaced by the
    // writer's own. ConsoleSend, with 40 bytes, is tried at every size from 0 to 39.
    for (std::size_t Size = 0; Size < Full; ++Size) {
        // A heap block of exactly Size bytes: the sanitizer sees any write
        // past it.
        const std::unique_ptr<std::uint8_t[]> Block(new std::uint8_t[Size]);
        TOSCWriter Exact({Block.get(), Size});
        // Some op in the list has to throw, whichever one first runs out of room.
        EXPECT_THROW(Write(Exact, Case.Ops), EOSCBufferFull) << Size << " bytes";
        EXPECT_LE(Exact.Size(), Size);

        // A span inside a larger buffer: the bytes after it stay as they were.
        std::vector<std::uint8_t> Larger(Size + kGuard, 0xA5);
        // The writer is told of Size bytes only. The guard bytes behind them show an overrun in a
        // build without the sanitizer too.
        TOSCWriter Spanned({Larger.data(), Size});
        EXPECT_THROW(Write(Spanned, Case.Ops), EOSCBufferFull) << Size << " bytes";
        for (std::size_t K = Size; K < Larger.size(); ++K)
            ASSERT_EQ(Larger[K], 0xA5) << "byte " << K << " written past a buffer of " << Size;
    }
    // At exactly the packet's size every op must succeed, so the writer may not ask for spare room
    // even for a moment.
    const std::unique_ptr<std::uint8_t[]> Block(new std::uint8_t[Full]);
    TOSCWriter Exact({Block.get(), Full});
    ASSERT_NO_THROW(Write(Exact, Case.Ops));
    // The packet must lie in the caller's block itself; a writer that had switched to its own
    // buffer would fail here.
    EXPECT_EQ(Exact.Data().data(), Block.get());
    EXPECT_EQ(ToHex(TBytes(Block.get(), Block.get() + Full)), ToHex(Case.Expected));

    std::vector<std::uint8_t> Larger(Full + kGuard, 0xA5);
    TOSCWriter Spanned({Larger.data(), Full});
    ASSERT_NO_THROW(Write(Spanned, Case.Ops));
    EXPECT_EQ(ToHex(TBytes(Larger.begin(), Larger.begin() + static_cast<std::ptrdiff_t>(Full))), ToHex(Case.Expected));
    for (std::size_t K = Full; K < Larger.size(); ++K) ASSERT_EQ(Larger[K], 0xA5) << "byte " << K;
}

INSTANTIATE_TEST_SUITE_P(Packets, WriterTable, ::testing::ValuesIn(WriteCases()), testnames::TCaseName());

// ---------------------------------------------------------------------------
// The writer's own buffer, Reset and Take.

TEST(WriterBuffer, KeptAcrossPackets) {
    const TOps Small = {{'<', 0, "/s"}, {'i', 5}, {'>'}};
    // Twenty messages of 100 bytes, each with a 4-byte size, after a 16-byte bundle header: 2096
    // bytes.
    TOps Large = {{'{', 3}};
    for (int K = 0; K < 20; ++K) Large.insert(Large.end(), kEveryTypeOps.begin(), kEveryTypeOps.end());
    Large.push_back({'}'});
    const TBytes SmallBytes = oscbytes::Message("/s", ",i", {Int(5)});
    // The packet objects supply the expected bytes here, as WriterTable already holds them against
    // bytes written by hand.
    const TBytes LargeBytes = ObjectBytes(Large);
    ASSERT_GT(LargeBytes.size(), 1000u);

    TOSCWriter Out;
    EXPECT_EQ(Out.Size(), 0u);
    // A writer with nothing written is not an open packet, so Data returns an empty span and does
    // not throw.
    EXPECT_TRUE(Out.Data().empty());
    Write(Out, Small);
    EXPECT_EQ(ToHex(TBytes(Out.Data().begin(), Out.Data().end())), ToHex(SmallBytes));
    // Needed between packets: beginning a second one at the top level without it raises
    // std::logic_error.
    Out.Reset();
    EXPECT_EQ(Out.Size(), 0u);
    Write(Out, Large);
    EXPECT_EQ(ToHex(TBytes(Out.Data().begin(), Out.Data().end())), ToHex(LargeBytes));
    // Read after the large packet, when the buffer has reached its greatest size in this test. It
    // is only compared with later addresses and never read through.
    const std::uint8_t* const Grown = Out.Data().data();
    // Smaller and equal packets after Reset use the same buffer.
    for (int Round = 0; Round < 3; ++Round) {
        Out.Reset();
        Write(Out, Small);
        // Even the small packet must stay in the large block, so Reset may neither free nor shrink
        // it.
        EXPECT_EQ(Out.Data().data(), Grown);
        EXPECT_EQ(ToHex(TBytes(Out.Data().begin(), Out.Data().end())), ToHex(SmallBytes));
        Out.Reset();
        Write(Out, Large);
        EXPECT_EQ(Out.Data().data(), Grown);
        EXPECT_EQ(ToHex(TBytes(Out.Data().begin(), Out.Data().end())), ToHex(LargeBytes));
    }
}

TEST(WriterBuffer, TakeHandsOverThePacketAndStartsAgain) {
    const TOps Ops = {{'{', 9}, {'<', 0, "/a"}, {'s', 0, "text"}, {'>'}, {'}'}};
    const TBytes Expected = oscbytes::Bundle(9, {oscbytes::Message("/a", ",s", {Str("text")})});
    TOSCWriter Out;
    Write(Out, Ops);
    const TBytes First = Out.Take();
    EXPECT_EQ(ToHex(First), ToHex(Expected));
    // Take also does the work of Reset: the same ops can be written again at once.
    EXPECT_EQ(Out.Size(), 0u);
    // The writer goes on with a new packet, and a second Take is its own.
    Write(Out, Ops);
    const TBytes Second = Out.Take();
    EXPECT_EQ(ToHex(Second), ToHex(Expected));
    // Both results are still alive, so equal addresses would mean that they share one block.
    EXPECT_NE(First.data(), Second.data());
    // With nothing written since the last Take, the result is empty and no exception is raised.
    EXPECT_TRUE(Out.Take().empty());

    // From the caller's buffer, Take copies; the buffer keeps the packet.
    std::vector<std::uint8_t> Buffer(64, 0);
    TOSCWriter Fixed({Buffer.data(), Buffer.size()});
    Write(Fixed, Ops);
    const TBytes Copy = Fixed.Take();
    EXPECT_EQ(ToHex(Copy), ToHex(Expected));
    // Read from Buffer itself and after Take, which shows that the bytes were not moved out or
    // cleared.
    EXPECT_EQ(ToHex(TBytes(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(Expected.size()))),
              ToHex(Expected));
    EXPECT_EQ(Fixed.Size(), 0u);
    Write(Fixed, Ops);
    // After Take the writer begins again at the start of the caller's buffer and does not change
    // over to one of its own.
    EXPECT_EQ(Fixed.Data().data(), Buffer.data());
}

TEST(WriterBuffer, ARefusedPacketThenResetFits) {
    const TBytes Expected = EveryTypeBytes();
    // Exactly the 100 bytes of the message that is to fit after the refusal, so anything left over
    // from the first attempt would make the second fail.
    std::vector<std::uint8_t> Buffer(Expected.size());
    TOSCWriter Out({Buffer.data(), Buffer.size()});
    // A first packet that cannot fit.
    TOps TooLarge = kEveryTypeOps;
    // Inserted before the closing op, so the extra string of 64 characters is still an argument of
    // the message.
    TooLarge.insert(TooLarge.end() - 1, TOp{'s', 0, std::string(64, 'x')});
    EXPECT_THROW(Write(Out, TooLarge), EOSCBufferFull);
    EXPECT_THROW(Out.Data(), std::logic_error);  // the message is left open
    // Clears the open message as well as the bytes written, and keeps the caller's buffer in use.
    Out.Reset();
    Write(Out, kEveryTypeOps);
    EXPECT_EQ(ToHex(TBytes(Out.Data().begin(), Out.Data().end())), ToHex(Expected));
}

// A whole message given in its wire form is written as the same message made
// argument by argument.
TEST(WriterBuffer, WholeMessageFromItsWireForm) {
    // Values only, already padded: 4 bytes of integer, 4 of string and 8 of blob. The blob is a
    // size of 1, the byte FF and three zeros.
    const TBytes Arguments = Join({Int(7), Str("ab"), Hex("00000001 FF000000")});
    TOSCWriter Out;
    // Message writes a complete message by itself, so no BeginMessage or EndMessage goes around
    // it. The tag string is given with its comma, which stands alone when there are no arguments.
    Out.BeginBundle(4).Message(u"/w", ",isb", Arguments).Message(u"/\u00E9", ",", {}).EndBundle();
    const TBytes Expected =
        oscbytes::Bundle(4, {oscbytes::Message("/w", ",isb", {Arguments}), oscbytes::Message("/\xC3\xA9", ",")});
    EXPECT_EQ(ToHex(TBytes(Out.Data().begin(), Out.Data().end())), ToHex(Expected));

    // The packet has 60 bytes: 16 of bundle header, 32 for the first message with its size and 12
    // for the second. This buffer has 59.
    std::vector<std::uint8_t> Short(Expected.size() - 1, 0);
    TOSCWriter Fixed({Short.data(), Short.size()});
    // Takes 48 bytes and must succeed, which leaves 11 for a message that needs 12.
    Fixed.BeginBundle(4).Message(u"/w", ",isb", Arguments);
    EXPECT_THROW(Fixed.Message(u"/\u00E9", ",", {}), EOSCBufferFull);
}

// ---------------------------------------------------------------------------
// Calls out of order: std::logic_error at the last call.

struct TOrderCase {
    const char* Name;
    // Every op but the last must be accepted; the last is the one out of order. The list may not
    // be empty, as the test calls back() on it.
    TOps Ops;
};

void PrintTo(const TOrderCase& Case, std::ostream* Out) { *Out << Case.Name; }

const TOrderCase kOrderCases[] = {
    {"ArgumentOutsideAMessage", {{'i', 1}}},
    {"ArrayOutsideAMessage", {{'['}}},
    {"ArgumentInABundleOutsideAMessage", {{'{', 1}, {'T'}}},
    {"ArgumentAfterTheMessage", {{'<', 0, "/a"}, {'>'}, {'i', 1}}},
    {"EndMessageWithoutAMessage", {{'>'}}},
    {"EndMessageTwice", {{'{', 1}, {'<', 0, "/a"}, {'>'}, {'>'}}},
    {"EndBundleWithoutABundle", {{'}'}}},
    {"EndBundleInsideAMessage", {{'{', 1}, {'<', 0, "/a"}, {'}'}}},
    {"EndBundleTwice", {{'{', 1}, {'}'}, {'}'}}},
    {"BundleInsideAMessage", {{'<', 0, "/a"}, {'{', 1}}},
    {"MessageInsideAMessage", {{'<', 0, "/a"}, {'<', 0, "/b"}}},
    {"SecondMessageWithoutReset", {{'<', 0, "/a"}, {'>'}, {'<', 0, "/b"}}},
    {"SecondBundleWithoutReset", {{'{', 1}, {'}'}, {'{', 1}}},
    {"MessageAfterABundleWithoutReset", {{'{', 1}, {'}'}, {'<', 0, "/b"}}},
};

class WriterOrder : public ::testing::TestWithParam<TOrderCase> {};

TEST_P(WriterOrder, RaisesALogicError) {
    const TOps& Ops = GetParam().Ops;
    TOSCWriter Out;
    // Runs all ops but the last. Checking each one keeps an early exception from being taken for
    // the expected one, and writing K + 1 on the left avoids subtracting from an unsigned size.
    for (std::size_t K = 0; K + 1 < Ops.size(); ++K) ASSERT_NO_THROW(Apply(Out, Ops[K])) << K;
    EXPECT_THROW(Apply(Out, Ops.back()), std::logic_error);
    // After Reset the writer writes a packet as new.
    Out.Reset();
    // A full packet after the error shows that Reset drops whatever message, array or bundle the
    // refused call left open.
    Write(Out, {{'<', 0, "/ok"}, {'>'}});
    EXPECT_EQ(ToHex(TBytes(Out.Data().begin(), Out.Data().end())), ToHex(oscbytes::Message("/ok", ",")));
}

INSTANTIATE_TEST_SUITE_P(Calls, WriterOrder, ::testing::ValuesIn(kOrderCases), testnames::TCaseName());

TEST(WriterOrder, DataWhileAPacketIsOpen) {
    TOSCWriter Out;
    Out.BeginBundle(1);
    EXPECT_THROW(Out.Data(), std::logic_error);
    // The refused Take must not discard anything, since the calls below go on with the same
    // bundle.
    EXPECT_THROW(Out.Take(), std::logic_error);
    Out.BeginMessage("/a");
    EXPECT_THROW(Out.Data(), std::logic_error);
    Out.EndMessage();
    // The message has ended but the bundle around it has not, so the packet still counts as open.
    EXPECT_THROW(Out.Data(), std::logic_error);
    Out.EndBundle();
    // 8 bytes of "#bundle" with its zero, 8 of time tag, 4 of size, 4 of address and 4 of tag
    // string. The refused calls above have added nothing.
    EXPECT_EQ(Out.Data().size(), 28u);
    // A whole message inside an open message.
    TOSCWriter Other;
    Other.BeginMessage("/a");
    // Message begins a message of its own, so it falls under the same rule as BeginMessage inside
    // an open one.
    EXPECT_THROW(Other.Message(u"/b", ",", {}), std::logic_error);
}

}  // namespace
