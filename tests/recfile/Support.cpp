#include "recfile/Support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/Seam.h"
#include "recfile/SharedIo.h"
#include "recfile/TextReader.h"

namespace recfiletest {

namespace {

Counters gCounters;
SleepAction gSleepAction = nullptr;
UnlockAction gUnlockAction = nullptr;
host::SystemCalls gReal;

bool IsSetCommand(int command) {
#ifdef F_OFD_SETLK
    if (command == F_OFD_SETLK || command == F_OFD_SETLKW) return true;
#endif
    return command == F_SETLK || command == F_SETLKW;
}

int CountingLock(int fd, int command, struct flock* lock) {
    if (IsSetCommand(command)) {
        if (lock->l_type == F_UNLCK) {
            ++gCounters.Unlocks;
            if (gUnlockAction != nullptr) gUnlockAction();
        } else {
            ++gCounters.Locks;
        }
    }
    return gReal.FcntlLock(fd, command, lock);
}

void CountingSleep(unsigned) {
    int call = ++gCounters.Sleeps;
    if (gSleepAction != nullptr) gSleepAction(call);
}

int CountingOpen(const char* path, int flags, mode_t mode) {
    ++gCounters.Opens;
    return gReal.Open(path, flags, mode);
}

int CountingClose(int fd) {
    ++gCounters.Closes;
    return gReal.Close(fd);
}

ssize_t CountingPRead(int fd, void* buffer, size_t size, off_t offset) {
    gCounters.ReadSizes.push_back(size);
    return gReal.PRead(fd, buffer, size, offset);
}

ssize_t CountingPWrite(int fd, const void* buffer, size_t size, off_t offset) {
    gCounters.WriteSizes.push_back(size);
    return gReal.PWrite(fd, buffer, size, offset);
}

struct flock Range(short type, std::int64_t offset, std::int64_t length) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    return lock;
}

bool RawLock(int fd, short type, std::int64_t offset, std::int64_t length) {
    struct flock lock = Range(type, offset, length);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

char ReadOne(int fd) {
    char c = 0;
    while (::read(fd, &c, 1) < 0 && errno == EINTR) {
    }
    return c;
}

void WriteOne(int fd, char c) {
    while (::write(fd, &c, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

TempDir::TempDir() {
    char pattern[] = "/tmp/natalix-recfile-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

Counters& Count() { return gCounters; }

void InstallCountingSeam() {
    host::ResetSystemCalls();
    gReal = host::Calls();
    gCounters = Counters();
    gSleepAction = nullptr;
    gUnlockAction = nullptr;
    host::SystemCalls& calls = host::Calls();
    calls.SleepMs = CountingSleep;
    calls.FcntlLock = CountingLock;
    calls.Open = CountingOpen;
    calls.Close = CountingClose;
    calls.PRead = CountingPRead;
    calls.PWrite = CountingPWrite;
}

void OnSleep(SleepAction action) { gSleepAction = action; }
void OnUnlock(UnlockAction action) { gUnlockAction = action; }

const host::SystemCalls& Real() { return gReal; }

void MessagesToStandardError() {
    std::fflush(stdout);
    ::dup2(2, 1);
}

std::string Literal(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (std::strchr(".[]{}()\\*+?^$|", c) != nullptr) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

LockHolder::LockHolder(Kind kind, const std::string& hostPath, std::int64_t offset, std::int64_t length)
    : kind_(kind), offset_(offset), length_(length) {
    if (kind_ == Kind::SameProcess) {
        fd_ = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC);
        held_ = fd_ >= 0 && RawLock(fd_, F_WRLCK, offset_, length_);
        EXPECT_TRUE(held_) << "the holder could not lock " << hostPath;
        return;
    }
    int down[2];
    int up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    child_ = ::fork();
    if (child_ == 0) {
        // The child: take the lock, say so, let go on 'R', end on 'X'.
        ::close(down[1]);
        ::close(up[0]);
        int fd = ::open(hostPath.c_str(), O_RDWR);
        WriteOne(up[1], fd >= 0 && RawLock(fd, F_WRLCK, offset, length) ? 'L' : 'F');
        for (;;) {
            char c = ReadOne(down[0]);
            if (c == 'R') {
                RawLock(fd, F_UNLCK, offset, length);
                WriteOne(up[1], 'U');
            } else {
                ::_exit(0);
            }
        }
    }
    ::close(down[0]);
    ::close(up[1]);
    toChild_ = down[1];
    fromChild_ = up[0];
    held_ = ReadOne(fromChild_) == 'L';
    EXPECT_TRUE(held_) << "the holding process could not lock " << hostPath;
}

void LockHolder::Release() {
    if (!held_) return;
    held_ = false;
    if (kind_ == Kind::SameProcess) {
        RawLock(fd_, F_UNLCK, offset_, length_);
        return;
    }
    WriteOne(toChild_, 'R');
    ReadOne(fromChild_);
}

LockHolder::~LockHolder() {
    if (kind_ == Kind::SameProcess) {
        if (fd_ >= 0) ::close(fd_);
        return;
    }
    if (child_ > 0) {
        WriteOne(toChild_, 'X');
        ::close(toChild_);
        ::close(fromChild_);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
}

const char* KindName(LockHolder::Kind kind) {
    return kind == LockHolder::Kind::SameProcess ? "SameProcess" : "OtherProcess";
}

void RecfileTest::SetUp() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    InstallCountingSeam();
    recfile::ShareInstalled = 0;
    recfile::KeepLock = 0;
}

void RecfileTest::TearDown() {
    recfile::CloseAllReaders();
    recfile::CloseAllStreams();
    host::ResetSystemCalls();
    gSleepAction = nullptr;
    gUnlockAction = nullptr;
    recfile::ShareInstalled = 0;
    recfile::KeepLock = 0;
    ::unsetenv("NATALIX_DRIVE_C");
}

}  // namespace recfiletest
