// DATAFILE<T>: open or create, count, check, transfers in passes that end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>

#include "recfile/DataFile.h"
#include "recfile/DataFileSupport.h"
#include "support/TestShare.h"

namespace recfiletest {
namespace {

using recfile::Status;

// The count starts at -1 so that a Count that reported success without storing its answer would
// show. An open with no rule for a missing file creates it, and a new file needs no wait.
TEST_F(DataFileTest, OpenCreatesAMissingFileEmpty) {
    TestFile file;
    EXPECT_FALSE(file.IsOpen());
    std::int32_t count = -1;
    ASSERT_TRUE(file.Count(&count).IsOk());
    EXPECT_EQ(count, 0) << "a closed object counts 0";
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Path(), upperPath);
    EXPECT_TRUE(Exists(hostPath)) << "created with its name in capitals";
    EXPECT_EQ(CountOf(file), 0);
    EXPECT_EQ(Count().Sleeps, 0);
}

TEST_F(DataFileTest, OpenKeepsAnExistingFileAndCountsWholeRecords) {
    // 40 bytes make 40 / 16 = 2 whole records, and the 8 left over are not counted. The name on
    // disk is in lower case while the object looks for capitals, so the open has to match without
    // regard to case. An exact match would miss the file and create an empty RECS.DAT beside it,
    // with a count of 0.
    WriteBytes(dir.File("recs.dat"), Records("ab") + std::string(8, 'c'));  // 2.5 records, lower-case name
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    EXPECT_EQ(CountOf(file), 2);
    EXPECT_EQ(ReadBytes(dir.File("recs.dat")), Records("ab") + std::string(8, 'c'));
    EXPECT_FALSE(Exists(hostPath)) << "the lower-case file is the one opened";
    // Records are numbered from 1, so record 2 is bytes 16 to 31.
    TESTDATA record;
    ASSERT_TRUE(file.Read(2, &record).IsOk());
    EXPECT_EQ(Text(record), std::string(16, 'b'));
}

// The closes add up over the whole test: one inside the second Open, one from the first Close,
// none from the second Close and one from the destructor of the dropped object, 3 in all. A
// missing one would be a descriptor left open, an extra one a descriptor closed twice.
TEST_F(DataFileTest, OpenOfAnOpenObjectClosesTheOldStreamFirst) {
    WriteBytes(hostPath, Records("a"));
    WriteBytes(dir.File("OTHER.DAT"), Records("xyz"));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    ASSERT_TRUE(file.Open(testsupport::TestShare(), "c:\\other.dat").IsOk());
    EXPECT_EQ(Count().Closes, 1);
    EXPECT_EQ(file.Path(), "C:\\OTHER.DAT");
    EXPECT_EQ(CountOf(file), 3);
    EXPECT_TRUE(file.Close().IsOk());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Close().IsOk());
    EXPECT_EQ(Count().Closes, 2) << "a second Close closes nothing";
    {
        TestFile dropped;
        ASSERT_TRUE(dropped.Open(testsupport::TestShare(), dosPath).IsOk());
    }
    EXPECT_EQ(Count().Closes, 3) << "an object closes its file when it goes";
}

TEST_F(DataFileTest, ReopenUnderItsOwnPathKeepsThePath) {
    // Open(Path()) is what a retry pass does: the path it is handed is the
    // object's own.
    WriteBytes(hostPath, Records("ab"));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    // An Open that cleared its stored path before it had finished with the argument could lose the
    // name here. The count of 2 shows that the same file was reached again and not a new empty
    // one.
    ASSERT_TRUE(file.Open(testsupport::TestShare(), file.Path()).IsOk());
    EXPECT_EQ(file.Path(), upperPath);
    EXPECT_EQ(CountOf(file), 2);
}

