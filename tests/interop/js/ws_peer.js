// ws (the WebSocket package of Node.js, which osc.js's WebSocketPort uses)
// as a peer of the socket layer's WebSocket server and client in the tests
// of tests/net.
//
//   node ws_peer.js client URL
//     connects to URL and sends MESSAGES, the last one in three fragments.
//   node ws_peer.js server
//     listens on 127.0.0.1, a port the system chooses, prints
//     "listening PORT", and sends MESSAGES to its first client.
//
// Either way it expects every message to come back, byte for byte, in the
// order sent, binary each, and then a close from the other side: it prints
// "echoed N" (the messages that came back right) and "closed CODE REASON",
// and ends with code 0 when all came back right. On a socket error, a wrong
// or text message it says so on standard error and ends with code 1; when
// it is not done within 20 seconds, with code 2.
"use strict";

const WebSocket = require("ws");

// Message K of LENGTHS[K] bytes, byte I being (K * 7 + I) & 0xff: every
// byte value, and each size where the frame header changes its length field
// (125, 126; 65535, 65536) and 1 MiB. The test side makes the same ones.
const LENGTHS = [0, 1, 256, 125, 126, 127, 65535, 65536, 70000, 1 << 20];
const MESSAGES = LENGTHS.map((length, k) => {
    const bytes = Buffer.alloc(length);
    for (let i = 0; i < length; ++i) bytes[i] = (k * 7 + i) & 0xff;
    return bytes;
});

const bound = setTimeout(() => {
    process.stderr.write("ws_peer: not done within 20 s\n");
    process.exit(2);
}, 20000);
bound.unref();

function fail(what) {
    process.stderr.write(`ws_peer: ${what}\n`);
    process.exitCode = 1;
}

// Sends MESSAGES on socket once it is open (at once when it is already).
function run(socket, open) {
    let echoed = 0;
    socket.binaryType = "nodebuffer";
    const sendAll = () => {
        MESSAGES.forEach((bytes, k) => {
            if (k < MESSAGES.length - 1) {
                socket.send(bytes, {binary: true});
                return;
            }
            // In three frames: a binary frame and two continuation frames.
            const third = Math.floor(bytes.length / 3);
            socket.send(bytes.subarray(0, third), {binary: true, fin: false});
            socket.send(bytes.subarray(third, 2 * third), {binary: true, fin: false});
            socket.send(bytes.subarray(2 * third), {binary: true, fin: true});
        });
    };
    if (open) sendAll();
    else socket.on("open", sendAll);
    socket.on("message", (data, isBinary) => {
        if (!isBinary) return fail("a text message");
        if (echoed >= MESSAGES.length) return fail(`message ${echoed + 1} was never sent`);
        if (!data.equals(MESSAGES[echoed])) return fail(`message ${echoed} came back changed (${data.length} bytes)`);
        ++echoed;
    });
    socket.on("close", (code, reason) => {
        process.stdout.write(`echoed ${echoed}\nclosed ${code} ${reason.toString()}\n`);
        if (echoed !== MESSAGES.length) fail(`${MESSAGES.length - echoed} messages did not come back`);
    });
    socket.on("error", (err) => fail(`socket: ${err.message}`));
}

const [mode, ...rest] = process.argv.slice(2);
if (mode === "client" && rest.length === 1) {
    run(new WebSocket(rest[0]), false);
} else if (mode === "server" && rest.length === 0) {
    const server = new WebSocket.Server({host: "127.0.0.1", port: 0});
    server.on("listening", () => process.stdout.write(`listening ${server.address().port}\n`));
    server.on("connection", (socket) => {
        // One client: the server ends with it.
        server.close();
        run(socket, true);
    });
    server.on("error", (err) => fail(`server: ${err.message}`));
} else {
    process.stderr.write("usage: node ws_peer.js client URL | server\n");
    process.exitCode = 1;
}
