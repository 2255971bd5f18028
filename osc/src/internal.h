// Helpers shared by the sources of the library; not installed.
#pragma once

#include "OSCUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace OSCUtils::detail {

// UTF-8 length of a UTF-16 text, and its encoding written at Out (room for
// Utf8Length bytes); returns the end of what was written. An unpaired
// surrogate is written as U+FFFD.
std::size_t Utf8Length(const char16_t* Text, std::size_t Length) noexcept;
std::uint8_t* Utf8Encode(const char16_t* Text, std::size_t Length, std::uint8_t* Out) noexcept;

inline std::uint8_t* StoreBigEndian32(std::uint32_t Value, std::uint8_t* Out) noexcept {
    Out[0] = static_cast<std::uint8_t>(Value >> 24);
    Out[1] = static_cast<std::uint8_t>(Value >> 16);
    Out[2] = static_cast<std::uint8_t>(Value >> 8);
    Out[3] = static_cast<std::uint8_t>(Value);
    return Out + 4;
}
inline std::uint8_t* StoreBigEndian64(std::uint64_t Value, std::uint8_t* Out) noexcept {
    return StoreBigEndian32(static_cast<std::uint32_t>(Value),
                            StoreBigEndian32(static_cast<std::uint32_t>(Value >> 32), Out));
}

// A field of Field bytes at Out: the Length bytes at Bytes (or the UTF-8 of
// Text, Length bytes long), then zeros up to its end, the padding of an OSC
// string or blob. Returns the end of the field.
inline std::uint8_t* PutField(std::uint8_t* Out, const void* Bytes, std::size_t Length, std::size_t Field) noexcept {
    if (Length != 0) std::memcpy(Out, Bytes, Length);
    std::memset(Out + Length, 0, Field - Length);
    return Out + Field;
}
inline std::uint8_t* PutField(std::uint8_t* Out, std::u16string_view Text, std::size_t Length,
                              std::size_t Field) noexcept {
    Utf8Encode(Text.data(), Text.size(), Out);
    std::memset(Out + Length, 0, Field - Length);
    return Out + Field;
}

// A received byte as the packet objects read addresses and tags: US-ASCII,
// a byte above 127 becoming U+FFFD.
constexpr char16_t AsciiUnit(std::uint8_t Byte) noexcept { return Byte < 0x80 ? char16_t{Byte} : u'\uFFFD'; }

// Bytes as US-ASCII text (AsciiUnit), written into Text, which keeps its
// storage when the text fits.
void AsciiDecodeInto(std::u16string& Text, const std::uint8_t* Data, std::size_t Length);

// The OSC address pattern matcher: the quick walk (match_quick.cpp), and the
// segment search (match_segments.cpp) when the quick walk gives up.
bool MatchPattern(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text, std::size_t TextLength);
// The same with a received pattern given as its bytes, each read as its
// AsciiUnit where it stands (nothing is converted or allocated for it): the
// same result as the UTF-16 pattern of those units.
bool MatchPattern(const std::uint8_t* Pattern, std::size_t PatternLength, const char16_t* Text, std::size_t TextLength);
// Its two halves on their own, for tests: the quick walk answers 1 or 0, or
// -1 when it gives up; the segment search decides every input.
int QuickMatchPattern(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text, std::size_t TextLength);
int QuickMatchPattern(const std::uint8_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                      std::size_t TextLength);
bool MatchPatternBySegments(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                            std::size_t TextLength);
bool MatchPatternBySegments(const std::uint8_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                            std::size_t TextLength);

// The one shared empty array that packets built in memory hold.
const TSharedBytes& EmptyBytes();

// The checks of TOSCPacketView, for the packet at Offset that ends at End in
// Data[0, Size) (a bundle whatever its first byte when AsBundle): the counts
// of messages and bundles, and the depth.
struct TPacketCounts {
    std::size_t Messages = 0;
    std::size_t Bundles = 0;
    int Depth = 0;
};
TPacketCounts CheckPacket(const std::uint8_t* Data, std::size_t Size, std::size_t Offset, std::size_t End,
                          bool AsBundle);

}  // namespace OSCUtils::detail
