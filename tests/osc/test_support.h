// Helpers for the OSC library tests: byte arrays from hex text, shared
// datagrams, and printable forms for failure messages.
#pragma once

#include "OSCUtils.h"
#include "OscBytes.h"

#include <bit>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <initializer_list>

namespace osctest {

using OSCUtils::TBytes;
using OSCUtils::TSharedBytes;

// "2F 74 65" -> {0x2F, 0x74, 0x65}, and back to "2F 74 65".
using oscbytes::Hex;
using oscbytes::ToHex;

inline TSharedBytes Share(TBytes Bytes) { return std::make_shared<const TBytes>(std::move(Bytes)); }

// Concatenation of byte arrays; the bytes of a text.
inline TBytes Join(std::initializer_list<TBytes> Parts) { return oscbytes::Cat(Parts); }
inline TBytes Ascii(std::string_view Text) { return oscbytes::Bytes(Text); }

inline std::u16string U16(std::string_view Ascii) { return std::u16string(Ascii.begin(), Ascii.end()); }

inline std::string Narrow(const std::u16string& Text) { return OSCUtils::Utf16ToUtf8(Text); }

// A datagram in a heap block of exactly its size, so that AddressSanitizer
// reports any read past its end.
inline TSharedBytes ExactShare(const TBytes& Bytes) {
    return std::make_shared<const TBytes>(Bytes.begin(), Bytes.end());
}

// The whole datagram Bytes unpacked from such a block.
inline std::unique_ptr<OSCUtils::TOSCPacket> UnpackExact(const TBytes& Bytes) {
    return OSCUtils::TOSCPacket::Unpack(ExactShare(Bytes), static_cast<std::int64_t>(Bytes.size()));
}

// "#bundle" and its zero byte; a bundle's header with the time tag given in
// hex; a bundle element: its size word, then its bytes.
inline TBytes BundleMarker() { return TBytes{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0}; }
inline TBytes BundleHeader(const char* TimeTag = "00000000 00000001") { return Join({BundleMarker(), Hex(TimeTag)}); }
inline TBytes BundleElement(const TBytes& Bytes) {
    return Join({OSCUtils::EncodeOSCInt(static_cast<std::int32_t>(Bytes.size())), Bytes});
}

// The typed reading of one argument: its tag and, for a tag with a value,
// "=" and the value read through the accessor of its type (int32 and int64
// in decimal; floats, doubles, time tags, characters and colours as their
// bits in hex; MIDI and blobs as their bytes in hex; texts in quotes).
inline std::string ItemText(const OSCUtils::TOSCArgument& A) {
    char Buffer[40];
    const auto Hex32 = [&](std::uint32_t V) {
        std::snprintf(Buffer, sizeof Buffer, "%08X", static_cast<unsigned>(V));
        return std::string(Buffer);
    };
    const auto Hex64 = [&](std::uint64_t V) {
        std::snprintf(Buffer, sizeof Buffer, "%016llX", static_cast<unsigned long long>(V));
        return std::string(Buffer);
    };
    const auto HexBytes = [&](const std::uint8_t* P, std::size_t N) {
        std::string Out;
        for (std::size_t I = 0; I < N; ++I) {
            std::snprintf(Buffer, sizeof Buffer, "%02X", static_cast<unsigned>(P[I]));
            Out += Buffer;
        }
        return Out;
    };
    const std::string Tag(1, A.Tag());
    switch (A.Tag()) {
        case 'i': return Tag + "=" + std::to_string(A.AsInt32());
        case 'h': return Tag + "=" + std::to_string(A.AsInt64());
        case 'f': return Tag + "=" + Hex32(std::bit_cast<std::uint32_t>(A.AsFloat()));
        case 'd': return Tag + "=" + Hex64(std::bit_cast<std::uint64_t>(A.AsDouble()));
        case 't': return Tag + "=" + Hex64(A.AsTimeTag());
        case 's': return Tag + "=\"" + std::string(A.AsString()) + "\"";
        case 'S': return Tag + "=\"" + std::string(A.AsSymbol()) + "\"";
        case 'b': return Tag + "=" + HexBytes(A.AsBlob().data(), A.AsBlob().size());
        case 'c': return Tag + "=" + Hex32(A.AsChar());
        case 'r': return Tag + "=" + Hex32(A.AsColor());
        case 'm': {
            const std::array<std::uint8_t, 4> Midi = A.AsMidi();
            return Tag + "=" + HexBytes(Midi.data(), Midi.size());
        }
        case 'T':
        case 'F': return Tag + "=" + (A.AsBoolean() ? "true" : "false");
        default: return Tag;
    }
}

// Every item of a view as "<depth>:<ItemText>", separated by blanks.
inline std::string ViewText(const OSCUtils::TOSCArguments& View) {
    std::string Out;
    for (const OSCUtils::TOSCArgument& A : View) {
        // Appended piece by piece: GCC 12 warns (-Wrestrict, a false alarm)
        // of "literal" + std::string&& in optimised builds.
        if (!Out.empty()) Out += ' ';
        Out += std::to_string(A.Depth());
        Out += ':';
        Out += ItemText(A);
    }
    return Out;
}

}  // namespace osctest
