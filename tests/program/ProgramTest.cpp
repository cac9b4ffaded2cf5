// The real natalix binary in temporary BBS trees, through a pipe.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "ProgramHarness.h"
#include "support/Records.h"

namespace programtest {
namespace {

// USERS.DAT and M0001.HDR are arrays of records of a fixed size: record n, counted from 1, starts
// at (n - 1) * size, and the file's size tells how many there are.
constexpr int UserSize = 1024;
constexpr int HeaderSize = 1024;

std::string Config(const std::string& mainDirectory, const std::string& conference = "1",
                   const std::string& move = "Y") {
    return mainDirectory + "\r\nY\r\n" + conference + "\r\n50\r\nBIRTHDAY.BBS\r\n" + move +
           "\r\n@X0B\r\n@X0E\r\n";
}

// The level is two bytes, low byte first, at offset 408. They are read as unsigned so that the low
// byte's sign does not spill into the high one; the cast brings the sign back: FB FF is 65531,
// which becomes -5. The caller makes sure record n exists.
std::int16_t Level(const std::string& users, int n) {
    const auto* p = reinterpret_cast<const unsigned char*>(users.data()) + (n - 1) * UserSize + 408;
    return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

// The text ends at its first NUL, or fills the whole field when there is none. The step is
// UserSize, yet the tests read message headers with this too, which works only while HeaderSize is
// the same 1024.
std::string Field(const std::string& users, int n, int offset, int size) {
    const std::string raw = users.substr((n - 1) * UserSize + offset, size);
    return raw.substr(0, raw.find('\0'));
}

// Dates are MM/DD/YY, so "12/05/70" gives 12. Text that does not start with a number gives 0,
// which matches no month.
int BirthdayMonth(const std::string& birthday) {
    return std::atoi(birthday.substr(0, 2).c_str());
}

// A user record of the BBS, built by hand: name, town, birthday, level, and
// bytes the program does not interpret but must carry through.
std::string UserRecord(const std::string& name, const std::string& city, const std::string& state,
                       const std::string& birthday, std::int16_t level) {
    // Each replace puts in as many bytes as it takes out, so the record keeps its 1024 bytes and
    // the offsets behind stay right.
    std::string record = testsupport::UserRecord({name, city, state, birthday, level, 0});
    record.replace(382, 8, "00/00/00");
    record.replace(364, 8, "555-1234");
    // Ten bytes of ones are 80 flag bits, all set, so that any bit the run clears can be seen.
    for (int i = 0; i < 10; ++i) record[458 + i] = static_cast<char>(0xFF);
    // Marks at 468, 565, 662, 759, 856 and 953 make a lost or shifted tail show when an unselected
    // record is compared with its old bytes.
    for (int i = 468; i < UserSize; i += 97) record[i] = 'R';
    return record;
}

// Each user is one case of the selection. Alice has a December birthday and a level below 50.
// Bob's level would do, but his birthday is in November. Carol's -5 shows that levels compare as
// signed: read as unsigned, it would be 65531 and she would be passed over.
TEST(Program, ThreeUsersTwoSelected) {
    Tree tree(0, 5);
    const std::string users = UserRecord("Alice Adams", "Springfield", "IL", "12/05/70", 10) +
                              UserRecord("Bob Brown", "Austin", "TX", "11/05/70", 10) +
                              UserRecord("Carol Clark", "Cedar Rapids", "Iowa", "12/31/99", -5);
    WriteFile(tree.Mwork() + "/USERS.DAT", users);

    const RunResult result = tree.Run();
    ASSERT_EQ(result.ExitCode, 0) << result.Output;
    EXPECT_EQ(Row(result.Output, 1), "Natalix!  v. 1.0");
    EXPECT_EQ(Row(result.Output, 7), "Working    Done!");
    // Totals at columns 17 and 58 of row 14, 18 and 60 of row 17.
    EXPECT_EQ(Row(result.Output, 14), std::string(16, ' ') + "3" + std::string(40, ' ') + "3");
    EXPECT_EQ(Row(result.Output, 17), std::string(17, ' ') + "2" + std::string(41, ' ') + "2");
    EXPECT_EQ(Row(result.Output, 23), "Now Returning To: The Demo Board");

    const std::string after = ReadFile(tree.Mwork() + "/USERS.DAT");
    // The slices below are cut by offset, so the size has to be right before they mean anything.
    ASSERT_EQ(after.size(), users.size());
    EXPECT_EQ(after.substr(UserSize, UserSize), users.substr(UserSize, UserSize)) << "record 2 is not selected";
    for (int n : {1, 3}) {
        EXPECT_EQ(Level(after, n), 50);
        // The nine bytes are the date and its NUL. For a run on 12/22/26 the new date is the first
        // day of the next month, here in the next year.
        EXPECT_EQ(Field(after, n, 382, 9), "01/01/27");
        const std::string before = users.substr((n - 1) * UserSize, UserSize);
        const std::string now = after.substr((n - 1) * UserSize, UserSize);
        // These three slices are what a selected record keeps. They leave out the date (382 to
        // 390), the level (408 and 409) and everything from the flags at 458 on. The last one
        // takes in the count at 448, which grows only for the author of the greetings, and John
        // Sysop has no record in this file.
        EXPECT_EQ(now.substr(0, 382), before.substr(0, 382));
        EXPECT_EQ(now.substr(391, 17), before.substr(391, 17));
        EXPECT_EQ(now.substr(410, 48), before.substr(410, 48));
        EXPECT_EQ(static_cast<unsigned char>(now[458]), 0xFF);
        // Flag bits 0 to 9 stay: eight in the byte before, and the lowest two here, which make
        // 0x03.
        EXPECT_EQ(static_cast<unsigned char>(now[459]), 0x03) << "flag bits 10 to 79 cleared";
        EXPECT_EQ(now.substr(460, 8), std::string(8, '\0'));
        EXPECT_EQ(now.substr(468), std::string(UserSize - 468, '\0'));
    }

    const std::string dashes(74, '-');
    const std::string equals(74, '=');
    // The report is compared byte for byte. User # is the record's number in USERS.DAT and not a
    // count of the rows, so Carol is 3 though she is the second one listed.
    const std::string expected =
        "                          Natalix! (R)\r\n"
        "                   Brought To You By: The Demo Board\r\n"
        "                    Report Created On: 12/22/26 At 10:30:00\r\n"
        "\r\n" +
        dashes + "\r\n" +
        "*      User Name            *     Home Town         * Birthday * User # *\r\n" + equals +
        "\r\n"
        "Alice Adams                  Springfield, IL          12/05/70      1       \r\n"
        "Carol Clark                  Cedar Rapids, Iowa       12/31/99      3       \r\n" +
        dashes + "\r\n" + "                             T O T A L  B I R T H D A Y S !  --->   2\r\n" +
        dashes + "\r\n" + "NATLIX v. 1.0 \r\n";
    // The report is named after the month and the last two digits of the year of the run.
    EXPECT_EQ(ReadFile(tree.Own() + "/DECEMBER.26"), expected);

    EXPECT_FALSE(Exists(tree.Own() + "/BIRTHDAY.BBS")) << "moved into DISPLAY";
    const std::string bulletin = ReadFile(tree.Main() + "/DISPLAY/BIRTHDAY.BBS");
    EXPECT_NE(bulletin.find("@X0BAlice Adams                  Springfield, IL          12/05/70      1      \r\n"
                            "@X0ECarol Clark"),
              std::string::npos)
        << bulletin;
    EXPECT_EQ(Row(result.Output, 21), "Moving BIRTHDAY.BBS to C:\\TRIBBS\\DISPLAY");

    // Two greetings in conference 1, one header each, the text file chained.
    const std::string headers = ReadFile(tree.Mwork() + "/M0001.HDR");
    ASSERT_EQ(headers.size(), 2u * HeaderSize);
    // The header's fields lie end to end: author at 0, addressee at 61, subject at 122 and, after
    // its 142 bytes, the date at 264. The date stops at the minutes.
    EXPECT_EQ(Field(headers, 1, 61, 61), "Alice Adams");
    EXPECT_EQ(Field(headers, 2, 61, 61), "Carol Clark");
    EXPECT_EQ(Field(headers, 1, 0, 61), "John Sysop");
    EXPECT_EQ(Field(headers, 1, 122, 142), "Birthday Greetings From:---> The Demo Board");
    EXPECT_EQ(Field(headers, 1, 264, 15), "12/22/26 10:30");
    const std::string text = ReadFile(tree.Mwork() + "/M0001.TXT");
    const std::string greeting =
        "Happy Birthday from all of us!\r \r"
        "For your birthday month your security level has been raised.\r"
        "Enjoy the extra time and the extra downloads.\r \rMany happy returns!\r";
    // Each greeting ends in a NUL of its own, and its lines in a lone CR. The NUL is added as a
    // char, since a "\0" literal would count as an empty string and add nothing.
    EXPECT_EQ(text, greeting + '\0' + greeting + '\0');
    EXPECT_EQ(ReadFile(tree.Own() + "/NATLIX.DAT"), "12 2026");
}

TEST(Program, SecondRunInTheMonthIsRefused) {
    Tree tree(20, 3);
    ASSERT_EQ(tree.Run().ExitCode, 0);
    const std::string users = ReadFile(tree.Mwork() + "/USERS.DAT");
    const std::string report = ReadFile(tree.Own() + "/DECEMBER.26");

    // Another day of the same month: the refusal goes by month and year, not by the date of the
    // first run.
    const RunResult again = tree.Run("2026-12-31T23:59:00");
    EXPECT_EQ(again.ExitCode, 1);
    EXPECT_EQ(Row(again.Output, 7), "Already processed the user birthday(s) for the month.");
    EXPECT_EQ(Row(again.Output, 9), "Now Returning To: The Demo Board");
    EXPECT_EQ(ReadFile(tree.Mwork() + "/USERS.DAT"), users);
    EXPECT_EQ(ReadFile(tree.Own() + "/DECEMBER.26"), report);
    EXPECT_EQ(ReadFile(tree.Own() + "/NATLIX.DAT"), "12 2026");

    // The next month is a new month.
    EXPECT_EQ(tree.Run("2027-01-02T08:00:00").ExitCode, 0);
    // The month is written without a leading zero.
    EXPECT_EQ(ReadFile(tree.Own() + "/NATLIX.DAT"), "1 2027");
}

// The marker names its year: December of last year does not refuse this
// December, while a marker of the DOS program (the month alone) still does.
TEST(Program, TheMarkerOfAnotherYearDoesNotRefuse) {
    Tree tree(20, 3);
    WriteFile(tree.Own() + "/NATLIX.DAT", "12 2025");
    EXPECT_EQ(tree.Run().ExitCode, 0);
    EXPECT_EQ(ReadFile(tree.Own() + "/NATLIX.DAT"), "12 2026");

    Tree old(20, 3);
    WriteFile(old.Own() + "/NATLIX.DAT", "12");
    EXPECT_EQ(old.Run().ExitCode, 1);
}

// A NATLIX.DAT that is a symbolic link, even to a marker of the tree's own,
// is refused: the month marker is Natalix's own file, never followed.
TEST(Program, AMarkerThatIsALinkIsRefused) {
    Tree tree(20, 3);
    WriteFile(tree.Root() + "/marker-store", "11 2026");
    ASSERT_EQ(::symlink("../marker-store", (tree.Own() + "/NATLIX.DAT").c_str()), 0);
    const auto before = Snapshot(tree.Root());
    const RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Error.find("NATLIX.DAT (" + tree.Own() + "/NATLIX.DAT) is a symbolic link (to " + tree.Own() +
                                "/../marker-store)"),
              std::string::npos)
        << result.Error;
    std::map<std::string, std::string> after = Snapshot(tree.Root());
    after.erase(".stderr");
    EXPECT_TRUE(after == before) << "nothing made or changed, the month not used";
    struct stat status;
    ASSERT_EQ(::lstat((tree.Own() + "/NATLIX.DAT").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
}

// NATLIX.CFG that is there but cannot be read is called unreadable.
TEST(Program, AnUnreadableConfigurationIsCalledSo) {
    Tree tree(5, 3);
    std::remove((tree.Own() + "/NATLIX.CFG").c_str());
    // A directory under the file's name is there but gives no bytes. Unlike permission bits, this
    // also stops a test run as root.
    mkdir((tree.Own() + "/NATLIX.CFG").c_str(), 0755);
    const RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Output.find("I can't read your NATLIX.CFG file!"), std::string::npos) << result.Output;
    // With no marker written, the month can still be run once the file is mended.
    EXPECT_FALSE(Exists(tree.Own() + "/NATLIX.DAT"));
}

// A first line of NATLIX.REG of blanks only names nobody: the greetings come
// from "Sysop".
TEST(Program, ABlankSysopLineGivesTheDefaultAuthor) {
    Tree tree(0, 3);
    WriteFile(tree.Mwork() + "/USERS.DAT", UserRecord("Alice Adams", "Springfield", "IL", "12/05/70", 10));
    WriteFile(tree.Own() + "/NATLIX.REG", "   \r\nThe Demo Board\r\n");
    ASSERT_EQ(tree.Run().ExitCode, 0);
    EXPECT_EQ(Field(ReadFile(tree.Mwork() + "/M0001.HDR"), 1, 0, 61), "Sysop");
}

// Every early end of the run: what the sysop sees and the exit code.
struct EndCase {
    // Also the key into Diagnostic and, cut down to its letters and digits, the name of the test,
    // so it must stay unique in both forms.
    const char* Name;
    // Spoils a tree that would otherwise run. As a plain function pointer it takes only lambdas
    // without a capture.
    void (*Prepare)(const Tree&);
    int ExitCode;
    const char* Shown;               // a text the output holds
    // Cases that leave this out get nullptr, and the check is skipped.
    const char* NotShown = nullptr;  // a text it must not hold
};
// A failure names the case, not its bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.Name; }

// Each case spoils one thing in a fresh tree, so the end can have only that cause. A new case
// needs its line in Diagnostic as well.
const EndCase EndCases[] = {
    {"no configuration", [](const Tree& t) { std::remove((t.Own() + "/NATLIX.CFG").c_str()); },1,
     "E R R O R. . .E R R O R. . .E R R O R. . ."},
    {"no greeting text", [](const Tree& t) { std::remove((t.Own() + "/NATLIX.TXT").c_str()); }, 1,
     "Error:--->  I can't find your NATLIX.TXT file!"},
    {"greeting text unreadable",
     [](const Tree& t) {
         std::remove((t.Own() + "/NATLIX.TXT").c_str());
         mkdir((t.Own() + "/NATLIX.TXT").c_str(), 0755);  // there, but no text can be read from it
     },
     1, "Unable to open:---> NATLIX.TXT\n", "Now Returning To"},
    {"bulletin cannot be created",
     [](const Tree& t) {
         std::string config = Config("C:\\TRIBBS");
         config.replace(config.find("BIRTHDAY.BBS"), 12, "NOWHERE\\B.BBS");
         WriteFile(t.Own() + "/NATLIX.CFG", config);
     },
     1, "Unable to create: NOWHERE\\B.BBS: its directory cannot be found\n", "Now Returning To"},
    {"report cannot be created", [](const Tree& t) { mkdir((t.Own() + "/DECEMBER.26").c_str(), 0755); }, 1,
     "Unable to create: DECEMBER.26: Is a directory\n", "Now Returning To"},
    {"wrong main directory", [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\NOWHERE")); },
     1, "Error--->  I can't find your TRIBBS MAIN DIRECTORY!"},
    // Off a terminal the DOS screen's advice, which an unmapped drive
    // contradicts, is left out: the summary says why.
    {"unmapped drive", [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("Q:\\TRIBBS")); }, 1,
     "Natalix: the run did not start: the main directory Q:\\TRIBBS (line 1 of NATLIX.CFG) is on drive Q:",
     "Please Check Line #1"},
    {"no TTPROT.EXE", [](const Tree& t) { std::remove((t.Main() + "/TTPROT.EXE").c_str()); }, 1,
     "Error--->  I can't find your TRIBBS MAIN DIRECTORY!"},
    {"wrong data path",
     [](const Tree& t) {
         std::string sysdat2 = ReadFile(t.Main() + "/SYSDAT2.DAT");
         // The path has 11 characters and the NUL makes 12, the number of bytes taken out, so the
         // rest of SYSDAT2.DAT stays where it was.
         sysdat2.replace(0, 12, std::string("C:\\NOWHERE\\") + '\0');
         WriteFile(t.Main() + "/SYSDAT2.DAT", sysdat2);
     },
     1, "Unable to open: C:\\NOWHERE\\SYSDAT1.DAT"},
    {"empty SYSDAT1.DAT", [](const Tree& t) { WriteFile(t.Main() + "/SYSDAT1.DAT", ""); }, 1,
     "Possibly Corrupted Data File: C:\\TRIBBS\\SYSDAT1.DAT"},
    {"conference 0", [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "0")); }, 1,
     "Invalid conference number!\n"},
    {"conference -1", [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "-1")); },
     1, "Invalid conference number!\n"},
    {"conference count + 1",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "6")); }, 1,
     "Invalid conference number!\n"},
    {"month already processed", [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.DAT", "12"); }, 1,
     "Already processed the user birthday(s) for the month."},
};

