// The general float format of the receive view: a single-precision value
// written with at most 15 significant digits, in fixed notation for
// moderate magnitudes and in scientific notation otherwise. Standard C++
// only, so that it can be used outside the window as well.
#pragma once

#include <string>

namespace Platform {

// NaN (either sign) is "NAN", infinities are "INF" and "-INF", zero of
// either sign is "0". Any other value is rounded from its exact decimal
// expansion to 15 significant digits, a 16th digit of 5 or more rounding
// up, and trailing zeros are dropped. With the value written as
// 0.d1...dk x 10^E, an E from -3 to 15 gives the fixed form ("0.00123",
// "123.5", "120"); any other E gives d1, the separator and d2...dk when
// k > 1, "E", and E - 1 with "-" when negative ("1.5E20", "9.9E-5").
// No thousands separator and no "+" are ever written.
std::u16string FloatToStrGeneral(float Value, char16_t DecimalSeparator);

}  // namespace Platform
