// The run's screens, read back from the screen model cell by cell.
#include "run/Screens.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/Console.h"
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
    }
    void TearDown() override { testsupport::ResetConsole(); }

    // Every cell of row `row` from `column` for `count` cells has `attribute`.
    static void ExpectAttribute(int row, int column, int count, int attribute) {
        for (int c = column; c < column + count; ++c) {
            EXPECT_EQ(Screen().At(c, row).Attribute, attribute) << "at " << c << "," << row;
        }
    }
    static std::string RowText(int row) {
        std::string text = Screen().Text(row);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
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
    run::ShowTitle("v. 1.0");
    ExpectText(1, 1, "Natalix!  ", 0x0F);
    ExpectText(1, 11, "v. 1.0", 0x0D);
    EXPECT_EQ(Screen().Text(1, 17), std::string(64, ' '));
    for (int row = 2; row <= 25; ++row) EXPECT_EQ(Screen().Text(row), std::string(80, ' '));
    EXPECT_TRUE(Waits.empty());
}

TEST_F(ScreensTest, AlreadyProcessedLeavesTheCursorOnRow8) {
    run::ShowTitle("v. 1.0");
    run::ShowAlreadyProcessed();
    const std::string line = "Already processed the user birthday(s) for the month.";
    ExpectText(7, 1, line, 0x0E);
    EXPECT_EQ(Screen().CursorRow, 8);
    EXPECT_EQ(Screen().CursorColumn, static_cast<int>(line.size()) + 1);
}

