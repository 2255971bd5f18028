#include "Main.h"

#include "OSCFormat.h"
#include "OSCUtils.h"
#include "platform/Application.h"
#include "platform/IniFiles.h"
#include "platform/Locale.h"

#include <QCloseEvent>
#include <QFont>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

TForm1* Form1 = nullptr;

namespace {

// Geometry at 96 dpi, in pixels; children relative to their group box.
constexpr int kFormClientWidth = 497;
constexpr int kFormClientHeight = 219;

const QString kSettingsSection = QStringLiteral("Settings");

// Start-up values when the settings file has none.
constexpr std::int32_t kDefaultClientPort = 50550;
constexpr std::int32_t kDefaultServerPort = 50555;

Platform::TLabel* MakeLabel(QWidget* Parent, int Left, int Top, const QString& Caption) {
    auto* Label = new Platform::TLabel(Parent);
    Label->move(Left, Top);
    Label->SetCaption(Caption);  // sizes itself to the caption
    return Label;
}

Platform::TLabel* MakeFixedLabel(QWidget* Parent, const QRect& Bounds) {
    auto* Label = new Platform::TLabel(Parent);
    Label->SetAutoSize(false);
    Label->setGeometry(Bounds);
    return Label;
}

QLineEdit* MakeEdit(QWidget* Parent, const QRect& Bounds, const QString& Text) {
    auto* Edit = new QLineEdit(Text, Parent);
    Edit->setGeometry(Bounds);
    return Edit;
}

// A port field: centred, at most five characters, digits only when typed.
QLineEdit* MakePortEdit(QWidget* Parent, const QRect& Bounds, const QString& Text,
                        Platform::TNumbersOnlyFilter* Filter) {
    QLineEdit* Edit = MakeEdit(Parent, Bounds, Text);
    Edit->setAlignment(Qt::AlignCenter);
    Edit->setMaxLength(5);
    Edit->installEventFilter(Filter);
    return Edit;
}

QPushButton* MakeButton(QWidget* Parent, const QRect& Bounds, const QString& Caption) {
    auto* Button = new QPushButton(Caption, Parent);
    Button->setGeometry(Bounds);
    Button->setAutoDefault(false);
    return Button;
}

}  // namespace

TForm1::TForm1(QWidget* Parent) : QWidget(Parent) {
    CreateComponents();
    ConnectEvents();
    Platform::Application().RunHandler([this] { FormCreate(this); });
}

TForm1::~TForm1() {
    // The server outlives this body as a child object: keep it from calling
    // handlers of a window that is going away.
    FUDPServer->OnUDPRead = nullptr;
    FUDPServer->OnStatus = nullptr;
}

