// One greeting posted: its text, header and every counter, the turns taken
// with other posters, and what a refusing file comes to.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BbsTree.h"
#include "birthday/Batch.h"
#include "birthday/Greeting.h"
#include "host/Seam.h"
#include "support/LockHolder.h"

namespace {

using birthdaytest::BbsTree;
using birthdaytest::DosMwork;
using birthdaytest::LocksInForce;
using birthdaytest::ReferenceHash;
using birthdaytest::User;
using recfile::Status;
using testsupport::Le16At;
using testsupport::Le32At;
using testsupport::LockHolder;
using testsupport::PutLe16;
using testsupport::PutLe32;
using testsupport::RangeIsFree;
using testsupport::SameFile;
using testsupport::TextAt;

// SetUp makes this many conference records, and the USERS.SPM record numbers in the tests rest on
// it. The record of user u in conference c is (u - 1) * 10 + c, so user 3 in conference 7 has
// record 27. A change here moves the literal record numbers 20, 21, 23, 24 and 27 used below.
constexpr int Conferences = 10;

// Builds one 13-byte USERS.SPM record: the signed 16-bit count of waiting messages at offset 8,
// the flags in the last byte, and fill in the other ten bytes, so that a test can tell whether a
// write left those alone.
std::string SpmRecord(std::int16_t waiting, unsigned char flags, unsigned char fill) {
    std::string record(13, static_cast<char>(fill));
    PutLe16(record, 8, static_cast<std::uint16_t>(waiting));
    record[12] = static_cast<char>(flags);
    return record;
}

// Writes bytes at offset of the file through an open of its own, outside the
// program's seam and without a lock: another program's write.
void WriteOutside(const std::string& path, std::int64_t offset, const std::string& bytes) {
    // O_CREAT lets the outside writer be the first to make a conference's text or header file.
    // There is no O_TRUNC, so bytes outside the written range stay.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    // A failed ASSERT leaves only this helper, not the test that called it. The write below is
    // checked with EXPECT instead, so that the descriptor is still closed after a short write.
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size())) << path;
    ::close(fd);
}

// Three users, ten conferences (HighMessageNumber 41), TotalMessages 100;
// the sysop John Smith is user 1 in USERS.IDX (MessagesPosted 41), Cy Third
// user 3 in ALIAS.IDX only; every USERS.SPM counter 5.
class PostGreetingTest : public ::testing::Test {
protected:
    // Lays the files out but does not open the BBS. Each test calls Open() itself, so it can first
    // change files that the open phase will read, or change them afterwards to play a node that
    // writes in the meantime.
    void SetUp() override {
        tree.MakeConferences(Conferences, 41);
        tree.MakeSystem(100);
        std::string author = User("John Smith", 100, "01/01/50", 0x21);
        // Offset 448 holds MessagesPosted, 32 bits. It starts at 41, so one greeting must leave 42
        // and two must leave 43.
        PutLe32(author, 448, 41);
        tree.MakeUsers({author, User("Bea Second", 10, "02/02/60", 0x22), User("Cy Third", 10, "12/03/70", 0x23)});
        std::string spm;
        // Each of the 30 records gets its own number as fill, so a record written into another's
        // place differs from what was there. The flags start at 0xFF so that bits cleared by a
        // post can be seen.
        for (int r = 1; r <= 3 * Conferences; ++r) spm += SpmRecord(5, 0xFF, static_cast<unsigned char>(r));
        BbsTree::Write(Mwork("USERS.SPM"), spm);
        // The index holds the name in capitals while the greeting's author is "John Smith". His
        // count rises only if the look-up ignores case.
        tree.AddIndexEntry("USERS.IDX", "JOHN SMITH", 1);
        // The recipient stands in the alias index alone, so his waiting count can rise only when
        // the look-up goes on to ALIAS.IDX after finding nothing in USERS.IDX.
        tree.AddIndexEntry("ALIAS.IDX", "Cy Third", 3);
        // Six characters, stored with a closing NUL as 7 bytes. The offsets and lengths expected
        // below come from that 7.
        greeting.Text = "Hello\r";
        greeting.Subject = birthday::GreetingSubject("My BBS\n");
        greeting.Author = "John Smith";
        greeting.Conference = 1;
    }

    Status Open() { return tree.Open(); }
    // Posts the greeting as the fixture holds it at the moment of the call, so a test sets the
    // conference, author or text first. The default recipient is user 3.
    Status Post(const std::string& recipient = "Cy Third") {
        return birthday::PostGreeting(tree.Bbs(), greeting, recipient);
    }
    std::string Mwork(const std::string& name) const { return tree.Mwork(name); }
    // Conference numbers count from 1 while file offsets count from 0, hence k - 1. The file is
    // read anew at each call, so the result shows what is on disk and not what the program keeps
    // in memory.
    std::string Conference(int k) const { return BbsTree::Read(Mwork("MCONF.DAT")).substr((k - 1) * 1024, 1024); }
    // The number r is the 1-based record in the whole file, not a user or a conference: user 3 in
    // conference 1 is record 21, at byte 260.
    std::string Spm(int r) const { return BbsTree::Read(Mwork("USERS.SPM")).substr((r - 1) * 13, 13); }
    std::string UserBytes(int n) const { return BbsTree::Read(Mwork("USERS.DAT")).substr((n - 1) * 1024, 1024); }
    std::string System() const { return BbsTree::Read(tree.Data("SYSDAT1.DAT")); }

    BbsTree tree;
    birthday::Greeting greeting;
};

