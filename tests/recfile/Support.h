// Fixtures of the record-file tests: counters in the system-call seam, the
// lock check that fails a lock test where byte-range locks are missing, and
// the base fixture.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/Seam.h"
#include "support/LockHolder.h"
#include "support/Seams.h"
#include "support/TempTree.h"

namespace recfiletest {

using testsupport::Exists;
using testsupport::KindName;
using testsupport::LockHolder;
using testsupport::RangeIsFree;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

// What the seam has seen since InstallCountingSeam().
struct Counters {
    int Sleeps = 0;
    std::vector<unsigned> WaitMs;  // the milliseconds of each wait, in order
    int Locks = 0;    // set requests for a read or write lock
    int Unlocks = 0;  // set requests for F_UNLCK
    int Opens = 0;
    int Closes = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> LockRanges;  // offset and length of each lock request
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

// DetectShare on directory, which must find byte-range locks: a lock test
// fails (never skips) on a file system without them. The probe's own calls
// are left out of Count().
::testing::AssertionResult LocksWorkIn(const std::string& directory);

// The base fixture: counting seam, no locks until a test asks for them,
// every reader closed after the test.
class RecfileTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace recfiletest
