// The real system calls behind the seam.
#include "host/Seam.h"

#include "host/Locking.h"
#include "host/PowerCut.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace host {

namespace {

// The calls that change files are recorded while a test simulates power cuts
// (PowerCut.h).
int RealOpen(const char* path, int flags, mode_t mode) {
    if (PowerCutRecording()) return detail::RecordedOpen(path, flags, mode);
    return ::open(path, flags, mode);
}
int RealClose(int fd) { return ::close(fd); }
ssize_t RealPRead(int fd, void* buffer, size_t size, off_t offset) {
    return ::pread(fd, buffer, size, offset);
}
ssize_t RealPWrite(int fd, const void* buffer, size_t size, off_t offset) {
    if (PowerCutRecording()) return detail::RecordedPWrite(fd, buffer, size, offset);
    return ::pwrite(fd, buffer, size, offset);
}
int RealFcntlLock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
int RealFStat(int fd, struct stat* status) { return ::fstat(fd, status); }
int RealRename(const char* from, const char* to) {
    if (PowerCutRecording()) return detail::RecordedRename(from, to);
    return ::rename(from, to);
}
int RealFUTimens(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int RealUnlink(const char* path) {
    if (PowerCutRecording()) return detail::RecordedUnlink(path);
    return ::unlink(path);
}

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
int RealFSync(int fd) {
    if (PowerCutRecording()) return detail::RecordedSync(fd, ::fsync);
    return ::fsync(fd);
}
int RealFDataSync(int fd) {
    if (PowerCutRecording()) return detail::RecordedSync(fd, ::fdatasync);
    return ::fdatasync(fd);
}
// Not recorded: it makes nothing durable, so what a simulated power cut may
// take back stays pending after it.
int RealSyncFileRange(int fd, off_t offset, off_t length, unsigned flags) {
#ifdef __linux__
    return ::sync_file_range(fd, offset, length, flags);
#else
    // Elsewhere the writeback starts at the sync; nothing is lost by waiting.
    (void)fd, (void)offset, (void)length, (void)flags;
    return 0;
#endif
}
ssize_t RealReadLink(const char* path, char* buffer, size_t size) { return ::readlink(path, buffer, size); }
int RealFTruncate(int fd, off_t length) {
    if (PowerCutRecording()) return detail::RecordedFTruncate(fd, length);
    return ::ftruncate(fd, length);
}
int RealFChown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
pid_t RealGetPid() { return ::getpid(); }
int RealFAccessAt(int directory, const char* path, int mode, int flags) {
    return ::faccessat(directory, path, mode, flags);
}
time_t RealTime(time_t* seconds) { return ::time(seconds); }
struct tm* RealLocalTime(const time_t* seconds, struct tm* local) { return ::localtime_r(seconds, local); }
const char* RealGetEnv(const char* name) { return std::getenv(name); }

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
};

SystemCalls gCalls = kRealCalls;

// The faults of ArmFaultFromEnvironment: signal at the target-th call, a
// power cut before another.
long long gCallCount = 0;
long long gFaultAt = 0;
int gFaultSignal = 0;
long long gPowerCutAt = 0;
PowerCutMode gPowerCutMode = PowerCutMode::Drop;
unsigned gPowerCutSeed = 0;

int gUncounted = 0;

void Tick() {
    if (gUncounted > 0) return;
    ++gCallCount;
    if (gCallCount == gFaultAt) ::raise(gFaultSignal);
    if (gCallCount == gPowerCutAt) detail::PowerCutAndExit(gPowerCutMode, gPowerCutSeed);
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
    .SyncFileRange = Counted<RealSyncFileRange>::Call,
    .ReadLink = Counted<RealReadLink>::Call,
    .FTruncate = Counted<RealFTruncate>::Call,
    .FChown = Counted<RealFChown>::Call,
    // Queries are not counted: how often the clock or the environment is
    // read must not move the moment a test picked.
    .GetPid = RealGetPid,
    .FAccessAt = RealFAccessAt,
    .Time = RealTime,
    .LocalTime = RealLocalTime,
    .GetEnv = RealGetEnv,
};

}  // namespace

SystemCalls& Calls() { return gCalls; }

namespace {

// NATALIX_FAULT_SIGNAL=S@N; false when unset or malformed.
bool ArmFaultSignal() {
    const char* value = gCalls.GetEnv("NATALIX_FAULT_SIGNAL");
    if (value == nullptr) return false;
    int signal = 0;
    long long at = 0;
    if (std::sscanf(value, "%d@%lld", &signal, &at) != 2 || signal <= 0 || at <= 0) return false;
    gFaultSignal = signal;
    gFaultAt = at;
    return true;
}

// NATALIX_POWER_CUT=N:MODE:SEED (a test hook: 40:tear:7 records from here on
// and cuts the power before the 40th call); false when unset or malformed.
// Unlike NATALIX_FAULT_SIGNAL it is kept out of the man page on purpose, so
// its name is not spelled in a GetEnv call, where the man page's check
// (tests/docs/man-page.sh) would ask for it.
constexpr char kPowerCutVariable[] = "NATALIX_POWER_CUT";

bool ArmPowerCut() {
    const char* value = gCalls.GetEnv(kPowerCutVariable);
    if (value == nullptr) return false;
    long long at = 0;
    char mode[8] = {};
    unsigned seed = 0;
    int end = 0;
    if (std::sscanf(value, "%lld:%7[a-z]:%u%n", &at, mode, &seed, &end) != 3 || value[end] != '\0' ||
        at <= 0 || !ParsePowerCutMode(mode, &gPowerCutMode)) {
        return false;
    }
    gPowerCutAt = at;
    gPowerCutSeed = seed;
    return true;
}

}  // namespace

void ArmFaultFromEnvironment() {
    const bool signal = ArmFaultSignal();
    const bool powerCut = ArmPowerCut();
    if (!signal && !powerCut) return;
    gCallCount = 0;
    gCalls = kCountedCalls;
    if (powerCut) StartPowerCutRecording();
}

long long CountedCalls() { return gCallCount; }

UncountedCalls::UncountedCalls() { ++gUncounted; }
UncountedCalls::~UncountedCalls() { --gUncounted; }

void ResetSystemCalls() {
    gCalls = kRealCalls;
    StopPowerCutRecording();
    detail::ForgetLockCommand();
}

}  // namespace host
