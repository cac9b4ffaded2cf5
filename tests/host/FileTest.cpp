// Host files: open failure classes, positioned transfers, byte-range locks
// between opens and between processes, modification time, moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/File.h"
#include "host/Processes.h"
#include "host/Seam.h"
#include "support/FailingCalls.h"
#include "support/Seams.h"
#include "support/TempTree.h"

namespace {

using testsupport::Exists;
using testsupport::WriteBytes;

// The bytes a transfer moved, or -1 when it failed: what the tests below
// compare.
long long Written(int handle, const void* buffer, std::size_t size, std::int64_t offset) {
    std::size_t written = 0;
    // An Ok result can still carry a short count, so the count itself is returned. Comparing it
    // with the size asked for catches a refusal (-1) and a short write alike.
    const host::Result result = host::WriteAt(handle, buffer, size, offset, &written);
    return result.IsOk() ? static_cast<long long>(written) : -1;
}

// End of file and failure stay apart here: a read past the end gives 0, a read the system refuses
// gives -1.
long long Read(int handle, void* buffer, std::size_t size, std::int64_t offset) {
    const host::ResultOf<std::size_t> read = host::ReadAt(handle, buffer, size, offset);
    return read.IsOk() ? static_cast<long long>(read.Value()) : -1;
}

// What a lock probe answered.
enum class Probed { Free, Held, NoLocks, Error };
// Success is looked at first because the bool has a meaning only then. A file system that keeps no
// locks is told apart from other failures, so a test can name which of the two it expects.
Probed ProbeOf(const host::ResultOf<bool>& held) {
    if (held.IsOk()) return held.Value() ? Probed::Held : Probed::Free;
    return held.Is(host::Result::Kind::NoLocks) ? Probed::NoLocks : Probed::Error;
}

// Gives each test a directory of its own, raw helpers that look at files without going through the
// host layer, and a second process to try locks from.
class FileTest : public ::testing::Test {
protected:
    // The replaced system calls live in a table shared by the whole process. GoogleTest runs
    // TearDown after a failed ASSERT too, so a fake that one test installs cannot reach the next
    // one.
    void TearDown() override { host::ResetSystemCalls(); }

    std::string Path(const std::string& name) const { return dir_.File(name); }

    // Reads with the plain system calls and not through host::, so the content can be checked
    // while a test still has fakes in the seam. A file that cannot be opened gives "<missing>",
    // which differs from the empty string of an empty file.
    static std::string Get(const std::string& path) {
        std::string bytes;
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return "<missing>";
        char buffer[256];
        // Only the bytes that arrived are appended. The 200000-byte file of the move test takes
        // 782 reads of at most 256 bytes, and the 0 of one more read ends the loop.
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
        ::close(fd);
        return bytes;
    }

