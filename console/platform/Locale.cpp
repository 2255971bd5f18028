#include "platform/Locale.h"

#include "oscutils/Utf8.h"

#include <clocale>
#include <cstddef>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

namespace Platform {

namespace {

// Decodes the first character of a zero-terminated UTF-8 text when it is
// one whole UTF-16 unit (not a surrogate); returns its length in bytes, 0
// otherwise.
std::size_t DecodeUtf8(const unsigned char* Text, char16_t& Result) {
    if (Text[0] == 0) return 0;
    // The character lies before the terminating zero, which no valid
    // sequence holds: the decoder stops there.
    const OSCUtils::TUtf8Char C = OSCUtils::DecodeUtf8(Text, Text + std::strlen(reinterpret_cast<const char*>(Text)));
    if (!C.Valid || C.Code > 0xFFFF) return 0;
    Result = static_cast<char16_t>(C.Code);
    return C.Length;
}

}  // namespace

char16_t LocaleDecimalSeparator(const char* LocaleName, char16_t Fallback) {
    const locale_t Locale = ::newlocale(LC_NUMERIC_MASK, LocaleName, static_cast<locale_t>(0));
    if (Locale == static_cast<locale_t>(0)) return Fallback;
    char16_t Result = Fallback;
    // The separator is one character in the locale's own encoding; outside
    // ASCII only UTF-8 is read (a legacy-encoded one keeps the fallback).
    const char* Radix = ::nl_langinfo_l(RADIXCHAR, Locale);
    if (Radix) {
        const auto* Bytes = reinterpret_cast<const unsigned char*>(Radix);
        char16_t Decoded;
        const std::size_t Length = DecodeUtf8(Bytes, Decoded);
        if (Length > 0 && Bytes[Length] == 0) Result = Decoded;
    }
    ::freelocale(Locale);
    return Result;
}

char16_t SystemDecimalSeparator() {
    static const char16_t Separator = LocaleDecimalSeparator("");
    return Separator;
}

}  // namespace Platform