// The rule decides only what happens when nothing is found. The failure carries the errno of the
// open, and the same object can be used for another Open afterwards.
TEST_F(DataFileTest, RefusingOpenCreatesNothing) {
    TestFile file;
    const Status opened = file.Open(testsupport::TestShare(), dosPath, recfile::Missing::Refuse);
    ASSERT_TRUE(opened.IsFailed());
    EXPECT_EQ(opened.Message(), "Unable to open: " + upperPath + " (" + hostPath + ")") << "named by its host path too";
    EXPECT_EQ(opened.Error(), ENOENT);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(Exists(hostPath));

    WriteBytes(dir.File("recs.dat"), Records("a"));
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath, recfile::Missing::Refuse).IsOk())
        << "an existing file opens, in any case";
    EXPECT_EQ(CountOf(file), 1);
}

// The file goes away while a read waits for another program's lock: the
// retry's reopen keeps the rule of the open, and a refusing object does not
// make an empty file of it.
LockHolder* gVanishing = nullptr;
// The sleep hook is a plain function and cannot capture, so the test hands it the holder and the
// path through these globals.
std::string gVanishingPath;
// Acts at the last sleep of the first pass. No further attempt is made on the old stream after
// that sleep, so the next step is the reopen, which finds the name gone. The unlink comes before
// the release, so the lock is never free while the file still has its name.
void RemoveTheFileAndLetGo(int call) {
    if (call != recfile::LockAttempts || gVanishing == nullptr) return;
    ASSERT_EQ(::unlink(gVanishingPath.c_str()), 0);
    gVanishing->Release();
}

// Runs the same read under both rules. Refuse makes the reopen fail with ENOENT, and that failure
// is the result of the read. Create makes an empty file, and record 2, which would start at byte
// 16, lies past its end, so the read finds it absent.
TEST_F(DataFileTest, ReopenOfARetryKeepsTheRuleOfTheOpen) {
    for (recfile::Missing missing : {recfile::Missing::Refuse, recfile::Missing::Create}) {
        const bool refuses = missing == recfile::Missing::Refuse;
        // Written anew in each round, because the round before has unlinked the file.
        WriteBytes(hostPath, Records("abc"));
        ASSERT_TRUE(LocksWorkIn(dir.Path()));
        TestFile file;
        ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath, missing).IsOk());
        LockHolder holder(LockHolder::Kind::SameProcess, hostPath, 16, 16);
        ASSERT_TRUE(holder.Held());
        gVanishing = &holder;
        gVanishingPath = hostPath;
        OnSleep(RemoveTheFileAndLetGo);
        // Each round starts its count of sleeps afresh, since the hook acts at one exact call
        // number and the first round has already gone through a whole pass of them.
        Count().Sleeps = 0;
        TESTDATA record;
        const Status read = file.Read(2, &record);
        // The hook and the pointer are cleared before the holder goes out of scope at the end of
        // the round, or a later sleep could reach a dead object.
        OnSleep(nullptr);
        gVanishing = nullptr;
        if (refuses) {
            EXPECT_TRUE(read.IsFailed());
            EXPECT_EQ(read.Message(), "Unable to open: " + upperPath + " (" + hostPath + ")");
            EXPECT_EQ(read.Error(), ENOENT);
            EXPECT_FALSE(Exists(hostPath)) << "no empty file in its place";
        } else {
            EXPECT_TRUE(read.IsAbsent()) << "the new empty file has no record 2";
            EXPECT_EQ(ReadBytes(hostPath), "");
        }
    }
}

// One file and the number of whole records asked of it. M is a minimum: a file with more records
// passes as well.
struct CheckSizeCase {
    const char* Name;
    std::string Bytes;  // the file, or "-" when the object stays closed
    std::int32_t M;
    bool Passes;
};
// A failure names the case, not its bytes.
void PrintTo(const CheckSizeCase& c, std::ostream* os) { *os << c.Name; }

// The base class already is a test fixture, so only the parameter interface is added.
// TestWithParam would bring in a second ::testing::Test.
class CheckSizeTest : public DataFileTest, public ::testing::WithParamInterface<CheckSizeCase> {};

