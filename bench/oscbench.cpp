// oscbench: our OSC codec (OSCUtils) measured side by side with liblo and
// oscpack on the work the console does, in one run, followed by a Markdown
// table of the ratios ours/peer and whether each goal is met.
//
// Cases:
//   1 encode   - the console's send: a bundle holding message "/test" with
//                the string "foo bar", encoded to its 40 bytes.
//   2 receive  - the receiver's path for that datagram: unpack, match the
//                local address "/test", decode, read the string.
//   2v         - the same through the typed view of the arguments
//                (Arguments(), AsString), without Decode or a copy.
//   3 decode   - a five-argument message (i f s i f): unpack, decode, read
//                every argument.
//   3v         - the same through the typed view (AsInt32, AsFloat,
//                AsString).
//   6 every    - a message with one argument of each type that all three
//                libraries write (i f s b h t d S c m T F N I), encoded.
//   1w, 6w     - cases 1 and 6 written by TOSCWriter into the caller's
//                buffer, as oscpack writes.
//   2p, 3p     - cases 2 and 3 read through the packet views, which make
//                nothing: TOSCPacketView, its bundle view, Matches,
//                Arguments.
//   7 scale    - bundles of N messages "/a" ",i" (N = 10, 100, 1000 and
//                4000, which fills 64,016 of the 65,507 bytes a UDP
//                datagram can carry): unpack, walk, read every
//                int, through the views and through the packet objects; the
//                time per message must not grow with N.
//   8 stream   - a TCP dump's reading of a stream: the packets of cases 1,
//                3, 6 and 7 (N = 10) one after the other, about 256 KiB,
//                framed in size framing and in SLIP, decoded in chunks of
//                64 KiB by TOSCStreamDecoder, each packet checked by
//                TOSCPacketView and walked, every argument read; against
//                the same view work over the same packets unframed. The
//                framing must cost at most 20% over the packets alone.
//   4 match    - pattern "/{a,b}/[0-9]*/x*" against "/b/42/xyz".
//   5 patho    - "/" + k x "*a" + "b" against "/" + 2k x "a" for k = 2..30,
//                and the slowest 8192-unit pattern/address pair for our
//                matcher that an adversarial search finds (structured and
//                random candidates, kept while random changes slow it).
//
// Every case is checked once before any timing: each library must produce or
// read the expected bytes and values, or the program stops with an error.
//
// oscpack installs no address pattern matcher of its own, so its receive
// case compares the address with strcmp and it has no entry for cases 4, 5.
// The peers have one way each to read a message, so cases 2v, 2p, 3v and 3p
// are set against their runs of cases 2 and 3, and 1w and 6w against 1 and
// 6. The table lists the codec cases (1, 2, 3, 6 and their variants) first,
// then the matcher's (4, 5), then the scaling (7) and the stream (8).
//
// Times are CPU time per operation, the median of fifteen runs, which are
// interleaved in random order across all cases.
//
// Options (besides Google Benchmark's own):
//   --results=FILE       also writes the table to FILE.
//   --list-runs          lists the cases that --run knows, one a line with
//                        the messages one operation handles.
//   --run=NAME --iterations=K
//                        runs case NAME (e.g. "encode/ours") K times without
//                        Google Benchmark's timing loop or any other case,
//                        for counting instructions (scripts/bench.sh
//                        --callgrind runs it under callgrind with two
//                        values of K).
//   --counts=FILE        prints the table of instructions per operation
//                        from FILE's lines "NAME INSTRUCTIONS".

#include <benchmark/benchmark.h>

#include <lo/lo.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "OSCUtils.h"

using OSCUtils::TBytes;
using OSCUtils::TOSCBundle;
using OSCUtils::TOSCMessage;
using OSCUtils::TOSCPacket;
using OSCUtils::TSharedBytes;

