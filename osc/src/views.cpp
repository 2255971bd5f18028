// The views of received OSC: the typed arguments, messages, bundles, the
// check of a datagram's structure and the walk over it.
#include "internal.h"

#include <cstdio>
#include <string>

namespace OSCUtils {

namespace detail {

void ThrowDataError(const char* What) { throw EOSCDataError(What); }

TPacketCounts CheckPacket(const std::uint8_t* Data, std::size_t Size, std::size_t Offset, std::size_t End,
                          bool AsBundle) {
    if (Offset >= Size) ThrowDataError("OSC packet offset outside the data");
    TPacketCounts Counts;
    if (Data[Offset] != '#' && !AsBundle) {
        Counts.Messages = 1;
        return Counts;
    }
    // The bundles being checked: where the next size word stands and where
    // each one ends. Depth-first, in wire order, so that the first fault in
    // the data is the one reported; the stack is the machine's, bounded by
    // kMaxBundleDepth frames of two words.
    struct TFrame {
        std::size_t Next;
        std::size_t End;
    };
    TFrame Stack[kMaxBundleDepth];
    int Depth = 0;
    const auto Enter = [&](std::size_t Begin, std::size_t BundleEnd) {
        if (Depth >= kMaxBundleDepth) ThrowDataError("OSC bundles nested too deeply");
        if (BundleEnd > Size) ThrowDataError("OSC bundle runs past the end of the data");
        // The marker, whatever text follows the '#', then the time tag.
        const std::size_t TimeTag = BundleTimeTagAt(Data, Size, Begin);
        if (TimeTag > BundleEnd || BundleEnd - TimeTag < 8) ThrowDataError("OSC bundle header cut short");
        Stack[Depth++] = {TimeTag + 8, BundleEnd};
        ++Counts.Bundles;
        if (Depth > Counts.Depth) Counts.Depth = Depth;
    };
    Enter(Offset, End);
    while (Depth > 0) {
        TFrame& Bundle = Stack[Depth - 1];
        if (Bundle.Next >= Bundle.End) {
            --Depth;
            continue;
        }
        if (Bundle.End - Bundle.Next < 4) ThrowDataError("OSC bundle element size cut short");
        const auto ElementSize = static_cast<std::int32_t>(LoadBigEndian32(Data + Bundle.Next));
        const std::size_t Begin = Bundle.Next + 4;
        if (ElementSize <= 0) ThrowDataError("OSC bundle element size not positive");
        if (static_cast<std::size_t>(ElementSize) > Bundle.End - Begin)
            ThrowDataError("OSC bundle element runs past the end of the bundle");
        Bundle.Next = Begin + static_cast<std::size_t>(ElementSize);
        if (Data[Begin] == '#')
            Enter(Begin, Bundle.Next);
        else
            ++Counts.Messages;
    }
    return Counts;
}

}  // namespace detail

// --- Typed arguments ---------------------------------------------------------

void TOSCArgument::WrongType(const char* Name) const {
    const auto Tag = static_cast<unsigned char>(FTag);
    char Shown[8];
    if (Tag >= 0x20 && Tag < 0x7F)
        std::snprintf(Shown, sizeof Shown, "'%c'", static_cast<char>(Tag));
    else
        std::snprintf(Shown, sizeof Shown, "0x%02X", static_cast<unsigned>(Tag));
    throw EOSCTypeError(std::string("OSC argument of type ") + Shown + " read as " + Name);
}

TOSCArguments::TOSCArguments(const std::uint8_t* Data, std::size_t Size, std::size_t TypeTagOffset)
    : FData(Data), FSize(Size) {
    // No type-tag string at all, as in the oldest OSC: no arguments.
    if (TypeTagOffset >= Size) {
        FTagsBegin = FTagsEnd = FValues = FValuesEnd = FAfterFirst = Size;
        return;
    }
    // The tag string is an OSC string like any other: its zero byte and its
    // padding lie inside the data.
    TOSCReader In(Data, Size, TypeTagOffset);
    const std::string_view Tags = In.ReadString();
    // The first character, normally ",", is skipped whatever it is.
    FTagsBegin = TypeTagOffset + (Tags.empty() ? 0 : 1);
    FTagsEnd = TypeTagOffset + Tags.size();
    FValues = In.Offset();

    // Every argument is checked once here, so that reading never fails.
    int Depth = 0;
    for (std::size_t Tag = FTagsBegin; Tag < FTagsEnd; ++Tag) {
        const char Kind = static_cast<char>(Data[Tag]);
        std::span<const std::uint8_t> Value(Data + In.Offset(), std::size_t{0});
        if (Kind == '[') {
            if (Depth >= kMaxArrayDepth) detail::ThrowDataError("OSC arrays nested too deeply");
            ++Depth;
        } else if (Kind == ']') {
            if (Depth == 0) detail::ThrowDataError("OSC array closed that was not opened");
            --Depth;
        } else {
            Value = In.ReadValue(Kind);
        }
        if (Tag == FTagsBegin) {
            FFirst.FTag = Kind;
            FFirst.FValue = Value.data();
            FFirst.FSize = static_cast<std::uint32_t>(Value.size());
            FAfterFirst = In.Offset();
        }
    }
    if (Depth != 0) detail::ThrowDataError("OSC array left open");
    FValuesEnd = In.Offset();
}

// --- Messages, bundles, packets --------------------------------------------------

bool TOSCMessageView::Matches(std::u16string_view Address) const noexcept {
    return detail::MatchPattern(FData + FBegin, FAddressEnd - FBegin, Address.data(), Address.size());
}

std::string_view TOSCMessageView::TypeTagString() const noexcept {
    if (FTypeTags >= FEnd) return {};
    TOSCReader In(FData, FEnd, FTypeTags);
    return In.ReadStringLenient();
}

TOSCArguments TOSCMessageView::Arguments() const {
    // An address that runs on past the end of its bundle element (its zero
    // byte or padding in the next one) leaves the message no room for a tag
    // string of its own: it is malformed, not without arguments.
    if (FBundled && FTypeTags > FEnd) detail::ThrowDataError("OSC address runs past the end of its bundle element");
    return TOSCArguments(FData, FEnd, FTypeTags);
}

TOSCPacketView::TOSCPacketView(std::span<const std::uint8_t> Datagram) : TOSCPacketView(Datagram, 0, Datagram.size()) {}

TOSCPacketView::TOSCPacketView(std::span<const std::uint8_t> Data, std::size_t Offset, std::size_t End)
    : FData(Data.data()), FDataSize(Data.size()), FBegin(Offset), FEnd(End) {
    const detail::TPacketCounts Counts = detail::CheckPacket(FData, FDataSize, Offset, End, false);
    FMessages = Counts.Messages;
    FBundles = Counts.Bundles;
    FDepth = Counts.Depth;
    // A message's fields may run on to the end of the data.
    if (IsMessage()) FEnd = FDataSize;
}

TOSCBundleView TOSCPacketView::Bundle() const {
    if (!IsBundle()) throw EOSCTypeError("OSC packet is a message, not a bundle");
    return {FData, FDataSize, FBegin, FEnd};
}

TOSCMessageView TOSCPacketView::Message() const {
    if (!IsMessage()) throw EOSCTypeError("OSC packet is a bundle, not a message");
    return {FData, FDataSize, FBegin, FEnd, false};
}

// --- The walk ------------------------------------------------------------------

TOSCPacketWalker::TOSCPacketWalker(const TOSCPacketView& Packet) noexcept
    : FData(Packet.Datagram().data()),
      FDataSize(Packet.Datagram().size()),
      FRootBegin(Packet.Offset()),
      FRootEnd(Packet.Offset() + Packet.Bytes().size()) {}

void TOSCPacketWalker::Visit(std::size_t Begin, std::size_t End) {
    FBegin = Begin;
    FEnd = End;
    FDepth = FOpen;
    if (FData[Begin] != '#') {
        FStep = TStep::Message;
        FMessage = TOSCMessageView(FData, FDataSize, Begin, End, FOpen > 0);
        return;
    }
    FStep = TStep::BundleBegin;
    const std::size_t TimeTag = detail::BundleTimeTagAt(FData, FDataSize, Begin);
    if (FOpen >= kInlineDepth) FDeep.resize(FOpen + 1 - kInlineDepth);
    Frame(FOpen++) = {Begin, TimeTag + 8, End, detail::LoadBigEndian64(FData + TimeTag), 0};
}

bool TOSCPacketWalker::Next() {
    if (!FStarted) {
        FStarted = true;
        Visit(FRootBegin, FRootEnd);
        return true;
    }
    if (FOpen == 0) return false;
    TFrame& Open = Frame(FOpen - 1);
    if (Open.Next < Open.End) {
        const std::size_t Begin = Open.Next + 4;
        Open.Next = Begin + detail::LoadBigEndian32(FData + Open.Next);
        ++Open.Index;
        Visit(Begin, Open.Next);
        return true;
    }
    // The bundle's elements are done: it ends.
    FBegin = Open.Begin;
    FEnd = Open.End;
    FStep = TStep::BundleEnd;
    FDepth = --FOpen;
    return true;
}

}  // namespace OSCUtils
