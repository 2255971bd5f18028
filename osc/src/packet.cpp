// The packet base: the shared received bytes, the unpacking entry that
// tells a bundle from a message by the first byte of a packet, and encoding
// through the writer.
#include "internal.h"

#include <limits>
#include <string>

namespace OSCUtils {

namespace detail {

const TSharedBytes& EmptyBytes() {
    // Never destroyed, so that built packets can refer to it without a hold
    // of their own, up to the very end of the program.
    static const TSharedBytes* const Empty = new TSharedBytes(std::make_shared<const TBytes>());
    return *Empty;
}

}  // namespace detail

TOSCPacket::TOSCPacket(TSharedBytes Bytes) noexcept : FBytes(std::move(Bytes)), FHolder(&FBytes) {
    if (!FBytes) FHolder = &detail::EmptyBytes();
}

TOSCPacket::TOSCPacket(const TSharedBytes* TreeHolder) noexcept : FHolder(TreeHolder) {}

TOSCPacket::~TOSCPacket() = default;

// Packets are made by plain new, or at the start of the block of an
// unpacked tree (TOSCBundle::Unpack), which this frees whole.
void* TOSCPacket::operator new(std::size_t Size) { return ::operator new(Size); }

void TOSCPacket::operator delete(void* Packet) noexcept { ::operator delete(Packet); }

TBytes TOSCPacket::ToOSCBytes() const {
    TBytes Result(EncodedSize());
    TOSCWriter Out(Result);
    WriteTo(Out);
    return Result;
}

std::unique_ptr<TOSCPacket> TOSCPacket::Unpack(TSharedBytes Bytes, std::int64_t Count) {
    // Count is passed on as its low 32 bits.
    return Unpack(std::move(Bytes), 0, static_cast<std::int32_t>(static_cast<std::uint32_t>(Count)), 0);
}

std::unique_ptr<TOSCPacket> TOSCPacket::Unpack(TSharedBytes Bytes, std::int32_t Offset, std::int32_t Count,
                                               long double TimeTag) {
    const TBytes& Data = Bytes ? *Bytes : *detail::EmptyBytes();
    if (Offset < 0 || static_cast<std::size_t>(Offset) >= Data.size())
        throw EOSCDataError("OSC packet offset outside the data");
    // Only the first byte decides; a bundle reads its own time tag.
    if (Data[static_cast<std::size_t>(Offset)] == '#') return TOSCBundle::Unpack(std::move(Bytes), Offset, Count, 0);
    return TOSCMessage::Unpack(std::move(Bytes), Offset, Count, TimeTag);
}

bool PatternMatches(std::u16string_view Pattern, std::u16string_view Address) {
    return detail::MatchPattern(Pattern.data(), Pattern.size(), Address.data(), Address.size());
}

bool TOSCPacket::PatternMatches(const std::u16string& Pattern, const std::u16string& Address) {
    return OSCUtils::PatternMatches(Pattern, Address);
}

}  // namespace OSCUtils
