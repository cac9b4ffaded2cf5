// The text reader (DOS line ends, Ctrl-Z, fills of 4096 bytes) and the copy.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "recfile/Support.h"
#include "recfile/TextReader.h"
#include "support/TestShare.h"

namespace recfiletest {
namespace {

using recfile::TextReader;

// The character ReadChar gave, -1 at the end of the text, -2 when a fill
// failed.
int Next(TextReader* reader) {
    int c = -1;
    const recfile::Status read = recfile::ReadChar(reader, &c);
    // Any status other than success or absence, a busy lock included, becomes -2. Both marks are
    // negative, so they cannot be mistaken for a byte, which comes back as 0 to 255.
    return read.IsOk() ? c : read.IsAbsent() ? -1 : -2;
}

// The reader OpenReader made, null when it made none.
TextReader* Opened(const std::string& path) {
    TextReader* reader = nullptr;
    const recfile::Status opened = recfile::OpenReader(testsupport::TestShare(), path, &reader);
    // Checked at every open: success must come with a reader, and a failure must leave the pointer
    // null.
    EXPECT_EQ(opened.IsOk(), reader != nullptr);
    return reader;
}

// The line ReadLine stored, or what ended the text: "<end>" or "<failed>".
std::string Line(char* buffer, int n, TextReader* reader) {
    const recfile::Status read = recfile::ReadLine(buffer, n, reader);
    if (read.IsAbsent()) return "<end>";
    if (!read.IsOk()) return "<failed>";
    return buffer;
}

// Gives each test a directory and one text file path of its own. Readers need not be closed by the
// test, since the base TearDown closes what is left.
class TextReaderTest : public RecfileTest {
protected:
    TempDir dir{"recfile"};
    std::string path;

