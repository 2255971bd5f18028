// OSC packets on a byte stream (TCP, a serial line): the two framings in
// use, their encoders and an incremental decoder.
//
//   Size (OSC 1.0): each packet follows its length, a 32-bit big-endian
//   integer. liblo's osc.tcp:// and most lighting consoles speak it.
//
//   SLIP (OSC 1.1, RFC 1055): each packet ends with END (0xC0); END and ESC
//   (0xDB) inside the packet are sent as ESC ESC_END (0xDB 0xDC) and
//   ESC ESC_ESC (0xDB 0xDD). The common "double-ended" form also puts an END
//   before each packet; the decoder takes both forms (an empty packet between
//   two ENDs is skipped), the encoder writes the double-ended one unless told
//   otherwise. QLab, TouchOSC and osc.js speak it.
//
// Decoding:
//
//   TOSCStreamDecoder In(TOSCFraming::Slip);
//   while (read Chunk from the connection) {
//       In.Feed(Chunk);
//       for (;;) {
//           const TOSCStreamEvent E = In.Next();
//           if (E.Kind == TOSCStreamEvent::TKind::NeedMore) break;
//           if (E.Kind == TOSCStreamEvent::TKind::Packet) Use(E.Packet);   // a view
//           else Report(E.Error), (E.Fatal ? close : go on);
//       }
//   }
//   if (In.InsidePacket()) Report("the stream ended inside a packet");
//
// A packet that lies whole in the chunk fed last (in SLIP, with its closing
// END) is handed out as a view into that chunk, without a copy; one that
// spans chunks or, in SLIP, holds an escape is gathered in the decoder's own
// buffer, which is kept for the next one. A view stays valid until the next
// call of Feed or Next. The chunk given to Feed must stay alive and unchanged
// until Next has returned NeedMore for it.
//
// A packet longer than the decoder's limit is refused as soon as its length
// is known (a size word, or the SLIP bytes counted so far) and never buffered.
// Bad input is an error event, never a read outside the chunk or a wait
// without end. In SLIP, every error is local: the decoder drops what it held
// and starts again after the next END. In size framing a bad or refused size
// word leaves no way to find the next packet: the event is Fatal, and every
// later Next reports the same error again until Reset.
#pragma once

#include "oscutils/Basics.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace OSCUtils {

enum class TOSCFraming { Size, Slip };

// The bytes of SLIP.
inline constexpr std::uint8_t kSlipEnd = 0xC0;
inline constexpr std::uint8_t kSlipEsc = 0xDB;
inline constexpr std::uint8_t kSlipEscEnd = 0xDC;
inline constexpr std::uint8_t kSlipEscEsc = 0xDD;

// The decoder's default limit on one packet: 4 MiB, far above liblo's
// 32,752 bytes and the largest blob an OSC program is known to send over TCP.
inline constexpr std::size_t kOSCDefaultStreamLimit = std::size_t{4} << 20;

// The framing a connection speaks, told from its first byte: END (0xC0) is
// SLIP; '/' or '#' (a packet's first byte) is SLIP in its END-only form;
// 0x00 is the high byte of a size word below 16 MiB, so size framing.
// Anything else is no known framing (nullopt). The guess can be wrong only
// for a size-framed stream whose first packet is 0xC0000000 bytes or longer,
// or for a stream that is neither.
std::optional<TOSCFraming> DetectFraming(std::uint8_t FirstByte) noexcept;

// --- Encoders -------------------------------------------------------------

// An OSC packet is never empty: the encoders raise EOSCDataError for an
// empty one (its size word would stop a decoder; in SLIP it would vanish).

// The length of Packet once framed.
std::size_t FramedLength(TOSCFraming Framing, std::span<const std::uint8_t> Packet, bool EndFirst = true) noexcept;
// Appends Packet, framed, to Out. Size framing raises EOSCDataError for a
// packet of 2^31 bytes or more (its length does not fit the size word).
// EndFirst: SLIP writes an END before the packet too.
void AppendFramed(TOSCFraming Framing, std::span<const std::uint8_t> Packet, std::vector<std::uint8_t>& Out,
                  bool EndFirst = true);
// Writes Packet, framed, into Out and returns the bytes written; raises
// EOSCBufferFull and writes nothing when it does not fit.
std::size_t WriteFramed(TOSCFraming Framing, std::span<const std::uint8_t> Packet, std::span<std::uint8_t> Out,
                        bool EndFirst = true);

// --- Decoder --------------------------------------------------------------

