// A deliberately plain OSC address pattern matcher, used by the tests and
// the fuzz targets as the yardstick for the library's matcher. It follows the matching rules
// one by one, in their own order, and remembers every result for a (pattern
// position, address position) pair so that it stays polynomial; it is not
// meant to be fast, only obviously right.
#pragma once

#include <cstddef>
#include <string>

namespace OSCReference {

// Longest pattern and address that the fuzz targets compare with the
// reference: its memo grows with the product of the two lengths.
inline constexpr std::size_t kReferenceMaxLength = 64;

// Whether the OSC address pattern Pattern matches the address Address, both
// walked by UTF-16 code units. Time and memory grow with the product of their
// lengths: for short strings.
bool ReferenceMatch(const std::u16string& Pattern, const std::u16string& Address);

}  // namespace OSCReference
