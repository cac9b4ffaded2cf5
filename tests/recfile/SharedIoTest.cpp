// The sharing layer: retrying opens, locks of exactly one transfer, kept
// ranges, appends at the end, the whole-file operations.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/File.h"
#include "recfile/SharedIo.h"
#include "recfile/Support.h"
#include "support/TestShare.h"

namespace recfiletest {
namespace {

using recfile::KeptRange;
using recfile::OpenMode;
using recfile::SharedStream;
using Stream = std::unique_ptr<SharedStream>;

// The letters repeat after 26, so Bytes(48) runs a to z and then a to v. Offset 16 holds 'q',
// which lets a test recognise by content alone where a transfer began.
std::string Bytes(int n, char first = 'a') {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += static_cast<char>(first + i % 26);
    return bytes;
}

// A transfer's Status and the whole items it moved.
struct Moved {
    recfile::Status Outcome;
    // Counted in whole items, so a transfer cut off inside an item reports fewer here while the
    // position has still moved by the bytes that were read.
    std::size_t Items = 0;
};
// Takes no offset because LockedRead works at the stream's own position and moves it. The default
// keeps no range, so the lock goes when the read is done.
Moved ReadItems(void* buffer, std::size_t size, std::size_t count, SharedStream* stream,
                KeptRange keep = KeptRange::No) {
    Moved moved;
    moved.Outcome = recfile::LockedRead(buffer, size, count, stream, &moved.Items, keep);
    return moved;
}
// count items of size bytes written at the stream's position, which then
// moves past them, as a caller writing item after item does.
Moved WriteItems(const void* buffer, std::size_t size, std::size_t count, SharedStream* stream,
                 recfile::WriteLock lock = {}) {
    Moved moved;
    // The null check lets a null stream through to LockedWrite, so that its refusal is what the
    // test sees and not a crash in this helper.
    const std::int64_t at = stream == nullptr ? 0 : stream->Position;
    std::size_t written = 0;
    moved.Outcome = recfile::LockedWrite(stream, at, buffer, size * count, lock, &written);
    // LockedWrite takes its offset as an argument and leaves the position alone, so the helper
    // moves it by the bytes written. Without this, a second WriteItems would land on top of the
    // first.
    if (stream != nullptr) stream->Position += static_cast<std::int64_t>(written);
    // Items of size 0 are a case that TransferOfNoBytesTakesNoLock passes in, so the division has
    // to be kept from them.
    moved.Items = size == 0 ? 0 : written / size;
    return moved;
}

// The stream's file length, -1 when it cannot be taken.
std::int64_t LengthOf(const SharedStream* stream) {
    // StreamLength sets the length to 0 when it fails, so that value cannot tell a failure from an
    // empty file; -1 can.
    std::int64_t length = -1;
    return recfile::StreamLength(stream, &length).IsOk() ? length : -1;
}

// The byte LockedGetc gave, -1 at the end of the file, -2 on a failure.
int Getc(SharedStream* stream) {
    int c = -1;
    const recfile::Status got = recfile::LockedGetc(stream, &c);
    // A busy lock is neither Ok nor Absent and therefore comes out as -2, the same as an I/O
    // error.
    return got.IsOk() ? c : got.IsAbsent() ? -1 : -2;
}

// Gives each test a directory of its own with SHARED.DAT, 48 known bytes, in it. Tests about
// locking first call LocksWorkIn, which leaves the share's Locks on; tests that skip it, such as
// WithoutShareTransfersArePlain, run with no lock requests.
class SharedIoTest : public RecfileTest {
protected:
    TempDir dir{"recfile"};
    std::string path;

    void SetUp() override {
        RecfileTest::SetUp();
        path = dir.File("SHARED.DAT");
        WriteBytes(path, Bytes(48));
    }
    Stream OpenIt(OpenMode mode = OpenMode::ReadWrite) {
        recfile::OpenedStream opened = recfile::OpenShared(testsupport::TestShare(), path, mode);
        // An EXPECT and not an ASSERT, since gtest's ASSERT macros return without a value and
        // cannot stand in a function that returns a stream. After a failed open the caller
        // receives null.
        EXPECT_NE(opened.Stream, nullptr) << static_cast<int>(mode);
        return std::move(opened.Stream);
    }
};

// --- DetectShare -----------------------------------------------------------

int NoLocksHere(int, int, struct flock*) {
    // Stands in for the fcntl call that asks for a lock and answers as a file system without lock
    // support does.
    errno = ENOLCK;
    return -1;
}

// Three answers are told apart here: a directory where locks work, one that does not exist
// (Absent, and Locks is cleared), and one whose file system refuses locks (Ok, but Locks is
// cleared as well). Streams opened after each answer follow the Locks value it left.
TEST_F(SharedIoTest, DetectShareProbesTheDirectory) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    EXPECT_EQ(ReadBytes(path), Bytes(48)) << "the probe changes no file";
    EXPECT_EQ(Count().WriteSizes.size(), 0u);

    EXPECT_TRUE(testsupport::TestShare().Locks);
    EXPECT_TRUE(OpenIt()->LocksApply()) << "a stream opened now takes locks";
    const recfile::Status missing = recfile::DetectShare(testsupport::TestShare(), dir.File("NO-SUCH-DIRECTORY"));
    EXPECT_TRUE(missing.IsAbsent());
    EXPECT_EQ(missing.Error(), ENOENT);
    EXPECT_FALSE(testsupport::TestShare().Locks);

    // Set by hand because the missing directory just cleared it. Only from true does the false
    // expected below prove that the probe itself changed the value.
    testsupport::TestShare().Locks = true;
    host::Calls().FcntlLock = NoLocksHere;
    EXPECT_TRUE(recfile::DetectShare(testsupport::TestShare(), dir.Path()).IsOk()) << "asked, and answered";
    EXPECT_FALSE(testsupport::TestShare().Locks) << "a file system that answers ENOLCK has no locks";
    EXPECT_FALSE(testsupport::TestShare().Locks);
    EXPECT_FALSE(OpenIt()->LocksApply());
}

// --- OpenShared ------------------------------------------------------------

TEST_F(SharedIoTest, MissingFileOrDirectoryFailsAtOnce) {
    struct Case {
        std::string Path;
        OpenMode Mode;
    };
    // The same missing file is tried with two modes, and the missing directory with Create too,
    // because creating a file does not create the directory it should lie in.
    const Case cases[] = {
        {dir.File("NODIR/X.DAT"), OpenMode::ReadWrite},
        {dir.File("MISSING.DAT"), OpenMode::Read},
        {dir.File("MISSING.DAT"), OpenMode::ReadWrite},
        {dir.File("NODIR/X.DAT"), OpenMode::Create},
        {"Q:\\X.DAT", OpenMode::Create},  // a drive without a mapping
    };
    for (const Case& c : cases) {
        recfile::OpenedStream opened = recfile::OpenShared(testsupport::TestShare(), c.Path, c.Mode);
        const int mode = static_cast<int>(c.Mode);
        EXPECT_EQ(opened.Stream, nullptr) << c.Path << " " << mode;
        EXPECT_TRUE(opened.NotFound()) << c.Path << " " << mode;
        EXPECT_EQ(opened.Outcome.Error(), ENOENT) << c.Path << " " << mode;
        // The message carries the path exactly as the caller gave it, even for the drive that maps
        // to nothing.
        EXPECT_EQ(opened.Outcome.Message(), "Unable to open: " + c.Path) << mode;
    }
    EXPECT_FALSE(Exists(dir.File("MISSING.DAT"))) << "opens of an existing file create nothing";
    // A name that is not there is taken as a final answer. Only failures that may pass, such as
    // EBUSY below, are worth a wait.
    EXPECT_EQ(Count().Sleeps, 0);
}

// Another program renames the file (here to lower case) after the resolver
// has cached its name: the open finds it under its present name, and nothing
// takes it for missing.
TEST_F(SharedIoTest, FileRenamedByAnotherProgramIsFoundUnderItsNewName) {
    // Opening and dropping the stream is what makes the name known before the rename. Without it
    // the later open would look the name up for the first time and prove nothing.
    OpenIt().reset();
    ASSERT_EQ(::rename(path.c_str(), dir.File("shared.dat").c_str()), 0);
    // OpenOrCreateShared is the call where a stale name would do harm: had it taken the file for
    // missing, it would have created an empty SHARED.DAT beside the renamed one, with length 0
    // instead of 48.
    recfile::OpenedStream opened = recfile::OpenOrCreateShared(testsupport::TestShare(), path);
    ASSERT_NE(opened.Stream, nullptr);
    EXPECT_EQ(LengthOf(opened.Stream.get()), 48) << "the renamed file, not a new empty one";
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(Count().Sleeps, 0);
}

// How many opens are still to fail. A test sets it before it installs BusyThenOpen, which counts
// it down and then passes calls on to the real open.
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
    recfile::OpenedStream opened = recfile::OpenShared(testsupport::TestShare(), path, OpenMode::ReadWrite);
    ASSERT_NE(opened.Stream, nullptr);
    EXPECT_TRUE(opened.Stream->IsOpen());
    EXPECT_TRUE(opened.Outcome.IsOk());
    // Three busy answers give three waits of 1000 ms, and the fourth attempt opens the file.
    EXPECT_EQ(Count().WaitMs, (std::vector<unsigned>{1000, 1000, 1000}));
}

