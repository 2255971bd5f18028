// fuzz_datagram: arbitrary bytes through what the console's receiver does
// with a datagram, plus a few properties that must hold for every input:
//
//   * Unpack either raises an OSCUtils::Exception or returns a packet tree.
//   * MatchAddress, called until it returns nothing, hands out each message
//     at most once, in depth-first order, and exactly the messages whose
//     pattern the reference matcher accepts (when both strings are short
//     enough for it); Unmatch clears every mark.
//   * Decode either succeeds or raises EOSCDataError and leaves the message
//     as it was.
//   * Every argument can be formatted as the server group shows it, with
//     "." and "," as decimal separator, through the typed view; the two
//     float texts differ only in the separator.
//   * The typed view of every message either raises EOSCDataError when it is
//     made, or iterates every item, each value inside the datagram and every
//     array depth within kMaxArrayDepth. A message that Decode refused has no
//     view; for one that both read, the view's s/i/f items are Decode's
//     arguments in order, and TypeTag(k) is the view's item k. A view of
//     known tags rebuilds, item by item through the Add* calls, into a
//     message whose view reads the same.
//   * The tree walker visits the bundles and messages in the order of the
//     depth-first walk below, each bundle's end after its elements, with
//     the depth and parent of each step.
//   * A decoded tree re-encodes (its value-form arguments are not meant to be
//     read back); an undecoded tree re-encodes with ToOSCBytes into bytes
//     that unpack again, to a tree of the same shape and addresses.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OSCFormat.h"
#include "OSCUtils.h"
#include "ReferenceMatcher.h"
#include "test_support.h"  // ItemText, ViewText

using namespace OSCUtils;

