// POSIX UDP sockets on the Qt event loop. Every socket is non-blocking and
// watched by a QSocketNotifier; nothing here waits on a socket. The only call
// that can block the owner's thread is the host-name resolver (getaddrinfo)
// for a client host that is neither "localhost" nor a dotted quad.
#include "platform/UDPSockets.h"

#include "OSCNet.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <string>

namespace Platform {

namespace {

// The longest datagram handed to a handler or returned as a reply.
constexpr int kBufferSize = 8192;
// Datagrams read per notifier activation before returning to the event loop.
constexpr int kReadBatch = 64;
// ... and never longer than this, so that timers and input keep their turn.
constexpr qint64 kReadBatchMs = 10;

void CloseFd(int& Fd) {
    if (Fd >= 0) {
        ::close(Fd);
        Fd = -1;
    }
}

// Detaches a notifier from its socket and frees it once control is back in
// the event loop: it may be the very object whose signal is running now.
void DropNotifier(QPointer<QSocketNotifier>& Notifier) {
    if (Notifier) {
        Notifier->setEnabled(false);
        QObject::disconnect(Notifier, nullptr, nullptr, nullptr);
        Notifier->deleteLater();
    }
    Notifier = nullptr;
}

// A dotted quad in the strict sense: four groups of one to three decimal
// digits, each 0 to 255, separated by single full stops, nothing before or
// after. Leading zeros are read as decimal ("010" is ten).
bool ParseDottedQuad(const QString& Text, in_addr& Result) {
    const QStringList Parts = Text.split(QLatin1Char('.'));
    if (Parts.size() != 4) return false;
    std::uint32_t Address = 0;
    for (const QString& Part : Parts) {
        if (Part.isEmpty() || Part.size() > 3) return false;
        unsigned Value = 0;
        for (QChar C : Part) {
            if (C < QLatin1Char('0') || C > QLatin1Char('9')) return false;
            Value = Value * 10 + static_cast<unsigned>(C.unicode() - u'0');
        }
        if (Value > 255) return false;
        Address = (Address << 8) | Value;
    }
    Result.s_addr = htonl(Address);
    return true;
}

bool IsLocalhost(const QString& Text) {
    // ASCII letters only: a text that folds to "localhost" only under
    // Unicode case rules goes to the resolver like any other name.
    static const char kName[] = "localhost";
    if (Text.size() != 9) return false;
    for (int I = 0; I < 9; ++I) {
        char16_t C = Text[I].unicode();
        if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C - u'A' + u'a');
        if (C != static_cast<char16_t>(kName[I])) return false;
    }
    return true;
}

in_addr ResolveIPv4(const QString& Host) {
    in_addr Result{};
    if (IsLocalhost(Host)) {
        Result.s_addr = htonl(INADDR_LOOPBACK);
        return Result;
    }
    if (ParseDottedQuad(Host, Result)) return Result;
    OSCNet::TAddress Resolved;
    if (const int Error = OSCNet::Resolve(Host.toStdString(), AF_INET, Resolved))
        throw EIdSocketError(Error, OSCNet::kHostNotFound);
    return reinterpret_cast<const sockaddr_in*>(&Resolved.Storage)->sin_addr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors

EIdSocketError::EIdSocketError(int LastError, const std::string& Message)
    : std::runtime_error(OSCNet::SocketErrorText(LastError, Message)), FLastError(LastError) {}

EIdCouldNotBindSocket::EIdCouldNotBindSocket()
    : std::runtime_error("Could not bind socket. Address and port are already in use.") {}

EIdPackageSizeTooBig::EIdPackageSizeTooBig() : std::runtime_error("Package Size Too Big.") {}

EIdNotAllBytesSent::EIdNotAllBytesSent() : std::runtime_error("Not all bytes sent.") {}

// ---------------------------------------------------------------------------
// Client

struct TUDPClient::TImpl {
    TUDPClient* Owner = nullptr;
    QString Host;
    std::uint16_t Port = 0;
    std::int32_t ReceiveTimeout = kDefaultReceiveTimeout;
    int Fd = -1;
    QPointer<QSocketNotifier> ReadNotifier;  // exists while the socket is open
    QPointer<QTimer> Timer;                  // the reply wait's time limit
    bool Waiting = false;
    std::function<void(const QString&)> Done;
    std::function<void(const std::exception&)> Failed;

    void OpenSocket();
    void CloseSocket();
    void StopWait();  // forgets the wait and its handlers, calls nothing
    void OnReadable();
    void OnTimeout();
};

void TUDPClient::TImpl::OpenSocket() {
    // A system-chosen port on every local IPv4 address.
    const int NewFd = OSCNet::BindUdp(AF_INET, 0);
    if (NewFd < 0) {
        const int Error = errno;
        throw EIdSocketError(Error, OSCNet::ErrorDescription(Error));
    }
    Fd = NewFd;
    ReadNotifier = new QSocketNotifier(Fd, QSocketNotifier::Read);
    ReadNotifier->setEnabled(Waiting);
    QObject::connect(ReadNotifier, &QSocketNotifier::activated, Owner, [this] { OnReadable(); });
}

void TUDPClient::TImpl::CloseSocket() {
    DropNotifier(ReadNotifier);
    CloseFd(Fd);
}

void TUDPClient::TImpl::StopWait() {
    Waiting = false;
    Done = nullptr;
    Failed = nullptr;
    if (Timer) Timer->stop();
    if (ReadNotifier) ReadNotifier->setEnabled(false);
}

void TUDPClient::TImpl::OnReadable() {
    if (!Waiting || Fd < 0) {
        if (ReadNotifier) ReadNotifier->setEnabled(false);
        return;
    }
    std::array<std::uint8_t, kBufferSize> Buffer;
    OSCNet::TDatagram Reply;
    const int Error = OSCNet::ReceiveDatagram(Fd, Buffer, Reply);
    if (Error == EAGAIN) return;  // nothing after all

    // Take the handlers out and end the wait before calling one: the handler
    // may close, reuse or destroy this client, so the call below is the last
    // thing that happens here.
    auto DoneHandler = std::move(Done);
    auto FailedHandler = std::move(Failed);
    StopWait();
    if (Error != 0) {
        const EIdSocketError E(Error, OSCNet::ErrorDescription(Error));
        if (FailedHandler) FailedHandler(E);
    } else if (Reply.Truncated) {
        // A reply longer than the buffer fails the wait.
        const EIdSocketError E(EMSGSIZE, OSCNet::ErrorDescription(EMSGSIZE));
        if (FailedHandler) FailedHandler(E);
    } else {
        const QString Text =
            QString::fromUtf8(reinterpret_cast<const char*>(Buffer.data()), static_cast<qsizetype>(Reply.Length));
        if (DoneHandler) DoneHandler(Text);
    }
}

void TUDPClient::TImpl::OnTimeout() {
    if (!Waiting) return;
    auto DoneHandler = std::move(Done);
    StopWait();
    if (DoneHandler) DoneHandler(QString());
}

TUDPClient::TUDPClient(QObject* Parent) : QObject(Parent), FImpl(std::make_unique<TImpl>()) {
    FImpl->Owner = this;
    // Neither the timer nor a notifier is a child of the client: the client
    // may be destroyed from inside their signals, and they are freed later.
    FImpl->Timer = new QTimer();
    FImpl->Timer->setSingleShot(true);
    connect(FImpl->Timer, &QTimer::timeout, this, [this] { FImpl->OnTimeout(); });
}

TUDPClient::~TUDPClient() {
    FImpl->StopWait();
    FImpl->CloseSocket();
    QObject::disconnect(FImpl->Timer, nullptr, nullptr, nullptr);
    FImpl->Timer->deleteLater();
}

QString TUDPClient::Host() const { return FImpl->Host; }
void TUDPClient::SetHost(const QString& Value) { FImpl->Host = Value; }
std::uint16_t TUDPClient::Port() const { return FImpl->Port; }
void TUDPClient::SetPort(std::int64_t Value) {
    FImpl->Port = static_cast<std::uint16_t>(static_cast<std::uint64_t>(Value) & 0xFFFFu);
}
std::int32_t TUDPClient::ReceiveTimeout() const { return FImpl->ReceiveTimeout; }
void TUDPClient::SetReceiveTimeout(std::int32_t Value) { FImpl->ReceiveTimeout = Value; }
std::int32_t TUDPClient::BufferSize() const { return kBufferSize; }
bool TUDPClient::Active() const { return FImpl->Fd >= 0; }

void TUDPClient::SetActive(bool Value) {
    if (Value) return;  // the next send opens a socket
    FImpl->StopWait();
    FImpl->CloseSocket();
}

void TUDPClient::SendBuffer(const TIdBytes& Bytes) {
    const in_addr Address = ResolveIPv4(FImpl->Host);
    if (FImpl->Fd < 0) FImpl->OpenSocket();

    sockaddr_in Destination{};
    Destination.sin_family = AF_INET;
    Destination.sin_addr = Address;
    Destination.sin_port = htons(FImpl->Port);
    const void* Data = Bytes.empty() ? static_cast<const void*>("") : Bytes.data();

    ssize_t Sent = -1;
    int Error = 0;
    // A full send buffer is waited out briefly (bounded), as a blocking
    // socket would; anything else is reported at once.
    for (int Attempt = 0; Attempt < 2; ++Attempt) {
        do {
            Sent = ::sendto(FImpl->Fd, Data, Bytes.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&Destination), sizeof(Destination));
        } while (Sent < 0 && errno == EINTR);
        if (Sent >= 0) break;
        Error = errno;
        if (Error != EAGAIN && Error != EWOULDBLOCK) break;
        pollfd Poll{FImpl->Fd, POLLOUT, 0};
        ::poll(&Poll, 1, 1000);
    }
    if (Sent < 0) {
        if (Error == EMSGSIZE) throw EIdPackageSizeTooBig();
        throw EIdSocketError(Error, OSCNet::ErrorDescription(Error));
    }
    if (static_cast<std::size_t>(Sent) != Bytes.size()) throw EIdNotAllBytesSent();
}

void TUDPClient::ReceiveStringAsync(int TimeoutMs, std::function<void(const QString&)> Done,
                                    std::function<void(const std::exception&)> Failed) {
    FImpl->StopWait();  // an earlier wait is abandoned without a call
    FImpl->Waiting = true;
    FImpl->Done = std::move(Done);
    FImpl->Failed = std::move(Failed);
    FImpl->Timer->start(TimeoutMs < 0 ? 0 : TimeoutMs);
    if (FImpl->ReadNotifier) FImpl->ReadNotifier->setEnabled(true);
}

bool TUDPClient::Waiting() const { return FImpl->Waiting; }

std::uint16_t TUDPClient::LocalPort() const { return OSCNet::LocalPortOf(FImpl->Fd); }

// ---------------------------------------------------------------------------
// Server

struct TUDPServer::TImpl {
    TUDPServer* Owner = nullptr;
    std::uint16_t DefaultPort = 4444;
    int Fd4 = -1;
    int Fd6 = -1;
    QPointer<QSocketNotifier> Notifier4;
    QPointer<QSocketNotifier> Notifier6;
    // Counts openings and closings, so that a batch of reads notices that
    // its socket was closed (or replaced) by the handler it called.
    std::uint64_t Generation = 0;
    // True while a batch hands datagrams to OnUDPRead; the notifiers stay
    // disabled meanwhile, so a nested event loop inside the handler never
    // delivers a second datagram before the first handler has returned.
    bool Delivering = false;

