// The OSC packets of one TCP stream: its framing, given or told from its
// first byte (a size word's first byte is 0x00 or 0x01...; SLIP begins with
// END), and the loop that takes every packet out of what arrives. The TCP
// dump's connections, the TCP streams of a capture that is read for replay
// and send's wait for replies on a connection all read their streams here.
#pragma once

#include "oscutils/Stream.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace OscTool {

// What went wrong in a stream.
struct TStreamError {
    // The decoder's text (a constant), or for Unframed none.
    std::string_view Text;
    // The stream cannot go on: Feed has returned false and takes no more.
    bool Fatal = false;
    // The first byte begins no framing (First holds it).
    bool Unframed = false;
    std::uint8_t First = 0;
};

class TPacketStream {
public:
    // Framing: the stream's, or nullopt to tell it from the first byte.
    // Limit: the longest packet taken.
    TPacketStream(std::optional<OSCUtils::TOSCFraming> Framing, std::size_t Limit) : FLimit(Limit) {
        if (Framing) FDecoder.emplace(*Framing, Limit);
    }

    // Takes Chunk: calls Packet(span) for each packet it completes (a view
    // valid during the call; returning false stops the reading here, and
    // the next Feed drops the rest of this chunk) and
    // Error(const TStreamError&) for each
    // error. Returns false once the stream is broken (a fatal error, which
    // Error was told).
    template <class FPacket, class FError>
    bool Feed(std::span<const std::uint8_t> Chunk, FPacket&& Packet, FError&& Error) {
        if (FBroken) return false;
        if (!Chunk.empty() && !FStarted) {
            FStarted = true;
            FSlipStart = Chunk[0] == OSCUtils::kSlipEnd;
        }
        if (!FDecoder && !Chunk.empty()) {
            const std::optional<OSCUtils::TOSCFraming> Detected = OSCUtils::DetectFraming(Chunk[0]);
            if (!Detected) {
                FBroken = true;
                Error(TStreamError{{}, true, true, Chunk[0]});
                return false;
            }
            FDecoder.emplace(*Detected, FLimit);
        }
        if (!FDecoder) return true;
        FDecoder->Feed(Chunk);
        for (;;) {
            const OSCUtils::TOSCStreamEvent Event = FDecoder->Next();
            if (Event.Kind == OSCUtils::TOSCStreamEvent::TKind::NeedMore) return true;
            if (Event.Kind == OSCUtils::TOSCStreamEvent::TKind::Error) {
                FBroken = Event.Fatal;
                Error(TStreamError{Event.Error, Event.Fatal, false, 0});
                if (FBroken) return false;
                continue;
            }
            if (!Packet(Event.Packet)) return true;
        }
    }

    // Whether a packet has begun and not ended.
    bool InsidePacket() const { return FDecoder && FDecoder->InsidePacket(); }
    // Whether the first byte was SLIP's END (a SLIP peer, whatever the
    // framing read).
    bool SlipStart() const { return FSlipStart; }
    // The framing read (none before the first byte of an auto stream).
    std::optional<OSCUtils::TOSCFraming> Framing() const {
        return FDecoder ? std::optional(FDecoder->Framing()) : std::nullopt;
    }

private:
    std::size_t FLimit;
    std::optional<OSCUtils::TOSCStreamDecoder> FDecoder;
    bool FStarted = false;
    bool FSlipStart = false;
    bool FBroken = false;
};

// "the first byte 0xNN begins neither a size word nor SLIP".
std::string UnframedText(std::uint8_t First);

}  // namespace OscTool
