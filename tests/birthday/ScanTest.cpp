#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BbsTree.h"
#include "birthday/Greeting.h"
#include "birthday/Scan.h"
#include "host/DosText.h"
#include "host/File.h"
#include "host/Seam.h"
#include "recfile/SharedIo.h"
#include "reports/TextReport.h"
#include "run/RunState.h"

namespace {

using birthdaytest::BbsTree;
using birthdaytest::Le16;
using birthdaytest::Le32;
using birthdaytest::TextAt;
using birthdaytest::UserRecord;
using testsupport::RangeIsFree;
using testsupport::SameFile;

std::vector<std::int32_t> spun;
int progressLines = 0;
void ShowProgress() { ++progressLines; }
void Spin(std::int32_t record) { spun.push_back(record); }
const birthday::ScanDisplay display{ShowProgress, Spin};

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        spun.clear();
        progressLines = 0;
        tree.MakeConferences(1);
        tree.MakeSystem(0);
        birthday::GreetingText = "Happy birthday!\r";
    }

    void Users(const std::vector<std::string>& records) {
        std::string bytes;
        for (const std::string& r : records) bytes += r;
        BbsTree::Write(UsersPath(), bytes);
    }
    std::string UsersPath() const { return tree.Mwork("USERS.DAT"); }
    std::string UserBytes(int n) const { return BbsTree::Read(UsersPath()).substr((n - 1) * 1024, 1024); }
    std::int32_t Headers() const {
        return static_cast<std::int32_t>(BbsTree::Read(tree.Mwork("M0001.HDR")).size() / 1024);
    }

    BbsTree tree;
};

TEST_F(ScanTest, ThreeUsersOfWhomTheFirstAndTheLastAreSelected) {
    const std::string second = UserRecord("Bob Level", 20, "12/24/70", 0x31);
    Users({UserRecord("Ann First", 10, "12/05/80"), second, UserRecord("Cy Third", -5, "12/31/99")});
    tree.OpenPhase();
    const std::string report = tree.Root() + "/DECEMBER.26";
    ASSERT_TRUE(reports::OpenTextReport(report, "BBS"));
    const std::int32_t sentBefore = birthday::MessagesSent();

    const birthday::ScanTotals totals = birthday::ScanUsers(display);
    reports::CloseTextReport(run::State.BirthdayCount, "v. 1.0");

    EXPECT_EQ(totals.UserCount, 3);
    EXPECT_EQ(totals.LastRecord, 3);
    EXPECT_EQ(run::State.BirthdayCount, 2);
    EXPECT_EQ(birthday::MessagesSent() - sentBefore, 2);
    EXPECT_EQ(progressLines, 1);
    EXPECT_EQ(spun, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(UserBytes(2), second);
    EXPECT_EQ(static_cast<std::int16_t>(Le16(UserBytes(1), 408)), 20);
    EXPECT_EQ(static_cast<std::int16_t>(Le16(UserBytes(3), 408)), 20);
    EXPECT_EQ(run::State.CurrentUserName, "Cy Third");
    EXPECT_EQ(run::State.BirthdayText, "12/31/99");

    // The rows, in record order, with the user numbers.
    const std::string text = BbsTree::Read(report);
    const std::size_t ann =
        text.find(host::DosTextToBytes(reports::TextReportRow("Ann First", "Springfield, IL", "12/05/80", 1)));
    const std::size_t cy =
        text.find(host::DosTextToBytes(reports::TextReportRow("Cy Third", "Springfield, IL", "12/31/99", 3)));
    EXPECT_NE(ann, std::string::npos);
    EXPECT_NE(cy, std::string::npos);
    EXPECT_LT(ann, cy);
    EXPECT_EQ(text.find("Bob Level"), std::string::npos);

    // One greeting each, in order.
    const std::string headers = BbsTree::Read(tree.Mwork("M0001.HDR"));
    ASSERT_EQ(headers.size(), 2048u);
    EXPECT_EQ(TextAt(headers, 61, 61), "Ann First");
    EXPECT_EQ(TextAt(headers, 1024 + 61, 61), "Cy Third");
}

TEST_F(ScanTest, WritesTheSelectedRecordBackByTheWriteRule) {
    const std::string before = UserRecord("Dee Pattern", 3, "12/01/77", 0x5B);
    Users({before});
    tree.OpenPhase();
    birthday::ScanUsers(display);

    const std::string after = UserBytes(1);
    for (std::size_t i = 0; i < 1024; ++i) {
        if (i >= 382 && i < 391) continue;   // ExpirationDate
        if (i == 408 || i == 409) continue;  // SecurityLevel
        if (i >= 458) continue;              // Flags, Reserved
        EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
    EXPECT_EQ(std::string(after.data() + 382, 9), std::string("01/01/27\0", 9));
    EXPECT_EQ(Le16(after, 408), 20);
    EXPECT_EQ(after[458], before[458]);                                 // bits 0-7
    EXPECT_EQ(after[459] & 0xFF, before[459] & 0x03);                   // bits 8, 9 kept, 10-15 clear
    for (std::size_t i = 460; i < 468; ++i) EXPECT_EQ(after[i], 0) << i;  // bits 16-79
    EXPECT_EQ(after.substr(468), std::string(556, '\0'));
}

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
        BbsTree local;
        local.MakeConferences(1);
        local.MakeSystem(0);
        run::State.UpgradeLevel = c.UpgradeLevel;
        run::State.CurrentMonth = c.Month;
        const std::string record = UserRecord("Eve Case", c.Level, c.Birthday, 0x11);
        BbsTree::Write(local.Mwork("USERS.DAT"), record);
        local.OpenPhase();
        birthday::ScanUsers(display);
        EXPECT_EQ(run::State.BirthdayCount, c.Selected ? 1 : 0) << c.Level << " " << c.Birthday;
        const std::string after = BbsTree::Read(local.Mwork("USERS.DAT"));
        if (c.Selected) {
            EXPECT_EQ(static_cast<std::int16_t>(Le16(after, 408)), c.UpgradeLevel);
        } else {
            EXPECT_EQ(after, record) << c.Level << " " << c.Birthday;
        }
    }
}

