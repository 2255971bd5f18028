// The few control behaviours the console's window needs beyond plain Qt
// widgets: labels that size themselves to their caption or keep a fixed size
// and report clicks, a panel with a background colour, digits-only typing in
// an edit, and the anti-freeze settings of the window's thread.
#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QObject>

class QMouseEvent;

namespace Platform {

// The system colours the window uses.
QColor clBtnShadow();  // the palette's shadow of buttons
inline QColor clLime() { return QColor(0x00, 0xFF, 0x00); }

// A label showing its caption as plain text at its top left, never wrapped.
// With AutoSize it takes the size of its caption whenever the caption
// changes, keeping its top-left corner; without it keeps its size and cuts
// the text at its edges. A press and release of the left button inside it
// emit Clicked.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* Parent = nullptr);

    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);

    QString Caption() const { return text(); }
    void SetCaption(const QString& Value);

signals:
    void Clicked();

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    void FitToCaption();

    bool FAutoSize = true;
    bool FPressed = false;
};

// A plain rectangle filled with its colour.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* Parent = nullptr);

    QColor Color() const { return FColor; }
    void SetColor(const QColor& Value);

private:
    QColor FColor;
};

// Installed on a line edit, refuses typed characters other than the digits 0
// to 9 (key presses and input-method text). Editing keys, shortcuts and
// pasting go through unchanged, as with the NumbersOnly setting of a
// Windows edit.
class TNumbersOnlyFilter : public QObject {
    Q_OBJECT
public:
    explicit TNumbersOnlyFilter(QObject* Parent = nullptr);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};

// Stands for the guarantee that the window's thread never blocks for longer
// than IdleTimeOut: every network wait of the console runs on the event loop
// (the UDP client's reply wait is event-driven), so pending window messages
// are handled at once instead of after each 250 ms slice of a blocking wait.
// The window holds exactly one.
class TIdAntiFreeze : public QObject {
    Q_OBJECT
public:
    explicit TIdAntiFreeze(QObject* Parent = nullptr);

    bool Active() const { return true; }
    bool ApplicationHasPriority() const { return true; }
    int IdleTimeOut() const { return 250; }  // milliseconds
    bool OnlyWhenIdle() const { return true; }
};

}  // namespace Platform