TEST_F(PostGreetingTest, TwoGreetingsChainTheirTextsAndNumbers) {
    greeting.Conference = 7;
    ASSERT_TRUE(Open().IsOk());
    const std::string spmBefore = BbsTree::Read(Mwork("USERS.SPM"));
    ASSERT_TRUE(Post().IsOk());
    ASSERT_TRUE(Post().IsOk());

    // The length of 14 must be given, because a string built from the literal alone would end at
    // the first NUL. Two texts of 7 bytes follow each other with nothing between them.
    EXPECT_EQ(BbsTree::Read(Mwork("M0007.TXT")), std::string("Hello\r\0Hello\r\0", 14));
    const std::string headers = BbsTree::Read(Mwork("M0007.HDR"));
    ASSERT_EQ(headers.size(), 2048u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string h = headers.substr(i * 1024, 1024);
        EXPECT_EQ(TextAt(h, 0, 61), "John Smith");
        EXPECT_EQ(TextAt(h, 61, 61), "Cy Third");
        EXPECT_EQ(TextAt(h, 122, 142), "Birthday Greetings From:---> My BBS");
        // The tree's fixed clock stands at 10:30:45 on 12/22/26. The field keeps the minutes and
        // drops the seconds: 14 characters and a NUL make the 15 bytes.
        EXPECT_EQ(h.substr(264, 15), std::string("12/22/26 10:30\0", 15));
        EXPECT_EQ(h.substr(279, 16), std::string(16, '\0'));
        // The second text begins where the first one ended: offset 0 plus length 7.
        EXPECT_EQ(Le32At(h, 295), i == 0 ? 0u : 7u);  // TextOffset
        EXPECT_EQ(Le32At(h, 299), 7u);                 // TextLength, with the NUL
        // The conference's HighMessageNumber is raised first and then used, so from 41 the two
        // headers carry 42 and 43.
        EXPECT_EQ(Le32At(h, 303), 42u + i);            // MessageNumber
        EXPECT_EQ(h.substr(307, 4), std::string(4, '\0'));
        // The hash is stored as a signed 32-bit value and is checked against the tests' own
        // reckoning, not against the program's function, which would agree with itself even when
        // wrong.
        EXPECT_EQ(static_cast<std::int32_t>(Le32At(h, 311)), ReferenceHash("John Smith"));
        EXPECT_EQ(static_cast<std::int32_t>(Le32At(h, 315)), ReferenceHash("Cy Third"));
        EXPECT_EQ(h.substr(319), std::string(1024 - 319, '\0'));  // flags and Reserved
    }
    // Each counter once per greeting.
    EXPECT_EQ(Le32At(Conference(7), 47), 43u);
    // The neighbouring conference keeps its 41, which would show a record number that is off by
    // one.
    EXPECT_EQ(Le32At(Conference(6), 47), 41u);
    EXPECT_EQ(Le32At(UserBytes(1), 448), 43u);                       // the author's MessagesPosted
    // Record 27 is (3 - 1) * 10 + 7. Its counter goes from 5 to 7 with the two greetings.
    EXPECT_EQ(static_cast<std::int16_t>(Le16At(Spm(27), 8)), 7);     // user 3, conference 7
    EXPECT_EQ(Le16At(System(), 1431), 102);
    // No other counter record moved.
    const std::string spmAfter = BbsTree::Read(Mwork("USERS.SPM"));
    // Compares the other 29 records byte for byte with the copy taken before the posts, so a count
    // that lands on another user or conference is seen.
    for (int r = 1; r <= 3 * Conferences; ++r) {
        if (r != 27) {
            EXPECT_EQ(spmAfter.substr((r - 1) * 13, 13), spmBefore.substr((r - 1) * 13, 13)) << r;
        }
    }
    // Nothing stays locked.
    EXPECT_TRUE(RangeIsFree(Mwork("MCONF.DAT"), 0, Conferences * 1024));
    EXPECT_TRUE(RangeIsFree(Mwork("USERS.DAT"), 0, 3 * 1024));
    EXPECT_TRUE(RangeIsFree(Mwork("USERS.SPM"), 0, 3 * Conferences * 13));
    EXPECT_TRUE(RangeIsFree(tree.Data("SYSDAT1.DAT"), 0, 4096));
    EXPECT_TRUE(BbsTree::Waits().empty());
}

TEST_F(PostGreetingTest, HeaderFlagsComeFromTheConferenceAndTheConfiguration) {
    // Of the conference's flags only bit 0 reaches the header, and the configuration's bit adds
    // the value 4. So 0xFE with the bit set gives 0x04, because bit 0 of 0xFE is clear, and 0xFF
    // with it gives 0x05.
    const struct {
        unsigned char ConferenceFlags;
        bool Bit2;
        unsigned char HeaderFlags;
    } cases[] = {{0x00, false, 0x00}, {0x01, false, 0x01}, {0xFE, true, 0x04}, {0xFF, true, 0x05}};
    ASSERT_TRUE(Open().IsOk());
    int k = 0;
    for (const auto& c : cases) {
        ++k;
        SCOPED_TRACE(k);
        greeting.Conference = static_cast<std::int16_t>(k);
        greeting.HeaderFlagBit2 = c.Bit2;
        std::string before(1024, '\0');
        // The step of 13 gives neighbouring bytes different values, and k shifts the pattern for
        // each conference, so a byte that was moved, or taken from another record, does not match.
        for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<char>(i * 13 + k);
        PutLe32(before, 47, 1000);
        before[53] = static_cast<char>(c.ConferenceFlags);
        // Bytes 54 to 62 are set full so that the clearing checked at the end has bits to clear.
        for (int i = 54; i < 63; ++i) before[i] = '\xFF';
        // The record is written after the open phase. The case passes only if the post reads the
        // conference record again instead of using what was read at the opening.
        BbsTree::WriteAt(Mwork("MCONF.DAT"), (k - 1) * 1024, before);

        ASSERT_TRUE(Post().IsOk());
        char name[16];
        std::snprintf(name, sizeof name, "M%04d.HDR", k);
        const std::string header = BbsTree::Read(Mwork(name));
        ASSERT_EQ(header.size(), 1024u);
        EXPECT_EQ(static_cast<unsigned char>(header[319]), c.HeaderFlags);
        EXPECT_EQ(header.substr(320, 9), std::string(9, '\0'));

        // The record after the post falls into four parts: bytes 0 to 46 kept, the number at 47 to
        // 50 raised from 1000 to 1001, bytes 51 to 53 kept, and all from 54 on zero.
        const std::string after = Conference(k);
        EXPECT_EQ(after.substr(0, 47), before.substr(0, 47));
        EXPECT_EQ(Le32At(after, 47), 1001u);
        EXPECT_EQ(after.substr(51, 3), before.substr(51, 3));  // bits 0-7 kept
        EXPECT_EQ(after.substr(54), std::string(1024 - 54, '\0'));
    }
}

