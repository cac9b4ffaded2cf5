// Reading a journal: whole lines only; a damaged line or a cut inside a
// record marks the journal damaged, a torn last record is cut off; nothing
// but a regular file of this version is read.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "journal/JournalSupport.h"
#include "support/TempTree.h"

namespace {

using journal::Contents;
using journal::Entry;
using journal::Kind;
using journaltest::Header;
using journaltest::Lines;
using journaltest::SomeEntries;
using testsupport::WriteBytes;

// A test that would block ends the test program instead of hanging it.
class Deadline {
public:
    Deadline() { ::alarm(20); }
    ~Deadline() { ::alarm(0); }
};

class ReadJournalTest : public ::testing::Test {
protected:
    std::string Path() const { return dir_.File(journal::JournalName); }

    testsupport::TempDir dir_{"readjournal"};
};

TEST_F(ReadJournalTest, AWholeJournalIsReadBack) {
    const std::vector<Entry> entries = SomeEntries();
    WriteBytes(Path(), Header + Lines(entries));
    Contents contents;
    ASSERT_TRUE(journal::ReadJournal(Path(), &contents).IsOk());
    EXPECT_FALSE(contents.Damaged);
    ASSERT_EQ(contents.Entries.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(contents.Entries[i].Type, entries[i].Type);
        EXPECT_EQ(contents.Entries[i].Sequence, i + 1);
        EXPECT_EQ(contents.Entries[i].Values, entries[i].Values);
    }

    // A header alone: a journal of nothing yet.
    WriteBytes(Path(), Header);
    ASSERT_TRUE(journal::ReadJournal(Path(), &contents).IsOk());
    EXPECT_FALSE(contents.Damaged);
    EXPECT_TRUE(contents.Entries.empty());
}

TEST_F(ReadJournalTest, ACutAtEveryByteKeepsTheWholeLinesBeforeIt) {
    const std::string header = Header;
    std::vector<std::size_t> ends;  // where each line ends, its line feed included
    std::string text = header;
    for (const Entry& entry : SomeEntries()) {
        Entry numbered = entry;
        numbered.Sequence = ends.size() + 1;
        text += journal::FormatLine(numbered);
        ends.push_back(text.size());
    }
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        WriteBytes(Path(), text.substr(0, cut));
        Contents contents;
        const recfile::Status read = journal::ReadJournal(Path(), &contents);
        if (cut < header.size()) {
            // Not even the header: no journal to go on with.
            EXPECT_FALSE(read.IsOk());
            continue;
        }
        ASSERT_TRUE(read.IsOk()) << read.Text();
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut) ++whole;
        const bool atLineEnd = cut == header.size() || (whole > 0 && ends[whole - 1] == cut);
        // Lines 2 to 6 are batch 1's record, BATCH to COMMIT.
        const bool insideTheBatch = whole >= 2 && whole <= 5;
        if (atLineEnd && insideTheBatch) {
            // Whole lines that stop inside a record: no write ends there.
            EXPECT_TRUE(contents.Damaged);
            EXPECT_EQ(contents.DamagedLine, whole + 1);
            EXPECT_NE(contents.Damage.find("inside the record of batch 1 (from line 2)"), std::string::npos)
                << contents.Damage;
        } else if (atLineEnd) {
            EXPECT_FALSE(contents.Damaged);
            EXPECT_FALSE(contents.Torn);
            EXPECT_EQ(contents.Entries.size(), whole);
        } else if (cut + 1 == ends[whole]) {
            // All but the line feed: a whole line that lost it since.
            EXPECT_TRUE(contents.Damaged);
            EXPECT_EQ(contents.DamagedLine, whole + 1);
            EXPECT_NE(contents.Damage.find("line feed"), std::string::npos) << contents.Damage;
        } else if (cut % journal::TearBoundary != 0) {
            // A power cut keeps whole sectors: a cut inside one was made since.
            EXPECT_TRUE(contents.Damaged);
            EXPECT_EQ(contents.DamagedLine, whole + 1);
            EXPECT_NE(contents.Damage.find("cut short at byte " + std::to_string(cut)), std::string::npos)
                << contents.Damage;
        } else {
            // Torn while written: the line goes, and the batch it cut with it.
            EXPECT_FALSE(contents.Damaged) << contents.Damage;
            EXPECT_TRUE(contents.Torn);
            EXPECT_EQ(contents.Entries.size(), whole == 0 ? 0u : 1u);
            EXPECT_EQ(contents.TornLine, whole == 0 ? 1u : 2u);
        }
    }
}

