// The run's screens, read back from the screen model cell by cell.
#include "run/Screens.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/Console.h"
#include "run/RunState.h"
#include "support/Seams.h"

namespace {

using host::Screen;

std::vector<int>& Waits = testsupport::ScreenWaits();
std::string& Drawn = testsupport::Drawn();

class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ResetConsole();
        host::SetWaitHook(testsupport::RecordScreenWait);
        run::State = run::RunState{};
        run::State.VersionText = "v. 1.0";
        run::State.ProgramBbsName = "The Birthday BBS";
    }
    void TearDown() override { testsupport::ResetConsole(); }

    // Every cell of row `row` from `column` for `count` cells has `attribute`.
    static void ExpectAttribute(int row, int column, int count, int attribute) {
        for (int c = column; c < column + count; ++c) {
            EXPECT_EQ(Screen().At(c, row).Attribute, attribute) << "at " << c << "," << row;
        }
    }
    static std::string Text(int row, int column, const std::string& like) {
        return Screen().Text(row, column, static_cast<int>(like.size()));
    }
    static void ExpectText(int row, int column, const std::string& text, int attribute) {
        EXPECT_EQ(Text(row, column, text), text) << "row " << row;
        ExpectAttribute(row, column, static_cast<int>(text.size()), attribute);
    }
};

TEST_F(ScreensTest, TitleClearsTheScreen) {
    host::GoTo(5, 5);
    host::WriteText("left over");
    run::ShowTitle();
    ExpectText(1, 1, "Natalix!  ", 0x0F);
    ExpectText(1, 11, "v. 1.0", 0x0D);
    EXPECT_EQ(Screen().Text(1, 17), std::string(64, ' '));
    for (int row = 2; row <= 25; ++row) EXPECT_EQ(Screen().Text(row), std::string(80, ' '));
    EXPECT_TRUE(Waits.empty());
}

TEST_F(ScreensTest, AlreadyProcessedLeavesTheCursorOnRow8) {
    run::ShowTitle();
    run::ShowAlreadyProcessed();
    const std::string line = "Already processed the user birthday(s) for the month.";
    ExpectText(7, 1, line, 0x0E);
    EXPECT_EQ(Screen().CursorRow, 8);
    EXPECT_EQ(Screen().CursorColumn, static_cast<int>(line.size()) + 1);
}

TEST_F(ScreensTest, ConfigurationErrorStandsSideBySideWithItsBeeps) {
    run::ShowTitle();
    run::ShowConfigurationError();
    ExpectText(13, 18, "E R R O R. . .E R R O R. . .E R R O R. . .", 0x0C);
    EXPECT_EQ(Screen().At(59, 13).Character, '.');
    EXPECT_EQ(Screen().At(60, 13).Character, ' ');
    EXPECT_EQ(Screen().At(17, 13).Character, ' ');
    ExpectText(14, 1, "I can't find your NATLIX.CFG file!  It has to be in your NATLIX directory.", 0x0B);
    ExpectText(15, 1, "Please read NATLIX.DOC for more information on this topic.", 0x0B);
    EXPECT_EQ(Waits, (std::vector<int>{250, 250, 250, 250, 250, 250, 2000}));
}

TEST_F(ScreensTest, ConfigurationErrorRingsAfterEachCopy) {
    testsupport::UseCapturingTerminal();
    run::ShowConfigurationError();
    // Copy, bell, copy, bell, copy, bell.
    std::string::size_type at = 0;
    for (int copy = 0; copy < 3; ++copy) {
        at = Drawn.find("E R R O R. . .", at);
        ASSERT_NE(at, std::string::npos);
        const std::string::size_type bell = Drawn.find('\a', at);
        ASSERT_NE(bell, std::string::npos);
        if (copy < 2) {
            EXPECT_LT(bell, Drawn.find("E R R O R. . .", at + 1));
        }
        at = bell + 1;
    }
    EXPECT_EQ(Drawn.find('\a', at), std::string::npos);
}

TEST_F(ScreensTest, GreetingTextErrorBeepsThenBlinksTheName) {
    testsupport::UseCapturingTerminal();
    run::ShowTitle();
    Drawn.clear();
    run::ShowGreetingTextError();
    // Three beeps before any text.
    EXPECT_EQ(Drawn.rfind("\a\a\a", 0), 0u);
    ExpectText(7, 1, "Error:--->  I can't find your ", 0x0E);
    ExpectText(7, 31, "NATLIX.TXT ", 0x8C);
    ExpectText(7, 42, "file!", 0x0E);
    EXPECT_EQ(Waits, (std::vector<int>{250, 250, 250, 250, 250, 2000}));
}

