// The one read cursor under every reader of OSC bytes (the packet views, the
// typed argument view, the packet objects, osctool's printers, the
// benchmarks' checks), and the one definition of the argument layout: how
// many bytes the value of each type tag takes.
//
//   TOSCReader In(Datagram);                 // a span, or pointer and end
//   std::string_view Address = In.ReadString();
//   std::int32_t Count = In.ReadInt32();
//
// Every read checks its bounds and raises EOSCDataError when the value does
// not lie whole before the cursor's end; nothing is ever read past it.
// Offsets count from the first byte of the data the cursor was made over (a
// whole datagram), so the 4-byte padding after a string's zero byte is
// computed on the absolute index, as the packet objects have always read
// strings; a blob's padding follows its size (its bytes are padded to a
// multiple of 4), as liblo and oscpack read it. The two agree wherever a
// value starts at a multiple of 4, as every value of a well-formed packet
// does. The end can lie before the end of the data (the end of one bundle
// element).
#pragma once

#include "oscutils/Basics.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace OSCUtils {

// ---------------------------------------------------------------------------
// The argument layout.

// What the value of one type tag takes on the wire.
enum class TOSCValueLayout : std::uint8_t {
    None,    // T F N I [ ] and every tag that OSC does not define: no bytes
    Word4,   // i f c r m: 4 bytes
    Word8,   // h d t: 8 bytes
    String,  // s S: the text, 1 to 4 zero bytes, a multiple of 4 in all
    Blob,    // b: an int32 size, the bytes, zeros up to a multiple of 4
};

namespace detail {

// The layout of every tag byte, looked up rather than branched on: the
// readers of every argument view go through it. Internal linkage, so that
// position-independent code reads it directly.
constexpr auto kValueLayouts = [] {
    std::array<TOSCValueLayout, 256> Layouts{};  // all None
    for (const char Tag : {'i', 'f', 'c', 'r', 'm'}) Layouts[static_cast<unsigned char>(Tag)] = TOSCValueLayout::Word4;
    for (const char Tag : {'h', 'd', 't'}) Layouts[static_cast<unsigned char>(Tag)] = TOSCValueLayout::Word8;
    for (const char Tag : {'s', 'S'}) Layouts[static_cast<unsigned char>(Tag)] = TOSCValueLayout::String;
    Layouts[static_cast<unsigned char>('b')] = TOSCValueLayout::Blob;
    return Layouts;
}();

}  // namespace detail

constexpr TOSCValueLayout ValueLayout(char Tag) noexcept {
    return detail::kValueLayouts[static_cast<unsigned char>(Tag)];
}

// The bytes of a value of fixed size (None, Word4, Word8): 0, 4 or 8.
constexpr std::size_t FixedValueSize(TOSCValueLayout Layout) noexcept {
    return Layout == TOSCValueLayout::Word4 ? 4 : Layout == TOSCValueLayout::Word8 ? 8 : 0;
}

// The tags that OSC 1.0 and 1.1 define.
inline constexpr std::string_view kOSCKnownTags = "ifsbhdtScrmTFNI[]";

// The end of the OSC string whose text ends (at its first zero byte) at the
// absolute index End: the next multiple of 4 strictly above End.
constexpr std::size_t OSCStringEnd(std::size_t End) noexcept { return End - End % 4 + 4; }
// N rounded up to a multiple of 4: a blob's bytes with their padding.
constexpr std::size_t OSCPadded(std::size_t N) noexcept { return (N + 3) & ~std::size_t{3}; }

