/*
 * Adds small behaviours to Qt widgets. The label sends both of its setters through one resize step
 * and turns a matched left press and release into a signal. The panel shows its colour through its
 * palette, and the filter swallows key and input-method events whose text fails a shared digit
 * test.
 */
#include "platform/Controls.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>

namespace Platform {

namespace {

bool AllDigits(const QString& Text) {
    // Empty text and control characters pass, so arrow keys, Backspace and Enter still reach the
    // edit.
    for (QChar C : Text)
        if (C.isPrint() && (C < u'0' || C > u'9')) return false;
    return true;
}

}  // namespace

QColor clBtnShadow() { return QApplication::palette().color(QPalette::Active, QPalette::Dark); }

TLabel::TLabel(QWidget* Parent) : QLabel(Parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::NoFocus);
}

void TLabel::SetAutoSize(bool Value) {
    FAutoSize = Value;
    FitToCaption();
}

void TLabel::SetCaption(const QString& Value) {
    setText(Value);
    FitToCaption();
}

void TLabel::FitToCaption() {
    if (FAutoSize) resize(sizeHint());
}

void TLabel::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) FPressed = true;
    QLabel::mousePressEvent(Event);
}

void TLabel::mouseReleaseEvent(QMouseEvent* Event) {
    const bool Click = FPressed && Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint());
    // Cleared even when the release falls outside the label, and before the signal goes out, so
    // each click needs its own press.
    if (Event->button() == Qt::LeftButton) FPressed = false;
    QLabel::mouseReleaseEvent(Event);
    if (Click) emit Clicked();
}

TPanel::TPanel(QWidget* Parent) : QFrame(Parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
    SetColor(clBtnShadow());
}

void TPanel::SetColor(const QColor& Value) {
    FColor = Value;
    QPalette Palette = palette();
    // Window is the role that auto-fill paints, so the colour depends on setAutoFillBackground in
    // the constructor.
    Palette.setColor(QPalette::Window, Value);
    setPalette(Palette);
}

TNumbersOnlyFilter::TNumbersOnlyFilter(QObject* Parent) : QObject(Parent) {}

bool TNumbersOnlyFilter::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::KeyPress) {
        const auto* Key = static_cast<QKeyEvent*>(Event);
        const bool Shortcut = Key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (!Shortcut && !AllDigits(Key->text())) return true;  // refused
    } else if (Event->type() == QEvent::InputMethod) {
        const auto* Input = static_cast<QInputMethodEvent*>(Event);
        // Only committed text is tested, and as a whole: "12a" is refused entirely, while a
        // composition step that commits nothing passes.
        if (!AllDigits(Input->commitString())) return true;
    }
    return QObject::eventFilter(Watched, Event);
}

TIdAntiFreeze::TIdAntiFreeze(QObject* Parent) : QObject(Parent) {}

}  // namespace Platform
