#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "BbsTree.h"
#include "birthday/Greeting.h"
#include "host/File.h"
#include "host/Seam.h"
#include "recfile/SharedIo.h"
#include "run/RunState.h"
#include "support/LockHolder.h"

namespace {

using birthdaytest::BbsTree;
using birthdaytest::Le16;
using birthdaytest::Le32;
using birthdaytest::PutLe16;
using birthdaytest::PutLe32;
using birthdaytest::ReferenceHash;
using birthdaytest::TextAt;
using birthdaytest::UserRecord;
using testsupport::LockHolder;
using testsupport::RangeIsFree;
using testsupport::SameFile;

constexpr int Conferences = 10;

std::string SpmRecord(std::int16_t waiting, unsigned char flags, unsigned char fill) {
    std::string record(13, static_cast<char>(fill));
    PutLe16(record, 8, static_cast<std::uint16_t>(waiting));
    record[12] = static_cast<char>(flags);
    return record;
}

// Three users, ten conferences, the sysop John Smith as user 1 in USERS.IDX
// and Cy Third as user 3 in ALIAS.IDX only.
class PostGreetingTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.MakeConferences(Conferences, 41);
        tree.MakeSystem(100);
        std::string users = UserRecord("John Smith", 100, "01/01/50", 0x21);
        PutLe32(users, 448, 41);
        users += UserRecord("Bea Second", 10, "02/02/60", 0x22);
        users += UserRecord("Cy Third", 10, "12/03/70", 0x23);
        BbsTree::Write(tree.Mwork("USERS.DAT"), users);
        std::string spm;
        for (int r = 1; r <= 3 * Conferences; ++r) spm += SpmRecord(5, 0xFF, static_cast<unsigned char>(r));
        BbsTree::Write(tree.Mwork("USERS.SPM"), spm);
        tree.AddIndexEntry("USERS.IDX", "JOHN SMITH", 1);
        tree.AddIndexEntry("ALIAS.IDX", "Cy Third", 3);
        run::State.ProgramSysopName = "John Smith";
        run::State.ProgramBbsName = "My BBS\n";
        birthday::PrepareGreeting();
        birthday::GreetingText = "Hello\r";
    }

    void Open() { tree.OpenPhase(); }
    std::string Mwork(const std::string& name) const { return tree.Mwork(name); }
    std::string Conference(int k) const { return BbsTree::Read(Mwork("MCONF.DAT")).substr((k - 1) * 1024, 1024); }
    std::string Spm(int r) const { return BbsTree::Read(Mwork("USERS.SPM")).substr((r - 1) * 13, 13); }
    std::string User(int n) const { return BbsTree::Read(Mwork("USERS.DAT")).substr((n - 1) * 1024, 1024); }
    std::string System() const { return BbsTree::Read(tree.Root() + "/SYSDAT1.DAT"); }

    BbsTree tree;
};

TEST_F(PostGreetingTest, TwoGreetingsChainTheirTextsAndNumbers) {
    run::State.ConferenceNumber = 7;
    Open();
    const std::string spmBefore = BbsTree::Read(Mwork("USERS.SPM"));
    const std::int32_t sentBefore = birthday::MessagesSent();
    ASSERT_TRUE(birthday::PostGreeting("Cy Third"));
    ASSERT_TRUE(birthday::PostGreeting("Cy Third"));

    EXPECT_EQ(birthday::MessagesSent() - sentBefore, 2);
    EXPECT_EQ(BbsTree::Read(Mwork("M0007.TXT")), std::string("Hello\r\0Hello\r\0", 14));
    const std::string headers = BbsTree::Read(Mwork("M0007.HDR"));
    ASSERT_EQ(headers.size(), 2048u);
    for (int i = 0; i < 2; ++i) {
        const std::string h = headers.substr(i * 1024, 1024);
        EXPECT_EQ(TextAt(h, 0, 61), "John Smith");
        EXPECT_EQ(TextAt(h, 61, 61), "Cy Third");
        EXPECT_EQ(TextAt(h, 122, 142), "Birthday Greetings From:---> My BBS");
        EXPECT_EQ(h.substr(264, 15), std::string("12/22/26 10:30\0", 15));
        EXPECT_EQ(h.substr(279, 16), std::string(16, '\0'));
        EXPECT_EQ(Le32(h, 295), i == 0 ? 0u : 7u);  // TextOffset
        EXPECT_EQ(Le32(h, 299), 7u);                 // TextLength, with the NUL
        EXPECT_EQ(Le32(h, 303), 42u + i);            // MessageNumber
        EXPECT_EQ(h.substr(307, 4), std::string(4, '\0'));
        EXPECT_EQ(static_cast<std::int32_t>(Le32(h, 311)), ReferenceHash("John Smith"));
        EXPECT_EQ(static_cast<std::int32_t>(Le32(h, 315)), ReferenceHash("Cy Third"));
        EXPECT_EQ(h.substr(319), std::string(1024 - 319, '\0'));  // flags and Reserved
    }
    EXPECT_EQ(Le32(Conference(7), 47), 43u);
    EXPECT_EQ(Le32(Conference(6), 47), 41u);
    EXPECT_EQ(Le32(User(1), 448), 43u);                       // the author's MessagesPosted
    EXPECT_EQ(static_cast<std::int16_t>(Le16(Spm(27), 8)), 7);  // user 3, conference 7
    EXPECT_EQ(Le16(System(), 1431), 102);
    // No other counter record moved.
    const std::string spmAfter = BbsTree::Read(Mwork("USERS.SPM"));
    for (int r = 1; r <= 3 * Conferences; ++r) {
        if (r != 27) {
            EXPECT_EQ(spmAfter.substr((r - 1) * 13, 13), spmBefore.substr((r - 1) * 13, 13)) << r;
        }
    }
    EXPECT_EQ(recfile::KeepLock, 0);
}

