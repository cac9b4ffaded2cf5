// The birthday scan: who is chosen, what his record becomes, what the scan
// reports, and where a refusing file stops it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BbsTree.h"
#include "birthday/Greeting.h"
#include "birthday/Scan.h"
#include "host/Seam.h"

namespace {

using birthdaytest::BbsTree;
using birthdaytest::LocksInForce;
using birthdaytest::User;
using testsupport::Le16At;
using testsupport::Le32At;
using testsupport::RangeIsFree;
using testsupport::SameFile;
using testsupport::TextAt;

// A user as ListUser was handed him.
struct Row {
    std::string Name;
    std::string HomeTown;
    std::string Birthday;
    std::int32_t Number = 0;
    std::int16_t Level = 0;
    bool InIndexes = false;
    // The defaulted comparison takes in all six fields, so comparing two vectors of rows checks
    // their contents, order and length at once.
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, which is why it stands in the same namespace
// as Row. Without it a failed comparison would print a Row as raw bytes.
void PrintTo(const Row& u, std::ostream* os) {
    *os << "{" << u.Name << ", " << u.HomeTown << ", " << u.Birthday << ", " << u.Number << ", level " << u.Level
        << (u.InIndexes ? ", in the indexes" : "") << "}";
}

// Copies the fields while the callback runs, so a test can compare them after the scan has
// returned without keeping a reference to the scan's user.
Row RowOf(const birthday::BirthdayUser& user) {
    return Row{user.Name, user.HomeTown, user.Birthday, user.Number, user.Level, user.InIndexes};
}

// A row of a user from Springfield, IL, at his level before the upgrade.
Row Listed(const std::string& name, const std::string& birthday, std::int32_t number, std::int16_t level,
           bool inIndexes = false) {
    return Row{name, "Springfield, IL", birthday, number, level, inIndexes};
}

// What the scan handed to its display, in order.
struct Shown {
    int ProgressLines = 0;
    std::vector<std::int32_t> Spun;
    std::vector<Row> Listed;
};

// December's birthdays (BbsTree.h), a batch of one greeting each.
birthday::ScanSettings December() {
    // The qualified name reaches the helper in birthdaytest; an unqualified call would be this
    // function calling itself.
    birthday::ScanSettings settings = birthdaytest::December();
    // A batch of one greeting: these tests watch each user's work as its own
    // transaction, write by write.
    settings.BatchSize = 1;
    return settings;
}

// GoogleTest builds a new fixture for each test, so the tree, the settings and what was shown
// start fresh. A test lays out its files, opens the tree, adjusts settings or display, and then
// calls Scan().
class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.MakeConferences(1);
        tree.MakeSystem(0);
        // The callbacks capture the fixture and write into its shown member. A test that assigns
        // its own callback replaces the one set here and has to do any recording itself.
        display.ShowProgressLine = [this] { ++shown.ProgressLines; };
        display.StepSpinner = [this](std::int32_t record) { shown.Spun.push_back(record); };
        display.ListUser = [this](const birthday::BirthdayUser& user) { shown.Listed.push_back(RowOf(user)); };
    }

    // Settings and display are handed over at the call, so changes a test makes to them after
    // SetUp take effect. It may be called more than once in a test, and shown then keeps adding
    // up.
    birthday::ScanResult Scan() { return birthday::ScanUsers(tree.Bbs(), settings, display); }
    std::string UsersPath() const { return tree.Mwork("USERS.DAT"); }
    // Counts records from 1, as the scan does: record 3 is the 1024 bytes from (3 - 1) * 1024 =
    // 2048. The file is read anew at each call, so the result is what is on disk at that moment.
    std::string UserBytes(int n) const { return BbsTree::Read(UsersPath()).substr((n - 1) * 1024, 1024); }
    std::string Headers() const { return BbsTree::Read(tree.Mwork("M0001.HDR")); }

    BbsTree tree;
    birthday::ScanSettings settings = December();
    birthday::ScanDisplay display;
    Shown shown;
};

