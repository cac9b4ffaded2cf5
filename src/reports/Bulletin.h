// The bulletin: this month's birthdays as one page in the BBS's display codes
// ("@CLS@", "@PAUSE@", "@X1F" colours, written as plain text and never
// interpreted here), and its move into the BBS's DISPLAY directory.
//
// The builders return the text as the program writes it ("\n" line ends);
// the file holds CR LF for each, as DOS text mode wrote it. Frame lines hold
// the code page 437 bytes 196 and 205.
#pragma once

#include <cstdint>
#include <string>

namespace reports {

// "@X05" and 77 copies of byte (196 single line, 205 double line).
std::string BulletinFrameLine(unsigned char byte);

// The six header lines (seven with the empty one): title, "Brought To You By:"
// with the BBS's name filled to 39 columns, the creation date and time, the
// frame line, the column heading, the double frame line.
std::string BulletinHeader(const std::string& bbsName, const std::string& date, const std::string& time);

// One row: colour code, name filled to 28 columns, home town filled to 24,
// birthday, then six blanks, the user number and six blanks.
std::string BulletinRow(const std::string& colour, const std::string& name, const std::string& homeTown,
                        const std::string& birthday, std::int32_t userNumber);

// The closing: frame line, the total, double frame line, "NATLIX" and the
// version, "@PAUSE@".
std::string BulletinClosing(std::int32_t birthdayCount, const std::string& versionText);

// Creates the bulletin at path (a DOS or host path from the current
// directory; an existing file is emptied) and writes the header with today's
// date and time. The rows take rowColourA and rowColourB in turn, starting
// with A. False when the file cannot be created.
bool OpenBulletin(const std::string& path, const std::string& bbsName, const std::string& rowColourA,
                  const std::string& rowColourB);

// Appends one user's row in the next colour. Nothing when no bulletin is open.
void WriteBulletinRow(const std::string& name, const std::string& homeTown, const std::string& birthday,
                      std::int32_t userNumber);

// Writes the closing and closes the file. False when any of the file
// could not be written.
bool CloseBulletin(std::int32_t birthdayCount, const std::string& versionText);

// The last step before the exit screen, from the start directory. With
// moveFlag on: "Moving <name> to <mainDirectory>\DISPLAY" at column 1, row 21,
// a 1000 ms wait, then the bulletin renamed into that directory (no shell is
// run), replacing a file of the same name there: a name that matches ignoring
// case is the same name and keeps its name, otherwise the moved file is named
// in capitals. A move that fails leaves the bulletin where it is and says why
// in one line at column 1, row 22. With moveFlag off: the line saying that
// the feature is turned off, and a 1500 ms wait.
void MoveBulletin(bool moveFlag, const std::string& bulletinName, const std::string& mainDirectory);

}  // namespace reports
