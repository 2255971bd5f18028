// TOSCMessage: building a message, unpacking its address from a received
// datagram, decoding its type tags and arguments on demand, and encoding it
// through the writer.
//
// The arguments take one of three forms. A built message keeps its tags and
// the wire form of its arguments, one after the other; a received message
// decoded once keeps where its tags and values begin in the data; both find
// an argument by walking the tags with the argument layout (remembering
// where the last walk stopped, so that reading them in order costs one step
// each). Anything else (arguments added to a decoded message, or decoded
// twice) lists the place of every argument.
#include "internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace OSCUtils {

// Where the stored bytes of one argument lie: a built argument is its wire
// form in FWire; a decoded string is its bytes in the received data; a
// decoded int32 or float32 is its four bytes there, stored in reverse order.
struct TOSCMessage::TPlace {
    enum TStored : std::uint8_t { Built, Received, ReceivedReversed };
    std::uint32_t Offset = 0;
    std::uint32_t Length = 0;
    TStored Stored = Built;
};

// Walks the arguments of a built or a once-decoded message, from a tag
// position and value offset on.
class TOSCMessage::TArgumentWalk {
public:
    // Decoded: the run of a decoded message (its tags and values in the
    // data), else the built arguments.
    TArgumentWalk(const TOSCMessage& Message, bool Decoded, std::uint32_t Tag, std::uint32_t Offset) noexcept
        : FDecoded(Decoded), FTag(Tag) {
        if (FDecoded) {
            FTags = Message.DataTags();
            FValues = TOSCReader(Message.Bytes().data(), Message.Bytes().size(), Offset);
        } else {
            FTags = Message.TagString();
            FValues = TOSCReader(Message.FWire.get(), Message.FWireSize, Offset);
        }
    }
    // The next argument's place; false after the last. Decode has read
    // every value of a decoded message's tags before, and a built message's
    // wire form is whole, so the values are read without checks.
    bool Next(TPlace& Place) noexcept {
        while (FTag < FTags.size()) {
            const char Tag = FTags[FTag++];
            const auto Begin = static_cast<std::uint32_t>(FValues.Offset());
            const std::span<const std::uint8_t> Value = FValues.ReadValueUnchecked(Tag);
            if (!FDecoded) {
                // Every tag of a built message is an argument, stored whole.
                Place = {Begin, static_cast<std::uint32_t>(FValues.Offset()) - Begin, TPlace::Built};
                return true;
            }
            if (Tag == 's') {
                Place = {Begin, static_cast<std::uint32_t>(Value.size()), TPlace::Received};
                return true;
            }
            if (Tag == 'i' || Tag == 'f') {
                Place = {Begin, 4, TPlace::ReceivedReversed};
                return true;
            }
        }
        return false;
    }
    std::uint32_t Tag() const noexcept { return FTag; }
    std::uint32_t Offset() const noexcept { return static_cast<std::uint32_t>(FValues.Offset()); }

private:
    bool FDecoded;
    std::string_view FTags;
    TOSCReader FValues;
    std::uint32_t FTag;
};

TOSCMessage::TOSCMessage(const std::u16string& Address) : TOSCPacket(TSharedBytes()), FAddress(Address) {}

TOSCMessage::TOSCMessage(TSharedBytes Bytes) : TOSCPacket(std::move(Bytes)), FReceived(true) {}

TOSCMessage::TOSCMessage(const TSharedBytes* TreeHolder, std::size_t Begin, std::size_t End) noexcept
    : TOSCPacket(TreeHolder), FEnd(static_cast<std::uint32_t>(End)), FReceived(true) {
    ReadAddressPlace(Begin);
}

TOSCMessage::TOSCMessage(TSharedBytes Bytes, std::size_t Begin) noexcept
    : TOSCPacket(std::move(Bytes)), FReceived(true) {
    ReadAddressPlace(Begin);
}

TOSCMessage::~TOSCMessage() = default;