void TForm1::CreateComponents() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("OSC Test - /test"));
    // A fixed frame: the client area keeps its size, no border drags it.
    setFixedSize(kFormClientWidth, kFormClientHeight);
    // "Tahoma", 11 pixels high (8 points at 96 dpi); every control inherits it.
    QFont WindowFont(QStringLiteral("Tahoma"));
    WindowFont.setPixelSize(11);
    setFont(WindowFont);
    move(0, 0);

    FUDPClient = new Platform::TUDPClient(this);
    FUDPClient->SetHost(QStringLiteral("localhost"));
    FUDPClient->SetPort(5555);
    FUDPServer = new Platform::TUDPServer(this);
    FUDPServer->SetDefaultPort(4444);

    // Client group along the top, server group filling the rest.
    GroupBox1 = new QGroupBox(QStringLiteral("OSC Server - 4444"), this);
    GroupBox1->setGeometry(0, 113, 497, 106);
    GroupBox2 = new QGroupBox(QStringLiteral("OSC Client - 5555"), this);
    GroupBox2->setGeometry(0, 0, 497, 113);
    GroupBox1->setFocusPolicy(Qt::NoFocus);
    GroupBox2->setFocusPolicy(Qt::NoFocus);

    auto* DigitsOnly = new Platform::TNumbersOnlyFilter(this);

    Label1 = MakeLabel(GroupBox1, 8, 52, QStringLiteral("Address"));
    ReceiveAddressEdit = MakeEdit(GroupBox1, QRect(53, 50, 121, 21), QStringLiteral("/test"));
    Label2 = MakeLabel(GroupBox1, 180, 52, QStringLiteral("Arguments"));
    ReceiveArgumentsEdit = MakeEdit(GroupBox1, QRect(238, 50, 252, 21), QString());
    Label3 = MakeLabel(GroupBox2, 8, 54, QStringLiteral("Address"));
    SendAddressEdit = MakeEdit(GroupBox2, QRect(53, 52, 180, 21), QStringLiteral("/test"));
    Label4 = MakeLabel(GroupBox2, 240, 54, QStringLiteral("Arguments"));
    SendArgumentsEdit = MakeEdit(GroupBox2, QRect(300, 52, 90, 21), QStringLiteral("foo bar"));
    SendButton = MakeButton(GroupBox2, QRect(415, 49, 75, 25), QStringLiteral("Send"));
    Label5 = MakeFixedLabel(GroupBox2, QRect(3, 78, 487, 23));
    Label6 = MakeFixedLabel(GroupBox1, QRect(8, 77, 482, 23));
    Label7 = MakeLabel(GroupBox2, 25, 22, QStringLiteral("Host"));
    Edit1 = MakeEdit(GroupBox2, QRect(53, 19, 121, 21), QStringLiteral("localhost"));
    Label8 = MakeLabel(GroupBox2, 195, 22, QStringLiteral("Port"));
    Edit2 = MakePortEdit(GroupBox2, QRect(221, 19, 60, 21), QStringLiteral("5555"), DigitsOnly);
    Edit3 = MakePortEdit(GroupBox1, QRect(221, 15, 60, 21), QStringLiteral("4444"), DigitsOnly);
    Label9 = MakeLabel(GroupBox1, 195, 18, QStringLiteral("Port"));

    Panel1 = new Platform::TPanel(GroupBox1);
    Panel1->setGeometry(296, 14, 25, 25);
    Panel1->SetColor(Platform::clBtnShadow());
    Panel1->setVisible(false);  // never shown

    Button1 = MakeButton(GroupBox1, QRect(336, 15, 73, 25), QStringLiteral("Change"));
    Button1->setToolTip(QStringLiteral("Change server port number"));

    IdAntiFreeze1 = new Platform::TIdAntiFreeze(this);

    NameComponents();

    // Tab order: the server group first, although it lies below the client
    // group; the chain closes from Edit2 back to ReceiveAddressEdit.
    QWidget* const TabChain[] = {ReceiveAddressEdit, ReceiveArgumentsEdit, Edit3, Button1, SendAddressEdit,
                                 SendArgumentsEdit,  SendButton,           Edit1, Edit2};
    for (std::size_t I = 0; I + 1 < std::size(TabChain); ++I) setTabOrder(TabChain[I], TabChain[I + 1]);
    ReceiveAddressEdit->setFocus();
}

void TForm1::NameComponents() {
    // Every component is found by its field name (tests, failure messages,
    // style sheets); every widget tells accessibility tools what it is.
    const struct {
        QObject* Component;
        const char* Field;
        const char* Accessible;  // nullptr for the components that are no widgets
    } Names[] = {
        {FUDPClient, "FUDPClient", nullptr},
        {FUDPServer, "FUDPServer", nullptr},
        {IdAntiFreeze1, "IdAntiFreeze1", nullptr},
        {GroupBox1, "GroupBox1", "Server"},
        {GroupBox2, "GroupBox2", "Client"},
        {Label1, "Label1", "Server address label"},
        {ReceiveAddressEdit, "ReceiveAddressEdit", "Server address"},
        {Label2, "Label2", "Server arguments label"},
        {ReceiveArgumentsEdit, "ReceiveArgumentsEdit", "Last received argument"},
        {Label3, "Label3", "Client address label"},
        {SendAddressEdit, "SendAddressEdit", "Client address"},
        {Label4, "Label4", "Client argument label"},
        {SendArgumentsEdit, "SendArgumentsEdit", "Client argument"},
        {SendButton, "SendButton", "Send"},
        {Label5, "Label5", "Reply"},
        {Label6, "Label6", "Received arguments"},
        {Label7, "Label7", "Client host label"},
        {Edit1, "Edit1", "Client host"},
        {Label8, "Label8", "Client port label"},
        {Edit2, "Edit2", "Client port"},
        {Edit3, "Edit3", "Server port"},
        {Label9, "Label9", "Server port label"},
        {Panel1, "Panel1", "Server status"},
        {Button1, "Button1", "Change server port"},
    };
    setObjectName(QStringLiteral("Form1"));
    for (const auto& Name : Names) {
        Name.Component->setObjectName(QLatin1String(Name.Field));
        if (Name.Accessible) static_cast<QWidget*>(Name.Component)->setAccessibleName(QLatin1String(Name.Accessible));
    }
}