TEST_F(PostGreetingTest, HeaderFlagsComeFromTheConferenceAndTheConfiguration) {
    const struct {
        unsigned char ConferenceFlags;
        bool Bit2;
        unsigned char HeaderFlags;
    } cases[] = {{0x00, false, 0x00}, {0x01, false, 0x01}, {0xFE, true, 0x04}, {0xFF, true, 0x05}};
    Open();
    int k = 0;
    for (const auto& c : cases) {
        ++k;
        run::State.ConferenceNumber = static_cast<std::int16_t>(k);
        run::State.HeaderFlagBit2 = c.Bit2;
        std::string before(1024, '\0');
        for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<char>(i * 13 + k);
        PutLe32(before, 47, 1000);
        before[53] = static_cast<char>(c.ConferenceFlags);
        for (int i = 54; i < 63; ++i) before[i] = '\xFF';
        BbsTree::WriteAt(Mwork("MCONF.DAT"), (k - 1) * 1024, before);

        ASSERT_TRUE(birthday::PostGreeting("Cy Third"));
        char name[16];
        std::snprintf(name, sizeof name, "M%04d.HDR", k);
        const std::string header = BbsTree::Read(Mwork(name));
        ASSERT_EQ(header.size(), 1024u);
        EXPECT_EQ(static_cast<unsigned char>(header[319]), c.HeaderFlags);
        EXPECT_EQ(header.substr(320, 9), std::string(9, '\0'));

        const std::string after = Conference(k);
        EXPECT_EQ(after.substr(0, 47), before.substr(0, 47));
        EXPECT_EQ(Le32(after, 47), 1001u);
        EXPECT_EQ(after.substr(51, 3), before.substr(51, 3));  // bits 0-7 kept
        EXPECT_EQ(after.substr(54), std::string(1024 - 54, '\0'));
    }
}

TEST_F(PostGreetingTest, CountsTheRecipientInHisUsersSpmRecord) {
    run::State.ConferenceNumber = 4;
    BbsTree::WriteAt(Mwork("USERS.SPM"), 23 * 13, SpmRecord(32767, 0xFF, 0x99));
    Open();
    const std::string before = BbsTree::Read(Mwork("USERS.SPM"));
    ASSERT_TRUE(birthday::PostGreeting("Cy Third"));
    const std::string after = BbsTree::Read(Mwork("USERS.SPM"));
    const std::string record = after.substr(23 * 13, 13);  // record 24
    EXPECT_EQ(static_cast<std::int16_t>(Le16(record, 8)), -32768);
    EXPECT_EQ(static_cast<unsigned char>(record[12]), 0x03);
    EXPECT_EQ(record.substr(0, 8), std::string(8, '\x99'));
    EXPECT_EQ(record.substr(10, 2), std::string(2, '\x99'));
    EXPECT_EQ(after.substr(0, 23 * 13), before.substr(0, 23 * 13));
    EXPECT_EQ(after.substr(24 * 13), before.substr(24 * 13));
}

