// The changes a resume or an undo makes, as one transaction of the journal:
// the files named by kind and resolved afresh under the BBS's data
// directory, each range locked (with the protocol's waits) before it is
// read, every change journaled and synced before it is written, and the
// writes made through the one write path.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bbsdata/Kinds.h"
#include "journal/Journal.h"
#include "recfile/SharedIo.h"
#include "recfile/Status.h"

namespace journal {

class Transaction {
public:
    Transaction(std::string dataDirectory, Writer& writer) : dataDirectory_(std::move(dataDirectory)), writer_(writer) {}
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

    // A write planned: bytes at offset (within a range locked above), or a
    // cut of the file to a length. entry is what the journal holds of it.
    void Write(const bbsdata::FileName& file, std::int64_t offset, std::string bytes, Entry entry);
    void Cut(const bbsdata::FileName& file, std::int64_t length, Entry entry);
    void Note(const std::string& text);
    bool Empty() const { return writes_.empty(); }

    // BATCH (with extra values), the planned entries, COMMIT: one sync;
    // then the writes; then every lock let go.
    Status Commit(std::int64_t batch, const std::vector<std::pair<std::string, std::string>>& extra);

private:
    struct Held {
        std::unique_ptr<recfile::SharedStream> Stream;
        std::vector<std::pair<std::int64_t, std::int64_t>> Locks;
    };
    struct Planned {
        bbsdata::FileName File;
        std::int64_t Offset = 0;
        std::string Bytes;
        bool IsCut = false;
        Entry Journaled;
    };
    void ReleaseAll();

    std::string dataDirectory_;
    Writer& writer_;
    std::map<bbsdata::FileName, Held> files_;
    std::vector<Planned> writes_;
    std::vector<Entry> notes_;
};

}  // namespace journal