TEST_F(PostGreetingTest, CountsTheRecipientInHisUsersSpmRecord) {
    greeting.Conference = 4;
    // Record 24 starts at 23 * 13 = 299. Its count is put at 32767, the largest signed 16-bit
    // value, so the one greeting must carry it over to -32768 without failing or stopping at the
    // limit.
    BbsTree::WriteAt(Mwork("USERS.SPM"), 23 * 13, SpmRecord(32767, 0xFF, 0x99));
    ASSERT_TRUE(Open().IsOk());
    const std::string before = BbsTree::Read(Mwork("USERS.SPM"));
    ASSERT_TRUE(Post().IsOk());
    const std::string after = BbsTree::Read(Mwork("USERS.SPM"));
    const std::string record = after.substr(23 * 13, 13);  // record 24: user 3, conference 4
    EXPECT_EQ(static_cast<std::int16_t>(Le16At(record, 8)), -32768);
    // Of the flags 0xFF only the two lowest bits are still set after the write.
    EXPECT_EQ(static_cast<unsigned char>(record[12]), 0x03);
    EXPECT_EQ(record.substr(0, 8), std::string(8, '\x99'));
    EXPECT_EQ(record.substr(10, 2), std::string(2, '\x99'));
    // The records on both sides are compared as well, since a write longer than 13 bytes would
    // spill into record 25.
    EXPECT_EQ(after.substr(0, 23 * 13), before.substr(0, 23 * 13));
    EXPECT_EQ(after.substr(24 * 13), before.substr(24 * 13));
}

TEST_F(PostGreetingTest, WritesTheAuthorBackByTheWriteRule) {
    ASSERT_TRUE(Open().IsOk());
    const std::string before = UserBytes(1);
    ASSERT_TRUE(Post().IsOk());
    const std::string after = UserBytes(1);
    EXPECT_EQ(Le32At(after, 448), 42u);
    EXPECT_EQ(after.substr(0, 448), before.substr(0, 448));
    EXPECT_EQ(after.substr(452, 7), before.substr(452, 7));
    // The write keeps the bytes before the count and the 7 after it, then only the two low bits of
    // byte 459. What follows in the record becomes zero.
    EXPECT_EQ(after[459] & 0xFF, before[459] & 0x03);
    EXPECT_EQ(after.substr(460), std::string(1024 - 460, '\0'));
}

TEST_F(PostGreetingTest, SkipsAnAuthorInNeitherIndex) {
    greeting.Author = "Nobody Known";
    ASSERT_TRUE(Open().IsOk());
    const std::string users = BbsTree::Read(Mwork("USERS.DAT"));
    ASSERT_TRUE(Post().IsOk());
    EXPECT_EQ(BbsTree::Read(Mwork("USERS.DAT")), users);
    // Record 21 is user 3 in conference 1. An unknown author costs only his own count: the
    // recipient is still counted, from 5 to 6, and the header still names the author.
    EXPECT_EQ(static_cast<std::int16_t>(Le16At(Spm(21), 8)), 6);
    EXPECT_EQ(TextAt(BbsTree::Read(Mwork("M0001.HDR")), 0, 61), "Nobody Known");
}

TEST_F(PostGreetingTest, SkipsCounterRecordsThatDoNotExist) {
    // USERS.SPM ends before user 3's records; the author's index entry names
    // user 9 of a base of three.
    std::filesystem::resize_file(Mwork("USERS.SPM"), 20 * 13);
    // The index is emptied first because both spellings of the name share a home slot. With the
    // old entry left in place, the look-up would meet user 1 there before it reached the new entry
    // for user 9.
    BbsTree::Write(Mwork("USERS.IDX"), "");
    tree.AddIndexEntry("USERS.IDX", "John Smith", 9);
    ASSERT_TRUE(Open().IsOk());
    const std::string users = BbsTree::Read(Mwork("USERS.DAT"));
    const std::string spm = BbsTree::Read(Mwork("USERS.SPM"));
    ASSERT_TRUE(Post().IsOk());
    EXPECT_EQ(BbsTree::Read(Mwork("USERS.DAT")), users);
    EXPECT_EQ(BbsTree::Read(Mwork("USERS.SPM")), spm);
    // The missing counters do not stop the greeting: its header is appended and TotalMessages goes
    // from 100 to 101.
    EXPECT_EQ(BbsTree::Read(Mwork("M0001.HDR")).size(), 1024u);
    EXPECT_EQ(Le16At(System(), 1431), 101);
}

