// POSIX UDP sockets on the Qt event loop. Every socket is non-blocking and
// watched by a QSocketNotifier; nothing here waits on a socket. The only call
// that can block the owner's thread is the host-name resolver (getaddrinfo)
// for a client host that is neither "localhost" nor a dotted quad.
#include "platform/UDPSockets.h"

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
constexpr int KBufferSize = 8192;
// Datagrams read per notifier activation before returning to the event loop.
constexpr int KReadBatch = 64;
// ... and never longer than this, so that timers and input keep their turn.
constexpr qint64 KReadBatchMs = 10;

// Descriptions of the errors a user can meet on a UDP socket, written like
// the system's messages with a capital letter and a final full stop.
std::string ErrorDescription(int Error) {
    switch (Error) {
        case EMSGSIZE: return "Message too long.";
        case ECONNRESET:
        case ECONNREFUSED: return "Connection reset by peer.";
        case ENETUNREACH: return "Network is unreachable.";
        case EHOSTUNREACH: return "No route to host.";
        case ENETDOWN: return "Network is down.";
        case EHOSTDOWN: return "Host is down.";
        case EACCES: return "Permission denied.";
        case EPERM: return "Operation not permitted.";
        case EADDRINUSE: return "Address already in use.";
        case EADDRNOTAVAIL: return "Cannot assign requested address.";
        case EAFNOSUPPORT: return "Address family not supported by protocol.";
        case EAGAIN: return "Resource temporarily unavailable.";
        case ENOBUFS: return "No buffer space available.";
        case ENOMEM: return "Cannot allocate memory.";
        case EMFILE: return "Too many open files.";
        case ENFILE: return "Too many open files in system.";
        case EINVAL: return "Invalid argument.";
        case ETIMEDOUT: return "Connection timed out.";
        case EBADF: return "Bad file descriptor.";
        default: return std::string();
    }
}

std::string SocketErrorText(int Error, const std::string& Description) {
    return "Socket Error # " + std::to_string(Error) + "\n" + Description;
}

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

std::uint16_t LocalPortOf(int Fd) {
    if (Fd < 0) return 0;
    sockaddr_storage Address{};
    socklen_t Length = sizeof(Address);
    if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) return 0;
    if (Address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&Address)->sin_port);
    if (Address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&Address)->sin6_port);
    return 0;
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
    static const char KName[] = "localhost";
    if (Text.size() != 9) return false;
    for (int I = 0; I < 9; ++I) {
        char16_t C = Text[I].unicode();
        if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C - u'A' + u'a');
        if (C != static_cast<char16_t>(KName[I])) return false;
    }
    return true;
}

// The resolver's failures are reported with its own error numbers (the
// h_errno codes of <netdb.h>: HOST_NOT_FOUND 1, TRY_AGAIN 2, NO_RECOVERY 3,
// NO_DATA 4), or errno when the failure came from the system.
[[noreturn]] void ThrowHostNotFound(int AddrInfoError, int SavedErrno) {
    int Number = HOST_NOT_FOUND;
    switch (AddrInfoError) {
        case EAI_AGAIN: Number = TRY_AGAIN; break;
        case EAI_FAIL: Number = NO_RECOVERY; break;
#ifdef EAI_NODATA
        case EAI_NODATA: Number = NO_DATA; break;
#endif
        case EAI_SYSTEM: Number = SavedErrno != 0 ? SavedErrno : HOST_NOT_FOUND; break;
        default: Number = HOST_NOT_FOUND; break;
    }
    throw EIdSocketError(Number, "Host not found.");
}