// A last line cut short is a torn tail only where a power cut could have cut
// it: at a sector's boundary of the file, or in the zeros of a write it
// lost. Anywhere else the journal was cut since (put back from a copy cut
// short) and is damaged, never cut further and acted on.
TEST_F(ReadJournalTest, ALastLineCutShortIsTornOnlyWhereAPowerCutEnds) {
    const std::string note = journal::FormatLine(
        [] {
            Entry entry = journal::EntryOf(journal::NoteEntry{.Text = std::string(1200, 'n')});
            entry.Sequence = 1;
            return entry;
        }());
    const std::string text = std::string(Header) + note;
    ASSERT_GT(text.size(), 2 * std::size_t{journal::TearBoundary});
    struct Case {
        const char* What;
        std::string Bytes;
        bool Torn;
    };
    const std::size_t sector = journal::TearBoundary;
    const std::vector<Case> cases = {
        {"at a sector's end", text.substr(0, sector), true},
        {"at the next sector's end", text.substr(0, 2 * sector), true},
        {"a byte short of it", text.substr(0, sector - 1), false},
        {"a byte past it", text.substr(0, sector + 1), false},
        {"ending in the zeros of a lost write", text.substr(0, 300) + std::string(5, '\0'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        WriteBytes(Path(), c.Bytes);
        Contents contents;
        ASSERT_TRUE(journal::ReadJournal(Path(), &contents).IsOk());
        EXPECT_EQ(contents.Torn, c.Torn);
        EXPECT_EQ(contents.Damaged, !c.Torn) << contents.Damage;
        if (!c.Torn) {
            EXPECT_NE(contents.Damage.find("cut short at byte"), std::string::npos) << contents.Damage;
        }
    }
}

TEST_F(ReadJournalTest, ADamagedLineEndsTheReadableJournal) {
    struct Case {
        const char* What;
        std::string Third;  // the third line, line feed included
        const char* Damage;
    };
    std::vector<Entry> entries = SomeEntries();
    const std::string good = Lines({entries[2]}, 3);
    std::string flipped = good;
    flipped[5] = static_cast<char>(flipped[5] ^ 0x04);
    std::string nul = good;
    nul[good.find(' ')] = '\0';
    std::string sum = good;
    sum[sum.size() - 2] = sum[sum.size() - 2] == '0' ? '1' : '0';
    const std::vector<Case> cases = {
        {"a flipped bit", flipped, "checksum"},
        {"another checksum", sum, "checksum"},
        // One NUL is a flipped bit of a blank, no write the system lost.
        {"a blank flipped to NUL", nul, "checksum"},
        {"an empty line", "\n", "checksum"},
        {"a line of garbage", "\x01\x02\x03 garbage\n", "checksum"},
        {"a line feed inside", good.substr(0, 10) + "\n" + good.substr(10), "checksum"},
        {"a repeated sequence number", Lines({entries[2]}, 2), "out of order"},
        {"a skipped sequence number", Lines({entries[2]}, 4), "skips 1"},
        {"an earlier sequence number", Lines({entries[2]}, 1), "out of order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Good lines after the damaged one are not read either.
        WriteBytes(Path(), Header + Lines({entries[0], entries[1]}, 1) + c.Third + Lines({entries[3], entries[4]}, 4));
        Contents contents;
        ASSERT_TRUE(journal::ReadJournal(Path(), &contents).IsOk());
        EXPECT_EQ(contents.Entries.size(), 2u);
        EXPECT_TRUE(contents.Damaged);
        EXPECT_EQ(contents.DamagedLine, 3u);
        EXPECT_NE(contents.Damage.find(c.Damage), std::string::npos) << contents.Damage;
    }
    // Out of order from the first line on.
    WriteBytes(Path(), Header + Lines({entries[0]}, 2));
    Contents contents;
    ASSERT_TRUE(journal::ReadJournal(Path(), &contents).IsOk());
    EXPECT_TRUE(contents.Entries.empty());
    EXPECT_TRUE(contents.Damaged);
    EXPECT_EQ(contents.DamagedLine, 1u);
}

TEST_F(ReadJournalTest, AnotherVersionIsRefusedAndSaysWhich) {
    for (const char* header : {"NATALIX-JOURNAL 1\n", "NATALIX-JOURNAL 3\n"}) {
        WriteBytes(Path(), header + Lines(SomeEntries()));
        Contents contents;
        const recfile::Status read = journal::ReadJournal(Path(), &contents);
        ASSERT_FALSE(read.IsOk()) << header;
        const std::string version = std::string("version ") + header[16];
        EXPECT_NE(read.Text().find(version), std::string::npos) << read.Text();
        EXPECT_NE(read.Text().find("version 2"), std::string::npos) << read.Text();
        EXPECT_TRUE(contents.Entries.empty());
    }
}

TEST_F(ReadJournalTest, AVersionThatIsNoNumberIsNotSaidBack) {
    for (const char* header : {"NATALIX-JOURNAL \x1b]0;owned\x07\n", "NATALIX-JOURNAL 2\x1b[2J\n",
                               "NATALIX-JOURNAL 99999999999999999999\n"}) {
        WriteBytes(Path(), header + Lines(SomeEntries()));
        Contents contents;
        const recfile::Status read = journal::ReadJournal(Path(), &contents);
        ASSERT_FALSE(read.IsOk());
        EXPECT_EQ(read.Text().find('\x1b'), std::string::npos) << read.Text();
        EXPECT_EQ(read.Text().find("9999"), std::string::npos) << read.Text();
    }
}

TEST_F(ReadJournalTest, WhatIsNoJournalIsRefused) {
    const std::vector<std::string> texts = {
        "",
        "hello\n",
        "NATALIX-JOURNAL\n",
        "NATALIX-JOURNAL 2",  // no line feed: the header never ended
        "NATALIX-JOURNAL 2 \n",
        "NATALIX-JOURNAL 02\n",
        "NATALIX-JOURNAL 2\r\n",
        " NATALIX-JOURNAL 2\n",
        std::string(100000, 'x'),
        std::string("\0\0\0\0\n", 5),
    };
    for (const std::string& text : texts) {
        WriteBytes(Path(), text + Lines(SomeEntries()).substr(0, text.empty() ? 0 : std::string::npos));
        Contents contents;
        EXPECT_FALSE(journal::ReadJournal(Path(), &contents).IsOk()) << text.substr(0, 40);
        EXPECT_TRUE(contents.Entries.empty());
    }
    ::unlink(Path().c_str());
    Contents contents;
    EXPECT_FALSE(journal::ReadJournal(Path(), &contents).IsOk());  // missing
}

TEST_F(ReadJournalTest, AFifoIsRefusedWithoutWaitingForAWriter) {
    ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0) << std::strerror(errno);
    Deadline deadline;
    Contents contents;
    const recfile::Status read = journal::ReadJournal(Path(), &contents);
    ASSERT_FALSE(read.IsOk());
    EXPECT_NE(read.Text().find("not a regular file"), std::string::npos) << read.Text();
    journal::Writer writer;
    EXPECT_FALSE(writer.Continue(Path()).IsOk());
}

TEST_F(ReadJournalTest, LinksAndDirectoriesAreRefused) {
    const std::string real = dir_.File("real.jnl");
    WriteBytes(real, Header + Lines(SomeEntries()));
    ASSERT_EQ(::symlink(real.c_str(), Path().c_str()), 0);
    Contents contents;
    recfile::Status read = journal::ReadJournal(Path(), &contents);
    EXPECT_FALSE(read.IsOk());
    EXPECT_NE(read.Text().find("not a regular file"), std::string::npos) << read.Text();
    EXPECT_TRUE(contents.Entries.empty());
    journal::Writer writer;
    EXPECT_FALSE(writer.Continue(Path()).IsOk());
    EXPECT_EQ(testsupport::ReadBytes(real), Header + Lines(SomeEntries()));

    ::unlink(Path().c_str());
    ASSERT_EQ(::symlink(dir_.File("nowhere").c_str(), Path().c_str()), 0);
    EXPECT_FALSE(journal::ReadJournal(Path(), &contents).IsOk());

    ::unlink(Path().c_str());
    ASSERT_EQ(::mkdir(Path().c_str(), 0700), 0);
    EXPECT_FALSE(journal::ReadJournal(Path(), &contents).IsOk());
    ::rmdir(Path().c_str());
}

TEST_F(ReadJournalTest, ALineLongerThanTheLimitIsNotLoaded) {
    const std::string start = Header + Lines({SomeEntries()[0]});
    WriteBytes(Path(), start);
    // A hole past the limit: bytes that are no line feed, without the disk.
    const int fd = ::open(Path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(start.size() + journal::LineLimit + 2)), 0);
    ::close(fd);
    // Of NUL bytes: space the system kept for a write it lost, a torn tail.
    Contents contents;
    ASSERT_TRUE(journal::ReadJournal(Path(), &contents).IsOk());
    EXPECT_EQ(contents.Entries.size(), 1u);
    EXPECT_FALSE(contents.Damaged);
    EXPECT_TRUE(contents.Torn);
    EXPECT_EQ(contents.TornLine, 2u);

    // Going on with it cuts the long line away.
    journal::Writer writer;
    ASSERT_TRUE(writer.Continue(Path()).IsOk());
    EXPECT_EQ(writer.LastSequence(), 1u);
    EXPECT_EQ(testsupport::ReadBytes(Path()), start);

    // Of other bytes: no write of the run, the journal is damaged.
    WriteBytes(Path(), start + std::string(journal::LineLimit + 2, 'x'));
    ASSERT_TRUE(journal::ReadJournal(Path(), &contents).IsOk());
    EXPECT_TRUE(contents.Damaged);
    EXPECT_EQ(contents.DamagedLine, 2u);
    EXPECT_FALSE(writer.Continue(Path()).IsOk());
}

}  // namespace
