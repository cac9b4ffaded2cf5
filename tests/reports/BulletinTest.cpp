// The bulletin's bytes: header, rows, closing, and the file as written.
#include "reports/Bulletin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/DosText.h"
#include "reports/ReportTestSupport.h"

namespace {

using reportstest::ReadBytes;
using reportstest::TempDirectory;
using reportstest::Visible;

// The colour code adds four bytes but no columns, so a rule is 81 bytes long and shows 77 columns.
const std::string Single = "@X05" + std::string(77, '\xC4');  // code page 437 single line
const std::string Double = "@X05" + std::string(77, '\xCD');  // double line

// Splits a file at CR LF and drops the line ends. A blank line stays as an empty entry, so an
// index is the line's place in the file counted from 0. Text after the last CR LF is not returned;
// it fails the running test instead, without stopping it. Empty input gives no lines and passes.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The condition sets end before the body or the step reads it. The step passes both bytes of
    // the line end, so start equals the size afterwards only if the file ended in CR LF or was
    // empty.
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(bytes.substr(start, end - start));
    }
    EXPECT_EQ(start, bytes.size()) << "bytes after the last CR LF";
    return lines;
}

class BulletinFileTest : public testing::Test {
protected:
    // Open is given no date or time, yet the header shows both. The fixed clock has to stand
    // before a test opens a bulletin, or the expected bytes would change from run to run.
    testsupport::FixedClock clock_{reportstest::ReportMoment};
    // Made current for the test, so the bare file names given to Open land here.
    TempDirectory directory_;
};

TEST_F(BulletinFileTest, EmptyMonthIsTheHeaderFollowedByTheClosing) {
    reports::Bulletin bulletin;
    ASSERT_TRUE(bulletin.Open("BDAY.BBS", "Test BBS", "@X0B", "@X0E").IsOk());
    EXPECT_TRUE(bulletin.IsOpen());
    EXPECT_TRUE(bulletin.Close(0, "v. 1.0").IsOk());
    EXPECT_FALSE(bulletin.IsOpen());
    // Neighbouring literals join before any + is applied, so each + needs Single or Double on one
    // side; two bare literals cannot be added. The text is seven header lines and five closing
    // lines, the numbers behind the line counts and indexes in the tests below.
    const std::string expected =
        "@CLS@@X1F                          Natalix! (R)                     @X1F\r\n"
        "@X1F                   Brought To You By:@X9A Test BBS@X1F                               \r\n"
        "@X1F                    Report Created On: 12/22/26 At 10:30:00                  @X1F\r\n"
        "\r\n" +
        Single + "\r\n"
        "@X0B*@X0F        User Name       @X0B    *@X0F      Home Town       @X0B*"
        "@X0F  Birthday @X0B *  @X0FUser #  @X0B*\r\n" +
        Double + "\r\n" +
        Single + "\r\n"
        "                             @X0F T O T A L  B I R T H D A Y S !  --->@X8C   0\r\n" +
        Double + "\r\n"
        "@X09NATLIX @X0Bv. 1.0 \r\n"
        "@X08@PAUSE@\r\n";
    EXPECT_EQ(ReadBytes(directory_.File("BDAY.BBS")), expected);
}

TEST_F(BulletinFileTest, RowsTakeTheTwoColoursInTurn) {
    reports::Bulletin bulletin;
    ASSERT_TRUE(bulletin.Open("BDAY.BBS", "Test BBS", "@X0B", "@X0E").IsOk());
    bulletin.WriteRow("JOHN DOE", "SPRINGFIELD, IL", "12/05/70", 9);
    bulletin.WriteRow("JANE ROE", "AUSTIN, TX", "12/24/81", 10);
    bulletin.WriteRow("MAX MUSTER", "BERN, BE", "12/31/99", 11);
    EXPECT_TRUE(bulletin.Close(3, "v. 1.0").IsOk());
    const std::vector<std::string> lines = Lines(ReadBytes(directory_.File("BDAY.BBS")));
    // 7 header lines, 3 rows and 5 closing lines. ASSERT ends the test here on a short file,
    // before the indexes below could run past the vector.
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[7], "@X0BJOHN DOE                     SPRINGFIELD, IL          12/05/70      9      ");
    // Four bytes of colour code and the eight of the name.
    EXPECT_EQ(lines[8].substr(0, 12), "@X0EJANE ROE");
    EXPECT_EQ(lines[9].substr(0, 14), "@X0BMAX MUSTER");
    EXPECT_EQ(lines[10], Single);
    EXPECT_EQ(lines[11], "                             @X0F T O T A L  B I R T H D A Y S !  --->@X8C   3");

    // Opened again, the bulletin starts again with the first colour.
    ASSERT_TRUE(bulletin.Open("BDAY.BBS", "Test BBS", "@X01", "@X02").IsOk());
    // Three rows went before, so a turn carried over from them would give this row @X02. After an
    // even number of rows the carry-over would not show.
    bulletin.WriteRow("A", "B", "12/01/01", 1);
    EXPECT_TRUE(bulletin.Close(1, "v. 1.0").IsOk());
    EXPECT_EQ(Lines(ReadBytes(directory_.File("BDAY.BBS")))[7].substr(0, 5), "@X01A");
}

