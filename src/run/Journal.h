// NATLIX.JNL: what the last run changed, entry by entry, each made durable
// before the change it names, so that a run stopped anywhere can be finished
// (--resume) or taken back (--undo). The format is in docs/JOURNAL.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "recfile/SharedIo.h"

namespace run {

// The journal's file in the start directory, unless --journal names another.
inline constexpr const char* JournalName = "NATLIX.JNL";

// The hexadecimal form of bytes (two lower-case digits each), and back; false
// when hex is no such form.
std::string Hex(const std::string& bytes);
bool FromHex(const std::string& hex, std::string* bytes);

// One entry: its kind and its values, as written.
struct JournalEntry {
    std::size_t Index = 0;  // 1 for the first entry of the file
    std::string Kind;
    std::map<std::string, std::string> Values;

    bool Has(const std::string& key) const { return Values.count(key) != 0; }
    // A value written in hexadecimal, decoded ("" when missing or damaged).
    std::string Bytes(const std::string& key) const;
    // A value written as a decimal number (0 when missing).
    long long Number(const std::string& key) const;
};

using JournalValues = std::vector<std::pair<std::string, std::string>>;

class Journal : public recfile::ChangeJournal {
public:
    Journal() = default;
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // The journal of a new run at path (a DOS or host path from the start
    // directory): one that is there already is moved to path.1 first (one
    // kept). Empty on success, else why.
    std::string StartNew(const std::string& path);
    // The journal at path, to go on with it (a resume, an undo). Empty on
    // success, else why.
    std::string Continue(const std::string& path);

    // Appends one entry ("KIND key=value ...") and makes it durable. Numbers
    // go as they are; use Hex for texts and bytes. Empty on success, else why
    // (kept in Failure()). An entry that names no change of its own may go
    // without the sync (durable: false): the next entry that is made durable
    // takes it to the disk with it, before any change it precedes.
    std::string Add(const std::string& kind, const JournalValues& values, bool durable = true);

    // Every change of a BBS file: a CHANGE entry with the file's DOS and
    // host paths, the offset and the bytes before and after.
    bool BeforeChange(const recfile::SharedStream& stream, std::int64_t offset, const std::string& before,
                      const std::string& after) override;
    // Every file the run creates: a CREATE entry with its DOS and host paths.
    bool BeforeCreate(const std::string& path, const std::string& hostPath) override;

    const std::string& HostPath() const { return hostPath_; }
    const std::string& Failure() const { return failure_; }

private:
    std::string Open(const std::string& path, bool fresh);

    int handle_ = -1;
    std::int64_t end_ = 0;
    std::string hostPath_;
    std::string failure_;
};

// Every whole entry of the journal at path, in order (a last line cut by a
// crash is no entry). False, *why said, when it cannot be read or is no
// journal.
bool ReadJournal(const std::string& path, std::vector<JournalEntry>* entries, std::string* why);

}  // namespace run
