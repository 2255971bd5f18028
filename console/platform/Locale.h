// The decimal separator of the system's default locale, as the receive view
// writes float arguments with it.
#pragma once

namespace Platform {

// The decimal separator of the locale the program's environment selects for
// numbers (LC_ALL, then LC_NUMERIC, then LANG), looked up once and kept.
// A full stop when the environment names no usable locale.
char16_t SystemDecimalSeparator();

// The decimal separator of the named locale ("" is the environment's
// choice); Fallback when the locale is not installed or its separator is not
// one UTF-16 unit.
char16_t LocaleDecimalSeparator(const char* LocaleName, char16_t Fallback = u'.');

}  // namespace Platform
