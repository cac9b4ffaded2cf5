// The end of the process on POSIX.
#include "host/Process.h"

#include <cstdlib>
#include <cstring>

#include "host/Console.h"

namespace host {

namespace detail {
// The console's own unbuffered writer of standard output, which remembers a
// failure for StandardOutputFailed().
void WriteStandardOutputBytes(const char* bytes, std::size_t size);
}  // namespace detail

void EndProcess(int exitCode) {
    FinishConsole();
    std::exit(exitCode);
}

void WriteToStandardOutput(const char* text) {
    // The screen comes first, so a fatal message follows the transcript.
    FinishConsole();
    detail::WriteStandardOutputBytes(text, std::strlen(text));
}

}  // namespace host
