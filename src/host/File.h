// Files on the host: open with the failure told apart, unbuffered positioned
// transfers, length, byte-range locks, modification time, rename.
//
// Paths given here are host paths (already resolved by DosPath.h). Every
// operation returns a Result (or a value with it in a ResultOf): the call
// that failed and its errno.
// Transfers are pread/pwrite at an explicit offset and never buffered, so a
// locked transfer is in the file before its unlock and nothing is read from
// before a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Result.h"

namespace host {

enum class OpenMode {
    ReadWrite,        // "r+b": an existing file, read and write
    CreateReadWrite,  // "w+b": created or emptied, read and write
    Read,             // "rb": an existing file, read only
    CreateWrite,      // "wb": created or emptied, write only
    CreateNew,        // created for reading and writing; refused when the file exists
    OpenOrCreate,     // read and write; created empty when missing, never emptied
};

// Whether the last component of the path may be a symbolic link. The files
// the run creates or replaces in its start directory refuse one: a link
// planted where the run writes would make it write wherever the link points.
enum class Links { Follow, Refuse };

// The open file's descriptor, or why there is none: NotFound (the file or a
// directory of its path does not exist), Transient (busy, interrupted, out
// of descriptors: worth a retry), Denied (permission, a read-only file
// system, a refused link: waiting cannot cure it) or Other. A symbolic link
// that Links::Refuse refused is Denied with ELOOP (RefusedLink); an ELOOP of
// any other cause (directories that loop) is Other.
ResultOf<int> OpenFile(const std::string& hostPath, OpenMode mode, Links links = Links::Follow);

// True when result is the refusal of a symbolic link (Links::Refuse, or the
// link CreateTemporary found in its way).
bool RefusedLink(const Result& result);
inline bool RefusedLink(const ResultOf<int>& opened) { return RefusedLink(opened.GetResult()); }

// A fresh file of its own at hostPath, for a temporary that is written and
// then renamed over the real name: a stale one (a file or a link) is
// removed first, then the file is created exclusively, which follows no
// link. Opened for writing; failures as OpenFile's, a link that another
// program put there meanwhile a RefusedLink.
ResultOf<int> CreateTemporary(const std::string& hostPath);
// Failed when the close reports an error (a write that a network file
// system could not complete shows only here); the descriptor is gone
// either way.
Result CloseFile(int handle);

// Bytes read (a short count means the end of the file), or the failure of
// pread. Interrupted calls are resumed.
ResultOf<std::size_t> ReadAt(int handle, void* buffer, std::size_t size, std::int64_t offset);
// Writes size bytes at offset; *written is what went, on failure too (the
// bytes before the refusal of the rest). Ok with a short *written when the
// system took no more and gave no reason; else Failed with pwrite's errno
// (EFBIG past a file-size limit, ENOSPC). Interrupted calls are resumed.
Result WriteAt(int handle, const void* buffer, std::size_t size, std::int64_t offset, std::size_t* written);

// Length in bytes, or the failure of fstat.
ResultOf<std::int64_t> FileSize(int handle);

// Read: shared with other read locks, for a descriptor opened read-only
// (POSIX refuses a write lock there; a read lock still keeps every writer's
// lock out). Write: exclusive, for a descriptor opened for writing.
enum class LockType { Read, Write };

// Locks [offset, offset + length) of this open file as type says, without
// waiting; the caller names the type from the mode it opened the file in.
// Busy when another open of the file holds an overlapping range, NoLocks
// when the file system has none (ENOLCK), Other for any other refusal. A
// length of 0 locks nothing and is Ok; a negative offset or length is
// Failed (EINVAL). Open-file-description locks where the system has them:
// they belong to the open file (as DOS locks belong to a handle), conflict
// with other opens of the same file inside this process too, and are not
// dropped when another descriptor of the file is closed. Classic F_SETLK
// otherwise.
Result LockRange(int handle, std::int64_t offset, std::int64_t length, LockType type);
// Lets go of whatever lock this open file holds in the range. No result:
// the unlock of a range fails only for a handle that is no open file, and
// the caller could do nothing about it (a close lets go of every lock).
void UnlockRange(int handle, std::int64_t offset, std::int64_t length);

// The questions below are not operations: they change nothing and have a
// safe answer (false) when the system cannot answer.

// Whether byte-range locks work on the file system that holds hostPath (a
// file, or a directory: asked through a regular file it holds).
bool LocksWork(const std::string& hostPath);

// True when hostPath names the very file open on handle, under whatever
// name (another case, a linked directory, a second link).
bool IsSameFile(int handle, const std::string& hostPath);

// Modification time, the host's stand-in for the DOS date and time stamp.
ResultOf<struct timespec> GetModificationTime(int handle);
Result SetModificationTime(int handle, const struct timespec& time);

// Renames from into to, replacing to; across file systems a copy that keeps
// the modification time, then the source removed. Failed with the call that
// refused and its errno (Reason() is the system's words, as a message shows
// them). The path resolver's cache is forgotten, so the old name is not
// found again.
Result MoveFile(const std::string& fromHostPath, const std::string& toHostPath);

// Removes a file; Ok when it is gone (also when it was not there). The
// resolver's cache is forgotten.
Result RemoveFile(const std::string& hostPath);

// The whole file at hostPath into *bytes, as it stands, when it holds at
// most limit bytes; Failed when it cannot be read (NotFound as OpenFile
// says) or holds more (TooLarge with EFBIG, *bytes empty). Read to its end
// rather than to the length fstat tells, which a file of /proc gives as 0.
// Never holds more than limit + 1 bytes, whatever the file's size.
Result ReadFileBytes(const std::string& hostPath, std::size_t limit, std::string* bytes);

// At most limit bytes from the start of the open file into *bytes, read to
// the end of the file or the limit; when size is given, the file's whole
// length as fstat tells it (-1 when it cannot be told) into *size. Failed
// when a read fails. Never holds more than limit bytes, whatever the file's
// size. The one loop that reads a file whole.
Result ReadFilePrefix(int handle, std::size_t limit, std::string* bytes, std::int64_t* size = nullptr);

// The names the directory at hostPath holds, "." and ".." left out, handed
// to visit one at a time in the order the system lists them, until visit
// returns false (Ok: a stop asked for is no failure). Failed when it could
// not be opened or its listing failed part-way: the names visited are then
// not all it holds, and a name missing from them is unknown, never absent.
Result ListDirectory(const std::string& hostPath, const std::function<bool(const std::string& name)>& visit);
// Every name, as above, into *names; Failed when the listing failed
// (*names then holds those read before the failure).
Result ListDirectory(const std::string& hostPath, std::vector<std::string>* names);

// Creates or empties the file at hostPath and writes bytes, made durable;
// Failed when any of it fails (ENOSPC for a write the system cut short
// without a reason).
Result WriteFileBytes(const std::string& hostPath, const std::string& bytes);

// Cuts the file to length bytes.
Result TruncateFile(int handle, std::int64_t length);

// The file's data on the disk (fdatasync); Failed when the system could not
// confirm it.
Result SyncFile(int handle);
// The writeback of the bytes [offset, offset + length) of the file started,
// not waited for: a hint that makes nothing durable (only SyncFile does), so
// that the sync that follows finds the pages written. A system that cannot
// start it loses nothing: the sync writes them all the same.
void StartWriteback(int handle, std::int64_t offset, std::int64_t length);
// One file's data on the disk (fdatasync) while the caller goes on: the
// sync runs on a thread of its own from Start, so a sync the caller makes
// meanwhile (another file's) reaches the disk beside it, two for about the
// price of one. Nothing is durable until Wait has returned Ok; the handle
// stays open until then. Where the seam's FDataSync is not the system's (a
// test counting, failing or recording calls), Start only notes the handle
// and Wait makes the call: the calls stay on one thread, in the order a
// sequential sync makes them, and a simulated power cut before Wait finds
// the data not yet synced, the later of the two moments a real sync can end.
class BackgroundSync {
public:
    BackgroundSync();
    // Waits for a sync still running; its result goes unread.
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    // Starts the sync of handle's data. One at a time: a sync still pending
    // is waited for first, its result kept for the next Wait if it failed.
    void Start(int handle);
    // Ok once the data of every handle started since the last Wait is on
    // the disk; Failed (fdatasync, its errno) when a sync failed. Ok with
    // nothing started.
    Result Wait();
    bool Pending() const { return state_ != nullptr; }

private:
    struct State;
    std::unique_ptr<State> state_;
    Result earlier_ = Result::Ok();
};
// A directory's entries on the disk (a rename into it made durable).
Result SyncDirectory(const std::string& hostPath);
// The file at hostPath (a file or a directory, its link followed) on the
// disk: its data, and for a directory its entries. Failed when it cannot be
// opened or synced.
Result SyncPath(const std::string& hostPath);

// What names a file on this host whatever its path: its device and inode,
// with its length and whether it is a regular file. A copy of a tree has
// new identities; a tree moved with mv on one file system keeps them.
struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
    bool Regular = false;
    bool SameFile(const FileIdentity& other) const { return Device == other.Device && Inode == other.Inode; }
};
// hostPath with every link resolved and no "." or ".." (realpath), or, where
// that cannot be had, as near to it as the names allow.
std::string CanonicalPath(const std::string& hostPath);
// The identity of what hostPath names (a link followed), or of the open
// file; nullopt when it cannot be told. Questions: they change nothing.
std::optional<FileIdentity> IdentityAt(const std::string& hostPath);
std::optional<FileIdentity> IdentityOf(int handle);

