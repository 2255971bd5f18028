// Reading received OSC without making anything: views over the bytes of one
// datagram, which copy nothing and allocate nothing.
//
//   TOSCPacketView Packet(Datagram);            // checks the bundles once
//   for (TOSCPacketWalker Walk(Packet); Walk.Next();)
//       if (Walk.IsMessage() && Walk.Message().Matches(u"/mixer/fader"))
//           for (const TOSCArgument& A : Walk.Message().Arguments()) Use(A.AsFloat());
//
// TOSCPacketView checks the structure of the whole datagram when it is made
// (EOSCDataError): every bundle header, size word and element lies inside
// its bundle, no element size is zero or negative, bundles nest at most
// kMaxBundleDepth deep. From then on, walking bundles and messages never
// fails and never reads outside the datagram. A message's arguments are
// checked when Arguments() makes their view (a malformed message in a
// bundle does not hide the others). Every view refers to the datagram's
// bytes and is valid while they are.
#pragma once

#include "oscutils/Reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace OSCUtils {

// ---------------------------------------------------------------------------
// Typed reading of a message's arguments, every OSC 1.0 / 1.1 type.
//
// Tag   type                         accessor     writing
//  i    int32                        AsInt32      Int32 / AddInteger
//  f    float32                      AsFloat      Float / AddFloat
//  s    string (UTF-8 bytes)         AsString     String / AddString
//  b    blob                         AsBlob       Blob / AddBlob
//  h    int64                        AsInt64      Int64 / AddInt64
//  d    float64                      AsDouble     Double / AddDouble
//  t    time tag (64-bit wire value) AsTimeTag    TimeTag / AddTimeTag
//  S    symbol (UTF-8 bytes)         AsSymbol     Symbol / AddSymbol
//  c    character (32-bit code)      AsChar       Char / AddChar
//  r    RGBA colour 0xRRGGBBAA       AsColor      Color / AddColor
//  m    MIDI: port, status, data 1, 2 AsMidi      Midi / AddMidi
//  T F  true, false (no bytes)       AsBoolean    Boolean / AddBoolean
//  N    nil (no bytes)               -            Nil / AddNil
//  I    infinitum / impulse (none)   -            Infinitum / AddInfinitum
//  [ ]  array begin and end (none)   -            BeginArray, EndArray
// Any other tag is an item without a value that takes no bytes.

// One argument as it stands in the data: its tag, how many arrays enclose
// it, and its value. A typed accessor of another type than the argument's
// raises EOSCTypeError.
class TOSCArgument {
public:
    // The tag byte as it stands in the type-tag string.
    char Tag() const noexcept { return FTag; }
    // The number of arrays around the argument: 0 outside every array. An
    // array's "[" and "]" have the depth of the array's surroundings, the
    // items inside it one more.
    int Depth() const noexcept { return FDepth; }
    // Whether the tag is one that OSC defines (the table above).
    bool IsKnown() const noexcept { return FTag != 0 && kOSCKnownTags.find(FTag) != std::string_view::npos; }

    std::int32_t AsInt32() const { return static_cast<std::int32_t>(Word32('i', "int32")); }
    float AsFloat() const { return std::bit_cast<float>(Word32('f', "float32")); }
    std::int64_t AsInt64() const { return static_cast<std::int64_t>(Word64('h', "int64")); }
    double AsDouble() const { return std::bit_cast<double>(Word64('d', "float64")); }
    TOSCTimeTag AsTimeTag() const { return Word64('t', "time tag"); }
    // The text's UTF-8 bytes, without the terminating zero byte.
    std::string_view AsString() const { return Text('s', "string"); }
    std::string_view AsSymbol() const { return Text('S', "symbol"); }
    std::span<const std::uint8_t> AsBlob() const {
        if (FTag != 'b') WrongType("blob");
        return {FValue, FSize};
    }
    // The 32-bit character code; an ASCII character is its low byte.
    char32_t AsChar() const { return Word32('c', "char"); }
    // Red in the high byte, then green, blue, alpha.
    std::uint32_t AsColor() const { return Word32('r', "colour"); }
    // Port id, status byte, data 1, data 2, as on the wire.
    std::array<std::uint8_t, 4> AsMidi() const {
        if (FTag != 'm') WrongType("MIDI");
        return {FValue[0], FValue[1], FValue[2], FValue[3]};
    }
    // True for "T", false for "F".
    bool AsBoolean() const {
        if (FTag != 'T' && FTag != 'F') WrongType("boolean");
        return FTag == 'T';
    }
    // The value's bytes as they stand in the data (a text without its zero
    // bytes, a blob without its size word and padding; none for a tag
    // without a value), whatever the type.
    std::span<const std::uint8_t> Bytes() const noexcept { return {FValue, FSize}; }

private:
    friend class TOSCArguments;
    std::uint32_t Word32(char Want, const char* Name) const {
        if (FTag != Want) WrongType(Name);
        return detail::LoadBigEndian32(FValue);
    }
    std::uint64_t Word64(char Want, const char* Name) const {
        if (FTag != Want) WrongType(Name);
        return detail::LoadBigEndian64(FValue);
    }
    std::string_view Text(char Want, const char* Name) const {
        if (FTag != Want) WrongType(Name);
        return {reinterpret_cast<const char*>(FValue), FSize};
    }
    [[noreturn]] void WrongType(const char* Name) const;