// The writes are interleaved so that a turn shared by both objects would show: C, the second row
// written in all, would get @X02 in place of @X01, and E would get @X01 in place of @X02.
TEST_F(BulletinFileTest, TwoBulletinsKeepTheirOwnColoursAndFiles) {
    reports::Bulletin first;
    reports::Bulletin second;
    ASSERT_TRUE(first.Open("FIRST.BBS", "Test BBS", "@X0B", "@X0E").IsOk());
    ASSERT_TRUE(second.Open("SECOND.BBS", "Test BBS", "@X01", "@X02").IsOk());
    first.WriteRow("A", "B", "12/01/01", 1);
    second.WriteRow("C", "D", "12/02/02", 2);
    second.WriteRow("E", "F", "12/03/03", 3);
    first.WriteRow("G", "H", "12/04/04", 4);
    EXPECT_TRUE(first.Close(2, "v. 1.0").IsOk());
    EXPECT_TRUE(second.Close(2, "v. 1.0").IsOk());
    const std::vector<std::string> one = Lines(ReadBytes(directory_.File("FIRST.BBS")));
    const std::vector<std::string> two = Lines(ReadBytes(directory_.File("SECOND.BBS")));
    ASSERT_EQ(one.size(), 14u);
    ASSERT_EQ(two.size(), 14u);
    EXPECT_EQ(one[7].substr(0, 5), "@X0BA");
    EXPECT_EQ(one[8].substr(0, 5), "@X0EG");
    EXPECT_EQ(two[7].substr(0, 5), "@X01C");
    EXPECT_EQ(two[8].substr(0, 5), "@X02E");
}

TEST_F(BulletinFileTest, NewFileIsNamedInCapitalsAndAnOldOneIsEmptied) {
    reports::Bulletin bulletin;
    ASSERT_TRUE(bulletin.Open("bday.bbs", "Test BBS", "@X0B", "@X0E").IsOk());
    EXPECT_TRUE(bulletin.Close(0, "v. 1.0").IsOk());
    EXPECT_TRUE(std::filesystem::exists(directory_.File("BDAY.BBS")));
    // Holds only where file names differ by case; elsewhere both names would find the same file.
    EXPECT_FALSE(std::filesystem::exists(directory_.File("bday.bbs")));

    // The 5000 bytes are more than an empty month's bulletin takes, so any that were not cut off
    // would remain behind the new text.
    reportstest::WriteBytes(directory_.File("Old.Bbs"), std::string(5000, 'x'));
    ASSERT_TRUE(bulletin.Open("OLD.BBS", "Test BBS", "@X0B", "@X0E").IsOk());
    EXPECT_TRUE(bulletin.Close(0, "v. 1.0").IsOk());
    // Both bulletins were opened and closed with the same arguments under the same fixed clock, so
    // their bytes must be equal.
    EXPECT_EQ(ReadBytes(directory_.File("Old.Bbs")), ReadBytes(directory_.File("BDAY.BBS")));
    EXPECT_FALSE(std::filesystem::exists(directory_.File("OLD.BBS")));
}

