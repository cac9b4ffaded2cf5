// The run's screens. Each screen, drawn over what the run has shown before
// it, is compared whole with its golden transcript in tests/run/golden/
// (characters, attributes, cursor and colours left in force, the screen
// waits): NATALIX_UPDATE_GOLDEN=1 build/test_run rewrites them after a
// deliberate change. What a still picture cannot show (beeps on the
// terminal, the order of waits and drawing, colours across many records,
// the screen given back after a lock wait) is tested on its own below.
#include "run/Screens.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/Console.h"
#include "support/GoldenScreen.h"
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
    void TearDown() override {
        run::KeepScreenAdvice(true);
        testsupport::ResetConsole();
    }

    static std::string RowText(int row) {
        std::string text = Screen().Text(row);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
};

// Characters and attributes alike, row `except` left out.
bool SameCells(const host::ScreenModel& a, const host::ScreenModel& b, int except = 0) {
    for (int row = 1; row <= host::ScreenRows; ++row) {
        if (row == except) continue;
        for (int column = 1; column <= host::ScreenColumns; ++column) {
            if (a.At(column, row).Character != b.At(column, row).Character ||
                a.At(column, row).Attribute != b.At(column, row).Attribute) {
                return false;
            }
        }
    }
    return true;
}

// --- What the run has shown before a screen ---------------------------------

void Title() { run::ShowTitle("v. 1.0"); }
void FrameOverTitle() {
    Title();
    run::ShowStatisticsFrame();
}
void Working() {
    FrameOverTitle();
    run::ShowProgressLine();
}
// The screen as the run leaves it for the bulletin move: the totals over the
// frame, light green in force.
void AfterTheTotals() {
    Working();
    run::ShowTotals(3, 3, 1, 1);
}

const std::string LongLockWait =
    "Waiting for T:\\DATA\\MWORK\\USERS.DAT, record 12, held by another program: " + std::string(40, 's');
const std::string LongBulletinName = std::string(70, 'L') + ".BBS";

// --- The golden screens -------------------------------------------------------

struct GoldenScreen {
    const char* Name;       // tests/run/golden/<Name>.txt
    void (*Before)();       // what the run showed before: its waits are not the screen's
    void (*Draw)();         // the screen itself
};

