// TOSCWriter: OSC packets written straight into bytes.
#include "internal.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace OSCUtils {

namespace {

// Stands in for a size-word offset when the element is the packet itself: only elements inside a
// bundle are preceded by a size. EndElement recognises it and marks the packet done instead of
// patching bytes.
constexpr std::size_t kNoSizeWord = static_cast<std::size_t>(-1);
// Seven characters and the zero make exactly eight bytes, so the marker is already a padded OSC
// string.
constexpr std::uint8_t kBundleMarker[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};

[[noreturn]] void OutOfOrder(const char* What) { throw std::logic_error(std::string("TOSCWriter: ") + What); }

}  // namespace

EOSCBufferFull::EOSCBufferFull() : Exception("OSC packet does not fit its buffer") {}

// The buffer and its capacity stay, so the next packet reuses them. FTags and FArguments need no
// clearing because AddressField sets both before they are read.
void TOSCWriter::Reset() noexcept {
    FSize = 0;
    FDepth = 0;
    FInMessage = false;
    FDone = false;
    FDeepBundles.clear();
}

// At least doubles the capacity, so repeated small writes seldom reallocate: with 60 bytes used of
// 64 and N = 16 it takes max(76, 128, 64) = 128. Pointers into the old buffer die here, which is
// why open elements are remembered as offsets. The new bytes are uninitialised, so whoever claims
// room must write all of it, padding included.
void TOSCWriter::Grow(std::size_t N) {
    if (FFixed) throw EOSCBufferFull();
    const std::size_t Capacity = std::max({FSize + N, 2 * FCapacity, std::size_t{64}});
    auto Grown = std::make_unique_for_overwrite<std::uint8_t[]>(Capacity);
    if (FSize != 0) std::memcpy(Grown.get(), FBuffer, FSize);
    // Must follow the copy: FBuffer may point into the array that this assignment frees.
    FOwn = std::move(Grown);
    FBuffer = FOwn.get();
    FCapacity = Capacity;
}

// Checks the order of calls, then reserves a size word if a bundle is open. Callers note FSize
// beforehand: it is the offset of that word, and the size to return to if a later step fails.
void TOSCWriter::BeginElement() {
    if (FInMessage) OutOfOrder("a message or bundle begun inside a message");
    if (FDepth == 0) {
        if (FDone) OutOfOrder("a second packet begun without Reset");
        return;
    }
    std::uint8_t* Out = Room(4);
    std::memset(Out, 0, 4);  // filled in by EndElement
    FSize += 4;
}

// The size counts the element without its own word. An empty bundle nested first in another has
// its word at 16 and ends at 36, so 36 - 16 - 4 = 16 is stored.
void TOSCWriter::EndElement(std::size_t SizeWord) {
    if (SizeWord == kNoSizeWord) {
        FDone = true;
        return;
    }
    detail::StoreBigEndian32(static_cast<std::uint32_t>(FSize - SizeWord - 4), FBuffer + SizeWord);
}

TOSCWriter& TOSCWriter::BeginBundle(TOSCTimeTag TimeTag) {
    const std::size_t Start = FSize;
    BeginElement();
    const std::size_t SizeWord = FDepth == 0 ? kNoSizeWord : Start;
    std::uint8_t* Out;
    // Everything that can throw happens before the header is written and FDepth rises; on failure
    // only the reserved size word has to be taken back.
    try {
        Out = Room(16);
        if (FDepth >= FInlineBundles.size()) FDeepBundles.push_back(0);
    } catch (...) {
        FSize = Start;
        throw;
    }
    std::memcpy(Out, kBundleMarker, 8);
    detail::StoreBigEndian64(TimeTag, Out + 8);
    FSize += 16;
    OpenBundle(FDepth++) = SizeWord;
    return *this;
}

TOSCWriter& TOSCWriter::EndBundle() {
    if (FInMessage || FDepth == 0) OutOfOrder("EndBundle without an open bundle");
    const std::size_t SizeWord = OpenBundle(--FDepth);
    // Mirrors the push in BeginBundle: FDepth is already lowered, so it is the index of the bundle
    // just closed.
    if (FDepth >= FInlineBundles.size()) FDeepBundles.pop_back();
    EndElement(SizeWord);
    return *this;
}

