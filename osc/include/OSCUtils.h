// OSCUtils: Open Sound Control 1.0 / 1.1 packets for C++20.
//
// What a caller needs first:
//   * Reading (oscutils/Views.h): TOSCPacketView over the bytes of a
//     received datagram tells a bundle from a message, gives each bundle's
//     time tag and elements and each message's address, type tags and typed
//     arguments (TOSCArgument: AsInt32, AsFloat, AsString, AsBlob, ...),
//     without copying or allocating. TOSCPacketWalker walks every bundle and
//     message in wire order; TOSCMessageView::Matches matches an address.
//   * Writing (oscutils/Writer.h): TOSCWriter writes messages of every OSC
//     type and nested bundles into the caller's buffer, or into a buffer of
//     its own that it keeps for the next packet.
//   * Underneath both: TOSCReader (oscutils/Reader.h), the bounds-checked
//     cursor, and the argument layout; DecodeUtf8 (oscutils/Utf8.h).
//   * Streams (oscutils/Stream.h): packets over TCP or a serial line, in
//     size or SLIP framing: AppendFramed / WriteFramed frame a packet, and
//     TOSCStreamDecoder takes the bytes as they arrive and hands out each
//     packet, where it lies in the chunk read when it can.
//
//   std::uint8_t Buffer[512];
//   TOSCWriter Out(Buffer);
//   Out.BeginBundle().BeginMessage("/mixer/fader").Float(0.5f).EndMessage().EndBundle();
//
//   TOSCPacketView Packet(Out.Data());
//   for (TOSCPacketWalker Walk(Packet); Walk.Next();)
//       if (Walk.IsMessage() && Walk.Message().Matches(u"/mixer/fader"))
//           for (const TOSCArgument& A : Walk.Message().Arguments()) Use(A.AsFloat());
//
// The packet objects (TOSCPacket, TOSCMessage, TOSCBundle) are the older
// interface, kept with every result it gives: a message built argument by
// argument and encoded by ToOSCBytes, a datagram unpacked into a tree of
// objects that hold it (a shared TBytes) and MatchAddress, Decode and the
// indexed accessors on it. They are built on the views and the writer. The
// routines kept only for the first callers of that interface (the wire
// primitives, AddAsBytes, StrToInt, StrToFloat, SetIsDecoded,
// SetTypeTagOffset) come last in this header.
//
// Depends on the C++ standard library only. A packet tree or a view is used
// by one thread at a time.
//
// Malformed input (every byte that arrives from the network is untrusted):
//   * No routine reads outside its data, loops forever or recurses without
//     bound, whatever the bytes, offsets or patterns.
//   * TOSCPacketView and TOSCPacket::Unpack raise EOSCDataError for an
//     offset outside the data (an empty datagram included), and for a bundle
//     whose header is cut short, whose size word lies past its end, whose
//     element size is zero or negative, or whose element runs past the end
//     of the bundle (or the bundle past the end of the data): the whole
//     datagram is refused. Bundles nested deeper than kMaxBundleDepth raise
//     EOSCDataError too.
//   * TOSCMessageView::Arguments and TOSCMessage::Arguments raise
//     EOSCDataError for arguments that cannot be read whole (see
//     TOSCArguments); TOSCMessage::Decode when an argument runs past the end
//     of the datagram, and then leaves the message exactly as it was.
//   * Matching never fails and runs in bounded time and stack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oscutils/Basics.h"
#include "oscutils/Reader.h"
#include "oscutils/Stream.h"
#include "oscutils/Utf8.h"
#include "oscutils/Views.h"
#include "oscutils/Writer.h"

namespace OSCUtils {

struct TFormatSettings;
class TOSCMessage;
class TOSCBundle;

// ---------------------------------------------------------------------------
// Address pattern matching.

// Whether the OSC address pattern Pattern ("*", "?", "[a-z]", "[!a]",
// "{foo,bar}") matches Address, compared by UTF-16 code units. The matcher
// behind MatchAddress and TOSCMessageView::Matches, where a received
// message's address is the pattern.
bool PatternMatches(std::u16string_view Pattern, std::u16string_view Address);

// ---------------------------------------------------------------------------
// Packet objects: messages, bundles and the unpacking entry.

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
    virtual TBytes ToOSCBytes() const;
    // The wire form written by Out: as an element of the bundle open in Out,
    // or as the whole packet.
    virtual void WriteTo(TOSCWriter& Out) const = 0;
    // The length of that wire form, for a buffer that WriteTo fills.
    virtual std::size_t EncodedSize() const = 0;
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

