/*
 * Writes a journal as text lines appended at a tracked end offset, and reads such lines back into
 * entries. StartNew and Continue both go through Open, which must succeed before Add can write;
 * BeforeChange and BeforeCreate turn a change into an Add call and report whether it was stored.
 * Paths and file contents travel as hexadecimal, so no blank, equals sign or line feed in them can
 * break the line format that ReadJournal splits on. The first failure text is kept in the object
 * and returned to the caller as well.
 */
#include "run/Journal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/DosPath.h"
#include "host/DosText.h"
#include "host/File.h"

namespace run {
namespace {

// The line feed belongs to the comparison in ReadJournal: without it, a first line ending in 10
// would pass as 1.
constexpr const char* FirstLine = "NATALIX-JOURNAL 1\n";

// The value 0 to 15 of one digit, or -1 for any other character. Capitals are accepted too, though
// Hex writes none.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Unsigned, because a negative char would index before the table. Byte 78 gives 4 and 14, so
    // "4e".
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// On false, bytes may already hold the pairs decoded before the bad one; use it only on true. An
// empty text is valid and gives no bytes.
bool FromHex(const std::string& hex, std::string* bytes) {
    bytes->clear();
    if (hex.size() % 2 != 0) return false;
    bytes->reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        *bytes += static_cast<char>(high << 4 | low);
    }
    return true;
}

// Empty bytes stored on purpose look the same as a missing or damaged value here; Has tells
// whether the key is there.
std::string JournalEntry::Bytes(const std::string& key) const {
    auto found = Values.find(key);
    std::string bytes;
    if (found == Values.end() || !FromHex(found->second, &bytes)) return std::string();
    return bytes;
}

// Reading stops at the first character that is no digit, so a text without a leading number also
// gives 0.
long long JournalEntry::Number(const std::string& key) const {
    auto found = Values.find(key);
    return found == Values.end() ? 0 : std::strtoll(found->second.c_str(), nullptr, 10);
}

Journal::~Journal() {
    if (handle_ >= 0) host::CloseFile(handle_);
}

std::string Journal::Open(const std::string& path, bool fresh) {
    const host::ResolvedPath resolved = host::ResolvePath(path);
    if (!resolved.Ok) return failure_ = "Unable to write the journal " + path + ": its directory cannot be found";
    hostPath_ = resolved.HostPath;
    if (fresh && resolved.Exists) {
        // One journal kept: it describes the run before the last.
        const std::string why = host::MoveFile(hostPath_, hostPath_ + ".1");
        if (!why.empty()) return failure_ = "Unable to keep the journal " + path + " as " + path + ".1: " + why;
    }
    // After the move above the name is free, so a new run starts an empty file here; Continue
    // opens what is there, or creates it.
    const host::OpenResult opened = host::OpenFile(hostPath_, host::OpenMode::OpenOrCreate);
    if (opened.Status != host::OpenStatus::Ok)
        return failure_ = "Unable to write the journal " + path + ": " + std::strerror(opened.Error);
    handle_ = opened.Handle;
    end_ = host::FileSize(handle_);
    if (end_ < 0) return failure_ = "Unable to read the journal " + path + ": " + std::strerror(errno);
    // Covers a new file and an empty one found by Continue: either needs the first line before any
    // entry.
    if (end_ == 0) {
        const std::string first = FirstLine;
        if (host::WriteAt(handle_, first.data(), first.size(), 0) != static_cast<long long>(first.size()) ||
            !host::SyncFile(handle_))
            return failure_ = "Unable to write the journal " + path + ": " + std::strerror(errno);
        end_ = static_cast<std::int64_t>(first.size());
    }
    return std::string();
}

std::string Journal::StartNew(const std::string& path) { return Open(path, true); }

std::string Journal::Continue(const std::string& path) { return Open(path, false); }

std::string Journal::Add(const std::string& kind, const JournalValues& values, bool durable) {
    // A failed Open keeps its own reason, which says more than the general text.
    if (handle_ < 0) return failure_.empty() ? failure_ = "the journal is not open" : failure_;
    std::string line = kind;
    for (const auto& [key, value] : values) line += " " + key + "=" + value;
    line += '\n';
    // Cleared so that an old error is not taken for the reason of a short write.
    errno = 0;
    const long long written = host::WriteAt(handle_, line.data(), line.size(), end_);
    // The entry is on the disk before the change it names is made.
    if (written != static_cast<long long>(line.size()) || (durable && !host::SyncFile(handle_))) {
        // A short write leaves the refusal of its rest in errno (EFBIG past a
        // file-size limit); none at all means the disk is full.
        const int error = errno != 0 ? errno : ENOSPC;
        // A torn entry is cut off, so the journal stays whole entries.
        host::TruncateFile(handle_, end_);
        return failure_ = "Unable to write the journal " + hostPath_ + ": " + std::strerror(error);
    }
    // Moved on only after success, so the next entry overwrites the place of a failed one.
    end_ += static_cast<std::int64_t>(line.size());
    return std::string();
}

bool Journal::BeforeChange(const recfile::SharedStream& stream, std::int64_t offset, const std::string& before,
                           const std::string& after) {
    // One byte changed from A to B at offset 128 ends the line with "offset=128 before=41
    // after=42".
    return Add("CHANGE", {{"file", Hex(stream.Path())},
                          {"host", Hex(stream.HostPath())},
                          {"offset", std::to_string(offset)},
                          {"before", Hex(before)},
                          {"after", Hex(after)}})
        .empty();
}

bool Journal::BeforeCreate(const std::string& path, const std::string& hostPath) {
    return Add("CREATE", {{"file", Hex(path)}, {"host", Hex(hostPath)}}).empty();
}

bool ReadJournal(const std::string& path, std::vector<JournalEntry>* entries, std::string* why) {
    entries->clear();
    const host::ResolvedPath resolved = host::ResolvePath(path);
    std::string bytes;
    if (!resolved.Ok || !resolved.Exists || !host::ReadFileBytes(resolved.HostPath, &bytes)) {
        *why = "cannot read the journal " + path;
        return false;
    }
    if (bytes.compare(0, std::strlen(FirstLine), FirstLine) != 0) {
        *why = path + " is no journal of Natalix";
        return false;
    }
    std::size_t at = std::strlen(FirstLine);
    std::size_t index = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) break;  // cut by a crash: no entry
        const std::string line = bytes.substr(at, end - at);
        at = end + 1;
        JournalEntry entry;
        entry.Index = ++index;
        std::size_t word = 0;
        while (word < line.size()) {
            std::size_t space = line.find(' ', word);
            if (space == std::string::npos) space = line.size();
            const std::string item = line.substr(word, space - word);
            word = space + 1;
            if (entry.Kind.empty()) {
                entry.Kind = item;
                continue;
            }
            // Split at the first equals sign; a word without one is dropped, and a repeated key
            // keeps its last value.
            const std::size_t equals = item.find('=');
            if (equals != std::string::npos) entry.Values[item.substr(0, equals)] = item.substr(equals + 1);
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

}  // namespace run
