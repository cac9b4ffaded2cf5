// The end of the process: the one way out, used by the exit screen and the
// fatal-error reporter alike.
#pragma once

namespace host {

// Finishes the console (FinishConsole; standard output is written unbuffered,
// so nothing of it waits in a buffer) and ends the process through std::exit,
// so exit handlers and the destruction of global objects run.
[[noreturn]] void EndProcess(int exitCode);

// Writes text unchanged to standard output after the console is finished
// (a fatal message comes after the screen's transcript). A write that fails
// shows in StandardOutputFailed().
void WriteToStandardOutput(const char* text);

}  // namespace host
