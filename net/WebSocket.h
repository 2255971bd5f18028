// WebSocket (RFC 6455) on the event loop of Loop.h: a server with many
// clients and a client, each message one binary WebSocket message (the
// transport knows nothing of what the bytes are), plain (ws://) or over TLS
// (wss://). Built on Boost.Beast and OpenSSL, which this header keeps out of
// its includers.
//
// Rules both sides keep:
// - Only binary messages are taken: a text message is answered with close
//   code 1003 (unsupported data). A message over the limit (Limits.
//   MaxMessage, 4 MiB unless set) is answered with 1009 (message too big), a
//   broken frame with 1002 (protocol error). A message in several frames
//   (continuation frames) is put together within the limit and given whole.
// - A ping is answered with a pong.
// - Sending never blocks the loop: a message goes into the connection's send
//   queue, which holds at most Limits.QueueBytes bytes and
//   Limits.QueueMessages messages not yet written (an empty queue takes one
//   message of any size). A message that finds the queue full is dropped
//   and counted; so is every message still queued when the connection ends.
//   Thus for each connection: messages given to Send = messages written to
//   the socket + Dropped. Memory per connection stays within the queue's
//   limits, the socket's own buffers and one message being read.
// - Once a close has begun (either side's), messages that still arrive
//   are not given (Beast drops them while it waits for the close frame).
// - Every callback runs on the loop. A message's bytes are valid only
//   during its callback.
// - A server or client is destroyed before its loop; destroying it cuts its
//   connections at once, without a close handshake and without callbacks.
#pragma once

#include "Loop.h"
#include "OSCNet.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace OSCNet {

// Close codes (RFC 6455, 7.4.1) that these classes send or report.
namespace WebSocketClose {
inline constexpr std::uint16_t Normal = 1000;
inline constexpr std::uint16_t GoingAway = 1001;
inline constexpr std::uint16_t ProtocolError = 1002;
inline constexpr std::uint16_t UnsupportedData = 1003;
// Reported, never sent: the peer's close frame had no code.
inline constexpr std::uint16_t NoStatus = 1005;
// Reported, never sent: the connection ended without a close frame.
inline constexpr std::uint16_t Abnormal = 1006;
inline constexpr std::uint16_t TooBig = 1009;
}  // namespace WebSocketClose

struct TWebSocketLimits {
    std::size_t MaxMessage = 4u << 20;  // the largest message taken
    std::size_t QueueBytes = 4u << 20;  // unsent bytes per connection
    std::size_t QueueMessages = 16384;  // unsent messages per connection
};

// --- Server ---------------------------------------------------------------

struct TWebSocketServerOptions {
    // Where to listen (BindDualStack of Endpoint.h): IPv4 and IPv6 (an
    // IPv6-only listener) on the same port, or the one Family asks for
    // (AF_INET, AF_INET6); on the wildcard address, or on the addresses of
    // Interface (a name such as "lo", or one of its addresses) when given;
    // Port 0 for one that the system chooses (see Port()).
    std::string Interface;
    int Family = AF_UNSPEC;
    std::uint16_t Port = 0;
    // The path served ("/osc"; a query after it is allowed); empty for any.
    std::string Path;
    // Both given: wss, TLS with this certificate (chain) and private key,
    // PEM files.
    std::string CertFile;
    std::string KeyFile;
    TWebSocketLimits Limits;
    // A client that sends nothing (not even a pong) for half of IdleTime is
    // pinged; one silent for the whole of it is dropped. Zero: never.
    std::chrono::milliseconds IdleTime{30000};
    // The most the TLS and opening handshakes may take together.
    std::chrono::milliseconds HandshakeTime{10000};
    // The most a close that the server begins may take: its queued
    // messages, its close frame and the client's answer; then the
    // connection is cut.
    std::chrono::milliseconds CloseTime{5000};
};

class TWebSocketServer {
public:
    using TClientId = std::uint64_t;  // from 1, never used twice

    // Listens at once; throws std::runtime_error with the text the user
    // sees (FindInterface's and BindDualStack's texts; a certificate or key file that cannot be
    // read or used: "cannot use the TLS certificate 'FILE': REASON", "...
    // the TLS key 'FILE': REASON", "the TLS key 'FILE' does not match the
    // certificate 'FILE'"; only one of the two given).
    TWebSocketServer(TLoop& Loop, TWebSocketServerOptions Options);
    ~TWebSocketServer();
    TWebSocketServer(const TWebSocketServer&) = delete;
    TWebSocketServer& operator=(const TWebSocketServer&) = delete;

