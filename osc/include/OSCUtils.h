// OSCUtils: Open Sound Control 1.0 / 1.1 packets for C++20.
//
// What a caller needs first:
//   * Sending: build a TOSCMessage (an address, then AddInteger, AddFloat,
//     AddString, ... one call per argument, every OSC type), put it in a
//     TOSCBundle if wanted (SetTimeTag for a time tag other than
//     "immediately"), and send ToOSCBytes().
//   * Receiving: share the datagram (std::make_shared<const TBytes>) and
//     TOSCPacket::Unpack it into a tree of packets that refer to it without
//     copying it. MatchAddress hands out the messages whose address pattern
//     matches a local address; TOSCTreeWalker walks every bundle and message;
//     TOSCMessage::Arguments reads each argument with its own type
//     (TOSCArgument: AsInt32, AsFloat, AsString, AsBlob, ...).
//   * The older reading of the first messages (Decode, ArgumentCount,
//     Argument, ArgumentAsInt, ArgumentAsFloat, TypeTag) knows the arguments
//     "i", "f" and "s" only; it is kept as it is for the callers that use it.
//
//   TOSCBundle Bundle;
//   auto Message = std::make_unique<TOSCMessage>(u"/mixer/fader");
//   Message->AddFloat(0.5f);
//   Bundle.Add(std::move(Message));
//   const TBytes Datagram = Bundle.ToOSCBytes();
//
//   auto Received = std::make_shared<const TBytes>(Datagram);
//   auto Packet = TOSCPacket::Unpack(Received, Received->size());
//   if (TOSCMessage* M = Packet->MatchAddress(u"/mixer/fader"))
//       for (const TOSCArgument& A : M->Arguments()) Use(A.AsFloat());
//
// Depends on the C++ standard library only. Text is UTF-16
// (std::u16string); byte arrays are TBytes. Every packet unpacked from one
// datagram holds the same std::shared_ptr<const TBytes>: nothing of the
// datagram is copied, and the bytes live as long as any packet of the tree.
// A packet tree is used by one thread at a time, reading included.
//
// Malformed input (every byte that arrives from the network is untrusted):
//   * No routine reads outside its array, loops forever or recurses without
//     bound, whatever the bytes, offsets or patterns.
//   * TOSCPacket::Unpack raises EOSCDataError for an offset outside the array
//     (an empty datagram included). A bundle whose header is cut short, whose
//     size word lies past its end, whose element size is zero or negative, or
//     whose element runs past the end of the bundle (or the bundle past the
//     end of the array), raises EOSCDataError: the whole datagram is refused
//     and nothing of it is returned. Bundles nested deeper than
//     kMaxBundleDepth raise EOSCDataError too.
//   * TOSCMessage::Arguments raises EOSCDataError for arguments that cannot
//     be read whole (see TOSCArguments); TOSCMessage::Decode when an argument
//     runs past the end of the datagram, and then leaves the message exactly
//     as it was (not decoded, no arguments added).
//   * The 4-byte readers (ReadOSCInt, ReadOSCFloat, ReadOSCIntValue) raise
//     EOSCDataError when fewer than four bytes remain at the offset, or when
//     the offset is negative; the offset is then left unchanged.
//   * ReadOSCString raises EOSCDataError for a negative offset, and for an
//     offset so large that the next one would not fit in 32 bits; at or past
//     the end of the array it returns an empty array and moves the offset on
//     to the next multiple of 4, as for any string that runs to the end.
//   * Matching never fails and runs in bounded time and stack.
// See the comments of each declaration for the details. The headers under
// oscutils/detail/ are the implementation's, not part of the interface.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "oscutils/detail/InlineList.h"

