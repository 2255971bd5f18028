// fuzz_views: the packet views against the packet objects, the writer and
// oscpack (Debian's liboscpack-dev, a peer OSC implementation). The input is
// one datagram; what must hold for it:
//
//   (a) The two ways of reading agree. TOSCPacketView accepts exactly the
//       datagrams that TOSCPacket::Unpack accepts, and refuses the others
//       with the same text. The view's walk (TOSCPacketWalker) and the
//       tree's (TOSCTreeWalker) take the same steps at the same depths, with
//       the same bundles (time tag, elements) and the same parents and
//       indexes; each message has the same address bytes at the same place
//       and the time tag of its bundle. The two Arguments() of each message
//       refuse it with the same text or read the same items: tag, depth,
//       value bytes at the same place of the datagram and every typed
//       accessor bit for bit; the same again after Decode. MatchAddress on
//       the root, called until it returns nothing, hands out for addresses
//       taken from the datagram exactly the messages that
//       TOSCMessageView::Matches selects, in walk order, once while the
//       addresses are matched in the data and once after each message was
//       asked for its address text.
//   (b) A datagram that the views read whole, with only the tags that OSC
//       defines, is written again through TOSCWriter from what the views
//       read (BeginBundle with the time tag, BeginMessage with the address
//       bytes, one call per argument): the bytes are the original exactly
//       when it is in canonical form, that is when CanonicalFaults finds
//       nothing.
//   (c) oscpack reads what the views read. Where both accept a datagram,
//       they see the same bundles, time tags, elements and addresses, and
//       the same arguments (tags, depths, places and values) in each
//       message whose padding is zero. Where one side refuses what the
//       other accepts, the difference must be one of those listed at
//       CheckAgainstOscpack, each decided by how OSC 1.0 lays a datagram out.
//
// Any difference aborts with a description.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <osc/OscReceivedElements.h>

#include "OSCUtils.h"
#include "test_support.h"  // ItemText

using namespace OSCUtils;