    void SetUp() override {
        // The base SetUp has to be called by hand because this one overrides it; without it the
        // calls would go uncounted and the counters would keep the last test's values.
        RecfileTest::SetUp();
        path = dir.File("TEXT.TXT");
    }
    TextReader* ReaderOf(const std::string& bytes) {
        WriteBytes(path, bytes);
        TextReader* reader = Opened(path);
        // EXPECT records a null reader but does not stop the test, so callers still need their own
        // ASSERT before using the pointer.
        EXPECT_NE(reader, nullptr);
        return reader;
    }
    // Every value ReadChar gives up to the first -1, and two more calls.
    static std::vector<int> ReadAll(TextReader* reader) {
        std::vector<int> values;
        // The bound ends the loop if a faulty reader never reports the end; a -2 is stored like
        // any other value and does not stop it. The two calls after the loop show that the end,
        // once reached, stays the end.
        for (std::size_t guard = 0; guard < 20000; ++guard) {
            int c = Next(reader);
            values.push_back(c);
            if (c == -1) break;
        }
        values.push_back(Next(reader));
        values.push_back(Next(reader));
        return values;
    }
};

struct CharCase {
    const char* Name;
    // A std::string rather than a C string, because one case holds a zero byte.
    std::string Bytes;
    std::vector<int> Values;  // up to and with the first -1
};
// A failure names the case, not its bytes.
void PrintTo(const CharCase& c, std::ostream* os) { *os << c.Name; }

class ReadCharTest : public TextReaderTest, public ::testing::WithParamInterface<CharCase> {};

TEST_P(ReadCharTest, FoldsLineEndsAndStopsAtCtrlZ) {
    const CharCase& c = GetParam();
    TextReader* reader = ReaderOf(c.Bytes);
    ASSERT_NE(reader, nullptr);
    // Two more -1 match the two extra calls of ReadAll. For "A\r\nB" the full list is 65, 10, 66,
    // -1, -1, -1.
    std::vector<int> expected = c.Values;
    expected.push_back(-1);
    expected.push_back(-1);
    EXPECT_EQ(ReadAll(reader), expected);
    recfile::CloseReader(reader);
}

// Carriage returns vanish only when a line feed ends their run: "\r\r\n" gives a single 10, while
// "\r\r" before a letter or the end gives 13 twice. The literals are split after \x1a because a
// hex escape would take the following B or C as another digit. The Nul case passes its length of
// 3, or the string would stop at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ReadCharTest,
    ::testing::Values(CharCase{"CrLf", "A\r\nB", {'A', 10, 'B', -1}},
                      CharCase{"LoneCr", "A\rB", {'A', 13, 'B', -1}},
                      CharCase{"CrAtTheEnd", "A\r", {'A', 13, -1}},
                      CharCase{"CrCrLf", "A\r\r\nB", {'A', 10, 'B', -1}},
                      CharCase{"CrCrThenLetter", "A\r\rB", {'A', 13, 13, 'B', -1}},
                      CharCase{"CrCrAtTheEnd", "A\r\r", {'A', 13, 13, -1}},
                      CharCase{"CrBeforeCtrlZ", "A\r\x1a" "B", {'A', 13, -1}},
                      CharCase{"LoneLf", "A\nB", {'A', 10, 'B', -1}},
                      CharCase{"CtrlZEndsTheText", "AB\x1a" "CD", {'A', 'B', -1}},
                      CharCase{"HighBytes", "\xff\x80", {255, 128, -1}},
                      CharCase{"Nul", std::string("a\0b", 3), {'a', 0, 'b', -1}},
                      CharCase{"Empty", "", {-1}}),
    [](const ::testing::TestParamInfo<CharCase>& info) { return std::string(info.param.Name); });

TEST_F(TextReaderTest, FileOf4097BytesIsReadInTwoFills) {
    std::string bytes;
    // The fill size is no multiple of 26: byte 4096 is 'o' (4096 % 26 = 14), so a second fill that
    // started over at 'a' would show in the comparison.
    for (int i = 0; i < 4097; ++i) bytes += static_cast<char>('a' + i % 26);
    TextReader* reader = ReaderOf(bytes);
    ASSERT_NE(reader, nullptr);
    std::string read;
    for (int c; (c = Next(reader)) != -1;) read += static_cast<char>(c);
    EXPECT_EQ(read, bytes);
    // The second request is for the 1 byte left, not for another full 4096.
    EXPECT_EQ(Count().ReadSizes, (std::vector<std::size_t>{4096, 1}));
    EXPECT_EQ(reader->Consumed, 4097);
}

TEST_F(TextReaderTest, LineEndsFoldAcrossTheFillBoundary) {
    // The carriage return is byte 4095, the last of the first fill, and the line feed opens the
    // second. The reader has to look into the next fill before it can decide what the return
    // means.
    std::string crLf = std::string(4095, 'x') + "\r\nB";
    TextReader* reader = ReaderOf(crLf);
    ASSERT_NE(reader, nullptr);
    for (int i = 0; i < 4095; ++i) ASSERT_EQ(Next(reader), 'x');
    EXPECT_EQ(Next(reader), 10);
    EXPECT_EQ(Next(reader), 'B');
    EXPECT_EQ(Next(reader), -1);
    recfile::CloseReader(reader);

    // Here both carriage returns end the first fill and B starts the second, so two held returns
    // must survive the refill and come out as 13, 13.
    std::string crCrB = std::string(4094, 'x') + "\r\rB";
    reader = ReaderOf(crCrB);
    ASSERT_NE(reader, nullptr);
    for (int i = 0; i < 4094; ++i) ASSERT_EQ(Next(reader), 'x');
    EXPECT_EQ(Next(reader), 13);
    EXPECT_EQ(Next(reader), 13);
    EXPECT_EQ(Next(reader), 'B');
    EXPECT_EQ(Next(reader), -1);
}

TEST_F(TextReaderTest, FillsLockWhatTheyRead) {
    // The fixture starts with a share without locks. This check also turns them on, because
    // DetectShare works on the same TestShare() that the readers are opened with.
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    TextReader* reader = ReaderOf(std::string(5000, 'q'));
    ASSERT_NE(reader, nullptr);
    // One character forces one fill, and 5000 bytes leave a second one still to come, so exactly
    // one lock and one unlock are expected.
    EXPECT_EQ(Next(reader), 'q');
    EXPECT_EQ(Count().Locks, 1);
    EXPECT_EQ(Count().Unlocks, 1);
    EXPECT_EQ(Count().Sleeps, 0) << "a reader's read-only open can be locked";
}

TEST_F(TextReaderTest, FillHeldByAnotherProcessFailsAndIsTriedAgain) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    TextReader* reader = ReaderOf("AB");
    ASSERT_NE(reader, nullptr);
    {
        // The holder covers both bytes of the file and lives only for this block; the reads after
        // it find the range free.
        LockHolder holder(LockHolder::Kind::OtherProcess, path, 0, 2);
        int c = 0;
        EXPECT_TRUE(recfile::ReadChar(reader, &c).IsBusy()) << "told apart from the end of the text";
        // The character is -1 just as at the end of the text, so a caller must look at the status
        // to tell the two apart.
        EXPECT_EQ(c, -1);
        // The fill gives up after 60 waits, which the seam counts without sleeping.
        EXPECT_EQ(Count().Sleeps, 60);
        // Nothing was consumed, which is why the next call can still deliver 'A'.
        EXPECT_EQ(reader->Consumed, 0);
    }
    EXPECT_EQ(Next(reader), 'A');
    EXPECT_EQ(Next(reader), 'B');
}