    const std::uint8_t* FValue = nullptr;  // the value's first byte
    std::uint32_t FSize = 0;               // the value's bytes
    char FTag = 0;
    int FDepth = 0;
};

// The arguments of one message, every tag of its type-tag string in order
// (the first character of the string, normally ",", is skipped whatever it
// is), read from the data without copying.
//
// The whole argument list is checked when the view is made: EOSCDataError
// when the type-tag string or a value does not lie whole (a string or blob
// with its zero bytes and padding) before the end of the data, a blob size
// is negative, an array closes that was not opened or is left open, or
// arrays nest deeper than kMaxArrayDepth. A view that was made reads every
// item without an error but for the typed accessors' EOSCTypeError, and
// never outside the data.
class TOSCArguments {
public:
    // No arguments.
    TOSCArguments() noexcept = default;
    // The arguments of the message whose type-tag string starts at
    // TypeTagOffset in Data[0, Size). An offset at or past the end gives no
    // arguments, as a message without a type-tag string has none.
    TOSCArguments(const std::uint8_t* Data, std::size_t Size, std::size_t TypeTagOffset);

    class TIterator {
    public:
        using value_type = TOSCArgument;
        using difference_type = std::ptrdiff_t;
        using reference = const TOSCArgument&;
        using pointer = const TOSCArgument*;
        using iterator_category = std::input_iterator_tag;

        TIterator() noexcept = default;
        const TOSCArgument& operator*() const noexcept { return FItem; }
        const TOSCArgument* operator->() const noexcept { return &FItem; }
        TIterator& operator++() noexcept {
            if (++FTag < FTagsEnd) Read();
            return *this;
        }
        TIterator operator++(int) noexcept {
            TIterator Before = *this;
            ++*this;
            return Before;
        }
        bool operator==(const TIterator& Other) const noexcept { return FTag == Other.FTag; }

    private:
        friend class TOSCArguments;
        // Reads the item of the tag at FTag, which the view has checked.
        void Read() noexcept {
            const char Kind = static_cast<char>(FValues.Data()[FTag]);
            FItem.FTag = Kind;
            FItem.FDepth = Kind == ']' ? --FDepth : FDepth;
            if (Kind == '[') ++FDepth;
            const std::span<const std::uint8_t> Value = FValues.ReadValueUnchecked(Kind);
            FItem.FValue = Value.data();
            FItem.FSize = static_cast<std::uint32_t>(Value.size());
        }
        TOSCReader FValues;    // at the value after FItem's
        std::size_t FTag = 0;  // the tag of FItem; the end of the tags at the end
        std::size_t FTagsEnd = 0;
        int FDepth = 0;  // the array depth after FItem
        TOSCArgument FItem;
    };

    TIterator begin() const noexcept {
        // The first item as the check read it, so that it is not read again.
        TIterator It;
        It.FValues = TOSCReader(FData, FSize, FAfterFirst);
        It.FTag = FTagsBegin;
        It.FTagsEnd = FTagsEnd;
        It.FDepth = FFirst.FTag == '[' ? 1 : 0;
        It.FItem = FFirst;
        return It;
    }
    TIterator end() const noexcept {
        TIterator It;
        It.FTag = FTagsEnd;
        return It;
    }
    // The number of arguments: the tags after the first character.
    std::size_t Count() const noexcept { return FTagsEnd - FTagsBegin; }
    bool Empty() const noexcept { return FTagsEnd == FTagsBegin; }
    // The tags of the arguments, without the first character.
    std::string_view TypeTags() const noexcept { return {reinterpret_cast<const char*>(FData) + FTagsBegin, Count()}; }
    // Where the values end in the data: the end of the message's last field.
    std::size_t ValuesEnd() const noexcept { return FValuesEnd; }

private:
    const std::uint8_t* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FTagsBegin = 0;  // the tag after the first character
    std::size_t FTagsEnd = 0;
    std::size_t FValues = 0;      // where the first value begins
    std::size_t FValuesEnd = 0;   // where the last value ends
    TOSCArgument FFirst;          // the first item
    std::size_t FAfterFirst = 0;  // where the value after it begins
};

