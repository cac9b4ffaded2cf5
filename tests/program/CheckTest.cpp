// natalix --check, the real binary in trees made by natalix-mkbbs: what it
// lists, that it says why a run would not start, that it agrees with the
// run itself, and that it writes nothing at all.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ProgramHarness.h"
#include "support/LockHolder.h"

namespace programtest {
namespace {

namespace fs = std::filesystem;

// Runs natalix --check on temporary trees and compares its exit code, its two output streams and
// the tree before and after. The usual path is to build a Tree, change or break something in it,
// take a Snapshot, call Check and compare again. Several tests then start the real program on the
// same tree, since the check is only right if the run agrees with it. Problems give exit code 1
// and appear on both streams; warnings appear on the output and leave the code at 0. The fixed
// time below makes December 2026 the current month, which the expected texts rely on.
constexpr const char* Now = "2026-12-22T10:30:00";

// natalix --check in the program's own directory, drive C: the tree's root
// and no other drive mapped, as Tree::Run starts a run.
RunResult Check(const Tree& tree, const std::string& environment = std::string()) {
    return tree.RunAfter("true", environment, Now, "--check");
}

// The qualified name is needed: a plain Snapshot would find this function itself, which hides the
// one that takes a path.
std::map<std::string, std::string> Snapshot(const Tree& tree) { return programtest::Snapshot(tree.Root()); }

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Writes the eight settings in file order with DOS line ends; the two flags and the two colours
// are fixed. With main directory C:\TRIBBS, conference 1 and the defaults the text is 50 bytes
// long, which is where the 70050 of the HugeConfiguration case comes from.
std::string Config(const std::string& main, const std::string& conference, const std::string& level = "50",
                   const std::string& bulletin = "BIRTHDAY.BBS") {
    return main + "\r\nY\r\n" + conference + "\r\n" + level + "\r\n" + bulletin + "\r\nY\r\n@X0B\r\n@X0E\r\n";
}

// Started where there is no NATLIX.CFG (a shared /tmp, say), the check
// looks at no tree: a link below the directory is not even found.
TEST(Check, OutsideATreeWalksNothing) {
    testsupport::TempDir bare("bare");
    fs::create_directories(bare.Path() + "/NATALIX/other/deep");
    fs::create_symlink("/etc", bare.Path() + "/NATALIX/other/deep/out");
    const RunResult check = RunAt(bare.Path(), "true", std::string(), Now, "--check");
    EXPECT_EQ(check.ExitCode, 1) << check.Output;
    EXPECT_TRUE(Holds(check.Output, "Settings: no NATLIX.CFG")) << check.Output;
    EXPECT_TRUE(Holds(check.Output, "Links that point outside the tree: none looked for, as no NATLIX.CFG names a "
                                    "BBS tree"))
        << check.Output;
    EXPECT_FALSE(Holds(check.Output, "/deep/out")) << check.Output;
    const std::string here = bare.Path() + "/NATALIX";
    EXPECT_TRUE(Holds(check.Output, "cannot find NATLIX.CFG in C:\\NATALIX (" + here + ")\n"))
        << "each path once\n" << check.Output;
}

TEST(Check, AGoodTreeWouldRunAndNothingIsWritten) {
    Tree tree(20, 3);
    // Has to be taken before the check starts, as it is the only record of the untouched tree.
    const auto before = Snapshot(tree);
    const RunResult result = Check(tree);
    EXPECT_EQ(result.ExitCode, 0) << result.Output << result.Error;
    EXPECT_EQ(result.Error, "");
    const std::string& out = result.Output;
    // Every item is a std::string because some are put together from the tree's host paths and a
    // braced list needs a single type. The line feed at the end of each item pins the end of the
    // line, so extra words after "found" would fail.
    for (const std::string& line : {
             std::string("  line 1  main directory        C:\\TRIBBS\n"),
             std::string("  line 2  header flag           Y: header flag bit 2 set on every greeting\n"),
             std::string("  line 3  conference            1\n"),
             std::string("  line 4  upgrade level         50: users below it are chosen\n"),
             std::string("  line 5  bulletin              BIRTHDAY.BBS\n"),
             std::string("  line 6  move flag             Y: the bulletin is moved into DISPLAY\n"),
             std::string("  line 7  colour of odd rows    @X0B\n"),
             std::string("  line 8  colour of even rows   @X0E\n"),
             "  C: NATALIX_DRIVE_C=" + tree.Root() + "\n",
             "Main directory (line 1): C:\\TRIBBS = " + tree.Main() + "\n",
             std::string("  TTPROT.EXE         found\n"),
             std::string("  DISPLAY            found\n"),
             std::string("  SYSDAT2.DAT        found, readable, writable\n"),
             "Data directory (SYSDAT2.DAT): C:\\TRIBBS\\ = " + tree.Main() + "\n",
             std::string("  byte-range locks work there\n"),
             std::string("  SYSDAT1.DAT        found, readable, writable\n"),
             std::string("  MWORK\\MCONF.DAT    found, readable, writable, 3 conferences\n"),
             std::string("  MWORK\\FAREA.DAT    found, readable, writable\n"),
             std::string("  MWORK\\USERS.DAT    found, readable, writable\n"),
             std::string("  MWORK\\USERS.SPM    found, readable, writable\n"),
             std::string("  MWORK\\USERS.SPF    found, readable, writable\n"),
             std::string("  MWORK\\USERS.IDX    found, readable, writable\n"),
             std::string("  MWORK\\ALIAS.IDX    found, readable, writable\n"),
             std::string("  conference 1 (the BBS has 1 to 3)\n"),
             std::string("  MWORK\\M0001.HDR    missing: the run creates it\n"),
             std::string("  MWORK\\M0001.TXT    missing: the run creates it\n"),
             std::string("Month: 12/2026 (today 12/22/26)\n"),
             std::string("  this month would run\n"),
             std::string("Run lock: no NATLIX.LCK yet, so no run is working\n"),
             std::string("Other processes with the BBS's files open: none\n"),
         }) {
        // EXPECT, not ASSERT, so one failure reports all the missing lines at once.
        EXPECT_TRUE(Holds(out, line)) << "missing: " << line << "in:\n" << out;
    }
    EXPECT_TRUE(out.ends_with("A run would start.\n")) << out;
    // Looked for separately because a warning would change neither the exit code nor the closing
    // line.
    EXPECT_FALSE(Holds(out, "warning")) << out;

    // Compared with == inside EXPECT_TRUE so that a difference does not print the contents of
    // every file in the tree. Names are the map's keys, so an added or removed file counts as a
    // difference too.
    EXPECT_TRUE(Snapshot(tree) == before) << "every file byte-identical, none created";
    EXPECT_FALSE(Exists(tree.Own() + "/NATLIX.LCK"));
    // The run agrees: it starts, and the month it made shows in a new check.
    ASSERT_EQ(tree.Run().ExitCode, 0);
    // A second snapshot is needed, as the run itself has changed the tree.
    const auto posted = Snapshot(tree);
    const RunResult again = Check(tree);
    // The same tree is now refused, because its month has been processed by the run just made.
    EXPECT_EQ(again.ExitCode, 1);
    EXPECT_TRUE(Holds(again.Output, "  MWORK\\M0001.HDR    found, readable, writable\n")) << again.Output;
    // The run leaves its lock file behind, so a free lock is now reported differently from a
    // missing one.
    EXPECT_TRUE(Holds(again.Output, "Run lock: NATLIX.LCK is free, no run is working\n")) << again.Output;
    EXPECT_TRUE(Snapshot(tree) == posted) << "after a run too";
}

// One way to spoil a good tree, and what the check must then say. Break changes files on the disk,
// so a const Tree is enough for it, and it is a plain function pointer that takes lambdas without
// captures.
struct Broken {
    const char* Name;
    void (*Break)(const Tree&);
    const char* Why;  // the start of the line on standard error, after "natalix: "
    // False stands for a run that must exit with a code other than 0, which is what each entry of
    // BrokenTrees expects.
    bool RunStarts;   // the run itself would start all the same (with the wrong settings)
};
// A failure names the case, not its bytes.
void PrintTo(const Broken& c, std::ostream* os) { *os << c.Name; }

class BrokenTree : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenTree, SaysWhyARunWouldNotStartAndWritesNothing) {
    const Broken& c = GetParam();
    Tree tree(10, 3);
    // The damage is done before the snapshot, so the comparison covers only what the check itself
    // does.
    c.Break(tree);
    const auto before = Snapshot(tree);
    const RunResult result = Check(tree);
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    // The reason begins a line of each stream (a host path may follow).
    EXPECT_TRUE(("\n" + result.Error).find(std::string("\nnatalix: ") + c.Why) != std::string::npos) << result.Error;
    // The leading line feed ties the reason to the start of an indented line; the end is left open
    // because a host path may follow.
    EXPECT_TRUE(Holds(result.Output, std::string("\n  problem: ") + c.Why)) << result.Output;
    // Each problem is one line on standard error, and the same on the output.
    std::istringstream lines(result.Error);
    // Counts the lines on standard error, which the closing line of the output has to match, with
    // "problem" for one and "problems" for more.
    int problems = 0;
    for (std::string line; std::getline(lines, line); ++problems) {
        EXPECT_TRUE(line.starts_with("natalix: ")) << line;
        // 9 is the length of "natalix: ", so the rest of the line is the bare message, and here it
        // must match to its end.
        EXPECT_TRUE(Holds(result.Output, "  problem: " + line.substr(9) + "\n")) << line;
    }
    EXPECT_TRUE(result.Output.ends_with("A run would not start: " + std::to_string(problems) +
                                        (problems == 1 ? " problem.\n" : " problems.\n")))
        << result.Output;
    // Compared before the real run below, because a run that did start would write to the tree.
    EXPECT_TRUE(Snapshot(tree) == before) << "every file byte-identical, none created";