namespace {

// ---------------------------------------------------------------------------
// Data shared by the cases.

// The console's default send: bundle, time tag "immediately", one element of
// 20 bytes: "/test" ",s" "foo bar".
const TBytes kSendDatagram = {
    0x23, 0x62, 0x75, 0x6E, 0x64, 0x6C, 0x65, 0x00,  // #bundle
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // time tag 1: immediately
    0x00, 0x00, 0x00, 0x14,                          // element size 20
    0x2F, 0x74, 0x65, 0x73, 0x74, 0x00, 0x00, 0x00,  // /test
    0x2C, 0x73, 0x00, 0x00,                          // ,s
    0x66, 0x6F, 0x6F, 0x20, 0x62, 0x61, 0x72, 0x00,  // foo bar
};

// "/mixer/channel/12/fader" ",ifsif" 42 1.5 "hello world" -1 0.25
const TBytes kFiveArgMessage = {
    '/',  'm',  'i',  'x',  'e', 'r',  '/', 'c', 'h', 'a', 'n', 'n',  'e',  'l',  '/',  '1',  '2',  '/',
    'f',  'a',  'd',  'e',  'r', 0x00, ',', 'i', 'f', 's', 'i', 'f',  0x00, 0x00, 0x00, 0x00, 0x00, 0x2A,  // 42
    0x3F, 0xC0, 0x00, 0x00,                                                                                // 1.5
    'h',  'e',  'l',  'l',  'o', ' ',  'w', 'o', 'r', 'l', 'd', 0x00, 0xFF, 0xFF, 0xFF, 0xFF,              // -1
    0x3E, 0x80, 0x00, 0x00,                                                                                // 0.25
};

const std::u16string kTestAddress = u"/test";
const std::u16string kFooBar = u"foo bar";
const char* const kMatchPattern = "/{a,b}/[0-9]*/x*";
const char* const kMatchAddress = "/b/42/xyz";

std::u16string Widen(const std::string& S) { return std::u16string(S.begin(), S.end()); }

std::string PathologicalPattern(int K) {
    std::string P = "/";
    for (int i = 0; i < K; ++i) P += "*a";
    return P + "b";
}

std::string PathologicalAddress(int K) { return "/" + std::string(2 * K, 'a'); }

[[noreturn]] void Fail(const std::string& What) {
    std::cerr << "oscbench: check failed before timing: " << What << "\n";
    std::exit(1);
}

// The loop of a case run by --run: K rounds of the case's body, the same
// body that Google Benchmark's State runs, without its timing.
class TFixedLoop {
public:
    explicit TFixedLoop(std::int64_t Rounds) : FRounds(Rounds) {}
    struct TIterator {
        std::int64_t Left;
        int operator*() const { return 0; }
        TIterator& operator++() {
            --Left;
            return *this;
        }
        bool operator!=(const TIterator& Other) const { return Left != Other.Left; }
    };
    TIterator begin() const { return {FRounds}; }
    TIterator end() const { return {0}; }

private:
    std::int64_t FRounds;
};

// Whether the Size bytes at Data are Expected.
bool SameBytes(const void* Data, std::size_t Size, const TBytes& Expected) {
    return Data && Size == Expected.size() && std::memcmp(Data, Expected.data(), Size) == 0;
}

// Our receiver's first step: the whole datagram unpacked into a packet tree.
std::unique_ptr<TOSCPacket> UnpackOurs(const TSharedBytes& Datagram) {
    return TOSCPacket::Unpack(Datagram, static_cast<std::int64_t>(Datagram->size()));
}

// ---------------------------------------------------------------------------
// Case 1: encode the console's send.

TBytes EncodeOurs() {
    TOSCBundle Bundle;
    auto Message = std::make_unique<TOSCMessage>(kTestAddress);
    Message->AddString(kFooBar);
    Bundle.Add(std::move(Message));
    return Bundle.ToOSCBytes();
}

// Returns a malloc'ed buffer (free() it) and its size.
void* EncodeLiblo(std::size_t& Size) {
    lo_bundle Bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_message Message = lo_message_new();
    lo_message_add_string(Message, "foo bar");
    lo_bundle_add_message(Bundle, "/test", Message);
    void* Data = lo_bundle_serialise(Bundle, nullptr, &Size);
    lo_bundle_free_recursive(Bundle);
    return Data;
}

std::size_t EncodeOscpack(char* Buffer, std::size_t Capacity) {
    osc::OutboundPacketStream P(Buffer, Capacity);
    P << osc::BeginBundleImmediate << osc::BeginMessage("/test") << "foo bar" << osc::EndMessage << osc::EndBundle;
    return P.Size();
}

template <class TState>
void BM_EncodeOurs(TState& State) {
    for (auto _ : State) {
        TBytes Bytes = EncodeOurs();
        benchmark::DoNotOptimize(Bytes.data());
        benchmark::ClobberMemory();
    }
}

template <class TState>
void BM_EncodeLiblo(TState& State) {
    for (auto _ : State) {
        std::size_t Size = 0;
        void* Data = EncodeLiblo(Size);
        benchmark::DoNotOptimize(Data);
        benchmark::ClobberMemory();
        std::free(Data);
    }
}

template <class TState>
void BM_EncodeOscpack(TState& State) {
    char Buffer[256];
    for (auto _ : State) {
        std::size_t Size = EncodeOscpack(Buffer, sizeof Buffer);
        benchmark::DoNotOptimize(Size);
        benchmark::ClobberMemory();
    }
}

void CheckEncode() {
    if (EncodeOurs() != kSendDatagram) Fail("ours: encode of the console's send");
    std::size_t Size = 0;
    void* Data = EncodeLiblo(Size);
    bool Same = SameBytes(Data, Size, kSendDatagram);
    std::free(Data);
    if (!Same) Fail("liblo: encode of the console's send");
    char Buffer[256];
    Size = EncodeOscpack(Buffer, sizeof Buffer);
    if (!SameBytes(Buffer, Size, kSendDatagram)) Fail("oscpack: encode of the console's send");
}

// ---------------------------------------------------------------------------
// Case 2: the receiver's path for the console's datagram.

// Returns the length of the string argument read, or -1 when the path fails.
long ReceiveOurs(const TSharedBytes& Datagram) {
    std::unique_ptr<TOSCPacket> Packet = UnpackOurs(Datagram);
    TOSCMessage* Message = Packet->MatchAddress(kTestAddress);
    if (!Message) return -1;
    Message->Decode();
    if (Message->ArgumentCount() < 1 || Message->TypeTag(0) != u"s") return -1;
    const TBytes& Text = Message->Argument(0);
    benchmark::DoNotOptimize(Text.data());
    return static_cast<long>(Text.size());
}

// liblo has no public bundle reader: the header is walked by hand, the
// element is checked with lo_pattern_match and read by lo_message_deserialise.
std::optional<std::string> ReceiveLiblo(std::vector<char>& Datagram, bool CopyText) {
    if (Datagram.size() < 20 || std::memcmp(Datagram.data(), "#bundle", 8) != 0) return {};
    OSCUtils::TOSCReader SizeWord(reinterpret_cast<const std::uint8_t*>(Datagram.data()), Datagram.size(), 16);
    const std::uint32_t Size = SizeWord.ReadWord32();
    if (Size > Datagram.size() - 20) return {};
    char* Element = Datagram.data() + 20;
    int Result = 0;
    lo_message Message = lo_message_deserialise(Element, Size, &Result);
    if (!Message) return {};
    std::optional<std::string> Text;
    if (lo_pattern_match("/test", Element)) {
        const char* Types = lo_message_get_types(Message);
        lo_arg** Argv = lo_message_get_argv(Message);
        if (Types && Types[0] == 's') {
            // Const: GCC miscompiles DoNotOptimize's read-write form of a
            // pointer here (the string read through it was garbage).
            const char* const S = &Argv[0]->s;
            benchmark::DoNotOptimize(S);
            Text = CopyText ? std::string(S) : std::string();
        }
    }
    lo_message_free(Message);
    return Text;
}

const char* ReceiveOscpack(const TBytes& Datagram) {
    osc::ReceivedPacket Packet(reinterpret_cast<const char*>(Datagram.data()),
                               static_cast<osc::osc_bundle_element_size_t>(Datagram.size()));
    if (!Packet.IsBundle()) return nullptr;
    osc::ReceivedBundle Bundle(Packet);
    for (auto It = Bundle.ElementsBegin(); It != Bundle.ElementsEnd(); ++It) {
        if (!It->IsMessage()) continue;
        osc::ReceivedMessage Message(*It);
        if (std::strcmp(Message.AddressPattern(), "/test") != 0) continue;
        auto Arg = Message.ArgumentsBegin();
        if (Arg == Message.ArgumentsEnd() || !Arg->IsString()) return nullptr;
        return Arg->AsString();
    }
    return nullptr;
}

template <class TState>
void BM_ReceiveOurs(TState& State) {
    auto Datagram = std::make_shared<const TBytes>(kSendDatagram);
    for (auto _ : State) {
        long Length = ReceiveOurs(Datagram);
        benchmark::DoNotOptimize(Length);
        benchmark::ClobberMemory();
    }
}

template <class TState>
void BM_ReceiveLiblo(TState& State) {
    std::vector<char> Datagram(kSendDatagram.begin(), kSendDatagram.end());
    for (auto _ : State) {
        auto Text = ReceiveLiblo(Datagram, false);
        benchmark::DoNotOptimize(Text);
        benchmark::ClobberMemory();
    }
}

template <class TState>
void BM_ReceiveOscpack(TState& State) {
    for (auto _ : State) {
        const char* Text = ReceiveOscpack(kSendDatagram);
        benchmark::DoNotOptimize(Text);
        benchmark::ClobberMemory();
    }
}

void CheckReceive() {
    {
        auto Datagram = std::make_shared<const TBytes>(kSendDatagram);
        auto Packet = UnpackOurs(Datagram);
        TOSCMessage* Message = Packet->MatchAddress(kTestAddress);
        if (!Message) Fail("ours: \"/test\" does not match in the console's datagram");
        Message->Decode();
        if (Message->ArgumentCount() != 1 || Message->TypeTag(0) != u"s" ||
            OSCUtils::Utf8ToUtf16(Message->Argument(0)) != kFooBar)
            Fail("ours: the console's datagram does not read back as \"foo bar\"");
        if (ReceiveOurs(Datagram) != 7) Fail("ours: receive path");
    }
    std::vector<char> Copy(kSendDatagram.begin(), kSendDatagram.end());
    auto Text = ReceiveLiblo(Copy, true);
    if (!Text || *Text != "foo bar") Fail("liblo: the console's datagram does not read back");
    if (!std::equal(Copy.begin(), Copy.end(), kSendDatagram.begin()))
        Fail("liblo: lo_message_deserialise changed its input");
    const char* S = ReceiveOscpack(kSendDatagram);
    if (!S || std::strcmp(S, "foo bar") != 0) Fail("oscpack: the console's datagram does not read back");
}

// ---------------------------------------------------------------------------
// Case 2v: the receiver's path through the typed view of the arguments. The
// peers' runs are those of case 2.

// The string argument as it stands in Datagram (which outlives the packet
// tree made here), or nothing when the path fails.
std::optional<std::string_view> ReceiveOursView(const TSharedBytes& Datagram) {
    std::unique_ptr<TOSCPacket> Packet = UnpackOurs(Datagram);
    TOSCMessage* Message = Packet->MatchAddress(kTestAddress);
    if (!Message) return {};
    const OSCUtils::TOSCArguments Arguments = Message->Arguments();
    auto First = Arguments.begin();
    if (First == Arguments.end() || First->Tag() != 's') return {};
    return First->AsString();
}

template <class TState>
void BM_ReceiveOursView(TState& State) {
    auto Datagram = std::make_shared<const TBytes>(kSendDatagram);
    for (auto _ : State) {
        std::optional<std::string_view> Text = ReceiveOursView(Datagram);
        benchmark::DoNotOptimize(Text);
        benchmark::ClobberMemory();
    }
}

void CheckReceiveView() {
    auto Datagram = std::make_shared<const TBytes>(kSendDatagram);
    if (ReceiveOursView(Datagram) != OSCUtils::Utf16ToUtf8(kFooBar))
        Fail("ours: the console's datagram does not read back through the view");
}

// ---------------------------------------------------------------------------
// Case 3: decode a five-argument message.

struct TFive {
    std::int32_t A = 0;
    float B = 0;
    std::string C;
    std::int32_t D = 0;
    float E = 0;
    bool operator==(const TFive&) const = default;
};

const TFive kFiveExpected{42, 1.5f, "hello world", -1, 0.25f};

// CopyText: copy the string (for the check) or only touch it (for timing).
TFive DecodeOurs(const TSharedBytes& Datagram, bool CopyText) {
    std::unique_ptr<TOSCPacket> Packet = UnpackOurs(Datagram);
    auto* Message = static_cast<TOSCMessage*>(Packet.get());
    Message->Decode();
    TFive R;
    R.A = Message->ArgumentAsInt(0);
    R.B = Message->ArgumentAsFloat(1);
    const TBytes& C = Message->Argument(2);
    benchmark::DoNotOptimize(C.data());
    if (CopyText) R.C.assign(C.begin(), C.end());
    R.D = Message->ArgumentAsInt(3);
    R.E = Message->ArgumentAsFloat(4);
    return R;
}

TFive DecodeLiblo(std::vector<char>& Datagram, bool CopyText) {
    TFive R;
    int Result = 0;
    lo_message Message = lo_message_deserialise(Datagram.data(), Datagram.size(), &Result);
    if (!Message) return R;
    lo_arg** Argv = lo_message_get_argv(Message);
    R.A = Argv[0]->i;
    R.B = Argv[1]->f;
    const char* C = &Argv[2]->s;
    benchmark::DoNotOptimize(C);
    if (CopyText) R.C = C;
    R.D = Argv[3]->i;
    R.E = Argv[4]->f;
    lo_message_free(Message);
    return R;
}

TFive DecodeOscpack(const TBytes& Datagram, bool CopyText) {
    osc::ReceivedPacket Packet(reinterpret_cast<const char*>(Datagram.data()),
                               static_cast<osc::osc_bundle_element_size_t>(Datagram.size()));
    osc::ReceivedMessage Message(Packet);
    osc::ReceivedMessageArgumentStream Args = Message.ArgumentStream();
    TFive R;
    osc::int32 A = 0, D = 0;
    const char* C = nullptr;
    Args >> A >> R.B >> C >> D >> R.E >> osc::EndMessage;
    R.A = A;
    R.D = D;
    benchmark::DoNotOptimize(C);
    if (CopyText) R.C = C;
    return R;
}

// Decode: DecodeOurs (case 3) or DecodeOursView (case 3v).
template <TFive (*Decode)(const TSharedBytes&, bool), class TState>
void BM_DecodeOurs(TState& State) {
    auto Datagram = std::make_shared<const TBytes>(kFiveArgMessage);
    for (auto _ : State) {
        TFive R = Decode(Datagram, false);
        benchmark::DoNotOptimize(R);
        benchmark::ClobberMemory();
    }
}

template <class TState>
void BM_DecodeLiblo(TState& State) {
    std::vector<char> Datagram(kFiveArgMessage.begin(), kFiveArgMessage.end());
    for (auto _ : State) {
        TFive R = DecodeLiblo(Datagram, false);
        benchmark::DoNotOptimize(R);
        benchmark::ClobberMemory();
    }
}

template <class TState>
void BM_DecodeOscpack(TState& State) {
    for (auto _ : State) {
        TFive R = DecodeOscpack(kFiveArgMessage, false);
        benchmark::DoNotOptimize(R);
        benchmark::ClobberMemory();
    }
}

void CheckDecode() {
    // Our encoder must write the same bytes the three decoders read.
    TOSCMessage Built(u"/mixer/channel/12/fader");
    Built.AddInteger(42);
    Built.AddFloat(1.5f);
    Built.AddString(u"hello world");
    Built.AddInteger(-1);
    Built.AddFloat(0.25f);
    if (Built.ToOSCBytes() != kFiveArgMessage) Fail("ours: encode of the five-argument message");
    if (!(DecodeOurs(std::make_shared<const TBytes>(kFiveArgMessage), true) == kFiveExpected))
        Fail("ours: decode of the five-argument message");
    std::vector<char> Copy(kFiveArgMessage.begin(), kFiveArgMessage.end());
    if (!(DecodeLiblo(Copy, true) == kFiveExpected)) Fail("liblo: decode of the five-argument message");
    if (!(DecodeOscpack(kFiveArgMessage, true) == kFiveExpected)) Fail("oscpack: decode of the five-argument message");
}

// ---------------------------------------------------------------------------
// Case 3v: the five arguments read through the typed view. The peers' runs
// are those of case 3.

// The five arguments read from their view (cases 3v and 3p).
TFive ReadFive(const OSCUtils::TOSCArguments& Arguments, bool CopyText) {
    TFive R;
    // Each accessor checks its argument's type; the count is checked here.
    if (Arguments.Count() != 5) return R;
    auto It = Arguments.begin();
    R.A = It->AsInt32();
    R.B = (++It)->AsFloat();
    const std::string_view C = (++It)->AsString();
    benchmark::DoNotOptimize(C.data());
    if (CopyText) R.C = C;
    R.D = (++It)->AsInt32();
    R.E = (++It)->AsFloat();
    return R;
}

TFive DecodeOursView(const TSharedBytes& Datagram, bool CopyText) {
    std::unique_ptr<TOSCPacket> Packet = UnpackOurs(Datagram);
    return ReadFive(static_cast<TOSCMessage*>(Packet.get())->Arguments(), CopyText);
}

void CheckDecodeView() {
    if (!(DecodeOursView(std::make_shared<const TBytes>(kFiveArgMessage), true) == kFiveExpected))
        Fail("ours: decode of the five-argument message through the view");
}

// ---------------------------------------------------------------------------
// Cases 2p and 3p: the receiver's path and the five arguments through the
// packet views, which make no object and copy nothing. The peers' runs are
// those of cases 2 and 3.

std::span<const std::uint8_t> Span(const TBytes& Bytes) { return {Bytes.data(), Bytes.size()}; }

// The string argument of the first message that matches "/test", as it
// stands in Datagram; nothing when the path fails. The bundle's elements are
// looked at one level deep, as oscpack's case does (TOSCPacketWalker, which
// goes into nested bundles too, took about 1.5 times as long here).
std::optional<std::string_view> ReceiveViews(std::span<const std::uint8_t> Datagram) {
    const auto TextOf = [](const OSCUtils::TOSCMessageView& Message) -> std::optional<std::string_view> {
        const OSCUtils::TOSCArguments Arguments = Message.Arguments();
        auto First = Arguments.begin();
        if (First == Arguments.end() || First->Tag() != 's') return {};
        return First->AsString();
    };
    const OSCUtils::TOSCPacketView Packet(Datagram);
    if (Packet.IsMessage()) {
        const OSCUtils::TOSCMessageView Message = Packet.Message();
        if (Message.Matches(kTestAddress)) return TextOf(Message);
        return {};
    }
    for (const OSCUtils::TOSCElement& Element : Packet.Bundle()) {
        if (!Element.IsMessage()) continue;
        const OSCUtils::TOSCMessageView Message = Element.Message();
        if (Message.Matches(kTestAddress)) return TextOf(Message);
    }
    return {};
}

TFive DecodeViews(std::span<const std::uint8_t> Datagram, bool CopyText) {
    const OSCUtils::TOSCPacketView Packet(Datagram);
    return ReadFive(Packet.Message().Arguments(), CopyText);
}

template <class TState>
void BM_ReceiveViews(TState& State) {
    const TBytes Datagram = kSendDatagram;
    for (auto _ : State) {
        std::optional<std::string_view> Text = ReceiveViews(Span(Datagram));
        benchmark::DoNotOptimize(Text);
        benchmark::ClobberMemory();
    }
}

template <class TState>
void BM_DecodeViews(TState& State) {
    const TBytes Datagram = kFiveArgMessage;
    for (auto _ : State) {
        TFive R = DecodeViews(Span(Datagram), false);
        benchmark::DoNotOptimize(R);
        benchmark::ClobberMemory();
    }
}

void CheckViews() {
    if (ReceiveViews(Span(kSendDatagram)) != OSCUtils::Utf16ToUtf8(kFooBar))
        Fail("ours: the console's datagram does not read back through the packet views");
    if (!(DecodeViews(Span(kFiveArgMessage), true) == kFiveExpected))
        Fail("ours: decode of the five-argument message through the packet views");
}

// ---------------------------------------------------------------------------
// Case 6: encode a message with one argument of each type that all three
// libraries write, the same values in the same order for the three. liblo
// has no 'r' and no arrays, so those are left out.

const char* const kEveryAddress = "/all/types";
constexpr std::int32_t kEveryInt32 = 42;
constexpr float kEveryFloat = 1.5f;
const char* const kEveryString = "hello";
constexpr std::uint8_t kEveryBlob[3] = {1, 2, 3};
constexpr std::int64_t kEveryInt64 = 0x0123456789ABCDEF;
constexpr std::uint64_t kEveryTimeTag = 0x83AA7E8080000000;  // 1970-01-01 00:00:00.5 UTC
constexpr double kEveryDouble = 0.25;
const char* const kEverySymbol = "sym";
constexpr char kEveryChar = 'x';
// MIDI port 0, note on, key 60, velocity 127.
constexpr std::array<std::uint8_t, 4> kEveryMidi = {0x00, 0x90, 0x3C, 0x7F};
// The same as one big-endian word, as oscpack takes it.
const std::uint32_t kEveryMidiWord = OSCUtils::TOSCReader(kEveryMidi).ReadWord32();
// Then true, false, nil, infinitum, which carry no bytes.

// Our text arguments are UTF-16: made once, as an application keeps them.
const std::u16string kEveryAddressWide = Widen(kEveryAddress);
const std::u16string kEveryStringWide = Widen(kEveryString);
const std::u16string kEverySymbolWide = Widen(kEverySymbol);

const TBytes kEveryMessage = {
    '/',  'a',  'l',  'l',  '/',  't',  'y',  'p',  'e', 's', 0x00, 0x00, ',',  'i',  'f',  's',
    'b',  'h',  't',  'd',  'S',  'c',  'm',  'T',  'F', 'N', 'I',  0x00, 0x00, 0x00, 0x00, 0x2A,  // i 42
    0x3F, 0xC0, 0x00, 0x00,                                                                        // f 1.5
    'h',  'e',  'l',  'l',  'o',  0x00, 0x00, 0x00,                                                // s
    0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00,  // b: size 3, bytes, padding
    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,  // h
    0x83, 0xAA, 0x7E, 0x80, 0x80, 0x00, 0x00, 0x00,  // t
    0x3F, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // d 0.25
    's',  'y',  'm',  0x00,                          // S
    0x00, 0x00, 0x00, 'x',                           // c
    0x00, 0x90, 0x3C, 0x7F,                          // m
};

TBytes EncodeEveryOurs() {
    TOSCMessage Message(kEveryAddressWide);
    Message.AddInteger(kEveryInt32);
    Message.AddFloat(kEveryFloat);
    Message.AddString(kEveryStringWide);
    Message.AddBlob(kEveryBlob);
    Message.AddInt64(kEveryInt64);
    Message.AddTimeTag(kEveryTimeTag);
    Message.AddDouble(kEveryDouble);
    Message.AddSymbol(kEverySymbolWide);
    Message.AddChar(kEveryChar);
    Message.AddMidi(kEveryMidi);
    Message.AddBoolean(true);
    Message.AddBoolean(false);
    Message.AddNil();
    Message.AddInfinitum();
    return Message.ToOSCBytes();
}

// liblo's blob is an object of its own, which lo_message_add_blob copies:
// it is made once by the caller (outside the timing), as the other values
// are constants. Returns a malloc'ed buffer (free() it) and its size.
void* EncodeEveryLiblo(lo_blob Blob, std::size_t& Size) {
    lo_message Message = lo_message_new();
    lo_message_add_int32(Message, kEveryInt32);
    lo_message_add_float(Message, kEveryFloat);
    lo_message_add_string(Message, kEveryString);
    lo_message_add_blob(Message, Blob);
    lo_message_add_int64(Message, kEveryInt64);
    lo_message_add_timetag(Message, lo_timetag{static_cast<std::uint32_t>(kEveryTimeTag >> 32),
                                               static_cast<std::uint32_t>(kEveryTimeTag)});
    lo_message_add_double(Message, kEveryDouble);
    lo_message_add_symbol(Message, kEverySymbol);
    lo_message_add_char(Message, kEveryChar);
    std::array<std::uint8_t, 4> Midi = kEveryMidi;  // liblo takes a non-const array
    lo_message_add_midi(Message, Midi.data());
    lo_message_add_true(Message);
    lo_message_add_false(Message);
    lo_message_add_nil(Message);
    lo_message_add_infinitum(Message);
    void* Data = lo_message_serialise(Message, kEveryAddress, nullptr, &Size);
    lo_message_free(Message);
    return Data;
}

lo_blob NewEveryBlobLiblo() { return lo_blob_new(sizeof kEveryBlob, kEveryBlob); }

std::size_t EncodeEveryOscpack(char* Buffer, std::size_t Capacity) {
    osc::OutboundPacketStream P(Buffer, Capacity);
    P << osc::BeginMessage(kEveryAddress) << osc::int32(kEveryInt32) << kEveryFloat << kEveryString
      << osc::Blob(kEveryBlob, sizeof kEveryBlob) << osc::int64(kEveryInt64) << osc::TimeTag(kEveryTimeTag)
      << kEveryDouble << osc::Symbol(kEverySymbol) << kEveryChar << osc::MidiMessage(kEveryMidiWord) << true << false
      << osc::OscNil << osc::Infinitum << osc::EndMessage;
    return P.Size();
}

template <class TState>
void BM_EncodeEveryOurs(TState& State) {
    for (auto _ : State) {
        TBytes Bytes = EncodeEveryOurs();
        benchmark::DoNotOptimize(Bytes.data());
        benchmark::ClobberMemory();
    }
}

template <class TState>
void BM_EncodeEveryLiblo(TState& State) {
    lo_blob Blob = NewEveryBlobLiblo();
    for (auto _ : State) {
        std::size_t Size = 0;
        void* Data = EncodeEveryLiblo(Blob, Size);
        benchmark::DoNotOptimize(Data);
        benchmark::ClobberMemory();
        std::free(Data);
    }
    lo_blob_free(Blob);
}

template <class TState>
void BM_EncodeEveryOscpack(TState& State) {
    char Buffer[256];
    for (auto _ : State) {
        std::size_t Size = EncodeEveryOscpack(Buffer, sizeof Buffer);
        benchmark::DoNotOptimize(Size);
        benchmark::ClobberMemory();
    }
}

void CheckEncodeEvery() {
    if (EncodeEveryOurs() != kEveryMessage) Fail("ours: encode of every type");
    lo_blob Blob = NewEveryBlobLiblo();
    std::size_t Size = 0;
    void* Data = EncodeEveryLiblo(Blob, Size);
    bool Same = SameBytes(Data, Size, kEveryMessage);
    std::free(Data);
    lo_blob_free(Blob);
    if (!Same) Fail("liblo: encode of every type");
    char Buffer[256];
    Size = EncodeEveryOscpack(Buffer, sizeof Buffer);
    if (!SameBytes(Buffer, Size, kEveryMessage)) Fail("oscpack: encode of every type");

    // The types liblo lacks, colour and (nested) arrays, against oscpack.
    TOSCMessage Ours(u"/more");
    Ours.AddColor(0x11223344u);
    Ours.BeginArray();
    Ours.AddInteger(1);
    Ours.BeginArray();
    Ours.EndArray();
    Ours.EndArray();
    osc::OutboundPacketStream P(Buffer, sizeof Buffer);
    P << osc::BeginMessage("/more") << osc::RgbaColor(0x11223344u) << osc::BeginArray << osc::int32(1)
      << osc::BeginArray << osc::EndArray << osc::EndArray << osc::EndMessage;
    if (!SameBytes(P.Data(), P.Size(), Ours.ToOSCBytes())) Fail("ours and oscpack differ on colour and arrays");
}

// ---------------------------------------------------------------------------
// Cases 1w and 6w: the console's send and the message of every type written
// by TOSCWriter into the caller's buffer, as oscpack writes them. The peers'
// runs are those of cases 1 and 6.

std::size_t EncodeWriter(std::span<std::uint8_t> Buffer) {
    OSCUtils::TOSCWriter Out(Buffer);
    Out.BeginBundle(OSCUtils::kOSCImmediately).BeginMessage("/test").String("foo bar").EndMessage().EndBundle();
    return Out.Size();
}

std::size_t EncodeEveryWriter(std::span<std::uint8_t> Buffer) {
    OSCUtils::TOSCWriter Out(Buffer);
    Out.BeginMessage(kEveryAddress)
        .Int32(kEveryInt32)
        .Float(kEveryFloat)
        .String(kEveryString)
        .Blob(kEveryBlob)
        .Int64(kEveryInt64)
        .TimeTag(kEveryTimeTag)
        .Double(kEveryDouble)
        .Symbol(kEverySymbol)
        .Char(static_cast<char32_t>(kEveryChar))
        .Midi(kEveryMidi)
        .Boolean(true)
        .Boolean(false)
        .Nil()
        .Infinitum()
        .EndMessage();
    return Out.Size();
}

// Encode: EncodeWriter (case 1w) or EncodeEveryWriter (case 6w).
template <std::size_t (*Encode)(std::span<std::uint8_t>), class TState>
void BM_EncodeWriter(TState& State) {
    std::uint8_t Buffer[256];
    for (auto _ : State) {
        std::size_t Size = Encode(std::span<std::uint8_t>(Buffer));
        benchmark::DoNotOptimize(Size);
        benchmark::ClobberMemory();
    }
}

void CheckWriter() {
    std::uint8_t Buffer[256];
    std::size_t Size = EncodeWriter(Buffer);
    if (!SameBytes(Buffer, Size, kSendDatagram)) Fail("ours: the console's send written by TOSCWriter");
    Size = EncodeEveryWriter(Buffer);
    if (!SameBytes(Buffer, Size, kEveryMessage)) Fail("ours: every type written by TOSCWriter");
}

// ---------------------------------------------------------------------------
// Cases 4 and 5: address pattern matching.

// Our matcher through the public path the receiver uses: a message whose
// address is the pattern, MatchAddress, then Unmatch for the next round.
bool MatchOurs(TOSCMessage& Pattern, const std::u16string& Address) {
    bool Hit = Pattern.MatchAddress(Address) != nullptr;
    Pattern.Unmatch();
    return Hit;
}

template <class TState>
void BM_MatchOurs(TState& State, std::u16string Pattern, std::u16string Address) {
    TOSCMessage Message(Pattern);
    for (auto _ : State) {
        bool Hit = MatchOurs(Message, Address);
        benchmark::DoNotOptimize(Hit);
    }
}

// Case 4 with the pattern as received: the message unpacked from its
// datagram, whose address is matched as bytes where it stands in the data.
void BM_MatchBytesOurs(benchmark::State& State, std::u16string Pattern, std::u16string Address) {
    const auto Datagram = std::make_shared<const TBytes>(TOSCMessage(Pattern).ToOSCBytes());
    std::unique_ptr<TOSCPacket> Packet = TOSCPacket::Unpack(Datagram, static_cast<std::int64_t>(Datagram->size()));
    auto& Message = static_cast<TOSCMessage&>(*Packet);
    if (!MatchOurs(Message, Address)) Fail("ours: the received pattern does not match its address");
    for (auto _ : State) {
        bool Hit = MatchOurs(Message, Address);
        benchmark::DoNotOptimize(Hit);
    }
}

template <class TState>
void BM_MatchLiblo(TState& State, std::string Pattern, std::string Address) {
    for (auto _ : State) {
        int Hit = lo_pattern_match(Address.c_str(), Pattern.c_str());
        benchmark::DoNotOptimize(Hit);
    }
}

void CheckMatch() {
    TOSCMessage Message(Widen(kMatchPattern));
    if (!MatchOurs(Message, Widen(kMatchAddress))) Fail("ours: /{a,b}/[0-9]*/x* vs /b/42/xyz");
    if (MatchOurs(Message, u"/c/42/xyz")) Fail("ours: /{a,b}/[0-9]*/x* vs /c/42/xyz");
    if (!lo_pattern_match(kMatchAddress, kMatchPattern)) Fail("liblo: /{a,b}/[0-9]*/x* vs /b/42/xyz");
    for (int K = 2; K <= 30; ++K) {
        TOSCMessage P(Widen(PathologicalPattern(K)));
        if (MatchOurs(P, Widen(PathologicalAddress(K))))
            Fail("ours: a pathological pattern matched an address without 'b'");
        if (!MatchOurs(P, Widen(PathologicalAddress(K) + "b"))) Fail("ours: a pathological pattern missed its match");
    }
}

// Times one call of Fn in a child process, so that a call that would run for
// hours (an exponential matcher) can be given up. Returns nanoseconds, or
// nothing when the child did not finish within LimitMs.
template <class F>
std::optional<double> ProbeInChild(F Fn, int LimitMs) {
    int Pipe[2];
    if (pipe(Pipe) != 0) return {};
    pid_t Child = fork();
    if (Child < 0) {
        close(Pipe[0]);
        close(Pipe[1]);
        return {};
    }
    if (Child == 0) {
        close(Pipe[0]);
        auto Start = std::chrono::steady_clock::now();
        Fn();
        double Ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count();
        ssize_t Written = write(Pipe[1], &Ns, sizeof Ns);
        _exit(Written == sizeof Ns ? 0 : 1);
    }
    close(Pipe[1]);
    double Ns = 0;
    bool Done = false;
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    while (std::chrono::steady_clock::now() < Deadline) {
        int Status = 0;
        if (waitpid(Child, &Status, WNOHANG) == Child) {
            Done = WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
            Child = -1;
            break;
        }
        usleep(1000);
    }
    if (Child > 0) {
        kill(Child, SIGKILL);
        waitpid(Child, nullptr, 0);
    }
    if (Done && read(Pipe[0], &Ns, sizeof Ns) != sizeof Ns) Done = false;
    close(Pipe[0]);
    if (!Done) return {};
    return Ns;
}

// Candidates for the hardest 8192-unit pattern/address pair for our matcher.
// The matcher first walks the rules directly under a small budget, then
// splits the pattern at its runs of "*" into segments and runs each over the
// address as a set of positions, 64 to a machine word: every literal, set,
// run of "?" or list is one step over the words that still hold positions
// (a list is one step per unit of its alternatives, alternatives with a common
// start sharing the steps through it). The positions of a step's code units
// come from an index of the address: visits of the positions that hold a
// rare unit, or cached whole sets for units held at many positions. Its cost
// is therefore bounded by steps x live words, plus the index. The candidates
// push each of those parts to the limit: many steps with every position
// alive, lists whose alternatives share nothing, sets and ranges that all
// differ, units spread so that the index can neither cache nor skip, and
// mismatches that only the last unit shows. Random candidates follow, then
// random changes to the slowest ones are kept while they make them slower.
struct TCandidate {
    std::string Name;
    std::u16string Pattern;
    std::u16string Address;
};

constexpr std::size_t kWorstUnits = 8192;

// Random choices for the candidates. The engine's output is fixed by the
// standard, so that the candidates are the same on every run and platform.
struct TCandidateRandom {
    std::mt19937_64 Engine;
    explicit TCandidateRandom(std::uint64_t Seed) : Engine(Seed) {}
    std::size_t Below(std::size_t N) { return static_cast<std::size_t>(Engine() % N); }
};

std::u16string RepeatTo(const std::u16string& Piece, std::size_t Room) {
    std::u16string S;
    while (S.size() + Piece.size() <= Room) S += Piece;
    return S;
}

std::u16string Cycle(char16_t First, std::size_t Period, std::size_t Length) {
    std::u16string S(Length, u' ');
    for (std::size_t I = 0; I < Length; ++I) S[I] = static_cast<char16_t>(First + I % Period);
    return S;
}

// A random token for a pattern over the units of Alphabet: literal runs, runs
// of "?", sets, lists whose alternatives share starts, stars.
std::u16string RandomToken(TCandidateRandom& R, const std::u16string& Alphabet) {
    auto Letters = [&](std::size_t Most) {
        std::u16string S(1 + R.Below(Most), Alphabet[0]);
        for (auto& C : S)
            if (R.Below(3) == 0) C = Alphabet[R.Below(Alphabet.size())];
        return S;
    };
    switch (R.Below(8)) {
        case 0:
        case 1: return Letters(R.Below(2) ? 8 : 200);
        case 2: return std::u16string(1 + R.Below(R.Below(2) ? 4 : 200), u'?');
        case 3:
        case 4: {
            std::u16string Set = R.Below(3) ? u"[" : u"[!";
            for (std::size_t K = 1 + R.Below(R.Below(4) ? 3 : 60); K > 0; --K) {
                Set += Alphabet[R.Below(Alphabet.size())];
                if (R.Below(3) == 0) Set += std::u16string(u"-") + Alphabet[R.Below(Alphabet.size())];
            }
            return Set + u"]";
        }
        case 5: return u"*";
        default: {
            const std::u16string Start = Letters(R.Below(2) ? 4 : 100);
            std::u16string List = u"{";
            for (std::size_t K = R.Below(R.Below(2) ? 4 : 40);; --K) {
                if (R.Below(4)) List += Start.substr(0, R.Below(Start.size() + 1));
                if (R.Below(4)) List += Letters(4);
                if (K == 0) break;
                List += u',';
            }
            return List + u"}";
        }
    }
}

TCandidate RandomCandidate(std::uint64_t Seed) {
    TCandidateRandom R(Seed);
    constexpr std::size_t N = kWorstUnits;
    static const std::u16string kAlphabets[] = {u"a", u"ab", u"aab", u"abcd", u"abcdefghijklmnopqrstuvwxyz"};
    const std::u16string& Alphabet = kAlphabets[R.Below(5)];
    // Long runs of the first unit, so that many positions stay alive.
    std::u16string Address;
    while (Address.size() < N)
        Address += std::u16string(1 + R.Below(R.Below(2) ? 3 : 300), Alphabet[R.Below(Alphabet.size())]);
    Address.resize(N);
    std::u16string Pattern = R.Below(2) ? u"*" : u"";
    while (Pattern.size() < N) Pattern += RandomToken(R, Alphabet);
    Pattern.resize(N);
    return {"random #" + std::to_string(Seed), Pattern, Address};
}

std::vector<TCandidate> WorstCaseCandidates() {
    constexpr std::size_t N = kWorstUnits;
    std::vector<TCandidate> C;
    const std::u16string AllA(N, u'a');
    auto Add = [&](std::string Name, std::u16string P, std::u16string A = {}) {
        if (P.size() > N) P.resize(N);
        if (A.empty()) A = AllA;
        if (A.size() > N) A.resize(N);
        C.push_back({std::move(Name), std::move(P), std::move(A)});
    };
    auto Repeat = RepeatTo;
    // Many stars: "*a" repeated and a "b" that never comes; stars only.
    Add("(*a)^4095 b", u"*" + Repeat(u"a*", N - 2) + u"b");
    Add("8191 stars, b", std::u16string(N - 1, u'*') + u"b");
    // Long sets, with and without ranges, negated, with no hit.
    Add("*[b^8188]*", u"*[" + std::u16string(N - 4, u'b') + u"]*");
    Add("*[(b-c)^2729]*", u"*[" + Repeat(u"b-c", N - 4) + u"]*");
    Add("*[!b^8186]c*", u"*[!" + std::u16string(N - 6, u'b') + u"]c*");
    // A long segment of "?" that passes and fails only at its end.
    Add("*?^8189b*", u"*" + std::u16string(N - 3, u'?') + u"b*");
    // A list of 4095 one-unit alternatives, and one of alternatives with
    // long common starts that fail at their last unit.
    Add("*{a,...,a,b}c*", u"*{" + Repeat(u"a,", N - 5) + u"b}c*");
    Add("*{(a^63b,)^127}*", u"*{" + Repeat(std::u16string(63, u'a') + u"b,", N - 4) + u"c}*");
    // Negated sets, then a failing list; a list before a long "?" run.
    Add("*([!b^60])^130{c,d}*", u"*" + Repeat(u"[!" + std::u16string(60, u'b') + u"]", N - 8) + u"{c,d}*");
    Add("*{a,}?^8180c*", u"*{a,}" + std::u16string(N - 8, u'?') + u"c*");
    // Sets that all accept "a": the same, all different, after a list.
    Add("*([ab])^2047c*", u"*" + Repeat(u"[ab]", 4 * 2047) + u"c*");
    Add("*?^4095b*", u"*" + std::u16string(4095, u'?') + u"b*");
    Add("*{x,}([ab])^2045c*", u"*{x,}" + Repeat(u"[ab]", 4 * 2045) + u"c*");
    {
        std::u16string Sets;
        for (char16_t U = 0x100; Sets.size() + 4 <= N - 8; ++U) Sets += std::u16string(u"[a") + U + u"]";
        Add("*([a<distinct>])^2046c*", u"*" + Sets + u"c*");
        Add("*{x,}([a<distinct>])^2046c*", u"*{x,}" + Sets.substr(0, N - 8) + u"c*");
    }
    // Literal segments with every start alive: half the address long, and
    // as long as the address but for its last unit.
    Add("*a^4096b*", u"*" + std::u16string(4096, u'a') + u"b*");
    Add("*a^8189b*", u"*" + std::u16string(N - 3, u'a') + u"b*");
    // Literals of 100 different code units against an address of the same
    // cycle: each unit held at 82 places, too many to visit, too few to cache.
    {
        const std::u16string Address = Cycle(0x100, 100, N);
        Add("*{a,}(100-unit cycle)^81!*", u"*{a,}" + Address.substr(0, N - 7) + u"!*", Address);
        Add("*(100-unit cycle)^81!*", u"*" + Address.substr(0, N - 3) + u"!*", Address);
    }
    // Lists that keep every position alive: an empty alternative, or two
    // alternatives of different lengths; with and without stars.
    Add("*({a,})^2047b*", u"*" + Repeat(u"{a,}", N - 3) + u"b*");
    Add("*({aa,a})^1365b*", u"*" + Repeat(u"{aa,a}", N - 3) + u"b*");
    Add("({a,})^2048", Repeat(u"{a,}", N), std::u16string(2047, u'a'));
    Add("({a,}?)^1638 then b", Repeat(u"{a,}?", N - 1) + u"b", AllA);
    // Alternatives that share no start: 2730 with distinct first units that
    // the address lacks, and the 26 phases of a letter cycle, 300 long each,
    // against that cycle, so that every alternative stays alive to its end.
    {
        std::u16string P = u"*{";
        for (char16_t U = 0x100; P.size() + 3 <= N - 4; ++U) P += std::u16string{U, u'a', u','};
        Add("*{(<distinct>a,)^2730}!*", P + u"aa}!*");
        const std::u16string Letters = Cycle(u'a', 26, N);
        std::u16string Phases = u"*{";
        for (std::size_t K = 0; K < 26; ++K) Phases += Letters.substr(K, 300) + u",";
        Add("*{(26 letter phases of 300,)}!* vs letter cycle", Phases + u"a}!*", Letters);
    }
    // Lists of the 26 phases of the letter cycle, two and ten units long:
    // one alternative alive at every position, each a step of its own.
    for (std::size_t Length : {2, 10}) {
        const std::u16string Letters = Cycle(u'a', 26, N);
        std::u16string P = u"*";
        std::size_t Lists = 0;
        for (; P.size() + 26 * (Length + 1) + 1 <= N - 2; ++Lists) {
            P += u"{";
            for (std::size_t K = 0; K < 26; ++K) P += Letters.substr(K, Length) + u",";
            P.back() = u'}';
        }
        Add("*({26 letter phases of " + std::to_string(Length) + "})^" + std::to_string(Lists) + "!* vs letter cycle",
            P + u"!*", Letters);
    }
    // Sets of the even letters and of the odd ones in turn, each with one
    // more letter so that no two are alike: half the positions stay alive,
    // and each set is 13 or 14 runs for the index.
    {
        std::u16string P = u"*";
        std::size_t Sets = 0;
        for (; P.size() + 17 <= N - 2; ++Sets) {
            P += u"[";
            for (std::size_t K = Sets % 2; K < 26; K += 2) P += static_cast<char16_t>(u'a' + K);
            P += static_cast<char16_t>(u'a' + (Sets / 2 * 2 + 1 - Sets % 2) % 26);
            P += u"]";
        }
        Add("*([even letters]|[odd letters] in turn, each + 1)^" + std::to_string(Sets) + "!* vs letter cycle",
            P + u"!*", Cycle(u'a', 26, N));
    }
    // Ranges that all differ over the 26-letter cycle: every range is a run
    // of its own for the index.
    {
        std::u16string P = u"*";
        for (std::size_t K = 0; P.size() + 5 <= N - 2; ++K) {
            char16_t Low = static_cast<char16_t>(u'a' + K % 26), High = static_cast<char16_t>(u'a' + (K * 7) % 26);
            if (High < Low) std::swap(Low, High);
            P += std::u16string{u'[', Low, u'-', High, u']'};
        }
        Add("*([x-y] all different)^1638!* vs letter cycle", P + u"!*", Cycle(u'a', 26, N));
    }
    // A negated set of 8187 distinct units, shuffled, against an address of
    // 8192 distinct units: the set's runs are as many as its members.
    {
        std::u16string P = u"*[!";
        for (std::size_t I = 0; P.size() < N - 3; ++I) P += static_cast<char16_t>(0x100 + (I * 4099) % N);
        Add("*[!8187 distinct shuffled]!* vs distinct units", P + u"]!*", Cycle(0x100, N, N));
    }
    // Nested-looking lists, and lists of sets-looking alternatives.
    Add("*({a{,a})^1638b*", u"*" + Repeat(u"{a{,a}", N - 2) + u"b*", RepeatTo(u"a{", N));
    Add("*({[a,a]})^1365!*", u"*" + Repeat(u"{[a,a]}", N - 2) + u"!*", RepeatTo(u"[aa]", N));
    // Mismatch at the very end: everything fits but the last unit.
    Add("*([ab]{a,b}?)^1365c vs ...d", u"*" + Repeat(u"[ab]{a,b}?", N - 2) + u"c", RepeatTo(u"ab", N - 1) + u"d");
    Add("a^8191b vs a^8192 (no star)", std::u16string(N - 1, u'a') + u"b");
    // Random candidates.
    for (std::uint64_t Seed = 1; Seed <= 24; ++Seed) C.push_back(RandomCandidate(Seed));
    return C;
}

std::string FormatNs(std::optional<double> V);

// The time of one call of our matcher, the best of Rounds calls.
double TimeOurs(const TCandidate& Candidate, int Rounds) {
    TOSCMessage Message(Candidate.Pattern);
    double Best = 1e300;
    for (int Round = 0; Round < Rounds; ++Round) {
        auto Start = std::chrono::steady_clock::now();
        bool Hit = MatchOurs(Message, Candidate.Address);
        benchmark::DoNotOptimize(Hit);
        Best =
            std::min(Best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count());
    }
    return Best;
}

// The slowest of the candidates for our matcher, then random changes to the
// slowest few (a stretch of the pattern or address rewritten), each kept while
// it makes the pair slower.
TCandidate WorstCase(std::vector<TCandidate> Candidates) {
    std::cerr << "oscbench: 8192-unit candidates (best of three calls each, ours):\n";
    std::vector<std::pair<double, std::size_t>> Times;
    for (std::size_t I = 0; I < Candidates.size(); ++I) {
        Times.emplace_back(TimeOurs(Candidates[I], 3), I);
        std::cerr << "  " << Candidates[I].Name << ": " << FormatNs(Times.back().first) << "\n";
    }
    std::sort(Times.rbegin(), Times.rend());
    TCandidateRandom R(20261214);
    std::size_t WorstIndex = Times[0].second;
    double WorstNs = Times[0].first;
    for (std::size_t Rank = 0; Rank < 4 && Rank < Times.size(); ++Rank) {
        TCandidate Best = Candidates[Times[Rank].second];
        double BestNs = Times[Rank].first;
        int Kept = 0;
        for (int Try = 0; Try < 60; ++Try) {
            TCandidate Changed = Best;
            std::u16string& Text = R.Below(4) ? Changed.Pattern : Changed.Address;
            std::u16string Alphabet;
            for (std::size_t K = 0; K < 4; ++K) Alphabet += Changed.Address[R.Below(Changed.Address.size())];
            std::u16string Piece;
            while (Piece.size() < 1 + R.Below(400)) Piece += RandomToken(R, Alphabet);
            const std::size_t At = R.Below(Text.size());
            Text = (Text.substr(0, At) + Piece + Text.substr(std::min(Text.size(), At + Piece.size())))
                       .substr(0, kWorstUnits);
            const double Ns = TimeOurs(Changed, 3);
            if (Ns > BestNs) {
                Best = std::move(Changed);
                BestNs = Ns;
                ++Kept;
            }
        }
        std::cerr << "  " << Best.Name << " with " << Kept << " changes kept: " << FormatNs(BestNs) << "\n";
        if (Kept > 0) {
            Best.Name += " + " + std::to_string(Kept) + " random changes";
            Candidates.push_back(std::move(Best));
            if (BestNs > WorstNs) {
                WorstNs = BestNs;
                WorstIndex = Candidates.size() - 1;
            }
        }
    }
    std::cerr << "  slowest: " << Candidates[WorstIndex].Name << ", " << FormatNs(WorstNs) << "\n";
    return Candidates[WorstIndex];
}

// ---------------------------------------------------------------------------
// Case 7: bundles of N messages "/a" ",i" I (I = 0 .. N-1), each read
// whole: unpacked, walked, every int read. A message takes 16 bytes in the
// bundle (size word, address, tags, int) after the bundle's 16; the largest
// N comes near the most that fit in one UDP datagram over IPv4.

constexpr std::size_t kMaxDatagram = 65507;
constexpr std::size_t kScaleCounts[] = {10, 100, 1000, 4000};
static_assert(16 + 16 * 4000 <= kMaxDatagram, "the largest bundle fits one datagram");

TBytes ScaleDatagram(std::size_t Messages) {
    OSCUtils::TOSCWriter Out;
    Out.BeginBundle(OSCUtils::kOSCImmediately);
    for (std::size_t I = 0; I < Messages; ++I) Out.BeginMessage("/a").Int32(static_cast<std::int32_t>(I)).EndMessage();
    Out.EndBundle();
    return Out.Take();
}

// The sum of the ints, through the packet views.
std::int64_t ScaleViews(std::span<const std::uint8_t> Datagram) {
    const OSCUtils::TOSCPacketView Packet(Datagram);
    std::int64_t Sum = 0;
    for (OSCUtils::TOSCPacketWalker Walk(Packet); Walk.Next();)
        if (Walk.IsMessage())
            for (const OSCUtils::TOSCArgument& Argument : Walk.Message().Arguments()) Sum += Argument.AsInt32();
    return Sum;
}

// The same through the packet objects: the tree unpacked, walked, and each
// message's arguments read through its typed view.
std::int64_t ScaleObjects(const TSharedBytes& Datagram) {
    std::unique_ptr<TOSCPacket> Packet = UnpackOurs(Datagram);
    std::int64_t Sum = 0;
    OSCUtils::TOSCTreeWalker Walk(*Packet);
    while (Walk.Next())
        if (const TOSCMessage* Message = Walk.Message())
            for (const OSCUtils::TOSCArgument& Argument : Message->Arguments()) Sum += Argument.AsInt32();
    return Sum;
}

std::int64_t ScaleOscpack(const TBytes& Datagram) {
    osc::ReceivedPacket Packet(reinterpret_cast<const char*>(Datagram.data()),
                               static_cast<osc::osc_bundle_element_size_t>(Datagram.size()));
    osc::ReceivedBundle Bundle(Packet);
    std::int64_t Sum = 0;
    for (auto It = Bundle.ElementsBegin(); It != Bundle.ElementsEnd(); ++It) {
        osc::ReceivedMessage Message(*It);
        for (auto Arg = Message.ArgumentsBegin(); Arg != Message.ArgumentsEnd(); ++Arg) Sum += Arg->AsInt32();
    }
    return Sum;
}

template <std::size_t N, class TState>
void BM_ScaleViews(TState& State) {
    const TBytes Datagram = ScaleDatagram(N);
    for (auto _ : State) {
        std::int64_t Sum = ScaleViews(Span(Datagram));
        benchmark::DoNotOptimize(Sum);
    }
}

template <std::size_t N, class TState>
void BM_ScaleObjects(TState& State) {
    const auto Datagram = std::make_shared<const TBytes>(ScaleDatagram(N));
    for (auto _ : State) {
        std::int64_t Sum = ScaleObjects(Datagram);
        benchmark::DoNotOptimize(Sum);
    }
}

template <std::size_t N, class TState>
void BM_ScaleOscpack(TState& State) {
    const TBytes Datagram = ScaleDatagram(N);
    for (auto _ : State) {
        std::int64_t Sum = ScaleOscpack(Datagram);
        benchmark::DoNotOptimize(Sum);
    }
}

void CheckScale() {
    for (std::size_t N : kScaleCounts) {
        const auto Datagram = std::make_shared<const TBytes>(ScaleDatagram(N));
        if (Datagram->size() != 16 + 16 * N || Datagram->size() > kMaxDatagram)
            Fail("ours: a bundle of " + std::to_string(N) + " messages takes " + std::to_string(Datagram->size()) +
                 " bytes");
        const auto Sum = static_cast<std::int64_t>(N * (N - 1) / 2);
        if (ScaleViews(Span(*Datagram)) != Sum) Fail("ours: the scaling bundle read through the views");
        if (ScaleObjects(Datagram) != Sum) Fail("ours: the scaling bundle read through the objects");
        if (ScaleOscpack(*Datagram) != Sum) Fail("oscpack: the scaling bundle");
    }
}

// ---------------------------------------------------------------------------
// Case 8: the packets of a stream, unframed and in each framing. The mix
// holds the console's send and the scaling bundle, which SLIP passes as they
// are, and the five-argument and every-type messages, whose float 1.5
// (3FC00000) holds an END that SLIP escapes.

constexpr std::size_t kStreamBytes = std::size_t{256} << 10;
constexpr std::size_t kStreamChunk = std::size_t{64} << 10;

struct TStreamData {
    TBytes Unframed;  // the packets one after the other
    std::vector<std::span<const std::uint8_t>> Packets;
    TBytes Size;  // framed with their size words
    TBytes Slip;  // in double-ended SLIP
};

const TStreamData& StreamData() {
    static const TStreamData Data = [] {
        TStreamData D;
        const TBytes Mix[] = {kSendDatagram, kFiveArgMessage, kEveryMessage, ScaleDatagram(10)};
        std::vector<std::size_t> Lengths;
        for (std::size_t I = 0; D.Unframed.size() < kStreamBytes; ++I) {
            const TBytes& Packet = Mix[I % std::size(Mix)];
            D.Unframed.insert(D.Unframed.end(), Packet.begin(), Packet.end());
            Lengths.push_back(Packet.size());
            OSCUtils::AppendFramed(OSCUtils::TOSCFraming::Size, Packet, D.Size);
            OSCUtils::AppendFramed(OSCUtils::TOSCFraming::Slip, Packet, D.Slip);
        }
        std::size_t At = 0;
        for (const std::size_t Length : Lengths) {
            D.Packets.push_back(std::span<const std::uint8_t>(D.Unframed).subspan(At, Length));
            At += Length;
        }
        return D;
    }();
    return Data;
}

// What the dump's UDP path does with a datagram through the views: the
// check, the walk, every argument read. Returns the sum of the tags read.
std::size_t StreamViewWork(std::span<const std::uint8_t> Packet) {
    const OSCUtils::TOSCPacketView View(Packet);
    std::size_t Sum = 0;
    for (OSCUtils::TOSCPacketWalker Walk(View); Walk.Next();)
        if (Walk.IsMessage())
            for (const OSCUtils::TOSCArgument& Argument : Walk.Message().Arguments())
                Sum += static_cast<unsigned char>(Argument.Tag());
    return Sum;
}

// The view work over every packet of Stream, decoded in chunks.
std::size_t StreamDecode(OSCUtils::TOSCStreamDecoder& In, const TBytes& Stream, std::size_t* Count = nullptr) {
    std::size_t Sum = 0;
    for (std::size_t At = 0; At < Stream.size(); At += kStreamChunk) {
        In.Feed(std::span<const std::uint8_t>(Stream).subspan(At, std::min(kStreamChunk, Stream.size() - At)));
        for (;;) {
            const OSCUtils::TOSCStreamEvent Event = In.Next();
            if (Event.Kind == OSCUtils::TOSCStreamEvent::TKind::NeedMore) break;
            if (Event.Kind != OSCUtils::TOSCStreamEvent::TKind::Packet) Fail("ours: an error in the stream");
            Sum += StreamViewWork(Event.Packet);
            if (Count) ++*Count;
        }
    }
    return Sum;
}

template <class TState>
void StreamCounters(TState& State) {
    if constexpr (std::is_same_v<TState, benchmark::State>) {
        const TStreamData& D = StreamData();
        State.SetItemsProcessed(State.iterations() * static_cast<std::int64_t>(D.Packets.size()));
        // The packets' bytes, the same for the three, so that the rates
        // compare as the times do.
        State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(D.Unframed.size()));
    }
}