TEST_F(ScanTest, ThreeUsersOfWhomTheFirstAndTheLastAreSelected) {
    // Kept in a variable so that the record can be compared byte for byte after the scan. Level 20
    // is already the upgrade level, so a December birthday alone must not select him.
    const std::string second = User("Bob Level", 20, "12/24/70", 0x31);
    tree.MakeUsers({User("Ann First", 10, "12/05/80"), second, User("Cy Third", -5, "12/31/99")});
    ASSERT_TRUE(tree.Open().IsOk());

    int asked = 0;
    display.ShouldStop = [&asked] {
        ++asked;
        return false;
    };

    const birthday::ScanResult result = Scan();
    EXPECT_TRUE(result.Failure.IsOk());
    EXPECT_FALSE(result.Stopped);
    EXPECT_EQ(asked, 4);  // before each record, and once after the last batch
    EXPECT_EQ(result.UserCount, 3);
    EXPECT_EQ(result.LastRecord, 3);
    EXPECT_EQ(result.BirthdayCount, 2);
    EXPECT_EQ(result.MessagesSent, 2);
    EXPECT_EQ(shown.ProgressLines, 1);
    EXPECT_EQ(shown.Spun, (std::vector<std::int32_t>{1, 2, 3}));
    // The rows carry the old levels, 10 and -5, although both records hold 20 by now.
    EXPECT_EQ(shown.Listed, (std::vector<Row>{Listed("Ann First", "12/05/80", 1, 10),
                                              Listed("Cy Third", "12/31/99", 3, -5)}));
    EXPECT_EQ(UserBytes(2), second);
    // Bytes 408 and 409 hold the level, low byte first. The cast restores the sign, since a level
    // may be negative.
    EXPECT_EQ(static_cast<std::int16_t>(Le16At(UserBytes(1), 408)), 20);
    EXPECT_EQ(static_cast<std::int16_t>(Le16At(UserBytes(3), 408)), 20);

    // One greeting each, in order, from the author as the settings give him.
    const std::string headers = Headers();
    // A header takes 1024 bytes, so two greetings make 2048, and the second one's fields start at
    // 1024.
    ASSERT_EQ(headers.size(), 2048u);
    EXPECT_EQ(TextAt(headers, 0, 61), "Sysop");
    EXPECT_EQ(TextAt(headers, 61, 61), "Ann First");
    EXPECT_EQ(TextAt(headers, 1024 + 61, 61), "Cy Third");
    // Each text is 15 characters, a carriage return and a NUL, 17 bytes, so two take 34. The
    // length is given because a string built from the bare literal would end at its first NUL.
    EXPECT_EQ(BbsTree::Read(tree.Mwork("M0001.TXT")), std::string("Happy birthday!\r\0Happy birthday!\r\0", 34));
    EXPECT_TRUE(BbsTree::Waits().empty());
}

TEST_F(ScanTest, WritesTheSelectedRecordBackByTheWriteRule) {
    const std::string before = User("Dee Pattern", 3, "12/01/77", 0x5B);
    tree.MakeUsers({before});
    ASSERT_TRUE(tree.Open().IsOk());
    ASSERT_TRUE(Scan().Failure.IsOk());

    const std::string after = UserBytes(1);
    // Compares what the upgrade must leave alone: bytes 0-381, 391-407 and 410-457. The three
    // ranges skipped here are checked one by one below.
    for (std::size_t i = 0; i < 1024; ++i) {
        if (i >= 382 && i < 391) continue;   // ExpirationDate
        if (i == 408 || i == 409) continue;  // SecurityLevel
        if (i >= 458) continue;              // Flags, Reserved
        EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
    // Nine bytes are compared so that the closing NUL after the eight characters of the date is
    // checked too.
    EXPECT_EQ(std::string(after.data() + 382, 9), std::string("01/01/27\0", 9));
    EXPECT_EQ(Le16At(after, 408), 20);
    EXPECT_EQ(after[458], before[458]);                                 // bits 0-7
    // Only the two lowest bits survive: a byte of 0x5B would become 0x03. The mask on the left
    // keeps a byte of 0x80 or more from turning negative where char is signed.
    EXPECT_EQ(after[459] & 0xFF, before[459] & 0x03);                   // bits 8, 9 kept, 10-15 clear
    // The flags start at byte 458, so byte 460 begins at bit 16 and byte 467 ends at bit 79.
    for (std::size_t i = 460; i < 468; ++i) EXPECT_EQ(after[i], 0) << i;  // bits 16-79
    // The rest of the record, 468 + 556 = 1024 bytes, is written as zeros whatever it held before.
    EXPECT_EQ(after.substr(468), std::string(556, '\0'));
}

// The level must be strictly below the upgrade level, compared as signed numbers: -1 is selected
// for an upgrade to 0, while 0 is not. Read as unsigned, -1 would be 65535 and never qualify. The
// month may have one digit, and a birthday that does not parse selects nobody.
TEST(ScanSelection, SelectsByLevelAndBirthdayMonthOnly) {
    const struct {
        std::int16_t Level;
        const char* Birthday;
        std::int16_t UpgradeLevel;
        std::int16_t Month;
        bool Selected;
    } cases[] = {
        {19, "12/01/80", 20, 12, true},    {20, "12/01/80", 20, 12, false},
        {21, "12/01/80", 20, 12, false},   {-1, "12/01/80", 0, 12, true},
        {0, "12/01/80", 0, 12, false},     {-32768, "12/01/80", -32767, 12, true},
        {5, "05/17/61", 20, 5, true},      {5, "5/17/61", 20, 5, true},
        {5, "", 20, 5, false},             {5, "May 17", 20, 5, false},
        {5, "11/17/61", 20, 12, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Level) + " " + c.Birthday);
        // Each case gets a tree of its own, so an upgrade or a greeting from one case cannot count
        // in the next.
        BbsTree local;
        local.MakeConferences(1);
        const std::string record = User("Eve Case", c.Level, c.Birthday, 0x11);
        local.MakeUsers({record});
        ASSERT_TRUE(local.Open().IsOk());
        birthday::ScanSettings settings = December();
        settings.UpgradeLevel = c.UpgradeLevel;
        settings.CurrentMonth = c.Month;
        // The display is passed with none of its callbacks set, so this also shows that the scan
        // runs without them.
        const birthday::ScanResult result = birthday::ScanUsers(local.Bbs(), settings, birthday::ScanDisplay{});
        EXPECT_EQ(result.BirthdayCount, c.Selected ? 1 : 0);
        EXPECT_EQ(result.MessagesSent, c.Selected ? 1 : 0);
        const std::string after = BbsTree::Read(local.Mwork("USERS.DAT"));
        if (c.Selected) {
            EXPECT_EQ(static_cast<std::int16_t>(Le16At(after, 408)), c.UpgradeLevel);
        } else {
            // The file holds this one record, so comparing it whole shows that a user who is not
            // selected keeps every byte.
            EXPECT_EQ(after, record);
        }
    }
}