void TForm1::ConnectEvents() {
    auto& App = Platform::Application();
    connect(SendButton, &QPushButton::clicked, this,
            [this, &App] { App.RunHandler([this] { SendButtonClick(SendButton); }); });
    connect(Button1, &QPushButton::clicked, this, [this, &App] { App.RunHandler([this] { Button1Click(Button1); }); });
    connect(Label5, &Platform::TLabel::Clicked, this,
            [this, &App] { App.RunHandler([this] { Label5Click(Label5); }); });
    FUDPServer->OnUDPRead = [this](const Platform::TIdBytes& AData, const Platform::TIdSocketHandle& ABinding) {
        Platform::TApplication::RunSilently([&] { FUDPServerUDPRead(AData, ABinding); });
    };
    FUDPServer->OnStatus = [this, &App](QObject* ASender, int AStatus, const QString& AStatusText) {
        App.RunHandler([&] { FUDPServerStatus(ASender, AStatus, AStatusText); });
    };
}

void TForm1::closeEvent(QCloseEvent* Event) {
    bool CanClose = true;
    const bool Completed = Platform::Application().RunHandler([&] { FormCloseQuery(this, CanClose); });
    if (Completed && CanClose)
        Event->accept();
    else
        Event->ignore();
}

void TForm1::SendButtonClick(QObject* /*Sender*/) {
    Label5->SetCaption(QString());
    // Closes the socket of an earlier click, and with it a reply wait that
    // may still be pending: that wait ends without calling its handlers, so
    // every click sends from a new socket and shows only its own result.
    FUDPClient->SetActive(false);
    FUDPClient->SetHost(Edit1->text());
    FUDPClient->SetPort(OSCUtils::StrToInt(Edit2->text().toStdU16String()));  // keeps the low 16 bits
    GroupBox2->setTitle(QStringLiteral("OSC Client - ") + Edit2->text());

    Platform::TIdBytes Bytes;
    {
        // The bundle owns the message once it is added; both are released
        // here, before anything is sent, whatever fails.
        const auto Bundle = std::make_unique<OSCUtils::TOSCBundle>();
        auto Message = std::make_unique<OSCUtils::TOSCMessage>(SendAddressEdit->text().toStdU16String());
        Message->AddString(SendArgumentsEdit->text().toStdU16String());
        Bundle->Add(std::move(Message));
        Bytes = Bundle->ToOSCBytes();
    }
    FUDPClient->SendBuffer(Bytes);

    // The reply wait runs on the event loop, so the window stays responsive
    // and the server's datagrams are shown meanwhile. Exactly one of the two
    // handlers runs, on this thread, unless the wait is abandoned first: by
    // the next click, by the close (both stop the client) or by destroying
    // the window with its client. Neither handler can therefore meet a
    // closed socket or a destroyed window.
    FUDPClient->ReceiveStringAsync(
        FUDPClient->ReceiveTimeout(),
        [this](const QString& Reply) {
            if (!Reply.isEmpty())
                Label5->SetCaption(QStringLiteral("Rcvd: ") + Reply);
            else
                Label5->SetCaption(QStringLiteral("No response received after ") +
                                   QString::number(FUDPClient->ReceiveTimeout()) + QStringLiteral(" millseconds."));
        },
        [](const std::exception& E) { Platform::Application().HandleException(E); });
}

