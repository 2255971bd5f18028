// OSC packets on a byte stream: size and SLIP framing, their encoders and the
// incremental decoder (see oscutils/Stream.h).
#include "internal.h"
#include "oscutils/Stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace OSCUtils {

namespace {

// The decoder's error texts: constant, so that an event can hand them out
// as they are.
constexpr const char* kStreamSizeZero = "the size word is zero";
constexpr const char* kStreamSizeNegative = "the size word is negative";
constexpr const char* kStreamTooLong = "the packet is longer than the limit";
constexpr const char* kStreamBadEscape = "unknown SLIP escape";

// The largest packet a size word can announce.
constexpr std::size_t kStreamMostSized = 0x7FFFFFFF;

// The first byte equal to Byte in [Begin, End), or End.
inline const std::uint8_t* StreamFind(const std::uint8_t* Begin, const std::uint8_t* End, std::uint8_t Byte) noexcept {
    if (Begin == End) return End;
    const void* Found = std::memchr(Begin, Byte, static_cast<std::size_t>(End - Begin));
    return Found ? static_cast<const std::uint8_t*>(Found) : End;
}

inline TOSCStreamEvent StreamPacket(std::span<const std::uint8_t> Packet) noexcept {
    TOSCStreamEvent Event;
    Event.Kind = TOSCStreamEvent::TKind::Packet;
    Event.Packet = Packet;
    return Event;
}

inline TOSCStreamEvent StreamError(const char* What, bool Fatal = false) noexcept {
    TOSCStreamEvent Event;
    Event.Kind = TOSCStreamEvent::TKind::Error;
    Event.Error = What;
    Event.Fatal = Fatal;
    return Event;
}

// The first END or ESC in [Begin, End), or End. On x86-64, thirty-two bytes
// at a time with SSE2 (through the compiler's vector types, no header): the
// packets of OSC are short, and memchr's call and set-up would cost more
// there than the search, which looks for two bytes at once.
[[gnu::always_inline]] inline const std::uint8_t* StreamFindSlipByte(const std::uint8_t* Begin,
                                                                     const std::uint8_t* End) noexcept {
    const std::uint8_t* P = Begin;
#if defined(__SSE2__)
    typedef char TBlock __attribute__((vector_size(16)));
    // A bit for each of the 16 bytes at At that is END or ESC.
    const auto Hits = [](const std::uint8_t* At) {
        TBlock Block;
        std::memcpy(&Block, At, 16);
        const TBlock Found = (TBlock)((Block == static_cast<char>(kSlipEnd)) | (Block == static_cast<char>(kSlipEsc)));
        return static_cast<std::uint32_t>(__builtin_ia32_pmovmskb128(Found));
    };
    for (; End - P >= 32; P += 32)
        if (const std::uint32_t Found = Hits(P) | Hits(P + 16) << 16; Found != 0) return P + std::countr_zero(Found);
    if (End - P >= 16) {
        if (const std::uint32_t Found = Hits(P); Found != 0) return P + std::countr_zero(Found);
        P += 16;
    }
#endif
    while (P != End && *P != kSlipEnd && *P != kSlipEsc) ++P;
    return P;
}

// Packet, framed, at Out, which has room for FramedLength.
void StreamWriteFramed(TOSCFraming Framing, std::span<const std::uint8_t> Packet, std::uint8_t* Out, bool EndFirst) {
    if (Packet.empty()) throw EOSCDataError("an empty packet cannot be framed");
    if (Framing == TOSCFraming::Size) {
        if (Packet.size() > kStreamMostSized) throw EOSCDataError("the packet is too long for a size word");
        Out = detail::StoreBigEndian32(static_cast<std::uint32_t>(Packet.size()), Out);
        std::memcpy(Out, Packet.data(), Packet.size());
        return;
    }
    if (EndFirst) *Out++ = kSlipEnd;
    for (const std::uint8_t Byte : Packet) {
        if (Byte == kSlipEnd) {
            *Out++ = kSlipEsc;
            *Out++ = kSlipEscEnd;
        } else if (Byte == kSlipEsc) {
            *Out++ = kSlipEsc;
            *Out++ = kSlipEscEsc;
        } else {
            *Out++ = Byte;
        }
    }
    *Out = kSlipEnd;
}

}  // namespace