// The variable for drive Q is removed first, so that the Q: case does not depend on the
// environment the tests are started from. It stays removed for the rest of the process.
TEST_F(BulletinFileTest, FileThatCannotBeCreatedIsRefused) {
    ::unsetenv("NATALIX_DRIVE_Q");
    std::filesystem::create_directory(directory_.File("SUB"));
    // Each text is the action, the path as it was given and the reason. An empty path has nothing
    // to show, so "the bulletin" stands in its place.
    const struct {
        const char* Path;
        const char* Text;  // what the run says of it
    } cases[] = {
        {"", "Unable to create: the bulletin: no file name"},
        {"NOWHERE\\BDAY.BBS", "Unable to create: NOWHERE\\BDAY.BBS: its directory cannot be found"},
        {"/nonexistent-natalix/BDAY.BBS", "Unable to create: /nonexistent-natalix/BDAY.BBS: its directory cannot be found"},
        {"Q:\\BDAY.BBS", "Unable to create: Q:\\BDAY.BBS: its directory cannot be found"},
        {"SUB", "Unable to create: SUB: Is a directory"},
    };
    for (const auto& c : cases) {
        reports::Bulletin bulletin;
        const reports::Status opened = bulletin.Open(c.Path, "Test BBS", "@X0B", "@X0E");
        EXPECT_TRUE(opened.IsFailed()) << c.Path;
        EXPECT_EQ(opened.Text(), c.Text);
        EXPECT_FALSE(bulletin.IsOpen()) << c.Path;
        // Without a file the writers write nothing, and the close says so.
        bulletin.WriteRow("JOHN DOE", "SPRINGFIELD, IL", "12/05/70", 9);
        // Absent is not failed: Open has already reported the refusal, and Close only tells that
        // there was no file to finish.
        EXPECT_TRUE(bulletin.Close(1, "v. 1.0").IsAbsent()) << c.Path;
    }
    // A refused path must not fall back to its bare file name in the current directory, nor leave
    // anything in SUB.
    EXPECT_FALSE(std::filesystem::exists(directory_.File("BDAY.BBS")));
    EXPECT_TRUE(std::filesystem::is_empty(directory_.File("SUB")));
}

TEST_F(BulletinFileTest, RowsWrittenReachTheDiskWhenTheProcessEndsEarly) {
    // Forked in place: the child writes into the test's directory. _exit
    // runs no exit handler and flushes nothing: a row held in a buffer would
    // be lost.
    const testsupport::DeathTestStyle fast("fast");
    // Exit code 2 keeps a failed Open apart from the expected end with 1. The empty pattern
    // accepts whatever the child prints.
    EXPECT_EXIT(
        {
            reports::Bulletin bulletin;
            if (!bulletin.Open("BDAY.BBS", "Test BBS", "@X0B", "@X0E").IsOk()) ::_exit(2);
            bulletin.WriteRow("JOHN DOE", "SPRINGFIELD, IL", "12/05/70", 9);
            ::_exit(1);
        },
        testing::ExitedWithCode(1), "");
    const std::vector<std::string> lines = Lines(ReadBytes(directory_.File("BDAY.BBS")));
    // Seven header lines and the one row; the child never reached Close, so no closing follows.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[7].substr(0, 12), "@X0BJOHN DOE");
}

// The header function ends its lines with a bare LF. The conversion to file bytes makes them CR
// LF, which Lines needs to split them.
std::vector<std::string> HeaderLines(const std::string& bbsName) {
    return Lines(host::DosTextToBytes(reports::BulletinHeader(bbsName, "12/22/26", "10:30:00")));
}

TEST(BulletinHeaderTest, BbsNameIsFilledToThirtyNineColumns) {
    const struct {
        // Blanks is 39 less the length, and 0 from there on: 8 characters leave 31, while 45 leave
        // none and the name is not cut.
        std::size_t Length;
        std::size_t Blanks;
    } cases[] = {{0, 39}, {8, 31}, {38, 1}, {39, 0}, {45, 0}};
    for (const auto& c : cases) {
        const std::string name(c.Length, 'N');
        const std::vector<std::string> lines = HeaderLines(name);
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[1],
                  "@X1F                   Brought To You By:@X9A " + name + "@X1F" + std::string(c.Blanks, ' '))
            << c.Length;
    }
    // Up to 39 characters, every line but the title shows 77 columns.
    const std::vector<std::string> lines = HeaderLines(std::string(39, 'N'));
    for (std::size_t i : {1u, 2u, 4u, 5u, 6u}) EXPECT_EQ(Visible(lines[i]).size(), 77u) << i;
    EXPECT_EQ(lines[3], "");
}

