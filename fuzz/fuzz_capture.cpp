// The capture reader of 'osctool send -r' (tools/osctool/CaptureReader.cpp)
// on any bytes: read through libpcap from memory (fmemopen, the reader's
// FILE* entry, which shares all else with the path the program opens), as
// pcap or pcapng, every link type the reader takes, IPv4 and IPv6 with their
// extension headers, and TCP streams in both framings with a small packet
// limit, so that packets over it come up often.
//
// The seeds in fuzz/corpus/fuzz_capture/ are captures written by real
// programs: 'osctool dump -w' (UDP and TCP in size and SLIP framing, IPv4
// and IPv6), tcpdump on the loopback interface (Ethernet; Linux cooked SLL
// and SLL2 from -i any) and editcap (pcapng), and the same packets behind
// the other link headers; fuzz/make_capture_corpus.sh makes them all.
//
// What holds, whatever the bytes:
//   * Reading ends in a capture, or in EUsage for bytes that are none (any
//     other exception is a finding).
//   * The first packet is at moment 0; every moment is finite and none lies
//     before the one before it.
//   * Every packet's bytes come from the input, once: no datagram is longer
//     than UDP carries, and all the packets together are no longer than the
//     input.
//   * A record that cannot be read ends the reading with libpcap's message.
#include "CaptureReader.h"
#include "Syntax.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The TCP packet limit (--max-size) of the run.
constexpr std::size_t kLimit = 512;
// The longest UDP payload an IPv4 or IPv6 packet holds.
constexpr std::size_t kLongestDatagram = 65535 - 8;

[[noreturn]] void Finding(const std::string& What) {
    std::fprintf(stderr, "fuzz_capture: %s\n", What.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // A block of exactly the input's size, which AddressSanitizer watches.
    std::vector<std::uint8_t> Bytes(Data, Data + Size);
    std::FILE* File = fmemopen(Bytes.empty() ? nullptr : Bytes.data(), Bytes.size(), "rb");
    if (!File) return 0;
    OscTool::TLoadedCapture Capture;
    try {
        Capture = OscTool::ReadCapture(File, "input", kLimit);
    } catch (const OscTool::EUsage& E) {
        if (std::string(E.what()).empty()) Finding("a refusal without a text");
        return 0;
    }
    double Before = 0;
    std::size_t Total = 0;
    for (std::size_t I = 0; I < Capture.Packets.size(); ++I) {
        const OscTool::TTimedPacket& D = Capture.Packets[I];
        if (!std::isfinite(D.Offset)) Finding("a moment that is not finite");
        if (I == 0 && D.Offset != 0) Finding("the first packet is not at moment 0");
        if (D.Offset < Before) Finding("a packet before the one before it");
        Before = D.Offset;
        if (D.Bytes.size() > kLongestDatagram) Finding("a packet longer than UDP carries");
        Total += D.Bytes.size();
    }
    if (Total > Size) Finding("the packets hold more bytes than the input");
    return 0;
}
