// Uses the library as another project would, through its installed header:
// writes a bundle with the writer and reads it back through the views, then
// does the same with the packet objects. Prints "consumer ok" and exits with
// 0 when all agrees. (The README's examples are built and run by tests/readme.)
#include <OSCUtils.h>

#include <cstdio>
#include <memory>

namespace {

// Writing a message with the writer, into the caller's buffer.
std::span<const std::uint8_t> WriteFader(std::span<std::uint8_t> Buffer) {
    OSCUtils::TOSCWriter Out(Buffer);
    Out.BeginBundle(OSCUtils::kOSCImmediately)
        .BeginMessage("/mixer/fader")
        .Float(0.5f)
        .String("main")
        .EndMessage()
        .EndBundle();
    return Out.Data();
}

// Reading a datagram through the views: nothing is copied or allocated.
bool ReadFader(std::span<const std::uint8_t> Datagram, float& Level) {
    const OSCUtils::TOSCPacketView Packet(Datagram);  // EOSCDataError when malformed
    for (OSCUtils::TOSCPacketWalker Walk(Packet); Walk.Next();) {
        if (!Walk.IsMessage() || !Walk.Message().Matches(u"/mixer/fader")) continue;
        for (const OSCUtils::TOSCArgument& A : Walk.Message().Arguments())
            if (A.Tag() == 'f') Level = A.AsFloat();
        return true;
    }
    return false;
}

}  // namespace

int main() {
    using namespace OSCUtils;
    std::uint8_t Buffer[256];
    float Level = 0;
    if (!ReadFader(WriteFader(Buffer), Level) || Level != 0.5f) {
        std::puts("the views do not read what the writer wrote");
        return 1;
    }

    TOSCBundle Bundle;
    auto Message = std::make_unique<TOSCMessage>(u"/consumer/value");
    Message->AddInteger(42);
    Message->AddString(u"foo bar");
    Bundle.Add(std::move(Message));
    auto Bytes = std::make_shared<const TBytes>(Bundle.ToOSCBytes());

    auto Packet = TOSCPacket::Unpack(Bytes, static_cast<std::int64_t>(Bytes->size()));
    TOSCMessage* Found = Packet->MatchAddress(u"/consumer/value");
    if (!Found) {
        std::puts("no matching message");
        return 1;
    }
    Found->Decode();
    if (Found->ArgumentCount() != 2 || Found->ArgumentAsInt(0) != 42 || Utf8ToUtf16(Found->Argument(1)) != u"foo bar") {
        std::puts("arguments differ");
        return 1;
    }
    std::printf("consumer ok: %zu bytes\n", Bytes->size());
    return 0;
}
