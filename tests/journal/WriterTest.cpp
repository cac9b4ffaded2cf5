// The journal's writer: a private new file, the old one kept, a damaged tail
// cut, one write and one sync a record, and whole lines after a failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/Seam.h"
#include "journal/JournalSupport.h"
#include "support/TempTree.h"

namespace {

using journal::Contents;
using journal::Entry;
using journal::Kind;
using journaltest::Header;
using journaltest::Lines;
using journaltest::SomeEntries;
using testsupport::Exists;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// lstat looks at the name itself, so a symbolic link put there would show its own mode and not its
// target's. A failure gives 07777, which no case expects, so a missing file fails the comparison.
unsigned ModeOf(const std::string& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) return 07777;
    return status.st_mode & 07777u;
}

// Calls counted, the calls before them made.
struct Counts {
    int PWrites = 0;
    int DataSyncs = 0;
    int Syncs = 0;  // fsync: the directory's
    // Stays -1 until the first FSync, which then notes how many data syncs came before it. This is
    // how a test sees the order of the two calls and not just their number.
    int DataSyncsBeforeFirstSync = -1;
    // From this PWrite on (1 for the first), failures: the first writes
    // half of what it is given, the rest write nothing, with FailWith.
    int FailFrom = 0;
    int FailWith = ENOSPC;
    bool Half = false;  // the first failing call writes half of its bytes
    bool FailSync = false;
};
Counts counts;
// The table as it stood before CountCalls; the counting functions pass their work on through it.
host::SystemCalls saved;

// The count goes up before the check, so FailFrom = 1 hits the very first call and FailFrom = 0
// turns failures off.
ssize_t CountingPWrite(int fd, const void* buffer, size_t size, off_t offset) {
    ++counts.PWrites;
    if (counts.FailFrom != 0 && counts.PWrites >= counts.FailFrom) {
        // A short write is a success to the caller: given 400 bytes it writes 200 and returns 200,
        // with no error. The error comes only when the writer asks for the rest, as the next count
        // is past FailFrom. A single byte has no half, so it fails at once.
        if (counts.Half && counts.PWrites == counts.FailFrom && size > 1) return saved.PWrite(fd, buffer, size / 2, offset);
        errno = counts.FailWith;
        return -1;
    }
    return saved.PWrite(fd, buffer, size, offset);
}

int CountingFDataSync(int fd) {
    ++counts.DataSyncs;
    // The real sync is not made here, but the call is still counted, and the bytes of the write
    // before it are already in the file.
    if (counts.FailSync) {
        errno = EIO;
        return -1;
    }
    return saved.FDataSync(fd);
}

int CountingFSync(int fd) {
    // The old value is 0 on the first call alone, so later directory syncs leave the noted number
    // as it was.
    if (counts.Syncs++ == 0) counts.DataSyncsBeforeFirstSync = counts.DataSyncs;
    return saved.FSync(fd);
}

// Call this with the real calls in the table. A second call without host::ResetSystemCalls between
// would save the counting functions as the ones to pass on to, and they would call themselves
// without end.
void CountCalls() {
    counts = Counts();
    saved = host::Calls();
    host::Calls().PWrite = CountingPWrite;
    host::Calls().FDataSync = CountingFDataSync;
    host::Calls().FSync = CountingFSync;
}

// The texts hold a space ("note 0"), which the writer refuses in a word set by hand; entries made
// by EntryOf are accepted. No sequence is given here, as the writer numbers the entries when they
// are added.
std::vector<Entry> Notes(int n) {
    std::vector<Entry> notes;
    for (int i = 0; i < n; ++i) notes.push_back(journal::EntryOf(journal::NoteEntry{.Text = "note " + std::to_string(i)}));
    return notes;
}

class WriterTest : public ::testing::Test {
protected:
    // A fixed mask keeps the modes of created files from depending on the shell that starts the
    // tests; 022 takes nothing from the owner's bits.
    void SetUp() override { oldMask_ = ::umask(022); }
    // Runs after a failed ASSERT too, so neither the counting calls nor the mask reach the next
    // test.
    void TearDown() override {
        host::ResetSystemCalls();
        ::umask(oldMask_);
    }