void TForm1::FUDPServerUDPRead(const Platform::TIdBytes& AData, const Platform::TIdSocketHandle& /*ABinding*/) {
    // Emptied for every datagram, so a datagram that matches nothing or
    // cannot be read (an error ends this handler silently) leaves it empty.
    Label6->SetCaption(QString());
    // Read where it stands, through views that copy nothing; a datagram
    // whose bundles are malformed is refused whole.
    const OSCUtils::TOSCPacketView Packet(AData);
    // The typed address is matched literally against the received patterns;
    // only the first matching message of the datagram (depth-first, in wire
    // order) is shown.
    const std::u16string Address = ReceiveAddressEdit->text().toStdU16String();
    OSCUtils::TOSCPacketWalker Walk(Packet);
    bool Found = false;
    while (!Found && Walk.Next()) Found = Walk.IsMessage() && Walk.Message().Matches(Address);
    if (!Found) return;
    // Every tag of the message in order, each argument shown by its own tag;
    // a message whose arguments cannot be read shows nothing.
    const OSCUtils::TOSCArguments Arguments = Walk.Message().Arguments();
    const char16_t DecimalSeparator = Platform::SystemDecimalSeparator();
    // The edit shows each argument's text in turn, so the last one stays;
    // the label shows them all, each followed by "|". Nothing can look at
    // the controls in between, so each is written once, at the end: a
    // message can carry well over a thousand arguments.
    QString Last;
    QString Shown;
    for (const OSCUtils::TOSCArgument& Argument : Arguments) {
        Last = QString::fromStdU16String(OSCFormat::ArgumentText(Argument, DecimalSeparator));
        Shown += Last;
        Shown += u'|';
    }
    ReceiveArgumentsEdit->setText(Last);
    Label6->SetCaption(Shown);
}

void TForm1::Label5Click(QObject* /*Sender*/) { Label5->SetCaption(QString()); }

void TForm1::FormCreate(QObject* /*Sender*/) {
    {
        // Released before any field or component activity is touched.
        const auto Settings = std::make_unique<Platform::TIniFile>(Platform::SettingsFilePath());
        SetTop(Settings->ReadInteger(kSettingsSection, QStringLiteral("Top"), Top()));
        SetLeft(Settings->ReadInteger(kSettingsSection, QStringLiteral("Left"), Left()));
        FUDPClient->SetPort(Settings->ReadInteger(kSettingsSection, QStringLiteral("CPort"), kDefaultClientPort));
        FUDPClient->SetHost(
            Settings->ReadString(kSettingsSection, QStringLiteral("CHost"), QStringLiteral("localhost")));
        FUDPServer->SetDefaultPort(
            Settings->ReadInteger(kSettingsSection, QStringLiteral("SPort"), kDefaultServerPort));
    }
    Edit3->setText(QString::number(FUDPServer->DefaultPort()));
    Edit2->setText(QString::number(FUDPClient->Port()));
    Edit1->setText(FUDPClient->Host());
    GroupBox1->setTitle(QStringLiteral("OSC Server - ") + Edit3->text());
    GroupBox2->setTitle(QStringLiteral("OSC Client - ") + Edit2->text());
    // Last, so that no datagram meets fields that are not filled yet.
    FUDPServer->SetActive(true);
}

void TForm1::FormCloseQuery(QObject* /*Sender*/, bool& /*CanClose*/) {
    {
        // A refused write ends the handler here: nothing further is written
        // and client and server keep running.
        const auto Settings = std::make_unique<Platform::TIniFile>(Platform::SettingsFilePath());
        Settings->WriteInteger(kSettingsSection, QStringLiteral("Top"), Top());
        Settings->WriteInteger(kSettingsSection, QStringLiteral("Left"), Left());
        Settings->WriteInteger(kSettingsSection, QStringLiteral("CPort"), FUDPClient->Port());
        Settings->WriteString(kSettingsSection, QStringLiteral("CHost"), FUDPClient->Host());
        Settings->WriteInteger(kSettingsSection, QStringLiteral("SPort"), FUDPServer->DefaultPort());
    }
    FUDPClient->SetActive(false);
    FUDPServer->SetActive(false);
}

void TForm1::FUDPServerStatus(QObject* /*ASender*/, int /*AStatus*/, const QString& AStatusText) {
    Panel1->SetColor(AStatusText == QLatin1String("connected") ? Platform::clLime() : Platform::clBtnShadow());
}

void TForm1::Button1Click(QObject* /*Sender*/) {
    // Stopped first: a text that is no number, or a port that cannot be
    // bound, leaves the server stopped until the next successful Change.
    FUDPServer->SetActive(false);
    const std::int32_t Port = OSCUtils::StrToInt(Edit3->text().toStdU16String());
    FUDPServer->SetDefaultPort(Port);  // keeps the low 16 bits: 70000 is 4464
    FUDPServer->SetActive(true);
}