TEST_P(CheckSizeTest, FailsOnlyAnOpenFileWithFewerRecords) {
    const CheckSizeCase& c = GetParam();
    TestFile file;
    // An empty string is a real case, an existing file of 0 bytes, so the closed object needs a
    // mark of its own.
    if (c.Bytes != "-") {
        WriteBytes(hostPath, c.Bytes);
        ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    }
    const Status checked = file.CheckSize(c.M);
    if (c.Passes) {
        EXPECT_TRUE(checked.IsOk()) << checked.Text();
    } else {
        EXPECT_TRUE(checked.IsFailed());
        EXPECT_EQ(checked.Message(), "Possibly Corrupted Data File: " + upperPath);
        // Too few records is a finding about the contents, not a failed system call, so there is
        // no errno to report.
        EXPECT_EQ(checked.Error(), 0);
    }
    // The closed case never creates the file, and what is read back for it is the empty string.
    EXPECT_EQ(ReadBytes(hostPath), c.Bytes == "-" ? "" : c.Bytes) << "a check writes nothing";
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores. HalfARecordIsNone is the rounding case: 15 / 16 = 0 whole records, fewer
// than the 1 asked for.
INSTANTIATE_TEST_SUITE_P(Cases, CheckSizeTest,
                         ::testing::Values(CheckSizeCase{"Closed", "-", 5, true},
                                           CheckSizeCase{"EmptyNeedsOne", "", 1, false},
                                           CheckSizeCase{"EmptyNeedsNone", "", 0, true},
                                           CheckSizeCase{"OneOfOne", Records("a"), 1, true},
                                           CheckSizeCase{"OneOfTwo", Records("a"), 2, false},
                                           CheckSizeCase{"HalfARecordIsNone", std::string(15, 'h'), 1, false},
                                           CheckSizeCase{"ThreeOfTwo", Records("abc"), 2, true}),
                         [](const ::testing::TestParamInfo<CheckSizeCase>& info) { return info.param.Name; });

// The second Open closes the old file before it tries the new one, so its failure leaves nothing
// to fall back on. The path is already the new one by then, which lets messages name the file that
// could not be opened.
TEST_F(DataFileTest, OpenThatFailsLeavesTheObjectClosedWithThePathNamed) {
    WriteBytes(hostPath, Records("a"));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    const Status opened = file.Open(testsupport::TestShare(), "C:\\nodir\\x.dat");
    EXPECT_TRUE(opened.IsFailed());
    EXPECT_FALSE(file.IsOpen()) << "the old file is closed, the new one is not open";
    EXPECT_EQ(file.Path(), "C:\\NODIR\\X.DAT");
    // Filled with a known letter, so that a read that touched the caller's record would be seen
    // below.
    TESTDATA record = Record('k');
    EXPECT_TRUE(file.Read(1, &record).IsAbsent()) << "a closed object transfers nothing";
    EXPECT_TRUE(file.Write(1, record).IsAbsent());
    EXPECT_EQ(Text(record), std::string(16, 'k'));
}

// Takes the place of the open call and fails the way open does, with -1 and errno set.
int Denied(const char*, int, mode_t) {
    errno = EACCES;
    return -1;
}

// A refusal for lack of rights is not a lock that may soon be free, so it is reported at once with
// its own errno and without a sleep. Nor is it taken for a missing file.
TEST_F(DataFileTest, FileThatRefusesIsNeitherWaitedForNorCreatedAfresh) {
    WriteBytes(hostPath, Records("a"));
    host::Calls().Open = Denied;
    TestFile file;
    const Status opened = file.Open(testsupport::TestShare(), dosPath);
    EXPECT_TRUE(opened.IsFailed());
    EXPECT_EQ(opened.Error(), EACCES);
    EXPECT_EQ(Count().Sleeps, 0);
    EXPECT_EQ(ReadBytes(hostPath), Records("a"));
}

// Traced through the calls: "ab" becomes "abn" by the write of record 3, which is count + 1, then
// "aBn" by the overwrite of record 2, then "aBnp" and "aBnpq" by the appends. The place an append
// chose is handed back only when the caller passes a pointer for it.
TEST_F(DataFileTest, WriteOfCountPlusOneAppendsAndAppendSaysWhere) {
    WriteBytes(hostPath, Records("ab"));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    ASSERT_TRUE(file.Write(3, Record('n')).IsOk());
    EXPECT_EQ(CountOf(file), 3);
    ASSERT_TRUE(file.Write(2, Record('B')).IsOk());
    std::int32_t n = 0;
    ASSERT_TRUE(file.Append(Record('p'), &n).IsOk());
    EXPECT_EQ(n, 4);
    ASSERT_TRUE(file.Append(Record('q')).IsOk());
    EXPECT_EQ(ReadBytes(hostPath), Records("aBnpq"));
}

TEST_F(DataFileTest, AppendToAFileEndingInAPartRecordGoesAfterTheWholeOnes) {
    // The part record is what the count leaves out, and it is overwritten.
    WriteBytes(hostPath, Records("a") + "part");
    // The file has 20 bytes, which count as 20 / 16 = 1 record. The append therefore goes to
    // record 2 at byte 16, covers the 4 stray bytes and leaves exactly 32.
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    std::int32_t n = 0;
    ASSERT_TRUE(file.Append(Record('b'), &n).IsOk());
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ReadBytes(hostPath), Records("ab"));
}