    std::string Path() const { return dir_.File(journal::JournalName); }
    // The file whose mode limits the journal's. The fixture does not create it, so it is missing
    // unless a test writes it.
    std::string Protect() const { return dir_.File("USERS.DAT"); }

    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns one.
    Contents Read() const {
        Contents contents;
        EXPECT_TRUE(journal::ReadJournal(Path(), &contents).IsOk());
        return contents;
    }

    testsupport::TempDir dir_{"writer"};
    mode_t oldMask_ = 0;
};

TEST_F(WriterTest, ANewJournalIsPrivateAndNoLooserThanTheUserBase) {
    struct Case {
        int Protect;  // -1: no such file
        unsigned Expected;
    };
    // Expected is the owner's read and write bits of Protect, Protect & 0600: 0755 gives 0600,
    // 0500 gives 0400, 0200 stays 0200. Without the file it is 0600.
    const std::vector<Case> cases = {
        {0644, 0600}, {0666, 0600}, {0600, 0600}, {0640, 0600}, {0700, 0600},
        {0755, 0600}, {0400, 0400}, {0440, 0400}, {0500, 0400}, {0200, 0200}, {-1, 0600},
    };
    for (const Case& c : cases) {
        // The trace prints the mode in decimal: 0644 shows as 420.
        SCOPED_TRACE("protect " + std::to_string(c.Protect));
        ::unlink(Path().c_str());
        ::unlink(Protect().c_str());
        if (c.Protect >= 0) {
            WriteBytes(Protect(), "users");
            // chmod sets the exact mode, which the umask would otherwise narrow at creation: 0666
            // would become 0644.
            ASSERT_EQ(::chmod(Protect().c_str(), static_cast<mode_t>(c.Protect)), 0);
        }
        journal::Writer writer;
        ASSERT_TRUE(writer.StartNew(Path(), Protect()).IsOk()) << writer.Failure().Message();
        EXPECT_EQ(ModeOf(Path()), c.Expected);
        EXPECT_EQ(writer.LastSequence(), 0u);
        EXPECT_EQ(writer.Bytes(), static_cast<std::int64_t>(std::strlen(Header)));
        ::chmod(Path().c_str(), 0600);
        // The mode is widened just before this, after it was checked, since a journal of mode 0200
        // or 0400 might not open for what follows; 0200 cannot be read by an ordinary owner.
        EXPECT_EQ(ReadBytes(Path()), Header);
    }
}

TEST_F(WriterTest, ANewJournalKeepsTheOldOneAsDotOne) {
    const std::string old = Header + Lines(SomeEntries());
    WriteBytes(Path(), old);
    // Only one old journal is kept, so these bytes must give way to those of the last run.
    WriteBytes(Path() + ".1", "the run before the last but one");
    CountCalls();
    journal::Writer writer;
    ASSERT_TRUE(writer.StartNew(Path(), Protect()).IsOk()) << writer.Failure().Message();
    EXPECT_EQ(ReadBytes(Path() + ".1"), old);
    EXPECT_EQ(ReadBytes(Path()), Header);
    ASSERT_TRUE(writer.Add(Entry(Kind::RunEnd), true).IsOk());
    EXPECT_EQ(counts.DataSyncs, 1);  // the header on the disk with the first entry
    EXPECT_EQ(counts.Syncs, 1);      // and then both names in the directory
    const Contents contents = Read();
    ASSERT_EQ(contents.Entries.size(), 1u);
    // Numbering starts again at 1 in the new file, whatever number the kept journal ended with.
    EXPECT_EQ(contents.Entries[0].Sequence, 1u);
}

