// Writing OSC packets straight into bytes: into the caller's buffer (a
// span), or into a buffer of the writer's own that grows and is kept for the
// next packet, so that a writer used again allocates nothing.
//
//   std::uint8_t Buffer[1024];
//   TOSCWriter Out(Buffer);
//   Out.BeginBundle(kOSCImmediately)
//       .BeginMessage("/mixer/fader").Float(0.5f).String("hello").EndMessage()
//       .EndBundle();
//   Send(Out.Data());                     // std::span<const std::uint8_t>
//
// The bytes are those of the OSC 1.0 / 1.1 wire form, the same as liblo and
// oscpack write for the same values. A write that does not fit the caller's
// buffer raises EOSCBufferFull and writes nothing past its end; the packet
// is then incomplete (Reset starts again). Calls out of order (an argument
// outside a message, EndBundle without its BeginBundle, a message or bundle
// left open at Data) raise std::logic_error.
#pragma once

#include "oscutils/Basics.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace OSCUtils {

class TOSCWriter {
public:
    // Writes into a buffer of its own, which grows as needed.
    TOSCWriter() noexcept = default;
    // Writes into Buffer, and never past its end.
    explicit TOSCWriter(std::span<std::uint8_t> Buffer) noexcept
        : FBuffer(Buffer.data()), FCapacity(Buffer.size()), FFixed(true) {}
    TOSCWriter(const TOSCWriter&) = delete;
    TOSCWriter& operator=(const TOSCWriter&) = delete;

    // Starts again with an empty packet; the buffer is kept.
    void Reset() noexcept;

    // A bundle, with its time tag; inside a bundle, it is an element of it.
    TOSCWriter& BeginBundle(TOSCTimeTag TimeTag = kOSCImmediately);
    TOSCWriter& EndBundle();
    // A message with its address (UTF-8 bytes, or UTF-16 text); inside a
    // bundle, it is an element of it.
    TOSCWriter& BeginMessage(std::string_view Address);
    TOSCWriter& BeginMessage(std::u16string_view Address);
    TOSCWriter& EndMessage();

    // The arguments of the open message, one tag each.
    TOSCWriter& Int32(std::int32_t Value);                       // i
    TOSCWriter& Float(float Value);                              // f
    TOSCWriter& String(std::string_view Utf8);                   // s, the bytes as they are
    TOSCWriter& String(std::u16string_view Text);                // s, as UTF-8
    TOSCWriter& Symbol(std::string_view Utf8);                   // S
    TOSCWriter& Blob(std::span<const std::uint8_t> Value);       // b
    TOSCWriter& Int64(std::int64_t Value);                       // h
    TOSCWriter& Double(double Value);                            // d
    TOSCWriter& TimeTag(TOSCTimeTag Value);                      // t
    TOSCWriter& Char(char32_t Code);                             // c: the 32-bit code
    TOSCWriter& Color(std::uint32_t Rgba);                       // r: 0xRRGGBBAA
    TOSCWriter& Midi(const std::array<std::uint8_t, 4>& Value);  // m
    TOSCWriter& Boolean(bool Value);                             // T or F
    TOSCWriter& Nil();                                           // N
    TOSCWriter& Infinitum();                                     // I
    TOSCWriter& BeginArray();                                    // [
    TOSCWriter& EndArray();                                      // ]

    // A whole message whose type-tag string (normally "," and the tags)
    // and argument bytes are given in their wire form, written as they are.
    TOSCWriter& Message(std::u16string_view Address, std::string_view TagString,
                        std::span<const std::uint8_t> Arguments);

    // The packet written so far; std::logic_error while a message or
    // bundle is open.
    std::span<const std::uint8_t> Data() const;
    std::size_t Size() const noexcept { return FSize; }
    // A copy of the packet as a new byte array; the writer is Reset.
    TBytes Take();

private:
    // Room for N more bytes at FSize: grows the own buffer, or raises
    // EOSCBufferFull for the caller's.
    std::uint8_t* Room(std::size_t N) {
        if (FCapacity - FSize < N) Grow(N);
        return FBuffer + FSize;
    }
    void Grow(std::size_t N);
    // Starts an element: its size word inside a bundle; logic_error inside a
    // message or after a finished packet.
    void BeginElement();
    // Ends the element that began at Begin: fills its size word.
    void EndElement(std::size_t SizeWord);
    void AddressField(std::string_view Utf8, std::u16string_view Utf16);
    std::uint8_t* Argument(char Tag, std::size_t N);
    TOSCWriter& Word32(char Tag, std::uint32_t Value);
    TOSCWriter& Word64(char Tag, std::uint64_t Value);
    TOSCWriter& Text(char Tag, std::string_view Utf8);
    std::size_t& OpenBundle(std::size_t Level) noexcept {
        return Level < FInlineBundles.size() ? FInlineBundles[Level] : FDeepBundles[Level - FInlineBundles.size()];
    }

    std::uint8_t* FBuffer = nullptr;
    std::size_t FCapacity = 0;
    std::size_t FSize = 0;
    bool FFixed = false;
    bool FInMessage = false;
    bool FDone = false;  // a packet is complete at the top level
    std::size_t FMessageSizeWord = 0;
    std::size_t FArguments = 0;  // where the open message's arguments begin
    // The open message's tags, "," first, gathered apart and put in place
    // by EndMessage, which moves the arguments up behind them.
    std::string FTags;
    // The open bundles, outermost first: where each one's size word stands
    // (the root's: npos).
    std::size_t FDepth = 0;
    std::array<std::size_t, 8> FInlineBundles{};
    std::vector<std::size_t> FDeepBundles;
    std::unique_ptr<std::uint8_t[]> FOwn;  // the writer's own buffer
};

}  // namespace OSCUtils