    // In a child process: opens path and tries to lock the range; exit code
    // 0 for Ok, 1 for Busy, 2 otherwise.
    static int LockInChild(const std::string& path, std::int64_t offset, std::int64_t length) {
        // The child starts with a copy of the parent's memory, so a fake lock call installed
        // before the fork is in force in the child as well.
        pid_t child = ::fork();
        if (child == 0) {
            // Opens the path anew instead of using a descriptor inherited over the fork. An
            // inherited one shares the parent's open file, and an open-file lock does not conflict
            // with itself.
            host::ResultOf<int> opened = host::OpenFile(path, host::OpenMode::ReadWrite);
            // Exit code 3 sets a failed open apart from the answers about the lock. _exit is used
            // throughout so that the child leaves without running the parent's exit handlers or
            // static destructors.
            if (opened.IsFailed()) ::_exit(3);
            const host::Result locked = host::LockRange(opened.Value(), offset, length, host::LockType::Write);
            ::_exit(locked.IsOk() ? 0 : locked.Is(host::Result::Kind::Busy) ? 1 : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal has no exit code. It gives -1, which matches none of the codes
        // the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    testsupport::TempDir dir_{"file"};
    // Must stay below dir_: members are initialised in the order they are declared, and this one
    // reads dir_.
    const std::string root_ = dir_.Path();
};

// The steps share one path and build on each other: the file is first absent, then created with
// six bytes, then opened for reading, and at last emptied by CreateWrite.
TEST_F(FileTest, OpenModesCreateTruncateAndRefuse) {
    std::string path = Path("DATA.DAT");
    // ReadWrite must not create the file. If it did, the Read on the next line would find one and
    // no longer answer NotFound.
    EXPECT_EQ(host::OpenFile(path, host::OpenMode::ReadWrite).GetResult().GetKind(), host::Result::Kind::NotFound);
    EXPECT_EQ(host::OpenFile(path, host::OpenMode::Read).GetResult().GetKind(), host::Result::Kind::NotFound);

    host::ResultOf<int> created = host::OpenFile(path, host::OpenMode::CreateReadWrite);
    ASSERT_EQ(created.GetResult().GetKind(), host::Result::Kind::Ok);
    // With the close-on-exec flag set, a program this process starts by exec does not inherit the
    // descriptor.
    EXPECT_TRUE(::fcntl(created.Value(), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(Written(created.Value(), "abcdef", 6, 0), 6);
    EXPECT_EQ(host::FileSize(created.Value()).ValueOr(-1), 6);
    EXPECT_TRUE(host::CloseFile(created.Value()).IsOk());

    host::ResultOf<int> reading = host::OpenFile(path, host::OpenMode::Read);
    ASSERT_EQ(reading.GetResult().GetKind(), host::Result::Kind::Ok);
    EXPECT_EQ(Written(reading.Value(), "x", 1, 0), -1);  // read only
    EXPECT_TRUE(host::CloseFile(reading.Value()).IsOk());

    host::ResultOf<int> emptied = host::OpenFile(path, host::OpenMode::CreateWrite);
    ASSERT_EQ(emptied.GetResult().GetKind(), host::Result::Kind::Ok);
    // The six bytes written above are gone, so CreateWrite truncates a file that is already there.
    // CloseFile and the reopen in between rule out a size left over from the first handle.
    EXPECT_EQ(host::FileSize(emptied.Value()).ValueOr(-1), 0);
    char byte;
    EXPECT_EQ(Read(emptied.Value(), &byte, 1, 0), -1);  // write only
    EXPECT_TRUE(host::CloseFile(emptied.Value()).IsOk());
}

// Real failures of the file system come first. The errno values that are hard to bring about on
// demand are then injected through the seam.
TEST_F(FileTest, OpenFailuresAreToldApart) {
    // A missing directory and a file used as a directory: not found, at once.
    host::ResultOf<int> missingDirectory =
        host::OpenFile(Path("NODIR/DATA.DAT"), host::OpenMode::CreateReadWrite);
    // The creating mode makes the file but not a directory on the way to it.
    EXPECT_EQ(missingDirectory.GetResult().GetKind(), host::Result::Kind::NotFound);
    EXPECT_EQ(missingDirectory.Error(), ENOENT);
    WriteBytes(Path("FILE"), "x");
    // The system answers ENOTDIR here and ENOENT above. Both fall into the same class, so a caller
    // need not know which part of the path was at fault.
    EXPECT_EQ(host::OpenFile(Path("FILE/DATA.DAT"), host::OpenMode::Read).GetResult().GetKind(),
              host::Result::Kind::NotFound);
    // A directory opened for writing: waiting cannot cure it.
    EXPECT_EQ(host::OpenFile(root_, host::OpenMode::ReadWrite).GetResult().GetKind(),
              host::Result::Kind::Denied);

    struct Case {
        int Error;
        host::Result::Kind Status;
    };
    // The replacement lambda captures nothing, so the errno it is to give reaches it through a
    // static.
    static int injected;
    // Denied stands for a refusal that a later try would meet again, Transient for a shortage or a
    // busy file that may pass. ELOOP is Other here because this open does not ask for links to be
    // refused.
    const Case cases[] = {
        {EACCES, host::Result::Kind::Denied}, {EPERM, host::Result::Kind::Denied},
        {EROFS, host::Result::Kind::Denied},  {ELOOP, host::Result::Kind::Other},
        {EBUSY, host::Result::Kind::Transient},         {EINTR, host::Result::Kind::Transient},
        {EMFILE, host::Result::Kind::Transient},        {ENFILE, host::Result::Kind::Transient},
        {ETXTBSY, host::Result::Kind::Transient},       {EAGAIN, host::Result::Kind::Transient},
        {ENOMEM, host::Result::Kind::Transient},        {ENOTDIR, host::Result::Kind::NotFound},
    };
    // This open never succeeds. An OpenFile that retried by itself until it got through would hang
    // on the transient rows, so it has to hand them back to its caller.
    host::Calls().Open = [](const char*, int, mode_t) -> int {
        errno = injected;
        return -1;
    };
    for (const Case& c : cases) {
        injected = c.Error;
        host::ResultOf<int> result = host::OpenFile(Path("FILE"), host::OpenMode::Read);
        EXPECT_EQ(result.GetResult().GetKind(), c.Status) << std::strerror(c.Error);
        EXPECT_EQ(result.Error(), c.Error);
        // The result keeps the name of the system call beside the errno.
        EXPECT_EQ(result.GetResult().Call(), std::string("open"));
    }
}

TEST_F(FileTest, ModeZeroFileIsPermissionDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "as root: root opens any file; the seam test covers EACCES";
    WriteBytes(Path("LOCKED.DAT"), "x");
    // No fake is installed in this test: the refusal comes from the kernel's own check of the
    // file's mode.
    ASSERT_EQ(::chmod(Path("LOCKED.DAT").c_str(), 0), 0);
    EXPECT_EQ(host::OpenFile(Path("LOCKED.DAT"), host::OpenMode::ReadWrite).GetResult().GetKind(),
              host::Result::Kind::Denied);
}

TEST_F(FileTest, TransfersResumeShortAndInterruptedCalls) {
    WriteBytes(Path("DATA.DAT"), "0123456789");
    host::ResultOf<int> opened = host::OpenFile(Path("DATA.DAT"), host::OpenMode::ReadWrite);
    ASSERT_EQ(opened.GetResult().GetKind(), host::Result::Kind::Ok);

    // Both fakes below count on this one variable, so the pattern of interrupted and served calls
    // runs on across reads and writes.
    static int calls;
    calls = 0;
    // Every other call interrupted, the rest at most 3 bytes.
    host::Calls().PRead = [](int fd, void* buffer, size_t size, off_t offset) -> ssize_t {
        // Odd calls fail with EINTR and even ones move up to 3 bytes. The interrupted call moved
        // nothing, so it has to be repeated at the same offset.
        if (++calls % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        return ::pread(fd, buffer, size < 3 ? size : 3, offset);
    };
    host::Calls().PWrite = [](int fd, const void* buffer, size_t size, off_t offset) -> ssize_t {
        if (++calls % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        return ::pwrite(fd, buffer, size < 3 ? size : 3, offset);
    };
    char buffer[16] = {};
    // Eight bytes from offset 1 arrive as 3, 3 and 2, read at offsets 1, 4 and 7, with an
    // interrupted call before each. A loop that did not move both buffer and offset on would
    // garble the text.
    EXPECT_EQ(Read(opened.Value(), buffer, 8, 1), 8);
    EXPECT_EQ(std::string(buffer, 8), "12345678");
    // Four bytes are left after offset 6 of the ten. They arrive as 3 and 1, and only a pread that
    // gives 0 shows the end, since a short count by itself may be just a short call.
    EXPECT_EQ(Read(opened.Value(), buffer, 16, 6), 4);  // short at the end
    EXPECT_EQ(std::string(buffer, 4), "6789");
    // Offset 20 lies past the end of the ten bytes. That is an empty read and no failure.
    EXPECT_EQ(Read(opened.Value(), buffer, 4, 20), 0);
    // Overwrites the last two bytes and extends the file by six, in pieces of 3, 3 and 2.
    EXPECT_EQ(Written(opened.Value(), "abcdefgh", 8, 8), 8);
    EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());
    // Bytes 0 to 7 stand as they were, and the eight new ones follow from offset 8, which makes 16
    // in all.
    EXPECT_EQ(Get(Path("DATA.DAT")), "01234567abcdefgh");
}

TEST_F(FileTest, WriteFailureIsReported) {
    WriteBytes(Path("DATA.DAT"), "");
    host::ResultOf<int> opened = host::OpenFile(Path("DATA.DAT"), host::OpenMode::ReadWrite);
    ASSERT_EQ(opened.GetResult().GetKind(), host::Result::Kind::Ok);
    host::Calls().PWrite = [](int, const void*, size_t, off_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    // Starts at a count that three bytes cannot give, so the 0 checked below shows that WriteAt
    // sets the count on a failure too.
    std::size_t written = 99;
    const host::Result result = host::WriteAt(opened.Value(), "abc", 3, 0, &written);
    EXPECT_EQ(result.Error(), ENOSPC);
    EXPECT_EQ(result.Call(), std::string("pwrite"));
    EXPECT_EQ(written, 0u);

    // The bytes that went before a refusal are told with it.
    static int calls;
    // The static keeps its value when the test is repeated in one process, so it is set back
    // before use.
    calls = 0;
    // Takes two bytes on the first call whatever the size asked for, then refuses. Of "abcdef"
    // only "ab" gets through, and WriteAt must report the refusal and the 2 together.
    host::Calls().PWrite = [](int fd, const void* buffer, size_t, off_t offset) -> ssize_t {
        if (++calls > 1) {
            errno = EFBIG;
            return -1;
        }
        return ::pwrite(fd, buffer, 2, offset);
    };
    const host::Result cut = host::WriteAt(opened.Value(), "abcdef", 6, 0, &written);
    EXPECT_EQ(cut.Error(), EFBIG);
    EXPECT_EQ(written, 2u);
    // A system that takes no more and says nothing: the short count tells it.
    host::Calls().PWrite = [](int, const void*, size_t, off_t) -> ssize_t { return 0; };
    // A loop that went on until all three bytes were taken would never end here. The result is Ok,
    // so a caller who needs the whole buffer written must compare the count with the size.
    EXPECT_TRUE(host::WriteAt(opened.Value(), "abc", 3, 0, &written).IsOk());
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());
}

// The two descriptors come from separate opens, and each open owns its locks. Classic POSIX locks
// belong to the process, and the second open would not meet a conflict with them.
TEST_F(FileTest, TwoOpensInOneProcessConflict) {
    WriteBytes(Path("USERS.DAT"), std::string(100, 'u'));
    host::ResultOf<int> first = host::OpenFile(Path("USERS.DAT"), host::OpenMode::ReadWrite);
    host::ResultOf<int> second = host::OpenFile(Path("USERS.DAT"), host::OpenMode::ReadWrite);
    ASSERT_EQ(first.GetResult().GetKind(), host::Result::Kind::Ok);
    ASSERT_EQ(second.GetResult().GetKind(), host::Result::Kind::Ok);

    // Offset 10 and length 10 cover bytes 10 to 19. The tries below overlap them at 15 to 19,
    // overlap them at byte 10 alone, and start at byte 20, just past the end.
    ASSERT_EQ(host::LockRange(first.Value(), 10, 10, host::LockType::Write).GetKind(), host::Result::Kind::Ok);
    EXPECT_EQ(host::LockRange(second.Value(), 15, 10, host::LockType::Write).GetKind(), host::Result::Kind::Busy);
    EXPECT_EQ(host::LockRange(second.Value(), 0, 11, host::LockType::Write).GetKind(), host::Result::Kind::Busy);
    EXPECT_EQ(host::LockRange(second.Value(), 20, 5, host::LockType::Write).GetKind(), host::Result::Kind::Ok);  // touching only

    // The owner's own transfers inside its range go through.
    EXPECT_EQ(Written(first.Value(), "LOCKED", 6, 12), 6);
    char buffer[6];
    // The locks are advisory and are asked for separately from the transfers, so holding one does
    // not get in the way of the holder's own reads and writes.
    EXPECT_EQ(Read(first.Value(), buffer, 6, 12), 6);
    EXPECT_EQ(std::string(buffer, 6), "LOCKED");

    host::UnlockRange(first.Value(), 10, 10);
    // The roles are now swapped: the second open holds bytes 10 to 19, and the first is refused
    // even a single byte of them.
    EXPECT_EQ(host::LockRange(second.Value(), 10, 10, host::LockType::Write).GetKind(), host::Result::Kind::Ok);
    EXPECT_EQ(host::LockRange(first.Value(), 10, 1, host::LockType::Write).GetKind(), host::Result::Kind::Busy);
    // The second open holds bytes 10 to 24 from two requests, and both must go. Either one left
    // behind would make the whole-file lock below Busy.
    host::UnlockRange(second.Value(), 10, 10);
    host::UnlockRange(second.Value(), 20, 5);
    EXPECT_EQ(host::LockRange(first.Value(), 0, 100, host::LockType::Write).GetKind(), host::Result::Kind::Ok);
    EXPECT_TRUE(host::CloseFile(first.Value()).IsOk());
    EXPECT_TRUE(host::CloseFile(second.Value()).IsOk());
}

TEST_F(FileTest, LocksConflictBetweenProcesses) {
    WriteBytes(Path("USERS.DAT"), std::string(100, 'u'));
    host::ResultOf<int> opened = host::OpenFile(Path("USERS.DAT"), host::OpenMode::ReadWrite);
    ASSERT_EQ(opened.GetResult().GetKind(), host::Result::Kind::Ok);
    // Covers bytes 40 to 59. In the children below byte 50 is refused, while 60 to 99 only touches
    // the range and is granted.
    ASSERT_EQ(host::LockRange(opened.Value(), 40, 20, host::LockType::Write).GetKind(), host::Result::Kind::Ok);

    EXPECT_EQ(LockInChild(Path("USERS.DAT"), 50, 1), 1);
    // The child's lock goes when the child exits, so it cannot disturb the steps that follow.
    EXPECT_EQ(LockInChild(Path("USERS.DAT"), 60, 40), 0);

    // Closing another descriptor of the file keeps the lock (classic locks
    // would be dropped here).
    host::ResultOf<int> other = host::OpenFile(Path("USERS.DAT"), host::OpenMode::Read);
    ASSERT_EQ(other.GetResult().GetKind(), host::Result::Kind::Ok);
    EXPECT_TRUE(host::CloseFile(other.Value()).IsOk());
    // Asks for exactly the parent's range. An answer of 0 here would mean that the close above
    // took the parent's lock with it.
    EXPECT_EQ(LockInChild(Path("USERS.DAT"), 40, 20), 1);

    host::UnlockRange(opened.Value(), 40, 20);
    EXPECT_EQ(LockInChild(Path("USERS.DAT"), 40, 20), 0);
    EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());
}

TEST_F(FileTest, ClosingTheHandleReleasesItsLocks) {
    WriteBytes(Path("USERS.DAT"), std::string(10, 'u'));
    host::ResultOf<int> opened = host::OpenFile(Path("USERS.DAT"), host::OpenMode::ReadWrite);
    ASSERT_EQ(host::LockRange(opened.Value(), 0, 10, host::LockType::Write).GetKind(), host::Result::Kind::Ok);
    // No UnlockRange comes before this: the close alone has to free bytes 0 to 9.
    EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());
    EXPECT_EQ(LockInChild(Path("USERS.DAT"), 0, 10), 0);
}

TEST_F(FileTest, LockTypeIsTheOneAskedFor) {
    WriteBytes(Path("USERS.DAT"), std::string(10, 'u'));
    struct Case {
        host::OpenMode Mode;
        host::LockType Type;
        host::Result::Kind Status;
        // The l_type that must be seen at the fcntl seam, which is checked apart from what the
        // lock call answers.
        short Sent;
    };
    const Case cases[] = {
        {host::OpenMode::Read, host::LockType::Read, host::Result::Kind::Ok, F_RDLCK},
        {host::OpenMode::ReadWrite, host::LockType::Read, host::Result::Kind::Ok, F_RDLCK},
        {host::OpenMode::ReadWrite, host::LockType::Write, host::Result::Kind::Ok, F_WRLCK},
        // POSIX refuses a write lock on a descriptor opened for reading: the
        // type is the caller's to choose, nothing here mends it.
        {host::OpenMode::Read, host::LockType::Write, host::Result::Kind::Other, F_WRLCK},
    };
    static std::vector<short> sent;
    // Records the type and then asks the real system, so the refusal of a write lock on a
    // read-only descriptor is the kernel's own.
    host::Calls().FcntlLock = [](int fd, int command, struct flock* lock) -> int {
        sent.push_back(lock->l_type);
        return ::fcntl(fd, command, lock);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Mode) * 10 + static_cast<int>(c.Type));
        host::ResultOf<int> opened = host::OpenFile(Path("USERS.DAT"), c.Mode);
        ASSERT_EQ(opened.GetResult().GetKind(), host::Result::Kind::Ok);
        // Cleared after the open, so what is recorded belongs to the LockRange call alone.
        sent.clear();
        EXPECT_EQ(host::LockRange(opened.Value(), 2, 3, c.Type).GetKind(), c.Status);
        // Without this the loop below would pass with nothing recorded. The loop looks at every
        // request, so a repeat of the request with another command must carry the same type.
        ASSERT_FALSE(sent.empty());
        for (short type : sent) EXPECT_EQ(type, c.Sent);
        EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());
    }
}

TEST_F(FileTest, ReadLocksShareTheRangeAndKeepWritersOut) {
    WriteBytes(Path("USERS.DAT"), std::string(20, 'u'));
    host::ResultOf<int> first = host::OpenFile(Path("USERS.DAT"), host::OpenMode::Read);
    host::ResultOf<int> second = host::OpenFile(Path("USERS.DAT"), host::OpenMode::Read);
    host::ResultOf<int> writer = host::OpenFile(Path("USERS.DAT"), host::OpenMode::ReadWrite);
    ASSERT_EQ(first.GetResult().GetKind(), host::Result::Kind::Ok);
    ASSERT_EQ(second.GetResult().GetKind(), host::Result::Kind::Ok);
    ASSERT_EQ(writer.GetResult().GetKind(), host::Result::Kind::Ok);

    // The two read locks cover bytes 0 to 9 and 5 to 14 and may overlap at 5 to 9. Byte 8, which
    // the writer wants, lies in both.
    ASSERT_EQ(host::LockRange(first.Value(), 0, 10, host::LockType::Read).GetKind(), host::Result::Kind::Ok);
    EXPECT_EQ(host::LockRange(second.Value(), 5, 10, host::LockType::Read).GetKind(), host::Result::Kind::Ok);
    EXPECT_EQ(host::LockRange(writer.Value(), 8, 1, host::LockType::Write).GetKind(), host::Result::Kind::Busy);
    // The child asks for a write lock on byte 0, which just the first reader holds, so one reader
    // is enough to keep a writer of another process out.
    EXPECT_EQ(LockInChild(Path("USERS.DAT"), 0, 1), 1);

    host::UnlockRange(first.Value(), 0, 10);
    // Both readers have to let go before the writer can have byte 8.
    host::UnlockRange(second.Value(), 5, 10);
    ASSERT_EQ(host::LockRange(writer.Value(), 8, 1, host::LockType::Write).GetKind(), host::Result::Kind::Ok);
    // Exclusion works the other way as well: one byte held for writing refuses a read lock on the
    // ten bytes around it.
    EXPECT_EQ(host::LockRange(first.Value(), 0, 10, host::LockType::Read).GetKind(), host::Result::Kind::Busy);
    EXPECT_TRUE(host::CloseFile(first.Value()).IsOk());
    EXPECT_TRUE(host::CloseFile(second.Value()).IsOk());
    EXPECT_TRUE(host::CloseFile(writer.Value()).IsOk());
}

TEST_F(FileTest, SameFileUnderAnyNameButNotWhenTheNameCannotBeLookedAt) {
    WriteBytes(Path("USERS.DAT"), "u");
    WriteBytes(Path("OTHER.DAT"), "o");
    // A hard link is a second name for the same file, so a comparison of path texts would give the
    // wrong answer for SECOND.DAT.
    ASSERT_EQ(::link(Path("USERS.DAT").c_str(), Path("SECOND.DAT").c_str()), 0);
    host::ResultOf<int> opened = host::OpenFile(Path("USERS.DAT"), host::OpenMode::Read);
    ASSERT_EQ(opened.GetResult().GetKind(), host::Result::Kind::Ok);
    EXPECT_TRUE(host::IsSameFile(opened.Value(), Path("USERS.DAT")));
    EXPECT_TRUE(host::IsSameFile(opened.Value(), Path("SECOND.DAT")));
    EXPECT_FALSE(host::IsSameFile(opened.Value(), Path("OTHER.DAT")));
    EXPECT_FALSE(host::IsSameFile(opened.Value(), Path("MISSING.DAT")));

    // With Stat refused, even the file's own name gives false. A false from IsSameFile therefore
    // also covers a name that could not be looked at, and is no proof that the files differ.
    host::Calls().Stat = [](const char*, struct stat*) -> int {
        errno = EACCES;
        return -1;
    };
    EXPECT_FALSE(host::IsSameFile(opened.Value(), Path("USERS.DAT")));
    EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());
}

namespace lockfake {
// Shared by the tests that use this fake or record into the list themselves. A test that compares
// the list has to clear it first.
std::vector<int> commands;
// Plays a system without open-file locks: it refuses those commands with EINVAL and hands the
// classic ones to the kernel, so the locks taken through it are real.
int Fcntl(int fd, int command, struct flock* lock) {
    // Recorded before the answer is chosen, so a refused request is in the list as well.
    commands.push_back(command);
#ifdef F_OFD_SETLK
    if (command == F_OFD_SETLK || command == F_OFD_GETLK) {
        errno = EINVAL;
        return -1;
    }
#endif
    return ::fcntl(fd, command, lock);
}
}  // namespace lockfake

TEST_F(FileTest, ClassicLocksServeWhereOpenFileLocksAreMissing) {
    WriteBytes(Path("USERS.DAT"), std::string(10, 'u'));
    host::ResultOf<int> opened = host::OpenFile(Path("USERS.DAT"), host::OpenMode::ReadWrite);
    ASSERT_EQ(opened.GetResult().GetKind(), host::Result::Kind::Ok);
    lockfake::commands.clear();
    host::Calls().FcntlLock = lockfake::Fcntl;

    // The first request is refused as F_OFD_SETLK and repeated as F_SETLK. The unlock and the
    // probe then go straight to the classic commands, which makes the four entries expected below.
    EXPECT_EQ(host::LockRange(opened.Value(), 0, 5, host::LockType::Write).GetKind(), host::Result::Kind::Ok);
    host::UnlockRange(opened.Value(), 0, 5);
    // Probed through a file this process never locked: one it did is not
    // opened by the probe (below).
    ASSERT_EQ(::mkdir(Path("DATA").c_str(), 0755), 0);
    WriteBytes(Path("DATA/SYSDAT1.DAT"), "s");
    EXPECT_TRUE(host::LocksWork(Path("DATA")));
    ASSERT_FALSE(lockfake::commands.empty());
    // The probe ends with a question about a lock and does not take one.
    EXPECT_EQ(lockfake::commands.back(), F_GETLK);
#ifdef F_OFD_SETLK
    // The system was asked for open-file locks once, then classic ones only.
    const std::vector<int> expected = {F_OFD_SETLK, F_SETLK, F_SETLK, F_GETLK};
    EXPECT_EQ(lockfake::commands, expected);
#endif
    EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());
}

