// The real system calls behind the seam.
#include "host/Seam.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace host {

namespace detail {
// File.cpp remembers whether the system has open-file-description locks;
// a test that faked their absence puts the real answer back through this.
void ForgetLockCommand();
}  // namespace detail

namespace {

int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int RealClose(int fd) { return ::close(fd); }
ssize_t RealPRead(int fd, void* buffer, size_t size, off_t offset) {
    return ::pread(fd, buffer, size, offset);
}
ssize_t RealPWrite(int fd, const void* buffer, size_t size, off_t offset) {
    return ::pwrite(fd, buffer, size, offset);
}
int RealFcntlLock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
int RealFStat(int fd, struct stat* status) { return ::fstat(fd, status); }
int RealRename(const char* from, const char* to) { return ::rename(from, to); }
int RealFUTimens(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int RealUnlink(const char* path) { return ::unlink(path); }

void RealSleepMs(unsigned milliseconds) {
    struct timespec wait;
    wait.tv_sec = milliseconds / 1000;
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // A signal must not shorten the wait: sleep out the remainder.
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

constexpr SystemCalls kRealCalls = {
    RealOpen,  RealClose,   RealPRead,    RealPWrite, RealFcntlLock,
    RealFStat, RealRename,  RealFUTimens, RealUnlink, RealSleepMs,
};

SystemCalls gCalls = kRealCalls;

}  // namespace

SystemCalls& Calls() { return gCalls; }

void ResetSystemCalls() {
    gCalls = kRealCalls;
    detail::ForgetLockCommand();
}

}  // namespace host
