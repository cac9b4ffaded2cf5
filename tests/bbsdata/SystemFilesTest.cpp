// The default records of SYSDAT2.DAT, SYSDAT1.DAT and NODE.DAT.
#include "BbsFixture.h"

namespace bbsdatatest {
namespace {

using namespace bbsdata;

std::string Z(const std::string& text) { return text + '\0'; }

class SystemFiles : public BbsFixture {};

TEST_F(SystemFiles, Sysdat2DefaultNamesTheMainDirectoryWithOneBackslash) {
    Sysdat2File.CreateDefault();
    const std::string bytes = ReadBytes(Path("SYSDAT2.DAT"));
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(bytes.substr(0, 8), Z("C:\\BBS\\"));
    EXPECT_EQ(bytes.substr(8), std::string(248, '\0'));  // the rest of DataPath and 175 zero bytes
}

TEST_F(SystemFiles, Sysdat2DefaultOfARootDirectoryAddsNoSecondBackslash) {
    run::State.CurrentDirectory = "C:\\";
    Sysdat2File.CreateDefault();
    const std::string bytes = ReadBytes(Root() + "/SYSDAT2.DAT");
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(bytes.substr(0, 4), Z("C:\\"));
    EXPECT_EQ(bytes.substr(4), std::string(252, '\0'));
}

TEST_F(SystemFiles, Sysdat2DefaultOfAnEightyCharacterDirectoryLeavesTheBackslashToJoinPath) {
    const std::string name = std::string(80 - 3, 'L');
    std::filesystem::create_directory(Root() + "/" + name);
    run::State.CurrentDirectory = "C:\\" + name;  // 80 characters
    Sysdat2File.CreateDefault();
    const std::string bytes = ReadBytes(Root() + "/" + name + "/SYSDAT2.DAT");
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(bytes.substr(0, 81), Z(run::State.CurrentDirectory));
}

TEST_F(SystemFiles, Sysdat2DefaultIsNotWrittenWhenTheDirectoryDoesNotFitDataPath) {
    const std::string name = std::string(90, 'L');
    std::filesystem::create_directory(Root() + "/" + name);
    run::State.CurrentDirectory = "C:\\" + name;
    Sysdat2File.CreateDefault();
    // A DataPath cut to 80 characters would name another directory.
    EXPECT_FALSE(std::filesystem::exists(Root() + "/" + name + "/SYSDAT2.DAT"));
}

TEST_F(SystemFiles, Sysdat1DefaultRecord) {
    Sysdat1File.CreateDefault();
    const std::string bytes = ReadBytes(Path("SYSDAT1.DAT"));
    ASSERT_EQ(bytes.size(), 4096u);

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
    for (int k = 0; k < 7; ++k) {
        put(284 + k * 162, Z(pairs[k][0]));
        put(284 + k * 162 + 81, Z(pairs[k][1]));
    }
    put(1418, Z("01/01/90"));
    const int values[] = {60, 5, 60, 100, 10, 60, 1};
    for (int i = 0; i < 7; ++i) put(1437 + 2 * i, Le16(values[i]));
    put(1461, "\x19");
    EXPECT_TRUE(bytes == expected);
    EXPECT_EQ(bytes.substr(1461, 10), std::string("\x19") + std::string(9, '\0'));
    EXPECT_EQ(bytes.substr(1437, 14), Le16(60) + Le16(5) + Le16(60) + Le16(100) + Le16(10) + Le16(60) + Le16(1));
}

TEST_F(SystemFiles, NodeDefaultTakesTheNextNodeNumber) {
    Sysdat1File.CreateDefault();
    // A system record with NodeCount 2, flag bits above 18 and a reserved tail
    // that the write rule clears, and bits 0-18 that it keeps.
    PatchBytes(Path("SYSDAT1.DAT"), 1427, Le16(2));
    PatchBytes(Path("SYSDAT1.DAT"), 1461, "\xFF\xFF\xFF\xFF");
    PatchBytes(Path("SYSDAT1.DAT"), 4000, "junk");
    PatchBytes(Path("SYSDAT1.DAT"), 10, "kept");

    NodeFile.CreateDefault();

    const std::string system = ReadBytes(Path("SYSDAT1.DAT"));
    ASSERT_EQ(system.size(), 4096u);
    EXPECT_EQ(system.substr(1427, 2), Le16(3));
    EXPECT_EQ(system.substr(1461, 10), std::string("\xFF\xFF\x07") + std::string(7, '\0'));
    EXPECT_EQ(system.substr(1471), std::string(2625, '\0'));
    EXPECT_EQ(system.substr(10, 4), "kept");

    const std::string node = ReadBytes(Path("NODE.DAT"));
    ASSERT_EQ(node.size(), 4096u);
    std::string expected(4096, '\0');
    auto put = [&expected](std::size_t offset, const std::string& piece) {
        expected.replace(offset, piece.size(), piece);
    };
    put(0, Z("ATS0=0Q0E0M0V1H0S2=43X1^M"));
    put(81, Z("ARQ"));
    put(86, Z("ATZ^M"));
    put(102, Z("ATA^M"));
    put(118, Z("ATH0^M"));
    put(134, Z("ATH1^M"));
    put(150, Z("01/01/90"));
    put(159, Le16(3));
    put(161, Le16(1) + Le16(5) + Le16(1) + Le16(0) + Le16(3) + Le16(0));
    put(175, Le32(2400));
    put(179, "\x20");
    EXPECT_TRUE(node == expected);
    EXPECT_EQ(recfile::KeepLock, 0);
}

TEST_F(SystemFiles, NodeDefaultUnderLocksReleasesTheSystemRecord) {
    Sysdat1File.CreateDefault();
    recfile::ShareInstalled = 1;
    NodeFile.CreateDefault();
    EXPECT_EQ(ReadBytes(Path("SYSDAT1.DAT")).substr(1427, 2), Le16(1));
    EXPECT_TRUE(RangeIsFree(Path("SYSDAT1.DAT"), 0, 4096));
    EXPECT_EQ(recfile::KeepLock, 0);
    EXPECT_EQ(Waits(), 0);
}

TEST_F(SystemFiles, NodeDefaultWithoutASystemRecordEndsTheRun) {
    WriteBytes(Path("SYSDAT1.DAT"), "");
    EXPECT_EXIT(NodeFile.CreateDefault(), ::testing::ExitedWithCode(1), "");
}

TEST_F(SystemFiles, AnExistingFileIsLeftAlone) {
    struct Case {
        const char* File;
        void (*Create)();
    };
    const Case cases[] = {
        {"SYSDAT2.DAT", [] { Sysdat2File.CreateDefault(); }},
        {"SYSDAT1.DAT", [] { Sysdat1File.CreateDefault(); }},
        {"NODE.DAT", [] { NodeFile.CreateDefault(); }},
    };
    for (const Case& c : cases) {
        WriteBytes(Path(c.File), "whatever it holds");
        c.Create();
        EXPECT_EQ(ReadBytes(Path(c.File)), "whatever it holds") << c.File;
    }
    // NODE.DAT existing: SYSDAT1.DAT is not touched either.
    EXPECT_EQ(ReadBytes(Path("SYSDAT1.DAT")), "whatever it holds");
}

TEST_F(SystemFiles, ExistenceIsFoundIgnoringCase) {
    WriteBytes(Path("sysdat2.dat"), "lower case");
    Sysdat2File.CreateDefault();
    EXPECT_EQ(ReadBytes(Path("sysdat2.dat")), "lower case");
    EXPECT_FALSE(std::filesystem::exists(Path("SYSDAT2.DAT")));
}

}  // namespace
}  // namespace bbsdatatest