// ---------------------------------------------------------------------------
// Packet views.

namespace detail {

// Where the time tag of the bundle at Begin stands: after its marker, an
// OSC string whatever its text ("#bundle" nearly always), read the lenient
// way; may lie past Size.
inline std::size_t BundleTimeTagAt(const std::uint8_t* Data, std::size_t Size, std::size_t Begin) noexcept {
    static constexpr std::uint8_t kMarker[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
    if (Size - Begin >= 8 && Begin % 4 == 0 && std::memcmp(Data + Begin, kMarker, 8) == 0) return Begin + 8;
    TOSCReader Marker(Data, Size, Begin);
    Marker.ReadStringLenient();
    return Marker.Offset();
}

}  // namespace detail

class TOSCPacketView;
class TOSCBundleView;

// A message of a checked datagram: its address and type-tag string as views
// of their bytes, its typed arguments, and where it lies.
class TOSCMessageView {
public:
    TOSCMessageView() noexcept = default;

    // The address (pattern) as it stands: its bytes up to its zero byte, or
    // up to the end of the datagram when it has none.
    std::string_view Address() const noexcept {
        return {reinterpret_cast<const char*>(FData) + FBegin, FAddressEnd - FBegin};
    }
    // Whether the message's address pattern matches the local address
    // Address, compared as the packet objects compare them (a received byte
    // above 127 reads as U+FFFD), without making any text.
    bool Matches(std::u16string_view Address) const noexcept;
    // Whether the address lies whole inside the message, with its zero byte
    // and padding.
    bool AddressWhole() const noexcept { return FTypeTags <= FEnd; }
    // The type-tag string as it stands, "," included, up to its zero byte or
    // the end of the element; empty when the message has none.
    std::string_view TypeTagString() const noexcept;
    // The arguments, checked now (see TOSCArguments): EOSCDataError for
    // malformed arguments, and for a message whose address runs past the
    // end of its element (its tags would be another element's bytes).
    TOSCArguments Arguments() const;

    // Where the message lies in the datagram, and its bytes.
    std::size_t Offset() const noexcept { return FBegin; }
    std::size_t Size() const noexcept { return FEnd - FBegin; }
    std::span<const std::uint8_t> Bytes() const noexcept { return {FData + FBegin, FEnd - FBegin}; }
    // Where its type-tag string begins in the datagram, just past the
    // address field.
    std::size_t TypeTagOffset() const noexcept { return FTypeTags; }
    // The whole datagram.
    std::span<const std::uint8_t> Datagram() const noexcept { return {FData, FDataSize}; }

private:
    friend class TOSCPacketView;
    friend class TOSCBundleView;
    friend class TOSCPacketWalker;
    friend class TOSCElement;
    friend class TOSCMessage;
    // Bundled: the message is an element of a bundle that ends at End.
    TOSCMessageView(const std::uint8_t* Data, std::size_t DataSize, std::size_t Begin, std::size_t End,
                    bool Bundled) noexcept;

    const std::uint8_t* FData = nullptr;
    std::size_t FDataSize = 0;
    std::size_t FBegin = 0;
    std::size_t FEnd = 0;
    std::size_t FAddressEnd = 0;
    std::size_t FTypeTags = 0;
    bool FBundled = false;
};

// One element of a bundle: where it lies and what it is.
class TOSCElement {
public:
    bool IsBundle() const noexcept { return FData[FBegin] == '#'; }
    bool IsMessage() const noexcept { return !IsBundle(); }
    TOSCBundleView Bundle() const noexcept;
    TOSCMessageView Message() const noexcept;
    // Where the element lies in the datagram (after its size word).
    std::size_t Offset() const noexcept { return FBegin; }
    std::size_t Size() const noexcept { return FEnd - FBegin; }

private:
    friend class TOSCBundleView;
    friend class TOSCPacketWalker;
    const std::uint8_t* FData = nullptr;
    std::size_t FDataSize = 0;
    std::size_t FBegin = 0;
    std::size_t FEnd = 0;
};

// A bundle of a checked datagram: its time tag and its elements in wire
// order.
class TOSCBundleView {
public:
    TOSCBundleView() noexcept = default;