    // Packets are made by plain new, but for an unpacked tree, which lies in
    // one block of memory that deleting its top packet frees.
    static void* operator new(std::size_t Size);
    static void operator delete(void* Packet) noexcept;

protected:
    // Whether the OSC address pattern Pattern matches the address Address.
    static bool PatternMatches(const std::u16string& Pattern, const std::u16string& Address);

private:
    friend class TOSCMessage;
    friend class TOSCBundle;
    struct TTree;
    // A packet that holds Bytes itself: a built one, or the top of a tree.
    explicit TOSCPacket(TSharedBytes Bytes) noexcept;
    // An element of an unpacked tree, which refers to the hold of the tree's
    // top packet: the top owns the whole tree and so outlives it.
    explicit TOSCPacket(const TSharedBytes* TreeHolder) noexcept;

    TSharedBytes FBytes;
    // &FBytes, or the holder of the tree's top packet.
    const TSharedBytes* FHolder;
};

class TOSCMessage : public TOSCPacket {
public:
    // A message built for sending, with no arguments.
    explicit TOSCMessage(const std::u16string& Address);
    // A message over received bytes, with no address yet.
    explicit TOSCMessage(TSharedBytes Bytes);
    ~TOSCMessage() override;

    // Building: each appends its tag to the tag string and the wire form of
    // the value to the arguments (see the table at TOSCArgument). The stored
    // bytes of T, F, N, I, "[" and "]" are empty; ArgumentCount and Argument
    // count and return every added argument.
    void AddInteger(std::int32_t Value);          // i
    void AddFloat(float Value);                   // f
    void AddString(const std::u16string& Value);  // s
    void AddInt64(std::int64_t Value);            // h
    void AddDouble(double Value);                 // d
    void AddTimeTag(TOSCTimeTag Value);           // t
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

    void WriteTo(TOSCWriter& Out) const override;
    std::size_t EncodedSize() const override;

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
    // it came in a bundle; a built message from its wire form, which is made
    // on request and kept until an argument is added. The view is valid
    // while the message lives and no argument is added. EOSCDataError for
    // malformed arguments (see TOSCArguments), and for a bundled message
    // whose address runs past the end of its element.
    TOSCArguments Arguments() const;
    // A received message as a view of the received bytes (its element of
    // the datagram); for a built message, a view with no bytes.
    TOSCMessageView View() const noexcept;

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

    // --- Kept for the first callers of this interface -------------------
    // Tag 'f', 'i' or 's' with the value as text: 0 when added, 1 for any
    // other tag, 2 when the parser rejects the text (nothing added). A float
    // beyond the single-precision range raises EOverflow.
    std::int32_t AddAsBytes(char16_t TypeTag, const std::u16string& Value, const TFormatSettings& Fs);
    // Two setters can leave a received message inconsistent:
    //  * SetIsDecoded(false) on a decoded message makes the next Decode read
    //    the arguments again and append them after the ones it has, so
    //    ArgumentCount doubles while the tag string stays the same.
    //  * SetTypeTagOffset points Decode and Arguments at any offset, where
    //    they read whatever stands there (or raise EOSCDataError).
    void SetIsDecoded(bool Value) { FIsDecoded = Value; }
    void SetTypeTagOffset(std::int32_t Value) { FTypeTagOffset = Value; }

private:
    friend class TOSCPacket;
    friend class TOSCBundle;
    struct TPlace;
    class TArgumentWalk;
    // A message of an unpacked tree, over the data at Begin (a bundle
    // element ending at End, or a whole datagram with End 0).
    TOSCMessage(const TSharedBytes* TreeHolder, std::size_t Begin, std::size_t End) noexcept;
    explicit TOSCMessage(TSharedBytes Bytes, std::size_t Begin) noexcept;
    void ReadAddressPlace(std::size_t Begin) noexcept;
    void TakeAddressFromData() const;
    // Appends an argument: its tag, and Size bytes of wire form that Write
    // puts at the pointer it is given.
    template <class TWrite>
    void AddWireArgument(char Tag, std::size_t Size, TWrite Write);
    void AddWord32(char Tag, std::uint32_t Value);
    void AddWord64(char Tag, std::uint64_t Value);
    void AddTextBytes(char Tag, std::string_view Utf8);
    // Calls Visit(Source, Length, Reversed) for the stored bytes of every
    // argument in order, and turns the arguments into an explicit list.
    template <class TVisit>
    void ForEachArgument(TVisit Visit) const;
    void MakeExplicit();
    // The place of argument Index; EArgumentOutOfRangeException outside
    // 0 .. ArgumentCount-1.
    void Find(std::int32_t Index, const std::uint8_t*& Source, std::uint32_t& Length, bool& Reversed) const;
    void TakeTagsFromData();
    // The tag string, wherever it is kept; the received one in the data.
    std::string_view TagString() const noexcept;
    std::string_view DataTags() const noexcept;

    // Which of three forms the arguments have: only built ones (the tags
    // and FWire say where each lies), one decoded run (the tags in the data
    // say where each lies), or anything else (FPlaces lists each).
    enum class TForm : std::uint8_t { Built, Decoded, Explicit };

    mutable std::u16string FAddress;
    std::string FTags;  // the tag string of a built message; empty for ","

