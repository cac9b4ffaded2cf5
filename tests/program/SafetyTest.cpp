// The real natalix binary where a run must not harm what it works on: a
// second run at the same time, a bulletin named like a file that is no
// bulletin (the program's own, the BBS's, a device, any other), and a stop
// asked by a signal in the middle of the scan.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "ProgramHarness.h"
#include "support/LockHolder.h"
#include "support/Records.h"

namespace programtest {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t UserSize = 1024;
constexpr std::size_t HeaderSize = 1024;

// Every file of the tree, but the run's lock file (it is made empty on
// first use and never changes).
std::map<std::string, std::string> Snapshot(const Tree& tree) {
    std::map<std::string, std::string> files = programtest::Snapshot(tree.Root());
    files.erase("NATALIX/NATLIX.LCK");
    return files;
}

std::string ConfigWithBulletin(const std::string& bulletin) {
    return "C:\\TRIBBS\r\nY\r\n1\r\n50\r\n" + bulletin + "\r\nY\r\n@X0B\r\n@X0E\r\n";
}

TEST(Safety, ASecondRunAtTheSameTimeTouchesNothing) {
    Tree tree(20, 3);
    const std::string lock = tree.Own() + "/NATLIX.LCK";
    WriteFile(lock, "");
    const auto before = Snapshot(tree);
    // Another run holds the lock, as a run from cron would while the sysop
    // starts one by hand.
    testsupport::LockHolder other(testsupport::LockHolder::Kind::OtherProcess, lock, 0, 1);
    ASSERT_TRUE(other.Held());

    const RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, 75) << "EX_TEMPFAIL: try again later\n" << result.Output;
    EXPECT_EQ(Row(result.Output, 7), "Another Natalix run is working in this directory");
    EXPECT_TRUE(Snapshot(tree) == before) << "no file of the tree changed";

    other.Release();
    EXPECT_EQ(tree.Run().ExitCode, 0) << "the lock goes with the run that held it";
}

// An undo while another run holds the lock is EX_TEMPFAIL too, and touches
// nothing.
TEST(Safety, AnUndoWhileARunWorksTouchesNothing) {
    Tree tree(20, 3);
    ASSERT_EQ(tree.Run().ExitCode, 0);
    const auto before = Snapshot(tree);
    testsupport::LockHolder other(testsupport::LockHolder::Kind::OtherProcess, tree.Own() + "/NATLIX.LCK", 0, 1);
    ASSERT_TRUE(other.Held());
    const RunResult undo = tree.RunWithArguments("--undo");
    EXPECT_EQ(undo.ExitCode, 75) << undo.Output << undo.Error;
    EXPECT_NE(undo.Error.find("Another Natalix run is working in this directory; nothing was changed"),
              std::string::npos)
        << undo.Error;
    EXPECT_TRUE(Snapshot(tree) == before) << "no file of the tree changed";
    other.Release();
    EXPECT_EQ(tree.RunWithArguments("--undo").ExitCode, 0);
}

TEST(Safety, TheLockFileOutlivesTheMarkersReplacement) {
    Tree tree(10, 3);
    ASSERT_EQ(tree.Run().ExitCode, 0);
    struct stat status;
    ASSERT_EQ(::stat((tree.Own() + "/NATLIX.LCK").c_str(), &status), 0) << "made empty when missing";
    EXPECT_EQ(status.st_size, 0);
    EXPECT_EQ(tree.Run().ExitCode, 1) << "the month is processed";
    EXPECT_EQ(::stat((tree.Own() + "/NATLIX.LCK").c_str(), &status), 0) << "never removed";
}