TEST_F(PostGreetingTest, WritesTheAuthorBackByTheWriteRule) {
    Open();
    const std::string before = User(1);
    ASSERT_TRUE(birthday::PostGreeting("Cy Third"));
    const std::string after = User(1);
    EXPECT_EQ(Le32(after, 448), 42u);
    EXPECT_EQ(after.substr(0, 448), before.substr(0, 448));
    EXPECT_EQ(after.substr(452, 7), before.substr(452, 7));
    EXPECT_EQ(after[459] & 0xFF, before[459] & 0x03);
    EXPECT_EQ(after.substr(460), std::string(1024 - 460, '\0'));
}

TEST_F(PostGreetingTest, SkipsAnAuthorInNeitherIndex) {
    run::State.ProgramSysopName = "Nobody Known";
    Open();
    const std::string users = BbsTree::Read(Mwork("USERS.DAT"));
    ASSERT_TRUE(birthday::PostGreeting("Cy Third"));
    EXPECT_EQ(BbsTree::Read(Mwork("USERS.DAT")), users);
    EXPECT_EQ(static_cast<std::int16_t>(Le16(Spm(21), 8)), 6);
    EXPECT_EQ(TextAt(BbsTree::Read(Mwork("M0001.HDR")), 0, 61), "Nobody Known");
}

TEST_F(PostGreetingTest, SkipsCounterRecordsThatDoNotExist) {
    // USERS.SPM ends before user 3's records; the author's index entry names
    // user 9 of a base of three.
    std::filesystem::resize_file(Mwork("USERS.SPM"), 20 * 13);
    std::filesystem::remove(Mwork("USERS.IDX"));
    tree.AddIndexEntry("USERS.IDX", "John Smith", 9);
    Open();
    const std::string users = BbsTree::Read(Mwork("USERS.DAT"));
    const std::string spm = BbsTree::Read(Mwork("USERS.SPM"));
    const std::int32_t sentBefore = birthday::MessagesSent();
    ASSERT_TRUE(birthday::PostGreeting("Cy Third"));
    EXPECT_EQ(BbsTree::Read(Mwork("USERS.DAT")), users);
    EXPECT_EQ(BbsTree::Read(Mwork("USERS.SPM")), spm);
    EXPECT_EQ(BbsTree::Read(Mwork("M0001.HDR")).size(), 1024u);
    EXPECT_EQ(birthday::MessagesSent() - sentBefore, 1);
    EXPECT_EQ(recfile::KeepLock, 0);
}

TEST_F(PostGreetingTest, RaisesTotalMessagesInTheSystemRecordAsItNowStands) {
    std::string system(4096, '\0');
    PutLe16(system, 1431, 65535);
    for (int i = 1461; i < 1471; ++i) system[i] = '\xFF';
    for (int i = 1471; i < 4096; ++i) system[i] = '\xCD';
    BbsTree::Write(tree.Root() + "/SYSDAT1.DAT", system);
    Open();
    // A node changes the system record after the open phase read it.
    PutLe16(system, 1427, 9);
    system[100] = 'N';
    BbsTree::Write(tree.Root() + "/SYSDAT1.DAT", system);

    ASSERT_TRUE(birthday::PostGreeting("Cy Third"));
    const std::string after = System();
    ASSERT_EQ(after.size(), 4096u);
    EXPECT_EQ(Le16(after, 1431), 0);
    EXPECT_EQ(Le16(after, 1427), 9);
    EXPECT_EQ(after[100], 'N');
    EXPECT_EQ(after.substr(1461, 2), "\xFF\xFF");
    EXPECT_EQ(static_cast<unsigned char>(after[1463]), 0x07);  // bits 16-18 kept
    EXPECT_EQ(after.substr(1464), std::string(4096 - 1464, '\0'));
}

TEST_F(PostGreetingTest, CutsNamesToTheirFields) {
    run::State.ProgramSysopName = std::string(70, 'S');
    Open();
    const std::string recipient = std::string(50, 'r') + std::string(25, 'R');
    ASSERT_TRUE(birthday::PostGreeting(recipient));
    const std::string header = BbsTree::Read(Mwork("M0001.HDR"));
    EXPECT_EQ(TextAt(header, 0, 61), std::string(60, 'S'));
    EXPECT_EQ(TextAt(header, 61, 61), recipient.substr(0, 60));
    EXPECT_EQ(static_cast<std::int32_t>(Le32(header, 311)), ReferenceHash(std::string(60, 'S')));
    EXPECT_EQ(static_cast<std::int32_t>(Le32(header, 315)), ReferenceHash(recipient.substr(0, 60)));
}

