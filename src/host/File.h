// Files on the host: open with the failure told apart, unbuffered positioned
// transfers, length, byte-range locks, modification time, rename.
//
// Paths given here are host paths (already resolved by DosPath.h).
// Transfers are pread/pwrite at an explicit offset and never buffered, so a
// locked transfer is in the file before its unlock and nothing is read from
// before a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

enum class OpenMode {
    ReadWrite,        // "r+b": an existing file, read and write
    CreateReadWrite,  // "w+b": created or emptied, read and write
    Read,             // "rb": an existing file, read only
    CreateWrite,      // "wb": created or emptied, write only
    CreateNew,        // created for reading and writing; refused when the file exists
    OpenOrCreate,     // read and write; created empty when missing, never emptied
};

enum class OpenStatus {
    Ok,
    NotFound,          // the file or a directory of its path does not exist
    PermissionDenied,  // waiting cannot cure it
    Transient,         // busy, interrupted, out of descriptors: worth a retry
};

struct OpenResult {
    int Handle = -1;  // valid when Status is Ok
    OpenStatus Status = OpenStatus::NotFound;
    int Error = 0;    // errno of the failure
    // Refused because the name is a symbolic link (Links::Refuse); Status
    // is then PermissionDenied.
    bool RefusedLink = false;
};

// Whether the last component of the path may be a symbolic link. The files
// the run creates or replaces in its start directory refuse one: a link
// planted where the run writes would make it write wherever the link points.
enum class Links { Follow, Refuse };

OpenResult OpenFile(const std::string& hostPath, OpenMode mode, Links links = Links::Follow);

// A fresh file of its own at hostPath, for a temporary that is written and
// then renamed over the real name: a stale one (a file or a link) is
// removed first, then the file is created exclusively, which follows no
// link. Opened for writing.
OpenResult CreateTemporary(const std::string& hostPath);
// False when the close reports an error (a write that a network file system
// could not complete shows only here).
bool CloseFile(int handle);

// Bytes transferred (possibly short), or -1 on error. Interrupted calls are
// resumed; a short read means the end of the file.
long long ReadAt(int handle, void* buffer, std::size_t size, std::int64_t offset);
long long WriteAt(int handle, const void* buffer, std::size_t size, std::int64_t offset);

// Length in bytes, or -1 on error.
std::int64_t FileSize(int handle);

enum class LockStatus {
    Ok,
    Busy,     // another open of the file holds an overlapping range
    NoLocks,  // the file system has no byte-range locks (ENOLCK)
    Error,
};

// Read: shared with other read locks, for a descriptor opened read-only
// (POSIX refuses a write lock there; a read lock still keeps every writer's
// lock out). Write: exclusive, for a descriptor opened for writing.
enum class LockType { Read, Write };

// Locks [offset, offset + length) of this open file as type says, without
// waiting; the caller names the type from the mode it opened the file in.
// A length of 0 locks nothing and is Ok; a negative offset or length is an
// Error. Open-file-description locks where the system has them: they belong
// to the open file (as DOS locks belong to a handle), conflict with other
// opens of the same file inside this process too, and are not dropped when
// another descriptor of the file is closed. Classic F_SETLK otherwise.
LockStatus LockRange(int handle, std::int64_t offset, std::int64_t length, LockType type);
// Lets go of whatever lock this open file holds in the range.
void UnlockRange(int handle, std::int64_t offset, std::int64_t length);

// Whether byte-range locks work on the file system that holds hostPath (a
// file, or a directory: asked through a regular file it holds). Changes no
// file.
bool LocksWork(const std::string& hostPath);

// True when hostPath names the very file open on handle, under whatever
// name (another case, a linked directory, a second link).
bool IsSameFile(int handle, const std::string& hostPath);

// Modification time, the host's stand-in for the DOS date and time stamp.
bool GetModificationTime(int handle, struct timespec* time);
bool SetModificationTime(int handle, const struct timespec& time);

// Renames from into to, replacing to; across file systems a copy that keeps
// the modification time, then the source removed. Empty on success, else why.
// The path resolver's cache is forgotten, so the old name is not found again.
std::string MoveFile(const std::string& fromHostPath, const std::string& toHostPath);

// Removes a file; true when it is gone. The resolver's cache is forgotten.
bool RemoveFile(const std::string& hostPath);

// The whole file at hostPath into *bytes, as it stands, when it holds at
// most limit bytes; false when it cannot be read (errno set) or holds more
// (errno EFBIG, *bytes empty). Read to its end rather than to the length
// fstat tells, which a file of /proc gives as 0. Never holds more than
// limit + 1 bytes, whatever the file's size.
bool ReadFileBytes(const std::string& hostPath, std::size_t limit, std::string* bytes);

// At most limit bytes from the start of the open file into *bytes, read to
// the end of the file or the limit; when size is given, the file's whole
// length as fstat tells it (-1 when it cannot be told) into *size. False
// when a read fails (errno set). Never holds more than limit bytes,
// whatever the file's size. The one loop that reads a file whole.
bool ReadFilePrefix(int handle, std::size_t limit, std::string* bytes, std::int64_t* size = nullptr);

// How a listing of a directory ended.
enum class ListingEnd {
    Complete,  // every name it holds was visited
    Stopped,   // the visit asked to stop
    Failed,    // it could not be opened, or its listing failed part-way (errno set)
};

// The names the directory at hostPath holds, "." and ".." left out, handed
// to visit one at a time in the order the system lists them, until visit
// returns false. After Failed the names visited are not all it holds: a
// name missing from them is unknown, never absent.
ListingEnd ListDirectory(const std::string& hostPath, const std::function<bool(const std::string& name)>& visit);
// Every name, as above, into *names; false (errno set) when the listing
// failed (*names then holds those read before the failure).
bool ListDirectory(const std::string& hostPath, std::vector<std::string>* names);

// Creates or empties the file at hostPath and writes bytes, made durable;
// false (errno set) when any of it fails.
bool WriteFileBytes(const std::string& hostPath, const std::string& bytes);

// Cuts the file to length bytes; false, errno set, when it cannot be.
bool TruncateFile(int handle, std::int64_t length);

// The file's data on the disk (fdatasync); false, errno set, when the
// system could not confirm it.
bool SyncFile(int handle);
// A directory's entries on the disk (a rename into it made durable).
bool SyncDirectory(const std::string& hostPath);
// The file at hostPath (a file or a directory, its link followed) on the
// disk: its data, and for a directory its entries. False, errno set, when it
// cannot be opened or synced.
bool SyncPath(const std::string& hostPath);

// True when both host paths name one existing file (the same device and
// inode), whatever the names.
bool SameFileAt(const std::string& hostPathA, const std::string& hostPathB);

// The file a host path finally names: for a symbolic link (a chain of them
// too) the path of what it points at, resolved against the link's own
// directory; otherwise the path itself. A link that loops gives the path
// itself.
std::string FinalTarget(const std::string& hostPath);

// True when the host path's last component is a symbolic link (dangling or
// not).
bool IsSymbolicLink(const std::string& hostPath);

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
// stopped at the limit.
std::vector<LinkOutside> LinksLeaving(const std::vector<std::string>& roots, std::size_t limit, bool* complete);

// The file layer's wait between attempts, through the seam.
void RetryWait(unsigned milliseconds);

}  // namespace host
