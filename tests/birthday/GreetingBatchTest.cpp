// What a batch taken without waits says of itself and of each user the scan
// hands it: added, not added (gone, or no longer chosen), or busy, which
// sends the scan to the user alone with the usual waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "BbsTree.h"
#include "birthday/Batch.h"
#include "birthday/Greeting.h"
#include "host/Seam.h"
#include "support/LockHolder.h"

namespace {

using birthdaytest::BbsTree;
using birthdaytest::LocksInForce;
using birthdaytest::User;
using recfile::Status;
using testsupport::LockHolder;
using testsupport::RangeIsFree;

class GreetingBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.MakeConferences(1);
        tree.MakeSystem(0);
        // December's birthdays below level 20: users 1 and 3; user 2 is past it.
        tree.MakeUsers({User("Ann First", 2, "12/01/70"), User("Ben Second", 50, "12/02/70"),
                        User("Cat Third", 2, "12/03/70")});
        ASSERT_TRUE(tree.Open().IsOk());
        ASSERT_TRUE(LocksInForce());
        settings = birthdaytest::December();
    }

    std::string Users() const { return tree.Mwork("USERS.DAT"); }
    std::string UserBytes(int n) const { return BbsTree::Read(Users()).substr((n - 1) * 1024, 1024); }

    BbsTree tree;
    birthday::ScanSettings settings;
};

TEST_F(GreetingBatchTest, EachUserIsAddedNotAddedOrBusy) {
    const std::string third = UserBytes(3);
    birthday::GreetingBatch batch(tree.Bbs(), settings.Greeting, nullptr, 1);
    ASSERT_TRUE(batch.Open(false, 8).IsOk());
    {
        LockHolder node(LockHolder::Kind::SameProcess, Users(), 2 * 1024, 1024);
        ASSERT_TRUE(node.Held());
        const struct {
            std::int32_t Record;
            Status::Kind Kind;
            std::size_t Size;  // greetings in the batch after it
        } cases[] = {
            {1, Status::Kind::Ok, 1},
            {2, Status::Kind::Absent, 1},  // no longer chosen on the fresh read
            {9, Status::Kind::Absent, 1},  // past the end: a node cut it
            {3, Status::Kind::Busy, 1},    // the node holds his record
        };
        for (const auto& c : cases) {
            SCOPED_TRACE("record " + std::to_string(c.Record));
            EXPECT_EQ(batch.Add(c.Record, settings, false).GetKind(), c.Kind);
            EXPECT_EQ(batch.Size(), c.Size);
        }
        ASSERT_EQ(batch.Users().size(), 1u);
        EXPECT_EQ(batch.Users()[0].Number, 1);
        ASSERT_TRUE(batch.Commit(3).IsOk());
    }
    EXPECT_EQ(testsupport::Le16At(UserBytes(1), 408), 20) << "upgraded";
    EXPECT_EQ(UserBytes(3), third) << "nothing of the busy user was made";
    EXPECT_TRUE(RangeIsFree(Users(), 0, 3 * 1024));
}

TEST_F(GreetingBatchTest, ABatchThatCannotOpenAtOnceIsBusyAndHoldsNothing) {
    birthday::GreetingBatch batch(tree.Bbs(), settings.Greeting, nullptr, 1);
    {
        LockHolder node(LockHolder::Kind::SameProcess, tree.Mwork("MCONF.DAT"), 0, 1024);
        ASSERT_TRUE(node.Held());
        EXPECT_TRUE(batch.Open(false, 8).IsBusy());
        EXPECT_FALSE(batch.IsOpen());
        EXPECT_TRUE(RangeIsFree(tree.Data("SYSDAT1.DAT"), 0, 1 << 20));
        EXPECT_TRUE(batch.Post("Ann First", false).IsFailed()) << "no open batch takes a greeting";
    }
    EXPECT_TRUE(BbsTree::Waits().empty()) << "nothing was waited for";
    ASSERT_TRUE(batch.Open(false, 8).IsOk());
    EXPECT_TRUE(batch.Post("Ann First", false).IsOk());
    EXPECT_EQ(batch.Size(), 1u);
    batch.Reset();
}


// The calls of a commit, as the seam saw them.
struct Transfer {
    bool Writeback;
    int Handle;
    off_t Offset;
    off_t Length;
};
std::vector<Transfer>& Transfers() {
    static std::vector<Transfer> transfers;
    return transfers;
}
host::SystemCalls& Saved() {
    static host::SystemCalls saved;
    return saved;
}
ssize_t RecordedPWrite(int fd, const void* buffer, size_t size, off_t offset) {
    Transfers().push_back({false, fd, offset, static_cast<off_t>(size)});
    return Saved().PWrite(fd, buffer, size, offset);
}
int RecordedSyncFileRange(int fd, off_t offset, off_t length, unsigned flags) {
    Transfers().push_back({true, fd, offset, length});
    return Saved().SyncFileRange(fd, offset, length, flags);
}

// After its writes a batch starts the writeback of what they dirtied: one
// range a file, after the file's last write, covering every byte written,
// with SYNC_FILE_RANGE_WRITE only (it waits for nothing).
TEST_F(GreetingBatchTest, TheWritebackOfEachFileWrittenStartsAfterItsLastWrite) {
    birthday::GreetingBatch batch(tree.Bbs(), settings.Greeting, nullptr, 1);
    ASSERT_TRUE(batch.Open(false, 8).IsOk());
    ASSERT_TRUE(batch.Add(1, settings, false).IsOk());
    ASSERT_TRUE(batch.Add(3, settings, false).IsOk());
    Transfers().clear();
    Saved() = host::Calls();
    host::Calls().PWrite = RecordedPWrite;
    host::Calls().SyncFileRange = RecordedSyncFileRange;
    const Status committed = batch.Commit(3);
    host::Calls() = Saved();
    ASSERT_TRUE(committed.IsOk()) << committed.Text();

    const int conference = tree.Bbs().Conferences.Stream()->Handle();
    std::set<int> written;
    for (const Transfer& t : Transfers()) {
        if (!t.Writeback) written.insert(t.Handle);
    }
    // USERS.DAT, the texts, the headers, SYSDAT1.DAT and MCONF.DAT (this
    // tree has no USERS.SPM).
    EXPECT_EQ(written.size(), 5u);
    for (int handle : written) {
        SCOPED_TRACE("descriptor " + std::to_string(handle));
        std::vector<Transfer> started;
        std::size_t lastWrite = 0, firstStart = Transfers().size();
        for (std::size_t i = 0; i < Transfers().size(); ++i) {
            const Transfer& t = Transfers()[i];
            if (t.Handle != handle) continue;
            if (t.Writeback) {
                started.push_back(t);
                firstStart = std::min(firstStart, i);
            } else {
                lastWrite = i;
            }
        }
        // The conference's record is synced before the headers: nothing to start.
        if (handle == conference) {
            EXPECT_TRUE(started.empty());
            continue;
        }
        ASSERT_EQ(started.size(), 1u);
        EXPECT_GT(firstStart, lastWrite);
        for (const Transfer& t : Transfers()) {
            if (t.Handle != handle || t.Writeback) continue;
            EXPECT_GE(t.Offset, started[0].Offset);
            EXPECT_LE(t.Offset + t.Length, started[0].Offset + started[0].Length);
        }
    }
}

}  // namespace