TEST_F(PostGreetingTest, RaisesTotalMessagesInTheSystemRecordAsItNowStands) {
    std::string system(4096, '\0');
    // TotalMessages is an unsigned 16-bit field at 1431. From 65535 one more greeting takes it
    // round to 0.
    PutLe16(system, 1431, 65535);
    // These bytes and the 0xCD bytes after them show where the write stops keeping the record.
    // Counted from byte 1461, bits 0 to 18 survive: two whole bytes, then 0x07 of the third, and
    // zeros to the end.
    for (int i = 1461; i < 1471; ++i) system[i] = '\xFF';
    for (int i = 1471; i < 4096; ++i) system[i] = '\xCD';
    BbsTree::Write(tree.Data("SYSDAT1.DAT"), system);
    ASSERT_TRUE(Open().IsOk());
    // A node changes the system record after the open phase read it.
    PutLe16(system, 1427, 9);
    system[100] = 'N';
    // The file now differs from the copy read at the opening, in byte 100 and in the field at
    // 1427. Both changes must outlive the post, so the counter has to be raised in a fresh read of
    // the record.
    BbsTree::Write(tree.Data("SYSDAT1.DAT"), system);

    ASSERT_TRUE(Post().IsOk());
    const std::string after = System();
    ASSERT_EQ(after.size(), 4096u);
    EXPECT_EQ(Le16At(after, 1431), 0);
    EXPECT_EQ(Le16At(after, 1427), 9);
    EXPECT_EQ(after[100], 'N');
    EXPECT_EQ(after.substr(1461, 2), "\xFF\xFF");
    EXPECT_EQ(static_cast<unsigned char>(after[1463]), 0x07);  // bits 16-18 kept
    EXPECT_EQ(after.substr(1464), std::string(4096 - 1464, '\0'));
}

TEST_F(PostGreetingTest, CutsNamesToTheirFields) {
    greeting.Author = std::string(70, 'S');
    ASSERT_TRUE(Open().IsOk());
    // 75 characters, cut to the 60 that fit a 61-byte field with its NUL. The cut falls among the
    // capitals: 50 small letters and 10 capitals remain.
    const std::string recipient = std::string(50, 'r') + std::string(25, 'R');
    ASSERT_TRUE(Post(recipient).IsOk());
    const std::string header = BbsTree::Read(Mwork("M0001.HDR"));
    EXPECT_EQ(TextAt(header, 0, 61), std::string(60, 'S'));
    EXPECT_EQ(TextAt(header, 61, 61), recipient.substr(0, 60));
    // The hashes are taken from the names as cut, so they agree with the names stored in the same
    // header.
    EXPECT_EQ(static_cast<std::int32_t>(Le32At(header, 311)), ReferenceHash(std::string(60, 'S')));
    EXPECT_EQ(static_cast<std::int32_t>(Le32At(header, 315)), ReferenceHash(recipient.substr(0, 60)));
}

TEST_F(PostGreetingTest, StoresAnEmptyGreetingAsItsNul) {
    greeting.Text.clear();
    BbsTree::Write(Mwork("M0001.TXT"), std::string("old\0", 4));
    ASSERT_TRUE(Open().IsOk());
    ASSERT_TRUE(Post().IsOk());
    // Even an empty text takes one byte, its NUL. The file grows from 4 to 5 bytes, and the header
    // gives offset 4 and length 1.
    EXPECT_EQ(BbsTree::Read(Mwork("M0001.TXT")), std::string("old\0\0", 5));
    const std::string header = BbsTree::Read(Mwork("M0001.HDR"));
    EXPECT_EQ(Le32At(header, 295), 4u);
    EXPECT_EQ(Le32At(header, 299), 1u);
}

TEST_F(PostGreetingTest, AConferenceRecordThatIsGoneFailsAndPostsNothing) {
    greeting.Conference = 10;
    ASSERT_TRUE(Open().IsOk());
    // The tenth record is cut away after the open phase has seen ten, so the post itself must find
    // that it is gone.
    std::filesystem::resize_file(Mwork("MCONF.DAT"), 9 * 1024);
    const std::string users = BbsTree::Read(Mwork("USERS.DAT"));
    const std::string spm = BbsTree::Read(Mwork("USERS.SPM"));
    const std::string system = System();
    const Status posted = Post();
    ASSERT_TRUE(posted.IsFailed());
    EXPECT_EQ(posted.Text(), "Unable to read: T:\\DATA\\MWORK\\MCONF.DAT: conference 10 is gone");
    // That neither file exists shows that the conference record is looked at before the message
    // files are created.
    EXPECT_FALSE(std::filesystem::exists(Mwork("M0010.TXT")));
    EXPECT_FALSE(std::filesystem::exists(Mwork("M0010.HDR")));
    EXPECT_EQ(BbsTree::Read(Mwork("USERS.DAT")), users);
    EXPECT_EQ(BbsTree::Read(Mwork("USERS.SPM")), spm);
    EXPECT_EQ(System(), system);
}

TEST_F(PostGreetingTest, AppendsToHeaderFilesPast32767Records) {
    BbsTree::Write(Mwork("M0001.HDR"), "");
    // 40000 empty headers are made by size alone, without writing 40 megabytes. The number goes
    // past 32767, the largest signed 16-bit record number, so a position kept in 16 bits would put
    // the header in the wrong place.
    std::filesystem::resize_file(Mwork("M0001.HDR"), 40000ll * 1024);
    ASSERT_TRUE(Open().IsOk());
    ASSERT_TRUE(Post().IsOk());
    ASSERT_EQ(std::filesystem::file_size(Mwork("M0001.HDR")), 40001ull * 1024);
    const std::string header = BbsTree::ReadAt(Mwork("M0001.HDR"), 40000ll * 1024, 1024);
    EXPECT_EQ(TextAt(header, 61, 61), "Cy Third");
    // The message number comes from the conference's counter, 41 + 1, and not from the count of
    // headers in the file.
    EXPECT_EQ(Le32At(header, 303), 42u);
}

// --- A greeting that cannot be posted -----------------------------------------

// Every file the greeting may change, as it stands.
struct Snapshot {
    std::string Texts, Headers, Conferences, Users, Spm, System;
    // Reads the six files whole from disk, with the texts and headers of conference 1 only. A test
    // that compares snapshots must therefore post in conference 1.
    explicit Snapshot(const BbsTree& tree)
        : Texts(BbsTree::Read(tree.Mwork("M0001.TXT"))),
          Headers(BbsTree::Read(tree.Mwork("M0001.HDR"))),
          Conferences(BbsTree::Read(tree.Mwork("MCONF.DAT"))),
          Users(BbsTree::Read(tree.Mwork("USERS.DAT"))),
          Spm(BbsTree::Read(tree.Mwork("USERS.SPM"))),
          System(BbsTree::Read(tree.Data("SYSDAT1.DAT"))) {}
    bool operator==(const Snapshot&) const = default;
};