namespace OSCUtils {

using TBytes = std::vector<std::uint8_t>;
// A received datagram, shared by every packet unpacked from it.
using TSharedBytes = std::shared_ptr<const TBytes>;

// ---------------------------------------------------------------------------
// Time tags.

// A time tag as it stands on the wire: whole seconds since 1900 in the high
// 32 bits, the fraction of a second in units of 2^-32 s in the low 32 bits.
using TOSCTimeTag = std::uint64_t;
// The time tag that means "immediately": 0 s and 2^-32 s.
inline constexpr TOSCTimeTag kOSCImmediately = 1;

// ---------------------------------------------------------------------------
// Errors. what() is UTF-8.

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Argument out of range": an argument index outside 0 .. ArgumentCount-1.
class EArgumentOutOfRangeException : public Exception {
public:
    EArgumentOutOfRangeException();
};

// A text that the integer or float parser does not accept:
// "'<text>' is not a valid integer value" /
// "'<text>' is not a valid floating point value".
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// "Floating point overflow": a float text whose value lies beyond the largest
// finite single-precision value.
class EOverflow : public Exception {
public:
    EOverflow();
};

// Received bytes that cannot be read (see the top of this header).
class EOSCDataError : public Exception {
public:
    using Exception::Exception;
};

// A typed accessor of TOSCArgument called on an argument of another type:
// "OSC argument of type 'x' read as <type>".
class EOSCTypeError : public Exception {
public:
    using Exception::Exception;
};

// ---------------------------------------------------------------------------
// Declared further down.

struct TFormatSettings;
class TOSCArguments;
class TOSCMessage;
class TOSCBundle;

// ---------------------------------------------------------------------------
// Packets: messages, bundles and the unpacking entry.

// Deepest nesting of bundles that Unpack accepts.
inline constexpr int kMaxBundleDepth = 1024;

class TOSCPacket {
public:
    virtual ~TOSCPacket();
    TOSCPacket(const TOSCPacket&) = delete;
    TOSCPacket& operator=(const TOSCPacket&) = delete;

    // The next message of this packet (depth-first, in wire order) that has
    // not been returned before and whose address pattern matches Address; it
    // is marked as returned. nullptr when none remains. Non-owning.
    virtual TOSCMessage* MatchAddress(const std::u16string& Address) = 0;
    // The OSC wire form of the packet, as a new array.
    virtual TBytes ToOSCBytes() const = 0;
    // Clears the marks that MatchAddress set.
    virtual void Unmatch() = 0;

    // This packet as a message or a bundle; nullptr when it is the other.
    virtual TOSCMessage* AsMessage() noexcept { return nullptr; }
    virtual TOSCBundle* AsBundle() noexcept { return nullptr; }
    const TOSCMessage* AsMessage() const noexcept { return const_cast<TOSCPacket*>(this)->AsMessage(); }
    const TOSCBundle* AsBundle() const noexcept { return const_cast<TOSCPacket*>(this)->AsBundle(); }

    // Unpacks a whole datagram: Unpack(Bytes, 0, low 32 bits of Count, 0).
    // The usual entry: Unpack(Datagram, Datagram->size()).
    static std::unique_ptr<TOSCPacket> Unpack(TSharedBytes Bytes, std::int64_t Count);
    // Dispatcher: a bundle when the byte at Offset is '#', else a message.
    // Count is the end offset of the packet in Bytes (a length only when
    // Offset is 0): a bundle reads its elements up to it and refuses one that
    // runs past it; a message does not use it (its address is read up to its
    // zero byte, or the end of Bytes). TimeTag goes to a message; a bundle
    // reads its own.
    static std::unique_ptr<TOSCPacket> Unpack(TSharedBytes Bytes, std::int32_t Offset, std::int32_t Count,
                                              long double TimeTag);

    // The bytes the packet was unpacked from; empty for a built packet.
    const TBytes& Bytes() const { return **FHolder; }
    // The shared holder of those bytes (never null). Every packet of one
    // unpacked tree returns the same holder.
    const TSharedBytes& SharedBytes() const { return *FHolder; }

