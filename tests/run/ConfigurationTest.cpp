// NATLIX.CFG, NATLIX.DAT, NATLIX.REG and the calendar strings.
#include "run/Configuration.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/Clock.h"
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

// The functions under test take no path, so a test decides what they find by what it puts into
// this current directory.
class TempDirectory : public testsupport::CurrentTempDir {
public:
    TempDirectory() : CurrentTempDir("cfg") {}
};

// The clock at 10:30:00 of the day.
host::LocalTime Day(int year, int month, int day) { return host::LocalTime{year, month, day, 10, 30, 0}; }

// ---------------------------------------------------------------- NATLIX.CFG

struct ConfigurationCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* Name;
    std::string Bytes;  // the file as it is on disk
    std::string MainDirectory;
    // NUL when the text ends before this item.
    char HeaderFlagChar;
    // 1 when the number is absent or unreadable, where the upgrade level falls back to 0. Values
    // beyond sixteen bits are clamped, so 70000 gives 32767 instead of wrapping to 4464.
    std::int16_t ConferenceNumber;
    std::int16_t UpgradeLevel;
    std::string BulletinName;
    // True for y or Y. Other characters, or none, give false.
    bool MoveFlag;
    std::string RowColourA;
    std::string RowColourB;
    // The drive letter and colon of the main directory. It is empty when the directory names no
    // drive, and also in the ShortFile and CrLfAndCtrlZ cases, whose text ends before the first
    // row colour.
    std::string DriveCommand;
};

// A literal that may hold NUL bytes.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
    // N counts the literal's own terminator, which is left off. Building the string from a plain
    // pointer would stop at the first NUL inside.
    return std::string(literal, N - 1);
}

// 200 characters, with no drive. It must stay above the table, which copies it while the file's
// globals are being initialised in order.
const std::string LongDirectory = "/srv/" + std::string(195, 'a');

// The eight items are read one after another from the text, not one from each line, so a bad item
// shifts the rest. In NotANumber "abc" becomes the bulletin's name, the flag takes the 3 of "30"
// and is false, the first colour gets the remaining "0" and the second gets "B.BBS".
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

// Each case starts from a fresh RunState, so the values expected for items the text lacks do not
// depend on the case before.
TEST_P(ParseConfigurationTest, ReadsTheItemsAsTheStreamReadsThem) {
    const ConfigurationCase& c = GetParam();
    run::RunState state;
    // The bytes pass through DosTextFromBytes first, as a file's would, so the case with CR LF and
    // Ctrl-Z checks both steps together: what follows the Ctrl-Z is not read as items.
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
    // Written in lower case while the program asks for NATLIX.CFG: on a file system that tells the
    // cases apart, the lookup has to find this spelling.
    WriteBytes(directory.File("natlix.cfg"), "C:\\TRIBBS\r\nY\r\n2\r\n25\r\nBDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n\x1A");
    run::RunState state;
    EXPECT_TRUE(run::ReadConfiguration(state).IsOk());
    EXPECT_EQ(state.MainDirectory, "C:\\TRIBBS");
    EXPECT_EQ(state.ConferenceNumber, 2);
    EXPECT_EQ(state.UpgradeLevel, 25);
    EXPECT_TRUE(state.MoveFlag);
    EXPECT_EQ(state.RowColourB, "@X0E");
}

// Fails as the real call does, with -1 and the reason in errno, but only for paths holding
// NATLIX.CFG; other files still open.
int RefuseConfiguration(const char* path, int flags, mode_t mode) {
    if (std::strstr(path, "NATLIX.CFG") != nullptr) {
        errno = EACCES;
        return -1;
    }
    return ::open(path, flags, mode);
}

