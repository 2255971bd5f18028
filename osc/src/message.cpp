// TOSCMessage: building and encoding a message, unpacking its address from a
// received datagram, and decoding its type tags and arguments on demand.
#include "internal.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace OSCUtils {

TOSCMessage::TOSCMessage(const std::u16string& Address)
    : TOSCPacket(detail::EmptyBytes()), FAddress(Address) {}

TOSCMessage::TOSCMessage(TSharedBytes Bytes) : TOSCPacket(std::move(Bytes)), FReceived(true) {}

TOSCMessage::~TOSCMessage() = default;

void TOSCMessage::AddInteger(std::int32_t Value) {
    TBytes Encoded = EncodeOSCInt(Value);
    FArguments.reserve(FArguments.size() + 1);
    FTypeTags.push_back(u'i');
    FArguments.push_back(std::move(Encoded));
}

void TOSCMessage::AddFloat(float Value) {
    TBytes Encoded = EncodeOSCFloat(Value);
    FArguments.reserve(FArguments.size() + 1);
    FTypeTags.push_back(u'f');
    FArguments.push_back(std::move(Encoded));
}

void TOSCMessage::AddString(const std::u16string& Value) {
    TBytes Encoded = EncodeOSCString(Value);
    FArguments.reserve(FArguments.size() + 1);
    FTypeTags.push_back(u's');
    FArguments.push_back(std::move(Encoded));
}

std::int32_t TOSCMessage::AddAsBytes(char16_t TypeTag, const std::u16string& Value,
                                     const TFormatSettings& Fs) {
    try {
        switch (TypeTag) {
            case u'f': {
                const long double Parsed = StrToFloat(Value, Fs);
                const float Narrowed = static_cast<float>(Parsed);  // round to nearest
                if (std::isinf(Narrowed) && std::isfinite(Parsed)) throw EOverflow();
                AddFloat(Narrowed);
                return 0;
            }
            case u'i':
                AddInteger(StrToInt(Value));
                return 0;
            case u's':
                AddString(Value);
                return 0;
            default:
                return 1;
        }
    } catch (const EConvertError&) {
        return 2;
    }
}

std::size_t TOSCMessage::EncodedSize() const {
    std::size_t Size = detail::PaddedStringSize(detail::Utf8Length(FAddress.data(), FAddress.size())) +
                       detail::PaddedStringSize(detail::Utf8Length(FTypeTags.data(), FTypeTags.size()));
    for (const TBytes& Argument : FArguments) Size += Argument.size();
    return Size;
}

std::uint8_t* TOSCMessage::EncodeTo(std::uint8_t* Out) const {
    Out = detail::EncodeStringTo(FAddress, Out);
    Out = detail::EncodeStringTo(FTypeTags, Out);
    for (const TBytes& Argument : FArguments) {
        if (!Argument.empty()) std::memcpy(Out, Argument.data(), Argument.size());
        Out += Argument.size();
    }
    return Out;
}

TBytes TOSCMessage::ToOSCBytes() const {
    TBytes Result(EncodedSize());
    EncodeTo(Result.data());
    return Result;
}

std::unique_ptr<TOSCPacket> TOSCMessage::Unpack(TSharedBytes Bytes, std::int64_t Count) {
    return Unpack(std::move(Bytes), 0, static_cast<std::int32_t>(static_cast<std::uint32_t>(Count)),
                  0);
}

std::unique_ptr<TOSCPacket> TOSCMessage::Unpack(TSharedBytes Bytes, std::int32_t PacketOffset,
                                                std::int32_t /*Count*/, long double TimeTag) {
    // Only the address is read here; the end of the packet is not needed for
    // it, and the type tags and arguments wait for Decode.
    auto Message = std::make_unique<TOSCMessage>(std::move(Bytes));
    const TBytes& Data = Message->Bytes();
    std::int32_t Offset = PacketOffset;
    const detail::TByteSpan Address = detail::ScanOSCString(Data, Offset);
    Message->FAddress = detail::AsciiDecode(Data.data() + Address.Begin, Address.End - Address.Begin);
    Message->FTimeTag = TimeTag;
    Message->FTypeTagOffset = Offset;
    Message->FIsDecoded = false;
    return Message;
}

