// The window's design: every control's kind, group, place, size, text and
// settings; tab order; the port fields' typing rules; the hidden panel; the
// result label's click; tooltips; the fixed frame; the error display.
#include "form_fixture.h"
#include "TestNames.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <stdexcept>

namespace {

// Settings for the design tests: the server listens on a system-chosen port.
const QByteArray DesignSettings("[Settings]\nSPort=0\n");

// Chooses the branch of the switch in ControlDesignTest, and so which class and settings are
// expected. Label sizes itself to its caption, FixedLabel keeps its Bounds whatever the text, and
// PortEdit gets the checks of Edit with a different alignment and length limit.
enum class TKind { Label, FixedLabel, Edit, PortEdit, Button, Panel };
enum class TGroup { Client, Server };

// One row of the design table. Name does triple duty: it is the test case's name, the expected
// objectName and the key for findChild, so it must be a valid test name and appear once in the
// table.
struct TControlCase {
    const char* Name;
    // A function rather than a widget pointer, because the table is built before any form exists;
    // each test calls it on the form that its own SetUp made.
    QWidget* (*Get)(TForm1&);
    TKind Kind;
    TGroup Group;
    // Relative to the group box, not to the window. For a Label only the position is exact, since
    // its size depends on the font that is installed.
    QRect Bounds;            // design place and size
    const char* Text;        // after start-up with DesignSettings
    const char* Accessible;  // what accessibility tools call it
};

// Fills the first two members of a row from one field name: CONTROL(Edit1) becomes "Edit1" and a
// function returning F.Edit1. The lambda captures nothing, which is what lets it convert to the
// plain function pointer in Get.
#define CONTROL(Field) #Field, [](TForm1 & F) -> QWidget* { return F.Field; }

// Nineteen rows: nine labels, seven edits, two buttons and one panel, the same totals that
// NoControlIsCreatedAtRunTime counts. A new control of these kinds needs a row here and a new
// number there.
const TControlCase ControlCases[] = {
    // Client group.
    {CONTROL(Label7), TKind::Label, TGroup::Client, {25, 22, 22, 13}, "Host", "Client host label"},
    {CONTROL(Edit1), TKind::Edit, TGroup::Client, {53, 19, 121, 21}, "localhost", "Client host"},
    {CONTROL(Label8), TKind::Label, TGroup::Client, {195, 22, 20, 13}, "Port", "Client port label"},
    {CONTROL(Edit2), TKind::PortEdit, TGroup::Client, {221, 19, 60, 21}, "50550", "Client port"},
    {CONTROL(Label3), TKind::Label, TGroup::Client, {8, 54, 39, 13}, "Address", "Client address label"},
    {CONTROL(SendAddressEdit), TKind::Edit, TGroup::Client, {53, 52, 180, 21}, "/test", "Client address"},
    {CONTROL(Label4), TKind::Label, TGroup::Client, {240, 54, 52, 13}, "Arguments", "Client argument label"},
    {CONTROL(SendArgumentsEdit), TKind::Edit, TGroup::Client, {300, 52, 90, 21}, "foo bar", "Client argument"},
    {CONTROL(SendButton), TKind::Button, TGroup::Client, {415, 49, 75, 25}, "Send", "Send"},
    {CONTROL(Label5), TKind::FixedLabel, TGroup::Client, {3, 78, 487, 23}, "", "Reply"},
    // Server group.
    {CONTROL(Label9), TKind::Label, TGroup::Server, {195, 18, 20, 13}, "Port", "Server port label"},
    {CONTROL(Edit3), TKind::PortEdit, TGroup::Server, {221, 15, 60, 21}, "0", "Server port"},
    {CONTROL(Panel1), TKind::Panel, TGroup::Server, {296, 14, 25, 25}, "", "Server status"},
    {CONTROL(Button1), TKind::Button, TGroup::Server, {336, 15, 73, 25}, "Change", "Change server port"},
    {CONTROL(Label1), TKind::Label, TGroup::Server, {8, 52, 39, 13}, "Address", "Server address label"},
    {CONTROL(ReceiveAddressEdit), TKind::Edit, TGroup::Server, {53, 50, 121, 21}, "/test", "Server address"},
    {CONTROL(Label2), TKind::Label, TGroup::Server, {180, 52, 52, 13}, "Arguments", "Server arguments label"},
    {CONTROL(ReceiveArgumentsEdit), TKind::Edit, TGroup::Server, {238, 50, 252, 21}, "", "Last received argument"},
    {CONTROL(Label6), TKind::FixedLabel, TGroup::Server, {8, 77, 482, 23}, "", "Received arguments"},
};

#undef CONTROL

// Test names in reports show the case, not its bytes.
void PrintTo(const TControlCase& C, std::ostream* Out) { *Out << C.Name; }

// Gives each test a newly created form that has started up with DesignSettings, so a test may
// change captions, colours and fields without putting them back.
class DesignTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        CreateForm(DesignSettings);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so a start-up
        // error is reported once, with its text, and not as a series of wrong captions and states.
        ASSERT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
    }
};

