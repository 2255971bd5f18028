// The UDP dump's source (see Sources.h).
#include "Sources.h"

#include <cstring>
#include <unistd.h>

namespace OscTool {

using namespace OSCUtils;

namespace {

// Datagrams taken from a socket in one call.
constexpr std::size_t kBatch = 32;
// Room for the largest UDP payload and one byte more, which tells a
// datagram that was cut.
constexpr std::size_t kSlot = 65536;
// Batches taken in one call while the socket has more: the loop's own cost
// of a call (its readiness check, its posted turn) is paid once for them,
// and the other sources and the timers still come after as many.
constexpr int kBatchesPerCall = 8;

}  // namespace

TUdpSource::TUdpSource(OSCNet::TLoop& Loop, TDumpFlow& Flow, const int Fds[2]) : FFlow(Flow), FBatch(kBatch, kSlot) {
    for (std::size_t I = 0; I < 2; ++I) {
        FFds[I] = Fds[I];
        if (FFds[I] >= 0) FWatches[I] = Loop.Watch(FFds[I], OSCNet::TLoop::Readable, [this, I](unsigned) { Ready(I); });
    }
}

TUdpSource::~TUdpSource() {
    for (std::size_t I = 0; I < 2; ++I) {
        FWatches[I].Cancel();
        if (FFds[I] >= 0) ::close(FFds[I]);
    }
}

void TUdpSource::ReadDrops(TDumpStats& Stats) {
    for (std::size_t I = 0; I < 2; ++I)
        if (FFds[I] >= 0)
            if (const std::optional<std::uint32_t> Count = OSCNet::DropCount(FFds[I])) Stats.SetDrops(I, *Count);
}

void TUdpSource::Ready(std::size_t Socket) {
    for (int Call = 0; Call < kBatchesPerCall && !FFlow.Done(); ++Call) {
        int Error = 0;
        const std::size_t Received = FBatch.Receive(FFds[Socket], Error);
        if (Received == 0) return;
        FFlow.Arrived();
        const TOSCTimeTag Arrival = NowTimeTag();
        for (std::size_t I = 0; I < Received && !FFlow.Done(); ++I) {
            // The sender's address as text, made again only when another
            // sender comes (a flood has one).
            const OSCNet::TDatagram& D = FBatch[I];
            if (D.FromLength != FLastSenderLength || std::memcmp(&D.From, &FLastSender, D.FromLength) != 0) {
                FFrom = OSCNet::PeerOf(D.From);
                std::memcpy(&FLastSender, &D.From, D.FromLength);
                FLastSenderLength = D.FromLength;
            }
            if (D.Drops) FFlow.Drops(Socket, *D.Drops);
            if (const std::size_t Largest = OSCNet::LargestDatagram(D.From.ss_family);
                D.Truncated || D.Length > Largest) {
                FFlow.Malformed(D.Length, "# error: datagram longer than " + std::to_string(Largest) + " bytes (from " +
                                              FFrom.Text() + ")\n");
                continue;
            }
            FFlow.Packet({FBatch.Bytes(I), FFrom, Arrival, OSCNet::TTransport::Udp, FFds[Socket], &D, nullptr,
                          TOSCFraming::Size});
        }
        // One write of the batch's lines.
        FFlow.EndRound();
        if (Received < kBatch) return;  // nothing more waits
    }
}

}  // namespace OscTool
