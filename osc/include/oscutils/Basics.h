// The types and errors that every part of OSCUtils shares: byte arrays,
// time tags, the nesting limits and the exceptions. Included by OSCUtils.h.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace OSCUtils {

using TBytes = std::vector<std::uint8_t>;
// A received datagram, shared by every packet object unpacked from it.
using TSharedBytes = std::shared_ptr<const TBytes>;

// A time tag as it stands on the wire: whole seconds since 1900 in the high
// 32 bits, the fraction of a second in units of 2^-32 s in the low 32 bits.
using TOSCTimeTag = std::uint64_t;
// The time tag that means "immediately": 0 s and 2^-32 s.
inline constexpr TOSCTimeTag kOSCImmediately = 1;

// Deepest nesting of bundles that a datagram may have.
inline constexpr int kMaxBundleDepth = 1024;
// Deepest nesting of arrays in one message's arguments.
inline constexpr int kMaxArrayDepth = 1024;

// ---------------------------------------------------------------------------
// Errors. what() is UTF-8.

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Argument out of range": an argument index outside 0 .. ArgumentCount-1.
class EArgumentOutOfRangeException : public Exception {
public:
    EArgumentOutOfRangeException();
};

// A text that the integer or float parser does not accept:
// "'<text>' is not a valid integer value" /
// "'<text>' is not a valid floating point value".
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// "Floating point overflow": a float text whose value lies beyond the largest
// finite single-precision value.
class EOverflow : public Exception {
public:
    EOverflow();
};

// Received bytes that cannot be read: a value, string, blob, bundle header
// or element that does not lie whole inside the data, and the other rules
// that TOSCPacketView and TOSCArguments list.
class EOSCDataError : public Exception {
public:
    using Exception::Exception;
};

// A typed accessor called on an argument of another type:
// "OSC argument of type 'x' read as <type>".
class EOSCTypeError : public Exception {
public:
    using Exception::Exception;
};

// TOSCWriter ran out of room in the caller's buffer: "OSC packet does not
// fit its buffer". Nothing was written past the buffer's end.
class EOSCBufferFull : public Exception {
public:
    EOSCBufferFull();
};

}  // namespace OSCUtils