    TOSCTimeTag TimeTag() const noexcept { return detail::LoadBigEndian64(FData + FElements - 8); }
    std::size_t Offset() const noexcept { return FBegin; }
    std::size_t Size() const noexcept { return FEnd - FBegin; }

    class TIterator {
    public:
        using value_type = TOSCElement;
        using difference_type = std::ptrdiff_t;
        using reference = const TOSCElement&;
        using pointer = const TOSCElement*;
        using iterator_category = std::input_iterator_tag;

        TIterator() noexcept = default;
        const TOSCElement& operator*() const noexcept { return FItem; }
        const TOSCElement* operator->() const noexcept { return &FItem; }
        TIterator& operator++() noexcept {
            FNext = FItem.FEnd;
            Read();
            return *this;
        }
        bool operator==(const TIterator& Other) const noexcept { return FNext == Other.FNext; }

    private:
        friend class TOSCBundleView;
        void Read() noexcept {
            if (FNext >= FEnd) {
                FNext = FEnd;
                return;
            }
            FItem.FBegin = FNext + 4;
            FItem.FEnd = FItem.FBegin + detail::LoadBigEndian32(FItem.FData + FNext);
        }
        TOSCElement FItem;
        std::size_t FNext = 0;  // the size word of FItem
        std::size_t FEnd = 0;
    };
    TIterator begin() const noexcept;
    TIterator end() const noexcept;

private:
    friend class TOSCPacketView;
    friend class TOSCElement;
    friend class TOSCPacketWalker;
    friend class TOSCBundle;
    TOSCBundleView(const std::uint8_t* Data, std::size_t DataSize, std::size_t Begin, std::size_t End) noexcept;

    const std::uint8_t* FData = nullptr;
    std::size_t FDataSize = 0;
    std::size_t FBegin = 0;
    std::size_t FEnd = 0;
    std::size_t FElements = 0;  // the first size word, just past the time tag
};

// A received datagram: a bundle or a message, by its first byte ("#" makes
// a bundle, anything else a message). Made over a span of bytes, which it
// checks (see the top of this header) and does not copy.
class TOSCPacketView {
public:
    // EOSCDataError for an empty datagram and for the malformed bundles
    // listed above.
    explicit TOSCPacketView(std::span<const std::uint8_t> Datagram);
    // The packet at Offset that ends at End (a bundle's elements run up to
    // End; a message's fields may run on to the end of Data, as the packet
    // objects read them).
    TOSCPacketView(std::span<const std::uint8_t> Data, std::size_t Offset, std::size_t End);

    bool IsBundle() const noexcept { return FData[FBegin] == '#'; }
    bool IsMessage() const noexcept { return !IsBundle(); }
    // The packet as a bundle or a message; EOSCTypeError when it is the
    // other.
    TOSCBundleView Bundle() const;
    TOSCMessageView Message() const;

    // What the check counted: every message and bundle of the tree, the root
    // included, and how deep the bundles nest (0 for a message).
    std::size_t MessageCount() const noexcept { return FMessages; }
    std::size_t BundleCount() const noexcept { return FBundles; }
    int Depth() const noexcept { return FDepth; }

    std::span<const std::uint8_t> Bytes() const noexcept { return {FData + FBegin, FEnd - FBegin}; }
    std::size_t Offset() const noexcept { return FBegin; }
    std::span<const std::uint8_t> Datagram() const noexcept { return {FData, FDataSize}; }

private:
    void Check();

    const std::uint8_t* FData = nullptr;
    std::size_t FDataSize = 0;
    std::size_t FBegin = 0;
    std::size_t FEnd = 0;
    std::size_t FMessages = 0;
    std::size_t FBundles = 0;
    int FDepth = 0;
};

// Walks a checked datagram in wire order: each bundle as it begins, its
// elements (nested bundles at their place), the bundle as it ends, and each
// message. Needs no allocation for bundles nested up to kInlineDepth deep.
//
//   for (TOSCPacketWalker Walk(Packet); Walk.Next();)
//       if (Walk.IsMessage()) Print(Walk.Message(), Walk.ParentTimeTag());
class TOSCPacketWalker {
public:
    enum class TStep { Message, BundleBegin, BundleEnd };
    static constexpr std::size_t kInlineDepth = 16;

    explicit TOSCPacketWalker(const TOSCPacketView& Packet) noexcept;

    // Moves to the next step; false when the walk is over.
    bool Next();

