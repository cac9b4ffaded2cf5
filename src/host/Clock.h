// The clock: local date and time of the host (TZ applies).
//
// NATALIX_NOW=YYYY-MM-DDTHH:MM:SS fixes the moment for a whole process (the
// whole-program tests use it); unset, the host's local time is used.
// SetClockForTest fixes it inside a test process.
#pragma once

#include <string>


namespace host {

struct LocalTime {
    int Year;    // e.g. 2026
    int Month;   // 1..12
    int Day;     // 1..31
    int Hour;    // 0..23
    int Minute;  // 0..59
    int Second;  // 0..60
};

LocalTime Now();

// "MM/DD/YY" and "HH:MM:SS", read from the clock at each call.
std::string DateText();
std::string TimeText();

// A steady count of microseconds (for how long a batch has been open; it
// never goes back and cannot fail).
long long MonotonicMicros();

// Fixes the clock for the rest of the process (tests); nullptr clears it.
void SetClockForTest(const LocalTime* time);

}  // namespace host
