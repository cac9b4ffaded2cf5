// The run's screens, drawn through the console operations of host/.
#include "run/Screens.h"

#include <algorithm>
#include <string>

#include "host/Console.h"

namespace run {
namespace {

// PC text colours used by the screens.
constexpr int Black = 0;
constexpr int Blue = 1;
constexpr int Red = 4;
constexpr int LightGrey = 7;
constexpr int LightGreen = 10;
constexpr int LightCyan = 11;
constexpr int LightRed = 12;
constexpr int LightMagenta = 13;
constexpr int Yellow = 14;
constexpr int White = 15;
// Added to a foreground colour rather than used alone: LightRed + Blinking gives 140. The screen
// model keeps the blink apart from the colour, so OverwriteRow has to add it back.
constexpr int Blinking = 128;

constexpr unsigned char DarkShade = 178;
constexpr unsigned char LightShade = 176;
// Bars run from column 1 to 78, short of the row's end, so drawing one doesn't push the cursor
// onto the next row.
constexpr int BarLength = 78;

// Blocks for 250 ms while the tone sounds and leaves no silence after it, so callers that beep
// repeatedly must wait in between or the tones run together.
void Beep(int hertz) {
    host::ToneOn(hertz);
    host::Wait(250);
    host::ToneOff();
}

// Draws at the cursor in the colours in force; the caller sets both first.
void WriteBar(unsigned char character) {
    const std::string bar(BarLength, static_cast<char>(character));
    host::WriteText("%s", bar.c_str());
}

}  // namespace

void ShowTitle(const std::string& versionText) {
    host::ClearScreen();
    host::SetTextColour(White);
    host::GoTo(1, 1);
    host::WriteText("Natalix!  ");
    host::SetTextColour(LightMagenta);
    host::WriteText("%s", versionText.c_str());
}

void ShowAlreadyProcessed() {
    host::GoTo(1, 7);
    host::SetTextColour(Yellow);
    host::WriteText("Already processed the user birthday(s) for the month.\n");
}

namespace {
// Off a terminal the summary names the real cause; the DOS screen's advice,
// which may contradict it (an unmapped drive is no wrong line 1), is left out.
bool ScreenAdvice = true;
}  // namespace

// The setting holds for the whole process and is read when an error screen is drawn, so it has to
// be set before ShowConfigurationError or ShowMainDirectoryError runs.
void KeepScreenAdvice(bool keep) { ScreenAdvice = keep; }

void ShowConfigurationError(bool unreadable) {
    host::SetTextColour(LightRed);
    host::GoTo(18, 13);
    // The cursor is placed once and each copy continues where the last one ended: at 14 characters
    // apiece they start at columns 18, 32 and 46. With its beep and pause a copy takes 500 ms.
    for (int copy = 0; copy < 3; ++copy) {
        host::WriteText("E R R O R. . .");
        Beep(950);
        host::Wait(250);
    }
    host::SetTextColour(LightCyan);
    host::GoTo(1, 14);
    // The chosen text is itself the format string, so neither wording may contain a bare percent
    // sign.
    host::WriteText(unreadable ? "I can't read your NATLIX.CFG file!  Natalix may not read it, or it is no file."
                               : "I can't find your NATLIX.CFG file!  It has to be in your NATLIX directory.");
    if (ScreenAdvice) {
        host::GoTo(1, 15);
        host::WriteText("Please read NATLIX.DOC for more information on this topic.");
    }
    host::Wait(2000);
}

void ShowGreetingTextError() {
    Beep(750);
    host::Wait(250);
    Beep(750);
    host::Wait(250);
    Beep(750);
    host::GoTo(1, 7);
    host::SetTextColour(Yellow);
    host::WriteText("Error:--->  I can't find your ");
    host::SetTextColour(LightRed + Blinking);
    host::WriteText("NATLIX.TXT ");
    host::SetTextColour(Yellow);
    host::WriteText("file!");
    host::Wait(2000);
}

void ShowGreetingTextUnreadable() {
    host::GoTo(1, 7);
    host::SetTextColour(LightRed);
    host::WriteText("Unable to open:---> %s\n", "NATLIX.TXT");
}

void ShowMainDirectoryError() {
    host::SetTextColour(LightRed);
    host::GoTo(15, 10);
    host::WriteText("Error--->  I can't find your TRIBBS MAIN DIRECTORY!");
    if (ScreenAdvice) {
        host::GoTo(15, 11);
        host::WriteText("Please Check Line #1 of your .CFG file for the correct dir!");
    }
}

void ShowStatisticsFrame() {
    host::SetTextColour(White);
    // Red is needed for row 10 alone. It must go back to black before the bars and labels are
    // written, or they would stand on red too.
    host::SetBackground(Red);
    host::GoTo(1, 10);
    host::WriteText("%s", std::string(BarLength, ' ').c_str());
    // The title is 49 characters wide and fills columns 16 to 64, which centres it in the
    // 78-column band.
    host::GoTo(16, 10);
    host::WriteText("U S E R   D A T A   B A S E   S T A T I S T I C S");
    host::SetBackground(Black);
    host::GoTo(1, 9);
    host::SetTextColour(Blue);
    WriteBar(DarkShade);
    host::GoTo(1, 11);
    WriteBar(LightShade);
    host::SetTextColour(Yellow);
    host::GoTo(14, 13);
    host::WriteText("Total Users");
    host::GoTo(54, 13);
    host::WriteText("User Number");
    host::GoTo(13, 16);
    host::WriteText("Total Birthdays");
    host::GoTo(51, 16);
    host::WriteText("Total Messages Sent");
}

namespace {

// Row `row` blank, as the cleared screen has it, the cursor at its start.
void BlankRow(int row) {
    host::SetTextColour(LightGrey);
    host::SetBackground(Black);
    host::GoTo(1, row);
    // One column less than the row holds, because a character in the last column can carry the
    // cursor to the next row. Light grey on black stays in force, so callers choose their colour
    // after this call, not before.
    host::WriteText("%s", std::string(host::ScreenColumns - 1, ' ').c_str());
    host::GoTo(1, row);
}

}  // namespace

void ShowProgressLine() {
    BlankRow(8);
    BlankRow(7);
    host::SetTextColour(Yellow);
    host::GoTo(1, 7);
    host::WriteText("Working ");
    host::SetTextColour(LightRed);
    // After the eight characters of "Working " the brackets land on columns 9 and 11, leaving
    // column 10 between them for StepSpinner.
    host::WriteText("( ) ");
    host::SetTextColour(White);
}

// Relies on being called for each record in turn: the colour is set only on an exact match, so
// skipping record 200 would leave light green in force until 300. Anything drawn between calls
// must restore the colour, as OverwriteRow does.
void StepSpinner(std::int32_t record) {
    host::GoTo(10, 7);
    // The colour changes at exactly these records and stays in force after.
    switch (record) {
    case 100: host::SetTextColour(LightGreen); break;
    case 200: host::SetTextColour(LightCyan); break;
    case 300: host::SetTextColour(LightMagenta); break;
    case 400: host::SetTextColour(Yellow); break;
    default: break;
    }
    // Four waits of 15 ms make the 60 ms of SpinnerMsPerUser; changing the turns or the wait means
    // changing that constant, which time estimates use.
    for (const char* turn : {"|", "/", "-", "\\"}) {
        host::WriteText("%s", turn);
        host::Wait(15);
        host::GoTo(10, 7);
    }
}

void ShowTotals(std::int32_t users, std::int32_t lastUser, std::int32_t birthdays, std::int32_t messages) {
    host::SetTextColour(White);
    host::GoTo(9, 7);
    // The three leading blanks wipe the spinner's brackets in columns 9 to 11, so the row reads
    // "Working    Done!".
    host::WriteText("   Done!");
    host::Wait(500);
    host::SetTextColour(LightGreen);
    // The numbers go one row below the labels of ShowStatisticsFrame, on rows 14 and 17; moving a
    // label means moving its number.
    host::GoTo(17, 14);
    host::WriteText("%d", static_cast<int>(users));
    host::GoTo(58, 14);
    host::WriteText("%d", static_cast<int>(lastUser));
    host::GoTo(18, 17);
    host::WriteText("%d", static_cast<int>(birthdays));
    host::GoTo(60, 17);
    host::WriteText("%d", static_cast<int>(messages));
}

void ShowExitScreen(const std::string& bbsName, bool refused) {
    host::SetTextColour(White);
    host::GoTo(1, refused ? 9 : 23);
    host::WriteText("Now Returning To: ");
    host::SetTextColour(LightMagenta);
    // After a refusal the cursor only returns to the start of its row; otherwise a line feed also
    // takes it below row 23.
    host::WriteText(refused ? "%s\r" : "%s\n\r", bbsName.c_str());
    host::Wait(3000);
}

void ShowBulletinMove(const std::string& bulletinName, const std::string& displayDirectory) {
    // "Moving " in the colour the totals left in force.
    host::GoTo(1, 21);
    host::WriteText("Moving ");
    host::SetTextColour(LightCyan);
    host::WriteText("%s ", bulletinName.c_str());
    host::SetTextColour(LightGreen);
    host::WriteText("to ");
    host::SetTextColour(LightCyan);
    host::WriteText("%s", displayDirectory.c_str());
    host::Wait(1000);
    host::GoTo(1, 22);
}

void ShowMoveTurnedOff() {
    host::GoTo(1, 21);
    host::SetTextColour(LightCyan);
    host::WriteText("The ---> ");
    host::SetTextColour(Blinking + LightGreen);
    host::WriteText("Move BBS File ");
    host::SetTextColour(LightCyan);
    host::WriteText("<--- feature has been turned off!");
    host::Wait(1500);
}

void ShowRowFailure(const std::string& text) {
    host::GoTo(1, 22);
    host::SetTextColour(LightRed);
    // One line: a longer one would run into the exit screen's row 23.
    host::WriteText("%s", text.substr(0, host::ScreenColumns - 1).c_str());
}

namespace {

// Writes text over a row from column 1, leaving the cursor and colours as
// they were.
void OverwriteRow(int row, const std::string& text, int colour) {
    // A copy, not a reference: the calls below change the live cursor and colours, and the old
    // values are needed at the end.
    const host::ScreenModel before = host::Screen();
    host::GoTo(1, row);
    host::SetTextColour(colour);
    host::SetBackground(Black);
    std::string line = text.substr(0, host::ScreenColumns - 1);
    // Padding to the full 79 columns erases whatever a longer earlier text left behind, and turns
    // an empty text into a blank row.
    line.resize(host::ScreenColumns - 1, ' ');
    host::WriteText("%s", line.c_str());
    host::SetBackground(before.Background);
    host::SetTextColour(before.Foreground + (before.Blink ? Blinking : 0));
    host::GoTo(before.CursorColumn, before.CursorRow);
}

}  // namespace

void ShowLockWait(const std::string& text) { OverwriteRow(19, text, Yellow); }

// The empty text becomes blanks only, so the colour passed here does not show.
void ClearLockWait() { OverwriteRow(19, std::string(), White); }

void ShowStopMessage(const std::string& text) {
    const std::vector<std::string> lines = WrapAtWords(text, host::ScreenColumns);
    // Rows 7 to 24 at most (a message that long does not occur); standard
    // error carries the whole text.
    const std::size_t rows = std::min<std::size_t>(lines.size(), host::ScreenRows - 7);
    for (std::size_t i = 0; i < rows; ++i) {
        const int row = 7 + static_cast<int>(i);
        // Must precede the colour, since BlankRow leaves light grey in force. It also puts the
        // cursor at the start of the row.
        BlankRow(row);
        host::SetTextColour(LightRed);
        // Compares with rows, not the number of lines, so the last row shown gets the line feed
        // even when the message was cut.
        host::WriteText(i + 1 == rows ? "%s\n" : "%s", lines[i].c_str());
    }
}

// Here at marks the start of the text not yet placed. With width 5, "ab cd ef" gives "ab cd" and
// "ef": the search may find the blank at index 5, just past a full line. An empty text gives one
// empty line. The width must be at least 1, or a long word would never advance at.
std::vector<std::string> WrapAtWords(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (true) {
        if (text.size() - at <= width) {
            lines.push_back(text.substr(at));
            return lines;
        }
        // The last blank that leaves at most width before it.
        std::size_t cut = text.rfind(' ', at + width);
        // No blank lies inside this stretch; one found at or before its start cannot end a line.
        // The word is cut at the width: "abcdefgh" with width 5 gives "abcde" and "fgh".
        if (cut == std::string::npos || cut <= at) {
            lines.push_back(text.substr(at, width));
            at += width;
            continue;
        }
        std::size_t end = cut;
        while (end > at && text[end - 1] == ' ') --end;
        lines.push_back(text.substr(at, end - at));
        at = cut;
        while (at < text.size() && text[at] == ' ') ++at;
        // Only blanks were left, so trailing ones do not add an empty line.
        if (at == text.size()) return lines;
    }
}

std::string ProgressText(std::int32_t scanned, std::int32_t users, std::int32_t greetings, int msPerUser) {
    std::string text = std::to_string(scanned) + " of " + std::to_string(users) + " users scanned, " +
                       std::to_string(greetings) + (greetings == 1 ? " greeting" : " greetings");
    // Past this point at least one user remains, so the rounding below works on a positive number.
    if (scanned <= 0 || scanned >= users) return text;
    // Rounded up, in 64 bits so the product cannot overflow. At 60 ms, 983 users left take 58980
    // ms, shown as 59 s; 2001 left take 120060 ms, which is 121 s and, rounded up again, 3 min.
    const std::int64_t seconds =
        (static_cast<std::int64_t>(users - scanned) * msPerUser + 999) / 1000;
    if (seconds < 60) return text + ", about " + std::to_string(seconds) + " s left";
    return text + ", about " + std::to_string((seconds + 59) / 60) + " min left";
}

// Can be called between spinner turns, because OverwriteRow puts back the colour StepSpinner
// counts on.
void ShowProgress(const std::string& text) { OverwriteRow(8, text, text.empty() ? LightGrey : LightCyan); }

}  // namespace run