TEST_F(ScanTest, LeavesAPartialRecordAndAnEmptyBaseAlone) {
    tree.MakeUsers({});
    ASSERT_TRUE(tree.Open().IsOk());
    // With no records the scan still succeeds and shows its progress line, but the spinner is
    // never stepped.
    birthday::ScanResult result = Scan();
    EXPECT_TRUE(result.Failure.IsOk());
    EXPECT_EQ(result.UserCount, 0);
    EXPECT_EQ(result.LastRecord, 0);
    EXPECT_EQ(result.BirthdayCount, 0);
    EXPECT_EQ(shown.ProgressLines, 1);
    EXPECT_TRUE(shown.Spun.empty());

    // The scan opens USERS.DAT afresh: a node's new records are seen.
    BbsTree::Write(UsersPath(), User("A", 1, "12/01/01") + User("B", 1, "12/01/01") + std::string(512, 'x'));
    // The file is now 2 * 1024 + 512 = 2560 bytes. Only whole records count, so the user count is
    // 2 and the half record at the end is neither visited nor cut off.
    result = Scan();
    EXPECT_EQ(result.UserCount, 2);
    EXPECT_EQ(result.LastRecord, 2);
    EXPECT_EQ(result.BirthdayCount, 2);
    EXPECT_EQ(BbsTree::Read(UsersPath()).size(), 2048u + 512u);
    EXPECT_EQ(BbsTree::Read(UsersPath()).substr(2048), std::string(512, 'x'));
}

TEST_F(ScanTest, HandsTheFullHomeTownToTheReports) {
    std::string record = User("Gus Longtown", 1, "12/02/02");
    // The replacement must be as long as the field, 30 characters and a NUL for 31 bytes; a
    // different length would shift the fields behind it.
    record.replace(220, 31, std::string(30, 'C') + '\0');
    // This field follows directly, since 220 + 31 = 251, and is again filled to its exact size: 60
    // + 1 + 43 = 104.
    record.replace(251, 104, std::string(60, 'S') + '\0' + std::string(43, '\0'));
    tree.MakeUsers({record});
    ASSERT_TRUE(tree.Open().IsOk());
    ASSERT_TRUE(Scan().Failure.IsOk());
    ASSERT_EQ(shown.Listed.size(), 1u);
    // Both parts arrive uncut, joined by a comma and a space: 30 + 2 + 60 = 92 characters.
    EXPECT_EQ(shown.Listed[0].HomeTown, std::string(30, 'C') + ", " + std::string(60, 'S'));
}

// The record on disk when the user is listed: his batch's writes are made, so
// the report never lists a user whose upgrade was not written.
struct ListedBeforeWrite {
    static inline std::string Path;
    static inline std::vector<std::int16_t> LevelsOnDisk;
};

