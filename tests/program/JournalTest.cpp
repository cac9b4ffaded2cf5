// The real natalix binary with its command line: the help and usage forms,
// a preview that writes nothing, the journal, and the undo of a run, with
// and without a node's work in between.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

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
    // -v and --verbose belong to --undo and --resume only; alone they are no
    // month's run (a sysop who types -v for the version must not get one).
    {"-v", 2, "", "natalix: "},
    {"--verbose", 2, "", "natalix: "},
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
    // Every other user's expiration date later than the run's: the preview
    // marks the date the run would move earlier.
    {
        std::string later = ReadFile(tree.Mwork() + "/USERS.DAT");
        for (std::size_t at = 382; at + 9 <= later.size(); at += 2 * UserSize)
            later.replace(at, 9, std::string("12/31/29") + '\0');
        WriteFile(tree.Mwork() + "/USERS.DAT", later);
    }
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
        const std::size_t line = preview.Output.find(std::string("\n") + number);
        EXPECT_NE(line, std::string::npos) << "user " << n;
        const std::string text = preview.Output.substr(line + 1, preview.Output.find('\n', line + 1) - line - 1);
        EXPECT_EQ(text.ends_with("; expiration 12/31/29 becomes 01/01/27 (earlier)"), n % 2 == 1) << text;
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
    EXPECT_EQ(journal.rfind("NATALIX-JOURNAL 2\nRUN-START seq=1 month=12 year=2026 ", 0), 0u) << journal.substr(0, 200);
    for (const char* kind : {"\nBATCH seq=", "\nUSER seq=", "\nSPAN seq=", "\nCOUNTER seq=", "\nAPPEND seq=",
                             "\nCOMMIT seq=", "\nCHECKPOINT seq="})
        EXPECT_NE(journal.find(kind), std::string::npos) << kind;
    EXPECT_NE(journal.rfind("\nRUN-END seq="), std::string::npos);
    // Only what changed: no user's name, town or birthday is in it.
    EXPECT_EQ(journal.find("name="), std::string::npos);

    // The next month's run keeps this one's journal as NATLIX.JNL.1.
    ASSERT_EQ(tree.Run("2027-01-03T09:00:00").ExitCode, 0);
    EXPECT_EQ(ReadFile(tree.Own() + "/NATLIX.JNL.1"), journal);
    EXPECT_EQ(ReadFile(tree.Own() + "/NATLIX.JNL").find("RUN-START seq=1 month=1 year=2027"), 18u);
}

// The journal of a run and its undo, entry for entry what an earlier Natalix
// wrote for the same tree and moments (tests/journal/golden): a sysop's
// journal is read by the next version. What this version adds is left out
// of the comparison: the identities of the tree and of the files the run
// made (a second CREATE of each), which differ from machine to machine, and
// the host paths beside them; with the lines they add the sequence numbers
// and checksums shift, which tests/journal's golden test holds. The boot is
// the test build's.
TEST(Journal, IsEntryForEntryTheEarlierJournal) {
    Tree tree(60, 3);
    const std::string boot = "NATALIX_BOOT_ID=0123456789abcdef0123456789abcdef";
    ASSERT_EQ(tree.RunAfter("true", boot).ExitCode, 0);
    ASSERT_EQ(tree.RunAfter("true", boot, "2026-12-22T10:40:00", "--undo").ExitCode, 0);
    const std::string golden = ReadFile(std::string(NATALIX_SOURCE_DIR) + "/tests/journal/golden/run-and-undo.jnl");
    const std::string journal = ReadFile(tree.Own() + "/NATLIX.JNL");
    auto entries = [](const std::string& text) {
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            if (line.rfind("CREATE ", 0) == 0 && line.find(" inode=") != std::string::npos) continue;
            std::string kept;
            std::size_t from = 0;
            while (from <= line.size()) {
                std::size_t blank = line.find(' ', from);
                if (blank == std::string::npos) blank = line.size();
                const std::string word = line.substr(from, blank - from);
                from = blank + 1;
                const std::string key = word.substr(0, word.find('='));
                if (key == "seq" || key == "crc" || key == "start" || key == "start-id" || key == "main-id" ||
                    key == "users-id" || key == "main-host" || key == "users-host")
                    continue;
                kept += (kept.empty() ? "" : " ") + word;
            }
            lines.push_back(kept);
        }
        return lines;
    };
    const std::vector<std::string> got = entries(journal);
    EXPECT_EQ(got.at(1), "RUN-START month=12 year=2026 level=50 conference=1 main=433a5c545249424253 before=none "
                          "boot=0123456789abcdef0123456789abcdef");
    EXPECT_EQ(got, entries(golden));
    // The identities are there: the tree's and each created file's.
    for (const char* key : {" start-id=", " main-id=", " users-id=", " main-host=", " users-host="})
        EXPECT_NE(journal.substr(0, journal.find("\nCREATE ")).find(key), std::string::npos) << key;
    EXPECT_NE(journal.find("\nCREATE seq=3 file=M0001.TXT device="), std::string::npos);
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
    // Only a bulletin is replaced: last month's begins as every one does.
    const std::string last = "@CLS@@X1F                          Natalix! (R)   last month's bulletin\r\n";
    WriteFile(tree.Main() + "/DISPLAY/BIRTHDAY.BBS", last);
    ASSERT_EQ(tree.Run().ExitCode, 0);
    ASSERT_NE(ReadFile(tree.Main() + "/DISPLAY/BIRTHDAY.BBS"), last);
    ASSERT_EQ(tree.RunWithArguments("--undo").ExitCode, 0);
    EXPECT_EQ(ReadFile(tree.Main() + "/DISPLAY/BIRTHDAY.BBS"), last);
}