    // The run itself agrees.
    EXPECT_EQ(tree.Run().ExitCode == 0, c.RunStarts);
}

const Broken BrokenTrees[] = {
    {"MissingIndex", [](const Tree& t) { std::remove((t.Mwork() + "/USERS.IDX").c_str()); },
     "Unable to open: C:\\TRIBBS\\MWORK\\USERS.IDX", false},
    {"UnmappedDrive", [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("D:\\TRIBBS", "1")); },
     "the main directory D:\\TRIBBS (line 1 of NATLIX.CFG) is on drive D:, which has no mapping: set NATALIX_DRIVE_D to the host "
     "directory that is drive D:",
     false},
    {"MonthProcessed", [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.DAT", "12 2026"); },
     "the month 12/2026 is processed already: NATLIX.DAT", false},
    // This month's journal with a bit flipped in its first entry: no run
    // goes on with it.
    {"DamagedJournal",
     [](const Tree& t) {
         WriteFile(t.Own() + "/NATLIX.DAT", "12 2026");
         WriteFile(t.Own() + "/NATLIX.JNL", "NATALIX-JOURNAL 2\nRUN-START seq=1 month=12 year=2026 crc=00000000\n");
     },
     "NATLIX.JNL is damaged at line 1 (its checksum does not match), and a damaged journal is never acted on: "
     "restore the journal from a copy, or see what the files show with natalix --check",
     false},
    {"DosMarkerOfThisMonth", [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.DAT", "12"); },
     "the month 12/2026 is processed already: NATLIX.DAT", false},
    {"ConferenceOutOfRange", [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "4")); },
     "invalid conference number 4 on line 3 of NATLIX.CFG: the BBS has conferences 1 to 3", false},
    {"NoGreeting", [](const Tree& t) { std::remove((t.Own() + "/NATLIX.TXT").c_str()); },
     "cannot find NATLIX.TXT, the greeting, in C:\\NATALIX", false},
    {"NoConfiguration", [](const Tree& t) { std::remove((t.Own() + "/NATLIX.CFG").c_str()); },
     "cannot find NATLIX.CFG in C:\\NATALIX", false},
    {"NoTtprot", [](const Tree& t) { std::remove((t.Main() + "/TTPROT.EXE").c_str()); },
     "no TTPROT.EXE in the main directory C:\\TRIBBS", false},
    {"BulletinIsOwnFile",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "1", "50", "NATLIX.TXT")); },
     "The bulletin name on line 5 of NATLIX.CFG, NATLIX.TXT, is Natalix's own NATLIX.TXT", false},
    {"WrongDataPath",
     [](const Tree& t) {
         std::string sysdat2 = ReadFile(t.Main() + "/SYSDAT2.DAT");
         sysdat2.replace(0, 12, std::string("C:\\NOWHERE\\") + '\0');
         WriteFile(t.Main() + "/SYSDAT2.DAT", sysdat2);
     },
     "Unable to open: C:\\NOWHERE\\SYSDAT1.DAT", false},
    {"EmptySysdat1", [](const Tree& t) { WriteFile(t.Main() + "/SYSDAT1.DAT", ""); },
     "Possibly Corrupted Data File: C:\\TRIBBS\\SYSDAT1.DAT", false},
    // Damaged, not blamed on the conference number of NATLIX.CFG.
    {"TruncatedMconf", [](const Tree& t) { WriteFile(t.Mwork() + "/MCONF.DAT", std::string(100, 'x')); },
     "Possibly Corrupted Data File: C:\\TRIBBS\\MWORK\\MCONF.DAT holds no conference record", false},
    {"BulletinIsADevice",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "1", "50", "NUL:")); },
     "The bulletin name on line 5 of NATLIX.CFG, NUL:, is a DOS device", false},
    {"HugeMarker",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.DAT", "11 2026" + std::string(100, ' ')); },
     "NATLIX.DAT, the month marker, is 107 bytes long, more than a marker holds (64 at most): it is damaged", false},
    // Refused unread, whatever its first lines hold.
    {"HugeConfiguration",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "1") + std::string(70000, ' ')); },
     "NATLIX.CFG is 70050 bytes long, more than its eight settings take (65536 at most): it is not read", false},
    // The run creates the report and writes through no link, dangling or not.
    {"LinkAtTheReport",
     [](const Tree& t) { fs::create_symlink(t.Root() + "/../NOWHERE/DECEMBER.26", t.Own() + "/DECEMBER.26"); },
     "DECEMBER.26 (", false},
    // A bulletin in a directory that is not there: the run refuses it
    // ("Unable to create: ..."), so the check must not say a run would start.
    {"BulletinDirectoryMissing",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "1", "50", "C:\\NOPE\\X.BBS")); },
     "Unable to create: C:\\NOPE\\X.BBS: its directory cannot be found", false},
    {"LinkAtTheLock",
     [](const Tree& t) { fs::create_symlink(t.Root() + "/../NOWHERE/NATLIX.LCK", t.Own() + "/NATLIX.LCK"); },
     "Unable to create NATLIX.LCK: it is a symbolic link (", false},
};

