// The one seam between Natalix and the operating system.
//
// Every system call of the host layer that can fail or wait goes through this
// table: opens, locks, transfers, renames, time stamps, the look-ups of the
// path resolver (stat, directory listings, realpath, the current directory),
// the console's writes to standard output, both kinds of wait, and the
// queries of the process (its pid, access, the clock, the environment). Tests
// replace single entries to make a call fail at a chosen moment or to count
// waits instead of sleeping; ResetSystemCalls() puts the real system back.
// Only src/host/ and tests include this header.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace host {

struct SystemCalls {
    int (*Open)(const char* path, int flags, mode_t mode);
    int (*Close)(int fd);
    ssize_t (*PRead)(int fd, void* buffer, size_t size, off_t offset);
    ssize_t (*PWrite)(int fd, const void* buffer, size_t size, off_t offset);
    int (*FcntlLock)(int fd, int command, struct flock* lock);
    int (*FStat)(int fd, struct stat* status);
    int (*Rename)(const char* from, const char* to);
    int (*FUTimens)(int fd, const struct timespec times[2]);
    int (*Unlink)(const char* path);
    // The file layer's wait between attempts (1000 ms while another program
    // holds a lock or a file). Real everywhere; tests count it.
    void (*SleepMs)(unsigned milliseconds);
    int (*Stat)(const char* path, struct stat* status);
    int (*LStat)(const char* path, struct stat* status);
    DIR* (*OpenDir)(const char* path);
    // Null at the end of the listing (errno untouched) or on an error (errno
    // set), as readdir.
    struct dirent* (*ReadDir)(DIR* stream);
    int (*CloseDir)(DIR* stream);
    char* (*RealPath)(const char* path, char* resolved);
    char* (*GetCwd)(char* buffer, size_t size);
    int (*ChDir)(const char* path);
    // A plain write to a descriptor: the console's output to standard output.
    ssize_t (*Write)(int fd, const void* buffer, size_t size);
    // The screen's own wait (spinner, pauses, the exit screen), apart from
    // SleepMs so that a count of the file layer's waits never holds one.
    void (*ScreenSleepMs)(unsigned milliseconds);
    // Durability: a file's data (and, for FSync, its metadata; a directory's
    // entries) on the disk.
    int (*FSync)(int fd);
    int (*FDataSync)(int fd);
    // The writeback of a file's dirty pages in a range started, not waited
    // for (sync_file_range with SYNC_FILE_RANGE_WRITE): nothing is made
    // durable by it, so a later sync finds less to write.
    int (*SyncFileRange)(int fd, off_t offset, off_t length, unsigned flags);
    ssize_t (*ReadLink)(const char* path, char* buffer, size_t size);
    int (*FTruncate)(int fd, off_t length);
    // A created file given to its directory's owner (a run as root).
    int (*FChown)(int fd, uid_t owner, gid_t group);
    // The queries of the process and its surroundings: who it is, what it
    // may create, the clock, the environment. Tests replace them like the
    // rest; a test that counts calls leaves them out, so the Nth call of a
    // run stays a call that touches a file or waits.
    pid_t (*GetPid)();
    int (*FAccessAt)(int directory, const char* path, int mode, int flags);
    time_t (*Time)(time_t* seconds);
    struct tm* (*LocalTime)(const time_t* seconds, struct tm* local);
    const char* (*GetEnv)(const char* name);
    // The identity of the system's current boot, into buffer (at most size
    // bytes): its length, or -1 (errno set) where the system gives none.
    // What a run wrote without a sync is still there after a kill in the
    // same boot, never to be trusted after another.
    ssize_t (*BootId)(char* buffer, size_t size);
};

// The table in force. Tests may assign entries.
SystemCalls& Calls();
// True while FDataSync is the real system call: only then may it be made
// from a thread of its own (a test's entries count and record on one).
bool RealDataSync();

// Back to the real system calls.
void ResetSystemCalls();

// While one lives, CallsUncounted() is true: a test that counts the calls
// through the seam (to kill or cut the power at the Nth) leaves them out. For
// the walk of /proc, whose length depends on how many processes the machine
// runs, so that the Nth call of a run stays the same call.
class UncountedCalls {
public:
    UncountedCalls();
    ~UncountedCalls();
    UncountedCalls(const UncountedCalls&) = delete;
    UncountedCalls& operator=(const UncountedCalls&) = delete;
};
bool CallsUncounted();

}  // namespace host
