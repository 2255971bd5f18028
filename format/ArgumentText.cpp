// One text per OSC argument type, shown by the console's receive view and
// printed by the command-line tool.
#include "OSCFormat.h"

#include <charconv>
#include <string>

namespace OSCFormat {

namespace {

// Turns one OSC argument into display text by switching on its type tag. The Append functions add
// to the end of a string the caller owns and leave what is already there, so a line can be built
// from several arguments in one buffer. The functions returning a string wrap them, and
// ArgumentText also widens the result to UTF-16 and puts in the caller's decimal separator. Hex
// digits are lower case throughout, taken from this table.
constexpr char kDigits[] = "0123456789abcdef";

// Goes from the top four bits down and keeps leading zeros, so the text is always eight digits:
// 0x1F gives "0000001f".
void AppendHex32(std::uint32_t Value, std::string& Out) {
    for (int Shift = 28; Shift >= 0; Shift -= 4) Out += kDigits[(Value >> Shift) & 0xF];
}

// Printable ASCII stands between quotes as itself. The quote, the backslash and everything else
// become hex, so the closing quote stays unambiguous: a line feed gives '\x0a', U+1F600 gives
// '\x0001f600'.
void AppendCharText(char32_t Code, std::string& Out) {
    if (Code >= 0x20 && Code < 0x7F && Code != U'\'' && Code != U'\\') {
        Out += '\'';
        Out += static_cast<char>(Code);
        Out += '\'';
        return;
    }
    Out += "'\\x";
    if (Code <= 0xFF) {
        Out += kDigits[Code >> 4];
        Out += kDigits[Code & 0xF];
    } else {
        AppendHex32(static_cast<std::uint32_t>(Code), Out);
    }
    Out += '\'';
}

template <class TInteger>
void AppendDecimal(TInteger Value, std::string& Out) {
    // The longest 64-bit value, "-9223372036854775808", takes 20 characters, so to_chars cannot
    // run out of room and its error code needs no check.
    char Text[24];
    Out.append(Text, std::to_chars(Text, Text + sizeof Text, Value).ptr);
}

}  // namespace

void AppendHexText(const std::uint8_t* Data, std::size_t Size, std::string& Out) {
    for (std::size_t I = 0; I < Size; ++I) {
        Out += kDigits[Data[I] >> 4];
        Out += kDigits[Data[I] & 0x0F];
    }
}

std::string HexText(const std::uint8_t* Data, std::size_t Size) {
    std::string Text;
    Text.reserve(2 * Size);
    AppendHexText(Data, Size, Text);
    return Text;
}

void AppendTimeTagText(OSCUtils::TOSCTimeTag Value, std::string& Out) {
    // Seconds and fraction are the high and low halves; a value of 1 gives "00000000.00000001".
    AppendHex32(static_cast<std::uint32_t>(Value >> 32), Out);
    Out += '.';
    AppendHex32(static_cast<std::uint32_t>(Value), Out);
}

std::string TimeTagText(OSCUtils::TOSCTimeTag Value) {
    std::string Text;
    AppendTimeTagText(Value, Text);
    return Text;
}

const char* ValuelessTagText(char Tag) {
    switch (Tag) {
        case 'T': return "True";
        case 'F': return "False";
        case 'N': return "Nil";
        case 'I': return "Infinitum";
        case '[': return "[";
        case ']': return "]";
        default: return nullptr;
    }
}

void AppendArgumentText(const OSCUtils::TOSCArgument& Argument, std::string& Out) {
    switch (Argument.Tag()) {
        case 'i': AppendDecimal(Argument.AsInt32(), Out); break;
        case 'h': AppendDecimal(Argument.AsInt64(), Out); break;
        case 'f': AppendFloatGeneral(Argument.AsFloat(), Out); break;
        case 'd': AppendDoubleGeneral(Argument.AsDouble(), Out); break;
        case 's': Out += Argument.AsString(); break;
        case 'S': Out += Argument.AsSymbol(); break;
        case 'T':
        case 'F':
        case 'N':
        case 'I':
        case '[':
        // ValuelessTagText returns null for other tags, and appending null to a string is
        // undefined, so these labels must stay within its cases.
        case ']': Out += ValuelessTagText(Argument.Tag()); break;
        case 'c': AppendCharText(Argument.AsChar(), Out); break;
        case 't': AppendTimeTagText(Argument.AsTimeTag(), Out); break;
        case 'b': {
            const std::span<const std::uint8_t> Blob = Argument.AsBlob();
            // An empty blob leaves just this prefix.
            Out += "0x";
            AppendHexText(Blob.data(), Blob.size(), Out);
            break;
        }
        case 'r':
            Out += '#';
            AppendHex32(Argument.AsColor(), Out);
            break;
        case 'm': {
            const std::array<std::uint8_t, 4> Midi = Argument.AsMidi();
            Out += "MIDI:";
            AppendHexText(Midi.data(), Midi.size(), Out);
            break;
        }
        default:
            for (const char16_t C : kUnknownTypeTagText)
                if (C != 0) Out += static_cast<char>(C);
    }
}

std::u16string ArgumentText(const OSCUtils::TOSCArgument& Argument, char16_t DecimalSeparator) {
    // A text is decoded from its UTF-8 bytes; every other text is ASCII,
    // and "." in it is only ever the decimal separator of f and d.
    if (Argument.Tag() == 's' || Argument.Tag() == 'S') {
        const std::span<const std::uint8_t> Bytes = Argument.Bytes();
        return OSCUtils::Utf8ToUtf16(Bytes.data(), Bytes.size());
    }
    std::string Ascii;
    AppendArgumentText(Argument, Ascii);
    // Widens byte by byte, which is right only for ASCII; UTF-8 sequences would be split into
    // separate characters.
    std::u16string Text(Ascii.begin(), Ascii.end());
    // Limited to the two number tags because the dot inside a time tag, or a '.' character
    // argument, must survive.
    if (Argument.Tag() == 'f' || Argument.Tag() == 'd')
        for (char16_t& C : Text)
            if (C == u'.') C = DecimalSeparator;
    return Text;
}

}  // namespace OSCFormat
