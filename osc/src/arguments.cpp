// TOSCArguments and TOSCArgument: every argument of a message with its own
// type, read from the data where it stands, without copying.
#include "internal.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

namespace OSCUtils {

namespace {

// The tags that OSC 1.0 and 1.1 define.
constexpr std::string_view kKnownTags = "ifsbhdtScrmTFNI[]";

}  // namespace

bool TOSCArgument::IsKnown() const noexcept { return FTag != 0 && kKnownTags.find(FTag) != std::string_view::npos; }

void TOSCArgument::WrongType(const char* Name) const {
    const auto Tag = static_cast<unsigned char>(FTag);
    char Shown[8];
    if (Tag >= 0x20 && Tag < 0x7F)
        std::snprintf(Shown, sizeof Shown, "'%c'", static_cast<char>(Tag));
    else
        std::snprintf(Shown, sizeof Shown, "0x%02X", static_cast<unsigned>(Tag));
    throw EOSCTypeError(std::string("OSC argument of type ") + Shown + " read as " + Name);
}

float TOSCArgument::AsFloat() const { return std::bit_cast<float>(Word32('f', "float32")); }

double TOSCArgument::AsDouble() const { return std::bit_cast<double>(Word64('d', "float64")); }

std::span<const std::uint8_t> TOSCArgument::AsBlob() const {
    if (FTag != 'b') WrongType("blob");
    return {FValue, FSize};
}

std::array<std::uint8_t, 4> TOSCArgument::AsMidi() const {
    if (FTag != 'm') WrongType("MIDI");
    return {FValue[0], FValue[1], FValue[2], FValue[3]};
}

bool TOSCArgument::AsBoolean() const {
    if (FTag != 'T' && FTag != 'F') WrongType("boolean");
    return FTag == 'T';
}

TOSCArguments::TOSCArguments(const std::uint8_t* Data, std::size_t Size, std::size_t TypeTagOffset)
    : FData(Data), FSize(Size) {
    // No type-tag string at all, as in the oldest OSC: no arguments.
    if (TypeTagOffset >= Size) {
        FTagsBegin = FTagsEnd = FValues = Size;
        return;
    }
    // The tag string is an OSC string like any other: its zero byte and its
    // padding lie inside the data.
    std::size_t Offset = TypeTagOffset;
    const detail::TByteSpan Tags = detail::ValueField<detail::TLayout::Strict>('s', Data, Size, Offset);
    // The first character, normally ",", is skipped whatever it is.
    FTagsBegin = Tags.End > Tags.Begin ? Tags.Begin + 1 : Tags.End;
    FTagsEnd = Tags.End;
    FValues = Offset;

    // Every argument is checked once here, so that reading never fails.
    int Depth = 0;
    for (std::size_t Tag = FTagsBegin; Tag < FTagsEnd; ++Tag) {
        const char Kind = static_cast<char>(FData[Tag]);
        if (Kind == '[') {
            if (Depth >= kMaxArrayDepth) detail::ThrowDataError("OSC arrays nested too deeply");
            ++Depth;
        } else if (Kind == ']') {
            if (Depth == 0) detail::ThrowDataError("OSC array closed that was not opened");
            --Depth;
        } else {
            detail::ValueField<detail::TLayout::Strict>(Kind, FData, FSize, Offset);
        }
    }
    if (Depth != 0) detail::ThrowDataError("OSC array left open");
}

}  // namespace OSCUtils
