// Builds a bundle with one message, encodes it, unpacks it again and reads the
// argument back. Prints "consumer ok" and exits with 0 when all agrees.
#include <OSCUtils.h>

#include <cstdio>
#include <memory>

int main() {
    using namespace OSCUtils;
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