TEST_F(SharedIoTest, FailureThatNeverPassesGivesUpAfterSixtyAttempts) {
    gBusyOpens = 1000;
    host::Calls().Open = BusyThenOpen;
    recfile::OpenedStream opened = recfile::OpenShared(testsupport::TestShare(), path, OpenMode::ReadWrite);
    EXPECT_EQ(opened.Stream, nullptr);
    EXPECT_EQ(Count().Sleeps, 60) << "a wait after every attempt, the 60th too";
    // The counter is the proof of the number of attempts: 940 left of 1000 means exactly 60 opens
    // were tried.
    EXPECT_EQ(gBusyOpens, 1000 - 60);
    // A file that stays busy must not count as not found, because that answer is what leads
    // OpenOrCreateShared to create one.
    EXPECT_FALSE(opened.NotFound());
    EXPECT_TRUE(opened.Outcome.IsFailed());
    EXPECT_EQ(opened.Outcome.Error(), EBUSY);
}

int Denied(const char*, int, mode_t) {
    errno = EACCES;
    return -1;
}

// EACCES will not change by waiting, so unlike EBUSY it ends the open at the first attempt, with
// no sleep.
TEST_F(SharedIoTest, PermissionErrorFailsAtOnce) {
    host::Calls().Open = Denied;
    recfile::OpenedStream opened = recfile::OpenShared(testsupport::TestShare(), path, OpenMode::ReadWrite);
    EXPECT_EQ(opened.Stream, nullptr);
    EXPECT_EQ(Count().Sleeps, 0);
    EXPECT_FALSE(opened.NotFound());
    EXPECT_TRUE(opened.Outcome.IsFailed());
    EXPECT_EQ(opened.Outcome.Error(), EACCES);
    // Text() is Message() followed by the system's words for the errno. The tests compare
    // Message() where they check the errno separately through Error().
    EXPECT_EQ(opened.Outcome.Text(), "Unable to open: " + path + ": " + std::strerror(EACCES));

    // Not taken for a missing file: nothing is created in its place.
    opened = recfile::OpenOrCreateShared(testsupport::TestShare(), path);
    EXPECT_EQ(opened.Stream, nullptr);
    EXPECT_EQ(opened.Outcome.Error(), EACCES);
    EXPECT_EQ(ReadBytes(path), Bytes(48));
}

// A value outside the enum is turned down with EINVAL before the system is asked at all, which the
// count of 0 opens shows.
TEST_F(SharedIoTest, UnknownModeOpensNothing) {
    recfile::OpenedStream opened = recfile::OpenShared(testsupport::TestShare(), path, static_cast<OpenMode>(99));
    EXPECT_EQ(opened.Stream, nullptr);
    EXPECT_EQ(opened.Outcome.Error(), EINVAL);
    EXPECT_EQ(Count().Opens, 0);
}

// Goes through what each mode does to a file that exists: CreateNew refuses it, Create empties it,
// Read opens it but lets nothing be written. The order matters, since Create destroys the 48 bytes
// that the CreateNew check still compares.
TEST_F(SharedIoTest, ModesCreateEmptyAndRefuseWhatTheyMust) {
    Stream created = recfile::OpenShared(testsupport::TestShare(), dir.File("NEW.DAT"), OpenMode::Create).Stream;
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(ReadBytes(dir.File("NEW.DAT")), "");

    recfile::OpenedStream exclusive = recfile::OpenShared(testsupport::TestShare(), path, OpenMode::CreateNew);
    EXPECT_EQ(exclusive.Stream, nullptr) << "exclusive creation refuses an existing file";
    EXPECT_FALSE(exclusive.NotFound());
    EXPECT_EQ(ReadBytes(path), Bytes(48)) << "and leaves it as it was";

    Stream emptied = recfile::OpenShared(testsupport::TestShare(), path, OpenMode::Create).Stream;
    ASSERT_NE(emptied, nullptr);
    EXPECT_EQ(LengthOf(emptied.get()), 0);

    // Create has just emptied the file, so it gets three new bytes for the read that follows.
    WriteBytes(path, "xyz");
    Stream reading = recfile::OpenShared(testsupport::TestShare(), path, OpenMode::Read).Stream;
    ASSERT_NE(reading, nullptr);
    // The kind of lock follows the open mode. fcntl grants a write lock only on a descriptor open
    // for writing, so a stream opened for reading has to ask for a read lock.
    EXPECT_EQ(reading->LockKind(), host::LockType::Read);
    EXPECT_EQ(OpenIt()->LockKind(), host::LockType::Write);
    char buffer[3];
    EXPECT_EQ(ReadItems(buffer, 3, 1, reading.get()).Items, 1u);
    // The read has moved the position to 3, so a write that got through would have left "xyzabc"
    // in the file.
    EXPECT_EQ(WriteItems("abc", 3, 1, reading.get()).Items, 0u) << "a stream opened for reading writes nothing";
    EXPECT_EQ(ReadBytes(path), "xyz");
}

TEST_F(SharedIoTest, OpenOrCreateCreatesOnlyWhatIsMissing) {
    recfile::OpenedStream kept = recfile::OpenOrCreateShared(testsupport::TestShare(), path);
    ASSERT_NE(kept.Stream, nullptr);
    // A length of 48 shows the file was opened as it is; the Create mode would have cut it to 0.
    EXPECT_EQ(LengthOf(kept.Stream.get()), 48);

    recfile::OpenedStream created = recfile::OpenOrCreateShared(testsupport::TestShare(), dir.File("FRESH.DAT"));
    ASSERT_NE(created.Stream, nullptr);
    EXPECT_TRUE(Exists(dir.File("FRESH.DAT")));
    EXPECT_EQ(created.Stream->Path(), dir.File("FRESH.DAT")) << "the path as given";

    recfile::OpenedStream none = recfile::OpenOrCreateShared(testsupport::TestShare(), dir.File("NODIR/X.DAT"));
    EXPECT_EQ(none.Stream, nullptr);
    // The creation fails for the same reason as the open, a missing directory, and the caller
    // still learns that it was a matter of not found.
    EXPECT_TRUE(none.NotFound());
}

int gCloseError = 0;
// Really closes the descriptor, so nothing leaks, and then reports an error. It counts the call
// itself because it replaces the function that did the counting, and sets errno last because the
// real close may change it.
int FailingClose(int fd) {
    ++Count().Closes;
    Real().Close(fd);
    errno = gCloseError;
    return -1;
}

TEST_F(SharedIoTest, StreamIsClosedOnceWhateverClosesIt) {
    Stream first = OpenIt();
    Stream second = OpenIt();
    EXPECT_TRUE(first->Close().IsOk());
    EXPECT_EQ(Count().Closes, 1);
    EXPECT_FALSE(first->IsOpen());
    EXPECT_EQ(first->Handle(), -1);
    EXPECT_TRUE(first->Close().IsOk()) << "a closed stream is left alone";
    first.reset();
    // Handle() is -1 after Close(), so the destructor finds nothing left to close. Closing the old
    // number again could hit a descriptor that has since been given to another file.
    EXPECT_EQ(Count().Closes, 1) << "nor closed again when it goes";
    second.reset();
    EXPECT_EQ(Count().Closes, 2) << "dropping the stream closes it";

    // A close that reports an error (a network file system that could not
    // complete a write) says so, and the stream is closed all the same.
    Stream third = OpenIt();
    gCloseError = EIO;
    host::Calls().Close = FailingClose;
    const recfile::Status closed = third->Close();
    EXPECT_TRUE(closed.IsFailed());
    EXPECT_EQ(closed.Text(), "Unable to close: " + path + ": " + std::strerror(EIO));
    EXPECT_FALSE(third->IsOpen());
    third.reset();
    // One close each for the three streams. The failed one is not tried a second time when the
    // stream is dropped, since its handle was given up along with the error.
    EXPECT_EQ(Count().Closes, 3);
}

// --- positions and lengths ---------------------------------------------------

int gFStatError = 0;
// Makes the length of a file unknowable, which is how the tests reach the paths that depend on it.
int FailingFStat(int, struct stat*) {
    errno = gFStatError;
    return -1;
}