template <class TState>
void BM_StreamUnframed(TState& State) {
    const TStreamData& D = StreamData();
    for (auto _ : State) {
        std::size_t Sum = 0;
        for (const std::span<const std::uint8_t> Packet : D.Packets) Sum += StreamViewWork(Packet);
        benchmark::DoNotOptimize(Sum);
    }
    StreamCounters(State);
}

template <OSCUtils::TOSCFraming Framing, class TState>
void BM_StreamFramed(TState& State) {
    const TStreamData& D = StreamData();
    const TBytes& Stream = Framing == OSCUtils::TOSCFraming::Size ? D.Size : D.Slip;
    OSCUtils::TOSCStreamDecoder In(Framing);
    for (auto _ : State) {
        std::size_t Sum = StreamDecode(In, Stream);
        benchmark::DoNotOptimize(Sum);
    }
    StreamCounters(State);
}

void CheckStream() {
    const TStreamData& D = StreamData();
    std::size_t Unframed = 0;
    for (const std::span<const std::uint8_t> Packet : D.Packets) Unframed += StreamViewWork(Packet);
    for (const auto Framing : {OSCUtils::TOSCFraming::Size, OSCUtils::TOSCFraming::Slip}) {
        OSCUtils::TOSCStreamDecoder In(Framing);
        std::size_t Count = 0;
        const std::size_t Sum = StreamDecode(In, Framing == OSCUtils::TOSCFraming::Size ? D.Size : D.Slip, &Count);
        if (Count != D.Packets.size() || Sum != Unframed || In.InsidePacket())
            Fail("ours: the framed stream does not read back as its packets");
    }
}