TEST_F(PostGreetingTest, StoresAnEmptyGreetingAsItsNul) {
    birthday::GreetingText.clear();
    BbsTree::Write(Mwork("M0001.TXT"), std::string("old\0", 4));
    Open();
    ASSERT_TRUE(birthday::PostGreeting("Cy Third"));
    EXPECT_EQ(BbsTree::Read(Mwork("M0001.TXT")), std::string("old\0\0", 5));
    const std::string header = BbsTree::Read(Mwork("M0001.HDR"));
    EXPECT_EQ(Le32(header, 295), 4u);
    EXPECT_EQ(Le32(header, 299), 1u);
}

TEST_F(PostGreetingTest, ATextThatCannotBeWrittenGetsNoHeader) {
    BbsTree::Write(Mwork("M0001.TXT"), std::string("old\0", 4));
    Open();
    if (recfile::ShareInstalled == 0) GTEST_SKIP() << "no byte-range locks here";
    const std::string conferences = BbsTree::Read(Mwork("MCONF.DAT"));
    const std::string users = BbsTree::Read(Mwork("USERS.DAT"));
    const std::string spm = BbsTree::Read(Mwork("USERS.SPM"));
    const std::string system = System();
    const std::int32_t sentBefore = birthday::MessagesSent();
    {
        LockHolder node(LockHolder::Kind::SameProcess, Mwork("M0001.TXT"), 0, 1 << 20);
        ASSERT_TRUE(node.Held());
        EXPECT_FALSE(birthday::PostGreeting("Cy Third"));
    }
    EXPECT_EQ(BbsTree::Read(Mwork("M0001.TXT")), std::string("old\0", 4));
    EXPECT_EQ(BbsTree::Read(Mwork("M0001.HDR")).size(), 0u);
    EXPECT_EQ(BbsTree::Read(Mwork("MCONF.DAT")), conferences);
    EXPECT_EQ(BbsTree::Read(Mwork("USERS.DAT")), users);
    EXPECT_EQ(BbsTree::Read(Mwork("USERS.SPM")), spm);
    EXPECT_EQ(System(), system);
    EXPECT_EQ(birthday::MessagesSent(), sentBefore);
    EXPECT_EQ(recfile::KeepLock, 0);
    EXPECT_TRUE(RangeIsFree(Mwork("MCONF.DAT"), 0, 1024));

    // Once the node lets go, the next greeting goes where the text ends.
    ASSERT_TRUE(birthday::PostGreeting("Cy Third"));
    EXPECT_EQ(Le32(BbsTree::Read(Mwork("M0001.HDR")), 295), 4u);
    EXPECT_EQ(Le32(Conference(1), 47), 42u);
}

// The text file's length cannot be taken (a stale network mount).
struct TextFileStat {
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
    const std::string texts = std::string("old\0", 4) + std::string(60, 'm') + '\0';
    BbsTree::Write(Mwork("M0001.TXT"), texts);
    Open();
    const std::string conferences = BbsTree::Read(Mwork("MCONF.DAT"));
    const std::int32_t sentBefore = birthday::MessagesSent();
    TextFileStat::Text = Mwork("M0001.TXT");
    const auto realFStat = host::Calls().FStat;
    host::Calls().FStat = TextFileStat::FStat;
    EXPECT_FALSE(birthday::PostGreeting("Cy Third"));
    host::Calls().FStat = realFStat;
    EXPECT_EQ(BbsTree::Read(Mwork("M0001.TXT")), texts);
    EXPECT_EQ(BbsTree::Read(Mwork("M0001.HDR")).size(), 0u);
    EXPECT_EQ(BbsTree::Read(Mwork("MCONF.DAT")), conferences);
    EXPECT_EQ(birthday::MessagesSent(), sentBefore);
    EXPECT_EQ(recfile::KeepLock, 0);
    EXPECT_TRUE(RangeIsFree(Mwork("MCONF.DAT"), 0, 1024));
}

// A second poster holds conference 1 when the greeting begins; while the
// greeting waits, it appends its own message and lets go.
struct SecondPoster {
    static inline LockHolder* Holder = nullptr;
    static inline std::string Text;
    static inline std::string Header;
    static inline std::string Mconf;
    static inline int Waits = 0;
    static void Wait(unsigned) {
        if (++Waits != 1 || Holder == nullptr) return;
        const int handle = Holder->Handle();
        std::string conference(1024, '\0');
        ASSERT_EQ(host::ReadAt(handle, conference.data(), 1024, 0), 1024);
        PutLe32(conference, 47, 42);
        ASSERT_EQ(host::WriteAt(handle, conference.data(), 1024, 0), 1024);
        BbsTree::Write(Text, std::string("Other\0", 6));
        std::string header(1024, '\0');
        PutLe32(header, 299, 6);
        PutLe32(header, 303, 42);
        BbsTree::Write(Header, header);
        Holder->Release();
    }
};

