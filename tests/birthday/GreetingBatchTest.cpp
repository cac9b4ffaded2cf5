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
#include "journal/Journal.h"
#include "recfile/SharedIo.h"
#include "host/Seam.h"
#include "support/LockHolder.h"
#include "support/TestShare.h"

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
        ASSERT_TRUE(LocksInForce(tree.Bbs()));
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

// A node stopped mid-write leaves a header file whose length is no whole
// number of headers. The batch's headers start at the last record boundary,
// over the torn header, where a reader that takes headers at multiples of
// 1024 finds them (and the BBS's next post would go); the journal keeps the
// torn bytes as a span before the append, so an undo can put them back.
TEST(GreetingBatchGrid, HeadersGoOnTheRecordGridOverATornHeader) {
    const birthday::ScanSettings settings = birthdaytest::December();
    const struct {
        int Whole;         // whole headers before
        std::size_t Torn;  // bytes of a torn header after them
    } cases[] = {{0, 0}, {2, 0}, {0, 1}, {2, 500}, {3, 1023}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Whole) + " headers and " + std::to_string(c.Torn) + " torn bytes");
        BbsTree tree;
        tree.MakeConferences(1, static_cast<std::uint32_t>(c.Whole));
        tree.MakeSystem(0);
        tree.MakeUsers({User("Ann First", 2, "12/01/70"), User("Cat Third", 2, "12/03/70")});
        std::string before;
        for (int n = 1; n <= c.Whole; ++n) {
            std::string header(1024, '\0');
            header.replace(0, 4, "Node");
            testsupport::PutLe32(header, 303, static_cast<std::uint32_t>(n));
            before += header;
        }
        const auto grid = static_cast<std::int64_t>(before.size());
        std::string torn(c.Torn, '\0');
        for (std::size_t i = 0; i < torn.size(); ++i) torn[i] = static_cast<char>(0x41 + i % 26);
        BbsTree::Write(tree.Mwork("M0001.HDR"), before + torn);
        ASSERT_TRUE(tree.Open().IsOk());
        ASSERT_TRUE(LocksInForce(tree.Bbs()));

        const std::string journalPath = tree.Root() + "/NATLIX.JNL";
        journal::Writer writer;
        ASSERT_TRUE(writer.StartNew(journalPath, "").IsOk());
        tree.Bbs().Share.Journal = &writer;
        birthday::GreetingBatch batch(tree.Bbs(), settings.Greeting, &writer, 1);
        ASSERT_TRUE(batch.Open(false, 8).IsOk());
        EXPECT_FALSE(RangeIsFree(tree.Mwork("M0001.HDR"), grid, 1)) << "the torn header is held with the end";
        ASSERT_TRUE(batch.Add(1, settings, false).IsOk());
        ASSERT_TRUE(batch.Add(2, settings, false).IsOk());
        const Status committed = batch.Commit(2);
        tree.Bbs().Share.Journal = nullptr;
        ASSERT_TRUE(committed.IsOk()) << committed.Text();

        const std::string after = BbsTree::Read(tree.Mwork("M0001.HDR"));
        ASSERT_EQ(after.size(), before.size() + 2 * 1024) << "the torn bytes are written over";
        EXPECT_EQ(after.substr(0, before.size()), before);
        for (int i = 0; i < 2; ++i) {
            const auto at = static_cast<std::size_t>(grid) + static_cast<std::size_t>(i) * 1024;
            EXPECT_EQ(testsupport::Le32At(after, at + 303), static_cast<std::uint32_t>(c.Whole + 1 + i));
            EXPECT_EQ(testsupport::TextAt(after, at + 61, 61), i == 0 ? "Ann First" : "Cat Third");
        }

        journal::Contents contents;
        ASSERT_TRUE(journal::ReadJournal(journalPath, &contents).IsOk());
        std::vector<journal::Change> headers;
        for (const journal::Entry& entry : contents.Entries) {
            journal::Change change;
            if (journal::ChangeOf(entry, &change).IsOk() && change.File.Kind == bbsdata::FileKind::MessageHeaders)
                headers.push_back(change);
        }
        ASSERT_EQ(headers.size(), c.Torn == 0 ? 1u : 2u);
        if (c.Torn != 0) {
            EXPECT_EQ(headers[0].Type, journal::Kind::Span);
            EXPECT_EQ(headers[0].Offset, grid);
            EXPECT_EQ(headers[0].Before, torn);
            EXPECT_EQ(headers[0].After, after.substr(static_cast<std::size_t>(grid), torn.size()));
        }
        EXPECT_EQ(headers.back().Type, journal::Kind::Append);
        EXPECT_EQ(headers.back().Offset, grid);
        EXPECT_EQ(headers.back().Length, 2 * 1024);
        EXPECT_EQ(headers.back().Sum, journal::Crc32(after.data() + grid, 2 * 1024));
    }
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