TEST_F(ScanTest, ListsEachUpgradedUserOnceInOrderOnceHisUpgradeIsWritten) {
    tree.MakeUsers({User("Ann", 1, "12/01/01"), User("Bob", 2, "11/01/01"), User("Cy", 3, "12/02/02"),
                    User("Di", 4, "12/03/03")});
    ASSERT_TRUE(tree.Open().IsOk());
    ListedBeforeWrite::Path = UsersPath();
    // Static members outlive a test, so the list is emptied in case the test is repeated in the
    // same process.
    ListedBeforeWrite::LevelsOnDisk.clear();
    // Takes the place of the fixture's callback, so it records the row itself before looking at
    // the file.
    display.ListUser = [this](const birthday::BirthdayUser& user) {
        shown.Listed.push_back(RowOf(user));
        const std::string bytes = BbsTree::Read(ListedBeforeWrite::Path);
        // For user 4 the level is read at 3 * 1024 + 408 = 3480.
        ListedBeforeWrite::LevelsOnDisk.push_back(static_cast<std::int16_t>(Le16At(bytes, (user.Number - 1) * 1024 + 408)));
    };
    const birthday::ScanResult result = Scan();
    EXPECT_EQ(result.BirthdayCount, 3);
    EXPECT_EQ(shown.Listed, (std::vector<Row>{Listed("Ann", "12/01/01", 1, 1),
                                              Listed("Cy", "12/02/02", 3, 3),
                                                                  Listed("Di", "12/03/03", 4, 4)}));
    // All three were already at 20 on disk when listed, while their rows above show 1, 3 and 4:
    // the display is given the level from before the upgrade.
    EXPECT_EQ(ListedBeforeWrite::LevelsOnDisk, (std::vector<std::int16_t>{20, 20, 20}));
}

// A node that writes the user's record between the scan's read and the
// upgrade: its change is in the record written back.
struct NodeChange {
    static inline std::string Path;
    static inline std::int64_t Offset = 0;
    static inline int Reads = 0;
    static inline std::string Patch;  // at PatchAt, written after the first read
    static inline std::int64_t PatchAt = 0;

    // The seam takes a plain function, which cannot carry an object, so the state it needs is
    // static.
    static ssize_t PRead(int fd, void* buffer, size_t size, off_t offset) {
        // The real read comes first, so the scan gets the old bytes and the patch reaches the disk
        // behind its back.
        const ssize_t got = ::pread(fd, buffer, size, offset);
        // A read that covers the record (alone, or in a run of records).
        const bool covers = offset <= Offset && offset + static_cast<off_t>(size) >= Offset + 1024;
        // Reads of other files or ranges are not counted, since the increment comes last in the
        // condition. A read of 2048 bytes at 0 covers record 2, as 0 + 2048 reaches 1024 + 1024.
        // Only the first match writes the patch, so later reads see it.
        if (covers && SameFile(fd, Path) && ++Reads == 1) {
            const int node = ::open(Path.c_str(), O_RDWR);
            EXPECT_EQ(::pwrite(node, Patch.data(), Patch.size(), Offset + PatchAt),
                      static_cast<ssize_t>(Patch.size()));
            ::close(node);
        }
        return got;
    }
    static void Install(const std::string& path, std::int32_t record, std::int64_t at, const std::string& patch) {
        Path = path;
        // The long long factor makes the multiplication 64-bit, so the offset of a high record
        // number does not overflow.
        Offset = (record - 1) * 1024ll;
        Reads = 0;
        PatchAt = at;
        Patch = patch;
        host::Calls().PRead = PRead;
    }
};

TEST_F(ScanTest, KeepsANodesChangeMadeSinceTheScansRead) {
    tree.MakeUsers({User("Hal Other", 50, "01/01/01"), User("Ivy Changed", 2, "12/25/75")});
    ASSERT_TRUE(tree.Open().IsOk());
    // The patch lands at 1024 + 448 = 1472, in a field that the upgrade itself does not set.
    NodeChange::Install(UsersPath(), 2, 448, testsupport::Le32(777));  // MessagesPosted
    const birthday::ScanResult result = Scan();
    host::ResetSystemCalls();

    // The first read got the old bytes, so 777 can survive only if the record was read again
    // before it was written back whole.
    EXPECT_GE(NodeChange::Reads, 2);  // read afresh before the upgrade
    const std::string after = UserBytes(2);
    EXPECT_EQ(Le32At(after, 448), 777u);
    EXPECT_EQ(Le16At(after, 408), 20);
    EXPECT_EQ(result.BirthdayCount, 1);
}

TEST_F(ScanTest, LeavesAUserWhomANodeRaisedInTheMeantime) {
    tree.MakeUsers({User("Jo Raised", 2, "12/25/75", 0x77)});
    ASSERT_TRUE(tree.Open().IsOk());
    // Level 100 is above the upgrade level of 20, so the user who was selected at the first read
    // no longer qualifies at the second.
    NodeChange::Install(UsersPath(), 1, 408, testsupport::Le16(100));  // SecurityLevel
    const birthday::ScanResult result = Scan();
    host::ResetSystemCalls();

    // Apart from the node's new level the record is as it was made, so no expiration date or flags
    // were written either.
    EXPECT_EQ(UserBytes(1), User("Jo Raised", 100, "12/25/75", 0x77));
    EXPECT_TRUE(result.Failure.IsOk());
    EXPECT_EQ(result.BirthdayCount, 0);
    EXPECT_EQ(result.MessagesSent, 0);
    EXPECT_TRUE(shown.Listed.empty());
    EXPECT_TRUE(Headers().empty());
    // The lock is given up on this path too, where nothing is written.
    EXPECT_TRUE(RangeIsFree(UsersPath(), 0, 1024));
}