const GoldenScreen GoldenScreens[] = {
    {"title",
     [] {
         host::GoTo(5, 5);
         host::WriteText("left over");
     },
     Title},
    {"already-processed", Title, [] { run::ShowAlreadyProcessed(); }},
    {"configuration-missing", Title, [] { run::ShowConfigurationError(false); }},
    {"configuration-unreadable", Title, [] { run::ShowConfigurationError(true); }},
    // Off a terminal the advice lines, which may contradict the real cause
    // (an unmapped drive is no wrong line 1), are left out; the errors stay.
    {"configuration-missing-without-advice",
     [] {
         run::KeepScreenAdvice(false);
         Title();
     },
     [] { run::ShowConfigurationError(false); }},
    {"greeting-text-missing", Title, [] { run::ShowGreetingTextError(); }},
    {"greeting-text-unreadable", Title, [] { run::ShowGreetingTextUnreadable(); }},
    {"main-directory", Title, [] { run::ShowMainDirectoryError(); }},
    {"main-directory-without-advice",
     [] {
         run::KeepScreenAdvice(false);
         Title();
     },
     [] { run::ShowMainDirectoryError(); }},
    {"stop-message", Title, [] { run::ShowStopMessage("Unable to write: NATLIX.DAT"); }},
    // A message longer than a row goes on at a word, never in one.
    {"stop-message-wrapped", Title,
     [] {
         run::ShowStopMessage("running as root in C:\\NATALIX (/srv/bbs/natalix), which belongs to bbs: the files "
                              "the run creates would belong to root and the BBS could not write them");
     }},
    {"statistics-frame", Title, [] { run::ShowStatisticsFrame(); }},
    {"progress-line", FrameOverTitle, [] { run::ShowProgressLine(); }},
    // A message of the setup on row 7 (a stopped run finished) is gone
    // under the progress line.
    {"progress-line-over-a-message",
     [] {
         Title();
         run::ShowStopMessage("Finishing the run stopped after user record 636");
         run::ShowStatisticsFrame();
     },
     [] { run::ShowProgressLine(); }},
    // Row 8 during a scan at the DOS pace: the cursor and the spinner's
    // colour stay as they were.
    {"progress-row",
     [] {
         Working();
         run::StepSpinner(100);
     },
     [] { run::ShowProgress(run::ProgressText(100, 32767, 7, run::SpinnerMsPerUser)); }},
    {"spinner-at-record-250",
     [] {
         Working();
         for (int record = 1; record < 250; ++record) run::StepSpinner(record);
     },
     [] { run::StepSpinner(250); }},
    {"totals",
     [] {
         Working();
         for (int record = 1; record <= 250; ++record) run::StepSpinner(record);
     },
     [] { run::ShowTotals(250, 250, 21, 20); }},
    {"totals-of-an-empty-user-base", Working, [] { run::ShowTotals(0, 0, 0, 0); }},
    // Row 19, which the frame leaves free, during the scan: the cursor and
    // the light green of record 100 stay in force for the spinner.
    {"lock-wait",
     [] {
         Working();
         run::StepSpinner(100);
     },
     [] { run::ShowLockWait(LongLockWait); }},
    {"bulletin-move", AfterTheTotals, [] { run::ShowBulletinMove("BDAY.BBS", "C:\\TRIBBS\\DISPLAY"); }},
    {"bulletin-move-failed", AfterTheTotals,
     [] {
         run::ShowBulletinMove("BDAY.BBS", "C:\\TRIBBS\\DISPLAY");
         run::ShowRowFailure("Unable to move BDAY.BBS: C:\\TRIBBS\\DISPLAY does not exist");
     }},
    // A long name still takes one line: row 23 is the exit screen's.
    {"bulletin-move-failed-long-name", AfterTheTotals,
     [] {
         run::ShowBulletinMove(LongBulletinName, "C:\\TRIBBS\\DISPLAY");
         run::ShowRowFailure("Unable to move " + LongBulletinName + ": the file does not exist");
     }},
    {"move-turned-off", AfterTheTotals, [] { run::ShowMoveTurnedOff(); }},
    {"exit", Title, [] { run::ShowExitScreen("The Birthday BBS", false); }},
    {"exit-refused",
     [] {
         Title();
         run::ShowAlreadyProcessed();
     },
     [] { run::ShowExitScreen("The Birthday BBS", true); }},
    {"exit-after-a-failure-line", AfterTheTotals,
     [] {
         run::ShowRowFailure("Unable to write: DECEMBER.26");
         run::ShowExitScreen("BBS", false);
     }},
};

// gtest names a failing case by this rather than by its bytes.
void PrintTo(const GoldenScreen& screen, std::ostream* out) { *out << screen.Name; }

class GoldenScreenTest : public ScreensTest, public ::testing::WithParamInterface<GoldenScreen> {};

TEST_P(GoldenScreenTest, MatchesItsTranscript) {
    const GoldenScreen& screen = GetParam();
    screen.Before();
    Waits.clear();
    screen.Draw();
    EXPECT_TRUE(testsupport::MatchesGoldenFile(
        std::string(NATALIX_SOURCE_DIR) + "/tests/run/golden/" + screen.Name + ".txt",
        testsupport::GoldenText(screen.Name, Screen(), Waits)));
}

