// The console's UDP transport: a client that sends one datagram and waits for
// a reply without blocking the window's thread, and a server that listens on
// one port (IPv4, and IPv6 where the system has it) and hands every datagram
// to its handler on the window's thread. Both are driven by the Qt event loop
// of the thread that owns them; neither starts a thread of its own.
//
// Why POSIX sockets (through OSCNet.h) and not QUdpSocket: the user sees the
// system's own error numbers ("Socket Error # 111"); a datagram longer than
// the buffer is recognised with MSG_TRUNC and dropped whole instead of being
// cut; the IPv6 socket is made IPv6-only (IPV6_V6ONLY) so that an IPv4
// socket can hold the same port beside it; and no address reuse is ever
// asked for, so that a port another program holds is reported as taken.
// Qt only watches the sockets (QSocketNotifier) and keeps the time.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace Platform {

using TIdBytes = std::vector<std::uint8_t>;

// A socket error as the user sees it: "Socket Error # <errno>", a line break
// ("\n"), then the description where one is known ("Host not found.", ...).
// Message is that description alone (empty when none is known); what()
// returns the whole text.
class EIdSocketError : public std::runtime_error {
public:
    EIdSocketError(int LastError, const std::string& Message);
    int LastError() const { return FLastError; }

private:
    int FLastError;
};

// "Could not bind socket. Address and port are already in use."
class EIdCouldNotBindSocket : public std::runtime_error {
public:
    EIdCouldNotBindSocket();
};

// "Package Size Too Big."
class EIdPackageSizeTooBig : public std::runtime_error {
public:
    EIdPackageSizeTooBig();
};

// "Not all bytes sent."
class EIdNotAllBytesSent : public std::runtime_error {
public:
    EIdNotAllBytesSent();
};

// Where a datagram came from and which socket it arrived on.
struct TIdSocketHandle {
    QString PeerIP;
    std::uint16_t PeerPort = 0;
    int IPVersion = 4;  // 4 or 6
};

class TUDPClient : public QObject {
    Q_OBJECT
public:
    static constexpr std::int32_t kDefaultReceiveTimeout = 1000;

    explicit TUDPClient(QObject* Parent = nullptr);
    ~TUDPClient() override;

    QString Host() const;
    void SetHost(const QString& Value);  // stored; nothing resolved
    std::uint16_t Port() const;
    void SetPort(std::int64_t Value);  // keeps the low 16 bits
    // How long a reply wait lasts, in milliseconds: kDefaultReceiveTimeout
    // until set.
    std::int32_t ReceiveTimeout() const;
    void SetReceiveTimeout(std::int32_t Value);
    std::int32_t BufferSize() const;  // 8192 bytes

    bool Active() const;  // a socket is open
    // false closes the socket (and abandons a pending reply wait without
    // calling its handler); true is a no-op until the next send opens one.
    void SetActive(bool Value);

    // Resolves Host to one IPv4 address ("localhost" in any case is
    // 127.0.0.1, a dotted quad is taken as is, anything else goes to the
    // resolver for IPv4 only), opens a socket on a system-chosen port if none
    // is open (never connected, no address reuse) and sends Bytes as one
    // datagram. Throws EIdSocketError, EIdPackageSizeTooBig or
    // EIdNotAllBytesSent.
    void SendBuffer(const TIdBytes& Bytes);

    // Waits, without blocking, up to TimeoutMs for a datagram on the open
    // socket, from any sender. Calls Done exactly once, on this thread: with
    // the reply decoded as UTF-8 (empty text when none came in time), or
    // Failed with the error the socket reported. Neither is called when the
    // wait is abandoned by SetActive(false) or by destroying the client.
    // A datagram already queued on the socket ends the wait at once; a reply
    // of zero bytes gives the empty text at once; a reply longer than
    // BufferSize fails with "Message too long.". A new call abandons a
    // pending wait (its handlers are not called). Without an open socket the
    // wait just runs out. The handler is the last thing the client does, so
    // it may close, reuse or destroy the client.
    void ReceiveStringAsync(int TimeoutMs, std::function<void(const QString&)> Done,
                            std::function<void(const std::exception&)> Failed);
    bool Waiting() const;

    // The local port of the open socket (0 when none); for tests.
    std::uint16_t LocalPort() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

class TUDPServer : public QObject {
    Q_OBJECT
public:
    using TUDPReadEvent = std::function<void(const TIdBytes& AData, const TIdSocketHandle& ABinding)>;
    using TStatusEvent = std::function<void(QObject* ASender, int AStatus, const QString& AStatusText)>;

    explicit TUDPServer(QObject* Parent = nullptr);
    ~TUDPServer() override;

    std::uint16_t DefaultPort() const;        // 4444 until set
    void SetDefaultPort(std::int64_t Value);  // keeps the low 16 bits
    std::int32_t BufferSize() const;          // 8192: longer datagrams are dropped

    bool Active() const;
    // true binds the IPv4 wildcard and, where the system has IPv6, the IPv6
    // wildcard (IPv6-only) on DefaultPort, without address reuse, and starts
    // listening; if any bind fails nothing stays bound and
    // EIdCouldNotBindSocket is thrown. false closes both sockets.
    void SetActive(bool Value);

    // Called on the owner's thread for each datagram, one at a time, in order
    // of arrival per socket. Errors escaping the handler are dropped.
    TUDPReadEvent OnUDPRead;
    // Never raised by this server; kept for the window's status handler.
    TStatusEvent OnStatus;

    // The ports actually bound (0 when that socket is not open); for tests.
    std::uint16_t BoundPortIPv4() const;
    std::uint16_t BoundPortIPv6() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace Platform
