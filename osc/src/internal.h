// Helpers shared by the sources of the library; not installed.
#pragma once

#include "OSCUtils.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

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
inline TByteSpan ScanOSCString(const TBytes& Bytes, std::int32_t& Offset);

// Raises EOSCDataError unless Size bytes lie at Offset inside Bytes.
inline void RequireBytes(const TBytes& Bytes, std::int32_t Offset, std::int64_t Size);

// The errors of the two above, kept out of their inlined bodies.
[[noreturn]] void ThrowDataError(const char* What);

// LoadBigEndian32 is in oscutils/detail/ArgumentsInline.h, which the view's
// inline accessors share.
inline std::uint8_t* StoreBigEndian32(std::uint32_t Value, std::uint8_t* Out) noexcept {
    Out[0] = static_cast<std::uint8_t>(Value >> 24);
    Out[1] = static_cast<std::uint8_t>(Value >> 16);
    Out[2] = static_cast<std::uint8_t>(Value >> 8);
    Out[3] = static_cast<std::uint8_t>(Value);
    return Out + 4;
}

// Bytes as US-ASCII text: a byte above 127 becomes U+FFFD. The second form
// writes into Text, which keeps its storage when the text fits.
std::u16string AsciiDecode(const std::uint8_t* Data, std::size_t Length);
void AsciiDecodeInto(std::u16string& Text, const std::uint8_t* Data, std::size_t Length);

// The OSC address pattern matcher: the quick walk (match_quick.cpp), and the
// segment search (match_segments.cpp) when the quick walk gives up.
bool MatchPattern(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text, std::size_t TextLength);
// Its two halves on their own, for tests: the quick walk answers 1 or 0, or
// -1 when it gives up; the segment search decides every input.
int QuickMatchPattern(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text, std::size_t TextLength);
bool MatchPatternBySegments(const char16_t* Pattern, std::size_t PatternLength, const char16_t* Text,
                            std::size_t TextLength);

// The one shared empty array that packets built in memory hold.
const TSharedBytes& EmptyBytes();

// Whether memory is kept for reuse (TThreadSpares). Under AddressSanitizer it
// is not, so that memory used after it was freed is still reported.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kKeepSpares = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kKeepSpares = false;
#else
inline constexpr bool kKeepSpares = true;
#endif
#else
inline constexpr bool kKeepSpares = true;
#endif

// Up to Capacity items of type T kept per thread for reuse: packet blocks and
// argument byte arrays are made and dropped in numbers for every datagram.
// Release gives back what an item holds when the thread ends. The list is
// trivially destructible, so that it stays usable until the thread is gone,
// even from destructors that run after its owner's: once the owner has
// emptied it, nothing more is kept.
template <class T, std::size_t Capacity, void (*Release)(T&) noexcept>
class TThreadSpares {
public:
    // Moves a kept item into Out; false when none is kept.
    static bool Take(T& Out) noexcept {
        if (!kKeepSpares || State.Count == 0) return false;
        T* Slot = At(--State.Count);
        Out = std::move(*Slot);
        Slot->~T();
        return true;
    }
    // Keeps Item (moved from); false when the list is full or closed.
    static bool Give(T& Item) noexcept {
        if (!kKeepSpares || State.Count == Capacity || State.Closed) return false;
        if (!State.Armed) {
            // The first use of the owner in this thread arms its destructor.
            State.Armed = true;
            Owner.Armed = true;
        }
        ::new (static_cast<void*>(At(State.Count))) T(std::move(Item));
        ++State.Count;
        return true;
    }

private:
    struct TState {
        alignas(T) unsigned char Slots[Capacity][sizeof(T)];
        std::size_t Count;
        bool Armed;
        bool Closed;
    };
    struct TOwner {
        bool Armed = false;
        ~TOwner() {
            State.Closed = true;
            while (State.Count != 0) {
                T* Slot = At(--State.Count);
                Release(*Slot);
                Slot->~T();
            }
        }
    };
    static T* At(std::size_t I) noexcept { return std::launder(reinterpret_cast<T*>(State.Slots[I])); }

    static inline thread_local constinit TState State{};
    static inline thread_local TOwner Owner;
};

