// The clock: the host's local time, or a moment fixed for tests.
#include "host/Clock.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "host/Seam.h"
#include "host/Text.h"

namespace host {

namespace {

// While true, Now returns gFixedTime ahead of both the environment and the host's clock.
bool gFixed = false;
LocalTime gFixedTime{};

// NATALIX_NOW=YYYY-MM-DDTHH:MM:SS; false when unset or malformed (the host's
// clock then applies).
bool TimeFromEnvironment(LocalTime* time) {
    const char* value = Calls().GetEnv("NATALIX_NOW");
    if (value == nullptr || value[0] == '\0') return false;
    LocalTime parsed{};
    char end = 0;
    // The closing %c only detects trailing text: an exact moment fills 6 fields, while
    // "2026-05-17T10:00:00Z" fills 7 and is refused.
    int fields = std::sscanf(value, "%4d-%2d-%2dT%2d:%2d:%2d%c", &parsed.Year, &parsed.Month,
                             &parsed.Day, &parsed.Hour, &parsed.Minute, &parsed.Second, &end);
    if (fields != 6) return false;
    // The caller's *time is written only after these ranges pass, so a refused value leaves it
    // untouched; second 60 admits a leap second.
    if (parsed.Year < 0 || parsed.Month < 1 || parsed.Month > 12 || parsed.Day < 1 ||
        parsed.Day > 31 || parsed.Hour < 0 || parsed.Hour > 23 || parsed.Minute < 0 ||
        parsed.Minute > 59 || parsed.Second < 0 || parsed.Second > 60) {
        return false;
    }
    *time = parsed;
    return true;
}

// Three values of two digits each, with separator between them.
std::string TwoDigitFields(int first, int second, int third, char separator) {
    return TwoDigits(first) + separator + TwoDigits(second) + separator + TwoDigits(third);
}

}  // namespace

LocalTime Now() {
    if (gFixed) return gFixedTime;
    LocalTime now{};
    if (TimeFromEnvironment(&now)) return now;
    const time_t seconds = Calls().Time(nullptr);
    struct tm local{};
    Calls().LocalTime(&seconds, &local);
    // struct tm counts years from 1900 and months from 0: 126 and 4 become 2026 and 5.
    now.Year = local.tm_year + 1900;
    now.Month = local.tm_mon + 1;
    now.Day = local.tm_mday;
    now.Hour = local.tm_hour;
    now.Minute = local.tm_min;
    now.Second = local.tm_sec;
    return now;
}

std::string DateText() {
    // One reading serves all three fields, so the text cannot mix two days when midnight passes.
    const LocalTime now = Now();
    return TwoDigitFields(now.Month, now.Day, now.Year, '/');
}

std::string TimeText() {
    const LocalTime now = Now();
    return TwoDigitFields(now.Hour, now.Minute, now.Second, ':');
}

void SetClockForTest(const LocalTime* time) {
    gFixed = time != nullptr;
    if (time != nullptr) gFixedTime = *time;
}

long long MonotonicMicros() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened before multiplying, so a narrow time_t cannot overflow; 2 s and
    // 1500999 ns give 2001500. Only the difference between two calls has a meaning.
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace host
