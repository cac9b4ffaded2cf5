// The bulletin's move into the BBS's DISPLAY directory, and its screen lines.
#include "reports/Bulletin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/Console.h"
#include "host/DosPath.h"
#include "reports/ReportTestSupport.h"

namespace {

namespace fs = std::filesystem;
using reportstest::ReadBytes;
using reportstest::WriteBytes;

std::vector<int>& Waits = testsupport::ScreenWaits();

std::string RowText(int row) {
    std::string text = host::Screen().Text(row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int Attribute(int column, int row) { return host::Screen().At(column, row).Attribute; }

// Drive C: is a temporary directory holding TRIBBS\DISPLAY and the program's
// own directory NATALIX, which is current; the bulletin lies there.
class MoveBulletinTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ + "/TRIBBS/DISPLAY");
        fs::create_directories(root_ + "/NATALIX");
        fs::current_path(root_ + "/NATALIX");  // the temporary directory's end restores the one before
        host::ForgetDirectoryCache();
        WriteBytes(root_ + "/NATALIX/BDAY.BBS", "new bulletin");
        testsupport::ResetConsole();
        host::SetTextColour(10);  // as the totals leave it
        host::SetWaitHook(testsupport::RecordScreenWait);
    }
    void TearDown() override { testsupport::ResetConsole(); }

    std::string Display(const std::string& name) const { return root_ + "/TRIBBS/DISPLAY/" + name; }
    std::string Own(const std::string& name) const { return root_ + "/NATALIX/" + name; }
    std::vector<std::string> DisplayNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ + "/TRIBBS/DISPLAY")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    reportstest::TempDirectory directory_;
    const std::string root_ = directory_.Path();
    testsupport::DriveMapping driveC_{'C', root_};
};

TEST_F(MoveBulletinTest, SwitchedOffMovesNothingAndSaysSo) {
    reports::MoveBulletin(false, "BDAY.BBS", "C:\\TRIBBS");
    EXPECT_EQ(RowText(21), "The ---> Move BBS File <--- feature has been turned off!");
    EXPECT_EQ(Attribute(1, 21), 11);
    EXPECT_EQ(Attribute(10, 21), 138);  // blinking light green
    EXPECT_EQ(Attribute(24, 21), 11);
    EXPECT_EQ(RowText(22), "");
    EXPECT_EQ(Waits, std::vector<int>{1500});
    EXPECT_TRUE(fs::exists(Own("BDAY.BBS")));
    EXPECT_TRUE(DisplayNames().empty());
}

TEST_F(MoveBulletinTest, MovesTheBulletinIntoDisplay) {
    reports::MoveBulletin(true, "BDAY.BBS", "C:\\TRIBBS");
    EXPECT_EQ(RowText(21), "Moving BDAY.BBS to C:\\TRIBBS\\DISPLAY");
    EXPECT_EQ(Attribute(1, 21), 10);   // "Moving " in the colour in force
    EXPECT_EQ(Attribute(8, 21), 11);   // the name
    EXPECT_EQ(Attribute(17, 21), 10);  // "to "
    EXPECT_EQ(Attribute(20, 21), 11);  // the target
    EXPECT_EQ(RowText(22), "");
    EXPECT_EQ(Waits, std::vector<int>{1000});
    EXPECT_FALSE(fs::exists(Own("BDAY.BBS")));
    EXPECT_EQ(ReadBytes(Display("BDAY.BBS")), "new bulletin");
}

TEST_F(MoveBulletinTest, ReplacesAnOlderBulletinOfTheSameName) {
    WriteBytes(Display("BDAY.BBS"), "last month's bulletin, longer than the new one");
    reports::MoveBulletin(true, "BDAY.BBS", "C:\\TRIBBS");
    EXPECT_EQ(RowText(22), "");
    EXPECT_EQ(ReadBytes(Display("BDAY.BBS")), "new bulletin");
    EXPECT_EQ(DisplayNames(), std::vector<std::string>{"BDAY.BBS"});
}

TEST_F(MoveBulletinTest, NameThatDiffersOnlyInCaseIsTheSameFileAndKeepsItsName) {
    WriteBytes(Display("Bday.bbs"), "last month's bulletin");
    reports::MoveBulletin(true, "BDAY.BBS", "C:\\TRIBBS");
    EXPECT_EQ(ReadBytes(Display("Bday.bbs")), "new bulletin");
    EXPECT_EQ(DisplayNames(), std::vector<std::string>{"Bday.bbs"});
}

TEST_F(MoveBulletinTest, NewNameInDisplayIsInCapitals) {
    fs::rename(Own("BDAY.BBS"), Own("bday.bbs"));
    host::ForgetDirectoryCache();
    reports::MoveBulletin(true, "bday.bbs", "c:\\tribbs\\");
    EXPECT_EQ(RowText(21), "Moving bday.bbs to c:\\tribbs\\\\DISPLAY");
    EXPECT_EQ(RowText(22), "");
    EXPECT_EQ(DisplayNames(), std::vector<std::string>{"BDAY.BBS"});
}

TEST_F(MoveBulletinTest, HostPathMainDirectory) {
    reports::MoveBulletin(true, "BDAY.BBS", root_ + "/TRIBBS");
    EXPECT_EQ(RowText(22), "");
    EXPECT_EQ(DisplayNames(), std::vector<std::string>{"BDAY.BBS"});
}

TEST_F(MoveBulletinTest, MissingDisplayDirectoryLosesNothingAndSaysWhy) {
    fs::remove(root_ + "/TRIBBS/DISPLAY");
    host::ForgetDirectoryCache();
    reports::MoveBulletin(true, "BDAY.BBS", "C:\\TRIBBS");
    EXPECT_EQ(RowText(21), "Moving BDAY.BBS to C:\\TRIBBS\\DISPLAY");
    EXPECT_EQ(RowText(22), "Unable to move BDAY.BBS: C:\\TRIBBS\\DISPLAY does not exist");
    EXPECT_EQ(RowText(23), "");
    EXPECT_EQ(ReadBytes(Own("BDAY.BBS")), "new bulletin");
}

TEST_F(MoveBulletinTest, MissingBulletinSaysWhyInOneLine) {
    fs::remove(Own("BDAY.BBS"));
    host::ForgetDirectoryCache();
    const std::string longName = std::string(70, 'L') + ".BBS";
    reports::MoveBulletin(true, longName, "C:\\TRIBBS");
    EXPECT_EQ(RowText(22).substr(0, 20), "Unable to move LLLLL");
    EXPECT_EQ(RowText(23), "");
    EXPECT_TRUE(DisplayNames().empty());
}

}  // namespace