namespace detail {

// Big-endian words; the caller has checked the bounds.
inline std::uint32_t LoadBigEndian32(const std::uint8_t* P) noexcept {
    std::uint32_t Word;
    std::memcpy(&Word, P, 4);
    if constexpr (std::endian::native == std::endian::little) Word = __builtin_bswap32(Word);
    return Word;
}
inline std::uint64_t LoadBigEndian64(const std::uint8_t* P) noexcept {
    return (std::uint64_t{LoadBigEndian32(P)} << 32) | LoadBigEndian32(P + 4);
}

// The index of the first zero byte in Data[Begin, End), or End when there is
// none. OSC strings are mostly short: the first 32 bytes are looked at eight
// at a time, a longer string goes to memchr.
inline std::size_t FindZero(const std::uint8_t* Data, std::size_t Begin, std::size_t End) noexcept {
    std::size_t I = Begin;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighs = 0x8080808080808080u;
        const std::size_t Near = End - Begin < 32 ? End : Begin + 32;
        for (; I + 8 <= Near; I += 8) {
            std::uint64_t Word;
            std::memcpy(&Word, Data + I, 8);
            // The lowest flagged byte is the first zero byte: a flag above a
            // zero byte can be false, one below it cannot.
            const std::uint64_t Zeros = (Word - kOnes) & ~Word & kHighs;
            if (Zeros != 0) return I + static_cast<std::size_t>(std::countr_zero(Zeros)) / 8;
        }
        if (I + 8 <= End) {
            const void* Zero = std::memchr(Data + I, 0, End - I);
            return Zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(Zero) - Data) : End;
        }
    }
    while (I < End && Data[I] != 0) ++I;
    return I;
}

// Kept out of line, so that the checks inline small.
[[noreturn]] void ThrowDataError(const char* What);

}  // namespace detail

// ---------------------------------------------------------------------------
// The cursor.

class TOSCReader {
public:
    constexpr TOSCReader() noexcept = default;
    // Reads Data[Offset, End).
    constexpr TOSCReader(const std::uint8_t* Data, std::size_t End, std::size_t Offset = 0) noexcept
        : FData(Data), FEnd(End), FOffset(Offset) {}
    constexpr explicit TOSCReader(std::span<const std::uint8_t> Data, std::size_t Offset = 0) noexcept
        : FData(Data.data()), FEnd(Data.size()), FOffset(Offset) {}

    const std::uint8_t* Data() const noexcept { return FData; }
    std::size_t End() const noexcept { return FEnd; }
    // Where the next read begins. After a lenient string that ran to the end,
    // it can lie past End.
    std::size_t Offset() const noexcept { return FOffset; }
    void Seek(std::size_t Offset) noexcept { FOffset = Offset; }
    std::size_t Remaining() const noexcept { return FOffset < FEnd ? FEnd - FOffset : 0; }
    bool AtEnd() const noexcept { return FOffset >= FEnd; }

    // N bytes as they are; EOSCDataError unless N bytes remain.
    std::span<const std::uint8_t> ReadBytes(std::size_t N) {
        Require(N, "OSC value runs past the end of the data");
        const std::span<const std::uint8_t> Bytes{FData + FOffset, N};
        FOffset += N;
        return Bytes;
    }
    std::uint32_t ReadWord32() {
        Require(4, "OSC value runs past the end of the data");
        const std::uint32_t Word = detail::LoadBigEndian32(FData + FOffset);
        FOffset += 4;
        return Word;
    }
    std::uint64_t ReadWord64() {
        Require(8, "OSC value runs past the end of the data");
        const std::uint64_t Word = detail::LoadBigEndian64(FData + FOffset);
        FOffset += 8;
        return Word;
    }
    std::int32_t ReadInt32() { return static_cast<std::int32_t>(ReadWord32()); }
    std::int64_t ReadInt64() { return static_cast<std::int64_t>(ReadWord64()); }
    float ReadFloat() { return std::bit_cast<float>(ReadWord32()); }
    double ReadDouble() { return std::bit_cast<double>(ReadWord64()); }
    TOSCTimeTag ReadTimeTag() { return ReadWord64(); }