// GoogleTest finds this by the argument's type and uses it when a comparison fails, which keeps
// whole binary files out of the test's output.
void PrintTo(const Snapshot&, std::ostream* os) { *os << "(the BBS's files)"; }

TEST_F(PostGreetingTest, ATextWhoseLockIsGivenUpFailsAndPostsNothing) {
    BbsTree::Write(Mwork("M0001.TXT"), std::string("old\0", 4));
    BbsTree::Write(Mwork("M0001.HDR"), "");
    ASSERT_TRUE(Open().IsOk());
    ASSERT_TRUE(LocksInForce(tree.Bbs()));
    const Snapshot before(tree);
    {
        // The range reaches far beyond the 4 bytes of the file, so the place where the new text
        // would be appended is held too.
        LockHolder node(LockHolder::Kind::SameProcess, Mwork("M0001.TXT"), 0, 1 << 20);
        ASSERT_TRUE(node.Held());
        const Status posted = Post();
        ASSERT_TRUE(posted.IsFailed());
        EXPECT_EQ(posted.Text(), "Unable to write: T:\\DATA\\MWORK\\M0001.TXT: another program held the lock");
    }
    // Every attempt waited through the seam; none slept.
    EXPECT_EQ(BbsTree::Waits(), std::vector<unsigned>(60, 1000));
    // The refusal comes before any counter is written, so nothing has to be taken back.
    EXPECT_EQ(Snapshot(tree), before);
    EXPECT_TRUE(RangeIsFree(Mwork("MCONF.DAT"), 0, 1024));

    // Once the node lets go, the next greeting goes where the text ends.
    ASSERT_TRUE(Post().IsOk());
    // Offset 4 is the end of the old text, and the number is 42, the first one free: the failed
    // attempt left no text behind and used up no number.
    EXPECT_EQ(Le32At(BbsTree::Read(Mwork("M0001.HDR")), 295), 4u);
    EXPECT_EQ(Le32At(Conference(1), 47), 42u);
}

// The text file's length cannot be taken (a stale network mount).
struct TextFileStat {
    // The replaced call receives only a descriptor and a buffer, so the path to watch for has to
    // be in a static member. It is set before the function is put in the seam.
    static inline std::string Text;
    static int FStat(int fd, struct stat* status) {
        if (SameFile(fd, Text)) {
            errno = EIO;
            return -1;
        }
        return ::fstat(fd, status);
    }
};

TEST_F(PostGreetingTest, WritesNothingOverTheTextsWhenTheTextFileEndIsUnknown) {
    // The file holds 65 bytes of older messages. If an unknown length were taken for 0, the new
    // text would be written over them.
    BbsTree::Write(Mwork("M0001.TXT"), std::string("old\0", 4) + std::string(60, 'm') + '\0');
    BbsTree::Write(Mwork("M0001.HDR"), "");
    ASSERT_TRUE(Open().IsOk());
    const Snapshot before(tree);
    TextFileStat::Text = Mwork("M0001.TXT");
    host::Calls().FStat = TextFileStat::FStat;
    const Status posted = Post();
    // The seam goes back right after the post, so that the snapshot and the lock check below run
    // without the made-up error.
    host::ResetSystemCalls();
    ASSERT_TRUE(posted.IsFailed());
    // Message() holds the program's own words, and the system's reason stands apart in Error().
    EXPECT_EQ(posted.Message(), "Unable to write: T:\\DATA\\MWORK\\M0001.TXT: its end cannot be found");
    EXPECT_EQ(posted.Error(), EIO);
    EXPECT_EQ(Snapshot(tree), before);
    EXPECT_TRUE(RangeIsFree(Mwork("MCONF.DAT"), 0, 1024));
}

TEST_F(PostGreetingTest, ATextMayEndAtTheLastOffsetAHeaderCanName) {
    // Hello\r and its NUL are 7 bytes; a header's offset has 32 bits. The
    // text file is sparse: only its size and its last bytes are looked at.
    const std::int64_t limit = 0xFFFFFFFFll;
    const std::string texts = Mwork("M0001.TXT");
    BbsTree::Write(Mwork("M0001.HDR"), "");
    BbsTree::Write(texts, "");
    // With this size the 7 bytes would end at limit + 1, one too many. One byte less, tried
    // further down, lets them end exactly at the limit, and their offset is then 4294967288.
    std::filesystem::resize_file(texts, limit - 6);
    ASSERT_TRUE(Open().IsOk());
    const std::string conferences = BbsTree::Read(Mwork("MCONF.DAT"));

    const Status posted = Post();
    ASSERT_TRUE(posted.IsFailed());
    EXPECT_EQ(posted.Text(),
              "Unable to write: T:\\DATA\\MWORK\\M0001.TXT: the file has grown past what its records can point at");
    EXPECT_EQ(std::filesystem::file_size(texts), static_cast<std::uintmax_t>(limit - 6));
    EXPECT_EQ(BbsTree::Read(Mwork("M0001.HDR")), "");
    EXPECT_EQ(BbsTree::Read(Mwork("MCONF.DAT")), conferences);

    std::filesystem::resize_file(texts, limit - 7);
    ASSERT_TRUE(Post().IsOk());
    EXPECT_EQ(std::filesystem::file_size(texts), static_cast<std::uintmax_t>(limit));
    // Asks for 16 bytes though 7 are expected, so anything written after the NUL would show.
    EXPECT_EQ(BbsTree::ReadAt(texts, limit - 7, 16), std::string("Hello\r\0", 7));
    EXPECT_EQ(Le32At(BbsTree::Read(Mwork("M0001.HDR")), 295), static_cast<std::uint32_t>(limit - 7));
}

// --- The conference's files before the scan -----------------------------------