TEST(BulletinRowTest, ColumnsAndTheUserNumber) {
    // Short values: town in column 30, birthday in 55, number in 69.
    std::string row = Visible(reports::BulletinRow("@X0B", "JOHN DOE", "SPRINGFIELD, IL", "12/05/70", 9));
    // find counts from 0, so column 30 is offset 29.
    EXPECT_EQ(row.find("SPRINGFIELD"), 29u);
    EXPECT_EQ(row.find("12/05/70"), 54u);
    // The search starts at 62, just behind the birthday's eight characters at 54 to 61. Six blanks
    // then put the number at 68.
    EXPECT_EQ(row.find('9', 62), 68u);

    const std::string name28(28, 'N'), name30(30, 'N'), town24(24, 'T'), town31(31, 'T');
    // 28 and 24 characters fill the name and town columns exactly, with one blank after each.
    EXPECT_EQ(reports::BulletinRow("@X0E", name28, town24, "01/02/03", 5),
              "@X0E" + name28 + " " + town24 + " 01/02/03      5      \n");
    // Longer values are neither cut nor run together: 2 characters too many in the name and 7 in
    // the town move the birthday 9 columns to the right.
    EXPECT_EQ(reports::BulletinRow("@X0E", name30, town31, "01/02/03", 5),
              "@X0E" + name30 + " " + town31 + " 01/02/03      5      \n");

    // Six blanks before and after the number, whatever its digits.
    for (std::int32_t number : {9, 99, 100, 999, 1000, 32767}) {
        const std::string text = std::to_string(number);
        row = reports::BulletinRow("", "A", "B", "12/05/70", number);
        // The tail is six blanks, the digits, six blanks and the LF, so 13 characters besides the
        // digits: 18 for 32767. The row grows with the number.
        EXPECT_EQ(row.substr(row.size() - text.size() - 13), "      " + text + "      \n") << number;
    }
}

TEST(BulletinClosingTest, TotalAndFooter) {
    // The total follows three blanks and is not set to a fixed width, so 1234 begins where a 0
    // would.
    EXPECT_EQ(reports::BulletinClosing(1234, "v. 1.0"),
              Single + "\n"
              "                             @X0F T O T A L  B I R T H D A Y S !  --->@X8C   1234\n" +
              Double + "\n"
              "@X09NATLIX @X0Bv. 1.0 \n"
              "@X08@PAUSE@\n");
}

// What tells a bulletin from any other file: its first bytes, or a
// beginning of them (a run stopped before its header reached the disk).
TEST(BulletinStartTest, ABulletinIsKnownByItsFirstBytes) {
    const std::string header = host::DosTextToBytes(reports::BulletinHeader("The Demo Board", "12/22/26", "10:30:00"));
    // Compares only as many bytes as the start has; a header shorter than the start would not
    // match.
    ASSERT_EQ(header.compare(0, reports::BulletinStart().size(), reports::BulletinStart()), 0);
    // The third text is the start broken off after ten bytes, and the last is an empty file, which
    // counts as a beginning of no length.
    for (const std::string& bytes : {header, reports::BulletinStart(), std::string("@CLS@@X1F "), std::string()})
        EXPECT_TRUE(reports::IsBulletinStart(bytes)) << Visible(bytes);
    // The length 8 is given because the text holds NUL bytes; without it the string would end
    // after three. The look-alikes differ by one blank more, by case or by a leading blank.
    // "@CLS@" with a line end is shorter than the start and shares five bytes with it, but every
    // byte present has to match.
    const std::string others[] = {
        std::string("MZ\x90\0\3\0\0\0", 8),                         // a DOS program
        "@CLS@@X1F                          Natalix!  (R)",           // a hand-made look-alike
        "@cls@@x1f                          natalix! (r)",
        " @CLS@@X1F                          Natalix! (R)",
        "@CLS@\r\n",                                                   // a display file of the sysop's
        "Natalix, a birthday door for TriBBS\r\n",                     // NATLIX.DOC
        std::string(64, '\0'),                                         // a record file
    };
    for (const std::string& bytes : others) EXPECT_FALSE(reports::IsBulletinStart(bytes)) << Visible(bytes);
}

}  // namespace
