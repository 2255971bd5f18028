#include "platform/Session.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWidget>

#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

namespace {

// The socket pair: the handler writes into [0], the event loop reads [1].
// Set once, before any handler is installed; -1 until then.
int SignalSockets[2] = {-1, -1};

// The signal handler: nothing but write(), which is async-signal-safe. The
// socket does not block: when it is full, enough is waiting already.
extern "C" void SignalHandler(int Number) {
    const int SavedErrno = errno;
    const unsigned char Byte = static_cast<unsigned char>(Number);
    [[maybe_unused]] const ssize_t Written = ::write(SignalSockets[0], &Byte, 1);
    errno = SavedErrno;
}

bool Install(int Number) {
    struct sigaction Action {};
    Action.sa_handler = SignalHandler;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    return ::sigaction(Number, &Action, nullptr) == 0;
}

}  // namespace

bool TSession::InstallSignalHandlers() {
    if (SignalSockets[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, SignalSockets) != 0) {
        SignalSockets[0] = SignalSockets[1] = -1;
        return false;
    }
    bool Installed = Install(SIGTERM);
    struct sigaction Hangup {};
    if (::sigaction(SIGHUP, nullptr, &Hangup) == 0 && Hangup.sa_handler != SIG_IGN) Installed &= Install(SIGHUP);
    return Installed;
}

TSession::TSession(QWidget* Window, QObject* Parent) : QObject(Parent), FWindow(Window) {
    if (SignalSockets[1] >= 0) {
        // Owned by this object, as its child.
        auto* Notifier = new QSocketNotifier(SignalSockets[1], QSocketNotifier::Read, this);
        connect(Notifier, &QSocketNotifier::activated, this, &TSession::SignalsArrived);
    }
#ifndef QT_NO_SESSIONMANAGER
    // Direct, as Qt asks: the session manager waits for the answer.
    if (auto* App = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(App, &QGuiApplication::commitDataRequest, this, &TSession::CommitData, Qt::DirectConnection);
#endif
}

TSession::~TSession() = default;

bool TSession::CloseWindow() {
    if (FClosing || !FWindow) return false;
    FClosing = true;
    const bool Closed = FWindow->close();
    FClosing = false;
    return Closed;
}

#ifndef QT_NO_SESSIONMANAGER
void TSession::CommitData(QSessionManager& Manager) {
    if (!CloseWindow() && Manager.allowsInteraction()) Manager.cancel();
}
#endif

void TSession::SignalsArrived() {
    unsigned char Bytes[64];
    bool Any = false;
    ssize_t Read;
    while ((Read = ::read(SignalSockets[1], Bytes, sizeof Bytes)) > 0) Any = true;
    // Signals that come while a close is running (its error box open) are
    // answered by that close.
    if (Any && CloseWindow()) QCoreApplication::exit(0);
}

}  // namespace Platform
