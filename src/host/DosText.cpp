// DOS text mode on top of binary files.
#include "host/DosText.h"

#include <cerrno>
#include <cstdint>

#include "host/DosPath.h"
#include "host/File.h"

namespace host {

// Conversion works on bytes already in memory; the readers below call it only after the file was
// read without failure, and DosTextToBytes is its counterpart for output.
std::string DosTextFromBytes(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\x1a') break;  // Ctrl-Z ends the text
        // Only the CR right before an LF goes: CR CR LF gives CR LF, and a CR as the very last
        // byte stays, even where a limit cut off its LF.
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += c;
    }
    return text;
}

Result ReadDosTextFile(const std::string& path, std::string* text, std::size_t limit, std::int64_t* size) {
    text->clear();
    *size = -1;
    ResolvedPath resolved = ResolvePath(path);
    // ResolvePath gives no errno, so ENOENT is supplied here.
    if (!resolved.Ok || !resolved.Exists) return Result::Failed("open", ENOENT, Result::Kind::NotFound);
    const ResultOf<int> opened = OpenFile(resolved.HostPath, OpenMode::Read);
    if (opened.IsFailed()) return opened.GetResult();
    std::string bytes;
    const Result read = ReadFilePrefix(opened.Value(), limit, &bytes, size);
    // Read-only: its close has nothing to lose.
    (void)CloseFile(opened.Value());
    // Checked after the close, so a failed read leaks no descriptor and leaves the text empty.
    if (read.IsFailed()) return read;
    *text = DosTextFromBytes(bytes);
    return Result::Ok();
}

Result ReadDosTextFile(const std::string& path, std::string* text) {
    std::int64_t size = 0;
    // The largest size_t: no bound.
    return ReadDosTextFile(path, text, static_cast<std::size_t>(-1), &size);
}

std::string DosTextToBytes(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // An existing CR is not looked for, so CR LF in the text becomes CR CR LF.
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
}

}  // namespace host
