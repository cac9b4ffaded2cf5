// The sharing-aware file layer: retrying opens and byte-range locks around
// every transfer of a file that the BBS's nodes share.
//
// A SharedStream is an open host file with a position of its own, owned by
// whoever opened it and closed when it is destroyed. Transfers are unbuffered
// and positioned: every read and write is one pread or pwrite under the lock
// of exactly its bytes.
//
// Every operation that can fail returns a Status: Ok; Absent where nothing
// is there (a file not found, the end of a file); Busy where another program
// held the lock through all the attempts; Failed with the message as the
// screen shows it ("Unable to read: %s") and the errno.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "host/File.h"
#include "recfile/Status.h"

namespace recfile {

constexpr int LockAttempts = 60;
constexpr unsigned LockWaitMs = 1000;

class SharedStream;

// The journal's guard of every change made through LockedWrite (none when
// unset): asked under the change's lock, before the change, whether the
// journal holds it; a change it does not hold is not made, so nothing is
// ever changed that the journal cannot take back.
class ChangeJournal {
public:
    virtual ~ChangeJournal() = default;
    // length bytes at offset of stream: Ok, make the change; Failed (why
    // the journal does not hold it): do not make it.
    virtual Status BeforeChange(const SharedStream& stream, std::int64_t offset, std::int64_t length) = 0;
    // A file that OpenOrCreateShared is about to create (empty): Ok, create
    // it; Failed: do not.
    virtual Status BeforeCreate(const std::string& path, const std::string& hostPath) {
        (void)path;
        (void)hostPath;
        return Status::Ok();
    }
    // The file that OpenOrCreateShared made (and no other program first),
    // open on stream: what the journal keeps of it, so that an undo removes
    // that very file and no other.
    virtual void AfterCreate(const std::string& path, const SharedStream& stream) {
        (void)path;
        (void)stream;
    }
};

// A wait for a lock, as it is told to whoever watches: the stream and the
// range, the attempts that failed so far (1 .. 60) and how it stands.
struct LockWait {
    enum class Phase {
        Waiting,  // attempt Attempts failed; the 1000 ms wait follows
        Got,      // the lock was had after Attempts failed attempts
        GivenUp,  // all 60 attempts failed
    };
    const SharedStream* Stream = nullptr;
    std::int64_t Offset = 0;
    std::int64_t Length = 0;
    int Attempts = 0;
    Phase State = Phase::Waiting;
    // The time waited for this range in all, in ms: a transfer that gives up
    // and tries again (reopening the file) goes on counting from where its
    // last try for the same file and range gave up.
    std::int64_t WaitedMs = 0;
};

// The watcher of lock waits: the run shows them on the screen and on
// standard error. The layer only calls it.
using LockWaitWatcher = void (*)(const LockWait& wait);

// How one BBS's files are shared, from the open phase to the end of the run:
// owned by whoever opened the BBS (bbsdata::Bbs) and handed to every open of
// its files. A stream keeps a pointer to the share it was opened through, so
// the share must outlive its streams.
struct Share {
    // Whether streams opened from here on take byte-range locks (none until
    // DetectShare finds them). A stream keeps the value it was opened with.
    bool Locks = false;
    // The journal's guard of every change made through LockedWrite of a
    // stream of this share, and of the files OpenOrCreateShared makes; none
    // when null. Asked at each change, so it guards streams opened before it
    // was set too.
    ChangeJournal* Journal = nullptr;
    // Told of every lock wait of a stream of this share; none when null.
    LockWaitWatcher Watcher = nullptr;
    // The range whose lock was last given up and the time waited for it so
    // far: the next pass of the same transfer (after a reopen) goes on from
    // there, so that what the sysop is told is the time really waited.
    struct GivenUpRange {
        std::string HostPath;
        std::int64_t Offset = -1;
        std::int64_t Length = -1;
        std::int64_t WaitedMs = 0;
    } GivenUp;
};

class SharedStream {
public:
    // Locks apply as share says at this moment; share must outlive the stream.
    SharedStream(int handle, bool readOnly, Share& share, std::string path, std::string hostPath = std::string())
        : handle_(handle), readOnly_(readOnly), locks_(share.Locks), share_(&share), path_(std::move(path)),
          hostPath_(std::move(hostPath)) {}
    // An owner that must know whether the close lost a write calls Close
    // first; a destructor has no one to tell.
    ~SharedStream() { (void)Close(); }
    SharedStream(const SharedStream&) = delete;
    SharedStream& operator=(const SharedStream&) = delete;