    // A client's opening handshake succeeded; Peer is "IP:PORT" ("[::1]:PORT").
    void OnOpen(std::function<void(TClientId, const std::string& Peer)> Callback);
    // A binary message of an open client.
    void OnMessage(std::function<void(TClientId, std::span<const std::uint8_t>)> Callback);
    // Something went wrong with a connection: a refused request (bad
    // handshake: 400; plain HTTP that is no upgrade: 426; another path: 404;
    // not HTTP at all: 400), a failed TLS handshake, a protocol violation, a
    // client gone silent, a connection lost. One line, beginning with the
    // peer ("127.0.0.1:40000: "), saying what was answered or done. A
    // connection that never opened has an id too, which no other callback
    // names; id 0 is the listener itself (an accept that failed, tried
    // again after 100 ms).
    void OnError(std::function<void(TClientId, const std::string& Text)> Callback);
    // An open client's connection ended: the close code and reason of the
    // close frame (the client's, or the server's own when the server closed
    // first), WebSocketClose::Abnormal when there was none. Its Dropped
    // count can still be read during the call.
    void OnClose(std::function<void(TClientId, std::uint16_t Code, const std::string& Reason)> Callback);
    // Later: a handler for plain HTTP requests on the same port (which are
    // answered 426 now) comes as another On... call; nothing here changes.

    // Queues a message for one open client; false when there is no such
    // client or the message was dropped (queue full).
    bool Send(TClientId Client, std::span<const std::uint8_t> Bytes);
    // Queues a message for every open client (one copy shared by all);
    // returns how many took it.
    std::size_t SendAll(std::span<const std::uint8_t> Bytes);
    // Begins a client's close: its queued messages are written, then a close
    // frame; OnClose follows when the client answers or at CloseTime.
    void Close(TClientId Client, std::uint16_t Code = WebSocketClose::Normal, const std::string& Reason = {});
    // Closes every open client so.
    void CloseAll(std::uint16_t Code = WebSocketClose::GoingAway, const std::string& Reason = {});

    std::size_t ClientCount() const;  // open clients
    std::uint16_t Port() const;       // the port listened on
    bool Secure() const;              // wss
    // Messages dropped in all, and for one client (0 for an unknown one).
    std::uint64_t Dropped() const;
    std::uint64_t Dropped(TClientId Client) const;
    // What waits in a client's send queue now.
    std::size_t QueuedBytes(TClientId Client) const;
    std::size_t QueuedMessages(TClientId Client) const;

    struct TImpl;

private:
    std::shared_ptr<TImpl> FImpl;
};

// --- Client ---------------------------------------------------------------

struct TWebSocketClientOptions {
    // wss: accept any certificate (no check of its chain or its host name).
    bool Insecure = false;
    TWebSocketLimits Limits;
    // The most the name lookup, the TCP connection and the TLS and opening
    // handshakes may take together.
    std::chrono::milliseconds ConnectTime{10000};
    // The most Close waits for the server's answering close frame.
    std::chrono::milliseconds CloseTime{2000};
    // Pings a server that sent nothing for half of IdleTime, and gives up
    // on one silent for the whole of it. Zero: never.
    std::chrono::milliseconds IdleTime{0};
};

class TWebSocketClient {
public:
    TWebSocketClient(TLoop& Loop, TWebSocketClientOptions Options = {});
    ~TWebSocketClient();
    TWebSocketClient(const TWebSocketClient&) = delete;
    TWebSocketClient& operator=(const TWebSocketClient&) = delete;

    // The opening handshake succeeded.
    void OnOpen(std::function<void()> Callback);
    void OnMessage(std::function<void(std::span<const std::uint8_t>)> Callback);
    // A failure, one line saying what and where: the connection could not be
    // made ("cannot connect to ws://HOST:PORT/PATH: Connection refused.",
    // "cannot resolve 'HOST': Host not found.", a TLS certificate that was
    // refused, "... refused the WebSocket handshake: HTTP 404 Not Found"),
    // or an open connection broke (a protocol violation, the connection
    // lost). OnClose follows for a connection that had opened.
    void OnError(std::function<void(const std::string& Text)> Callback);
    // The connection ended, whoever began the close: the code and reason of
    // the server's close frame, WebSocketClose::Abnormal when there was none.
    void OnClose(std::function<void(std::uint16_t Code, const std::string& Reason)> Callback);

    // Begins connecting to a ws:// or wss:// URL (ParseWebSocketUrl's
    // std::invalid_argument for a bad one, at once); OnOpen or OnError
    // follows. One connection per client: std::logic_error while one is
    // being made or open.
    void Connect(const std::string& Url);
    // Queues a binary message; false when not open or dropped (queue full).
    bool Send(std::span<const std::uint8_t> Bytes);
    // Begins a graceful close: the queued messages are written, then a close
    // frame; the connection is cut at CloseTime if the server has not
    // answered by then. OnClose follows.
    void Close(std::uint16_t Code = WebSocketClose::Normal, const std::string& Reason = {});

    bool Open() const;  // the handshake is done and no close has begun
    std::uint64_t Dropped() const;
    std::size_t QueuedBytes() const;
    std::size_t QueuedMessages() const;

    struct TImpl;

private:
    std::shared_ptr<TImpl> FImpl;
};

}  // namespace OSCNet