// Under classic locks, a close of any descriptor of a file drops every lock
// the process holds on it. The lock-support probe of a directory opens and
// closes a file it holds; where that is a file this process has locked (an
// undo's NATLIX.LCK, in a tree whose data directory is the start directory),
// the probe answers without opening it, and the lock stays.
TEST_F(FileTest, TheLockProbeNeverDropsAClassicLockOfThisProcess) {
    // The file is empty, yet byte 0 can be locked: a lock range may lie beyond the end of a file.
    WriteBytes(Path("NATLIX.LCK"), "");
    host::ResultOf<int> opened = host::OpenFile(Path("NATLIX.LCK"), host::OpenMode::ReadWrite);
    ASSERT_TRUE(opened.IsOk());
    host::Calls().FcntlLock = lockfake::Fcntl;
    ASSERT_TRUE(host::LockRange(opened.Value(), 0, 1, host::LockType::Write).IsOk());
    // Shows that the lock is in force before any probe runs. Without it, a later answer of 1 could
    // not be laid to the probes having kept it.
    ASSERT_EQ(LockInChild(Path("NATLIX.LCK"), 0, 1), 1);

    // The directory's only file, and the file itself.
    EXPECT_TRUE(host::LocksWork(root_));
    EXPECT_EQ(LockInChild(Path("NATLIX.LCK"), 0, 1), 1) << "the probe of the directory dropped the lock";
    EXPECT_TRUE(host::LocksWork(Path("NATLIX.LCK")));
    EXPECT_EQ(LockInChild(Path("NATLIX.LCK"), 0, 1), 1) << "the probe of the file dropped the lock";

    // A file of the directory that holds no lock of ours is probed as ever.
    WriteBytes(Path("OTHER.DAT"), "o");
    // This file can be opened and closed freely, because classic locks are kept per file and the
    // one on NATLIX.LCK is not touched by it.
    EXPECT_TRUE(host::LocksWork(Path("OTHER.DAT")));
    EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());
}