TEST_F(WriterTest, ABareNameHasItsDirectorySyncedToo) {
    // The name given below has no directory part, so the directory to sync can only be the current
    // one.
    testsupport::WorkingDirectory here(dir_.Path());
    CountCalls();
    journal::Writer writer;
    ASSERT_TRUE(writer.StartNew(journal::JournalName, "").IsOk()) << writer.Failure().Message();
    EXPECT_EQ(ReadBytes(Path()), Header);
    // Nothing to keep yet; the first durable record syncs the file, then
    // the directory, once: the records after it sync the file alone.
    EXPECT_EQ(counts.Syncs + counts.DataSyncs, 0);
    for (int record = 1; record <= 3; ++record) {
        SCOPED_TRACE("record " + std::to_string(record));
        ASSERT_TRUE(writer.Add(Entry(Kind::RunEnd), true).IsOk());
        EXPECT_EQ(counts.DataSyncs, record);
        EXPECT_EQ(counts.Syncs, 1);
        EXPECT_EQ(counts.DataSyncsBeforeFirstSync, 1);  // the name only after the bytes it names
    }
}

TEST_F(WriterTest, ALinkAtDotOneIsReplacedNotWrittenThrough) {
    const std::string victim = dir_.File("victim");
    WriteBytes(victim, "not yours");
    const std::string old = Header + Lines(SomeEntries());
    WriteBytes(Path(), old);
    ASSERT_EQ(::symlink(victim.c_str(), (Path() + ".1").c_str()), 0);
    journal::Writer writer;
    ASSERT_TRUE(writer.StartNew(Path(), Protect()).IsOk()) << writer.Failure().Message();
    EXPECT_EQ(ReadBytes(victim), "not yours");
    struct stat status;
    // lstat again: stat would follow a link left at this name and report the victim, itself a
    // regular file, so the check would pass wrongly.
    ASSERT_EQ(::lstat((Path() + ".1").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(ReadBytes(Path() + ".1"), old);
}

TEST_F(WriterTest, NothingButAFileAtTheNameIsWrittenThroughOrReplaced) {
    const std::string victim = dir_.File("victim");
    const std::string nowhere = dir_.File("nowhere");
    struct Case {
        const char* What;
        // A plain function pointer takes only lambdas without captures, so the paths come in as
        // arguments.
        void (*Make)(const std::string& path, const std::string& victim, const std::string& nowhere);
    };
    const std::vector<Case> cases = {
        {"a link to a file",
         [](const std::string& path, const std::string& target, const std::string&) {
             ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
         }},
        {"a link to nothing",
         [](const std::string& path, const std::string&, const std::string& missing) {
             ASSERT_EQ(::symlink(missing.c_str(), path.c_str()), 0);
         }},
        {"a FIFO",
         [](const std::string& path, const std::string&, const std::string&) {
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
        {"a directory",
         [](const std::string& path, const std::string&, const std::string&) {
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        WriteBytes(victim, "not yours");
        // Make needs the name free. That is why the loop ends with both unlink and rmdir: the
        // first removes a link or a FIFO and fails on a directory, which the second then removes.
        c.Make(Path(), victim, nowhere);
        ::alarm(20);  // a FIFO opened for waiting would end the test here
        journal::Writer writer;
        const recfile::Status started = writer.StartNew(Path(), Protect());
        ::alarm(0);
        EXPECT_FALSE(started.IsOk());
        EXPECT_TRUE(writer.Failure().IsFailed());
        // A writer whose start failed is not open, so a later Add must not reach the file either.
        EXPECT_FALSE(writer.Add(Entry(Kind::RunEnd), true).IsOk());
        EXPECT_EQ(ReadBytes(victim), "not yours");
        EXPECT_FALSE(Exists(nowhere));
        // The refusal has to come before the old journal is moved aside, or the link, FIFO or
        // directory would now be at this name.
        EXPECT_FALSE(Exists(Path() + ".1"));
        struct stat status;
        EXPECT_EQ(::lstat(Path().c_str(), &status), 0);  // left as it was
        ::unlink(Path().c_str());
        ::rmdir(Path().c_str());
    }
}

TEST_F(WriterTest, ContinueCutsATornTailAndRefusesADamagedJournal) {
    const std::vector<Entry> entries = SomeEntries();
    const std::string whole = Header + Lines(entries);
    struct Case {
        const char* What;
        std::string Tail;
        bool Refused;
    };
    // The next line in order. SomeEntries gives six entries, so this one has sequence 7, and what
    // is cut from it is wrong by its length alone.
    const std::string runEnd = Lines({Entry(Kind::RunEnd)}, entries.size() + 1);
    // A line cut where a power cut cuts it: at a sector's boundary of the file.
    const auto cutAtSector = [](const std::string& before, std::uint64_t sequence) {
        const std::string line = Lines({journal::EntryOf(journal::NoteEntry{.Text = std::string(1100, 'n')})}, sequence);
        const std::size_t sector = journal::TearBoundary;
        return line.substr(0, sector - before.size() % sector);
    };
    const std::string tornBatch = Lines(
        {journal::EntryOf(journal::BatchEntry{2, "", {}}), journal::EntryOf(journal::BatchUser{3, 10})}, entries.size() + 1);
    // A tail is cut when it looks like an unfinished write: it stops at a sector's end, or a run
    // of zero bytes stands where a line should be. Other damage is refused, since cutting there
    // could drop entries that were once complete.
    const std::vector<Case> cases = {
        {"nothing", "", false},
        {"a half line", cutAtSector(whole, entries.size() + 1), false},
        {"a half line not cut at a sector's end", runEnd.substr(0, 9), true},
        {"a lost write, then a line", std::string(40, '\0') + Lines({Entry(Kind::RunEnd)}, entries.size() + 2), false},
        {"a torn batch", tornBatch + cutAtSector(whole + tornBatch, entries.size() + 3), false},
        {"a line without its line feed", runEnd.substr(0, runEnd.size() - 1), true},
        {"a damaged line and good ones after", "GARBAGE\n" + Lines({Entry(Kind::RunEnd)}, entries.size() + 2), true},
        {"a line out of order", Lines({Entry(Kind::RunEnd)}, entries.size() + 5), true},
        // Read as entry 7, it would be measured one byte short.
        {"a number spelled with a leading zero", [] {
             // The checksum is right for this spelling, so only the check of the number itself can
             // refuse the line. The sum covers the text before " crc=".
             const std::string body = "RUN-END seq=07";
             char sum[9];
             std::snprintf(sum, sizeof sum, "%08x", journal::Crc32(body.data(), body.size()));
             return body + " crc=" + sum + "\n";
         }(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        WriteBytes(Path(), whole + c.Tail);
        journal::Writer writer;
        if (c.Refused) {
            const recfile::Status refused = writer.Continue(Path());
            EXPECT_FALSE(refused.IsOk());
            EXPECT_NE(refused.Message().find("line 7 is damaged"), std::string::npos) << refused.Message();
            EXPECT_EQ(ReadBytes(Path()), whole + c.Tail);
            continue;
        }
        ASSERT_TRUE(writer.Continue(Path()).IsOk()) << writer.Failure().Message();
        EXPECT_EQ(writer.LastSequence(), entries.size());
        EXPECT_EQ(writer.Bytes(), static_cast<std::int64_t>(whole.size()));
        // Checked before anything is added: Continue itself cuts the file, not the next write.
        EXPECT_EQ(ReadBytes(Path()), whole);
        // The new entry must take sequence 7, the number the cut tail had used. A gap would make
        // the journal read as damaged.
        ASSERT_TRUE(writer.Add(Entry(Kind::UndoStart), true).IsOk());
        const Contents contents = Read();
        EXPECT_FALSE(contents.Damaged) << contents.Damage;
        ASSERT_EQ(contents.Entries.size(), entries.size() + 1);
        EXPECT_EQ(contents.Entries.back().Type, Kind::UndoStart);
        EXPECT_EQ(contents.Entries.back().Sequence, entries.size() + 1);
    }
    // Nothing to go on with: another version, no journal.
    WriteBytes(Path(), "NATALIX-JOURNAL 1\n");
    journal::Writer writer;
    EXPECT_FALSE(writer.Continue(Path()).IsOk());
    EXPECT_EQ(ReadBytes(Path()), "NATALIX-JOURNAL 1\n");
    ::unlink(Path().c_str());
    // Unlike StartNew, Continue creates no file when there is none.
    EXPECT_FALSE(writer.Continue(Path()).IsOk());
    EXPECT_FALSE(Exists(Path()));
}

TEST_F(WriterTest, ARecordIsOneWriteAndADurableOneOneSync) {
    journal::Writer writer;
    ASSERT_TRUE(writer.StartNew(Path(), Protect()).IsOk());
    // Counting starts after StartNew, so the write of the header is not among the calls below. It
    // also works on a writer already open, which must look up the calls each time it makes one.
    CountCalls();
    ASSERT_TRUE(writer.Add(Notes(5), false).IsOk());
    EXPECT_EQ(counts.PWrites, 1);
    EXPECT_EQ(counts.DataSyncs, 0);
    ASSERT_TRUE(writer.Add(Notes(3), true).IsOk());
    EXPECT_EQ(counts.PWrites, 2);
    EXPECT_EQ(counts.DataSyncs, 1);
    ASSERT_TRUE(writer.Add(Entry(Kind::RunEnd), true).IsOk());
    EXPECT_EQ(counts.PWrites, 3);
    EXPECT_EQ(counts.DataSyncs, 2);
    const Contents contents = Read();
    EXPECT_FALSE(contents.Damaged);
    // 5 + 3 + 1 entries. The five added without a sync are numbered in the same row as the durable
    // ones.
    ASSERT_EQ(contents.Entries.size(), 9u);
    for (std::size_t i = 0; i < contents.Entries.size(); ++i) EXPECT_EQ(contents.Entries[i].Sequence, i + 1);
    EXPECT_EQ(writer.LastSequence(), 9u);
    EXPECT_EQ(writer.Bytes(), static_cast<std::int64_t>(ReadBytes(Path()).size()));
}

TEST_F(WriterTest, AFailedWriteLeavesWholeLinesAndSaysSo) {
    struct Case {
        const char* What;
        int FailFrom;
        int FailWith;
        bool Half;
        bool FailSync;
        const char* Says;
    };
    // With Half, the first call succeeds short and the second brings the error. In the last row
    // FailFrom is 0, so the writes go through whole and the EIO comes from CountingFDataSync.
    const std::vector<Case> cases = {
        {"the disk full at once", 1, ENOSPC, false, false, std::strerror(ENOSPC)},
        {"the disk full half way", 1, ENOSPC, true, false, std::strerror(ENOSPC)},
        {"an I/O error half way", 1, EIO, true, false, std::strerror(EIO)},
        {"a sync that fails", 0, 0, false, true, std::strerror(EIO)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ::unlink(Path().c_str());
        journal::Writer writer;
        ASSERT_TRUE(writer.StartNew(Path(), Protect()).IsOk());
        // The first durable record also brings the directory sync, so it is made here, before
        // failures are switched on.
        ASSERT_TRUE(writer.Add(Notes(2), true).IsOk());
        const std::string before = ReadBytes(Path());
        CountCalls();
        counts.FailFrom = c.FailFrom;
        counts.FailWith = c.FailWith;
        counts.Half = c.Half;
        counts.FailSync = c.FailSync;
        const recfile::Status added = writer.Add(Notes(40), true);
        // The real calls must be back before the Add further down, and before the next round's
        // CountCalls saves the table.
        host::ResetSystemCalls();
        ASSERT_FALSE(added.IsOk());
        // Text holds the cause, and Message, checked below, names the journal too.
        EXPECT_NE(added.Text().find(c.Says), std::string::npos) << added.Text();
        EXPECT_EQ(writer.Failure().Text(), added.Text()) << "the refusal stays said";
        EXPECT_NE(writer.Failure().Message().find(journal::JournalName), std::string::npos)
            << writer.Failure().Message();
        // The failed Add has taken its own bytes out again by the time it returns, even when all
        // of them were written and only the sync failed.
        EXPECT_EQ(ReadBytes(Path()), before);
        EXPECT_EQ(writer.LastSequence(), 2u);
        // The journal goes on where its whole lines end.
        ASSERT_TRUE(writer.Add(Entry(Kind::RunEnd), true).IsOk());
        const Contents contents = Read();
        EXPECT_FALSE(contents.Damaged) << contents.Damage;
        ASSERT_EQ(contents.Entries.size(), 3u);
        EXPECT_EQ(contents.Entries.back().Sequence, 3u);
    }
}

TEST_F(WriterTest, AnEntryThatCouldNotBeReadBackIsNotWritten) {
    journal::Writer writer;
    ASSERT_TRUE(writer.StartNew(Path(), Protect()).IsOk());
    ASSERT_TRUE(writer.Add(Notes(1), true).IsOk());
    const std::string before = ReadBytes(Path());
    // Lines are made of key=value words parted by spaces, so these would break the form: a space,
    // a line feed, a control character, a byte beyond ASCII, an empty key, and a key with an
    // equals sign.
    const std::vector<Entry> bad = {
        Entry(Kind::Note).Set("text", "two words"),
        Entry(Kind::Note).Set("text", "line\nfeed"),
        Entry(Kind::Note).Set("text", "\x1b[2J"),
        Entry(Kind::Note).Set("text", "caf\xc3\xa9"),
        Entry(Kind::Note).Set("", "x"),
        Entry(Kind::Note).Set("a=b", "x"),
    };
    for (const Entry& entry : bad) {
        std::vector<Entry> record = Notes(2);
        // The bad entry comes last, after two good ones, so a writer that wrote entries as it
        // checked them would leave those two behind.
        record.push_back(entry);
        EXPECT_FALSE(writer.Add(std::move(record), true).IsOk());
        EXPECT_EQ(ReadBytes(Path()), before);
        EXPECT_EQ(writer.LastSequence(), 1u);
    }
    ASSERT_TRUE(writer.Add(Notes(1), true).IsOk());
    const Contents contents = Read();
    EXPECT_FALSE(contents.Damaged);
    EXPECT_EQ(contents.Entries.size(), 2u);
}

TEST_F(WriterTest, ARecordBuiltAsLinesIsOneWriteAndOnlyInItsOwnPlace) {
    journal::Writer writer;
    ASSERT_TRUE(writer.StartNew(Path(), Protect()).IsOk());
    ASSERT_TRUE(writer.Add(Notes(2), true).IsOk());
    CountCalls();
    // Record lends the writer's own lines, numbered from its next sequence, here 3. The two lines
    // begun below become 3 and 4.
    journal::Lines& record = writer.Record();
    record.Begin(Kind::Batch).Number("batch", 1).Hex("time", "12", 2);
    record.Begin(Kind::Commit).Number("batch", 1).Number("last", 7);
    ASSERT_TRUE(writer.Add(record, true).IsOk());
    EXPECT_EQ(counts.PWrites, 1);
    EXPECT_EQ(counts.DataSyncs, 1);
    EXPECT_EQ(writer.LastSequence(), 4u);
    const std::string before = ReadBytes(Path());
    // Hex writes the two characters "1" and "2" as their byte values, 31 and 32. The line feed in
    // front ties the match to the start of a line.
    EXPECT_NE(before.find("\nBATCH seq=3 batch=1 time=3132 crc="), std::string::npos) << before;

    // Numbered from where the journal no longer is, or spoiled: refused,
    // nothing written.
    journal::Lines stale(3);
    stale.Begin(Kind::Note);
    EXPECT_FALSE(writer.Add(stale, true).IsOk());
    journal::Lines& spoiled = writer.Record();
    // Word takes no space in a value. The error shows only when the record is added, and then the
    // whole record is refused.
    spoiled.Begin(Kind::Note).Word("text", "two words");
    EXPECT_FALSE(writer.Add(spoiled, true).IsOk());
    EXPECT_EQ(ReadBytes(Path()), before);
    EXPECT_EQ(writer.LastSequence(), 4u);
    ASSERT_TRUE(writer.Add(Notes(1), true).IsOk());
    // 2 + 2 + 1: neither refused record left a line or used up a number.
    EXPECT_EQ(Read().Entries.size(), 5u);
}

// Without StartNew or Continue there is no file to write to, and Add must not create one.
TEST_F(WriterTest, AWriterThatIsNotOpenWritesNothing) {
    journal::Writer writer;
    EXPECT_FALSE(writer.Add(Entry(Kind::RunEnd), true).IsOk());
    EXPECT_FALSE(Exists(Path()));
}

}  // namespace