// The index of the first zero byte in Data[Begin, Size), or Size when there
// is none. OSC strings are mostly short: the first 32 bytes are looked at
// eight at a time, a longer string goes to memchr.
inline std::size_t FindZero(const std::uint8_t* Data, std::size_t Begin, std::size_t Size) noexcept {
    std::size_t I = Begin;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighs = 0x8080808080808080u;
        const std::size_t Near = Size - Begin < 32 ? Size : Begin + 32;
        for (; I + 8 <= Near; I += 8) {
            std::uint64_t Word;
            std::memcpy(&Word, Data + I, 8);
            // The lowest flagged byte is the first zero byte: a flag above a
            // zero byte can be false, one below it cannot.
            const std::uint64_t Zeros = (Word - kOnes) & ~Word & kHighs;
            if (Zeros != 0) return I + static_cast<std::size_t>(std::countr_zero(Zeros)) / 8;
        }
        if (I + 8 <= Size) {
            const void* Zero = std::memchr(Data + I, 0, Size - I);
            return Zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(Zero) - Data) : Size;
        }
    }
    while (I < Size && Data[I] != 0) ++I;
    return I;
}

inline TByteSpan ScanOSCString(const TBytes& Bytes, std::int32_t& Offset) {
    if (Offset < 0) ThrowDataError("OSC string at a negative offset");
    const std::size_t Size = Bytes.size();
    const std::size_t Begin = static_cast<std::size_t>(Offset);
    const std::size_t End = Begin < Size ? FindZero(Bytes.data(), Begin, Size) : Begin;
    const std::size_t Next = PaddedStringSize(End);
    if (Next > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        ThrowDataError("OSC string offset out of range");
    Offset = static_cast<std::int32_t>(Next);
    return {Begin, End};
}

inline void RequireBytes(const TBytes& Bytes, std::int32_t Offset, std::int64_t Size) {
    if (Offset < 0) ThrowDataError("OSC value at a negative offset");
    const std::int64_t End = static_cast<std::int64_t>(Offset) + Size;
    if (End > static_cast<std::int64_t>(Bytes.size())) ThrowDataError("OSC value runs past the end of the data");
    // The offset after the value must still be a 32-bit offset.
    if (End > std::numeric_limits<std::int32_t>::max()) ThrowDataError("OSC value offset out of range");
}

// Where the value of one argument lies: the argument with tag Tag whose
// field begins at Offset in Data[0, Size). Returns the value's bytes (a text
// without its zero bytes, a blob without its size word and padding, nothing
// for a tag without a value) and moves Offset past the whole field. This is
// the one definition of the argument layout, for Decode and for
// TOSCArguments.
//
// Both modes raise EOSCDataError when a number or a blob's bytes run past
// the end of the data, for a negative blob size, and when the next offset
// would leave the 32-bit range. Lenient (Decode) lets a string run to the
// end of the data when it has no zero byte and lets the padding after a
// string or blob pass the end; Strict (TOSCArguments) requires the zero byte
// and the padding inside the data too.
enum class TLayout { Lenient, Strict };

template <TLayout Mode>
inline TByteSpan ValueField(char Tag, const std::uint8_t* Data, std::size_t Size, std::size_t& Offset) {
    constexpr std::size_t kMaxOffset = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    const auto Fixed = [&](std::size_t Length) -> TByteSpan {
        if (Offset > Size || Size - Offset < Length) ThrowDataError("OSC value runs past the end of the data");
        if (Offset + Length > kMaxOffset) ThrowDataError("OSC value offset out of range");
        const TByteSpan Span{Offset, Offset + Length};
        Offset += Length;
        return Span;
    };
    switch (Tag) {
        case 's':
        case 'S': {
            const std::size_t End = Offset < Size ? FindZero(Data, Offset, Size) : Offset;
            const std::size_t Next = PaddedStringSize(End);
            if (Mode == TLayout::Strict && (End >= Size || Next > Size))
                ThrowDataError("OSC string runs past the end of the data");
            if (Next > kMaxOffset) ThrowDataError("OSC string offset out of range");
            const TByteSpan Span{Offset, End};
            Offset = Next;
            return Span;
        }
        case 'i':
        case 'f':
        case 'c':
        case 'r':
        case 'm': return Fixed(4);
        case 'h':
        case 't':
        case 'd': return Fixed(8);
        case 'b': {
            const TByteSpan SizeWord = Fixed(4);
            const auto Length = static_cast<std::int32_t>(LoadBigEndian32(Data + SizeWord.Begin));
            if (Length < 0) ThrowDataError("OSC blob with a negative size");
            const std::size_t Padded = (static_cast<std::size_t>(Length) + 3) & ~std::size_t{3};
            if (Mode == TLayout::Strict && (Offset > Size || Size - Offset < Padded))
                ThrowDataError("OSC blob runs past the end of the data");
            const TByteSpan Span = Fixed(static_cast<std::size_t>(Length));
            if (Span.Begin + Padded > kMaxOffset) ThrowDataError("OSC blob offset out of range");
            Offset = Span.Begin + Padded;
            return Span;
        }
        default:  // T F N I [ ] and tags that OSC does not define
            return {Offset, Offset};
    }
}

}  // namespace OSCUtils::detail