// The record stays locked from the fresh read to the upgrade's write: locked
// at the read, never let go before the write, locked at the write.
struct LockWatch {
    static inline std::string Path;
    static inline int Writes = 0;
    static inline bool LockedDuringWrite = false;
    static inline bool LockedWhenRead = false;
    static inline int UnlocksSinceRead = 0;
    static ssize_t PRead(int fd, void* buffer, size_t size, off_t offset) {
        // Watches reads of exactly the first record. Each such read overwrites the earlier
        // findings, so what counts in the end is the last read before the write.
        if (size == 1024 && offset == 0 && SameFile(fd, Path)) {
            LockedWhenRead = !RangeIsFree(Path, 0, 1024);
            UnlocksSinceRead = 0;
        }
        return ::pread(fd, buffer, size, offset);
    }
    static int FcntlLock(int fd, int command, struct flock* lock) {
        // Counts unlocks that start at the first byte of the file, where record 1 begins, and then
        // passes the call on unchanged.
        if (lock->l_type == F_UNLCK && lock->l_start == 0 && SameFile(fd, Path)) ++UnlocksSinceRead;
        return ::fcntl(fd, command, lock);
    }
    static ssize_t PWrite(int fd, const void* buffer, size_t size, off_t offset) {
        if (size == 1024 && offset == 0 && SameFile(fd, Path)) {
            ++Writes;
            // Both conditions are needed: a lock dropped and taken again would look held at the
            // write, but the unlock count would give it away.
            LockedDuringWrite = !RangeIsFree(Path, 0, 1024) && UnlocksSinceRead == 0;
        }
        return ::pwrite(fd, buffer, size, offset);
    }
};

TEST_F(ScanTest, HoldsTheUsersRecordFromTheFreshReadToTheWrite) {
    tree.MakeUsers({User("Kit Locked", 2, "12/25/75")});
    ASSERT_TRUE(tree.Open().IsOk());
    // Without working locks the checks below would say nothing about the scan, so the test ends
    // here in that case.
    ASSERT_TRUE(LocksInForce(tree.Bbs()));
    LockWatch::Path = UsersPath();
    // UnlocksSinceRead is not reset here because the watched read sets it to zero.
    LockWatch::Writes = 0;
    LockWatch::LockedDuringWrite = false;
    LockWatch::LockedWhenRead = false;
    host::Calls().PRead = LockWatch::PRead;
    host::Calls().FcntlLock = LockWatch::FcntlLock;
    host::Calls().PWrite = LockWatch::PWrite;
    ASSERT_TRUE(Scan().Failure.IsOk());
    host::ResetSystemCalls();
    EXPECT_EQ(LockWatch::Writes, 1);
    EXPECT_TRUE(LockWatch::LockedWhenRead);
    EXPECT_TRUE(LockWatch::LockedDuringWrite);
    EXPECT_TRUE(RangeIsFree(UsersPath(), 0, 1024));
}

TEST_F(ScanTest, HandlesUserBasesPast32767Records) {
    // A sparse file of 40000 records: zero records are never selected (their
    // birthday is empty), the last one is.
    BbsTree::Write(UsersPath(), "");
    // Writing only the last record, at 39999 * 1024 = 40958976, makes the file 40000 records long.
    // That number does not fit a signed 16-bit integer, where it would become -25536.
    BbsTree::WriteAt(UsersPath(), 39999ll * 1024, User("Lou Last", 1, "12/09/99"));
    ASSERT_TRUE(tree.Open().IsOk());
    const birthday::ScanResult result = Scan();
    EXPECT_EQ(result.UserCount, 40000);
    EXPECT_EQ(result.LastRecord, 40000);
    EXPECT_EQ(result.BirthdayCount, 1);
    // The spinner is stepped for the empty records as well, not just for selected users.
    EXPECT_EQ(shown.Spun.size(), 40000u);
    EXPECT_EQ(shown.Spun.back(), 40000);
    EXPECT_EQ(shown.Listed, (std::vector<Row>{Listed("Lou Last", "12/09/99", 40000, 1)}));
    // Reads the one record instead of loading some 40 MB.
    EXPECT_EQ(Le16At(BbsTree::ReadAt(UsersPath(), 39999ll * 1024, 1024), 408), 20);
}