// A tree a month into its use: November's run made the message files of
// conference 1, its report and the bulletin in DISPLAY. Beside them, what a
// bulletin name may hit by mistake: the sysop's own display file, a DOS
// program, the guide, a second name of NATLIX.REG and of USERS.DAT (same
// device and inode), a link into MWORK and an earlier bulletin.
void UseForAMonth(const Tree& tree) {
    const RunResult november = tree.Run("2026-11-22T10:30:00");
    ASSERT_EQ(november.ExitCode, 0) << november.Output << november.Error;
    ASSERT_TRUE(Exists(tree.Mwork() + "/M0001.TXT") && Exists(tree.Main() + "/DISPLAY/BIRTHDAY.BBS"));
    WriteFile(tree.Main() + "/DISPLAY/WELCOME.BBS", "@CLS@@X0FWelcome to the board!\r\n@PAUSE@\r\n");
    fs::create_directory(tree.Main() + "/DISPLAY/OLD");
    WriteFile(tree.Main() + "/TRIBBS.EXE", std::string("MZ\x90\0\3\0\0\0\4\0", 10) + std::string(500, '\0'));
    WriteFile(tree.Main() + "/NATLIX.DOC", "Natalix, birthdays for TriBBS\r\n");
    WriteFile(tree.Own() + "/NATLIX.DOC", "Natalix, birthdays for TriBBS\r\n");
    ASSERT_EQ(::link((tree.Own() + "/NATLIX.REG").c_str(), (tree.Own() + "/OWNREG.BBS").c_str()), 0);
    ASSERT_EQ(::link((tree.Mwork() + "/USERS.DAT").c_str(), (tree.Own() + "/USERS.BAK").c_str()), 0);
    fs::create_directory_symlink("../TRIBBS/MWORK", tree.Own() + "/BBS");
    fs::copy_file(tree.Main() + "/DISPLAY/BIRTHDAY.BBS", tree.Own() + "/OLDBDAY.BBS");
    WriteFile(tree.Own() + "/EMPTY.BBS", "");
}

struct RefusedName {
    const char* Bulletin;
    // The end of the message, after "NAME, "; @ stands for the tree's root on
    // the host.
    const char* Why;
};
// A failure names the case, not its bytes.
void PrintTo(const RefusedName& c, std::ostream* os) { *os << c.Bulletin; }

class RefusedBulletin : public ::testing::TestWithParam<RefusedName> {};

// Refused at the setup: exit code 1, the setting, the name, the host path
// and why on standard error and on the screen, and not a byte of the tree
// changed (the month not used, no NATLIX.LCK made); the check says the same.
TEST_P(RefusedBulletin, IsRefusedBeforeAnythingIsWritten) {
    const RefusedName& c = GetParam();
    Tree tree(20, 3);
    UseForAMonth(tree);
    WriteFile(tree.Own() + "/NATLIX.CFG", ConfigWithBulletin(c.Bulletin));
    std::remove((tree.Own() + "/NATLIX.LCK").c_str());
    const auto before = programtest::Snapshot(tree.Root());

    std::string message = std::string("The bulletin name on line 5 of NATLIX.CFG, ") + c.Bulletin + ", " + c.Why;
    for (std::string::size_type at; (at = message.find('@')) != std::string::npos;)
        message.replace(at, 1, tree.Root());
    const RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    EXPECT_EQ(result.Error, "natalix: " + message + "\n");
    // A message longer than a row goes on at a word, never inside one.
    std::string shown = Row(result.Output, 7);
    EXPECT_LE(shown.size(), 80u);
    for (int row = 8; row < 24 && !Row(result.Output, row).empty(); ++row) {
        EXPECT_LE(Row(result.Output, row).size(), 80u);
        shown += " " + Row(result.Output, row);
    }
    EXPECT_EQ(shown, message);
    EXPECT_TRUE(programtest::Snapshot(tree.Root()) == before) << "nothing is written";
    EXPECT_FALSE(Exists(tree.Own() + "/NATLIX.LCK"));

    const RunResult check = tree.RunWithArguments("--check");
    EXPECT_EQ(check.ExitCode, 1) << check.Output;
    EXPECT_NE(check.Output.find("\n  problem: " + message + "\n"), std::string::npos) << check.Output;
    EXPECT_TRUE(programtest::Snapshot(tree.Root()) == before) << "the check writes nothing";
}

