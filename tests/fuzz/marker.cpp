// NATLIX.DAT's verdict, with arbitrary bytes as the marker. The first three
// bytes choose how the marker was read, today's month and today's year.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "host/DosText.h"
#include "run/Configuration.h"

namespace {

// JudgeMarker with today's year where it takes one (a marker may name the
// year), else without; the status's type keeps both calls dependent, so only
// the one the header declares is compiled.
template <typename ReadStatus>
run::MarkerCheck Judge(ReadStatus status, const std::string& text, int month, int year) {
    if constexpr (requires { run::JudgeMarker(status, text, month, year); }) {
        return run::JudgeMarker(status, text, month, year);
    } else {
        return run::JudgeMarker(status, text, month);
    }
}

template <typename ReadStatus>
constexpr bool TakesYear() {
    return requires(ReadStatus status, const std::string& text, int month) {
        run::JudgeMarker(status, text, month, month);
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > 65536) return 0;
    const bool read = data[0] % 3 == 0;
    const bool missing = data[0] % 3 == 1;
    const bool unreadable = data[0] % 3 == 2;
    const host::Result status = read      ? host::Result::Ok()
                                : missing ? host::Result::Failed("open", ENOENT, host::Result::Kind::NotFound)
                                          : host::Result::Failed("open", EACCES, host::Result::Kind::Denied);
    const int month = 1 + data[1] % 12;
    const int year = 1980 + data[2];
    const std::string text = host::DosTextFromBytes(fuzz::Bytes(data + 3, size - 3));

    const run::MarkerCheck verdict = Judge(status, text, month, year);
    FUZZ_CHECK(verdict == run::MarkerCheck::Process || verdict == run::MarkerCheck::AlreadyProcessed ||
               verdict == run::MarkerCheck::Unreadable);
    FUZZ_CHECK((verdict == run::MarkerCheck::Unreadable) == unreadable);
    // No marker yet: the month is never taken as processed.
    if (missing) FUZZ_CHECK(verdict == run::MarkerCheck::Process);

    if (read) {
        // The marker a run of today writes, in both forms, is this month's.
        const std::string monthOnly = std::to_string(month);
        const std::string withYear = monthOnly + " " + std::to_string(year);
        FUZZ_CHECK(Judge(status, monthOnly, month, year) == run::MarkerCheck::AlreadyProcessed);
        FUZZ_CHECK(Judge(status, withYear, month, year) == run::MarkerCheck::AlreadyProcessed);
        // Another month never is.
        const std::string otherMonth = std::to_string(month % 12 + 1) + " " + std::to_string(year);
        FUZZ_CHECK(Judge(status, otherMonth, month, year) == run::MarkerCheck::Process);
        if constexpr (TakesYear<host::Result>()) {
            // The same month of another year does not refuse the run.
            const std::string otherYear = monthOnly + " " + std::to_string(year - 1);
            FUZZ_CHECK(Judge(status, otherYear, month, year) == run::MarkerCheck::Process);
        }
    }
    return 0;
}
