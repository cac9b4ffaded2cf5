// The sharing layer: retrying opens, locks of exactly one transfer, KeepLock,
// the whole-file operations.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "host/File.h"
#include "recfile/SharedIo.h"
#include "recfile/Support.h"

namespace recfiletest {
namespace {

using recfile::SharedStream;

std::string Bytes(int n, char first = 'a') {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += static_cast<char>(first + i % 26);
    return bytes;
}

class SharedIoTest : public RecfileTest {
protected:
    TempDir dir{"recfile"};
    std::string path;

    void SetUp() override {
        RecfileTest::SetUp();
        path = dir.File("SHARED.DAT");
        WriteBytes(path, Bytes(48));
    }
    SharedStream* OpenIt(const char* mode = "r+b") {
        SharedStream* stream = recfile::OpenShared(path, mode, recfile::DenyNone);
        EXPECT_NE(stream, nullptr);
        return stream;
    }
};

// --- DetectShare -----------------------------------------------------------

int NoLocksHere(int, int, struct flock*) {
    errno = ENOLCK;
    return -1;
}

TEST_F(SharedIoTest, DetectShareProbesTheDirectory) {
    recfile::DetectShare(dir.Path());
    EXPECT_EQ(recfile::ShareInstalled, 1);
    EXPECT_EQ(ReadBytes(path), Bytes(48)) << "the probe changes no file";

    recfile::DetectShare(dir.File("NO-SUCH-DIRECTORY"));
    EXPECT_EQ(recfile::ShareInstalled, 0);

    host::Calls().FcntlLock = NoLocksHere;
    recfile::DetectShare(dir.Path());
    EXPECT_EQ(recfile::ShareInstalled, 0);
}

// --- OpenShared ------------------------------------------------------------

TEST_F(SharedIoTest, MissingFileOrDirectoryGivesNullAtOnce) {
    EXPECT_EQ(recfile::OpenShared(dir.File("NODIR/X.DAT"), "r+b", recfile::DenyNone), nullptr);
    EXPECT_TRUE(recfile::LastOpenWasNotFound());
    EXPECT_EQ(recfile::OpenShared(dir.File("MISSING.DAT"), "rb", recfile::DenyNone), nullptr);
    EXPECT_TRUE(recfile::LastOpenWasNotFound());
    EXPECT_EQ(recfile::OpenShared(dir.File("NODIR/X.DAT"), "w+b", recfile::DenyNone), nullptr);
    EXPECT_EQ(Count().Sleeps, 0);
}

// Another program renames the file (here to lower case) after the resolver
// has cached its name: the open finds it under its present name, and nothing
// takes it for missing.
TEST_F(SharedIoTest, FileRenamedByAnotherProgramIsFoundUnderItsNewName) {
    SharedStream* first = OpenIt();
    recfile::CloseShared(first);
    ASSERT_EQ(::rename(path.c_str(), dir.File("shared.dat").c_str()), 0);
    SharedStream* stream = recfile::OpenOrCreateShared(path);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(recfile::FileLength(stream), 48) << "the renamed file, not a new empty one";
    EXPECT_FALSE(Exists(path));
}

int gBusyOpens = 0;
int BusyThenOpen(const char* p, int flags, mode_t mode) {
    if (gBusyOpens > 0) {
        --gBusyOpens;
        errno = EBUSY;
        return -1;
    }
    return Real().Open(p, flags, mode);
}

TEST_F(SharedIoTest, PassingFailureIsRetriedOneSecondApart) {
    gBusyOpens = 3;
    host::Calls().Open = BusyThenOpen;
    SharedStream* stream = recfile::OpenShared(path, "r+b", recfile::DenyNone);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Count().Sleeps, 3);
    EXPECT_TRUE(stream->Open);
}

TEST_F(SharedIoTest, FailureThatNeverPassesGivesUpAfterSixtyAttempts) {
    gBusyOpens = 1000;
    host::Calls().Open = BusyThenOpen;
    EXPECT_EQ(recfile::OpenShared(path, "r+b", recfile::DenyNone), nullptr);
    EXPECT_EQ(Count().Sleeps, 60) << "a wait after every attempt, the 60th too";
    EXPECT_FALSE(recfile::LastOpenWasNotFound());
}

int Denied(const char*, int, mode_t) {
    errno = EACCES;
    return -1;
}

TEST_F(SharedIoTest, PermissionErrorGivesNullAtOnce) {
    host::Calls().Open = Denied;
    EXPECT_EQ(recfile::OpenShared(path, "r+b", recfile::DenyNone), nullptr);
    EXPECT_EQ(Count().Sleeps, 0);
    EXPECT_FALSE(recfile::LastOpenWasNotFound());
}

TEST_F(SharedIoTest, ModesCreateEmptyAndRefuseWhatTheyMust) {
    SharedStream* created = recfile::OpenShared(dir.File("NEW.DAT"), "w+b", recfile::DenyNone);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(ReadBytes(dir.File("NEW.DAT")), "");

    SharedStream* emptied = recfile::OpenShared(path, "wb", recfile::DenyWrite);
    ASSERT_NE(emptied, nullptr);
    EXPECT_EQ(recfile::FileLength(emptied), 0);

    WriteBytes(path, "xyz");
    SharedStream* reading = recfile::OpenShared(path, "rb", recfile::DenyNone);
    ASSERT_NE(reading, nullptr);
    char buffer[3];
    EXPECT_EQ(recfile::LockedRead(buffer, 3, 1, reading), 1u);
    EXPECT_EQ(recfile::LockedWrite("abc", 3, 1, reading), 0u) << "a stream opened for reading writes nothing";
    EXPECT_EQ(ReadBytes(path), "xyz");
}

TEST_F(SharedIoTest, EveryStreamIsClosedOnceWhateverClosesIt) {
    SharedStream* first = OpenIt();
    SharedStream* second = OpenIt();
    recfile::CloseShared(first);
    EXPECT_EQ(Count().Closes, 1);
    recfile::CloseShared(first);
    EXPECT_EQ(Count().Closes, 1);
    recfile::CloseAllStreams();
    EXPECT_EQ(Count().Closes, 2);
    EXPECT_FALSE(second->Open);
    recfile::CloseShared(second);
    recfile::CloseAllStreams();
    EXPECT_EQ(Count().Closes, 2);

    SharedStream* third = OpenIt();
    EXPECT_NE(third, first) << "a stream is never reused";
    EXPECT_NE(third, second);
    EXPECT_FALSE(first->Open);
}

// --- positions and FileLength ----------------------------------------------

TEST_F(SharedIoTest, FileLengthLeavesThePositionAlone) {
    SharedStream* stream = OpenIt();
    ASSERT_TRUE(recfile::SeekShared(stream, 5, recfile::SeekFrom::Start));
    EXPECT_EQ(recfile::FileLength(stream), 48);
    EXPECT_EQ(recfile::TellShared(stream), 5);
    EXPECT_TRUE(recfile::SeekShared(stream, 3, recfile::SeekFrom::Current));
    EXPECT_EQ(recfile::TellShared(stream), 8);
    EXPECT_TRUE(recfile::SeekShared(stream, -8, recfile::SeekFrom::End));
    EXPECT_EQ(recfile::TellShared(stream), 40);
    EXPECT_FALSE(recfile::SeekShared(stream, -1, recfile::SeekFrom::Start));
    EXPECT_EQ(recfile::TellShared(stream), 40);
}

// --- item transfers without locks ------------------------------------------

TEST_F(SharedIoTest, WithoutShareTransfersArePlainAndWriteStillClearsKeepLock) {
    SharedStream* stream = OpenIt();
    char buffer[16];
    ASSERT_TRUE(recfile::SeekShared(stream, 16, recfile::SeekFrom::Start));
    EXPECT_EQ(recfile::LockedRead(buffer, 8, 2, stream), 2u);
    EXPECT_EQ(std::string(buffer, 16), Bytes(48).substr(16, 16));
    EXPECT_EQ(recfile::TellShared(stream), 32);

    recfile::KeepLock = 1;
    ASSERT_TRUE(recfile::SeekShared(stream, 0, recfile::SeekFrom::Start));
    EXPECT_EQ(recfile::LockedWrite("0123456789ABCDEF", 16, 1, stream), 1u);
    EXPECT_EQ(recfile::KeepLock, 0);
    EXPECT_EQ(ReadBytes(path).substr(0, 16), "0123456789ABCDEF");
    EXPECT_EQ(Count().Locks + Count().Unlocks, 0);
}

TEST_F(SharedIoTest, ShortTransfersCountWholeItemsOnly) {
    SharedStream* stream = OpenIt();
    char buffer[32];
    ASSERT_TRUE(recfile::SeekShared(stream, 40, recfile::SeekFrom::Start));
    EXPECT_EQ(recfile::LockedRead(buffer, 16, 1, stream), 0u) << "8 bytes are no whole item of 16";
    ASSERT_TRUE(recfile::SeekShared(stream, 40, recfile::SeekFrom::Start));
    EXPECT_EQ(recfile::LockedRead(buffer, 4, 8, stream), 2u);
}

TEST_F(SharedIoTest, TransferOfNoBytesTakesNoLockAndWriteStillClearsKeepLock) {
    recfile::ShareInstalled = 1;
    SharedStream* stream = OpenIt();
    char buffer[16];
    EXPECT_EQ(recfile::LockedRead(buffer, 0, 5, stream), 0u);
    EXPECT_EQ(recfile::LockedRead(buffer, 16, 0, stream), 0u);
    recfile::KeepLock = 1;
    EXPECT_EQ(recfile::LockedWrite(buffer, 16, 0, stream), 0u);
    EXPECT_EQ(recfile::KeepLock, 0);
    recfile::KeepLock = 1;
    EXPECT_EQ(recfile::LockedWrite(buffer, 0, 3, stream), 0u);
    EXPECT_EQ(recfile::KeepLock, 0);
    EXPECT_EQ(Count().Locks + Count().Unlocks, 0);
    EXPECT_EQ(ReadBytes(path), Bytes(48));
}

TEST_F(SharedIoTest, EachTransferLocksExactlyItsBytesAndLetsThemGo) {
    recfile::ShareInstalled = 1;
    SharedStream* stream = OpenIt();
    char buffer[16];
    ASSERT_TRUE(recfile::SeekShared(stream, 16, recfile::SeekFrom::Start));
    EXPECT_EQ(recfile::LockedRead(buffer, 16, 1, stream), 1u);
    EXPECT_EQ(Count().Locks, 1);
    EXPECT_EQ(Count().Unlocks, 1);
    EXPECT_EQ(recfile::LockedWrite(buffer, 16, 1, stream), 1u);
    EXPECT_EQ(Count().Locks, 2);
    EXPECT_EQ(Count().Unlocks, 2);
    EXPECT_EQ(Count().Sleeps, 0);

    // Nothing stays locked: another open takes the whole file at once.
    SharedStream* other = OpenIt();
    EXPECT_EQ(host::LockRange(other->Handle, 0, 48), host::LockStatus::Ok);
}

// --- locks held by the other side ------------------------------------------

class HeldRangeTest : public SharedIoTest, public ::testing::WithParamInterface<LockHolder::Kind> {};

LockHolder* gHolder = nullptr;
int gReleaseAfter = 0;
void ReleaseOnCall(int call) {
    if (call == gReleaseAfter && gHolder != nullptr) gHolder->Release();
}

TEST_P(HeldRangeTest, ReadGivesUpAfterSixtyAttempts) {
    recfile::ShareInstalled = 1;
    SharedStream* stream = OpenIt();
    LockHolder holder(GetParam(), path, 20, 4);  // overlaps the read's 16..31
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    recfile::KeepLock = 1;
    ASSERT_TRUE(recfile::SeekShared(stream, 16, recfile::SeekFrom::Start));
    EXPECT_EQ(recfile::LockedRead(buffer, 16, 1, stream), 0u);
    EXPECT_EQ(Count().Sleeps, 60);
    EXPECT_EQ(Count().Locks, 60);
    EXPECT_EQ(std::string(buffer, 16), std::string(16, '#')) << "nothing is read";
    EXPECT_EQ(recfile::KeepLock, 1) << "a read that gave up leaves KeepLock";
    EXPECT_EQ(recfile::TellShared(stream), 16);
}

TEST_P(HeldRangeTest, WriteGivesUpAfterSixtyAttempts) {
    recfile::ShareInstalled = 1;
    SharedStream* stream = OpenIt();
    LockHolder holder(GetParam(), path, 16, 16);
    ASSERT_TRUE(recfile::SeekShared(stream, 16, recfile::SeekFrom::Start));
    EXPECT_EQ(recfile::LockedWrite("0123456789ABCDEF", 16, 1, stream), 0u);
    EXPECT_EQ(Count().Sleeps, 60);
    EXPECT_EQ(ReadBytes(path), Bytes(48)) << "nothing is written";
}

TEST_P(HeldRangeTest, RangeLetGoAfterFiveWaitsIsTakenOnTheSixthAttempt) {
    recfile::ShareInstalled = 1;
    SharedStream* stream = OpenIt();
    char buffer[16];
    {
        LockHolder holder(GetParam(), path, 16, 16);
        gHolder = &holder;
        gReleaseAfter = 5;
        OnSleep(ReleaseOnCall);
        ASSERT_TRUE(recfile::SeekShared(stream, 16, recfile::SeekFrom::Start));
        EXPECT_EQ(recfile::LockedRead(buffer, 16, 1, stream), 1u);
        EXPECT_EQ(Count().Sleeps, 5);
        EXPECT_EQ(Count().Locks, 6);
        EXPECT_EQ(std::string(buffer, 16), Bytes(48).substr(16, 16));
        gHolder = nullptr;
    }
    {
        LockHolder holder(GetParam(), path, 16, 16);
        gHolder = &holder;
        gReleaseAfter = 5 + 2;  // the waits so far, and two more
        ASSERT_TRUE(recfile::SeekShared(stream, 16, recfile::SeekFrom::Start));
        EXPECT_EQ(recfile::LockedWrite("0123456789ABCDEF", 16, 1, stream), 1u);
        EXPECT_EQ(Count().Sleeps, 7);
        EXPECT_EQ(ReadBytes(path).substr(16, 16), "0123456789ABCDEF");
        gHolder = nullptr;
    }
    OnSleep(nullptr);
}

TEST_P(HeldRangeTest, WholeFileOperationsGiveUpWithTheirResults) {
    recfile::ShareInstalled = 1;
    SharedStream* stream = OpenIt();
    LockHolder holder(GetParam(), path, 47, 1);
    char buffer[16];
    std::strcpy(buffer, "old");
    EXPECT_EQ(recfile::LockedGetc(stream), -1);
    EXPECT_EQ(recfile::LockedPutc('x', stream), -1);
    EXPECT_EQ(recfile::LockedGets(buffer, 16, stream), nullptr);
    EXPECT_EQ(recfile::LockedPuts("text", stream), -1);
    EXPECT_EQ(recfile::LockedPrintf(stream, "%d", 42), -1);
    EXPECT_EQ(recfile::LockedReadString(buffer, 8, stream), buffer);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(Count().Sleeps, 6 * 60);
    EXPECT_EQ(recfile::TellShared(stream), 0);
    EXPECT_EQ(ReadBytes(path), Bytes(48));
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldRangeTest,
                         ::testing::Values(LockHolder::Kind::SameProcess, LockHolder::Kind::OtherProcess),
                         [](const ::testing::TestParamInfo<LockHolder::Kind>& info) {
                             return std::string(KindName(info.param));
                         });

// --- KeepLock ----------------------------------------------------------------

TEST_F(SharedIoTest, KeepLockHoldsTheRecordFromTheReadToTheWrite) {
    recfile::ShareInstalled = 1;
    SharedStream* stream = OpenIt();
    SharedStream* other = OpenIt();
    char record[16];

    recfile::KeepLock = 1;
    ASSERT_TRUE(recfile::SeekShared(stream, 16, recfile::SeekFrom::Start));
    ASSERT_EQ(recfile::LockedRead(record, 16, 1, stream), 1u);
    EXPECT_EQ(recfile::KeepLock, 1);
    EXPECT_EQ(Count().Locks, 1);
    EXPECT_EQ(Count().Unlocks, 0);
    EXPECT_EQ(host::LockRange(other->Handle, 16, 16), host::LockStatus::Busy) << "the range stays held";

    record[0] = 'Z';
    ASSERT_TRUE(recfile::SeekShared(stream, 16, recfile::SeekFrom::Start));
    ASSERT_EQ(recfile::LockedWrite(record, 16, 1, stream), 1u);
    EXPECT_EQ(recfile::KeepLock, 0);
    EXPECT_EQ(Count().Locks, 2) << "the write asks for no second lock (one more is the probe above)";
    EXPECT_EQ(Count().Unlocks, 1);
    EXPECT_EQ(host::LockRange(other->Handle, 16, 16), host::LockStatus::Ok) << "the range is free";
    EXPECT_EQ(ReadBytes(path)[16], 'Z');
    EXPECT_EQ(Count().Sleeps, 0);
}

// --- a locked write is in the file before its unlock -------------------------

int gAskChild = -1;
int gAnswer = -1;
std::string gSeenAtUnlock;
void AskChildToRead() {
    char c = 'r';
    ASSERT_EQ(::write(gAskChild, &c, 1), 1);
    char bytes[16];
    ASSERT_EQ(::read(gAnswer, bytes, 16), 16);
    gSeenAtUnlock.assign(bytes, 16);
}

TEST_F(SharedIoTest, LockedWriteIsInTheFileBeforeItsUnlock) {
    recfile::ShareInstalled = 1;
    SharedStream* stream = OpenIt();
    int down[2];
    int up[2];
    ASSERT_EQ(::pipe(down), 0);
    ASSERT_EQ(::pipe(up), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // Another process that reads bytes 16..31 of its own open on request.
        ::close(down[1]);
        ::close(up[0]);
        int fd = ::open(path.c_str(), O_RDONLY);
        char c;
        while (::read(down[0], &c, 1) == 1) {
            char bytes[16] = {};
            ssize_t got = ::pread(fd, bytes, 16, 16);
            (void)got;
            if (::write(up[1], bytes, 16) != 16) break;
        }
        ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    gAskChild = down[1];
    gAnswer = up[0];
    OnUnlock(AskChildToRead);

    ASSERT_TRUE(recfile::SeekShared(stream, 16, recfile::SeekFrom::Start));
    EXPECT_EQ(recfile::LockedWrite("0123456789ABCDEF", 16, 1, stream), 1u);
    OnUnlock(nullptr);
    EXPECT_EQ(Count().Unlocks, 1);
    EXPECT_EQ(gSeenAtUnlock, "0123456789ABCDEF");

    ::close(down[1]);
    ::close(up[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// --- whole-file operations ---------------------------------------------------

TEST_F(SharedIoTest, WholeFileOperationsLockTheFileAsItWas) {
    recfile::ShareInstalled = 1;
    WriteBytes(path, "one\ntwo");
    SharedStream* stream = OpenIt();
    EXPECT_EQ(recfile::LockedGetc(stream), 'o');
    EXPECT_EQ(Count().Locks, 1);
    EXPECT_EQ(Count().Unlocks, 1);
    char line[16];
    EXPECT_EQ(recfile::LockedGets(line, 16, stream), line);
    EXPECT_STREQ(line, "ne\n");
    EXPECT_EQ(recfile::LockedGets(line, 3, stream), line);
    EXPECT_STREQ(line, "tw");
    EXPECT_EQ(recfile::LockedGets(line, 1, stream), line);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(recfile::LockedGets(line, 16, stream), line);
    EXPECT_STREQ(line, "o");
    EXPECT_EQ(recfile::LockedGets(line, 16, stream), nullptr);
    EXPECT_EQ(recfile::LockedGetc(stream), -1);

    EXPECT_EQ(recfile::LockedPutc('!', stream), '!');
    EXPECT_GE(recfile::LockedPuts("ab", stream), 0);
    EXPECT_EQ(recfile::LockedPrintf(stream, "<%03d>", 7), 5);
    EXPECT_EQ(ReadBytes(path), "one\ntwo!ab<007>");
    EXPECT_EQ(Count().Locks, Count().Unlocks);
    EXPECT_EQ(Count().Sleeps, 0);
}

TEST_F(SharedIoTest, WholeFileOperationOnAnEmptyFileTakesNoLock) {
    recfile::ShareInstalled = 1;
    WriteBytes(path, "");
    SharedStream* stream = OpenIt();
    EXPECT_EQ(recfile::LockedGetc(stream), -1);
    EXPECT_EQ(recfile::LockedPuts("hello", stream), 5);
    EXPECT_EQ(Count().Locks + Count().Unlocks, 0);
    EXPECT_EQ(ReadBytes(path), "hello");
}

TEST_F(SharedIoTest, LockedPrintfWritesAnyLength) {
    SharedStream* stream = OpenIt("w+b");
    std::string long_text(5000, 'q');
    EXPECT_EQ(recfile::LockedPrintf(stream, "%s|", long_text.c_str()), 5001);
    EXPECT_EQ(ReadBytes(path), long_text + "|");
}

struct ReadStringCase {
    std::string Bytes;
    int N;
    std::string Stored;
    std::int64_t Position;  // where the stream stands afterwards
};

class LockedReadStringTest : public SharedIoTest, public ::testing::WithParamInterface<ReadStringCase> {};

TEST_P(LockedReadStringTest, StoresUpToNCharactersOrTheNul) {
    recfile::ShareInstalled = 1;
    const ReadStringCase& c = GetParam();
    WriteBytes(path, c.Bytes);
    SharedStream* stream = OpenIt();
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    char* end = recfile::LockedReadString(buffer, c.N, stream);
    EXPECT_EQ(std::string(buffer), c.Stored);
    EXPECT_EQ(end, buffer + c.Stored.size());
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(recfile::TellShared(stream), c.Position);
}

INSTANTIATE_TEST_SUITE_P(Cases, LockedReadStringTest,
                         ::testing::Values(ReadStringCase{"abcdef", 3, "abc", 3},
                                           ReadStringCase{std::string("ab\0cd", 5), 3, "ab", 3},
                                           ReadStringCase{std::string("ab\0cd", 5), 8, "ab", 3},
                                           ReadStringCase{"ab", 5, "ab", 2},   // the file ends first
                                           ReadStringCase{"", 5, "", 0},
                                           ReadStringCase{"abc", 0, "", 0}));

}  // namespace
}  // namespace recfiletest