TEST(ReadConfigurationTest, TellsAMissingFileFromAnUnreadableOneAndLeavesTheState) {
    using Kind = recfile::Status::Kind;
    const struct {
        const char* Name;
        // A plain function pointer, so the lambdas can capture nothing and get the directory as an
        // argument.
        void (*Prepare)(const TempDirectory& directory);
        Kind Read;
    } cases[] = {
        {"missing", [](const TempDirectory&) {}, Kind::Absent},
        {"a directory", [](const TempDirectory& directory) { fs::create_directory(directory.File("NATLIX.CFG")); },
         Kind::Failed},
        {"refused",
         [](const TempDirectory& directory) {
             // The content is valid, so the failure can come only from the refused open.
             WriteBytes(directory.File("NATLIX.CFG"), "C:\\TRIBBS\nY\n2\n25\nB.BBS\nY\nA\nB\n");
             host::Calls().Open = RefuseConfiguration;
         },
         Kind::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDirectory directory;
        c.Prepare(directory);
        run::RunState state;
        // Marks in the state: a read that cleared or half filled it before failing would lose
        // them.
        state.MainDirectory = "kept";
        state.ConferenceNumber = 9;
        const recfile::Status read = run::ReadConfiguration(state);
        EXPECT_EQ(read.GetKind(), c.Read);
        if (read.IsFailed()) {
            EXPECT_EQ(read.Text(), "Unable to read NATLIX.CFG");
        }
        // The replaced calls are shared by the whole process. Without this the refusal would
        // outlive its case.
        host::ResetSystemCalls();
        EXPECT_EQ(state.MainDirectory, "kept");
        EXPECT_EQ(state.ConferenceNumber, 9);
    }
}

TEST(ReadConfigurationTest, AFileLongerThanEightSettingsTakeIsRefusedUnread) {
    TempDirectory directory;
    // The blanks that pad this to the limit are white space after the last item, so they change
    // the length but not the settings.
    const std::string settings = "C:\\TRIBBS\nY\n2\n25\nB.BBS\nY\nA\nB\n";
    // Exactly at the bound: read; one byte more: refused, the state kept.
    WriteBytes(directory.File("NATLIX.CFG"), settings + std::string(run::ConfigurationLimit - settings.size(), ' '));
    run::RunState state;
    std::int64_t size = 0;
    EXPECT_TRUE(run::ReadConfiguration(state, &size).IsOk());
    EXPECT_EQ(state.BulletinName, "B.BBS");
    // The first line is 9 bytes long, so the file has 65536 + 9 = 65545 bytes, the number the
    // message below must give.
    WriteBytes(directory.File("NATLIX.CFG"), "X:\\OTHER\n" + std::string(run::ConfigurationLimit, ' '));
    const recfile::Status tooLarge = run::ReadConfiguration(state, &size);
    EXPECT_TRUE(tooLarge.IsFailed());
    // EFBIG sets a file that is too long apart from one that cannot be read; size is filled in
    // although the read failed.
    EXPECT_EQ(tooLarge.Error(), EFBIG);
    EXPECT_EQ(size, run::ConfigurationLimit + 9);
    EXPECT_EQ(tooLarge.Message(), run::ConfigurationTooLarge(size));
    // Still the directory of the first read: X:\OTHER stands within the first bytes and must not
    // have been taken.
    EXPECT_EQ(state.MainDirectory, "C:\\TRIBBS");
    EXPECT_EQ(run::ConfigurationTooLarge(size),
              "NATLIX.CFG is 65545 bytes long, more than its eight settings take (65536 at most): it is not read");
}

// ---------------------------------------------------------------- calendar

TEST(MonthNumberTest, ReadsTheFirstTwoCharacters) {
    // At most two characters are read as a signed number, stopping at the first that does not fit:
    // "5/" gives 5, "123" gives 12, " 7" gives 7. Without digits the result is 0, and a negative
    // month is passed on as it is.
    const struct {
        const char* Text;
        std::int16_t Month;
    } cases[] = {
        {"05/14/60", 5}, {"5/14/60", 5}, {"12/01/70", 12}, {"", 0}, {"AB", 0},
        {"1", 1},        {" 7/01/99", 7}, {"-3/01/99", -3}, {"123", 12}, {"+", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(run::MonthNumber(c.Text), c.Month) << '"' << c.Text << '"';
}

// The expiration is the first day of the month after today's, so December also moves the year on.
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
    // Must stand before DateText is called and stay alive through the test, or the real date would
    // be used.
    const testsupport::FixedClock clock(Day(c.Year, c.Month, c.Day));
    run::RunState state;
    state.TodayText = host::DateText();
    // BuildCalendarStrings works from the state, so today's text and the month taken from it have
    // to be set first.
    state.CurrentMonth = run::MonthNumber(state.TodayText);
    run::BuildCalendarStrings(state);
    EXPECT_EQ(state.TodayText, c.TodayText);
    EXPECT_EQ(state.ExpirationText, c.ExpirationText);
    EXPECT_EQ(state.MonthName, c.MonthName);
    EXPECT_EQ(state.YearText, c.YearText);
    // The report is named from the month's name and the two-digit year, so the table's spelling
    // and letter case reach the file's name: SEPTEM and 01 give SEPTEM.01.
    EXPECT_EQ(run::TextReportName(state), c.ReportName);
}

// The December rows carry the year over, and two digits wrap at the century: 12/31/99 expires on
// 01/01/00, in 1999 and in 2099 alike.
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

// Month 13 has no name. The old name must be cleared and not kept, or a report could go under the
// wrong month.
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

TEST(JudgeMarkerTest, ReadsTheStoredMonthAndYear) {
    using run::MarkerCheck;
    const struct {
        // A missing marker differs from an empty one: missing reads as the month before the
        // current one, here 4, while empty reads as 0.
        bool Exists;
        const char* Text;
        int Month;
        // 0 when no usable year follows the month, as with "5", "5 x2025" or "5 -2025"; the month
        // alone then decides. Too large a year is clamped: 4294969322 is 2^32 + 2026 and must not
        // wrap onto this year.
        int Year;
        MarkerCheck Check;  // in May 2026
    } cases[] = {
        {true, "5 2026", 5, 2026, MarkerCheck::AlreadyProcessed},
        {true, "5 2025", 5, 2025, MarkerCheck::Process},  // last year's May
        {true, "5 2027", 5, 2027, MarkerCheck::Process},
        {true, "4 2026", 4, 2026, MarkerCheck::Process},
        // The DOS program's marker holds only the month: it refuses every May.
        {true, "5", 5, 0, MarkerCheck::AlreadyProcessed},
        {true, "  05\n", 5, 0, MarkerCheck::AlreadyProcessed},
        {true, "+5x", 5, 0, MarkerCheck::AlreadyProcessed},
        {true, "5\r\n2026", 5, 2026, MarkerCheck::AlreadyProcessed},
        {true, "5 x2025", 5, 0, MarkerCheck::AlreadyProcessed},  // no year follows
        {true, "5 0", 5, 0, MarkerCheck::AlreadyProcessed},
        {true, "5 -2025", 5, 0, MarkerCheck::AlreadyProcessed},
        {true, "4", 4, 0, MarkerCheck::Process},
        {true, "", 0, 0, MarkerCheck::Process},
        {true, "x5", 0, 0, MarkerCheck::Process},
        // 2^32 + 5 must not wrap onto May.
        {true, "4294967301", 2147483647, 0, MarkerCheck::Process},
        {true, "5 4294969322", 5, 2147483647, MarkerCheck::Process},
        {false, "", 4, 0, MarkerCheck::Process},  // no marker: last month's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // The current month matters here only for a missing marker, which is given the month
        // before it.
        const run::StoredMarker stored = run::ReadMarker(c.Exists, c.Text, 5);
        EXPECT_EQ(stored.Month, c.Month);
        EXPECT_EQ(stored.Year, c.Year);
        EXPECT_EQ(run::JudgeMarker(c.Exists, c.Text, 5, 2026), c.Check);
    }
    // January's missing marker stands for 0, which is no month.
    EXPECT_EQ(run::JudgeMarker(false, "", 1, 2026), MarkerCheck::Process);
}

TEST(MarkerTextTest, HoldsTheMonthAndTheFourDigitYear) {
    EXPECT_EQ(run::MarkerText(5, 2026), "5 2026");
    EXPECT_EQ(run::MarkerText(12, 2099), "12 2099");
    // What is written is read back as the same month of the same year.
    for (int month = 1; month <= 12; ++month) {
        // Run for the twelve months, so that one-digit and two-digit months both survive being
        // written and read back.
        EXPECT_EQ(run::JudgeMarker(true, run::MarkerText(month, 2026), month, 2026),
                  run::MarkerCheck::AlreadyProcessed)
            << month;
        // The same month of the year before must not block this year's run.
        EXPECT_EQ(run::JudgeMarker(true, run::MarkerText(month, 2025), month, 2026),
                  run::MarkerCheck::Process)
            << month;
    }
}

// NATLIX.DAT in a current directory of its own, on 14 May 2026.
class MonthMarkerTest : public testing::Test {
protected:
    // The counter is static and outlives a test, so it starts again from zero here.
    void SetUp() override { WriteCounter::Reset(); }
    // Runs after a failed expectation as well, so replaced calls do not leak into the next test.
    void TearDown() override { host::ResetSystemCalls(); }

    // The file is made without the host layer's knowledge. What that layer remembers of the
    // directory has to be dropped, or a lookup could go by the old names.
    void Marker(const std::string& name, const std::string& bytes) {
        WriteBytes(directory_.File(name), bytes);
        host::ForgetDirectoryCache();
    }
    // Every name in the directory with its bytes ("/" for a directory).
    std::vector<std::string> Listing() const {
        // Sorted, because a directory is listed in no fixed order. Comparing the whole list also
        // shows a temporary file left behind or a second spelling of the marker.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory_.Path())) {
            const std::string name = entry.path().filename().string();
            names.push_back(name + "=" + (entry.is_directory() ? std::string("/") : ReadBytes(entry.path().string())));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Counts every call through the seam that could change a file.
    struct WriteCounter {
        // Static, like the functions here: the seam holds plain function pointers, which carry no
        // object.
        static inline int Changes = 0;
        static void Reset() { Changes = 0; }
        static int Open(const char* path, int flags, mode_t mode) {
            // O_RDONLY has none of these bits, so opening a file to read it is not counted.
            if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0) ++Changes;
            return ::open(path, flags, mode);
        }
        static ssize_t PWrite(int fd, const void* buffer, size_t size, off_t offset) {
            ++Changes;
            return ::pwrite(fd, buffer, size, offset);
        }
        static int Rename(const char* from, const char* to) {
            ++Changes;
            return ::rename(from, to);
        }
        static int Unlink(const char* path) {
            ++Changes;
            return ::unlink(path);
        }
        // The four calls stay replaced until ResetSystemCalls. A change made by another route is
        // not counted, which is why the check test compares the directory's listing too.
        static void Install() {
            host::Calls().Open = Open;
            host::Calls().PWrite = PWrite;
            host::Calls().Rename = Rename;
            host::Calls().Unlink = Unlink;
        }
    };

    testsupport::FixedClock clock_{Day(2026, 5, 14)};
    TempDirectory directory_;
};

TEST_F(MonthMarkerTest, CheckJudgesTheMarkerAndWritesNothing) {
    using run::MarkerCheck;
    const struct {
        const char* Name;
        const char* File;  // nullptr: no marker
        std::string Bytes;
        MarkerCheck Check;
    } cases[] = {
        {"missing", nullptr, "", MarkerCheck::Process},
        {"April", "NATLIX.DAT", "4", MarkerCheck::Process},
        {"empty", "NATLIX.DAT", "", MarkerCheck::Process},
        {"garbage", "NATLIX.DAT", "\xFF\x1Axyz", MarkerCheck::Process},
        {"April, CR LF", "NATLIX.DAT", "4\r\n", MarkerCheck::Process},
        {"May of the DOS program", "NATLIX.DAT", "5", MarkerCheck::AlreadyProcessed},
        {"May, padded", "NATLIX.DAT", " 05\r\n", MarkerCheck::AlreadyProcessed},
        {"May 2026", "NATLIX.DAT", "5 2026", MarkerCheck::AlreadyProcessed},
        {"May 2025", "NATLIX.DAT", "5 2025", MarkerCheck::Process},
        {"May 2026, lower-case name", "natlix.dat", "5 2026", MarkerCheck::AlreadyProcessed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both spellings go, since either one would be found as the marker and spoil the next
        // case.
        for (const char* name : {"NATLIX.DAT", "natlix.dat"}) fs::remove(directory_.File(name));
        if (c.File != nullptr) Marker(c.File, c.Bytes);
        // Needed here as well for the case without a marker, where nothing else drops the names
        // remembered after the removal.
        host::ForgetDirectoryCache();
        const std::vector<std::string> before = Listing();
        // Counting starts after the marker has been set up, so just the check itself is measured.
        WriteCounter::Reset();
        WriteCounter::Install();
        run::RunState state;
        // Starts as the opposite of the expected verdict, so a check that forgets to set it fails.
        MarkerCheck verdict = c.Check == MarkerCheck::Process ? MarkerCheck::AlreadyProcessed : MarkerCheck::Process;
        EXPECT_TRUE(run::CheckMonthMarker(state, &verdict).IsOk());
        EXPECT_EQ(verdict, c.Check);
        host::ResetSystemCalls();
        EXPECT_EQ(state.TodayText, "05/14/26");
        EXPECT_EQ(state.CurrentMonth, 5);
        EXPECT_EQ(state.CurrentYear, 2026);
        // The count and the listing complete each other: a change that was undone again shows only
        // in the count.
        EXPECT_EQ(WriteCounter::Changes, 0);
        EXPECT_EQ(Listing(), before);
    }
}

TEST_F(MonthMarkerTest, CheckOfAMarkerThatCannotBeReadIsUnreadable) {
    fs::create_directory(directory_.File("NATLIX.DAT"));  // exists, cannot be read as a file
    WriteCounter::Install();
    run::RunState state;
    run::MarkerCheck verdict = run::MarkerCheck::Process;
    const recfile::Status checked = run::CheckMonthMarker(state, &verdict);
    EXPECT_TRUE(checked.IsFailed());
    EXPECT_EQ(checked.Text(), "Unable to read NATLIX.DAT, the month marker");
    // EFBIG is kept for a marker that is too long, so the error number tells the two failures
    // apart.
    EXPECT_NE(checked.Error(), EFBIG) << "unreadable, not damaged";
    EXPECT_EQ(WriteCounter::Changes, 0);
    EXPECT_TRUE(fs::is_directory(directory_.File("NATLIX.DAT")));
}

TEST_F(MonthMarkerTest, AMarkerLongerThanAMarkerHoldsIsDamaged) {
    run::RunState state;
    run::MarkerCheck verdict = run::MarkerCheck::Process;
    // 64 bytes is still a marker.
    Marker("NATLIX.DAT", std::string(63, ' ') + "5");
    EXPECT_TRUE(run::CheckMonthMarker(state, &verdict).IsOk());
    // The month is the 64th and last byte, so this verdict also shows that the whole marker is
    // read.
    EXPECT_EQ(verdict, run::MarkerCheck::AlreadyProcessed);
    // One more byte: no month is guessed from a part of it.
    Marker("NATLIX.DAT", "5" + std::string(64, ' '));
    WriteCounter::Install();
    // The 5 is the first of the 65 bytes, and a read cut off at 64 would have found May. The
    // length has to be refused before the month is looked at.
    const recfile::Status checked = run::CheckMonthMarker(state, &verdict);
    EXPECT_TRUE(checked.IsFailed());
    EXPECT_EQ(checked.Error(), EFBIG);
    EXPECT_EQ(checked.Message(),
              "NATLIX.DAT, the month marker, is 65 bytes long, more than a marker holds (64 at most): it is damaged");
    EXPECT_EQ(WriteCounter::Changes, 0);
}

TEST_F(MonthMarkerTest, AStaleTemporaryThatIsALinkIsReplacedNotWrittenThrough) {
    const std::string victim = directory_.File("victim");
    WriteBytes(victim, "keep");
    // The write builds its new file under this name. Opening it through the link would put "5
    // 2026" into victim.
    fs::create_symlink(victim, directory_.File("NATLIX.DAT.new"));
    Marker("NATLIX.DAT", "4 2026");
    EXPECT_TRUE(run::WriteMonthMarker(5, 2026).IsOk());
    EXPECT_EQ(ReadBytes(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(directory_.File("NATLIX.DAT")));
    // The temporary name is gone as well: the link was removed, and the new file was renamed onto
    // the marker.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"NATLIX.DAT=5 2026", "victim=keep"}));
}

TEST_F(MonthMarkerTest, WriteReplacesTheMarkerWithTheMonth) {
    const struct {
        const char* Name;
        bool Exists;
        // The "longer" case has 7 bytes against the 6 of "5 2026": writing over it in place
        // without cutting it off would leave "5 20267".
        std::string Before;
    } cases[] = {{"missing", false, ""},   {"April", true, "4"},       {"empty", true, ""},
                 {"garbage", true, "\xFF\x1Axyz"}, {"CR LF", true, "4\r\n"}, {"longer", true, "1234567"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(directory_.File("NATLIX.DAT"));
        if (c.Exists) Marker("NATLIX.DAT", c.Before);
        host::ForgetDirectoryCache();
        EXPECT_TRUE(run::WriteMonthMarker(5, 2026).IsOk());
        // The month and the year, no line end, and nothing left beside it.
        EXPECT_EQ(Listing(), std::vector<std::string>{"NATLIX.DAT=5 2026"});
    }
    EXPECT_TRUE(run::WriteMonthMarker(12, 2026).IsOk());
    EXPECT_EQ(Listing(), std::vector<std::string>{"NATLIX.DAT=12 2026"});
}

TEST_F(MonthMarkerTest, WriteKeepsALowerCaseMarkersName) {
    Marker("natlix.dat", "4");
    EXPECT_TRUE(run::WriteMonthMarker(5, 2026).IsOk());
    // One entry, under the old spelling. A NATLIX.DAT beside it would leave two markers, and which
    // of them counts would be unclear.
    EXPECT_EQ(Listing(), std::vector<std::string>{"natlix.dat=5 2026"});
}

// The marker is the run's own file: a link there, to a file or to none, is
// refused, and neither it nor what it points at changes (the undo's
// restore the same).
TEST_F(MonthMarkerTest, WriteRefusesALinkAndLeavesWhatItPointsAt) {
    const std::string elsewhere = directory_.File("state");
    fs::create_directory(elsewhere);
    WriteBytes(elsewhere + "/marker", "4 2026");
    // Relative targets, resolved from the link's own directory. The second does not exist, so
    // following the link would create it.
    for (const char* target : {"state/marker", "state/none"}) {
        SCOPED_TRACE(target);
        // Removes the link itself and not the file it points at, so the marker in state is still
        // there for the second case.
        fs::remove(directory_.File("NATLIX.DAT"));
        fs::create_symlink(target, directory_.File("NATLIX.DAT"));
        host::ForgetDirectoryCache();
        const recfile::Status written = run::WriteMonthMarker(5, 2026);
        EXPECT_TRUE(written.IsFailed());
        EXPECT_NE(written.Text().find("Unable to write NATLIX.DAT: " + directory_.File("NATLIX.DAT") +
                                      " is a symbolic link"),
                  std::string::npos)
            << written.Text();
        // The restore is asked to write a different month, 4, and must refuse the link just as the
        // write does.
        EXPECT_TRUE(run::RestoreMonthMarker("4").IsFailed());
        EXPECT_TRUE(fs::is_symlink(directory_.File("NATLIX.DAT")));
        EXPECT_EQ(ReadBytes(elsewhere + "/marker"), "4 2026");
        // The one entry is the marker put there before: no file named none was created through the
        // dangling link.
        EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
        EXPECT_FALSE(fs::exists(directory_.File("NATLIX.DAT.new")));
    }
}

int RefuseRename(const char*, const char*) {
    errno = EACCES;
    return -1;
}

// Only an open that may create a file fails, as on a full disk, so the existing marker can still
// be read.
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
    // Set after the real close, which could change errno itself. The descriptor is really closed,
    // so the test does not leak it.
    errno = EIO;
    return -1;
}

// Zero bytes written is not an error and sets no errno. A writer that simply tried again would
// loop for ever, so it has to count as a failure.
ssize_t WriteNothing(int, const void*, size_t, off_t) { return 0; }

ssize_t WriteFails(int, const void*, size_t, off_t) {
    errno = EIO;
    return -1;
}

// The bytes were accepted but may not be on the disk; renaming after this could replace a good
// marker with one that a crash loses.
int SyncFails(int) {
    errno = EIO;
    return -1;
}

TEST_F(MonthMarkerTest, AMarkerThatCannotBeWrittenReturnsWhyAndKeepsTheOldOne) {
    const struct {
        const char* Name;
        void (*Install)();
        // The system's reason follows where one is reported. A write of no bytes has none, and a
        // failed close is told in the same general words, although errno is EIO.
        std::string Message;
    } cases[] = {
        {"rename refused", [] { host::Calls().Rename = RefuseRename; },
         std::string("Unable to write NATLIX.DAT: ") + std::strerror(EACCES)},
        {"no new file", [] { host::Calls().Open = RefuseNewFile; },
         std::string("Unable to write NATLIX.DAT: ") + std::strerror(ENOSPC)},
        {"close lost the write", [] { host::Calls().Close = CloseReportingLostWrite; },
         "Unable to write NATLIX.DAT: the disk refused the write"},
        {"nothing written", [] { host::Calls().PWrite = WriteNothing; },
         "Unable to write NATLIX.DAT: the disk refused the write"},
        // The system's reason, where it gave one.
        {"write failed", [] { host::Calls().PWrite = WriteFails; },
         std::string("Unable to write NATLIX.DAT: ") + std::strerror(EIO)},
        {"not made durable", [] { host::Calls().FDataSync = SyncFails; },
         std::string("Unable to write NATLIX.DAT: ") + std::strerror(EIO)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Written before the failing call goes in, and afresh for each case, so there is an old
        // marker to keep.
        Marker("NATLIX.DAT", "4");
        c.Install();
        const recfile::Status written = run::WriteMonthMarker(5, 2026);
        EXPECT_TRUE(written.IsFailed());
        EXPECT_EQ(written.Text(), c.Message);
        host::ResetSystemCalls();
        // The old marker whole, and nothing left beside it.
        EXPECT_EQ(Listing(), std::vector<std::string>{"NATLIX.DAT=4"});
    }
}

// The new marker's bytes are on the disk before the rename makes it the
// marker, and the rename is on the disk before the write returns: a crash
// must leave the old marker or the new one, never a NATLIX.DAT without its
// month.
struct SyncWatch {
    // Both paths are set by the test before the calls are replaced; the functions are static and
    // have nowhere else to find them.
    static inline std::string Temporary, Directory;
    static inline std::vector<std::string> Events;
    static void Note(int fd) {
        // A descriptor carries no name, so the file behind it is compared with the one at the
        // path. Syncs of other files leave no event.
        if (testsupport::SameFile(fd, Temporary)) Events.push_back("sync marker");
        if (testsupport::SameFile(fd, Directory)) Events.push_back("sync directory");
    }
    // Both kinds of sync report through Note, so the test fixes what is synced and when, but not
    // by which of the two calls.
    static int FDataSync(int fd) {
        Note(fd);
        return ::fdatasync(fd);
    }
    static int FSync(int fd) {
        Note(fd);
        return ::fsync(fd);
    }
    static int Rename(const char* from, const char* to) {
        // Noted before the rename takes place, so a sync that came too late would stand after it
        // in the list.
        Events.push_back("rename");
        return ::rename(from, to);
    }
};

TEST_F(MonthMarkerTest, WriteIsMadeDurableBeforeItReturns) {
    Marker("NATLIX.DAT", "4");
    SyncWatch::Temporary = directory_.File("NATLIX.DAT.new");
    SyncWatch::Directory = directory_.Path();
    SyncWatch::Events.clear();
    host::Calls().FDataSync = SyncWatch::FDataSync;
    host::Calls().FSync = SyncWatch::FSync;
    host::Calls().Rename = SyncWatch::Rename;
    EXPECT_TRUE(run::WriteMonthMarker(5, 2026).IsOk());
    host::ResetSystemCalls();
    // The order is the point: a rename before the first sync could leave an empty marker after a
    // crash, and without the last sync the rename itself could be lost.
    EXPECT_EQ(SyncWatch::Events, (std::vector<std::string>{"sync marker", "rename", "sync directory"}));
    EXPECT_EQ(Listing(), std::vector<std::string>{"NATLIX.DAT=5 2026"});
}

// ---------------------------------------------------------------- NATLIX.REG

TEST(ParseIdentityTest, TakesTwoLinesOfAtMostEightyCharacters) {
    const struct {
        // One literal is split after \x1A because the e of "extra" is a hexadecimal digit and
        // would be read as part of the escape.
        std::string Bytes;
        // Keeps the line feed that ended the line and gains none where the text had none. It is
        // not counted in the limit: 100 letters become 80 and the line feed. Without a name it is
        // "Sysop", with no line feed.
        std::string Sysop;
        // Unlike the sysop's name, this one carries no line feed. An empty or blank second line
        // gives "BBS", and a third line is not taken in its place.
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
        // A line of blanks names nobody.
        {"   \nThe Cellar\n", "Sysop", "The Cellar"},
        {"Joe\n \t \n", "Joe\n", "BBS"},
        {" Joe \n", " Joe \n", "BBS"},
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
    // Unlike the configuration, old values are not kept when the file is missing: both names must
    // fall back to the defaults.
    state.ProgramSysopName = "stale";
    state.ProgramBbsName = "stale";
    run::LoadIdentity(state);
    EXPECT_EQ(state.ProgramSysopName, "Sysop");
    EXPECT_EQ(state.ProgramBbsName, "BBS");

    WriteBytes(directory.File("natlix.reg"), "Jane Doe\r\nNight Owl BBS\r\n");
    // The load before this found no file, and that answer must not be remembered.
    host::ForgetDirectoryCache();
    run::LoadIdentity(state);
    EXPECT_EQ(state.ProgramSysopName, "Jane Doe\n");
    EXPECT_EQ(state.ProgramBbsName, "Night Owl BBS");

    // A huge file: its two lines are read, the rest never is.
    WriteBytes(directory.File("natlix.reg"), "Jane Doe\r\nNight Owl BBS\r\n" + std::string(1 << 20, 'x'));
    // The megabyte of filler is far past what the configuration would accept, yet here a long file
    // is no error.
    run::LoadIdentity(state);
    EXPECT_EQ(state.ProgramSysopName, "Jane Doe\n");
    EXPECT_EQ(state.ProgramBbsName, "Night Owl BBS");
}

}  // namespace

namespace {

// A user's later expiration date, which the run moves earlier: the
// preview's mark.
TEST(ExpiresLaterTest, ComparesTheDates) {
    // The comparison goes by year, then month and day: as plain text 12/31/26 would sort after
    // 01/01/27. An equal date is not later, and a text that is no valid date, such as month 13 or
    // 00/00/00, counts as not later.
    const struct {
        const char* Date;
        bool Later;
    } cases[] = {
        {"12/31/29", true}, {"01/02/27", true}, {"01/01/27", false}, {"12/31/26", false},
        {"06/15/99", false},  // 1999
        {"00/00/00", false}, {"", false}, {"13/01/30", false}, {"ab/cd/ef", false},
    };
    for (const auto& c : cases) EXPECT_EQ(run::ExpiresLater(c.Date, "01/01/27"), c.Later) << c.Date;
}

}  // namespace