// The probe of another open's lock goes through the same request, so it
// too asks classic locks only once the system has refused open-file ones;
// a classic lock that the system refuses too is an error, not a loop; and
// the seam's reset tries open-file locks first again.
TEST_F(FileTest, TheFallbackToClassicLocksHoldsForEveryRequest) {
    WriteBytes(Path("USERS.DAT"), std::string(10, 'u'));
    host::ResultOf<int> opened = host::OpenFile(Path("USERS.DAT"), host::OpenMode::ReadWrite);
    ASSERT_EQ(opened.GetResult().GetKind(), host::Result::Kind::Ok);
    lockfake::commands.clear();
    host::Calls().FcntlLock = lockfake::Fcntl;
    // This probe is the first lock request through the fake, so it is the one that meets the
    // refusal and finds the classic command.
    EXPECT_EQ(ProbeOf(host::ProbeLock(Path("USERS.DAT"), 0, 5)), Probed::Free);
    EXPECT_EQ(host::LockRange(opened.Value(), 0, 5, host::LockType::Write).GetKind(), host::Result::Kind::Ok);
    // The range is locked at this moment, but by this same process, and a classic F_GETLK reports
    // only the locks of others.
    EXPECT_EQ(ProbeOf(host::ProbeLock(Path("USERS.DAT"), 0, 5)), Probed::Free) << "no lock of another open";
    host::UnlockRange(opened.Value(), 0, 5);
#ifdef F_OFD_SETLK
    // In order: the first probe refused and repeated, the lock, the second probe, the unlock. The
    // open-file command appears just once, so the refusal is remembered from one kind of request
    // to the next.
    EXPECT_EQ(lockfake::commands, (std::vector<int>{F_OFD_GETLK, F_GETLK, F_SETLK, F_GETLK, F_SETLK}));
#endif

    // Besides putting the real calls back, the reset forgets the refusal seen above. Otherwise the
    // list below would start with F_SETLK.
    host::ResetSystemCalls();
    lockfake::commands.clear();
    static int answered;
    answered = 0;
    // Refuses open-file and classic commands alike, so there is nothing left to fall back on.
    host::Calls().FcntlLock = [](int, int command, struct flock*) -> int {
        lockfake::commands.push_back(command);
        ++answered;
        errno = EINVAL;
        return -1;
    };
    EXPECT_EQ(host::LockRange(opened.Value(), 0, 5, host::LockType::Write).GetKind(), host::Result::Kind::Other);
#ifdef F_OFD_SETLK
    // One try of each kind and no more: the EINVAL of the classic command is final and comes out
    // as Other.
    EXPECT_EQ(lockfake::commands, (std::vector<int>{F_OFD_SETLK, F_SETLK}));
#else
    // Without the open-file commands there is no first kind to fall back from, so a single request
    // is made.
    EXPECT_EQ(answered, 1);
#endif

    host::ResetSystemCalls();
    lockfake::commands.clear();
    // Records and passes on, so that the kernel decides whether open-file locks exist.
    host::Calls().FcntlLock = [](int fd, int command, struct flock* lock) -> int {
        lockfake::commands.push_back(command);
        return ::fcntl(fd, command, lock);
    };
    EXPECT_EQ(host::LockRange(opened.Value(), 0, 5, host::LockType::Write).GetKind(), host::Result::Kind::Ok);
#ifdef F_OFD_SETLK
    EXPECT_EQ(lockfake::commands, std::vector<int>{F_OFD_SETLK}) << "open-file locks first again after the reset";
#endif
    EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());
}