TEST_F(ScanTest, AStopEndsTheScanBetweenTwoUsers) {
    const std::string second = User("Bob", 2, "12/02/02", 0x42);
    const std::string third = User("Cy", 3, "12/03/03", 0x43);
    tree.MakeUsers({User("Ann", 1, "12/01/01"), second, third});
    ASSERT_TRUE(tree.Open().IsOk());
    int asked = 0;
    // Says stop at the second question, which comes before record 2. The scan must then neither
    // visit that record nor ask again.
    display.ShouldStop = [&asked] { return ++asked == 2; };
    const birthday::ScanResult result = Scan();

    EXPECT_TRUE(result.Stopped);
    EXPECT_TRUE(result.Failure.IsOk());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(result.LastRecord, 1);
    // Every user upgraded is listed and greeted; the rest untouched.
    EXPECT_EQ(result.BirthdayCount, 1);
    EXPECT_EQ(result.MessagesSent, 1);
    EXPECT_EQ(shown.Listed, (std::vector<Row>{Listed("Ann", "12/01/01", 1, 1)}));
    EXPECT_EQ(shown.Spun, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(Le16At(UserBytes(1), 408), 20);
    EXPECT_EQ(Headers().size(), 1024u);
    EXPECT_EQ(UserBytes(2), second);
    EXPECT_EQ(UserBytes(3), third);
}

// --- A preview ------------------------------------------------------------------

// Counts every call through the seam that could change a file.
struct Changes {
    static inline int Count = 0;
    static int Open(const char* path, int flags, mode_t mode) {
        // Opening an existing file for writing does not change it, so only the flags that create
        // or empty a file count.
        if ((flags & (O_CREAT | O_TRUNC)) != 0) ++Count;
        return ::open(path, flags, mode);
    }
    static ssize_t PWrite(int fd, const void* buffer, size_t size, off_t offset) {
        // Counted before the call, so an attempt that fails counts as well.
        ++Count;
        return ::pwrite(fd, buffer, size, offset);
    }
    static void Install() {
        Count = 0;
        host::Calls().Open = Open;
        host::Calls().PWrite = PWrite;
    }
};

// Every byte of the data directory, by name.
std::vector<std::string> DataFiles(const BbsTree& tree) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.Data(""))) {
        if (entry.is_regular_file()) files.push_back(entry.path().string() + "=" + BbsTree::Read(entry.path().string()));
    }
    // The directory iterator gives no fixed order, so two listings can be compared only once they
    // are sorted.
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(ScanTest, APreviewListsWhoWouldBeUpgradedAndWritesNothing) {
    tree.MakeUsers({User("Ann", 1, "12/01/01", 0x11), User("Bob", 30, "12/02/02"), User("Cy Alias", 3, "12/03/03"),
                    User("Di Nameless", 4, "12/04/04")});
    // The index holds ANN while the record says Ann, and the row is still expected as found. Di
    // has no entry in either index and is listed all the same.
    tree.AddIndexEntry("USERS.IDX", "ANN", 1);
    tree.AddIndexEntry("USERS.IDX", "BOB", 2);
    tree.AddIndexEntry("ALIAS.IDX", "Cy Alias", 3);
    ASSERT_TRUE(tree.Open().IsOk());
    const std::vector<std::string> before = DataFiles(tree);
    settings.Preview = true;
    Changes::Install();
    const birthday::ScanResult result = Scan();
    // Taken before the seam is reset and before the checks touch the files, so it covers the scan
    // alone.
    const int changes = Changes::Count;
    host::ResetSystemCalls();

    EXPECT_TRUE(result.Failure.IsOk());
    EXPECT_EQ(result.UserCount, 4);
    EXPECT_EQ(result.LastRecord, 4);
    // A preview reports the counts a real run would reach. Bob, at level 30, is above the upgrade
    // level and left out.
    EXPECT_EQ(result.BirthdayCount, 3);
    EXPECT_EQ(result.MessagesSent, 3);
    // Whether each greeting would find its recipient by name.
    EXPECT_EQ(shown.Listed, (std::vector<Row>{Listed("Ann", "12/01/01", 1, 1, true),
                                              Listed("Cy Alias", "12/03/03", 3, 3, true),
                                              Listed("Di Nameless", "12/04/04", 4, 4, false)}));
    EXPECT_EQ(changes, 0);
    // Complements the count: this catches a change made through some other call, while the count
    // catches a write that puts back the same bytes.
    EXPECT_EQ(DataFiles(tree), before);
    EXPECT_FALSE(std::filesystem::exists(tree.Mwork("M0001.TXT")));
    EXPECT_TRUE(RangeIsFree(UsersPath(), 0, 4 * 1024));
}

// --- A file that refuses stops the scan -------------------------------------

// Writes of one file at one offset (any offset when negative) fail: the disk
// is full.
struct FullDisk {
    static inline std::string Path;
    static inline std::int64_t Offset = -1;
    static ssize_t PWrite(int fd, const void* buffer, size_t size, off_t offset) {
        // The offset is tested first, so the files are compared only for writes that could match.
        // All others go through to the real call.
        if ((Offset < 0 || offset == Offset) && SameFile(fd, Path)) {
            // Fails as pwrite does, with -1 and errno set, so the scan takes its ordinary error
            // path.
            errno = ENOSPC;
            return -1;
        }
        return ::pwrite(fd, buffer, size, offset);
    }
    static void Install(const std::string& path, std::int64_t at) {
        Path = path;
        Offset = at;
        host::Calls().PWrite = PWrite;
    }
};