TEST_F(TextReaderTest, FillThatFellShortIsReadAgainFromWhereItStarted) {
    TextReader* reader = ReaderOf("0123456789");
    ASSERT_NE(reader, nullptr);
    // The reader was opened on 10 bytes and now finds 4. Those 4 must not be handed out as if the
    // text were complete.
    ASSERT_EQ(::truncate(path.c_str(), 4), 0);  // the file shrinks after the open
    EXPECT_EQ(Next(reader), -2) << "a failure, not the end of the text";
    // The position stays at 0, so once the file is whole again the text is read from its first
    // byte, with nothing lost or doubled.
    EXPECT_EQ(reader->Consumed, 0);
    WriteBytes(path, "0123456789");
    std::string read;
    for (int c; (c = Next(reader)) != -1;) read += static_cast<char>(c);
    EXPECT_EQ(read, "0123456789");
}

TEST_F(TextReaderTest, ReadLineReturnsPiecesOfNMinusOne) {
    TextReader* reader = ReaderOf("abcdefg\n");
    ASSERT_NE(reader, nullptr);
    char buffer[8];
    // With n = 5 there is room for four characters and the closing zero. The eight bytes therefore
    // come as "abcd" and "efg\n", and the line feed is kept.
    EXPECT_EQ(Line(buffer, 5, reader), "abcd");
    EXPECT_EQ(Line(buffer, 5, reader), "efg\n");
    EXPECT_EQ(Line(buffer, 5, reader), "<end>");
}

TEST_F(TextReaderTest, ReadLineKeepsDosLineEndsAsOneLineFeed) {
    TextReader* reader = ReaderOf("one\r\ntwo\r\nlast");
    ASSERT_NE(reader, nullptr);
    char buffer[32];
    EXPECT_EQ(Line(buffer, 32, reader), "one\n");
    EXPECT_EQ(Line(buffer, 32, reader), "two\n");
    EXPECT_EQ(Line(buffer, 32, reader), "last");
    EXPECT_EQ(Line(buffer, 32, reader), "<end>");
    // One place holds just the closing zero, so the result is an empty string and success, even
    // though the text has already ended. With n = 0 not even the zero fits, and the call fails.
    EXPECT_EQ(Line(buffer, 1, reader), "") << "with n = 1 nothing is read";
    EXPECT_TRUE(recfile::ReadLine(buffer, 0, reader).IsFailed());
}

TEST_F(TextReaderTest, EmptyFileGivesNoLine) {
    TextReader* reader = ReaderOf("");
    ASSERT_NE(reader, nullptr);
    char buffer[8];
    EXPECT_EQ(Line(buffer, 8, reader), "<end>");
    EXPECT_EQ(Count().ReadSizes.size(), 0u) << "nothing to fill";
}

