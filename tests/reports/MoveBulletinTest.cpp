// The bulletin's move into the BBS's DISPLAY directory: where the file lands
// and the one line that says why when it does not.
#include "reports/Bulletin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/DosPath.h"
#include "host/Seam.h"
#include "reports/ReportTestSupport.h"

namespace {

namespace fs = std::filesystem;
using reportstest::ReadBytes;
using reportstest::WriteBytes;

// Drive C: is a temporary directory holding TRIBBS\DISPLAY and the program's
// own directory NATALIX, which is current; the bulletin lies there.
class MoveBulletinTest : public testing::Test {
protected:
    // The directories must exist before one of them can be made current. They are made directly on
    // the disk, so whatever the host layer remembers of directories is dropped before a test looks
    // anything up.
    void SetUp() override {
        fs::create_directories(root_ + "/TRIBBS/DISPLAY");
        fs::create_directories(root_ + "/NATALIX");
        fs::current_path(root_ + "/NATALIX");  // the temporary directory's end restores the one before
        host::ForgetDirectoryCache();
        WriteBytes(Own("BDAY.BBS"), "new bulletin");
    }
    // A replaced system call would outlast its test, so the real ones are put back here even when
    // a test stops early.
    void TearDown() override { host::ResetSystemCalls(); }

    std::string Display(const std::string& name) const { return root_ + "/TRIBBS/DISPLAY/" + name; }
    std::string Own(const std::string& name) const { return root_ + "/NATALIX/" + name; }
    // Returns the names as spelled on the disk, in no fixed order. Comparing the whole list with
    // one name shows both its case and that no second file lies beside it.
    std::vector<std::string> Names(const std::string& directory) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ + "/" + directory)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    std::vector<std::string> DisplayNames() const { return Names("TRIBBS/DISPLAY"); }

    // The order of these three matters: root_ is taken from directory_, and driveC_ from root_.
    // They are destroyed in reverse, so the mapping goes before the directory it points to.
    reportstest::TempDirectory directory_;
    const std::string root_ = directory_.Path();
    testsupport::DriveMapping driveC_{'C', root_};
};

TEST_F(MoveBulletinTest, MovesTheBulletinIntoDisplay) {
    EXPECT_TRUE(reports::MoveBulletin("BDAY.BBS", "C:\\TRIBBS").IsOk());
    EXPECT_FALSE(fs::exists(Own("BDAY.BBS")));
    EXPECT_EQ(ReadBytes(Display("BDAY.BBS")), "new bulletin");
}

TEST_F(MoveBulletinTest, ReplacesAnOlderBulletinOfTheSameName) {
    // The old text is longer than the new, so writing over it without cutting it would leave a
    // tail that the comparison finds.
    WriteBytes(Display("BDAY.BBS"), "last month's bulletin, longer than the new one");
    EXPECT_TRUE(reports::MoveBulletin("BDAY.BBS", "C:\\TRIBBS").IsOk());
    EXPECT_EQ(ReadBytes(Display("BDAY.BBS")), "new bulletin");
    EXPECT_EQ(DisplayNames(), std::vector<std::string>{"BDAY.BBS"});
}

// On a host that tells case apart, a move to the name as given would leave BDAY.BBS beside
// Bday.bbs. The list of exactly one name rules that out.
TEST_F(MoveBulletinTest, NameThatDiffersOnlyInCaseIsTheSameFileAndKeepsItsName) {
    WriteBytes(Display("Bday.bbs"), "last month's bulletin");
    EXPECT_TRUE(reports::MoveBulletin("BDAY.BBS", "C:\\TRIBBS").IsOk());
    EXPECT_EQ(ReadBytes(Display("Bday.bbs")), "new bulletin");
    EXPECT_EQ(DisplayNames(), std::vector<std::string>{"Bday.bbs"});
}

TEST_F(MoveBulletinTest, NewNameInDisplayIsInCapitals) {
    fs::rename(Own("BDAY.BBS"), Own("bday.bbs"));
    // The rename above went past the host layer, which might still remember the old spelling.
    host::ForgetDirectoryCache();
    EXPECT_TRUE(reports::MoveBulletin("bday.bbs", "c:\\tribbs\\").IsOk());
    EXPECT_EQ(DisplayNames(), std::vector<std::string>{"BDAY.BBS"});
    EXPECT_EQ(ReadBytes(Display("BDAY.BBS")), "new bulletin");
}

