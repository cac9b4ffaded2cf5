// The one seam between Natalix and the operating system.
//
// Every system call of the host layer that can fail or wait (opens, locks,
// transfers, renames, time stamps, the file layer's waits) goes through this
// table. Tests replace single entries to make a call fail at a chosen moment
// or to count waits instead of sleeping; ResetSystemCalls() puts the real
// system back. Only src/host/ and tests include this header.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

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
};

// The table in force. Tests may assign entries.
SystemCalls& Calls();

// Back to the real system calls.
void ResetSystemCalls();

}  // namespace host