    // Memory: packets are made and freed in numbers for every datagram, so
    // each thread keeps a few freed packet blocks for the next ones.
    static void* operator new(std::size_t Size);
    static void operator delete(void* Block, std::size_t Size) noexcept;

protected:
    // Whether the OSC address pattern Pattern matches the address Address.
    static bool PatternMatches(const std::u16string& Pattern, const std::u16string& Address);

private:
    friend class TOSCMessage;
    friend class TOSCBundle;
    // A packet that holds Bytes itself: a built one, or the top of a tree.
    explicit TOSCPacket(TSharedBytes Bytes);
    // An element of an unpacked tree, which refers to the hold of the tree's
    // top packet: the top owns the whole tree and so outlives it.
    struct TInTree {
        const TSharedBytes* Holder;
    };
    explicit TOSCPacket(TInTree Tree) noexcept;
    // The top of an unpacked tree, which takes over the caller's hold on the
    // bytes (moved, not copied). A null hold stands for an empty array.
    struct TTopOf {
        TSharedBytes* Bytes;
    };
    explicit TOSCPacket(TTopOf Top) noexcept;
    // The dispatcher behind both Unpack overloads.
    static std::unique_ptr<TOSCPacket> UnpackTop(TSharedBytes& Bytes, std::int32_t Offset, std::int32_t Count,
                                                 long double TimeTag);
    // An element of a bundle; WireTimeTag is the bundle's time tag as it
    // stands in the data (seconds in the high 32 bits, fraction in the low).
    static std::unique_ptr<TOSCPacket> UnpackAt(const TSharedBytes& TreeHolder, std::int32_t Offset, std::int32_t Count,
                                                std::uint64_t WireTimeTag, int Depth);
    // The length of the wire form, and the wire form written at Out (room for
    // EncodedSize() bytes); returns the end of what was written. A bundle
    // encodes its elements through these without an array per element.
    virtual std::size_t EncodedSize() const = 0;
    virtual std::uint8_t* EncodeTo(std::uint8_t* Out) const = 0;

    TSharedBytes FBytes;
    // &FBytes, or the holder of the tree's top packet.
    const TSharedBytes* FHolder;
};

class TOSCMessage : public TOSCPacket {
public:
    // A message built for sending, with no arguments.
    explicit TOSCMessage(const std::u16string& Address);
    // A message over received bytes, with no address yet (used by Unpack).
    explicit TOSCMessage(TSharedBytes Bytes);
    ~TOSCMessage() override;

    // Building: each appends its tag to the tag string and the wire form of
    // the value to the arguments.
    void AddInteger(std::int32_t Value);
    void AddFloat(float Value);
    void AddString(const std::u16string& Value);
    // Tag 'f', 'i' or 's' with the value as text: 0 when added, 1 for any
    // other tag, 2 when the parser rejects the text (nothing added). A float
    // beyond the single-precision range raises EOverflow.
    std::int32_t AddAsBytes(char16_t TypeTag, const std::u16string& Value, const TFormatSettings& Fs);

    // The other OSC types (see the table at TOSCArgument). Like the three
    // above, each appends one tag and one argument, whose stored bytes are
    // the wire form (none for T, F, N, I, "[" and "]"), so ArgumentCount and
    // Argument count and return them too.
    void AddInt64(std::int64_t Value);   // h
    void AddDouble(double Value);        // d
    void AddTimeTag(TOSCTimeTag Value);  // t
    // b: a size word, the bytes and zeros up to a multiple of 4. A blob of
    // more than 2^31 - 1 bytes raises EArgumentOutOfRangeException.
    void AddBlob(std::span<const std::uint8_t> Value);
    void AddSymbol(const std::u16string& Value);  // S, written like a string
    // A string or symbol given as its bytes, written as they are (UTF-8 is
    // expected but not checked), so that any received text can be sent on
    // unchanged.
    void AddString(std::string_view Utf8);
    void AddSymbol(std::string_view Utf8);
    void AddChar(char Value);                                // c: 00 00 00 and the byte
    void AddCharCode(char32_t Code);                         // c: the 32-bit code
    void AddColor(std::uint32_t Rgba);                       // r: 0xRRGGBBAA
    void AddMidi(const std::array<std::uint8_t, 4>& Value);  // m: port, status, data 1, 2
    void AddBoolean(bool Value);                             // T or F
    void AddNil();                                           // N
    void AddInfinitum();                                     // I
    // "[" and "]". Arrays nest; the caller closes each array it opens.
    void BeginArray();
    void EndArray();

    TBytes ToOSCBytes() const override;

    // Unpacks Bytes as a message whatever its first byte (TOSCPacket::Unpack
    // tells a bundle from a message). Only the place of the address is noted;
    // the address is read when first asked for and the arguments when
    // Decode or Arguments asks. Count is not used by either overload: a
    // message's fields run to their zero bytes, at most to the end of Bytes.
    static std::unique_ptr<TOSCPacket> Unpack(TSharedBytes Bytes, std::int64_t Count);
    static std::unique_ptr<TOSCPacket> Unpack(TSharedBytes Bytes, std::int32_t PacketOffset, std::int32_t Count,
                                              long double TimeTag);

