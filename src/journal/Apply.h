// The one transaction engine: the changes of a run's batch, of a resume's
// repairs and of an undo, planned, journaled as one record ending in COMMIT
// and synced once, allowed to the write path, written in the order the
// guarantees need, and let go. The batch plans into it through the streams
// and record locks it holds; a resume or an undo has it open the files by
// kind, resolved afresh under the BBS's data directory, and lock each range
// (with the protocol's waits) before it is read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bbsdata/Kinds.h"
#include "journal/Journal.h"
#include "recfile/SharedIo.h"
#include "recfile/Status.h"

namespace journal {

// The end of a message file, locked for an append.
struct LockedEnd {
    std::int64_t At = 0;      // where the appended bytes go
    std::int64_t Length = 0;  // the file's length when it was locked
    std::int64_t Locked = 0;  // the bytes locked from At (0 where locks do not apply)
    std::string Torn;         // headers: a torn last header's bytes, from At to Length
};

// The end of stream locked for room bytes, once no other program appends
// meanwhile. headers: the bytes go on the record grid
// (bbsdata::NextHeaderOffset), over a torn last header, whose bytes are read
// into Torn (the range locked covers them: room is at least one header).
// wait: the lock waited for as the protocol waits; without it Busy when
// another program holds it. Failed when the file refuses, or keeps growing.
Status LockEndOf(recfile::SharedStream* stream, std::int64_t room, bool headers, bool wait, LockedEnd* end);

// What a committed transaction leaves behind it.
enum class Durability {
    Synced,        // every file written synced before the locks go (a resume, an undo: rare, and never to be lost)
    Checkpointed,  // the writeback started only; a checkpoint syncs (a run's batches)
};

class Transaction {
public:
    // A resume's or an undo's: the files opened by kind under dataDirectory,
    // through share (which must outlive the transaction).
    Transaction(recfile::Share& share, std::string dataDirectory, Writer& writer)
        : share_(&share), dataDirectory_(std::move(dataDirectory)), writer_(&writer) {}
    // A run's batch: its writes go through the streams the batch holds, under
    // its locks. writer: null for a posting outside a run (no journal).
    explicit Transaction(Writer* writer) : writer_(writer) {}
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // The file of kind file, opened where the run would find it today.
    // Failed when it is anything but a regular file, or cannot be opened.
    Status Open(const bbsdata::FileName& file, recfile::SharedStream** stream);
    // [offset, offset + length) of file locked until the commit (waits as
    // the protocol waits); then read into *bytes (short at the file's end).
    Status LockAndRead(const bbsdata::FileName& file, std::int64_t offset, std::int64_t length, std::string* bytes);
    // The file's length, its end locked until the commit (room bytes).
    Status LockEnd(const bbsdata::FileName& file, std::int64_t room, std::int64_t* length);

    // A write planned through a file opened above: bytes at offset (within
    // a range locked above), or a cut of the file to a length. change is
    // what the journal holds of it.
    void Write(const bbsdata::FileName& file, std::int64_t offset, std::string bytes, const Change& change);
    void Cut(const bbsdata::FileName& file, std::int64_t length, const Change& change);

    // A batch's writes, through its own streams, its ranges held already:
    // count items of size bytes at offset (data stays the caller's until the
    // commit), journaled as changes.
    void Append(recfile::SharedStream* stream, const bbsdata::FileName& file, std::int64_t offset, const void* data,
                std::size_t size, std::size_t count, std::vector<Change> changes);
    // A record the caller writes back under its own lock (put, called in its
    // turn), the range [offset, offset + length) allowed; journaled as changes.
    void Record(recfile::SharedStream* stream, const bbsdata::FileName& file, std::int64_t offset,
                std::int64_t length, std::vector<Change> changes, std::function<Status()> put);
    // A user the batch upgrades, and the time its headers carry.
    void User(const BatchUser& user) { users_.push_back(user); }
    void Time(std::string time) { time_ = std::move(time); }

    void Note(const std::string& text);
    // A note that also names a counter of batch whose raise the files could
    // not prove (NOTE with batch, file and at): an undo leaves it be.
    void Doubt(const std::string& text, std::int64_t batch, const bbsdata::FileName& file, std::int64_t at);
    bool Empty() const { return writes_.empty(); }

    // BATCH (batch, the time, origin: a resume's repairs or an undo's), the
    // users, the notes, the planned changes, COMMIT (last: the scan's last
    // record): one sync. Then
    // the writes in the order planned; a write of MCONF.DAT is on the disk
    // before any write after it (the conference's raised number before the
    // headers that carry it). Then the durability asked, and every lock of
    // the transaction's own let go. A transaction without writes journals
    // its notes only. A write the journal's guard refused fails naming the
    // journal's reason.
    Status Commit(std::int64_t batch, const BatchOrigin& origin, std::int32_t last = 0,
                  Durability durability = Durability::Synced);

private:
    struct Held {
        std::unique_ptr<recfile::SharedStream> Stream;
        std::vector<std::pair<std::int64_t, std::int64_t>> Locks;
    };
    struct Planned {
        recfile::SharedStream* Stream = nullptr;
        bbsdata::FileName File;
        std::int64_t Offset = 0;
        std::string Bytes;                 // owned bytes (a resume's, an undo's)
        const void* Data = nullptr;        // or the caller's: Size * Count bytes
        std::size_t Size = 0;
        std::size_t Count = 0;
        std::int64_t Length = 0;           // the range written
        bool IsCut = false;
        std::function<Status()> Put;       // or a record the caller writes back
        std::vector<Change> Changes;
    };
    recfile::SharedStream* StreamOf(const bbsdata::FileName& file);
    Status Apply(const Planned& write);
    void ReleaseAll();

    recfile::Share* share_ = nullptr;  // none for a batch, which opens nothing
    std::string dataDirectory_;
    Writer* writer_;
    std::map<bbsdata::FileName, Held> files_;
    std::vector<Planned> writes_;
    struct Noted {
        std::string Text;
        std::int64_t Batch = 0;  // 0: a note that names no counter
        bbsdata::FileName File;
        std::int64_t At = 0;
    };
    std::vector<Noted> notes_;
    std::vector<BatchUser> users_;
    std::string time_;
};

}  // namespace journal
