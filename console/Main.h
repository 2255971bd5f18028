// The console's one window: a client group that sends an OSC message and
// shows the reply, and a server group that shows the arguments of the OSC
// messages arriving on the server port.
//
// Every control and the three non-visual components are public fields, so
// the handlers and the tests reach them by name. The design is fixed: the
// constructor builds every control at its place; at run time only texts,
// captions, one colour and (once, at start-up) the window position change.
//
// Every event reaches its handler through Platform::Application().RunHandler,
// so an error escaping a handler goes to the default error display and the
// program goes on; errors in FUDPServerUDPRead are dropped silently.
#pragma once

#include "platform/Controls.h"
#include "platform/UDPSockets.h"

#include <QWidget>

class QCloseEvent;
class QGroupBox;
class QLineEdit;
class QPushButton;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window and its components, then runs FormCreate (reading
    // the settings file and starting the UDP server) before the window is
    // shown.
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    // The window's outer top-left corner in screen coordinates.
    int Left() const { return x(); }
    int Top() const { return y(); }
    void SetLeft(int Value) { move(Value, y()); }
    void SetTop(int Value) { move(x(), Value); }

    // Components, in the order they were designed.
    Platform::TUDPClient* FUDPClient = nullptr;
    Platform::TUDPServer* FUDPServer = nullptr;
    QGroupBox* GroupBox1 = nullptr;  // server group
    QGroupBox* GroupBox2 = nullptr;  // client group
    Platform::TLabel* Label1 = nullptr;
    QLineEdit* ReceiveAddressEdit = nullptr;
    Platform::TLabel* Label2 = nullptr;
    QLineEdit* ReceiveArgumentsEdit = nullptr;
    Platform::TLabel* Label3 = nullptr;
    QLineEdit* SendAddressEdit = nullptr;
    Platform::TLabel* Label4 = nullptr;
    QLineEdit* SendArgumentsEdit = nullptr;
    QPushButton* SendButton = nullptr;
    Platform::TLabel* Label5 = nullptr;  // result of the last send
    Platform::TLabel* Label6 = nullptr;  // arguments of the last received message
    Platform::TLabel* Label7 = nullptr;
    QLineEdit* Edit1 = nullptr;  // client host
    Platform::TLabel* Label8 = nullptr;
    QLineEdit* Edit2 = nullptr;  // client port
    QLineEdit* Edit3 = nullptr;  // server port
    Platform::TLabel* Label9 = nullptr;
    Platform::TPanel* Panel1 = nullptr;  // status indicator, always hidden
    QPushButton* Button1 = nullptr;      // "Change": restarts the server
    Platform::TIdAntiFreeze* IdAntiFreeze1 = nullptr;

    // Event handlers.
    void SendButtonClick(QObject* Sender);
    void FUDPServerUDPRead(const Platform::TIdBytes& AData, const Platform::TIdSocketHandle& ABinding);
    void Label5Click(QObject* Sender);
    void FormCreate(QObject* Sender);
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void FUDPServerStatus(QObject* ASender, int AStatus, const QString& AStatusText);
    void Button1Click(QObject* Sender);

protected:
    // A close request asks FormCloseQuery; the window stays open when it
    // clears CanClose or fails.
    void closeEvent(QCloseEvent* Event) override;

private:
    void CreateComponents();
    void NameComponents();
    void ConnectEvents();
};

// The program's one window, set by the main routine.
extern TForm1* Form1;
