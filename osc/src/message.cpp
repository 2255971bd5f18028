// TOSCMessage: building and encoding a message, unpacking its address from a
// received datagram, and decoding its type tags and arguments on demand.
#include "internal.h"
#include "match_syntax.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace OSCUtils {

namespace {

// The byte arrays that Argument hands out are mostly short: when a message
// goes, arrays of up to kSpareCapacity bytes are kept for the next messages
// of the thread, so that reading an argument needs no allocation.
constexpr std::size_t kSpareCapacity = 256;

void ReleaseArray(TBytes&) noexcept {}

using TSpareArrays = detail::TThreadSpares<TBytes, 32, ReleaseArray>;

}  // namespace

TOSCMessage::TOSCMessage(const std::u16string& Address) : TOSCPacket(TSharedBytes()), FAddress(Address) {}

TOSCMessage::TOSCMessage(TSharedBytes Bytes) : TOSCPacket(std::move(Bytes)), FReceived(true) {}

TOSCMessage::TOSCMessage(TInTree Tree) noexcept : TOSCPacket(Tree), FReceived(true) {}

TOSCMessage::TOSCMessage(TTopOf Top) noexcept : TOSCPacket(Top), FReceived(true) {}

TOSCMessage::~TOSCMessage() {
    for (std::size_t I = 0; I < FArgumentBytes.size(); ++I) {
        TBytes& Array = FArgumentBytes[I];
        if (Array.capacity() != 0 && Array.capacity() <= kSpareCapacity) TSpareArrays::Give(Array);
    }
}

void TOSCMessage::TakeTagsFromData() {
    if (!FTagsInData) return;
    detail::AsciiDecodeInto(FTypeTags, Bytes().data() + FDataTags.Offset, FDataTags.Length);
    FTagsInData = false;
}

template <class TWriter>
void TOSCMessage::AddWireArgument(char16_t Tag, std::size_t Size, TWriter Write) {
    // Everything that can fail comes first, so that a failure adds nothing.
    TakeTagsFromData();
    FArguments.reserve_one();
    if (FTypeTags.size() == FTypeTags.capacity())
        FTypeTags.reserve(std::max<std::size_t>(32, 2 * FTypeTags.capacity()));
    const std::size_t Offset = FWire.size();
    if (Size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - Offset)
        throw EArgumentOutOfRangeException();
    if (FWire.capacity() < Offset + Size)
        FWire.reserve(std::max(Offset + Size, std::max<std::size_t>(64, 2 * FWire.capacity())));
    FWire.resize(Offset + Size);
    Write(FWire.data() + Offset);
    FTypeTags.push_back(Tag);
    FArguments.emplace_back(static_cast<std::uint32_t>(Offset), static_cast<std::uint32_t>(Size), TStored::Built);
    FBuiltForm.reset();
}

void TOSCMessage::AddWord32(char16_t Tag, std::uint32_t Value) {
    AddWireArgument(Tag, 4, [Value](std::uint8_t* Out) { detail::StoreBigEndian32(Value, Out); });
}

void TOSCMessage::AddWord64(char16_t Tag, std::uint64_t Value) {
    AddWireArgument(Tag, 8, [Value](std::uint8_t* Out) {
        detail::StoreBigEndian32(static_cast<std::uint32_t>(Value),
                                 detail::StoreBigEndian32(static_cast<std::uint32_t>(Value >> 32), Out));
    });
}

void TOSCMessage::AddInteger(std::int32_t Value) { AddWord32(u'i', static_cast<std::uint32_t>(Value)); }

void TOSCMessage::AddFloat(float Value) { AddWord32(u'f', std::bit_cast<std::uint32_t>(Value)); }

void TOSCMessage::AddString(const std::u16string& Value) {
    const std::size_t Size = detail::PaddedStringSize(detail::Utf8Length(Value.data(), Value.size()));
    AddWireArgument(u's', Size, [&Value](std::uint8_t* Out) { detail::EncodeStringTo(Value, Out); });
}

void TOSCMessage::AddInt64(std::int64_t Value) { AddWord64(u'h', static_cast<std::uint64_t>(Value)); }