// The record read lives in the caller's own storage, so it can still be written after a close and
// a new open. Record 3 goes over record 1, which turns "abc" into "cbc".
TEST_F(DataFileTest, ReadHandsOutACopyThatOutlivesTheOpen) {
    WriteBytes(hostPath, Records("abc"));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    TESTDATA record;
    ASSERT_TRUE(file.Read(3, &record).IsOk());
    EXPECT_TRUE(file.Close().IsOk());
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    ASSERT_TRUE(file.Write(1, record).IsOk());
    EXPECT_EQ(ReadBytes(hostPath), Records("cbc"));
}

// The file has 36 bytes: two whole records and 4 bytes of a third. An absent record is an ordinary
// answer and not an error, so it must cause no retry, leave the caller's record as it was and
// leave no lock behind.
TEST_F(DataFileTest, RecordOutsideTheFileIsNotTransferred) {
    WriteBytes(hostPath, Records("ab") + "half");
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    const int opensAfterOpen = Count().Opens;
    TESTDATA record = Record('k');
    recfile::LockedRecord<TESTDATA> handle;
    // 0 and -1 are turned away before any lock is taken. 3 starts inside the file but is cut
    // short, while 4 and 1000000 start past its end, so these three take a lock and come back with
    // too few bytes.
    for (int n : {0, -1, 3, 4, 1000000}) {
        EXPECT_TRUE(file.Read(n, &record).IsAbsent()) << n;
        EXPECT_TRUE(file.ReadForUpdate(n, &handle).IsAbsent()) << n;
        EXPECT_FALSE(handle.IsHeld()) << n;
    }
    // 3 is left out on purpose: it is count + 1 and a write there would append. The numbers tried
    // here are turned away without a lock, as the count of 6 below shows.
    for (int n : {0, -5, 4, 100}) EXPECT_TRUE(file.Write(n, Record('w')).IsAbsent()) << n;
    EXPECT_EQ(Text(record), std::string(16, 'k'));
    EXPECT_EQ(ReadBytes(hostPath), Records("ab") + "half");
    EXPECT_EQ(Count().Opens, opensAfterOpen) << "no retry, no reopen";
    // A read asks no length first: its short read says where the file ends,
    // under a lock let go at once.
    EXPECT_EQ(Count().Sleeps, 0);
    EXPECT_EQ(Count().Locks, 6) << "records 3, 4 and 1000000, read and read for update";
    EXPECT_EQ(Count().Unlocks, Count().Locks);
    EXPECT_TRUE(RangeIsFree(hostPath, 0, 100));
}

