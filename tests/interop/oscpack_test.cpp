// Our writer and views against oscpack (Debian's liboscpack-dev), a peer
// implementation: messages of every type that oscpack writes (i f s b h t d S
// c r m T F N I and arrays), alone and in nested bundles with time tags, are
// written by TOSCWriter and by oscpack's OutboundPacketStream from the same
// recipe; the bytes must be the same, and TOSCPacketView with its walk and
// typed arguments must read from them what oscpack's ReceivedPacket,
// ReceivedBundle and ReceivedMessage read, which is what the recipe holds.
//
// The recipes are those of the liblo comparison (liblo_peer.h), with colours
// and arrays added. oscpack writes a "c" argument as the int32 of a char,
// which is signed here: a byte above 0x7F becomes FFFFFFxx, and our side
// writes that same 32-bit code.
#include "liblo_peer.h"

#include <gtest/gtest.h>

#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using oscpeer::TRecipe;
using oscpeer::TValue;
using OSCUtils::TBytes;
using OSCUtils::TOSCTimeTag;

namespace {

// A packet to write: a message (its recipe), or a bundle of packets.
struct TPacket {
    bool IsBundle = false;
    TOSCTimeTag TimeTag = OSCUtils::kOSCImmediately;
    std::vector<TPacket> Elements;
    TRecipe Message;
};

// The 32-bit code that oscpack writes for the char C.
std::uint32_t OscpackCharCode(char C) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(C)); }

// A recipe of liblo's types, with colours and arrays (nested, each closed)
// put in now and then, and its characters as oscpack writes them.
TRecipe DrawRecipe(oscpeer::TSeededBits& Bits) {
    TRecipe Drawn = oscpeer::DrawRecipe(Bits);
    TRecipe Recipe{Drawn.Address, {}};
    int Open = 0;
    for (TValue& V : Drawn.Values) {
        switch (oscpeer::Below(Bits, 8)) {
            case 0: Recipe.Values.push_back({'r', Bits.Take(32), {}, false}); break;
            case 1:
                Recipe.Values.push_back({'[', 0, {}, false});
                ++Open;
                break;
            case 2:
                if (Open > 0) {
                    Recipe.Values.push_back({']', 0, {}, false});
                    --Open;
                }
                break;
            default: break;
        }
        if (V.Tag == 'c') V.Bits = OscpackCharCode(static_cast<char>(V.Bits));
        Recipe.Values.push_back(std::move(V));
    }
    for (; Open > 0; --Open) Recipe.Values.push_back({']', 0, {}, false});
    return Recipe;
}

// A bundle of up to 4 elements, bundles among them nested up to 3 deep.
TPacket DrawBundle(oscpeer::TSeededBits& Bits, int Depth = 0) {
    TPacket Bundle;
    Bundle.IsBundle = true;
    Bundle.TimeTag = oscpeer::EdgeOrRandom(Bits, {0, 1, ~std::uint64_t{0}, 0xFFFFFFFF00000000}, 64);
    for (std::uint64_t Count = oscpeer::Below(Bits, 5); Count != 0; --Count) {
        if (Depth < 3 && oscpeer::Below(Bits, 4) == 0) {
            Bundle.Elements.push_back(DrawBundle(Bits, Depth + 1));
        } else {
            TPacket Message;
            Message.Message = DrawRecipe(Bits);
            Bundle.Elements.push_back(std::move(Message));
        }
    }
    return Bundle;
}

// ---------------------------------------------------------------------------
// Writing.

void WriteOurs(OSCUtils::TOSCWriter& Out, const TPacket& Packet) {
    if (!Packet.IsBundle) {
        oscpeer::WriteOurs(Out, Packet.Message);
        return;
    }
    Out.BeginBundle(Packet.TimeTag);
    for (const TPacket& Element : Packet.Elements) WriteOurs(Out, Element);
    Out.EndBundle();
}

void WriteOscpack(osc::OutboundPacketStream& Out, const TRecipe& Recipe) {
    Out << osc::BeginMessage(Recipe.Address.c_str());
    for (const TValue& V : Recipe.Values) {
        const auto Word = static_cast<std::uint32_t>(V.Bits);
        switch (V.Tag) {
            case 'i': Out << static_cast<osc::int32>(Word); break;
            case 'f': Out << std::bit_cast<float>(Word); break;
            case 'h': Out << static_cast<osc::int64>(V.Bits); break;
            case 't': Out << osc::TimeTag(V.Bits); break;
            case 'd': Out << std::bit_cast<double>(V.Bits); break;
            case 'c': Out << static_cast<char>(V.Bits); break;
            case 'r': Out << osc::RgbaColor(Word); break;
            case 'm': Out << osc::MidiMessage(Word); break;
            case 's': Out << V.Bytes.c_str(); break;
            case 'S': Out << osc::Symbol(V.Bytes.c_str()); break;
            case 'b':
                Out << osc::Blob(V.Bytes.data(), static_cast<osc::osc_bundle_element_size_t>(V.Bytes.size()));
                break;
            case 'T': Out << true; break;
            case 'F': Out << false; break;
            case 'N': Out << osc::OscNil; break;
            case 'I': Out << osc::Infinitum; break;
            case '[': Out << osc::BeginArray; break;
            case ']': Out << osc::EndArray; break;
            default: break;
        }
    }
    Out << osc::EndMessage;
}

