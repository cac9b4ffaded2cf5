// The plain-text report's bytes: header, rows, closing, and the file.
#include "reports/TextReport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "reports/ReportTestSupport.h"

namespace {

using reportstest::ReadBytes;
using reportstest::TempDirectory;

// The rules are 74 characters wide. The header ends with the Equals line and the closing begins
// with a Dashes line, so the rows of a report stand between those two.
const std::string Dashes(74, '-');
const std::string Equals(74, '=');
// Birthday begins at offset 54 here, which is also where a row's date begins: 28 for the name, a
// blank, 24 for the town, a blank. ColumnsMatchTheHeading compares the two offsets.
const std::string Heading = "*      User Name            *     Home Town         * Birthday * User # *";

class TextReportFileTest : public testing::Test {
protected:
    // Supplies the date and time that Open puts into the header, so the whole file can be compared
    // byte for byte.
    testsupport::FixedClock clock_{reportstest::ReportMoment};
    // Being the current directory, it receives the bare file names given to Open, while File()
    // gives the path for looking at the result.
    TempDirectory directory_;
};

TEST_F(TextReportFileTest, EmptyMonthIsTheHeaderFollowedByTheClosing) {
    // A DOS-form name is created in capitals.
    reports::TextReport report;
    ASSERT_TRUE(report.Open("February.26", "A Rather Long Name For A Bulletin Board System").IsOk());
    EXPECT_TRUE(report.IsOpen());
    EXPECT_TRUE(report.Close(0, "v. 1.0").IsOk());
    EXPECT_FALSE(report.IsOpen());
    // With no rows the header's Equals line is followed at once by the closing's Dashes line. The
    // blank between the version and the line end belongs to the format.
    const std::string expected =
        "                          Natalix! (R)\r\n"
        "                   Brought To You By: A Rather Long Name For A Bulletin Board System\r\n"
        "                    Report Created On: 12/22/26 At 10:30:00\r\n"
        "\r\n" +
        Dashes + "\r\n" + Heading + "\r\n" + Equals + "\r\n" + Dashes + "\r\n" +
        "                             T O T A L  B I R T H D A Y S !  --->   0\r\n" + Dashes + "\r\n" +
        "NATLIX v. 1.0 \r\n";
    EXPECT_EQ(ReadBytes(directory_.File("FEBRUARY.26")), expected);
    // On a case-sensitive file system this shows that the name was changed, not that a second file
    // was made beside the capital one.
    EXPECT_FALSE(std::filesystem::exists(directory_.File("February.26")));
}

TEST_F(TextReportFileTest, RowsFollowTheHeaderInScanOrder) {
    // An older report of that name, in any case, is emptied and keeps its name.
    reportstest::WriteBytes(directory_.File("december.26"), std::string(3000, 'x'));
    reports::TextReport report;
    // The old file's 3000 bytes outnumber the new report's, so without truncation some x's would
    // remain at the end, where the last check of this test looks.
    ASSERT_TRUE(report.Open("DECEMBER.26", "Test BBS").IsOk());
    report.WriteRow("JOHN DOE", "SPRINGFIELD, IL", "12/05/70", 9);
    report.WriteRow("JANE ROE", "AUSTIN, TX", "12/24/81", 1000);
    EXPECT_TRUE(report.Close(2, "v. 1.0").IsOk());
    const std::string bytes = ReadBytes(directory_.File("december.26"));
    EXPECT_FALSE(std::filesystem::exists(directory_.File("DECEMBER.26")));
    const std::string rows =
        Equals + "\r\n"
        "JOHN DOE                     SPRINGFIELD, IL          12/05/70      9       \r\n"
        "JANE ROE                     AUSTIN, TX               12/24/81      1000     \r\n" +
        Dashes + "\r\n"
        "                             T O T A L  B I R T H D A Y S !  --->   2\r\n";
    // The search text begins with the header's last line and ends with the total, so it also
    // proves that nothing stands before, between or after the two rows.
    EXPECT_NE(bytes.find(rows), std::string::npos) << bytes;
    // The line end, the 14 characters of "NATLIX v. 1.0 " and another line end make 18 bytes.
    EXPECT_EQ(bytes.substr(bytes.size() - 18), "\r\nNATLIX v. 1.0 \r\n");
}

TEST_F(TextReportFileTest, ReportThatCannotBeCreatedIsRefused) {
    ::unsetenv("NATALIX_DRIVE_Q");
    // A directory that already bears the report's name makes the system itself refuse the open,
    // unlike the cases above it in the table, which fail on the name or its directory.
    std::filesystem::create_directory(directory_.File("JULY.97"));
    const struct {
        const char* Path;
        const char* Text;  // what the run says of it
    } cases[] = {
        {"", "Unable to create: the report: no file name"},
        {"NOWHERE\\JULY.97", "Unable to create: NOWHERE\\JULY.97: its directory cannot be found"},
        {"Q:\\JULY.97", "Unable to create: Q:\\JULY.97: its directory cannot be found"},
        {"JULY.97", "Unable to create: JULY.97: Is a directory"},
    };
    for (const auto& c : cases) {
        reports::TextReport report;
        const reports::Status opened = report.Open(c.Path, "Test BBS");
        EXPECT_TRUE(opened.IsFailed()) << c.Path;
        EXPECT_EQ(opened.Text(), c.Text);
        EXPECT_FALSE(report.IsOpen()) << c.Path;
        // After a refused Open, WriteRow must do nothing and Close must answer absent, not failed:
        // the failure was already told by Open, and a caller may go on through the same calls.
        report.WriteRow("JOHN DOE", "SPRINGFIELD, IL", "12/05/70", 9);
        EXPECT_TRUE(report.Close(1, "v. 1.0").IsAbsent()) << c.Path;
    }
    EXPECT_TRUE(std::filesystem::is_directory(directory_.File("JULY.97")));
    EXPECT_FALSE(std::filesystem::exists(directory_.File("NOWHERE")));
}

TEST_F(TextReportFileTest, RowsWrittenReachTheDiskWhenTheProcessEndsEarly) {
    // Forked in place: the child writes into the test's directory; _exit
    // flushes nothing.
    const testsupport::DeathTestStyle fast("fast");
    // The child never calls Close, so a row still held in a buffer of the process would be lost.
    // Exit code 2 tells a failed Open apart from the expected 1.
    EXPECT_EXIT(
        {
            reports::TextReport report;
            if (!report.Open("JULY.97", "Test BBS").IsOk()) ::_exit(2);
            report.WriteRow("JOHN DOE", "SPRINGFIELD, IL", "07/05/70", 42);
            ::_exit(1);
        },
        testing::ExitedWithCode(1), "");
    const std::string bytes = ReadBytes(directory_.File("JULY.97"));
    // Guards the subtraction below: with fewer than 25 bytes the unsigned difference would wrap
    // and substr would throw.
    ASSERT_GE(bytes.size(), 25u);
    EXPECT_EQ(bytes.substr(bytes.size() - 25), "07/05/70      42       \r\n");
}

// The number starts at offset 68: 54 columns, 8 for the date, 6 blanks. So 9 gives 68 + 1 + 7 = 76
// columns, 100 gives 68 + 3 + 6 = 77, and 32767 gives 68 + 5 + 5 = 78.
TEST(TextReportRowTest, TrailingBlanksBringTwoToFourDigitsToColumn77) {
    const struct {
        std::int32_t Number;
        std::size_t Trailing;
        std::size_t Width;  // the row's columns without its line end
    } cases[] = {{9, 7, 76}, {99, 7, 77}, {100, 6, 77}, {999, 6, 77}, {1000, 5, 77}, {32767, 5, 78}};
    for (const auto& c : cases) {
        const std::string row = reports::TextReportRow("JOHN DOE", "SPRINGFIELD, IL", "12/05/70", c.Number);
        const std::string number = std::to_string(c.Number);
        EXPECT_EQ(row.substr(54), "12/05/70      " + number + std::string(c.Trailing, ' ') + "\n") << c.Number;
        EXPECT_EQ(row.size() - 1, c.Width) << c.Number;
    }
}

TEST(TextReportRowTest, ColumnsMatchTheHeading) {
    const std::string row = reports::TextReportRow("JOHN DOE", "SPRINGFIELD, IL", "12/05/70", 9);
    EXPECT_EQ(row.find("SPRINGFIELD"), 29u);
    EXPECT_EQ(row.find("12/05/70"), Heading.find("Birthday"));
    // The search starts at 62, just past the date, so that a digit of the date can never be taken
    // for the user number.
    EXPECT_EQ(row.find('9', 62), 68u);

    const std::string name28(28, 'N'), name40(40, 'N'), town24(24, 'T'), town31(31, 'T');
    // 28 and 24 characters fill their columns exactly. Longer values are not cut: a name of 40 and
    // a town of 31 push the rest of the row to the right.
    EXPECT_EQ(reports::TextReportRow(name28, town24, "01/02/03", 100),
              name28 + " " + town24 + " 01/02/03      100      \n");
    EXPECT_EQ(reports::TextReportRow(name40, town31, "01/02/03", 99),
              name40 + " " + town31 + " 01/02/03      99       \n");
}

TEST(TextReportHeaderTest, BbsNameHasNoFill) {
    for (std::size_t length : {0u, 5u, 39u, 45u}) {
        const std::string name(length, 'N');
        const std::string header = reports::TextReportHeader(name, "12/22/26", "10:30:00");
        // Line feeds on both sides of the searched text show that the name is followed directly by
        // its line end, whether it is empty or 45 characters long.
        EXPECT_NE(header.find("\n                   Brought To You By: " + name + "\n                    Report"),
                  std::string::npos)
            << length;
    }
}

}  // namespace
