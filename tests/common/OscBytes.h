// OSC bytes written out by hand, for tests that compare what the code under
// test sends or shows with bytes that do not come from it.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace oscbytes {

using TBytes = std::vector<std::uint8_t>;

// "23 62 75" or "236275" -> bytes; anything but hex digits is passed over.
inline TBytes Hex(std::string_view Text) {
    TBytes Result;
    int High = -1;
    for (char C : Text) {
        int V;
        if (C >= '0' && C <= '9')
            V = C - '0';
        else if (C >= 'a' && C <= 'f')
            V = C - 'a' + 10;
        else if (C >= 'A' && C <= 'F')
            V = C - 'A' + 10;
        else
            continue;
        if (High < 0) {
            High = V;
        } else {
            Result.push_back(static_cast<std::uint8_t>(High * 16 + V));
            High = -1;
        }
    }
    return Result;
}

// Bytes as upper-case hex pairs separated by blanks ("2F 74").
inline std::string ToHex(const TBytes& Bytes) {
    static const char Digits[] = "0123456789ABCDEF";
    std::string Result;
    for (std::size_t I = 0; I < Bytes.size(); ++I) {
        if (I) Result += ' ';
        Result += Digits[Bytes[I] >> 4];
        Result += Digits[Bytes[I] & 15];
    }
    return Result;
}

inline TBytes Bytes(std::string_view Text) { return TBytes(Text.begin(), Text.end()); }

// An OSC string: the bytes, a zero and zeros up to a multiple of 4.
inline TBytes Str(std::string_view Text) {
    TBytes Result = Bytes(Text);
    do Result.push_back(0);
    while (Result.size() % 4 != 0);
    return Result;
}

inline TBytes Int(std::uint32_t Bits) {
    return {static_cast<std::uint8_t>(Bits >> 24), static_cast<std::uint8_t>(Bits >> 16),
            static_cast<std::uint8_t>(Bits >> 8), static_cast<std::uint8_t>(Bits)};
}

inline TBytes Float(float Value) {
    std::uint32_t Bits;
    std::memcpy(&Bits, &Value, 4);
    return Int(Bits);
}

inline TBytes Cat(std::initializer_list<TBytes> Parts) {
    TBytes Result;
    for (const TBytes& P : Parts) Result.insert(Result.end(), P.begin(), P.end());
    return Result;
}

// A message: address, type-tag string, then the argument bytes as given.
inline TBytes Message(std::string_view Address, std::string_view Tags, std::initializer_list<TBytes> Arguments = {}) {
    TBytes Result = Cat({Str(Address), Str(Tags)});
    for (const TBytes& A : Arguments) Result.insert(Result.end(), A.begin(), A.end());
    return Result;
}

// "#bundle" and a time tag (seconds in the high 32 bits, the fraction in
// the low), then each element with its size word.
inline TBytes Bundle(std::uint64_t TimeTag, std::initializer_list<TBytes> Elements) {
    TBytes Result =
        Cat({Str("#bundle"), Int(static_cast<std::uint32_t>(TimeTag >> 32)), Int(static_cast<std::uint32_t>(TimeTag))});
    for (const TBytes& E : Elements) Result = Cat({Result, Int(static_cast<std::uint32_t>(E.size())), E});
    return Result;
}

// "#bundle" and the time tag "immediately": how every bundle the console
// sends starts; and such a bundle with its elements.
inline TBytes BundleHeader() { return Bundle(1, {}); }
inline TBytes Bundle(std::initializer_list<TBytes> Elements) { return Bundle(1, Elements); }

}  // namespace oscbytes