void WriteOscpack(osc::OutboundPacketStream& Out, const TPacket& Packet) {
    if (!Packet.IsBundle) {
        WriteOscpack(Out, Packet.Message);
        return;
    }
    Out << osc::BeginBundle(Packet.TimeTag);
    for (const TPacket& Element : Packet.Elements) WriteOscpack(Out, Element);
    Out << osc::EndBundle;
}

TBytes OscpackBytes(const TPacket& Packet) {
    std::vector<char> Buffer(1 << 20);
    osc::OutboundPacketStream Out(Buffer.data(), Buffer.size());
    WriteOscpack(Out, Packet);
    const auto* Data = reinterpret_cast<const std::uint8_t*>(Out.Data());
    return TBytes(Data, Data + Out.Size());
}

// ---------------------------------------------------------------------------
// Reading, as lines of text that the three sides make alike: "bundle" and
// its time tag, each message's address and tags, one line per argument with
// its value (numbers in hex by their bits, int32 and int64 in decimal, texts
// and blobs by their bytes), "end" after a bundle's elements.

std::string Hex32(std::uint32_t Value) {
    char Buffer[12];
    std::snprintf(Buffer, sizeof Buffer, "%08X", static_cast<unsigned>(Value));
    return Buffer;
}

std::string BytesText(const void* Data, std::size_t Size) {
    const auto* Bytes = static_cast<const std::uint8_t*>(Data);
    return "<" + osctest::ToHex(TBytes(Bytes, Bytes + Size)) + ">";
}

std::string ValueLine(char Tag, std::uint64_t Bits, const std::string& Bytes) {
    std::string Line = std::string("  ") + Tag;
    switch (Tag) {
        case 'i': return Line + "=" + std::to_string(static_cast<std::int32_t>(Bits));
        case 'h': return Line + "=" + std::to_string(static_cast<std::int64_t>(Bits));
        case 'f':
        case 'c':
        case 'r':
        case 'm': return Line + "=" + Hex32(static_cast<std::uint32_t>(Bits));
        case 'd':
        case 't': return Line + "=" + oscpeer::Hex64(Bits);
        case 's':
        case 'S':
        case 'b': return Line + "=" + BytesText(Bytes.data(), Bytes.size());
        default: return Bytes.empty() ? Line : Line + " " + Bytes;
    }
}

void RecipeReading(const TPacket& Packet, std::vector<std::string>& Lines) {
    if (Packet.IsBundle) {
        Lines.push_back("bundle " + oscpeer::Hex64(Packet.TimeTag));
        for (const TPacket& Element : Packet.Elements) RecipeReading(Element, Lines);
        Lines.push_back("end");
        return;
    }
    std::string Tags;
    for (const TValue& V : Packet.Message.Values) Tags += V.Tag;
    Lines.push_back("message " + Packet.Message.Address + " " + Tags);
    for (const TValue& V : Packet.Message.Values) {
        // A blob's or text's bytes; the flags have none.
        const bool HasBytes = V.Tag == 's' || V.Tag == 'S' || V.Tag == 'b';
        Lines.push_back(ValueLine(V.Tag, V.Bits, HasBytes ? V.Bytes : std::string()));
    }
}

