// What the bulletin and the plain-text report share: the column rules of a
// row and the output file, written as DOS text mode wrote it.
#pragma once

#include <cstdint>
#include <string>

namespace reports {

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
    ~ReportFile() { Close(); }

    // Creates the file (an existing one is emptied) at path, a DOS or host
    // path resolved from the current directory; a new file named in DOS form
    // is named in capitals. Closes a file still open first. False when the
    // file cannot be created, and CreateFailure() says why. A symbolic link
    // at path is refused, never written through: the report and the bulletin
    // would land wherever a planted link points.
    bool Create(const std::string& path);

    // Why the last Create failed ("it is a symbolic link to ...", the
    // system's reason); empty after one that succeeded.
    const std::string& CreateFailure() const { return createFailure_; }

    bool IsOpen() const { return handle_ >= 0; }

    // Writes text with every "\n" as CR LF after what was written before.
    // Nothing when no file is open, and nothing more once a write has failed
    // or fallen short: the file then holds a clean beginning of the report.
    void Write(const std::string& text);

    // Closes the file. False when no file was open, when any write failed
    // or fell short, or when the close reported an error (a write that a
    // network file system could not complete shows only there).
    bool Close();

private:
    int handle_ = -1;
    std::int64_t position_ = 0;
    bool failed_ = false;
    std::string createFailure_;
};

}  // namespace reports
