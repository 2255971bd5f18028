// Names for the cases of parameterized tests. ctest lists every case under
// its name, and -R, --rerun-failed and the timing history find it again by
// that name, so a name is made from what the case is (its Name member, or
// its value spelled out) and never from its bytes, an address or the order
// of the run: the same on every build and every listing.
//
//   // A table of case structs with a Name member:
//   INSTANTIATE_TEST_SUITE_P(Types, TypeTable, ::testing::ValuesIn(kCases), testnames::TCaseName());
//   // Plain values (numbers, texts) named by the value: localhost, 127_0_0_1
//   INSTANTIATE_TEST_SUITE_P(Hosts, HostTest, ::testing::Values("localhost", "127.0.0.1"),
//                            testnames::TValueName());
//   // Anything else, named by a function of the case:
//   INSTANTIATE_TEST_SUITE_P(Sizes, SizeTest, ::testing::Values(TSizeCase{8192, true}),
//                            testnames::NameBy([](const TSizeCase& C) { return "Size" + testnames::NamePart(C.Size);
//                            }));
//
// GoogleTest accepts letters, digits and '_' in a name, and stops the
// program (and so the test listing of the build) on a name that is empty,
// holds anything else, or is given twice in one instantiation.
#pragma once

#include "oscutils/Utf8.h"

#include <gtest/gtest.h>

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace testnames {

namespace detail {

inline bool IsAsciiLetter(char32_t C) { return (C >= U'a' && C <= U'z') || (C >= U'A' && C <= U'Z'); }
inline bool IsAsciiDigit(char32_t C) { return C >= U'0' && C <= U'9'; }

// One character of a name part; Previous and Next are its neighbours in the
// text (0 at either end).
inline void AppendNamed(std::string& Out, char32_t C, char32_t Previous, char32_t Next) {
    if (IsAsciiLetter(C) || IsAsciiDigit(C) || C == U'_') {
        Out += static_cast<char>(C);
        return;
    }
    switch (C) {
        case U'-':
            // A hyphen inside a word, as in no-such-host; anywhere else a sign.
            Out += IsAsciiLetter(Previous) && IsAsciiLetter(Next) ? "_" : "Minus";
            return;
        case U'.': Out += '_'; return;
        case U'+': Out += "Plus"; return;
        case U'$': Out += "Dollar"; return;
        case U',': Out += "Comma"; return;
        case U':': Out += "Colon"; return;
        case U' ': Out += "Space"; return;
        default: break;
    }
    if (C < 0x80) {
        Out += '_';
        return;
    }
    // Beyond ASCII: the code point, U2212, and a '_' before a letter or digit
    // that follows so that the code ends where it is read to end.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string Code;
    for (char32_t V = C; V != 0 || Code.size() < 4; V >>= 4) Code.insert(Code.begin(), kHex[V & 0xF]);
    Out += 'U';
    Out += Code;
    if (IsAsciiLetter(Next) || IsAsciiDigit(Next)) Out += '_';
}

inline std::string NameOfCodePoints(std::u32string_view Text) {
    if (Text.empty()) return "Empty";
    std::string Out;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        AppendNamed(Out, Text[I], I > 0 ? Text[I - 1] : 0, I + 1 < Text.size() ? Text[I + 1] : 0);
    }
    return Out;
}

// UTF-8 to code points (the library's decoder); a byte that does not begin
// a well-formed sequence stands for the code point of its own value (0x80 to
// 0xFF).
inline std::u32string DecodeUtf8(std::string_view Text) {
    std::u32string Out;
    for (std::size_t I = 0; I < Text.size();) {
        const OSCUtils::TUtf8Char C = OSCUtils::DecodeUtf8(Text, I);
        if (C.Valid) {
            Out += C.Code;
            I += C.Length;
        } else {
            Out += static_cast<char32_t>(static_cast<unsigned char>(Text[I]));
            ++I;
        }
    }
    return Out;
}

// UTF-16 to code points; a lone surrogate stands for itself.
inline std::u32string DecodeUtf16(std::u16string_view Text) {
    std::u32string Out;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        const char16_t Unit = Text[I];
        if (Unit >= 0xD800 && Unit < 0xDC00 && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] < 0xE000) {
            Out += static_cast<char32_t>(0x10000 + ((Unit - 0xD800) << 10) + (Text[I + 1] - 0xDC00));
            ++I;
        } else {
            Out += Unit;
        }
    }
    return Out;
}

}  // namespace detail

// A value as a part of a test name. Letters, digits and '_' stay; '.' is '_',
// and so is a hyphen between two letters; a '-' anywhere else is Minus, and
// '+', '$', ',', ':' and ' ' are Plus, Dollar, Comma, Colon and Space; any
// other ASCII mark is '_'; a character beyond ASCII is its code point
// (U2212). The empty text is Empty.
//   "127.0.0.1" -> 127_0_0_1   "-1" -> Minus1   "$1F90" -> Dollar1F90
//   "no-such-host.invalid" -> no_such_host_invalid   u"1\u066B5" -> 1U066B_5
inline std::string NamePart(std::string_view Utf8) { return detail::NameOfCodePoints(detail::DecodeUtf8(Utf8)); }
inline std::string NamePart(const char* Utf8) { return NamePart(std::string_view(Utf8)); }
inline std::string NamePart(const std::string& Utf8) { return NamePart(std::string_view(Utf8)); }
inline std::string NamePart(std::u16string_view Utf16) { return detail::NameOfCodePoints(detail::DecodeUtf16(Utf16)); }
inline std::string NamePart(const std::u16string& Utf16) { return NamePart(std::u16string_view(Utf16)); }

// A whole number in decimal: 8192, Minus2147483648.
template <std::integral TNumber>
requires(!std::same_as<TNumber, bool> && !std::same_as<TNumber, char> && !std::same_as<TNumber, char8_t> &&
         !std::same_as<TNumber, char16_t> && !std::same_as<TNumber, char32_t> &&
         !std::same_as<TNumber, wchar_t>) std::string NamePart(TNumber Value) {
    return NamePart(std::to_string(Value));
}

// Names each case of a table after its Name member (a const char*, a
// std::string or a std::string_view that is already a valid name).
struct TCaseName {
    template <class TCase>
    std::string operator()(const ::testing::TestParamInfo<TCase>& Info) const {
        return std::string(Info.param.Name);
    }
};

// Names each parameter, a number or a text, by NamePart of its value.
struct TValueName {
    template <class TValue>
    std::string operator()(const ::testing::TestParamInfo<TValue>& Info) const {
        return NamePart(Info.param);
    }
};

// Names each parameter by a function of it that returns the name (use
// NamePart for the values in it).
template <class TFunction>
struct TNameBy {
    TFunction Name;
    template <class TParam>
    std::string operator()(const ::testing::TestParamInfo<TParam>& Info) const {
        return std::string(Name(Info.param));
    }
};

template <class TFunction>
TNameBy<TFunction> NameBy(TFunction Name) {
    return TNameBy<TFunction>{std::move(Name)};
}

}  // namespace testnames
