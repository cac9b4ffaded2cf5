// The one writer of a journal, and the guard of the one write path: a write
// of a BBS file goes through recfile::LockedWrite, which asks the writer
// (as recfile's ChangeJournal) and is refused unless a committed record
// names its range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/Line.h"
#include "recfile/SharedIo.h"
#include "recfile/Status.h"

namespace journal {

using recfile::Status;

// Where a batch's writes are allowed: the file (by its host path) and range.
struct AllowedRange {
    std::string HostPath;
    std::int64_t Offset = 0;
    std::int64_t Length = 0;
};

// The one writer of a journal. It is also the guard of the one write path:
// while a batch is applied, a write of a BBS file is let through only where
// the batch's committed entries name it.
class Writer : public recfile::ChangeJournal {
public:
    Writer() = default;
    ~Writer() override;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // A new journal at hostPath: one there already is kept as hostPath.1
    // (the run before the last). Created without following a link, mode
    // 0600 or that of protect less execute (whichever is tighter). Its
    // header and its directory (the new name, and the old one's .1) are
    // synced with the first record added durably, before that Add returns:
    // a journal holds nothing to keep until then, and a run's first record
    // (RUN-START) is added durably before anything else changes.
    Status StartNew(const std::string& hostPath, const std::string& protect);
    // The journal at hostPath, to go on with it (a resume, an undo): its
    // sequence numbers go on from the last whole entry, and a torn last
    // record is cut off first. A damaged journal is refused and left as it is.
    Status Continue(const std::string& hostPath);

    // Appends entries (their sequence numbers given here) with one write;
    // durable: synced before the return. An entry that names no change of
    // its own may go without the sync: the next durable write carries it.
    // Failed ("Unable to write the journal PATH: reason") when the journal
    // is not open or refuses; nothing of the record then stays in the file.
    Status Add(std::vector<Entry> entries, bool durable);
    Status Add(Entry entry, bool durable) { return Add(std::vector<Entry>{std::move(entry)}, durable); }
    // The same for a record built as lines: the writer's own Record(),
    // numbered on from the journal's last entry. Failed as above, and when
    // its numbering does not follow the journal's or it is spoiled.
    Status Add(Lines& lines, bool durable);
    // The writer's record buffer, emptied and numbered on from the last
    // entry: what a batch fills and hands to Add.
    Lines& Record() {
        record_.Restart(sequence_ + 1);
        return record_;
    }

    // The ranges the batch being applied may write; cleared by Allow({}).
    void Allow(std::vector<AllowedRange> ranges) { allowed_ = std::move(ranges); }

    // The guard's answers, as recfile's ChangeJournal asks them: Ok lets the
    // write or the creation go on; Failed refuses it, and Failure() keeps
    // that refusal.
    Status BeforeChange(const recfile::SharedStream& stream, std::int64_t offset, std::int64_t length) override;
    Status BeforeCreate(const std::string& path, const std::string& hostPath) override;
    // A second CREATE of the file, with the device and inode it was made
    // with: an undo removes only that file. Not synced here: until the
    // first batch begins, a file whose identity a stop took is still the
    // run's (LastRun::CreatedAtStop).
    void AfterCreate(const std::string& path, const recfile::SharedStream& stream) override;

    const std::string& HostPath() const { return hostPath_; }
    // Ok while the journal has refused nothing; else the last refusal, as
    // the call that made it returned it (its Message() the words a failure
    // it stopped is told with: "a write of C:\TRIBBS\MWORK\USERS.DAT that
    // the journal does not hold").
    const Status& Failure() const { return failure_; }
    std::uint64_t LastSequence() const { return sequence_; }
    std::int64_t Bytes() const { return end_; }

private:
    Status Open(const std::string& hostPath, bool fresh, const std::string& protect);
    Status Write(const std::string& lines, std::uint64_t last, bool durable);

    int handle_ = -1;
    std::int64_t end_ = 0;
    std::uint64_t sequence_ = 0;
    std::string hostPath_;
    // The directory of a new journal, until the first durable write has
    // synced the file and then it.
    std::optional<std::string> unsyncedDirectory_;
    Status failure_;
    std::vector<AllowedRange> allowed_;
    Lines record_;
};

}  // namespace journal
