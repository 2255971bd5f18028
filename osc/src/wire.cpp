// The OSC 1.0 wire primitives of the first callers: int32, float32 and OSC
// string, written big-endian and padded to 4 bytes, and read back from a
// received datagram at an absolute 32-bit offset, through the read cursor.
#include "internal.h"

#include <bit>
#include <limits>

namespace OSCUtils {

namespace {

// The cursor at Offset in Bytes; EOSCDataError for a negative offset.
TOSCReader At(const TBytes& Bytes, std::int32_t Offset, const char* What) {
    if (Offset < 0) throw EOSCDataError(What);
    return TOSCReader(Bytes.data(), Bytes.size(), static_cast<std::size_t>(Offset));
}

// The offset after a read, which must still be a 32-bit offset.
std::int32_t NextOffset(const TOSCReader& In, const char* What) {
    if (In.Offset() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) throw EOSCDataError(What);
    return static_cast<std::int32_t>(In.Offset());
}

}  // namespace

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
    const std::size_t Length = detail::Utf8Length(Value.data(), Value.size());
    TBytes Result(OSCStringEnd(Length));  // zero-filled: the terminating zeros
    detail::Utf8Encode(Value.data(), Value.size(), Result.data());
    return Result;
}

TBytes ReadOSCString(const TBytes& Bytes, std::int32_t& Offset) {
    TOSCReader In = At(Bytes, Offset, "OSC string at a negative offset");
    const std::string_view Text = In.ReadStringLenient();
    Offset = NextOffset(In, "OSC string offset out of range");
    return TBytes(Text.begin(), Text.end());
}

TBytes ReadOSCInt(const TBytes& Bytes, std::int32_t& Offset) {
    TOSCReader In = At(Bytes, Offset, "OSC value at a negative offset");
    const std::span<const std::uint8_t> P = In.ReadBytes(4);
    const std::int32_t Next = NextOffset(In, "OSC value offset out of range");
    TBytes Result{P[3], P[2], P[1], P[0]};
    Offset = Next;
    return Result;
}

TBytes ReadOSCFloat(const TBytes& Bytes, std::int32_t& Offset) { return ReadOSCInt(Bytes, Offset); }

std::int32_t ReadOSCIntValue(const TBytes& Bytes, std::int32_t& Offset) {
    TOSCReader In = At(Bytes, Offset, "OSC value at a negative offset");
    const std::int32_t Value = In.ReadInt32();
    Offset = NextOffset(In, "OSC value offset out of range");
    return Value;
}

}  // namespace OSCUtils
