#include "platform/Locale.h"

#include <clocale>
#include <cstddef>
#include <langinfo.h>
#include <locale.h>

namespace Platform {

namespace {

// Decodes the first character of a UTF-8 text when it is one whole UTF-16
// unit (not a surrogate); returns its length in bytes, 0 otherwise.
std::size_t DecodeUtf8(const unsigned char* Text, char16_t& Result) {
    const unsigned char C0 = Text[0];
    if (C0 == 0) return 0;
    if (C0 < 0x80) {
        Result = C0;
        return 1;
    }
    if ((C0 & 0xE0) == 0xC0) {
        const unsigned char C1 = Text[1];
        if ((C1 & 0xC0) != 0x80) return 0;
        const char16_t V = static_cast<char16_t>(((C0 & 0x1F) << 6) | (C1 & 0x3F));
        if (V < 0x80) return 0;
        Result = V;
        return 2;
    }
    if ((C0 & 0xF0) == 0xE0) {
        const unsigned char C1 = Text[1];
        if ((C1 & 0xC0) != 0x80) return 0;
        const unsigned char C2 = Text[2];
        if ((C2 & 0xC0) != 0x80) return 0;
        const char16_t V = static_cast<char16_t>(((C0 & 0x0F) << 12) | ((C1 & 0x3F) << 6) | (C2 & 0x3F));
        if (V < 0x800 || (V >= 0xD800 && V <= 0xDFFF)) return 0;
        Result = V;
        return 3;
    }
    return 0;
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
