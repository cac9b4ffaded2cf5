// DATAFILE<T>: one file of fixed-size records numbered from 1, the base of
// every file class of the BBS. Records are values: Read hands out a copy,
// ReadForUpdate a LockedRecord that holds exactly that record's lock.
//
// Every record this program writes passes through one place, Store (used by
// Write, Append and LockedRecord::Commit), and from there through
// LockedWrite: that is where a journal (the bytes before) and a preview
// (nothing written) hook in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recfile/SharedIo.h"
#include "recfile/Status.h"

namespace recfile {

// Passes of a Read or Write (each but the first reopens the file) before a
// failure that does not pass is given up with a message naming the file.
constexpr int MaxTransferPasses = 5;

// The most records one ReadRun reads.
constexpr std::int32_t MaxRun = 64;

template <typename T>
class DATAFILE;

// What an open does where no file is: create it empty (the BBS's own way for
// every record file), or refuse, so that a wrong data path is never taken for
// an empty BBS.
enum class Missing { Create, Refuse };

// One record read for update, its range locked from the read until Commit
// writes it back or the handle lets it go. A handle dropped without a Commit
// releases the lock and writes nothing.
template <typename T>
class LockedRecord {
public:
    LockedRecord() = default;
    ~LockedRecord() { Release(); }
    LockedRecord(LockedRecord&& other) noexcept { *this = std::move(other); }
    LockedRecord& operator=(LockedRecord&& other) noexcept;
    LockedRecord(const LockedRecord&) = delete;
    LockedRecord& operator=(const LockedRecord&) = delete;

    // True from a successful ReadForUpdate until Commit or Release.
    bool IsHeld() const { return file_ != nullptr; }
    std::int32_t Number() const { return number_; }
    T& Record() { return record_; }
    const T& Record() const { return record_; }
    T* operator->() { return &record_; }
    T& operator*() { return record_; }

    // Writes Record() back as its record and releases the lock. A failure
    // that persists over MaxTransferPasses is Failed ("Unable to write: %s").
    Status Commit();
    // Writes Record() back and keeps holding the lock, for a change whose
    // record must be in the file before the rest of the change is made (the
    // conference's raised message number before the header that uses it).
    // A failure lets the lock go.
    Status Save();
    // Releases the lock without writing. Nothing when not held.
    void Release();

private:
    friend class DATAFILE<T>;
    DATAFILE<T>* file_ = nullptr;
    std::uint64_t generation_ = 0;  // the open of the file that holds the lock
    std::int32_t number_ = 0;
    T record_{};
};

template <typename T>
class DATAFILE {
public:
    using RecordType = T;

    DATAFILE() = default;
    DATAFILE(const DATAFILE&) = delete;
    DATAFILE& operator=(const DATAFILE&) = delete;

    bool IsOpen() const { return stream_ != nullptr; }
    // As given to the last Open, letters a-z in capitals.
    const std::string& Path() const { return path_; }
    SharedStream* Stream() { return stream_.get(); }

    // Closes an open file first; opens the file (read-write) or, as missing says,
    // creates it empty. Failed ("Unable to open: %s", the host path added
    // where it is known, and the system's reason) when neither works; the
    // object is closed then. A reopen for a retry keeps the same rule and the
    // same share, which must outlive the open file.
    Status Open(Share& share, const std::string& path, Missing missing = Missing::Create);
    // Closes the file (every lock it holds goes with it); Failed ("Unable to
    // close: %s") when the close reported an error. A closed object is Ok.
    Status Close();

    // Whole records in the file; 0 when closed. Failed ("Unable to read: %s")
    // when the length cannot be taken: a count of 0 would let an append
    // overwrite record 1.
    Status Count(std::int32_t* count);
    // Failed ("Possibly Corrupted Data File: %s") when the object is open and
    // holds fewer than m records.
    Status CheckSize(std::int32_t m);

    // Record n into *record. Absent, nothing transferred, when the object is
    // closed or record n lies past the end of the file. Failed ("Unable to
    // read: %s", ": another program held the lock" where the lock was given
    // up each time) when a failure persists over MaxTransferPasses.
    Status Read(std::int32_t n, T* record);
    // Records first .. first + count - 1 (count at most MaxRun) into records,
    // with one read under one lock of exactly their range when that lock can
    // be had at once: *got is the number of whole records read (fewer where
    // the file ends). Busy, nothing read, when another program holds a lock
    // in the range (or the lock is refused): the caller reads those records
    // one by one, with the usual waits on the one that is held, so a node's
    // lock never costs a wait it would not have cost record by record.
    Status ReadRun(std::int32_t first, std::int32_t count, T* records, std::int32_t* got);

    // Record n, its range kept locked in *handle (which lets go of any record
    // it held first). Absent and Failed as Read; the handle holds nothing then.
    Status ReadForUpdate(std::int32_t n, LockedRecord<T>* handle);
    // The same with one lock attempt and no wait: Busy, nothing held, when
    // another program holds the record.
    Status TryReadForUpdate(std::int32_t n, LockedRecord<T>* handle);
    // Writes record as record n under a lock of its range; n = Count() + 1
    // appends. Absent when closed or n lies further out. Failed ("Unable to
    // write: %s") when a failure persists over MaxTransferPasses.
    Status Write(std::int32_t n, const T& record);
    // Writes record after the last one; *n (when given) its number.
    Status Append(const T& record, std::int32_t* n = nullptr);

private:
    friend class LockedRecord<T>;
    static std::int64_t Offset(std::int32_t n) {
        return static_cast<std::int64_t>(n - 1) * static_cast<std::int64_t>(sizeof(T));
    }
    // A transfer that failed on every pass: its last failure, a lock given
    // up each time being a failure of the file too.
    Status GaveUp(const Status& last, const char* what) const;
    // The one write of a record: under the range a kept read holds
    // (*heldGeneration names that open; 0 none) or under a lock of its own.
    // With keep the range stays locked after a write that succeeded, and
    // *heldGeneration names the open that holds it.
    Status Store(std::int32_t n, const T& record, std::uint64_t* heldGeneration, bool keep);
    void Unlock(std::int32_t n, std::uint64_t generation);

    std::unique_ptr<SharedStream> stream_;
    Share* share_ = nullptr;
    std::string path_;
    Missing missing_ = Missing::Create;
    // Counts the opens, so a handle whose lock went with an earlier open
    // never unlocks or writes through a later one as if it held its range.
    std::uint64_t generation_ = 0;
};

// Records of a DATAFILE read ahead in runs (ReadRun) for a walk that goes
// forward record by record: where another program holds a lock in a run,
// that run's records are read one by one with Read's waits, so a node's lock
// never costs a wait it would not have cost record by record; where a run
// ends short, the file ended there when it was read, and the rest of the
// run's records are Absent without another read.
template <typename T>
class ReadAhead {
public:
    // Runs of at most runLength (1 .. MaxRun) records, never past record last.
    ReadAhead(DATAFILE<T>& file, std::int32_t runLength, std::int32_t last);

    // Record n (1 .. last) into *record: Ok, Absent (past the end of the
    // file) or Failed, as Read says (a busy run is read record by record,
    // never Busy).
    Status Get(std::int32_t n, T* record);

private:
    DATAFILE<T>& file_;
    std::int32_t runLength_;
    std::int32_t last_;
    std::vector<T> run_;
    std::int32_t first_ = 0;  // the run's first record; 0: none read yet
    std::int32_t wanted_ = 0;  // records the run asked for
    std::int32_t got_ = 0;     // records it read
    bool busy_ = false;        // a lock of another program was in the way
};

}  // namespace recfile

#include "recfile/DataFile.inl"
