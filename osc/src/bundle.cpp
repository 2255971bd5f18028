// TOSCBundle: a list of element packets behind a time tag. An unpacked tree
// is made in one block of storage, sized by the check of the datagram.
#include "internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace OSCUtils {

// The block that holds every packet of an unpacked tree below its top
// bundle, and the element lists of all its bundles:
//   [element pointers][nested bundles][messages]
// Each packet is made in place and ended by the bundle that holds it; the
// top bundle frees the block.
struct TOSCPacket::TTree {
    TOSCPacket** Pointers;
    unsigned char* Bundles;
    unsigned char* Messages;
    const TSharedBytes* Holder;

    static TTree* Make(std::size_t Messages, std::size_t Bundles) {
        constexpr std::size_t kAlign = alignof(std::max_align_t);
        const auto Round = [](std::size_t N) { return (N + kAlign - 1) / kAlign * kAlign; };
        const std::size_t Head = Round(sizeof(TTree));
        const std::size_t PointerBytes = Round((Messages + Bundles) * sizeof(TOSCPacket*));
        const std::size_t BundleBytes = Round(Bundles * sizeof(TOSCBundle));
        auto* Block = static_cast<unsigned char*>(
            ::operator new(Head + PointerBytes + BundleBytes + Messages * sizeof(TOSCMessage)));
        auto* Tree = ::new (Block) TTree;
        Tree->Pointers = reinterpret_cast<TOSCPacket**>(Block + Head);
        Tree->Bundles = Block + Head + PointerBytes;
        Tree->Messages = Tree->Bundles + BundleBytes;
        return Tree;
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
    if (FTree) ::operator delete(FTree);
}

void TOSCBundle::Add(std::unique_ptr<TOSCPacket> Packet) {
    if (FCount == FCapacity || FCapacity == 0) {
        // An owned list, grown geometrically (an unpacked bundle's list lies
        // in its tree's block and is copied out first).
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
    std::unique_ptr<TOSCBundle> Bundle(new TOSCBundle(std::move(Bytes)));
    const TOSCBundleView View(Data.data(), Data.size(), static_cast<std::size_t>(PacketOffset), End);
    if (Counts.Messages + Counts.Bundles > 1) {
        Bundle->FTree = TTree::Make(Counts.Messages, Counts.Bundles - 1);
        Bundle->FTree->Holder = Bundle->FHolder;
        Bundle->FTree->Fill(*Bundle, View);
    } else {
        Bundle->FTimeTag = View.TimeTag();
    }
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
