// The end of the process on POSIX.
#include "host/Process.h"

#include <cstdio>
#include <cstdlib>

#include "host/Console.h"

namespace host {

void EndProcess(int exitCode) {
    FinishConsole();
    std::fflush(stdout);
    std::exit(exitCode);
}

void WriteToStandardOutput(const char* text) {
    // The screen comes first, so a fatal message follows the transcript.
    FinishConsole();
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace host