TEST_F(FileTest, LockFailuresAreClassified) {
    WriteBytes(Path("USERS.DAT"), std::string(10, 'u'));
    host::ResultOf<int> opened = host::OpenFile(Path("USERS.DAT"), host::OpenMode::ReadWrite);
    ASSERT_EQ(opened.GetResult().GetKind(), host::Result::Kind::Ok);
    static int injected;
    host::Calls().FcntlLock = [](int, int, struct flock*) -> int {
        errno = injected;
        return -1;
    };
    // ENOLCK means that the system cannot provide locks at all, which no waiting for another
    // holder would change. LocksWork answers false for the same reason.
    injected = ENOLCK;
    EXPECT_EQ(host::LockRange(opened.Value(), 0, 5, host::LockType::Write).GetKind(), host::Result::Kind::NoLocks);
    EXPECT_FALSE(host::LocksWork(Path("USERS.DAT")));
    // POSIX lets fcntl report a range held by another with either EACCES or EAGAIN, so both mean
    // Busy. The same EACCES from an open is Denied.
    injected = EACCES;
    EXPECT_EQ(host::LockRange(opened.Value(), 0, 5, host::LockType::Write).GetKind(), host::Result::Kind::Busy);
    injected = EAGAIN;
    EXPECT_EQ(host::LockRange(opened.Value(), 0, 5, host::LockType::Write).GetKind(), host::Result::Kind::Busy);
    injected = EBADF;
    EXPECT_EQ(host::LockRange(opened.Value(), 0, 5, host::LockType::Write).GetKind(), host::Result::Kind::Other);
    // The fake has to go first, so that the kernel itself refuses the descriptor -1 below.
    host::ResetSystemCalls();
    EXPECT_EQ(host::LockRange(-1, 0, 5, host::LockType::Write).GetKind(), host::Result::Kind::Other);
    EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());
}

TEST_F(FileTest, LockProbeOnFilesAndDirectories) {
    WriteBytes(Path("SYSDAT1.DAT"), "abc");
    struct stat before;
    ASSERT_EQ(::stat(Path("SYSDAT1.DAT").c_str(), &before), 0);
    EXPECT_TRUE(host::LocksWork(root_));
    EXPECT_TRUE(host::LocksWork(Path("SYSDAT1.DAT")));
    EXPECT_FALSE(host::LocksWork(Path("MISSING")));
    struct stat after;
    ASSERT_EQ(::stat(Path("SYSDAT1.DAT").c_str(), &after), 0);
    // The probe must leave the file as it found it. A write, even of the same bytes, would move
    // the modification time on.
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // The probe holds nothing afterwards.
    EXPECT_EQ(LockInChild(Path("SYSDAT1.DAT"), 0, 3), 0);
}

namespace nfsfake {
// A network file system as its client answers: a directory's locks are
// tested locally, a file's by a server that keeps no locks.
int Fcntl(int fd, int command, struct flock* lock) {
    // Looks at what the descriptor is, not at its name: a regular file gets ENOLCK, while a
    // directory goes on to the real call.
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        errno = ENOLCK;
        return -1;
    }
    return ::fcntl(fd, command, lock);
}
}  // namespace nfsfake

TEST_F(FileTest, LockProbeOfADirectoryAsksAFileItHolds) {
    host::Calls().FcntlLock = nfsfake::Fcntl;
    EXPECT_TRUE(host::LocksWork(root_)) << "an empty directory answers for itself";
    // The subdirectory is there to be passed over. If the probe took it for its file, the fake
    // would let the request through and the answer would be true.
    ASSERT_EQ(::mkdir(Path("MWORK").c_str(), 0755), 0);
    WriteBytes(Path("SYSDAT1.DAT"), "abc");
    // With a regular file present that file is asked, and its ENOLCK decides for the whole
    // directory.
    EXPECT_FALSE(host::LocksWork(root_));
}

TEST_F(FileTest, LockProbeThatCannotListTheDirectoryAsksTheDirectory) {
    WriteBytes(Path("SYSDAT1.DAT"), "abc");
    host::Calls().FcntlLock = nfsfake::Fcntl;
    // Fixes the answer of a directory that can be listed. Each true in the loop below can then
    // come only from asking the directory itself.
    ASSERT_FALSE(host::LocksWork(root_)) << "the file it holds answers";

    struct Case {
        const char* Name;
        // Installs the one fault of the row, on top of the lock fake.
        void (*Break)();
    };
    const Case cases[] = {
        {"opendir", [] { testsupport::FailOpenDir(EACCES); }},
        {"readdir", [] { testsupport::FailReadDir(EIO); }},
        {"lstat", [] {
             // The names can be listed here, but none can be shown to be a regular file, so none
             // is chosen to be asked.
             host::Calls().LStat = [](const char*, struct stat*) -> int {
                 errno = EACCES;
                 return -1;
             };
         }},
    };
    for (const Case& c : cases) {
        // The reset clears the fault of the row before, and the lock fake with it, so the lock
        // fake has to be installed again before the next fault.
        host::ResetSystemCalls();
        host::Calls().FcntlLock = nfsfake::Fcntl;
        c.Break();
        EXPECT_TRUE(host::LocksWork(root_)) << c.Name;
    }
}

TEST_F(FileTest, ModificationTimeRoundTrips) {
    WriteBytes(Path("BULLETIN.ANS"), "x");
    host::ResultOf<int> opened = host::OpenFile(Path("BULLETIN.ANS"), host::OpenMode::ReadWrite);
    ASSERT_EQ(opened.GetResult().GetKind(), host::Result::Kind::Ok);
    // The nanoseconds are not zero, so a time cut to whole seconds on the way in or out would
    // show.
    struct timespec stamp = {848059200, 123456789};  // 15 Nov 1996
    ASSERT_TRUE(host::SetModificationTime(opened.Value(), stamp).IsOk());
    const host::ResultOf<struct timespec> read = host::GetModificationTime(opened.Value());
    ASSERT_TRUE(read.IsOk());
    EXPECT_EQ(read.Value().tv_sec, stamp.tv_sec);
    EXPECT_EQ(read.Value().tv_nsec, stamp.tv_nsec);
    EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());
    // A failed look gives the errno and the name of the call, not a made-up time.
    const host::ResultOf<struct timespec> none = host::GetModificationTime(-1);
    EXPECT_EQ(none.Error(), EBADF);
    EXPECT_EQ(none.GetResult().Call(), std::string("fstat"));
    EXPECT_EQ(host::SetModificationTime(-1, stamp).Error(), EBADF);
}