class ControlDesignTest : public DesignTest, public ::testing::WithParamInterface<TControlCase> {};

// The checks common to all controls come first, then the switch adds those of the kind. The
// qobject_cast in each branch also proves the widget's class, and its ASSERT ends the test before
// a null pointer could be used.
TEST_P(ControlDesignTest, KindGroupPlaceSizeTextAndSettings) {
    const TControlCase& C = GetParam();
    QWidget* W = C.Get(*Form);
    ASSERT_NE(W, nullptr);
    // The numbers run against the layout: GroupBox2 is the client group at the top, GroupBox1 the
    // server group below it.
    QGroupBox* ExpectedParent = C.Group == TGroup::Client ? Form->GroupBox2 : Form->GroupBox1;
    EXPECT_EQ(W->parentWidget(), ExpectedParent);
    EXPECT_EQ(W->pos(), C.Bounds.topLeft());
    EXPECT_EQ(W->font(), Form->font()) << "every control uses the window's font";
    EXPECT_EQ(W->objectName(), QString::fromUtf8(C.Name)) << "found by its field name";
    EXPECT_EQ(W->accessibleName(), QString::fromUtf8(C.Accessible));
    // Looks the name up from the window, so it also fails if another widget with the same name is
    // found before this one.
    EXPECT_EQ(Form->findChild<QWidget*>(QString::fromUtf8(C.Name)), W);

    switch (C.Kind) {
        case TKind::Label: {
            auto* L = qobject_cast<Platform::TLabel*>(W);
            ASSERT_NE(L, nullptr);
            EXPECT_EQ(L->text(), QString::fromUtf8(C.Text));
            EXPECT_TRUE(L->AutoSize());
            EXPECT_EQ(L->size(), L->sizeHint()) << "sized to its caption";
            EXPECT_EQ(L->focusPolicy(), Qt::NoFocus);
            // QFontInfo tells which font is really in use, while font() only repeats the one asked
            // for. Where Tahoma is replaced by another font the caption widths differ, so the
            // design size is compared only when the real one is there. Label7, 22 wide, may then
            // be 19 to 25.
            if (QFontInfo(L->font()).family() == QLatin1String("Tahoma")) {
                // With the design font the caption takes about its design size.
                EXPECT_NEAR(L->width(), C.Bounds.width(), 3);
                EXPECT_NEAR(L->height(), C.Bounds.height(), 2);
            }
            break;
        }
        case TKind::FixedLabel: {
            auto* L = qobject_cast<Platform::TLabel*>(W);
            ASSERT_NE(L, nullptr);
            EXPECT_EQ(L->text(), QString::fromUtf8(C.Text));
            EXPECT_FALSE(L->AutoSize());
            EXPECT_FALSE(L->wordWrap());
            // Plain text keeps markup in a caption from being interpreted: the "<b>tail</b>" set
            // below stays literal characters.
            EXPECT_EQ(L->textFormat(), Qt::PlainText);
            EXPECT_EQ(L->size(), C.Bounds.size());
            // A long caption is cut at the edge, not wrapped, and the label
            // keeps its size.
            L->SetCaption(QString(600, u'W') + QStringLiteral(" <b>tail</b>"));
            // Compares place and size together; 600 letters are far wider than either fixed label,
            // so a label that followed its text would show it here.
            EXPECT_EQ(L->geometry(), C.Bounds);
            // Goes through QLabel's own setText instead of SetCaption, and with a line break, so
            // that neither the other way in nor a second line can make the label grow.
            L->setText(QStringLiteral("a\nb"));
            EXPECT_EQ(L->geometry(), C.Bounds);
            break;
        }
        case TKind::Edit:
        case TKind::PortEdit: {
            auto* E = qobject_cast<QLineEdit*>(W);
            ASSERT_NE(E, nullptr);
            EXPECT_EQ(E->text(), QString::fromUtf8(C.Text));
            EXPECT_EQ(E->size(), C.Bounds.size());
            if (C.Kind == TKind::PortEdit) {
                // The mask drops the vertical flag, which a QLineEdit's alignment also carries;
                // without it the comparison with AlignHCenter alone would fail.
                EXPECT_EQ(E->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
                // Five characters are enough for the highest port, 65535.
                EXPECT_EQ(E->maxLength(), 5);
            } else {
                EXPECT_EQ(E->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
                // Only rules out the port limit; the actual length allowed in the other fields is
                // left open.
                EXPECT_GT(E->maxLength(), 5);
            }
            break;
        }
        case TKind::Button: {
            auto* B = qobject_cast<QPushButton*>(W);
            ASSERT_NE(B, nullptr);
            EXPECT_EQ(B->text(), QString::fromUtf8(C.Text));
            EXPECT_EQ(B->size(), C.Bounds.size());
            EXPECT_FALSE(B->isDefault());
            break;
        }
        case TKind::Panel: {
            auto* P = qobject_cast<Platform::TPanel*>(W);
            ASSERT_NE(P, nullptr);
            EXPECT_EQ(P->size(), C.Bounds.size());
            EXPECT_EQ(P->Color(), Platform::clBtnShadow());
            // Without this flag Qt would not paint a child widget's own background, and the colour
            // would be set but not seen.
            EXPECT_TRUE(P->autoFillBackground());
            break;
        }
    }
}

// The cases are listed by field name, for example
// Controls/ControlDesignTest.KindGroupPlaceSizeTextAndSettings/Label7.
INSTANTIATE_TEST_SUITE_P(Controls, ControlDesignTest, ::testing::ValuesIn(ControlCases), testnames::TCaseName());

// Covers the objects that have no row in ControlCases: the window, the group boxes and the
// non-visual components.
TEST_F(DesignTest, GroupsAndComponentsAreNamed) {
    EXPECT_EQ(Form->objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(Form->GroupBox1->objectName(), QStringLiteral("GroupBox1"));
    EXPECT_EQ(Form->GroupBox1->accessibleName(), QStringLiteral("Server"));
    EXPECT_EQ(Form->GroupBox2->objectName(), QStringLiteral("GroupBox2"));
    EXPECT_EQ(Form->GroupBox2->accessibleName(), QStringLiteral("Client"));
    EXPECT_EQ(Form->FUDPClient->objectName(), QStringLiteral("FUDPClient"));
    EXPECT_EQ(Form->FUDPServer->objectName(), QStringLiteral("FUDPServer"));
    EXPECT_EQ(Form->IdAntiFreeze1->objectName(), QStringLiteral("IdAntiFreeze1"));
}

TEST_F(DesignTest, WindowCaptionFrameSizeAndFont) {
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("OSC Test - /test"));
    EXPECT_EQ(Form->size(), QSize(497, 219));
    // Minimum and maximum equal to the size are what fix the frame; the maximize button is still
    // expected among the window flags below.
    EXPECT_EQ(Form->minimumSize(), QSize(497, 219)) << "cannot be made smaller by dragging";
    EXPECT_EQ(Form->maximumSize(), QSize(497, 219)) << "cannot be made larger by dragging";
    const Qt::WindowFlags Flags = Form->windowFlags();
    EXPECT_TRUE(Flags.testFlag(Qt::Window));
    EXPECT_TRUE(Flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(Flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(Flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(Flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(Form->font().family(), QStringLiteral("Tahoma"));
    // pixelSize() returns -1 for a font set in points, so this also checks that the size was given
    // in pixels and does not vary with the screen's resolution.
    EXPECT_EQ(Form->font().pixelSize(), 11);
}

// The two boxes share the full width of 497 and their heights add up to the window's: 113 + 106 =
// 219, with the second starting at 113, so there is neither gap nor overlap.
TEST_F(DesignTest, GroupBoxesFillTheClientArea) {
    EXPECT_EQ(Form->GroupBox2->geometry(), QRect(0, 0, 497, 113));
    EXPECT_EQ(Form->GroupBox1->geometry(), QRect(0, 113, 497, 106));
    EXPECT_EQ(Form->GroupBox2->parentWidget(), Form.get());
    EXPECT_EQ(Form->GroupBox1->parentWidget(), Form.get());
    // The titles end in the ports shown in the port fields: 50550 in Edit2, and 0 in Edit3, the
    // configured value and not the port the system chose.
    EXPECT_EQ(Form->GroupBox2->title(), QStringLiteral("OSC Client - 50550"));
    EXPECT_EQ(Form->GroupBox1->title(), QStringLiteral("OSC Server - 0"));
}

TEST_F(DesignTest, NonVisualComponents) {
    ASSERT_NE(Form->FUDPClient, nullptr);
    ASSERT_NE(Form->FUDPServer, nullptr);
    ASSERT_NE(Form->IdAntiFreeze1, nullptr);
    // As children of the form these objects are deleted along with it, by Qt's parent ownership.
    EXPECT_EQ(Form->FUDPClient->parent(), Form.get());
    EXPECT_EQ(Form->FUDPServer->parent(), Form.get());
    EXPECT_EQ(Form->IdAntiFreeze1->parent(), Form.get());
    EXPECT_EQ(Form->FUDPClient->ReceiveTimeout(), 1000);
    EXPECT_FALSE(Form->FUDPClient->Active());
    EXPECT_TRUE(Form->FUDPServer->Active()) << "started by FormCreate";
    EXPECT_TRUE(Form->IdAntiFreeze1->Active());
    EXPECT_EQ(Form->IdAntiFreeze1->IdleTimeOut(), 250);
    EXPECT_EQ(Form->findChildren<Platform::TIdAntiFreeze*>().size(), 1);
}

TEST_F(DesignTest, TabCyclesServerGroupFirstAndSkipsThePanel) {
    Form->show();
    // focusWidget() is null while the application has no active window, and the key clicks below
    // are sent to whatever it returns, so the window must be active first.
    QApplication::setActiveWindow(Form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    EXPECT_EQ(QApplication::focusWidget(), Form->ReceiveAddressEdit) << "first control has the focus";

    // The nine stops, seven edits and two buttons, followed by the first one again. Starting from
    // ReceiveAddressEdit, the last two entries prove that the cycle closes.
    const QWidget* Expected[] = {
        Form->ReceiveArgumentsEdit, Form->Edit3, Form->Button1, Form->SendAddressEdit,    Form->SendArgumentsEdit,
        Form->SendButton,           Form->Edit1, Form->Edit2,   Form->ReceiveAddressEdit, Form->ReceiveArgumentsEdit};
    for (const QWidget* Next : Expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Fatal on purpose: each step starts where the last one ended, so after one wrong stop the
        // later comparisons would say nothing.
        ASSERT_EQ(QApplication::focusWidget(), Next)
            << "focus on " << QApplication::focusWidget()->objectName().toStdString();
    }
    // Backwards the same cycle: from ReceiveArgumentsEdit to Edit2.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    // The first Backtab returns to ReceiveAddressEdit, this one wraps backwards past the start of
    // the cycle to Edit2.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), Form->Edit2);
}

struct TTypingCase {
    const char* Name;
    const char* Typed;
    const char* Shown;
};

// Refused characters are dropped one by one while the rest go in: "-4 4+" loses the sign, the
// blank and the plus and leaves "44". The limit is on digits and length, not on value, so 70000
// stays although no port is that high.
const TTypingCase TypingCases[] = {
    {"Digits", "8080", "8080"},
    {"LettersRefused", "1a2b3", "123"},
    {"SignsAndBlanksRefused", "-4 4+", "44"},
    {"StopsAtFive", "1234567", "12345"},
    {"AboveThePortRange", "70000", "70000"},
    {"NothingButLetters", "abc", ""},
};

void PrintTo(const TTypingCase& C, std::ostream* Out) { *Out << C.Name; }

class PortTypingTest : public DesignTest, public ::testing::WithParamInterface<TTypingCase> {};

// Types the same keys into both port fields and then into Edit1, which must show them unchanged;
// that proves the keys arrived and that the refusal belongs to the port fields.
TEST_P(PortTypingTest, OnlyDigitsUpToFive) {
    const TTypingCase& C = GetParam();
    for (QLineEdit* Edit : {Form->Edit2, Form->Edit3}) {
        // Needed before typing: Edit2 starts with "50550", already five characters, and would take
        // no more.
        Edit->clear();
        QTest::keyClicks(Edit, QString::fromUtf8(C.Typed));
        EXPECT_EQ(Edit->text(), QString::fromUtf8(C.Shown)) << Edit->objectName().toStdString();
    }
    // The other fields take any text.
    Form->Edit1->clear();
    QTest::keyClicks(Form->Edit1, QString::fromUtf8(C.Typed));
    EXPECT_EQ(Form->Edit1->text(), QString::fromUtf8(C.Typed));
}

INSTANTIATE_TEST_SUITE_P(Typing, PortTypingTest, ::testing::ValuesIn(TypingCases), testnames::TCaseName());

// Guards against a digit filter that also swallows editing keys. From "123", Backspace at the end
// leaves "12", then Home and Delete leave "2".
TEST_F(DesignTest, PortFieldsKeepEditingKeysAndPaste) {
    Form->Edit2->setText(QStringLiteral("123"));
    Form->Edit2->setCursorPosition(3);
    QTest::keyClick(Form->Edit2, Qt::Key_Backspace);
    EXPECT_EQ(Form->Edit2->text(), QStringLiteral("12"));
    QTest::keyClick(Form->Edit2, Qt::Key_Home);
    QTest::keyClick(Form->Edit2, Qt::Key_Delete);
    EXPECT_EQ(Form->Edit2->text(), QStringLiteral("2"));

    // Pasting is not typing: non-digit text can still be pasted (the port
    // conversion reports it when it is used).
    QClipboard* Clipboard = QApplication::clipboard();
    Clipboard->setText(QStringLiteral("x9"));
    // Reads the text back because a platform may offer no working clipboard; the test then counts
    // as skipped, but the key checks above have already run.
    if (Clipboard->text() != QStringLiteral("x9")) GTEST_SKIP() << "no clipboard on this platform";
    Form->Edit3->clear();
    QTest::keyClick(Form->Edit3, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Form->Edit3->text(), QStringLiteral("x9"));
}

// A child of a window that is not shown is never visible, so the form is shown first to give the
// check meaning. isVisibleTo() then tells that the panel itself is hidden, whatever the state of
// the window.
TEST_F(DesignTest, PanelStaysHiddenWhateverItsColour) {
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    EXPECT_FALSE(Form->Panel1->isVisible());
    EXPECT_FALSE(Form->Panel1->isVisibleTo(Form.get()));
    // "connected" is the text that turns the panel lime, the likeliest moment for it to appear.
    Form->FUDPServerStatus(Form->FUDPServer, 0, QStringLiteral("connected"));
    EXPECT_FALSE(Form->Panel1->isVisible());
}

struct TStatusCase {
    const char* Text;
    bool Lime;
};

// Only the exact text "connected" gives lime; another case, a full stop or a blank at either end
// gives the shadow colour, just like "disconnected".
const TStatusCase StatusCases[] = {
    {"connected", true},   {"Connected.", false}, {"Connected", false},    {"connected ", false},
    {" connected", false}, {"", false},           {"disconnected", false},
};

TEST_F(DesignTest, StatusColoursThePanel) {
    for (const TStatusCase& C : StatusCases) {
        // Start from the other colour so that every case must set its own.
        Form->Panel1->SetColor(C.Lime ? Platform::clBtnShadow() : Platform::clLime());
        // Raised through the server's event and not by calling the form's handler, so the test
        // also fails if the two are not connected.
        Form->FUDPServer->OnStatus(Form->FUDPServer, 0, QString::fromUtf8(C.Text));
        EXPECT_EQ(Form->Panel1->Color(), C.Lime ? Platform::clLime() : Platform::clBtnShadow()) << '"' << C.Text << '"';
        // Color() is what the panel reports, the palette's Window colour is what gets painted; the
        // two must not drift apart.
        EXPECT_EQ(Form->Panel1->palette().color(QPalette::Window), Form->Panel1->Color());
    }
    EXPECT_EQ(Platform::clLime(), QColor(0x00, 0xFF, 0x00));
    EXPECT_TRUE(Errors.isEmpty());
}

struct TClickCase {
    const char* Name;
    QPoint Press;
    QPoint Release;
    bool Clears;
};

// Points are relative to Label5, which is 487 by 23. So (480, 20) is still inside, near the far
// corner, while (600, 10) lies beyond the right edge and the release there must not count as a
// click.
const TClickCase ClickCases[] = {
    {"ClickInside", {10, 10}, {10, 10}, true},
    {"ClickAtTheFarEnd", {480, 20}, {480, 20}, true},
    {"ReleasedOutside", {10, 10}, {600, 10}, false},
};

TEST_F(DesignTest, ClickingTheResultLabelEmptiesIt) {
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    for (const TClickCase& C : ClickCases) {
        // Set again in every round, since a case that clears the label would leave nothing for the
        // next one to clear.
        Form->Label5->SetCaption(QStringLiteral("Rcvd: ok"));
        Form->Label6->SetCaption(QStringLiteral("abc|"));
        QTest::mousePress(Form->Label5, Qt::LeftButton, {}, C.Press);
        QTest::mouseRelease(Form->Label5, Qt::LeftButton, {}, C.Release);
        EXPECT_EQ(Form->Label5->text().isEmpty(), C.Clears) << C.Name;
        EXPECT_EQ(Form->Label6->text(), QStringLiteral("abc|")) << "nothing else changes";
        EXPECT_EQ(Form->Label5->geometry(), QRect(3, 78, 487, 23));
    }
    // A click on the empty label changes nothing.
    Form->Label5->SetCaption(QString());
    QTest::mouseClick(Form->Label5, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(Form->Label5->text().isEmpty());
    // Another button does not click.
    Form->Label5->SetCaption(QStringLiteral("x"));
    QTest::mouseClick(Form->Label5, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(Form->Label5->text(), QStringLiteral("x"));
    EXPECT_TRUE(Errors.isEmpty());
}

TEST_F(DesignTest, OnlyTheChangeButtonHasATooltip) {
    EXPECT_EQ(Form->Button1->toolTip(), QStringLiteral("Change server port number"));
    EXPECT_TRUE(Form->toolTip().isEmpty());
    for (const QWidget* W : Form->findChildren<QWidget*>()) {
        if (W == Form->Button1) continue;
        // Names the class because the search also reaches widgets that Qt creates inside others,
        // which need not have an object name.
        EXPECT_TRUE(W->toolTip().isEmpty()) << W->metaObject()->className();
    }
}

// Counts over the whole window after start-up, so a control that is in no table row still shows up
// as a wrong total.
TEST_F(DesignTest, NoControlIsCreatedAtRunTime) {
    // Two group boxes, nine labels, seven edits, two buttons, one panel.
    EXPECT_EQ(Form->findChildren<QGroupBox*>().size(), 2);
    EXPECT_EQ(Form->findChildren<Platform::TLabel*>().size(), 9);
    EXPECT_EQ(Form->findChildren<QLineEdit*>(QString(), Qt::FindChildrenRecursively).size(), 7);
    EXPECT_EQ(Form->findChildren<QPushButton*>().size(), 2);
    EXPECT_EQ(Form->findChildren<Platform::TPanel*>().size(), 1);
}

// The default error display.

struct TDisplayCase {
    const char* Message;
    const char* Shown;
};

// The last character decides: a full stop is added if its code is above 0x2E, that of '.'. So '/'
// (0x2F) and '7' (0x37) get one, '-' (0x2D) and ')' (0x29) do not, and neither does '.' itself. An
// empty message stays empty.
const TDisplayCase DisplayCases[] = {
    {"abc", "abc."},
    {"x.", "x."},
    {"7", "7."},     // '7' lies above '.'
    {"(x)", "(x)"},  // ')' lies below '.'
    {"a-", "a-"},    // '-' lies just below '.'
    {"a/", "a/."},   // '/' lies just above '.'
    {"", ""},
    {"Fehler \xC3\xBC", "Fehler \xC3\xBC."},
    {"Could not bind socket. Address and port are already in use.",
     "Could not bind socket. Address and port are already in use."},
    {"'' is not a valid integer value", "'' is not a valid integer value."},
};

TEST(ErrorDisplay, AppendsAFullStopAboveTheFullStop) {
    for (const TDisplayCase& C : DisplayCases)
        EXPECT_EQ(Platform::ExceptionDisplayText(QString::fromUtf8(C.Message)), QString::fromUtf8(C.Shown))
            << '"' << C.Message << '"';
}

TEST(ErrorDisplay, HandlerErrorsReachTheHookAndTheProgramGoesOn) {
    QStringList Shown;
    // The hook refers to the local Shown, so it must be removed before the test returns. The
    // checks up to that point are EXPECTs, which do not leave the function early, so the removal
    // at the end is reached.
    Platform::Application().SetShowExceptionHook([&](const QString& Text) { Shown.append(Text); });
    auto& App = Platform::Application();
    bool After = false;
    EXPECT_TRUE(App.RunHandler([] {}));
    EXPECT_FALSE(App.RunHandler([&] {
        throw std::runtime_error("Socket Error # 11001\nHost not found");
        After = true;
    }));
    // Something thrown that is not a std::exception has no message to show; the fixed text
    // "Unknown error." appears instead.
    EXPECT_FALSE(App.RunHandler([] { throw 42; }));
    EXPECT_FALSE(After);
    // Exactly two entries: the handler that succeeded added none, and the first text has received
    // its full stop from the display rule.
    EXPECT_EQ(Shown,
              QStringList({QStringLiteral("Socket Error # 11001\nHost not found."), QStringLiteral("Unknown error.")}));
    EXPECT_TRUE(Platform::TApplication::RunSilently([] {}));
    EXPECT_FALSE(Platform::TApplication::RunSilently([] { throw std::runtime_error("dropped"); }));
    EXPECT_EQ(Shown.size(), 2) << "silent errors are never shown";
    Platform::Application().SetShowExceptionHook(nullptr);
}

TEST(ErrorDisplay, WithoutAHookNoBoxWaitsOnAHeadlessPlatform) {
    // The result depends on the platform plugin, so the test insists on "offscreen" and stops at
    // once on a desktop one.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    Platform::Application().SetShowExceptionHook(nullptr);
    // Should a box open anyway, close it, so that the test fails instead of
    // waiting for ever.
    bool SawModal = false;
    // Fires only while an event loop runs. A modal box would run its own loop inside
    // ShowException, and there the timer finds and closes it; if no box opens, the call returns
    // and the timer is stopped unused.
    QTimer Guard;
    QObject::connect(&Guard, &QTimer::timeout, [&] {
        if (QWidget* Modal = QApplication::activeModalWidget()) {
            SawModal = true;
            Modal->close();
        }
    });
    Guard.start(50);
    Platform::Application().ShowException(QStringLiteral("headless"));
    Guard.stop();
    EXPECT_FALSE(SawModal);
}

TEST(ErrorDisplay, TitleIsTheApplicationsName) {
    EXPECT_EQ(Platform::Application().Title(), QGuiApplication::applicationDisplayName());
    // Needed beside the comparison above, which two empty strings would also pass.
    EXPECT_FALSE(Platform::Application().Title().isEmpty());
}

}  // namespace
