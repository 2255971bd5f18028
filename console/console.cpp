// The OSC test console: one window, run until it is closed (by the window
// manager, SIGTERM, SIGHUP or the session manager). Of its own it takes only
// -h/--help and --version; every other argument is Qt's.
#include "Main.h"
#include "platform/Application.h"
#include "platform/Session.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// In the form the man page maker (packaging/man/make_manpage.py) reads:
// usage, description, options, then the signals and the files.
constexpr const char* kHelp =
    "Usage: oscconsole [Qt options]\n"
    "A window for trying out OSC (Open Sound Control) over UDP. Its client half\n"
    "sends an OSC bundle holding one message with one string argument to a host\n"
    "and port and shows the reply; its server half listens on a UDP port and\n"
    "shows the arguments of the first message whose address matches the one\n"
    "typed.\n"
    "\n"
    "Options:\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "Every other argument is handed to Qt (for example -platform or -style).\n"
    "\n"
    "Signals:\n"
    "  SIGTERM and SIGHUP close the window as a close would, saving the settings;\n"
    "  the program then ends with status 0. A SIGHUP ignored from the start (as\n"
    "  under nohup) stays ignored.\n"
    "\n"
    "Files:\n"
    "  The settings (window position, client host and port, server port) are\n"
    "  read at start-up and written when the window closes: to oscconsole.ini\n"
    "  next to the program when its folder is writable (never below /usr), else\n"
    "  to $XDG_CONFIG_HOME/oscconsole/oscconsole.ini, with ~/.config when\n"
    "  XDG_CONFIG_HOME is unset. A settings file that cannot be written keeps the\n"
    "  window open.\n";

// Answers -h, --help and --version, which need no display and so are handled
// before Qt sees the arguments. The exit status when one of them was given.
std::optional<int> AnswerInformationOptions(int argc, char** argv) {
    const char* Text = nullptr;
    for (int I = 1; I < argc && !Text; ++I) {
        if (std::strcmp(argv[I], "-h") == 0 || std::strcmp(argv[I], "--help") == 0)
            Text = kHelp;
        else if (std::strcmp(argv[I], "--version") == 0)
            Text = "oscconsole " OSC_VERSION "\n";
    }
    if (!Text) return std::nullopt;
    // A text that could not be written all (a full disk, a closed pipe) is a
    // failure, not an answer.
    const bool Written = std::fputs(Text, stdout) >= 0 && std::fflush(stdout) == 0;
    return Written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> Status = AnswerInformationOptions(argc, argv)) return *Status;
    // Before anything else: from here on SIGTERM and SIGHUP wait for the
    // event loop instead of ending the program without its settings.
    Platform::TSession::InstallSignalHandlers();

    QApplication App(argc, argv);
    Platform::Application().Initialize();

    // Building the window reads the settings and starts the UDP server
    // (FormCreate) before it is shown; closing it ends the event loop.
    const auto Window = std::make_unique<TForm1>();
    Form1 = Window.get();
    const Platform::TSession Session(Window.get());
    Form1->show();
    const int ExitCode = App.exec();
    Form1 = nullptr;
    return ExitCode;
}
