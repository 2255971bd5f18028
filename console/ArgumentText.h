// The text the receive view shows for one argument of a decoded message.
// Standard C++ and the OSC library only.
#pragma once

#include "OSCUtils.h"

#include <cstdint>
#include <string>

// By the argument's type tag, compared exactly in the order "s", "f", "i":
// a string's bytes decoded as UTF-8 (invalid sequences become U+FFFD), a
// float in the general float format with DecimalSeparator, an integer in
// decimal with "-" before a negative number; any other tag gives
// "UNKNOWN_TYPETAG". Errors of the message (an index without an argument)
// pass through.
std::u16string ArgumentText(const OSCUtils::TOSCMessage& Message, std::int32_t Index,
                            char16_t DecimalSeparator);
