// The program's seams as the tests set them: waits counted instead of slept,
// the clock fixed, the console started afresh, and the death-test settings.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/Clock.h"

namespace testsupport {

// From now on the file layer's waits (host::Calls().SleepMs) are counted and
// never slept; the count starts again at 0. host::ResetSystemCalls() ends it.
void CountSleeps();
// The waits counted since CountSleeps(), their milliseconds in order.
const std::vector<unsigned>& Sleeps();
int SleepCount();

// From now on the screen's own waits (host::Calls().ScreenSleepMs) are
// counted and never slept; the count starts again at 0.
// host::ResetSystemCalls() ends it.
void CountScreenSleeps();
// The screen waits counted since CountScreenSleeps(), in order.
const std::vector<unsigned>& ScreenSleeps();

// From now on what the program writes to standard output
// (host::Calls().Write of descriptor 1) is appended to StandardOutput()
// instead, which starts empty; writes to other descriptors go through.
// host::ResetSystemCalls() ends it.
void CaptureStandardOutput();
std::string& StandardOutput();

// The clock stands at moment for the life of the object; the host's clock
// after.
class FixedClock {
public:
    explicit FixedClock(const host::LocalTime& moment);
    ~FixedClock();
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};

// The console as a test begins: no terminal (nothing is drawn), no wait
// hook, a blank screen; ScreenWaits() and Drawn() emptied.
void ResetConsole();
// A wait hook (host::SetWaitHook) that records each wait in ScreenWaits().
void RecordScreenWait(int milliseconds);
std::vector<int>& ScreenWaits();
// A terminal sink (host::UseTerminal) that appends what is drawn to Drawn().
void CaptureDrawing(const char* bytes, std::size_t size);
std::string& Drawn();
// Draws from now on as a terminal with colours and UTF-8 (as asked) would,
// without sleeping, into Drawn(), which starts empty.
void UseCapturingTerminal(bool colours = true, bool utf8 = true);

// gtest's death-test style for the life of the object: "fast" forks the
// child in place (it shares the test's directory and state), "threadsafe"
// runs the test again from its start in a fresh process. The style before
// comes back after.
class DeathTestStyle {
public:
    explicit DeathTestStyle(const char* style);
    ~DeathTestStyle();
    DeathTestStyle(const DeathTestStyle&) = delete;
    DeathTestStyle& operator=(const DeathTestStyle&) = delete;

private:
    std::string saved_;
};

// In a death test's child: standard output joins standard error, which the
// death test's matcher reads.
void StandardOutputToStandardError();

}  // namespace testsupport