TEST_F(ScanTest, LeavesAPartialRecordAndAnEmptyBaseAlone) {
    Users({});
    tree.OpenPhase();
    birthday::ScanTotals totals = birthday::ScanUsers(display);
    EXPECT_EQ(totals.UserCount, 0);
    EXPECT_EQ(totals.LastRecord, 0);
    EXPECT_TRUE(spun.empty());

    BbsTree::Write(UsersPath(), UserRecord("A", 1, "12/01/01") + UserRecord("B", 1, "12/01/01") +
                                    std::string(512, 'x'));
    totals = birthday::ScanUsers(display);
    EXPECT_EQ(totals.UserCount, 2);
    EXPECT_EQ(totals.LastRecord, 2);
    EXPECT_EQ(BbsTree::Read(UsersPath()).size(), 2048u + 512u);
    EXPECT_EQ(BbsTree::Read(UsersPath()).substr(2048), std::string(512, 'x'));
}

TEST_F(ScanTest, NormalisesTheSysopsNameBeforeTheGreeting) {
    Users({UserRecord("Fay Greeted", 1, "12/12/12")});
    run::State.ProgramSysopName = "  jOHN   smith\n";
    tree.OpenPhase();
    birthday::ScanUsers(display);
    EXPECT_EQ(run::State.ProgramSysopName, "John   Smith");
    EXPECT_EQ(TextAt(BbsTree::Read(tree.Mwork("M0001.HDR")), 0, 61), "John   Smith");
}

TEST_F(ScanTest, HandsTheFullHomeTownToTheReports) {
    std::string record = UserRecord("Gus Longtown", 1, "12/02/02");
    record.replace(220, 31, std::string(30, 'C') + '\0');
    record.replace(251, 104, std::string(60, 'S') + '\0' + std::string(43, '\0'));
    Users({record});
    tree.OpenPhase();
    const std::string report = tree.Root() + "/DECEMBER.26";
    ASSERT_TRUE(reports::OpenTextReport(report, "BBS"));
    birthday::ScanUsers(display);
    reports::CloseTextReport(run::State.BirthdayCount, "v. 1.0");
    const std::string homeTown = std::string(30, 'C') + ", " + std::string(60, 'S');
    EXPECT_NE(BbsTree::Read(report).find(homeTown), std::string::npos);
}

// A node that writes the user's record between the scan's read and the
// upgrade: its change is in the record written back.
struct NodeChange {
    static inline std::string Path;
    static inline std::int64_t Offset = 0;
    static inline int Reads = 0;
    static inline std::string Patch;  // at PatchAt, written after the first read
    static inline std::int64_t PatchAt = 0;

    static ssize_t PRead(int fd, void* buffer, size_t size, off_t offset) {
        const ssize_t got = ::pread(fd, buffer, size, offset);
        if (size == 1024 && offset == Offset && SameFile(fd, Path) && ++Reads == 1) {
            const int node = ::open(Path.c_str(), O_RDWR);
            EXPECT_EQ(::pwrite(node, Patch.data(), Patch.size(), Offset + PatchAt),
                      static_cast<ssize_t>(Patch.size()));
            ::close(node);
        }
        return got;
    }
    static void Install(const std::string& path, std::int32_t record, std::int64_t at, const std::string& patch) {
        Path = path;
        Offset = (record - 1) * 1024ll;
        Reads = 0;
        PatchAt = at;
        Patch = patch;
        host::Calls().PRead = PRead;
    }
};

