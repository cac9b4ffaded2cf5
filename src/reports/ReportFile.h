// What the bulletin and the plain-text report share: the column rules of a
// row and the output file, written as DOS text mode wrote it.
#pragma once

#include <cstdint>
#include <string>

#include "recfile/Status.h"

namespace reports {

using recfile::Status;

// name, one blank and fill to 28 columns, home town, one blank and fill to
// 24 columns, birthday. A longer name or town keeps its full length and is
// followed by exactly one blank.
std::string RowColumns(const std::string& name, const std::string& homeTown, const std::string& birthday);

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