const RefusedName RefusedNames[] = {
    // Natalix's own files, by any spelling or a second name.
    {"NATLIX.DAT", "is Natalix's own NATLIX.DAT (@/NATALIX/NATLIX.DAT)"},
    {"natlix.cfg", "is Natalix's own NATLIX.CFG (@/NATALIX/NATLIX.CFG)"},
    {"NATLIX.TXT", "is Natalix's own NATLIX.TXT (@/NATALIX/NATLIX.TXT)"},
    {"Natlix.Reg", "is Natalix's own NATLIX.REG (@/NATALIX/NATLIX.REG)"},
    {"NATLIX.LCK", "is Natalix's own NATLIX.LCK (@/NATALIX/NATLIX.LCK)"},
    {"NATLIX.JNL", "is Natalix's own NATLIX.JNL (@/NATALIX/NATLIX.JNL)"},
    {"natlix.dat.new", "is Natalix's own NATLIX.DAT.new (@/NATALIX/NATLIX.DAT.NEW)"},
    {"NATLIX.DOC", "is Natalix's own NATLIX.DOC (@/NATALIX/NATLIX.DOC)"},
    // The journal a new run keeps: that run renames the last journal over a
    // bulletin of this name and then moves the journal into DISPLAY.
    {"natlix.jnl.1", "is Natalix's own NATLIX.JNL.1 (@/NATALIX/NATLIX.JNL.1)"},
    {"PREVIEW.BBS", "is Natalix's own PREVIEW.BBS (@/NATALIX/PREVIEW.BBS)"},
    {"preview.txt", "is Natalix's own PREVIEW.TXT (@/NATALIX/PREVIEW.TXT)"},
    {"december.26", "is Natalix's own DECEMBER.26 (@/NATALIX/DECEMBER.26)"},
    {"C:\\NATALIX\\NATLIX.TXT", "is Natalix's own NATLIX.TXT (@/NATALIX/NATLIX.TXT)"},
    {"OWNREG.BBS", "is Natalix's own NATLIX.REG (@/NATALIX/OWNREG.BBS)"},
    // DOS devices, DOS's own and the drivers', in every form.
    {"NUL", "is a DOS device (@/NATALIX/NUL)"},
    {"nul.bbs", "is a DOS device (@/NATALIX/NUL.BBS)"},
    {"con", "is a DOS device (@/NATALIX/CON)"},
    {"CON.TXT", "is a DOS device (@/NATALIX/CON.TXT)"},
    {"AUX", "is a DOS device (@/NATALIX/AUX)"},
    {"PRN.TXT", "is a DOS device (@/NATALIX/PRN.TXT)"},
    {"com4.bbs", "is a DOS device (@/NATALIX/COM4.BBS)"},
    {"LPT3", "is a DOS device (@/NATALIX/LPT3)"},
    {"C:\\TRIBBS\\NUL", "is a DOS device (@/TRIBBS/NUL)"},
    {"NUL:", "is a DOS device (@/NATALIX/NUL:)"},
    {"COM1:", "is a DOS device (@/NATALIX/COM1:)"},
    {"CLOCK$", "is a DOS device (@/NATALIX/CLOCK$)"},
    {"lpt9:.bbs", "is a DOS device (@/NATALIX/LPT9:.BBS)"},
    {"CONFIG$", "is a DOS device (@/NATALIX/CONFIG$)"},
    {"emmxxxx0", "is a DOS device (@/NATALIX/EMMXXXX0)"},
    {"$IDLE$", "is a DOS device (@/NATALIX/$IDLE$)"},
    {"XMSXXXX0.BBS", "is a DOS device (@/NATALIX/XMSXXXX0.BBS)"},
    {"C:\\TRIBBS\\DISPLAY\\emmqxxx0:", "is a DOS device (@/TRIBBS/DISPLAY/EMMQXXX0:)"},
    // The BBS's files, named from the drive's root and from the start
    // directory, in any case, and through a link or a second name.
    {"C:\\TRIBBS\\SYSDAT1.DAT", "is the BBS's C:\\TRIBBS\\SYSDAT1.DAT (@/TRIBBS/SYSDAT1.DAT)"},
    {"C:\\TRIBBS\\SYSDAT2.DAT", "is the BBS's C:\\TRIBBS\\SYSDAT2.DAT (@/TRIBBS/SYSDAT2.DAT)"},
    {"C:\\TRIBBS\\TTPROT.EXE", "is the BBS's C:\\TRIBBS\\TTPROT.EXE (@/TRIBBS/TTPROT.EXE)"},
    {"C:\\TRIBBS\\NODE.DAT", "is the BBS's C:\\TRIBBS\\NODE.DAT (@/TRIBBS/NODE.DAT)"},
    {"C:\\TRIBBS\\MWORK\\MCONF.DAT", "is the BBS's C:\\TRIBBS\\MWORK\\MCONF.DAT (@/TRIBBS/MWORK/MCONF.DAT)"},
    {"C:\\TRIBBS\\MWORK\\FAREA.DAT", "is the BBS's C:\\TRIBBS\\MWORK\\FAREA.DAT (@/TRIBBS/MWORK/FAREA.DAT)"},
    {"C:\\TRIBBS\\MWORK\\USERS.DAT", "is the BBS's C:\\TRIBBS\\MWORK\\USERS.DAT (@/TRIBBS/MWORK/USERS.DAT)"},
    {"C:\\TRIBBS\\MWORK\\USERS.SPM", "is the BBS's C:\\TRIBBS\\MWORK\\USERS.SPM (@/TRIBBS/MWORK/USERS.SPM)"},
    {"C:\\TRIBBS\\MWORK\\USERS.SPF", "is the BBS's C:\\TRIBBS\\MWORK\\USERS.SPF (@/TRIBBS/MWORK/USERS.SPF)"},
    {"C:\\TRIBBS\\MWORK\\USERS.IDX", "is the BBS's C:\\TRIBBS\\MWORK\\USERS.IDX (@/TRIBBS/MWORK/USERS.IDX)"},
    {"C:\\TRIBBS\\MWORK\\ALIAS.IDX", "is the BBS's C:\\TRIBBS\\MWORK\\ALIAS.IDX (@/TRIBBS/MWORK/ALIAS.IDX)"},
    {"C:\\TRIBBS\\MWORK\\WHOSON.DAT", "is the BBS's C:\\TRIBBS\\MWORK\\WHOSON.DAT (@/TRIBBS/MWORK/WHOSON.DAT)"},
    {"C:\\TRIBBS\\MWORK\\M0001.HDR",
     "is a message file of the BBS (@/TRIBBS/MWORK/M0001.HDR): C:\\TRIBBS\\MWORK\\M####.HDR and .TXT, of any "
     "conference"},
    {"C:\\TRIBBS\\MWORK\\M0001.TXT",
     "is a message file of the BBS (@/TRIBBS/MWORK/M0001.TXT): C:\\TRIBBS\\MWORK\\M####.HDR and .TXT, of any "
     "conference"},
    // Conference 3's files are not made yet, nor those of a conference to come.
    {"c:\\tribbs\\mwork\\m0003.txt",
     "is a message file of the BBS (@/TRIBBS/MWORK/M0003.TXT): C:\\TRIBBS\\MWORK\\M####.HDR and .TXT, of any "
     "conference"},
    {"C:\\TRIBBS\\MWORK\\M0042.HDR",
     "is a message file of the BBS (@/TRIBBS/MWORK/M0042.HDR): C:\\TRIBBS\\MWORK\\M####.HDR and .TXT, of any "
     "conference"},
    {"..\\TRIBBS\\SYSDAT1.DAT", "is the BBS's C:\\TRIBBS\\SYSDAT1.DAT (@/TRIBBS/SYSDAT1.DAT)"},
    {"..\\TRIBBS\\SYSDAT2.DAT", "is the BBS's C:\\TRIBBS\\SYSDAT2.DAT (@/TRIBBS/SYSDAT2.DAT)"},
    {"..\\TRIBBS\\TTPROT.EXE", "is the BBS's C:\\TRIBBS\\TTPROT.EXE (@/TRIBBS/TTPROT.EXE)"},
    {"..\\TRIBBS\\NODE.DAT", "is the BBS's C:\\TRIBBS\\NODE.DAT (@/TRIBBS/NODE.DAT)"},
    {"..\\TRIBBS\\MWORK\\MCONF.DAT", "is the BBS's C:\\TRIBBS\\MWORK\\MCONF.DAT (@/TRIBBS/MWORK/MCONF.DAT)"},
    {"..\\TRIBBS\\MWORK\\FAREA.DAT", "is the BBS's C:\\TRIBBS\\MWORK\\FAREA.DAT (@/TRIBBS/MWORK/FAREA.DAT)"},
    {"..\\tribbs\\mwork\\users.dat", "is the BBS's C:\\TRIBBS\\MWORK\\USERS.DAT (@/TRIBBS/MWORK/USERS.DAT)"},
    {"..\\TRIBBS\\MWORK\\USERS.SPM", "is the BBS's C:\\TRIBBS\\MWORK\\USERS.SPM (@/TRIBBS/MWORK/USERS.SPM)"},
    {"..\\TRIBBS\\MWORK\\USERS.SPF", "is the BBS's C:\\TRIBBS\\MWORK\\USERS.SPF (@/TRIBBS/MWORK/USERS.SPF)"},
    {"..\\TRIBBS\\MWORK\\USERS.IDX", "is the BBS's C:\\TRIBBS\\MWORK\\USERS.IDX (@/TRIBBS/MWORK/USERS.IDX)"},
    {"..\\TRIBBS\\MWORK\\ALIAS.IDX", "is the BBS's C:\\TRIBBS\\MWORK\\ALIAS.IDX (@/TRIBBS/MWORK/ALIAS.IDX)"},
    {"..\\TRIBBS\\MWORK\\WHOSON.DAT", "is the BBS's C:\\TRIBBS\\MWORK\\WHOSON.DAT (@/TRIBBS/MWORK/WHOSON.DAT)"},
    {"..\\TRIBBS\\MWORK\\M0001.HDR",
     "is a message file of the BBS (@/TRIBBS/MWORK/M0001.HDR): C:\\TRIBBS\\MWORK\\M####.HDR and .TXT, of any "
     "conference"},
    {"\\TRIBBS\\MWORK\\USERS.IDX", "is the BBS's C:\\TRIBBS\\MWORK\\USERS.IDX (@/TRIBBS/MWORK/USERS.IDX)"},
    {"..\\TRIBBS\\MWORK\\M0001.TXT",
     "is a message file of the BBS (@/TRIBBS/MWORK/M0001.TXT): C:\\TRIBBS\\MWORK\\M####.HDR and .TXT, of any "
     "conference"},
    {"BBS\\USERS.DAT", "is the BBS's C:\\TRIBBS\\MWORK\\USERS.DAT (@/NATALIX/BBS/USERS.DAT)"},
    {"BBS\\M0002.HDR",
     "is a message file of the BBS (@/NATALIX/BBS/M0002.HDR): C:\\TRIBBS\\MWORK\\M####.HDR and .TXT, of any "
     "conference"},
    {"USERS.BAK", "is the BBS's C:\\TRIBBS\\MWORK\\USERS.DAT (@/NATALIX/USERS.BAK)"},
    // Files that are no bulletin: last month's report, the guide, a DOS
    // program, a directory.
    {"NOVEMBER.26", "is no bulletin (@/NATALIX/NOVEMBER.26): it does not begin as a Natalix bulletin does"},
    {"C:\\TRIBBS\\NATLIX.DOC", "is no bulletin (@/TRIBBS/NATLIX.DOC): it does not begin as a Natalix bulletin does"},
    {"..\\TRIBBS\\TRIBBS.EXE", "is no bulletin (@/TRIBBS/TRIBBS.EXE): it does not begin as a Natalix bulletin does"},
    {"C:\\TRIBBS\\DISPLAY", "is a directory, a device or a pipe (@/TRIBBS/DISPLAY), not a file"},
    // The file the move would replace in DISPLAY.
    {"WELCOME.BBS",
     "would replace C:\\TRIBBS\\DISPLAY\\WELCOME.BBS when the bulletin is moved into DISPLAY (line 6), and what is "
     "there is no bulletin (@/TRIBBS/DISPLAY/WELCOME.BBS): it does not begin as a Natalix bulletin does"},
    {"welcome.bbs",
     "would replace C:\\TRIBBS\\DISPLAY\\WELCOME.BBS when the bulletin is moved into DISPLAY (line 6), and what is "
     "there is no bulletin (@/TRIBBS/DISPLAY/WELCOME.BBS): it does not begin as a Natalix bulletin does"},
    {"old",
     "would replace C:\\TRIBBS\\DISPLAY\\OLD when the bulletin is moved into DISPLAY (line 6), and what is there is "
     "a directory, a device or a pipe (@/TRIBBS/DISPLAY/OLD), not a file"},
};