// What standard error says for each end.
std::string Diagnostic(const std::string& name) {
    static const std::map<std::string, std::string> lines = {
        {"no configuration", "cannot find NATLIX.CFG in C:\\NATALIX ("},
        {"no greeting text", "cannot find NATLIX.TXT, the greeting, in C:\\NATALIX ("},
        {"greeting text unreadable", "cannot read NATLIX.TXT ("},
        {"bulletin cannot be created", "Unable to create: NOWHERE\\B.BBS: its directory cannot be found"},
        {"report cannot be created", "Unable to create: DECEMBER.26: Is a directory"},
        {"wrong main directory", "cannot find the main directory C:\\NOWHERE (line 1 of NATLIX.CFG)"},
        {"unmapped drive", "the main directory Q:\\TRIBBS (line 1 of NATLIX.CFG) is on drive Q:, which has no "
                           "mapping: set NATALIX_DRIVE_Q to the host directory that is drive Q:"},
        {"no TTPROT.EXE", "no TTPROT.EXE in the main directory C:\\TRIBBS (line 1 of NATLIX.CFG) (/"},
        {"wrong data path", "Unable to open: C:\\NOWHERE\\SYSDAT1.DAT: No such file or directory"},
        {"empty SYSDAT1.DAT", "Possibly Corrupted Data File: C:\\TRIBBS\\SYSDAT1.DAT"},
        {"conference 0", "invalid conference number 0 on line 3 of NATLIX.CFG: the BBS has conferences 1 to 5"},
        {"conference -1", "invalid conference number -1 on line 3"},
        {"conference count + 1", "invalid conference number 6 on line 3"},
        {"month already processed", "the month is processed already: NATLIX.DAT (/"},
    };
    return lines.at(name);
}

class ProgramEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProgramEnds, EndsWithItsScreenAndCode) {
    const EndCase& c = GetParam();
    // The five conferences matter: the table takes 6 as the first number past the end, and one
    // diagnostic says "1 to 5".
    Tree tree(12, 5);
    c.Prepare(tree);
    // Read after Prepare, so that the comparison shows only what the run itself did.
    const std::string users = ReadFile(tree.Mwork() + "/USERS.DAT");
    const RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Output;
    EXPECT_NE(result.Output.find(c.Shown), std::string::npos) << result.Output;
    if (c.NotShown != nullptr) {
        EXPECT_EQ(result.Output.find(c.NotShown), std::string::npos) << result.Output;
    }
    EXPECT_EQ(ReadFile(tree.Mwork() + "/USERS.DAT"), users) << "no user is touched";
    // Every end that is not a success says why on standard error, in one line.
    const std::string why = Diagnostic(c.Name);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the prefix.
    EXPECT_EQ(result.Error.rfind("natalix: ", 0), 0u) << result.Error;
    EXPECT_NE(result.Error.find(why), std::string::npos) << result.Error;
    // The first newline is also the last character, which makes it one line. Empty text would pass
    // here, since npos equals size() - 1 for a size of 0; the prefix check above catches that.
    EXPECT_EQ(result.Error.find('\n'), result.Error.size() - 1) << result.Error;
    // The month is used only by a run that starts its work: a sysop who mends
    // the setup runs the month again.
    if (std::string(c.Name) == "month already processed") {
        // Still the bare month that Prepare wrote: the refused run did not rewrite it with its
        // year.
        EXPECT_EQ(ReadFile(tree.Own() + "/NATLIX.DAT"), "12");
    } else {
        EXPECT_FALSE(Exists(tree.Own() + "/NATLIX.DAT")) << "the month is not marked";
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramEnds, ::testing::ValuesIn(EndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             // Test names may not hold blanks or signs, so only letters and digits
                             // are kept. "conference -1" becomes conference1, so a case called
                             // "conference 1" would clash with it.
                             std::string name;
                             for (const char* p = info.param.Name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

TEST(Program, FatalMessageComesAfterTheScreen) {
    Tree tree(3, 5);
    // Conference 9 is past the five of this tree, a fault found only after the screen has been
    // started.
    WriteFile(tree.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "9"));
    const RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(Row(result.Output, 1), "Natalix!  v. 1.0");
    // The DOS program's message right after the screen, then the summary
    // with the cause.
    const std::string tail = "Invalid conference number!\n\nNatalix: the run did not start: invalid conference number 9";
    EXPECT_NE(result.Output.find(tail), std::string::npos) << result.Output;
    EXPECT_EQ(Row(result.Output, 20), "") << "after the screen's last row";
    // A run that ends in its setup leaves no report behind.
    EXPECT_FALSE(Exists(tree.Own() + "/DECEMBER.26"));
    // The setup fault must not leave a half-made bulletin for the sysop to take for a finished
    // one.
    EXPECT_FALSE(Exists(tree.Own() + "/BIRTHDAY.BBS"));
}

// A device of the host named as the bulletin (/dev/full, which refuses every
// write as a full disk does) is no bulletin: refused before anything is
// written, where the run would have filled it, or moved it out of /dev.
// A bulletin a full disk cuts short is tests/reliability's FullDisk.
TEST(Program, BulletinThatIsADeviceOfTheHostIsRefused) {
    Tree tree(0, 5);
    WriteFile(tree.Mwork() + "/USERS.DAT", UserRecord("Alice Adams", "Springfield", "IL", "12/05/70", 10));
    std::string config = Config("C:\\TRIBBS");
    config.replace(config.find("BIRTHDAY.BBS"), 12, "/dev/full");
    WriteFile(tree.Own() + "/NATLIX.CFG", config);
    const std::string users = ReadFile(tree.Mwork() + "/USERS.DAT");

    const RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    EXPECT_EQ(result.Error, "natalix: The bulletin name on line 5 of NATLIX.CFG, /dev/full, is a directory, a "
                            "device or a pipe (/dev/full), not a file\n");
    EXPECT_FALSE(Exists(tree.Own() + "/DECEMBER.26"));
    EXPECT_FALSE(Exists(tree.Own() + "/NATLIX.DAT"));
    EXPECT_EQ(ReadFile(tree.Mwork() + "/USERS.DAT"), users);
}

// A main directory longer than the 48 characters a DOS command line had room
// for, and a data directory given as a host path: both serve a whole run.
TEST(Program, LongMainDirectoryAndHostDataPath) {
    Tree tree(30, 5);
    const std::string longName = "NORTHERN_COUNTIES_BULLETIN_BOARD_SYSTEM_SINCE_1989";
    ASSERT_EQ(std::rename(tree.Main().c_str(), (tree.Root() + "/" + longName).c_str()), 0);
    // Main() still gives the old name after the rename, so the rest of the test goes by this path.
    const std::string main = tree.Root() + "/" + longName;
    WriteFile(tree.Own() + "/NATLIX.CFG", Config("C:\\" + longName));
    const std::string hostDataPath = main + "/";
    // This also guards the padding below, where a path longer than 81 characters would make the
    // subtraction wrap round to a huge count.
    ASSERT_LE(hostDataPath.size(), 80u) << "DataPath holds 80 characters";
    std::string sysdat2 = ReadFile(main + "/SYSDAT2.DAT");
    // The field is 81 bytes, 80 characters and a NUL. NULs fill what the path leaves, 11 of them
    // for a path of 70, so the fields behind it do not move.
    sysdat2.replace(0, 81, hostDataPath + std::string(81 - hostDataPath.size(), '\0'));
    WriteFile(main + "/SYSDAT2.DAT", sysdat2);

    const RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    // The line wraps at column 80, as the screen does.
    EXPECT_EQ(Row(result.Output, 21) + Row(result.Output, 22),
              "Moving BIRTHDAY.BBS to C:\\" + longName + "\\DISPLAY");
    EXPECT_TRUE(Exists(main + "/DISPLAY/BIRTHDAY.BBS"));
    // Index 16 is column 17, where the first total of row 14 starts.
    EXPECT_EQ(Row(result.Output, 14).substr(16, 2), "30");
}

// The table checks the screen and the exit code of this fault; here it is the two report files
// that must not be left behind.
TEST(Program, NoGreetingTextLeavesNoReports) {
    Tree tree(5, 5);
    std::remove((tree.Own() + "/NATLIX.TXT").c_str());
    EXPECT_EQ(tree.Run().ExitCode, 1);
    EXPECT_FALSE(Exists(tree.Own() + "/DECEMBER.26"));
    EXPECT_FALSE(Exists(tree.Own() + "/BIRTHDAY.BBS"));
}

// A thousand users: exactly this month's users below the level are upgraded,
// greeted and listed; nobody else changes but the author's count.
TEST(Program, ThousandUsers) {
    // The birthdays are gathered in month 12 because the run's fixed date is in December.
    Tree tree(1000, 10, 12, 7);
    const std::string before = ReadFile(tree.Mwork() + "/USERS.DAT");
    ASSERT_EQ(before.size(), 1000u * UserSize);

    const RunResult result = tree.Run();
    ASSERT_EQ(result.ExitCode, 0) << result.Output;
    const std::string after = ReadFile(tree.Mwork() + "/USERS.DAT");
    ASSERT_EQ(after.size(), before.size());

    int selected = 0;
    std::string rows;
    for (int n = 1; n <= 1000; ++n) {
        // The choice is worked out again from the bytes before the run, so the program's own
        // selection is checked against an independent one. A user who is at 50 already is not
        // chosen.
        const bool chosen = Level(before, n) < 50 && BirthdayMonth(Field(before, n, 355, 9)) == 12;
        if (chosen) {
            ++selected;
            EXPECT_EQ(Level(after, n), 50) << n;
            EXPECT_EQ(Field(after, n, 382, 9), "01/01/27") << n;
            // The blank behind the name keeps a longer name that begins the same way from passing
            // for this one.
            EXPECT_NE(ReadFile(tree.Own() + "/DECEMBER.26").find(Field(before, n, 0, 220) + " "),
                      std::string::npos);
        } else if (n != 1) {
            // User 1 is left out because his record changes without his being selected: the
            // greetings he authors are counted in it.
            EXPECT_EQ(after.substr((n - 1) * UserSize, UserSize), before.substr((n - 1) * UserSize, UserSize))
                << "user " << n << " was not selected";
        }
    }
    // With too few selected users the loop would prove little, so a tree like that fails the test.
    ASSERT_GT(selected, 40);
    EXPECT_EQ(ReadFile(tree.Mwork() + "/M0001.HDR").size(), static_cast<std::size_t>(selected) * HeaderSize);
    // Wider numbers keep their starting columns: 16 + 4 + 37 puts the second total at column 58,
    // as 16 + 1 + 40 does for three users.
    EXPECT_EQ(Row(result.Output, 14), std::string(16, ' ') + "1000" + std::string(37, ' ') + "1000");
    EXPECT_NE(ReadFile(tree.Own() + "/DECEMBER.26").find("--->   " + std::to_string(selected) + "\r\n"),
              std::string::npos);

    // The sysop, user 1, authored every greeting.
    auto posted = [](const std::string& users) {
        // The count is four bytes, low byte first, at offset 448 of the first record.
        const auto* p = reinterpret_cast<const unsigned char*>(users.data()) + 448;
        return p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24);
    };
    // The difference is tested, not the value, because the tree may give the sysop a count to
    // start with.
    EXPECT_EQ(posted(after), posted(before) + selected);
}

}  // namespace
}  // namespace programtest