// The position belongs to the SharedStream object and is moved by arithmetic: 5, then 3 further to
// 8, then 48 - 8 = 40 from the end, then 100. A target below 0 is refused and leaves the position
// where it was.
TEST_F(SharedIoTest, PositionIsTheStreamsOwn) {
    Stream stream = OpenIt();
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 5, recfile::SeekFrom::Start).IsOk());
    EXPECT_EQ(LengthOf(stream.get()), 48);
    EXPECT_EQ(recfile::TellShared(stream.get()), 5) << "taking the length leaves the position alone";
    EXPECT_TRUE(recfile::SeekShared(stream.get(), 3, recfile::SeekFrom::Current).IsOk());
    EXPECT_EQ(recfile::TellShared(stream.get()), 8);
    EXPECT_TRUE(recfile::SeekShared(stream.get(), -8, recfile::SeekFrom::End).IsOk());
    EXPECT_EQ(recfile::TellShared(stream.get()), 40);
    EXPECT_TRUE(recfile::SeekShared(stream.get(), 100, recfile::SeekFrom::Start).IsOk()) << "past the end is a position";
    EXPECT_EQ(recfile::TellShared(stream.get()), 100);
    EXPECT_TRUE(recfile::SeekShared(stream.get(), -1, recfile::SeekFrom::Start).IsFailed());
    // From 100, going back 101 would end at -1. One byte less would still be a valid position, the
    // start of the file.
    EXPECT_TRUE(recfile::SeekShared(stream.get(), -101, recfile::SeekFrom::Current).IsFailed());
    EXPECT_EQ(recfile::TellShared(stream.get()), 100);

    EXPECT_TRUE(recfile::SeekShared(nullptr, 0, recfile::SeekFrom::Start).IsFailed());
    EXPECT_EQ(recfile::TellShared(nullptr), -1);
    EXPECT_TRUE(stream->Close().IsOk());
    EXPECT_EQ(recfile::TellShared(stream.get()), -1);
    // The 99 is there to be overwritten: a failed StreamLength sets the result to 0 instead of
    // leaving what the caller had in it.
    std::int64_t length = 99;
    EXPECT_TRUE(recfile::StreamLength(stream.get(), &length).IsFailed());
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(recfile::SeekShared(stream.get(), 0, recfile::SeekFrom::Start).IsFailed()) << "a closed stream";
}

TEST_F(SharedIoTest, LengthThatCannotBeTakenIsAFailureWithItsErrno) {
    Stream stream = OpenIt();
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 7, recfile::SeekFrom::Start).IsOk());
    gFStatError = EIO;
    host::Calls().FStat = FailingFStat;
    std::int64_t length = 99;
    const recfile::Status measured = recfile::StreamLength(stream.get(), &length);
    EXPECT_EQ(measured.Text(), "Unable to read: " + path + ": " + std::strerror(EIO));
    EXPECT_EQ(length, 0);
    // Seeking from the end needs the length, so it passes on the same EIO and keeps the old
    // position, 7.
    const recfile::Status sought = recfile::SeekShared(stream.get(), 0, recfile::SeekFrom::End);
    EXPECT_EQ(sought.Error(), EIO);
    EXPECT_EQ(recfile::TellShared(stream.get()), 7);
    // The whole-file operations take no range they cannot know.
    EXPECT_EQ(Getc(stream.get()), -2);
    EXPECT_TRUE(recfile::LockedPuts("x", stream.get()).IsFailed());
    // Both calls stop at the failed length, before a byte is read or written.
    EXPECT_TRUE(Count().ReadSizes.empty());
    EXPECT_TRUE(Count().WriteSizes.empty());
}

// --- item transfers without locks ------------------------------------------

TEST_F(SharedIoTest, WithoutShareTransfersArePlain) {
    // No LocksWorkIn came before this open, so the stream carries no locks. Asking to keep a
    // range, claiming one as held and releasing one are then all accepted and do nothing.
    Stream stream = OpenIt();
    char buffer[16];
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 16, recfile::SeekFrom::Start).IsOk());
    EXPECT_EQ(ReadItems(buffer, 8, 2, stream.get(), KeptRange::Yes).Items, 2u);
    EXPECT_EQ(std::string(buffer, 16), Bytes(48).substr(16, 16));
    EXPECT_EQ(recfile::TellShared(stream.get()), 32);

    ASSERT_TRUE(recfile::SeekShared(stream.get(), 0, recfile::SeekFrom::Start).IsOk());
    EXPECT_EQ(WriteItems("0123456789ABCDEF", 16, 1, stream.get(), {.Held = true}).Items, 1u);
    EXPECT_EQ(ReadBytes(path).substr(0, 16), "0123456789ABCDEF");
    recfile::UnlockKept(stream.get(), 0, 16);
    EXPECT_EQ(Count().Locks + Count().Unlocks, 0) << "no lock request at all";
    // Two items of 8 bytes go as a single transfer of 16, not as one call for each item.
    EXPECT_EQ(Count().ReadSizes, (std::vector<std::size_t>{16})) << "one pread of both items";
    EXPECT_EQ(Count().WriteSizes, (std::vector<std::size_t>{16}));
}

// The items are the bytes moved divided by the item size, rounded down. From offset 40 there are 8
// bytes left: no item of 16, but two of 4 even though eight were asked for.
TEST_F(SharedIoTest, ShortTransfersCountWholeItemsOnly) {
    Stream stream = OpenIt();
    char buffer[32];
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 40, recfile::SeekFrom::Start).IsOk());
    EXPECT_EQ(ReadItems(buffer, 16, 1, stream.get()).Items, 0u) << "8 bytes are no whole item of 16";
    EXPECT_EQ(recfile::TellShared(stream.get()), 48) << "the position moves by the bytes read";
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 40, recfile::SeekFrom::Start).IsOk());
    EXPECT_EQ(ReadItems(buffer, 4, 8, stream.get()).Items, 2u);
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 48, recfile::SeekFrom::Start).IsOk());
    EXPECT_EQ(ReadItems(buffer, 4, 1, stream.get()).Items, 0u) << "at the end";
    // A caller learns of the end from the item count of 0, not from the Status, which stays Ok.
    EXPECT_EQ(ReadItems(buffer, 4, 1, stream.get()).Outcome.GetKind(), recfile::Status::Kind::Ok) << "the end is no failure";
    EXPECT_TRUE(ReadItems(buffer, 4, 1, nullptr).Outcome.IsFailed());
    EXPECT_TRUE(WriteItems(buffer, 4, 1, nullptr).Outcome.IsFailed());
}

// In fcntl a lock of length 0 reaches to the end of the file however far it grows. A transfer of
// no bytes that still asked for its lock would shut out everyone else, so it must return before
// locking.
TEST_F(SharedIoTest, TransferOfNoBytesTakesNoLock) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    char buffer[16] = {};
    EXPECT_EQ(ReadItems(buffer, 0, 5, stream.get()).Items, 0u);
    EXPECT_EQ(ReadItems(buffer, 16, 0, stream.get()).Items, 0u);
    EXPECT_EQ(WriteItems(buffer, 16, 0, stream.get()).Items, 0u);
    // Even a write said to hold its range releases nothing when it has no bytes, as the unlock
    // count of 0 shows.
    EXPECT_EQ(WriteItems(buffer, 0, 3, stream.get(), {.Held = true}).Items, 0u);
    EXPECT_EQ(Count().Locks + Count().Unlocks, 0);
    EXPECT_EQ(ReadBytes(path), Bytes(48));
}

// --- transfers under locks -----------------------------------------------------

TEST_F(SharedIoTest, EachTransferLocksExactlyItsBytesAndLetsThemGo) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    char buffer[16];
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 16, recfile::SeekFrom::Start).IsOk());
    EXPECT_EQ(ReadItems(buffer, 8, 2, stream.get()).Items, 2u);
    EXPECT_EQ(Count().Locks, 1);
    EXPECT_EQ(Count().Unlocks, 1);
    EXPECT_EQ(WriteItems(buffer, 16, 1, stream.get()).Items, 1u);
    EXPECT_EQ(Count().Locks, 2);
    EXPECT_EQ(Count().Unlocks, 2);
    using Range = std::pair<std::int64_t, std::int64_t>;
    // The read of two times 8 bytes at 16 locks 16 to 31 and moves the position to 32, so the
    // write that follows, without a seek, locks 32 to 47.
    EXPECT_EQ(Count().LockRanges, (std::vector<Range>{{16, 16}, {32, 16}}));
    EXPECT_EQ(Count().Sleeps, 0);
    EXPECT_TRUE(RangeIsFree(path, 0, 48)) << "nothing stays locked";
}