// The case's Name becomes the last part of the test's name. googletest accepts only letters,
// digits and underscores there and wants each name once, so a new entry needs a Name of that form.
INSTANTIATE_TEST_SUITE_P(Check, BrokenTree, ::testing::ValuesIn(BrokenTrees),
                         [](const ::testing::TestParamInfo<Broken>& info) { return std::string(info.param.Name); });

// The check given the journal of the run it stands for (--journal MY.JNL)
// says what that run says: a bulletin named MY.JNL is the run's own journal
// and the run refuses it, so the check must not answer that a run would
// start (it may refuse --journal as a usage error instead, exit 2).
TEST(Check, WithAJournalOfItsOwnJudgesTheBulletinAsTheRunDoes) {
    Tree tree(10, 3);
    WriteFile(tree.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "1", "50", "MY.JNL"));
    const auto before = Snapshot(tree);
    const RunResult check = tree.RunWithArguments("--check --journal MY.JNL");
    EXPECT_NE(check.ExitCode, 0) << check.Output << check.Error;
    EXPECT_FALSE(check.Output.ends_with("A run would start.\n")) << check.Output;
    EXPECT_TRUE(Snapshot(tree) == before) << "the check writes nothing";
    const RunResult run = tree.RunWithArguments("--journal MY.JNL");
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Error.find("is Natalix's own MY.JNL"), std::string::npos) << run.Error;
}