    // Reads the type-tag string and the arguments from the received bytes,
    // once. Does nothing on a built message. The tags "s", "i" and "f" give
    // arguments; the bytes of the other OSC 1.0 types are skipped without an
    // argument ("b": int32 size and that many bytes padded to 4; "h", "t",
    // "d": 8 bytes; "c", "r", "m": 4 bytes; "S": an OSC string), and "T",
    // "F", "N", "I", "[", "]" and unknown tags read nothing. A value that runs
    // past the end of the data, or a negative blob size, raises EOSCDataError
    // and leaves the message exactly as it was.
    void Decode();

    TOSCMessage* MatchAddress(const std::u16string& Address) override;
    void Unmatch() override;
    TOSCMessage* AsMessage() noexcept override { return this; }
    using TOSCPacket::AsMessage;

    // Every argument with its own type, in tag order, including the tags
    // that Decode skips; Decode is not needed first and the message does not
    // change. A received message is read from the received bytes (what
    // arrived, whatever was added later), up to the end of its element when
    // it came in a bundle; a built message from its wire form,
    // which is made on request and kept until an argument is added. The view
    // is valid while the message lives and no argument is added.
    // EOSCDataError for malformed arguments (see TOSCArguments), and for a
    // bundled message whose address runs past the end of its element.
    TOSCArguments Arguments() const;

    // The address; a received one is read from the data (as US-ASCII, a
    // byte above 127 becoming U+FFFD) on the first request and kept, so that
    // a message that is never asked for it costs no string. Like every
    // reading of a received message, not for two threads at once.
    const std::u16string& Address() const {
        if (FAddressInData) TakeAddressFromData();
        return FAddress;
    }
    void SetAddress(const std::u16string& Value) {
        FAddress = Value;
        FAddressInData = false;
    }
    std::int32_t ArgumentCount() const;
    bool IsDecoded() const { return FIsDecoded; }
    bool Matched() const { return FMatched; }
    // Setting it hides the message from MatchAddress, as a match does.
    void SetMatched(bool Value) { FMatched = Value; }
    // The time tag of the bundle that held the message, in seconds (0 for a
    // message that came alone or was built).
    long double TimeTag() const;
    void SetTimeTag(long double Value) {
        FTimeTag = Value;
        FTimeTagOnWire = false;
    }
    // Where the type-tag string begins in Bytes(), just past the address.
    std::int32_t TypeTagOffset() const { return FTypeTagOffset; }

    // Two setters can leave a received message inconsistent; they are kept
    // as they are for the callers that use them:
    //  * SetIsDecoded(false) on a decoded message makes the next Decode read
    //    the arguments again and append them after the ones it has, so
    //    ArgumentCount doubles while the tag string stays the same.
    //  * SetTypeTagOffset points Decode and Arguments at any offset, where
    //    they read whatever stands there (or raise EOSCDataError).
    void SetIsDecoded(bool Value) { FIsDecoded = Value; }
    void SetTypeTagOffset(std::int32_t Value) { FTypeTagOffset = Value; }

    // The stored bytes of argument Index (wire form for a built message,
    // value form for a decoded one). EArgumentOutOfRangeException outside
    // 0 .. ArgumentCount-1. The array is made on the first request and kept
    // by the message: the reference stays valid until an argument is added,
    // Decode adds arguments, or the message is destroyed.
    const TBytes& Argument(std::int32_t Index) const;
    // The first four stored bytes, least significant first; bytes missing
    // from a shorter argument count as zero.
    float ArgumentAsFloat(std::int32_t Index) const;
    std::int32_t ArgumentAsInt(std::int32_t Index) const;
    // The character of the tag string at Index + 1, as a one-character
    // string; empty outside the tag string.
    std::u16string TypeTag(std::int32_t Index) const;

private:
    std::size_t EncodedSize() const override;
    std::uint8_t* EncodeTo(std::uint8_t* Out) const override;
    // The stored bytes of every argument written at Out; returns the end.
    std::uint8_t* EncodeArgumentsTo(std::uint8_t* Out) const;
    // The length of the tag string's field and the arguments.
    std::size_t TagsAndArgumentsSize(const std::u16string& Tags) const;

    // Where the stored bytes of one argument lie. A built argument is its wire
    // form in FWire; a decoded string is its bytes in the received data; a
    // decoded int32 or float32 is its four bytes there, stored in reverse
    // order (least significant first).
    enum class TStored : std::uint8_t { Built, Received, ReceivedReversed };
    struct TArgumentPlace {
        std::uint32_t Offset;
        std::uint32_t Length;
        TStored Stored;
    };

