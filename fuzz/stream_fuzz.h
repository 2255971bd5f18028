// What fuzz_stream_size and fuzz_stream_slip share: the input cut into
// chunks, and a run of TOSCStreamDecoder over them that checks what holds
// for both framings.
//
// Input layout: byte 0 gives the number of chunk sizes K (its low 3 bits,
// plus 1); the next K bytes are the sizes, used in turn (0 is an empty
// chunk); the rest is the stream. Each chunk lies in a heap block of exactly
// its size, so that AddressSanitizer reports any read past it, and is freed
// once the decoder has answered NeedMore for it.
//
// What the run checks, whatever the bytes:
//   * Each packet is neither empty nor longer than the limit, and lies either
//     whole inside the chunk fed last or wholly outside it (in the decoder's
//     own buffer); its bytes can be read.
//   * Each Next moves on: no more events for a chunk than it has bytes, and
//     one more; a Next after NeedMore is NeedMore again.
//   * After a fatal error, Next gives the same error, fatal, every time,
//     whatever is fed after it; InsidePacket is false and Broken true.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "OSCUtils.h"

namespace streamfuzz {

using OSCUtils::TBytes;
using OSCUtils::TOSCStreamDecoder;
using OSCUtils::TOSCStreamEvent;

// The decoder's limit in both targets: small, so that packets over it come
// up often.
constexpr std::size_t kLimit = 512;

[[noreturn]] inline void Finding(const char* Target, const std::string& What) {
    std::fprintf(stderr, "%s: %s\n", Target, What.c_str());
    std::abort();
}

struct TInput {
    std::vector<std::size_t> Sizes;
    std::span<const std::uint8_t> Stream;
    // Where each chunk begins in Stream, and after the last one, its end.
    std::vector<std::size_t> Starts;
};

inline TInput ReadInput(const std::uint8_t* Data, std::size_t Size) {
    TInput In;
    std::size_t At = 0;
    if (Size > 0) {
        const std::size_t Count = (Data[0] & 7u) + 1;
        for (At = 1; At < Size && In.Sizes.size() < Count; ++At) In.Sizes.push_back(Data[At]);
    }
    In.Stream = {Data + At, Size - At};
    bool Moves = false;
    for (std::size_t S : In.Sizes) Moves = Moves || S != 0;
    if (!Moves) In.Sizes = {In.Stream.size()};
    std::size_t From = 0;
    for (std::size_t I = 0;; ++I) {
        In.Starts.push_back(From);
        if (From == In.Stream.size() && I != 0) break;
        From += std::min(In.Sizes[I % In.Sizes.size()], In.Stream.size() - From);
    }
    return In;
}

// One event of a run: the packet's bytes and the chunk it lay in (-1: the
// decoder's own buffer), or the error.
struct TEvent {
    TOSCStreamEvent::TKind Kind;
    TBytes Bytes;
    int Chunk = -1;
    std::string Error;
    bool Fatal = false;
};

struct TRun {
    std::vector<TEvent> Events;
    bool InsidePacket = false;
};

inline std::string Describe(const TEvent& E) {
    if (E.Kind == TOSCStreamEvent::TKind::Packet)
        return "packet of " + std::to_string(E.Bytes.size()) + " bytes in chunk " + std::to_string(E.Chunk);
    return (E.Fatal ? "fatal " : "error ") + E.Error;
}

inline TRun Run(const char* Target, TOSCStreamDecoder& Decoder, const TInput& In) {
    TRun Result;
    const std::less_equal<const std::uint8_t*> NotAfter;
    std::string Fatal;
    for (std::size_t I = 0; I + 1 < In.Starts.size(); ++I) {
        const std::size_t Size = In.Starts[I + 1] - In.Starts[I];
        const std::unique_ptr<std::uint8_t[]> Block(new std::uint8_t[Size]);
        if (Size != 0) std::memcpy(Block.get(), In.Stream.data() + In.Starts[I], Size);
        const std::uint8_t* const Begin = Block.get();
        const std::uint8_t* const End = Begin + Size;
        Decoder.Feed({Begin, Size});
        for (std::size_t Count = 0;; ++Count) {
            if (Count > Size + 1) Finding(Target, "Next does not move on through a chunk");
            const TOSCStreamEvent E = Decoder.Next();
            if (!Fatal.empty()) {
                if (E.Kind != TOSCStreamEvent::TKind::Error || !E.Fatal || E.Error != Fatal)
                    Finding(Target, "after a fatal error, Next gives something else");
                if (!Decoder.Broken() || Decoder.InsidePacket())
                    Finding(Target, "a decoder stopped by a fatal error is not broken, or inside a packet");
                break;
            }
            if (E.Kind == TOSCStreamEvent::TKind::NeedMore) {
                if (Decoder.Next().Kind != TOSCStreamEvent::TKind::NeedMore)
                    Finding(Target, "Next after NeedMore gives more");
                break;
            }
            TEvent Event{E.Kind};
            if (E.Kind == TOSCStreamEvent::TKind::Packet) {
                if (E.Packet.empty() || E.Packet.size() > kLimit)
                    Finding(Target, "a packet of " + std::to_string(E.Packet.size()) + " bytes");
                const std::uint8_t* const P = E.Packet.data();
                const std::uint8_t* const Q = P + E.Packet.size();
                const bool Inside = NotAfter(Begin, P) && NotAfter(Q, End);
                const bool Outside = NotAfter(Q, Begin) || NotAfter(End, P);
                if (!Inside && !Outside) Finding(Target, "a packet overlaps the edge of its chunk");
                Event.Bytes.assign(P, Q);
                Event.Chunk = Inside ? static_cast<int>(I) : -1;
            } else {
                if (E.Error.empty()) Finding(Target, "an error without a text");
                Event.Error = E.Error;
                Event.Fatal = E.Fatal;
                if (E.Fatal) {
                    Fatal = Event.Error;
                    if (Decoder.Next().Error != E.Error) Finding(Target, "a fatal error is not repeated");
                }
            }
            Result.Events.push_back(std::move(Event));
        }
    }
    Result.InsidePacket = Decoder.InsidePacket();
    return Result;
}

// The events of a run against those expected; any difference is a finding.
inline void Compare(const char* Target, const TRun& Got, const TRun& Expected) {
    for (std::size_t I = 0; I < Got.Events.size() || I < Expected.Events.size(); ++I) {
        const std::string G = I < Got.Events.size() ? Describe(Got.Events[I]) : "nothing";
        const std::string X = I < Expected.Events.size() ? Describe(Expected.Events[I]) : "nothing";
        if (G != X || (I < Got.Events.size() && Got.Events[I].Bytes != Expected.Events[I].Bytes))
            Finding(Target, "event " + std::to_string(I) + ": " + G + ", expected " + X);
    }
    if (Got.InsidePacket != Expected.InsidePacket)
        Finding(Target, std::string("InsidePacket is ") + (Got.InsidePacket ? "true" : "false") + " at the end");
}

// The chunk of In that holds the stream's byte at Offset.
inline int ChunkOf(const TInput& In, std::size_t Offset) {
    const auto It = std::upper_bound(In.Starts.begin(), In.Starts.end(), Offset);
    // Empty chunks share their start with the next one: the last chunk that
    // starts at or before Offset holds it.
    return static_cast<int>(It - In.Starts.begin()) - 1;
}

}  // namespace streamfuzz
