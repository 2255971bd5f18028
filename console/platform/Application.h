// The application object of the console: the default error display that
// every window handler runs under, the running program file's path and the
// settings path derived from it.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace Platform {

class TApplication {
public:
    // Receives the text the error display would show (full stop included).
    using TShowExceptionHook = std::function<void(const QString& Text)>;

    // Makes the window font available: when the system has no "Tahoma", the
    // metric-compatible copy that Debian's fonts-wine package ships is
    // registered with Qt, if it is installed. Needs a QGuiApplication.
    void Initialize();

    // The title of the error boxes: the application's display name, which Qt
    // takes from the program file's name unless the program sets one.
    QString Title() const;

    // Shows the error's message (what(), UTF-8) as the default error display
    // does: a modal box with the Critical icon and an OK button, the text
    // passed through ExceptionDisplayText.
    void HandleException(const std::exception& E);
    void ShowException(const QString& Message);

    // Runs one handler. An error escaping it goes to HandleException and the
    // program goes on; nothing ever escapes into Qt's event loop. Returns
    // true when the handler completed.
    template <typename F>
    bool RunHandler(F&& Handler) {
        try {
            std::forward<F>(Handler)();
            return true;
        } catch (const std::exception& E) {
            HandleException(E);
        } catch (...) {
            ShowException(QStringLiteral("Unknown error"));
        }
        return false;
    }

    // Runs one handler whose errors are dropped without a message (the
    // receive handler of the UDP server). Returns true when it completed.
    template <typename F>
    static bool RunSilently(F&& Handler) noexcept {
        try {
            std::forward<F>(Handler)();
            return true;
        } catch (...) {
            return false;
        }
    }

    // With a hook set, errors are handed to it instead of being shown in a
    // box; tests use it so that nothing ever waits for a click. Without a
    // hook, on a platform that cannot show a window to a person ("offscreen",
    // "minimal"), the text goes to the standard error stream instead of a
    // box that no one could close.
    void SetShowExceptionHook(TShowExceptionHook Hook);
    const TShowExceptionHook& ShowExceptionHook() const { return FShowExceptionHook; }

private:
    TShowExceptionHook FShowExceptionHook;
};

// The one application object.
TApplication& Application();

// The message as the error display shows it: a full stop is appended when the
// last character's code lies above that of the full stop ("abc" -> "abc.",
// "7" -> "7.", "x." and "(x)" unchanged, empty text unchanged).
QString ExceptionDisplayText(const QString& Message);

// The full path of the running program file, with this platform's
// separators. SetProgramFilePath overrides it (tests point it into a
// temporary folder); an empty path restores the real one.
QString ProgramFilePath();
void SetProgramFilePath(const QString& Path);

// Replaces the extension of FileName by Extension: the last "." after the
// last path separator and everything after it; a name without one gets
// Extension appended. "/opt/osc.1/console" -> "/opt/osc.1/console.ini".
QString ChangeFileExt(const QString& FileName, const QString& Extension);

// The settings file, the one place that decides where it lies:
// - next to the program, as the program file's path with the extension
//   ".ini" ("/opt/osc/oscconsole" -> "/opt/osc/oscconsole.ini"), when the
//   program's folder is a folder this process may write into;
// - otherwise in the user's configuration folder, in a folder named after
//   the program: "<config>/oscconsole/oscconsole.ini" for a program file
//   "oscconsole" (its name without extension, as above). <config> is
//   QStandardPaths' GenericConfigLocation: $XDG_CONFIG_HOME when it is set
//   to an absolute path, else ~/.config.
// A program below /usr always takes the configuration folder: /usr is
// read-only by the file system hierarchy's rules even where root could write
// into it (a package installs the console to /usr/bin). The folder is looked
// at as given and with symbolic links resolved, so /bin/oscconsole on a
// system whose /bin links to /usr/bin counts as below /usr.
// Nothing is created here: the settings writer creates missing folders.
QString SettingsFilePath();

}  // namespace Platform
