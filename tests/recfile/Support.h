// Fixtures of the record-file tests: counters in the system-call seam and the
// base fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "host/Seam.h"
#include "support/LockHolder.h"
#include "support/Seams.h"
#include "support/TempTree.h"

namespace recfiletest {

using testsupport::Exists;
using testsupport::ReadBytes;
using testsupport::StandardOutputToStandardError;
using testsupport::TempDir;
using testsupport::WriteBytes;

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

// Escapes the characters that a death test's regular expression reads.
std::string Literal(const std::string& text);

using testsupport::KindName;
using testsupport::LockHolder;

// The base fixture: counting seam, flags 0, death tests in a fresh process,
// every stream and reader closed after the test.
class RecfileTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    testsupport::DeathTestStyle threadsafe_{"threadsafe"};
};

}  // namespace recfiletest
