// The end of the process: the one way out, used by the exit screen and the
// fatal-error reporter alike.
#pragma once

#include <string>

namespace host {

// Finishes the console (FinishConsole; standard output is written unbuffered,
// so nothing of it waits in a buffer) and ends the process through std::exit,
// so exit handlers and the destruction of global objects run.
[[noreturn]] void EndProcess(int exitCode);

// Writes text unchanged to standard output after the console is finished
// (a fatal message comes after the screen's transcript). A write that fails
// shows in StandardOutputFailed().
void WriteToStandardOutput(const char* text);

// "natalix: ", text and a line feed on standard error, where cron's mail and
// a sysop's terminal both see it apart from the screen.
void WriteToStandardError(const std::string& text);
// text as it stands on standard error (a usage after its error line).
void WriteToStandardErrorRaw(const std::string& text);

// From here on SIGINT, SIGTERM and SIGHUP only note that a stop was asked
// (the run stops at the next user boundary), and SIGXFSZ is ignored, so a
// file-size limit makes the write fail with EFBIG instead of ending the
// process unseen.
void CatchStopSignals();

// The first stop signal caught since CatchStopSignals, 0 when none.
int StopSignal();

// Tests: as if signal had been caught (0 forgets it).
void SetStopSignalForTest(int signal);

// The identity of the system's current boot (its letters and digits, at
// most 64), empty where the system gives none. Writes a kill keeps (they
// are in the page cache) a power cut may have lost: what was written
// without a sync is evidence in the boot that wrote it only.
std::string BootId();

}  // namespace host
