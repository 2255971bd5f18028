// Heap allocations in the steady state, counted by the replaced operator new
// of CountingAllocator.h: receiving the console's datagram through the views
// (check, walk, match, read the string) and writing a bundle with a message
// of every type with a writer that keeps its own buffer allocate nothing
// once they have run once.
#include "CountingAllocator.h"
#include "OSCUtils.h"
#include "OscBytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace OSCUtils;

namespace {

// The console's send datagram: "#bundle", time tag 1, one element "/test"
// ",s" "foo bar".
const TBytes kSendDatagram =
    oscbytes::Hex("2362756E 646C6500 00000000 00000001 00000014 2F746573 74000000 2C730000 666F6F20 62617200");

// The counter sees what it must see, or the zeros below would prove nothing.
TEST(CountingAllocator, CountsEveryFormOfNew) {
    alloccount::TCount Count = alloccount::During([] {
        void* Plain = ::operator new(24);
        alloccount::Keep(Plain);
        ::operator delete(Plain);
    });
    EXPECT_EQ(Count.Allocations, 1u);
    EXPECT_EQ(Count.Deallocations, 1u);

    Count = alloccount::During([] {
        void* Aligned = ::operator new (64, std::align_val_t{64});
        alloccount::Keep(Aligned);
        ::operator delete (Aligned, std::align_val_t{64});
        auto* Array = new (std::nothrow) char[10];
        alloccount::Keep(Array);
        delete[] Array;
    });
    EXPECT_EQ(Count.Allocations, 2u);
    EXPECT_EQ(Count.Deallocations, 2u);

    // A container and a long string allocate through it.
    Count = alloccount::During([] {
        std::vector<int> Numbers(100, 1);
        alloccount::Keep(Numbers.data());
        std::string Text(100, 'x');
        alloccount::Keep(Text.data());
    });
    EXPECT_EQ(Count.Allocations, 2u);

    // So does the library: the packet objects make a tree for a datagram.
    const auto Shared = std::make_shared<const TBytes>(kSendDatagram);
    Count = alloccount::During([&] {
        const std::unique_ptr<TOSCPacket> Packet =
            TOSCPacket::Unpack(Shared, static_cast<std::int64_t>(Shared->size()));
        alloccount::Keep(Packet.get());
    });
    EXPECT_GT(Count.Allocations, 0u);
}

// (a) The receive path of the console's datagram through the views.
TEST(SteadyState, ReceiveThroughTheViews) {
    const std::span<const std::uint8_t> Datagram(kSendDatagram);
    int Found = 0;
    std::size_t TextBytes = 0;
    const alloccount::TCount Count = alloccount::SteadyState([&] {
        const TOSCPacketView Packet(Datagram);
        for (TOSCPacketWalker Walk(Packet); Walk.Next();) {
            if (!Walk.IsMessage() || !Walk.Message().Matches(u"/test")) continue;
            for (const TOSCArgument& A : Walk.Message().Arguments()) {
                const std::string_view Text = A.AsString();
                alloccount::Keep(Text.data());
                TextBytes += Text.size();
            }
            ++Found;
        }
    });
    EXPECT_EQ(Found, 101);
    EXPECT_EQ(TextBytes, 101u * 7);
    EXPECT_EQ(Count.Allocations, 0u);
    EXPECT_EQ(Count.Deallocations, 0u);
}

// (b) The writer with its own buffer, Reset for each packet: a bundle with a
// message of every type, arrays included, and the message read back through
// the views.
TEST(SteadyState, WriteEveryTypeWithTheOwnBuffer) {
    static const std::uint8_t kBlob[] = {1, 2, 3, 4, 5};
    TOSCWriter Out;
    TBytes First;
    std::size_t Sizes = 0, Items = 0;
    bool Same = true;
    const alloccount::TCount Count = alloccount::SteadyState([&] {
        Out.Reset();
        Out.BeginBundle(0x0000000100000002)
            .BeginMessage("/every/type")
            .Int32(-7)
            .Float(0.25f)
            .String("a string of some length")
            .Blob(kBlob)
            .Int64(-9000000000)
            .TimeTag(0x83AA7E8080000000)
            .Double(1e-9)
            .Symbol("sym")
            .Char(U'x')
            .Color(0xFF8000FF)
            .Midi({0, 0x90, 0x3C, 0x7F})
            .Boolean(true)
            .Boolean(false)
            .Nil()
            .Infinitum()
            .BeginArray()
            .Int32(1)
            .BeginArray()
            .String(u"caf\u00E9")
            .EndArray()
            .EndArray()
            .EndMessage()
            .BeginMessage(u"/utf16/address")
            .EndMessage()
            .EndBundle();
        const std::span<const std::uint8_t> Data = Out.Data();
        Sizes += Data.size();
        if (First.empty())
            First.assign(Data.begin(), Data.end());
        else
            Same = Same && std::equal(Data.begin(), Data.end(), First.begin(), First.end());
        const TOSCPacketView Packet(Data);
        for (const TOSCElement& Element : Packet.Bundle())
            for (const TOSCArgument& A : Element.Message().Arguments()) {
                alloccount::Keep(A.Bytes().data());
                ++Items;
            }
    });
    EXPECT_TRUE(Same);
    EXPECT_EQ(Sizes, 101 * First.size());
    EXPECT_EQ(Items, 101u * 21);
    EXPECT_EQ(Count.Allocations, 0u);
    EXPECT_EQ(Count.Deallocations, 0u);
}

}  // namespace
