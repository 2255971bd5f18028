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
    const std::size_t Field = PaddedStringSize(Written);
    std::memset(End, 0, Field - Written);
    return Out + Field;
}

TByteSpan ScanOSCString(const TBytes& Bytes, std::int32_t& Offset) {
    if (Offset < 0) throw EOSCDataError("OSC string at a negative offset");
    const std::size_t Size = Bytes.size();
    const std::size_t Begin = static_cast<std::size_t>(Offset);
    std::size_t End = Begin;
    if (Begin < Size) {
        // OSC strings are mostly short: the first bytes are looked at
        // directly, a longer string goes to memchr.
        const std::uint8_t* const Data = Bytes.data();
        const std::size_t Near = std::min(Size, Begin + 16);
        while (End < Near && Data[End] != 0) ++End;
        if (End == Near && End < Size) {
            const void* Zero = std::memchr(Data + End, 0, Size - End);
            End = Zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(Zero) - Data) : Size;
        }
    }
    const std::size_t Next = PaddedStringSize(End);
    if (Next > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw EOSCDataError("OSC string offset out of range");
    Offset = static_cast<std::int32_t>(Next);
    return {Begin, End};
}

void RequireBytes(const TBytes& Bytes, std::int32_t Offset, std::int64_t Size) {
    if (Offset < 0) throw EOSCDataError("OSC value at a negative offset");
    const std::int64_t End = static_cast<std::int64_t>(Offset) + Size;
    if (End > static_cast<std::int64_t>(Bytes.size()))
        throw EOSCDataError("OSC value runs past the end of the data");
    // The offset after the value must still be a 32-bit offset.
    if (End > std::numeric_limits<std::int32_t>::max())
        throw EOSCDataError("OSC value offset out of range");
}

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
