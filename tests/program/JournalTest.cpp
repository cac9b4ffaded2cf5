// The real natalix binary with its command line: the help and usage forms,
// a preview that writes nothing, the journal, and the undo of a run, with
// and without a node's work in between.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "ProgramHarness.h"
#include "support/Records.h"

namespace programtest {
namespace {

namespace fs = std::filesystem;
using testsupport::Le16At;
using testsupport::Le32At;
using testsupport::PutLe16;
using testsupport::PutLe32;

constexpr std::size_t UserSize = 1024;
constexpr std::size_t HeaderSize = 1024;
constexpr std::size_t SpmSize = 13;

std::map<std::string, std::string> Snapshot(const Tree& tree) { return programtest::Snapshot(tree.Root()); }

// The snapshot without the files that a run or an undo leaves by design in
// the program's own directory: the reports, the journal, the lock file.
std::map<std::string, std::string> WithoutOwnFiles(std::map<std::string, std::string> files) {
    for (const char* name : {"NATALIX/BIRTHDAY.BBS", "NATALIX/DECEMBER.26", "NATALIX/NATLIX.JNL", "NATALIX/NATLIX.LCK",
                             "NATALIX/PREVIEW.BBS", "NATALIX/PREVIEW.TXT", "NATALIX/NATLIX.JNL.1"})
        files.erase(name);
    return files;
}

std::string Differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string text;
    for (const auto& [name, bytes] : a) {
        auto other = b.find(name);
        if (other == b.end()) {
            text += " gone:" + name;
        } else if (other->second != bytes) {
            text += " changed:" + name;
        }
    }
    for (const auto& [name, bytes] : b) {
        if (a.count(name) == 0) text += " new:" + name;
    }
    return text;
}

struct FormCase {
    const char* Arguments;
    int ExitCode;
    const char* OnOutput;  // a text standard output holds ("" for nothing at all)
    const char* OnError;   // a text standard error holds ("" for nothing at all)
};

class CommandLineForm : public ::testing::TestWithParam<FormCase> {};

// --help, --version and a usage error touch no file: not NATLIX.DAT, not the
// reports, nothing of the BBS.
TEST_P(CommandLineForm, TouchesNoFile) {
    const FormCase& c = GetParam();
    Tree tree(20, 3);
    const auto before = Snapshot(tree);
    const RunResult result = tree.RunWithArguments(c.Arguments);
    EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Output << result.Error;
    if (*c.OnOutput == '\0') {
        EXPECT_EQ(result.Output, "");
    } else {
        EXPECT_NE(result.Output.find(c.OnOutput), std::string::npos) << result.Output;
    }
    if (*c.OnError == '\0') {
        EXPECT_EQ(result.Error, "");
    } else {
        EXPECT_NE(result.Error.find(c.OnError), std::string::npos) << result.Error;
    }
    EXPECT_EQ(Differences(before, Snapshot(tree)), "");
}

const FormCase Forms[] = {
    {"--help", 0, "Usage: natalix [OPTION]...", ""},
    {"-h", 0, "  -n, --preview, --dry-run", ""},
    {"--version", 0, "natalix 1.0\n", ""},
    {"-V", 0, "natalix 1.0\n", ""},
    {"--bogus", 2, "", "natalix: unknown option --bogus\nTry 'natalix --help' for more information.\n"},
    {"-x", 2, "", "natalix: unknown option -x\nTry 'natalix --help'"},
    {"extra", 2, "", "natalix: unexpected argument extra"},
    {"--journal", 2, "", "natalix: option --journal needs a file name"},
    {"--preview --undo", 2, "", "cannot go together"},
};

INSTANTIATE_TEST_SUITE_P(Forms, CommandLineForm, ::testing::ValuesIn(Forms),
                         [](const ::testing::TestParamInfo<FormCase>& info) {
                             std::string name;
                             for (const char* p = info.param.Arguments; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name + std::to_string(info.index);
                         });

// The users a run upgraded: their level is 50 now and was not before.
std::vector<int> Upgraded(const std::string& before, const std::string& after) {
    std::vector<int> users;
    for (std::size_t n = 1; n * UserSize <= after.size(); ++n) {
        const std::size_t at = (n - 1) * UserSize + 408;
        if (Le16At(after, at) == 50 && Le16At(before, at) != 50) users.push_back(static_cast<int>(n));
    }
    return users;
}

TEST(Preview, WritesNothingAndListsTheUsersARunUpgrades) {
    Tree tree(200, 3);
    const auto before = Snapshot(tree);
    const std::string users = ReadFile(tree.Mwork() + "/USERS.DAT");

    const RunResult preview = tree.RunWithArguments("--preview");
    ASSERT_EQ(preview.ExitCode, 0) << preview.Output << preview.Error;
    EXPECT_EQ(Differences(before, WithoutOwnFiles(Snapshot(tree))), "") << "nothing but the preview's reports";
    EXPECT_TRUE(Exists(tree.Own() + "/PREVIEW.BBS"));
    EXPECT_NE(ReadFile(tree.Own() + "/PREVIEW.TXT").find("T O T A L"), std::string::npos);
    EXPECT_FALSE(Exists(tree.Own() + "/NATLIX.LCK"));
    EXPECT_NE(preview.Output.find("Nothing of the BBS was written."), std::string::npos);

    const RunResult run = tree.Run();
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::vector<int> upgraded = Upgraded(users, ReadFile(tree.Mwork() + "/USERS.DAT"));
    ASSERT_FALSE(upgraded.empty());
    std::size_t listed = 0;
    for (int n : upgraded) {
        char number[16];
        std::snprintf(number, sizeof number, "%6d  ", n);
        EXPECT_NE(preview.Output.find(std::string("\n") + number), std::string::npos) << "user " << n;
        ++listed;
    }
    EXPECT_NE(preview.Output.find("Total Birthdays " + std::to_string(listed) + ","), std::string::npos)
        << preview.Output;
    // The preview's report is the month's report, row for row.
    const std::string report = ReadFile(tree.Own() + "/DECEMBER.26");
    const std::string previewed = ReadFile(tree.Own() + "/PREVIEW.TXT");
    EXPECT_EQ(previewed, report);
}

TEST(Journal, HoldsTheRunEntryByEntry) {
    Tree tree(60, 3);
    ASSERT_EQ(tree.Run().ExitCode, 0);
    const std::string journal = ReadFile(tree.Own() + "/NATLIX.JNL");
    EXPECT_EQ(journal.rfind("NATALIX-JOURNAL 1\nRUN-START month=12 year=2026 ", 0), 0u) << journal.substr(0, 200);
    EXPECT_NE(journal.find("\nUSER-START record="), std::string::npos);
    EXPECT_NE(journal.find("\nCHANGE file="), std::string::npos);
    EXPECT_NE(journal.find("\nUSER-END record="), std::string::npos);
    EXPECT_EQ(journal.substr(journal.size() - 8), "RUN-END\n");

    // The next month's run keeps this one's journal as NATLIX.JNL.1.
    ASSERT_EQ(tree.Run("2027-01-03T09:00:00").ExitCode, 0);
    EXPECT_EQ(ReadFile(tree.Own() + "/NATLIX.JNL.1"), journal);
    EXPECT_EQ(ReadFile(tree.Own() + "/NATLIX.JNL").find("RUN-START month=1 year=2027"), 18u);
}

TEST(Undo, TakesAFullRunBackToTheByte) {
    Tree tree(200, 3);
    const auto before = Snapshot(tree);
    ASSERT_EQ(tree.Run().ExitCode, 0);
    ASSERT_TRUE(Exists(tree.Main() + "/DISPLAY/BIRTHDAY.BBS"));

    const RunResult undo = tree.RunWithArguments("--undo");
    EXPECT_EQ(undo.ExitCode, 0) << undo.Output << undo.Error;
    EXPECT_EQ(undo.Output.find("kept:"), std::string::npos) << undo.Output;
    EXPECT_EQ(Differences(before, WithoutOwnFiles(Snapshot(tree))), "");
    EXPECT_TRUE(Exists(tree.Own() + "/BIRTHDAY.BBS")) << "taken out of DISPLAY, back where the run made it";

    const RunResult again = tree.RunWithArguments("--undo");
    EXPECT_EQ(again.ExitCode, 0);
    EXPECT_NE(again.Output.find("taken back already"), std::string::npos) << again.Output;
    EXPECT_EQ(tree.Run().ExitCode, 0) << "the month can run again";
}

TEST(Undo, PutsBackTheBulletinTheMoveReplaced) {
    Tree tree(30, 3);
    WriteFile(tree.Main() + "/DISPLAY/BIRTHDAY.BBS", "last month's bulletin\r\n");
    ASSERT_EQ(tree.Run().ExitCode, 0);
    ASSERT_NE(ReadFile(tree.Main() + "/DISPLAY/BIRTHDAY.BBS"), "last month's bulletin\r\n");
    ASSERT_EQ(tree.RunWithArguments("--undo").ExitCode, 0);
    EXPECT_EQ(ReadFile(tree.Main() + "/DISPLAY/BIRTHDAY.BBS"), "last month's bulletin\r\n");
}

// What a node does between the run and the undo stays; the run's own
// changes go.
TEST(Undo, KeepsWhatANodeDidSince) {
    Tree tree(200, 3);
    const std::string usersBefore = ReadFile(tree.Mwork() + "/USERS.DAT");
    const std::string spmBefore = ReadFile(tree.Mwork() + "/USERS.SPM");
    const std::string systemBefore = ReadFile(tree.Main() + "/SYSDAT1.DAT");
    ASSERT_EQ(tree.Run().ExitCode, 0);
    std::string users = ReadFile(tree.Mwork() + "/USERS.DAT");
    const std::vector<int> upgraded = Upgraded(usersBefore, users);
    ASSERT_GE(upgraded.size(), 2u);

    // The node: three messages waiting more for the first upgraded user in
    // conference 1, two more messages in the system, the second upgraded
    // user's town edited, and a message of its own posted in conference 1.
    const int first = upgraded[0];
    const int second = upgraded[1];
    std::string spm = ReadFile(tree.Mwork() + "/USERS.SPM");
    const std::size_t counter = (static_cast<std::size_t>(first) - 1) * 3 * SpmSize + 8;
    PutLe16(spm, counter, static_cast<std::uint16_t>(Le16At(spm, counter) + 3));
    WriteFile(tree.Mwork() + "/USERS.SPM", spm);
    std::string system = ReadFile(tree.Main() + "/SYSDAT1.DAT");
    PutLe16(system, 1431, static_cast<std::uint16_t>(Le16At(system, 1431) + 2));
    WriteFile(tree.Main() + "/SYSDAT1.DAT", system);
    users.replace((static_cast<std::size_t>(second) - 1) * UserSize + 220, 8, std::string("Nodeton") + '\0');
    WriteFile(tree.Mwork() + "/USERS.DAT", users);
    std::string headers = ReadFile(tree.Mwork() + "/M0001.HDR");
    std::string conferences = ReadFile(tree.Mwork() + "/MCONF.DAT");
    const std::uint32_t nodeNumber = Le32At(conferences, 47) + 1;
    PutLe32(conferences, 47, nodeNumber);
    WriteFile(tree.Mwork() + "/MCONF.DAT", conferences);
    std::string nodeHeader(HeaderSize, '\0');
    nodeHeader.replace(0, 9, "Node Post");
    PutLe32(nodeHeader, 303, nodeNumber);
    WriteFile(tree.Mwork() + "/M0001.HDR", headers + nodeHeader);
    const std::string texts = ReadFile(tree.Mwork() + "/M0001.TXT") + "node's text" + '\0';
    WriteFile(tree.Mwork() + "/M0001.TXT", texts);

    const RunResult undo = tree.RunWithArguments("--undo");
    EXPECT_EQ(undo.ExitCode, 1) << "the appended messages had to stay\n" << undo.Output;
    EXPECT_NE(undo.Output.find("another program appended after them"), std::string::npos) << undo.Output;

    const std::string usersAfter = ReadFile(tree.Mwork() + "/USERS.DAT");
    for (int n : upgraded) {
        EXPECT_EQ(Le16At(usersAfter, (n - 1) * UserSize + 408), Le16At(usersBefore, (n - 1) * UserSize + 408))
            << "user " << n << " has his level back";
    }
    EXPECT_EQ(testsupport::TextAt(usersAfter, (second - 1) * UserSize + 220, 31), "Nodeton") << "the node's edit";
    EXPECT_EQ(Le16At(ReadFile(tree.Mwork() + "/USERS.SPM"), counter), Le16At(spmBefore, counter) + 3)
        << "the node's three stay, the run's one goes";
    EXPECT_EQ(Le16At(ReadFile(tree.Main() + "/SYSDAT1.DAT"), 1431), Le16At(systemBefore, 1431) + 2);
    EXPECT_EQ(ReadFile(tree.Mwork() + "/M0001.HDR"), headers + nodeHeader) << "nothing cut from under the node";
    EXPECT_EQ(Le32At(ReadFile(tree.Mwork() + "/MCONF.DAT"), 47), nodeNumber)
        << "no number below a header that stays";
    EXPECT_FALSE(Exists(tree.Own() + "/NATLIX.DAT")) << "the marker as it was: none";
}

// Every file under root, by its path below it, but the journal and the lock
// file, which hold how the work was done rather than what was done.
std::map<std::string, std::string> TreeAt(const std::string& root, bool withReports = true) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.rfind("NATLIX.JNL", 0) == 0 || name == "NATLIX.LCK") continue;
        if (!withReports && (name == "BIRTHDAY.BBS" || name == "DECEMBER.26") &&
            entry.path().parent_path().filename() == "NATALIX")
            continue;
        files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path().string());
    }
    return files;
}

