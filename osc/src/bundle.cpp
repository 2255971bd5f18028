// TOSCBundle: a list of element packets behind a time tag. An unpacked tree
// is made in one block of storage, sized by the check of the datagram.
#include "internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace OSCUtils {

// The block that holds an unpacked tree: its top bundle, every packet below
// it, and the element lists of all its bundles:
//   [top bundle][element pointers][nested bundles][messages]
// Each packet is made in place and ended by the bundle that holds it;
// deleting the top bundle frees the block (TOSCPacket::operator delete).
// The filling goes on where the last packet was made.
struct TOSCPacket::TTree {
    TOSCPacket** Pointers;
    unsigned char* Bundles;
    unsigned char* Messages;
    const TSharedBytes* Holder;

    // The block for a tree of Messages messages and Bundles bundles, the
    // top one included; the top bundle is to be made at its start.
    static void* Make(std::size_t Messages, std::size_t Bundles, TTree& Tree) {
        constexpr std::size_t kAlign = alignof(std::max_align_t);
        const auto Round = [](std::size_t N) { return (N + kAlign - 1) / kAlign * kAlign; };
        const std::size_t Top = Round(sizeof(TOSCBundle));
        const std::size_t PointerBytes = Round((Messages + Bundles - 1) * sizeof(TOSCPacket*));
        const std::size_t BundleBytes = Round((Bundles - 1) * sizeof(TOSCBundle));
        auto* Block = static_cast<unsigned char*>(
            ::operator new(Top + PointerBytes + BundleBytes + Messages * sizeof(TOSCMessage)));
        Tree.Pointers = reinterpret_cast<TOSCPacket**>(Block + Top);
        Tree.Bundles = Block + Top + PointerBytes;
        Tree.Messages = Tree.Bundles + BundleBytes;
        return Block;
    }

    // Makes the elements of Bundle, whose bytes View shows, and theirs.
    void Fill(TOSCBundle& Bundle, const TOSCBundleView& View) noexcept {
        std::uint32_t Count = 0;
        for (auto It = View.begin(); It != View.end(); ++It) ++Count;
        Bundle.FElements = Pointers;
        Bundle.FCount = Bundle.FInTree = Count;
        Pointers += Count;
        Bundle.FTimeTag = View.TimeTag();
        std::uint32_t I = 0;
        for (const TOSCElement& Element : View) {
            if (Element.IsBundle()) {
                auto* Nested = ::new (Bundles) TOSCBundle(Holder);
                Bundles += sizeof(TOSCBundle);
                Bundle.FElements[I++] = Nested;
                Fill(*Nested, Element.Bundle());
            } else {
                auto* Message =
                    ::new (Messages) TOSCMessage(Holder, Element.Offset(), Element.Offset() + Element.Size());
                Messages += sizeof(TOSCMessage);
                Message->FWireTimeTag = Bundle.FTimeTag;
                Message->FTimeTagOnWire = true;
                Bundle.FElements[I++] = Message;
            }
        }
    }
};

TOSCBundle::TOSCBundle() : TOSCPacket(TSharedBytes()) {}

TOSCBundle::TOSCBundle(TSharedBytes Bytes) : TOSCPacket(std::move(Bytes)) {}

TOSCBundle::TOSCBundle(const TSharedBytes* TreeHolder) noexcept : TOSCPacket(TreeHolder) {}

TOSCBundle::~TOSCBundle() {
    for (std::uint32_t I = 0; I < FCount; ++I) {
        if (I < FInTree)
            FElements[I]->~TOSCPacket();
        else
            delete FElements[I];
    }
    if (FCapacity != 0) ::operator delete(FElements);
}

void TOSCBundle::Add(std::unique_ptr<TOSCPacket> Packet) {
    if (FCount == 0 && FElements == nullptr) {
        // One element, the usual, needs no list.
        FFirst = Packet.release();
        FElements = &FFirst;
        FCount = 1;
        return;
    }
    if (FCount == FCapacity || FCapacity == 0) {
        // An owned list, grown geometrically (a list in a tree's block, or
        // the first element alone, is copied into it first).
        const std::uint32_t Capacity = std::max<std::uint32_t>(4, 2 * FCount);
        auto** List = static_cast<TOSCPacket**>(::operator new(Capacity * sizeof(TOSCPacket*)));
        if (FCount != 0) std::memcpy(List, FElements, FCount * sizeof(TOSCPacket*));
        if (FCapacity != 0) ::operator delete(FElements);
        FElements = List;
        FCapacity = Capacity;
    }
    FElements[FCount++] = Packet.release();
}

TOSCPacket* TOSCBundle::Element(std::int32_t Index) const {
    if (Index < 0 || static_cast<std::uint32_t>(Index) >= FCount) throw EArgumentOutOfRangeException();
    return FElements[Index];
}

std::size_t TOSCBundle::EncodedSize() const {
    std::size_t Size = 16;  // "#bundle", its zero byte and the time tag
    for (std::uint32_t I = 0; I < FCount; ++I) Size += 4 + FElements[I]->EncodedSize();
    return Size;
}

void TOSCBundle::WriteTo(TOSCWriter& Out) const {
    // An unpacked bundle is written "immediately" unless it was given a time
    // tag to send.
    Out.BeginBundle(FTimeTagSet ? FTimeTag : kOSCImmediately);
    for (std::uint32_t I = 0; I < FCount; ++I) FElements[I]->WriteTo(Out);
    Out.EndBundle();
}

std::unique_ptr<TOSCPacket> TOSCBundle::Unpack(TSharedBytes Bytes, std::int64_t Count) {
    return Unpack(std::move(Bytes), 0, static_cast<std::int32_t>(static_cast<std::uint32_t>(Count)), 0);
}

std::unique_ptr<TOSCPacket> TOSCBundle::Unpack(TSharedBytes Bytes, std::int32_t PacketOffset, std::int32_t Count,
                                               long double /*TimeTag*/) {
    const TBytes& Data = Bytes ? *Bytes : *detail::EmptyBytes();
    if (PacketOffset < 0) throw EOSCDataError("OSC packet offset outside the data");
    // The whole tree is checked first (nothing is made for a datagram that
    // is refused), and its counts size the block.
    const std::size_t End = Count > 0 ? static_cast<std::size_t>(Count) : 0;
    const detail::TPacketCounts Counts =
        detail::CheckPacket(Data.data(), Data.size(), static_cast<std::size_t>(PacketOffset), End, true);
    const TOSCBundleView View(Data.data(), Data.size(), static_cast<std::size_t>(PacketOffset), End);
    TTree Tree;
    void* const Block = TTree::Make(Counts.Messages, Counts.Bundles, Tree);
    // From here on nothing fails: the tree is made in place.
    std::unique_ptr<TOSCBundle> Bundle(::new (Block) TOSCBundle(std::move(Bytes)));
    Tree.Holder = Bundle->FHolder;
    Tree.Fill(*Bundle, View);
    return Bundle;
}

TOSCMessage* TOSCBundle::MatchAddress(const std::u16string& Address) {
    for (std::uint32_t I = 0; I < FCount; ++I)
        if (TOSCMessage* Found = FElements[I]->MatchAddress(Address)) return Found;
    return nullptr;
}

void TOSCBundle::Unmatch() {
    for (std::uint32_t I = 0; I < FCount; ++I) FElements[I]->Unmatch();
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