INSTANTIATE_TEST_SUITE_P(Names, RefusedBulletin, ::testing::ValuesIn(RefusedNames),
                         [](const ::testing::TestParamInfo<RefusedName>& info) {
                             std::string name;
                             for (const char* p = info.param.Bulletin; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name + std::to_string(info.index);
                         });

struct AcceptedName {
    const char* Bulletin;
    const char* Moved;  // where the month's bulletin ends, below the tree's root
};
void PrintTo(const AcceptedName& c, std::ostream* os) { *os << c.Bulletin; }

class AcceptedBulletin : public ::testing::TestWithParam<AcceptedName> {};

TEST_P(AcceptedBulletin, IsWrittenAndMoved) {
    const AcceptedName& c = GetParam();
    Tree tree(20, 3);
    UseForAMonth(tree);
    WriteFile(tree.Own() + "/NATLIX.CFG", ConfigWithBulletin(c.Bulletin));
    const RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, 0) << result.Output << result.Error;
    const std::string start = "@CLS@@X1F                          Natalix! (R)";
    EXPECT_EQ(ReadFile(tree.Root() + "/" + c.Moved).substr(0, start.size()), start);
    EXPECT_NE(ReadFile(tree.Root() + "/" + c.Moved).find("Report Created On: 12/22/26"), std::string::npos)
        << "December's bulletin";
}

