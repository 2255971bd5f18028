// OSC packets in the JSON form that the browser page (page.js) reads and
// writes, written with our writer, and the table of packets that the browser
// tests send both ways: every type osc.js knows, arrays, nested bundles with
// time tags, blobs of every byte value and of 1 MiB.
#pragma once

#include "OSCUtils.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace browsertest {

using TBytes = std::vector<std::uint8_t>;
using nlohmann::json;

inline std::string HexOf(const TBytes& Bytes) {
    static const char Digits[] = "0123456789abcdef";
    std::string Text;
    Text.reserve(2 * Bytes.size());
    for (const std::uint8_t B : Bytes) {
        Text += Digits[B >> 4];
        Text += Digits[B & 15];
    }
    return Text;
}

inline TBytes BytesOfHex(const std::string& Text) {
    TBytes Bytes(Text.size() / 2);
    for (std::size_t I = 0; I < Bytes.size(); ++I)
        Bytes[I] = static_cast<std::uint8_t>(std::stoul(Text.substr(2 * I, 2), nullptr, 16));
    return Bytes;
}

// [seconds, fraction] <-> the 64-bit time tag.
inline OSCUtils::TOSCTimeTag TimeTagOf(const json& Pair) {
    return (Pair.at(0).get<std::uint64_t>() << 32) | Pair.at(1).get<std::uint32_t>();
}

inline void WriteArgument(OSCUtils::TOSCWriter& Out, const json& Arg) {
    if (Arg.is_array()) {
        Out.BeginArray();
        for (const json& Item : Arg) WriteArgument(Out, Item);
        Out.EndArray();
        return;
    }
    const std::string Type = Arg.at("type");
    const json& V = Arg.contains("value") ? Arg.at("value") : Arg;
    switch (Type.at(0)) {
        case 'i': Out.Int32(V.get<std::int32_t>()); break;
        case 'f': Out.Float(static_cast<float>(V.get<double>())); break;
        case 'd': Out.Double(V.get<double>()); break;
        case 's': Out.String(V.get<std::string>()); break;
        case 'S': Out.Symbol(V.get<std::string>()); break;
        case 'h': Out.Int64(std::stoll(V.get<std::string>())); break;
        case 't': Out.TimeTag(TimeTagOf(V)); break;
        case 'b': Out.Blob(BytesOfHex(V.get<std::string>())); break;
        case 'c': Out.Char(V.get<char32_t>()); break;
        case 'r':
            Out.Color(V.at(0).get<std::uint32_t>() << 24 | V.at(1).get<std::uint32_t>() << 16 |
                      V.at(2).get<std::uint32_t>() << 8 | V.at(3).get<std::uint32_t>());
            break;
        case 'm': Out.Midi(V.get<std::array<std::uint8_t, 4>>()); break;
        case 'T': Out.Boolean(true); break;
        case 'F': Out.Boolean(false); break;
        case 'N': Out.Nil(); break;
        case 'I': Out.Infinitum(); break;
        default: throw std::invalid_argument("no OSC type '" + Type + "'");
    }
}

inline void WritePacket(OSCUtils::TOSCWriter& Out, const json& Packet) {
    if (Packet.contains("packets")) {
        Out.BeginBundle(TimeTagOf(Packet.at("timeTag")));
        for (const json& Element : Packet.at("packets")) WritePacket(Out, Element);
        Out.EndBundle();
        return;
    }
    Out.BeginMessage(Packet.at("address").get<std::string>());
    for (const json& Arg : Packet.at("args")) WriteArgument(Out, Arg);
    Out.EndMessage();
}

// The packet in the JSON form, written by our writer.
inline TBytes WritePacket(const json& Packet) {
    OSCUtils::TOSCWriter Out;
    WritePacket(Out, Packet);
    return Out.Take();
}

// Bytes Seed, Seed + Step, ... (mod 256).
inline TBytes Pattern(std::size_t Size, unsigned Seed, unsigned Step) {
    TBytes Bytes(Size);
    for (std::size_t I = 0; I < Size; ++I) Bytes[I] = static_cast<std::uint8_t>(Seed + Step * I);
    return Bytes;
}

inline json Arg(const char* Type, json Value) { return {{"type", Type}, {"value", std::move(Value)}}; }
inline json Arg(const char* Type) { return {{"type", Type}}; }
inline json Message(const char* Address, json Args) { return {{"address", Address}, {"args", std::move(Args)}}; }
inline json Bundle(std::uint32_t Seconds, std::uint32_t Fraction, json Packets) {
    return {{"timeTag", {Seconds, Fraction}}, {"packets", std::move(Packets)}};
}

// The packets the browser tests send both ways. The values are the edges of
// each type: the floats are float values exactly (the extremes, the
// smallest subnormal); no NaN or infinity, which JSON cannot carry; no -0,
// which JavaScript's JSON writes as 0; "c" within 16 bits, as osc.js writes a
// character from its UTF-16 code unit; arrays not nested, which osc.js does
// not read.
inline json BrowserPackets() {
    return json::array({
        Message("/int", {Arg("i", 0), Arg("i", -2147483648LL), Arg("i", 2147483647)}),
        Message("/float", {Arg("f", 0.5), Arg("f", -3.4028234663852886e38), Arg("f", 1.401298464324817e-45),
                           Arg("f", 3.1415927410125732)}),
        Message("/double", {Arg("d", 3.141592653589793), Arg("d", -1.7976931348623157e308), Arg("d", 5e-324)}),
        Message("/int64", {Arg("h", "-9223372036854775808"), Arg("h", "9223372036854775807"), Arg("h", "4294967296"),
                           Arg("h", "-1")}),
        Message("/text", {Arg("s", ""), Arg("s", "osc"), Arg("s", "Grüße, €, 🎹"), Arg("S", "symbol")}),
        Message("/time",
                {Arg("t", {0, 1}), Arg("t", {3913056000u, 2147483648u}), Arg("t", {4294967295u, 4294967295u})}),
        Message("/flags", {Arg("T"), Arg("F"), Arg("N"), Arg("I")}),
        Message("/char", {Arg("c", 65), Arg("c", 233), Arg("c", 8364)}),
        Message("/color", {Arg("r", {255, 128, 0, 64}), Arg("r", {0, 0, 0, 255}), Arg("r", {1, 2, 3, 0})}),
        Message("/midi", {Arg("m", {0, 144, 60, 127}), Arg("m", {255, 255, 255, 255})}),
        Message("/blob", {Arg("b", HexOf(Pattern(256, 0, 1))), Arg("b", ""), Arg("b", "ab")}),
        Message("/array",
                {Arg("i", 1), json::array({Arg("s", "in"), Arg("f", 2.0), Arg("T")}), json::array(), Arg("i", 3)}),
        Message("/empty", json::array()),
        Bundle(3913056000u, 1,
               {Message("/outer", {Arg("i", 1)}),
                Bundle(3913056001u, 2147483648u, {Message("/inner", {Arg("s", "x")}), Bundle(0, 1, json::array())})}),
        Message("/mib", {Arg("b", HexOf(Pattern(1u << 20, 7, 31)))}),
    });
}

}  // namespace browsertest