in_addr ResolveIPv4(const QString& Host) {
    in_addr Result{};
    if (IsLocalhost(Host)) {
        Result.s_addr = htonl(INADDR_LOOPBACK);
        return Result;
    }
    if (ParseDottedQuad(Host, Result)) return Result;
    // A name with a zero character in it cannot reach the resolver whole.
    if (Host.contains(QChar(u'\0'))) ThrowHostNotFound(EAI_NONAME, 0);
    const QByteArray Name = Host.toUtf8();
    addrinfo Hints{};
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_DGRAM;
    Hints.ai_protocol = IPPROTO_UDP;
    addrinfo* List = nullptr;
    errno = 0;
    const int Error = ::getaddrinfo(Name.constData(), nullptr, &Hints, &List);
    const int SavedErrno = errno;
    if (Error != 0 || List == nullptr) {
        if (List) ::freeaddrinfo(List);
        ThrowHostNotFound(Error != 0 ? Error : EAI_NONAME, SavedErrno);
    }
    for (addrinfo* Item = List; Item; Item = Item->ai_next) {
        if (Item->ai_family == AF_INET && Item->ai_addr &&
            Item->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
            Result = reinterpret_cast<const sockaddr_in*>(Item->ai_addr)->sin_addr;
            ::freeaddrinfo(List);
            return Result;
        }
    }
    ::freeaddrinfo(List);
    ThrowHostNotFound(EAI_NONAME, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors

EIdSocketError::EIdSocketError(int LastError, const std::string& Message)
    : std::runtime_error(SocketErrorText(LastError, Message)), FLastError(LastError) {}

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
    const int NewFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (NewFd < 0) {
        const int Error = errno;
        throw EIdSocketError(Error, ErrorDescription(Error));
    }
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_addr.s_addr = htonl(INADDR_ANY);
    Local.sin_port = 0;
    if (::bind(NewFd, reinterpret_cast<const sockaddr*>(&Local), sizeof(Local)) != 0) {
        const int Error = errno;
        ::close(NewFd);
        throw EIdSocketError(Error, ErrorDescription(Error));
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
    std::array<char, KBufferSize> Buffer;
    ssize_t Received;
    do {
        Received = ::recvfrom(Fd, Buffer.data(), Buffer.size(), MSG_TRUNC | MSG_DONTWAIT, nullptr,
                              nullptr);
    } while (Received < 0 && errno == EINTR);
    if (Received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // nothing after all

    // Take the handlers out and end the wait before calling one: the handler
    // may close, reuse or destroy this client, so the call below is the last
    // thing that happens here.
    auto DoneHandler = std::move(Done);
    auto FailedHandler = std::move(Failed);
    StopWait();
    if (Received < 0) {
        const int Error = errno;
        const EIdSocketError E(Error, ErrorDescription(Error));
        if (FailedHandler) FailedHandler(E);
    } else if (Received > KBufferSize) {
        const EIdSocketError E(EMSGSIZE, ErrorDescription(EMSGSIZE));
        if (FailedHandler) FailedHandler(E);
    } else {
        const QString Text = QString::fromUtf8(Buffer.data(), static_cast<qsizetype>(Received));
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
std::int32_t TUDPClient::ReceiveTimeout() const { return 1000; }
std::int32_t TUDPClient::BufferSize() const { return KBufferSize; }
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
        throw EIdSocketError(Error, ErrorDescription(Error));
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

std::uint16_t TUDPClient::LocalPort() const { return LocalPortOf(FImpl->Fd); }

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

namespace {

int BindUdp(int Family, std::uint16_t Port) {
    const int Fd = ::socket(Family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (Fd < 0) return -1;
    int Result;
    if (Family == AF_INET6) {
        // The IPv4 socket holds IPv4 traffic; this one must not claim it.
        const int One = 1;
        if (::setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &One, sizeof(One)) != 0) {
            ::close(Fd);
            return -2;
        }
        sockaddr_in6 Address{};
        Address.sin6_family = AF_INET6;
        Address.sin6_addr = in6addr_any;
        Address.sin6_port = htons(Port);
        Result = ::bind(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address));
    } else {
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_ANY);
        Address.sin_port = htons(Port);
        Result = ::bind(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address));
    }
    if (Result != 0) {
        ::close(Fd);
        return -2;
    }
    return Fd;
}

bool SystemHasIPv6() {
    const int Fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (Fd < 0) return false;
    ::close(Fd);
    return true;
}

}  // namespace

void TUDPServer::TImpl::Watch(int Fd, QPointer<QSocketNotifier>& Notifier) {
    Notifier = new QSocketNotifier(Fd, QSocketNotifier::Read);
    Notifier->setEnabled(!Delivering);
    const int Version = (Fd == Fd6) ? 6 : 4;
    QObject::connect(Notifier, &QSocketNotifier::activated, Owner,
                     [this, Fd, Version] { ReadBatch(Fd, Version); });
}

void TUDPServer::TImpl::Open() {
    const int New4 = BindUdp(AF_INET, DefaultPort);
    if (New4 < 0) throw EIdCouldNotBindSocket();
    int New6 = -1;
    if (SystemHasIPv6()) {
        New6 = BindUdp(AF_INET6, DefaultPort);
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

    std::array<std::uint8_t, KBufferSize + 1> Buffer;
    QElapsedTimer BatchClock;
    BatchClock.start();
    for (int I = 0; I < KReadBatch && (I == 0 || BatchClock.elapsed() < KReadBatchMs); ++I) {
        sockaddr_storage From{};
        socklen_t FromLength = sizeof(From);
        const ssize_t Received = ::recvfrom(Fd, Buffer.data(), Buffer.size(),
                                            MSG_TRUNC | MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&From), &FromLength);
        if (Received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            continue;  // a receive error is dropped; the listener goes on
        }
        if (Received > KBufferSize) continue;  // too long: dropped unseen

        TIdBytes Data(Buffer.begin(), Buffer.begin() + Received);
        TIdSocketHandle Binding;
        Binding.IPVersion = IPVersion;
        char Text[INET6_ADDRSTRLEN] = {};
        if (From.ss_family == AF_INET) {
            const auto* A = reinterpret_cast<const sockaddr_in*>(&From);
            ::inet_ntop(AF_INET, &A->sin_addr, Text, sizeof(Text));
            Binding.PeerPort = ntohs(A->sin_port);
        } else if (From.ss_family == AF_INET6) {
            const auto* A = reinterpret_cast<const sockaddr_in6*>(&From);
            ::inet_ntop(AF_INET6, &A->sin6_addr, Text, sizeof(Text));
            Binding.PeerPort = ntohs(A->sin6_port);
        }
        Binding.PeerIP = QString::fromLatin1(Text);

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

TUDPServer::TUDPServer(QObject* Parent) : QObject(Parent), FImpl(std::make_unique<TImpl>()) {
    FImpl->Owner = this;
}

TUDPServer::~TUDPServer() { FImpl->Close(); }

std::uint16_t TUDPServer::DefaultPort() const { return FImpl->DefaultPort; }
void TUDPServer::SetDefaultPort(std::int64_t Value) {
    FImpl->DefaultPort = static_cast<std::uint16_t>(static_cast<std::uint64_t>(Value) & 0xFFFFu);
}
std::int32_t TUDPServer::BufferSize() const { return KBufferSize; }
bool TUDPServer::Active() const { return FImpl->Fd4 >= 0; }

void TUDPServer::SetActive(bool Value) {
    if (Value == Active()) return;
    if (Value)
        FImpl->Open();
    else
        FImpl->Close();
}

std::uint16_t TUDPServer::BoundPortIPv4() const { return LocalPortOf(FImpl->Fd4); }
std::uint16_t TUDPServer::BoundPortIPv6() const { return LocalPortOf(FImpl->Fd6); }

}  // namespace Platform