void TOSCMessage::ReadAddressPlace(std::size_t Begin) noexcept {
    // Only the address is read; the end of the packet is not needed for it,
    // and the type tags and arguments wait for Decode.
    TOSCReader In(Bytes().data(), Bytes().size(), Begin);
    const std::string_view Address = In.ReadStringLenient();
    FDataAddress = static_cast<std::uint32_t>(Begin);
    FDataAddressLength = static_cast<std::uint32_t>(Address.size());
    FAddressInData = true;
    FTypeTagOffset = static_cast<std::int32_t>(In.Offset());
}

void TOSCMessage::TakeAddressFromData() const {
    detail::AsciiDecodeInto(FAddress, Bytes().data() + FDataAddress, FDataAddressLength);
    FAddressInData = false;
}

std::string_view TOSCMessage::TagString() const noexcept {
    if (FTagsInData) return DataTags();
    return FTags.empty() ? std::string_view(",") : std::string_view(FTags);
}

std::string_view TOSCMessage::DataTags() const noexcept {
    return {reinterpret_cast<const char*>(Bytes().data()) + FDataTags, FDataTagCount};
}

void TOSCMessage::TakeTagsFromData() {
    if (!FTagsInData) return;
    FTags.assign(DataTags());
    FTagsInData = false;
}

// --- The three forms of the arguments ------------------------------------------

template <class TVisit>
void TOSCMessage::ForEachArgument(TVisit Visit) const {
    if (FForm == TForm::Explicit) {
        for (const TPlace& Place : FPlaces) Visit(Place);
        return;
    }
    const bool Decoded = FForm == TForm::Decoded;
    TArgumentWalk Walk(*this, Decoded, 1, Decoded ? FRunValues : 0);
    TPlace Place;
    while (Walk.Next(Place)) Visit(Place);
}

void TOSCMessage::MakeExplicit() {
    if (FForm == TForm::Explicit) return;
    std::vector<TPlace> Places;
    Places.reserve(static_cast<std::size_t>(ArgumentCount()) + 1);
    ForEachArgument([&](const TPlace& Place) { Places.push_back(Place); });
    FPlaces = std::move(Places);
    FForm = TForm::Explicit;
    FWalkIndex = 0;
}

std::int32_t TOSCMessage::ArgumentCount() const {
    switch (FForm) {
        case TForm::Explicit: return static_cast<std::int32_t>(FPlaces.size());
        case TForm::Decoded: return static_cast<std::int32_t>(FRunCount);
        case TForm::Built: break;
    }
    return FTags.empty() ? 0 : static_cast<std::int32_t>(FTags.size() - 1);
}

void TOSCMessage::Find(std::int32_t Index, const std::uint8_t*& Source, std::uint32_t& Length, bool& Reversed) const {
    if (Index < 0 || Index >= ArgumentCount()) throw EArgumentOutOfRangeException();
    TPlace Place;
    if (FForm == TForm::Explicit) {
        Place = FPlaces[static_cast<std::size_t>(Index)];
    } else {
        const auto Wanted = static_cast<std::uint32_t>(Index);
        if (Wanted + 1 == FWalkIndex) {
            // The argument the last walk stopped at.
            Place = {FLastOffset, FLastLength, static_cast<TPlace::TStored>(FLastStored)};
        } else {
            // The walk goes on from where the last one stopped, or starts
            // again.
            if (Wanted < FWalkIndex) {
                FWalkIndex = 0;
                FWalkTag = 1;
                FWalkOffset = FForm == TForm::Decoded ? FRunValues : 0;
            }
            TArgumentWalk Walk(*this, FForm == TForm::Decoded, FWalkTag, FWalkOffset);
            while (FWalkIndex <= Wanted) {
                Walk.Next(Place);
                ++FWalkIndex;
            }
            FWalkTag = Walk.Tag();
            FWalkOffset = Walk.Offset();
            FLastOffset = Place.Offset;
            FLastLength = Place.Length;
            FLastStored = Place.Stored;
        }
    }
    Source = (Place.Stored == TPlace::Built ? FWire.get() : Bytes().data()) + Place.Offset;
    Length = Place.Length;
    Reversed = Place.Stored == TPlace::ReceivedReversed;
}