    // An OSC string: its bytes up to the first zero byte, which must lie
    // before the end together with the padding after it.
    std::string_view ReadString() {
        const std::size_t Begin = FOffset;
        const std::size_t Zero = Begin < FEnd ? detail::FindZero(FData, Begin, FEnd) : FEnd;
        const std::size_t Next = OSCStringEnd(Zero);
        if (Zero >= FEnd || Next > FEnd) detail::ThrowDataError("OSC string runs past the end of the data");
        FOffset = Next;
        return {reinterpret_cast<const char*>(FData) + Begin, Zero - Begin};
    }
    // An OSC string read the lenient way of the oldest OSC readers: without
    // a zero byte it runs to the end, and its padding may pass the end. The
    // offset moves to the next multiple of 4 above the zero byte (or the
    // end); at or past the end the string is empty. Never fails.
    std::string_view ReadStringLenient() noexcept {
        const std::size_t Begin = FOffset;
        const std::size_t Zero = Begin < FEnd ? detail::FindZero(FData, Begin, FEnd) : Begin;
        FOffset = OSCStringEnd(Zero);
        return Begin < FEnd ? std::string_view{reinterpret_cast<const char*>(FData) + Begin, Zero - Begin}
                            : std::string_view{};
    }
    // A blob: the int32 size, the bytes and their padding, all before the
    // end; EOSCDataError for a negative size too.
    std::span<const std::uint8_t> ReadBlob() { return Blob(true); }

    // The value of an argument with tag Tag (the layout above): the bytes of
    // a number, a text without its zero bytes, a blob without its size word
    // and padding, nothing for a tag without a value. The cursor moves past
    // the whole field. Strict: strings and blobs lie whole, padding
    // included, before the end.
    std::span<const std::uint8_t> ReadValue(char Tag) { return Value<true>(Tag); }
    // The same by the lenient rules of TOSCMessage::Decode: a string may run
    // to the end without a zero byte, and the padding of a string or blob
    // may pass the end; numbers and a blob's bytes must still lie inside.
    std::span<const std::uint8_t> ReadValueLenient(char Tag) { return Value<false>(Tag); }
    // The same without any check, for bytes that ReadValue or
    // ReadValueLenient has accepted before: it never fails and, on such
    // bytes, never reads past the end (a lenient string at or past the end
    // is empty there).
    std::span<const std::uint8_t> ReadValueUnchecked(char Tag) noexcept {
        const std::uint8_t* const P = FData + FOffset;
        const TOSCValueLayout Layout = ValueLayout(Tag);
        if (Layout == TOSCValueLayout::String) {
            if (FOffset >= FEnd) {
                FOffset = OSCStringEnd(FOffset);
                return {FData + FEnd, 0};
            }
            const std::size_t Begin = FOffset;
            const std::size_t Zero = detail::FindZero(FData, Begin, FEnd);
            FOffset = OSCStringEnd(Zero);
            return {P, Zero - Begin};
        }
        if (Layout == TOSCValueLayout::Blob) {
            const std::size_t Size = detail::LoadBigEndian32(P);
            FOffset += 4 + OSCPadded(Size);
            return {P + 4, Size};
        }
        if (Layout == TOSCValueLayout::None) return {FData + (FOffset < FEnd ? FOffset : FEnd), 0};
        const std::size_t Size = FixedValueSize(Layout);
        FOffset += Size;
        return {P, Size};
    }

private:
    void Require(std::size_t N, const char* What) const {
        if (FOffset > FEnd || FEnd - FOffset < N) detail::ThrowDataError(What);
    }
    std::span<const std::uint8_t> Blob(bool Strict) {
        const auto Size = static_cast<std::int32_t>(ReadWord32());
        if (Size < 0) detail::ThrowDataError("OSC blob with a negative size");
        const auto Length = static_cast<std::size_t>(Size);
        if (Strict) Require(OSCPadded(Length), "OSC blob runs past the end of the data");
        const std::span<const std::uint8_t> Bytes = ReadBytes(Length);
        FOffset += OSCPadded(Length) - Length;
        return Bytes;
    }
    template <bool Strict>
    std::span<const std::uint8_t> Value(char Tag) {
        const TOSCValueLayout Layout = ValueLayout(Tag);
        if (Layout == TOSCValueLayout::String) {
            const std::string_view Text = Strict ? ReadString() : ReadStringLenient();
            return {reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()};
        }
        if (Layout == TOSCValueLayout::Blob) return Blob(Strict);
        // A tag without a value reads nothing, wherever the cursor stands.
        if (Layout == TOSCValueLayout::None) return {FData + (FOffset < FEnd ? FOffset : FEnd), 0};
        return ReadBytes(FixedValueSize(Layout));
    }

    const std::uint8_t* FData = nullptr;
    std::size_t FEnd = 0;
    std::size_t FOffset = 0;
};

}  // namespace OSCUtils
