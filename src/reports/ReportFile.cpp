#include "reports/ReportFile.h"

#include <cstring>
#include <string>

#include "host/DosPath.h"
#include "host/DosText.h"
#include "host/File.h"

namespace reports {
namespace {

std::string Fill(std::size_t length, std::size_t width) {
    return std::string(1, ' ') + std::string(length < width ? width - length : 0, ' ');
}

}  // namespace

std::string RowColumns(const std::string& name, const std::string& homeTown, const std::string& birthday) {
    return name + Fill(name.size(), 28) + homeTown + Fill(homeTown.size(), 24) + birthday;
}

bool ReportFile::Create(const std::string& path) {
    Close();
    createFailure_.clear();
    if (path.empty()) {
        createFailure_ = "no file name";
        return false;
    }
    const host::ResolvedPath resolved = host::ResolvePath(path);
    if (!resolved.Ok) {
        createFailure_ = "its directory cannot be found";
        return false;
    }
    const host::ResultOf<int> opened =
        host::OpenFile(resolved.HostPath, host::OpenMode::CreateWrite, host::Links::Refuse);
    if (host::RefusedLink(opened)) {
        createFailure_ = "it is a symbolic link (to " + host::FinalTarget(resolved.HostPath) + "), not a file of its own";
        return false;
    }
    if (opened.IsFailed()) {
        createFailure_ = opened.GetResult().Reason();
        return false;
    }
    handle_ = opened.Value();
    position_ = 0;
    failed_ = false;
    return true;
}

void ReportFile::Write(const std::string& text) {
    if (handle_ < 0 || failed_) return;
    const std::string bytes = host::DosTextToBytes(text);
    if (bytes.empty()) return;
    std::size_t put = 0;
    if (host::WriteAt(handle_, bytes.data(), bytes.size(), position_, &put).IsFailed() || put != bytes.size()) {
        // Later rows would follow a piece that is missing: write no more.
        failed_ = true;
        return;
    }
    position_ += static_cast<std::int64_t>(put);
}

bool ReportFile::Close() {
    if (handle_ < 0) return false;
    const bool closed = host::CloseFile(handle_).IsOk();
    handle_ = -1;
    return closed && !failed_;
}

}  // namespace reports