// A count of 0 from a file whose length cannot be taken would make an append
// overwrite record 1.
TEST_F(DataFileTest, CountOfAFileThatNoLongerAnswersFailsAndNothingIsWritten) {
    WriteBytes(hostPath, Records("abc"));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    // Armed only after the open, so that the open succeeds and just the later questions about the
    // length fail.
    testsupport::FailFStatOf("RECS.DAT", EIO);
    std::int32_t count = -1;
    const Status counted = file.Count(&count);
    EXPECT_TRUE(counted.IsFailed());
    EXPECT_EQ(counted.Message(), "Unable to read: " + upperPath);
    EXPECT_EQ(counted.Error(), EIO);
    // The failed count still overwrites the -1 with 0. The status alone tells this 0 from that of
    // an empty file, so a caller must look at it before using the number.
    EXPECT_EQ(count, 0);
    // Both need the length, the append to find its place and the write to check that the number is
    // in range. With the length unknown they stop before any byte goes out.
    EXPECT_TRUE(file.Append(Record('z')).IsFailed());
    EXPECT_TRUE(file.Write(1, Record('z')).IsFailed());
    TESTDATA record;
    EXPECT_TRUE(file.Read(1, &record).IsOk()) << "a read needs no length";
    EXPECT_TRUE(file.CheckSize(1).IsFailed());
    EXPECT_TRUE(Count().WriteSizes.empty());
    EXPECT_EQ(ReadBytes(hostPath), Records("abc"));
}

// Also serves as the switch: once it is empty the hook passes every open straight on.
std::string gRacePath;
int CreatedByAnotherProgramMeanwhile(const char* p, int flags, mode_t mode) {
    // The first open, "r+b", finds nothing; the other program creates and
    // fills the file before the creation of ours.
    if (!gRacePath.empty() && (flags & O_CREAT) == 0) {
        // The path is copied and the global emptied first, so the race is played out only once.
        const std::string path = gRacePath;
        gRacePath.clear();
        const int fd = Real().Open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        Real().PWrite(fd, "node", 4, 0);
        Real().Close(fd);
        // Set last, because the calls above may change errno, and ENOENT is what sends the caller
        // on to its creating open.
        errno = ENOENT;
        return -1;
    }
    return Real().Open(p, flags, mode);
}

// The file appears between the open that finds nothing and the open that creates. If the creating
// open truncated, the 4 bytes of the other program would be lost; it has to take the file as it
// finds it.
TEST_F(DataFileTest, CreationNeverEmptiesAFileAnotherProgramJustMade) {
    gRacePath = hostPath;
    host::Calls().Open = CreatedByAnotherProgramMeanwhile;
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(ReadBytes(hostPath), "node");
}

// Set by the test before the hook is installed and cleared after it is removed, since the holder
// is a local of the test.
LockHolder* gHolder = nullptr;
int gReleaseAt = 0;
void ReleaseAtCall(int call) {
    if (call == gReleaseAt && gHolder != nullptr) gHolder->Release();
}

TEST_F(DataFileTest, ReadOfALockedRecordReopensAndSucceedsOnTheNextPass) {
    WriteBytes(hostPath, Records("abc"));
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    // Offset 16 and length 16: exactly record 2.
    LockHolder holder(LockHolder::Kind::OtherProcess, hostPath, 16, 16);
    ASSERT_TRUE(holder.Held());
    gHolder = &holder;
    // The first sleep of the second pass. The first pass uses up its 60 attempts, the stream is
    // reopened, the next attempt still fails and sleeps, and the holder lets go during that sleep.
    // The attempt after it gets the lock, hence 61 sleeps and one reopen.
    gReleaseAt = recfile::LockAttempts + 1;
    OnSleep(ReleaseAtCall);
    const int opens = Count().Opens;
    TESTDATA record;
    EXPECT_TRUE(file.Read(2, &record).IsOk());
    OnSleep(nullptr);
    gHolder = nullptr;
    EXPECT_EQ(Text(record), std::string(16, 'b'));
    EXPECT_EQ(Count().Sleeps, 61) << "60 for the first pass, 1 for the second";
    EXPECT_EQ(Count().Opens, opens + 1) << "one reopen";
    EXPECT_TRUE(file.IsOpen());
    // Covers all three records: a plain read keeps no lock once it has its copy.
    EXPECT_TRUE(RangeIsFree(hostPath, 0, 48));
}

// Each operation on a record that another program never lets go: a bounded
// number of passes, each of 60 attempts, a reopen before each pass but the
// first, then a failure that names the file; nothing written.
struct ForeverCase {
    const char* Name;
    // A plain function pointer, so that one test body can run every operation against the same
    // held lock.
    Status (*Operation)(TestFile& file);
    // Only the start of the message; the test adds the path and the reason.
    const char* Message;
};

