/*
 * Lays out the columns shared by both reports and writes a report file piece by piece at a
 * position it tracks itself. Create, Write and Close share the handle, the position and the first
 * write error. Write only records a failure and Close turns it into a Status, so a caller that
 * drops the result of Close never learns that the file is cut short.
 */
#include "reports/ReportFile.h"

#include <cerrno>
#include <string>

#include "host/DosPath.h"
#include "host/DosText.h"
#include "host/File.h"
#include "host/Text.h"

namespace reports {
namespace {

// The one blank comes on top of the width, so a field takes width + 1 columns. With width 28, a
// 10-character name gets 1 + 18 blanks and the next field starts at column 29, counted from 0.
std::string Fill(std::size_t length, std::size_t width) {
    return std::string(1, ' ') + std::string(length < width ? width - length : 0, ' ');
}

}  // namespace

std::string RowColumns(const std::string& name, const std::string& homeTown, const std::string& birthday) {
    return name + Fill(name.size(), 28) + homeTown + Fill(homeTown.size(), 24) + birthday;
}

Status ReportFile::Create(const std::string& path, const std::string& unnamed) {
    // Whatever the file open before came to, this one replaces it.
    (void)Close();
    name_ = path.empty() ? unnamed : host::Printable(path);
    const std::string unable = "Unable to create: " + name_;
    if (path.empty()) return Status::Failed(unable + ": no file name");
    const host::ResolvedPath resolved = host::ResolvePath(path);
    if (!resolved.Ok) return Status::Failed(unable + ": its directory cannot be found");
    const host::ResultOf<int> opened =
        host::OpenFile(resolved.HostPath, host::OpenMode::CreateWrite, host::Links::Refuse);
    // Asked before the general failure test, whose line would carry only an errno and not the
    // link's target.
    if (host::RefusedLink(opened))
        return Status::Failed(unable + ": it is a symbolic link (to " + host::FinalTarget(resolved.HostPath) +
                              "), not a file of its own");
    if (opened.IsFailed()) return Status::Failed(unable, opened.GetResult().Error());
    handle_ = opened.Value();
    // The object can be used for several files in turn, so the position and error of the last one
    // must not carry over.
    position_ = 0;
    writeError_ = 0;
    return Status::Ok();
}

void ReportFile::Write(const std::string& text) {
    if (handle_ < 0 || writeError_ != 0) return;
    const std::string bytes = host::DosTextToBytes(text);
    if (bytes.empty()) return;
    std::size_t put = 0;
    const host::Result wrote = host::WriteAt(handle_, bytes.data(), bytes.size(), position_, &put);
    if (wrote.IsFailed() || put != bytes.size()) {
        // Later rows would follow a piece that is missing: write no more. A
        // short write with no reason at all means the disk is full.
        writeError_ = wrote.IsFailed() ? wrote.Error() : ENOSPC;
        return;
    }
    position_ += static_cast<std::int64_t>(put);
}

Status ReportFile::Close() {
    if (handle_ < 0) return Status::Absent();
    const host::Result closed = host::CloseFile(handle_);
    // Cleared even when the close failed, so a second Close or the destructor does not close the
    // same number again.
    handle_ = -1;
    // The write error goes first: it came earlier and explains why the file is incomplete.
    if (writeError_ != 0) return Status::Failed("Unable to write: " + name_, writeError_);
    if (closed.IsFailed()) return Status::Failed("Unable to write: " + name_, closed.Error());
    return Status::Ok();
}

}  // namespace reports