TEST_F(PostGreetingTest, TakesTurnsWithAnotherPosterOnTheConferenceRecord) {
    Open();
    if (recfile::ShareInstalled == 0) GTEST_SKIP() << "no byte-range locks here";
    LockHolder other(LockHolder::Kind::SameProcess, Mwork("MCONF.DAT"), 0, 1024);
    ASSERT_TRUE(other.Held());
    SecondPoster::Holder = &other;
    SecondPoster::Text = Mwork("M0001.TXT");
    SecondPoster::Header = Mwork("M0001.HDR");
    SecondPoster::Waits = 0;
    host::Calls().SleepMs = SecondPoster::Wait;

    ASSERT_TRUE(birthday::PostGreeting("Cy Third"));
    SecondPoster::Holder = nullptr;
    EXPECT_GE(SecondPoster::Waits, 1);
    EXPECT_EQ(BbsTree::Read(Mwork("M0001.TXT")), std::string("Other\0Hello\r\0", 13));
    const std::string headers = BbsTree::Read(Mwork("M0001.HDR"));
    ASSERT_EQ(headers.size(), 2048u);
    EXPECT_EQ(Le32(headers, 1024 + 295), 6u);
    EXPECT_EQ(Le32(headers, 1024 + 303), 43u);
    EXPECT_EQ(Le32(Conference(1), 47), 43u);
}

// The conference record is locked while the text and the header are written.
struct HoldWatch {
    static inline std::string Conferences;
    static inline std::string Text;
    static inline std::string Header;
    static inline int Probes = 0;
    static inline int FreeDuringWrites = 0;
    static ssize_t PWrite(int fd, const void* buffer, size_t size, off_t offset) {
        if (SameFile(fd, Text) || SameFile(fd, Header)) {
            ++Probes;
            if (RangeIsFree(Conferences, 0, 1024)) ++FreeDuringWrites;
        }
        return ::pwrite(fd, buffer, size, offset);
    }
};

TEST_F(PostGreetingTest, HoldsTheConferenceRecordUntilTheHeaderIsAppended) {
    BbsTree::Write(Mwork("M0001.TXT"), "");
    BbsTree::Write(Mwork("M0001.HDR"), "");
    Open();
    if (recfile::ShareInstalled == 0) GTEST_SKIP() << "no byte-range locks here";
    HoldWatch::Conferences = Mwork("MCONF.DAT");
    HoldWatch::Text = Mwork("M0001.TXT");
    HoldWatch::Header = Mwork("M0001.HDR");
    HoldWatch::Probes = 0;
    HoldWatch::FreeDuringWrites = 0;
    host::Calls().PWrite = HoldWatch::PWrite;
    ASSERT_TRUE(birthday::PostGreeting("Cy Third"));
    EXPECT_EQ(HoldWatch::Probes, 2);
    EXPECT_EQ(HoldWatch::FreeDuringWrites, 0);
    EXPECT_TRUE(RangeIsFree(Mwork("MCONF.DAT"), 0, 1024));
}

TEST_F(PostGreetingTest, PostsNothingIntoAConferenceRecordThatIsGone) {
    run::State.ConferenceNumber = 10;
    Open();
    std::filesystem::resize_file(Mwork("MCONF.DAT"), 9 * 1024);
    EXPECT_FALSE(birthday::PostGreeting("Cy Third"));
    EXPECT_FALSE(std::filesystem::exists(Mwork("M0010.TXT")));
    EXPECT_FALSE(std::filesystem::exists(Mwork("M0010.HDR")));
    EXPECT_EQ(recfile::KeepLock, 0);
}

}  // namespace

namespace {

TEST_F(PostGreetingTest, AppendsToHeaderFilesPast32767Records) {
    BbsTree::Write(Mwork("M0001.HDR"), "");
    std::filesystem::resize_file(Mwork("M0001.HDR"), 40000ll * 1024);
    Open();
    ASSERT_TRUE(birthday::PostGreeting("Cy Third"));
    const std::string headers = BbsTree::Read(Mwork("M0001.HDR"));
    ASSERT_EQ(headers.size(), 40001ull * 1024);
    EXPECT_EQ(TextAt(headers, 40000ull * 1024 + 61, 61), "Cy Third");
}

}  // namespace