Status ReadSecond(TestFile& file) {
    TESTDATA record;
    return file.Read(2, &record);
}
// Also checks that a read that gave up leaves the handle empty, which the shared test body cannot
// see.
Status ReadSecondForUpdate(TestFile& file) {
    recfile::LockedRecord<TESTDATA> handle;
    const Status read = file.ReadForUpdate(2, &handle);
    EXPECT_FALSE(handle.IsHeld());
    return read;
}
Status WriteSecond(TestFile& file) { return file.Write(2, Record('W')); }
// With three records in the file the append aims at bytes 48 to 63, which lie inside the 100 bytes
// held from byte 16.
Status AppendFourth(TestFile& file) { return file.Append(Record('W')); }

void PrintTo(const ForeverCase& c, std::ostream* out) { *out << c.Name; }

// Each parameter is a pair of an operation and the kind of lock holder, since a lock held through
// another open of the same process must block just as one of another process does.
class LockedForEverTest : public DataFileTest,
                          public ::testing::WithParamInterface<std::tuple<ForeverCase, LockHolder::Kind>> {};

TEST_P(LockedForEverTest, GivesUpAfterBoundedPassesWithTheFileNamed) {
    const auto& [c, kind] = GetParam();
    WriteBytes(hostPath, Records("abc"));
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    LockHolder holder(kind, hostPath, 16, 100);  // record 2 and whatever is appended
    ASSERT_TRUE(holder.Held());
    const int opens = Count().Opens;
    const Status result = c.Operation(file);
    ASSERT_TRUE(result.IsFailed()) << c.Name;
    // Another program's doing, not the system's: no errno to add.
    EXPECT_EQ(result.Message(), c.Message + upperPath + ": another program held the lock");
    EXPECT_EQ(result.Error(), 0);
    // A sleep follows every failed attempt, the last of a pass included, so sleeps and lock calls
    // come to the same number.
    EXPECT_EQ(Count().Sleeps, recfile::MaxTransferPasses * recfile::LockAttempts);
    EXPECT_EQ(Count().Locks, recfile::MaxTransferPasses * recfile::LockAttempts);
    // One less than the passes, because the first pass uses the stream that is already open.
    EXPECT_EQ(Count().Opens, opens + recfile::MaxTransferPasses - 1);
    EXPECT_TRUE(Count().WriteSizes.empty());
    EXPECT_EQ(ReadBytes(hostPath), Records("abc"));
    EXPECT_TRUE(file.IsOpen()) << "the last reopen stays open";
}

// Four operations with two kinds of holder make eight tests. The name joins both parts, so that no
// two tests share one.
INSTANTIATE_TEST_SUITE_P(
    Operations, LockedForEverTest,
    ::testing::Combine(::testing::Values(ForeverCase{"Read", ReadSecond, "Unable to read: "},
                                         ForeverCase{"ReadForUpdate", ReadSecondForUpdate, "Unable to read: "},
                                         ForeverCase{"Write", WriteSecond, "Unable to write: "},
                                         ForeverCase{"Append", AppendFourth, "Unable to write: "}),
                       ::testing::Values(LockHolder::Kind::SameProcess, LockHolder::Kind::OtherProcess)),
    [](const ::testing::TestParamInfo<std::tuple<ForeverCase, LockHolder::Kind>>& info) {
        return std::string(std::get<0>(info.param).Name) + KindName(std::get<1>(info.param));
    });

// Counts the tries, since the replaced call never reaches the file.
int gWrites = 0;
ssize_t DiskFull(int, const void*, size_t, off_t) {
    ++gWrites;
    errno = ENOSPC;
    return -1;
}

