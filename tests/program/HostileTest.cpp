// The real natalix binary against hostile input: files of the start
// directory made huge, symbolic links planted where the run creates its
// files, a DISPLAY the bulletin cannot be moved into, and damaged settings
// whose messages must name the cause without printing raw bytes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "ProgramHarness.h"

namespace programtest {
namespace {

std::string Config(const std::string& bulletin) {
    return "C:\\TRIBBS\r\nY\r\n1\r\n50\r\n" + bulletin + "\r\nY\r\n@X0B\r\n@X0E\r\n";
}

// What a run left: its exit code and its peak memory (the largest resident
// set, in KiB), read from the rusage wait4 gives for it.
struct Measured {
    int ExitCode = -1;
    long PeakKiB = 0;
};

Measured RunMeasured(const Tree& tree) {
    std::string unset = "-u TERM";
    for (char letter = 'A'; letter <= 'Z'; ++letter) unset += std::string(" -u NATALIX_DRIVE_") + letter;
    // exec all the way down: the process waited for is natalix itself.
    const std::string command = "cd " + Quote(tree.Own()) + " && exec env " + unset + " NATALIX_DRIVE_C=" +
                                Quote(tree.Root()) + " NATALIX_NOW=2026-12-22T10:30:00 " + Quote(NATALIX_BINARY) +
                                " </dev/null >/dev/null 2>&1";
    Measured measured;
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return measured;
    measured.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    measured.PeakKiB = usage.ru_maxrss;
    return measured;
}

// The file made 4 GiB long without taking the disk: its own bytes first,
// then a hole.
void MakeHuge(const std::string& path, const std::string& bytes) {
    WriteFile(path, bytes);
    ASSERT_EQ(::truncate(path.c_str(), std::int64_t{4} << 30), 0) << path;
}

struct HugeFile {
    const char* Name;
    int ExitCode;  // refused (1) or read as far as it counts (0)
};

class HugeFileTest : public ::testing::TestWithParam<HugeFile> {};

TEST_P(HugeFileTest, KeepsThePeakMemoryOfANormalRun) {
    Tree normal(50, 3);
    const Measured baseline = RunMeasured(normal);
    ASSERT_EQ(baseline.ExitCode, 0);
    ASSERT_GT(baseline.PeakKiB, 0);

    Tree tree(50, 3);
    const std::string path = tree.Own() + "/" + GetParam().Name;
    const std::string bytes = Exists(path) ? ReadFile(path) : std::string("4 2026");
    MakeHuge(path, bytes);
    const Measured huge = RunMeasured(tree);
    EXPECT_EQ(huge.ExitCode, GetParam().ExitCode);
    EXPECT_LE(huge.PeakKiB, 2 * baseline.PeakKiB)
        << GetParam().Name << " at 4 GiB: " << huge.PeakKiB << " KiB against " << baseline.PeakKiB;
}

INSTANTIATE_TEST_SUITE_P(Files, HugeFileTest,
                         ::testing::Values(HugeFile{"NATLIX.CFG", 1}, HugeFile{"NATLIX.TXT", 0},
                                           HugeFile{"NATLIX.REG", 0}, HugeFile{"NATLIX.DAT", 1}),
                         [](const ::testing::TestParamInfo<HugeFile>& info) {
                             std::string name = info.param.Name;
                             return name.substr(name.find('.') + 1);
                         });

TEST(HugeFile, IsRefusedWithItsNameAndSize) {
    Tree tree(10, 3);
    MakeHuge(tree.Own() + "/NATLIX.CFG", ReadFile(tree.Own() + "/NATLIX.CFG"));
    RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Error.find("NATLIX.CFG is 4294967296 bytes long, more than its eight settings take"),
              std::string::npos)
        << result.Error;

    Tree marked(10, 3);
    MakeHuge(marked.Own() + "/NATLIX.DAT", "11 2026");
    const auto before = Snapshot(marked.Main());
    result = marked.Run();
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Error.find("NATLIX.DAT, the month marker, is 4294967296 bytes long"), std::string::npos)
        << result.Error;
    EXPECT_TRUE(Snapshot(marked.Main()) == before) << "nothing of the BBS changed";
}

