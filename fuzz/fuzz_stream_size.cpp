// fuzz_stream_size: TOSCStreamDecoder in size framing, over a stream cut
// into chunks (the input layout and the checks common to both framings are
// those of stream_fuzz.h), against a plain reading of the whole stream: a
// size word, that many bytes, and again. The decoder must give the same
// packets in the same order; each one whose bytes lie whole in one chunk
// where it lies in that chunk, the others from its own buffer; the same
// fatal error, and nothing after it, at the first size word that is zero,
// negative or over the limit; and InsidePacket at the end exactly when the
// stream stops inside a size word or a packet.
#include <cstddef>
#include <cstdint>

#include "stream_fuzz.h"

using namespace streamfuzz;

namespace {

constexpr const char* kTarget = "fuzz_stream_size";

TRun Expected(const TInput& In) {
    TRun Result;
    const std::span<const std::uint8_t> S = In.Stream;
    std::size_t At = 0;
    while (S.size() - At >= 4) {
        const std::uint32_t Word =
            std::uint32_t{S[At]} << 24 | std::uint32_t{S[At + 1]} << 16 | std::uint32_t{S[At + 2]} << 8 | S[At + 3];
        const char* Fault = nullptr;
        if (Word == 0)
            Fault = "the size word is zero";
        else if (Word >= 0x80000000u)
            Fault = "the size word is negative";
        else if (Word > kLimit)
            Fault = "the packet is longer than the limit";
        if (Fault) {
            Result.Events.push_back({TOSCStreamEvent::TKind::Error, {}, -1, Fault, true});
            return Result;
        }
        if (S.size() - At - 4 < Word) break;
        const std::size_t Begin = At + 4, End = Begin + Word;
        const int Chunk = ChunkOf(In, Begin);
        Result.Events.push_back({TOSCStreamEvent::TKind::Packet, TBytes(S.begin() + Begin, S.begin() + End),
                                 Chunk == ChunkOf(In, End - 1) ? Chunk : -1});
        At = End;
    }
    Result.InsidePacket = At != S.size();
    return Result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const TInput In = ReadInput(Data, Size);
    TOSCStreamDecoder Decoder(OSCUtils::TOSCFraming::Size, kLimit);
    Compare(kTarget, Run(kTarget, Decoder, In), Expected(In));
    return 0;
}
