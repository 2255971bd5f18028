// The texts that the console's receive view and the command-line tool show
// for OSC values: the general number format and one text per argument type.
// Standard C++ and the OSC library only, so that every program of the
// project shows a value the same way.
#pragma once

#include "OSCUtils.h"

#include <string>
#include <string_view>

namespace OSCFormat {

// The general number format: a float (or a double) written with at most 15
// significant digits. NaN (either sign) is "NAN", infinities are "INF" and
// "-INF", zero of either sign is "0". Any other value is rounded from its
// exact decimal expansion to 15 significant digits, a 16th digit of 5 or
// more rounding up, and trailing zeros are dropped. With the value written
// as 0.d1...dk x 10^E, an E from -3 to 15 gives the fixed form ("0.00123",
// "123.5", "120"); any other E gives d1, the separator and d2...dk when
// k > 1, "E", and E - 1 with "-" when negative ("1.5E20", "9.9E-5").
// No thousands separator and no "+" are ever written.
std::u16string FloatToStrGeneral(float Value, char16_t DecimalSeparator);
std::u16string DoubleToStrGeneral(double Value, char16_t DecimalSeparator);
// The same texts with "." as the separator, appended to Out (no other
// storage is used).
void AppendFloatGeneral(float Value, std::string& Out);
void AppendDoubleGeneral(double Value, std::string& Out);

// The exact number format, which osctool prints so that a value read back
// has the same bits: the shortest decimal text that reads back (strtod,
// std::from_chars) to the same float or double (std::to_chars without a
// precision: "0.1", "1e-09", "3.4028235e+38", "-0", "inf", "-inf"), and for
// a NaN its sign and fraction bits: "nan" and "-nan" for the NaN that
// arithmetic makes (only the quiet bit set, 0x400000 for a float,
// 0x8000000000000000 for a double), else "nan(0xHHH)" or "-nan(0xHHH)" with
// the 23 (float) or 52 (double) fraction bits in lower-case hex, quiet bit
// included ("nan(0x1)" is the float 7f800001, a signalling NaN). Always
// "." and no "+" before the number.
void AppendFloatExact(float Value, std::string& Out);
void AppendDoubleExact(double Value, std::string& Out);
// Reads the NaN texts of the exact format ("nan" in any case, a "-" before
// it, "(0x...)" after it): true and Value with exactly those bits; false for
// any other text and for a fraction that is zero or does not fit the type.
bool ReadNanText(std::string_view Text, float& Value);
bool ReadNanText(std::string_view Text, double& Value);

// The text of one argument, by its own tag:
//   i, h       decimal, "-" before a negative number
//   f, d       the general number format with DecimalSeparator
//   s, S       the text's UTF-8 bytes decoded (an invalid sequence becomes
//              U+FFFD)
//   T F N I    "True", "False", "Nil", "Infinitum"
//   c          the character in single quotes ('a'); a code outside
//              printable ASCII, a quote or a backslash as '\xNN' (two hex
//              digits, or eight above 0xFF)
//   t          the time tag's seconds and fraction in hex,
//              "SSSSSSSS.FFFFFFFF"
//   b          "0x" and the bytes in hex ("0x" alone when empty)
//   r          "#" and red, green, blue, alpha in hex ("#ff8000ff")
//   m          "MIDI:" and port, status, data 1, data 2 in hex
//              ("MIDI:00903c7f")
//   [ ]        "[" and "]"
//   any other  "UNKNOWN_TYPETAG"
// Hex digits are lower-case.
std::u16string ArgumentText(const OSCUtils::TOSCArgument& Argument, char16_t DecimalSeparator);
// The same text with "." as the separator, appended to Out as UTF-8; for s
// and S, the text's bytes as they are.
void AppendArgumentText(const OSCUtils::TOSCArgument& Argument, std::string& Out);
// The text above of a tag that carries no value (T F N I [ ]): "True",
// "False", "Nil", "Infinitum", "[", "]"; nullptr for every other tag. What
// reads these texts back (osctool's reader of dump lines) takes them from
// here.
const char* ValuelessTagText(char Tag);

// Bytes as lower-case hex digits, two a byte, nothing between them.
std::string HexText(const std::uint8_t* Data, std::size_t Size);
void AppendHexText(const std::uint8_t* Data, std::size_t Size, std::string& Out);

// The time tag as the text above gives it for "t": "SSSSSSSS.FFFFFFFF".
std::string TimeTagText(OSCUtils::TOSCTimeTag Value);
void AppendTimeTagText(OSCUtils::TOSCTimeTag Value, std::string& Out);

// The text for an argument with a tag that OSC does not define.
inline constexpr char16_t kUnknownTypeTagText[] = u"UNKNOWN_TYPETAG";

}  // namespace OSCFormat