namespace {

[[noreturn]] void Finding(const char* What) {
    std::fprintf(stderr, "fuzz_datagram: %s\n", What);
    std::abort();
}

// The messages of a tree in depth-first wire order, and the number of
// bundles, without recursion (bundles may nest kMaxBundleDepth deep).
struct TTreeShape {
    std::vector<TOSCMessage*> Messages;
    std::vector<int> Kinds;          // per packet in pre-order: 0 message, else 1 + element count
    std::vector<TOSCPacket*> Order;  // every packet in pre-order
};

TTreeShape Walk(TOSCPacket* Root) {
    TTreeShape Shape;
    std::vector<TOSCPacket*> Stack{Root};
    while (!Stack.empty()) {
        TOSCPacket* P = Stack.back();
        Stack.pop_back();
        Shape.Order.push_back(P);
        if (auto* M = dynamic_cast<TOSCMessage*>(P)) {
            Shape.Messages.push_back(M);
            Shape.Kinds.push_back(0);
        } else if (auto* B = dynamic_cast<TOSCBundle*>(P)) {
            Shape.Kinds.push_back(1 + B->ElementCount());
            for (std::int32_t i = B->ElementCount(); i-- > 0;) Stack.push_back(B->Element(i));
        } else {
            Finding("a packet that is neither a message nor a bundle");
        }
    }
    return Shape;
}

std::unique_ptr<TOSCPacket> UnpackOrNull(const TSharedBytes& Bytes) {
    try {
        std::unique_ptr<TOSCPacket> Packet = TOSCPacket::Unpack(Bytes, static_cast<std::int64_t>(Bytes->size()));
        if (!Packet) Finding("Unpack returned no packet and raised nothing");
        return Packet;
    } catch (const OSCUtils::Exception&) {
        return nullptr;
    }
}

void DecodeAndFormat(TOSCMessage& M) {
    if (!M.IsDecoded()) {
        const std::int32_t Before = M.ArgumentCount();
        try {
            M.Decode();
        } catch (const EOSCDataError&) {
            if (M.IsDecoded() || M.ArgumentCount() != Before) Finding("a failed Decode changed the message");
            return;
        }
        if (!M.IsDecoded()) Finding("Decode returned without marking the message decoded");
    }
    // Every argument as the server group shows it, through the typed view,
    // which either refuses the message whole or reads every item.
    TOSCArguments Arguments;
    try {
        Arguments = M.Arguments();
    } catch (const EOSCDataError&) {
        return;
    }
    for (const TOSCArgument& A : Arguments) {
        std::u16string Dot = OSCFormat::ArgumentText(A, u'.');
        std::u16string Comma = OSCFormat::ArgumentText(A, u',');
        if (A.Tag() == 'f' || A.Tag() == 'd') {
            for (char16_t& C : Dot)
                if (C == u'.') C = u',';
            if (Dot != Comma) Finding("float texts differ in more than the decimal separator");
        }
    }
}

// The walker's steps against the depth-first walk: the same packets in
// the same order, and each bundle's end with its depth and parent.
void CheckWalker(TOSCPacket& Root, const TTreeShape& Shape) {
    std::vector<TOSCPacket*> Order;
    std::vector<TOSCBundle*> Open;
    TOSCTreeWalker Walk(Root);
    while (Walk.Next()) {
        if (Order.size() > Shape.Order.size()) Finding("the walker visits more packets than the tree holds");
        TOSCBundle* const Parent = Open.empty() ? nullptr : Open.back();
        switch (Walk.Step()) {
            case TOSCTreeWalker::TStep::Message:
                if (!Walk.Message() || Walk.Bundle()) Finding("a message step without its message");
                Order.push_back(Walk.Message());
                break;
            case TOSCTreeWalker::TStep::BundleBegin:
                if (!Walk.Bundle() || Walk.Message()) Finding("a bundle step without its bundle");
                Order.push_back(Walk.Bundle());
                break;
            case TOSCTreeWalker::TStep::BundleEnd:
                if (Open.empty() || Walk.Bundle() != Open.back()) Finding("a bundle ends that is not the last begun");
                Open.pop_back();
                if (Walk.Parent() != (Open.empty() ? nullptr : Open.back()) ||
                    Walk.Depth() != static_cast<int>(Open.size()))
                    Finding("a bundle's end with the wrong parent or depth");
                continue;
        }
        if (Walk.Parent() != Parent || Walk.Depth() != static_cast<int>(Open.size()))
            Finding("a step with the wrong parent or depth");
        if (Walk.Step() == TOSCTreeWalker::TStep::BundleBegin) Open.push_back(Walk.Bundle());
    }
    if (!Open.empty()) Finding("the walk ended inside a bundle");
    if (Order != Shape.Order) Finding("the walker's order differs from the depth-first walk");
    if (Walk.Next()) Finding("the walker went on after its end");
}

bool Inside(const void* Begin, std::size_t Size, const TBytes& Data) {
    const auto* P = static_cast<const std::uint8_t*>(Begin);
    return P >= Data.data() && Size <= Data.size() &&
           P - Data.data() <= static_cast<std::ptrdiff_t>(Data.size() - Size);
}

// The same items built again through the Add* calls; false when a tag
// cannot be built.
bool Rebuild(const TOSCArguments& View, TOSCMessage& Out) {
    for (const TOSCArgument& A : View) {
        switch (A.Tag()) {
            case 'i': Out.AddInteger(A.AsInt32()); break;
            case 'f': Out.AddFloat(A.AsFloat()); break;
            case 's': Out.AddString(A.AsString()); break;
            case 'b': Out.AddBlob(A.AsBlob()); break;
            case 'h': Out.AddInt64(A.AsInt64()); break;
            case 'd': Out.AddDouble(A.AsDouble()); break;
            case 't': Out.AddTimeTag(A.AsTimeTag()); break;
            case 'S': Out.AddSymbol(A.AsSymbol()); break;
            case 'c': Out.AddCharCode(A.AsChar()); break;
            case 'r': Out.AddColor(A.AsColor()); break;
            case 'm': Out.AddMidi(A.AsMidi()); break;
            case 'T':
            case 'F': Out.AddBoolean(A.AsBoolean()); break;
            case 'N': Out.AddNil(); break;
            case 'I': Out.AddInfinitum(); break;
            case '[': Out.BeginArray(); break;
            case ']': Out.EndArray(); break;
            default: return false;
        }
    }
    return true;
}

// The typed view of a message after the decoding pass, against Decode.
void CheckView(TOSCMessage& M) {
    TOSCArguments View;
    try {
        View = M.Arguments();
    } catch (const EOSCDataError&) {
        return;
    }
    // The view is stricter than Decode: what Decode refused, it refuses.
    if (!M.IsDecoded()) Finding("the typed view was made for a message that Decode refused");
    const TBytes& Data = M.Bytes();
    std::int32_t Argument = 0;
    std::int32_t Position = 0;
    for (const TOSCArgument& A : View) {
        if (A.Depth() < 0 || A.Depth() > kMaxArrayDepth) Finding("an item deeper than the array limit");
        // Each value lies inside the datagram (the fixed-size ones are read
        // here, where AddressSanitizer watches the datagram's block).
        (void)osctest::ItemText(A);
        if ((A.Tag() == 's' && !Inside(A.AsString().data(), A.AsString().size(), Data)) ||
            (A.Tag() == 'S' && !Inside(A.AsSymbol().data(), A.AsSymbol().size(), Data)) ||
            (A.Tag() == 'b' && !Inside(A.AsBlob().data(), A.AsBlob().size(), Data)))
            Finding("a value outside the datagram");
        // TypeTag counts every tag by the old rules.
        const auto Tag = static_cast<unsigned char>(A.Tag());
        if (M.TypeTag(Position++) != std::u16string(1, Tag < 0x80 ? char16_t{Tag} : u'\uFFFD'))
            Finding("TypeTag differs from the view's item");
        if (A.Tag() != 's' && A.Tag() != 'i' && A.Tag() != 'f') continue;
        if (Argument >= M.ArgumentCount()) Finding("the view has more s/i/f items than Decode has arguments");
        if (A.Tag() == 's') {
            const TBytes& Value = M.Argument(Argument);
            if (std::string_view(reinterpret_cast<const char*>(Value.data()), Value.size()) != A.AsString())
                Finding("a string differs between the view and Decode");
        } else if (M.ArgumentAsInt(Argument) !=
                   static_cast<std::int32_t>(A.Tag() == 'i' ? A.AsInt32() : std::bit_cast<std::int32_t>(A.AsFloat()))) {
            Finding("an int32 or float32 differs between the view and Decode");
        }
        ++Argument;
    }
    if (Argument != M.ArgumentCount()) Finding("Decode has more arguments than the view has s/i/f items");
    if (static_cast<std::size_t>(Position) != View.Count()) Finding("the view's count differs from its items");

    TOSCMessage Again(u"/");
    if (Rebuild(View, Again) && osctest::ViewText(Again.Arguments()) != osctest::ViewText(View))
        Finding("a view rebuilt through Add* reads differently");
}

bool AllBelow(const std::u16string& S, std::size_t Limit) { return S.size() <= Limit; }

bool IsAscii(const std::u16string& S) {
    for (char16_t C : S)
        if (C >= 0x80) return false;
    return true;
}

void MatchPass(TOSCPacket& Root, const TTreeShape& Shape, const std::u16string& Address) {
    // What the reference says, when every pattern is short enough for it.
    bool UseReference = AllBelow(Address, OSCReference::kReferenceMaxLength);
    for (TOSCMessage* M : Shape.Messages)
        UseReference = UseReference && AllBelow(M->Address(), OSCReference::kReferenceMaxLength);
    std::vector<TOSCMessage*> Expected;
    if (UseReference)
        for (TOSCMessage* M : Shape.Messages)
            if (OSCReference::ReferenceMatch(M->Address(), Address)) Expected.push_back(M);

    std::vector<TOSCMessage*> Got;
    while (TOSCMessage* M = Root.MatchAddress(Address)) {
        if (Got.size() >= Shape.Messages.size()) Finding("MatchAddress handed out a message twice");
        if (!M->Matched()) Finding("MatchAddress returned a message without marking it");
        Got.push_back(M);
        // The console decodes and shows only the first match of a datagram.
        if (Got.size() == 1) DecodeAndFormat(*M);
    }
    if (UseReference && Got != Expected)
        Finding("MatchAddress disagrees with the reference matcher or the depth-first order");
    Root.Unmatch();
    for (TOSCMessage* M : Shape.Messages)
        if (M->Matched()) Finding("Unmatch left a mark");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    auto Bytes = std::make_shared<const TBytes>(Data, Data + Size);
    std::unique_ptr<TOSCPacket> Packet = UnpackOrNull(Bytes);
    if (!Packet) return 0;
    const TTreeShape Shape = Walk(Packet.get());

    for (TOSCMessage* M : Shape.Messages) {
        if (M->IsDecoded() || M->Matched() || M->ArgumentCount() != 0)
            Finding("a freshly unpacked message is not in its initial state");
        const long double Tag = M->TimeTag();
        if (!(Tag >= 0 && Tag < 4294967296.0L)) Finding("time tag out of range");
    }

    // The addresses the receiver might hold, the first message's own pattern
    // among them so that inputs reach the decoder often.
    std::vector<std::u16string> Addresses = {u"/test", u"/", u""};
    std::u16string Long = u"/";
    for (int i = 0; i < 200; ++i) Long += u"ab/0[]{}*?,-!";
    Addresses.push_back(Long);
    if (!Shape.Messages.empty()) Addresses.push_back(Shape.Messages.front()->Address());
    for (const std::u16string& Address : Addresses) MatchPass(*Packet, Shape, Address);

    // Decode and format every message, as if each had matched, and hold
    // its typed view against Decode.
    for (TOSCMessage* M : Shape.Messages) DecodeAndFormat(*M);
    for (TOSCMessage* M : Shape.Messages) CheckView(*M);
    CheckWalker(*Packet, Shape);

    // A decoded tree re-encodes its arguments in value form, which is not
    // meant to be read back; it only has to encode, and reading it back must
    // end in a tree or an error.
    {
        auto Encoded = std::make_shared<const TBytes>(Packet->ToOSCBytes());
        try {
            auto Back = TOSCPacket::Unpack(Encoded, static_cast<std::int64_t>(Encoded->size()));
            if (!Back) Finding("Unpack returned no packet and raised nothing");
        } catch (const OSCUtils::Exception&) {
        }
    }

    // A tree that was not decoded re-encodes into well-formed OSC: the bytes
    // unpack again, to a tree of the same shape with the same addresses.
    std::unique_ptr<TOSCPacket> Fresh = UnpackOrNull(Bytes);
    if (!Fresh) Finding("the same bytes unpacked once and failed the second time");
    auto Encoded = std::make_shared<const TBytes>(Fresh->ToOSCBytes());
    if (Encoded->size() % 4 != 0) Finding("an undecoded tree re-encodes to a length not a multiple of 4");
    std::unique_ptr<TOSCPacket> Again;
    try {
        Again = TOSCPacket::Unpack(Encoded, static_cast<std::int64_t>(Encoded->size()));
    } catch (const OSCUtils::Exception&) {
        Finding("a re-encoded tree does not unpack");
    }
    if (!Again) Finding("a re-encoded tree unpacks to nothing");
    const TTreeShape AgainShape = Walk(Again.get());
    if (AgainShape.Kinds != Shape.Kinds) Finding("a re-encoded tree unpacks to another shape");
    for (std::size_t i = 0; i < Shape.Messages.size(); ++i) {
        const std::u16string& A = Shape.Messages[i]->Address();
        if (IsAscii(A) && AgainShape.Messages[i]->Address() != A) Finding("a re-encoded message lost its address");
    }
    return 0;
}
