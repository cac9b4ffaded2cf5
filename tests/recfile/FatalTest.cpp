// The fatal-error reporter and the shared helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "recfile/Fatal.h"
#include "recfile/Support.h"

namespace recfiletest {
namespace {

// Checks helpers that do not depend on one another: joining a path, clearing the end of a bit
// field, looking for a regular file, and ending the program with a message. The first two run from
// tables that spell out the expected result. The fatal reporter ends its process, so it runs in a
// child whose exit code and output are compared.
struct JoinCase {
    std::string Directory;
    std::string Name;
    std::string Path;
};

class JoinPathTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, PutsOneBackslashBetween) {
    EXPECT_EQ(recfile::JoinPath(GetParam().Directory, GetParam().Name), GetParam().Path);
}

// A backslash is added unless the directory already ends in a backslash or a slash. It is a
// backslash even after a host-style directory, as in "/srv/bbs\NODE.DAT".
INSTANTIATE_TEST_SUITE_P(Cases, JoinPathTest,
                         ::testing::Values(JoinCase{"C:\\BBS", "MWORK\\USERS.DAT", "C:\\BBS\\MWORK\\USERS.DAT"},
                                           JoinCase{"C:\\BBS\\", "MWORK\\USERS.DAT", "C:\\BBS\\MWORK\\USERS.DAT"},
                                           JoinCase{"", "X", "\\X"},
                                           JoinCase{"C:\\", "SYSDAT1.DAT", "C:\\SYSDAT1.DAT"},
                                           JoinCase{"/srv/bbs/", "MWORK\\USERS.DAT", "/srv/bbs/MWORK\\USERS.DAT"},
                                           JoinCase{"/srv/bbs", "NODE.DAT", "/srv/bbs\\NODE.DAT"}));

struct FlagCase {
    int First;
    int Bytes;
    std::vector<unsigned char> After;  // of a field of ten 0xFF bytes
};

class ClearFlagBitsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ClearFlagBitsTest, ClearsFromTheFirstBitToTheEndOfTheField) {
    const FlagCase& c = GetParam();
    std::vector<unsigned char> field(10, 0xff);
    recfile::ClearFlagBits(field.data(), c.First, c.Bytes);
    EXPECT_EQ(field, c.After);
}

// Bit 10 is bit 2 of byte 1, counted from the lowest, so byte 1 keeps its low two bits, 0x03, and
// bytes 2 to 9 become 0. Bit 7 of 2 bytes leaves 0x7f, clears byte 1 and stops there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClearFlagBitsTest,
    ::testing::Values(
        FlagCase{10, 10, {0xff, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}},
        FlagCase{0, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        FlagCase{80, 10, std::vector<unsigned char>(10, 0xff)},  // nothing when f >= 8n
        FlagCase{200, 10, std::vector<unsigned char>(10, 0xff)},
        FlagCase{7, 2, {0x7f, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},  // only the n bytes
        FlagCase{1, 1, {0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        FlagCase{3, 0, std::vector<unsigned char>(10, 0xff)}));

TEST(FileExistsTest, NamesRegularFilesOnly) {
    TempDir dir{"recfile"};
    WriteBytes(dir.File("HERE.DAT"), "x");
    ::mkdir(dir.File("SUB").c_str(), 0755);
    EXPECT_EQ(recfile::FileExists(dir.File("HERE.DAT")), 1);
    EXPECT_EQ(recfile::FileExists(dir.File("here.dat")), 1) << "found ignoring case";
    EXPECT_EQ(recfile::FileExists(dir.File("GONE.DAT")), 0);
    EXPECT_EQ(recfile::FileExists(dir.File("SUB")), 0);
    // A missing directory on the way gives the same answer as a missing file.
    EXPECT_EQ(recfile::FileExists(dir.File("NODIR/HERE.DAT")), 0);
}

TEST(ReportFatalTest, IsTheHook) { EXPECT_EQ(recfile::FatalError, &recfile::ReportFatal); }

TEST(ReportFatalTest, WritesTheWholeMessageAndEndsWithCodeOne) {
    const testsupport::DeathTestStyle threadsafe("threadsafe");
    // 3 + 2000 + 8 = 2011 characters: a message cut short would lose its end and fail the match.
    const std::string longPath = "C:\\" + std::string(2000, 'P') + "\\END.DAT";
    // A death test matches standard error alone, so the child first sends its standard output
    // there.
    EXPECT_EXIT(
        {
            StandardOutputToStandardError();
            recfile::FatalError("Unable to open: %s", longPath.c_str());
        },
        ::testing::ExitedWithCode(1), "^Unable to open: " + Literal(longPath) + "$");
    EXPECT_EXIT(
        {
            StandardOutputToStandardError();
            recfile::FatalError("Invalid conference number!\n");
        },
        ::testing::ExitedWithCode(1), "^Invalid conference number!\n$");
}

}  // namespace
}  // namespace recfiletest