const AcceptedName AcceptedNames[] = {
    {"BDAY.BBS", "TRIBBS/DISPLAY/BDAY.BBS"},            // a new name
    {"BIRTHDAY.BBS", "TRIBBS/DISPLAY/BIRTHDAY.BBS"},    // last month's bulletin in DISPLAY replaced
    {"OLDBDAY.BBS", "TRIBBS/DISPLAY/OLDBDAY.BBS"},      // an earlier bulletin written over
    {"EMPTY.BBS", "TRIBBS/DISPLAY/EMPTY.BBS"},          // one whose run stopped before its header was written
    {"C:\\TRIBBS\\DISPLAY\\BIRTHDAY.BBS", "TRIBBS/DISPLAY/BIRTHDAY.BBS"},  // written in DISPLAY itself
    // Like a device, like a message file or like the program's own, but none.
    {"COM10", "TRIBBS/DISPLAY/COM10"},
    {"NULL.BBS", "TRIBBS/DISPLAY/NULL.BBS"},
    {"M0001.TXT", "TRIBBS/DISPLAY/M0001.TXT"},
    {"C:\\TRIBBS\\NATLIX.TXT", "TRIBBS/DISPLAY/NATLIX.TXT"},
};

INSTANTIATE_TEST_SUITE_P(Names, AcceptedBulletin, ::testing::ValuesIn(AcceptedNames),
                         [](const ::testing::TestParamInfo<AcceptedName>& info) {
                             std::string name;
                             for (const char* p = info.param.Bulletin; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name + std::to_string(info.index);
                         });

class MissingBbsFile : public ::testing::TestWithParam<const char*> {};

// A missing file of the BBS (a wrong data path) is never taken for an empty
// BBS: the run names it with its host path and creates nothing.
TEST_P(MissingBbsFile, EndsTheRunBeforeAnyChange) {
    Tree tree(20, 3);
    const std::string relative = GetParam();
    ASSERT_EQ(std::remove((tree.Main() + "/" + relative).c_str()), 0) << relative;
    const auto before = Snapshot(tree);

    const RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    std::string dos = relative;
    for (char& ch : dos) ch = ch == '/' ? '\\' : ch;
    const std::string message =
        "Unable to open: C:\\TRIBBS\\" + dos + " (" + tree.Main() + "/" + relative + "): No such file or directory";
    EXPECT_NE(result.Output.find(message), std::string::npos) << result.Output;
    auto after = Snapshot(tree);
    // The reports are the run's own and come first.
    after.erase("NATALIX/BIRTHDAY.BBS");
    after.erase("NATALIX/DECEMBER.26");
    EXPECT_TRUE(after == before) << "nothing created, the month not marked";
}

INSTANTIATE_TEST_SUITE_P(Files, MissingBbsFile,
                         ::testing::Values("SYSDAT2.DAT", "SYSDAT1.DAT", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT",
                                           "MWORK/USERS.DAT", "MWORK/USERS.SPM", "MWORK/USERS.IDX",
                                           "MWORK/ALIAS.IDX"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* p = info.param; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// Upgraded users, and the headers of conference 1.
struct Posted {
    std::size_t Upgraded;
    std::size_t Headers;
};

Posted CountPosted(const Tree& tree, const std::string& usersBefore);

struct GreetingFault {
    const char* Name;
    void (*Prepare)(const Tree&);
    const char* Shell;    // run before natalix ("true": nothing)
    const char* Message;  // what the output says
    bool MonthStarted;    // the fault shows only once the work began
};
// A failure names the case, not its bytes.
void PrintTo(const GreetingFault& c, std::ostream* os) { *os << c.Name; }

class GreetingThatCannotBePosted : public ::testing::TestWithParam<GreetingFault> {};

// A greeting that cannot be posted stops the run with a message naming the
// file and why, exit code 1: never users upgraded without their greetings
// while the run goes on, and never a success.
TEST_P(GreetingThatCannotBePosted, StopsTheRun) {
    const GreetingFault& c = GetParam();
    Tree tree(60, 3);
    c.Prepare(tree);
    const std::string users = ReadFile(tree.Mwork() + "/USERS.DAT");

    const RunResult result = tree.RunAfter(c.Shell);
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    EXPECT_NE(result.Output.find(c.Message), std::string::npos) << result.Output;
    const Posted posted = CountPosted(tree, users);
    if (c.MonthStarted) {
        // At most the last user upgraded lacks his greeting: the run stopped
        // at the failure.
        EXPECT_LE(posted.Headers, posted.Upgraded);
        EXPECT_LE(posted.Upgraded, posted.Headers + 1);
        EXPECT_TRUE(Exists(tree.Own() + "/NATLIX.DAT"));
    } else {
        EXPECT_EQ(posted.Upgraded, 0u) << "stopped before the first upgrade";
        EXPECT_FALSE(Exists(tree.Own() + "/NATLIX.DAT"));
    }
}

const GreetingFault GreetingFaults[] = {
    {"text file that cannot be opened for writing",
     [](const Tree& t) { ::mkdir((t.Mwork() + "/M0001.TXT").c_str(), 0755); }, "true",
     "Unable to open: C:\\TRIBBS\\MWORK\\M0001.TXT", false},
    {"text file past what a header can point at",
     [](const Tree& t) {
         WriteFile(t.Mwork() + "/M0001.TXT", "");
         ASSERT_EQ(::truncate((t.Mwork() + "/M0001.TXT").c_str(), 0xFFFFFFF0ll), 0);
     },
     "true", "M0001.TXT: the file has grown past what its records can point at", true},
    // A write past the limit is refused (EFBIG) wherever it falls: the
    // limit's signal must not end the run unseen (exit 153, no message).
    {"file-size limit", [](const Tree&) {}, "ulimit -f 32", "File too large", true},
};

INSTANTIATE_TEST_SUITE_P(Faults, GreetingThatCannotBePosted, ::testing::ValuesIn(GreetingFaults),
                         [](const ::testing::TestParamInfo<GreetingFault>& info) {
                             std::string name;
                             for (const char* p = info.param.Name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// The users a run has upgraded: their level is 50 now and was not before.
std::vector<int> Upgraded(const std::string& before, const std::string& after) {
    std::vector<int> users;
    for (std::size_t n = 1; n * UserSize <= after.size(); ++n) {
        const std::size_t at = (n - 1) * UserSize + 408;
        if (testsupport::Le16At(after, at) == 50 && testsupport::Le16At(before, at) != 50)
            users.push_back(static_cast<int>(n));
    }
    return users;
}

Posted CountPosted(const Tree& tree, const std::string& usersBefore) {
    return Posted{Upgraded(usersBefore, ReadFile(tree.Mwork() + "/USERS.DAT")).size(),
                  ReadFile(tree.Mwork() + "/M0001.HDR").size() / HeaderSize};
}

struct StopCase {
    int Signal;
    int ExitCode;
};
// A failure names the case, not its bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << "signal " << c.Signal; }

class StopAtAUserBoundary : public ::testing::TestWithParam<StopCase> {};

// A stop asked in the middle of the scan finishes the user it is working on:
// every user upgraded has his greeting and his report row, and the run ends
// with the shell's code for the signal.
TEST_P(StopAtAUserBoundary, LeavesEveryUpgradedUserGreetedAndListed) {
    const StopCase& c = GetParam();
    Tree tree(60, 3);
    const std::string before = ReadFile(tree.Mwork() + "/USERS.DAT");
    // The Nth call through the seam raises the signal: 590 lies in the scan
    // of this tree (about calls 560 to 615), after some users are done and
    // before the last.
    const RunResult result = tree.RunWith("NATALIX_FAULT_SIGNAL=" + std::to_string(c.Signal) + "@590");
    ASSERT_EQ(result.ExitCode, c.ExitCode) << result.Output;

    const std::vector<int> upgraded = Upgraded(before, ReadFile(tree.Mwork() + "/USERS.DAT"));
    ASSERT_FALSE(upgraded.empty()) << "the stop came after some users";
    EXPECT_EQ(ReadFile(tree.Mwork() + "/M0001.HDR").size(), upgraded.size() * HeaderSize)
        << "one greeting for every upgraded user";
    const std::string report = ReadFile(tree.Own() + "/DECEMBER.26");
    for (int n : upgraded) {
        const std::string name = testsupport::TextAt(before, (n - 1) * UserSize, 61);
        EXPECT_NE(report.find(name + " "), std::string::npos) << name << " is listed";
    }
    EXPECT_EQ(report.find("T O T A L"), std::string::npos) << "a stopped run has no total";
    EXPECT_NE(result.Error.find("natalix: stopped by"), std::string::npos) << result.Error;
    EXPECT_TRUE(Exists(tree.Own() + "/NATLIX.DAT")) << "the month was started";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopAtAUserBoundary,
                         ::testing::Values(StopCase{SIGINT, 130}, StopCase{SIGTERM, 143}, StopCase{SIGHUP, 129}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return "Signal" + std::to_string(info.param.Signal);
                         });

TEST(Safety, AStopBeforeTheScanLeavesTheMonthUnmarked) {
    Tree tree(60, 3);
    const std::string users = ReadFile(tree.Mwork() + "/USERS.DAT");
    const RunResult result = tree.RunWith("NATALIX_FAULT_SIGNAL=15@50");
    EXPECT_EQ(result.ExitCode, 143) << result.Output;
    EXPECT_FALSE(Exists(tree.Own() + "/NATLIX.DAT"));
    EXPECT_EQ(ReadFile(tree.Mwork() + "/USERS.DAT"), users);
    EXPECT_EQ(tree.Run().ExitCode, 0) << "the month can run";
}

// A screen that cannot reach standard output (a full disk under cron's
// redirection) is no success.
TEST(Safety, AScreenThatCannotBeWrittenIsNoSuccess) {
    Tree tree(10, 3);
    const RunResult result = tree.RunAfter("exec >/dev/full");
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Error.find("natalix: cannot write the screen to standard output"), std::string::npos)
        << result.Error;
}

}  // namespace
}  // namespace programtest
