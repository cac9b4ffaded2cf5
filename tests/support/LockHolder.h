// Another program's hold on a range of a file: an exclusive
// open-file-description lock taken outside host::Calls(), either through
// another open of the file in this process or by another process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace testsupport {

class LockHolder {
public:
    enum class Kind { SameProcess, OtherProcess };
    // Takes the lock; a lock that cannot be had fails the test (Held() false).
    LockHolder(Kind kind, const std::string& hostPath, std::int64_t offset, std::int64_t length);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Held() const { return held_; }
    // SameProcess: the holder's own open of the file, through which the
    // other program reads and writes; -1 for OtherProcess.
    int Handle() const { return fd_; }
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

// "SameProcess" or "OtherProcess", for parameterised test names.
const char* KindName(LockHolder::Kind kind);
// How a test's parameter prints: its name, not its bytes.
inline void PrintTo(LockHolder::Kind kind, std::ostream* os) { *os << KindName(kind); }

}  // namespace testsupport