TEST_F(TextReaderTest, TwentyReadersAtATime) {
    WriteBytes(path, "x");
    std::vector<TextReader*> readers;
    for (int i = 0; i < recfile::ReaderSlots; ++i) {
        readers.push_back(Opened(path));
        ASSERT_NE(readers.back(), nullptr) << i;
    }
    // Taken after the table is full, so that the refused open can be shown to add nothing.
    const int opens = Count().Opens;
    TextReader* none = nullptr;
    const recfile::Status full = recfile::OpenReader(testsupport::TestShare(), path, &none);
    EXPECT_TRUE(full.IsFailed()) << "the 21st";
    EXPECT_EQ(full.Message(), "Unable to open: " + path + ": all 20 readers are in use");
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Count().Opens, opens) << "a full table opens nothing";

    // A slot in the middle is freed, so reuse of that very slot can be told from adding at the
    // end.
    recfile::CloseReader(readers[7]);
    EXPECT_EQ(recfile::ReaderTable[7].InUse, 0);
    TextReader* again = Opened(path);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(recfile::ReaderTable[7].Reader, again) << "the first free slot";

    const int closes = Count().Closes;
    recfile::CloseAllReaders();
    // Slot 7 was filled again above, so the table is full and each slot accounts for one close.
    EXPECT_EQ(Count().Closes, closes + recfile::ReaderSlots);
    for (const recfile::ReaderSlot& slot : recfile::ReaderTable) EXPECT_EQ(slot.InUse, 0);
}

TEST_F(TextReaderTest, MissingFileGivesNoReaderAndTakesNoSlot) {
    TextReader* none = nullptr;
    EXPECT_TRUE(recfile::OpenReader(testsupport::TestShare(), dir.File("NONE.TXT"), &none).IsAbsent());
    EXPECT_EQ(none, nullptr);
    // A missing file is reported at once; it is not waited for like a busy one.
    EXPECT_EQ(Count().Sleeps, 0);
    for (const recfile::ReaderSlot& slot : recfile::ReaderTable) EXPECT_EQ(slot.InUse, 0);
}

// --- the copy ------------------------------------------------------------------

class CopyTest : public TextReaderTest {
protected:
    std::string source;
    std::string target;
    void SetUp() override {
        // The chain runs through TextReaderTest to the base fixture, so the seam is in place
        // before the two paths are set.
        TextReaderTest::SetUp();
        source = dir.File("SOURCE.DAT");
        target = dir.File("TARGET.DAT");
    }
    // An old stamp on the source, far from now.
    void StampSource() {
        struct timespec times[2];
        times[0].tv_sec = 0;
        // Leaves the access time as it is; only the modification time is set.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = 851990400;  // 31 December 1996
        times[1].tv_nsec = 0;
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    }
    static struct timespec StampOf(const std::string& p) {
        struct stat status;
        EXPECT_EQ(::stat(p.c_str(), &status), 0);
        return status.st_mtim;
    }
};

TEST_F(CopyTest, CopiesInBlocksAndCarriesTheModificationTime) {
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    std::string bytes;
    // The i / 256 term makes the blocks differ: their first bytes are 0, 64 and 128. With i * 7
    // alone each block would begin alike, and a block written in the wrong place could go unseen.
    for (int i = 0; i < 40000; ++i) bytes += static_cast<char>((i * 7 + i / 256) & 0xff);
    WriteBytes(source, bytes);
    StampSource();
    // The old target is 10000 bytes longer than the source, so a copy that merely wrote over it
    // would leave a tail of 'z'.
    WriteBytes(target, std::string(50000, 'z'));  // emptied first
    ASSERT_TRUE(recfile::CopySharedFile(testsupport::TestShare(), source, target).IsOk());
    const std::string copy = ReadBytes(target);
    EXPECT_EQ(copy.size(), bytes.size());
    // EXPECT_TRUE keeps a failure from printing 40000 bytes.
    EXPECT_TRUE(copy == bytes);
    // 16384 + 16384 + 7232 = 40000: two full blocks and the rest.
    EXPECT_EQ(Count().WriteSizes, (std::vector<std::size_t>{16384, 16384, 7232}));
    EXPECT_EQ(StampOf(target).tv_sec, 851990400);
    EXPECT_EQ(Count().Sleeps, 0) << "both sides lock their blocks, the read-only source too";
    // Three blocks, each locked once in the source for the read and once in the target for the
    // write.
    EXPECT_EQ(Count().Locks, 6);
    EXPECT_EQ(Count().Unlocks, 6);
}

