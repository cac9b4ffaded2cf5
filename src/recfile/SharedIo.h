// The sharing-aware file layer: retrying opens and byte-range locks around
// every transfer of a file that the BBS's nodes share.
//
// A SharedStream is an open host file with a position of its own. Every
// stream ever opened is kept in one registry, so CloseAllStreams() at exit
// closes each open one exactly once and a later CloseShared() of the same
// stream does nothing. Transfers are unbuffered and positioned.
//
// This is the one write path of the BBS's files (LockedWrite and the
// whole-file writes): a preview mode or an undo journal hooks in here.
#pragma once

#include <cstdint>
#include <string>

namespace recfile {

struct SharedStream {
    int Handle = -1;
    std::int64_t Position = 0;
    bool Open = false;
};

// Process-wide flags of the layer.
extern std::int16_t ShareInstalled;  // 1 while byte-range locks are used
extern std::int16_t KeepLock;        // 1: the next LockedRead keeps its range locked

constexpr int LockAttempts = 60;
constexpr unsigned LockWaitMs = 1000;

// Sharing modes of the DOS open (kept for the callers' record; the host has no
// equivalent and does not emulate them).
constexpr std::uint16_t DenyNone = 0x40;
constexpr std::uint16_t DenyWrite = 0x20;

// Sets ShareInstalled from a lock probe on directory (a host or DOS path),
// changing no file.
void DetectShare(const std::string& directory);

// Opens path (resolved through the DOS path resolver) with mode "r+b", "w+b",
// "rb" or "wb". A missing file or directory and a permission error give null
// at once; a failure that can pass is tried 60 times, 1000 ms apart.
SharedStream* OpenShared(const std::string& path, const char* mode, std::uint16_t sharing);
// Opens path "r+b" or, where no file is, creates it empty. The creation is
// exclusive: a file that another program creates at the same moment is
// opened as it stands, never emptied. Null when neither works.
SharedStream* OpenOrCreateShared(const std::string& path);
// Why the last OpenShared gave null: true when the file or its directory does
// not exist.
bool LastOpenWasNotFound();

// Closes the stream if it is open; a closed stream is left alone.
void CloseShared(SharedStream* stream);

// Every open stream closed; registered as an exit handler by the run.
void CloseAllStreams();

// Position handling (a stream's own position; no system call).
enum class SeekFrom { Start, Current, End };
bool SeekShared(SharedStream* stream, std::int64_t offset, SeekFrom from);
std::int64_t TellShared(const SharedStream* stream);

// LockWithRetry: up to 60 lock requests 1000 ms apart. True when locked.
bool LockWithRetry(int handle, std::int64_t offset, std::int64_t length);

// Item transfers at the stream position under a lock of exactly their bytes.
// The result is the number of whole items transferred; 0 when the lock is
// given up. The position advances by the bytes transferred.
std::size_t LockedRead(void* buffer, std::uint16_t size, std::uint16_t count, SharedStream* stream);
std::size_t LockedWrite(const void* buffer, std::uint16_t size, std::uint16_t count, SharedStream* stream);

// Whole-file operations: the range [0, length at the start of the call) is
// locked for each (an empty file is never locked).
int LockedGetc(SharedStream* stream);
int LockedPutc(int byte, SharedStream* stream);
char* LockedGets(char* buffer, int size, SharedStream* stream);
int LockedPuts(const char* text, SharedStream* stream);
int LockedPrintf(SharedStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
char* LockedReadString(char* buffer, int n, SharedStream* stream);

// Length of the file in bytes; the stream's position is unchanged.
std::int64_t FileLength(SharedStream* stream);
// The same, or -1 when the length cannot be taken (a closed stream, a file
// system that no longer answers).
std::int64_t StreamLength(const SharedStream* stream);

// Ends a read-modify-write without its write: the range [offset, offset +
// length) that a LockedRead kept under KeepLock is unlocked and KeepLock
// cleared. Nothing is written.
void ReleaseKeptLock(SharedStream* stream, std::int64_t offset, std::int64_t length);

}  // namespace recfile