    friend class TOSCPacket;
    friend class TOSCBundle;
    // A message over the data of an unpacked tree (see TOSCPacket).
    explicit TOSCMessage(TInTree Tree) noexcept;
    explicit TOSCMessage(TTopOf Top) noexcept;
    static std::unique_ptr<TOSCPacket> UnpackTopMessage(TSharedBytes& Bytes, std::int32_t PacketOffset,
                                                        long double TimeTag);
    // Reads the address of the message at PacketOffset.
    static std::unique_ptr<TOSCMessage> UnpackAddress(std::unique_ptr<TOSCMessage> Message, std::int32_t PacketOffset);
    // Appends an argument with tag Tag whose wire form of Size bytes Write
    // puts at the pointer it is given.
    template <class TWriter>
    void AddWireArgument(char16_t Tag, std::size_t Size, TWriter Write);
    void AddWord32(char16_t Tag, std::uint32_t Value);
    void AddWord64(char16_t Tag, std::uint64_t Value);
    void AddTextBytes(char16_t Tag, std::string_view Utf8);
    // The first byte of the argument's source (FWire or the received data).
    const std::uint8_t* Source(const TArgumentPlace& Place) const;
    // The place of argument Index; EArgumentOutOfRangeException outside
    // 0 .. ArgumentCount-1.
    const TArgumentPlace& PlaceOf(std::int32_t Index) const;
    // The tag string, wherever it is kept: FTypeTags, or the received tags
    // decoded into Scratch.
    const std::u16string& TypeTagString(std::u16string& Scratch) const;

    // A received address stays in the data (FDataAddress) until asked for.
    mutable std::u16string FAddress;
    void TakeAddressFromData() const;
    // The arguments, in order, and the wire bytes of the built ones.
    static constexpr std::size_t kInlineArguments = 16;
    detail::TInlineList<TArgumentPlace, kInlineArguments> FArguments;
    TBytes FWire;
    // The byte arrays that Argument returned, made on first request; one
    // entry per argument once Argument has been called.
    mutable detail::TInlineList<TBytes, 8> FArgumentBytes;
    // The time tag of the enclosing bundle as it stands in the data, turned
    // into a number only when asked for (FTimeTagOnWire).
    std::uint64_t FWireTimeTag = 0;
    long double FTimeTag = 0;
    std::u16string FTypeTags = u",";
    // After Decode the tag string is the one in the received data, at
    // FDataTags; it is copied into FTypeTags only when an argument is added.
    struct TDataTags {
        std::size_t Offset;
        std::size_t Length;
    };
    TDataTags FDataTags{0, 0};
    void TakeTagsFromData();
    // The tags and arguments of a built message in their wire form, for
    // Arguments; made on request, dropped when an argument is added.
    mutable std::unique_ptr<TBytes> FBuiltForm;
    std::int32_t FTypeTagOffset = 0;
    // Where the address lies in the data, while FAddressInData.
    std::uint32_t FDataAddress = 0;
    std::uint32_t FDataAddressLength = 0;
    // Where a message that came in a bundle ends in the data (the end of its
    // element); 0 for a message that runs to the end of the data.
    std::uint32_t FEnd = 0;
    mutable bool FAddressInData = false;
    bool FIsDecoded = false;
    bool FMatched = false;
    bool FTimeTagOnWire = false;
    bool FTagsInData = false;
    // Made over received bytes (Decode reads them) rather than built.
    bool FReceived = false;
};

class TOSCBundle : public TOSCPacket {
public:
    // An empty bundle built for sending.
    TOSCBundle();
    explicit TOSCBundle(TSharedBytes Bytes);
    ~TOSCBundle() override;

    // Appends Packet; the bundle owns it.
    void Add(std::unique_ptr<TOSCPacket> Packet);
    // The elements, in wire order (non-owning); Element raises
    // EArgumentOutOfRangeException outside 0 .. ElementCount-1.
    std::int32_t ElementCount() const;
    TOSCPacket* Element(std::int32_t Index) const;

    // "#bundle", the time tag, then size and bytes of each element. The
    // time tag written is kOSCImmediately unless SetTimeTag gave another,
    // also for a bundle that was unpacked with a time tag of its own.
    TBytes ToOSCBytes() const override;