// At most one of the two views holds text. An empty UTF-16 address falls through to the UTF-8
// branch, where the other view is empty too, and gives a field of zeros only.
void TOSCWriter::AddressField(std::string_view Utf8, std::u16string_view Utf16) {
    const std::size_t Start = FSize;
    BeginElement();
    const std::size_t Length = Utf16.empty() ? Utf8.size() : detail::Utf8Length(Utf16.data(), Utf16.size());
    const std::size_t Field = OSCStringEnd(Length);
    std::uint8_t* Out;
    try {
        Out = Room(Field + 4);  // the address and at least ",\0\0\0"
    } catch (...) {
        FSize = Start;
        throw;
    }
    if (!Utf16.empty())
        detail::PutField(Out, Utf16, Length, Field);
    else
        detail::PutField(Out, Utf8.data(), Length, Field);
    FMessageSizeWord = FDepth == 0 ? kNoSizeWord : Start;
    FSize += Field;
    // Arguments are written from here on, directly after the address, while their tags collect in
    // FTags until EndMessage knows how long the tag string is.
    FArguments = FSize;
    FTags.assign(1, ',');
    FInMessage = true;
}

TOSCWriter& TOSCWriter::BeginMessage(std::string_view Address) {
    AddressField(Address, {});
    return *this;
}

TOSCWriter& TOSCWriter::BeginMessage(std::u16string_view Address) {
    AddressField({}, Address);
    return *this;
}

// For "/a" with one int32, the address fills bytes 0 to 3 and the value 4 to 7. The tags ",i" need
// 4 bytes, so the value moves to 8 and the tags go in at 4, making 12 bytes.
TOSCWriter& TOSCWriter::EndMessage() {
    if (!FInMessage) OutOfOrder("EndMessage without an open message");
    // The tag string goes between the address and the arguments.
    const std::size_t TagField = OSCStringEnd(FTags.size());
    const std::size_t ArgumentBytes = FSize - FArguments;
    Room(TagField);
    // Taken after Room, which may have moved the buffer.
    std::uint8_t* const Tags = FBuffer + FArguments;
    // The ranges overlap when the arguments are longer than the tag field, hence memmove.
    if (ArgumentBytes != 0) std::memmove(Tags + TagField, Tags, ArgumentBytes);
    detail::PutField(Tags, FTags.data(), FTags.size(), TagField);
    FSize += TagField;
    FInMessage = false;
    EndElement(FMessageSizeWord);
    return *this;
}

// Records the tag and claims N bytes, which the caller must fill before anything else is written.
// The tag goes in before FSize advances, so a failure leaves the size unchanged.
std::uint8_t* TOSCWriter::Argument(char Tag, std::size_t N) {
    if (!FInMessage) OutOfOrder("an argument outside a message");
    // Room for the value and for the tag string that EndMessage puts in
    // front of the arguments, so that a packet that fits is never refused
    // at its end.
    const std::size_t TagField = OSCStringEnd(FTags.size() + 1);
    std::uint8_t* Out = Room(N + TagField);
    FTags.push_back(Tag);
    FSize += N;
    return Out;
}

TOSCWriter& TOSCWriter::Word32(char Tag, std::uint32_t Value) {
    detail::StoreBigEndian32(Value, Argument(Tag, 4));
    return *this;
}

TOSCWriter& TOSCWriter::Word64(char Tag, std::uint64_t Value) {
    detail::StoreBigEndian64(Value, Argument(Tag, 8));
    return *this;
}

TOSCWriter& TOSCWriter::Text(char Tag, std::string_view Utf8) {
    const std::size_t Field = OSCStringEnd(Utf8.size());
    detail::PutField(Argument(Tag, Field), Utf8.data(), Utf8.size(), Field);
    return *this;
}

TOSCWriter& TOSCWriter::Int32(std::int32_t Value) { return Word32('i', static_cast<std::uint32_t>(Value)); }
TOSCWriter& TOSCWriter::Float(float Value) { return Word32('f', std::bit_cast<std::uint32_t>(Value)); }
TOSCWriter& TOSCWriter::String(std::string_view Utf8) { return Text('s', Utf8); }
TOSCWriter& TOSCWriter::Symbol(std::string_view Utf8) { return Text('S', Utf8); }
TOSCWriter& TOSCWriter::Int64(std::int64_t Value) { return Word64('h', static_cast<std::uint64_t>(Value)); }
TOSCWriter& TOSCWriter::Double(double Value) { return Word64('d', std::bit_cast<std::uint64_t>(Value)); }
TOSCWriter& TOSCWriter::TimeTag(TOSCTimeTag Value) { return Word64('t', Value); }
TOSCWriter& TOSCWriter::Char(char32_t Code) { return Word32('c', static_cast<std::uint32_t>(Code)); }
TOSCWriter& TOSCWriter::Color(std::uint32_t Rgba) { return Word32('r', Rgba); }

