// The clock texts, from a moment fixed in the test and through NATALIX_NOW.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/Clock.h"
#include "host/Seam.h"

namespace {

// Compares the date and time texts with known moments supplied by three routes: a time handed to
// SetClockForTest, the NATALIX_NOW variable, and replaced system calls. The first two outlast a
// test, so the fixture clears both after each one; the test that replaces the calls puts them back
// itself.
struct Moment {
    const char* Now;  // as NATALIX_NOW gives it
    host::LocalTime Time;
    const char* Date;
    const char* Clock;
};

// The rows cover zero padding and two-digit years on both sides of 2000: 1996 gives 96, 2099 gives
// 99.
const Moment kMoments[] = {
    {"1996-11-15T09:05:07", {1996, 11, 15, 9, 5, 7}, "11/15/96", "09:05:07"},
    {"2000-01-10T00:00:00", {2000, 1, 10, 0, 0, 0}, "01/10/00", "00:00:00"},
    {"2026-12-22T23:59:59", {2026, 12, 22, 23, 59, 59}, "12/22/26", "23:59:59"},
    {"2099-02-01T12:30:45", {2099, 2, 1, 12, 30, 45}, "02/01/99", "12:30:45"},
};

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override {
        host::SetClockForTest(nullptr);
        ::unsetenv("NATALIX_NOW");
    }
};

TEST_F(ClockTest, FixedInTheTest) {
    ::setenv("NATALIX_NOW", "1980-01-01T01:01:01", 1);  // the test's moment wins
    for (const Moment& moment : kMoments) {
        host::SetClockForTest(&moment.Time);
        EXPECT_EQ(host::DateText(), moment.Date);
        EXPECT_EQ(host::TimeText(), moment.Clock);
        EXPECT_EQ(host::Now().Year, moment.Time.Year);
    }
}

TEST_F(ClockTest, FixedThroughTheEnvironment) {
    for (const Moment& moment : kMoments) {
        ::setenv("NATALIX_NOW", moment.Now, 1);
        EXPECT_EQ(host::DateText(), moment.Date) << moment.Now;
        EXPECT_EQ(host::TimeText(), moment.Clock) << moment.Now;
        host::LocalTime now = host::Now();
        EXPECT_EQ(now.Year, moment.Time.Year);
        EXPECT_EQ(now.Month, moment.Time.Month);
        EXPECT_EQ(now.Day, moment.Time.Day);
        EXPECT_EQ(now.Hour, moment.Time.Hour);
        EXPECT_EQ(now.Minute, moment.Time.Minute);
        EXPECT_EQ(now.Second, moment.Time.Second);
    }
}

TEST_F(ClockTest, MalformedMomentFallsBackToTheHostClock) {
    // In turn: no date at all, month 13, no time part, and hour 24.
    for (const char* bad : {"yesterday", "2026-13-01T00:00:00", "2026-12-22", "2026-12-22T24:00:00"}) {
        ::setenv("NATALIX_NOW", bad, 1);
        host::LocalTime now = host::Now();
        // The real date is unknown here, so only ranges and the text's shape are checked; the
        // host's clock must stand at 2020 or later.
        EXPECT_GE(now.Year, 2020) << bad;
        EXPECT_GE(now.Month, 1);
        EXPECT_LE(now.Month, 12);
        std::string date = host::DateText();
        ASSERT_EQ(date.size(), 8u);
        EXPECT_EQ(date[2], '/');
        EXPECT_EQ(date[5], '/');
        EXPECT_EQ(host::TimeText().size(), 8u);
    }
}

}  // namespace

// The host's clock and the environment are read through the seam: a test
// sets the moment the system tells and the variables it holds.
namespace seamclock {
time_t told = 0;
time_t Time(time_t* seconds) {
    if (seconds != nullptr) *seconds = told;
    return told;
}
// Converting as UTC keeps the expected texts the same in whatever time zone the host runs.
struct tm* LocalTime(const time_t* seconds, struct tm* local) { return ::gmtime_r(seconds, local); }
const char* NoVariables(const char*) { return nullptr; }
const char* OnlyNow(const char* name) {
    return std::string(name) == "NATALIX_NOW" ? "2026-12-22T10:30:00" : nullptr;
}
}  // namespace seamclock

TEST_F(ClockTest, TheHostClockAndTheEnvironmentAreAskedThroughTheSeam) {
    ::setenv("NATALIX_NOW", "1980-01-01T01:01:01", 1);  // not what the seam says
    host::Calls().Time = seamclock::Time;
    host::Calls().LocalTime = seamclock::LocalTime;
    host::Calls().GetEnv = seamclock::NoVariables;
    seamclock::told = 848048707;  // 1996-11-15 09:05:07 UTC
    EXPECT_EQ(host::DateText(), "11/15/96");
    EXPECT_EQ(host::TimeText(), "09:05:07");
    // The told time is still the 1996 one, so the 2026 texts below show that the variable goes
    // before the system's clock.
    host::Calls().GetEnv = seamclock::OnlyNow;
    EXPECT_EQ(host::DateText(), "12/22/26");
    EXPECT_EQ(host::TimeText(), "10:30:00");
    // TearDown does not do this. The checks above are EXPECTs, which carry on after a failure, so
    // this line is still reached; a failing ASSERT would return first and leave the replacements
    // to later tests.
    host::ResetSystemCalls();
}
