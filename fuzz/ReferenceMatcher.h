// A deliberately plain OSC address pattern matcher, used by the fuzz targets
// as the yardstick for the library's matcher. It follows the matching rules
// one by one, in their own order, and remembers every result for a (pattern
// position, address position) pair so that it stays polynomial; it is not
// meant to be fast, only obviously right.
#pragma once

#include <cstddef>
#include <string>

namespace OSCFuzz {

// Longest pattern and address that ReferenceMatch accepts.
inline constexpr std::size_t kReferenceMaxLength = 64;

// Whether the OSC address pattern Pattern matches the address Address, both
// walked by UTF-16 code units. Both must be at most kReferenceMaxLength long.
bool ReferenceMatch(const std::u16string& Pattern, const std::u16string& Address);

}  // namespace OSCFuzz