// A run stopped about its bulletin's move (its journal as a kill leaves
// it: after MOVE with the move made, or after MOVED), finished by a plain
// run that moves the bulletin again, then taken back: DISPLAY holds what it
// held before the run, not the run's bulletin that the second move
// replaced.
TEST(Undo, AfterAMoveMadeTwiceGivesDisplayBackAsBeforeTheRun) {
    const std::string last = "@CLS@@X1F                          Natalix! (R)   last month's bulletin\r\n";
    struct Case {
        const char* Name;
        bool HadBulletin;    // DISPLAY held last month's before the run
        const char* CutAt;   // the journal kept up to this line
    };
    for (const Case c : {Case{"after MOVED", false, "\nRUN-END "}, Case{"after MOVED", true, "\nRUN-END "},
                         Case{"after MOVE, the move made", false, "\nMOVED "},
                         Case{"after MOVE, the move made", true, "\nMOVED "}}) {
        SCOPED_TRACE(std::string(c.Name) + (c.HadBulletin ? ", last month's bulletin in DISPLAY" : ""));
        Tree tree(60, 3);
        if (c.HadBulletin) WriteFile(tree.Main() + "/DISPLAY/BIRTHDAY.BBS", last);
        const auto before = Snapshot(tree);
        ASSERT_EQ(tree.Run().ExitCode, 0);
        const std::string journal = ReadFile(tree.Own() + "/NATLIX.JNL");
        const std::string moved = ReadFile(tree.Main() + "/DISPLAY/BIRTHDAY.BBS");
        const std::size_t cut = journal.find(c.CutAt);
        ASSERT_NE(cut, std::string::npos);
        WriteFile(tree.Own() + "/NATLIX.JNL", journal.substr(0, cut + 1));
        const RunResult again = tree.Run();
        ASSERT_EQ(again.ExitCode, 0) << again.Output << again.Error;
        EXPECT_EQ(ReadFile(tree.Main() + "/DISPLAY/BIRTHDAY.BBS"), moved);
        const RunResult undo = tree.RunWithArguments("--undo");
        EXPECT_EQ(undo.ExitCode, 0) << undo.Output << undo.Error;
        EXPECT_EQ(Differences(before, WithoutOwnFiles(Snapshot(tree))), "") << undo.Output << undo.Error;
    }
}

struct UndoCase {
    const char* Name;
    const char* Arguments;
    bool UserLines;  // one line per user taken back
    bool Ranges;     // the byte ranges of --verbose
};

void PrintTo(const UndoCase& c, std::ostream* out) { *out << c.Name; }

class UndoSays : public ::testing::TestWithParam<UndoCase> {};

// The undo speaks in users: each one's record, name, level and expiration
// date put back and his greeting removed; the byte ranges only with
// --verbose; --quiet says nothing where everything was taken back.
TEST_P(UndoSays, InUsers) {
    const UndoCase& c = GetParam();
    Tree tree(200, 3);
    // A later expiration date than the run gives, which the undo gives back.
    std::string users = ReadFile(tree.Mwork() + "/USERS.DAT");
    for (std::size_t at = 382; at + 9 <= users.size(); at += UserSize) users.replace(at, 9, std::string("12/31/29") + '\0');
    WriteFile(tree.Mwork() + "/USERS.DAT", users);
    ASSERT_EQ(tree.Run().ExitCode, 0);
    const std::vector<int> upgraded = Upgraded(users, ReadFile(tree.Mwork() + "/USERS.DAT"));
    ASSERT_FALSE(upgraded.empty());

    const RunResult undo = tree.RunWithArguments(c.Arguments);
    EXPECT_EQ(undo.ExitCode, 0) << undo.Output << undo.Error;
    EXPECT_EQ(undo.Error, "");
    if (!c.UserLines) {
        EXPECT_EQ(undo.Output, "");
        return;
    }
    for (int n : upgraded) {
        const std::size_t at = (static_cast<std::size_t>(n) - 1) * UserSize;
        const std::string line = "record " + std::to_string(n) + " " + testsupport::TextAt(users, at, 220) +
                                 ": level " + std::to_string(Le16At(users, at + 408)) +
                                 " and expiration 12/31/29 restored (the run gave 50, 01/01/27); greeting removed\n";
        EXPECT_NE(undo.Output.find(line), std::string::npos) << line << undo.Output;
    }
    EXPECT_EQ(undo.Output.find("kept"), std::string::npos) << undo.Output;
    EXPECT_EQ(undo.Output.find(" bytes ") != std::string::npos, c.Ranges) << undo.Output;
    EXPECT_EQ(undo.Output.find("restored: USERS.DAT (entry ") != std::string::npos, c.Ranges) << undo.Output;
    EXPECT_NE(undo.Output.find("restored: NATLIX.DAT: removed: the month can run again\n"), std::string::npos)
        << undo.Output;
}

