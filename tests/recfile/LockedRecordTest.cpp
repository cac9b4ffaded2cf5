// LockedRecord<T>: a record read for update holds exactly its range until
// Commit writes it back or the handle lets it go; handles that outlive the
// open they locked through never touch a later open's ranges.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>

#include "recfile/DataFileSupport.h"
#include "support/TestShare.h"

namespace recfiletest {
namespace {

using recfile::LockedRecord;
using recfile::Status;
using Handle = LockedRecord<TESTDATA>;

// Starts each test with an open file of three records, so record n is the 16 bytes from (n - 1) *
// 16 and the file ends at byte 48.
class LockedRecordTest : public DataFileTest {
protected:
    TestFile file;

    // The base is set up first, and the file is written before the open so that the open finds it.
    // A failed assertion here keeps the test body from running, so no test goes on where locks do
    // not work.
    void SetUp() override {
        DataFileTest::SetUp();
        WriteBytes(hostPath, Records("abc"));
        ASSERT_TRUE(LocksWorkIn(dir.Path()));
        ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    }
    // Whether another open could lock record n now.
    bool Free(std::int32_t n) const { return RangeIsFree(hostPath, (n - 1) * 16, 16); }
};

// The normal course: read under a lock, change the copy, write it back and unlock. The lock is
// taken once and kept in between, so no other program can change the record between the read and
// the write.
TEST_F(LockedRecordTest, CommitWritesTheRecordUnderItsOneLockAndFreesIt) {
    Handle handle;
    EXPECT_FALSE(handle.IsHeld());
    ASSERT_TRUE(file.ReadForUpdate(2, &handle).IsOk());
    EXPECT_TRUE(handle.IsHeld());
    EXPECT_EQ(handle.Number(), 2);
    EXPECT_EQ(Text(handle.Record()), std::string(16, 'b'));
    EXPECT_FALSE(Free(2)) << "held from the read";
    EXPECT_TRUE(Free(1));
    EXPECT_TRUE(Free(3)) << "exactly the record's range";

    // Changes the handle's copy only; the file stays as it was until Commit.
    handle->Bytes[0] = 'Z';
    ASSERT_TRUE(handle.Commit().IsOk());
    EXPECT_FALSE(handle.IsHeld());
    EXPECT_TRUE(Free(2));
    EXPECT_EQ(ReadBytes(hostPath), Records("a") + "Z" + std::string(15, 'b') + Records("c"));
    EXPECT_EQ(Count().Locks, 1) << "the write goes under the read's lock";
    EXPECT_EQ(Count().Unlocks, 1);
    EXPECT_EQ(Count().Sleeps, 0);

    // The first Commit ended the hold, so this one has no record any more. It must not write the
    // old copy again, since the range is free and another program may have written there.
    EXPECT_TRUE(handle.Commit().IsAbsent()) << "a second Commit has nothing to write";
    EXPECT_EQ(Count().WriteSizes.size(), 1u);
}

// Leaving the scope is enough to give up a change: the destructor unlocks and the edited copy is
// lost. Release does the same by hand, and a repeated one does nothing, so the unlocks still match
// the locks at the end.
TEST_F(LockedRecordTest, HandleDroppedWithoutCommitFreesTheRangeAndWritesNothing) {
    {
        Handle handle;
        ASSERT_TRUE(file.ReadForUpdate(2, &handle).IsOk());
        handle->Bytes[0] = 'Z';
        EXPECT_FALSE(Free(2));
    }
    EXPECT_TRUE(Free(2));
    EXPECT_TRUE(Count().WriteSizes.empty());
    EXPECT_EQ(ReadBytes(hostPath), Records("abc"));

    Handle released;
    ASSERT_TRUE(file.ReadForUpdate(3, &released).IsOk());
    released.Release();
    EXPECT_FALSE(released.IsHeld());
    EXPECT_TRUE(Free(3));
    released.Release();
    EXPECT_TRUE(released.Commit().IsAbsent()) << "a released handle writes nothing";
    EXPECT_TRUE(Count().WriteSizes.empty());
    EXPECT_EQ(Count().Locks, Count().Unlocks);
}

TEST_F(LockedRecordTest, MovedHandleCarriesTheLock) {
    Handle first;
    ASSERT_TRUE(file.ReadForUpdate(2, &first).IsOk());
    // The edit is made before the move, to show that the changed copy travels with the lock.
    first->Bytes[1] = 'M';
    Handle moved(std::move(first));
    EXPECT_FALSE(first.IsHeld());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_TRUE(moved.IsHeld());
    EXPECT_EQ(moved.Number(), 2);
    // Had the move left the range with the old handle, this call would free the record the new one
    // still holds.
    first.Release();
    EXPECT_TRUE(first.Commit().IsAbsent());
    EXPECT_FALSE(Free(2)) << "the moved-from handle lets go of nothing";

    // Assigning onto a handle that holds a record lets that record go first.
    Handle other;
    ASSERT_TRUE(file.ReadForUpdate(1, &other).IsOk());
    // Record 1 must be freed here, because after the assignment no handle knows of it any more.
    // The handle then stands for record 2, and its Commit writes the edit made through the first
    // handle.
    other = std::move(moved);
    EXPECT_TRUE(Free(1));
    EXPECT_FALSE(Free(2));
    EXPECT_EQ(other.Number(), 2);
    ASSERT_TRUE(other.Commit().IsOk());
    EXPECT_TRUE(Free(2));
    EXPECT_EQ(ReadBytes(hostPath), Records("a") + "bM" + std::string(14, 'b') + Records("c"));
}

// One handle holds one record at most. The old one is let go without a write even when the new
// read finds nothing, so a handle is never left holding a record the caller did not ask for last.
TEST_F(LockedRecordTest, ReadForUpdateIntoAHeldHandleLetsTheFirstRecordGo) {
    Handle handle;
    ASSERT_TRUE(file.ReadForUpdate(1, &handle).IsOk());
    ASSERT_TRUE(file.ReadForUpdate(3, &handle).IsOk());
    EXPECT_TRUE(Free(1));
    EXPECT_FALSE(Free(3));
    EXPECT_EQ(Text(handle.Record()), std::string(16, 'c'));

    EXPECT_TRUE(file.ReadForUpdate(9, &handle).IsAbsent());
    EXPECT_FALSE(handle.IsHeld());
    EXPECT_TRUE(Free(3)) << "a read that found nothing holds nothing";
    EXPECT_TRUE(Count().WriteSizes.empty());
}

// Two handles name the same bytes, one through the old open and one through the new. A handle that
// simply unlocked its range through the file's present stream would free the lock of the other, so
// it has to know which open it belongs to.
TEST_F(LockedRecordTest, HandleOfAnEarlierOpenDoesNotUnlockTheNewOpensRange) {
    Handle stale;
    ASSERT_TRUE(file.ReadForUpdate(2, &stale).IsOk());
    ASSERT_TRUE(file.Open(testsupport::TestShare(), file.Path()).IsOk());  // what a retry pass does
    EXPECT_TRUE(Free(2)) << "the close of the old open dropped its lock";
    // IsHeld tells only what the handle believes, not whether the lock still exists. Commit and
    // Save are what find out.
    EXPECT_TRUE(stale.IsHeld()) << "the handle does not know it";

    Handle fresh;
    ASSERT_TRUE(file.ReadForUpdate(2, &fresh).IsOk());
    const int unlocks = Count().Unlocks;
    stale.Release();
    EXPECT_EQ(Count().Unlocks, unlocks) << "no unlock goes through the new open";
    EXPECT_FALSE(Free(2)) << "the new open's handle still holds the record";
    fresh.Release();
    EXPECT_TRUE(Free(2));
}

// Looks only at the lock of the new handle, so the result of the stale Commit is dropped here; the
// next test checks it.
TEST_F(LockedRecordTest, CommitOfAnEarlierOpensHandleLeavesTheNewOpensLockAlone) {
    Handle stale;
    ASSERT_TRUE(file.ReadForUpdate(2, &stale).IsOk());
    ASSERT_TRUE(file.Open(testsupport::TestShare(), file.Path()).IsOk());
    Handle fresh;
    ASSERT_TRUE(file.ReadForUpdate(2, &fresh).IsOk());
    stale->Bytes[0] = 'S';
    (void)stale.Commit();
    EXPECT_FALSE(Free(2)) << "the new open's handle still holds the record";
    fresh.Release();
    EXPECT_TRUE(Free(2));
}

// The read's lock went with the old open: a node may have written the
// record since, so the stale handle writes nothing and takes no lock.
TEST_F(LockedRecordTest, CommitOfAnEarlierOpensHandleWritesNothing) {
    Handle stale;
    ASSERT_TRUE(file.ReadForUpdate(2, &stale).IsOk());
    ASSERT_TRUE(file.Open(testsupport::TestShare(), file.Path()).IsOk());
    stale->Bytes[0] = 'S';
    const Status committed = stale.Commit();
    // A failure and not an absent record: the caller had a change to write and must learn that it
    // was not written.
    EXPECT_TRUE(committed.IsFailed());
    EXPECT_EQ(Count().Locks, 1) << "only the read's own lock was ever taken";
    EXPECT_TRUE(Free(2));
    EXPECT_EQ(ReadBytes(hostPath), Records("abc"));
}

// The close has already dropped the lock, so there is nothing to undo. Here the Commit is absent,
// unlike the failure after a reopen, and no unlock is sent to a closed file.
TEST_F(LockedRecordTest, HandleOfAClosedFileHasNothingToWriteOrRelease) {
    Handle handle;
    ASSERT_TRUE(file.ReadForUpdate(2, &handle).IsOk());
    EXPECT_TRUE(file.Close().IsOk());
    EXPECT_TRUE(Free(2));
    EXPECT_TRUE(handle.Commit().IsAbsent());
    EXPECT_FALSE(handle.IsHeld());
    EXPECT_TRUE(Count().WriteSizes.empty());
    EXPECT_EQ(Count().Unlocks, 0) << "nothing to unlock on a closed file";
}

// A read-modify-write whose record went away (another program cut the file)
// ends without its write and gives its range back.
TEST_F(LockedRecordTest, CommitAfterTheFileWasCutWritesNothingAndFreesTheRange) {
    Handle handle;
    ASSERT_TRUE(file.ReadForUpdate(3, &handle).IsOk());
    // Leaves record 1 only. Writing record 3 back at byte 32 would make the file grow again, with
    // a gap of zero bytes where record 2 was.
    ASSERT_EQ(::truncate(hostPath.c_str(), 16), 0);
    EXPECT_TRUE(handle.Commit().IsAbsent());
    EXPECT_FALSE(handle.IsHeld());
    EXPECT_TRUE(RangeIsFree(hostPath, 32, 16)) << "not left locked";
    EXPECT_TRUE(Count().WriteSizes.empty());
    EXPECT_EQ(ReadBytes(hostPath), Records("a"));
}

int gWrites = 0;
// Fails like a write to a full disk and counts the tries. The hook stays in place for as many
// calls as the handle makes.
ssize_t DiskFull(int, const void*, size_t, off_t) {
    ++gWrites;
    errno = ENOSPC;
    return -1;
}

// The lock must be given back on the way out of a failure too, or the record would stay blocked
// for other programs while the file is open.
TEST_F(LockedRecordTest, CommitThatCannotWriteFailsAfterBoundedPassesAndFreesTheRange) {
    Handle handle;
    ASSERT_TRUE(file.ReadForUpdate(2, &handle).IsOk());
    gWrites = 0;
    host::Calls().PWrite = DiskFull;
    const Status written = handle.Commit();
    ASSERT_TRUE(written.IsFailed());
    EXPECT_EQ(written.Message(), "Unable to write: " + upperPath);
    EXPECT_EQ(written.Error(), ENOSPC);
    EXPECT_EQ(gWrites, recfile::MaxTransferPasses);
    EXPECT_FALSE(handle.IsHeld());
    EXPECT_TRUE(Free(2));
    EXPECT_EQ(ReadBytes(hostPath), Records("abc"));
}

// Save is for a change made in steps: each step reaches the file while the lock stays. The second
// edit is made on the same copy, so the Commit writes both, "12b" from byte 16 on. A handle that
// holds nothing has nothing to save.
TEST_F(LockedRecordTest, SaveWritesAndKeepsHoldingUntilTheCommit) {
    Handle handle;
    ASSERT_TRUE(file.ReadForUpdate(2, &handle).IsOk());
    handle->Bytes[0] = '1';
    ASSERT_TRUE(handle.Save().IsOk());
    EXPECT_TRUE(handle.IsHeld());
    EXPECT_EQ(ReadBytes(hostPath).substr(16, 2), "1b") << "in the file before the rest of the change";
    EXPECT_FALSE(Free(2)) << "still held";
    handle->Bytes[1] = '2';
    ASSERT_TRUE(handle.Commit().IsOk());
    EXPECT_TRUE(Free(2));
    EXPECT_EQ(ReadBytes(hostPath).substr(16, 3), "12b");
    EXPECT_EQ(Count().Locks, 1) << "one lock from the read to the commit";
    EXPECT_EQ(Count().Unlocks, 1);

    Handle none;
    EXPECT_TRUE(none.Save().IsAbsent());
}

// A successful Save keeps the record, a failed one does not. The caller cannot go on with the
// handle afterwards and has to read the record again.
TEST_F(LockedRecordTest, SaveThatFailsLetsTheRecordGo) {
    Handle handle;
    ASSERT_TRUE(file.ReadForUpdate(2, &handle).IsOk());
    host::Calls().PWrite = DiskFull;
    const Status saved = handle.Save();
    ASSERT_TRUE(saved.IsFailed());
    EXPECT_EQ(saved.Message(), "Unable to write: " + upperPath);
    EXPECT_EQ(saved.Error(), ENOSPC);
    EXPECT_FALSE(handle.IsHeld());
    EXPECT_TRUE(Free(2));
    EXPECT_EQ(ReadBytes(hostPath), Records("abc"));
}

// The reopen dropped the handle's lock, and another program may have
// changed the record since: the handle writes nothing.
TEST_F(LockedRecordTest, SaveOfAHandleWhoseLockWentWithAReopenFails) {
    Handle handle;
    ASSERT_TRUE(file.ReadForUpdate(2, &handle).IsOk());
    ASSERT_TRUE(file.Open(testsupport::TestShare(), file.Path()).IsOk());
    // Taken after the reopen and before the edit, so the last check compares the file around the
    // Save alone.
    const std::string before = ReadBytes(hostPath);
    handle->Bytes[0] = 'S';
    const Status saved = handle.Save();
    EXPECT_TRUE(saved.IsFailed());
    // Only this part of the message is looked for, the part that tells this failure from one of
    // the disk.
    EXPECT_NE(saved.Message().find("its lock was lost when the file was reopened"), std::string::npos);
    EXPECT_FALSE(handle.IsHeld());
    EXPECT_TRUE(Free(2));
    EXPECT_EQ(ReadBytes(hostPath), before);
}

// The try that takes no wait: Busy, with nothing held and no wait, where
// another program holds the record; the record, held, where none does.
TEST_F(LockedRecordTest, ATryForARecordAnotherProgramHoldsIsBusyAtOnce) {
    // The same handle is used for the busy try and for the one that succeeds, so a Busy answer
    // must leave it fit for use.
    Handle handle;
    {
        LockHolder holder(LockHolder::Kind::OtherProcess, hostPath, 16, 16);
        ASSERT_TRUE(holder.Held());
        const Status tried = file.TryReadForUpdate(2, &handle);
        EXPECT_TRUE(tried.IsBusy());
        // Busy is an answer of its own: it carries a message as a failure does, but a caller that
        // tests only IsFailed will not notice that it got no record.
        EXPECT_FALSE(tried.IsFailed());
        EXPECT_EQ(tried.Message(), "Unable to read: " + upperPath + ": another program held the lock");
        EXPECT_FALSE(handle.IsHeld());
        EXPECT_EQ(Count().Sleeps, 0);
        // The lock comes before the read, so without it not a byte is read.
        EXPECT_TRUE(Count().ReadSizes.empty());
    }
    ASSERT_TRUE(file.TryReadForUpdate(2, &handle).IsOk());
    EXPECT_TRUE(handle.IsHeld());
    EXPECT_EQ(Text(handle.Record()), std::string(16, 'b'));
    EXPECT_FALSE(Free(2));
    handle.Release();
    // Record 4 would start at byte 48, where the file ends. The lock taken to find that out is
    // given back.
    EXPECT_TRUE(file.TryReadForUpdate(4, &handle).IsAbsent()) << "past the end";
    EXPECT_TRUE(Free(4));
}

// With locking off, a read for update and its Commit work on the data as before but leave the
// range free throughout, so nothing keeps another program from the record between them.
TEST_F(LockedRecordTest, WithoutLocksTheHandleStillWritesBackAndTakesNoLock) {
    // A stream keeps the locking it was opened with: the file is opened anew.
    testsupport::TestShare().Locks = false;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), file.Path()).IsOk());
    Handle handle;
    ASSERT_TRUE(file.ReadForUpdate(1, &handle).IsOk());
    EXPECT_TRUE(Free(1));
    handle->Bytes[0] = 'Q';
    ASSERT_TRUE(handle.Commit().IsOk());
    EXPECT_EQ(ReadBytes(hostPath).substr(0, 2), "Qa");
    Handle dropped;
    ASSERT_TRUE(file.ReadForUpdate(1, &dropped).IsOk());
    dropped.Release();
    // Neither the Commit nor the Release may unlock a range that was never locked.
    EXPECT_EQ(Count().Locks + Count().Unlocks, 0);
}

}  // namespace
}  // namespace recfiletest