// A fresh copy of the tree at from, at to.
void CopyTree(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

// Kill points spread over a whole run of the tree: the Nth system call
// through the seam, from the first to past the last.
std::vector<int> KillPoints() {
    std::vector<int> points;
    for (int n = 7; n < 3600; n += 149) points.push_back(n);
    return points;
}

// A run killed anywhere and then resumed leaves what one uninterrupted run
// leaves, every file byte for byte (the clock is fixed, so the greetings'
// dates agree too).
TEST(Resume, AfterAKillAnywhereLeavesWhatOneRunLeaves) {
    Tree clean(60, 3);
    testsupport::TempDir work("resume");
    const std::string whole = work.Path() + "/whole";
    CopyTree(clean.Root(), whole);
    ASSERT_EQ(RunAt(whole, "true", "", "2026-12-22T10:30:00", "").ExitCode, 0);
    const auto expected = TreeAt(whole);

    const std::string killed = work.Path() + "/killed";
    for (int n : KillPoints()) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        CopyTree(clean.Root(), killed);
        RunAt(killed, "true", "NATALIX_FAULT_SIGNAL=9@" + std::to_string(n), "2026-12-22T10:30:00", "");
        RunResult resumed = RunAt(killed, "true", "", "2026-12-22T10:30:00", "--resume");
        // Killed before the month was marked: there is no run to resume, and
        // a run of its own does the month.
        if (resumed.ExitCode != 0) resumed = RunAt(killed, "true", "", "2026-12-22T10:30:00", "");
        ASSERT_EQ(resumed.ExitCode, 0) << resumed.Output << resumed.Error;
        const auto got = TreeAt(killed);
        EXPECT_EQ(Differences(expected, got), "");
    }
}

