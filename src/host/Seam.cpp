// The real system calls behind the seam.
#include "host/Seam.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

int RealStat(const char* path, struct stat* status) { return ::stat(path, status); }
int RealLStat(const char* path, struct stat* status) { return ::lstat(path, status); }
DIR* RealOpenDir(const char* path) { return ::opendir(path); }
struct dirent* RealReadDir(DIR* stream) { return ::readdir(stream); }
int RealCloseDir(DIR* stream) { return ::closedir(stream); }
char* RealRealPath(const char* path, char* resolved) { return ::realpath(path, resolved); }
char* RealGetCwd(char* buffer, size_t size) { return ::getcwd(buffer, size); }
int RealChDir(const char* path) { return ::chdir(path); }
ssize_t RealWrite(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }
int RealFSync(int fd) { return ::fsync(fd); }
int RealFDataSync(int fd) { return ::fdatasync(fd); }
ssize_t RealReadLink(const char* path, char* buffer, size_t size) { return ::readlink(path, buffer, size); }
int RealFTruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int RealFChown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

// Named entries: a new one cannot slip into another's place.
constexpr SystemCalls kRealCalls = {
    .Open = RealOpen,
    .Close = RealClose,
    .PRead = RealPRead,
    .PWrite = RealPWrite,
    .FcntlLock = RealFcntlLock,
    .FStat = RealFStat,
    .Rename = RealRename,
    .FUTimens = RealFUTimens,
    .Unlink = RealUnlink,
    .SleepMs = RealSleepMs,
    .Stat = RealStat,
    .LStat = RealLStat,
    .OpenDir = RealOpenDir,
    .ReadDir = RealReadDir,
    .CloseDir = RealCloseDir,
    .RealPath = RealRealPath,
    .GetCwd = RealGetCwd,
    .ChDir = RealChDir,
    .Write = RealWrite,
    .ScreenSleepMs = RealSleepMs,
    .FSync = RealFSync,
    .FDataSync = RealFDataSync,
    .ReadLink = RealReadLink,
    .FTruncate = RealFTruncate,
    .FChown = RealFChown,
};

SystemCalls gCalls = kRealCalls;

// The fault of ArmFaultFromEnvironment: signal at the target-th call.
long long gCallCount = 0;
long long gFaultAt = 0;
int gFaultSignal = 0;

int gUncounted = 0;

void Tick() {
    if (gUncounted > 0) return;
    if (++gCallCount == gFaultAt) ::raise(gFaultSignal);
}

// A seam entry that counts its call before it makes it.
template <auto Real>
struct Counted;
template <typename Result, typename... Arguments, Result (*Real)(Arguments...)>
struct Counted<Real> {
    static Result Call(Arguments... arguments) {
        Tick();
        return Real(arguments...);
    }
};

constexpr SystemCalls kCountedCalls = {
    .Open = Counted<RealOpen>::Call,
    .Close = Counted<RealClose>::Call,
    .PRead = Counted<RealPRead>::Call,
    .PWrite = Counted<RealPWrite>::Call,
    .FcntlLock = Counted<RealFcntlLock>::Call,
    .FStat = Counted<RealFStat>::Call,
    .Rename = Counted<RealRename>::Call,
    .FUTimens = Counted<RealFUTimens>::Call,
    .Unlink = Counted<RealUnlink>::Call,
    .SleepMs = Counted<RealSleepMs>::Call,
    .Stat = Counted<RealStat>::Call,
    .LStat = Counted<RealLStat>::Call,
    .OpenDir = Counted<RealOpenDir>::Call,
    .ReadDir = Counted<RealReadDir>::Call,
    .CloseDir = Counted<RealCloseDir>::Call,
    .RealPath = Counted<RealRealPath>::Call,
    .GetCwd = Counted<RealGetCwd>::Call,
    .ChDir = Counted<RealChDir>::Call,
    .Write = Counted<RealWrite>::Call,
    .ScreenSleepMs = Counted<RealSleepMs>::Call,
    .FSync = Counted<RealFSync>::Call,
    .FDataSync = Counted<RealFDataSync>::Call,
    .ReadLink = Counted<RealReadLink>::Call,
    .FTruncate = Counted<RealFTruncate>::Call,
    .FChown = Counted<RealFChown>::Call,
};

}  // namespace

SystemCalls& Calls() { return gCalls; }

void ArmFaultFromEnvironment() {
    const char* value = std::getenv("NATALIX_FAULT_SIGNAL");
    if (value == nullptr) return;
    int signal = 0;
    long long at = 0;
    if (std::sscanf(value, "%d@%lld", &signal, &at) != 2 || signal <= 0 || at <= 0) return;
    gFaultSignal = signal;
    gFaultAt = at;
    gCallCount = 0;
    gCalls = kCountedCalls;
}

long long CountedCalls() { return gCallCount; }

UncountedCalls::UncountedCalls() { ++gUncounted; }
UncountedCalls::~UncountedCalls() { --gUncounted; }

void ResetSystemCalls() {
    gCalls = kRealCalls;
    detail::ForgetLockCommand();
}

}  // namespace host