TEST_F(CopyTest, EmptySourceGivesAnEmptyCopyWithItsTime) {
    WriteBytes(source, "");
    StampSource();
    ASSERT_TRUE(recfile::CopySharedFile(testsupport::TestShare(), source, target).IsOk());
    ASSERT_TRUE(Exists(target));
    EXPECT_EQ(ReadBytes(target), "");
    // The time is carried over even though no block was copied.
    EXPECT_EQ(StampOf(target).tv_sec, 851990400);
}

TEST_F(CopyTest, MissingSourceCreatesNothing) {
    EXPECT_TRUE(recfile::CopySharedFile(testsupport::TestShare(), source, target).IsAbsent());
    // A target must not come into being, even empty, when there is nothing to copy.
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(Count().Sleeps, 0);
}

// The copy empties its target before writing, so a target that is really the source would lose its
// contents. Each part below names the same file in a different way and expects success with the
// bytes unchanged.
TEST_F(CopyTest, CopyOntoItselfLeavesTheFile) {
    WriteBytes(source, "keep me");
    // The same file, named in another case.
    EXPECT_TRUE(recfile::CopySharedFile(testsupport::TestShare(), source, dir.File("source.dat")).IsOk());
    EXPECT_EQ(ReadBytes(source), "keep me");

    // The same file under a name that no spelling gives away: through a
    // linked directory, or a second link to it.
    ASSERT_EQ(::symlink(dir.Path().c_str(), dir.File("ALIAS").c_str()), 0);
    EXPECT_TRUE(recfile::CopySharedFile(testsupport::TestShare(), source, dir.File("ALIAS/SOURCE.DAT")).IsOk());
    EXPECT_EQ(ReadBytes(source), "keep me");
    ASSERT_EQ(::link(source.c_str(), dir.File("LINKED.DAT").c_str()), 0);
    EXPECT_TRUE(recfile::CopySharedFile(testsupport::TestShare(), source, dir.File("LINKED.DAT")).IsOk());
    EXPECT_EQ(ReadBytes(source), "keep me");
}

// Stands in for a disk that fills up: the block at offset 0 goes through, and a write at 16384 or
// beyond fails with ENOSPC. It goes by offset, so it needs no state between calls.
ssize_t FullAfterOneBlock(int fd, const void* buffer, size_t size, off_t offset) {
    if (offset >= 16384) {
        errno = ENOSPC;
        return -1;
    }
    return Real().PWrite(fd, buffer, size, offset);
}

TEST_F(CopyTest, FailedBlockEndsTheCopyWithWhatWasWritten) {
    WriteBytes(source, std::string(40000, 's'));
    StampSource();
    // This replaces the counting write, so WriteSizes stays empty here. TearDown puts the real
    // call back.
    host::Calls().PWrite = FullAfterOneBlock;
    const recfile::Status copied = recfile::CopySharedFile(testsupport::TestShare(), source, target);
    EXPECT_EQ(copied.Text(), "Unable to write: " + target + ": " + std::strerror(ENOSPC));
    // The first block stays in the target; the failed copy neither removes the file nor empties it
    // again.
    EXPECT_EQ(ReadBytes(target), std::string(16384, 's'));
    EXPECT_NE(StampOf(target).tv_sec, 851990400) << "a cut copy does not take the source's time";
}

}  // namespace
}  // namespace recfiletest