TEST_F(FileTest, MoveReplacesTheTarget) {
    WriteBytes(Path("NEW.ANS"), "new bulletin");
    // Longer than the new text, so a move that wrote over the old file without shortening it would
    // leave a tail behind.
    WriteBytes(Path("OLD.ANS"), "old bulletin, longer");
    EXPECT_TRUE(host::MoveFile(Path("NEW.ANS"), Path("OLD.ANS")).IsOk());
    EXPECT_EQ(Get(Path("OLD.ANS")), "new bulletin");
    EXPECT_FALSE(Exists(Path("NEW.ANS")));

    // The first move took the source away, so this one fails with ENOENT. The target must survive
    // such a failure unchanged.
    const host::Result moved = host::MoveFile(Path("NEW.ANS"), Path("OLD.ANS"));
    EXPECT_EQ(moved.Reason(), std::strerror(ENOENT));
    // Text is the call's name, a colon and a space, then the reason. Reason is the last part
    // alone.
    EXPECT_EQ(moved.Text(), std::string("rename: ") + std::strerror(ENOENT));
    EXPECT_EQ(Get(Path("OLD.ANS")), "new bulletin");
}

namespace movefake {
// NEW.ANS to OLD.ANS is refused with EXDEV, which sends MoveFile into copying. The rename from
// OLD.ANS.natalix-move to OLD.ANS carries the mark in its source name and is let through.
int Rename(const char* from, const char* to) {
    // The move itself crosses file systems; the copy's own rename is local.
    if (std::string(from).find(".natalix-move") == std::string::npos) {
        errno = EXDEV;
        return -1;
    }
    return ::rename(from, to);
}
}  // namespace movefake