std::optional<TOSCFraming> DetectFraming(std::uint8_t FirstByte) noexcept {
    switch (FirstByte) {
        case kSlipEnd:
        case '/':
        case '#': return TOSCFraming::Slip;
        case 0x00: return TOSCFraming::Size;
        default: return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// Encoders.

std::size_t FramedLength(TOSCFraming Framing, std::span<const std::uint8_t> Packet, bool EndFirst) noexcept {
    if (Framing == TOSCFraming::Size) return 4 + Packet.size();
    std::size_t Escaped = 0;
    for (const std::uint8_t Byte : Packet) Escaped += Byte == kSlipEnd || Byte == kSlipEsc;
    return Packet.size() + Escaped + (EndFirst ? 2 : 1);
}

void AppendFramed(TOSCFraming Framing, std::span<const std::uint8_t> Packet, std::vector<std::uint8_t>& Out,
                  bool EndFirst) {
    const std::size_t Length = FramedLength(Framing, Packet, EndFirst);
    const std::size_t Start = Out.size();
    Out.resize(Start + Length);
    try {
        StreamWriteFramed(Framing, Packet, Out.data() + Start, EndFirst);
    } catch (...) {
        Out.resize(Start);
        throw;
    }
}

std::size_t WriteFramed(TOSCFraming Framing, std::span<const std::uint8_t> Packet, std::span<std::uint8_t> Out,
                        bool EndFirst) {
    const std::size_t Length = FramedLength(Framing, Packet, EndFirst);
    if (Length > Out.size()) throw EOSCBufferFull();
    StreamWriteFramed(Framing, Packet, Out.data(), EndFirst);
    return Length;
}

// ---------------------------------------------------------------------------
// Decoder.

TOSCStreamDecoder::TOSCStreamDecoder(TOSCFraming Framing, std::size_t Limit) : FFraming(Framing), FLimit(Limit) {}

[[gnu::always_inline]] inline void TOSCStreamDecoder::Release() noexcept {
    if (!FHandedOut) return;
    FHeld.Size = 0;
    FHandedOut = false;
}

[[gnu::always_inline]] inline TOSCStreamEvent TOSCStreamDecoder::HandOutHeld() noexcept {
    FHandedOut = true;
    return StreamPacket({FHeld.Data.get(), FHeld.Size});
}

void TOSCStreamDecoder::GrowHeld(std::size_t Count) {
    const std::size_t Capacity = std::max({FHeld.Size + Count, 2 * FHeld.Capacity, std::size_t{256}});
    auto Grown = std::make_unique_for_overwrite<std::uint8_t[]>(Capacity);
    if (FHeld.Size != 0) std::memcpy(Grown.get(), FHeld.Data.get(), FHeld.Size);
    FHeld.Data = std::move(Grown);
    FHeld.Capacity = Capacity;
}

[[gnu::always_inline]] inline bool TOSCStreamDecoder::Hold(const std::uint8_t* Bytes, std::size_t Count) {
    // The limit was lowered while the packet was gathered when Size > FLimit.
    if (FHeld.Size > FLimit || Count > FLimit - FHeld.Size) return false;
    if (Count > FHeld.Capacity - FHeld.Size) GrowHeld(Count);
    if (Count != 0) std::memcpy(FHeld.Data.get() + FHeld.Size, Bytes, Count);
    FHeld.Size += Count;
    return true;
}

[[gnu::always_inline]] inline bool TOSCStreamDecoder::HoldByte(std::uint8_t Byte) {
    if (FHeld.Size >= FLimit) return false;
    if (FHeld.Size == FHeld.Capacity) GrowHeld(1);
    FHeld.Data[FHeld.Size++] = Byte;
    return true;
}

TOSCStreamEvent TOSCStreamDecoder::SlipError(const char* What, const std::uint8_t* From) noexcept {
    // Starts again after the next END from From on.
    FHeld.Size = 0;
    FAfterEsc = false;
    FSkipping = true;
    FChunk = {From, FChunk.data() + FChunk.size()};
    return StreamError(What);
}

[[gnu::always_inline]] inline TOSCStreamEvent TOSCStreamDecoder::NextSized() {
    if (!FHaveSize) {
        std::uint32_t Word;
        if (FSizeRead == 0 && FChunk.size() >= 4) {
            Word = detail::LoadBigEndian32(FChunk.data());
            FChunk = FChunk.subspan(4);
        } else {
            // The size word is split across chunks.
            const std::size_t Taken = std::min(4 - FSizeRead, FChunk.size());
            if (Taken != 0) std::memcpy(FSizeBytes + FSizeRead, FChunk.data(), Taken);
            FSizeRead += Taken;
            FChunk = FChunk.subspan(Taken);
            if (FSizeRead < 4) return {};
            FSizeRead = 0;
            Word = detail::LoadBigEndian32(FSizeBytes);
        }
        // With a bad size word, nothing says where the next packet begins.
        const char* Fault = nullptr;
        if (Word == 0)
            Fault = kStreamSizeZero;
        else if (Word > kStreamMostSized)
            Fault = kStreamSizeNegative;
        else if (Word > FLimit)
            Fault = kStreamTooLong;
        if (Fault) {
            Reset();
            FBroken = Fault;
            return StreamError(FBroken, true);
        }
        FWanted = Word;
        FHaveSize = true;
    }
    if (FHeld.Size == 0 && FChunk.size() >= FWanted) {
        // Whole in the chunk: handed out where it lies.
        const std::span<const std::uint8_t> Packet = FChunk.first(FWanted);
        FChunk = FChunk.subspan(FWanted);
        FHaveSize = false;
        return StreamPacket(Packet);
    }
    const std::size_t Taken = std::min(FWanted - FHeld.Size, FChunk.size());
    Hold(FChunk.data(), Taken);  // within the limit: FWanted is
    FChunk = FChunk.subspan(Taken);
    if (FHeld.Size < FWanted) return {};
    FHaveSize = false;
    return HandOutHeld();
}

[[gnu::always_inline]] inline TOSCStreamEvent TOSCStreamDecoder::NextSlip() {
    for (;;) {
        const std::uint8_t* P = FChunk.data();
        const std::uint8_t* const End = P + FChunk.size();
        if (P == End) return {};
        if (FSkipping) {
            const std::uint8_t* const Stop = StreamFind(P, End, kSlipEnd);
            FSkipping = Stop == End;
            FChunk = FSkipping ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(Stop + 1, End);
            continue;
        }
        if (FAfterEsc) {
            // The chunk before ended with an ESC: its code is the first byte.
            FAfterEsc = false;
            const std::uint8_t Code = *P;
            if (Code != kSlipEscEnd && Code != kSlipEscEsc) return SlipError(kStreamBadEscape, P);
            const std::uint8_t Byte = Code == kSlipEscEnd ? kSlipEnd : kSlipEsc;
            if (!HoldByte(Byte)) return SlipError(kStreamTooLong, P + 1);
            ++P;
        }
        if (FHeld.Size == 0) {
            // Between packets: the END before a packet, or more ENDs (empty
            // packets), are passed over.
            while (P != End && *P == kSlipEnd) ++P;
            if (P == End) {
                FChunk = {};
                return {};
            }
        }
        const std::uint8_t* Special = StreamFindSlipByte(P, End);
        if (FHeld.Size == 0 && Special != End && *Special == kSlipEnd) {
            // Whole in the chunk, nothing escaped: handed out where it lies.
            const auto Length = static_cast<std::size_t>(Special - P);
            FChunk = {Special + 1, End};
            if (Length > FLimit) return StreamError(kStreamTooLong);
            return StreamPacket({P, Length});
        }
        // Gathered into FHeld, unescaped, up to the END.
        for (;;) {
            if (!Hold(P, static_cast<std::size_t>(Special - P))) return SlipError(kStreamTooLong, Special);
            if (Special == End) {
                FChunk = {};
                return {};
            }
            if (*Special == kSlipEnd) {
                FChunk = {Special + 1, End};
                return HandOutHeld();
            }
            // An ESC, whose code may come with the next chunk.
            if (Special + 1 == End) {
                FAfterEsc = true;
                FChunk = {};
                return {};
            }
            const std::uint8_t Code = Special[1];
            if (Code != kSlipEscEnd && Code != kSlipEscEsc) return SlipError(kStreamBadEscape, Special + 1);
            const std::uint8_t Byte = Code == kSlipEscEnd ? kSlipEnd : kSlipEsc;
            if (!HoldByte(Byte)) return SlipError(kStreamTooLong, Special + 2);
            P = Special + 2;
            Special = StreamFindSlipByte(P, End);
        }
    }
}

void TOSCStreamDecoder::Feed(std::span<const std::uint8_t> Chunk) noexcept {
    Release();
    FChunk = Chunk;
}

TOSCStreamEvent TOSCStreamDecoder::Next() {
    Release();
    if (FBroken) return StreamError(FBroken, true);
    return FFraming == TOSCFraming::Size ? NextSized() : NextSlip();
}

bool TOSCStreamDecoder::InsidePacket() const noexcept {
    if (FBroken) return false;
    if (FFraming == TOSCFraming::Size) return FSizeRead != 0 || FHaveSize;
    return FAfterEsc || FSkipping || (FHeld.Size != 0 && !FHandedOut);
}

void TOSCStreamDecoder::Reset() noexcept {
    FChunk = {};
    FHeld.Size = 0;
    FHandedOut = false;
    FSizeRead = 0;
    FWanted = 0;
    FHaveSize = false;
    FAfterEsc = false;
    FSkipping = false;
    FBroken = nullptr;
}

}  // namespace OSCUtils