TEST(Check, TheSettingsAreListedWhereTheRunReadsThem) {
    Tree tree(10, 3);
    WriteFile(tree.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "one"));
    const RunResult result = Check(tree);
    // A line 3 that is no number moves every setting after it: the run would
    // upgrade to level 0 under the bulletin "one", so it is an error.
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    EXPECT_TRUE(Holds(result.Output, "  problem: line 3 of NATLIX.CFG (the conference) holds \"one\" where a number "
                                     "is expected, so the settings after it would be read from the wrong lines\n"))
        << result.Output;
    for (const char* line : {"  line 3  conference            1 (not read: it keeps its default)\n",
                             "  line 4  upgrade level         0: users below it are chosen (not read: it keeps its "
                             "default)\n",
                             "  line 5  bulletin              one (read from line 3)\n",
                             "  line 8  colour of even rows   BIRTHDAY.BBS (read from line 5)\n",
                             "  warning: line 8 (the colour of even rows), \"BIRTHDAY.BBS\", is no colour code"}) {
        EXPECT_TRUE(Holds(result.Output, line)) << line << "in:\n" << result.Output;
    }
}

// A file the DOS reading takes off its lines while every number reads (an
// empty line 2 takes the 1 of line 3's 12): the run goes on with that
// reading, and the check warns with it.
TEST(Check, AShiftWhereEveryNumberReadsIsAWarning) {
    Tree tree(10, 3);
    WriteFile(tree.Own() + "/NATLIX.CFG", "C:\\TRIBBS\r\n\r\n12\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n");
    const RunResult result = Check(tree);
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    EXPECT_TRUE(Holds(result.Output, "  warning: NATLIX.CFG: line 2 (the header flag) is empty, so the settings after "
                                     "it are not read from their own lines; the run reads main directory "
                                     "\"C:\\TRIBBS\", conference 2, upgrade level 50, bulletin \"BIRTHDAY.BBS\"\n"))
        << result.Output;
    EXPECT_FALSE(Holds(result.Output, "problem:")) << result.Output;
}

