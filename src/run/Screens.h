// The run's screens: every fixed position, colour, text, tone and wait of the
// console display. Each screen sets the colours it writes in; the title is the
// only one that clears the screen, everything later is written over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace run {

// Whether the error screens show their advice lines ("Please Check Line #1
// of your .CFG file ...", "Please read NATLIX.DOC ..."): on by default and
// on a terminal, where they are the DOS program's screens; off elsewhere,
// where the summary after the screen names the real cause.
void KeepScreenAdvice(bool keep);

// Clears the screen; "Natalix!  " in white at (1, 1), then versionText in
// light magenta.
void ShowTitle(const std::string& versionText);

// The month is already processed: the yellow line at (1, 7), ending in a
// line feed that leaves the cursor on row 8.
void ShowAlreadyProcessed();

// NATLIX.CFG is missing, or there but unreadable: three "E R R O R. . ." side
// by side from (18, 13), each with its beep, then the two light cyan lines
// on rows 14 and 15 (row 14 says which) and a wait of 2000 ms.
void ShowConfigurationError(bool unreadable);

// NATLIX.TXT does not exist: three beeps, then the yellow line at (1, 7) with
// "NATLIX.TXT " blinking light red, and a wait of 2000 ms.
void ShowGreetingTextError();

// NATLIX.TXT exists but cannot be read: "Unable to open:---> NATLIX.TXT" and a
// line feed, light red at (1, 7). Does not end the process.
void ShowGreetingTextUnreadable();

// The main directory is wrong: two light red lines at (15, 10) and (15, 11).
void ShowMainDirectoryError();

// The statistics frame over the title screen: the red title band on row 10
// between the blue bars of rows 9 and 11, and the four yellow labels.
void ShowStatisticsFrame();

// Row 7 blank first (a message of the setup may stand there), then
// "Working " and "( ) " on it; leaves white in force for the spinner at
// (10, 7).
void ShowProgressLine();

// The scan's progress at the DOS program's pace, for row 8, which the
// layout leaves free: "1234 of 32767 users scanned, 12 greetings, about
// 31 min left". The time left counts msPerUser for each user still to scan;
// none is said before the first user or once all are scanned.
std::string ProgressText(std::int32_t scanned, std::int32_t users, std::int32_t greetings, int msPerUser);

// Row 8 showing text (cut to 79 columns), or blank again for an empty text;
// the cursor and colours in force before come back after.
void ShowProgress(const std::string& text);

// The spinner's pace: four characters, each followed by a wait of 15 ms.
inline constexpr int SpinnerMsPerUser = 60;

// One turn of the spinner for user record `record` (1-based): at records 100,
// 200, 300 and 400 its colour becomes light green, light cyan, light magenta
// and yellow and stays so; four characters at (10, 7), each followed by a
// wait of 15 ms.
void StepSpinner(std::int32_t record);

// "   Done!" at (9, 7), a wait of 500 ms, then the four numbers in light
// green, which stays in force for the bulletin move lines.
void ShowTotals(std::int32_t users, std::int32_t lastUser, std::int32_t birthdays,
                std::int32_t messages);

// "Now Returning To: " and bbsName, then a wait of 3000 ms: at row 9 when the
// month was already processed (refused), else at row 23. The run ends after
// it.
void ShowExitScreen(const std::string& bbsName, bool refused);

// The bulletin move about to happen: "Moving <name> to <displayDirectory>"
// at column 1, row 21, a wait of 1000 ms, the cursor left at (1, 22).
void ShowBulletinMove(const std::string& bulletinName, const std::string& displayDirectory);

// The move turned off: the line that says so at column 1, row 21, and a wait
// of 1500 ms.
void ShowMoveTurnedOff();

// A failure after the scan (a move that failed, a report that could not be
// written whole): one light-red line at (1, 22), where the DOS command's own
// message stood, cut to 79 columns so it never runs into row 23.
void ShowRowFailure(const std::string& text);

// A wait for another program's lock: the text in yellow on row 19, which the
// statistics frame leaves free, cut to 79 columns. The cursor and colours in
// force before come back after, so the spinner is not disturbed.
void ShowLockWait(const std::string& text);
// Row 19 blank again, cursor and colours as before.
void ClearLockWait();

// A run that must stop (NATLIX.DAT or a report that cannot be written): the
// message and a line feed, light red from (1, 7), wrapped at its words where
// it is longer than a row (each row it takes blank first). Does not end the
// process.
void ShowStopMessage(const std::string& text);

// text cut into lines of at most width characters at its blanks (a word
// longer than width is cut where it must be); no line begins or ends with
// the blank it was cut at.
std::vector<std::string> WrapAtWords(const std::string& text, std::size_t width);

}  // namespace run