    int Handle() const { return handle_; }
    // The path the file was opened by, as given (for messages).
    const std::string& Path() const { return path_; }
    // The host path it resolved to at the open.
    const std::string& HostPath() const { return hostPath_; }
    bool IsOpen() const { return handle_ >= 0; }
    // Locks on a descriptor opened for reading only are read locks: POSIX
    // refuses write locks there, and a read lock still keeps every writer's
    // lock out, which is what a reader needs.
    host::LockType LockKind() const { return readOnly_ ? host::LockType::Read : host::LockType::Write; }
    // Whether the stream's transfers take byte-range locks: fixed at the open
    // from what DetectShare found of the file system (Share::Locks).
    bool LocksApply() const { return locks_; }
    // The share the stream was opened through: its journal guards the
    // stream's writes, its watcher hears of the stream's lock waits.
    Share& SharedAs() const { return *share_; }

    // Closes the file; Failed ("Unable to close: %s") when the close
    // reported an error (a write that a network file system could not
    // complete shows only here). A closed stream is left alone (Ok).
    Status Close();

    // Where the next read or whole-file operation starts (SeekShared,
    // TellShared); a LockedWrite names its offset and leaves it alone.
    std::int64_t Position = 0;
    // The size of the file's records (a record file sets it at its open), so
    // a lock wait can name the record; 0 for other files.
    std::uint32_t RecordSize = 0;

private:
    int handle_;
    bool readOnly_;
    bool locks_;
    Share* share_;
    std::string path_;
    std::string hostPath_;
};

// An open, or why there is none.
struct [[nodiscard]] OpenedStream {
    std::unique_ptr<SharedStream> Stream;  // null unless Outcome is Ok
    // Ok; Absent ("Unable to open: %s", ENOENT or ENOTDIR) when the file or a
    // directory of its path does not exist; Failed ("Unable to open: %s")
    // with the errno of the open that was refused.
    Status Outcome;
    bool NotFound() const { return Outcome.IsAbsent(); }
};

// Whether the streams opened through share from here on take byte-range
// locks: found by a lock probe on directory (a host or DOS path; an empty one
// is the current drive's root, where a join with it names the files),
// changing no file; share.Locks then says what it found. Absent ("Unable to
// open: %s", ENOENT), and no locks, when directory does not exist.
Status DetectShare(Share& share, const std::string& directory);

enum class OpenMode {
    Read,       // an existing file, read only (its locks are read locks)
    ReadWrite,  // an existing file, read and write
    Create,     // created or emptied, write only
    CreateNew,  // created, read and write; refused when the file exists
};

// Opens path (resolved through the DOS path resolver) as mode says. A missing
// file or directory and a permission error fail at once; a failure that can
// pass is tried 60 times, 1000 ms apart. Every program that shares the files
// takes byte-range locks: no sharing mode is asked of the open.
// The stream is share's: its locks, its journal, its watcher.
OpenedStream OpenShared(Share& share, const std::string& path, OpenMode mode);
// Opens path read-write or, where no file is, creates it empty. The creation
// is exclusive: a file that another program creates at the same moment is
// opened as it stands, never emptied. share's journal, where it has one, is
// asked before the creation and told of it after.
OpenedStream OpenOrCreateShared(Share& share, const std::string& path);

// Position handling (a stream's own position; no system call but for End).
// Failed when the stream is not open, the length cannot be taken (End) or
// the position would lie before the start (EINVAL); the position is then
// unchanged.
enum class SeekFrom { Start, Current, End };
Status SeekShared(SharedStream* stream, std::int64_t offset, SeekFrom from);
// The position; -1 for a stream that is not open (a question, no failure).
std::int64_t TellShared(const SharedStream* stream);

// Up to 60 lock requests of the range, 1000 ms apart, each wait told to the
// watcher of the stream's share. Ok when locked; Busy
// ("%s: another program held the lock") when every attempt failed (a file
// system without locks as well as a range another program holds).
Status LockWithRetry(const SharedStream& stream, std::int64_t offset, std::int64_t length);

// A read-modify-write holds its range from the read to the write: the read
// keeps it (Yes), and the write finds it held and takes no second lock.
enum class KeptRange { No, Yes };

// How a LockedWrite treats the lock of its range (a stream without locks
// takes none either way).
struct WriteLock {
    // The range is locked already (a LockedRead kept it, or the caller locked
    // it): the write takes no lock of its own.
    bool Held = false;
    // The range stays locked after a whole write, for the caller to release.
    bool Keep = false;
};

// Transfers under a lock of exactly their bytes. LockedRead reads count
// items of size bytes at the stream position, which advances by the bytes
// read; *items (when given) is the number of whole items read. LockedWrite
// writes length bytes at offset and leaves the position alone; *written
// (when given) is the bytes that went (for a write that fell short, those
// that went before it). A size times count that no buffer can hold is
// Failed (EOVERFLOW), nothing read.
//
// LockedRead: Ok when the read was made, fewer items than count where the
// file ends; Busy ("Unable to read: %s: another program held the lock")
// when the lock is given up; Failed ("Unable to read: %s") with pread's
// errno. LockedWrite: Ok when every item went; Busy ("Unable to write: %s:
// another program held the lock"); Failed ("Unable to write: %s: the
// journal could not be kept") when the journal's guard refused the write,
// nothing written; Failed ("Unable to write: %s") with the errno (ENOSPC
// for a write the system cut short without one) when it fell short. A
// stream that is not open is Failed ("... the file is not open").
//
// LockedRead with KeptRange::Yes leaves the range locked when it read every
// item (the caller then writes it back or calls UnlockKept); otherwise the
// range is free again. LockedWrite with lock.Held writes under the range the
// caller holds; it leaves the range free unless lock.Keep and the write was
// whole (a failed write keeps nothing: the caller's change is over).
//
// LockedWrite is the one write of the BBS's shared files: every record
// written back, every text appended and every whole-file write passes
// through it, and with it the journal's guard.
Status LockedRead(void* buffer, std::size_t size, std::size_t count, SharedStream* stream,
                  std::size_t* items = nullptr, KeptRange keep = KeptRange::No);
Status LockedWrite(SharedStream* stream, std::int64_t offset, const void* bytes, std::size_t length,
                   WriteLock lock = {}, std::size_t* written = nullptr);

// Appends length bytes at the file's end under a lock of exactly those
// bytes: the one way text is added to a shared file (records are appended
// through DATAFILE). *offset is where they went. Failed ("Unable to write:
// %s" and why), nothing written, when the file's end cannot be found or the
// bytes would end past limit; Busy when the lock is given up; Failed as
// LockedWrite when the write falls short or the journal refuses it.
Status AppendShared(SharedStream* stream, const void* bytes, std::size_t length, std::int64_t limit,
                    std::int64_t* offset);

// Releases [offset, offset + length) that a LockedRead kept, without writing.
void UnlockKept(const SharedStream* stream, std::int64_t offset, std::int64_t length);

// Whole-file operations: the range [0, length at the start of the call) is
// locked for each (an empty file is never locked); their writes go through
// LockedWrite under that lock. Each is Failed when the length cannot be
// taken (nothing is transferred then), Busy when the lock is given up, and
// Failed as LockedRead and LockedWrite say; the position moves past what
// was transferred.
//
// LockedGetc: the next byte (0 to 255) into *c; Absent at the end of the
// file.
Status LockedGetc(SharedStream* stream, int* c);
Status LockedPutc(int byte, SharedStream* stream);
// The next line (up to and with its line feed, at most size - 1 bytes) into
// buffer, ended by a NUL; Absent (buffer untouched) at the end of the file.
// size 1 stores an empty string; a size below 1 or no buffer is Failed
// (EINVAL).
Status LockedGets(char* buffer, int size, SharedStream* stream);
Status LockedPuts(const char* text, SharedStream* stream);
Status LockedPrintf(SharedStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A string of at most n characters into buffer, ended where the file holds
// a NUL (which is taken) or ends, and NUL-terminated: *stored (when given)
// is its length. Absent, an empty string, when the file holds no more; a
// failure stores an empty string too. n below 1 stores it and reads nothing.
Status LockedReadString(char* buffer, int n, SharedStream* stream, std::size_t* stored = nullptr);

// Length of the file in bytes into *length; Failed ("Unable to read: %s")
// with the errno when it cannot be taken (a closed stream, a file system
// that no longer answers). The stream's position is unchanged.
Status StreamLength(const SharedStream* stream, std::int64_t* length);

}  // namespace recfile