// --- Building --------------------------------------------------------------------

template <class TWrite>
void TOSCMessage::AddWireArgument(char Tag, std::size_t Size, TWrite Write) {
    // Everything that can fail comes first, so that a failure adds nothing.
    if (FForm == TForm::Decoded) MakeExplicit();
    TakeTagsFromData();
    if (FForm == TForm::Explicit && FPlaces.size() == FPlaces.capacity()) FPlaces.reserve(2 * FPlaces.size() + 4);
    if (FTags.empty()) FTags.push_back(',');
    if (FTags.size() == FTags.capacity()) FTags.reserve(2 * FTags.capacity());
    const std::size_t Offset = FWireSize;
    if (Size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - Offset)
        throw EArgumentOutOfRangeException();
    if (FWireCapacity < Offset + Size) {
        const std::size_t Capacity = std::max(Offset + Size, std::max<std::size_t>(64, 2 * std::size_t{FWireCapacity}));
        auto Grown = std::make_unique_for_overwrite<std::uint8_t[]>(Capacity);
        if (Offset != 0) std::memcpy(Grown.get(), FWire.get(), Offset);
        FWire = std::move(Grown);
        FWireCapacity = static_cast<std::uint32_t>(Capacity);
    }
    Write(FWire.get() + Offset);
    FWireSize = static_cast<std::uint32_t>(Offset + Size);
    FTags.push_back(Tag);
    if (FForm == TForm::Explicit)
        FPlaces.push_back({static_cast<std::uint32_t>(Offset), static_cast<std::uint32_t>(Size), TPlace::Built});
    FBuiltFormMade = false;
}

void TOSCMessage::AddWord32(char Tag, std::uint32_t Value) {
    AddWireArgument(Tag, 4, [Value](std::uint8_t* Out) { detail::StoreBigEndian32(Value, Out); });
}

void TOSCMessage::AddWord64(char Tag, std::uint64_t Value) {
    AddWireArgument(Tag, 8, [Value](std::uint8_t* Out) { detail::StoreBigEndian64(Value, Out); });
}

void TOSCMessage::AddInteger(std::int32_t Value) { AddWord32('i', static_cast<std::uint32_t>(Value)); }
void TOSCMessage::AddFloat(float Value) { AddWord32('f', std::bit_cast<std::uint32_t>(Value)); }
void TOSCMessage::AddInt64(std::int64_t Value) { AddWord64('h', static_cast<std::uint64_t>(Value)); }
void TOSCMessage::AddDouble(double Value) { AddWord64('d', std::bit_cast<std::uint64_t>(Value)); }
void TOSCMessage::AddTimeTag(TOSCTimeTag Value) { AddWord64('t', Value); }
void TOSCMessage::AddChar(char Value) { AddWord32('c', static_cast<unsigned char>(Value)); }
void TOSCMessage::AddCharCode(char32_t Code) { AddWord32('c', static_cast<std::uint32_t>(Code)); }
void TOSCMessage::AddColor(std::uint32_t Rgba) { AddWord32('r', Rgba); }

void TOSCMessage::AddString(const std::u16string& Value) {
    const std::size_t Length = detail::Utf8Length(Value.data(), Value.size());
    const std::size_t Field = OSCStringEnd(Length);
    AddWireArgument('s', Field, [&](std::uint8_t* Out) { detail::PutField(Out, Value, Length, Field); });
}

void TOSCMessage::AddSymbol(const std::u16string& Value) {
    const std::size_t Length = detail::Utf8Length(Value.data(), Value.size());
    const std::size_t Field = OSCStringEnd(Length);
    AddWireArgument('S', Field, [&](std::uint8_t* Out) { detail::PutField(Out, Value, Length, Field); });
}

void TOSCMessage::AddString(std::string_view Utf8) { AddTextBytes('s', Utf8); }
void TOSCMessage::AddSymbol(std::string_view Utf8) { AddTextBytes('S', Utf8); }