// Reading with KeptRange::Yes and writing with Held is how a record is changed without another
// program getting in between. The read takes the lock and leaves it, the write uses it and lets it
// go, so the pair costs one lock and one unlock.
TEST_F(SharedIoTest, KeptRangeIsHeldFromTheReadToTheWrite) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    char record[16];

    ASSERT_TRUE(recfile::SeekShared(stream.get(), 16, recfile::SeekFrom::Start).IsOk());
    ASSERT_EQ(ReadItems(record, 16, 1, stream.get(), KeptRange::Yes).Items, 1u);
    EXPECT_EQ(Count().Locks, 1);
    EXPECT_EQ(Count().Unlocks, 0);
    EXPECT_FALSE(RangeIsFree(path, 16, 16)) << "the range stays held";
    EXPECT_TRUE(RangeIsFree(path, 0, 16)) << "and only that range";
    EXPECT_TRUE(RangeIsFree(path, 32, 16));

    record[0] = 'Z';
    // The read has moved the position to 32. The seek takes it back, as the write must cover the
    // very range that is held.
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 16, recfile::SeekFrom::Start).IsOk());
    // Held says that the lock is already there. The write then skips asking for it but still
    // releases it afterwards, which is why the caller needs no UnlockKept.
    ASSERT_EQ(WriteItems(record, 16, 1, stream.get(), {.Held = true}).Items, 1u);
    EXPECT_EQ(Count().Locks, 1) << "the write asks for no second lock";
    EXPECT_EQ(Count().Unlocks, 1);
    EXPECT_TRUE(RangeIsFree(path, 0, 48));
    EXPECT_EQ(ReadBytes(path)[16], 'Z');
    EXPECT_EQ(Count().Sleeps, 0);
}

TEST_F(SharedIoTest, KeptRangeGoesWithoutAWriteWhenReleasedOrWhenTheReadFellShort) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    char record[16];
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 0, recfile::SeekFrom::Start).IsOk());
    ASSERT_EQ(ReadItems(record, 16, 1, stream.get(), KeptRange::Yes).Items, 1u);
    EXPECT_FALSE(RangeIsFree(path, 0, 16));
    // For a caller that decides not to write after all. It names the range by offset and length,
    // the same ones the read used.
    recfile::UnlockKept(stream.get(), 0, 16);
    EXPECT_TRUE(RangeIsFree(path, 0, 16));

    // A read that did not get its whole range has no write to follow.
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 40, recfile::SeekFrom::Start).IsOk());
    // Only 8 of the 16 bytes from 40 on exist, so the read lets its lock go by itself although it
    // was asked to keep it. The caller must not release it again.
    EXPECT_EQ(ReadItems(record, 16, 1, stream.get(), KeptRange::Yes).Items, 0u);
    EXPECT_TRUE(RangeIsFree(path, 40, 16));
    EXPECT_EQ(Count().Locks, Count().Unlocks);
    EXPECT_TRUE(Count().WriteSizes.empty());
    EXPECT_EQ(ReadBytes(path), Bytes(48));
}

// --- locks held by the other side ------------------------------------------

class HeldRangeTest : public SharedIoTest, public ::testing::WithParamInterface<LockHolder::Kind> {};

// The holder that ReleaseOnCall frees. It points at a local of the test, so each test sets it back
// to null before that local goes out of scope.
LockHolder* gHolder = nullptr;
// Compared with the running number of sleeps, which does not start again for a second transfer in
// the same test.
int gReleaseAfter = 0;
void ReleaseOnCall(int call) {
    if (call == gReleaseAfter && gHolder != nullptr) gHolder->Release();
}

// Runs for a holder in this process and for one in another. The holder has only 20 to 23, four
// bytes inside the 16 to 31 that are read, and that overlap is enough to block the whole read.
TEST_P(HeldRangeTest, ReadGivesUpAfterSixtyAttempts) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    LockHolder holder(GetParam(), path, 20, 4);  // overlaps the read's 16..31
    ASSERT_TRUE(holder.Held());
    char buffer[16];
    // Filled with a mark, so that any byte the read should have stored without its lock would
    // show.
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 16, recfile::SeekFrom::Start).IsOk());
    const Moved read = ReadItems(buffer, 16, 1, stream.get(), KeptRange::Yes);
    EXPECT_EQ(read.Items, 0u);
    EXPECT_TRUE(read.Outcome.IsBusy());
    EXPECT_EQ(read.Outcome.Message(), "Unable to read: " + path + ": another program held the lock");
    EXPECT_EQ(Count().Sleeps, 60);
    EXPECT_EQ(Count().Locks, 60);
    EXPECT_EQ(Count().WaitMs, std::vector<unsigned>(60, 1000u)) << "one second apart";
    EXPECT_EQ(std::string(buffer, 16), std::string(16, '#')) << "nothing is read";
    EXPECT_TRUE(Count().ReadSizes.empty());
    // A read that never got its lock leaves the position at 16, so the caller can try again
    // without seeking.
    EXPECT_EQ(recfile::TellShared(stream.get()), 16);
}

TEST_P(HeldRangeTest, WriteGivesUpAfterSixtyAttempts) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    LockHolder holder(GetParam(), path, 16, 16);
    ASSERT_TRUE(holder.Held());
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 16, recfile::SeekFrom::Start).IsOk());
    const Moved written = WriteItems("0123456789ABCDEF", 16, 1, stream.get());
    EXPECT_EQ(written.Items, 0u);
    EXPECT_TRUE(written.Outcome.IsBusy());
    EXPECT_EQ(written.Outcome.Message(), "Unable to write: " + path + ": another program held the lock");
    EXPECT_EQ(Count().Sleeps, 60);
    EXPECT_EQ(ReadBytes(path), Bytes(48)) << "nothing is written";
}

TEST_P(HeldRangeTest, RangeLetGoAfterFiveWaitsIsTakenOnTheSixthAttempt) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    char buffer[16];
    // Stays in place for both blocks. The read and the write share one count of sleeps, while each
    // block has its own holder.
    OnSleep(ReleaseOnCall);
    {
        LockHolder holder(GetParam(), path, 16, 16);
        gHolder = &holder;
        gReleaseAfter = 5;
        ASSERT_TRUE(recfile::SeekShared(stream.get(), 16, recfile::SeekFrom::Start).IsOk());
        EXPECT_EQ(ReadItems(buffer, 16, 1, stream.get()).Items, 1u);
        EXPECT_EQ(Count().Sleeps, 5);
        // Attempts 1 to 5 fail and each is followed by a wait. The holder lets go during the fifth
        // wait, so the sixth attempt gets the lock: 5 sleeps, 6 lock requests.
        EXPECT_EQ(Count().Locks, 6);
        EXPECT_EQ(std::string(buffer, 16), Bytes(48).substr(16, 16));
        gHolder = nullptr;
    }
    {
        LockHolder holder(GetParam(), path, 16, 16);
        gHolder = &holder;
        gReleaseAfter = 5 + 2;  // the waits so far, and two more
        ASSERT_TRUE(recfile::SeekShared(stream.get(), 16, recfile::SeekFrom::Start).IsOk());
        EXPECT_EQ(WriteItems("0123456789ABCDEF", 16, 1, stream.get()).Items, 1u);
        EXPECT_EQ(Count().Sleeps, 7);
        EXPECT_EQ(ReadBytes(path).substr(16, 16), "0123456789ABCDEF");
        gHolder = nullptr;
    }
    OnSleep(nullptr);
    EXPECT_TRUE(RangeIsFree(path, 0, 48));
}

// These operations lock the file from its start to its end, so a holder of the single last byte,
// 47, stops them all, even those that would only touch the first bytes.
TEST_P(HeldRangeTest, WholeFileOperationsGiveUpWithTheirResults) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    LockHolder holder(GetParam(), path, 47, 1);
    ASSERT_TRUE(holder.Held());
    char buffer[16];
    std::strcpy(buffer, "old");
    EXPECT_EQ(Getc(stream.get()), -2);
    EXPECT_TRUE(recfile::LockedPutc('x', stream.get()).IsBusy());
    EXPECT_TRUE(recfile::LockedGets(buffer, 16, stream.get()).IsBusy());
    // LockedGets leaves the caller's buffer alone when it cannot have the lock. LockedReadString
    // further down differs: it empties the buffer and sets the count to 0.
    EXPECT_STREQ(buffer, "old");
    EXPECT_TRUE(recfile::LockedPuts("text", stream.get()).IsBusy());
    EXPECT_TRUE(recfile::LockedPrintf(stream.get(), "%d", 42).IsBusy());
    std::size_t stored = 99;
    const recfile::Status read = recfile::LockedReadString(buffer, 8, stream.get(), &stored);
    EXPECT_EQ(read.Message(), "Unable to read: " + path + ": another program held the lock");
    EXPECT_EQ(stored, 0u);
    EXPECT_STREQ(buffer, "");
    // Six operations, each with its full round of 60 attempts, make 360 waits.
    EXPECT_EQ(Count().Sleeps, 6 * 60);
    EXPECT_EQ(recfile::TellShared(stream.get()), 0);
    EXPECT_EQ(ReadBytes(path), Bytes(48));
}

TEST_P(HeldRangeTest, AppendGivesUpWithTheFileNamed) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    // Locks may lie beyond the end of a file. An append of 5 bytes asks for 48 to 52, bytes that
    // do not exist yet, and meets the holder there.
    LockHolder holder(GetParam(), path, 48, 100);  // past the end, where the text would go
    ASSERT_TRUE(holder.Held());
    std::int64_t offset = 0;
    const recfile::Status appended = recfile::AppendShared(stream.get(), "hello", 5, 1000, &offset);
    EXPECT_TRUE(appended.IsBusy());
    EXPECT_EQ(appended.Message(), "Unable to write: " + path + ": another program held the lock");
    // Waiting in vain is not a system error, so there is no errno to report. Callers tell it from
    // a failure by IsBusy().
    EXPECT_EQ(appended.Error(), 0);
    // An offset of 0 would be a valid place in the file, so a failed append gives -1.
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(Count().Sleeps, 60);
    EXPECT_EQ(ReadBytes(path), Bytes(48));
}