INSTANTIATE_TEST_SUITE_P(Undo, UndoSays,
                         ::testing::Values(UndoCase{"Plain", "--undo", true, false},
                                           UndoCase{"Verbose", "--undo --verbose", true, true},
                                           UndoCase{"Quiet", "--undo --quiet", false, false}),
                         [](const ::testing::TestParamInfo<UndoCase>& info) { return std::string(info.param.Name); });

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

    // --quiet says what stays all the same.
    const RunResult undo = tree.RunWithArguments("--undo --quiet");
    EXPECT_EQ(undo.ExitCode, 1) << "the appended messages had to stay\n" << undo.Output;
    EXPECT_NE(undo.Output.find("kept: C:\\TRIBBS\\MWORK\\M0001.HDR (" + tree.Mwork() +
                               "/M0001.HDR): another program appended after the run's messages; they stay"),
              std::string::npos)
        << undo.Output;
    EXPECT_NE(undo.Output.find("greeting kept: another program appended after the run's messages"), std::string::npos)
        << undo.Output;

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
// The first call (unit "") or write (unit "w") whose kill of a run in a copy
// of clean at killed leaves a journal that stands(journal) says yes to,
// found by halving: 0 where no kill before the 4000th does.
int FirstKillWhere(const std::string& clean, const std::string& killed, const std::string& unit,
                   const std::function<bool(const std::string&)>& stands) {
    auto killedAt = [&](int n) {
        CopyTree(clean, killed);
        RunAt(killed, "true", "NATALIX_FAULT_SIGNAL=9@" + unit + std::to_string(n), "2026-12-22T10:30:00", "");
        return stands(ReadFile(killed + "/NATALIX/NATLIX.JNL"));
    };
    int low = 1, high = 4000;
    if (!killedAt(high)) return 0;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (killedAt(middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

std::vector<int> KillPoints() {
    std::vector<int> points;
    for (int n = 7; n < 1400; n += 37) points.push_back(n);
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

// The run names every file by a path resolved in its setup and never
// changes its working directory (a -C, the first thing done, is the only
// change): not in a run, a check, a resume, nor an undo. The seam counts
// the changes (NATALIX_CALL_TALLY's "chdirs").
TEST(WorkingDirectory, NoRunOfAnyModeChangesIt) {
    Tree tree(60, 3);
    const std::string tally = tree.Root() + "/.tally";
    const auto changes = [&tally] {
        const std::string said = ReadFile(tally);
        const std::size_t at = said.find("chdirs ");
        EXPECT_NE(at, std::string::npos) << said;
        return at == std::string::npos ? -1 : std::stoi(said.substr(at + 7));
    };
    const std::string counted = "NATALIX_CALL_TALLY=" + tally;
    RunResult check = tree.RunAfter("true", counted, "2026-12-22T10:30:00", "--check");
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    EXPECT_EQ(changes(), 0) << "--check";

    // Stopped inside the scan, then resumed.
    bool stopped = false;
    for (int n : KillPoints()) {
        const RunResult first = tree.RunWith("NATALIX_FAULT_SIGNAL=15@" + std::to_string(n));
        if (first.ExitCode == 143 && first.Error.find("after user record") != std::string::npos) {
            stopped = true;
            break;
        }
        // Stopped earlier, before the month was marked: nothing was done.
        ASSERT_EQ(first.ExitCode, 143) << "the run ended before a stop fell inside its scan";
    }
    ASSERT_TRUE(stopped) << "a stop fell inside the scan";
    const RunResult resumed = tree.RunAfter("true", counted, "2026-12-22T10:30:00", "--resume");
    ASSERT_EQ(resumed.ExitCode, 0) << resumed.Output << resumed.Error;
    EXPECT_NE(resumed.Output.find("greetings posted in conference"), std::string::npos) << resumed.Output;
    EXPECT_EQ(changes(), 0) << "--resume";

    const RunResult undone = tree.RunAfter("true", counted, "2026-12-22T10:30:00", "--undo");
    ASSERT_EQ(undone.ExitCode, 0) << undone.Output << undone.Error;
    EXPECT_EQ(changes(), 0) << "--undo";

    // From elsewhere, by -C: that one change, and no other.
    const RunResult run = tree.RunAfter("cd ..", counted, "2026-12-22T10:30:00", "-C NATALIX");
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Error;
    EXPECT_NE(run.Output.find("greetings posted in conference"), std::string::npos) << run.Output;
    EXPECT_EQ(changes(), 1) << "a run with -C";
}

// A run stopped anywhere (SIGTERM, as systemd stops it) and then started
// plainly, as cron or the timer's catch-up starts it, finishes the month: the
// tree is what one uninterrupted run leaves.
TEST(Resume, AStopAnywhereThenAPlainRunLeavesWhatOneRunLeaves) {
    Tree clean(60, 3);
    testsupport::TempDir work("finish");
    const std::string whole = work.Path() + "/whole";
    CopyTree(clean.Root(), whole);
    ASSERT_EQ(RunAt(whole, "true", "", "2026-12-22T10:30:00", "").ExitCode, 0);
    const auto expected = TreeAt(whole);

    const std::string stopped = work.Path() + "/stopped";
    int finished = 0;
    for (int n : KillPoints()) {
        SCOPED_TRACE("stopped at call " + std::to_string(n));
        CopyTree(clean.Root(), stopped);
        const RunResult first =
            RunAt(stopped, "true", "NATALIX_FAULT_SIGNAL=15@" + std::to_string(n), "2026-12-22T10:30:00", "");
        if (first.ExitCode == 143 && first.Error.find("after user record") != std::string::npos) {
            EXPECT_NE(first.Error.find("run natalix again to finish it, or natalix --undo to take it back"),
                      std::string::npos)
                << first.Error;
        }
        const RunResult again = RunAt(stopped, "true", "", "2026-12-22T10:30:00", "");
        ASSERT_EQ(again.ExitCode, first.ExitCode == 0 ? 1 : 0) << again.Output << again.Error;
        if (again.Error.find("Finishing the run stopped after user record") != std::string::npos) ++finished;
        EXPECT_EQ(Differences(expected, TreeAt(stopped)), "");
    }
    EXPECT_GT(finished, 0) << "some stops fell inside the month's work";
}

// --check names the unfinished run and what a run would do with it.
TEST(Check, NamesAStoppedRunAndSaysARunFinishesIt) {
    Tree tree(60, 3);
    // The 590th call lies in this tree's scan (about calls 560 to 615).
    const RunResult stopped = tree.RunWith("NATALIX_FAULT_SIGNAL=15@590");
    ASSERT_EQ(stopped.ExitCode, 143) << stopped.Output << stopped.Error;
    const RunResult check = tree.RunWithArguments("--check");
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    EXPECT_NE(check.Output.find("stopped after user record"), std::string::npos) << check.Output;
    EXPECT_NE(check.Output.find("a run finishes it"), std::string::npos) << check.Output;
}

// A node that posts a message into the conference between a stop and the
// resume: the message takes the next number and its text and header go at
// the files' ends, as the BBS posts.
void NodePosts(const std::string& root) {
    const std::string mwork = root + "/TRIBBS/MWORK";
    std::string conferences = ReadFile(mwork + "/MCONF.DAT");
    const std::uint32_t number = Le32At(conferences, 47) + 1;
    PutLe32(conferences, 47, number);
    WriteFile(mwork + "/MCONF.DAT", conferences);
    const std::string texts = ReadFile(mwork + "/M0001.TXT");
    WriteFile(mwork + "/M0001.TXT", texts + "node's text" + '\0');
    std::string header(HeaderSize, '\0');
    header.replace(0, 9, "Node Post");
    header.replace(61, 9, "Node Post");
    PutLe32(header, 295, static_cast<std::uint32_t>(texts.size()));
    PutLe32(header, 303, number);
    WriteFile(mwork + "/M0001.HDR", ReadFile(mwork + "/M0001.HDR") + header);
}

// Killed anywhere, a node posting before the resume: every upgraded user has
// exactly one greeting, no message number is given twice, and the headers
// stand in number order.
TEST(Resume, ANodePostingBeforeTheResumeGetsNoNumberTwice) {
    Tree clean(60, 3);
    const std::string usersBefore = ReadFile(clean.Mwork() + "/USERS.DAT");
    testsupport::TempDir work("resume-node");
    const std::string killed = work.Path() + "/killed";
    int renumbered = 0;
    for (int n : KillPoints()) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        CopyTree(clean.Root(), killed);
        RunAt(killed, "true", "NATALIX_FAULT_SIGNAL=9@" + std::to_string(n), "2026-12-22T10:30:00", "");
        if (!fs::exists(killed + "/TRIBBS/MWORK/M0001.HDR") || !fs::exists(killed + "/NATALIX/NATLIX.DAT")) continue;
        NodePosts(killed);
        const RunResult resumed = RunAt(killed, "true", "", "2026-12-22T10:30:00", "");
        if (resumed.Error.find("numbered from") != std::string::npos) ++renumbered;
        // Killed after the run's end: the month is done, and says so.
        ASSERT_TRUE(resumed.ExitCode == 0 || resumed.Error.find("processed already") != std::string::npos)
            << resumed.Output << resumed.Error;

        const std::string users = ReadFile(killed + "/TRIBBS/MWORK/USERS.DAT");
        const std::string headers = ReadFile(killed + "/TRIBBS/MWORK/M0001.HDR");
        std::map<std::string, int> greeted;
        std::uint32_t previous = 0;
        for (std::size_t at = 0; at + HeaderSize <= headers.size(); at += HeaderSize) {
            const std::uint32_t number = Le32At(headers, at + 303);
            EXPECT_GT(number, previous) << "header " << at / HeaderSize + 1 << " out of number order";
            previous = number;
            ++greeted[testsupport::TextAt(headers, at + 61, 61)];
        }
        EXPECT_EQ(Le32At(ReadFile(killed + "/TRIBBS/MWORK/MCONF.DAT"), 47), previous)
            << "the conference's highest number is the last header's";
        for (std::size_t at = 0; at + UserSize <= users.size(); at += UserSize) {
            if (Le16At(users, at + 408) == Le16At(usersBefore, at + 408)) continue;
            EXPECT_EQ(greeted[testsupport::TextAt(users, at, 61)], 1)
                << testsupport::TextAt(users, at, 61) << " is greeted once";
        }
    }
    std::printf("[  FIGURES ] %d of the resumes numbered a batch again after the node's message\n", renumbered);
}

// Killed anywhere, then NATLIX.TXT edited before the next run: a batch whose
// texts must be made again is refused (the edited text is no text of the
// run's), and the batch stays as it stood; a run that needs no text of the
// old greeting finishes. Either way an undo then gives the tree before: no
// text was written under a checksum that is not its own.
TEST(Resume, AGreetingEditedSinceTheStopIsNeverWrittenAsTheRunsOwn) {
    Tree clean(60, 3);
    const auto before = TreeAt(clean.Root(), false);
    testsupport::TempDir work("resume-edited");
    const std::string killed = work.Path() + "/killed";
    // The window between the first batch's commit and its texts is a few
    // calls wide: from the first call whose kill leaves a COMMIT in the journal.
    const int low = FirstKillWhere(clean.Root(), killed, "", [](const std::string& journal) {
        return journal.find("\nCOMMIT ") != std::string::npos;
    });
    ASSERT_NE(low, 0);
    std::vector<int> points = KillPoints();
    for (int n = low; n < low + 8; ++n) points.push_back(n);
    int refused = 0;
    for (int n : points) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        CopyTree(clean.Root(), killed);
        RunAt(killed, "true", "NATALIX_FAULT_SIGNAL=9@" + std::to_string(n), "2026-12-22T10:30:00", "");
        std::string text = ReadFile(killed + "/NATALIX/NATLIX.TXT");
        ASSERT_FALSE(text.empty());
        text[0] = text[0] == 'X' ? 'Y' : 'X';  // the same length, other bytes
        testsupport::WriteBytes(killed + "/NATALIX/NATLIX.TXT", text);
        const auto stopped = TreeAt(killed, false);
        const RunResult again = RunAt(killed, "true", "", "2026-12-22T10:30:00", "");
        if (again.Error.find("is no longer the greeting the run posted") != std::string::npos) {
            ++refused;
            EXPECT_EQ(again.ExitCode, 1);
            EXPECT_EQ(Differences(stopped, TreeAt(killed, false)), "") << "the refused batch is left as it stood";
            continue;
        }
        if (again.ExitCode != 0) continue;  // killed before the month was marked, or after its end
        RunAt(killed, "true", "", "2026-12-22T10:30:00", "--undo");
        auto expected = before;
        expected["NATALIX/NATLIX.TXT"] = text;
        EXPECT_EQ(Differences(expected, TreeAt(killed, false)), "") << again.Output << again.Error;
    }
    EXPECT_GT(refused, 0) << "some kills fell between a batch's commit and its texts";
}

// Each header of the file whose text lies past the text file's end, and the
// greetings each user has.
std::vector<std::string> HeadersPastTheirTexts(const std::string& root) {
    const std::string headers = ReadFile(root + "/TRIBBS/MWORK/M0001.HDR");
    const std::size_t texts = ReadFile(root + "/TRIBBS/MWORK/M0001.TXT").size();
    std::vector<std::string> past;
    for (std::size_t at = 0; at + HeaderSize <= headers.size(); at += HeaderSize)
        if (std::size_t{Le32At(headers, at + 295)} + Le32At(headers, at + 299) > texts)
            past.push_back("header " + std::to_string(at / HeaderSize + 1));
    return past;
}

// The journal as a stop right after the first batch's record leaves it;
// empty where no batch was committed.
std::string StoppedAfterFirstBatch(const std::string& journal) {
    const std::size_t commit = journal.find("\nCOMMIT ");
    if (commit == std::string::npos) return std::string();
    return journal.substr(0, journal.find('\n', commit + 1) + 1);
}

// A power cut kept only the first headers of a batch's append (its first
// 1024 bytes, or 3072), and a node posted after them before the next run:
// every greeting appears once. The headers that landed keep their numbers,
// the rest follow the node's post with the next numbers; every header in
// number order and inside the text file, the conference's highest number
// the last header's. An undo then leaves no header pointing past its text.
TEST(Resume, AHeaderAppendCutShortThenANodesPostGivesEveryGreetingOnce) {
    Tree clean(60, 3);
    const std::string usersBefore = ReadFile(clean.Mwork() + "/USERS.DAT");
    testsupport::TempDir work("resume-short");
    const std::string whole = work.Path() + "/whole";
    CopyTree(clean.Root(), whole);
    ASSERT_EQ(RunAt(whole, "true", "", "2026-12-22T10:30:00", "").ExitCode, 0);
    // The journal as a stop right after the first batch's record leaves it.
    const std::string journal = ReadFile(whole + "/NATALIX/NATLIX.JNL");
    const std::string stopped = StoppedAfterFirstBatch(journal);
    ASSERT_FALSE(stopped.empty()) << journal;
    const std::size_t headerBytes = ReadFile(whole + "/TRIBBS/MWORK/M0001.HDR").size();
    ASSERT_GE(headerBytes, 4 * HeaderSize) << "the batch holds more headers than the cut keeps";
    const std::string cut = work.Path() + "/cut";
    struct Case {
        std::size_t Landed;
        bool Renamed;  // the first header's user renamed before the next run
    };
    for (const Case c : {Case{1, false}, Case{3, false}, Case{3, true}}) {
        const std::size_t landed = c.Landed;
        SCOPED_TRACE(std::to_string(landed) + " headers landed" + (c.Renamed ? ", its first user renamed" : ""));
        CopyTree(whole, cut);
        WriteFile(cut + "/NATALIX/NATLIX.JNL", stopped);
        fs::resize_file(cut + "/TRIBBS/MWORK/M0001.HDR", landed * HeaderSize);
        const std::string kept = ReadFile(cut + "/TRIBBS/MWORK/M0001.HDR");
        const std::string first = testsupport::TextAt(kept, 61, 61);
        const std::string renamed = "Renamed Since";
        if (c.Renamed) {
            std::string records = ReadFile(cut + "/TRIBBS/MWORK/USERS.DAT");
            bool found = false;
            for (std::size_t at = 0; at + UserSize <= records.size() && !found; at += UserSize) {
                if (testsupport::TextAt(records, at, 61) != first) continue;
                std::fill_n(records.begin() + static_cast<std::ptrdiff_t>(at), 61, '\0');
                records.replace(at, renamed.size(), renamed);
                found = true;
            }
            ASSERT_TRUE(found) << first;
            WriteFile(cut + "/TRIBBS/MWORK/USERS.DAT", records);
        }
        NodePosts(cut);
        const RunResult again = RunAt(cut, "true", "", "2026-12-22T10:30:00", "");
        ASSERT_EQ(again.ExitCode, 0) << again.Output << again.Error;
        EXPECT_NE(again.Error.find("after its first " + std::to_string(landed) + ", which stand as numbered"),
                  std::string::npos)
            << again.Error;

        const std::string users = ReadFile(cut + "/TRIBBS/MWORK/USERS.DAT");
        const std::string headers = ReadFile(cut + "/TRIBBS/MWORK/M0001.HDR");
        EXPECT_EQ(headers.substr(0, kept.size()), kept) << "the headers that landed stand as they were";
        std::map<std::string, int> greeted;
        std::uint32_t previous = 0;
        for (std::size_t at = 0; at + HeaderSize <= headers.size(); at += HeaderSize) {
            const std::uint32_t number = Le32At(headers, at + 303);
            EXPECT_GT(number, previous) << "header " << at / HeaderSize + 1 << " out of number order";
            previous = number;
            ++greeted[testsupport::TextAt(headers, at + 61, 61)];
        }
        EXPECT_EQ(greeted["Node Post"], 1);
        EXPECT_EQ(Le32At(ReadFile(cut + "/TRIBBS/MWORK/MCONF.DAT"), 47), previous)
            << "the conference's highest number is the last header's";
        int upgraded = 0;
        for (std::size_t at = 0; at + UserSize <= users.size(); at += UserSize) {
            if (Le16At(users, at + 408) == Le16At(usersBefore, at + 408)) continue;
            ++upgraded;
            const std::string name = testsupport::TextAt(users, at, 61);
            // A renamed user's greeting that landed carries the name he had.
            EXPECT_EQ(greeted[name] + (c.Renamed && name == renamed ? greeted[first] : 0), 1)
                << name << " is greeted once";
        }
        EXPECT_EQ(static_cast<std::size_t>(upgraded + 1), headers.size() / HeaderSize);
        EXPECT_EQ(HeadersPastTheirTexts(cut), std::vector<std::string>());

        RunAt(cut, "true", "", "2026-12-22T10:30:00", "--undo");
        EXPECT_EQ(HeadersPastTheirTexts(cut), std::vector<std::string>()) << "after the undo";
    }
}

// A power cut kept only part of a batch's header append (the rest lost, or
// zeros where it went) and nothing posted since: in another boot the re-run
// sees the file as the run left it, finishes the batch naming no counter,
// and the undo then gives the tree before, every counter lowered.
TEST(Resume, AHeaderAppendCutShortWithNoPostSinceLeavesNoCounterInDoubt) {
    Tree clean(60, 3);
    const auto before = TreeAt(clean.Root(), false);
    testsupport::TempDir work("resume-short-quiet");
    const std::string whole = work.Path() + "/whole";
    CopyTree(clean.Root(), whole);
    ASSERT_EQ(RunAt(whole, "true", "", "2026-12-22T10:30:00", "").ExitCode, 0);
    const std::string journal = ReadFile(whole + "/NATALIX/NATLIX.JNL");
    const std::string stopped = StoppedAfterFirstBatch(journal);
    ASSERT_FALSE(stopped.empty()) << journal;
    const std::string headers = ReadFile(whole + "/TRIBBS/MWORK/M0001.HDR");
    // The first batch's headers (a batch also closes after about 10 ms).
    const std::size_t append = stopped.find(" file=M0001.HDR at=0 length=");
    ASSERT_NE(append, std::string::npos) << stopped;
    const std::size_t first = std::stoul(stopped.substr(append + 28));
    if (first < 4 * HeaderSize) GTEST_SKIP() << "the first batch closed before its fourth greeting";
    struct Case {
        const char* Name;
        std::string Kept;  // the header file as the cut left it
    };
    std::string hole = headers.substr(0, first);
    std::fill(hole.begin() + static_cast<std::ptrdiff_t>(2 * HeaderSize), hole.end(), '\0');
    const Case cases[] = {
        {"torn inside its second header", headers.substr(0, HeaderSize + 512)},
        {"three whole headers", headers.substr(0, 3 * HeaderSize)},
        {"all its length, zeros after two headers", hole},
    };
    const std::string cut = work.Path() + "/cut";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CopyTree(whole, cut);
        WriteFile(cut + "/NATALIX/NATLIX.JNL", stopped);
        WriteFile(cut + "/TRIBBS/MWORK/M0001.HDR", c.Kept);
        fs::remove(cut + "/TRIBBS/DISPLAY/BIRTHDAY.BBS");  // the stopped run had not moved it yet
        const RunResult again = RunAt(cut, "true", "NATALIX_BOOT_ID=another0boot", "2026-12-22T10:30:00", "");
        ASSERT_EQ(again.ExitCode, 0) << again.Output << again.Error;
        EXPECT_EQ(again.Error.find("taken as"), std::string::npos) << again.Error;
        EXPECT_EQ(ReadFile(cut + "/TRIBBS/MWORK/M0001.HDR"), headers);
        const RunResult undone = RunAt(cut, "true", "NATALIX_BOOT_ID=another0boot", "2026-12-22T10:30:00", "--undo");
        EXPECT_EQ(undone.ExitCode, 0) << undone.Output << undone.Error;
        EXPECT_EQ(Differences(before, TreeAt(cut, false)), "") << undone.Output << undone.Error;
    }
}

// Killed anywhere in the second of two batches, then the next run in
// another boot (the journal's WROTE lines tell nothing there) with nothing
// posted since: a counter both batches raised stands at the second batch's
// value, which holds the first's raise. The re-run names no counter, and the
// undo lowers every one.
TEST(Resume, ACounterTwoBatchesRaisedIsToldByTheLaterRaise) {
    Tree clean(1000, 3);
    const auto before = TreeAt(clean.Root(), false);
    testsupport::TempDir work("resume-chain");
    const std::string killed = work.Path() + "/killed";
    auto inSecond = [&](int n) {
        CopyTree(clean.Root(), killed);
        RunAt(killed, "true", "NATALIX_FAULT_SIGNAL=9@w" + std::to_string(n), "2026-12-22T10:30:00", "");
        return ReadFile(killed + "/NATALIX/NATLIX.JNL").find(" batch=2 last=") != std::string::npos;
    };
    // The first write whose kill leaves the second batch committed.
    const int low = FirstKillWhere(clean.Root(), killed, "w", [](const std::string& journal) {
        return journal.find(" batch=2 last=") != std::string::npos;
    });
    ASSERT_NE(low, 0) << "the run holds two batches";
    int doubted = 0, kills = 0;
    for (int n = low; n < low + 120; n += 3) {
        SCOPED_TRACE("killed at write " + std::to_string(n));
        // A batch also closes after about 10 ms: on a slow machine the
        // batches' bounds move from run to run, and a kill may fall before
        // the second commit.
        if (!inSecond(n)) continue;
        if (ReadFile(killed + "/NATALIX/NATLIX.JNL").find("\nRUN-END ") != std::string::npos) break;
        ++kills;
        const RunResult again = RunAt(killed, "true", "NATALIX_BOOT_ID=another0boot", "2026-12-22T10:30:00", "");
        ASSERT_EQ(again.ExitCode, 0) << again.Output << again.Error;
        if (again.Error.find("taken as") != std::string::npos) ++doubted;
        const RunResult undone = RunAt(killed, "true", "NATALIX_BOOT_ID=another0boot", "2026-12-22T10:30:00", "--undo");
        EXPECT_EQ(undone.ExitCode, 0) << undone.Output << undone.Error;
        EXPECT_EQ(Differences(before, TreeAt(killed, false)), "") << again.Error << undone.Output;
    }
    EXPECT_GE(kills, 5) << "the kills fell in the second batch";
    EXPECT_EQ(doubted, 0) << "no counter is named where nothing was posted since";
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

// A node's post (TotalMessages and one greeted user's MessagesWaiting, each
// raised by one) placed after a kill at every write of a run, so in every
// window of the user's counter write: before it, between it and its WROTE
// line, after the line; then after power cuts, the re-run in another boot.
// After a kill every counter is the run's and the node's, but for the one
// write a kill may have cut from its line, which is named with both values
// where the files cannot tell; after a power cut a counter is exact or
// named. None is ever wrong unnamed.
TEST(Resume, ANodesPostInEveryWindowOfACounterWriteLeavesItExactOrNamed) {
    Tree clean(60, 3);
    testsupport::TempDir work("windows");
    const std::string whole = work.Path() + "/whole";
    const std::string tally = work.Path() + "/tally";
    CopyTree(clean.Root(), whole);
    ASSERT_EQ(RunAt(whole, "true", "NATALIX_CALL_TALLY=" + tally, "2026-12-22T10:30:00", "").ExitCode, 0);
    long calls = 0, writes = 0;
    ASSERT_EQ(std::sscanf(ReadFile(tally).c_str(), "calls %ld writes %ld", &calls, &writes), 2);
    const std::string journal = ReadFile(whole + "/NATALIX/NATLIX.JNL");
    // The batch's last user counter: the writes around it come last.
    const std::size_t last = journal.rfind("COUNTER seq=", journal.find("\nCOMMIT seq="));
    const std::size_t atFrom = journal.find("file=USERS.SPM at=", last);
    ASSERT_NE(atFrom, std::string::npos);
    const long spmAt = std::stol(journal.substr(atFrom + 18));
    const std::string wrote = " file=USERS.SPM at=" + std::to_string(spmAt) + " crc=";  // its WROTE line
    constexpr std::size_t TotalAt = 1431;
    const std::uint16_t spmRun = Le16At(ReadFile(whole + "/TRIBBS/MWORK/USERS.SPM"), static_cast<std::size_t>(spmAt));
    const std::uint16_t totalRun = Le16At(ReadFile(whole + "/TRIBBS/SYSDAT1.DAT"), TotalAt);

    const std::string root = work.Path() + "/stopped";
    // The node's post: both counters raised by one under nobody's nose.
    auto post = [&] {
        for (const auto& [path, at] : {std::pair{root + "/TRIBBS/MWORK/USERS.SPM", static_cast<std::size_t>(spmAt)},
                                       std::pair{root + "/TRIBBS/SYSDAT1.DAT", TotalAt}}) {
            std::string bytes = ReadFile(path);
            PutLe16(bytes, at, static_cast<std::uint16_t>(Le16At(bytes, at) + 1));
            testsupport::WriteBytes(path, bytes);
        }
    };
    // Exact (the run's and the node's), or named by the re-run.
    auto judge = [&](const RunResult& again, int* named, bool* userNamed) {
        const std::string said = again.Output + again.Error;
        // A stop after the run's end leaves the month done.
        if (again.Output.find("Already processed") == std::string::npos) {
            EXPECT_EQ(again.ExitCode, 0) << said;
        }
        *named = 0;
        for (std::size_t at = said.find(" counter at "); at != std::string::npos; at = said.find(" counter at ", at + 1))
            ++*named;
        const bool spmNamed = said.find("USERS.SPM counter at " + std::to_string(spmAt) + " ") != std::string::npos;
        const bool totalNamed = said.find("SYSDAT1.DAT counter at 1431 ") != std::string::npos;
        *userNamed = spmNamed;
        if (!spmNamed) {
            EXPECT_EQ(Le16At(ReadFile(root + "/TRIBBS/MWORK/USERS.SPM"), static_cast<std::size_t>(spmAt)), spmRun + 1)
                << said;
        }
        if (!totalNamed) {
            EXPECT_EQ(Le16At(ReadFile(root + "/TRIBBS/SYSDAT1.DAT"), TotalAt), totalRun + 1) << said;
        }
    };

    std::map<std::string, int> windows;
    for (long w = 1; w <= writes; ++w) {
        SCOPED_TRACE("killed at write " + std::to_string(w) + " of " + std::to_string(writes));
        CopyTree(clean.Root(), root);
        const RunResult killed =
            RunAt(root, "true", "NATALIX_FAULT_SIGNAL=9@w" + std::to_string(w), "2026-12-22T10:30:00", "");
        if (killed.ExitCode == 0 || !fs::exists(root + "/NATALIX/NATLIX.DAT")) continue;
        const std::string stopped = ReadFile(root + "/NATALIX/NATLIX.JNL");
        const std::uint16_t spmNow = Le16At(ReadFile(root + "/TRIBBS/MWORK/USERS.SPM"), static_cast<std::size_t>(spmAt));
        const std::string window = stopped.find(wrote) != std::string::npos ? "after the line"
                                   : spmNow == spmRun                      ? "between the write and its line"
                                                                           : "before the write";
        ++windows[window];
        post();
        int named = 0;
        bool userNamed = false;
        judge(RunAt(root, "true", "", "2026-12-22T10:30:00", ""), &named, &userNamed);
        EXPECT_LE(named, 1) << "at most the one write in doubt is named after a kill (" << window << ")";
        if (window == "after the line") {
            EXPECT_FALSE(userNamed) << "its line tells";
        }
    }
    for (const char* window : {"before the write", "between the write and its line", "after the line"})
        EXPECT_GT(windows[window], 0) << window;

    int cuts = 0;
    for (long call = 5; call <= calls; call += 9) {
        SCOPED_TRACE("power cut at call " + std::to_string(call));
        CopyTree(clean.Root(), root);
        const RunResult cut = RunAt(root, "true", "NATALIX_POWER_CUT=" + std::to_string(call) + ":drop:" +
                                                      std::to_string(call),
                                    "2026-12-22T10:30:00", "");
        if (cut.ExitCode != 137 || !fs::exists(root + "/NATALIX/NATLIX.DAT")) continue;
        ++cuts;
        post();
        int named = 0;
        bool userNamed = false;
        judge(RunAt(root, "true", "NATALIX_BOOT_ID=another0boot", "2026-12-22T10:30:00", ""), &named, &userNamed);
    }
    EXPECT_GT(cuts, 0);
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

#ifdef NATALIX_CLASSIC_LOCKS_SHIM
// Where the system has no open-file-description locks, classic POSIX locks
// serve; those belong to the process, and closing any descriptor of a file
// drops every lock the process holds on it. A preloaded shim refuses the
// OFD commands and logs a second open of a file while the process holds a
// lock on it, and a close that drops another descriptor's locks. A run, a
// run killed at many points and finished, and an undo open no locked file
// twice, and leave what they leave with OFD locks, byte for byte.
TEST(ClassicLocks, NoLockedFileIsOpenedTwiceByARunAResumeOrAnUndo) {
    Tree clean(60, 3);
    testsupport::TempDir work("classic");
    const std::string log = work.Path() + "/shim.log";
    const std::string shim = "LD_PRELOAD=" + Quote(NATALIX_CLASSIC_LOCKS_SHIM) + " NATALIX_SHIM_LOG=" + Quote(log);
    const std::string now = "2026-12-22T10:30:00";
    const auto before = TreeAt(clean.Root(), false);

    const std::string whole = work.Path() + "/whole";
    CopyTree(clean.Root(), whole);
    ASSERT_EQ(RunAt(whole, "true", "", now, "").ExitCode, 0);
    const auto expected = TreeAt(whole);

    const std::string tree = work.Path() + "/tree";
    CopyTree(clean.Root(), tree);
    RunResult run = RunAt(tree, "true", shim, now, "");
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Error;
    EXPECT_EQ(Differences(expected, TreeAt(tree)), "");
    RunResult undone = RunAt(tree, "true", shim, now, "--undo");
    ASSERT_EQ(undone.ExitCode, 0) << undone.Output << undone.Error;
    EXPECT_EQ(Differences(before, TreeAt(tree, false)), "");

    int landed = 0;
    for (int n = 40; n < 1400; n += 97, ++landed) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        CopyTree(clean.Root(), tree);
        const RunResult killed = RunAt(tree, "true", shim + " NATALIX_FAULT_SIGNAL=9@" + std::to_string(n), now, "");
        // Past the run's last call the kill never lands.
        if (killed.ExitCode == 0) break;
        RunResult finished = RunAt(tree, "true", shim, now, "");
        // Killed before the month was marked, the run did it all; killed
        // after, the plain run finished the stopped month; killed after its
        // work was done (on the last screen), the month is processed.
        const bool wasDone = finished.ExitCode == 1 && finished.Output.find("Already processed") != std::string::npos;
        ASSERT_TRUE(finished.ExitCode == 0 || wasDone) << finished.Output << finished.Error;
        EXPECT_EQ(Differences(expected, TreeAt(tree)), "");
        if (wasDone) break;
    }

    EXPECT_GE(landed, 5);
    const std::string said = ReadFile(log);
    EXPECT_NE(said.find("ofd-refused"), std::string::npos) << "the shim never refused an OFD lock";
    EXPECT_NE(said.find("held "), std::string::npos) << "the shim never saw a classic lock held:\n" << said;
    EXPECT_EQ(said.find("second-open "), std::string::npos) << said;
    EXPECT_EQ(said.find("drop "), std::string::npos) << said;
}
#endif

// A damaged journal of an earlier month is no run of this month's to go on
// with: a new month's run warns, keeps it as NATLIX.JNL.1 as it is, and runs.
TEST(DamagedJournal, OfAnEarlierMonthIsKeptAndTheNewMonthRuns) {
    Tree tree(20, 3);
    const std::string damaged = "NATALIX-JOURNAL 2\nRUN-START seq=1 month=11 year=2026 crc=00000000\n";
    WriteFile(tree.Own() + "/NATLIX.DAT", "11 2026");
    WriteFile(tree.Own() + "/NATLIX.JNL", damaged);
    const RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, 0) << result.Output << result.Error;
    EXPECT_NE(result.Error.find("NATLIX.JNL is damaged at line 1"), std::string::npos) << result.Error;
    EXPECT_EQ(ReadFile(tree.Own() + "/NATLIX.JNL.1"), damaged);
    EXPECT_EQ(ReadFile(tree.Own() + "/NATLIX.DAT"), "12 2026");
}

}  // namespace
}  // namespace programtest
