// DATAFILE<T>: open or create, count, check, transfers in passes that end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/File.h"
#include "recfile/DataFile.h"
#include "recfile/Support.h"

namespace recfiletest {
namespace {

struct TESTDATA {
    char Bytes[16];
};
static_assert(sizeof(TESTDATA) == 16);

using TestFile = recfile::DATAFILE<TESTDATA>;

std::string Records(const std::string& letters) {
    std::string bytes;
    for (char c : letters) bytes += std::string(16, c);
    return bytes;
}

std::string RecordText(const TESTDATA& record) { return std::string(record.Bytes, 16); }

// Drive C: is the temporary directory; the file is named in lower case, as a
// caller might, and Path holds it in capitals.
class DataFileTest : public RecfileTest {
protected:
    TempDir dir{"recfile"};
    testsupport::DriveMapping driveC{'C', dir.Path()};
    const std::string dosPath = "C:\\recs.dat";
    const std::string upperPath = "C:\\RECS.DAT";
    std::string hostPath;

    void SetUp() override {
        RecfileTest::SetUp();
        hostPath = dir.File("RECS.DAT");
    }
};

TEST_F(DataFileTest, OpenCreatesAMissingFileEmpty) {
    TestFile file;
    EXPECT_EQ(file.IsOpen, 0);
    EXPECT_EQ(file.Count(), 0) << "a closed object counts 0";
    file.Open(dosPath);
    EXPECT_EQ(file.IsOpen, 1);
    EXPECT_EQ(file.Path, upperPath);
    EXPECT_TRUE(Exists(hostPath)) << "created with its name in capitals";
    EXPECT_EQ(file.Count(), 0);
    EXPECT_EQ(Count().Sleeps, 0);
}

TEST_F(DataFileTest, OpenKeepsAnExistingFileAndCountsWholeRecords) {
    WriteBytes(dir.File("recs.dat"), Records("ab") + std::string(8, 'c'));  // 2.5 records, lower-case name
    TestFile file;
    file.Open(dosPath);
    EXPECT_EQ(file.Count(), 2);
    EXPECT_EQ(ReadBytes(dir.File("recs.dat")), Records("ab") + std::string(8, 'c'));
    EXPECT_FALSE(Exists(hostPath)) << "the lower-case file is the one opened";
    ASSERT_TRUE(file.Read(2));
    EXPECT_EQ(RecordText(file.Record), std::string(16, 'b'));
}

TEST_F(DataFileTest, OpenOfAnOpenObjectClosesTheOldStreamFirst) {
    WriteBytes(hostPath, Records("a"));
    WriteBytes(dir.File("OTHER.DAT"), Records("xyz"));
    TestFile file;
    file.Open(dosPath);
    recfile::SharedStream* old = file.Stream;
    file.Open("c:\\other.dat");
    EXPECT_FALSE(old->Open);
    EXPECT_EQ(Count().Closes, 1);
    EXPECT_EQ(file.Path, "C:\\OTHER.DAT");
    EXPECT_EQ(file.Count(), 3);
    file.Close();
    EXPECT_EQ(file.IsOpen, 0);
    file.Close();
    EXPECT_EQ(Count().Closes, 2);
}

TEST_F(DataFileTest, CheckSizeEndsTheRunOnAFileThatIsTooShort) {
    EXPECT_EXIT(
        {
            StandardOutputToStandardError();
            TestFile file;
            file.Open(dosPath);
            file.CheckSize(1);
        },
        ::testing::ExitedWithCode(1), "Possibly Corrupted Data File: " + Literal(upperPath) + "$");
}

TEST_F(DataFileTest, CheckSizePassesEnoughRecordsAndLeavesAClosedObjectAlone) {
    WriteBytes(hostPath, Records("a"));
    TestFile file;
    file.CheckSize(5);
    file.Open(dosPath);
    file.CheckSize(1);
    file.CheckSize(0);
    SUCCEED();
}

TEST_F(DataFileTest, OpenThatCannotOpenNorCreateEndsTheRun) {
    EXPECT_EXIT(
        {
            StandardOutputToStandardError();
            TestFile file;
            file.Open("C:\\nodir\\x.dat");
        },
        ::testing::ExitedWithCode(1), "^Unable to open: " + Literal("C:\\NODIR\\X.DAT") + "$");
    EXPECT_EXIT(
        {
            StandardOutputToStandardError();
            TestFile file;
            file.Open("Q:\\x.dat");  // a drive without a mapping does not exist
        },
        ::testing::ExitedWithCode(1), "^Unable to open: " + Literal("Q:\\X.DAT") + "$");
}

int Denied(const char*, int, mode_t) {
    errno = EACCES;
    return -1;
}

TEST_F(DataFileTest, OpenOfAFileThatRefusesEndsTheRunWithoutWaiting) {
    WriteBytes(hostPath, Records("a"));
    EXPECT_EXIT(
        {
            StandardOutputToStandardError();
            host::Calls().Open = Denied;
            TestFile file;
            file.Open(dosPath);
        },
        ::testing::ExitedWithCode(1), "^Unable to open: " + Literal(upperPath) + "$");
    EXPECT_EQ(ReadBytes(hostPath), Records("a")) << "the file is not created afresh";
}

TEST_F(DataFileTest, WriteOfCountPlusOneAppends) {
    WriteBytes(hostPath, Records("ab"));
    TestFile file;
    file.Open(dosPath);
    std::memset(file.Record.Bytes, 'n', 16);
    ASSERT_TRUE(file.Write(file.Count() + 1));
    EXPECT_EQ(file.Count(), 3);
    std::memset(file.Record.Bytes, 'B', 16);
    ASSERT_TRUE(file.Write(2));
    EXPECT_EQ(ReadBytes(hostPath), Records("aBn"));
}

TEST_F(DataFileTest, RecordIsKeptThroughCloseAndOpen) {
    WriteBytes(hostPath, Records("abc"));
    TestFile file;
    file.Open(dosPath);
    ASSERT_TRUE(file.Read(3));
    file.Close();
    file.Open(dosPath);
    ASSERT_TRUE(file.Write(1));
    EXPECT_EQ(ReadBytes(hostPath), Records("cbc"));
}

TEST_F(DataFileTest, RecordOutsideTheFileIsNotTransferred) {
    WriteBytes(hostPath, Records("ab") + "half");
    TestFile file;
    std::memset(file.Record.Bytes, 'k', 16);
    EXPECT_FALSE(file.Read(1)) << "a closed object transfers nothing";
    EXPECT_FALSE(file.Write(1));
    file.Open(dosPath);
    const int opensAfterOpen = Count().Opens;
    recfile::ShareInstalled = 1;
    for (int n : {0, -1, 3, 4, 1000000}) {
        recfile::KeepLock = 1;
        EXPECT_FALSE(file.Read(n)) << n;
        EXPECT_EQ(recfile::KeepLock, 0) << "no write follows, so nothing stays locked";
    }
    for (int n : {0, -5, 4, 100}) EXPECT_FALSE(file.Write(n)) << n;
    EXPECT_EQ(RecordText(file.Record), std::string(16, 'k'));
    EXPECT_EQ(ReadBytes(hostPath), Records("ab") + "half");
    EXPECT_EQ(Count().Opens, opensAfterOpen) << "no retry, no reopen";
    EXPECT_EQ(Count().Sleeps + Count().Locks, 0);
}

TEST_F(DataFileTest, KeepLockTakesOneLockAndOneUnlockOverReadAndWrite) {
    WriteBytes(hostPath, Records("abc"));
    recfile::ShareInstalled = 1;
    TestFile file;
    file.Open(dosPath);
    recfile::KeepLock = 1;
    ASSERT_TRUE(file.Read(2));
    file.Record.Bytes[0] = 'Z';
    ASSERT_TRUE(file.Write(2));
    EXPECT_EQ(Count().Locks, 1);
    EXPECT_EQ(Count().Unlocks, 1);
    EXPECT_EQ(recfile::KeepLock, 0);
    EXPECT_EQ(ReadBytes(hostPath), Records("a") + "Z" + std::string(15, 'b') + Records("c"));

    recfile::SharedStream* other = recfile::OpenShared(hostPath, "r+b", recfile::DenyNone);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(host::LockRange(other->Handle, 0, 48), host::LockStatus::Ok) << "the range is free";
}

// A read-modify-write that ends without its write gives its range back and
// writes nothing: after Release, and after a Write that cannot go where the
// file now ends.
TEST_F(DataFileTest, KeptRangeIsReleasedWhenNoWriteFollows) {
    WriteBytes(hostPath, Records("abc"));
    recfile::ShareInstalled = 1;
    TestFile file;
    file.Open(dosPath);
    recfile::SharedStream* other = recfile::OpenShared(hostPath, "r+b", recfile::DenyNone);
    ASSERT_NE(other, nullptr);

    recfile::KeepLock = 1;
    ASSERT_TRUE(file.Read(2));
    EXPECT_EQ(host::LockRange(other->Handle, 16, 16), host::LockStatus::Busy) << "kept";
    file.Release(2);
    EXPECT_EQ(recfile::KeepLock, 0);
    EXPECT_EQ(host::LockRange(other->Handle, 16, 16), host::LockStatus::Ok) << "given back";
    host::UnlockRange(other->Handle, 16, 16);
    EXPECT_TRUE(Count().WriteSizes.empty()) << "nothing written";

    recfile::KeepLock = 1;
    ASSERT_TRUE(file.Read(3));
    ASSERT_EQ(truncate(hostPath.c_str(), 16), 0);  // another program cuts the file
    EXPECT_FALSE(file.Write(3));
    EXPECT_EQ(recfile::KeepLock, 0);
    EXPECT_EQ(host::LockRange(other->Handle, 32, 16), host::LockStatus::Ok) << "not left locked";
    EXPECT_TRUE(Count().WriteSizes.empty());
}

int FailingFStat(int, struct stat*) {
    errno = EIO;
    return -1;
}

// A count of 0 from a file whose length cannot be taken would make an append
// overwrite record 1.
TEST_F(DataFileTest, CountOfAFileThatNoLongerAnswersEndsTheRun) {
    WriteBytes(hostPath, Records("abc"));
    EXPECT_EXIT(
        {
            StandardOutputToStandardError();
            TestFile file;
            file.Open(dosPath);
            host::Calls().FStat = FailingFStat;
            file.Write(file.Count() + 1);
        },
        ::testing::ExitedWithCode(1), "^Unable to read: " + Literal(upperPath) + "$");
    EXPECT_EQ(ReadBytes(hostPath), Records("abc"));
}

std::string gRacePath;
int CreatedByAnotherProgramMeanwhile(const char* p, int flags, mode_t mode) {
    // The first open, "r+b", finds nothing; the other program creates and
    // fills the file before the creation of ours.
    if (!gRacePath.empty() && (flags & O_CREAT) == 0) {
        const std::string path = gRacePath;
        gRacePath.clear();
        errno = ENOENT;
        const int fd = Real().Open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        Real().PWrite(fd, "node", 4, 0);
        Real().Close(fd);
        return -1;
    }
    return Real().Open(p, flags, mode);
}

TEST_F(DataFileTest, CreationNeverEmptiesAFileAnotherProgramJustMade) {
    gRacePath = hostPath;
    host::Calls().Open = CreatedByAnotherProgramMeanwhile;
    TestFile file;
    file.Open(dosPath);
    EXPECT_EQ(file.IsOpen, 1);
    EXPECT_EQ(ReadBytes(hostPath), "node");
    host::Calls().Open = Real().Open;
}

LockHolder* gHolder = nullptr;
void ReleaseAfterTheFirstPass(int call) {
    if (call == 61 && gHolder != nullptr) gHolder->Release();
}

TEST_F(DataFileTest, ReadOfALockedRecordReopensAndSucceedsOnTheNextPass) {
    WriteBytes(hostPath, Records("abc"));
    recfile::ShareInstalled = 1;
    TestFile file;
    file.Open(dosPath);
    LockHolder holder(LockHolder::Kind::OtherProcess, hostPath, 16, 16);
    gHolder = &holder;
    OnSleep(ReleaseAfterTheFirstPass);
    const int opens = Count().Opens;
    ASSERT_TRUE(file.Read(2));
    EXPECT_EQ(RecordText(file.Record), std::string(16, 'b'));
    EXPECT_EQ(Count().Sleeps, 61) << "60 for the first pass, 1 for the second";
    EXPECT_EQ(Count().Opens, opens + 1) << "one reopen";
    EXPECT_EQ(file.IsOpen, 1);
    OnSleep(nullptr);
    gHolder = nullptr;
}

void ReportSleepsAtExit() { std::fprintf(stderr, "|waits=%d", Count().Sleeps); }

TEST_F(DataFileTest, ReadOfARecordLockedForEverEndsTheRunAfterBoundedPasses) {
    WriteBytes(hostPath, Records("abc"));
    const std::string waits = std::to_string(recfile::MaxTransferPasses * recfile::LockAttempts);
    EXPECT_EXIT(
        {
            StandardOutputToStandardError();
            recfile::ShareInstalled = 1;
            LockHolder holder(LockHolder::Kind::SameProcess, hostPath, 0, 48);
            TestFile file;
            file.Open(dosPath);
            std::atexit(ReportSleepsAtExit);
            file.Read(1);
        },
        ::testing::ExitedWithCode(1), "^Unable to read: " + Literal(upperPath) + "\\|waits=" + waits + "$");
}

int gWrites = 0;
int gReopens = 0;
ssize_t DiskFull(int, const void*, size_t, off_t) {
    ++gWrites;
    errno = ENOSPC;
    return -1;
}
int CountReopens(const char* p, int flags, mode_t mode) {
    ++gReopens;
    return Real().Open(p, flags, mode);
}
void ReportPassesAtExit() { std::fprintf(stderr, "|writes=%d reopens=%d", gWrites, gReopens); }

TEST_F(DataFileTest, WriteThatCannotSucceedEndsTheRunAfterBoundedPasses) {
    WriteBytes(hostPath, Records("abc"));
    const int passes = recfile::MaxTransferPasses;
    EXPECT_EXIT(
        {
            StandardOutputToStandardError();
            TestFile file;
            file.Open(dosPath);
            host::Calls().PWrite = DiskFull;
            host::Calls().Open = CountReopens;
            std::atexit(ReportPassesAtExit);
            file.Write(2);
        },
        ::testing::ExitedWithCode(1),
        "^Unable to write: " + Literal(upperPath) + "\\|writes=" + std::to_string(passes) +
            " reopens=" + std::to_string(passes - 1) + "$");
    EXPECT_EQ(ReadBytes(hostPath), Records("abc"));
}

TEST_F(DataFileTest, StreamsClosedAtExitAreNotClosedAgainByTheObjects) {
    WriteBytes(hostPath, Records("a"));
    recfile::CloseAllStreams();  // whatever an earlier test left
    const int atStart = Count().Closes;
    {
        TestFile first;
        TestFile second;
        TestFile never;
        first.Open(dosPath);
        second.Open("C:\\second.dat");
        recfile::CloseAllStreams();
        EXPECT_EQ(Count().Closes, atStart + 2);
        EXPECT_EQ(first.IsOpen, 1) << "the object still believes it is open";
    }
    EXPECT_EQ(Count().Closes, atStart + 2) << "the objects' destruction closes nothing twice";
}

}  // namespace
}  // namespace recfiletest