INSTANTIATE_TEST_SUITE_P(Screens, GoldenScreenTest, ::testing::ValuesIn(GoldenScreens),
                         [](const ::testing::TestParamInfo<GoldenScreen>& info) {
                             std::string name = info.param.Name;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

// The comparison itself: one changed cell is named by its place and both
// its characters and attributes, and a changed wait by its line.
TEST_F(ScreensTest, GoldenDifferencesNameTheCell) {
    Title();
    const std::string expected = testsupport::GoldenText("t", Screen(), {});
    host::SetTextColour(10);
    host::GoTo(10, 7);
    host::WriteText("\\");
    const std::string got = testsupport::GoldenText("t", Screen(), {15});
    EXPECT_EQ(testsupport::GoldenDifferences(expected, expected), "");
    EXPECT_EQ(testsupport::GoldenDifferences(expected, got),
              "expected \"cursor 17,1  attribute 0D\", got \"cursor 11,7  attribute 0A\"\n"
              "expected \"waits none\", got \"waits 15\"\n"
              "row 7, column 10: expected ' ' 07, got '\\' 0A\n");
}

// --- Beeps on the terminal ----------------------------------------------------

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

TEST_F(ScreensTest, GreetingTextErrorBeepsBeforeAnyText) {
    testsupport::UseCapturingTerminal();
    run::ShowTitle("v. 1.0");
    Drawn.clear();
    run::ShowGreetingTextError();
    EXPECT_EQ(Drawn.rfind("\a\a\a", 0), 0u);
    EXPECT_NE(Drawn.find("NATLIX.TXT "), std::string::npos);
}

// --- Waits come after what they show -----------------------------------------

// The screen as the last wait found it.
host::ScreenModel atLastWait;
int waitsSeen = 0;
void SnapshotAtWait(int) {
    atLastWait = Screen();
    ++waitsSeen;
}

TEST_F(ScreensTest, TheLastWaitComesAfterTheWholeScreen) {
    const struct {
        const char* Name;
        void (*Before)();
        void (*Draw)();
        bool CursorMovesAfter;  // the bulletin move leaves it for a failure's line
    } cases[] = {
        {"configuration error", Title, [] { run::ShowConfigurationError(false); }, false},
        {"greeting text missing", Title, [] { run::ShowGreetingTextError(); }, false},
        {"bulletin move", AfterTheTotals, [] { run::ShowBulletinMove("bday.bbs", "c:\\tribbs\\DISPLAY"); }, true},
        {"move turned off", AfterTheTotals, [] { run::ShowMoveTurnedOff(); }, false},
        // The run, not the screen, ends the process: the screen returns
        // after its one wait, the whole line shown.
        {"exit", Title, [] { run::ShowExitScreen("The Birthday BBS", false); }, false},
        {"exit refused",
         [] {
             Title();
             run::ShowAlreadyProcessed();
         },
         [] { run::ShowExitScreen("The Birthday BBS", true); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::ResetConsole();
        c.Before();
        waitsSeen = 0;
        host::SetWaitHook(SnapshotAtWait);
        c.Draw();
        ASSERT_GT(waitsSeen, 0);
        EXPECT_TRUE(SameCells(atLastWait, Screen()));
        if (!c.CursorMovesAfter) {
            EXPECT_EQ(atLastWait.CursorColumn, Screen().CursorColumn);
            EXPECT_EQ(atLastWait.CursorRow, Screen().CursorRow);
        }
    }
}

// --- A failure's line ---------------------------------------------------------

TEST_F(ScreensTest, RowFailureIsCutBeforeRow23) {
    const std::string names = "/srv/bulletin-board/natalix/monthly-reports/output/BIRTHDAY.BBS and DECEMBER.26";
    const struct {
        std::string Text;
        std::string Shown;
    } cases[] = {
        {std::string(79, 'x'), std::string(79, 'x')},
        {std::string(80, 'y'), std::string(79, 'y')},
        {"Unable to write: " + names, ("Unable to write: " + names).substr(0, 79)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        testsupport::ResetConsole();
        AfterTheTotals();
        run::ShowRowFailure(c.Text);
        EXPECT_EQ(RowText(22), c.Shown);
        for (int column = 1; column <= 79; ++column) EXPECT_EQ(Screen().At(column, 22).Attribute, 0x0C);
        // Row 23 is the exit screen's: nothing may run into it.
        EXPECT_EQ(RowText(23), "");
        EXPECT_EQ(RowText(21), "");
        EXPECT_EQ(Screen().CursorRow, 22);
    }
}

// --- The spinner across records -------------------------------------------------

TEST_F(ScreensTest, SpinnerChangesColourAtExactRecords) {
    Working();
    struct Step {
        int Record;
        int Attribute;
    };
    const std::vector<Step> expected = {{1, 0x0F},   {99, 0x0F},  {100, 0x0A}, {101, 0x0A}, {199, 0x0A},
                                        {200, 0x0B}, {300, 0x0D}, {399, 0x0D}, {400, 0x0E}, {500, 0x0E}};
    Waits.clear();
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
    EXPECT_EQ(Screen().Text(7, 9, 4), "(\\) ");
    EXPECT_EQ(Screen().At(9, 7).Attribute, 0x0C);
    EXPECT_EQ(Screen().At(11, 7).Attribute, 0x0C);
    EXPECT_EQ(Waits, std::vector<int>(4 * 500, 15));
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

// --- A wait for another program's lock ---------------------------------------

TEST_F(ScreensTest, LockWaitGivesTheScreenBackToTheSpinner) {
    Working();
    run::StepSpinner(100);  // light green in force from here
    const host::ScreenModel before = Screen();
    Waits.clear();

    run::ShowLockWait(LongLockWait);
    run::StepSpinner(101);
    EXPECT_EQ(Screen().At(10, 7).Attribute, 0x0A);
    // A shorter text covers all of the longer one.
    run::ShowLockWait("Waiting 2 s");
    EXPECT_EQ(RowText(19), "Waiting 2 s");
    // Cleared, row 19 is blank and the rest is what it was: frame, cursor
    // and colours.
    run::ClearLockWait();
    EXPECT_EQ(Screen().Text(19), std::string(80, ' '));
    EXPECT_TRUE(SameCells(before, Screen(), 19));
    EXPECT_EQ(Screen().CursorColumn, before.CursorColumn);
    EXPECT_EQ(Screen().CursorRow, before.CursorRow);
    EXPECT_EQ(Screen().Foreground, before.Foreground);
    EXPECT_EQ(Screen().Background, before.Background);
    // A lock wait adds no screen wait.
    EXPECT_EQ(Waits, std::vector<int>(4, 15));
}

TEST_F(ScreensTest, LockWaitKeepsABlinkingColourAndItsBackground) {
    host::SetBackground(4);
    host::SetTextColour(10 + 128);
    host::GoTo(5, 5);
    run::ShowLockWait("Waiting");
    EXPECT_EQ(Screen().Text(19, 1, 7), "Waiting");
    EXPECT_EQ(Screen().At(1, 19).Attribute, 0x0E);
    EXPECT_EQ(Screen().Foreground, 10);
    EXPECT_TRUE(Screen().Blink);
    EXPECT_EQ(Screen().Background, 4);
    host::WriteText("x");
    EXPECT_EQ(Screen().At(5, 5).Attribute, 0x80 | 0x40 | 0x0A);
}

}  // namespace

namespace {

// The progress row's words: the time left at the DOS pace, in seconds under
// a minute, none before the first user or after the last.
TEST(ProgressTextTest, SaysHowFarAndHowLong) {
    const struct {
        std::int32_t Scanned, Users, Greetings;
        const char* Text;
    } cases[] = {
        {1, 32767, 0, "1 of 32767 users scanned, 0 greetings, about 33 min left"},
        {100, 32767, 1, "100 of 32767 users scanned, 1 greeting, about 33 min left"},
        {31000, 32767, 2600, "31000 of 32767 users scanned, 2600 greetings, about 2 min left"},
        {32000, 32767, 2700, "32000 of 32767 users scanned, 2700 greetings, about 47 s left"},
        {990, 1000, 80, "990 of 1000 users scanned, 80 greetings, about 1 s left"},
        {999, 1000, 80, "999 of 1000 users scanned, 80 greetings, about 1 s left"},
        {1000, 1000, 80, "1000 of 1000 users scanned, 80 greetings"},
        {0, 1000, 0, "0 of 1000 users scanned, 0 greetings"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run::ProgressText(c.Scanned, c.Users, c.Greetings, run::SpinnerMsPerUser), c.Text) << c.Scanned;
}

// The screen's long messages break at blanks; a word longer than a row is
// cut where it must be.
TEST(WrapAtWordsTest, BreaksAtBlanks) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(run::WrapAtWords("short", 80), Lines{"short"});
    EXPECT_EQ(run::WrapAtWords("", 80), Lines{""});
    EXPECT_EQ(run::WrapAtWords("which belongs to user bbs", 15), (Lines{"which belongs", "to user bbs"}));
    EXPECT_EQ(run::WrapAtWords("abc  def", 4), (Lines{"abc", "def"})) << "the blanks at a break go";
    EXPECT_EQ(run::WrapAtWords("abcdefghij klm", 4), (Lines{"abcd", "efgh", "ij", "klm"}));
    EXPECT_EQ(run::WrapAtWords("exactly80 " + std::string(70, 'x'), 80), Lines{"exactly80 " + std::string(70, 'x')});
    EXPECT_EQ(run::WrapAtWords("trailing ", 8), Lines{"trailing"});
}

}  // namespace