// True when both host paths name one existing file (the same device and
// inode), whatever the names. A question: false when either cannot be asked.
bool SameFileAt(const std::string& hostPathA, const std::string& hostPathB);

// The file a host path finally names: for a symbolic link (a chain of them
// too) the path of what it points at, resolved against the link's own
// directory; otherwise the path itself. A link that loops gives the path
// itself.
std::string FinalTarget(const std::string& hostPath);

// True when the host path's last component is a symbolic link (dangling or
// not). A question: false when it cannot be asked.
bool IsSymbolicLink(const std::string& hostPath);

// True when the host path's last component names anything at all (a link
// is not followed). A question: false when it cannot be asked.
bool EntryExists(const std::string& hostPath);

// A symbolic link below one of the roots whose target lies outside all of
// them: the link's host path and where it finally points.
struct LinkOutside {
    std::string HostPath;
    std::string Target;
};

// The links below the host directories roots (directories walked, links to
// directories not followed) that point outside every root, in the order
// found; at most limit entries of the directories are looked at, so a huge
// tree ends the walk instead of the check. *complete is false when the walk
// stopped at the limit. A directory that cannot be listed is walked as far
// as it was listed.
std::vector<LinkOutside> LinksLeaving(const std::vector<std::string>& roots, std::size_t limit, bool* complete);

// The file layer's wait between attempts, through the seam.
void RetryWait(unsigned milliseconds);

}  // namespace host