TEST_F(ScreensTest, GreetingTextUnreadable) {
    run::ShowTitle();
    run::ShowGreetingTextUnreadable();
    ExpectText(7, 1, "Unable to open:---> NATLIX.TXT", 0x0C);
    EXPECT_EQ(Screen().CursorRow, 8);
    EXPECT_EQ(Screen().CursorColumn, 31);
    EXPECT_TRUE(Waits.empty());
}

TEST_F(ScreensTest, StopMessage) {
    run::ShowTitle();
    run::ShowStopMessage("Unable to write: NATLIX.DAT");
    ExpectText(7, 1, "Unable to write: NATLIX.DAT", 0x0C);
    EXPECT_EQ(Screen().CursorRow, 8);
}

TEST_F(ScreensTest, ReportFailureStaysOnRow22) {
    run::ShowTitle();
    const std::string names = "/srv/bulletin-board/natalix/monthly-reports/output/BIRTHDAY.BBS and DECEMBER.26";
    run::ShowReportFailure("Unable to write: " + names);
    const std::string line = ("Unable to write: " + names).substr(0, 79);
    ExpectText(22, 1, line, 0x0C);
    // Row 23 is the exit screen's: nothing may run into it.
    EXPECT_EQ(Screen().Text(23), std::string(80, ' '));
    EXPECT_EQ(Screen().CursorRow, 22);
}

TEST_F(ScreensTest, MainDirectoryError) {
    run::ShowTitle();
    run::ShowMainDirectoryError();
    ExpectText(10, 15, "Error--->  I can't find your TRIBBS MAIN DIRECTORY!", 0x0C);
    ExpectText(11, 15, "Please Check Line #1 of your .CFG file for the correct dir!", 0x0C);
    EXPECT_TRUE(Waits.empty());
}

TEST_F(ScreensTest, StatisticsFrameOverTheTitle) {
    run::ShowTitle();
    run::ShowStatisticsFrame();
    ExpectText(1, 1, "Natalix!  ", 0x0F);
    ExpectText(1, 11, "v. 1.0", 0x0D);
    ExpectText(9, 1, std::string(78, '\xB2'), 0x01);
    ExpectText(11, 1, std::string(78, '\xB0'), 0x01);
    EXPECT_EQ(Screen().Text(9, 79, 2), "  ");
    ExpectText(10, 1, std::string(15, ' '), 0x4F);
    ExpectText(10, 16, "U S E R   D A T A   B A S E   S T A T I S T I C S", 0x4F);
    ExpectText(10, 66, std::string(13, ' '), 0x4F);
    EXPECT_EQ(Screen().At(79, 10).Attribute, 0x07);
    ExpectText(13, 14, "Total Users", 0x0E);
    ExpectText(13, 54, "User Number", 0x0E);
    ExpectText(16, 13, "Total Birthdays", 0x0E);
    ExpectText(16, 51, "Total Messages Sent", 0x0E);
    EXPECT_EQ(host::Transcript(Screen()).substr(0, 17), "Natalix!  v. 1.0\n");
}

TEST_F(ScreensTest, ProgressLineLeavesWhiteForTheSpinner) {
    run::ShowTitle();
    run::ShowProgressLine();
    ExpectText(7, 1, "Working ", 0x0E);
    ExpectText(7, 9, "( ) ", 0x0C);
    EXPECT_EQ(Screen().Foreground, 15);
}

TEST_F(ScreensTest, SpinnerChangesColourAtExactRecords) {
    run::ShowTitle();
    run::ShowProgressLine();
    struct Step {
        int Record;
        int Attribute;
    };
    const std::vector<Step> expected = {{1, 0x0F},   {99, 0x0F},  {100, 0x0A}, {101, 0x0A}, {199, 0x0A},
                                        {200, 0x0B}, {300, 0x0D}, {399, 0x0D}, {400, 0x0E}, {500, 0x0E}};
    std::size_t next = 0;
    for (int record = 1; record <= 500; ++record) {
        run::StepSpinner(record);
        if (next < expected.size() && expected[next].Record == record) {
            SCOPED_TRACE(record);
            EXPECT_EQ(Screen().At(10, 7).Character, '\\');
            EXPECT_EQ(Screen().At(10, 7).Attribute, expected[next].Attribute);
            ++next;
        }
    }
    EXPECT_EQ(Screen().CursorColumn, 10);
    EXPECT_EQ(Screen().CursorRow, 7);
    ExpectText(7, 9, "(", 0x0C);
    ExpectText(7, 11, ") ", 0x0C);
    EXPECT_EQ(Waits.size(), 4u * 500u);
    for (const int wait : Waits) EXPECT_EQ(wait, 15);
}