// ---------------------------------------------------------------------------
// The cases that --run repeats by themselves: every codec case, the match of
// case 4 and the scaling, for ours and the peers. Timed and Fixed are the
// same body over Google Benchmark's loop and over TFixedLoop. Messages: the
// messages one operation reads (for the rounds of a run and the counts per
// message).

struct TOpCase {
    const char* Name;
    void (*Timed)(benchmark::State&);
    void (*Fixed)(TFixedLoop&);
    std::size_t Messages;
};

// Body: a lambda without captures that runs a case over the loop it gets.
template <class TBody>
TOpCase OpCase(const char* Name, TBody, std::size_t Messages = 1) {
    return {Name, [](benchmark::State& State) { TBody{}(State); }, [](TFixedLoop& Loop) { TBody{}(Loop); }, Messages};
}

template <std::size_t N>
void AddScaleCases(std::vector<TOpCase>& Cases) {
    static const std::string Views = "scale/n=" + std::to_string(N) + "/views";
    static const std::string Objects = "scale/n=" + std::to_string(N) + "/objects";
    static const std::string Oscpack = "scale/n=" + std::to_string(N) + "/oscpack";
    Cases.push_back(OpCase(
        Views.c_str(), [](auto& S) { BM_ScaleViews<N>(S); }, N));
    Cases.push_back(OpCase(
        Objects.c_str(), [](auto& S) { BM_ScaleObjects<N>(S); }, N));
    Cases.push_back(OpCase(
        Oscpack.c_str(), [](auto& S) { BM_ScaleOscpack<N>(S); }, N));
}

