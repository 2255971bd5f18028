// TOSCBundle: a list of element packets behind a time tag. Encoding writes
// the fixed time tag "immediately"; unpacking hands the received time tag to
// the messages among the elements.
#include "internal.h"

#include <cstring>

namespace OSCUtils {

namespace {

// "#bundle" and its zero byte; the time tag follows.
constexpr std::uint8_t kBundleMarker[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
constexpr std::size_t kBundleHeaderSize = sizeof kBundleMarker + 8;

}  // namespace

TOSCBundle::TOSCBundle() : TOSCPacket(TSharedBytes()) {}

TOSCBundle::TOSCBundle(TSharedBytes Bytes) : TOSCPacket(std::move(Bytes)) {}

TOSCBundle::TOSCBundle(TInTree Tree) noexcept : TOSCPacket(Tree) {}

TOSCBundle::TOSCBundle(TTopOf Top) noexcept : TOSCPacket(Top) {}

TOSCBundle::~TOSCBundle() = default;

void TOSCBundle::Add(std::unique_ptr<TOSCPacket> Packet) {
    FPackets.reserve_one();
    FPackets.push_back(std::move(Packet));
}

std::int32_t TOSCBundle::ElementCount() const { return static_cast<std::int32_t>(FPackets.size()); }

TOSCPacket* TOSCBundle::Element(std::int32_t Index) const {
    if (Index < 0 || static_cast<std::size_t>(Index) >= FPackets.size()) throw EArgumentOutOfRangeException();
    return FPackets[static_cast<std::size_t>(Index)].get();
}

std::size_t TOSCBundle::EncodedSize() const {
    std::size_t Size = kBundleHeaderSize;
    for (std::size_t I = 0; I < FPackets.size(); ++I) Size += 4 + FPackets[I]->EncodedSize();
    return Size;
}

std::uint8_t* TOSCBundle::EncodeTo(std::uint8_t* Out) const {
    std::memcpy(Out, kBundleMarker, sizeof kBundleMarker);
    // An unpacked bundle is written "immediately" unless it was given a time
    // tag to send.
    const TOSCTimeTag Written = FTimeTagSet ? FTimeTag : kOSCImmediately;
    Out = detail::StoreBigEndian32(static_cast<std::uint32_t>(Written >> 32), Out + sizeof kBundleMarker);
    Out = detail::StoreBigEndian32(static_cast<std::uint32_t>(Written), Out);
    for (std::size_t I = 0; I < FPackets.size(); ++I) {
        // The element is written first and its size word filled in after it.
        std::uint8_t* SizeWord = Out;
        std::uint8_t* End = FPackets[I]->EncodeTo(Out + 4);
        detail::StoreBigEndian32(static_cast<std::uint32_t>(End - (Out + 4)), SizeWord);
        Out = End;
    }
    return Out;
}

TBytes TOSCBundle::ToOSCBytes() const {
    TBytes Result(EncodedSize());
    EncodeTo(Result.data());
    return Result;
}

std::unique_ptr<TOSCPacket> TOSCBundle::Unpack(TSharedBytes Bytes, std::int64_t Count) {
    return UnpackTopBundle(Bytes, 0, static_cast<std::int32_t>(static_cast<std::uint32_t>(Count)));
}

std::unique_ptr<TOSCPacket> TOSCBundle::Unpack(TSharedBytes Bytes, std::int32_t PacketOffset, std::int32_t Count,
                                               long double /*TimeTag*/) {
    return UnpackTopBundle(Bytes, PacketOffset, Count);
}

std::unique_ptr<TOSCPacket> TOSCBundle::UnpackTopBundle(TSharedBytes& Bytes, std::int32_t PacketOffset,
                                                        std::int32_t Count) {
    return UnpackBundle(std::unique_ptr<TOSCBundle>(new TOSCBundle(TTopOf{&Bytes})), PacketOffset, Count, 1);
}

std::unique_ptr<TOSCPacket> TOSCBundle::UnpackBundle(std::unique_ptr<TOSCBundle> Bundle, std::int32_t PacketOffset,
                                                     std::int32_t Count, int Depth) {
    if (Depth > kMaxBundleDepth) throw EOSCDataError("OSC bundles nested too deeply");
    // The elements refer to the hold of the tree's top packet.
    const TSharedBytes& Holder = Bundle->SharedBytes();
    const TBytes& Data = *Holder;
    if (PacketOffset < 0 || static_cast<std::size_t>(PacketOffset) >= Data.size())
        throw EOSCDataError("OSC packet offset outside the data");
    if (Count > 0 && static_cast<std::size_t>(Count) > Data.size())
        throw EOSCDataError("OSC bundle runs past the end of the data");
    // The marker: whatever text follows the '#' that brought us here.
    std::int32_t Position = PacketOffset;
    detail::ScanOSCString(Data, Position);
    if (static_cast<std::int64_t>(Position) + 8 > Count) throw EOSCDataError("OSC bundle header cut short");
    const std::uint8_t* Header = Data.data() + Position;
    const std::uint64_t TimeTag =
        (std::uint64_t{detail::LoadBigEndian32(Header)} << 32) | detail::LoadBigEndian32(Header + 4);
    Bundle->FTimeTag = TimeTag;
    Position += 8;

    while (Position < Count) {
        if (static_cast<std::int64_t>(Position) + 4 > Count) throw EOSCDataError("OSC bundle element size cut short");
        const auto Size = static_cast<std::int32_t>(detail::LoadBigEndian32(Data.data() + Position));
        Position += 4;
        if (Size <= 0) throw EOSCDataError("OSC bundle element size not positive");
        if (static_cast<std::int64_t>(Position) + Size > Count)
            throw EOSCDataError("OSC bundle element runs past the end of the bundle");
        std::unique_ptr<TOSCPacket> Element = UnpackAt(Holder, Position, Position + Size, TimeTag, Depth);
        Bundle->FPackets.reserve_one();
        Bundle->FPackets.push_back(std::move(Element));
        Position += Size;
    }
    return Bundle;
}

TOSCMessage* TOSCBundle::MatchAddress(const std::u16string& Address) {
    for (std::size_t I = 0; I < FPackets.size(); ++I)
        if (TOSCMessage* Found = FPackets[I]->MatchAddress(Address)) return Found;
    return nullptr;
}

void TOSCBundle::Unmatch() {
    for (std::size_t I = 0; I < FPackets.size(); ++I) FPackets[I]->Unmatch();
}

void TOSCTreeWalker::Visit(TOSCPacket* Packet, TOSCBundle* Parent) {
    FPacket = Packet;
    FParent = Parent;
    FDepth = static_cast<int>(FOpen.size());
    if (TOSCBundle* Bundle = Packet->AsBundle()) {
        FStep = TStep::BundleBegin;
        FOpen.push_back({Bundle, 0});
    } else {
        FStep = TStep::Message;
    }
}

bool TOSCTreeWalker::Next() {
    if (!FStarted) {
        FStarted = true;
        Visit(FRoot, nullptr);
        return true;
    }
    if (FOpen.empty()) return false;
    TOpen& Open = FOpen.back();
    TOSCBundle* const Bundle = Open.Bundle;
    if (Open.Next < Bundle->ElementCount()) {
        Visit(Bundle->Element(Open.Next++), Bundle);
        return true;
    }
    // The bundle's elements are done: it ends.
    FOpen.pop_back();
    FPacket = Bundle;
    FStep = TStep::BundleEnd;
    FDepth = static_cast<int>(FOpen.size());
    FParent = FOpen.empty() ? nullptr : FOpen.back().Bundle;
    return true;
}

}  // namespace OSCUtils
