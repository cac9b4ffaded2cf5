#include "reports/ReportFile.h"

#include <string>

#include "host/DosPath.h"
#include "host/DosText.h"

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
    if (path.empty()) return false;
    const host::ResolvedPath resolved = host::ResolvePath(path);
    if (!resolved.Ok) return false;
    stream_ = std::fopen(resolved.HostPath.c_str(), "wb");
    failed_ = false;
    return stream_ != nullptr;
}

void ReportFile::Write(const std::string& text) {
    if (stream_ == nullptr) return;
    const std::string bytes = host::DosTextToBytes(text);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) failed_ = true;
}

bool ReportFile::Close() {
    if (stream_ == nullptr) return false;
    const bool written = std::fclose(stream_) == 0 && !failed_;
    stream_ = nullptr;
    return written;
}

}  // namespace reports
