// osc.js over TCP (SLIP framing, the framing of its TCPSocketPort) as a peer
// of osctool in the interop tests.
//
//   node slip_peer.js send HOST PORT
//     connects, sends the packets of SENT (every type that osc.js writes, and
//     nested bundles) and closes.
//   node slip_peer.js listen [--reply]
//     listens on 127.0.0.1, a port the system chooses, and prints
//     "listening PORT"; then one JSON line per message received,
//     {"address":...,"args":[{"type":...,"value":...}...]} with "time" added
//     for a message in a bundle, and with --reply sends each message back on
//     the same connection. It ends when its first client closes.
//
//   node slip_peer.js ws-send URL
//     the same over WebSocket (osc.js's WebSocketPort, one binary message
//     per packet): SENT, then WS_EXTRA (a blob of every byte value, a 1 MiB
//     blob), and closes.
//   node slip_peer.js ws-listen
//     "listen --reply" over WebSocket: a ws server on 127.0.0.1 whose
//     clients are osc.js WebSocketPorts, each message sent back on its
//     connection; it ends when its first client closes.
//
// Either ends with code 1 on a socket or decoding error (told on standard
// error) and with code 2 when it is not done within 20 seconds.
"use strict";

const net = require("net");
const osc = require("osc");
const WebSocket = require("ws");

const Int64 = (text) => osc.Long.fromString(text);

// What "send" sends, in this order; the tests expect the lines osctool dump
// prints for them.
const SENT = [
    {address: "/js/int", args: [{type: "i", value: -5}, {type: "i", value: 2147483647}]},
    {address: "/js/int64", args: [{type: "h", value: Int64("-9000000000")},
                                  {type: "h", value: Int64("9223372036854775807")}]},
    {address: "/js/float", args: [{type: "f", value: 1.5}, {type: "f", value: 0.1}, {type: "f", value: -2}]},
    {address: "/js/double", args: [{type: "d", value: 1e300}, {type: "d", value: -2.25}]},
    {address: "/js/string", args: [{type: "s", value: "a \"b\""}, {type: "s", value: "\u00e9t\u00e9"},
                                   {type: "s", value: ""}, {type: "S", value: "sym"}]},
    // 0xc0 and 0xdb are SLIP's END and ESC, escaped on the wire.
    {address: "/js/blob", args: [{type: "b", value: new Uint8Array([0xc0, 0xdb, 0xdc, 0xdd, 0x00])},
                                 {type: "b", value: new Uint8Array([])}]},
    {address: "/js/time", args: [{type: "t", value: {raw: [1, 0x80000000]}}]},
    {address: "/js/char", args: [{type: "c", value: "x"}]},
    {address: "/js/colour", args: [{type: "r", value: {r: 255, g: 128, b: 0, a: 1}}]},
    {address: "/js/midi", args: [{type: "m", value: new Uint8Array([0x00, 0x90, 0x3c, 0x7f])}]},
    {address: "/js/valueless", args: [{type: "T"}, {type: "F"}, {type: "N"}, {type: "I"}]},
    {address: "/js/array", args: [{type: "i", value: 1}, [{type: "s", value: "x"}, [{type: "f", value: 0.5}]]]},
    {address: "/js/empty", args: []},
    {timeTag: {raw: [1, 0x80000000]}, packets: [
        {address: "/js/bundled/one", args: [{type: "i", value: 1}]},
        {timeTag: {raw: [2, 0]}, packets: [{address: "/js/bundled/inner", args: [{type: "s", value: "in"}]}]},
        {address: "/js/bundled/two", args: []},
    ]},
];

// What "ws-send" sends after SENT: messages past what SLIP's tests need.
// Byte I of each blob is I & 0xff.
const blobOf = (length) => Uint8Array.from({length}, (_, i) => i & 0xff);
const WS_EXTRA = [
    {address: "/js/bytes", args: [{type: "b", value: blobOf(256)}]},
    {address: "/js/big", args: [{type: "b", value: blobOf(1 << 20)}]},
];