TEST_F(PostGreetingTest, ConferenceFilesAreCreatedEmptyOrKeptAsTheyAre) {
    BbsTree::Write(Mwork("M0004.TXT"), std::string("old\0", 4));
    BbsTree::Write(Mwork("M0004.HDR"), std::string(1024, 'h'));
    ASSERT_TRUE(Open().IsOk());
    // Conference 3 has no files yet and gets two empty ones. Conference 4 below already has both,
    // and their bytes must stay.
    ASSERT_TRUE(birthday::CheckConferenceFiles(tree.Bbs(), 3).IsOk());
    EXPECT_TRUE(std::filesystem::exists(Mwork("M0003.TXT")));
    EXPECT_TRUE(std::filesystem::exists(Mwork("M0003.HDR")));
    EXPECT_EQ(std::filesystem::file_size(Mwork("M0003.TXT")), 0u);
    EXPECT_EQ(std::filesystem::file_size(Mwork("M0003.HDR")), 0u);
    ASSERT_TRUE(birthday::CheckConferenceFiles(tree.Bbs(), 4).IsOk());
    EXPECT_EQ(BbsTree::Read(Mwork("M0004.TXT")), std::string("old\0", 4));
    EXPECT_EQ(BbsTree::Read(Mwork("M0004.HDR")), std::string(1024, 'h'));
    // The check does not leave the conference's header file open behind it.
    EXPECT_FALSE(tree.Bbs().Headers.IsOpen());
}

TEST_F(PostGreetingTest, ConferenceFilesWithoutCreateAreOpenedAsTheyStand) {
    // A preview creates nothing: missing files stay missing.
    BbsTree::Write(Mwork("M0004.TXT"), std::string("old\0", 4));
    BbsTree::Write(Mwork("M0004.HDR"), std::string(1024, 'h'));
    ASSERT_TRUE(Open().IsOk());
    ASSERT_TRUE(birthday::CheckConferenceFiles(tree.Bbs(), 3, false).IsOk());
    EXPECT_FALSE(std::filesystem::exists(Mwork("M0003.TXT")));
    EXPECT_FALSE(std::filesystem::exists(Mwork("M0003.HDR")));
    ASSERT_TRUE(birthday::CheckConferenceFiles(tree.Bbs(), 4, false).IsOk());
    EXPECT_EQ(BbsTree::Read(Mwork("M0004.TXT")), std::string("old\0", 4));
    EXPECT_EQ(BbsTree::Read(Mwork("M0004.HDR")), std::string(1024, 'h'));
    EXPECT_FALSE(tree.Bbs().Headers.IsOpen());
}

// Opens of one conference file are refused.
struct RefusedOpen {
    static inline const char* Name = "";
    static int Open(const char* path, int flags, mode_t mode) {
        if (std::strstr(path, Name) != nullptr) {
            errno = EACCES;
            return -1;
        }
        return ::open(path, flags, mode);
    }
};

TEST_F(PostGreetingTest, AConferenceFileThatRefusesFailsWithItsName) {
    // Both files exist beforehand, so the failure can come only from the refused open, also in the
    // cases without create, where a missing file would be accepted.
    BbsTree::Write(Mwork("M0003.TXT"), "");
    BbsTree::Write(Mwork("M0003.HDR"), "");
    ASSERT_TRUE(Open().IsOk());
    const struct {
        const char* Name;
        bool Create;
    } cases[] = {{"M0003.TXT", true}, {"M0003.HDR", true}, {"M0003.TXT", false}, {"M0003.HDR", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (c.Create ? "" : ", without create"));
        RefusedOpen::Name = c.Name;
        host::Calls().Open = RefusedOpen::Open;
        const Status checked = birthday::CheckConferenceFiles(tree.Bbs(), 3, c.Create);
        host::ResetSystemCalls();
        ASSERT_TRUE(checked.IsFailed());
        // The message begins with the file as the BBS names it.
        EXPECT_EQ(checked.Message().rfind("Unable to open: " + DosMwork(c.Name), 0), 0u) << checked.Message();
        EXPECT_EQ(checked.Error(), EACCES);
        EXPECT_TRUE(BbsTree::Waits().empty());  // waiting cannot cure a refusal
    }
}

// --- Turns with other programs ------------------------------------------------

// The conference record is locked from before the text's offset is taken
// (the length of the text file) until the header is appended, and its raised
// number is in the file before the header that uses it: a failure in between
// leaves a number unused, never one that the next poster takes again.
struct HoldWatch {
    static inline std::string Conferences, Text, Header;
    struct Event {
        std::string What;
        bool ConferenceHeld;
    };
    static inline std::vector<Event> Events;
    // Asks at the very moment of the call whether the conference record is locked. Each hook notes
    // before it passes the call on, so the answer describes the state in which the length is taken
    // or the bytes are written.
    static void Note(const char* what) { Events.push_back({what, !RangeIsFree(Conferences, 0, 1024)}); }
    static int FStat(int fd, struct stat* status) {
        if (SameFile(fd, Text)) Note("text length");
        return ::fstat(fd, status);
    }
    static ssize_t PWrite(int fd, const void* buffer, size_t size, off_t offset) {
        if (SameFile(fd, Text)) Note("text");
        if (SameFile(fd, Header)) Note("header");
        if (SameFile(fd, Conferences)) Note("conference");
        return ::pwrite(fd, buffer, size, offset);
    }
};

