// The browser side of the WebSocket tests (run by browser_peer.js): opens an
// osc.js WebSocketPort to the ws:// URL of the query string ("?ws=URL&
// expect=N"), sends the packets of /packets.json, and reports to the page
// server (POST /report) every packet it received, decoded by osc.js with
// metadata, once it has N of them and its own have left; anything that goes
// wrong is posted to /error.
//
// Packets travel in a plain JSON form that C++ reads and writes too
// (BrowserPackets.h):
//   message  {"address": "/a", "args": [ARG...]}
//   bundle   {"timeTag": [SECONDS, FRACTION], "packets": [PACKET...]}
//   ARG      {"type": "i"|"f"|"d"|"s"|"S", "value": number or string}
//            {"type": "h", "value": "DECIMAL"}    (64 bits, as a string)
//            {"type": "t", "value": [SECONDS, FRACTION]}
//            {"type": "b", "value": "HEX"}        (lower-case pairs)
//            {"type": "c", "value": CODE}         (the character's code)
//            {"type": "r", "value": [R, G, B, A]} (bytes)
//            {"type": "m", "value": [PORT, STATUS, DATA1, DATA2]}
//            {"type": "T"|"F"|"N"|"I"}
//            [ARG...]                             (an array)
//
// osc.js's browser build defines Long (the 64-bit integers) after osc.js
// itself, so osc.js reads "h" as a plain {high, low} there: both ways go
// through the global Long.
"use strict";

const query = new URLSearchParams(location.search);

function post(path, body) {
    return fetch(path, {method: "POST", body: JSON.stringify(body)});
}

function fail(text) {
    document.getElementById("state").textContent = "failed: " + text;
    post("/error", {text: String(text)});
}

window.addEventListener("error", (event) => fail("script: " + (event.error && event.error.stack ? event.error.stack : event.message)));
window.addEventListener("unhandledrejection", (event) => fail("script: " + event.reason));

function toHex(bytes) {
    let text = "";
    for (const b of bytes) text += (b < 16 ? "0" : "") + b.toString(16);
    return text;
}

function fromHex(text) {
    const bytes = new Uint8Array(text.length / 2);
    for (let i = 0; i < bytes.length; ++i) bytes[i] = parseInt(text.substr(2 * i, 2), 16);
    return bytes;
}

// The JSON form -> what osc.js writes with metadata on.
function argToOsc(arg) {
    if (Array.isArray(arg)) return arg.map(argToOsc);
    const v = arg.value;
    switch (arg.type) {
        case "h": return {type: "h", value: Long.fromString(v)};
        case "t": return {type: "t", value: {raw: v}};
        case "b": return {type: "b", value: fromHex(v)};
        case "c": return {type: "c", value: String.fromCharCode(v)};
        case "r": return {type: "r", value: {r: v[0], g: v[1], b: v[2], a: v[3] / 255}};
        case "m": return {type: "m", value: new Uint8Array(v)};
        case "T": case "F": case "N": case "I": return {type: arg.type};
        default: return {type: arg.type, value: v};
    }
}

function packetToOsc(packet) {
    if (packet.packets) return {timeTag: {raw: packet.timeTag}, packets: packet.packets.map(packetToOsc)};
    return {address: packet.address, args: packet.args.map(argToOsc)};
}

// What osc.js read, with metadata on -> the JSON form.
function argFromOsc(arg) {
    if (Array.isArray(arg)) return arg.map(argFromOsc);
    const v = arg.value;
    switch (arg.type) {
        case "h": return {type: "h", value: Long.fromBits(v.low, v.high).toString()};
        case "t": return {type: "t", value: v.raw};
        case "b": return {type: "b", value: toHex(v)};
        case "c": return {type: "c", value: v.charCodeAt(0)};
        case "r": return {type: "r", value: [v.r, v.g, v.b, Math.round(v.a * 255)]};
        case "m": return {type: "m", value: Array.from(v)};
        case "T": case "F": case "N": case "I": return {type: arg.type};
        default: return {type: arg.type, value: v};
    }
}

function packetFromOsc(packet) {
    if (packet.packets) return {timeTag: packet.timeTag.raw, packets: packet.packets.map(packetFromOsc)};
    return {address: packet.address, args: packet.args.map(argFromOsc)};
}

async function run() {
    const expect = Number(query.get("expect") || 0);
    const toSend = await (await fetch("/packets.json")).json();
    const received = [];
    let sent = false;
    let reported = false;
    const port = new osc.WebSocketPort({url: query.get("ws"), metadata: true});

    // Reports once every packet came and the socket has written its own.
    const reportWhenDone = () => {
        if (reported || !sent || received.length < expect) return;
        if (port.socket.bufferedAmount > 0) {
            setTimeout(reportWhenDone, 10);
            return;
        }
        reported = true;
        document.getElementById("state").textContent = "done";
        post("/report", {received: received, sent: toSend.length});
    };
    port.on("osc", (packet) => {
        received.push(packetFromOsc(packet));
        reportWhenDone();
    });
    port.on("error", (err) => fail("osc.js: " + (err && err.message ? err.message : err)));
    port.on("close", () => {
        if (!reported) fail("the WebSocket closed after " + received.length + " of " + expect + " packets");
    });
    port.on("ready", () => {
        document.getElementById("state").textContent = "open";
        for (const packet of toSend) port.send(packetToOsc(packet));
        sent = true;
        reportWhenDone();
    });
    port.open();
}

run().catch((err) => fail(err && err.message ? err.message : err));
