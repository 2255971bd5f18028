// Headless Chromium as an OSC-over-WebSocket peer of the tests.
//
//   node browser_peer.js WS_URL PACKETS_FILE EXPECT
//
// Serves page.html, page.js, osc.js's browser build and PACKETS_FILE (the
// packets the page sends, in page.js's JSON form) on 127.0.0.1, a port the
// system chooses, and opens the page in Chromium (CHROMIUM, or chromium on
// the PATH) with a new empty profile. The page connects to WS_URL, sends the
// packets, and reports once it has received EXPECT packets: this prints its
// report, {"received": [PACKET...], "sent": N}, as one line, and keeps the
// page open until SIGTERM or SIGINT (so that the far side can take its time
// to read what the page sent), then ends with code 0. A page that reports an
// error: code 1, the error on standard error. No report within 60 seconds,
// or a signal before it: code 2. Chromium not started or gone before it
// asked for the page: code 77 ("chromium cannot start: ..."). Chromium and
// its profile are removed whichever way it ends.
"use strict";

const childProcess = require("child_process");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");

const CANNOT_START = 77;
const dist = path.join(__dirname, "..", "interop", "js", "node_modules", "osc", "dist");

const [wsUrl, packetsFile, expect] = process.argv.slice(2);
if (!wsUrl || !packetsFile || expect === undefined) {
    process.stderr.write("usage: node browser_peer.js WS_URL PACKETS_FILE EXPECT\n");
    process.exit(1);
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "osc-chromium-"));
let browser = null;
let browserOutput = "";
let pageAsked = false;
let reported = false;
let ending = false;

// Ends Chromium (its whole process group), then removes its profile and
// ends this program.
function end(code, text) {
    if (ending) return;
    ending = true;
    clearTimeout(bound);
    if (text) process.stderr.write(`browser_peer: ${text}\n`);
    if (code !== 0 && browserOutput) process.stderr.write(`chromium said:\n${browserOutput.slice(-4000)}\n`);
    server.close();
    const finish = () => {
        fs.rmSync(profile, {recursive: true, force: true});
        // Chromium's pipes and the server's sockets need not end on their own.
        process.exit(code);
    };
    if (!browser || browser.exitCode !== null || browser.signalCode !== null) return finish();
    browser.on("exit", finish);
    setTimeout(finish, 5000);
    try {
        process.kill(-browser.pid, "SIGKILL");
    } catch (err) {
        finish();  // already gone
    }
}

const bound = setTimeout(() => end(2, "no report within 60 s"), 60000);
for (const signal of ["SIGINT", "SIGTERM"]) {
    process.on(signal, () => (reported ? end(0) : end(2, `ended by ${signal} before the report`)));
}

const files = {
    "/page.html": [path.join(__dirname, "page.html"), "text/html; charset=utf-8"],
    "/page.js": [path.join(__dirname, "page.js"), "text/javascript; charset=utf-8"],
    "/osc-browser.js": [path.join(dist, "osc-browser.js"), "text/javascript; charset=utf-8"],
    "/packets.json": [packetsFile, "application/json"],
};

const server = http.createServer((request, response) => {
    const where = new URL(request.url, "http://127.0.0.1").pathname;
    if (request.method === "GET" && files[where]) {
        if (where === "/page.html") pageAsked = true;
        const [file, type] = files[where];
        response.writeHead(200, {"Content-Type": type, "Cache-Control": "no-store"});
        fs.createReadStream(file).pipe(response);
        return;
    }
    if (request.method === "POST" && (where === "/report" || where === "/error")) {
        const chunks = [];
        request.on("data", (chunk) => chunks.push(chunk));
        request.on("end", () => {
            response.writeHead(204);
            response.end();
            const body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
            if (where === "/error") return end(1, `the page: ${body.text}`);
            if (reported) return end(1, "a second report");
            reported = true;
            clearTimeout(bound);
            process.stdout.write(JSON.stringify(body) + "\n");
        });
        return;
    }
    response.writeHead(404);
    response.end();
});

server.listen(0, "127.0.0.1", () => {
    const page = `http://127.0.0.1:${server.address().port}/page.html?ws=${encodeURIComponent(wsUrl)}&expect=${expect}`;
    // Without the network switches Chromium reaches out to the internet
    // (updates, sync, field trials) on its own.
    const flags = [
        "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-default-apps", "--disable-extensions", "--mute-audio", "--no-default-browser-check",
        `--user-data-dir=${profile}`, page,
    ];
    browser = childProcess.spawn(process.env.CHROMIUM || "chromium", flags, {
        detached: true,  // its own process group, all of which end() kills
        stdio: ["ignore", "pipe", "pipe"],
    });
    const keep = (chunk) => {
        browserOutput = (browserOutput + chunk.toString("utf8")).slice(-16000);
    };
    browser.stdout.on("data", keep);
    browser.stderr.on("data", keep);
    browser.on("error", (err) => end(CANNOT_START, `chromium cannot start: ${err.message}`));
    browser.on("exit", (code, signal) => {
        if (pageAsked) end(1, `chromium ended (${signal || code}) before the page reported`);
        else end(CANNOT_START, `chromium cannot start: it ended (${signal || code}) before it asked for the page`);
    });
});
