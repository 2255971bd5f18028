// One text per OSC argument type, shown by the console's receive view and
// printed by the command-line tool.
#include "OSCFormat.h"

#include <cstdio>
#include <string>

namespace OSCFormat {

namespace {

std::u16string Widen(const std::string& Ascii) { return std::u16string(Ascii.begin(), Ascii.end()); }

std::string CharText(char32_t Code) {
    if (Code >= 0x20 && Code < 0x7F && Code != U'\'' && Code != U'\\')
        return std::string{'\'', static_cast<char>(Code), '\''};
    char Text[16];
    std::snprintf(Text, sizeof Text, Code <= 0xFF ? "'\\x%02x'" : "'\\x%08x'", static_cast<unsigned>(Code));
    return Text;
}

}  // namespace

std::string HexText(const std::uint8_t* Data, std::size_t Size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string Text;
    Text.reserve(2 * Size);
    for (std::size_t I = 0; I < Size; ++I) {
        Text += kDigits[Data[I] >> 4];
        Text += kDigits[Data[I] & 0x0F];
    }
    return Text;
}

std::string TimeTagText(OSCUtils::TOSCTimeTag Value) {
    char Text[20];
    std::snprintf(Text, sizeof Text, "%08x.%08x", static_cast<unsigned>(Value >> 32),
                  static_cast<unsigned>(Value & 0xFFFFFFFFu));
    return Text;
}

std::u16string ArgumentText(const OSCUtils::TOSCArgument& Argument, char16_t DecimalSeparator) {
    switch (Argument.Tag()) {
        case 'i': return Widen(std::to_string(Argument.AsInt32()));
        case 'h': return Widen(std::to_string(Argument.AsInt64()));
        case 'f': return FloatToStrGeneral(Argument.AsFloat(), DecimalSeparator);
        case 'd': return DoubleToStrGeneral(Argument.AsDouble(), DecimalSeparator);
        case 's':
        case 'S': {
            const std::string_view Text = Argument.Tag() == 's' ? Argument.AsString() : Argument.AsSymbol();
            return OSCUtils::Utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size());
        }
        case 'T': return u"True";
        case 'F': return u"False";
        case 'N': return u"Nil";
        case 'I': return u"Infinitum";
        case 'c': return Widen(CharText(Argument.AsChar()));
        case 't': return Widen(TimeTagText(Argument.AsTimeTag()));
        case 'b': {
            const std::span<const std::uint8_t> Blob = Argument.AsBlob();
            return Widen("0x" + HexText(Blob.data(), Blob.size()));
        }
        case 'r': {
            const std::uint32_t Rgba = Argument.AsColor();
            const std::uint8_t Bytes[4] = {static_cast<std::uint8_t>(Rgba >> 24), static_cast<std::uint8_t>(Rgba >> 16),
                                           static_cast<std::uint8_t>(Rgba >> 8), static_cast<std::uint8_t>(Rgba)};
            return Widen("#" + HexText(Bytes, 4));
        }
        case 'm': {
            const std::array<std::uint8_t, 4> Midi = Argument.AsMidi();
            return Widen("MIDI:" + HexText(Midi.data(), Midi.size()));
        }
        case '[': return u"[";
        case ']': return u"]";
        default: return kUnknownTypeTagText;
    }
}

}  // namespace OSCFormat