std::vector<std::string> OurReading(const TBytes& Datagram) {
    std::vector<std::string> Lines;
    const OSCUtils::TOSCPacketView Packet{std::span<const std::uint8_t>(Datagram)};
    for (OSCUtils::TOSCPacketWalker Walk(Packet); Walk.Next();) {
        switch (Walk.Step()) {
            case OSCUtils::TOSCPacketWalker::TStep::BundleBegin:
                Lines.push_back("bundle " + oscpeer::Hex64(Walk.Bundle().TimeTag()));
                continue;
            case OSCUtils::TOSCPacketWalker::TStep::BundleEnd: Lines.push_back("end"); continue;
            case OSCUtils::TOSCPacketWalker::TStep::Message: break;
        }
        const OSCUtils::TOSCMessageView& M = Walk.Message();
        const OSCUtils::TOSCArguments Arguments = M.Arguments();
        Lines.push_back("message " + std::string(M.Address()) + " " + std::string(Arguments.TypeTags()));
        for (const OSCUtils::TOSCArgument& A : Arguments) {
            std::uint64_t Bits = 0;
            std::string Bytes;
            switch (A.Tag()) {
                case 'i': Bits = static_cast<std::uint32_t>(A.AsInt32()); break;
                case 'h': Bits = static_cast<std::uint64_t>(A.AsInt64()); break;
                case 'f': Bits = std::bit_cast<std::uint32_t>(A.AsFloat()); break;
                case 'd': Bits = std::bit_cast<std::uint64_t>(A.AsDouble()); break;
                case 't': Bits = A.AsTimeTag(); break;
                case 'c': Bits = A.AsChar(); break;
                case 'r': Bits = A.AsColor(); break;
                case 'm':
                    for (std::uint8_t Byte : A.AsMidi()) Bits = (Bits << 8) | Byte;
                    break;
                case 's': Bytes = A.AsString(); break;
                case 'S': Bytes = A.AsSymbol(); break;
                case 'b': Bytes.assign(reinterpret_cast<const char*>(A.AsBlob().data()), A.AsBlob().size()); break;
                case 'T':
                case 'F':
                    if (A.AsBoolean() != (A.Tag() == 'T')) Bytes = "boolean read wrong";
                    break;
                default: break;
            }
            Lines.push_back(ValueLine(A.Tag(), Bits, Bytes));
        }
    }
    return Lines;
}

void OscpackReading(const osc::ReceivedMessage& M, std::vector<std::string>& Lines) {
    // oscpack has no tags to show for a message without arguments.
    Lines.push_back(std::string("message ") + M.AddressPattern() + " " + (M.TypeTags() ? M.TypeTags() : ""));
    for (auto A = M.ArgumentsBegin(); A != M.ArgumentsEnd(); ++A) {
        std::uint64_t Bits = 0;
        std::string Bytes;
        switch (A->TypeTag()) {
            case 'i': Bits = static_cast<std::uint32_t>(A->AsInt32()); break;
            case 'h': Bits = static_cast<std::uint64_t>(A->AsInt64()); break;
            case 'f': Bits = std::bit_cast<std::uint32_t>(A->AsFloat()); break;
            case 'd': Bits = std::bit_cast<std::uint64_t>(A->AsDouble()); break;
            case 't': Bits = A->AsTimeTag(); break;
            case 'c': Bits = OscpackCharCode(A->AsChar()); break;
            case 'r': Bits = A->AsRgbaColor(); break;
            case 'm': Bits = A->AsMidiMessage(); break;
            case 's': Bytes = A->AsString(); break;
            case 'S': Bytes = A->AsSymbol(); break;
            case 'b': {
                const void* Data = nullptr;
                osc::osc_bundle_element_size_t Size = 0;
                A->AsBlob(Data, Size);
                Bytes.assign(static_cast<const char*>(Data), static_cast<std::size_t>(Size));
                break;
            }
            case 'T':
            case 'F':
                if (A->AsBool() != (A->TypeTag() == 'T')) Bytes = "boolean read wrong";
                break;
            default: break;
        }
        Lines.push_back(ValueLine(A->TypeTag(), Bits, Bytes));
    }
}

void OscpackReading(const osc::ReceivedBundle& B, std::vector<std::string>& Lines) {
    Lines.push_back("bundle " + oscpeer::Hex64(B.TimeTag()));
    for (auto E = B.ElementsBegin(); E != B.ElementsEnd(); ++E) {
        if (E->IsBundle())
            OscpackReading(osc::ReceivedBundle(*E), Lines);
        else
            OscpackReading(osc::ReceivedMessage(*E), Lines);
    }
    Lines.push_back("end");
}

std::vector<std::string> OscpackReading(const TBytes& Datagram) {
    std::vector<std::string> Lines;
    const osc::ReceivedPacket Packet(reinterpret_cast<const char*>(Datagram.data()), Datagram.size());
    if (Packet.IsBundle())
        OscpackReading(osc::ReceivedBundle(Packet), Lines);
    else
        OscpackReading(osc::ReceivedMessage(Packet), Lines);
    return Lines;
}

std::string Joined(const std::vector<std::string>& Lines) {
    std::string Out;
    for (const std::string& Line : Lines) Out += Line + "\n";
    return Out;
}

// Every check of one packet: "" when they hold, else what differs.
std::string CheckAgainstOscpack(const TPacket& Packet) {
    OSCUtils::TOSCWriter Writer;
    WriteOurs(Writer, Packet);
    const TBytes Ours = Writer.Take();
    const TBytes Theirs = OscpackBytes(Packet);
    if (Ours != Theirs)
        return "bytes differ:\n  ours    " + osctest::ToHex(Ours) + "\n  oscpack " + osctest::ToHex(Theirs);
    std::vector<std::string> Expected;
    RecipeReading(Packet, Expected);
    std::string OursRead, TheirsRead;
    try {
        OursRead = Joined(OurReading(Ours));
    } catch (const std::exception& Error) {
        return std::string("we refuse the bytes: ") + Error.what();
    }
    try {
        TheirsRead = Joined(OscpackReading(Ours));
    } catch (const osc::Exception& Error) {
        return std::string("oscpack refuses the bytes: ") + Error.what();
    }
    if (OursRead != Joined(Expected)) return "we read:\n" + OursRead + "the recipe holds:\n" + Joined(Expected);
    if (TheirsRead != OursRead) return "we read:\n" + OursRead + "oscpack reads:\n" + TheirsRead;
    return "";
}

