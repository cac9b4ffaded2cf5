// The console: an 80 x 25 text screen kept as a model in memory.
//
// Every screen operation writes into the model; tests read it back cell by
// cell. On a terminal (standard output a tty, TERM set and not "dumb") each
// change is also sent as ANSI escapes, the characters in the locale's
// character set (close ASCII where it lacks one). Anywhere else nothing is
// drawn while the program runs, and FinishConsole() prints the screen as
// plain UTF-8 text when the process ends.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace host {

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

struct Cell {
    unsigned char Character = ' ';  // code page 437
    std::uint8_t Attribute = 0x07;  // PC attribute: blink<<7 | background<<4 | foreground
};

// Colour numbers of the PC text palette; a foreground above 15 has 128 added
// for blinking.
struct ScreenModel {
    Cell Cells[ScreenRows][ScreenColumns];
    int CursorColumn = 1;  // 1..80
    int CursorRow = 1;     // 1..25
    int Foreground = 7;    // 0..15
    int Background = 0;    // 0..7
    bool Blink = false;

    const Cell& At(int column, int row) const { return Cells[row - 1][column - 1]; }
    // The characters of a row from column `from` (1-based), `count` of them.
    std::string Text(int row, int from = 1, int count = ScreenColumns) const;
};

// The model in force (tests inspect it).
ScreenModel& Screen();

// Back to a blank screen, cursor (1, 1), light grey on black, the console
// not yet finished and no failed write of standard output remembered (tests).
void ResetScreen();

void ClearScreen();
void GoTo(int column, int row);
void SetTextColour(int colour);  // 0..15, +128 for blinking; keeps the background
void SetBackground(int colour);  // 0..7; keeps foreground and blink
void WriteText(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VWriteText(const char* format, std::va_list arguments);
void ToneOn(int hertz);
void ToneOff();
void Wait(int milliseconds);

// Waits happen only on a terminal and without NATALIX_NO_WAIT=1. Tests set a
// hook that sees every Wait call (whether or not it sleeps).
using WaitHook = void (*)(int milliseconds);
void SetWaitHook(WaitHook hook);

// Decides once, from the process's standard output and environment (and, on
// a terminal, the locale's character set), whether the console draws on a
// terminal. Called at program start. noWait: no screen wait sleeps, as
// with NATALIX_NO_WAIT=1 (--no-wait).
void StartConsole(bool noWait = false);

// The screen is not shown at all: nothing is drawn from here on and
// FinishConsole prints no transcript. For the modes that print plain text
// (the help, a preview, a check) instead of the run's screen.
void DiscardScreen();

// The end of the screen: on a terminal the cursor is left where the model
// has it and the colours reset, or, where the cursor stands above the last
// row that holds anything or standard error has lines waiting, on a row of
// its own below that row, where the held lines then follow; elsewhere the
// transcript is printed. Runs once; later calls do nothing.
void FinishConsole();

// True while the screen is drawn on a terminal (and not yet finished). A
// question, not an operation.
bool DrawingOnTerminal();

// True while Wait really sleeps: drawing on a terminal, without --no-wait
// or NATALIX_NO_WAIT=1. A question.
bool WaitsSleep();

// While the screen is drawn on a terminal, text for standard error is kept
// and written below the screen when it is finished, so that it never lands
// inside the frame. True when it was kept.
bool HoldWhileDrawing(const std::string& text);

// True once any write of standard output (the drawing on a terminal, the
// transcript, WriteToStandardOutput) could not be completed; what could not
// be written is lost, and the run goes on. A question: the console's writes
// return nothing, and this is where their failure shows.
bool StandardOutputFailed();

// The transcript: one line per row up to the last row that holds anything,
// trailing blanks removed, code page 437 shown as UTF-8, each line ended by
// "\n".
std::string Transcript(const ScreenModel& model);

// Code page 437 byte to UTF-8.
std::string Cp437ToUtf8(unsigned char byte);

}  // namespace host
