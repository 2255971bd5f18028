// Helpers for the OSC library tests: byte arrays from hex text, shared
// datagrams, and printable forms for failure messages.
#pragma once

#include "OSCUtils.h"

#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <iomanip>
#include <initializer_list>

namespace osctest {

using OSCUtils::TBytes;
using OSCUtils::TSharedBytes;

// "2F 74 65" -> {0x2F, 0x74, 0x65}; blanks are ignored.
inline TBytes Hex(std::string_view Text) {
    TBytes Out;
    int High = -1;
    for (char C : Text) {
        if (std::isspace(static_cast<unsigned char>(C))) continue;
        const int V = std::isdigit(static_cast<unsigned char>(C)) ? C - '0'
                                                                  : std::tolower(C) - 'a' + 10;
        if (High < 0) {
            High = V;
        } else {
            Out.push_back(static_cast<std::uint8_t>(High * 16 + V));
            High = -1;
        }
    }
    return Out;
}

inline std::string ToHex(const TBytes& Bytes) {
    std::ostringstream Out;
    for (std::size_t I = 0; I < Bytes.size(); ++I)
        Out << (I ? " " : "") << std::uppercase << std::hex << std::setw(2) << std::setfill('0')
            << int{Bytes[I]};
    return Out.str();
}

inline TSharedBytes Share(TBytes Bytes) { return std::make_shared<const TBytes>(std::move(Bytes)); }

// Concatenation of byte arrays.
inline TBytes Join(std::initializer_list<TBytes> Parts) {
    TBytes Out;
    for (const TBytes& Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
    return Out;
}

inline TBytes Ascii(std::string_view Text) { return TBytes(Text.begin(), Text.end()); }

inline std::u16string U16(std::string_view Ascii) { return std::u16string(Ascii.begin(), Ascii.end()); }

inline std::string Narrow(const std::u16string& Text) { return OSCUtils::Utf16ToUtf8(Text); }

}  // namespace osctest
