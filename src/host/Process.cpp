// The end of the process on POSIX.
#include "host/Process.h"

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "host/Seam.h"

#include "host/Console.h"
#include "host/ConsoleTerminal.h"

namespace host {

void EndProcess(int exitCode) {
    FinishConsole();
    std::exit(exitCode);
}

void WriteToStandardOutput(const char* text) {
    // The screen comes first, so a fatal message follows the transcript.
    FinishConsole();
    detail::WriteStandardOutputBytes(text, std::strlen(text));
}

namespace {

volatile std::sig_atomic_t gStopSignal = 0;

void NoteStop(int signal) {
    // Only the first counts: a second Ctrl-C asks for the same stop.
    if (gStopSignal == 0) gStopSignal = signal;
}

}  // namespace

void WriteToStandardError(const std::string& text) { WriteToStandardErrorRaw("natalix: " + text + "\n"); }

void WriteToStandardErrorRaw(const std::string& line) {
    if (HoldWhileDrawing(line)) return;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t put = Calls().Write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // nowhere else to say it
        }
    }
}

void CatchStopSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a stop is taken at a user boundary, not in the middle
    // of a transfer.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

int StopSignal() { return gStopSignal; }

void SetStopSignalForTest(int signal) { gStopSignal = signal; }

std::string BootId() {
    char buffer[128];
    const ssize_t got = Calls().BootId(buffer, sizeof buffer);
    std::string id;
    for (ssize_t i = 0; i < got && id.size() < 64; ++i) {
        const char c = buffer[i];
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) id += c;
    }
    return id;
}

}  // namespace host