TEST_F(ScanTest, AUserRecordThatCannotBeWrittenBackStopsTheScanThere) {
    const std::string third = User("Cy", 3, "12/03/03", 0x41);
    tree.MakeUsers({User("Ann", 1, "12/01/01"), User("Bob", 2, "12/02/02", 0x42), third});
    ASSERT_TRUE(tree.Open().IsOk());
    // Taken before the failing write is installed, as the state the refused record must still have
    // afterwards.
    const std::string bob = UserBytes(2);
    FullDisk::Install(UsersPath(), 1024);  // record 2
    const birthday::ScanResult result = Scan();
    // Restored before the ASSERT below, which leaves the test on failure and would otherwise skip
    // this.
    host::ResetSystemCalls();

    ASSERT_TRUE(result.Failure.IsFailed());
    // The message names the file by its DOS path, not by the host path the test works with. Text()
    // adds a colon and the system's error text.
    EXPECT_EQ(result.Failure.Message(), "Unable to write: T:\\DATA\\MWORK\\USERS.DAT");
    EXPECT_EQ(result.Failure.Error(), ENOSPC);
    EXPECT_EQ(result.Failure.Text(), "Unable to write: T:\\DATA\\MWORK\\USERS.DAT: " + std::string(std::strerror(ENOSPC)));
    // How far it came: Ann upgraded, greeted and listed; Bob neither written
    // nor listed (his batch was not made); Cy never reached.
    EXPECT_EQ(result.UserCount, 3);
    EXPECT_EQ(result.BirthdayCount, 1);
    EXPECT_EQ(result.MessagesSent, 1);
    EXPECT_EQ(shown.Spun, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(shown.Listed, (std::vector<Row>{Listed("Ann", "12/01/01", 1, 1)}));
    EXPECT_EQ(Le16At(UserBytes(1), 408), 20);
    EXPECT_EQ(UserBytes(2), bob);
    EXPECT_EQ(UserBytes(3), third);
    EXPECT_EQ(Headers().size(), 1024u);
    EXPECT_TRUE(RangeIsFree(UsersPath(), 0, 3 * 1024));
    EXPECT_TRUE(BbsTree::Waits().empty());
}

TEST_F(ScanTest, AHeaderThatCannotBeAppendedStopsTheScanThere) {
    const std::string second = User("Bob", 2, "12/02/02", 0x42);
    tree.MakeUsers({User("Ann", 1, "12/01/01"), second});
    BbsTree::Write(tree.Mwork("M0001.HDR"), "");
    ASSERT_TRUE(tree.Open().IsOk());
    // A negative offset refuses every write to this file, so the test need not know where the
    // header would go.
    FullDisk::Install(tree.Mwork("M0001.HDR"), -1);
    const birthday::ScanResult result = Scan();
    host::ResetSystemCalls();

    ASSERT_TRUE(result.Failure.IsFailed());
    EXPECT_EQ(result.Failure.Message(), "Unable to write: T:\\DATA\\MWORK\\M0001.HDR");
    EXPECT_EQ(result.Failure.Text(), "Unable to write: T:\\DATA\\MWORK\\M0001.HDR: " + std::string(std::strerror(ENOSPC)));
    // Ann's batch was cut at its header: her upgrade is written before her
    // greeting, the greeting is not, and the batch counts as not made (the
    // journal's resume finishes it).
    EXPECT_EQ(result.BirthdayCount, 0);
    EXPECT_EQ(result.MessagesSent, 0);
    EXPECT_TRUE(shown.Listed.empty());
    EXPECT_EQ(Le16At(UserBytes(1), 408), 20);
    EXPECT_EQ(UserBytes(2), second);
    EXPECT_TRUE(Headers().empty());
    // The number was taken before the header was refused: it stays unused.
    EXPECT_EQ(Le32At(BbsTree::Read(tree.Mwork("MCONF.DAT")), 47), 1u);
    // The failure must also release the conference record, or other nodes could not lock it.
    EXPECT_TRUE(RangeIsFree(tree.Mwork("MCONF.DAT"), 0, 1024));
}

// Reads of one file at one offset fail: the disk gives an I/O error.
struct BadSector {
    static inline std::string Path;
    static inline std::int64_t Offset = 0;
    static ssize_t PRead(int fd, void* buffer, size_t size, off_t offset) {
        // Matches where a read starts, not what it covers: a longer read from offset 0 that runs
        // over record 2 would succeed, and one starting at 1024 would fail.
        if (offset == Offset && SameFile(fd, Path)) {
            errno = EIO;
            return -1;
        }
        return ::pread(fd, buffer, size, offset);
    }
};

TEST_F(ScanTest, AUserRecordThatCannotBeReadStopsTheScanThere) {
    const std::string third = User("Cy", 3, "12/03/03");
    tree.MakeUsers({User("Ann", 1, "12/01/01"), User("Bob", 2, "12/02/02"), third});
    ASSERT_TRUE(tree.Open().IsOk());
    BadSector::Path = UsersPath();
    BadSector::Offset = 1024;  // record 2
    host::Calls().PRead = BadSector::PRead;
    const birthday::ScanResult result = Scan();
    host::ResetSystemCalls();

    ASSERT_TRUE(result.Failure.IsFailed());
    EXPECT_EQ(result.Failure.Text(), "Unable to read: T:\\DATA\\MWORK\\USERS.DAT: " + std::string(std::strerror(EIO)));
    // Ann's batch was complete before record 2 failed, so her upgrade and greeting stand and are
    // reported.
    EXPECT_EQ(result.BirthdayCount, 1);
    EXPECT_EQ(result.MessagesSent, 1);
    EXPECT_EQ(shown.Listed, (std::vector<Row>{Listed("Ann", "12/01/01", 1, 1)}));
    EXPECT_EQ(UserBytes(3), third);
    EXPECT_TRUE(BbsTree::Waits().empty());
}

TEST_F(ScanTest, LastRecordIsTheRecordWhereAFailureStoppedTheScan) {
    // "The last record visited": record 2 was read, listed and refused; the
    // count of how far the scan came must not say it stopped at record 1.
    tree.MakeUsers({User("Ann", 1, "12/01/01"), User("Bob", 2, "12/02/02"), User("Cy", 3, "12/03/03")});
    ASSERT_TRUE(tree.Open().IsOk());
    FullDisk::Install(UsersPath(), 1024);  // record 2
    const birthday::ScanResult result = Scan();
    host::ResetSystemCalls();
    ASSERT_TRUE(result.Failure.IsFailed());
    EXPECT_EQ(shown.Spun.back(), 2);
    EXPECT_EQ(result.LastRecord, 2);
}

TEST_F(ScanTest, AUserFileGoneSinceTheOpenPhaseIsNotCreatedAgain) {
    tree.MakeUsers({User("Ann", 1, "12/01/01")});
    ASSERT_TRUE(tree.Open().IsOk());
    // Removed after the open phase succeeded, so the scan's own opening of the file is what fails.
    std::filesystem::remove(UsersPath());
    host::ForgetDirectoryCache();
    const birthday::ScanResult result = Scan();

    ASSERT_TRUE(result.Failure.IsFailed());
    // A failed open also gives the host path in parentheses, unlike the messages for failed reads
    // and writes.
    EXPECT_EQ(result.Failure.Message(), "Unable to open: T:\\DATA\\MWORK\\USERS.DAT (" + UsersPath() + ")");
    EXPECT_EQ(result.Failure.Error(), ENOENT);
    EXPECT_EQ(result.UserCount, 0);
    // The progress line waits until the file has been opened, so nothing is shown here.
    EXPECT_EQ(shown.ProgressLines, 0);
    EXPECT_FALSE(std::filesystem::exists(UsersPath()));
}

// USERS.DAT's length cannot be taken: the scan cannot begin.
struct UsersStat {
    static inline std::string Path;
    static int FStat(int fd, struct stat* status) {
        // Only this file's status call fails; others get the real answer.
        if (SameFile(fd, Path)) {
            errno = EIO;
            return -1;
        }
        return ::fstat(fd, status);
    }
};

TEST_F(ScanTest, AUserFileWhoseLengthCannotBeTakenIsNotScanned) {
    const std::string users = User("Ann", 1, "12/01/01");
    tree.MakeUsers({users});
    ASSERT_TRUE(tree.Open().IsOk());
    UsersStat::Path = UsersPath();
    host::Calls().FStat = UsersStat::FStat;
    const birthday::ScanResult result = Scan();
    host::ResetSystemCalls();

    ASSERT_TRUE(result.Failure.IsFailed());
    EXPECT_EQ(result.Failure.Message(), "Unable to read: T:\\DATA\\MWORK\\USERS.DAT");
    EXPECT_EQ(result.Failure.Error(), EIO);
    EXPECT_EQ(result.UserCount, 0);
    EXPECT_EQ(result.LastRecord, 0);
    // The length is what gives the record count, so without it the scan ends before any output and
    // the record stays as it was.
    EXPECT_EQ(shown.ProgressLines, 0);
    EXPECT_TRUE(shown.Spun.empty());
    EXPECT_EQ(BbsTree::Read(UsersPath()), users);
}

}  // namespace