void TOSCMessage::Decode() {
    if (FIsDecoded || !FReceived) return;
    const TBytes& Data = Bytes();
    std::int32_t Offset = FTypeTagOffset;
    const detail::TByteSpan TagSpan = detail::ScanOSCString(Data, Offset);
    std::u16string Tags = detail::AsciiDecode(Data.data() + TagSpan.Begin, TagSpan.End - TagSpan.Begin);

    // The values are appended in place; an error takes them out again, so
    // the message is left as it was.
    std::size_t ValueCount = 0;
    for (std::size_t I = 1; I < Tags.size(); ++I)
        ValueCount += Tags[I] == u's' || Tags[I] == u'i' || Tags[I] == u'f';
    const std::size_t Before = FArguments.size();
    FArguments.reserve(Before + ValueCount);

    try {
        for (std::size_t I = 1; I < Tags.size(); ++I) {
            switch (Tags[I]) {
                case u's':
                    FArguments.push_back(ReadOSCString(Data, Offset));
                    break;
                case u'i':
                    FArguments.push_back(ReadOSCInt(Data, Offset));
                    break;
                case u'f':
                    FArguments.push_back(ReadOSCFloat(Data, Offset));
                    break;
                // The other OSC 1.0 types are not kept, but their bytes are
                // skipped so that the arguments after them are read from their
                // own place.
                case u'b': {
                    const std::int32_t Size = ReadOSCIntValue(Data, Offset);
                    if (Size < 0) throw EOSCDataError("OSC blob with a negative size");
                    detail::RequireBytes(Data, Offset, Size);
                    const std::int64_t Next =
                        static_cast<std::int64_t>(Offset) +
                        ((static_cast<std::int64_t>(Size) + 3) & ~std::int64_t{3});
                    if (Next > std::numeric_limits<std::int32_t>::max())
                        throw EOSCDataError("OSC blob offset out of range");
                    Offset = static_cast<std::int32_t>(Next);
                    break;
                }
                case u'h':
                case u't':
                case u'd':
                    detail::RequireBytes(Data, Offset, 8);
                    Offset += 8;
                    break;
                case u'c':
                case u'r':
                case u'm':
                    detail::RequireBytes(Data, Offset, 4);
                    Offset += 4;
                    break;
                case u'S':
                    detail::ScanOSCString(Data, Offset);
                    break;
                default:  // T F N I [ ] and unknown tags carry no bytes
                    break;
            }
        }
    } catch (...) {
        FArguments.resize(Before);
        throw;
    }

    FTypeTags = std::move(Tags);
    FIsDecoded = true;
}

TOSCMessage* TOSCMessage::MatchAddress(const std::u16string& Address) {
    if (FMatched) return nullptr;
    if (!PatternMatches(FAddress, Address)) return nullptr;
    FMatched = true;
    return this;
}

void TOSCMessage::Unmatch() { FMatched = false; }

std::int32_t TOSCMessage::ArgumentCount() const { return static_cast<std::int32_t>(FArguments.size()); }

const TBytes& TOSCMessage::Argument(std::int32_t Index) const {
    if (Index < 0 || static_cast<std::size_t>(Index) >= FArguments.size())
        throw EArgumentOutOfRangeException();
    return FArguments[static_cast<std::size_t>(Index)];
}

std::int32_t TOSCMessage::ArgumentAsInt(std::int32_t Index) const {
    const TBytes& Stored = Argument(Index);
    std::uint32_t Value = 0;
    // Least significant byte first; bytes missing from a short argument are 0.
    for (std::size_t K = 0; K < 4 && K < Stored.size(); ++K) Value |= std::uint32_t{Stored[K]} << (8 * K);
    return static_cast<std::int32_t>(Value);
}

float TOSCMessage::ArgumentAsFloat(std::int32_t Index) const {
    return std::bit_cast<float>(static_cast<std::uint32_t>(ArgumentAsInt(Index)));
}

std::u16string TOSCMessage::TypeTag(std::int32_t Index) const {
    const std::int64_t Position = static_cast<std::int64_t>(Index) + 1;
    if (Position < 0 || Position >= static_cast<std::int64_t>(FTypeTags.size())) return {};
    return std::u16string(1, FTypeTags[static_cast<std::size_t>(Position)]);
}

}  // namespace OSCUtils