TOSCWriter& TOSCWriter::String(std::u16string_view Text) {
    const std::size_t Length = detail::Utf8Length(Text.data(), Text.size());
    const std::size_t Field = OSCStringEnd(Length);
    detail::PutField(Argument('s', Field), Text, Length, Field);
    return *this;
}

// The size word holds the true length and the padding follows uncounted: 5 bytes are announced as
// 5 and take 4 + 8. The length check comes first, so a refused blob changes nothing.
TOSCWriter& TOSCWriter::Blob(std::span<const std::uint8_t> Value) {
    if (Value.size() > static_cast<std::size_t>(INT32_MAX)) throw EArgumentOutOfRangeException();
    const std::size_t Padded = OSCPadded(Value.size());
    std::uint8_t* Out = detail::StoreBigEndian32(static_cast<std::uint32_t>(Value.size()), Argument('b', 4 + Padded));
    detail::PutField(Out, Value.data(), Value.size(), Padded);
    return *this;
}

// Four single bytes in array order, not a number, so no byte swapping.
TOSCWriter& TOSCWriter::Midi(const std::array<std::uint8_t, 4>& Value) {
    std::memcpy(Argument('m', 4), Value.data(), 4);
    return *this;
}

// The tag alone carries the value here, as in the tag-only methods below; no argument bytes are
// added.
TOSCWriter& TOSCWriter::Boolean(bool Value) {
    Argument(Value ? 'T' : 'F', 0);
    return *this;
}
TOSCWriter& TOSCWriter::Nil() {
    Argument('N', 0);
    return *this;
}
TOSCWriter& TOSCWriter::Infinitum() {
    Argument('I', 0);
    return *this;
}
TOSCWriter& TOSCWriter::BeginArray() {
    Argument('[', 0);
    return *this;
}
TOSCWriter& TOSCWriter::EndArray() {
    Argument(']', 0);
    return *this;
}

// Writes a whole message from parts already encoded. TagString must bring its own leading comma,
// and Arguments are copied as they are, without padding or comparison with the tags. All lengths
// are known, so one Room call covers everything and nothing is moved afterwards.
TOSCWriter& TOSCWriter::Message(std::u16string_view Address, std::string_view TagString,
                                std::span<const std::uint8_t> Arguments) {
    const std::size_t Start = FSize;
    BeginElement();
    const std::size_t SizeWord = FDepth == 0 ? kNoSizeWord : Start;
    const std::size_t AddressLength = detail::Utf8Length(Address.data(), Address.size());
    const std::size_t AddressField = OSCStringEnd(AddressLength);
    const std::size_t TagField = OSCStringEnd(TagString.size());
    std::uint8_t* Out;
    try {
        Out = Room(AddressField + TagField + Arguments.size());
    } catch (...) {
        FSize = Start;
        throw;
    }
    Out = detail::PutField(Out, Address, AddressLength, AddressField);
    Out = detail::PutField(Out, TagString.data(), TagString.size(), TagField);
    detail::PutField(Out, Arguments.data(), Arguments.size(), Arguments.size());
    FSize += AddressField + TagField + Arguments.size();
    EndElement(SizeWord);
    return *this;
}

// The span looks into the writer's own buffer, so further writing or growth invalidates it. Before
// any element is begun it is empty.
std::span<const std::uint8_t> TOSCWriter::Data() const {
    if (FInMessage || FDepth != 0) OutOfOrder("Data with a message or bundle still open");
    return {FBuffer, FSize};
}

// Copies before resetting, so the packet is still there if the copy throws.
TBytes TOSCWriter::Take() {
    const std::span<const std::uint8_t> Packet = Data();
    TBytes Result(Packet.begin(), Packet.end());
    Reset();
    return Result;
}

}  // namespace OSCUtils