// Each successful move takes the bulletin away, so it is written anew before the next one. The
// texts differ so that a file left by an earlier move cannot pass for the later one.
TEST_F(MoveBulletinTest, MainDirectoryAtTheDrivesRootOrGivenAsAHostPath) {
    fs::create_directories(root_ + "/DISPLAY");
    EXPECT_TRUE(reports::MoveBulletin("BDAY.BBS", "C:\\").IsOk());
    EXPECT_EQ(Names("DISPLAY"), std::vector<std::string>{"BDAY.BBS"});

    WriteBytes(Own("BDAY.BBS"), "next bulletin");
    EXPECT_TRUE(reports::MoveBulletin("BDAY.BBS", root_ + "/TRIBBS").IsOk());
    EXPECT_EQ(ReadBytes(Display("BDAY.BBS")), "next bulletin");

    WriteBytes(Own("BDAY.BBS"), "third bulletin");
    EXPECT_TRUE(reports::MoveBulletin("BDAY.BBS", root_ + "/TRIBBS/").IsOk());
    EXPECT_EQ(ReadBytes(Display("BDAY.BBS")), "third bulletin");
}

TEST_F(MoveBulletinTest, BulletinGivenWithItsDirectoryLandsUnderItsOwnName) {
    EXPECT_TRUE(reports::MoveBulletin("C:\\NATALIX\\BDAY.BBS", "C:\\TRIBBS").IsOk());
    EXPECT_EQ(DisplayNames(), std::vector<std::string>{"BDAY.BBS"});
    WriteBytes(Own("BDAY.BBS"), "again");
    // A drive letter without a backslash means the current directory of that drive, here NATALIX,
    // so this names the same file as the full path above.
    EXPECT_TRUE(reports::MoveBulletin("C:BDAY.BBS", "C:\\TRIBBS").IsOk());
    EXPECT_EQ(ReadBytes(Display("BDAY.BBS")), "again");
}

TEST_F(MoveBulletinTest, MoveThatCannotBeMadeLosesNothingAndSaysWhy) {
    struct Case {
        const char* Name;
        // A plain function pointer takes only lambdas that capture nothing, so the root is handed
        // in as an argument.
        void (*Prepare)(const std::string& root);
        const char* Bulletin;
        const char* Why;
    };
    // A Why that ends in a blank is completed in the loop with the system's text for EACCES, which
    // depends on the platform and so cannot stand in the table.
    const Case cases[] = {
        {"no DISPLAY directory", [](const std::string& root) { fs::remove(root + "/TRIBBS/DISPLAY"); },
         "BDAY.BBS", "Unable to move BDAY.BBS: C:\\TRIBBS\\DISPLAY does not exist"},
        {"DISPLAY is a file",
         [](const std::string& root) {
             fs::remove(root + "/TRIBBS/DISPLAY");
             WriteBytes(root + "/TRIBBS/DISPLAY", "not a directory");
         },
         "BDAY.BBS", "Unable to move BDAY.BBS: C:\\TRIBBS\\DISPLAY is not a directory"},
        {"no bulletin", [](const std::string&) {}, "GONE.BBS", "Unable to move GONE.BBS: the file does not exist"},
        {"no bulletin name", [](const std::string&) {}, "", "Unable to move : the file does not exist"},
        {"the rename refused",
         [](const std::string&) {
             host::Calls().Rename = [](const char*, const char*) -> int {
                 errno = EACCES;
                 return -1;
             };
         },
         "BDAY.BBS", "Unable to move BDAY.BBS: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // An earlier case may have removed DISPLAY or put a file in its place; remove_all copes
        // with both. The cache is dropped before Prepare runs and nothing is looked up in between,
        // so the move sees the disk as Prepare left it.
        fs::remove_all(root_ + "/TRIBBS/DISPLAY");
        fs::create_directories(root_ + "/TRIBBS/DISPLAY");
        host::ForgetDirectoryCache();
        c.Prepare(root_);
        std::string why = c.Why;
        if (why.back() == ' ') why += std::strerror(EACCES);
        const reports::Status moved = reports::MoveBulletin(c.Bulletin, "C:\\TRIBBS");
        EXPECT_TRUE(moved.IsFailed());
        EXPECT_EQ(moved.Message(), why);
        EXPECT_EQ(moved.Text(), why) << "the one line, the reason in it";
        // The refusing Rename must not last into a later case.
        host::ResetSystemCalls();
        // The bulletin is written once, in SetUp, and not again in this loop, so each case also
        // relies on the earlier ones having left it in place.
        EXPECT_EQ(ReadBytes(Own("BDAY.BBS")), "new bulletin");
        // In two of the cases DISPLAY is missing or a file, and listing it would throw.
        if (fs::is_directory(root_ + "/TRIBBS/DISPLAY")) {
            EXPECT_TRUE(DisplayNames().empty());
        }
    }
}

TEST(DisplayDirectoryTest, OneBackslashBeforeDisplay) {
    const struct {
        const char* Main;
        const char* Display;
    } cases[] = {
        {"C:\\TRIBBS", "C:\\TRIBBS\\DISPLAY"},
        {"c:\\tribbs\\", "c:\\tribbs\\DISPLAY"},
        {"C:\\", "C:\\DISPLAY"},
        {"/srv/tribbs/", "/srv/tribbs/DISPLAY"},
    };
    for (const auto& c : cases) EXPECT_EQ(reports::DisplayDirectory(c.Main), c.Display) << c.Main;
}

}  // namespace
