// --check: what a run would work with, and whether it would start, found
// out without writing anything: no NATLIX.DAT, no NATLIX.LCK, no report,
// nothing of the BBS. Every file is opened as it stands and closed at once.
#pragma once

#include <array>
#include <string>

namespace run {

// NATLIX.CFG holds eight settings, one per line, read in this order.
inline constexpr int SettingCount = 8;

// The name of setting k (1 .. 8) in the check's words ("conference").
const char* SettingName(int k);

// Where the run's reading of NATLIX.CFG (ParseConfiguration) takes one
// setting from, in the text as DOS text mode hands it over.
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

// The source of each setting, by the same rules as ParseConfiguration:
// a word or a number skips the white space before it, a character takes
// the next character, white space is skipped after each item, and a number
// that does not begin here consumes nothing.
std::array<SettingSource, SettingCount> LocateSettings(const std::string& text);

// True when setting k (1 .. 8) is the whole of its own line k.
bool SettingInPlace(const std::array<SettingSource, SettingCount>& sources, int k);

// Empty when every setting is the whole of its own line; otherwise one
// sentence on the first setting that is not and why: a line that holds more
// than its setting, a line that is not a number, an empty line, a file that
// ends early.
std::string SettingShift(const std::array<SettingSource, SettingCount>& sources);

// Empty unless text follows the eighth setting; then what the run leaves
// unread ("line 8 holds more ...").
std::string UnreadText(const std::string& text, const std::array<SettingSource, SettingCount>& sources);

// A colour code of the bulletin: "@X" and two hexadecimal digits (@X0B).
bool IsColourCode(const std::string& text);

// The check, from the start directory: prints plain lines on standard
// output, each problem also as one line on standard error ("natalix: ...").
// 0 when a run would start with every setting read from its own line, 1
// otherwise. Shows no screen (the caller discards it).
int RunCheck();

}  // namespace run