void TOSCMessage::AddTextBytes(char Tag, std::string_view Utf8) {
    const std::size_t Field = OSCStringEnd(Utf8.size());
    AddWireArgument(Tag, Field,
                    [Utf8, Field](std::uint8_t* Out) { detail::PutField(Out, Utf8.data(), Utf8.size(), Field); });
}

void TOSCMessage::AddBlob(std::span<const std::uint8_t> Value) {
    if (Value.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw EArgumentOutOfRangeException();
    const std::size_t Padded = OSCPadded(Value.size());
    AddWireArgument('b', 4 + Padded, [Value, Padded](std::uint8_t* Out) {
        Out = detail::StoreBigEndian32(static_cast<std::uint32_t>(Value.size()), Out);
        detail::PutField(Out, Value.data(), Value.size(), Padded);
    });
}

void TOSCMessage::AddMidi(const std::array<std::uint8_t, 4>& Value) {
    AddWireArgument('m', 4, [&Value](std::uint8_t* Out) { std::memcpy(Out, Value.data(), 4); });
}

void TOSCMessage::AddBoolean(bool Value) {
    AddWireArgument(Value ? 'T' : 'F', 0, [](std::uint8_t*) {});
}
void TOSCMessage::AddNil() {
    AddWireArgument('N', 0, [](std::uint8_t*) {});
}
void TOSCMessage::AddInfinitum() {
    AddWireArgument('I', 0, [](std::uint8_t*) {});
}
void TOSCMessage::BeginArray() {
    AddWireArgument('[', 0, [](std::uint8_t*) {});
}
void TOSCMessage::EndArray() {
    AddWireArgument(']', 0, [](std::uint8_t*) {});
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

// --- Encoding ----------------------------------------------------------------------

namespace {

// The UTF-8 length of received bytes read as US-ASCII: a byte above 127 is
// U+FFFD, three bytes.
std::size_t AsciiAsUtf8Length(std::string_view Bytes) noexcept {
    std::size_t Length = Bytes.size();
    for (const char C : Bytes) Length += static_cast<unsigned char>(C) >= 0x80 ? 2 : 0;
    return Length;
}

// A tag string for the wire: a tag byte above 127 (which only received data
// can bring) is written as U+FFFD, as the address is.
std::string_view WireTags(std::string_view Tags, std::string& Scratch) {
    if (AsciiAsUtf8Length(Tags) == Tags.size()) return Tags;
    for (const char C : Tags)
        if (static_cast<unsigned char>(C) >= 0x80)
            Scratch += "\xEF\xBF\xBD";
        else
            Scratch += C;
    return Scratch;
}

}  // namespace

std::size_t TOSCMessage::EncodedSize() const {
    const std::size_t AddressBytes =
        FAddressInData
            ? AsciiAsUtf8Length({reinterpret_cast<const char*>(Bytes().data()) + FDataAddress, FDataAddressLength})
            : detail::Utf8Length(FAddress.data(), FAddress.size());
    const std::size_t TagBytes = AsciiAsUtf8Length(TagString());
    std::size_t ArgumentBytes = FWireSize;
    if (FForm != TForm::Built) {
        ArgumentBytes = 0;
        ForEachArgument([&](const TPlace& Place) { ArgumentBytes += Place.Length; });
    }
    return OSCStringEnd(AddressBytes) + OSCStringEnd(TagBytes) + ArgumentBytes;
}

void TOSCMessage::WriteTo(TOSCWriter& Out) const {
    std::string Scratch;
    const std::string_view Tags = WireTags(TagString(), Scratch);
    if (FForm == TForm::Built) {
        Out.Message(Address(), Tags, {FWire.get(), FWireSize});
        return;
    }
    // The stored bytes as they are: the wire form of built arguments, the
    // value form of decoded ones.
    std::size_t Size = 0;
    ForEachArgument([&](const TPlace& Place) { Size += Place.Length; });
    TBytes Stored(Size);
    std::uint8_t* To = Stored.data();
    ForEachArgument([&](const TPlace& Place) {
        const std::uint8_t* From = (Place.Stored == TPlace::Built ? FWire.get() : Bytes().data()) + Place.Offset;
        if (Place.Stored == TPlace::ReceivedReversed)
            for (std::size_t K = 0; K < 4; ++K) To[K] = From[3 - K];
        else if (Place.Length != 0)
            std::memcpy(To, From, Place.Length);
        To += Place.Length;
    });
    Out.Message(Address(), Tags, Stored);
}

// --- Unpacking and decoding ---------------------------------------------------------

std::unique_ptr<TOSCPacket> TOSCMessage::Unpack(TSharedBytes Bytes, std::int64_t /*Count*/) {
    return Unpack(std::move(Bytes), 0, 0, 0);
}

std::unique_ptr<TOSCPacket> TOSCMessage::Unpack(TSharedBytes Bytes, std::int32_t PacketOffset, std::int32_t /*Count*/,
                                                long double TimeTag) {
    if (PacketOffset < 0) throw EOSCDataError("OSC string at a negative offset");
    std::unique_ptr<TOSCMessage> Message(new TOSCMessage(std::move(Bytes), static_cast<std::size_t>(PacketOffset)));
    Message->FTimeTag = TimeTag;
    return Message;
}

void TOSCMessage::Decode() {
    if (FIsDecoded || !FReceived) return;
    if (FTypeTagOffset < 0) throw EOSCDataError("OSC string at a negative offset");
    const TBytes& Data = Bytes();
    // Every value is read once here, by the lenient rules, so that a
    // message that cannot be read is left exactly as it was.
    TOSCReader In(Data.data(), Data.size(), static_cast<std::size_t>(FTypeTagOffset));
    const std::string_view Tags = In.ReadStringLenient();
    const auto ValuesBegin = static_cast<std::uint32_t>(In.Offset());
    std::uint32_t Count = 0;
    // Where the first argument lies, so that reading it needs no walk.
    TPlace First;
    std::uint32_t AfterFirstTag = 1, AfterFirst = ValuesBegin;
    for (std::size_t I = 1; I < Tags.size(); ++I) {
        const char Tag = Tags[I];
        const auto Begin = static_cast<std::uint32_t>(In.Offset());
        const std::span<const std::uint8_t> Value = In.ReadValueLenient(Tag);
        if (Tag != 's' && Tag != 'i' && Tag != 'f') continue;
        if (Count++ == 0) {
            First = Tag == 's' ? TPlace{Begin, static_cast<std::uint32_t>(Value.size()), TPlace::Received}
                               : TPlace{Begin, 4, TPlace::ReceivedReversed};
            AfterFirstTag = static_cast<std::uint32_t>(I + 1);
            AfterFirst = static_cast<std::uint32_t>(In.Offset());
        }
    }
    if (FForm == TForm::Built && FTags.size() <= 1) {
        // The usual case: nothing stands before the decoded arguments.
        FForm = TForm::Decoded;
    } else {
        MakeExplicit();
        FPlaces.reserve(FPlaces.size() + Count);
    }
    FDataTags = static_cast<std::uint32_t>(FTypeTagOffset);
    FDataTagCount = static_cast<std::uint32_t>(Tags.size());
    FRunValues = ValuesBegin;
    FRunCount = Count;
    if (FForm == TForm::Explicit) {
        // Appended after the arguments the message has, if any.
        TArgumentWalk Walk(*this, true, 1, ValuesBegin);
        TPlace Place;
        while (Walk.Next(Place)) FPlaces.push_back(Place);
    }
    FTagsInData = true;
    FIsDecoded = true;
    FWalkIndex = Count != 0 ? 1 : 0;
    FWalkTag = AfterFirstTag;
    FWalkOffset = AfterFirst;
    FLastOffset = First.Offset;
    FLastLength = First.Length;
    FLastStored = First.Stored;
}

TOSCMessage* TOSCMessage::MatchAddress(const std::u16string& Address) {
    if (FMatched) return nullptr;
    // A received address is matched where it stands in the data.
    const bool Hit = FAddressInData ? detail::MatchPattern(Bytes().data() + FDataAddress, FDataAddressLength,
                                                           Address.data(), Address.size())
                                    : PatternMatches(FAddress, Address);
    if (!Hit) return nullptr;
    FMatched = true;
    return this;
}

void TOSCMessage::Unmatch() { FMatched = false; }

long double TOSCMessage::TimeTag() const {
    if (!FTimeTagOnWire) return FTimeTag;
    // Exact in the extended format: 32 bits of seconds and 32 of fraction.
    const long double Seconds = static_cast<std::uint32_t>(FWireTimeTag >> 32);
    const long double Fraction = static_cast<std::uint32_t>(FWireTimeTag);
    return Seconds + Fraction / 4294967296.0L;
}

TOSCMessageView TOSCMessage::View() const noexcept {
    if (!FReceived) return {};
    const TBytes& Data = Bytes();
    return {Data.data(), Data.size(), FDataAddress, FEnd != 0 ? std::size_t{FEnd} : Data.size(), FEnd != 0};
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
    if (!FBuiltFormMade) {
        // The tag string and the arguments, as they are written after the
        // address.
        const std::string_view Tags = TagString();
        const std::size_t TagField = OSCStringEnd(Tags.size());
        FBuiltForm.assign(TagField + FWireSize, 0);
        std::memcpy(FBuiltForm.data(), Tags.data(), Tags.size());
        if (FWireSize != 0) std::memcpy(FBuiltForm.data() + TagField, FWire.get(), FWireSize);
        FBuiltFormMade = true;
    }
    return TOSCArguments(FBuiltForm.data(), FBuiltForm.size(), 0);
}

// --- The first callers' accessors --------------------------------------------------

const TBytes& TOSCMessage::Argument(std::int32_t Index) const {
    const std::uint8_t* From;
    std::uint32_t Length;
    bool Reversed;
    Find(Index, From, Length, Reversed);
    // The first argument's array is kept in the message itself (one
    // argument is the usual), the others in a list with an entry for each,
    // so that a later request does not move the arrays already handed out.
    TBytes* Kept = &FFirstArgumentBytes;
    if (Index > 0) {
        const auto Others = static_cast<std::size_t>(ArgumentCount()) - 1;
        if (FArgumentBytes.size() != Others) FArgumentBytes.resize(Others);
        Kept = &FArgumentBytes[static_cast<std::size_t>(Index) - 1];
    }
    TBytes& Stored = *Kept;
    if (Stored.size() != Length) {
        if (Reversed) {
            const std::uint8_t Value[4] = {From[3], From[2], From[1], From[0]};
            Stored.assign(Value, Value + 4);
        } else {
            Stored.assign(From, From + Length);
        }
    }
    return Stored;
}

std::int32_t TOSCMessage::ArgumentAsInt(std::int32_t Index) const {
    const std::uint8_t* From;
    std::uint32_t Length;
    bool Reversed;
    Find(Index, From, Length, Reversed);
    // A reversed value read least significant first is the big-endian word.
    if (Reversed) return static_cast<std::int32_t>(detail::LoadBigEndian32(From));
    std::uint32_t Value = 0;
    // Least significant byte first; bytes missing from a short argument are 0.
    for (std::size_t K = 0; K < 4 && K < Length; ++K) Value |= std::uint32_t{From[K]} << (8 * K);
    return static_cast<std::int32_t>(Value);
}

float TOSCMessage::ArgumentAsFloat(std::int32_t Index) const {
    return std::bit_cast<float>(static_cast<std::uint32_t>(ArgumentAsInt(Index)));
}

std::u16string TOSCMessage::TypeTag(std::int32_t Index) const {
    const std::string_view Tags = TagString();
    const std::int64_t Position = static_cast<std::int64_t>(Index) + 1;
    if (Position < 0 || Position >= static_cast<std::int64_t>(Tags.size())) return {};
    return std::u16string(1, detail::AsciiUnit(static_cast<std::uint8_t>(Tags[static_cast<std::size_t>(Position)])));
}

}  // namespace OSCUtils
