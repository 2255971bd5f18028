// The packet base: the shared received bytes and the unpacking entry that
// tells a bundle from a message by the first byte of a packet.
#include "internal.h"

#include <string>

namespace OSCUtils {

namespace detail {

const TSharedBytes& EmptyBytes() {
    static const TSharedBytes Empty = std::make_shared<const TBytes>();
    return Empty;
}

}  // namespace detail

TOSCPacket::TOSCPacket(TSharedBytes Bytes)
    : FBytes(Bytes ? std::move(Bytes) : detail::EmptyBytes()) {}

TOSCPacket::~TOSCPacket() = default;

std::unique_ptr<TOSCPacket> TOSCPacket::Unpack(TSharedBytes Bytes, std::int64_t Count) {
    // Count is passed on as its low 32 bits.
    return Unpack(std::move(Bytes), 0, static_cast<std::int32_t>(static_cast<std::uint32_t>(Count)),
                  0);
}

std::unique_ptr<TOSCPacket> TOSCPacket::Unpack(TSharedBytes Bytes, std::int32_t Offset,
                                               std::int32_t Count, long double TimeTag) {
    if (!Bytes) Bytes = detail::EmptyBytes();
    return UnpackAt(Bytes, Offset, Count, TimeTag, 0);
}

std::unique_ptr<TOSCPacket> TOSCPacket::UnpackAt(const TSharedBytes& Bytes, std::int32_t Offset,
                                                 std::int32_t Count, long double TimeTag,
                                                 int Depth) {
    const TBytes& Data = *Bytes;
    if (Offset < 0 || static_cast<std::size_t>(Offset) >= Data.size())
        throw EOSCDataError("OSC packet offset outside the data");
    // Only the first byte decides; a bundle reads its own time tag.
    if (Data[static_cast<std::size_t>(Offset)] == '#')
        return TOSCBundle::UnpackBundle(Bytes, Offset, Count, Depth + 1);
    return TOSCMessage::Unpack(Bytes, Offset, Count, TimeTag);
}

bool TOSCPacket::PatternMatches(const std::u16string& Pattern, const std::u16string& Address) {
    return detail::MatchPattern(Pattern.data(), Pattern.size(), Address.data(), Address.size());
}

}  // namespace OSCUtils
