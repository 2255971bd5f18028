// The OSC packets of a TCP stream (see PacketStream.h).
#include "PacketStream.h"

#include <cstdio>

namespace OscTool {

std::string UnframedText(std::uint8_t First) {
    char Byte[8];
    std::snprintf(Byte, sizeof Byte, "0x%02X", First);
    return std::string("the first byte ") + Byte + " begins neither a size word nor SLIP";
}

}  // namespace OscTool
