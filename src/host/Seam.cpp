// The real system calls behind the seam.
#include "host/Seam.h"

#include "host/Locking.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace host {

namespace {

// ::open takes its mode through a variable argument list, so the table's three-argument pointer
// needs this wrapper. The mode is handed on in every call, and the system ignores it unless the
// flags can create a file.
int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int RealClose(int fd) { return ::close(fd); }
ssize_t RealPRead(int fd, void* buffer, size_t size, off_t offset) {
    return ::pread(fd, buffer, size, offset);
}
ssize_t RealPWrite(int fd, const void* buffer, size_t size, off_t offset) {
    return ::pwrite(fd, buffer, size, offset);
}
// Wrapped for the same reason as open: fcntl is variadic. The struct works both ways, since a
// query command writes its answer back into lock.
int RealFcntlLock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
int RealFStat(int fd, struct stat* status) { return ::fstat(fd, status); }
int RealRename(const char* from, const char* to) { return ::rename(from, to); }
int RealFUTimens(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int RealUnlink(const char* path) { return ::unlink(path); }

void RealSleepMs(unsigned milliseconds) {
    struct timespec wait;
    // The split keeps tv_nsec below one second, as nanosleep demands: 1500 ms becomes 1 s and
    // 500000000 ns. Putting it all in tv_nsec would give EINVAL, which ends the loop below with no
    // wait at all.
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
// With a null resolved, realpath allocates the answer and the caller must free it.
char* RealRealPath(const char* path, char* resolved) { return ::realpath(path, resolved); }
char* RealGetCwd(char* buffer, size_t size) { return ::getcwd(buffer, size); }
int RealChDir(const char* path) { return ::chdir(path); }
ssize_t RealWrite(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }
int RealFSync(int fd) { return ::fsync(fd); }
int RealFDataSync(int fd) { return ::fdatasync(fd); }
// Not recorded: it makes nothing durable, so what a simulated power cut may
// take back stays pending after it.
int RealSyncFileRange(int fd, off_t offset, off_t length, unsigned flags) {
#ifdef __linux__
    return ::sync_file_range(fd, offset, length, flags);
#else
    // Elsewhere the writeback starts at the sync; nothing is lost by waiting.
    (void)fd, (void)offset, (void)length, (void)flags;
    // Reported as success, so a caller needs no case of its own for these systems.
    return 0;
#endif
}
// readlink adds no terminating zero: only the returned count tells where the target ends, and a
// count equal to size may mean a cut one.
ssize_t RealReadLink(const char* path, char* buffer, size_t size) { return ::readlink(path, buffer, size); }
int RealFTruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int RealFChown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
pid_t RealGetPid() { return ::getpid(); }
int RealFAccessAt(int directory, const char* path, int mode, int flags) {
    return ::faccessat(directory, path, mode, flags);
}
time_t RealTime(time_t* seconds) { return ::time(seconds); }
struct tm* RealLocalTime(const time_t* seconds, struct tm* local) { return ::localtime_r(seconds, local); }
// The string belongs to the environment, so copy it before anything changes that variable.
const char* RealGetEnv(const char* name) { return std::getenv(name); }
// Calls the system directly, not through gCalls, so replaced Open or Close entries do not affect
// it. The buffer gets no terminating zero; the returned length is its only end.
ssize_t RealBootId(char* buffer, size_t size) {
    // Linux's own: a random identity drawn at every boot.
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t got = ::read(fd, buffer, size);
    // Kept across the close, which may overwrite errno, so that a failed read still reports its
    // own reason.
    const int error = errno;
    ::close(fd);
    errno = error;
    return got;
}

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
    .SyncFileRange = RealSyncFileRange,
    .ReadLink = RealReadLink,
    .FTruncate = RealFTruncate,
    .FChown = RealFChown,
    .GetPid = RealGetPid,
    .FAccessAt = RealFAccessAt,
    .Time = RealTime,
    .LocalTime = RealLocalTime,
    .GetEnv = RealGetEnv,
    .BootId = RealBootId,
};

// A changeable copy: kRealCalls stays untouched as the source for a reset and the measure for
// RealDataSync.
SystemCalls gCalls = kRealCalls;

int gUncounted = 0;

}  // namespace

// Compares this one entry alone; replacing others leaves the answer true.
bool RealDataSync() { return gCalls.FDataSync == kRealCalls.FDataSync; }

SystemCalls& Calls() { return gCalls; }

bool CallsUncounted() { return gUncounted > 0; }

// A count rather than a flag, so scopes may nest: with two alive it is 2, and when the inner one
// ends, 1 still keeps CallsUncounted true.
UncountedCalls::UncountedCalls() { ++gUncounted; }
UncountedCalls::~UncountedCalls() { --gUncounted; }

void ResetSystemCalls() {
    // Overwrites every entry at once, while gUncounted stays with the scopes still alive.
    gCalls = kRealCalls;
    detail::ForgetLockCommand();
}

}  // namespace host