// What the watcher was told, in order.
struct Told {
    // Kept only to compare identities: it shows which stream the wait was for. The order of these
    // fields has to match the braces in Remember, which fill them by position.
    const SharedStream* Stream;
    std::int64_t Offset;
    std::int64_t Length;
    int Attempts;
    recfile::LockWait::Phase State;
};
// Grows through the whole test and is cleared by hand before each part whose calls are counted.
std::vector<Told> gTold;
void Remember(const recfile::LockWait& wait) {
    gTold.push_back({wait.Stream, wait.Offset, wait.Length, wait.Attempts, wait.State});
}

// A watcher hears once after each failed attempt and once more when the waiting ends, with Got or
// GivenUp. A lock that is had at the first attempt is not reported.
TEST_P(HeldRangeTest, WatcherIsToldEveryWaitAndHowItEnded) {
    using Phase = recfile::LockWait::Phase;
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    char buffer[16];
    gTold.clear();
    testsupport::TestShare().Watcher = Remember;
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 16, recfile::SeekFrom::Start).IsOk());
    EXPECT_EQ(ReadItems(buffer, 16, 1, stream.get()).Items, 1u);
    EXPECT_TRUE(gTold.empty()) << "a lock had at once is no wait";

    OnSleep(ReleaseOnCall);
    {
        LockHolder holder(GetParam(), path, 16, 16);
        gHolder = &holder;
        gReleaseAfter = 3;
        ASSERT_TRUE(recfile::SeekShared(stream.get(), 16, recfile::SeekFrom::Start).IsOk());
        EXPECT_EQ(ReadItems(buffer, 16, 1, stream.get()).Items, 1u);
        gHolder = nullptr;
    }
    OnSleep(nullptr);
    // The holder goes during the third wait: three Waiting calls with attempts 1, 2 and 3, then
    // one Got.
    ASSERT_EQ(gTold.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(gTold[i].State, Phase::Waiting);
        EXPECT_EQ(gTold[i].Attempts, i + 1);
    }
    EXPECT_EQ(gTold[3].State, Phase::Got);
    EXPECT_EQ(gTold[3].Attempts, 3) << "the attempts that failed";
    EXPECT_EQ(gTold[3].Stream, stream.get());
    EXPECT_EQ(gTold[3].Offset, 16);
    EXPECT_EQ(gTold[3].Length, 16);

    gTold.clear();
    LockHolder holder(GetParam(), path, 0, 48);
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 0, recfile::SeekFrom::Start).IsOk());
    EXPECT_TRUE(WriteItems("x", 1, 1, stream.get()).Outcome.IsBusy());
    testsupport::TestShare().Watcher = nullptr;
    // 60 Waiting calls and the closing GivenUp, which therefore stands at index 60 and repeats the
    // attempt count of the last wait.
    ASSERT_EQ(gTold.size(), 61u);
    EXPECT_EQ(gTold[59].State, Phase::Waiting);
    EXPECT_EQ(gTold[59].Attempts, 60) << "the 60th attempt is waited after too";
    EXPECT_EQ(gTold[60].State, Phase::GivenUp);
    EXPECT_EQ(gTold[60].Attempts, 60);
    EXPECT_EQ(gTold[60].Length, 1);
}

TEST_P(HeldRangeTest, TheTimeWaitedCountsOnOverEveryTryOfTheSameRange) {
    using Phase = recfile::LockWait::Phase;
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    std::vector<std::int64_t> givenUp;
    // The lambda captures nothing, so it reaches the local vector through this static pointer.
    static std::vector<std::int64_t>* sink;
    sink = &givenUp;
    testsupport::TestShare().Watcher = [](const recfile::LockWait& wait) {
        if (wait.State == Phase::GivenUp) sink->push_back(wait.WaitedMs);
    };
    {
        LockHolder holder(GetParam(), path, 0, 16);
        // A transfer's passes reopen the file: each is a stream of its own.
        for (int pass = 0; pass < 3; ++pass) {
            // A new stream each time shows that the time waited is not stored in the stream. It
            // outlives the stream because the share keeps it, as GivenUp.
            Stream stream = OpenIt();
            EXPECT_TRUE(recfile::LockWithRetry(*stream, 0, 16).IsBusy());
        }
        // Another range starts its own count.
        Stream other = OpenIt();
        // Bytes 0 to 7 lie inside the range given up on before, yet they count as another range,
        // because offset and length both have to be the same.
        EXPECT_TRUE(recfile::LockWithRetry(*other, 0, 8).IsBusy());
    }
    // One round is 60 waits of 1000 ms, or 60000. Three rounds on the same range add up to 180000,
    // and the range of 8 bytes begins again at 60000.
    EXPECT_EQ(givenUp, (std::vector<std::int64_t>{60000, 120000, 180000, 60000}));
    // Had at last: the next wait counts from nothing.
    Stream stream = OpenIt();
    EXPECT_TRUE(recfile::LockWithRetry(*stream, 0, 8).IsOk());
    // LockWithRetry only takes the lock; letting it go is the caller's business. Left in place, it
    // would keep the holder below from getting its own.
    host::UnlockRange(stream->Handle(), 0, 8);
    givenUp.clear();
    {
        LockHolder holder(GetParam(), path, 0, 16);
        EXPECT_TRUE(recfile::LockWithRetry(*stream, 0, 8).IsBusy());
    }
    // Taken away before the function ends, as the watcher writes through sink into a vector that
    // dies with this test.
    testsupport::TestShare().Watcher = nullptr;
    // 60000 and not 120000: getting the lock in between has wiped the time counted for this range.
    EXPECT_EQ(givenUp, (std::vector<std::int64_t>{60000}));
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldRangeTest,
                         ::testing::Values(LockHolder::Kind::SameProcess, LockHolder::Kind::OtherProcess),
                         [](const ::testing::TestParamInfo<LockHolder::Kind>& info) {
                             // gtest wants names of letters, digits and underscores that are
                             // unique within the suite, and these show in a failure which kind of
                             // holder was at work.
                             return std::string(KindName(info.param));
                         });

// --- AppendShared --------------------------------------------------------------

TEST_F(SharedIoTest, AppendWritesAtTheEndUnderALockOfItsBytes) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    // A position of 3 that must not matter: the append finds its place from the length of the file
    // alone.
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 3, recfile::SeekFrom::Start).IsOk());
    std::int64_t offset = 0;
    ASSERT_TRUE(recfile::AppendShared(stream.get(), "hello", 5, 1000, &offset).IsOk());
    EXPECT_EQ(offset, 48);
    ASSERT_TRUE(recfile::AppendShared(stream.get(), "!", 1, 1000, &offset).IsOk());
    EXPECT_EQ(offset, 53);
    EXPECT_EQ(ReadBytes(path), Bytes(48) + "hello!");
    using Range = std::pair<std::int64_t, std::int64_t>;
    // The second append measures the file again and finds the end at 48 + 5 = 53. Each lock covers
    // just the new bytes, not the file before them.
    EXPECT_EQ(Count().LockRanges, (std::vector<Range>{{48, 5}, {53, 1}}));
    EXPECT_EQ(Count().Unlocks, 2);
    EXPECT_TRUE(RangeIsFree(path, 0, 100));
}

// The limit applies to where the text would end, not where it starts: 48 + 5 = 53 passes a limit
// of 53 and fails one of 52. The file is written afresh for each case, as the first one makes it
// longer.
TEST_F(SharedIoTest, AppendPastTheLimitWritesNothing) {
    struct Case {
        std::int64_t Limit;
        bool Written;
    };
    for (const Case& c : {Case{53, true}, Case{52, false}, Case{0, false}}) {
        WriteBytes(path, Bytes(48));
        Stream stream = OpenIt();
        std::int64_t offset = 0;
        const recfile::Status appended = recfile::AppendShared(stream.get(), "hello", 5, c.Limit, &offset);
        EXPECT_EQ(appended.IsOk(), c.Written) << c.Limit;
        if (!c.Written) {
            EXPECT_TRUE(appended.IsFailed()) << c.Limit;
            EXPECT_EQ(appended.Message(),
                      "Unable to write: " + path + ": the file has grown past what its records can point at");
            // The refusal is the layer's own decision, so no errno goes with it.
            EXPECT_EQ(appended.Error(), 0);
        }
        EXPECT_EQ(offset, c.Written ? 48 : -1) << c.Limit;
        EXPECT_EQ(ReadBytes(path), c.Written ? Bytes(48) + "hello" : Bytes(48)) << c.Limit;
    }
}

