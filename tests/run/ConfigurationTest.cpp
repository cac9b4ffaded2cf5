// NATLIX.CFG, NATLIX.DAT, NATLIX.REG and the calendar strings.
#include "run/Configuration.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "host/Clock.h"
#include "host/Console.h"
#include "host/DosPath.h"
#include "host/DosText.h"
#include "host/Seam.h"
#include "run/RunState.h"
#include "support/Seams.h"
#include "support/TempTree.h"

namespace {

namespace fs = std::filesystem;

using testsupport::ReadBytes;
using testsupport::WriteBytes;

class TempDirectory : public testsupport::CurrentTempDir {
public:
    TempDirectory() : CurrentTempDir("cfg") {}
};

// The clock at 10:30:00 of the day.
host::LocalTime Day(int year, int month, int day) { return host::LocalTime{year, month, day, 10, 30, 0}; }

// ---------------------------------------------------------------- NATLIX.CFG

struct ConfigurationCase {
    const char* Name;
    std::string Bytes;  // the file as it is on disk
    std::string MainDirectory;
    char HeaderFlagChar;
    std::int16_t ConferenceNumber;
    std::int16_t UpgradeLevel;
    std::string BulletinName;
    bool MoveFlag;
    std::string RowColourA;
    std::string RowColourB;
    std::string DriveCommand;
};

// A literal that may hold NUL bytes.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

const std::string LongDirectory = "/srv/" + std::string(195, 'a');

const ConfigurationCase ConfigurationCases[] = {
    {"EightLines", "C:\\TRIBBS\nY\n3\n20\nBDAY.BBS\ny\n@X0B\n@X0E\n",
     "C:\\TRIBBS", 'Y', 3, 20, "BDAY.BBS", true, "@X0B", "@X0E", "C:"},
    // The character item takes the first character of line 3; the rest of
    // that line is the conference.
    {"EmptyLineTwo", "D:\\BBS\n\n12\n20\nB.BBS\nN\n@X0A\n@X0B\n",
     "D:\\BBS", '1', 2, 20, "B.BBS", false, "@X0A", "@X0B", "D:"},
    {"OneLine", "E:\\BBS y 4 -5 B.BBS Y @X01 @X02",
     "E:\\BBS", 'y', 4, -5, "B.BBS", true, "@X01", "@X02", "E:"},
    // Both integers fail on "abc" and keep 1 and 0; the word takes it, and
    // the items after it shift along the text.
    {"NotANumber", "F:\\BBS\nY\nabc\n30\nB.BBS\nY\n@X0A\n@X0B\n",
     "F:\\BBS", 'Y', 1, 0, "abc", false, "0", "B.BBS", "F:"},
    {"ShortFile", "d:\\bbs\nn\n", "d:\\bbs", 'n', 1, 0, "", false, "", "", ""},
    {"Empty", "", "", '\0', 1, 0, "", false, "", "", ""},
    {"BlankLinesOnly", "\n\n  \t\n", "", '\0', 1, 0, "", false, "", "", ""},
    {"CrLfAndCtrlZ", "G:\\BBS\r\ny\r\n5\r\n10\r\nBDAY.BBS\r\n\x1AY\r\n@X0B\r\n@X0C\r\n",
     "G:\\BBS", 'y', 5, 10, "BDAY.BBS", false, "", "", ""},
    // A lone carriage return is white space like any other.
    {"LoneCarriageReturn", "C:\\B\rY\r7\r8\rX.BBS\ry\r@X1\r@X2\r",
     "C:\\B", 'Y', 7, 8, "X.BBS", true, "@X1", "@X2", "C:"},
    // A NUL ends a word's value; control and high bytes are ordinary.
    {"GarbageBytes", Bytes("\xFF\xFE\0Z \x01 +7x -\x05 \xB0\xB1 \x02 A B"),
     "\xFF\xFE", '\x01', 7, 0, "x", false, "\x05", "\xB0\xB1", ""},
    {"OverLongWords", LongDirectory + "\nY\n1\n2\n" + std::string(40, 'B') + "\nY\n@X0B@X0C@X0D\n@X0E@X0F\n",
     LongDirectory, 'Y', 1, 2, std::string(40, 'B'), true, "@X0B@X0C@X0D", "@X0E@X0F", ""},
    // Clamped, so that a huge conference number stays invalid.
    {"BeyondSixteenBits", "C:\\B Y 70000 -99999 B.BBS N A B",
     "C:\\B", 'Y', 32767, -32768, "B.BBS", false, "A", "B", "C:"},
    // A sign without digits is not a number and is not consumed.
    {"SignAlone", "C:\\B Y - 5 B.BBS", "C:\\B", 'Y', 1, 0, "-", false, "B.BBS", "", "C:"},
};

class ParseConfigurationTest : public testing::TestWithParam<ConfigurationCase> {};

TEST_P(ParseConfigurationTest, ReadsTheItemsAsTheStreamReadsThem) {
    const ConfigurationCase& c = GetParam();
    run::RunState state;
    run::ParseConfiguration(host::DosTextFromBytes(c.Bytes), state);
    EXPECT_EQ(state.MainDirectory, c.MainDirectory);
    EXPECT_EQ(state.HeaderFlagChar, c.HeaderFlagChar);
    EXPECT_EQ(state.ConferenceNumber, c.ConferenceNumber);
    EXPECT_EQ(state.UpgradeLevel, c.UpgradeLevel);
    EXPECT_EQ(state.BulletinName, c.BulletinName);
    EXPECT_EQ(state.MoveFlag, c.MoveFlag);
    EXPECT_EQ(state.RowColourA, c.RowColourA);
    EXPECT_EQ(state.RowColourB, c.RowColourB);
    EXPECT_EQ(state.DriveCommand, c.DriveCommand);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseConfigurationTest, testing::ValuesIn(ConfigurationCases),
                         [](const testing::TestParamInfo<ConfigurationCase>& info) { return info.param.Name; });

TEST(ReadConfigurationTest, ReadsNatlixCfgWhateverItsCase) {
    TempDirectory directory;
    WriteBytes(directory.File("natlix.cfg"), "C:\\TRIBBS\r\nY\r\n2\r\n25\r\nBDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n\x1A");
    run::RunState state;
    run::ReadConfiguration(state);
    EXPECT_EQ(state.MainDirectory, "C:\\TRIBBS");
    EXPECT_EQ(state.ConferenceNumber, 2);
    EXPECT_EQ(state.UpgradeLevel, 25);
    EXPECT_TRUE(state.MoveFlag);
    EXPECT_EQ(state.RowColourB, "@X0E");
}

TEST(ReadConfigurationDeathTest, MissingFileEndsThroughTheExitScreenWithZero) {
    const testsupport::DeathTestStyle fast("fast");
    TempDirectory directory;
    EXPECT_EXIT(
        {
            run::RunState state;
            run::ReadConfiguration(state);
        },
        testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- calendar

TEST(MonthNumberTest, ReadsTheFirstTwoCharacters) {
    const struct {
        const char* Text;
        std::int16_t Month;
    } cases[] = {
        {"05/14/60", 5}, {"5/14/60", 5}, {"12/01/70", 12}, {"", 0}, {"AB", 0},
        {"1", 1},        {" 7/01/99", 7}, {"-3/01/99", -3}, {"123", 12}, {"+", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(run::MonthNumber(c.Text), c.Month) << '"' << c.Text << '"';
}

struct CalendarCase {
    int Year, Month, Day;
    const char* TodayText;
    const char* ExpirationText;
    const char* MonthName;
    const char* YearText;
    const char* ReportName;
};

class CalendarTest : public testing::TestWithParam<CalendarCase> {};

TEST_P(CalendarTest, BuildsTheStringsFromTodaysDate) {
    const CalendarCase& c = GetParam();
    const testsupport::FixedClock clock(Day(c.Year, c.Month, c.Day));
    run::RunState state;
    state.TodayText = host::DateText();
    state.CurrentMonth = run::MonthNumber(state.TodayText);
    run::BuildCalendarStrings(state);
    EXPECT_EQ(state.TodayText, c.TodayText);
    EXPECT_EQ(state.ExpirationText, c.ExpirationText);
    EXPECT_EQ(state.MonthName, c.MonthName);
    EXPECT_EQ(state.YearText, c.YearText);
    EXPECT_EQ(run::TextReportName(state), c.ReportName);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, CalendarTest,
    testing::Values(CalendarCase{1996, 11, 15, "11/15/96", "12/01/96", "NOVEMBER", "96", "NOVEMBER.96"},
                    CalendarCase{1996, 12, 3, "12/03/96", "01/01/97", "DECEMBER", "96", "DECEMBER.96"},
                    CalendarCase{1999, 12, 31, "12/31/99", "01/01/00", "DECEMBER", "99", "DECEMBER.99"},
                    CalendarCase{2000, 1, 10, "01/10/00", "02/01/00", "JANUARY", "00", "JANUARY.00"},
                    CalendarCase{2001, 9, 1, "09/01/01", "10/01/01", "SEPTEM", "01", "SEPTEM.01"},
                    CalendarCase{1998, 2, 28, "02/28/98", "03/01/98", "February", "98", "February.98"},
                    CalendarCase{2002, 12, 1, "12/01/02", "01/01/03", "DECEMBER", "02", "DECEMBER.02"},
                    CalendarCase{2026, 12, 22, "12/22/26", "01/01/27", "DECEMBER", "26", "DECEMBER.26"},
                    CalendarCase{2026, 2, 14, "02/14/26", "03/01/26", "February", "26", "February.26"},
                    CalendarCase{2099, 12, 15, "12/15/99", "01/01/00", "DECEMBER", "99", "DECEMBER.99"}));

TEST(CalendarTest, MonthOutsideTheTableLeavesTheStringsEmpty) {
    run::RunState state;
    state.TodayText = "13/01/26";
    state.CurrentMonth = 13;
    state.MonthName = "OLD";
    run::BuildCalendarStrings(state);
    EXPECT_EQ(state.MonthName, "");
    EXPECT_EQ(state.ExpirationText, "");
    EXPECT_EQ(state.YearText, "");
}

// ---------------------------------------------------------------- NATLIX.DAT

TEST(JudgeMarkerTest, ReadsTheStoredMonth) {
    using host::ReadStatus;
    using run::MarkerCheck;
    const struct {
        ReadStatus Status;
        const char* Text;
        int Stored;
        MarkerCheck Check;
    } cases[] = {
        {ReadStatus::Ok, "5", 5, MarkerCheck::AlreadyProcessed},
        {ReadStatus::Ok, "  05\n", 5, MarkerCheck::AlreadyProcessed},
        {ReadStatus::Ok, "+5x", 5, MarkerCheck::AlreadyProcessed},
        {ReadStatus::Ok, "4", 4, MarkerCheck::Process},
        {ReadStatus::Ok, "", 0, MarkerCheck::Process},
        {ReadStatus::Ok, "x5", 0, MarkerCheck::Process},
        // 2^32 + 5 must not wrap onto May.
        {ReadStatus::Ok, "4294967301", 2147483647, MarkerCheck::Process},
        {ReadStatus::NotFound, "", 4, MarkerCheck::Process},
        {ReadStatus::Unreadable, "", 0, MarkerCheck::Unreadable},
    };
    for (const auto& c : cases) {
        if (c.Status != ReadStatus::Unreadable) {
            EXPECT_EQ(run::StoredMonth(c.Status, c.Text, 5), c.Stored) << c.Text;
        }
        EXPECT_EQ(run::JudgeMarker(c.Status, c.Text, 5), c.Check) << c.Text;
    }
    // January's missing marker stands for 0, which is no month.
    EXPECT_EQ(run::JudgeMarker(ReadStatus::NotFound, "", 1), MarkerCheck::Process);
}

class MonthMarkerTest : public testing::Test {
protected:
    void SetUp() override { host::ResetScreen(); }
    void TearDown() override { host::ResetSystemCalls(); }

    // Runs CheckMonthMarker on the run's own state (the exit screen reads
    // AlreadyProcessed there) and expects it to return.
    run::RunState Check() {
        run::State = run::RunState{};
        run::RunState& state = run::State;
        run::CheckMonthMarker(state);
        EXPECT_EQ(state.TodayText, "05/14/26");
        EXPECT_EQ(state.CurrentMonth, 5);
        EXPECT_FALSE(state.AlreadyProcessed);
        return state;
    }

    testsupport::FixedClock clock_{Day(2026, 5, 14)};
    // The child works in this fixture's directory, so the parent sees what
    // it left there.
    testsupport::DeathTestStyle fastDeathTests_{"fast"};
    TempDirectory directory_;
};

TEST_F(MonthMarkerTest, RewritesTheMarkerWhenTheMonthIsNew) {
    const struct {
        const char* Name;
        std::string Before;  // empty name: no file
    } cases[] = {{"missing", ""}, {"April", "4"}, {"empty", ""}, {"garbage", "\xFF\x1Axyz"}, {"CR LF", "4\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::error_code ignored;
        fs::remove(directory_.File("NATLIX.DAT"), ignored);
        if (std::string(c.Name) != "missing") WriteBytes(directory_.File("NATLIX.DAT"), c.Before);
        host::ForgetDirectoryCache();
        Check();
        EXPECT_EQ(ReadBytes(directory_.File("NATLIX.DAT")), "5");
        // Nothing is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(directory_.Path()), fs::directory_iterator()), 1);
    }
}

TEST_F(MonthMarkerTest, RewritesALowerCaseMarkerUnderItsOwnName) {
    WriteBytes(directory_.File("natlix.dat"), "4");
    Check();
    EXPECT_EQ(ReadBytes(directory_.File("natlix.dat")), "5");
    EXPECT_FALSE(fs::exists(directory_.File("NATLIX.DAT")));
}

TEST_F(MonthMarkerTest, SameMonthEndsWithOneAndLeavesTheMarker) {
    // 5 refuses every May, also one a year later.
    WriteBytes(directory_.File("NATLIX.DAT"), "5");
    EXPECT_EXIT(Check(), testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadBytes(directory_.File("NATLIX.DAT")), "5");
}

// The child's transcript goes to a file, so the parent can read the stop line.
void CheckWithTranscript(const std::string& transcript) {
    if (std::freopen(transcript.c_str(), "w", stdout) == nullptr) std::abort();
    run::CheckMonthMarker(run::State);
    std::exit(0);  // not reached when the marker stops the run
}

TEST_F(MonthMarkerTest, UnreadableMarkerStopsTheRun) {
    fs::create_directory(directory_.File("NATLIX.DAT"));  // exists, cannot be read as a file
    const std::string transcript = directory_.File("transcript");
    EXPECT_EXIT(CheckWithTranscript(transcript), testing::ExitedWithCode(1), "");
    EXPECT_NE(ReadBytes(transcript).find("NATLIX.DAT"), std::string::npos) << ReadBytes(transcript);
}

int RefuseRename(const char*, const char*) {
    errno = EACCES;
    return -1;
}

int RefuseNewFile(const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::open(path, flags, mode);
}

// A network file system may tell of a lost write only when the file is closed.
int CloseReportingLostWrite(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
}

TEST_F(MonthMarkerTest, MarkerThatCannotBeWrittenStopsTheRunAndKeepsTheOldOne) {
    WriteBytes(directory_.File("NATLIX.DAT"), "4");
    const std::string transcript = directory_.File("transcript");
    EXPECT_EXIT(
        {
            host::Calls().Rename = RefuseRename;
            CheckWithTranscript(transcript);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_NE(ReadBytes(transcript).find("Unable to write NATLIX.DAT"), std::string::npos) << ReadBytes(transcript);
    EXPECT_EQ(ReadBytes(directory_.File("NATLIX.DAT")), "4");
    EXPECT_NE(access(directory_.File("NATLIX.DAT.new").c_str(), F_OK), 0) << "nothing is left beside it";

    EXPECT_EXIT(
        {
            host::Calls().Open = RefuseNewFile;
            CheckWithTranscript(transcript);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_NE(ReadBytes(transcript).find("Unable to write NATLIX.DAT"), std::string::npos) << ReadBytes(transcript);
    EXPECT_EQ(ReadBytes(directory_.File("NATLIX.DAT")), "4");

    EXPECT_EXIT(
        {
            host::Calls().Close = CloseReportingLostWrite;
            CheckWithTranscript(transcript);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_NE(ReadBytes(transcript).find("Unable to write NATLIX.DAT"), std::string::npos) << ReadBytes(transcript);
    EXPECT_EQ(ReadBytes(directory_.File("NATLIX.DAT")), "4");
    EXPECT_NE(access(directory_.File("NATLIX.DAT.new").c_str(), F_OK), 0);
}

// ---------------------------------------------------------------- NATLIX.REG

TEST(ParseIdentityTest, TakesTwoLinesOfAtMostEightyCharacters) {
    const struct {
        std::string Bytes;
        std::string Sysop;
        std::string Bbs;
    } cases[] = {
        {"Joe Sysop\nThe Cellar\n", "Joe Sysop\n", "The Cellar"},
        {"Joe Sysop\r\nThe Cellar\r\n\x1A" "extra", "Joe Sysop\n", "The Cellar"},
        {"Joe Sysop\nThe Cellar", "Joe Sysop\n", "The Cellar"},
        {"Joe Sysop\n", "Joe Sysop\n", "BBS"},
        {"Joe Sysop", "Joe Sysop", "BBS"},
        {"\nThe Cellar\n", "Sysop", "The Cellar"},
        {"Joe\n\nThird line\n", "Joe\n", "BBS"},
        {"", "Sysop", "BBS"},
        {std::string(100, 'S') + "\n" + std::string(90, 'B') + "\n", std::string(80, 'S') + "\n",
         std::string(80, 'B')},
    };
    for (const auto& c : cases) {
        run::RunState state;
        run::ParseIdentity(host::DosTextFromBytes(c.Bytes), state);
        EXPECT_EQ(state.ProgramSysopName, c.Sysop) << c.Bytes;
        EXPECT_EQ(state.ProgramBbsName, c.Bbs) << c.Bytes;
    }
}

TEST(LoadIdentityTest, ReadsNatlixRegOrFallsBack) {
    TempDirectory directory;
    run::RunState state;
    state.ProgramSysopName = "stale";
    state.ProgramBbsName = "stale";
    run::LoadIdentity(state);
    EXPECT_EQ(state.ProgramSysopName, "Sysop");
    EXPECT_EQ(state.ProgramBbsName, "BBS");

    WriteBytes(directory.File("natlix.reg"), "Jane Doe\r\nNight Owl BBS\r\n");
    host::ForgetDirectoryCache();
    run::LoadIdentity(state);
    EXPECT_EQ(state.ProgramSysopName, "Jane Doe\n");
    EXPECT_EQ(state.ProgramBbsName, "Night Owl BBS");
}

}  // namespace