const std::vector<TOpCase>& OpCases() {
    static const std::vector<TOpCase> Cases = [] {
        std::vector<TOpCase> C = {
            OpCase("encode/ours", [](auto& S) { BM_EncodeOurs(S); }),
            OpCase("encode/liblo", [](auto& S) { BM_EncodeLiblo(S); }),
            OpCase("encode/oscpack", [](auto& S) { BM_EncodeOscpack(S); }),
            OpCase("encode-writer/ours", [](auto& S) { BM_EncodeWriter<EncodeWriter>(S); }),
            OpCase("receive/ours", [](auto& S) { BM_ReceiveOurs(S); }),
            OpCase("receive/liblo", [](auto& S) { BM_ReceiveLiblo(S); }),
            OpCase("receive/oscpack", [](auto& S) { BM_ReceiveOscpack(S); }),
            OpCase("receive-view/ours", [](auto& S) { BM_ReceiveOursView(S); }),
            OpCase("receive-views/ours", [](auto& S) { BM_ReceiveViews(S); }),
            OpCase("decode/ours", [](auto& S) { BM_DecodeOurs<DecodeOurs>(S); }),
            OpCase("decode/liblo", [](auto& S) { BM_DecodeLiblo(S); }),
            OpCase("decode/oscpack", [](auto& S) { BM_DecodeOscpack(S); }),
            OpCase("decode-view/ours", [](auto& S) { BM_DecodeOurs<DecodeOursView>(S); }),
            OpCase("decode-views/ours", [](auto& S) { BM_DecodeViews(S); }),
            OpCase("every/ours", [](auto& S) { BM_EncodeEveryOurs(S); }),
            OpCase("every/liblo", [](auto& S) { BM_EncodeEveryLiblo(S); }),
            OpCase("every/oscpack", [](auto& S) { BM_EncodeEveryOscpack(S); }),
            OpCase("every-writer/ours", [](auto& S) { BM_EncodeWriter<EncodeEveryWriter>(S); }),
            OpCase("match/ours", [](auto& S) { BM_MatchOurs(S, Widen(kMatchPattern), Widen(kMatchAddress)); }),
            OpCase("match/liblo",
                   [](auto& S) { BM_MatchLiblo(S, std::string(kMatchPattern), std::string(kMatchAddress)); }),
        };
        AddScaleCases<kScaleCounts[0]>(C);
        AddScaleCases<kScaleCounts[1]>(C);
        AddScaleCases<kScaleCounts[2]>(C);
        AddScaleCases<kScaleCounts[3]>(C);
        const std::size_t Packets = StreamData().Packets.size();
        C.push_back(OpCase(
            "stream/unframed", [](auto& S) { BM_StreamUnframed(S); }, Packets));
        C.push_back(OpCase(
            "stream/size", [](auto& S) { BM_StreamFramed<OSCUtils::TOSCFraming::Size>(S); }, Packets));
        C.push_back(OpCase(
            "stream/slip", [](auto& S) { BM_StreamFramed<OSCUtils::TOSCFraming::Slip>(S); }, Packets));
        return C;
    }();
    return Cases;
}