// The append cannot tell where to write when the length fails, so it stops there. The errno of the
// failed length is handed on along with the append's own message.
TEST_F(SharedIoTest, AppendWithoutAKnownEndWritesNothing) {
    Stream stream = OpenIt();
    gFStatError = EIO;
    host::Calls().FStat = FailingFStat;
    std::int64_t offset = 0;
    const recfile::Status appended = recfile::AppendShared(stream.get(), "hello", 5, 1000, &offset);
    ASSERT_TRUE(appended.IsFailed());
    EXPECT_EQ(appended.Message(), "Unable to write: " + path + ": its end cannot be found");
    EXPECT_EQ(appended.Error(), EIO);
    EXPECT_EQ(offset, -1);
    EXPECT_TRUE(Count().WriteSizes.empty()) << "nothing goes over whatever lies at the old position";

    EXPECT_TRUE(stream->Close().IsOk());
    EXPECT_TRUE(recfile::AppendShared(stream.get(), "hello", 5, 1000, &offset).IsFailed()) << "a closed stream";
    EXPECT_EQ(offset, -1);
}

// Every other operation of the layer takes a null stream for one that cannot
// be used; the append as well. In a child process: a null dereference ends
// the whole test program under the sanitizers.
TEST_F(SharedIoTest, AppendToNoStreamWritesNothing) {
    // In the fast style gtest forks and runs the block directly in the child. The block ends with
    // _Exit, which runs no destructors or exit handlers, so what the child inherited is not torn
    // down twice.
    const testsupport::DeathTestStyle fast("fast");
    EXPECT_EXIT(
        {
            std::int64_t offset = 0;
            const recfile::Status appended = recfile::AppendShared(nullptr, "hello", 5, 1000, &offset);
            std::_Exit(!appended.IsOk() && offset == -1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Fails the write itself, after the length and the limit have passed, so the append gets as far as
// its last step.
ssize_t DiskFull(int, const void*, size_t, off_t) {
    errno = ENOSPC;
    return -1;
}

TEST_F(SharedIoTest, AppendThatCannotWriteFailsWithTheSystemsReason) {
    Stream stream = OpenIt();
    host::Calls().PWrite = DiskFull;
    std::int64_t offset = 0;
    const recfile::Status appended = recfile::AppendShared(stream.get(), "hello", 5, 1000, &offset);
    ASSERT_TRUE(appended.IsFailed());
    EXPECT_EQ(appended.Message(), "Unable to write: " + path);
    EXPECT_EQ(appended.Error(), ENOSPC);
    EXPECT_EQ(appended.Text(), "Unable to write: " + path + ": " + std::strerror(ENOSPC));
    EXPECT_EQ(offset, -1);
}

// Another program appends while this one waits for the lock of the bytes at
// the old end: when the lock comes, the end has moved, and the text must go
// after the other program's, not over it.
LockHolder* gAppender = nullptr;
// Acts during the first wait only. It writes through the holder's own handle and releases
// afterwards; the other way round, the waiting append could take the lock while the end was still
// at 48.
void OtherProgramAppendsAndLetsGo(int call) {
    if (call != 1 || gAppender == nullptr) return;
    ASSERT_EQ(::pwrite(gAppender->Handle(), "NODE!!", 6, 48), 6);
    gAppender->Release();
}

// The append first asks for 48 to 52 and has to wait. Six bytes arrive meanwhile, so the end it
// must use is 54. It has to measure the file again once it has the lock, or "hello" would replace
// most of "NODE!!".
TEST_F(SharedIoTest, AppendAfterWaitingGoesAfterWhatAnotherProgramAppendedMeanwhile) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    LockHolder holder(LockHolder::Kind::SameProcess, path, 48, 6);
    ASSERT_TRUE(holder.Held());
    gAppender = &holder;
    OnSleep(OtherProgramAppendsAndLetsGo);
    std::int64_t offset = 0;
    const recfile::Status appended = recfile::AppendShared(stream.get(), "hello", 5, 1000, &offset);
    OnSleep(nullptr);
    gAppender = nullptr;
    EXPECT_TRUE(appended.IsOk());
    EXPECT_EQ(ReadBytes(path), Bytes(48) + "NODE!!" + "hello") << "the other program's text is kept";
    EXPECT_EQ(offset, 54);
    EXPECT_TRUE(RangeIsFree(path, 0, 100));
}

// --- a locked write is in the file before its unlock -------------------------

int gAskChild = -1;
// The reading end of the pipe on which the child sends back the 16 bytes it saw.
int gAnswer = -1;
std::string gSeenAtUnlock;
// Called when a range is about to be unlocked. It sends one byte as the request and blocks until
// the child's answer is in, so the unlock cannot go ahead before the child has read.
void AskChildToRead() {
    char c = 'r';
    ASSERT_EQ(::write(gAskChild, &c, 1), 1);
    char bytes[16];
    ASSERT_EQ(::read(gAnswer, bytes, 16), 16);
    gSeenAtUnlock.assign(bytes, 16);
}

// The bytes must be visible to another process while the lock still stands. If they were written
// only after the unlock, a program taking the lock next would read the old record. The child takes
// no lock itself, so it can look at that very moment.
TEST_F(SharedIoTest, LockedWriteIsInTheFileBeforeItsUnlock) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    int down[2];
    int up[2];
    ASSERT_EQ(::pipe(down), 0);
    ASSERT_EQ(::pipe(up), 0);
    pid_t child = ::fork();
    // The child first closes the pipe ends it does not use. With its own copy of down[1] open, its
    // read loop would never see the end of the pipe and the child would never exit.
    if (child == 0) {
        // Another process that reads bytes 16..31 of its own open on request.
        ::close(down[1]);
        ::close(up[0]);
        // Its own open in its own process: it sees what has reached the file, and nothing that
        // might still sit in the memory of the writer.
        int fd = ::open(path.c_str(), O_RDONLY);
        char c;
        while (::read(down[0], &c, 1) == 1) {
            // Zeroed for each request, so a short read sends NULs and not the bytes of an earlier
            // answer.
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

    ASSERT_TRUE(recfile::SeekShared(stream.get(), 16, recfile::SeekFrom::Start).IsOk());
    EXPECT_EQ(WriteItems("0123456789ABCDEF", 16, 1, stream.get()).Items, 1u);
    OnUnlock(nullptr);
    EXPECT_EQ(Count().Unlocks, 1);
    EXPECT_EQ(gSeenAtUnlock, "0123456789ABCDEF");

    ::close(down[1]);
    ::close(up[0]);
    // The pipes are closed before this wait for a reason. The child leaves its loop only when the
    // request pipe ends, so waiting first would block both processes for good.
    int status = 0;
    ::waitpid(child, &status, 0);
}

// --- whole-file operations ---------------------------------------------------

TEST_F(SharedIoTest, WholeFileOperationsLockTheFileAsItWas) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    WriteBytes(path, "one\ntwo");
    Stream stream = OpenIt();
    EXPECT_EQ(Getc(stream.get()), 'o');
    EXPECT_EQ(Count().Locks, 1);
    EXPECT_EQ(Count().Unlocks, 1);
    char line[16];
    EXPECT_TRUE(recfile::LockedGets(line, 16, stream.get()).IsOk());
    // The line keeps its newline, and the NUL comes after it, as with fgets.
    EXPECT_STREQ(line, "ne\n");
    EXPECT_TRUE(recfile::LockedGets(line, 3, stream.get()).IsOk());
    // A size of 3 leaves room for two characters and the NUL. The rest of the line stays for the
    // next call, which finds the "o".
    EXPECT_STREQ(line, "tw");
    // Room for the NUL alone gives an empty string and success without moving the position. A size
    // of 0, tried below, cannot even hold that and is a failure.
    EXPECT_TRUE(recfile::LockedGets(line, 1, stream.get()).IsOk());
    EXPECT_STREQ(line, "");
    EXPECT_TRUE(recfile::LockedGets(line, 16, stream.get()).IsOk());
    EXPECT_STREQ(line, "o");
    EXPECT_TRUE(recfile::LockedGets(line, 16, stream.get()).IsAbsent()) << "the end of the file";
    EXPECT_STREQ(line, "o");
    EXPECT_EQ(Getc(stream.get()), -1);
    EXPECT_TRUE(recfile::LockedGets(line, 0, stream.get()).IsFailed());

    // The reads have brought the position to 7, the end of the file, so the writes from here on
    // make it longer.
    EXPECT_TRUE(recfile::LockedPutc('!', stream.get()).IsOk());
    EXPECT_TRUE(recfile::LockedPuts("ab", stream.get()).IsOk());
    EXPECT_TRUE(recfile::LockedPrintf(stream.get(), "<%03d>", 7).IsOk());
    // 7 bytes at the start, then 1, 2 and the 5 of "<007>".
    EXPECT_EQ(recfile::TellShared(stream.get()), 15);
    EXPECT_EQ(ReadBytes(path), "one\ntwo!ab<007>");
    using Range = std::pair<std::int64_t, std::int64_t>;
    // The file held 7 + 1 + 2 = 10 bytes when LockedPrintf began. The 5 bytes it adds lie outside
    // its lock.
    EXPECT_EQ(Count().LockRanges.back(), (Range{0, 10})) << "the file as it was when the call began";
    EXPECT_EQ(Count().Locks, Count().Unlocks);
    EXPECT_EQ(Count().Sleeps, 0);
}

// A lock over the file as it stands would have length 0 here, and to fcntl that means everything
// up to any later end. So none is taken, not even for the write.
TEST_F(SharedIoTest, WholeFileOperationOnAnEmptyFileTakesNoLock) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    WriteBytes(path, "");
    Stream stream = OpenIt();
    EXPECT_EQ(Getc(stream.get()), -1);
    EXPECT_TRUE(recfile::LockedPuts("hello", stream.get()).IsOk());
    EXPECT_EQ(Count().Locks + Count().Unlocks, 0);
    EXPECT_EQ(ReadBytes(path), "hello");
}

TEST_F(SharedIoTest, WholeFileWriteThatFailsSaysSo) {
    Stream stream = OpenIt();
    host::Calls().PWrite = DiskFull;
    for (const recfile::Status& written :
         {recfile::LockedPutc('x', stream.get()), recfile::LockedPuts("text", stream.get()),
          recfile::LockedPrintf(stream.get(), "%d", 42)}) {
        EXPECT_EQ(written.Text(), "Unable to write: " + path + ": " + std::strerror(ENOSPC));
    }
    // All three calls have run by the time the loop looks at the first result. None of them moved
    // the position, so each tried to write at 0.
    EXPECT_EQ(recfile::TellShared(stream.get()), 0);
    EXPECT_EQ(ReadBytes(path), Bytes(48));
}

TEST_F(SharedIoTest, LockedPrintfWritesAnyLength) {
    // Create empties the 48 bytes from the set-up, so the file holds only what is printed.
    Stream stream = OpenIt(OpenMode::Create);
    std::string long_text(5000, 'q');
    EXPECT_TRUE(recfile::LockedPrintf(stream.get(), "%s|", long_text.c_str()).IsOk());
    EXPECT_EQ(ReadBytes(path), long_text + "|");
    EXPECT_EQ(recfile::TellShared(stream.get()), 5001);
}

TEST_F(SharedIoTest, LockedPrintfPastWhatOneTransferCarriesWritesItAll) {
    Stream stream = OpenIt(OpenMode::Create);
    // More than the 65535 that a 16-bit length can hold, so the text must not be cut or wrapped on
    // its way to the file.
    const std::string long_text(70000, 'q');
    EXPECT_TRUE(recfile::LockedPrintf(stream.get(), "%s|", long_text.c_str()).IsOk());
    EXPECT_EQ(ReadBytes(path), long_text + "|");
    EXPECT_EQ(recfile::TellShared(stream.get()), 70001);
}

// --- the journal's guard -------------------------------------------------------

// Records what it is asked and holds (or refuses) every change.
class Guard : public recfile::ChangeJournal {
public:
    using Range = std::pair<std::int64_t, std::int64_t>;
    // The ranges in the order asked, including those that were then refused.
    std::vector<Range> Asked;
    bool Holds = true;
    // Hooks itself into the share for as long as it lives, so a test switches the journal on by
    // declaring one. The destructor unhooks it, as the share would otherwise keep a pointer to an
    // object that is gone.
    Guard() { testsupport::TestShare().Journal = this; }
    ~Guard() override { testsupport::TestShare().Journal = nullptr; }
    recfile::Status BeforeChange(const SharedStream&, std::int64_t offset, std::int64_t length) override {
        Asked.emplace_back(offset, length);
        // The words "not held" do not reach the caller. The write reports its own message, as the
        // next tests show.
        return Holds ? recfile::Status::Ok() : recfile::Status::Failed("not held");
    }
};

TEST_F(SharedIoTest, EveryWriteIsAskedOfTheJournalFirst) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    Guard guard;
    using Range = Guard::Range;
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 4, recfile::SeekFrom::Start).IsOk());
    EXPECT_EQ(WriteItems("wxyz", 2, 2, stream.get()).Items, 2u);
    EXPECT_TRUE(recfile::LockedPutc('!', stream.get()).IsOk());
    EXPECT_TRUE(recfile::LockedPuts("ab", stream.get()).IsOk());
    EXPECT_TRUE(recfile::LockedPrintf(stream.get(), "<%d>", 7).IsOk());
    std::int64_t offset = -1;
    EXPECT_TRUE(recfile::AppendShared(stream.get(), "end", 3, 1000, &offset).IsOk());
    // Each range is the exact place of the write: four bytes at the sought position 4, then 8, 9
    // and 11 as the position moves on, and the append at the old end, 48.
    EXPECT_EQ(guard.Asked, (std::vector<Range>{{4, 4}, {8, 1}, {9, 2}, {11, 3}, {48, 3}}));
    // The first four writes cover 4 + 1 + 2 + 3 = 10 bytes from offset 4, so the old contents go
    // on at 14.
    EXPECT_EQ(ReadBytes(path), Bytes(48).substr(0, 4) + "wxyz!ab<7>" + Bytes(48).substr(14) + "end");
    EXPECT_EQ(Count().Locks, Count().Unlocks);
}