    void Open();
    void Close();
    void Watch(int Fd, QPointer<QSocketNotifier>& Notifier);
    void EnableNotifiers(bool Enabled);
    void ReadBatch(int Fd, int IPVersion);
};

void TUDPServer::TImpl::Watch(int Fd, QPointer<QSocketNotifier>& Notifier) {
    Notifier = new QSocketNotifier(Fd, QSocketNotifier::Read);
    Notifier->setEnabled(!Delivering);
    const int Version = (Fd == Fd6) ? 6 : 4;
    QObject::connect(Notifier, &QSocketNotifier::activated, Owner, [this, Fd, Version] { ReadBatch(Fd, Version); });
}

void TUDPServer::TImpl::Open() {
    const int New4 = OSCNet::BindUdp(AF_INET, DefaultPort);
    if (New4 < 0) throw EIdCouldNotBindSocket();
    int New6 = -1;
    if (OSCNet::SystemHasIPv6()) {
        New6 = OSCNet::BindUdp(AF_INET6, DefaultPort);
        if (New6 < 0) {
            ::close(New4);
            throw EIdCouldNotBindSocket();
        }
    }
    ++Generation;
    Fd4 = New4;
    Fd6 = New6;
    Watch(Fd4, Notifier4);
    if (Fd6 >= 0) Watch(Fd6, Notifier6);
}

void TUDPServer::TImpl::Close() {
    if (Fd4 < 0 && Fd6 < 0) return;
    ++Generation;
    DropNotifier(Notifier4);
    DropNotifier(Notifier6);
    CloseFd(Fd4);
    CloseFd(Fd6);
}

void TUDPServer::TImpl::EnableNotifiers(bool Enabled) {
    if (Notifier4) Notifier4->setEnabled(Enabled);
    if (Notifier6) Notifier6->setEnabled(Enabled);
}

void TUDPServer::TImpl::ReadBatch(int Fd, int IPVersion) {
    if (Delivering) {
        // A nested event loop inside the handler: leave the datagram queued
        // until the running handler has returned.
        EnableNotifiers(false);
        return;
    }
    const std::uint64_t MyGeneration = Generation;
    if (Fd != Fd4 && Fd != Fd6) return;

    QPointer<TUDPServer> Alive(Owner);
    Delivering = true;
    EnableNotifiers(false);

    std::array<std::uint8_t, kBufferSize> Buffer;
    QElapsedTimer BatchClock;
    BatchClock.start();
    for (int I = 0; I < kReadBatch && (I == 0 || BatchClock.elapsed() < kReadBatchMs); ++I) {
        OSCNet::TDatagram Datagram;
        const int Error = OSCNet::ReceiveDatagram(Fd, Buffer, Datagram);
        if (Error == EAGAIN) break;
        if (Error != 0) continue;          // a receive error is dropped; the listener goes on
        if (Datagram.Truncated) continue;  // too long: dropped unseen

        TIdBytes Data(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(Datagram.Length));
        TIdSocketHandle Binding;
        Binding.IPVersion = IPVersion;
        const OSCNet::TPeer Peer = OSCNet::PeerOf(Datagram.From);
        Binding.PeerIP = QString::fromStdString(Peer.Ip);
        Binding.PeerPort = Peer.Port;

        // A copy: the handler may replace OnUDPRead or destroy the server.
        const TUDPReadEvent Handler = Owner->OnUDPRead;
        if (Handler) {
            try {
                Handler(Data, Binding);
            } catch (...) {
                // Errors of the handler are dropped; the next datagram is read.
            }
        }
        if (!Alive) return;                     // destroyed by the handler
        if (Generation != MyGeneration) break;  // closed or reopened by it
    }
    Delivering = false;
    EnableNotifiers(true);
}

TUDPServer::TUDPServer(QObject* Parent) : QObject(Parent), FImpl(std::make_unique<TImpl>()) { FImpl->Owner = this; }

TUDPServer::~TUDPServer() { FImpl->Close(); }

std::uint16_t TUDPServer::DefaultPort() const { return FImpl->DefaultPort; }
void TUDPServer::SetDefaultPort(std::int64_t Value) {
    FImpl->DefaultPort = static_cast<std::uint16_t>(static_cast<std::uint64_t>(Value) & 0xFFFFu);
}
std::int32_t TUDPServer::BufferSize() const { return kBufferSize; }
bool TUDPServer::Active() const { return FImpl->Fd4 >= 0; }

void TUDPServer::SetActive(bool Value) {
    if (Value == Active()) return;
    if (Value)
        FImpl->Open();
    else
        FImpl->Close();
}

std::uint16_t TUDPServer::BoundPortIPv4() const { return OSCNet::LocalPortOf(FImpl->Fd4); }
std::uint16_t TUDPServer::BoundPortIPv6() const { return OSCNet::LocalPortOf(FImpl->Fd6); }

}  // namespace Platform
