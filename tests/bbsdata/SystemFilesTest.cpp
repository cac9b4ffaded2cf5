// The default records of SYSDAT2.DAT, SYSDAT1.DAT and NODE.DAT, and the node
// number given out under one lock.
#include "BbsFixture.h"
#include "bbsdata/SystemFiles.h"
#include "support/LockHolder.h"
#include "support/TestShare.h"

namespace bbsdatatest {
namespace {

using namespace bbsdata;
using testsupport::LockHolder;

// Text with its closing zero, as the records store it.
std::string Z(const std::string& text) { return text + '\0'; }

class SystemFiles : public BbsFixture {};

TEST_F(SystemFiles, Sysdat2DefaultNamesTheMainDirectoryWithOneBackslash) {
    struct Case {
        std::string Main;      // as handed to CreateDefault
        std::string HostFile;  // where SYSDAT2.DAT goes, under drive C:
        std::string DataPath;
    };
    const Case cases[] = {
        {"C:\\BBS", "BBS/SYSDAT2.DAT", "C:\\BBS\\"},
        {"C:\\BBS\\", "BBS/SYSDAT2.DAT", "C:\\BBS\\"},
        {"C:\\", "SYSDAT2.DAT", "C:\\"},  // a root already ends in its backslash
    };
    for (const Case& c : cases) {
        const std::string file = Root() + "/" + c.HostFile;
        // The first two cases share one file, and CreateDefault leaves an existing file alone;
        // without the removal the second case would check the first one's bytes.
        std::filesystem::remove(file);
        // The file was removed behind the program's back, so directory names it remembers have to
        // be dropped before the next lookup.
        host::ForgetDirectoryCache();
        SYSDAT2_DAT sysdat2;
        ASSERT_TRUE(sysdat2.CreateDefault(testsupport::TestShare(), c.Main).IsOk()) << c.Main;
        EXPECT_FALSE(sysdat2.IsOpen()) << "closed afterwards";
        const std::string bytes = ReadBytes(file);
        ASSERT_EQ(bytes.size(), 256u) << c.Main;
        EXPECT_EQ(bytes, Z(c.DataPath) + std::string(256 - c.DataPath.size() - 1, '\0')) << c.Main;
    }
}

TEST_F(SystemFiles, Sysdat2DefaultOfAnEightyCharacterDirectoryLeavesTheBackslashToJoinPath) {
    // "C:\" takes three characters, so 77 more make 80, the most DataPath holds beside its closing
    // zero. A backslash would be the 81st character and is left off.
    const std::string name = std::string(80 - 3, 'L');
    std::filesystem::create_directory(Root() + "/" + name);
    const std::string main = "C:\\" + name;  // 80 characters
    SYSDAT2_DAT sysdat2;
    ASSERT_TRUE(sysdat2.CreateDefault(testsupport::TestShare(), main).IsOk());
    const std::string bytes = ReadBytes(Root() + "/" + name + "/SYSDAT2.DAT");
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(bytes.substr(0, 81), Z(main));
}

TEST_F(SystemFiles, Sysdat2DefaultIsNotWrittenWhenTheDirectoryDoesNotFitDataPath) {
    const std::string name = std::string(90, 'L');
    std::filesystem::create_directory(Root() + "/" + name);
    SYSDAT2_DAT sysdat2;
    // 93 characters are too many for DataPath. The call still returns Ok, so a caller cannot tell
    // from the status that no file was written.
    EXPECT_TRUE(sysdat2.CreateDefault(testsupport::TestShare(), "C:\\" + name).IsOk());
    // A DataPath cut to 80 characters would name another directory.
    EXPECT_FALSE(std::filesystem::exists(Root() + "/" + name + "/SYSDAT2.DAT"));
}

TEST_F(SystemFiles, Sysdat1DefaultRecord) {
    SYSDAT1_DAT sysdat1;
    ASSERT_TRUE(sysdat1.CreateDefault(testsupport::TestShare(), Data).IsOk());
    EXPECT_FALSE(sysdat1.IsOpen());
    const std::string bytes = ReadBytes(Path("SYSDAT1.DAT"));
    ASSERT_EQ(bytes.size(), 4096u);

    // Starts as all zeros, so a field not named below is expected to be zero and a stray byte
    // anywhere in the record fails the comparison.
    std::string expected(4096, '\0');
    auto put = [&expected](std::size_t offset, const std::string& piece) {
        expected.replace(offset, piece.size(), piece);
    };
    put(81, Z("Unnamed BBS"));
    put(122, Z("Joe Sysop"));
    put(183, Z("ZIP"));
    put(203, Z("SCAN.EXE %F /ALL /NOMEM"));
    const char* const pairs[7][2] = {
        {"PKZIP.EXE -a -ex %F", "PKUNZIP.EXE -o %F"}, {"ARJ.EXE a %F", "ARJ.EXE e %F"},
        {"LHA.EXE a /m %F", "LHA.EXE e %F"},         {"PAK.EXE a /c %F", "PAK.EXE e %F"},
        {"PAK.EXE a %F", "PAK.EXE e %F"},            {"PKZIP.EXE -a -ex %F", "PKUNZIP.EXE -o %F"},
        {"RAR.EXE a %F", "RAR.EXE e %F"}};
    // Each pair takes 162 bytes, two texts of 81. The seventh starts at 284 + 6 * 162 = 1256 and
    // ends just before 1418, where the date follows.
    for (int k = 0; k < 7; ++k) {
        put(284 + k * 162, Z(pairs[k][0]));
        put(284 + k * 162 + 81, Z(pairs[k][1]));
    }
    put(1418, Z("01/01/90"));
    const int values[] = {60, 5, 60, 100, 10, 60, 1};
    // Seven two-byte values fill bytes 1437 to 1450.
    for (int i = 0; i < 7; ++i) put(1437 + 2 * i, Le16(values[i]));
    // 0x19 sets bits 0, 3 and 4 of the flags.
    put(1461, "\x19");
    EXPECT_TRUE(bytes == expected);
    // The comparison above says no more than that something differs. These two repeat the flags
    // and the numbers with EXPECT_EQ, which prints the bytes.
    EXPECT_EQ(bytes.substr(1461, 10), std::string("\x19") + std::string(9, '\0'));
    EXPECT_EQ(bytes.substr(1437, 14), Le16(60) + Le16(5) + Le16(60) + Le16(100) + Le16(10) + Le16(60) + Le16(1));
}

// The default node record, its number filled in.
std::string NodeImage(int number) {
    // Built from zeros like the system record, so whatever is not put in must be zero in the file
    // too.
    std::string expected(4096, '\0');
    auto put = [&expected](std::size_t offset, const std::string& piece) {
        expected.replace(offset, piece.size(), piece);
    };
    // ^M is stored as two characters, a caret and an M, not as a carriage return.
    put(0, Z("ATS0=0Q0E0M0V1H0S2=43X1^M"));
    put(81, Z("ARQ"));
    put(86, Z("ATZ^M"));
    put(102, Z("ATA^M"));
    put(118, Z("ATH0^M"));
    put(134, Z("ATH1^M"));
    put(150, Z("01/01/90"));
    put(159, Le16(number));
    // Six two-byte values, bytes 161 to 172; the next two bytes stay zero before the four-byte
    // value at 175.
    put(161, Le16(1) + Le16(5) + Le16(1) + Le16(0) + Le16(3) + Le16(0));
    put(175, Le32(2400));
    put(179, "\x20");
    return expected;
}

TEST_F(SystemFiles, NodeDefaultTakesTheNextNodeNumber) {
    SYSDAT1_DAT sysdat1;
    ASSERT_TRUE(sysdat1.CreateDefault(testsupport::TestShare(), Data).IsOk());
    // A system record with NodeCount 2, flag bits above 18 and a reserved tail
    // that the write rule clears, and bits 0-18 that it keeps.
    PatchBytes(Path("SYSDAT1.DAT"), 1427, Le16(2));
    PatchBytes(Path("SYSDAT1.DAT"), 1461, "\xFF\xFF\xFF\xFF");
    // 4000 lies in the reserved tail, which the write clears, while offset 10 in the next line
    // lies in a part it has to carry over.
    PatchBytes(Path("SYSDAT1.DAT"), 4000, "junk");
    PatchBytes(Path("SYSDAT1.DAT"), 10, "kept");

    NODE_DAT node;
    ASSERT_TRUE(node.CreateDefault(testsupport::TestShare(), Data, Data).IsOk());
    EXPECT_FALSE(node.IsOpen());

    const std::string system = ReadBytes(Path("SYSDAT1.DAT"));
    ASSERT_EQ(system.size(), 4096u);
    // NodeCount goes from 2 to 3, and the same 3 must turn up as the number in the new node
    // record.
    EXPECT_EQ(system.substr(1427, 2), Le16(3));
    // Bits 0 to 18 are two whole bytes and three bits of the third, so FF FF FF FF comes back as
    // FF FF 07 00.
    EXPECT_EQ(system.substr(1461, 10), std::string("\xFF\xFF\x07") + std::string(7, '\0'));
    // 2625 is 4096 - 1471, the reserved tail up to the end of the record.
    EXPECT_EQ(system.substr(1471), std::string(2625, '\0'));
    EXPECT_EQ(system.substr(10, 4), "kept");

    const std::string written = ReadBytes(Path("NODE.DAT"));
    ASSERT_EQ(written.size(), 4096u);
    EXPECT_TRUE(written == NodeImage(3));
}

TEST_F(SystemFiles, NodeDefaultUnderLocksReleasesTheSystemRecord) {
    SYSDAT1_DAT sysdat1;
    ASSERT_TRUE(sysdat1.CreateDefault(testsupport::TestShare(), Data).IsOk());
    ASSERT_TRUE(LocksWork());
    NODE_DAT node;
    ASSERT_TRUE(node.CreateDefault(testsupport::TestShare(), Data, Data).IsOk());
    // The default system record has a NodeCount of 0, so the first node gets number 1.
    EXPECT_EQ(ReadBytes(Path("SYSDAT1.DAT")).substr(1427, 2), Le16(1));
    EXPECT_TRUE(RangeIsFree(Path("SYSDAT1.DAT"), 0, 4096));
    EXPECT_TRUE(RangeIsFree(Path("NODE.DAT"), 0, 4096));
    EXPECT_EQ(Waits(), 0);
}

// A node program gives out a number at the same moment: it holds the
// system record, raises NodeCount and lets go while this program waits. The
// number taken here is the one after the node's, never the same.
LockHolder* gNode = nullptr;
// Stands in for the program's sleep, which is a plain function pointer, so the lock holder has to
// reach it through a global.
void NodeRaisesTheCountAndLetsGo(unsigned) {
    // Later sleeps find null and do nothing: the count is raised and the lock released just once.
    if (gNode == nullptr) return;
    // Written while the lock is still held. Releasing first would let the waiting program read the
    // old 4 and take 5, the number the node has just given out.
    ASSERT_EQ(::pwrite(gNode->Handle(), Le16(5).data(), 2, 1427), 2);
    gNode->Release();
    gNode = nullptr;
}

TEST_F(SystemFiles, NodeDefaultTakesTheNumberAfterOneGivenOutMeanwhile) {
    SYSDAT1_DAT sysdat1;
    ASSERT_TRUE(sysdat1.CreateDefault(testsupport::TestShare(), Data).IsOk());
    // The count goes from 4 to 5 by the node and from 5 to 6 here. A program that kept a count
    // read before it had the lock would end up with 5 as well.
    PatchBytes(Path("SYSDAT1.DAT"), 1427, Le16(4));
    ASSERT_TRUE(LocksWork());
    LockHolder holder(LockHolder::Kind::SameProcess, Path("SYSDAT1.DAT"), 0, 4096);
    ASSERT_TRUE(holder.Held());
    gNode = &holder;
    // Installed once the holder has the record, so the first wait of CreateDefault is what lets
    // the node finish; the test never really sleeps.
    host::Calls().SleepMs = NodeRaisesTheCountAndLetsGo;
    NODE_DAT node;
    ASSERT_TRUE(node.CreateDefault(testsupport::TestShare(), Data, Data).IsOk());
    EXPECT_EQ(gNode, nullptr) << "the node's hold was waited for";
    EXPECT_EQ(ReadBytes(Path("SYSDAT1.DAT")).substr(1427, 2), Le16(6));
    EXPECT_TRUE(ReadBytes(Path("NODE.DAT")) == NodeImage(6));
}

TEST_F(SystemFiles, NodeDefaultWithoutASystemRecordFailsAndCreatesNoNode) {
    // The file exists but has no record, so there is no count to raise. No default is put in its
    // place, and the last check finds it still empty.
    WriteBytes(Path("SYSDAT1.DAT"), "");
    NODE_DAT node;
    const Status created = node.CreateDefault(testsupport::TestShare(), Data, Data);
    ASSERT_TRUE(created.IsFailed());
    EXPECT_EQ(created.Message(), "Possibly Corrupted Data File: C:\\BBS\\SYSDAT1.DAT");
    // No system call failed, the file is merely too short, so there is no errno to pass on.
    EXPECT_EQ(created.Error(), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("NODE.DAT")));
    EXPECT_EQ(ReadBytes(Path("SYSDAT1.DAT")), "");
}

TEST_F(SystemFiles, NodeDefaultWhoseCountCannotBeWrittenFailsAndCreatesNoNode) {
    SYSDAT1_DAT sysdat1;
    ASSERT_TRUE(sysdat1.CreateDefault(testsupport::TestShare(), Data).IsOk());
    const std::string before = ReadBytes(Path("SYSDAT1.DAT"));
    // Set after the default record is written, so the failure hits the raising of NodeCount.
    testsupport::FailPWriteOf("SYSDAT1.DAT", ENOSPC);
    NODE_DAT node;
    const Status created = node.CreateDefault(testsupport::TestShare(), Data, Data);
    ASSERT_TRUE(created.IsFailed());
    EXPECT_EQ(created.Message(), "Unable to write: C:\\BBS\\SYSDAT1.DAT");
    EXPECT_EQ(created.Error(), ENOSPC);
    // The count has to be on disk before NODE.DAT is created; the other order would leave a node
    // whose number could be given out again.
    EXPECT_FALSE(std::filesystem::exists(Path("NODE.DAT"))) << "no node without its number";
    EXPECT_TRUE(ReadBytes(Path("SYSDAT1.DAT")) == before);
}

TEST_F(SystemFiles, AnExistingFileIsLeftAlone) {
    struct Case {
        const char* File;
        // A plain function pointer is enough, as the lambdas below capture nothing; each makes a
        // fresh object, so no state passes from one case to the next.
        Status (*Create)(const std::string& directory);
    };
    const Case cases[] = {
        {"SYSDAT2.DAT", [](const std::string& d) { return SYSDAT2_DAT().CreateDefault(testsupport::TestShare(), d); }},
        {"SYSDAT1.DAT", [](const std::string& d) { return SYSDAT1_DAT().CreateDefault(testsupport::TestShare(), d); }},
        {"NODE.DAT", [](const std::string& d) { return NODE_DAT().CreateDefault(testsupport::TestShare(), d, d); }},
    };
    for (const Case& c : cases) {
        // The text is far too short for any of the three records, so Ok shows that existence alone
        // decides and the content is not examined.
        WriteBytes(Path(c.File), "whatever it holds");
        EXPECT_TRUE(c.Create(Data).IsOk()) << c.File;
        EXPECT_EQ(ReadBytes(Path(c.File)), "whatever it holds") << c.File;
    }
    // NODE.DAT existing: SYSDAT1.DAT is not touched either.
    EXPECT_EQ(ReadBytes(Path("SYSDAT1.DAT")), "whatever it holds");
}

TEST_F(SystemFiles, ExistenceIsFoundIgnoringCase) {
    WriteBytes(Path("sysdat2.dat"), "lower case");
    SYSDAT2_DAT sysdat2;
    // On a host that tells upper from lower case, an exact lookup would miss the file and create a
    // second one beside it, which the last check rules out.
    ASSERT_TRUE(sysdat2.CreateDefault(testsupport::TestShare(), Data).IsOk());
    EXPECT_EQ(ReadBytes(Path("sysdat2.dat")), "lower case");
    EXPECT_FALSE(std::filesystem::exists(Path("SYSDAT2.DAT")));
}

}  // namespace
}  // namespace bbsdatatest
