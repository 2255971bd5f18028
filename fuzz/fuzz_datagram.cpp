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
//   * A decoded tree re-encodes (its value-form arguments are not meant to be
//     read back); an undecoded tree re-encodes with ToOSCBytes into bytes
//     that unpack again, to a tree of the same shape and addresses.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "OSCFormat.h"
#include "OSCUtils.h"
#include "ReferenceMatcher.h"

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
    std::vector<int> Kinds;  // per packet in pre-order: 0 message, else 1 + element count
};

TTreeShape Walk(TOSCPacket* Root) {
    TTreeShape Shape;
    std::vector<TOSCPacket*> Stack{Root};
    while (!Stack.empty()) {
        TOSCPacket* P = Stack.back();
        Stack.pop_back();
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
        std::unique_ptr<TOSCPacket> Packet =
            TOSCPacket::Unpack(Bytes, static_cast<std::int64_t>(Bytes->size()));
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
            if (M.IsDecoded() || M.ArgumentCount() != Before)
                Finding("a failed Decode changed the message");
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

    // Decode and format every message, as if each had matched.
    for (TOSCMessage* M : Shape.Messages) DecodeAndFormat(*M);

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
        if (IsAscii(A) && AgainShape.Messages[i]->Address() != A)
            Finding("a re-encoded message lost its address");
    }
    return 0;
}
