/*
 * Holds an exclusive file lock that conflicts with the code under test, from a second open in this
 * process or from a forked child. The child is driven by single letters over two pipes: it answers
 * 'L' or 'F' after trying the lock, 'R' makes it unlock and answer 'U', and 'X' ends it. Each
 * answer is awaited, so the lock state is settled when the constructor or Release() returns.
 */
#include "support/LockHolder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "support/TempTree.h"

namespace testsupport {

namespace {

char ReadOne(int fd) {
    char c = 0;
    // A signal restarts the read. At end of file c stays 0, which matches no letter: the parent
    // takes it as not held, the child as the end.
    while (::read(fd, &c, 1) < 0 && errno == EINTR) {
    }
    return c;
}

void WriteOne(int fd, char c) {
    while (::write(fd, &c, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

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
        // Opened after the fork, so the lock belongs to an open file description that the parent
        // does not share.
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
    // A second call, or one after a failed lock, does nothing.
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

}  // namespace testsupport