struct TOSCStreamEvent {
    // Scoped, as the members Packet and Error share two of its names.
    enum class TKind {
        NeedMore,  // everything fed has been used: feed the next chunk
        Packet,    // Packet holds one whole packet
        Error      // Error says what was wrong; see Fatal
    };
    TKind Kind = TKind::NeedMore;
    std::span<const std::uint8_t> Packet;
    // A constant text: "the size word is zero", "the size word is
    // negative", "the packet is longer than the limit", "unknown SLIP
    // escape" (an ESC followed by anything but ESC_END or ESC_ESC).
    std::string_view Error;
    // Size framing only: the stream cannot be read on (close the
    // connection).
    bool Fatal = false;
};

class TOSCStreamDecoder {
public:
    explicit TOSCStreamDecoder(TOSCFraming Framing, std::size_t Limit = kOSCDefaultStreamLimit);
    TOSCStreamDecoder(const TOSCStreamDecoder&) = delete;
    TOSCStreamDecoder& operator=(const TOSCStreamDecoder&) = delete;
    TOSCStreamDecoder(TOSCStreamDecoder&&) noexcept = default;
    TOSCStreamDecoder& operator=(TOSCStreamDecoder&&) noexcept = default;

    TOSCFraming Framing() const noexcept { return FFraming; }
    std::size_t Limit() const noexcept { return FLimit; }
    void SetLimit(std::size_t Limit) noexcept { FLimit = Limit; }

    // The next bytes of the stream. What the previous chunk left unused
    // (Next did not reach NeedMore) is dropped.
    void Feed(std::span<const std::uint8_t> Chunk) noexcept;
    // The next packet or error of what has been fed.
    TOSCStreamEvent Next();

    // Whether part of a packet has been read and its end not yet: at the
    // end of the stream, this means the peer stopped inside a packet. In
    // SLIP, this includes the rest of a refused packet that is being
    // skipped; a decoder stopped by a fatal error is inside nothing.
    bool InsidePacket() const noexcept;
    // Whether a fatal error has stopped the decoder (size framing).
    bool Broken() const noexcept { return FBroken != nullptr; }
    // Forgets everything: a new stream.
    void Reset() noexcept;

private:
    TOSCStreamEvent NextSized();
    TOSCStreamEvent NextSlip();
    // Frees FHeld for the next packet once the one in it has been handed out.
    void Release() noexcept;
    TOSCStreamEvent HandOutHeld() noexcept;
    // Hold appends Count bytes to FHeld, HoldByte one byte; false,
    // appending nothing, when the packet would grow past the limit.
    bool Hold(const std::uint8_t* Bytes, std::size_t Count);
    bool HoldByte(std::uint8_t Byte);
    void GrowHeld(std::size_t Count);
    // An error in a SLIP packet: drops it and skips to the next END from
    // From (in the chunk) on.
    TOSCStreamEvent SlipError(const char* What, const std::uint8_t* From) noexcept;

    TOSCFraming FFraming;
    std::size_t FLimit;
    std::span<const std::uint8_t> FChunk;  // what is left of the chunk
    // A packet gathered across chunks (SLIP: unescaped), in storage kept
    // for the next one; a few bytes at a time are appended here, at less
    // cost than to a std::vector. Moved from, it is empty.
    struct THeld {
        std::unique_ptr<std::uint8_t[]> Data;
        std::size_t Size = 0;
        std::size_t Capacity = 0;
        THeld() noexcept = default;
        THeld(THeld&& Other) noexcept
            : Data(std::move(Other.Data)),
              Size(std::exchange(Other.Size, 0)),
              Capacity(std::exchange(Other.Capacity, 0)) {}
        THeld& operator=(THeld&& Other) noexcept {
            Data = std::move(Other.Data);
            Size = std::exchange(Other.Size, 0);
            Capacity = std::exchange(Other.Capacity, 0);
            return *this;
        }
    };
    THeld FHeld;
    bool FHandedOut = false;  // FHeld is the packet handed out last
    // Size framing: the bytes of the size word read so far (up to 4), and
    // the length of the packet being gathered once known.
    std::uint8_t FSizeBytes[4] = {};
    std::size_t FSizeRead = 0;
    std::size_t FWanted = 0;
    bool FHaveSize = false;
    // SLIP: the chunk before ended with an ESC, or the decoder skips to the
    // next END after an error.
    bool FAfterEsc = false;
    bool FSkipping = false;
    const char* FBroken = nullptr;  // the fatal error, repeated
};

}  // namespace OSCUtils