    TStep Step() const noexcept { return FStep; }
    bool IsMessage() const noexcept { return FStep == TStep::Message; }
    // The message of a Message step.
    const TOSCMessageView& Message() const noexcept { return FMessage; }
    // The bundle of a BundleBegin or BundleEnd step.
    TOSCBundleView Bundle() const noexcept { return {FData, FDataSize, FBegin, FEnd}; }
    // The number of bundles around the current step's packet.
    int Depth() const noexcept { return static_cast<int>(FDepth); }
    // Whether the current packet is an element of a bundle, and that
    // bundle's time tag (kOSCImmediately for the root).
    bool HasParent() const noexcept { return FDepth > 0; }
    TOSCTimeTag ParentTimeTag() const noexcept { return FDepth > 0 ? Frame(FDepth - 1).TimeTag : kOSCImmediately; }
    // The index of the current packet among its bundle's elements, and of
    // each enclosing bundle among its own (Level 0 is the root's element).
    std::size_t Index() const noexcept { return FDepth > 0 ? Frame(FDepth - 1).Index - 1 : 0; }
    std::size_t IndexAt(std::size_t Level) const noexcept { return Frame(Level).Index - 1; }
    // The time tag of the bundle at Level (0: the root) around the current
    // packet, Level < Depth().
    TOSCTimeTag TimeTagAt(std::size_t Level) const noexcept { return Frame(Level).TimeTag; }
    // Where the current packet lies in the datagram.
    std::size_t Offset() const noexcept { return FBegin; }
    std::size_t Size() const noexcept { return FEnd - FBegin; }

private:
    struct TFrame {
        std::size_t Begin;  // the bundle's first byte
        std::size_t Next;   // the size word of its next element
        std::size_t End;
        TOSCTimeTag TimeTag;
        std::size_t Index;  // elements visited so far
    };
    TFrame& Frame(std::size_t Level) noexcept {
        return Level < kInlineDepth ? FInline[Level] : FDeep[Level - kInlineDepth];
    }
    const TFrame& Frame(std::size_t Level) const noexcept {
        return Level < kInlineDepth ? FInline[Level] : FDeep[Level - kInlineDepth];
    }
    void Visit(std::size_t Begin, std::size_t End);

    const std::uint8_t* FData;
    std::size_t FDataSize;
    std::size_t FRootBegin, FRootEnd;
    std::size_t FBegin = 0, FEnd = 0;
    std::size_t FDepth = 0;  // open bundles around the current packet
    std::size_t FOpen = 0;   // open bundles
    TStep FStep = TStep::Message;
    bool FStarted = false;
    TOSCMessageView FMessage;
    std::array<TFrame, kInlineDepth> FInline;
    std::vector<TFrame> FDeep;
};

// ---------------------------------------------------------------------------
// Inline parts.

inline TOSCMessageView::TOSCMessageView(const std::uint8_t* Data, std::size_t DataSize, std::size_t Begin,
                                        std::size_t End, bool Bundled) noexcept
    : FData(Data), FDataSize(DataSize), FBegin(Begin), FEnd(End), FBundled(Bundled) {
    // The address is read as the packet objects read it: up to its zero
    // byte, or the end of the datagram.
    TOSCReader In(Data, DataSize, Begin);
    const std::string_view Text = In.ReadStringLenient();
    FAddressEnd = Begin + Text.size();
    FTypeTags = In.Offset();
}

inline TOSCMessageView TOSCElement::Message() const noexcept { return {FData, FDataSize, FBegin, FEnd, true}; }
inline TOSCBundleView TOSCElement::Bundle() const noexcept { return {FData, FDataSize, FBegin, FEnd}; }

inline TOSCBundleView::TOSCBundleView(const std::uint8_t* Data, std::size_t DataSize, std::size_t Begin,
                                      std::size_t End) noexcept
    : FData(Data),
      FDataSize(DataSize),
      FBegin(Begin),
      FEnd(End),
      // The marker and the time tag, which the check has found inside the
      // bundle.
      FElements(detail::BundleTimeTagAt(Data, DataSize, Begin) + 8) {}

inline TOSCBundleView::TIterator TOSCBundleView::begin() const noexcept {
    TIterator It;
    It.FItem.FData = FData;
    It.FItem.FDataSize = FDataSize;
    It.FNext = FElements;
    It.FEnd = FEnd;
    It.Read();
    return It;
}

inline TOSCBundleView::TIterator TOSCBundleView::end() const noexcept {
    TIterator It;
    It.FNext = FEnd;
    return It;
}

}  // namespace OSCUtils
