// Helpers shared by the sources of the library; not installed.
#pragma once

#include "OSCUtils.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace OSCUtils::detail {

// UTF-8 length of a UTF-16 text, and its encoding written at Out (room for
// Utf8Length bytes); returns the end of what was written. An unpaired
// surrogate is written as U+FFFD.
std::size_t Utf8Length(const char16_t* Text, std::size_t Length) noexcept;
std::uint8_t* Utf8Encode(const char16_t* Text, std::size_t Length, std::uint8_t* Out) noexcept;

// Length of the OSC string field that holds N bytes of text: the text and
// one to four zero bytes, a multiple of 4.
constexpr std::size_t PaddedStringSize(std::size_t N) noexcept { return N - N % 4 + 4; }

// The OSC string field of Text written at Out (room for
// PaddedStringSize(Utf8Length(Text)) bytes); returns its end.
std::uint8_t* EncodeStringTo(const std::u16string& Text, std::uint8_t* Out) noexcept;

// Where an OSC string starting at Offset lies in Bytes, without copying it:
// the bytes [Begin, End) up to the first zero byte or the end of Bytes.
// Offset moves past the field as ReadOSCString does; EOSCDataError for a
// negative offset or one that would leave the 32-bit range.
struct TByteSpan {
    std::size_t Begin;
    std::size_t End;
};
TByteSpan ScanOSCString(const TBytes& Bytes, std::int32_t& Offset);

// Raises EOSCDataError unless Size bytes lie at Offset inside Bytes.
void RequireBytes(const TBytes& Bytes, std::int32_t Offset, std::int64_t Size);

// Reads the big-endian 32-bit word at Index; the caller has checked bounds.
inline std::uint32_t LoadBigEndian32(const std::uint8_t* P) noexcept {
    return (std::uint32_t{P[0]} << 24) | (std::uint32_t{P[1]} << 16) |
           (std::uint32_t{P[2]} << 8) | std::uint32_t{P[3]};
}
inline std::uint8_t* StoreBigEndian32(std::uint32_t Value, std::uint8_t* Out) noexcept {
    Out[0] = static_cast<std::uint8_t>(Value >> 24);
    Out[1] = static_cast<std::uint8_t>(Value >> 16);
    Out[2] = static_cast<std::uint8_t>(Value >> 8);
    Out[3] = static_cast<std::uint8_t>(Value);
    return Out + 4;
}

// Bytes as US-ASCII text: a byte above 127 becomes U+FFFD.
std::u16string AsciiDecode(const std::uint8_t* Data, std::size_t Length);

// The OSC address pattern matcher (see match.cpp): the quick path, and the
// segment search when the quick path gives up.
bool MatchPattern(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                  std::size_t TextLength);
// Its two halves on their own, for tests: the quick path answers 1 or 0, or
// -1 when it gives up; the segment search decides every input.
int QuickMatchPattern(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                      std::size_t TextLength);
bool MatchPatternBySegments(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                            std::size_t TextLength);

// The one shared empty array that packets built in memory hold.
const TSharedBytes& EmptyBytes();

}  // namespace OSCUtils::detail