TEST(Resume, OfARunThatEndedChangesNothing) {
    Tree tree(30, 3);
    ASSERT_EQ(tree.Run().ExitCode, 0);
    const auto before = Snapshot(tree);
    const RunResult resumed = tree.RunWithArguments("--resume");
    EXPECT_EQ(resumed.ExitCode, 0) << resumed.Output << resumed.Error;
    EXPECT_NE(resumed.Output.find("The last run ended; there is nothing to resume."), std::string::npos)
        << resumed.Output;
    EXPECT_EQ(Differences(before, Snapshot(tree)), "");
}

// A run killed anywhere and then taken back leaves the BBS as it was.
TEST(Undo, AfterAKillAnywhereLeavesTheTreeAsBefore) {
    Tree clean(60, 3);
    const auto expected = TreeAt(clean.Root(), false);
    testsupport::TempDir work("undo");
    const std::string killed = work.Path() + "/killed";
    for (int n : KillPoints()) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        CopyTree(clean.Root(), killed);
        RunAt(killed, "true", "NATALIX_FAULT_SIGNAL=9@" + std::to_string(n), "2026-12-22T10:30:00", "");
        RunAt(killed, "true", "", "2026-12-22T10:30:00", "--undo");
        EXPECT_EQ(Differences(expected, TreeAt(killed, false)), "");
    }
}

}  // namespace
}  // namespace programtest
