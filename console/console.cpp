// The OSC test console: one window, run until it is closed. Takes no
// command-line arguments of its own.
#include "Main.h"
#include "platform/Application.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    Platform::Application().Initialize();

    // Building the window reads the settings and starts the UDP server
    // (FormCreate) before it is shown; closing it ends the event loop.
    const auto Window = std::make_unique<TForm1>();
    Form1 = Window.get();
    Form1->show();
    const int ExitCode = App.exec();
    Form1 = nullptr;
    return ExitCode;
}
