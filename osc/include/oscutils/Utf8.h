// The one UTF-8 decoder of the project: a single character at a time, with
// every check that UTF-8 makes (no overlong forms, no surrogates, nothing
// past U+10FFFF, no missing continuation bytes). Utf8ToUtf16, osctool's
// quoting and parsing and the console's locale all decode through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace OSCUtils {

// One decoded character. For valid UTF-8, Code is the character and Length
// its 1 to 4 bytes. For invalid bytes Valid is false and Length is the
// length of the maximal subpart of a sequence that was cut short or broken
// (1 to 3 bytes), which a reader replaces by one U+FFFD and skips.
struct TUtf8Char {
    char32_t Code = 0;
    std::uint8_t Length = 0;
    bool Valid = false;
};

// Decodes the character that begins at P; End is just past the last byte
// (P < End).
constexpr TUtf8Char DecodeUtf8(const std::uint8_t* P, const std::uint8_t* End) noexcept {
    const std::uint8_t B0 = P[0];
    if (B0 < 0x80) return {B0, 1, true};
    // Continuation bytes needed, and the range of the first of them, which
    // rules out overlong forms, surrogates and codes past U+10FFFF.
    int Needed;
    std::uint8_t Low = 0x80, High = 0xBF;
    char32_t Code;
    if (B0 >= 0xC2 && B0 <= 0xDF) {
        Needed = 1;
        Code = B0 & 0x1Fu;
    } else if (B0 >= 0xE0 && B0 <= 0xEF) {
        Needed = 2;
        Code = B0 & 0x0Fu;
        if (B0 == 0xE0) Low = 0xA0;
        if (B0 == 0xED) High = 0x9F;
    } else if (B0 >= 0xF0 && B0 <= 0xF4) {
        Needed = 3;
        Code = B0 & 0x07u;
        if (B0 == 0xF0) Low = 0x90;
        if (B0 == 0xF4) High = 0x8F;
    } else {
        return {0, 1, false};
    }
    std::uint8_t Length = 1;
    for (int K = 0; K < Needed; ++K, ++Length) {
        if (P + Length >= End || P[Length] < Low || P[Length] > High) return {0, Length, false};
        Code = (Code << 6) | (P[Length] & 0x3Fu);
        Low = 0x80;
        High = 0xBF;
    }
    return {Code, Length, true};
}

inline TUtf8Char DecodeUtf8(std::string_view Text, std::size_t At) noexcept {
    const auto* Begin = reinterpret_cast<const std::uint8_t*>(Text.data());
    return DecodeUtf8(Begin + At, Begin + Text.size());
}

// Whether Text is valid UTF-8 from end to end.
inline bool IsValidUtf8(std::string_view Text) noexcept {
    for (std::size_t I = 0; I < Text.size();) {
        if (static_cast<unsigned char>(Text[I]) < 0x80) {
            ++I;
            continue;
        }
        const TUtf8Char C = DecodeUtf8(Text, I);
        if (!C.Valid) return false;
        I += C.Length;
    }
    return true;
}

}  // namespace OSCUtils