TEST_F(ScanTest, KeepsANodesChangeMadeSinceTheScansRead) {
    Users({UserRecord("Hal Other", 50, "01/01/01"), UserRecord("Ivy Changed", 2, "12/25/75")});
    tree.OpenPhase();
    std::string patch(4, '\0');
    birthdaytest::PutLe32(patch, 0, 777);  // MessagesPosted
    NodeChange::Install(UsersPath(), 2, 448, patch);
    birthday::ScanUsers(display);

    EXPECT_GE(NodeChange::Reads, 2);  // read afresh before the upgrade
    const std::string after = UserBytes(2);
    EXPECT_EQ(Le32(after, 448), 777u);
    EXPECT_EQ(Le16(after, 408), 20);
    EXPECT_EQ(run::State.BirthdayCount, 1);
}

TEST_F(ScanTest, LeavesAUserWhomANodeRaisedInTheMeantime) {
    Users({UserRecord("Jo Raised", 2, "12/25/75", 0x77)});
    tree.OpenPhase();
    std::string patch(2, '\0');
    birthdaytest::PutLe16(patch, 0, 100);  // SecurityLevel
    NodeChange::Install(UsersPath(), 1, 408, patch);
    std::string expected = UserRecord("Jo Raised", 100, "12/25/75", 0x77);
    birthday::ScanUsers(display);

    EXPECT_EQ(UserBytes(1), expected);
    EXPECT_EQ(run::State.BirthdayCount, 0);
    EXPECT_FALSE(BbsTree::Read(tree.Mwork("M0001.HDR")).size() > 0);
    EXPECT_EQ(recfile::KeepLock, 0);
    EXPECT_TRUE(RangeIsFree(UsersPath(), 0, 1024));
}

// The record stays locked from the fresh read to the upgrade's write.
struct LockWatch {
    static inline std::string Path;
    static inline int Writes = 0;
    static inline bool LockedDuringWrite = false;
    static ssize_t PWrite(int fd, const void* buffer, size_t size, off_t offset) {
        if (size == 1024 && offset == 0 && SameFile(fd, Path)) {
            ++Writes;
            LockedDuringWrite = !RangeIsFree(Path, 0, 1024);
        }
        return ::pwrite(fd, buffer, size, offset);
    }
};

TEST_F(ScanTest, HoldsTheUsersRecordFromTheFreshReadToTheWrite) {
    Users({UserRecord("Kit Locked", 2, "12/25/75")});
    tree.OpenPhase();
    if (recfile::ShareInstalled == 0) GTEST_SKIP() << "no byte-range locks here";
    LockWatch::Path = UsersPath();
    LockWatch::Writes = 0;
    host::Calls().PWrite = LockWatch::PWrite;
    birthday::ScanUsers(display);
    EXPECT_EQ(LockWatch::Writes, 1);
    EXPECT_TRUE(LockWatch::LockedDuringWrite);
    EXPECT_TRUE(RangeIsFree(UsersPath(), 0, 1024));
    EXPECT_EQ(recfile::KeepLock, 0);
}

}  // namespace

namespace {

TEST_F(ScanTest, HandlesUserBasesPast32767Records) {
    // A sparse file of 40000 records: zero records are never selected (their
    // birthday is empty), the last one is.
    BbsTree::Write(UsersPath(), "");
    BbsTree::WriteAt(UsersPath(), 39999ll * 1024, UserRecord("Lou Last", 1, "12/09/99"));
    tree.OpenPhase();
    const std::string report = tree.Root() + "/DECEMBER.26";
    ASSERT_TRUE(reports::OpenTextReport(report, "BBS"));
    const birthday::ScanTotals totals = birthday::ScanUsers(display);
    reports::CloseTextReport(run::State.BirthdayCount, "v. 1.0");
    EXPECT_EQ(totals.UserCount, 40000);
    EXPECT_EQ(totals.LastRecord, 40000);
    EXPECT_EQ(spun.back(), 40000);
    EXPECT_EQ(run::State.BirthdayCount, 1);
    EXPECT_EQ(Le16(UserBytes(40000), 408), 20);
    EXPECT_NE(BbsTree::Read(report).find(host::DosTextToBytes(
                  reports::TextReportRow("Lou Last", "Springfield, IL", "12/09/99", 40000))),
              std::string::npos);
}

}  // namespace