TEST_F(FileTest, MoveAcrossFileSystemsCopiesKeepingTheTime) {
    std::string big(200000, '\0');
    // As 7 is odd, each full run of 256 bytes holds every byte value once, zero among them. A copy
    // that handled the content as text would not come out equal.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    WriteBytes(Path("NEW.ANS"), big);
    WriteBytes(Path("OLD.ANS"), "old");
    // The first entry is the access time, which UTIME_OMIT leaves alone. The second sets the
    // modification time, with 500 nanoseconds so that a loss of the fraction is seen.
    struct timespec times[2] = {{0, UTIME_OMIT}, {848059200, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("NEW.ANS").c_str(), times, 0), 0);

    host::Calls().Rename = movefake::Rename;
    EXPECT_TRUE(host::MoveFile(Path("NEW.ANS"), Path("OLD.ANS")).IsOk());
    EXPECT_EQ(Get(Path("OLD.ANS")), big);
    EXPECT_FALSE(Exists(Path("NEW.ANS")));
    // The copy is made under this name beside the target, and the rename that puts it in place
    // also takes the name away.
    EXPECT_FALSE(Exists(Path("OLD.ANS.natalix-move")));
    struct stat status;
    ASSERT_EQ(::stat(Path("OLD.ANS").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 848059200);
    EXPECT_EQ(status.st_mtim.tv_nsec, 500);
}

TEST_F(FileTest, FailedCopyLeavesBothFilesAsTheyWere) {
    WriteBytes(Path("NEW.ANS"), "new bulletin");
    WriteBytes(Path("OLD.ANS"), "old");
    host::Calls().Rename = movefake::Rename;
    // The rename fake forces the copy, and the copy's first write then fails. The target is
    // untouched at that point because the bytes go to the side file.
    host::Calls().PWrite = [](int, const void*, size_t, off_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    const host::Result moved = host::MoveFile(Path("NEW.ANS"), Path("OLD.ANS"));
    EXPECT_EQ(moved.Reason(), std::strerror(ENOSPC));
    // The failure told is the one that stopped the copy, not the EXDEV that led to it.
    EXPECT_EQ(moved.Call(), std::string("pwrite"));
    EXPECT_EQ(Get(Path("NEW.ANS")), "new bulletin");
    EXPECT_EQ(Get(Path("OLD.ANS")), "old");
    EXPECT_FALSE(Exists(Path("OLD.ANS.natalix-move")));
}

// The calls of a replaced FDataSync: on which thread, and what it answers.
struct DataSyncCalls {
    // One entry for each call, so its size is also the number of syncs made.
    std::vector<std::thread::id> Threads;
    // The errno to fail with; 0 lets the call go on to the system.
    int FailWith = 0;
};
// A global, because the replacement is a plain function and has no other place to keep its record.
DataSyncCalls gDataSyncs;
int RecordedDataSync(int fd) {
    gDataSyncs.Threads.push_back(std::this_thread::get_id());
    if (gDataSyncs.FailWith != 0) {
        errno = gDataSyncs.FailWith;
        return -1;
    }
    return ::fdatasync(fd);
}

TEST_F(FileTest, ABackgroundSyncOverlapsTheCallersOwnAndTellsItsFailure) {
    const std::string first = Path("FIRST.DAT"), second = Path("SECOND.DAT");
    WriteBytes(first, "one");
    WriteBytes(second, "two");
    const int a = ::open(first.c_str(), O_RDWR), b = ::open(second.c_str(), O_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    {
        host::BackgroundSync sync;
        // A Wait with no Start before it is allowed and answers Ok.
        EXPECT_TRUE(sync.Wait().IsOk());  // nothing started
        ASSERT_EQ(Written(a, "ONE", 3, 0), 3);
        sync.Start(a);
        // Pending holds from Start until Wait has collected the result, whether or not the sync
        // has already finished in between.
        EXPECT_TRUE(sync.Pending());
        EXPECT_TRUE(host::SyncFile(b).IsOk());  // the caller's own, meanwhile
        EXPECT_TRUE(sync.Wait().IsOk());
        EXPECT_FALSE(sync.Pending());
    }
    EXPECT_EQ(Get(first), "ONE");
    struct Case {
        const char* What;
        bool Replaced;  // the seam's FDataSync a test's, failing with EIO
        bool StartTwice;  // the failing sync followed by a good one before Wait
        int Errno;
    };
    // Closing the duplicate leaves a number that names no open file, while a stays usable. It
    // holds only as long as nothing opens another file, since the system gives out the lowest free
    // number again.
    const int closed = ::dup(a);
    ASSERT_GE(closed, 0);
    ::close(closed);
    const std::vector<Case> cases = {
        {"the system's call on a closed handle", false, false, EBADF},
        {"the system's call, then another started", false, true, EBADF},
        {"a test's failing call", true, false, EIO},
        {"a test's failing call, then another started", true, true, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        host::ResetSystemCalls();
        // Clears FailWith along with the record, so the rows that use the system's call do not
        // take over a failure set by an earlier one.
        gDataSyncs = DataSyncCalls();
        if (c.Replaced) {
            gDataSyncs.FailWith = EIO;
            host::Calls().FDataSync = RecordedDataSync;
        }
        host::BackgroundSync sync;
        // The fake brings its own failure and gets a good handle. The system's call is made to
        // fail by the closed one.
        sync.Start(c.Replaced ? a : closed);
        if (c.StartTwice) {
            sync.Start(b);
            // Set to 0 only after the second Start. The first sync must by then have been made
            // with EIO, so Start has to finish an outstanding sync before it takes the next, and
            // must keep its failure for Wait.
            gDataSyncs.FailWith = 0;
        }
        const host::Result waited = sync.Wait();
        ASSERT_TRUE(waited.IsFailed());
        EXPECT_EQ(waited.Error(), c.Errno);
        EXPECT_EQ(waited.Call(), std::string("fdatasync"));
        // Wait hands a failure over and forgets it, so a caller who drops the first answer does
        // not get it again.
        EXPECT_TRUE(sync.Wait().IsOk());  // told once
    }
    ::close(a);
    ::close(b);
}

TEST_F(FileTest, ABackgroundSyncThroughATestsEntryIsMadeAtTheWaitOnTheCallersThread) {
    const std::string path = Path("HELD.DAT");
    WriteBytes(path, "held");
    const int handle = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(handle, 0);
    gDataSyncs = DataSyncCalls();
    host::Calls().FDataSync = RecordedDataSync;
    {
        // The inner scope ends the object's life before the count is checked and before the handle
        // is closed.
        host::BackgroundSync sync;
        sync.Start(handle);
        // A count or a simulated power cut sees no sync until the wait.
        EXPECT_TRUE(gDataSyncs.Threads.empty());
        EXPECT_TRUE(sync.Wait().IsOk());
        ASSERT_EQ(gDataSyncs.Threads.size(), 1u);
        EXPECT_EQ(gDataSyncs.Threads[0], std::this_thread::get_id());
        sync.Start(handle);  // left to the destructor
    }
    // The destructor makes the sync that was still outstanding. If it were dropped, the count
    // would stay at 1.
    EXPECT_EQ(gDataSyncs.Threads.size(), 2u);
    ::close(handle);
}

TEST_F(FileTest, RetryWaitGoesThroughTheSeam) {
    testsupport::CountSleeps();
    host::RetryWait(1000);
    host::RetryWait(1000);
    // Both waits arrive at the seam one by one, with their value unchanged.
    EXPECT_EQ(testsupport::Sleeps(), (std::vector<unsigned>{1000, 1000}));
}

}  // namespace

namespace {

// A directory outside the test's own: what a planted link points at.
class LinkTest : public ::testing::Test {
protected:
    // Needed here as well, since several tests below replace Open or PRead in the shared table.
    void TearDown() override { host::ResetSystemCalls(); }
    // The tree the code under test works in. What must not be written through a link lies in the
    // other directory.
    testsupport::TempDir inside_{"inside"};
    testsupport::TempDir outside_{"outside"};
};

TEST_F(LinkTest, AnOpenThatRefusesLinksWritesNothingThroughOne) {
    const std::string victim = outside_.File("VICTIM");
    WriteBytes(victim, "keep");
    struct Case {
        const char* Name;
        std::string Target;  // an existing file, or one that does not exist
        host::OpenMode Mode;
    };
    const Case cases[] = {
        {"to a file", victim, host::OpenMode::CreateWrite},
        {"dangling", outside_.File("MADE"), host::OpenMode::CreateWrite},
        {"to a file, open or create", victim, host::OpenMode::OpenOrCreate},
        {"dangling, open or create", outside_.File("MADE"), host::OpenMode::OpenOrCreate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string link = inside_.File("REPORT");
        ::unlink(link.c_str());
        // A dangling link matters as much as one to a file: an ordinary creating open would follow
        // it and make the missing target.
        ASSERT_EQ(::symlink(c.Target.c_str(), link.c_str()), 0);
        const host::ResultOf<int> opened = host::OpenFile(link, c.Mode, host::Links::Refuse);
        EXPECT_EQ(opened.GetResult().GetKind(), host::Result::Kind::Denied);
        EXPECT_TRUE(host::RefusedLink(opened));
        // Reached only when the expectation above has failed, so that the descriptor does not stay
        // open.
        if (opened.IsOk()) (void)host::CloseFile(opened.Value());
        // CreateWrite empties what it opens, so the text still being there shows that the target
        // was not even truncated.
        EXPECT_EQ(testsupport::ReadBytes(victim), "keep");
        EXPECT_FALSE(Exists(outside_.File("MADE")));
    }
    // A plain file there is opened as before, and Follow still follows.
    const host::ResultOf<int> followed = host::OpenFile(inside_.File("REPORT"), host::OpenMode::Read);
    // Without Links::Refuse the link is followed and its missing target gives NotFound, where a
    // refused link would give Denied.
    EXPECT_EQ(followed.GetResult().GetKind(), host::Result::Kind::NotFound);  // the last case's dangling link
    const std::string plain = inside_.File("PLAIN");
    WriteBytes(plain, "x");
    const host::ResultOf<int> opened = host::OpenFile(plain, host::OpenMode::CreateWrite, host::Links::Refuse);
    ASSERT_EQ(opened.GetResult().GetKind(), host::Result::Kind::Ok);
    EXPECT_FALSE(host::RefusedLink(opened));
    EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());

    // ELOOP from directories that loop, with no link under the name itself,
    // is no refused link.
    host::Calls().Open = [](const char*, int, mode_t) -> int {
        errno = ELOOP;
        return -1;
    };
    const host::ResultOf<int> looped = host::OpenFile(plain, host::OpenMode::CreateWrite, host::Links::Refuse);
    EXPECT_EQ(looped.Error(), ELOOP);
    // The errno alone cannot tell a refused link from a loop further up the path. The name here is
    // a plain file, so the answer has to be no.
    EXPECT_FALSE(host::RefusedLink(looped));
}

TEST_F(LinkTest, ALinkPutInATemporarysWayMeanwhileIsRefused) {
    static std::string victim;
    victim = outside_.File("VICTIM");
    // Another program, between the removal of the stale name and the open.
    host::Calls().Open = [](const char* path, int flags, mode_t mode) -> int {
        // The symlink succeeds only if the name is free, so CreateTemporary must have cleared the
        // name before it opens. The real open then meets the link with the flags it was given.
        if (::symlink(victim.c_str(), path) != 0) return -1;
        return ::open(path, flags, mode);
    };
    const host::ResultOf<int> opened = host::CreateTemporary(inside_.File("NATLIX.DAT.new"));
    EXPECT_TRUE(host::RefusedLink(opened));
    // The target did not exist before, so its absence shows that nothing was created through the
    // link.
    EXPECT_FALSE(Exists(victim));
}

TEST_F(LinkTest, ATemporaryReplacesAStaleLinkInsteadOfWritingThroughIt) {
    const std::string victim = outside_.File("VICTIM");
    WriteBytes(victim, "keep");
    const std::string temporary = inside_.File("NATLIX.DAT.new");
    ASSERT_EQ(::symlink(victim.c_str(), temporary.c_str()), 0);
    const host::ResultOf<int> opened = host::CreateTemporary(temporary);
    ASSERT_EQ(opened.GetResult().GetKind(), host::Result::Kind::Ok);
    EXPECT_EQ(Written(opened.Value(), "12 2026", 7, 0), 7);
    EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());
    EXPECT_EQ(testsupport::ReadBytes(victim), "keep");
    struct stat status;
    // lstat looks at the name itself. A stat would follow a link left in place and report the
    // regular file behind it.
    ASSERT_EQ(::lstat(temporary.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(testsupport::ReadBytes(temporary), "12 2026");

    // A stale file of its own is replaced too, not appended to.
    const host::ResultOf<int> again = host::CreateTemporary(temporary);
    ASSERT_EQ(again.GetResult().GetKind(), host::Result::Kind::Ok);
    // The first temporary left seven bytes under this name, so a size of 0 shows that they are
    // gone.
    EXPECT_EQ(host::FileSize(again.Value()).ValueOr(-1), 0);
    EXPECT_TRUE(host::CloseFile(again.Value()).IsOk());
}

TEST_F(LinkTest, APrefixReadHoldsNoMoreThanItsBound) {
    const std::string path = inside_.File("HUGE");
    // Sparse: 4 GiB long, no disk taken.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    // Extends the file past "head" without writing, and the gap reads as zero bytes.
    ASSERT_EQ(::ftruncate(fd, std::int64_t{4} << 30), 0);
    ::close(fd);
    const host::ResultOf<int> opened = host::OpenFile(path, host::OpenMode::Read);
    ASSERT_EQ(opened.GetResult().GetKind(), host::Result::Kind::Ok);
    std::string bytes;
    std::int64_t size = 0;
    ASSERT_TRUE(host::ReadFilePrefix(opened.Value(), 65, &bytes, &size).IsOk());
    EXPECT_EQ(bytes.size(), 65u);
    EXPECT_EQ(bytes.substr(0, 4), "head");
    // The size told is that of the whole file, not of the prefix. At 4294967296 it no longer fits
    // in 32 bits.
    EXPECT_EQ(size, std::int64_t{4} << 30);
    // Shorter than the bound: all of it.
    ASSERT_TRUE(host::ReadFilePrefix(opened.Value(), 2, &bytes, &size).IsOk());
    // The string still held the 65 bytes of the read before, so it is replaced and not added to.
    EXPECT_EQ(bytes, "he");
    EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());
}

namespace wholefake {
std::size_t asked = 0;  // bytes pread handed over since the last reset
// Counts the bytes handed over, not the size asked for, so a reader may offer a large buffer for a
// small file. Failures and the 0 at the end add nothing.
ssize_t PRead(int fd, void* buffer, size_t size, off_t offset) {
    const ssize_t got = ::pread(fd, buffer, size, offset);
    if (got > 0) asked += static_cast<std::size_t>(got);
    return got;
}
}  // namespace wholefake

// A whole file at its bound is read; one byte past it, or a file far past
// it, is refused as too large with no more than the bound and one byte
// read; a file of /proc, whose length stat gives as 0, is read to its
// end.
TEST_F(LinkTest, AWholeFileReadTakesItsBoundAndNoMore) {
    const std::string big(65536 * 2 + 3, 'b');  // across the reader's chunks
    struct Case {
        const char* Name;
        std::size_t Length;
        std::size_t Limit;
        bool Read;
    };
    const Case cases[] = {
        {"empty, bound 0", 0, 0, true},
        {"one byte, bound 0", 1, 0, false},
        {"below the bound", 63, 64, true},
        {"at the bound", 64, 64, true},
        {"one past the bound", 65, 64, false},
        {"across chunks, at the bound", big.size(), big.size(), true},
        {"across chunks, one past", big.size(), big.size() - 1, false},
    };
    for (const Case& c : cases) {
        const std::string path = inside_.File("FILE");
        WriteBytes(path, big.substr(0, c.Length));
        host::Calls().PRead = wholefake::PRead;
        wholefake::asked = 0;
        // Old content in the string shows two things: a good read replaces it, and a refused one
        // leaves the string empty.
        std::string bytes = "stale";
        const host::Result read = host::ReadFileBytes(path, c.Limit, &bytes);
        EXPECT_EQ(read.IsOk(), c.Read) << c.Name;
        EXPECT_EQ(bytes, c.Read ? big.substr(0, c.Length) : std::string()) << c.Name;
        if (!c.Read) {
            EXPECT_TRUE(read.Is(host::Result::Kind::TooLarge)) << c.Name;
            EXPECT_EQ(read.Error(), EFBIG) << c.Name;
        }
        // One byte past the bound is needed to tell a file that just fits from a longer one. With
        // a limit of 64, a 65-byte file is known to be too large once byte 65 has arrived.
        EXPECT_LE(wholefake::asked, c.Limit + 1) << c.Name;
        host::ResetSystemCalls();
    }

    const std::string huge = inside_.File("HUGE");
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, std::int64_t{4} << 30), 0);  // sparse
    ::close(fd);
    host::Calls().PRead = wholefake::PRead;
    wholefake::asked = 0;
    std::string bytes;
    EXPECT_EQ(host::ReadFileBytes(huge, 4096, &bytes).Error(), EFBIG);
    // That is 4096 and the one byte more, out of 4 GiB, so the refusal costs no more than a small
    // read.
    EXPECT_LE(wholefake::asked, 4097u);
    host::ResetSystemCalls();

    struct stat status;
    ASSERT_EQ(::stat("/proc/self/status", &status), 0);
    // Secures the point of this step: a reader that trusted the length from stat would return an
    // empty string for this file.
    ASSERT_EQ(status.st_size, 0);
    ASSERT_TRUE(host::ReadFileBytes("/proc/self/status", 1 << 20, &bytes).IsOk());
    EXPECT_NE(bytes.find("Pid:"), std::string::npos);

    // A read that fails is a failure with its errno, no part of the file.
    WriteBytes(inside_.File("FILE"), "abc");
    // The fault is tied to the file's name, so reads of other files are not meant to fail.
    testsupport::FailPReadOf("FILE", EIO);
    bytes = "stale";
    const host::Result failed = host::ReadFileBytes(inside_.File("FILE"), 64, &bytes);
    EXPECT_EQ(failed.Error(), EIO);
    EXPECT_EQ(failed.Call(), std::string("pread"));
    EXPECT_EQ(bytes, "");
    const host::Result missing = host::ReadFileBytes(inside_.File("MISSING"), 64, &bytes);
    EXPECT_TRUE(missing.Is(host::Result::Kind::NotFound));
    // A missing file fails at the open with its own class and errno and does not count as an empty
    // one.
    EXPECT_EQ(missing.Error(), ENOENT);
}

TEST_F(LinkTest, TheLinksThatLeaveTheTreeAreListed) {
    ASSERT_EQ(::mkdir(inside_.File("SUB").c_str(), 0755), 0);
    WriteBytes(inside_.File("SUB/HERE"), "x");
    WriteBytes(outside_.File("THERE"), "x");
    const std::string a = inside_.File("OUT");
    const std::string b = inside_.File("SUB/DANGLING");
    ASSERT_EQ(::symlink(outside_.File("THERE").c_str(), a.c_str()), 0);
    // Read from SUB, the first .. is the tree's root and the second its parent, so the target lies
    // beside the tree. It does not exist and still counts as outside.
    ASSERT_EQ(::symlink("../../gone/NOWHERE", b.c_str()), 0);
    // Inside the tree, relative or through .., and a link to a directory
    // that is not followed.
    ASSERT_EQ(::symlink("SUB/HERE", inside_.File("IN").c_str()), 0);
    // Climbs from SUB to the tree's root and comes down again without passing it, so a link is not
    // outside merely because it has .. in it.
    ASSERT_EQ(::symlink("../SUB/../SUB/HERE", inside_.File("SUB/IN2").c_str()), 0);
    ASSERT_EQ(::symlink(outside_.Path().c_str(), inside_.File("DIRLINK").c_str()), 0);

    bool complete = false;
    std::vector<host::LinkOutside> links = host::LinksLeaving({inside_.Path()}, 1000, &complete);
    EXPECT_TRUE(complete);
    std::vector<std::string> named;
    for (const host::LinkOutside& link : links) named.push_back(link.HostPath.substr(link.HostPath.rfind('/') + 1));
    // The walk need not meet the names in a fixed order, so they are sorted before they are
    // compared.
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{"DANGLING", "DIRLINK", "OUT"}));

    // A second root takes the outside directory in.
    links = host::LinksLeaving({inside_.Path(), outside_.Path()}, 1000, &complete);
    // OUT and DIRLINK now point into one of the roots, DIRLINK at the root directory itself, so
    // just the dangling link remains.
    ASSERT_EQ(links.size(), 1u);
    EXPECT_NE(links[0].HostPath.find("DANGLING"), std::string::npos);

    // The tree holds seven entries, well past the limit of 2. The flag was true from the walk
    // before, so the false below is set by this call.
    host::LinksLeaving({inside_.Path()}, 2, &complete);
    EXPECT_FALSE(complete) << "a tree past the limit ends the walk";
}

}  // namespace