const hex = (bytes) => Buffer.from(bytes).toString("hex");
const timeText = (raw) => raw.map((n) => (n >>> 0).toString(16).padStart(8, "0")).join(".");

// One argument as JSON, its value exact: 64-bit integers as JSON numbers
// written out in full, bytes as hex, time tags as SSSSSSSS.FFFFFFFF.
function argJson(arg) {
    if (Array.isArray(arg)) return "[" + arg.map(argJson).join(",") + "]";
    const v = arg.value;
    let value;
    switch (arg.type) {
    case "h": value = v.toString(); break;
    case "b": case "m": value = JSON.stringify(hex(v)); break;
    case "r": value = JSON.stringify(hex([v.r, v.g, v.b, Math.round(v.a * 255)])); break;
    case "t": value = JSON.stringify(timeText(v.raw)); break;
    default: value = JSON.stringify(v);
    }
    return `{"type":${JSON.stringify(arg.type)},"value":${value}}`;
}

function messageJson(msg, timeTag) {
    const time = timeTag ? `,"time":${JSON.stringify(timeText(timeTag.raw))}` : "";
    return `{"address":${JSON.stringify(msg.address)}${time},"args":[${msg.args.map(argJson).join(",")}]}`;
}

function fail(what, err) {
    process.stderr.write(`slip_peer: ${what}: ${err && err.message ? err.message : err}\n`);
    process.exitCode = 1;
}

const bound = setTimeout(() => {
    process.stderr.write("slip_peer: not done within 20 s\n");
    process.exit(2);
}, 20000);
bound.unref();

const [mode, ...rest] = process.argv.slice(2);
if (mode === "send" && rest.length === 2) {
    const port = new osc.TCPSocketPort({address: rest[0], port: Number(rest[1]), metadata: true});
    port.on("error", (err) => {
        fail("send", err);
        port.socket.destroy();
    });
    port.on("ready", () => {
        for (const packet of SENT) port.send(packet);
        port.close();
    });
    port.open();
} else if (mode === "listen" && (rest.length === 0 || (rest.length === 1 && rest[0] === "--reply"))) {
    const reply = rest.length === 1;
    const server = net.createServer((socket) => {
        server.close();
        const port = new osc.TCPSocketPort({socket, metadata: true});
        port.on("message", (msg, timeTag) => {
            process.stdout.write(messageJson(msg, timeTag) + "\n");
            if (reply) port.send({address: msg.address, args: msg.args});
        });
        port.on("error", (err) => fail("listen", err));
        port.on("close", () => socket.destroy());
    });
    server.on("error", (err) => fail("listen", err));
    server.listen(0, "127.0.0.1", () => process.stdout.write(`listening ${server.address().port}\n`));
} else if (mode === "ws-send" && rest.length === 1) {
    const port = new osc.WebSocketPort({url: rest[0], metadata: true});
    port.on("error", (err) => fail("ws-send", err));
    port.on("ready", () => {
        for (const packet of SENT.concat(WS_EXTRA)) port.send(packet);
        port.close();
    });
    port.open();
} else if (mode === "ws-listen" && rest.length === 0) {
    const server = new WebSocket.Server({host: "127.0.0.1", port: 0});
    server.on("listening", () => process.stdout.write(`listening ${server.address().port}\n`));
    server.on("connection", (socket) => {
        const port = new osc.WebSocketPort({socket, metadata: true});
        // Each message in a buffer of its own: osc.js reads a blob from the
        // start of the buffer under a Node.js Buffer, which a pooled one
        // does not begin with.
        socket.binaryType = "arraybuffer";
        port.on("message", (msg, timeTag) => {
            process.stdout.write(messageJson(msg, timeTag) + "\n");
            port.send({address: msg.address, args: msg.args});
        });
        port.on("error", (err) => fail("ws-listen", err));
        port.on("close", () => server.close());
    });
    server.on("error", (err) => fail("ws-listen", err));
} else {
    process.stderr.write("usage: node slip_peer.js send HOST PORT | listen [--reply] | ws-send URL | ws-listen\n");
    process.exitCode = 1;
}