TEST_F(PostGreetingTest, HoldsTheConferenceRecordFromTheTextOffsetUntilTheHeaderIsAppended) {
    BbsTree::Write(Mwork("M0001.TXT"), "");
    BbsTree::Write(Mwork("M0001.HDR"), "");
    ASSERT_TRUE(Open().IsOk());
    ASSERT_TRUE(LocksInForce(tree.Bbs()));
    HoldWatch::Conferences = Mwork("MCONF.DAT");
    HoldWatch::Text = Mwork("M0001.TXT");
    HoldWatch::Header = Mwork("M0001.HDR");
    HoldWatch::Events.clear();
    host::Calls().FStat = HoldWatch::FStat;
    host::Calls().PWrite = HoldWatch::PWrite;
    ASSERT_TRUE(Post().IsOk());
    host::ResetSystemCalls();

    // The order: the offset, the text, the conference, then the header.
    std::vector<std::string> order;
    for (const auto& e : HoldWatch::Events) {
        // Repeats that follow directly are folded into one step, so a length asked for twice or a
        // write done in pieces does not matter. A step that comes back after another one stays in
        // the list and fails the comparison.
        if (order.empty() || order.back() != e.What) order.push_back(e.What);
        EXPECT_TRUE(e.ConferenceHeld) << e.What;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"text length", "text", "conference", "header"}));
    EXPECT_TRUE(RangeIsFree(Mwork("MCONF.DAT"), 0, 1024));
}

// A second poster holds conference 1 when the greeting begins; at the
// greeting's first wait it appends its own message and lets go.
struct SecondPoster {
    static inline LockHolder* Holder = nullptr;
    static inline std::string Conferences, Text, Header;
    static inline int Waits = 0;
    static void Wait(unsigned) {
        // Acts at the first wait only, but goes on counting, so that the test can see that one
        // wait was enough.
        if (++Waits != 1 || Holder == nullptr) return;
        std::string conference(1024, '\0');
        // The other message takes number 42, the one the greeting would have had, and 6 bytes of
        // text. The greeting must then get 43 and offset 6.
        PutLe32(conference, 47, 42);
        WriteOutside(Conferences, 0, conference);
        WriteOutside(Text, 0, std::string("Other\0", 6));
        std::string header(1024, '\0');
        PutLe32(header, 299, 6);
        PutLe32(header, 303, 42);
        WriteOutside(Header, 0, header);
        // The lock is released last, when text, header and number are all in their files. The
        // greeting therefore finds the other message complete.
        Holder->Release();
    }
};

// Runs each test twice, with the lock held in this process and in another one, because the post
// has to wait for either.
class TurnsTest : public PostGreetingTest, public ::testing::WithParamInterface<LockHolder::Kind> {};

TEST_P(TurnsTest, TakesTurnsWithAnotherPosterOnTheConferenceRecord) {
    ASSERT_TRUE(Open().IsOk());
    ASSERT_TRUE(LocksInForce(tree.Bbs()));
    LockHolder other(GetParam(), Mwork("MCONF.DAT"), 0, 1024);
    ASSERT_TRUE(other.Held());
    SecondPoster::Holder = &other;
    SecondPoster::Conferences = Mwork("MCONF.DAT");
    SecondPoster::Text = Mwork("M0001.TXT");
    SecondPoster::Header = Mwork("M0001.HDR");
    SecondPoster::Waits = 0;
    // Replaces the tree's own counting of waits, which is why the number of waits is kept in
    // SecondPoster.
    host::Calls().SleepMs = SecondPoster::Wait;

    ASSERT_TRUE(Post().IsOk());
    // The holder is a local variable of the test, so the static pointer is cleared before it can
    // outlive it.
    SecondPoster::Holder = nullptr;
    EXPECT_EQ(SecondPoster::Waits, 1);
    // After the other message: its own offset, the next number.
    EXPECT_EQ(BbsTree::Read(Mwork("M0001.TXT")), std::string("Other\0Hello\r\0", 13));
    const std::string headers = BbsTree::Read(Mwork("M0001.HDR"));
    ASSERT_EQ(headers.size(), 2048u);
    EXPECT_EQ(Le32At(headers, 1024 + 295), 6u);
    EXPECT_EQ(Le32At(headers, 1024 + 303), 43u);
    EXPECT_EQ(Le32At(Conference(1), 47), 43u);
}

// A node holds one counter's record when the greeting comes to it; at the
// greeting's first wait it changes the counter and lets go. The greeting
// raises the node's value: nothing either wrote is lost.
struct CounterNode {
    static inline LockHolder* Holder = nullptr;
    static inline std::string Path;
    static inline std::int64_t At = 0;
    static inline std::string Value;
    static inline int Waits = 0;
    static void Wait(unsigned) {
        if (++Waits != 1 || Holder == nullptr) return;
        WriteOutside(Path, At, Value);
        Holder->Release();
    }
};

struct Counter {
    const char* Name;
    const char* File;       // under the data directory
    std::int64_t Record;    // offset of the record
    std::int64_t Length;    // of the record
    std::int64_t Field;     // offset of the counter within the record
    int Width;              // 2 or 4 bytes
};

// HighMessageNumber has to stay first: the test below picks out the round with the check of the
// header's number by its address, &Counters[0].
const Counter Counters[] = {
    {"HighMessageNumber", "MWORK/MCONF.DAT", 0, 1024, 47, 4},
    {"MessagesPosted", "MWORK/USERS.DAT", 0, 1024, 448, 4},
    {"MessagesWaiting", "MWORK/USERS.SPM", 20 * 13, 13, 8, 2},  // user 3, conference 1
    {"TotalMessages", "SYSDAT1.DAT", 0, 4096, 1431, 2},
};

// The counter lies at the record's offset plus the field's. For MessagesWaiting that is 260 + 8 =
// 268, read as 2 bytes.
std::uint32_t CounterValue(const BbsTree& tree, const Counter& c) {
    const std::string bytes = BbsTree::Read(tree.Data(c.File));
    return c.Width == 4 ? Le32At(bytes, c.Record + c.Field) : Le16At(bytes, c.Record + c.Field);
}