    // The time tag: as received for an unpacked bundle, as set (or
    // kOSCImmediately) for a built one.
    TOSCTimeTag TimeTag() const noexcept { return FTimeTag; }
    // The time tag to write; it is also what TimeTag returns from then on.
    void SetTimeTag(TOSCTimeTag Value) noexcept {
        FTimeTag = Value;
        FTimeTagSet = true;
    }

    // Unpacks Bytes as a bundle whatever its first byte (TOSCPacket::Unpack
    // tells a bundle from a message): the header, then the elements up to
    // Count, the end of the bundle in Bytes (for the first overload, its low
    // 32 bits). The time tag given is not used: a bundle reads its own.
    static std::unique_ptr<TOSCPacket> Unpack(TSharedBytes Bytes, std::int64_t Count);
    static std::unique_ptr<TOSCPacket> Unpack(TSharedBytes Bytes, std::int32_t PacketOffset, std::int32_t Count,
                                              long double TimeTag);

    TOSCMessage* MatchAddress(const std::u16string& Address) override;
    void Unmatch() override;
    TOSCBundle* AsBundle() noexcept override { return this; }
    using TOSCPacket::AsBundle;

private:
    friend class TOSCPacket;
    std::size_t EncodedSize() const override;
    std::uint8_t* EncodeTo(std::uint8_t* Out) const override;
    explicit TOSCBundle(TInTree Tree) noexcept;
    explicit TOSCBundle(TTopOf Top) noexcept;
    static std::unique_ptr<TOSCPacket> UnpackTopBundle(TSharedBytes& Bytes, std::int32_t PacketOffset,
                                                       std::int32_t Count);
    // Reads the bundle at PacketOffset into Bundle, which is either the top
    // of the tree or an element of one.
    static std::unique_ptr<TOSCPacket> UnpackBundle(std::unique_ptr<TOSCBundle> Bundle, std::int32_t PacketOffset,
                                                    std::int32_t Count, int Depth);
    detail::TInlineList<std::unique_ptr<TOSCPacket>, 4> FPackets;
    TOSCTimeTag FTimeTag = kOSCImmediately;
    bool FTimeTagSet = false;  // written by ToOSCBytes
};

// Walks a packet tree in wire order without matching or marking anything:
// each bundle as it begins, its elements (nested bundles at their place),
// the bundle as it ends, and each message. Iterative, so any depth that
// Unpack accepts is walked in bounded stack.
//
//   TOSCTreeWalker Walk(*Packet);
//   while (Walk.Next())
//       if (TOSCMessage* M = Walk.Message()) ...  // Walk.Parent(): its bundle
class TOSCTreeWalker {
public:
    enum class TStep { Message, BundleBegin, BundleEnd };

    explicit TOSCTreeWalker(TOSCPacket& Root) noexcept : FRoot(&Root) {}
    // Moves to the next step; false when the walk is over.
    bool Next();