TEST(Check, AColourThatIsNoCodeIsAWarningOnly) {
    Tree tree(10, 3);
    WriteFile(tree.Own() + "/NATLIX.CFG", "C:\\TRIBBS\r\nY\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nY\r\ncyan\r\n@X0E\r\n");
    const RunResult result = Check(tree);
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    EXPECT_TRUE(Holds(result.Output, "  warning: line 7 (the colour of odd rows), \"cyan\", is no colour code"))
        << result.Output;
    // Standard error is kept for problems that stop a run; a warning must not show up there.
    EXPECT_EQ(result.Error, "");
}

TEST(Check, AnotherRunHoldingTheLockIsSeenWithoutTakingIt) {
    Tree tree(10, 3);
    const std::string lock = tree.Own() + "/NATLIX.LCK";
    // The file must exist before the holder can lock it. It is left empty so that the last line of
    // the test can tell whether anything was written into it.
    WriteFile(lock, "");
    testsupport::LockHolder other(testsupport::LockHolder::Kind::OtherProcess, lock, 0, 1);
    // If the lock was not obtained, the checks below would say nothing, so the test stops here.
    ASSERT_TRUE(other.Held());
    const RunResult held = Check(tree);
    EXPECT_EQ(held.ExitCode, 1);
    // Only the start of the message is compared.
    EXPECT_TRUE(Holds(held.Error, "natalix: another Natalix run is working in this directory")) << held.Error;
    other.Release();
    // The same tree passes once the lock is released, so the refusal came from the holder alone
    // and the first check left nothing behind that blocks a run.
    EXPECT_EQ(Check(tree).ExitCode, 0) << "free again";
    // A check must not put anything into the lock file, neither while it was held nor after.
    EXPECT_EQ(ReadFile(lock), "");
}

// A node that holds a BBS file open is listed by pid and name; a lock it
// holds on a record does not keep a run from starting.
TEST(Check, OtherProcessesHoldingTheBbsFilesAreListed) {
    Tree tree(10, 3);
    // The lock lies on a data file of the BBS and not on NATLIX.LCK, which is what separates this
    // case from the previous test.
    testsupport::LockHolder node(testsupport::LockHolder::Kind::OtherProcess, tree.Mwork() + "/USERS.DAT", 0, 1);
    ASSERT_TRUE(node.Held());
    const RunResult result = Check(tree);
    // An open file, even with a lock in it, is reported but is no problem.
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    std::istringstream lines(result.Output);
    // Stays empty if no line fits, and the last check then fails and prints the whole output.
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        // The process name stands between the pid and the path, so the line is picked by its two
        // ends and the name is checked afterwards.
        if (line.starts_with("  pid ") && line.ends_with(": " + tree.Mwork() + "/USERS.DAT")) found = line;
    }
    // The holder is a fork of this test program.
    EXPECT_TRUE(Holds(found, " test_program: ")) << result.Output;
}

}  // namespace
}  // namespace programtest
