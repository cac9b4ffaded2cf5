// NATLIX.CFG's reader and the calendar strings, with arbitrary bytes as the
// file's content.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "host/DosText.h"
#include "run/Configuration.h"
#include "run/RunState.h"

namespace {

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A word item never holds white space, nor the NUL that ends it.
void CheckWord(const std::string& word) {
    for (char c : word) FUZZ_CHECK(c != '\0' && !IsWhiteSpace(c));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void CheckCalendar(run::RunState state, std::int16_t month, const std::string& today) {
    state.CurrentMonth = month;
    state.TodayText = today;
    run::BuildCalendarStrings(state);
    if (month < 1 || month > 12) {
        FUZZ_CHECK(state.ExpirationText.empty() && state.MonthName.empty() && state.YearText.empty());
        return;
    }
    FUZZ_CHECK(!state.MonthName.empty());
    FUZZ_CHECK(state.YearText.size() == 2 && IsDigit(state.YearText[0]) && IsDigit(state.YearText[1]));
    const std::string& e = state.ExpirationText;
    FUZZ_CHECK(e.size() == 8 && IsDigit(e[0]) && IsDigit(e[1]) && e.substr(2, 4) == "/01/" && IsDigit(e[6]) &&
               IsDigit(e[7]));
    const int next = (e[0] - '0') * 10 + (e[1] - '0');
    FUZZ_CHECK(next == month % 12 + 1);
    // The expiration year is this year's, or the next one's in December.
    const int year = (state.YearText[0] - '0') * 10 + (state.YearText[1] - '0');
    const int expirationYear = (e[6] - '0') * 10 + (e[7] - '0');
    FUZZ_CHECK(expirationYear == (month == 12 ? (year + 1) % 100 : year));
    FUZZ_CHECK(run::TextReportName(state) == state.MonthName + "." + state.YearText);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string text = host::DosTextFromBytes(fuzz::Bytes(data, size));

    run::RunState state;
    run::ParseConfiguration(text, state);
    CheckWord(state.MainDirectory);
    CheckWord(state.BulletinName);
    CheckWord(state.RowColourA);
    CheckWord(state.RowColourB);
    if (state.DriveCommand.empty()) {
        FUZZ_CHECK(state.MainDirectory.empty() || state.MainDirectory[0] < 'C' || state.MainDirectory[0] > 'F');
    } else {
        FUZZ_CHECK(state.DriveCommand.size() == 2 && state.DriveCommand[1] == ':' &&
                   state.DriveCommand[0] == state.MainDirectory[0] && state.DriveCommand[0] >= 'C' &&
                   state.DriveCommand[0] <= 'F');
    }

    // Every item was there (a word that begins with a NUL holds nothing and
    // could not be written out): the values written out again, one a line,
    // read back as the same values.
    if (!state.MainDirectory.empty() && !state.BulletinName.empty() && !state.RowColourA.empty() &&
        !state.RowColourB.empty()) {
        std::string again = state.MainDirectory + "\n" + state.HeaderFlagChar + "\n" +
                            std::to_string(state.ConferenceNumber) + "\n" + std::to_string(state.UpgradeLevel) +
                            "\n" + state.BulletinName + "\n" + (state.MoveFlag ? "Y" : "N") + "\n" +
                            state.RowColourA + "\n" + state.RowColourB + "\n";
        run::RunState reread;
        run::ParseConfiguration(again, reread);
        FUZZ_CHECK(reread.MainDirectory == state.MainDirectory);
        FUZZ_CHECK(reread.HeaderFlagChar == state.HeaderFlagChar);
        FUZZ_CHECK(reread.ConferenceNumber == state.ConferenceNumber);
        FUZZ_CHECK(reread.UpgradeLevel == state.UpgradeLevel);
        FUZZ_CHECK(reread.BulletinName == state.BulletinName);
        FUZZ_CHECK(reread.MoveFlag == state.MoveFlag);
        FUZZ_CHECK(reread.RowColourA == state.RowColourA);
        FUZZ_CHECK(reread.RowColourB == state.RowColourB);
        FUZZ_CHECK(reread.DriveCommand == state.DriveCommand);
    }

    // The calendar from every month number around the valid ones, with a
    // real date and with fuzzed words as today's date text.
    for (std::int16_t month = -1; month <= 13; ++month) {
        CheckCalendar(state, month, "12/31/99");
        CheckCalendar(state, month, state.BulletinName);
    }
    CheckCalendar(state, state.ConferenceNumber, state.MainDirectory);
    CheckCalendar(state, state.UpgradeLevel, state.RowColourA);
    return 0;
}
