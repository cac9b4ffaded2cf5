#include "reports/ReportFile.h"

#include <cerrno>
#include <string>

#include "host/DosPath.h"
#include "host/DosText.h"
#include "host/File.h"
#include "host/SysopText.h"
#include "host/Text.h"

namespace reports {
namespace {

// The one blank comes on top of the width, so a field takes width + 1 columns. With width 28, a
// 10-character name gets 1 + 18 blanks and the next field starts at column 29, counted from 0.
std::string Fill(std::size_t length, std::size_t width) {
    return std::string(1, ' ') + std::string(length < width ? width - length : 0, ' ');
}

// A character of a display code's word: printable ASCII, no blank, no '@'.
bool IsWordCharacter(char c) { return c > ' ' && c < '\x7F' && c != '@'; }

// Whether text holds a display code from at, an '@'.
bool BeginsCode(const std::string& text, std::size_t at) {
    if (at + 3 < text.size() && (text[at + 1] == 'X' || text[at + 1] == 'x') && host::IsHexDigit(text[at + 2]) &&
        host::IsHexDigit(text[at + 3]))
        return true;
    std::size_t end = at + 1;
    while (end < text.size() && IsWordCharacter(text[end])) ++end;
    return end > at + 1 && end < text.size() && text[end] == '@';
}

}  // namespace

std::string DosFileText(const std::string& userText) {
    std::string text = userText;
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = DosControlSubstitute;
    }
    // Left to right, so that "@CLS@PAUSE@" loses both codes: a substitute
    // never brings a code about, as it is no word's character.
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '@' && BeginsCode(text, at)) text[at] = DosCodeSubstitute;
    }
    return text;
}

std::string RowColumns(const std::string& name, const std::string& homeTown, const std::string& birthday,
                       RowReader reader) {
    if (reader == RowReader::Sysop)
        return host::SysopColumn(name, 28) + " " + host::SysopColumn(homeTown, 24) + " " + host::SysopText(birthday);
    const std::string shownName = DosFileText(name);
    const std::string shownTown = DosFileText(homeTown);
    return shownName + Fill(shownName.size(), 28) + shownTown + Fill(shownTown.size(), 24) + DosFileText(birthday);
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