// ---------------------------------------------------------------------------
// Results and the table.

class TCollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Ns;  // benchmark name -> ns per iteration

    void ReportRuns(const std::vector<Run>& Runs) override {
        for (const Run& R : Runs) {
            if (R.error_occurred) continue;
            const std::string& Name = R.run_name.function_name;
            if (R.run_type == Run::RT_Iteration) {
                if (!Ns.count(Name)) Ns[Name] = ToNs(R);
            } else if (R.aggregate_name == "median") {
                Ns[Name] = ToNs(R);
            }
        }
        ConsoleReporter::ReportRuns(Runs);
    }

private:
    static double ToNs(const Run& R) {
        // CPU time: steadier than wall time when other work shares the
        // machine, and the same thing for single-threaded code.
        double T = R.GetAdjustedCPUTime();
        switch (R.time_unit) {
            case benchmark::kSecond: return T * 1e9;
            case benchmark::kMillisecond: return T * 1e6;
            case benchmark::kMicrosecond: return T * 1e3;
            default: return T;
        }
    }
};

std::string Format(double V, int Precision = 1) {
    std::ostringstream S;
    S.setf(std::ios::fixed);
    S.precision(Precision);
    S << V;
    return S.str();
}

std::string FormatNs(std::optional<double> V) {
    if (!V) return "n/a";
    if (*V >= 1e6) return Format(*V / 1e6, 2) + " ms";
    if (*V >= 1e4) return Format(*V / 1e3, 1) + " us";
    return Format(*V, 1);
}