TEST_P(TurnsTest, RaisesEveryCounterOnceUnderItsLock) {
    ASSERT_TRUE(Open().IsOk());
    ASSERT_TRUE(LocksInForce(tree.Bbs()));
    // All rounds post into the same tree, so each takes the values anew before its greeting.
    // TotalMessages, for one, stands at 100 in the first round and at 103 in the fourth.
    for (const Counter& held : Counters) {
        SCOPED_TRACE(held.Name);
        std::vector<std::uint32_t> before;
        for (const Counter& c : Counters) before.push_back(CounterValue(tree, c));
        // The 100 sets the node's value well apart from the old one. In the first round the number
        // goes from 41 to 141 by the node and to 142 by the greeting. A greeting that raised a
        // value read before its lock would leave 42.
        const std::uint32_t nodeValue = before[&held - Counters] + 100;
        LockHolder node(GetParam(), tree.Data(held.File), held.Record, held.Length);
        ASSERT_TRUE(node.Held());
        CounterNode::Holder = &node;
        CounterNode::Path = tree.Data(held.File);
        CounterNode::At = held.Record + held.Field;
        CounterNode::Value = held.Width == 4 ? testsupport::Le32(nodeValue) : testsupport::Le16(static_cast<int>(nodeValue));
        CounterNode::Waits = 0;
        host::Calls().SleepMs = CounterNode::Wait;

        ASSERT_TRUE(Post().IsOk());
        CounterNode::Holder = nullptr;
        EXPECT_EQ(CounterNode::Waits, 1);
        for (const Counter& c : Counters) {
            // The held counter is reckoned from what the node wrote, the others from their values
            // before the round. Each must be exactly one higher, so a count that was lost or made
            // twice fails.
            const std::uint32_t base = &c == &held ? nodeValue : before[&c - Counters];
            EXPECT_EQ(CounterValue(tree, c), base + 1) << c.Name;
        }
        if (&held == &Counters[0]) {
            // The header carries the number taken under the lock.
            const std::string headers = BbsTree::Read(Mwork("M0001.HDR"));
            // The header file grows by one record in each post, so the newest header is the last
            // 1024 bytes.
            EXPECT_EQ(Le32At(headers, headers.size() - 1024 + 303), nodeValue + 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, TurnsTest,
                         ::testing::Values(LockHolder::Kind::SameProcess, LockHolder::Kind::OtherProcess),
                         [](const ::testing::TestParamInfo<LockHolder::Kind>& info) {
                             return std::string(testsupport::KindName(info.param));
                         });

// --- A file that refuses --------------------------------------------------------

// Every write of one file fails: the disk is full.
struct FullFile {
    static inline std::string Path;
    static ssize_t PWrite(int fd, const void* buffer, size_t size, off_t offset) {
        if (SameFile(fd, Path)) {
            errno = ENOSPC;
            return -1;
        }
        return ::pwrite(fd, buffer, size, offset);
    }
};

// The order of the table is part of the test: a refusal in one file must leave it and the files
// listed after it unchanged. A change in the order of the post's writes has to be made here too.
struct Refusal {
    const char* File;  // under the data directory, in the order the greeting writes them
    const char* Message;
};
// A failure names the case, not its bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.File; }

// The user records (the author's count), the text, the conference, the
// header, the recipient and the system, in this order.
const Refusal Refusals[] = {
    {"MWORK/USERS.DAT", "Unable to write: T:\\DATA\\MWORK\\USERS.DAT"},
    {"MWORK/M0001.TXT", "Unable to write: T:\\DATA\\MWORK\\M0001.TXT"},
    {"MWORK/MCONF.DAT", "Unable to write: T:\\DATA\\MWORK\\MCONF.DAT"},
    {"MWORK/M0001.HDR", "Unable to write: T:\\DATA\\MWORK\\M0001.HDR"},
    {"MWORK/USERS.SPM", "Unable to write: T:\\DATA\\MWORK\\USERS.SPM"},
    {"SYSDAT1.DAT", "Unable to write: T:\\DATA\\SYSDAT1.DAT"},
};

class RefusalTest : public PostGreetingTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, AFullDiskFailsWithTheFileAndTheSystemsReason) {
    const Refusal& refusal = GetParam();
    BbsTree::Write(Mwork("M0001.TXT"), "");
    BbsTree::Write(Mwork("M0001.HDR"), "");
    ASSERT_TRUE(Open().IsOk());
    std::vector<std::string> before;
    // Kept in the order of the table, so that before[i] belongs to Refusals[i].
    for (const Refusal& r : Refusals) before.push_back(BbsTree::Read(tree.Data(r.File)));
    FullFile::Path = tree.Data(refusal.File);
    host::Calls().PWrite = FullFile::PWrite;

    const Status posted = Post();
    host::ResetSystemCalls();
    ASSERT_TRUE(posted.IsFailed());
    EXPECT_EQ(posted.Message(), refusal.Message);
    EXPECT_EQ(posted.Error(), ENOSPC);
    EXPECT_EQ(posted.Text(), std::string(refusal.Message) + ": " + std::strerror(ENOSPC));
    // The refusing file and every one after it are as they were.
    std::size_t failed = 0;
    while (std::string(Refusals[failed].File) != refusal.File) ++failed;
    // Files earlier in the order may already have been written and are not compared. When
    // MCONF.DAT refuses, at index 2, the check covers indexes 2 to 5, and the author's count and
    // the text are left out.
    for (std::size_t i = failed; i < std::size(Refusals); ++i) {
        EXPECT_EQ(BbsTree::Read(tree.Data(Refusals[i].File)), before[i]) << Refusals[i].File;
    }
    // No file is left locked, and a full disk is not waited for.
    for (const Refusal& r : Refusals) EXPECT_TRUE(RangeIsFree(tree.Data(r.File), 0, 1 << 20)) << r.File;
    EXPECT_TRUE(BbsTree::Waits().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, RefusalTest, ::testing::ValuesIn(Refusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             std::string name = std::filesystem::path(info.param.File).filename().string();
                             // GoogleTest takes only letters, digits and underscores in the name
                             // of a case, so USERS.DAT becomes USERS_DAT. The names must also
                             // differ from each other, as the six file names do.
                             for (char& c : name) {
                                 if (c == '.') c = '_';
                             }
                             return name;
                         });

}  // namespace
