// What the bulletin and the plain-text report share: the column rules of a
// row and the output file, written as DOS text mode wrote it.
#pragma once

#include <cstdio>
#include <string>

namespace reports {

// name, one blank and fill to 28 columns, home town, one blank and fill to
// 24 columns, birthday. A longer name or town keeps its full length and is
// followed by exactly one blank.
std::string RowColumns(const std::string& name, const std::string& homeTown, const std::string& birthday);

// One report file from its creation to its close. Buffered by the C library,
// so that std::exit on a fatal path still brings every row written to disk.
class ReportFile {
public:
    ReportFile() = default;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ~ReportFile() { Close(); }

    // Creates the file (an existing one is emptied) at path, a DOS or host
    // path resolved from the current directory; a new file named in DOS form
    // is named in capitals. Closes a file still open first. False when the
    // file cannot be created.
    bool Create(const std::string& path);

    bool IsOpen() const { return stream_ != nullptr; }

    // Writes text with every "\n" as CR LF. Nothing when no file is open.
    void Write(const std::string& text);

    // Closes the file. False when any of what was written did not reach it
    // (a full disk shows only here, since the library buffers the rows).
    bool Close();

private:
    std::FILE* stream_ = nullptr;
    bool failed_ = false;
};

}  // namespace reports
