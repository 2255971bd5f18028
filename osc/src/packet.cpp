// The packet base: the shared received bytes and the unpacking entry that
// tells a bundle from a message by the first byte of a packet.
#include "internal.h"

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

namespace {

// Freed packet blocks kept for reuse. Every block has the same size, enough
// for any packet class of the library.
constexpr std::size_t kBlockSize = 640;

void ReleaseBlock(void*& Block) noexcept { ::operator delete(Block); }

using TSpareBlocks = detail::TThreadSpares<void*, 64, ReleaseBlock>;

}  // namespace

void* TOSCPacket::operator new(std::size_t Size) {
    if (Size > kBlockSize) return ::operator new(Size);
    void* Block = nullptr;
    if (TSpareBlocks::Take(Block)) return Block;
    return ::operator new(kBlockSize);
}

void TOSCPacket::operator delete(void* Block, std::size_t Size) noexcept {
    if (Size <= kBlockSize && TSpareBlocks::Give(Block)) return;
    ::operator delete(Block);
}

static_assert(sizeof(TOSCMessage) <= kBlockSize && sizeof(TOSCBundle) <= kBlockSize,
              "every packet class fits a kept block");

TOSCPacket::TOSCPacket(TSharedBytes Bytes) : FBytes(std::move(Bytes)), FHolder(&FBytes) {
    if (!FBytes) FHolder = &detail::EmptyBytes();
}

TOSCPacket::TOSCPacket(TInTree Tree) noexcept : FHolder(Tree.Holder) {}

TOSCPacket::TOSCPacket(TTopOf Top) noexcept
    : FBytes(std::move(*Top.Bytes)), FHolder(FBytes ? &FBytes : &detail::EmptyBytes()) {}

TOSCPacket::~TOSCPacket() = default;

std::unique_ptr<TOSCPacket> TOSCPacket::Unpack(TSharedBytes Bytes, std::int64_t Count) {
    // Count is passed on as its low 32 bits.
    return UnpackTop(Bytes, 0, static_cast<std::int32_t>(static_cast<std::uint32_t>(Count)), 0);
}

std::unique_ptr<TOSCPacket> TOSCPacket::Unpack(TSharedBytes Bytes, std::int32_t Offset, std::int32_t Count,
                                               long double TimeTag) {
    return UnpackTop(Bytes, Offset, Count, TimeTag);
}

std::unique_ptr<TOSCPacket> TOSCPacket::UnpackTop(TSharedBytes& Bytes, std::int32_t Offset, std::int32_t Count,
                                                  long double TimeTag) {
    const TBytes& Data = Bytes ? *Bytes : *detail::EmptyBytes();
    if (Offset < 0 || static_cast<std::size_t>(Offset) >= Data.size())
        throw EOSCDataError("OSC packet offset outside the data");
    // Only the first byte decides; a bundle reads its own time tag.
    if (Data[static_cast<std::size_t>(Offset)] == '#') return TOSCBundle::UnpackTopBundle(Bytes, Offset, Count);
    return TOSCMessage::UnpackTopMessage(Bytes, Offset, TimeTag);
}

std::unique_ptr<TOSCPacket> TOSCPacket::UnpackAt(const TSharedBytes& TreeHolder, std::int32_t Offset,
                                                 std::int32_t Count, std::uint64_t WireTimeTag, int Depth) {
    const TBytes& Data = *TreeHolder;
    if (Offset < 0 || static_cast<std::size_t>(Offset) >= Data.size())
        throw EOSCDataError("OSC packet offset outside the data");
    const TInTree Tree{&TreeHolder};
    if (Data[static_cast<std::size_t>(Offset)] == '#')
        return TOSCBundle::UnpackBundle(std::unique_ptr<TOSCBundle>(new TOSCBundle(Tree)), Offset, Count, Depth + 1);
    auto Message = TOSCMessage::UnpackAddress(std::unique_ptr<TOSCMessage>(new TOSCMessage(Tree)), Offset);
    Message->FWireTimeTag = WireTimeTag;
    Message->FTimeTagOnWire = true;
    // Its arguments end with its element (the bundle has checked that the
    // element lies inside the data).
    Message->FEnd = static_cast<std::uint32_t>(Count);
    return Message;
}

bool PatternMatches(const std::u16string& Pattern, const std::u16string& Address) {
    return detail::MatchPattern(Pattern.data(), Pattern.size(), Address.data(), Address.size());
}

bool TOSCPacket::PatternMatches(const std::u16string& Pattern, const std::u16string& Address) {
    return OSCUtils::PatternMatches(Pattern, Address);
}

}  // namespace OSCUtils
