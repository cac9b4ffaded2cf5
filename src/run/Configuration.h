// The run's own small files and the calendar: NATLIX.CFG (the sysop's eight
// settings), NATLIX.DAT (the month marker), NATLIX.REG (who runs which BBS),
// and the date strings derived once from today's date.
//
// What the check says of the settings (a setting off its line, a number that
// would shift the ones after it, text left unread, a colour that is no
// colour code) is here too, pure functions of the same reading.
//
// The readers are pure functions of the text DOS text mode hands over; the
// wrappers below them read the files from the current (start) directory and
// return a recfile::Status: the run decides what a failure ends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "recfile/Status.h"
#include "run/RunState.h"

namespace run {

using recfile::Status;

// The month number of a date text: its first two characters (fewer when it is
// shorter) read as a decimal integer, leading white space skipped, an optional
// sign, then digits up to the first other character. No digit gives 0.
// "05/14/60" and "5/14/60" give 5, "12/01/70" 12, "" and "AB" 0.
std::int16_t MonthNumber(const std::string& text);

// NATLIX.CFG holds eight settings, one per line, read in this order.
inline constexpr int SettingCount = 8;

// Where the reading of NATLIX.CFG took one setting from, in the text as DOS
// text mode hands it over.
struct SettingSource {
    int Line = 0;             // the line (from 1) its value begins on; 0: nothing was read for it
    bool StartsLine = false;  // only white space stands before it on that line
    std::string Taken;        // the text it consumed (a word, one character, a number)
    std::string Rest;         // what its line holds after it, white space aside
    // For a setting that read nothing: the word where the reading stood and
    // its line (empty and 0 at the end of the text).
    std::string Ahead;
    int AheadLine = 0;
};

// Reads the eight settings from NATLIX.CFG's text, as the item reads "%s\n",
// "%c\n", "%d\n", "%d\n", "%s\n", "%c\n", "%s\n", "%s\n" read them: white space
// (blanks, tabs, line ends) is skipped after every item; a word ends at white
// space; a character item takes the next character whatever it is; an integer
// that does not begin with a number keeps its value and consumes nothing;
// at the end of the text every remaining item keeps its value. Then MoveFlag
// (line 6 "Y" or "y") and DriveCommand ("C:" to "F:" when MainDirectory begins
// with that capital letter, else empty).
//
// Words are kept whole, whatever their length (host paths may be long); a NUL
// byte ends a word's value as it ends a C string. Integers beyond 16 bits are
// clamped to -32768..32767, so a huge conference number stays invalid instead
// of wrapping onto a real conference. Where sources is given, it receives
// where each setting was taken from (the check's listing).
void ParseConfiguration(const std::string& text, RunState& state,
                        std::array<SettingSource, SettingCount>* sources = nullptr);

// The most of NATLIX.CFG that is read: eight settings of a few hundred bytes,
// with room for long host paths. A longer file is refused unread.
inline constexpr std::int64_t ConfigurationLimit = 65536;
// NATLIX.DAT holds a month and a year; a longer marker is damaged.
inline constexpr std::int64_t MarkerLimit = 64;
// NATLIX.REG's two lines of 80 characters, with room for line ends and
// blanks; what lies past this is never read.
inline constexpr std::int64_t IdentityLimit = 4096;

// Reads NATLIX.CFG from the current directory into state; state unchanged
// unless Ok. *size (when given) is the file's length. Absent: there is no
// NATLIX.CFG; Failed ("Unable to read NATLIX.CFG"): it is there but cannot
// be read; Failed with EFBIG, its message ConfigurationTooLarge: it is
// longer than ConfigurationLimit, no configuration of Natalix, and is not
// read.
Status ReadConfiguration(RunState& state, std::int64_t* size = nullptr);

// The message for a NATLIX.CFG of size bytes, too long to be read.
std::string ConfigurationTooLarge(std::int64_t size);

// ExpirationText (MM/01/YY, the first day of next month), MonthName and
// YearText from CurrentMonth and TodayText. Every year is written as its two
// last digits; December's expiration year is the next year's (12/2099 gives
// 01/01/00). A CurrentMonth outside 1..12 leaves the three strings empty.
void BuildCalendarStrings(RunState& state);

// True when date (a user's expiration date, MM/DD/YY) is a date later than
// next (the run's ExpirationText), so the run would move it earlier. Years
// 80 to 99 are 1980 to 1999, 00 to 79 are 2000 to 2079; a text that is no
// date (00/00/00, blank) is later than nothing.
bool ExpiresLater(const std::string& date, const std::string& next);

// The plain-text report's file name: MonthName, ".", YearText (NOVEMBER.96).
std::string TextReportName(const RunState& state);

// What NATLIX.DAT says about the current month: the verdict of a marker
// that could be read (one that cannot is a failure, and no verdict).
enum class MarkerCheck {
    Process,           // not processed yet: the run may go on
    AlreadyProcessed,  // the marker holds the current month of the current year
};

// What a marker holds: its month, and its four-digit year when it has one.
struct [[nodiscard]] StoredMarker {
    int Month = 0;  // 0 when it holds no number; values beyond 32 bits clamped
    int Year = 0;   // 0: no year (a marker of the DOS program holds only the month)
};

// The marker's text read as "%d %d": the month, then the year when one
// follows. A missing file (exists false) holds currentMonth - 1, which never
// equals currentMonth.
StoredMarker ReadMarker(bool exists, const std::string& markerText, int currentMonth);

// The verdict on a marker read whole (exists false: there is none): already
// processed when it holds the current month and either no year or the
// current one; the same month of another year does not refuse the run.
[[nodiscard]] MarkerCheck JudgeMarker(bool exists, const std::string& markerText, int currentMonth, int currentYear);

// The text of the marker of a month: the month, a blank and the four-digit
// year ("12 2026"), no line end.
std::string MarkerText(int month, int year);

// TodayText, CurrentMonth and CurrentYear from the clock.
void ReadToday(RunState& state);

// The month check (before the configuration is read): TodayText,
// CurrentMonth and CurrentYear from the clock, and the verdict on NATLIX.DAT
// in the current directory into *verdict. Writes nothing. Ok with the
// verdict (no marker: Process); Failed as ReadMarkerFile, and then no
// verdict: the month must not run on a guess.
Status CheckMonthMarker(RunState& state, MarkerCheck* verdict);

// NATLIX.DAT in the current directory as the month check reads it, into
// *text: at most MarkerLimit bytes are read. Ok; Absent: there is none
// (*text empty); Failed ("Unable to read NATLIX.DAT, the month marker"): it
// cannot be read; Failed with EFBIG: it is longer than a marker, damaged,
// and the message says so with its size (*text empty).
Status ReadMarkerFile(std::string* text);

// NATLIX.DAT in the current directory replaced by the marker of month and
// year: written to a file beside it, made durable, and renamed over it, so
// that a crash leaves the old marker or the new one, never half of one. A
// NATLIX.DAT that is a symbolic link is refused (the marker is the run's
// own file: a link planted there would have it write elsewhere), and so is
// a link planted at the temporary. Ok, or Failed with what stops the run:
// Text() names NATLIX.DAT and why ("Unable to write NATLIX.DAT: No space
// left on device"), for a month must never be processed twice.
Status WriteMonthMarker(int month, int year);

// NATLIX.DAT given back the bytes it held before a run (the undo), the
// same way and with the same refusals as WriteMonthMarker.
Status RestoreMonthMarker(const std::string& bytes);

// ProgramSysopName and ProgramBbsName from NATLIX.REG's text: line 1 the
// sysop, keeping its line feed; line 2 the BBS, without it; each cut to 80
// characters. A missing line, or one of blanks only, gives "Sysop" or "BBS".
void ParseIdentity(const std::string& text, RunState& state);

// ParseIdentity of NATLIX.REG in the current directory; a missing or
// unreadable file gives "Sysop" and "BBS".
void LoadIdentity(RunState& state);

// --- What the check says of the settings ----------------------------------

// A setting's bytes as the check prints them: printable ASCII as it stands,
// every other byte as \xNN; QuotedSetting puts them in double quotes.
std::string ShownSetting(const std::string& text);
std::string QuotedSetting(const std::string& text);

// The name of setting k (1 .. 8) in the check's words ("conference").
const char* SettingName(int k);

// The source of each setting, as ParseConfiguration reads them.
std::array<SettingSource, SettingCount> LocateSettings(const std::string& text);

// True when setting k (1 .. 8) is the whole of its own line k.
bool SettingInPlace(const std::array<SettingSource, SettingCount>& sources, int k);

// Nullopt when every setting is the whole of its own line; otherwise one
// sentence on the first setting that is not and why: a line that holds more
// than its setting, a line that is not a number, an empty line, a file that
// ends early.
[[nodiscard]] std::optional<std::string> SettingShift(const std::array<SettingSource, SettingCount>& sources);

// Nullopt unless line 3 (the conference) or line 4 (the upgrade level)
// gives no number while text follows, so that the settings after it would
// be read from the wrong lines; then one sentence naming the line, what it
// holds and that a number is expected. A file that reads the same as
// before is no shift: a number off its own line (an empty line 2 before
// it) or the end of the file keeps to SettingShift's warning.
[[nodiscard]] std::optional<std::string> ShiftingNumber(const std::array<SettingSource, SettingCount>& sources);

// Nullopt unless text follows the eighth setting; then what the run leaves
// unread ("line 8 holds more ...").
[[nodiscard]] std::optional<std::string> UnreadText(const std::string& text,
                                                    const std::array<SettingSource, SettingCount>& sources);

// A colour code of the bulletin: "@X" and two hexadecimal digits (@X0B).
bool IsColourCode(const std::string& text);

// True when a greeting text holds nothing but white space (or nothing).
bool BlankGreeting(const std::string& text);

}  // namespace run
