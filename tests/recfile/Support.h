// Fixtures of the record-file tests: temporary directories, raw file bytes,
// counters in the system-call seam, and a lock holder that is either another
// open of the file in this process or another process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "host/Seam.h"

namespace recfiletest {

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
bool Exists(const std::string& path);

// What the seam has seen since the last Reset().
struct Counters {
    int Sleeps = 0;
    int Locks = 0;    // set requests for a read or write lock
    int Unlocks = 0;  // set requests for F_UNLCK
    int Opens = 0;
    int Closes = 0;
    std::vector<std::size_t> ReadSizes;   // size of every pread
    std::vector<std::size_t> WriteSizes;  // size of every pwrite
};
Counters& Count();

// Called after each counted wait with its number (1 for the first).
using SleepAction = void (*)(int call);
// Called before a real unlock request goes to the system.
using UnlockAction = void (*)();

// Back to the real system, every call counted, no wait ever slept.
void InstallCountingSeam();
void OnSleep(SleepAction action);
void OnUnlock(UnlockAction action);

// The real calls, for hooks that fail some calls and pass the others on.
const host::SystemCalls& Real();

// For a death test, which reads standard error: what the process writes to
// standard output (the fatal message) goes there too.
void MessagesToStandardError();

// Escapes the characters that a death test's regular expression reads.
std::string Literal(const std::string& text);

// Holds an exclusive open-file-description lock of a range of a file, taken
// outside the counted seam.
class LockHolder {
public:
    enum class Kind { SameProcess, OtherProcess };
    LockHolder(Kind kind, const std::string& hostPath, std::int64_t offset, std::int64_t length);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    // Lets the range go; returns once it is free.
    void Release();

private:
    Kind kind_;
    int fd_ = -1;
    pid_t child_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::int64_t offset_;
    std::int64_t length_;
    bool held_ = false;
};

const char* KindName(LockHolder::Kind kind);

// The base fixture: counting seam, flags 0, every stream and reader closed
// after the test.
class RecfileTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace recfiletest
