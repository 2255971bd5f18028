// The OSC 1.0 wire primitives: int32, float32 and OSC string, written
// big-endian and padded to 4 bytes, and read back from a received datagram at
// an absolute offset.
#include "internal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace OSCUtils {

namespace detail {

std::uint8_t* EncodeStringTo(const std::u16string& Text, std::uint8_t* Out) noexcept {
    std::uint8_t* End = Utf8Encode(Text.data(), Text.size(), Out);
    const std::size_t Written = static_cast<std::size_t>(End - Out);
    // One to four zero bytes.
    for (std::size_t I = Written; I < PaddedStringSize(Written); ++I) *End++ = 0;
    return End;
}

void ThrowDataError(const char* What) { throw EOSCDataError(What); }

}  // namespace detail

TBytes EncodeOSCInt(std::int32_t Value) {
    TBytes Result(4);
    detail::StoreBigEndian32(static_cast<std::uint32_t>(Value), Result.data());
    return Result;
}

TBytes EncodeOSCFloat(float Value) {
    TBytes Result(4);
    detail::StoreBigEndian32(std::bit_cast<std::uint32_t>(Value), Result.data());
    return Result;
}

TBytes EncodeOSCString(const std::u16string& Value) {
    TBytes Result(detail::PaddedStringSize(detail::Utf8Length(Value.data(), Value.size())));
    detail::EncodeStringTo(Value, Result.data());
    return Result;
}

TBytes ReadOSCString(const TBytes& Bytes, std::int32_t& Offset) {
    const detail::TByteSpan Span = detail::ScanOSCString(Bytes, Offset);
    return TBytes(Bytes.begin() + static_cast<std::ptrdiff_t>(Span.Begin),
                  Bytes.begin() + static_cast<std::ptrdiff_t>(Span.End));
}

TBytes ReadOSCInt(const TBytes& Bytes, std::int32_t& Offset) {
    detail::RequireBytes(Bytes, Offset, 4);
    const std::uint8_t* P = Bytes.data() + Offset;
    TBytes Result{P[3], P[2], P[1], P[0]};
    Offset += 4;
    return Result;
}

TBytes ReadOSCFloat(const TBytes& Bytes, std::int32_t& Offset) { return ReadOSCInt(Bytes, Offset); }

std::int32_t ReadOSCIntValue(const TBytes& Bytes, std::int32_t& Offset) {
    detail::RequireBytes(Bytes, Offset, 4);
    const std::uint32_t Value = detail::LoadBigEndian32(Bytes.data() + Offset);
    Offset += 4;
    return static_cast<std::int32_t>(Value);
}

}  // namespace OSCUtils
