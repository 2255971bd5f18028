// Standard output and error, and the stop signals (see Process.h).
#include "Process.h"

#include <csignal>
#include <cstdio>

namespace OscTool {

namespace {

// The one place that holds the signal state.
volatile std::sig_atomic_t Stopping = 0;

void OnStopSignal(int) { Stopping = 1; }

}  // namespace

bool WriteOut(const std::string& Text) {
    if (std::fwrite(Text.data(), 1, Text.size(), stdout) != Text.size()) return false;
    return std::fflush(stdout) == 0;
}

void WriteErr(const std::string& Text) {
    std::fwrite(Text.data(), 1, Text.size(), stderr);
    std::fflush(stderr);
}

void CatchStopSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

bool StopAsked() { return Stopping != 0; }

}  // namespace OscTool
