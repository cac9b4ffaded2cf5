// The bulletin: this month's birthdays as one page in the BBS's display codes
// ("@CLS@", "@PAUSE@", "@X1F" colours, written as plain text and never
// interpreted here), and its move into the BBS's DISPLAY directory.
//
// The builders return the text as the program writes it ("\n" line ends);
// the file holds CR LF for each, as DOS text mode wrote it. Frame lines hold
// the code page 437 bytes 196 and 205. Nothing here draws on the screen: the
// run shows the move and its outcome.
#pragma once

#include <cstdint>
#include <string>

#include "reports/ReportFile.h"

namespace reports {

// What every bulletin file begins with, whichever build of the program
// wrote it: its title line up to the program's name ("@CLS@@X1F", 26
// blanks, "Natalix! (R)").
std::string BulletinStart();

// True when a file whose first bytes are firstBytes (its whole content when
// it is shorter than BulletinStart()) is a bulletin: it begins with
// BulletinStart(), or is a beginning of it, an empty file too (a run
// stopped before the header it had begun reached the disk).
bool IsBulletinStart(const std::string& firstBytes);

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

// One run's bulletin file, from its header to its closing.
class Bulletin {
public:
    // Creates the bulletin at path (a DOS or host path from the current
    // directory; a new DOS-form name is created in capitals; an existing file
    // is emptied) and writes the header with today's date and time. The rows
    // take rowColourA and rowColourB in turn, starting with A. A bulletin
    // still open is closed first. Ok, or Failed as ReportFile::Create says
    // ("Unable to create: NAME: ...", "the bulletin" for an empty path).
    Status Open(const std::string& path, const std::string& bbsName, const std::string& rowColourA,
              const std::string& rowColourB);

    // Appends one user's row in the next colour. Nothing when no bulletin is
    // open.
    void WriteRow(const std::string& name, const std::string& homeTown, const std::string& birthday,
                  std::int32_t userNumber);

    // Writes the closing and closes the file: Ok when the whole bulletin is
    // in it; Absent when no bulletin was open; Failed ("Unable to write:
    // NAME" and the errno) when any of it could not be written.
    Status Close(std::int32_t birthdayCount, const std::string& versionText);

    bool IsOpen() const { return file_.IsOpen(); }

private:
    ReportFile file_;
    std::string rowColourA_;
    std::string rowColourB_;
    bool nextIsB_ = false;  // every row flips it
};

// mainDirectory's DISPLAY directory as the program names it: one backslash
// between them, none added after a trailing separator (C:\ gives C:\DISPLAY).
std::string DisplayDirectory(const std::string& mainDirectory);

// The file the move replaces in DisplayDirectory(mainDirectory): the
// bulletin's file name in capitals there (the resolver finds a name that
// matches it ignoring case).
std::string MoveTarget(const std::string& bulletinName, const std::string& mainDirectory);

// Renames the bulletin (a DOS or host path from the current directory) into
// DisplayDirectory(mainDirectory), as DOS MOVE did, replacing a file of the
// same name there: a name that matches ignoring case is the same name and
// keeps its name, otherwise the moved file is named in capitals. No shell is
// run; across file systems the file is copied and the source removed.
// Ok, or Failed whose Message() is the one line that says why ("Unable to
// move NAME: ...", the system's reason in it, no errno apart), and the
// bulletin stays where it is.
Status MoveBulletin(const std::string& bulletinName, const std::string& mainDirectory);

}  // namespace reports