TEST_F(ScreensTest, SpinnerOnlyChangesOnTheExactRecord) {
    // A scan that began past record 100 (never in a run, but the rule is
    // equality) keeps the colour in force.
    run::ShowProgressLine();
    run::StepSpinner(150);
    EXPECT_EQ(Screen().At(10, 7).Attribute, 0x0F);
}

TEST_F(ScreensTest, SpinnerTurnsThroughItsFourCharacters) {
    testsupport::UseCapturingTerminal();
    run::ShowProgressLine();
    Drawn.clear();
    run::StepSpinner(1);
    EXPECT_EQ(Drawn, "\x1b[7;10H\x1b[0;97;40m|\x1b[7;10H/\x1b[7;10H-\x1b[7;10H\\\x1b[7;10H");
}

TEST_F(ScreensTest, TotalsCoverTheSpinner) {
    run::ShowTitle();
    run::ShowStatisticsFrame();
    run::ShowProgressLine();
    for (int record = 1; record <= 250; ++record) run::StepSpinner(record);
    Waits.clear();
    run::ShowTotals(250, 250, 21, 20);
    EXPECT_EQ(Screen().Text(7, 1, 17), "Working    Done! ");
    ExpectAttribute(7, 9, 8, 0x0F);
    ExpectText(14, 17, "250", 0x0A);
    ExpectText(14, 58, "250", 0x0A);
    ExpectText(17, 18, "21", 0x0A);
    ExpectText(17, 60, "20", 0x0A);
    EXPECT_EQ(Waits, (std::vector<int>{500}));
    EXPECT_EQ(Screen().Foreground, 10);  // for the first bulletin move line
}

TEST_F(ScreensTest, TotalsOfAnEmptyUserBase) {
    run::ShowTitle();
    run::ShowStatisticsFrame();
    run::ShowProgressLine();
    run::ShowTotals(0, 0, 0, 0);
    EXPECT_EQ(Screen().Text(7, 1, 17), "Working    Done! ");
    ExpectText(14, 17, "0", 0x0A);
    EXPECT_EQ(Screen().At(18, 14).Character, ' ');
    ExpectText(14, 58, "0", 0x0A);
    ExpectText(17, 18, "0", 0x0A);
    ExpectText(17, 60, "0", 0x0A);
}

// --- The exit screen ends the process ----------------------------------------

// The wait of the exit screen reports where the cursor stands and the
// colours of the line, on standard error for the death test to match.
void ReportAtExitWait(int milliseconds) {
    const host::ScreenModel& s = Screen();
    const int row = s.CursorRow == 24 ? 23 : s.CursorRow;
    std::fprintf(stderr, "[wait %d cursor %d,%d colours %02X %02X]", milliseconds, s.CursorColumn, s.CursorRow,
                 s.At(1, row).Attribute, s.At(19, row).Attribute);
    std::fflush(stderr);
}

using testsupport::StandardOutputToStandardError;

TEST_F(ScreensTest, ExitScreenOfANormalRun) {
    const testsupport::DeathTestStyle threadsafe("threadsafe");
    std::string expected = "Natalix!  v. 1.0\n";
    expected += std::string(21, '\n');
    expected = "[wait 3000 cursor 1,24 colours 0F 0D]" + expected + "Now Returning To: The Birthday BBS\n";
    EXPECT_EXIT(
        {
            StandardOutputToStandardError();
            host::SetWaitHook(ReportAtExitWait);
            run::ShowTitle();
            run::ShowExitScreen();
        },
        ::testing::ExitedWithCode(0), ::testing::Eq(expected));
}

TEST_F(ScreensTest, ExitScreenOfARefusedRun) {
    const testsupport::DeathTestStyle threadsafe("threadsafe");
    const std::string expected =
        "[wait 3000 cursor 1,9 colours 0F 0D]"
        "Natalix!  v. 1.0\n\n\n\n\n\n"
        "Already processed the user birthday(s) for the month.\n\n"
        "Now Returning To: The Birthday BBS\n";
    EXPECT_EXIT(
        {
            StandardOutputToStandardError();
            host::SetWaitHook(ReportAtExitWait);
            run::State.AlreadyProcessed = true;
            run::ShowTitle();
            run::ShowAlreadyProcessed();
            run::ShowExitScreen();
        },
        ::testing::ExitedWithCode(1), ::testing::Eq(expected));
}

}  // namespace