// The journal must have a change before the file does. When it cannot, each kind of write has to
// stop, leave the position where it was and still release the lock it took.
TEST_F(SharedIoTest, AWriteTheJournalCannotHoldIsNotMade) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    Guard guard;
    guard.Holds = false;
    const Moved refused = WriteItems("wxyz", 4, 1, stream.get());
    EXPECT_EQ(refused.Items, 0u);
    EXPECT_EQ(refused.Outcome.Text(), "Unable to write: " + path + ": the journal could not be kept");
    EXPECT_TRUE(recfile::LockedPutc('!', stream.get()).IsFailed());
    EXPECT_TRUE(recfile::LockedPuts("ab", stream.get()).IsFailed());
    EXPECT_TRUE(recfile::LockedPrintf(stream.get(), "<%d>", 7).IsFailed());
    EXPECT_EQ(recfile::TellShared(stream.get()), 0);
    std::int64_t offset = -1;
    const recfile::Status appended = recfile::AppendShared(stream.get(), "end", 3, 1000, &offset);
    EXPECT_TRUE(appended.IsFailed());
    EXPECT_NE(appended.Message().find("the journal could not be kept"), std::string::npos) << appended.Message();
    // One question for each of the five writes: a refusal is not asked again.
    EXPECT_EQ(guard.Asked.size(), 5u);
    EXPECT_EQ(Count().WriteSizes.size(), 0u) << "nothing was written";
    EXPECT_EQ(ReadBytes(path), Bytes(48));
    EXPECT_TRUE(RangeIsFree(path, 0, 100)) << "and no range stays locked";
}

// --- the locking a stream carries ----------------------------------------------

TEST_F(SharedIoTest, AStreamKeepsTheLockingItWasOpenedWith) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream locking = OpenIt();
    // Changes the share after the first stream is open. The choice is copied into a stream when it
    // opens, so this touches only the one opened next.
    testsupport::TestShare().Locks = false;
    Stream plain = OpenIt();
    EXPECT_TRUE(locking->LocksApply());
    EXPECT_FALSE(plain->LocksApply());
    char buffer[8];
    EXPECT_EQ(ReadItems(buffer, 8, 1, plain.get()).Items, 1u);
    EXPECT_EQ(WriteItems("12345678", 8, 1, plain.get()).Items, 1u);
    EXPECT_EQ(Count().Locks + Count().Unlocks, 0) << "a stream opened without locks takes none";
    ASSERT_TRUE(recfile::SeekShared(locking.get(), 16, recfile::SeekFrom::Start).IsOk());
    EXPECT_EQ(ReadItems(buffer, 8, 1, locking.get()).Items, 1u);
    EXPECT_EQ(WriteItems("abcdefgh", 8, 1, locking.get()).Items, 1u);
    EXPECT_EQ(Count().Locks, 2) << "one opened with locks goes on taking them";
    EXPECT_EQ(Count().Unlocks, 2);
    // The plain stream read 0 to 7 and wrote 8 to 15; the locking one read 16 to 23 and wrote 24
    // to 31. Only 16 to 23 in this stretch are still the old bytes.
    EXPECT_EQ(ReadBytes(path).substr(8, 24), "12345678" + Bytes(48).substr(16, 8) + "abcdefgh");
}

// --- transfers past 16 bits, writes at their offset ---------------------------