TEST_F(ScreensTest, ConfigurationErrorStandsSideBySideWithItsBeeps) {
    const struct {
        bool Unreadable;
        const char* Why;
    } cases[] = {
        {false, "I can't find your NATLIX.CFG file!  It has to be in your NATLIX directory."},
        {true, "I can't read your NATLIX.CFG file!  Natalix may not read it, or it is no file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Unreadable);
        Waits.clear();
        run::ShowTitle("v. 1.0");
        run::ShowConfigurationError(c.Unreadable);
        ExpectText(13, 18, "E R R O R. . .E R R O R. . .E R R O R. . .", 0x0C);
        EXPECT_EQ(Screen().At(59, 13).Character, '.');
        EXPECT_EQ(Screen().At(60, 13).Character, ' ');
        EXPECT_EQ(Screen().At(17, 13).Character, ' ');
        EXPECT_EQ(RowText(14), c.Why);
        ExpectAttribute(14, 1, static_cast<int>(std::string(c.Why).size()), 0x0B);
        ExpectText(15, 1, "Please read NATLIX.DOC for more information on this topic.", 0x0B);
        EXPECT_EQ(Waits, (std::vector<int>{250, 250, 250, 250, 250, 250, 2000}));
    }
}

TEST_F(ScreensTest, ConfigurationErrorRingsAfterEachCopy) {
    testsupport::UseCapturingTerminal();
    run::ShowConfigurationError(false);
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
    run::ShowTitle("v. 1.0");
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
    run::ShowTitle("v. 1.0");
    run::ShowGreetingTextUnreadable();
    ExpectText(7, 1, "Unable to open:---> NATLIX.TXT", 0x0C);
    EXPECT_EQ(Screen().CursorRow, 8);
    EXPECT_EQ(Screen().CursorColumn, 31);
    EXPECT_TRUE(Waits.empty());
}

TEST_F(ScreensTest, StopMessage) {
    run::ShowTitle("v. 1.0");
    run::ShowStopMessage("Unable to write: NATLIX.DAT");
    ExpectText(7, 1, "Unable to write: NATLIX.DAT", 0x0C);
    EXPECT_EQ(Screen().CursorRow, 8);
}

TEST_F(ScreensTest, RowFailureStaysOnRow22) {
    const std::string names = "/srv/bulletin-board/natalix/monthly-reports/output/BIRTHDAY.BBS and DECEMBER.26";
    const struct {
        std::string Text;
        std::string Shown;
    } cases[] = {
        {"Unable to write: DECEMBER.26", "Unable to write: DECEMBER.26"},
        {std::string(79, 'x'), std::string(79, 'x')},
        {std::string(80, 'y'), std::string(79, 'y')},
        {"Unable to write: " + names, ("Unable to write: " + names).substr(0, 79)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        run::ShowTitle("v. 1.0");
        host::SetTextColour(10);  // as the totals leave it
        run::ShowRowFailure(c.Text);
        EXPECT_EQ(RowText(22), c.Shown);
        ExpectAttribute(22, 1, static_cast<int>(c.Shown.size()), 0x0C);
        // Row 23 is the exit screen's: nothing may run into it.
        EXPECT_EQ(Screen().Text(23), std::string(80, ' '));
        EXPECT_EQ(Screen().CursorRow, 22);
        EXPECT_EQ(Screen().Text(21), std::string(80, ' '));
    }
    EXPECT_TRUE(Waits.empty());
}

TEST_F(ScreensTest, MainDirectoryError) {
    run::ShowTitle("v. 1.0");
    run::ShowMainDirectoryError();
    ExpectText(10, 15, "Error--->  I can't find your TRIBBS MAIN DIRECTORY!", 0x0C);
    ExpectText(11, 15, "Please Check Line #1 of your .CFG file for the correct dir!", 0x0C);
    EXPECT_TRUE(Waits.empty());
}

// Off a terminal the advice lines, which may contradict the real cause
// (an unmapped drive is no wrong line 1), are left out; the errors stay.
TEST_F(ScreensTest, ErrorScreensWithoutTheirAdvice) {
    run::KeepScreenAdvice(false);
    run::ShowTitle("v. 1.0");
    run::ShowMainDirectoryError();
    run::ShowConfigurationError(false);
    run::KeepScreenAdvice(true);
    ExpectText(10, 15, "Error--->  I can't find your TRIBBS MAIN DIRECTORY!", 0x0C);
    ExpectText(11, 15, std::string(59, ' '), 0x07);
    ExpectText(14, 1, "I can't find your NATLIX.CFG file!", 0x0B);
    ExpectText(15, 1, std::string(59, ' '), 0x07);
}

TEST_F(ScreensTest, StatisticsFrameOverTheTitle) {
    run::ShowTitle("v. 1.0");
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
    run::ShowTitle("v. 1.0");
    run::ShowProgressLine();
    ExpectText(7, 1, "Working ", 0x0E);
    ExpectText(7, 9, "( ) ", 0x0C);
    EXPECT_EQ(Screen().Foreground, 15);
}

TEST_F(ScreensTest, SpinnerChangesColourAtExactRecords) {
    run::ShowTitle("v. 1.0");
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
    run::ShowTitle("v. 1.0");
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
    run::ShowTitle("v. 1.0");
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

// --- A wait for another program's lock ---------------------------------------

TEST_F(ScreensTest, LockWaitStandsOnRow19AndLeavesTheSpinnerAlone) {
    run::ShowTitle("v. 1.0");
    run::ShowStatisticsFrame();
    run::ShowProgressLine();
    run::StepSpinner(100);  // light green in force from here
    const std::string frame16 = Screen().Text(16);
    const std::string frame17 = Screen().Text(17);
    Waits.clear();

    const std::string longText = "Waiting for T:\\DATA\\MWORK\\USERS.DAT, record 12, held by another program: " +
                                 std::string(40, 's');
    run::ShowLockWait(longText);
    EXPECT_EQ(RowText(19), longText.substr(0, 79));
    ExpectAttribute(19, 1, 79, 0x0E);
    EXPECT_EQ(Screen().At(80, 19).Character, ' ');
    // Cursor and colours as they were: the spinner turns on undisturbed.
    EXPECT_EQ(Screen().CursorColumn, 10);
    EXPECT_EQ(Screen().CursorRow, 7);
    EXPECT_EQ(Screen().Foreground, 10);
    EXPECT_EQ(Screen().Background, 0);
    run::StepSpinner(101);
    EXPECT_EQ(Screen().At(10, 7).Attribute, 0x0A);

    // A shorter text covers all of the longer one.
    run::ShowLockWait("Waiting 2 s");
    EXPECT_EQ(RowText(19), "Waiting 2 s");
    run::ClearLockWait();
    EXPECT_EQ(RowText(19), "");
    EXPECT_EQ(Screen().CursorColumn, 10);
    EXPECT_EQ(Screen().CursorRow, 7);
    EXPECT_EQ(Screen().Foreground, 10);
    // The frame's rows are untouched, and a lock wait adds no screen wait.
    EXPECT_EQ(Screen().Text(16), frame16);
    EXPECT_EQ(Screen().Text(17), frame17);
    EXPECT_EQ(Waits, std::vector<int>(4, 15));
}

TEST_F(ScreensTest, LockWaitKeepsABlinkingColourAndItsBackground) {
    host::SetBackground(4);
    host::SetTextColour(10 + 128);
    host::GoTo(5, 5);
    run::ShowLockWait("Waiting");
    ExpectText(19, 1, "Waiting", 0x0E);
    EXPECT_EQ(Screen().Foreground, 10);
    EXPECT_TRUE(Screen().Blink);
    EXPECT_EQ(Screen().Background, 4);
    host::WriteText("x");
    EXPECT_EQ(Screen().At(5, 5).Attribute, 0x80 | 0x40 | 0x0A);
}

// --- The bulletin move -------------------------------------------------------

// The screen as a wait found it: the wait comes after what it shows.
struct AtWait {
    int Milliseconds;
    int Column, Row;
    std::string Transcript;
};
std::vector<AtWait> atWaits;
void SnapshotAtWait(int milliseconds) {
    const host::ScreenModel& s = Screen();
    atWaits.push_back({milliseconds, s.CursorColumn, s.CursorRow, host::Transcript(s)});
}

// The screen as the run leaves it for the move: the totals over the frame.
void AfterTheTotals() {
    run::ShowTitle("v. 1.0");
    run::ShowStatisticsFrame();
    run::ShowProgressLine();
    run::ShowTotals(3, 3, 1, 1);
    Waits.clear();
}

TEST_F(ScreensTest, BulletinMoveLineInTheTotalsColour) {
    AfterTheTotals();
    run::ShowBulletinMove("BDAY.BBS", "C:\\TRIBBS\\DISPLAY");
    EXPECT_EQ(RowText(21), "Moving BDAY.BBS to C:\\TRIBBS\\DISPLAY");
    ExpectText(21, 1, "Moving ", 0x0A);   // the colour the totals left in force
    ExpectText(21, 8, "BDAY.BBS ", 0x0B);
    ExpectText(21, 17, "to ", 0x0A);
    ExpectText(21, 20, "C:\\TRIBBS\\DISPLAY", 0x0B);
    EXPECT_EQ(RowText(22), "");
    EXPECT_EQ(Waits, std::vector<int>{1000});
    // Left where a failure's line goes.
    EXPECT_EQ(Screen().CursorColumn, 1);
    EXPECT_EQ(Screen().CursorRow, 22);
}

TEST_F(ScreensTest, BulletinMoveWaitsAfterTheWholeLine) {
    AfterTheTotals();
    atWaits.clear();
    host::SetWaitHook(SnapshotAtWait);
    run::ShowBulletinMove("bday.bbs", "c:\\tribbs\\DISPLAY");
    ASSERT_EQ(atWaits.size(), 1u);
    EXPECT_EQ(atWaits[0].Milliseconds, 1000);
    EXPECT_NE(atWaits[0].Transcript.find("\nMoving bday.bbs to c:\\tribbs\\DISPLAY\n"), std::string::npos);
}

TEST_F(ScreensTest, AFailedMoveSaysWhyBeneathTheMovingLine) {
    AfterTheTotals();
    run::ShowBulletinMove("BDAY.BBS", "C:\\TRIBBS\\DISPLAY");
    run::ShowRowFailure("Unable to move BDAY.BBS: C:\\TRIBBS\\DISPLAY does not exist");
    EXPECT_EQ(RowText(21), "Moving BDAY.BBS to C:\\TRIBBS\\DISPLAY");
    ExpectText(22, 1, "Unable to move BDAY.BBS: C:\\TRIBBS\\DISPLAY does not exist", 0x0C);
    EXPECT_EQ(RowText(23), "");

    // A long name still takes one line.
    AfterTheTotals();
    const std::string longName = std::string(70, 'L') + ".BBS";
    run::ShowBulletinMove(longName, "C:\\TRIBBS\\DISPLAY");
    run::ShowRowFailure("Unable to move " + longName + ": the file does not exist");
    EXPECT_EQ(RowText(22), ("Unable to move " + longName).substr(0, 79));
    EXPECT_EQ(RowText(23), "");
}

TEST_F(ScreensTest, MoveTurnedOffSaysSo) {
    AfterTheTotals();
    run::ShowMoveTurnedOff();
    EXPECT_EQ(RowText(21), "The ---> Move BBS File <--- feature has been turned off!");
    ExpectText(21, 1, "The ---> ", 0x0B);
    ExpectText(21, 10, "Move BBS File ", 0x8A);  // blinking light green
    ExpectText(21, 24, "<--- feature has been turned off!", 0x0B);
    EXPECT_EQ(RowText(22), "");
    EXPECT_EQ(Waits, std::vector<int>{1500});
}

// --- The exit screen ---------------------------------------------------------

TEST_F(ScreensTest, ExitScreenReturnsAfterItsWait) {
    const struct {
        const char* Name;
        bool Refused;
        int Row;        // of the line
        int CursorRow;  // during the wait
        std::string Transcript;
    } cases[] = {
        {"a normal run", false, 23, 24,
         "Natalix!  v. 1.0\n" + std::string(21, '\n') + "Now Returning To: The Birthday BBS\n"},
        {"a refused run", true, 9, 9,
         "Natalix!  v. 1.0\n\n\n\n\n\n"
         "Already processed the user birthday(s) for the month.\n\n"
         "Now Returning To: The Birthday BBS\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        run::ShowTitle("v. 1.0");
        if (c.Refused) run::ShowAlreadyProcessed();
        atWaits.clear();
        host::SetWaitHook(SnapshotAtWait);
        run::ShowExitScreen("The Birthday BBS", c.Refused);
        // It returned: the run, not the screen, ends the process. Its one
        // wait comes after the whole line.
        ASSERT_EQ(atWaits.size(), 1u);
        EXPECT_EQ(atWaits[0].Milliseconds, 3000);
        EXPECT_EQ(atWaits[0].Transcript, c.Transcript);
        EXPECT_EQ(atWaits[0].Column, 1);
        EXPECT_EQ(atWaits[0].Row, c.CursorRow);
        ExpectText(c.Row, 1, "Now Returning To: ", 0x0F);
        ExpectText(c.Row, 19, "The Birthday BBS", 0x0D);
        EXPECT_EQ(host::Transcript(Screen()), c.Transcript);
    }
}

TEST_F(ScreensTest, ExitScreenAfterAFailureLineLeavesIt) {
    AfterTheTotals();
    run::ShowRowFailure("Unable to write: DECEMBER.26");
    run::ShowExitScreen("BBS", false);
    EXPECT_EQ(RowText(22), "Unable to write: DECEMBER.26");
    EXPECT_EQ(RowText(23), "Now Returning To: BBS");
    EXPECT_EQ(Waits, std::vector<int>{3000});
}

}  // namespace