void TOSCMessage::AddDouble(double Value) { AddWord64(u'd', std::bit_cast<std::uint64_t>(Value)); }

void TOSCMessage::AddTimeTag(TOSCTimeTag Value) { AddWord64(u't', Value); }

void TOSCMessage::AddBlob(std::span<const std::uint8_t> Value) {
    if (Value.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw EArgumentOutOfRangeException();
    const std::size_t Padded = (Value.size() + 3) & ~std::size_t{3};
    AddWireArgument(u'b', 4 + Padded, [Value, Padded](std::uint8_t* Out) {
        Out = detail::StoreBigEndian32(static_cast<std::uint32_t>(Value.size()), Out);
        if (!Value.empty()) std::memcpy(Out, Value.data(), Value.size());
        std::memset(Out + Value.size(), 0, Padded - Value.size());
    });
}

void TOSCMessage::AddSymbol(const std::u16string& Value) {
    const std::size_t Size = detail::PaddedStringSize(detail::Utf8Length(Value.data(), Value.size()));
    AddWireArgument(u'S', Size, [&Value](std::uint8_t* Out) { detail::EncodeStringTo(Value, Out); });
}

void TOSCMessage::AddString(std::string_view Utf8) { AddTextBytes(u's', Utf8); }

void TOSCMessage::AddSymbol(std::string_view Utf8) { AddTextBytes(u'S', Utf8); }

void TOSCMessage::AddTextBytes(char16_t Tag, std::string_view Utf8) {
    const std::size_t Size = detail::PaddedStringSize(Utf8.size());
    AddWireArgument(Tag, Size, [Utf8, Size](std::uint8_t* Out) {
        if (!Utf8.empty()) std::memcpy(Out, Utf8.data(), Utf8.size());
        std::memset(Out + Utf8.size(), 0, Size - Utf8.size());
    });
}

void TOSCMessage::AddChar(char Value) { AddWord32(u'c', static_cast<unsigned char>(Value)); }

void TOSCMessage::AddCharCode(char32_t Code) { AddWord32(u'c', static_cast<std::uint32_t>(Code)); }

void TOSCMessage::AddColor(std::uint32_t Rgba) { AddWord32(u'r', Rgba); }

void TOSCMessage::AddMidi(const std::array<std::uint8_t, 4>& Value) {
    AddWireArgument(u'm', 4, [&Value](std::uint8_t* Out) { std::memcpy(Out, Value.data(), 4); });
}

void TOSCMessage::AddBoolean(bool Value) {
    AddWireArgument(Value ? u'T' : u'F', 0, [](std::uint8_t*) {});
}

void TOSCMessage::AddNil() {
    AddWireArgument(u'N', 0, [](std::uint8_t*) {});
}

void TOSCMessage::AddInfinitum() {
    AddWireArgument(u'I', 0, [](std::uint8_t*) {});
}

void TOSCMessage::BeginArray() {
    AddWireArgument(u'[', 0, [](std::uint8_t*) {});
}

void TOSCMessage::EndArray() {
    AddWireArgument(u']', 0, [](std::uint8_t*) {});
}

std::int32_t TOSCMessage::AddAsBytes(char16_t TypeTag, const std::u16string& Value, const TFormatSettings& Fs) {
    try {
        switch (TypeTag) {
            case u'f': {
                const long double Parsed = StrToFloat(Value, Fs);
                const float Narrowed = static_cast<float>(Parsed);  // round to nearest
                if (std::isinf(Narrowed) && std::isfinite(Parsed)) throw EOverflow();
                AddFloat(Narrowed);
                return 0;
            }
            case u'i': AddInteger(StrToInt(Value)); return 0;
            case u's': AddString(Value); return 0;
            default: return 1;
        }
    } catch (const EConvertError&) {
        return 2;
    }
}

const std::uint8_t* TOSCMessage::Source(const TArgumentPlace& Place) const {
    return (Place.Stored == TStored::Built ? FWire.data() : Bytes().data()) + Place.Offset;
}

const TOSCMessage::TArgumentPlace& TOSCMessage::PlaceOf(std::int32_t Index) const {
    if (Index < 0 || static_cast<std::size_t>(Index) >= FArguments.size()) throw EArgumentOutOfRangeException();
    return FArguments[static_cast<std::size_t>(Index)];
}

const std::u16string& TOSCMessage::TypeTagString(std::u16string& Scratch) const {
    if (!FTagsInData) return FTypeTags;
    // Read from the data as US-ASCII, like the address.
    detail::AsciiDecodeInto(Scratch, Bytes().data() + FDataTags.Offset, FDataTags.Length);
    return Scratch;
}

std::size_t TOSCMessage::TagsAndArgumentsSize(const std::u16string& Tags) const {
    std::size_t Size = detail::PaddedStringSize(detail::Utf8Length(Tags.data(), Tags.size()));
    for (std::size_t I = 0; I < FArguments.size(); ++I) Size += FArguments[I].Length;
    return Size;
}

std::size_t TOSCMessage::EncodedSize() const {
    std::u16string Scratch;
    const std::u16string& Text = Address();
    return detail::PaddedStringSize(detail::Utf8Length(Text.data(), Text.size())) +
           TagsAndArgumentsSize(TypeTagString(Scratch));
}

std::uint8_t* TOSCMessage::EncodeTo(std::uint8_t* Out) const {
    Out = detail::EncodeStringTo(Address(), Out);
    std::u16string Scratch;
    return EncodeArgumentsTo(detail::EncodeStringTo(TypeTagString(Scratch), Out));
}

std::uint8_t* TOSCMessage::EncodeArgumentsTo(std::uint8_t* Out) const {
    // A built message's arguments are FWire, in order.
    if (!FReceived) {
        if (!FWire.empty()) std::memcpy(Out, FWire.data(), FWire.size());
        return Out + FWire.size();
    }
    // The stored bytes as they are: the wire form of built arguments, the
    // value form of decoded ones.
    for (std::size_t I = 0; I < FArguments.size(); ++I) {
        const TArgumentPlace& Place = FArguments[I];
        const std::uint8_t* From = Source(Place);
        if (Place.Stored == TStored::ReceivedReversed) {
            for (std::size_t K = 0; K < 4; ++K) Out[K] = From[3 - K];
        } else if (Place.Length != 0) {
            std::memcpy(Out, From, Place.Length);
        }
        Out += Place.Length;
    }
    return Out;
}

TBytes TOSCMessage::ToOSCBytes() const {
    TBytes Result(EncodedSize());
    EncodeTo(Result.data());
    return Result;
}

std::unique_ptr<TOSCPacket> TOSCMessage::Unpack(TSharedBytes Bytes, std::int64_t /*Count*/) {
    return UnpackTopMessage(Bytes, 0, 0);
}

std::unique_ptr<TOSCPacket> TOSCMessage::Unpack(TSharedBytes Bytes, std::int32_t PacketOffset, std::int32_t /*Count*/,
                                                long double TimeTag) {
    return UnpackTopMessage(Bytes, PacketOffset, TimeTag);
}

std::unique_ptr<TOSCPacket> TOSCMessage::UnpackTopMessage(TSharedBytes& Bytes, std::int32_t PacketOffset,
                                                          long double TimeTag) {
    auto Message = UnpackAddress(std::unique_ptr<TOSCMessage>(new TOSCMessage(TTopOf{&Bytes})), PacketOffset);
    Message->FTimeTag = TimeTag;
    return Message;
}

std::unique_ptr<TOSCMessage> TOSCMessage::UnpackAddress(std::unique_ptr<TOSCMessage> Message,
                                                        std::int32_t PacketOffset) {
    // Only the address is read here; the end of the packet is not needed for
    // it, and the type tags and arguments wait for Decode.
    const TBytes& Data = Message->Bytes();
    std::int32_t Offset = PacketOffset;
    const detail::TByteSpan Address = detail::ScanOSCString(Data, Offset);
    Message->FDataAddress = static_cast<std::uint32_t>(Address.Begin);
    Message->FDataAddressLength = static_cast<std::uint32_t>(Address.End - Address.Begin);
    Message->FAddressInData = true;
    Message->FTypeTagOffset = Offset;
    Message->FIsDecoded = false;
    return Message;
}

void TOSCMessage::Decode() {
    if (FIsDecoded || !FReceived) return;
    const TBytes& Data = Bytes();
    std::int32_t TagsEnd = FTypeTagOffset;
    const detail::TByteSpan TagSpan = detail::ScanOSCString(Data, TagsEnd);
    // The tags are read from the data; the tag string is made once all of
    // the arguments have been read.
    const std::uint8_t* const Tags = Data.data() + TagSpan.Begin;
    const std::size_t TagCount = TagSpan.End - TagSpan.Begin;

    // Only where each value lies is noted; Argument makes its byte array on
    // request. The places are appended in place; an error takes them out
    // again, so the message is left as it was.
    const std::size_t Before = FArguments.size();
    // Beyond the inline places, room for all of the values is made at once.
    if (Before + TagCount > kInlineArguments) {
        std::size_t ValueCount = 0;
        for (std::size_t I = 1; I < TagCount; ++I) ValueCount += Tags[I] == 's' || Tags[I] == 'i' || Tags[I] == 'f';
        FArguments.reserve(Before + ValueCount);
    }

    try {
        std::size_t Offset = static_cast<std::size_t>(TagsEnd);
        for (std::size_t I = 1; I < TagCount; ++I) {
            const char Tag = static_cast<char>(Tags[I]);
            const detail::TByteSpan Value =
                detail::ValueField<detail::TLayout::Lenient>(Tag, Data.data(), Data.size(), Offset);
            // The other OSC types give no argument here, but their bytes are
            // skipped so that the arguments after them are read from their
            // own place.
            if (Tag == 's')
                FArguments.emplace_back(static_cast<std::uint32_t>(Value.Begin),
                                        static_cast<std::uint32_t>(Value.End - Value.Begin), TStored::Received);
            else if (Tag == 'i' || Tag == 'f')
                FArguments.emplace_back(static_cast<std::uint32_t>(Value.Begin), std::uint32_t{4},
                                        TStored::ReceivedReversed);
        }
    } catch (...) {
        FArguments.resize(Before);
        throw;
    }
    FDataTags = {TagSpan.Begin, TagCount};
    FTagsInData = true;
    FIsDecoded = true;
}

namespace {

// Whether the received address Pattern[0, Length) matches Address, when the
// answer is clear without the matcher: its units before the first pattern
// unit must equal the address's one for one (a byte above 127 reads as
// U+FFFD), so a difference there is no match, and a pattern without any
// pattern unit matches exactly the same text. -1: the matcher decides.
int LiteralMatch(const std::uint8_t* Pattern, std::size_t Length, const std::u16string& Address) noexcept {
    for (std::size_t I = 0; I < Length; ++I) {
        const std::uint8_t B = Pattern[I];
        if (detail::UnitKind(B) != detail::TUnit::Plain) return -1;
        if (I >= Address.size() || Address[I] != (B < 0x80 ? char16_t{B} : u'\uFFFD')) return 0;
    }
    return Length == Address.size() ? 1 : 0;
}

}  // namespace

TOSCMessage* TOSCMessage::MatchAddress(const std::u16string& Address) {
    if (FMatched) return nullptr;
    int Hit = -1;
    if (FAddressInData) {
        // Most received addresses are plain: compared in the data, without
        // making the address text.
        Hit = LiteralMatch(Bytes().data() + FDataAddress, FDataAddressLength, Address);
    }
    if (Hit < 0) Hit = PatternMatches(this->Address(), Address) ? 1 : 0;
    if (Hit == 0) return nullptr;
    FMatched = true;
    return this;
}

void TOSCMessage::Unmatch() { FMatched = false; }

void TOSCMessage::TakeAddressFromData() const {
    detail::AsciiDecodeInto(FAddress, Bytes().data() + FDataAddress, FDataAddressLength);
    FAddressInData = false;
}

long double TOSCMessage::TimeTag() const {
    if (!FTimeTagOnWire) return FTimeTag;
    // Exact in the extended format: 32 bits of seconds and 32 of fraction.
    const long double Seconds = static_cast<std::uint32_t>(FWireTimeTag >> 32);
    const long double Fraction = static_cast<std::uint32_t>(FWireTimeTag);
    return Seconds + Fraction / 4294967296.0L;
}

TOSCArguments TOSCMessage::Arguments() const {
    if (FReceived) {
        // What arrived: the tag string at its offset in the received bytes.
        const TBytes& Data = Bytes();
        if (FTypeTagOffset < 0) throw EOSCDataError("OSC string at a negative offset");
        // An address that runs on past the end of its bundle element (its
        // zero byte or padding in the next one) leaves the message no room
        // for a tag string of its own: it is malformed, not without
        // arguments.
        if (FEnd != 0 && static_cast<std::size_t>(FTypeTagOffset) > FEnd)
            throw EOSCDataError("OSC address runs past the end of its bundle element");
        const std::size_t End = FEnd != 0 ? std::size_t{FEnd} : Data.size();
        return TOSCArguments(Data.data(), End, static_cast<std::size_t>(FTypeTagOffset));
    }
    if (!FBuiltForm) {
        // The tag string and the arguments, as ToOSCBytes writes them after
        // the address.
        std::u16string Scratch;
        const std::u16string& Tags = TypeTagString(Scratch);
        auto Form = std::make_unique<TBytes>(TagsAndArgumentsSize(Tags));
        EncodeArgumentsTo(detail::EncodeStringTo(Tags, Form->data()));
        FBuiltForm = std::move(Form);
    }
    return TOSCArguments(FBuiltForm->data(), FBuiltForm->size(), 0);
}

std::int32_t TOSCMessage::ArgumentCount() const { return static_cast<std::int32_t>(FArguments.size()); }

const TBytes& TOSCMessage::Argument(std::int32_t Index) const {
    const TArgumentPlace& Place = PlaceOf(Index);
    const std::size_t I = static_cast<std::size_t>(Index);
    // One entry per argument, so that a later request does not move the
    // arrays already handed out.
    if (FArgumentBytes.size() != FArguments.size()) FArgumentBytes.resize(FArguments.size());
    TBytes& Stored = FArgumentBytes[I];
    if (Stored.size() != Place.Length) {
        if (Stored.capacity() == 0) TSpareArrays::Take(Stored);
        const std::uint8_t* From = Source(Place);
        if (Place.Stored == TStored::ReceivedReversed) {
            const std::uint8_t Value[4] = {From[3], From[2], From[1], From[0]};
            Stored.assign(Value, Value + 4);
        } else {
            Stored.assign(From, From + Place.Length);
        }
    }
    return Stored;
}

std::int32_t TOSCMessage::ArgumentAsInt(std::int32_t Index) const {
    const TArgumentPlace& Place = PlaceOf(Index);
    const std::uint8_t* From = Source(Place);
    // A reversed value read least significant first is the big-endian word.
    if (Place.Stored == TStored::ReceivedReversed) return static_cast<std::int32_t>(detail::LoadBigEndian32(From));
    std::uint32_t Value = 0;
    // Least significant byte first; bytes missing from a short argument are 0.
    for (std::size_t K = 0; K < 4 && K < Place.Length; ++K) Value |= std::uint32_t{From[K]} << (8 * K);
    return static_cast<std::int32_t>(Value);
}

float TOSCMessage::ArgumentAsFloat(std::int32_t Index) const {
    return std::bit_cast<float>(static_cast<std::uint32_t>(ArgumentAsInt(Index)));
}

std::u16string TOSCMessage::TypeTag(std::int32_t Index) const {
    const std::int64_t Position = static_cast<std::int64_t>(Index) + 1;
    if (FTagsInData) {
        if (Position < 0 || Position >= static_cast<std::int64_t>(FDataTags.Length)) return {};
        const std::uint8_t Tag = Bytes()[FDataTags.Offset + static_cast<std::size_t>(Position)];
        return std::u16string(1, Tag < 0x80 ? static_cast<char16_t>(Tag) : u'\uFFFD');
    }
    if (Position < 0 || Position >= static_cast<std::int64_t>(FTypeTags.size())) return {};
    return std::u16string(1, FTypeTags[static_cast<std::size_t>(Position)]);
}

}  // namespace OSCUtils