TEST_F(SharedIoTest, AWriteGoesAtItsOffsetInOneTransferAndLeavesThePositionAlone) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    Stream stream = OpenIt();
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 5, recfile::SeekFrom::Start).IsOk());
    const std::string bytes(100000, 'z');  // more than a 16-bit length can carry
    std::size_t written = 0;
    // The empty braces mean that no lock is held yet, so the write takes its own and releases it.
    ASSERT_TRUE(recfile::LockedWrite(stream.get(), 20, bytes.data(), bytes.size(), {}, &written).IsOk());
    EXPECT_EQ(written, bytes.size());
    EXPECT_EQ(recfile::TellShared(stream.get()), 5) << "the position is the reads' alone";
    EXPECT_EQ(Count().WriteSizes, (std::vector<std::size_t>{100000}));
    EXPECT_EQ(Count().LockRanges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{20, 100000}}));
    EXPECT_EQ(Count().Unlocks, 1);
    EXPECT_EQ(ReadBytes(path), Bytes(48).substr(0, 20) + bytes);

    // Read back in one transfer, and appended in one.
    std::string back(bytes.size(), '\0');
    ASSERT_TRUE(recfile::SeekShared(stream.get(), 20, recfile::SeekFrom::Start).IsOk());
    EXPECT_EQ(ReadItems(back.data(), back.size(), 1, stream.get()).Items, 1u);
    EXPECT_EQ(back, bytes);
    std::int64_t offset = -1;
    ASSERT_TRUE(recfile::AppendShared(stream.get(), bytes.data(), 70000, 1 << 30, &offset).IsOk());
    // The big write began at 20 and ran for 100000 bytes, so the file now ends at 100020.
    EXPECT_EQ(offset, 100020);
    EXPECT_EQ(Count().ReadSizes.back(), 100000u);
    EXPECT_EQ(Count().WriteSizes.back(), 70000u);
    EXPECT_EQ(Count().LockRanges.back(), (std::pair<std::int64_t, std::int64_t>{100020, 70000}));
    EXPECT_EQ(Count().Locks, Count().Unlocks);

    // An offset before the file's start writes nothing and locks nothing.
    const int locks = Count().Locks;
    const recfile::Status before = recfile::LockedWrite(stream.get(), -1, "x", 1);
    EXPECT_TRUE(before.IsFailed());
    EXPECT_EQ(before.Error(), EINVAL);
    EXPECT_EQ(Count().Locks, locks);
    // The two large transfers are the only writes; the one at -1 added none.
    EXPECT_EQ(Count().WriteSizes.size(), 2u);
}

TEST_F(SharedIoTest, AnAppendPastItsLimitIsRefusedWhateverItsLength) {
    Stream stream = OpenIt();
    std::int64_t offset = 0;
    const std::string bytes(16, 'a');
    // The text would end at 48 + 16 = 64. A limit of 63 is one short, 8 is less than the text's
    // own length and -1 is below zero, so the check has to hold when the room left comes out
    // negative.
    for (const std::int64_t limit : {std::int64_t{-1}, std::int64_t{8}, std::int64_t{63}}) {
        EXPECT_TRUE(recfile::AppendShared(stream.get(), bytes.data(), bytes.size(), limit, &offset).IsFailed())
            << limit;
        EXPECT_EQ(offset, -1);
    }
    EXPECT_TRUE(recfile::AppendShared(stream.get(), bytes.data(), bytes.size(), 64, &offset).IsOk());
    EXPECT_EQ(offset, 48);
    EXPECT_EQ(Count().WriteSizes.size(), 1u);
}

// --- one share per BBS ---------------------------------------------------------

std::vector<std::int64_t> gOtherGaveUp;

TEST_F(SharedIoTest, EachShareKeepsItsOwnJournalWatcherAndLocks) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    // Starts with Locks off, unlike the test share, which LocksWorkIn has switched on. Declared
    // before the streams opened on it, because they refer back to it and must go first.
    recfile::Share other;
    other.Watcher = [](const recfile::LockWait& wait) {
        if (wait.State == recfile::LockWait::Phase::GivenUp) gOtherGaveUp.push_back(wait.WaitedMs);
    };
    gOtherGaveUp.clear();
    recfile::OpenedStream opened = recfile::OpenShared(other, path, OpenMode::ReadWrite);
    ASSERT_NE(opened.Stream, nullptr);
    Stream theirs = std::move(opened.Stream);
    Stream mine = OpenIt();
    EXPECT_TRUE(mine->LocksApply());
    EXPECT_FALSE(theirs->LocksApply()) << "the other share found no locks";
    EXPECT_EQ(&theirs->SharedAs(), &other);

    // The journal of one share guards its streams only.
    Guard guard;
    guard.Holds = false;
    // A refusal by the journal has a kind of its own, IsRefused(), though the other tests show
    // that it also counts as failed.
    EXPECT_TRUE(recfile::LockedWrite(mine.get(), 0, "m", 1).IsRefused());
    EXPECT_TRUE(recfile::LockedWrite(theirs.get(), 0, "t", 1).IsOk());
    EXPECT_EQ(guard.Asked.size(), 1u);
    EXPECT_EQ(ReadBytes(path).substr(0, 1), "t");

    // Lock waits are told to the share's own watcher, and what was given up
    // on through one share does not count on in another.
    other.Locks = true;
    opened = recfile::OpenShared(other, path, OpenMode::ReadWrite);
    ASSERT_NE(opened.Stream, nullptr);
    theirs = std::move(opened.Stream);
    LockHolder holder(LockHolder::Kind::OtherProcess, path, 0, 16);
    EXPECT_TRUE(recfile::LockWithRetry(*mine, 0, 16).IsBusy());
    EXPECT_TRUE(gOtherGaveUp.empty()) << "mine has no watcher";
    EXPECT_EQ(testsupport::TestShare().GivenUp.WaitedMs, 60000);
    EXPECT_TRUE(recfile::LockWithRetry(*theirs, 0, 16).IsBusy());
    // The other share has waited only its own 60000 ms. If the count were common to both, the
    // round given up through the first share would have made it 120000.
    EXPECT_EQ(gOtherGaveUp, (std::vector<std::int64_t>{60000}));
}

struct ReadStringCase {
    // A std::string with its length given, so the cases can hold a NUL in the middle.
    std::string Bytes;
    int N;
    std::string Stored;
    std::int64_t Position;  // where the stream stands afterwards
};
// A failure names the case, not its bytes.
void PrintTo(const ReadStringCase& c, std::ostream* os) { *os << "read " << c.N << " of " << c.Bytes.size() << " bytes"; }

class LockedReadStringTest : public SharedIoTest, public ::testing::WithParamInterface<ReadStringCase> {};

// The buffer needs N + 1 bytes, as the closing NUL comes on top of up to N characters. The string
// ends at N characters, at a NUL in the file or at the end of the file, whichever comes first.
TEST_P(LockedReadStringTest, StoresUpToNCharactersOrTheNul) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    const ReadStringCase& c = GetParam();
    WriteBytes(path, c.Bytes);
    Stream stream = OpenIt();
    char buffer[16];
    // With marks all over the buffer, the NUL found at the end of the string can only come from
    // the call.
    std::memset(buffer, '#', sizeof buffer);
    std::size_t stored = 99;
    const recfile::Status read = recfile::LockedReadString(buffer, c.N, stream.get(), &stored);
    // Nothing at all to read is the end of the file; a string asked of no
    // room is empty.
    EXPECT_EQ(read.IsAbsent(), c.Bytes.empty() && c.N >= 1);
    EXPECT_FALSE(read.IsFailed());
    EXPECT_EQ(std::string(buffer), c.Stored);
    EXPECT_EQ(stored, c.Stored.size());
    EXPECT_EQ(buffer[stored], '\0');
    // A NUL that ends the string is read past but not counted: "ab", NUL, "cd" stores 2 characters
    // and leaves the position at 3, on the "c".
    EXPECT_EQ(recfile::TellShared(stream.get()), c.Position);
    EXPECT_EQ(Count().Locks, !c.Bytes.empty() && c.N >= 1 ? 1 : 0) << "the file as it stands, when read at all";
    EXPECT_EQ(Count().Locks, Count().Unlocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, LockedReadStringTest,
                         ::testing::Values(ReadStringCase{"abcdef", 3, "abc", 3},
                                           ReadStringCase{std::string("ab\0cd", 5), 3, "ab", 3},
                                           ReadStringCase{std::string("ab\0cd", 5), 8, "ab", 3},
                                           ReadStringCase{"ab", 5, "ab", 2},   // the file ends first
                                           ReadStringCase{"", 5, "", 0},
                                           ReadStringCase{"abc", 0, "", 0}),
                         // "Read3Of6Bytes": what is asked of what the file holds.
                         [](const ::testing::TestParamInfo<ReadStringCase>& info) {
                             // The two cases with a NUL have the same five bytes and differ only
                             // in N, which keeps names such as "Read3Of5BytesWithANul" unique, as
                             // gtest requires.
                             return "Read" + std::to_string(info.param.N) + "Of" +
                                    std::to_string(info.param.Bytes.size()) + "Bytes" +
                                    (info.param.Bytes.find('\0') != std::string::npos ? "WithANul" : "");
                         });

}  // namespace
}  // namespace recfiletest