TPacket MessageOf(TRecipe Recipe) {
    TPacket Packet;
    Packet.Message = std::move(Recipe);
    return Packet;
}

TValue Number(char Tag, std::uint64_t Bits) { return {Tag, Bits, {}, false}; }
TValue Text(char Tag, std::string Bytes) { return {Tag, 0, std::move(Bytes), true}; }
TValue Flag(char Tag) { return {Tag, 0, {}, false}; }

// Every type, arrays nested, a character above 0x7F, an empty blob, inside
// nested bundles with time tags.
TEST(OscpackFixed, EveryTypeInNestedBundles) {
    const TRecipe Every{"/every/type",
                        {Number('i', 0xFFFFFFFE),
                         Number('f', 0x7FC00123),
                         Text('s', "str"),
                         Text('b', "\x01\x02"),
                         Number('h', 0x8000000000000000),
                         Number('t', 0x83AA7E8080000000),
                         Number('d', 0xFFF0000000000000),
                         Text('S', "sym"),
                         Number('c', 'z'),
                         Number('c', OscpackCharCode('\xE9')),
                         Number('r', 0xFF8000FF),
                         Number('m', 0x00903C7F),
                         Flag('['),
                         Flag('T'),
                         Flag('['),
                         Flag('F'),
                         Flag(']'),
                         Flag('N'),
                         Flag(']'),
                         Flag('I'),
                         Text('b', ""),
                         Text('s', "\xC3\xA9t\xC3\xA9")}};
    const TPacket Alone = MessageOf(Every);
    EXPECT_EQ(CheckAgainstOscpack(Alone), "");

    TPacket Inner;
    Inner.IsBundle = true;
    Inner.TimeTag = 0x0000000200000003;
    Inner.Elements = {MessageOf(Every), MessageOf({"/empty", {}})};
    TPacket Empty;
    Empty.IsBundle = true;
    Empty.TimeTag = 0;
    TPacket Outer;
    Outer.IsBundle = true;
    Outer.TimeTag = 0xFFFFFFFF00000001;
    Outer.Elements = {MessageOf({"/first", {Number('i', 1)}}), Inner, Empty, MessageOf({"/last", {Flag('N')}})};
    EXPECT_EQ(CheckAgainstOscpack(Outer), "");
}

// Random messages and bundles from fixed seeds: 3 x 1,500 messages of 0 to
// 12 arguments and 3 x 300 bundles.
TEST(OscpackDifferential, RandomMessagesAndBundles) {
    std::map<char, int> Tags;
    int Bundles = 0, NestedBundles = 0, HighChars = 0;
    const auto Count = [&](const TPacket& Packet, auto& Self, int Depth) -> void {
        if (Packet.IsBundle) {
            ++Bundles;
            NestedBundles += Depth > 0;
            for (const TPacket& Element : Packet.Elements) Self(Element, Self, Depth + 1);
            return;
        }
        for (const TValue& V : Packet.Message.Values) {
            ++Tags[V.Tag];
            HighChars += V.Tag == 'c' && V.Bits > 0x7F;
        }
    };
    for (std::uint64_t Seed : {11u, 12u, 13u}) {
        oscpeer::TSeededBits Bits(Seed);
        for (int I = 0; I < 1500; ++I) {
            const TPacket Packet = MessageOf(DrawRecipe(Bits));
            ASSERT_EQ(CheckAgainstOscpack(Packet), "")
                << "seed " << Seed << ", message " << I << ": " << oscpeer::Describe(Packet.Message);
            Count(Packet, Count, 0);
        }
        for (int I = 0; I < 300; ++I) {
            const TPacket Packet = DrawBundle(Bits);
            ASSERT_EQ(CheckAgainstOscpack(Packet), "") << "seed " << Seed << ", bundle " << I;
            Count(Packet, Count, 0);
        }
    }
    // The run reached every type, characters above 0x7F and nested bundles.
    for (char Tag : std::string_view("ifsbhtdScrmTFNI[]")) EXPECT_GT(Tags[Tag], 300) << Tag;
    EXPECT_GT(HighChars, 100);
    EXPECT_GT(Bundles, 900);
    EXPECT_GT(NestedBundles, 100);
}

}  // namespace
