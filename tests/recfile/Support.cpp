/*
 * Puts counting functions into the host's table of system calls, so that a test can see which
 * locks, waits, opens, closes, reads and writes the record-file code asks for. Each notes its
 * request in one shared set of counters and forwards it to the saved real call, save for waits,
 * which return at once. The hooks run inside these functions and are cleared by
 * InstallCountingSeam(), so a test sets them after it. The base fixture installs the seam before a
 * test and takes it out afterwards.
 */
#include "recfile/Support.h"
#include "support/TestShare.h"

#include <fcntl.h>

#include "recfile/SharedIo.h"
#include "recfile/TextReader.h"

namespace recfiletest {

namespace {

Counters gCounters;
SleepAction gSleepAction = nullptr;
UnlockAction gUnlockAction = nullptr;
host::SystemCalls gReal;

// A query such as F_GETLK gives false here, so it reaches the system without being counted.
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
            gCounters.LockRanges.emplace_back(lock->l_start, lock->l_len);
        }
    }
    return gReal.FcntlLock(fd, command, lock);
}

void CountingSleep(unsigned milliseconds) {
    gCounters.WaitMs.push_back(milliseconds);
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

}  // namespace

Counters& Count() { return gCounters; }

void InstallCountingSeam() {
    // The reset has to come before the copy: with a seam still installed, gReal would take the
    // counting functions and they would call themselves without end.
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

::testing::AssertionResult LocksWorkIn(const std::string& directory) {
    const Counters before = gCounters;
    // Both halves matter, as the probe may succeed and still report a share without locks.
    const bool locks =
        recfile::DetectShare(testsupport::TestShare(), directory).IsOk() && testsupport::TestShare().Locks;
    gCounters = before;
    if (locks) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "byte-range locks do not work in " << directory
                                         << " (DetectShare found none): the lock tests need a file system with them";
}

void RecfileTest::SetUp() {
    InstallCountingSeam();
    testsupport::ResetTestShare();
}

void RecfileTest::TearDown() {
    // Tests may leave readers open. Closing them here empties the reader table, which outlives the
    // fixture, before the next test.
    recfile::CloseAllReaders();
    host::ResetSystemCalls();
    gSleepAction = nullptr;
    gUnlockAction = nullptr;
    testsupport::ResetTestShare();
}

}  // namespace recfiletest