    // The built arguments' wire form, in a buffer that grows geometrically.
    std::unique_ptr<std::uint8_t[]> FWire;
    std::uint32_t FWireSize = 0;
    std::uint32_t FWireCapacity = 0;
    std::vector<TPlace> FPlaces;  // TForm::Explicit
    // What Argument handed out: the first argument's array, and the others'.
    mutable TBytes FFirstArgumentBytes;
    mutable std::vector<TBytes> FArgumentBytes;
    mutable TBytes FBuiltForm;  // tags and arguments, for Arguments
    long double FTimeTag = 0;
    std::uint64_t FWireTimeTag = 0;
    std::uint32_t FDataAddress = 0;  // the received address's place
    std::uint32_t FDataAddressLength = 0;
    std::uint32_t FEnd = 0;  // a bundled message's element end
    std::int32_t FTypeTagOffset = 0;
    std::uint32_t FDataTags = 0;  // the decoded tag string
    std::uint32_t FDataTagCount = 0;
    std::uint32_t FRunValues = 0;  // TForm::Decoded: where values begin
    std::uint32_t FRunCount = 0;   //   and how many arguments
    // Where the last walk over the arguments stopped: the next argument's
    // index, tag and value, and the place of the one before it.
    mutable std::uint32_t FWalkIndex = 0;
    mutable std::uint32_t FWalkTag = 1;
    mutable std::uint32_t FWalkOffset = 0;
    mutable std::uint32_t FLastOffset = 0;
    mutable std::uint32_t FLastLength = 0;
    mutable std::uint8_t FLastStored = 0;
    TForm FForm = TForm::Built;
    mutable bool FAddressInData = false;
    bool FIsDecoded = false;
    bool FMatched = false;
    bool FTimeTagOnWire = false;
    bool FTagsInData = false;
    bool FReceived = false;  // made over received bytes rather than built
    mutable bool FBuiltFormMade = false;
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
    std::int32_t ElementCount() const { return static_cast<std::int32_t>(FCount); }
    TOSCPacket* Element(std::int32_t Index) const;

    // "#bundle", the time tag, then size and bytes of each element. The
    // time tag written is kOSCImmediately unless SetTimeTag gave another,
    // also for a bundle that was unpacked with a time tag of its own.
    void WriteTo(TOSCWriter& Out) const override;
    std::size_t EncodedSize() const override;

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
    explicit TOSCBundle(const TSharedBytes* TreeHolder) noexcept;
    // The elements: FCount pointers at FElements. The first FInTree of them
    // live in the block of an unpacked tree; the others are owned one by
    // one. FCapacity is 0 while the list is not owned: it lies in that
    // block, or it is FFirst, a built bundle's one element.
    TOSCPacket** FElements = nullptr;
    TOSCPacket* FFirst = nullptr;
    std::uint32_t FCount = 0;
    std::uint32_t FCapacity = 0;
    std::uint32_t FInTree = 0;
    TOSCTimeTag FTimeTag = kOSCImmediately;
    bool FTimeTagSet = false;  // written by WriteTo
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
// Kept for the first callers of the packet objects: the wire primitives,
// the number parsers of AddAsBytes, and UTF-16 text.
//
// Wire primitives. Offsets are absolute indexes into the whole datagram.

TBytes EncodeOSCInt(std::int32_t Value);              // 4 bytes, big-endian
TBytes EncodeOSCFloat(float Value);                   // IEEE 754 bits, big-endian
TBytes EncodeOSCString(const std::u16string& Value);  // UTF-8, 1..4 zeros

// The bytes from Offset up to the first zero byte (or the end of Bytes),
// without the zero; Offset moves to the next multiple of 4 strictly above the
// index where the scan stopped. EOSCDataError for a negative offset, and for
// one so large that the next would not fit in 32 bits.
TBytes ReadOSCString(const TBytes& Bytes, std::int32_t& Offset);
// The 4 bytes at Offset in reverse order (least significant first);
// Offset += 4. EOSCDataError, and the offset unchanged, when fewer than four
// bytes remain or the offset is negative.
TBytes ReadOSCInt(const TBytes& Bytes, std::int32_t& Offset);
TBytes ReadOSCFloat(const TBytes& Bytes, std::int32_t& Offset);
// The big-endian int32 at Offset; Offset += 4.
std::int32_t ReadOSCIntValue(const TBytes& Bytes, std::int32_t& Offset);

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
// UTF-8 sequences become U+FFFD each (DecodeUtf8's maximal subparts).
std::string Utf16ToUtf8(const std::u16string& S);
std::u16string Utf8ToUtf16(const std::uint8_t* Data, std::size_t Length);
std::u16string Utf8ToUtf16(const TBytes& Bytes);
// The same written into Text, which keeps its storage when the text fits.
void Utf8ToUtf16(const std::uint8_t* Data, std::size_t Length, std::u16string& Text);

}  // namespace OSCUtils
