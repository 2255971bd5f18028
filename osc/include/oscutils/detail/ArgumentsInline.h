// The inline parts of TOSCArgument and TOSCArguments (OSCUtils.h): the
// accessors' reading of the bytes, and the reading of an argument that the
// view has already checked. An implementation detail, not an interface.
#pragma once

#include <cstdint>
#include <string>

namespace OSCUtils {

namespace detail {

// Reads the big-endian 32-bit word at P; the caller has checked bounds.
inline std::uint32_t LoadBigEndian32(const std::uint8_t* P) noexcept {
    return (std::uint32_t{P[0]} << 24) | (std::uint32_t{P[1]} << 16) | (std::uint32_t{P[2]} << 8) | std::uint32_t{P[3]};
}

}  // namespace detail

inline std::uint32_t TOSCArgument::Word32(char Want, const char* Name) const {
    if (FTag != Want) WrongType(Name);
    return detail::LoadBigEndian32(FValue);
}

inline std::uint64_t TOSCArgument::Word64(char Want, const char* Name) const {
    if (FTag != Want) WrongType(Name);
    return (std::uint64_t{detail::LoadBigEndian32(FValue)} << 32) | detail::LoadBigEndian32(FValue + 4);
}

inline std::string_view TOSCArgument::Text(char Want, const char* Name) const {
    if (FTag != Want) WrongType(Name);
    return {reinterpret_cast<const char*>(FValue), FSize};
}

inline void TOSCArguments::ReadChecked(std::size_t Tag, std::size_t& Offset, int& Depth,
                                       TOSCArgument& Item) const noexcept {
    const char Kind = static_cast<char>(FData[Tag]);
    const std::uint8_t* Value = FData + Offset;
    std::size_t Size = 0, Field = 0;
    Item.FDepth = Depth;
    switch (Kind) {
        case 'i':
        case 'f':
        case 'c':
        case 'r':
        case 'm': Size = Field = 4; break;
        case 'h':
        case 't':
        case 'd': Size = Field = 8; break;
        case 's':
        case 'S':
            Size = std::char_traits<char>::length(reinterpret_cast<const char*>(Value));
            Field = (Size & ~std::size_t{3}) + 4;
            break;
        case 'b':
            Size = detail::LoadBigEndian32(Value);
            Value += 4;
            Field = 4 + ((Size + 3) & ~std::size_t{3});
            break;
        case '[': Item.FDepth = Depth++; break;
        case ']': Item.FDepth = --Depth; break;
        default: break;
    }
    Item.FTag = Kind;
    Item.FValue = Value;
    Item.FSize = static_cast<std::uint32_t>(Size);
    Offset += Field;
}

}  // namespace OSCUtils
