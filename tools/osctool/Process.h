// What osctool shares with the process around it: standard output and
// standard error, written at once, and the stop signals (SIGINT, SIGTERM)
// that end a dump, a wait or a replay with the output so far kept.
#pragma once

#include <string>

namespace OscTool {

// Writes Text to standard output at once (a pipe sees every line as soon
// as it is printed); false when standard output is gone.
bool WriteOut(const std::string& Text);
void WriteErr(const std::string& Text);

// Catches SIGINT and SIGTERM from now on; StopAsked tells whether one came.
void CatchStopSignals();
bool StopAsked();

}  // namespace OscTool
