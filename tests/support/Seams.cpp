/*
 * Replaces the host's waits, writes, clock and terminal with recorders that tests read back. The
 * recorders are plain functions, so what they collect lives in function-local statics shared by
 * the whole process. Each installing function empties its own record, which keeps one test's
 * entries out of the next.
 */
#include "support/Seams.h"

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "host/Console.h"
#include "host/ConsoleTerminal.h"
#include "host/Seam.h"

namespace testsupport {

namespace {

std::vector<unsigned>& CountedSleeps() {
    static std::vector<unsigned> sleeps;
    return sleeps;
}

void CountSleep(unsigned milliseconds) { CountedSleeps().push_back(milliseconds); }

std::vector<unsigned>& CountedScreenSleeps() {
    static std::vector<unsigned> sleeps;
    return sleeps;
}

void CountScreenSleep(unsigned milliseconds) { CountedScreenSleeps().push_back(milliseconds); }

ssize_t CaptureWrite(int fd, const void* buffer, size_t size) {
    if (fd != STDOUT_FILENO) return ::write(fd, buffer, size);
    // Reports the full size as written, so the caller sees neither a short write nor an error.
    StandardOutput().append(static_cast<const char*>(buffer), size);
    return static_cast<ssize_t>(size);
}

}  // namespace

void CountSleeps() {
    CountedSleeps().clear();
    host::Calls().SleepMs = CountSleep;
}

const std::vector<unsigned>& Sleeps() { return CountedSleeps(); }

int SleepCount() { return static_cast<int>(CountedSleeps().size()); }

void CountScreenSleeps() {
    CountedScreenSleeps().clear();
    host::Calls().ScreenSleepMs = CountScreenSleep;
}

const std::vector<unsigned>& ScreenSleeps() { return CountedScreenSleeps(); }

void CaptureStandardOutput() {
    StandardOutput().clear();
    host::Calls().Write = CaptureWrite;
}

std::string& StandardOutput() {
    static std::string output;
    return output;
}

FixedClock::FixedClock(const host::LocalTime& moment) { host::SetClockForTest(&moment); }

// Passes null rather than an earlier moment, so these objects do not nest: the end of an inner one
// also ends the outer one's fixed time.
FixedClock::~FixedClock() { host::SetClockForTest(nullptr); }

// The records are emptied last, so anything recorded while the terminal and screen are being reset
// is dropped too. The hooks in host::Calls() are not set here.
void ResetConsole() {
    host::UseTerminal(host::TerminalMode{}, nullptr);
    host::SetWaitHook(nullptr);
    host::ResetScreen();
    ScreenWaits().clear();
    Drawn().clear();
}

void RecordScreenWait(int milliseconds) { ScreenWaits().push_back(milliseconds); }

std::vector<int>& ScreenWaits() {
    static std::vector<int> waits;
    return waits;
}

void CaptureDrawing(const char* bytes, std::size_t size) { Drawn().append(bytes, size); }

std::string& Drawn() {
    static std::string drawn;
    return drawn;
}

void UseCapturingTerminal(bool colours, bool utf8) {
    host::TerminalMode mode;
    mode.Draw = true;
    mode.Colours = colours;
    mode.Utf8 = utf8;
    mode.Sleeps = false;
    host::UseTerminal(mode, CaptureDrawing);
    // After the switch, so whatever UseTerminal itself may draw is not counted as the test's
    // output.
    Drawn().clear();
}

// The old style is saved in the initialiser, before the body overwrites the flag.
DeathTestStyle::DeathTestStyle(const char* style) : saved_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, style);
}

DeathTestStyle::~DeathTestStyle() { GTEST_FLAG_SET(death_test_style, saved_); }

void StandardOutputToStandardError() {
    // Text still buffered belongs to the old standard output; after dup2 it would come out on
    // standard error instead.
    std::fflush(stdout);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

}  // namespace testsupport