// ------------------------------------------------------------ planted links

struct PlantedLink {
    const char* Name;       // the link, in the start directory
    bool Preview;           // the run is --preview
};

struct LinkCase {
    PlantedLink Link;
    bool Dangling;  // the link points at no file; else at one outside the tree
};

class PlantedLinkTest : public ::testing::TestWithParam<LinkCase> {};

// A link where the run creates, writes or removes a file of its own stops
// it with the name, before any change.
TEST_P(PlantedLinkTest, ChangesNothingOutsideTheTree) {
    const LinkCase& c = GetParam();
    Tree tree(30, 3);
    testsupport::TempDir outside("outside");
    const std::string victim = outside.File("VICTIM");
    if (!c.Dangling) WriteFile(victim, "not the run's\n");
    const std::string link = tree.Own() + "/" + c.Link.Name;
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    const auto outsideBefore = Snapshot(outside.Path());
    const auto bbsBefore = Snapshot(tree.Main());
    const auto ownBefore = Snapshot(tree.Own());

    const RunResult result = tree.RunWithArguments(c.Link.Preview ? "--preview" : "");
    EXPECT_TRUE(Snapshot(outside.Path()) == outsideBefore) << "nothing written where the link points";
    EXPECT_EQ(Exists(victim), !c.Dangling) << "no file made at a dangling link's target";
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    // A preview shows no screen: its message is on standard error.
    const std::string said = result.Output + result.Error;
    EXPECT_NE(said.find(c.Link.Name), std::string::npos) << said;
    EXPECT_NE(said.find(link), std::string::npos) << "its host path\n" << said;
    EXPECT_NE(said.find("symbolic link"), std::string::npos) << said;
    EXPECT_TRUE(Snapshot(tree.Main()) == bbsBefore) << "refused before any change to the BBS";
    EXPECT_TRUE(Snapshot(tree.Own()) == ownBefore) << "no file of the run made, the month not used";
    struct stat status;
    EXPECT_TRUE(::lstat(link.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) << "the link stays as it was";
}

const PlantedLink PlantedLinks[] = {
    {"DECEMBER.26", false},    {"BIRTHDAY.BBS", false}, {"NATLIX.LCK", false},  {"NATLIX.DAT", false},
    {"NATLIX.DAT", true},      {"NATLIX.DAT.new", false}, {"NATLIX.JNL", false}, {"NATLIX.JNL.1", false},
    {"PREVIEW.TXT", true},     {"PREVIEW.BBS", true},
};

std::vector<LinkCase> LinkCases() {
    std::vector<LinkCase> cases;
    for (const PlantedLink& link : PlantedLinks) {
        cases.push_back({link, true});
        cases.push_back({link, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkTest, ::testing::ValuesIn(LinkCases()),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                             std::string name;
                             for (const char* p = info.param.Link.Name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name + (info.param.Link.Preview ? "Preview" : "") +
                                    (info.param.Dangling ? "Dangling" : "ToAFile");
                         });

// A link planted at the marker (or its temporary) after a run: the undo
// would remove what it points at (no marker before the run) or write the old
// marker into it. It refuses, and nothing inside or outside the tree changes.
struct UndoLinkCase {
    const char* Name;
    const char* Link;  // the name the link is planted at
    bool MarkerBefore;  // NATLIX.DAT held "11 2026" before the run
    bool Dangling;
};

class PlantedLinkBeforeAnUndo : public ::testing::TestWithParam<UndoLinkCase> {};

TEST_P(PlantedLinkBeforeAnUndo, IsRefusedAndNothingChanges) {
    const UndoLinkCase& c = GetParam();
    Tree tree(30, 3);
    if (c.MarkerBefore) WriteFile(tree.Own() + "/NATLIX.DAT", "11 2026");
    ASSERT_EQ(tree.Run().ExitCode, 0);
    testsupport::TempDir outside("outside");
    const std::string victim = outside.File("VICTIM");
    if (!c.Dangling) WriteFile(victim, "not the run's\n");
    const std::string link = tree.Own() + "/" + c.Link;
    std::remove(link.c_str());
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    const auto outsideBefore = Snapshot(outside.Path());
    const auto before = Snapshot(tree.Root());

    const RunResult undo = tree.RunWithArguments("--undo");
    EXPECT_EQ(undo.ExitCode, 1) << undo.Output << undo.Error;
    EXPECT_NE(undo.Error.find(std::string(c.Link) + " (" + link + ") is a symbolic link (to " + victim + ")"),
              std::string::npos)
        << undo.Error;
    EXPECT_NE(undo.Error.find("nothing was changed"), std::string::npos) << undo.Error;
    EXPECT_TRUE(Snapshot(outside.Path()) == outsideBefore) << "nothing removed or written where the link points";
    EXPECT_EQ(Exists(victim), !c.Dangling) << "no file made at a dangling link's target";
    std::map<std::string, std::string> after = Snapshot(tree.Root());
    after.erase(".stderr");
    EXPECT_TRUE(after == before) << "the undo changed nothing in the tree";

    // With the marker given back its own file, the undo takes the run back.
    std::remove(link.c_str());
    if (std::string(c.Link) == "NATLIX.DAT") WriteFile(link, "12 2026");
    const RunResult again = tree.RunWithArguments("--undo");
    EXPECT_EQ(again.ExitCode, 0) << again.Output << again.Error;
    EXPECT_EQ(Exists(tree.Own() + "/NATLIX.DAT"), c.MarkerBefore);
    if (c.MarkerBefore) {
        EXPECT_EQ(ReadFile(tree.Own() + "/NATLIX.DAT"), "11 2026");
    }
    EXPECT_TRUE(Snapshot(outside.Path()) == outsideBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Links, PlantedLinkBeforeAnUndo,
    ::testing::Values(UndoLinkCase{"NoMarkerBeforeLinkToAFile", "NATLIX.DAT", false, false},
                      UndoLinkCase{"NoMarkerBeforeDanglingLink", "NATLIX.DAT", false, true},
                      UndoLinkCase{"MarkerBeforeLinkToAFile", "NATLIX.DAT", true, false},
                      UndoLinkCase{"MarkerBeforeDanglingLink", "NATLIX.DAT", true, true},
                      UndoLinkCase{"LinkAtTheTemporary", "NATLIX.DAT.new", true, false}),
    [](const ::testing::TestParamInfo<UndoLinkCase>& info) { return std::string(info.param.Name); });

TEST(PlantedLink, TheCheckListsLinksThatLeaveTheTree) {
    Tree tree(5, 3);
    testsupport::TempDir outside("outside");
    WriteFile(outside.File("M0001.TXT"), "");
    const std::string out = tree.Main() + "/ELSEWHERE.TXT";
    ASSERT_EQ(::symlink(outside.File("M0001.TXT").c_str(), out.c_str()), 0);
    // Inside the tree: not listed.
    ASSERT_EQ(::symlink("../TRIBBS/TTPROT.EXE", (tree.Own() + "/TTPROT.LNK").c_str()), 0);
    RunResult result = tree.RunWithArguments("--check");
    EXPECT_NE(result.Output.find("Links that point outside the tree:\n  warning: " + out + " -> " +
                                 outside.File("M0001.TXT") + ": the run follows this link out of the tree\n"),
              std::string::npos)
        << result.Output;
    EXPECT_EQ(result.Output.find("TTPROT.LNK"), std::string::npos) << result.Output;
    // A link out of the tree is no problem: the run follows it.
    EXPECT_EQ(result.ExitCode, 0) << result.Output;

    // A link where the run creates a file is one: the run refuses it.
    ASSERT_EQ(::symlink(outside.File("M0001.TXT").c_str(), (tree.Own() + "/DECEMBER.26").c_str()), 0);
    result = tree.RunWithArguments("--check");
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    EXPECT_NE(result.Error.find("DECEMBER.26 (" + tree.Own() + "/DECEMBER.26) is a symbolic link"), std::string::npos)
        << result.Error;
    EXPECT_EQ(tree.Run().ExitCode, 1) << "the run agrees";
}

// ------------------------------------------------------------ the move

TEST(FailedMove, EndsTheRunWithOneAfterEverythingElseAndAResumeMovesIt) {
    Tree tree(40, 3);
    const std::string display = tree.Main() + "/DISPLAY";
    // DISPLAY read-only; root writes there all the same, so for root there
    // is no DISPLAY (a directory where the bulletin would go is refused
    // before the run starts: it is no bulletin).
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::rmdir(display.c_str()), 0);
    } else {
        ASSERT_EQ(::chmod(display.c_str(), 0555), 0);
    }
    const RunResult result = tree.Run();
    if (root) {
        ASSERT_EQ(::mkdir(display.c_str(), 0755), 0);
    } else {
        ::chmod(display.c_str(), 0755);
    }
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    EXPECT_NE(result.Error.find(root ? "Unable to move BIRTHDAY.BBS: C:\\TRIBBS\\DISPLAY does not exist"
                                     : "Unable to move BIRTHDAY.BBS: Permission denied"),
              std::string::npos)
        << result.Error;
    // Everything else was done: the report, the bulletin (left here), the
    // marker, the exit screen.
    EXPECT_TRUE(Exists(tree.Own() + "/DECEMBER.26"));
    EXPECT_TRUE(Exists(tree.Own() + "/BIRTHDAY.BBS"));
    EXPECT_FALSE(Exists(display + "/BIRTHDAY.BBS"));
    EXPECT_EQ(ReadFile(tree.Own() + "/NATLIX.DAT"), "12 2026");
    EXPECT_NE(result.Output.find("Now Returning To"), std::string::npos);
    const std::string bulletin = ReadFile(tree.Own() + "/BIRTHDAY.BBS");

    const RunResult resumed = tree.RunWithArguments("--resume");
    EXPECT_EQ(resumed.ExitCode, 0) << resumed.Output << resumed.Error;
    EXPECT_EQ(ReadFile(display + "/BIRTHDAY.BBS").size(), bulletin.size()) << "the same rows, moved";
    EXPECT_FALSE(Exists(tree.Own() + "/BIRTHDAY.BBS"));
}

// ------------------------------------------------------------ messages

struct BadSetting {
    const char* Name;
    std::string Configuration;
    std::string Message;  // what standard error says
};

class BadSettingTest : public ::testing::TestWithParam<BadSetting> {};

TEST_P(BadSettingTest, SaysTheCauseAndNoRawByte) {
    const BadSetting& c = GetParam();
    Tree tree(10, 3);
    WriteFile(tree.Own() + "/NATLIX.CFG", c.Configuration);
    const auto before = Snapshot(tree.Main());
    const RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Error.find(c.Message), std::string::npos) << result.Error;
    for (const std::string* text : {&result.Error, &result.Output}) {
        for (const char byte : *text) {
            const unsigned char u = static_cast<unsigned char>(byte);
            EXPECT_TRUE(u == '\n' || (u >= 0x20 && u < 0x7F) || u >= 0x80) << "raw byte " << int(u) << " in\n"
                                                                            << *text;
        }
    }
    EXPECT_TRUE(Snapshot(tree.Main()) == before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSettingTest,
    ::testing::Values(
        BadSetting{"Empty", "", "NATLIX.CFG names no bulletin: line 5 holds no file name"},
        BadSetting{"FourLines", "C:\\TRIBBS\r\nY\r\n1\r\n50\r\n", "NATLIX.CFG names no bulletin"},
        BadSetting{"NulColon", Config("NUL:"), "The bulletin name on line 5 of NATLIX.CFG, NUL:, is a DOS device"},
        BadSetting{"EscapesInADevice", Config("\x1b[2J\\COM1:"),
                   "The bulletin name on line 5 of NATLIX.CFG, \\x1B[2J\\COM1:, is a DOS device"},
        BadSetting{"EscapesInAMissingDirectory", Config("\x1b]0;x\x07\\B.BBS"),
                   "Unable to create: \\x1B]0;x\\x07\\B.BBS: its directory cannot be found"},
        BadSetting{"EscapesInTheMainDirectory", "C:\\\x1b[2J\r\nY\r\n1\r\n50\r\nB.BBS\r\nY\r\n@X0B\r\n@X0E\r\n",
                   "cannot find the main directory C:\\\\x1B[2J (line 1 of NATLIX.CFG)"}),
    [](const ::testing::TestParamInfo<BadSetting>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace programtest