namespace {

[[noreturn]] void Finding(const std::string& What) {
    std::fprintf(stderr, "fuzz_views: %s\n", What.c_str());
    std::abort();
}

std::string At(std::size_t Index) { return " (step " + std::to_string(Index) + ")"; }

// ---------------------------------------------------------------------------
// Canonical form.

// What keeps a datagram from being in canonical form, the one form that the
// writer gives back byte for byte from what the views read of it. A
// datagram is in canonical form when none of these holds:
enum : unsigned {
    kMarker = 1u << 0,       // a bundle whose marker is not "#bundle" and its zero byte
    kUnaligned = 1u << 1,    // the datagram or a bundle element is not a multiple of 4 bytes long
    kNoTagString = 1u << 2,  // a message without a type-tag string: its address fills it
    kTagStart = 1u << 3,     // a type-tag string that does not begin with ','
    kUnknownTag = 1u << 4,   // a tag that OSC does not define (kOSCKnownTags)
    kPadding = 1u << 5,      // a byte that is not zero in the padding of a string (address,
                             // type tags, s, S) or a blob: after the zero byte that ends the
                             // text, up to the next multiple of 4
    kTrailing = 1u << 6,     // bytes after a message's last value, up to its end
    kUnreadable = 1u << 7,   // a field that cannot be read whole (the type tags, a value), or
                             // arguments that the views refuse (arrays, an address that is
                             // not whole in a bundle element)
    kAddressCut = 1u << 8,   // an address without its zero byte and padding inside the message
                             // (the views read a lone message of that kind without arguments)
};

bool ZeroBytes(const std::uint8_t* Data, std::size_t From, std::size_t To) {
    for (; From < To; ++From)
        if (Data[From] != 0) return false;
    return true;
}

// The faults of the message Data[Begin, End) (its bundle element, or the
// whole datagram), read field by field with the strict cursor as far as its
// fields can be read; a field that cannot be read ends the reading with
// kUnreadable. The arrays are not checked here (see CanonicalFaults).
unsigned MessageFaults(const std::uint8_t* Data, std::size_t Begin, std::size_t End) {
    unsigned Faults = 0;
    const auto Padding = [&](std::size_t From, std::size_t To) {
        if (!ZeroBytes(Data, From, To)) Faults |= kPadding;
    };
    TOSCReader In(Data, End, Begin);
    const std::string_view Address = In.ReadStringLenient();
    if (In.Offset() > End || Begin + Address.size() >= End) return kAddressCut;
    Padding(Begin + Address.size(), In.Offset());
    try {
        if (In.AtEnd()) return Faults | kNoTagString;
        const std::size_t TagsBegin = In.Offset();
        const std::string_view Tags = In.ReadString();
        Padding(TagsBegin + Tags.size(), In.Offset());
        if (Tags.empty() || Tags[0] != ',') Faults |= kTagStart;
        for (const char Tag : Tags.substr(Tags.empty() ? 0 : 1)) {
            if (kOSCKnownTags.find(Tag) == std::string_view::npos) Faults |= kUnknownTag;
            const std::span<const std::uint8_t> Value = In.ReadValue(Tag);
            const TOSCValueLayout Layout = ValueLayout(Tag);
            if (Layout == TOSCValueLayout::String || Layout == TOSCValueLayout::Blob)
                Padding(static_cast<std::size_t>(Value.data() - Data) + Value.size(), In.Offset());
        }
    } catch (const EOSCDataError&) {
        return Faults | kUnreadable;
    }
    if (In.Offset() != End) Faults |= kTrailing;
    return Faults;
}

// Whether the views read the arguments of Message.
bool Readable(const TOSCMessageView& Message) {
    try {
        (void)Message.Arguments();
        return true;
    } catch (const EOSCDataError&) {
        return false;
    }
}

// The faults of a message that the views found: MessageFaults, and
// kUnreadable as well when the views refuse its arguments.
unsigned MessageFaults(const TOSCMessageView& Message) {
    const unsigned Faults =
        MessageFaults(Message.Datagram().data(), Message.Offset(), Message.Offset() + Message.Size());
    const bool Read = Readable(Message);
    // What the field-by-field reading reads, the views read too (but for
    // unbalanced or too deep arrays, which only the views check).
    if (Read && (Faults & kUnreadable)) Finding("the views read arguments whose fields cannot be read");
    return Read ? Faults : Faults | kUnreadable;
}

// The faults of a datagram that the views accept.
unsigned CanonicalFaults(const TOSCPacketView& Packet) {
    const std::span<const std::uint8_t> Data = Packet.Datagram();
    unsigned Faults = Data.size() % 4 != 0 ? unsigned{kUnaligned} : 0u;
    static constexpr std::uint8_t kMarkerBytes[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
    for (TOSCPacketWalker Walk(Packet); Walk.Next();) {
        if (Walk.HasParent() && Walk.Size() % 4 != 0) Faults |= kUnaligned;
        switch (Walk.Step()) {
            case TOSCPacketWalker::TStep::BundleBegin:
                if (Walk.Size() < 8 || std::memcmp(Data.data() + Walk.Offset(), kMarkerBytes, 8) != 0)
                    Faults |= kMarker;
                break;
            case TOSCPacketWalker::TStep::Message: Faults |= MessageFaults(Walk.Message()); break;
            case TOSCPacketWalker::TStep::BundleEnd: break;
        }
    }
    return Faults;
}

// ---------------------------------------------------------------------------
// (a) The views against the packet objects.

int StepNumber(TOSCPacketWalker::TStep Step) {
    switch (Step) {
        case TOSCPacketWalker::TStep::Message: return 0;
        case TOSCPacketWalker::TStep::BundleBegin: return 1;
        case TOSCPacketWalker::TStep::BundleEnd: return 2;
    }
    return -1;
}

int StepNumber(TOSCTreeWalker::TStep Step) {
    switch (Step) {
        case TOSCTreeWalker::TStep::Message: return 0;
        case TOSCTreeWalker::TStep::BundleBegin: return 1;
        case TOSCTreeWalker::TStep::BundleEnd: return 2;
    }
    return -1;
}

// The address text of the packet objects: each byte as its code unit, a
// byte above 127 as U+FFFD.
std::u16string AddressText(std::string_view Bytes) {
    std::u16string Text;
    for (const char C : Bytes) {
        const auto Byte = static_cast<unsigned char>(C);
        Text += Byte < 0x80 ? static_cast<char16_t>(Byte) : u'\uFFFD';
    }
    return Text;
}

// A wire time tag in seconds, as TOSCMessage::TimeTag gives it.
long double Seconds(TOSCTimeTag Tag) {
    return static_cast<long double>(static_cast<std::uint32_t>(Tag >> 32)) +
           static_cast<long double>(static_cast<std::uint32_t>(Tag)) / 4294967296.0L;
}

// Two items of the two readings of one message.
void CheckItemsAlike(const TOSCArgument& A, const TOSCArgument& B, const std::string& Where) {
    if (A.Tag() != B.Tag() || A.Depth() != B.Depth() || A.IsKnown() != B.IsKnown())
        Finding("the two readings of an argument differ in tag or depth" + Where);
    const std::span<const std::uint8_t> X = A.Bytes(), Y = B.Bytes();
    if (X.size() != Y.size() || (!X.empty() && X.data() != Y.data()))
        Finding("the two readings of an argument find its value at different places" + Where);
    // Every typed accessor, numbers by their bits.
    if (osctest::ItemText(A) != osctest::ItemText(B))
        Finding("the two readings of an argument give different values" + Where);
    // An accessor of another type refuses.
    const bool IsInt = A.Tag() == 'i';
    try {
        if (IsInt)
            (void)A.AsString();
        else
            (void)A.AsInt32();
        Finding("a typed accessor of another type read an argument" + Where);
    } catch (const EOSCTypeError&) {
    }
}

// The two Arguments() of one message: refused with the same text, or the
// same items.
void CheckArgumentsAlike(const TOSCMessageView& View, const TOSCMessage& Message, const std::string& Where) {
    std::optional<TOSCArguments> A, B;
    std::string RefusedA, RefusedB;
    try {
        A = View.Arguments();
    } catch (const EOSCDataError& E) {
        RefusedA = E.what();
    }
    try {
        B = Message.Arguments();
    } catch (const EOSCDataError& E) {
        RefusedB = E.what();
    }
    if (A.has_value() != B.has_value())
        Finding("one Arguments() reads what the other refuses (" + RefusedA + RefusedB + ")" + Where);
    if (!A) {
        if (RefusedA != RefusedB) Finding("the two Arguments() refuse with different texts" + Where);
        return;
    }
    if (A->Count() != B->Count() || A->TypeTags() != B->TypeTags() || A->ValuesEnd() != B->ValuesEnd() ||
        (!A->TypeTags().empty() && A->TypeTags().data() != B->TypeTags().data()))
        Finding("the two Arguments() differ in their tags or where the values end" + Where);
    auto I = A->begin(), J = B->begin();
    std::size_t Item = 0;
    for (; I != A->end() && J != B->end(); ++I, ++J, ++Item)
        CheckItemsAlike(*I, *J, Where + " argument " + std::to_string(Item));
    if (I != A->end() || J != B->end()) Finding("the two Arguments() have different numbers of items" + Where);
}

// The messages in walk order, as views and as objects.
struct TMessages {
    std::vector<TOSCMessageView> Views;
    std::vector<TOSCMessage*> Objects;
};

// The two walks step by step.
TMessages CheckWalksAlike(const TOSCPacketView& Packet, TOSCPacket& Root) {
    TMessages Messages;
    TOSCPacketWalker V(Packet);
    TOSCTreeWalker T(Root);
    std::size_t Bundles = 0;
    int Deepest = 0;
    for (std::size_t Step = 0;; ++Step) {
        const std::string Where = At(Step);
        const bool MoreV = V.Next(), MoreT = T.Next();
        if (MoreV != MoreT) Finding("one walk ends before the other" + Where);
        if (!MoreV) break;
        if (StepNumber(V.Step()) != StepNumber(T.Step()) || V.Depth() != T.Depth())
            Finding("the walks differ in a step or its depth" + Where);
        // The parent and the index among its elements.
        TOSCPacket* const Current =
            T.Step() == TOSCTreeWalker::TStep::Message ? static_cast<TOSCPacket*>(T.Message()) : T.Bundle();
        if (!Current) Finding("a step of the tree walker without its packet" + Where);
        if (V.HasParent() != (T.Parent() != nullptr))
            Finding("the walks differ in whether a step has a parent" + Where);
        if (T.Parent()) {
            if (V.ParentTimeTag() != T.Parent()->TimeTag())
                Finding("the walks differ in the parent's time tag" + Where);
            if (V.Index() >= static_cast<std::size_t>(T.Parent()->ElementCount()) ||
                T.Parent()->Element(static_cast<std::int32_t>(V.Index())) != Current)
                Finding("the view walker's index is not the element's place in its bundle" + Where);
        } else if (V.ParentTimeTag() != kOSCImmediately || V.Index() != 0) {
            Finding("the root has a parent time tag or an index" + Where);
        }
        if (T.Step() != TOSCTreeWalker::TStep::Message) {
            const TOSCBundleView Bundle = V.Bundle();
            TOSCBundle* const Object = T.Bundle();
            if (Bundle.TimeTag() != Object->TimeTag()) Finding("the walks differ in a bundle's time tag" + Where);
            if (Bundle.Offset() != V.Offset() || Bundle.Size() != V.Size())
                Finding("a bundle view lies elsewhere than its step" + Where);
            if (T.Step() == TOSCTreeWalker::TStep::BundleEnd) continue;
            ++Bundles;
            Deepest = std::max(Deepest, V.Depth() + 1);
            std::int32_t Index = 0;
            for (const TOSCElement& Element : Bundle) {
                if (Index >= Object->ElementCount())
                    Finding("the bundle view has more elements than the object" + Where);
                TOSCPacket* const Packet = Object->Element(Index++);
                if (Element.IsBundle() != (Packet->AsBundle() != nullptr))
                    Finding("an element is a bundle in one reading only" + Where);
                if (const TOSCMessage* M = Packet->AsMessage();
                    M && (M->View().Offset() != Element.Offset() || M->View().Size() != Element.Size()))
                    Finding("an element lies elsewhere in the two readings" + Where);
            }
            if (Index != Object->ElementCount()) Finding("the bundle object has more elements than the view" + Where);
            continue;
        }
        const TOSCMessageView View = V.Message();
        TOSCMessage* const Object = T.Message();
        const TOSCMessageView ObjectView = Object->View();
        if (View.Offset() != V.Offset() || View.Size() != V.Size() || ObjectView.Offset() != View.Offset() ||
            ObjectView.Size() != View.Size() || ObjectView.TypeTagOffset() != View.TypeTagOffset() ||
            Object->TypeTagOffset() != static_cast<std::int32_t>(View.TypeTagOffset()))
            Finding("a message lies elsewhere in the two readings" + Where);
        if (ObjectView.Address() != View.Address() || ObjectView.Address().data() != View.Address().data() ||
            ObjectView.TypeTagString() != View.TypeTagString() || ObjectView.AddressWhole() != View.AddressWhole())
            Finding("a message's address or type tags differ in the two readings" + Where);
        if (Object->TimeTag() != (V.HasParent() ? Seconds(V.ParentTimeTag()) : 0.0L))
            Finding("a message's time tag is not its bundle's" + Where);
        if (Object->IsDecoded() || Object->Matched() || Object->ArgumentCount() != 0)
            Finding("a freshly unpacked message is not in its initial state" + Where);
        CheckArgumentsAlike(View, *Object, Where);
        Messages.Views.push_back(View);
        Messages.Objects.push_back(Object);
    }
    if (Packet.MessageCount() != Messages.Views.size() || Packet.BundleCount() != Bundles || Packet.Depth() != Deepest)
        Finding("the view's counts differ from its walk");
    return Messages;
}

// MatchAddress on the root against TOSCMessageView::Matches.
void CheckMatches(TOSCPacket& Root, const TMessages& Messages, const std::u16string& Address) {
    std::vector<TOSCMessage*> Expected;
    for (std::size_t I = 0; I < Messages.Views.size(); ++I)
        if (Messages.Views[I].Matches(Address)) Expected.push_back(Messages.Objects[I]);
    std::vector<TOSCMessage*> Got;
    while (TOSCMessage* M = Root.MatchAddress(Address)) {
        if (Got.size() >= Messages.Objects.size()) Finding("MatchAddress handed out a message twice");
        Got.push_back(M);
    }
    if (Got != Expected) Finding("MatchAddress and TOSCMessageView::Matches select different messages");
    Root.Unmatch();
}

// Local addresses for the match check: a few fixed ones, and from the
// first messages their own address text, the same with every character of
// the pattern syntax made a letter, cut by its last unit, and extended.
std::vector<std::u16string> DerivedAddresses(const TMessages& Messages) {
    std::vector<std::u16string> Addresses = {u"/", u"", u"/test"};
    const std::size_t Count = std::min<std::size_t>(Messages.Views.size(), 4);
    for (std::size_t I = 0; I < Count; ++I) {
        const std::u16string Own = AddressText(Messages.Views[I].Address());
        std::u16string Plain = Own;
        for (char16_t& C : Plain)
            if (std::u16string_view(u"*?[]{}!,-").find(C) != std::u16string_view::npos) C = u'a';
        Addresses.push_back(Own);
        Addresses.push_back(Plain);
        if (!Own.empty()) Addresses.push_back(Own.substr(0, Own.size() - 1));
        Addresses.push_back(Own + u"/x");
    }
    return Addresses;
}

// ---------------------------------------------------------------------------
// (b) Written again.

// Writes what the views read of Packet into Out: false when a message's
// arguments do not read or hold a tag that the writer has no call for.
bool WriteAgain(const TOSCPacketView& Packet, TOSCWriter& Out) {
    for (TOSCPacketWalker Walk(Packet); Walk.Next();) {
        switch (Walk.Step()) {
            case TOSCPacketWalker::TStep::BundleBegin: Out.BeginBundle(Walk.Bundle().TimeTag()); continue;
            case TOSCPacketWalker::TStep::BundleEnd: Out.EndBundle(); continue;
            case TOSCPacketWalker::TStep::Message: break;
        }
        const TOSCMessageView Message = Walk.Message();
        TOSCArguments Arguments;
        try {
            Arguments = Message.Arguments();
        } catch (const EOSCDataError&) {
            return false;
        }
        Out.BeginMessage(Message.Address());
        for (const TOSCArgument& A : Arguments) {
            switch (A.Tag()) {
                case 'i': Out.Int32(A.AsInt32()); break;
                case 'f': Out.Float(A.AsFloat()); break;
                case 's': Out.String(A.AsString()); break;
                case 'b': Out.Blob(A.AsBlob()); break;
                case 'h': Out.Int64(A.AsInt64()); break;
                case 'd': Out.Double(A.AsDouble()); break;
                case 't': Out.TimeTag(A.AsTimeTag()); break;
                case 'S': Out.Symbol(A.AsSymbol()); break;
                case 'c': Out.Char(A.AsChar()); break;
                case 'r': Out.Color(A.AsColor()); break;
                case 'm': Out.Midi(A.AsMidi()); break;
                case 'T':
                case 'F': Out.Boolean(A.AsBoolean()); break;
                case 'N': Out.Nil(); break;
                case 'I': Out.Infinitum(); break;
                case '[': Out.BeginArray(); break;
                case ']': Out.EndArray(); break;
                default: return false;
            }
        }
        Out.EndMessage();
    }
    return true;
}

void CheckWrittenAgain(const TOSCPacketView& Packet, unsigned Faults) {
    TOSCWriter Out;
    if (!WriteAgain(Packet, Out)) {
        if (Faults == 0) Finding("a datagram in canonical form cannot be written again");
        return;
    }
    const std::span<const std::uint8_t> Again = Out.Data(), Original = Packet.Datagram();
    const bool Same = std::equal(Again.begin(), Again.end(), Original.begin(), Original.end());
    if (Same && Faults != 0)
        Finding("a datagram not in canonical form (faults " + std::to_string(Faults) + ") was written again unchanged");
    if (!Same && Faults == 0) Finding("a datagram in canonical form was written again differently");
}

// ---------------------------------------------------------------------------
// (c) oscpack.

// One step of a walk as both sides record it.
struct TArgumentRecord {
    char Tag = 0;
    int Depth = 0;
    std::size_t Offset = 0;  // where the value stands in the datagram; 0 for a tag without one
    std::string Value;       // the typed value: numbers as big-endian bytes, texts and blobs as their bytes
};

struct TStepRecord {
    int Step = 0;  // StepNumber
    int Depth = 0;
    TOSCTimeTag TimeTag = 0;  // a bundle's
    std::size_t Offset = 0, Size = 0;
    std::string Address;
    bool Read = false;   // the arguments were read
    unsigned Notes = 0;  // ours: MessageFaults; oscpack's: the kPeer notes below
    std::vector<TArgumentRecord> Arguments;
};

std::string BigEndian(std::uint64_t Value, int Bytes) {
    std::string Out;
    for (int I = Bytes; I-- > 0;) Out += static_cast<char>(Value >> (8 * I));
    return Out;
}

// What oscpack reads of a message and the views refuse, each a reading that
// OSC 1.0 does not allow (see CheckAgainstOscpack).
enum : unsigned {
    kPeerBlobPastEnd = 1u << 0,  // a blob whose size runs past the end of its message
    kPeerArrayClosed = 1u << 1,  // a ']' with no '[' open
    kPeerArrayDeep = 1u << 2,    // arrays nested deeper than kMaxArrayDepth
    kPeerPadding = 1u << 3,      // padding that is not zero (kPadding) in the message
    kPeerBundlesDeep = 1u << 4,  // bundles nested deeper than kMaxBundleDepth
};

// Whether oscpack can be given the message Data[Begin, End) without
// reading outside the datagram. oscpack does not refuse a blob that runs
// past the end of its message (its check makes the exception but does not
// throw it); its cursor then lies beyond the message and a second blob's
// size word is read there. Safe are messages (i) with at most one 'b' after
// the address as the views read it: oscpack's type-tag string lies there
// (it begins after the first 4-byte group of the address that ends in a
// zero byte, never before the views' type-tag string), or (ii) whose
// arguments the views read and whose padding is zero:
// oscpack then finds each field where the views do, and its blobs are
// theirs. oscpack's messages begin at multiples of 4 (its size checks).
bool PeerSafe(const std::uint8_t* Data, std::size_t Begin, std::size_t End) {
    TOSCReader In(Data, End, Begin);
    (void)In.ReadStringLenient();
    const std::size_t Tags = In.Offset();
    if (Tags >= End || std::count(Data + Tags, Data + End, 'b') <= 1) return true;
    try {
        (void)TOSCArguments(Data, End, Tags);
    } catch (const EOSCDataError&) {
        return false;
    }
    return (MessageFaults(Data, Begin, End) & (kPadding | kUnreadable)) == 0;
}

// Whether oscpack's check of the bundles of a datagram whose bundles the
// views refuse comes to an end. oscpack steps from one bundle element to the
// next by 4 + the size word in 32 bits, after checking that the size is a
// multiple of 4: a size word of -4 (FF FF FF FC) moves it nowhere, and it
// loops for ever. Its size words stand at multiples of 4 (its bundles and
// their elements do); a datagram without that word there is safe. Where the
// views accept the bundles, oscpack reads the same size words, all
// positive.
bool PeerEnds(std::span<const std::uint8_t> Datagram) {
    for (TOSCReader In(Datagram); In.Remaining() >= 4;)
        if (In.ReadWord32() == 0xFFFFFFFCu) return false;
    return true;
}

std::size_t Distance(const void* From, const void* To) {
    return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(To) - reinterpret_cast<std::uintptr_t>(From));
}

// oscpack's reading of one message that it accepted, at Begin .. End of
// the datagram, whose bytes begin at Base.
void ReadPeerMessage(const osc::ReceivedMessage& Message, const char* Base, std::size_t Begin, std::size_t End,
                     TStepRecord& Record) {
    Record.Address = Message.AddressPattern();
    Record.Read = true;
    if ((MessageFaults(reinterpret_cast<const std::uint8_t*>(Base), Begin, End) & kPadding) != 0)
        Record.Notes |= kPeerPadding;
    int Depth = 0;
    for (auto It = Message.ArgumentsBegin(); It != Message.ArgumentsEnd(); ++It) {
        TArgumentRecord A;
        A.Tag = It->TypeTag();
        if (A.Tag == ']' && Depth-- == 0) Record.Notes |= kPeerArrayClosed;
        A.Depth = Depth;
        if (A.Tag == '[' && ++Depth > kMaxArrayDepth) Record.Notes |= kPeerArrayDeep;
        // oscpack's cursor: the unchecked string accessor gives the place of
        // any argument's value.
        const std::size_t Place = Distance(Base, It->AsStringUnchecked());
        if (ValueLayout(A.Tag) != TOSCValueLayout::None) A.Offset = Place;
        switch (A.Tag) {
            case 'i': A.Value = BigEndian(static_cast<std::uint32_t>(It->AsInt32()), 4); break;
            case 'f': A.Value = BigEndian(std::bit_cast<std::uint32_t>(It->AsFloat()), 4); break;
            // oscpack reads a character as its low byte only.
            case 'c': A.Value = BigEndian(static_cast<unsigned char>(It->AsChar()), 1); break;
            case 'r': A.Value = BigEndian(It->AsRgbaColor(), 4); break;
            case 'm': A.Value = BigEndian(It->AsMidiMessage(), 4); break;
            case 'h': A.Value = BigEndian(static_cast<std::uint64_t>(It->AsInt64()), 8); break;
            case 't': A.Value = BigEndian(It->AsTimeTag(), 8); break;
            case 'd': A.Value = BigEndian(std::bit_cast<std::uint64_t>(It->AsDouble()), 8); break;
            case 's': A.Value = It->AsString(); break;
            case 'S': A.Value = It->AsSymbol(); break;
            case 'T':
            case 'F': A.Value = It->AsBool() ? "T" : "F"; break;
            case 'b': {
                const void* Bytes = nullptr;
                osc::osc_bundle_element_size_t Size = 0;
                It->AsBlob(Bytes, Size);
                const std::size_t From = Distance(Base, Bytes);
                const std::uint64_t Padded = OSCPadded(static_cast<std::uint32_t>(Size));
                A.Offset = From;
                // Only a blob that lies inside its message is read.
                if (From > End || Padded > End - From)
                    Record.Notes |= kPeerBlobPastEnd;
                else
                    A.Value.assign(static_cast<const char*>(Bytes), static_cast<std::uint32_t>(Size));
                break;
            }
            default: break;
        }
        Record.Arguments.push_back(std::move(A));
    }
    if (Record.Arguments.size() != Message.ArgumentCount()) Finding("oscpack's argument count differs from its walk");
}

struct TPeerReading {
    bool Given = false;  // oscpack was given the whole datagram (PeerSafe)
    bool Accepted = false;
    std::string Refusal;
    std::vector<TStepRecord> Steps;
};

// oscpack's reading of the datagram, as steps of our walk.
TPeerReading ReadWithOscpack(std::span<const std::uint8_t> Datagram) {
    TPeerReading Reading;
    // oscpack can read the size word of a blob at the very end of a message
    // whole, 4 bytes past it; the copy has room for that.
    std::vector<char> Copy(Datagram.begin(), Datagram.end());
    Copy.resize(Datagram.size() + 8, 0);
    const char* const Base = Copy.data();
    const auto* const Data = reinterpret_cast<const std::uint8_t*>(Base);
    const auto MessageStep = [&](const auto& Source, std::size_t Begin, std::size_t Size, int Depth) {
        TStepRecord Record;
        Record.Step = 0;
        Record.Depth = Depth;
        Record.Offset = Begin;
        Record.Size = Size;
        const osc::ReceivedMessage Message(Source);
        ReadPeerMessage(Message, Base, Begin, Begin + Size, Record);
        Reading.Steps.push_back(std::move(Record));
    };
    Reading.Given = true;
    try {
        const osc::ReceivedPacket Packet(Base, Datagram.size());
        if (Packet.IsMessage()) {
            if (!PeerSafe(Data, 0, Datagram.size())) {
                Reading.Given = false;
                return Reading;
            }
            MessageStep(Packet, 0, Datagram.size(), 0);
            Reading.Accepted = true;
            return Reading;
        }
        struct TFrame {
            osc::ReceivedBundleElementIterator Next, End;
            TStepRecord Step;
        };
        std::vector<TFrame> Open;
        const auto BeginBundle = [&](const osc::ReceivedBundle& Bundle, std::size_t Offset, std::size_t Size) {
            TStepRecord Record;
            Record.Step = 1;
            Record.Depth = static_cast<int>(Open.size());
            Record.TimeTag = Bundle.TimeTag();
            Record.Offset = Offset;
            Record.Size = Size;
            if (Open.size() >= static_cast<std::size_t>(kMaxBundleDepth)) Record.Notes |= kPeerBundlesDeep;
            Reading.Steps.push_back(Record);
            Open.push_back({Bundle.ElementsBegin(), Bundle.ElementsEnd(), Record});
        };
        BeginBundle(osc::ReceivedBundle(Packet), 0, Datagram.size());
        while (!Open.empty()) {
            TFrame& Top = Open.back();
            if (Top.Next == Top.End) {
                TStepRecord End = Top.Step;
                End.Step = 2;
                Open.pop_back();
                Reading.Steps.push_back(End);
                continue;
            }
            const osc::ReceivedBundleElement Element = *Top.Next;
            ++Top.Next;
            const std::size_t Offset = Distance(Base, Element.Contents());
            const auto Size = static_cast<std::size_t>(static_cast<std::uint32_t>(Element.Size()));
            if (Element.IsBundle()) {
                BeginBundle(osc::ReceivedBundle(Element), Offset, Size);
                continue;
            }
            if (!PeerSafe(Data, Offset, Offset + Size)) {
                Reading.Given = false;
                return Reading;
            }
            MessageStep(Element, Offset, Size, static_cast<int>(Open.size()));
        }
        Reading.Accepted = true;
    } catch (const osc::Exception& E) {
        Reading.Refusal = E.what();
    }
    return Reading;
}

// Our reading as the same steps: the arguments of every message that the
// views read, and its faults.
std::vector<TStepRecord> OurSteps(const TOSCPacketView& Packet) {
    std::vector<TStepRecord> Steps;
    const std::uint8_t* const Data = Packet.Datagram().data();
    for (TOSCPacketWalker Walk(Packet); Walk.Next();) {
        TStepRecord Record;
        Record.Step = StepNumber(Walk.Step());
        Record.Depth = Walk.Depth();
        Record.Offset = Walk.Offset();
        Record.Size = Walk.Size();
        if (!Walk.IsMessage()) {
            Record.TimeTag = Walk.Bundle().TimeTag();
            Steps.push_back(std::move(Record));
            continue;
        }
        const TOSCMessageView Message = Walk.Message();
        Record.Address = Message.Address();
        Record.Notes = MessageFaults(Message);
        Record.Read = (Record.Notes & kUnreadable) == 0;
        if (Record.Read) {
            for (const TOSCArgument& A : Message.Arguments()) {
                TArgumentRecord R;
                R.Tag = A.Tag();
                R.Depth = A.Depth();
                if (ValueLayout(A.Tag()) != TOSCValueLayout::None)
                    R.Offset = static_cast<std::size_t>(A.Bytes().data() - Data);
                switch (A.Tag()) {
                    case 'i': R.Value = BigEndian(static_cast<std::uint32_t>(A.AsInt32()), 4); break;
                    case 'f': R.Value = BigEndian(std::bit_cast<std::uint32_t>(A.AsFloat()), 4); break;
                    case 'c': R.Value = BigEndian(A.AsChar() & 0xFFu, 1); break;
                    case 'r': R.Value = BigEndian(A.AsColor(), 4); break;
                    case 'm': {
                        const std::array<std::uint8_t, 4> Midi = A.AsMidi();
                        R.Value.assign(Midi.begin(), Midi.end());
                        break;
                    }
                    case 'h': R.Value = BigEndian(static_cast<std::uint64_t>(A.AsInt64()), 8); break;
                    case 't': R.Value = BigEndian(A.AsTimeTag(), 8); break;
                    case 'd': R.Value = BigEndian(std::bit_cast<std::uint64_t>(A.AsDouble()), 8); break;
                    case 's': R.Value = A.AsString(); break;
                    case 'S': R.Value = A.AsSymbol(); break;
                    case 'T':
                    case 'F': R.Value = A.AsBoolean() ? "T" : "F"; break;
                    case 'b':
                        R.Value.assign(reinterpret_cast<const char*>(A.AsBlob().data()), A.AsBlob().size());
                        break;
                    default: break;
                }
                Record.Arguments.push_back(std::move(R));
            }
        }
        Steps.push_back(std::move(Record));
    }
    return Steps;
}

// Where oscpack and the views read the same datagram differently, which
// side is right is decided by OSC 1.0's layout:
//   * Both accept: the same bundles (time tags, places, sizes) and
//     addresses, for every datagram; the same arguments (tag, array depth,
//     place, value) in each message without non-zero padding: there
//     oscpack looks for the end of a string only in the last byte of each
//     4-byte group, and so finds other ends than the first zero byte.
//   * The views accept and oscpack refuses: only for a datagram with a
//     fault that OSC 1.0 rules out and oscpack refuses where the views read
//     on: a bundle marker other than "#bundle" (kMarker), a size not a
//     multiple of 4 (kUnaligned), type tags without the leading ','
//     (kTagStart) or with a tag OSC does not define (kUnknownTag), padding
//     that is not zero (kPadding), an address without its zero byte
//     (kAddressCut: the views read such a lone message without
//     arguments). Trailing bytes and a missing type-tag string are read
//     alike.
//   * oscpack accepts a message whose arguments the views refuse: only for
//     a reading in which oscpack is wrong: a blob that runs past the end of
//     its message (its check does not throw), a ']' that closes no array
//     (its depth count is unsigned and wraps), or padding that is not zero
//     (which makes oscpack read other fields than the views); or arrays
//     nested deeper than kMaxArrayDepth, our bound (OSC sets none).
//   * oscpack accepts a datagram whose bundles the views refuse: only for
//     bundles nested deeper than kMaxBundleDepth, our bound (OSC sets none;
//     a datagram of 8192 bytes nests at most 409 deep).
// A datagram with a message that oscpack could read outside the datagram
// (PeerSafe) is not given to it, nor one that could hang it (PeerEnds).
void CheckAgainstOscpack(std::span<const std::uint8_t> Datagram, const TOSCPacketView* Packet) {
    if (!Packet && !PeerEnds(Datagram)) return;
    const TPeerReading Peer = ReadWithOscpack(Datagram);
    if (!Peer.Given) return;
    if (!Packet) {
        if (!Peer.Accepted) return;
        for (const TStepRecord& Step : Peer.Steps)
            if (Step.Notes & kPeerBundlesDeep) return;
        Finding("oscpack reads a datagram whose bundles the views refuse");
    }
    const std::vector<TStepRecord> Ours = OurSteps(*Packet);
    if (!Peer.Accepted) {
        // Both refuse a message.
        for (const TStepRecord& Step : Ours)
            if (Step.Step == 0 && !Step.Read) return;
        const unsigned Faults = CanonicalFaults(*Packet);
        if ((Faults & (kMarker | kUnaligned | kTagStart | kUnknownTag | kPadding | kAddressCut)) == 0)
            Finding("oscpack refuses (" + Peer.Refusal + ") a datagram that the views read (faults " +
                    std::to_string(Faults) + ")");
        return;
    }
    if (Ours.size() != Peer.Steps.size()) Finding("oscpack walks a datagram in another number of steps");
    for (std::size_t I = 0; I < Ours.size(); ++I) {
        const TStepRecord& A = Ours[I];
        const TStepRecord& B = Peer.Steps[I];
        const std::string Where = At(I);
        if (A.Step != B.Step || A.Depth != B.Depth || A.Offset != B.Offset || A.Size != B.Size)
            Finding("oscpack walks a datagram differently" + Where);
        if (A.Step != 0) {
            if (A.TimeTag != B.TimeTag) Finding("oscpack reads another bundle time tag" + Where);
            continue;
        }
        if (A.Address != B.Address) Finding("oscpack reads another address" + Where);
        if (!A.Read) {
            if ((B.Notes & (kPeerBlobPastEnd | kPeerArrayClosed | kPeerArrayDeep | kPeerPadding)) == 0)
                Finding("oscpack reads the arguments of a message that the views refuse" + Where);
            continue;
        }
        if (A.Notes & kPadding) continue;
        if (A.Arguments.size() != B.Arguments.size()) Finding("oscpack reads another number of arguments" + Where);
        for (std::size_t K = 0; K < A.Arguments.size(); ++K) {
            const TArgumentRecord& X = A.Arguments[K];
            const TArgumentRecord& Y = B.Arguments[K];
            const std::string Item = Where + " argument " + std::to_string(K) + " '" + std::string(1, X.Tag) + "'";
            if (X.Tag != Y.Tag || X.Depth != Y.Depth) Finding("oscpack reads another tag or array depth" + Item);
            if (X.Offset != Y.Offset) Finding("oscpack finds a value at another place" + Item);
            if (X.Value != Y.Value) Finding("oscpack reads another value" + Item);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // The datagram in a block of exactly its size, shared by the objects and
    // read by the views, so that both find values at the same addresses.
    const TSharedBytes Bytes = osctest::ExactShare(TBytes(Data, Data + Size));
    const std::span<const std::uint8_t> Datagram(*Bytes);

    // (a) Accepted and refused alike.
    std::optional<TOSCPacketView> Packet;
    std::unique_ptr<TOSCPacket> Root;
    std::string ViewRefusal, UnpackRefusal;
    try {
        Packet.emplace(Datagram);
    } catch (const EOSCDataError& E) {
        ViewRefusal = E.what();
    }
    try {
        Root = TOSCPacket::Unpack(Bytes, static_cast<std::int64_t>(Size));
        if (!Root) Finding("Unpack returned no packet and raised nothing");
    } catch (const OSCUtils::Exception& E) {
        UnpackRefusal = E.what();
    }
    if (Packet.has_value() != (Root != nullptr))
        Finding("the view and Unpack disagree on a datagram (" + ViewRefusal + UnpackRefusal + ")");
    if (!Packet) {
        if (ViewRefusal != UnpackRefusal)
            Finding("the view and Unpack refuse with different texts: " + ViewRefusal + " / " + UnpackRefusal);
        CheckAgainstOscpack(Datagram, nullptr);
        return 0;
    }
    if (Packet->IsBundle() != (Root->AsBundle() != nullptr)) Finding("a bundle in one reading only");

    TMessages Messages = CheckWalksAlike(*Packet, *Root);
    const std::vector<std::u16string> Addresses = DerivedAddresses(Messages);
    for (const std::u16string& Address : Addresses) CheckMatches(*Root, Messages, Address);
    // Once asked for its address text, a message matches that text.
    for (TOSCMessage* M : Messages.Objects)
        if (M->Address() != AddressText(M->View().Address())) Finding("a message's address text is not its bytes");
    for (const std::u16string& Address : Addresses) CheckMatches(*Root, Messages, Address);
    // Decode changes nothing that Arguments() reads.
    for (TOSCMessage* M : Messages.Objects) {
        try {
            M->Decode();
        } catch (const EOSCDataError&) {
        }
    }
    for (std::size_t I = 0; I < Messages.Views.size(); ++I)
        CheckArgumentsAlike(Messages.Views[I], *Messages.Objects[I], " (message " + std::to_string(I) + " decoded)");

    // (b) Written again.
    CheckWrittenAgain(*Packet, CanonicalFaults(*Packet));

    // (c) oscpack.
    CheckAgainstOscpack(Datagram, &*Packet);
    return 0;
}
