// What the bulletin and the plain-text report share: the column rules of a
// row and the output file, written as DOS text mode wrote it.
#pragma once

#include <cstdint>
#include <string>

#include "recfile/Status.h"

namespace reports {

using recfile::Status;

// A user's own text (a name, a home town, a birthday: the bytes he typed) as
// a DOS file holds it, read by DOS programs and, in the bulletin, shown to
// every caller: each printable code page 437 byte as it stands; each control
// byte (0x00 to 0x1F, 0x7F) as DosControlSubstitute, so that none ends a
// line or the text (Ctrl-Z) or drives a caller's terminal; and each '@' that
// would begin one of the BBS's display codes ("@X" and two hex digits, or
// '@', a word of printable characters without a blank, '@') as
// DosCodeSubstitute, so that the code is shown, not obeyed. One byte for
// each byte: the columns stay as they were. A text without such bytes comes
// back as it is.
std::string DosFileText(const std::string& userText);
constexpr char DosControlSubstitute = '?';
// Code page 437's feminine ordinal, a small raised a: of its glyphs the one
// nearest to an '@' that no name holds as a letter.
constexpr char DosCodeSubstitute = static_cast<char>(0xA6);

// Who reads a report's rows: DOS programs and callers (the report and the
// bulletin as the BBS keeps them), or the sysop (a preview's report):
// DosFileText or host::SysopText of each of the user's texts.
enum class RowReader { Dos, Sysop };

// name, one blank and fill to 28 columns, home town, one blank and fill to
// 24 columns, birthday, each of the three as the reader is shown it; the
// fill counts the columns shown. A longer name or town keeps its full length
// and is followed by exactly one blank.
std::string RowColumns(const std::string& name, const std::string& homeTown, const std::string& birthday,
                       RowReader reader = RowReader::Dos);

// One report file from its creation to its close. Nothing is held in a
// buffer: each Write is in the file when it returns, so a run that ends on a
// fatal path leaves every row it wrote.
class ReportFile {
public:
    ReportFile() = default;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    // A file still open (a run that ended on a fatal path) is closed; the
    // failure of that close has nobody left to tell.
    ~ReportFile() { (void)Close(); }

    // Creates the file (an existing one is emptied) at path, a DOS or host
    // path resolved from the current directory; a new file named in DOS form
    // is named in capitals. Closes a file still open first. A symbolic link
    // at path is refused, never written through: the report and the bulletin
    // would land wherever a planted link points.
    //
    // Ok, or Failed with the line that says why: "Unable to create: NAME"
    // and the system's errno, or "Unable to create: NAME: it is a symbolic
    // link (to ...), not a file of its own", "...: its directory cannot be
    // found", "...: no file name" (no errno). NAME is the path as
    // host::Printable shows it; unnamed stands for an empty path.
    Status Create(const std::string& path, const std::string& unnamed = "the file");

    bool IsOpen() const { return handle_ >= 0; }

    // Writes text with every "\n" as CR LF after what was written before.
    // Nothing when no file is open, and nothing more once a write has failed
    // or fallen short: the file then holds a clean beginning of the report.
    // The failure is told by Close.
    void Write(const std::string& text);

    // Closes the file. Ok when every byte was written and the close took
    // them; Absent when no file was open; Failed ("Unable to write: NAME"
    // and the errno) when a write failed or fell short, or when the close
    // reported an error (a write that a network file system could not
    // complete shows only there).
    Status Close();

private:
    int handle_ = -1;
    std::int64_t position_ = 0;
    int writeError_ = 0;  // the errno of the first write that failed; 0 while none has
    std::string name_;    // the path as the messages show it
};

}  // namespace reports
