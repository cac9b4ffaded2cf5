#include "journal/Reader.h"

#include <cerrno>
#include <cstring>

#include "host/File.h"
#include "host/PrivateFile.h"
#include "journal/Records.h"

namespace journal {
namespace {

// Bytes a run never writes into its journal: a run of them is space the
// system allocated for a write it then lost. One NUL alone may be a flipped
// bit of a blank.
bool HoldsLostWrite(const std::string& line) { return line.find(std::string(16, '\0')) != std::string::npos; }

}  // namespace

Status ReadJournal(const std::string& hostPath, Contents* contents) {
    *contents = Contents();
    const host::ResultOf<host::PrivateHandle> opened = host::OpenPrivateFile(hostPath, false, 0, false);
    if (opened.IsFailed()) {
        if (opened.Error() == ELOOP || opened.Error() == EINVAL)
            return Status::Failed("Unable to read the journal " + hostPath + ": it is not a regular file");
        return Status::Failed("Unable to read the journal " + hostPath, opened.Error());
    }
    struct Closer {
        int Handle;
        // Opened read-only: its close has nothing to lose.
        ~Closer() { (void)host::CloseFile(Handle); }
    } closer{opened.Value().Handle};

    std::string line;
    std::int64_t offset = 0;
    std::size_t number = 0;  // lines read, the header line being 0
    bool header = true;
    std::string buffer(65536, '\0');
    bool ended = false;
    // The first line that is no entry, while it may still be a torn tail.
    std::size_t badLine = 0;
    bool badIsLostWrite = false;
    const auto damaged = [contents, &ended](std::size_t at, const std::string& what) {
        contents->Damaged = true;
        contents->DamagedLine = at;
        contents->Damage = what;
        ended = true;
    };
    while (!ended) {
        const host::ResultOf<std::size_t> read =
            host::ReadAt(opened.Value().Handle, buffer.data(), buffer.size(), offset);
        if (read.IsFailed()) return Status::Failed("Unable to read the journal " + hostPath, read.Error());
        const long long got = static_cast<long long>(read.Value());
        if (got == 0) break;
        offset += got;
        for (long long i = 0; i < got && !ended; ++i) {
            const char c = buffer[static_cast<std::size_t>(i)];
            if (c != '\n') {
                if (line.size() >= LineLimit) {
                    // A lost write past the limit is a torn tail still; the
                    // rest of the file goes with it unread.
                    if (HoldsLostWrite(line)) {
                        if (badLine == 0) {
                            badLine = number + 1;
                            badIsLostWrite = true;
                        }
                        line.clear();
                        ended = true;
                        break;
                    }
                    damaged(number + 1, "a line longer than any entry");
                    break;
                }
                line += c;
                continue;
            }
            if (header) {
                header = false;
                if (line.rfind(HeaderPrefix, 0) != 0)
                    return Status::Failed(hostPath + " is no journal of Natalix");
                const std::string version = line.substr(std::strlen(HeaderPrefix));
                // Only a number is said back: the file's bytes go to a terminal.
                const bool numeric = !version.empty() && version.size() <= 9 &&
                                     version.find_first_not_of("0123456789") == std::string::npos;
                if (!numeric) return Status::Failed(hostPath + " is no journal of Natalix");
                if (version != std::to_string(FormatVersion))
                    return Status::Failed(hostPath + " is a journal of version " + version +
                                          "; this Natalix reads version " + std::to_string(FormatVersion));
            } else {
                ++number;
                if (badLine != 0) {
                    // After a lost write nothing was synced: whatever follows
                    // it is the same torn tail.
                    line.clear();
                    continue;
                }
                std::optional<Entry> entry = ParseLine(line);
                const std::uint64_t expected = contents->Entries.empty() ? 1 : contents->Entries.back().Sequence + 1;
                if (!entry && HoldsLostWrite(line)) {
                    badLine = number;
                    badIsLostWrite = true;
                } else if (!entry) {
                    damaged(number, "its checksum does not match");
                } else if (entry->Sequence != expected) {
                    damaged(number, entry->Sequence > expected
                                        ? "its sequence number skips " + std::to_string(entry->Sequence - expected) +
                                              " (lines are missing before it)"
                                        : std::string("its sequence number is out of order (a line given again)"));
                } else {
                    contents->Entries.push_back(std::move(*entry));
                }
            }
            line.clear();
        }
    }
    if (header) return Status::Failed(hostPath + " is no journal of Natalix");
    if (contents->Damaged) return Status::Ok();
    if (!line.empty() && badLine == 0) {
        // A last line without its line feed was cut while it was written;
        // one that ends in its checksum is a whole line that lost its line
        // feed since, which no write of the run leaves.
        if (EndsInChecksum(line) && !HoldsLostWrite(line)) {
            damaged(number + 1, "it has lost its line feed");
            return Status::Ok();
        }
        // A record is one write, which a kill never tears; a power cut keeps
        // whole sectors of it, so what it kept ends on a sector's boundary,
        // or in the zeros of what it lost. A cut anywhere else was made
        // since (a journal put back cut short).
        if (!HoldsLostWrite(line) && line.back() != '\0' && offset % TearBoundary != 0) {
            damaged(number + 1, "it is cut short at byte " + std::to_string(offset) +
                                    ", where no stop of the run leaves the journal (a power cut keeps whole " +
                                    std::to_string(TearBoundary) + "-byte sectors)");
            return Status::Ok();
        }
        badLine = number + 1;
        badIsLostWrite = HoldsLostWrite(line);
    }
    // The record the tail cuts, or the journal's end, belongs to: a batch
    // whose COMMIT is not there wrote nothing.
    std::size_t open = contents->Entries.size();
    for (std::size_t i = contents->Entries.size(); i-- > 0;) {
        const Kind kind = contents->Entries[i].Type;
        if (kind == Kind::Commit) break;
        if (kind == Kind::Batch) {
            open = i;
            break;
        }
    }
    if (badLine == 0) {
        if (open < contents->Entries.size()) {
            // Whole lines that stop inside a record: no write of the run ends
            // there (a record is one write), so the journal was cut.
            // Only a number is said back: the file's bytes go to a terminal.
            const std::optional<std::int64_t> batch = BatchOf(contents->Entries[open]).Number;
            damaged(number + 1, "the journal ends inside the record of batch " +
                                    (batch ? std::to_string(*batch) : std::string("?")) + " (from line " +
                                    std::to_string(open + 1) + "), before its COMMIT");
        }
        return Status::Ok();
    }
    contents->Torn = true;
    contents->TornLine = open < contents->Entries.size() ? open + 1 : badLine;
    contents->Tear = badIsLostWrite ? "a write the system lost" : "its last line was cut short";
    if (open < contents->Entries.size())
        contents->TornRecord.assign(contents->Entries.begin() + static_cast<std::ptrdiff_t>(open),
                                    contents->Entries.end());
    contents->Entries.resize(std::min(open, contents->Entries.size()));
    return Status::Ok();
}

}  // namespace journal
