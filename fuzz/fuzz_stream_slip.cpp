// fuzz_stream_slip: TOSCStreamDecoder in SLIP, over a stream cut into chunks
// (the input layout and the checks common to both framings are those of
// stream_fuzz.h), against a plain byte-by-byte reading of the whole stream:
// END ends a packet (an empty one is passed over), ESC ESC_END and ESC
// ESC_ESC stand for END and ESC, ESC before anything else spoils the packet
// and so does a packet growing past the limit, and after either the reading
// starts again after the next END (which may be the byte after the ESC).
// The decoder must give the same packets and errors in the same order; each
// packet whose bytes and closing END lie in one chunk and that holds no ESC
// where it lies in that chunk, the others from its own buffer; and
// InsidePacket at the end exactly when the stream stops after a packet's
// first byte and before its END, or while a spoilt packet is skipped. Each
// packet framed again, in both forms, reads back as itself alone.
#include <cstddef>
#include <cstdint>

#include "stream_fuzz.h"

using namespace streamfuzz;
using OSCUtils::kSlipEnd;
using OSCUtils::kSlipEsc;
using OSCUtils::kSlipEscEnd;
using OSCUtils::kSlipEscEsc;
using OSCUtils::TOSCFraming;

namespace {

constexpr const char* kTarget = "fuzz_stream_slip";

TRun Expected(const TInput& In) {
    TRun Result;
    const std::span<const std::uint8_t> S = In.Stream;
    TBytes Held;
    bool AfterEsc = false, Skipping = false, Escaped = false;
    std::size_t Start = 0;  // where the packet being read begins
    const auto Fail = [&](const char* What, bool Skip) {
        Result.Events.push_back({TOSCStreamEvent::TKind::Error, {}, -1, What, false});
        Held.clear();
        AfterEsc = false;
        Escaped = false;
        Skipping = Skip;
    };
    for (std::size_t At = 0; At < S.size(); ++At) {
        const std::uint8_t Byte = S[At];
        if (Skipping) {
            if (Byte == kSlipEnd) {
                Skipping = false;
                Start = At + 1;
            }
            continue;
        }
        if (AfterEsc) {
            AfterEsc = false;
            if (Byte == kSlipEscEnd || Byte == kSlipEscEsc) {
                Held.push_back(Byte == kSlipEscEnd ? kSlipEnd : kSlipEsc);
            } else {
                Fail("unknown SLIP escape", Byte != kSlipEnd);
                if (Byte == kSlipEnd) Start = At + 1;
                continue;
            }
        } else if (Byte == kSlipEnd) {
            if (!Held.empty()) {
                const int Chunk = ChunkOf(In, Start);
                Result.Events.push_back(
                    {TOSCStreamEvent::TKind::Packet, Held, !Escaped && Chunk == ChunkOf(In, At) ? Chunk : -1});
            }
            Held.clear();
            Escaped = false;
            Start = At + 1;
            continue;
        } else if (Byte == kSlipEsc) {
            AfterEsc = true;
            Escaped = true;
            continue;
        } else {
            Held.push_back(Byte);
        }
        if (Held.size() > kLimit) Fail("the packet is longer than the limit", true);
    }
    Result.InsidePacket = !Held.empty() || AfterEsc || Skipping;
    return Result;
}

// Packet framed again, in both forms, and read by a new decoder: itself, and
// nothing else.
void CheckFramedAgain(const TBytes& Packet) {
    for (const bool EndFirst : {true, false}) {
        TBytes Framed;
        OSCUtils::AppendFramed(TOSCFraming::Slip, Packet, Framed, EndFirst);
        if (Framed.size() != OSCUtils::FramedLength(TOSCFraming::Slip, Packet, EndFirst))
            Finding(kTarget, "FramedLength differs from what AppendFramed writes");
        TOSCStreamDecoder Decoder(TOSCFraming::Slip, kLimit);
        Decoder.Feed(Framed);
        const TOSCStreamEvent E = Decoder.Next();
        if (E.Kind != TOSCStreamEvent::TKind::Packet ||
            !std::equal(E.Packet.begin(), E.Packet.end(), Packet.begin(), Packet.end()))
            Finding(kTarget, "a packet framed again does not read back as itself");
        if (Decoder.Next().Kind != TOSCStreamEvent::TKind::NeedMore || Decoder.InsidePacket())
            Finding(kTarget, "a packet framed again reads back as more than itself");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const TInput In = ReadInput(Data, Size);
    TOSCStreamDecoder Decoder(TOSCFraming::Slip, kLimit);
    const TRun Got = Run(kTarget, Decoder, In);
    Compare(kTarget, Got, Expected(In));
    for (const TEvent& E : Got.Events)
        if (E.Kind == TOSCStreamEvent::TKind::Packet) CheckFramedAgain(E.Bytes);
    return 0;
}
