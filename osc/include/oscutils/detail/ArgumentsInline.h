// The inline parts of TOSCArgument and TOSCArguments (OSCUtils.h): the
// accessors' reading of the bytes, and the reading of an argument that the
// view has already checked. An implementation detail, not an interface.
#pragma once

#include <string>

namespace OSCUtils {

inline std::uint32_t TOSCArgument::Word32(char Want, const char* Name) const {
    if (FTag != Want) WrongType(Name);
    return (std::uint32_t{FValue[0]} << 24) | (std::uint32_t{FValue[1]} << 16) | (std::uint32_t{FValue[2]} << 8) |
           std::uint32_t{FValue[3]};
}

inline std::uint64_t TOSCArgument::Word64(char Want, const char* Name) const {
    if (FTag != Want) WrongType(Name);
    std::uint64_t Value = 0;
    for (int I = 0; I < 8; ++I) Value = (Value << 8) | FValue[I];
    return Value;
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
            Size = (std::uint32_t{Value[0]} << 24) | (std::uint32_t{Value[1]} << 16) | (std::uint32_t{Value[2]} << 8) |
                   std::uint32_t{Value[3]};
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