// A failed write is retried through a reopen like a held lock, but within the pass there is no
// waiting: one write for each pass and no sleep. The errno of the write is kept through the
// reopens and ends up in the text.
TEST_F(DataFileTest, WriteThatCannotSucceedGivesUpAfterBoundedPasses) {
    WriteBytes(hostPath, Records("abc"));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    const int opens = Count().Opens;
    // A global keeps its value between tests in one process, so it is reset before use.
    gWrites = 0;
    host::Calls().PWrite = DiskFull;
    const Status written = file.Write(2, Record('W'));
    ASSERT_TRUE(written.IsFailed());
    EXPECT_EQ(written.Message(), "Unable to write: " + upperPath);
    EXPECT_EQ(written.Error(), ENOSPC);
    EXPECT_EQ(written.Text(), "Unable to write: " + upperPath + ": " + std::strerror(ENOSPC));
    EXPECT_EQ(gWrites, recfile::MaxTransferPasses);
    EXPECT_EQ(Count().Opens, opens + recfile::MaxTransferPasses - 1);
    EXPECT_EQ(Count().Sleeps, 0) << "a full disk is not waited for";
    EXPECT_EQ(ReadBytes(hostPath), Records("abc"));
}

// The read counterpart: one failed call for each pass, then the errno of the read. The caller's
// record must not be touched by passes that failed.
TEST_F(DataFileTest, ReadThatCannotSucceedGivesUpAfterBoundedPasses) {
    WriteBytes(hostPath, Records("abc"));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    testsupport::FailPReadOf("RECS.DAT", EIO);
    TESTDATA record = Record('k');
    const Status read = file.Read(1, &record);
    ASSERT_TRUE(read.IsFailed());
    EXPECT_EQ(read.Message(), "Unable to read: " + upperPath);
    EXPECT_EQ(read.Error(), EIO);
    EXPECT_EQ(testsupport::FailedCalls(), recfile::MaxTransferPasses);
    EXPECT_EQ(Text(record), std::string(16, 'k')) << "nothing is handed out";
}

TEST_F(DataFileTest, ReopenThatFailsEndsThePassesWithItsOwnMessage) {
    WriteBytes(hostPath, Records("abc"));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    host::Calls().PWrite = DiskFull;
    // Armed after the first open, so it strikes the reopen that follows the failed write of the
    // first pass.
    testsupport::FailOpenOf("RECS.DAT", EACCES);
    const Status written = file.Write(1, Record('W'));
    ASSERT_TRUE(written.IsFailed());
    // The failure of the reopen replaces that of the write, ENOSPC, because it is what ended the
    // passes. The old stream was closed for the reopen, so the object is left closed.
    EXPECT_EQ(written.Message(), "Unable to open: " + upperPath + " (" + hostPath + ")");
    EXPECT_EQ(written.Error(), EACCES);
    EXPECT_EQ(testsupport::FailedCalls(), 1) << "no pass after a reopen that failed";
    EXPECT_FALSE(file.IsOpen());
}

// Another program appends a record while this one waits for the lock of the
// place after the last record: the append must not overwrite it.
LockHolder* gAppender = nullptr;
// Works at the first sleep only, so the record is added once. It is written at byte 48, the place
// of record 4, while the lock is still held, and only then is the lock let go.
void OtherProgramAppendsAndLetsGo(int call) {
    if (call != 1 || gAppender == nullptr) return;
    const std::string theirs(16, 'N');
    ASSERT_EQ(::pwrite(gAppender->Handle(), theirs.data(), 16, 48), 16);
    gAppender->Release();
}

TEST_F(DataFileTest, AppendAfterWaitingGoesAfterARecordAnotherProgramAppendedMeanwhile) {
    WriteBytes(hostPath, Records("abc"));
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    // Bytes 48 to 63 are where the append wants to go while the file has three records.
    LockHolder holder(LockHolder::Kind::SameProcess, hostPath, 48, 16);
    ASSERT_TRUE(holder.Held());
    gAppender = &holder;
    OnSleep(OtherProgramAppendsAndLetsGo);
    std::int32_t n = 0;
    // The place chosen before the wait is out of date after it. The file has grown to 64 bytes, so
    // the count must be taken again: 64 / 16 = 4 records, and the new one becomes record 5.
    const Status appended = file.Append(Record('m'), &n);
    OnSleep(nullptr);
    gAppender = nullptr;
    EXPECT_TRUE(appended.IsOk());
    EXPECT_EQ(ReadBytes(hostPath), Records("abcNm")) << "the other program's record is kept";
    EXPECT_EQ(n, 5);
}

}  // namespace
}  // namespace recfiletest
