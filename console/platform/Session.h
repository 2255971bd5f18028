// The end of a session: SIGTERM (a service manager or `kill` stopping the
// program, a system shutting down), SIGHUP (the terminal or the login
// session going away) and the desktop session manager's commitDataRequest
// (a logout) close the window the way the window manager's close button
// does, so the settings are written on every ordinary way out and a refused
// write keeps the program running just as it keeps the window open.
//
// Signals reach the event loop through a socket pair: the handler only
// write()s the signal's number into one end (async-signal-safe, errno
// kept), and a QSocketNotifier on the other end picks it up on the event
// loop, where Qt may be used. A signal that comes before the event loop runs
// waits in the socket until it does.
#pragma once

#include <QObject>
#include <QPointer>

class QSessionManager;
class QWidget;

namespace Platform {

class TSession : public QObject {
    Q_OBJECT
public:
    // Creates the socket pair and installs the handlers of SIGTERM and
    // SIGHUP. Call it first thing in main, before Qt starts threads; once
    // is enough. A SIGHUP that the program was started ignoring (nohup) stays
    // ignored. Returns false when the socket pair or a handler could not be
    // made; the signals then keep their default action.
    static bool InstallSignalHandlers();

    // Acts for Window: on a signal (once InstallSignalHandlers has run) and
    // on the session manager's commitDataRequest.
    explicit TSession(QWidget* Window, QObject* Parent = nullptr);
    ~TSession() override;

    // Closes the window as the window manager's close does (closeEvent, which
    // asks the window whether it may close). True when the close was
    // accepted and the program may end; false when it was refused (the
    // window has shown why) and the window stays, or when a close is running
    // already (its error box is open) or the window is gone.
    bool CloseWindow();

#ifndef QT_NO_SESSIONMANAGER
    // The answer to the session manager: the close; a refused close cancels
    // the logout when the manager lets the program interact. An accepted
    // close leaves the ending to Qt (the last window closed ends the event
    // loop), as the session manager expects.
    void CommitData(QSessionManager& Manager);
#endif

private:
    // Reads the signals waiting in the socket; one close for all of them,
    // and the event loop ends (status 0) when it is accepted.
    void SignalsArrived();

    QPointer<QWidget> FWindow;
    bool FClosing = false;
};

}  // namespace Platform
