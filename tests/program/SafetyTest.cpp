// The real natalix binary where a run must not harm what it works on: a
// second run at the same time, a bulletin named like one of the program's own
// files, and a stop asked by a signal in the middle of the scan.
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

struct RefusedName {
    const char* Bulletin;
    const char* Why;  // the end of the message on row 7
};
// A failure names the case, not its bytes.
void PrintTo(const RefusedName& c, std::ostream* os) { *os << c.Bulletin; }

class RefusedBulletin : public ::testing::TestWithParam<RefusedName> {};

TEST_P(RefusedBulletin, IsRefusedBeforeAnythingIsWritten) {
    const RefusedName& c = GetParam();
    Tree tree(20, 3);
    WriteFile(tree.Own() + "/NATLIX.CFG", ConfigWithBulletin(c.Bulletin));
    // A second name of NATLIX.REG, the same file by device and inode.
    ASSERT_EQ(::link((tree.Own() + "/NATLIX.REG").c_str(), (tree.Own() + "/OWNREG.BBS").c_str()), 0);
    const auto before = Snapshot(tree);

    const RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    // A message longer than a row goes on at a word, never inside one.
    const std::string message = std::string("The bulletin name on line 5 of NATLIX.CFG, ") + c.Bulletin + ", " + c.Why;
    const std::string row8 = Row(result.Output, 8);
    EXPECT_EQ(Row(result.Output, 7) + (row8.empty() ? "" : " " + row8), message);
    EXPECT_LE(Row(result.Output, 7).size(), 80u);
    EXPECT_TRUE(Snapshot(tree) == before) << "nothing is written";
}

const RefusedName RefusedNames[] = {
    {"NATLIX.DAT", "is Natalix's own NATLIX.DAT"},
    {"natlix.cfg", "is Natalix's own NATLIX.CFG"},
    {"NATLIX.TXT", "is Natalix's own NATLIX.TXT"},
    {"Natlix.Reg", "is Natalix's own NATLIX.REG"},
    {"NATLIX.LCK", "is Natalix's own NATLIX.LCK"},
    {"NATLIX.JNL", "is Natalix's own NATLIX.JNL"},
    {"december.26", "is Natalix's own DECEMBER.26"},
    {"C:\\NATALIX\\NATLIX.TXT", "is Natalix's own NATLIX.TXT"},
    {"OWNREG.BBS", "is Natalix's own NATLIX.REG"},
    {"NUL", "is a DOS device"},
    {"nul.bbs", "is a DOS device"},
    {"CON", "is a DOS device"},
    {"AUX", "is a DOS device"},
    {"PRN.TXT", "is a DOS device"},
    {"COM1", "is a DOS device"},
    {"com4.bbs", "is a DOS device"},
    {"LPT3", "is a DOS device"},
    {"C:\\TRIBBS\\NUL", "is a DOS device"},
    {"NUL:", "is a DOS device"},
    {"COM1:", "is a DOS device"},
    {"LPT1.BBS", "is a DOS device"},
    {"CLOCK$", "is a DOS device"},
    {"com9", "is a DOS device"},
    {"lpt9:.bbs", "is a DOS device"},
};

INSTANTIATE_TEST_SUITE_P(Names, RefusedBulletin, ::testing::ValuesIn(RefusedNames),
                         [](const ::testing::TestParamInfo<RefusedName>& info) {
                             std::string name;
                             for (const char* p = info.param.Bulletin; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name + std::to_string(info.index);
                         });

TEST(Safety, NamesLikeTheProgramsOwnButElsewhereAreWritten) {
    Tree tree(20, 3);
    // COM10 is no DOS device, NATLIX.DOC none of the program's files, and a
    // NATLIX.TXT in the main directory is another file.
    for (const char* name : {"COM10", "NATLIX.DOC", "C:\\TRIBBS\\NATLIX.TXT"}) {
        std::remove((tree.Own() + "/NATLIX.DAT").c_str());
        WriteFile(tree.Own() + "/NATLIX.CFG", ConfigWithBulletin(name));
        const RunResult result = tree.Run();
        EXPECT_EQ(result.ExitCode, 0) << name << "\n" << result.Output;
    }
}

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
    // The Nth call through the seam raises the signal: 700 lies in the scan
    // of this tree, after some users are done and before the last.
    const RunResult result = tree.RunWith("NATALIX_FAULT_SIGNAL=" + std::to_string(c.Signal) + "@700");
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
