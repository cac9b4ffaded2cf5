// NATLIX.DAT's verdict, with arbitrary bytes as the marker. The first three
// bytes choose whether there was a marker, today's month and today's year.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "host/DosText.h"
#include "run/Configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > 65536) return 0;
    const bool exists = data[0] % 2 == 0;
    const int month = 1 + data[1] % 12;
    const int year = 1980 + data[2];
    const std::string text = host::DosTextFromBytes(fuzz::Bytes(data + 3, size - 3));

    const run::MarkerCheck verdict = run::JudgeMarker(exists, text, month, year);
    FUZZ_CHECK(verdict == run::MarkerCheck::Process || verdict == run::MarkerCheck::AlreadyProcessed);
    // No marker yet: the month is never taken as processed.
    if (!exists) FUZZ_CHECK(verdict == run::MarkerCheck::Process);

    if (exists) {
        // The marker a run of today writes, in both forms, is this month's.
        const std::string monthOnly = std::to_string(month);
        const std::string withYear = monthOnly + " " + std::to_string(year);
        FUZZ_CHECK(run::JudgeMarker(true, monthOnly, month, year) == run::MarkerCheck::AlreadyProcessed);
        FUZZ_CHECK(run::JudgeMarker(true, withYear, month, year) == run::MarkerCheck::AlreadyProcessed);
        // Another month never is.
        const std::string otherMonth = std::to_string(month % 12 + 1) + " " + std::to_string(year);
        FUZZ_CHECK(run::JudgeMarker(true, otherMonth, month, year) == run::MarkerCheck::Process);
        // The same month of another year does not refuse the run.
        const std::string otherYear = monthOnly + " " + std::to_string(year - 1);
        FUZZ_CHECK(run::JudgeMarker(true, otherYear, month, year) == run::MarkerCheck::Process);
    }
    return 0;
}
