// osctool send -r: reading a capture file into the packets to replay.
//
// A capture (pcap or pcapng, read with libpcap) may come from 'osctool dump
// -w', or from tcpdump or Wireshark on a real network: Ethernet (what
// 'tcpdump -i lo' writes, 802.1Q and 802.1ad tags read past), Linux "cooked"
// (SLL and SLL2, 'tcpdump -i any'), raw IP, and BSD loopback (NULL, LOOP)
// frames; IPv4 and IPv6 (hop-by-hop, routing and destination options
// headers read past). The payload of every UDP datagram is replayed, and the
// OSC packets of every TCP connection whose stream is in size or SLIP
// framing (told from its first byte, as the TCP dump's --framing auto), each
// up to a limit (--max-size). IP fragments, other protocols, frames cut short
// by the capture's snapshot length and TCP packets over the limit are skipped
// and counted.
//
// A file cut inside its last record (a dump or a tcpdump killed, a power
// cut) reads up to the cut, as tcpdump reads it: what came before is kept,
// and libpcap's message is told.
//
// The reader depends on the OSC library and libpcap only, so that the fuzz
// target fuzz/fuzz_capture.cpp builds it on its own.
#pragma once

#include "OSCUtils.h"

#include <cstdio>
#include <string>
#include <vector>

namespace OscTool {

// One packet to send (a datagram, or a packet of a TCP stream), and its
// moment in the recording: seconds after the first one.
struct TTimedPacket {
    double Offset = 0;
    OSCUtils::TBytes Bytes;
};

// A capture as read for replay (the captures written are TCaptureFile and
// TUdpCapture, Capture.h).
struct TLoadedCapture {
    // In the order of the file; their moments never go back (a frame
    // earlier than the one before it is due at the same moment).
    std::vector<TTimedPacket> Packets;
    // What was skipped, e.g. "3 IP fragments, 1 not UDP"; empty when
    // nothing was.
    std::string Skipped;
    // libpcap's message when a record after the file header could not be
    // read (the file is cut inside it): Packets holds what came before.
    // Empty when the file was read to its end.
    std::string Cut;
};

// Reads the capture file at Path, its TCP packets up to Limit bytes each;
// throws EUsage with libpcap's message for a file that is not a capture, or
// whose header is cut short.
TLoadedCapture ReadCapture(const std::string& Path, std::size_t Limit = OSCUtils::kOSCDefaultStreamLimit);
// The same from an open file (e.g. bytes in memory, through fmemopen), which
// is closed, whatever happens; Name stands for it in the messages.
TLoadedCapture ReadCapture(std::FILE* File, const std::string& Name,
                           std::size_t Limit = OSCUtils::kOSCDefaultStreamLimit);

}  // namespace OscTool