std::string FormatRatio(std::optional<double> A, std::optional<double> B) {
    if (!A || !B || *B <= 0) return "n/a";
    return Format(*A / *B, 2);
}

// Whether the run's --benchmark_filter selects Name; the costly set-up of a
// case (probing liblo in a child, picking the worst 8192-unit input) is
// skipped when it does not.
bool Selected(const std::string& Name) {
    const std::string Filter = benchmark::GetBenchmarkFilter();
    if (Filter.empty() || Filter == "all" || Filter == "." || Filter[0] == '-') return true;
    try {
        return std::regex_search(Name, std::regex(Filter));
    } catch (const std::regex_error&) {
        return true;
    }
}

// The options of this program (see the top of this file).
struct TOptions {
    std::string ResultsFile;
    std::string RunCase;
    std::int64_t Iterations = 0;
    bool ListRuns = false;
    std::string CountsFile;
};

// Whether Arg is "--Name=VALUE"; Value is then VALUE.
bool OptionValue(const char* Arg, std::string_view Name, std::string& Value) {
    const std::string_view A = Arg;
    if (!A.starts_with("--") || A.substr(2, Name.size()) != Name || A.substr(2 + Name.size(), 1) != "=") return false;
    Value = A.substr(3 + Name.size());
    return true;
}

// The program's arguments for Google Benchmark, with the repetitions of all
// cases run in a random order rather than one case after another, so that a
// slow spell of a shared machine spreads over ours and the peers alike
// instead of falling on one of them. Our own options go to Options.
std::vector<char*> BenchmarkArguments(int argc, char** argv, TOptions& Options) {
    static char Interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> Args;
    bool InterleaveGiven = false;
    for (int i = 0; i < argc; ++i) {
        std::string Value;
        if (OptionValue(argv[i], "results", Options.ResultsFile) || OptionValue(argv[i], "run", Options.RunCase) ||
            OptionValue(argv[i], "counts", Options.CountsFile))
            continue;
        if (OptionValue(argv[i], "iterations", Value)) {
            Options.Iterations = std::atoll(Value.c_str());
            continue;
        }
        if (std::strcmp(argv[i], "--list-runs") == 0) {
            Options.ListRuns = true;
            continue;
        }
        if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0) InterleaveGiven = true;
        Args.push_back(argv[i]);
    }
    if (!InterleaveGiven) Args.insert(Args.begin() + 1, Interleave);
    return Args;
}

void CheckEveryCase() {
    CheckEncode();
    CheckReceive();
    CheckDecode();
    CheckReceiveView();
    CheckDecodeView();
    CheckEncodeEvery();
    CheckViews();
    CheckWriter();
    CheckScale();
    CheckStream();
    CheckMatch();
    std::cerr << "oscbench: all libraries produce and read the expected bytes\n";
}

// Case 5's limits for liblo, whose matcher grows exponentially here: each k
// is first tried once in a child process, which is stopped after
// kLibloProbeLimitMs; liblo is timed only while that one call takes less
// than kLibloTimedLimitMs, and not for that k or any larger one after.
constexpr int kMaxK = 30;
constexpr int kLibloProbeLimitMs = 50;
constexpr int kLibloTimedLimitMs = 5;

// What the registration found out for the table.
struct TRegistered {
    int LibloGaveUpAt = 0;               // the first k that liblo is not timed for
    TCandidate Worst;                    // the 8192-unit pair of case 5
    std::optional<double> WorstLibloNs;  // one liblo call on it, if it ended within a second
};

TRegistered RegisterCases() {
    auto Common = [](benchmark::internal::Benchmark* B) {
        B->Unit(benchmark::kNanosecond)->MinTime(0.05)->Repetitions(15)->ReportAggregatesOnly(true);
    };
    for (const TOpCase& Case : OpCases()) Common(benchmark::RegisterBenchmark(Case.Name, Case.Timed));
    Common(benchmark::RegisterBenchmark("match-bytes/ours", BM_MatchBytesOurs, Widen(kMatchPattern),
                                        Widen(kMatchAddress)));

    TRegistered Result;
    for (int K = 2; K <= kMaxK; ++K) {
        std::string P = PathologicalPattern(K), A = PathologicalAddress(K);
        std::string Name = "patho/k=" + std::to_string(K);
        benchmark::RegisterBenchmark((Name + "/ours").c_str(), BM_MatchOurs<benchmark::State>, Widen(P), Widen(A))
            ->Unit(benchmark::kNanosecond)
            ->MinTime(0.05);
        if (!Result.LibloGaveUpAt && Selected(Name + "/liblo")) {
            auto Probe = ProbeInChild([&] { benchmark::DoNotOptimize(lo_pattern_match(A.c_str(), P.c_str())); },
                                      kLibloProbeLimitMs);
            if (Probe && *Probe < kLibloTimedLimitMs * 1e6) {
                if (lo_pattern_match(A.c_str(), P.c_str())) Fail("liblo: pathological pattern matched");
                benchmark::RegisterBenchmark((Name + "/liblo").c_str(), BM_MatchLiblo<benchmark::State>, P, A)
                    ->Unit(benchmark::kNanosecond)
                    ->MinTime(0.05);
            } else {
                Result.LibloGaveUpAt = K;
            }
        }
    }

    // The 8192-unit worst case: the slowest pair the search finds for our
    // matcher.
    Result.Worst = Selected("worst8192/ours") ? WorstCase(WorstCaseCandidates()) : WorstCaseCandidates()[0];
    const TCandidate& W = Result.Worst;
    benchmark::RegisterBenchmark("worst8192/ours", BM_MatchOurs<benchmark::State>, W.Pattern, W.Address)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
    // liblo gets the same pair (as bytes) if one call ends within a second.
    std::string WP(W.Pattern.begin(), W.Pattern.end()), WA(W.Address.begin(), W.Address.end());
    if (Selected("worst8192/liblo"))
        Result.WorstLibloNs =
            ProbeInChild([&] { benchmark::DoNotOptimize(lo_pattern_match(WA.c_str(), WP.c_str())); }, 1000);
    if (Result.WorstLibloNs)
        benchmark::RegisterBenchmark("worst8192/liblo", BM_MatchLiblo<benchmark::State>, WP, WA)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
    return Result;
}

// The Markdown table of the results and whether every goal is met.
// Counts: a table of instructions per operation (from --counts) rather than
// of times, without the targets, which are set on the times.
class TTable {
public:
    explicit TTable(const std::map<std::string, double>& Ns, bool Counts = false) : FNs(Ns), FCounts(Counts) {
        if (Counts) {
            FText << "| case | ours instructions | liblo instructions | oscpack instructions | ours/liblo | "
                     "ours/oscpack |\n";
            FText << "|---|---:|---:|---:|---:|---:|\n";
        } else {
            FText << "| case | ours ns | liblo ns | oscpack ns | ours/liblo | ours/oscpack | target | met? |\n";
            FText << "|---|---:|---:|---:|---:|---:|---|---|\n";
        }
    }

    bool Counts() const { return FCounts; }

    std::optional<double> Get(const std::string& Name) const {
        auto It = FNs.find(Name);
        if (It == FNs.end()) return {};
        return It->second;
    }

    void Row(const std::string& Case, std::optional<double> O, std::optional<double> L, std::optional<double> P,
             const std::string& Target, std::optional<bool> Met) {
        if (FCounts) {
            FText << "| " << Case << " | " << FormatCount(O) << " | " << FormatCount(L) << " | " << FormatCount(P)
                  << " | " << FormatRatio(O, L) << " | " << FormatRatio(O, P) << " |\n";
            return;
        }
        std::string MetText = !Met ? "n/a" : (*Met ? "yes" : "NO");
        if (!Target.empty() && !(Met && *Met)) FAllMet = false;
        FText << "| " << Case << " | " << FormatNs(O) << " | " << FormatNs(L) << " | " << FormatNs(P) << " | "
              << FormatRatio(O, L) << " | " << FormatRatio(O, P) << " | " << Target << " | " << MetText << " |\n";
    }

    void Line(const std::string& Text, bool Met) {
        FText << Text;
        if (!Met) FAllMet = false;
    }

    std::string Text() const { return FText.str(); }
    bool AllMet() const { return FAllMet; }

private:
    static std::string FormatCount(std::optional<double> V) { return V ? Format(*V, *V < 100 ? 1 : 0) : "n/a"; }

    const std::map<std::string, double>& FNs;
    bool FCounts;
    std::ostringstream FText;
    bool FAllMet = true;
};

// A factor of a target: one decimal, or two when it has them (1.25).
std::string FormatFactor(double V) { return Format(V, std::round(V * 10) == V * 10 ? 1 : 2); }

std::optional<bool> Faster(std::optional<double> O, std::optional<double> Peer, double Factor) {
    if (!O || !Peer) return {};
    return *O < *Peer * Factor;
}