    TStep Step() const noexcept { return FStep; }
    // The message of a Message step, else nullptr.
    TOSCMessage* Message() const noexcept { return FStep == TStep::Message ? FPacket->AsMessage() : nullptr; }
    // The bundle of a BundleBegin or BundleEnd step, else nullptr.
    TOSCBundle* Bundle() const noexcept { return FStep == TStep::Message ? nullptr : FPacket->AsBundle(); }
    // The bundle that holds the current message or bundle; nullptr for the
    // root.
    TOSCBundle* Parent() const noexcept { return FParent; }
    // The number of bundles around the current message or bundle.
    int Depth() const noexcept { return FDepth; }

private:
    void Visit(TOSCPacket* Packet, TOSCBundle* Parent);
    struct TOpen {
        TOSCBundle* Bundle;
        std::int32_t Next;  // the element to visit next
    };
    TOSCPacket* FRoot;
    TOSCPacket* FPacket = nullptr;
    TOSCBundle* FParent = nullptr;
    int FDepth = 0;
    TStep FStep = TStep::Message;
    bool FStarted = false;
    std::vector<TOpen> FOpen;  // the bundles begun and not yet ended
};

// ---------------------------------------------------------------------------
// Typed reading of a message's arguments, every OSC 1.0 / 1.1 type, without
// copying (TOSCArguments, TOSCArgument).
//
// Tag   type                         accessor     building (TOSCMessage)
//  i    int32                        AsInt32      AddInteger
//  f    float32                      AsFloat      AddFloat
//  s    string (UTF-8 bytes)         AsString     AddString
//  b    blob                         AsBlob       AddBlob
//  h    int64                        AsInt64      AddInt64
//  d    float64                      AsDouble     AddDouble
//  t    time tag (64-bit wire value) AsTimeTag    AddTimeTag
//  S    symbol (UTF-8 bytes)         AsSymbol     AddSymbol
//  c    character (32-bit code)      AsChar       AddChar
//  r    RGBA colour 0xRRGGBBAA       AsColor      AddColor
//  m    MIDI: port, status, data 1, 2 AsMidi      AddMidi
//  T F  true, false (no bytes)       AsBoolean    AddBoolean
//  N    nil (no bytes)               -            AddNil
//  I    infinitum / impulse (none)   -            AddInfinitum
//  [ ]  array begin and end (none)   -            BeginArray, EndArray
// Any other tag is an item without a value that takes no bytes.

// Deepest nesting of arrays that TOSCArguments accepts.
inline constexpr int kMaxArrayDepth = 1024;

// One argument of a message, as it stands in the data it was read from: its
// tag, how many arrays enclose it, and its value. It refers to that data and
// is valid as long as the data is. A typed accessor of another type than the
// argument's raises EOSCTypeError.
class TOSCArgument {
public:
    // The tag byte as it stands in the type-tag string.
    char Tag() const noexcept { return FTag; }
    // The number of arrays around the argument: 0 outside every array. An
    // array's "[" and "]" have the depth of the array's surroundings, the
    // items inside it one more.
    int Depth() const noexcept { return FDepth; }
    // Whether the tag is one that OSC defines (the table above).
    bool IsKnown() const noexcept;

    std::int32_t AsInt32() const { return static_cast<std::int32_t>(Word32('i', "int32")); }
    float AsFloat() const;
    std::int64_t AsInt64() const { return static_cast<std::int64_t>(Word64('h', "int64")); }
    double AsDouble() const;
    TOSCTimeTag AsTimeTag() const { return Word64('t', "time tag"); }
    // The text's UTF-8 bytes, without the terminating zero byte.
    std::string_view AsString() const { return Text('s', "string"); }
    std::string_view AsSymbol() const { return Text('S', "symbol"); }
    std::span<const std::uint8_t> AsBlob() const;
    // The 32-bit character code; an ASCII character is its low byte.
    char32_t AsChar() const { return Word32('c', "char"); }
    // Red in the high byte, then green, blue, alpha.
    std::uint32_t AsColor() const { return Word32('r', "colour"); }
    // Port id, status byte, data 1, data 2, as on the wire.
    std::array<std::uint8_t, 4> AsMidi() const;
    // True for "T", false for "F".
    bool AsBoolean() const;

private:
    friend class TOSCArguments;
    std::uint32_t Word32(char Want, const char* Name) const;
    std::uint64_t Word64(char Want, const char* Name) const;
    std::string_view Text(char Want, const char* Name) const;
    [[noreturn]] void WrongType(const char* Name) const;

    const std::uint8_t* FValue = nullptr;  // the value's first byte
    std::uint32_t FSize = 0;               // the value's bytes (a text without its zeros)
    char FTag = 0;
    int FDepth = 0;
};

// The arguments of one message, every tag of its type-tag string in order
// (the first character of the string, normally ",", is skipped whatever it
// is), read from the data without copying. Made by TOSCMessage::Arguments or
// directly over the bytes of a message.
//
// The whole argument list is checked when the view is made: EOSCDataError
// when a value runs past the end of the data (a string or blob with its
// terminating zero and padding included), a blob size is negative, an array
// closes that was not opened or is left open, or arrays nest deeper than
// kMaxArrayDepth. A view that was made reads every item without an error
// but for the typed accessors' EOSCTypeError, and never outside the data.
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
        TIterator& operator++() {
            if (++FTag < FView->FTagsEnd) FView->ReadChecked(FTag, FNext, FDepth, FItem);
            return *this;
        }
        TIterator operator++(int) {
            TIterator Before = *this;
            ++*this;
            return Before;
        }
        bool operator==(const TIterator& Other) const noexcept { return FTag == Other.FTag; }

    private:
        friend class TOSCArguments;
        const TOSCArguments* FView = nullptr;
        std::size_t FTag = 0;   // the tag of FItem; the end of the tags at the end
        std::size_t FNext = 0;  // where the value after FItem's begins
        int FDepth = 0;         // the array depth after FItem
        TOSCArgument FItem;
    };

    TIterator begin() const {
        TIterator It;
        It.FView = this;
        It.FTag = FTagsBegin;
        It.FNext = FValues;
        if (It.FTag < FTagsEnd) ReadChecked(It.FTag, It.FNext, It.FDepth, It.FItem);
        return It;
    }
    TIterator end() const {
        TIterator It;
        It.FView = this;
        It.FTag = FTagsEnd;
        return It;
    }
    // The number of arguments: the tags after the first character.
    std::size_t Count() const noexcept { return FTagsEnd - FTagsBegin; }
    bool Empty() const noexcept { return FTagsEnd == FTagsBegin; }
    // The tags of the arguments, without the first character.
    std::string_view TypeTags() const noexcept { return {reinterpret_cast<const char*>(FData) + FTagsBegin, Count()}; }

private:
    // ReadItem for an argument that the constructor has checked: no checks.
    void ReadChecked(std::size_t Tag, std::size_t& Offset, int& Depth, TOSCArgument& Item) const noexcept;

    const std::uint8_t* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FTagsBegin = 0;  // the tag after the first character
    std::size_t FTagsEnd = 0;
    std::size_t FValues = 0;  // where the first value begins
};

// ---------------------------------------------------------------------------
// Address pattern matching.

// Whether the OSC address pattern Pattern ("*", "?", "[a-z]", "[!a]",
// "{foo,bar}") matches Address, compared by UTF-16 code units. The matcher
// behind MatchAddress, where a received message's address is the pattern.
bool PatternMatches(const std::u16string& Pattern, const std::u16string& Address);

// ---------------------------------------------------------------------------
// Wire primitives. Offsets are absolute indexes into the whole datagram.

TBytes EncodeOSCInt(std::int32_t Value);              // 4 bytes, big-endian
TBytes EncodeOSCFloat(float Value);                   // IEEE 754 bits, big-endian
TBytes EncodeOSCString(const std::u16string& Value);  // UTF-8, 1..4 zeros

// The bytes from Offset up to the first zero byte (or the end of Bytes),
// without the zero; Offset moves to the next multiple of 4 strictly above the
// index where the scan stopped.
TBytes ReadOSCString(const TBytes& Bytes, std::int32_t& Offset);
// The 4 bytes at Offset in reverse order (least significant first);
// Offset += 4.
TBytes ReadOSCInt(const TBytes& Bytes, std::int32_t& Offset);
TBytes ReadOSCFloat(const TBytes& Bytes, std::int32_t& Offset);
// The big-endian int32 at Offset; Offset += 4.
std::int32_t ReadOSCIntValue(const TBytes& Bytes, std::int32_t& Offset);

// ---------------------------------------------------------------------------
// Text and number conversion.

struct TFormatSettings {
    char16_t DecimalSeparator = u'.';
};

// Parses a 32-bit signed integer: optional leading blanks, an optional sign,
// then decimal digits, or hexadecimal digits after "$", "0x" or "0X" (up to 8
// hex digits, taken as the 32-bit pattern). Anything else, or a decimal value
// outside the 32-bit range, raises EConvertError.
std::int32_t StrToInt(const std::u16string& S);

// Parses a decimal floating-point text with the decimal separator of Fs:
// optional surrounding blanks, an optional sign, digits with at most one
// separator, an optional exponent "E"/"e" with optional sign. Returns the
// value in extended precision. Anything else, or a value beyond the extended
// range, raises EConvertError.
long double StrToFloat(const std::u16string& S, const TFormatSettings& Fs);

// UTF-16 to UTF-8 and back. An unpaired surrogate becomes U+FFFD; invalid
// UTF-8 sequences become U+FFFD each.
std::string Utf16ToUtf8(const std::u16string& S);
std::u16string Utf8ToUtf16(const std::uint8_t* Data, std::size_t Length);
std::u16string Utf8ToUtf16(const TBytes& Bytes);

}  // namespace OSCUtils

// The inline parts of the typed view.
#include "oscutils/detail/ArgumentsInline.h"