std::optional<bool> Both(std::optional<bool> A, std::optional<bool> B) {
    if (!A || !B) return {};
    return *A && *B;
}

void CodecRows(TTable& T) {
    // Ours is timed under OursName, the peers under PeersName. Goals: ours
    // takes less than liblo's time divided by LibloSpeedup (no goal against
    // liblo when 0), and at most OscpackFactor times oscpack's time.
    struct TCodecCase {
        const char* Title;
        const char* OursName;
        const char* PeersName;
        double LibloSpeedup;
        double OscpackFactor;
    };
    const TCodecCase CodecCases[] = {
        {"1 encode (console's send)", "encode", "encode", 1.0, 1.25},
        {"1w encode via TOSCWriter into the caller's buffer (peers' runs of 1)", "encode-writer", "encode", 0.0, 1.0},
        {"2 receive (unpack, match, decode)", "receive", "receive", 1.0, 2.0},
        {"2v receive via view (unpack, match, AsString; peers' runs of 2)", "receive-view", "receive", 1.5, 2.0},
        {"2p receive via packet views (TOSCPacketView, bundle view, Matches, AsString; peers' runs of 2)",
         "receive-views", "receive", 3.0, 1.0},
        {"3 decode (5 arguments)", "decode", "decode", 1.0, 2.0},
        {"3v decode 5 args via view (peers' runs of 3)", "decode-view", "decode", 0.0, 1.5},
        {"3p decode 5 args via packet views (TOSCPacketView, Arguments; peers' runs of 3)", "decode-views", "decode",
         0.0, 1.0},
        {"6 encode every type (ifsbhtdScmTFNI)", "every", "every", 1.0, 1.25},
        {"6w encode every type via TOSCWriter into the caller's buffer (peers' runs of 6)", "every-writer", "every",
         0.0, 1.0},
    };
    for (const TCodecCase& C : CodecCases) {
        const std::string Peers = C.PeersName;
        auto O = T.Get(std::string(C.OursName) + "/ours"), L = T.Get(Peers + "/liblo"), P = T.Get(Peers + "/oscpack");
        std::string Target;
        std::optional<bool> Met = Faster(O, P, C.OscpackFactor + 1e-9);
        if (C.LibloSpeedup > 0) {
            Target = C.LibloSpeedup == 1.0 ? "< liblo, " : Format(C.LibloSpeedup, 1) + "x faster than liblo, ";
            Met = Both(Faster(O, L, 1.0 / C.LibloSpeedup), Met);
        }
        T.Row(C.Title, O, L, P, Target + "<= " + FormatFactor(C.OscpackFactor) + "x oscpack", Met);
    }
}

// Case 7: the time (or instructions) per message for each N, through the
// views and the objects, with oscpack's beside them, and how much the cost
// per message grows from the smallest bundle to the largest.
void ScaleRows(TTable& T) {
    constexpr double kMostGrowth = 1.2;
    const std::size_t First = kScaleCounts[0], Last = std::end(kScaleCounts)[-1];
    const auto PerMessage = [&](const std::string& Path, std::size_t N) -> std::optional<double> {
        auto V = T.Get("scale/n=" + std::to_string(N) + "/" + Path);
        if (!V) return {};
        return *V / static_cast<double>(N);
    };
    const char* Unit = T.Counts() ? "instructions" : "ns";
    for (const char* Path : {"views", "objects"}) {
        for (std::size_t N : kScaleCounts)
            T.Row("7 " + std::string(Path) + ", bundle of N=" + std::to_string(N) + " (" + std::to_string(16 + 16 * N) +
                      " bytes): unpack, walk, read every int; " + Unit + " per message",
                  PerMessage(Path, N), {}, PerMessage("oscpack", N), "", std::nullopt);
        const auto A = PerMessage(Path, First), B = PerMessage(Path, Last);
        std::optional<double> Growth;
        if (A && B && *A > 0) Growth = *B / *A;
        const std::string Case = "| 7 " + std::string(Path) + " growth: per message N=" + std::to_string(Last) +
                                 " / N=" + std::to_string(First) + " = " +
                                 (Growth ? Format(*Growth, 2) : std::string("n/a"));
        if (T.Counts())
            T.Line(Case + " | | | | | |\n", true);
        else
            T.Line(Case + " | | | | | | <= " + FormatFactor(kMostGrowth) + " | " +
                       (!Growth ? "n/a" : (*Growth <= kMostGrowth ? "yes" : "NO")) + " |\n",
                   Growth && *Growth <= kMostGrowth);
    }
}

void MatchRows(TTable& T, const TRegistered& R) {
    {
        auto O = T.Get("match/ours"), L = T.Get("match/liblo");
        T.Row("4 match /{a,b}/[0-9]*/x*", O, L, {}, "< liblo", Faster(O, L, 1.0));
    }
    // The pathological cases are not counted in instructions.
    if (T.Counts()) return;
    for (int K : {2, 4, 8, 12, 16, 20, 25, 30}) {
        std::string N = "patho/k=" + std::to_string(K);
        auto O = T.Get(N + "/ours"), L = T.Get(N + "/liblo");
        std::string Case = "5 /(*a)^" + std::to_string(K) + "b vs /a^" + std::to_string(2 * K);
        if (!L && R.LibloGaveUpAt && K >= R.LibloGaveUpAt)
            Case += " (liblo: one call > " + std::to_string(kLibloTimedLimitMs) +
                    " ms from k=" + std::to_string(R.LibloGaveUpAt) + ", not timed)";
        if (K == kMaxK)
            T.Row(Case, O, L, {}, "< 100 us", O ? std::optional<bool>(*O < 100e3) : std::nullopt);
        else
            T.Row(Case, O, L, {}, "", std::nullopt);
    }
    {
        // Growth: the exponent p of t ~ k^p between k = 15 and k = 30. A
        // matcher that visits every (pattern, address) position pair once is
        // quadratic here (p about 2); anything exponential shows p far above.
        auto T15 = T.Get("patho/k=15/ours"), T30 = T.Get("patho/k=30/ours");
        std::optional<double> P;
        if (T15 && T30 && *T15 > 0) P = std::log(*T30 / *T15) / std::log(2.0);
        T.Line("| 5 growth k=15..30: t ~ k^p, p = " + (P ? Format(*P, 2) : std::string("n/a")) +
                   " | | | | | | polynomial (p <= 3) | " + (!P ? "n/a" : (*P <= 3.0 ? "yes" : "NO")) + " |\n",
               P && *P <= 3.0);
    }
    {
        auto O = T.Get("worst8192/ours"), L = T.Get("worst8192/liblo");
        std::string Case = "5 worst 8192 units for ours: " + R.Worst.Name;
        if (!R.WorstLibloNs) Case += " (liblo: one call > 1 s, not timed)";
        T.Row(Case, O, L, {}, "< 1 ms", O ? std::optional<bool>(*O < 1e6) : std::nullopt);
    }
}

// Case 8: the time (or instructions) per packet of the stream, unframed and
// in each framing, and what each framing costs over the packets alone.
void StreamRows(TTable& T) {
    constexpr double kMostCost = 1.2;
    const TStreamData& D = StreamData();
    const auto Packets = static_cast<double>(D.Packets.size());
    const auto PerPacket = [&](const char* Path) -> std::optional<double> {
        auto V = T.Get(std::string("stream/") + Path);
        if (!V) return {};
        return *V / Packets;
    };
    const std::string Unit = std::string("; ") + (T.Counts() ? "instructions" : "ns") + " per packet";
    T.Row("8 stream unframed: " + std::to_string(D.Packets.size()) + " packets, " + std::to_string(D.Unframed.size()) +
              " bytes, each one checked by TOSCPacketView and walked, every argument read" + Unit,
          PerPacket("unframed"), {}, {}, "", std::nullopt);
    const struct {
        const char* Path;
        const char* Title;
        std::size_t Bytes;
    } Framings[] = {{"size", "size framing", D.Size.size()}, {"slip", "SLIP", D.Slip.size()}};
    for (const auto& F : Framings) {
        T.Row("8 stream in " + std::string(F.Title) + ": " + std::to_string(F.Bytes) + " bytes decoded in chunks of " +
                  std::to_string(kStreamChunk / 1024) + " KiB, each packet then as unframed" + Unit,
              PerPacket(F.Path), {}, {}, "", std::nullopt);
        const auto A = PerPacket(F.Path), B = PerPacket("unframed");
        std::optional<double> Cost;
        if (A && B && *B > 0) Cost = *A / *B;
        const std::string Case =
            "| 8 " + std::string(F.Title) + " / unframed = " + (Cost ? Format(*Cost, 2) : std::string("n/a"));
        if (T.Counts())
            T.Line(Case + " | | | | | |\n", true);
        else
            T.Line(Case + " | | | | | | <= " + FormatFactor(kMostCost) + " | " +
                       (!Cost ? "n/a" : (*Cost <= kMostCost ? "yes" : "NO")) + " |\n",
                   Cost && *Cost <= kMostCost);
    }
}

}  // namespace

namespace {

// --run: one case by itself, Iterations times.
int RunOne(const std::string& Name, std::int64_t Iterations) {
    for (const TOpCase& Case : OpCases())
        if (Name == Case.Name) {
            TFixedLoop Loop(Iterations);
            Case.Fixed(Loop);
            return 0;
        }
    std::cerr << "oscbench: no case " << Name << " for --run (see --list-runs)\n";
    return 2;
}

// --counts: the table of instructions per operation from FILE.
int PrintCounts(const std::string& File) {
    std::ifstream In(File);
    if (!In) {
        std::cerr << "oscbench: cannot read " << File << "\n";
        return 2;
    }
    std::map<std::string, double> Counts;
    std::string Name;
    double Count = 0;
    while (In >> Name >> Count) Counts[Name] = Count;
    TTable Table(Counts, true);
    CodecRows(Table);
    MatchRows(Table, TRegistered{});
    ScaleRows(Table);
    StreamRows(Table);
    std::cout << Table.Text();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions Options;
    std::vector<char*> Args = BenchmarkArguments(argc, argv, Options);
    if (Options.ListRuns) {
        for (const TOpCase& Case : OpCases()) std::cout << Case.Name << " " << Case.Messages << "\n";
        return 0;
    }
    if (!Options.RunCase.empty()) return RunOne(Options.RunCase, Options.Iterations);
    if (!Options.CountsFile.empty()) return PrintCounts(Options.CountsFile);
    const std::string& ResultsFile = Options.ResultsFile;
    int ArgCount = static_cast<int>(Args.size());
    benchmark::Initialize(&ArgCount, Args.data());
    if (benchmark::ReportUnrecognizedArguments(ArgCount, Args.data())) return 1;

    CheckEveryCase();
    const TRegistered Registered = RegisterCases();
    TCollectingReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    benchmark::Shutdown();

    TTable Table(Reporter.Ns);
    CodecRows(Table);
    MatchRows(Table, Registered);
    ScaleRows(Table);
    StreamRows(Table);
    std::cout << "\n" << Table.Text();
    std::cout << (Table.AllMet() ? "\nAll targets met.\n" : "\nSome targets are not met (or not measured).\n");
    if (!ResultsFile.empty()) {
        std::ofstream Out(ResultsFile);
        Out << Table.Text();
    }
    return 0;
}
