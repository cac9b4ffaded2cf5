// The one setup of the run and of --check, the real binary in broken trees:
// what the check calls a problem stops the run before any change, what the
// run accepts the check calls at most a warning, and a run that ends in its
// setup leaves the tree as it was, byte for byte, with no file made.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ProgramHarness.h"
#include "support/LockHolder.h"

namespace programtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* Now = "2026-12-22T10:30:00";

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Config(const std::string& main, const std::string& conference = "1", const std::string& level = "50",
                   const std::string& bulletin = "BIRTHDAY.BBS") {
    return main + "\r\nY\r\n" + conference + "\r\n" + level + "\r\n" + bulletin + "\r\nY\r\n@X0B\r\n@X0E\r\n";
}

void Remove(const std::string& path) { fs::remove_all(path); }

// A file replaced by a directory of its name: there, but no file to read.
void MakeDirectory(const std::string& path) {
    fs::remove_all(path);
    fs::create_directory(path);
}

void SetDataPath(const Tree& t, const std::string& path) {
    std::string sysdat2 = ReadFile(t.Main() + "/SYSDAT2.DAT");
    sysdat2.replace(0, path.size() + 1, path + '\0');
    WriteFile(t.Main() + "/SYSDAT2.DAT", sysdat2);
}

// What a broken tree needs kept alive while both run (another run's lock).
using KeepAlive = std::shared_ptr<void>;

struct SetupCase {
    const char* Name;
    std::function<KeepAlive(const Tree&)> Break;
    int RunExit;      // 0: both go on (at most warnings)
    const char* Said;  // a part of the check's problem (or warning) line
    // The run gets past its setup all the same, does its work and then ends
    // with RunExit: the check's warning said so.
    bool PastSetup = false;
};

// The case by its name in gtest's lines, not as bytes.
void PrintTo(const SetupCase& c, std::ostream* out) { *out << c.Name; }

KeepAlive Nothing() { return nullptr; }

const SetupCase SetupCases[] = {
    // Errors: the check says "problem", the run stops in its setup.
    {"NoConfiguration", [](const Tree& t) { Remove(t.Own() + "/NATLIX.CFG"); return Nothing(); }, 1,
     "problem: cannot find NATLIX.CFG in C:\\NATALIX"},
    {"ConfigurationIsNoFile", [](const Tree& t) { MakeDirectory(t.Own() + "/NATLIX.CFG"); return Nothing(); }, 1,
     "problem: cannot read NATLIX.CFG"},
    {"NoGreeting", [](const Tree& t) { Remove(t.Own() + "/NATLIX.TXT"); return Nothing(); }, 1,
     "problem: cannot find NATLIX.TXT, the greeting"},
    {"GreetingIsNoFile", [](const Tree& t) { MakeDirectory(t.Own() + "/NATLIX.TXT"); return Nothing(); }, 1,
     "problem: cannot read NATLIX.TXT"},
    {"MonthProcessed", [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.DAT", "12 2026"); return Nothing(); }, 1,
     "problem: the month 12/2026 is processed already"},
    {"DosMarkerOfThisMonth", [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.DAT", "12"); return Nothing(); }, 1,
     "problem: the month 12/2026 is processed already"},
    {"MarkerIsNoFile", [](const Tree& t) { MakeDirectory(t.Own() + "/NATLIX.DAT"); return Nothing(); }, 1,
     "problem: cannot read NATLIX.DAT, the month marker"},
    // Never opened: a read of a FIFO would wait for ever.
    {"MarkerIsAFifo",
     [](const Tree& t) {
         EXPECT_EQ(::mkfifo((t.Own() + "/NATLIX.DAT").c_str(), 0600), 0);
         return Nothing();
     },
     1, "problem: cannot read NATLIX.DAT, the month marker: NATLIX.DAT ("},
    {"AnotherRunWorking",
     [](const Tree& t) -> KeepAlive {
         WriteFile(t.Own() + "/NATLIX.LCK", "");
         return std::make_shared<testsupport::LockHolder>(testsupport::LockHolder::Kind::OtherProcess,
                                                          t.Own() + "/NATLIX.LCK", 0, 1);
     },
     75, "problem: another Natalix run is working in this directory"},
    {"UnmappedDrive", [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("D:\\TRIBBS")); return Nothing(); },
     1, "problem: the main directory D:\\TRIBBS (line 1 of NATLIX.CFG) is on drive D:, which has no mapping"},
    {"WrongMainDirectory",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\NOWHERE")); return Nothing(); }, 1,
     "problem: cannot find the main directory C:\\NOWHERE (line 1 of NATLIX.CFG)"},
    {"NoTtprot", [](const Tree& t) { Remove(t.Main() + "/TTPROT.EXE"); return Nothing(); }, 1,
     "problem: no TTPROT.EXE in the main directory C:\\TRIBBS"},
    {"BulletinIsOwnFile",
     [](const Tree& t) {
         WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "1", "50", "NATLIX.TXT"));
         return Nothing();
     },
     1, "problem: The bulletin name on line 5 of NATLIX.CFG, NATLIX.TXT, is Natalix's own NATLIX.TXT"},
    {"BulletinIsADevice",
     [](const Tree& t) {
         WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "1", "50", "NUL.BBS"));
         return Nothing();
     },
     1, "problem: The bulletin name on line 5 of NATLIX.CFG, NUL.BBS, is a DOS device"},
    {"WrongDataPath", [](const Tree& t) { SetDataPath(t, "C:\\NOWHERE\\"); return Nothing(); }, 1,
     "problem: Unable to open: C:\\NOWHERE\\SYSDAT1.DAT"},
    {"DataPathOnUnmappedDrive", [](const Tree& t) { SetDataPath(t, "E:\\TRIBBS\\"); return Nothing(); }, 1,
     "problem: the data directory of SYSDAT2.DAT E:\\TRIBBS\\ is on drive E:, which has no mapping"},
    // An empty DataPath names the drive's root, as the path join makes it:
    // the files are looked for there, and the message names them so.
    {"EmptyDataPath", [](const Tree& t) { SetDataPath(t, ""); return Nothing(); }, 1,
     "problem: Unable to open: \\SYSDAT1.DAT ("},
    {"NoSysdat2", [](const Tree& t) { Remove(t.Main() + "/SYSDAT2.DAT"); return Nothing(); }, 1,
     "problem: Unable to open: C:\\TRIBBS\\SYSDAT2.DAT"},
    {"EmptySysdat2", [](const Tree& t) { WriteFile(t.Main() + "/SYSDAT2.DAT", ""); return Nothing(); }, 1,
     "problem: Possibly Corrupted Data File: C:\\TRIBBS\\SYSDAT2.DAT"},
    {"EmptySysdat1", [](const Tree& t) { WriteFile(t.Main() + "/SYSDAT1.DAT", ""); return Nothing(); }, 1,
     "problem: Possibly Corrupted Data File: C:\\TRIBBS\\SYSDAT1.DAT"},
    {"NoMconf", [](const Tree& t) { Remove(t.Mwork() + "/MCONF.DAT"); return Nothing(); }, 1,
     "problem: Unable to open: C:\\TRIBBS\\MWORK\\MCONF.DAT"},
    {"NoFarea", [](const Tree& t) { Remove(t.Mwork() + "/FAREA.DAT"); return Nothing(); }, 1,
     "problem: Unable to open: C:\\TRIBBS\\MWORK\\FAREA.DAT"},
    {"NoUsers", [](const Tree& t) { Remove(t.Mwork() + "/USERS.DAT"); return Nothing(); }, 1,
     "problem: Unable to open: C:\\TRIBBS\\MWORK\\USERS.DAT"},
    {"NoUsersIndex", [](const Tree& t) { Remove(t.Mwork() + "/USERS.IDX"); return Nothing(); }, 1,
     "problem: Unable to open: C:\\TRIBBS\\MWORK\\USERS.IDX"},
    {"NoAliasIndex", [](const Tree& t) { Remove(t.Mwork() + "/ALIAS.IDX"); return Nothing(); }, 1,
     "problem: Unable to open: C:\\TRIBBS\\MWORK\\ALIAS.IDX"},
    {"UsersIsNoFile", [](const Tree& t) { MakeDirectory(t.Mwork() + "/USERS.DAT"); return Nothing(); }, 1,
     "problem: Unable to open: C:\\TRIBBS\\MWORK\\USERS.DAT"},
    {"ConferenceZero",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "0")); return Nothing(); }, 1,
     "problem: invalid conference number 0 on line 3 of NATLIX.CFG: the BBS has conferences 1 to 3"},
    {"ConferenceTooHigh",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "4")); return Nothing(); }, 1,
     "problem: invalid conference number 4 on line 3 of NATLIX.CFG"},
    {"HugeConfiguration",
     [](const Tree& t) {
         WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS") + std::string(70000, ' '));
         return Nothing();
     },
     1, "problem: NATLIX.CFG is 70050 bytes long, more than its eight settings take (65536 at most): it is not read"},
    {"HugeMarker",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.DAT", "11 2026" + std::string(100, ' ')); return Nothing(); },
     1, "problem: NATLIX.DAT, the month marker, is 107 bytes long, more than a marker holds (64 at most): it is damaged"},
    // A link where the run creates its report, to a file outside the tree:
    // that file is in the snapshot, so a write through the link shows.
    {"LinkAtTheReport",
     [](const Tree& t) -> KeepAlive {
         auto outside = std::make_shared<testsupport::TempDir>("outside");
         WriteFile(outside->File("VICTIM"), "not the run's\n");
         fs::create_symlink(outside->File("VICTIM"), t.Own() + "/DECEMBER.26");
         return outside;
     },
     1, "problem: DECEMBER.26 ("},
    {"LinkAtTheLock",
     [](const Tree& t) {
         fs::create_symlink(t.Root() + "/../NOWHERE/NATLIX.LCK", t.Own() + "/NATLIX.LCK");
         return Nothing();
     },
     1, "problem: Unable to create NATLIX.LCK: it is a symbolic link ("},
    {"TruncatedMconf", [](const Tree& t) { WriteFile(t.Mwork() + "/MCONF.DAT", std::string(100, 'x')); return Nothing(); },
     1, "problem: Possibly Corrupted Data File: C:\\TRIBBS\\MWORK\\MCONF.DAT holds no conference record"},
    {"ConferenceHeadersAreNoFile",
     [](const Tree& t) { MakeDirectory(t.Mwork() + "/M0001.HDR"); return Nothing(); }, 1,
     "problem: Unable to open: C:\\TRIBBS\\MWORK\\M0001.HDR"},
    // A number that does not read moves the settings after it: the month is
    // not used, nothing is made.
    {"ConferenceNotANumber",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "abc")); return Nothing(); }, 1,
     "problem: line 3 of NATLIX.CFG (the conference) holds \"abc\" where a number is expected, so the settings "
     "after it would be read from the wrong lines"},
    {"LevelNotANumber",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "1", "high")); return Nothing(); },
     1, "problem: line 4 of NATLIX.CFG (the upgrade level) holds \"high\" where a number is expected"},
    {"LevelWithATail",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "1", "5O")); return Nothing(); },
     1, "problem: line 4 of NATLIX.CFG (the upgrade level) holds \"5\" and then \"O\" where only a number is expected"},
    {"EmptyConferenceLine",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS", "")); return Nothing(); }, 1,
     "problem: NATLIX.CFG: line 3 (the conference) is empty, so the settings after it are not read from their own "
     "lines; the upgrade level (line 4) would be read from \"BIRTHDAY.BBS\" on line 5, where a number is expected"},
    // Warnings: the BBS's reading accepts it, the run goes on with it.
    {"EmptyFlagLineBeforeTwelve",
     [](const Tree& t) {
         WriteFile(t.Own() + "/NATLIX.CFG", "C:\\TRIBBS\r\n\r\n12\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n");
         return Nothing();
     },
     0, "warning: NATLIX.CFG: line 2 (the header flag) is empty, so the settings after it are not read"},
    {"ColourIsNoCode",
     [](const Tree& t) {
         WriteFile(t.Own() + "/NATLIX.CFG", "C:\\TRIBBS\r\nY\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nY\r\ncyan\r\n@X0E\r\n");
         return Nothing();
     },
     0, "warning: line 7 (the colour of odd rows), \"cyan\", is no colour code"},
    {"TextAfterTheSettings",
     [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.CFG", Config("C:\\TRIBBS") + "extra\r\n"); return Nothing(); },
     0, "warning: NATLIX.CFG: the run reads nothing from line 9 on"},
    {"EmptyGreeting", [](const Tree& t) { WriteFile(t.Own() + "/NATLIX.TXT", " \r\n\t\r\n"); return Nothing(); }, 0,
     "warning: NATLIX.TXT (" },
    // The bulletin cannot be moved: everything else is done, then exit 1.
    {"NoDisplayDirectory", [](const Tree& t) { Remove(t.Main() + "/DISPLAY"); return Nothing(); }, 1,
     "warning: no DISPLAY directory in C:\\TRIBBS: the bulletin would stay in the start directory and the run end "
     "with 1",
     true},
    {"NoUsersSpf", [](const Tree& t) { Remove(t.Mwork() + "/USERS.SPF"); return Nothing(); }, 0,
     "MWORK\\USERS.SPF    missing (the run does without it)"},
};

// Every file of the tree but the one standard error is caught in.
std::map<std::string, std::string> Files(const Tree& tree) {
    std::map<std::string, std::string> files = Snapshot(tree.Root());
    files.erase(".stderr");
    return files;
}

std::string LastLine(const std::string& text) {
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);) last = line;
    return last;
}

class SetupAgreement : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupAgreement, TheCheckAndTheRunAgree) {
    const SetupCase& c = GetParam();
    Tree tree(10, 3);
    const KeepAlive alive = c.Break(tree);
    const auto before = Files(tree);

    const RunResult check = tree.RunAfter("true", std::string(), Now, "--check");
    EXPECT_TRUE(Holds(check.Output, std::string("  ") + c.Said)) << check.Output;
    EXPECT_TRUE(Files(tree) == before) << "the check writes nothing";

    const RunResult run = tree.Run();
    EXPECT_EQ(run.ExitCode, c.RunExit) << run.Output << run.Error;
    EXPECT_EQ(check.ExitCode == 0, c.PastSetup || run.ExitCode == 0)
        << "the check: " << check.ExitCode << "\n" << check.Output;
    if (c.RunExit == 0 || c.PastSetup) {
        EXPECT_TRUE(check.Output.ends_with("A run would start.\n")) << check.Output;
        if (std::string(c.Said).starts_with("warning: ")) {
            EXPECT_TRUE(Holds(run.Error, "natalix: " + std::string(c.Said))) << "said on the run's standard error too\n"
                                                                              << run.Error;
        }
        return;
    }
    // The run's reason is one of the check's problems, word for word (the
    // marker's own line aside, which says what was done).
    const std::string why = LastLine(run.Error);
    ASSERT_TRUE(why.starts_with("natalix: ")) << run.Error;
    if (!std::string(c.Name).ends_with("Processed") && !std::string(c.Name).ends_with("ThisMonth")) {
        EXPECT_TRUE(Holds(check.Output, "  problem: " + why.substr(9) + "\n")) << why << "\nin:\n" << check.Output;
    }
    EXPECT_TRUE(Files(tree) == before) << "a run that ends in its setup leaves the tree as it was, no file made";
}

INSTANTIATE_TEST_SUITE_P(Trees, SetupAgreement, ::testing::ValuesIn(SetupCases),
                         [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.Name); });

// A BBS whose SYSDAT2.DAT holds an empty DataPath keeps SYSDAT1.DAT and MWORK
// at the root of its drive: the run finds them there and leaves them as a
// run leaves them in C:\TRIBBS, byte for byte.
TEST(DataPath, AnEmptyOneIsTheRootOfTheDrive) {
    Tree usual(40, 3);
    Tree rooted(40, 3);
    SetDataPath(rooted, "");
    fs::rename(rooted.Main() + "/SYSDAT1.DAT", rooted.Root() + "/SYSDAT1.DAT");
    fs::rename(rooted.Mwork(), rooted.Root() + "/MWORK");

    const RunResult check = rooted.RunAfter("true", std::string(), Now, "--check");
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    EXPECT_TRUE(Holds(check.Output, "Data directory (SYSDAT2.DAT): an empty DataPath, the root of the current drive = " +
                                        rooted.Root() + "\n"))
        << check.Output;
    EXPECT_TRUE(Holds(check.Output, "  MWORK\\USERS.DAT    found, readable, writable\n")) << check.Output;

    ASSERT_EQ(usual.Run().ExitCode, 0);
    const RunResult run = rooted.Run();
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Error;
    EXPECT_TRUE(Holds(run.Output, "greetings posted in conference 1; its highest message number is now")) << run.Output;
    // The same files, where each tree keeps them; the journal names its tree.
    std::map<std::string, std::string> expected = Files(usual);
    std::map<std::string, std::string> got;
    for (auto& [name, bytes] : Files(rooted)) {
        const bool data = name == "SYSDAT1.DAT" || name.starts_with("MWORK/");
        got[data ? "TRIBBS/" + name : name] = bytes;
    }
    for (auto* files : {&expected, &got}) {
        files->erase("NATALIX/NATLIX.JNL");
        files->erase("TRIBBS/SYSDAT2.DAT");
    }
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(got.count("TRIBBS/MWORK/M0001.HDR"), 1u) << "greetings posted";

    // Taken back there too.
    const RunResult undo = rooted.RunWithArguments("--undo");
    EXPECT_EQ(undo.ExitCode, 0) << undo.Output << undo.Error;
}

}  // namespace
}  // namespace programtest

namespace programtest {
namespace {

// A stand-in for a DOSBox node: a copy of sleep(1) named dosbox, started
// with USERS.DAT as its standard input (a file held open) or in the BBS's
// main directory, and ended with the test.
class FakeDosBox {
public:
    FakeDosBox(const std::string& directory, const std::string& openFile, const std::string& workIn) {
        const std::string copy = directory + "/dosbox";
        const char* sleep = fs::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep";
        fs::copy_file(sleep, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!openFile.empty()) {
                const int fd = ::open(openFile.c_str(), O_RDONLY);
                if (fd < 0 || ::dup2(fd, 0) < 0) ::_exit(127);
            }
            if (!workIn.empty() && ::chdir(workIn.c_str()) != 0) ::_exit(127);
            ::execl(copy.c_str(), "dosbox", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Until the exec is done the child is still this test program.
        for (int attempt = 0; attempt < 5000; ++attempt) {
            std::error_code error;
            const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
            if (!error && exe.filename() == "dosbox") return;
            ::usleep(1000);
        }
        ADD_FAILURE() << "the fake dosbox did not start";
    }
    ~FakeDosBox() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    FakeDosBox(const FakeDosBox&) = delete;
    FakeDosBox& operator=(const FakeDosBox&) = delete;
    int Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

struct NodeCase {
    const char* Name;
    bool HoldsUsers;  // USERS.DAT open; else working in the main directory
};

void PrintTo(const NodeCase& c, std::ostream* out) { *out << c.Name; }

class UnlockedNode : public ::testing::TestWithParam<NodeCase> {};

// A node that takes no locks is an error of the setup: the run ends with 1
// before any change, names the process and says why and what to do; the
// check calls it a problem; --allow-unlocked-nodes lets the run go on, with
// a warning.
TEST_P(UnlockedNode, StopsTheRunUnlessAllowed) {
    const NodeCase& c = GetParam();
    Tree tree(20, 3);
    testsupport::TempDir bin("dosbox");
    const FakeDosBox node(bin.Path(), c.HoldsUsers ? tree.Mwork() + "/USERS.DAT" : std::string(),
                          c.HoldsUsers ? std::string() : tree.Main());
    const auto before = Files(tree);
    const std::string who = "pid " + std::to_string(node.Pid()) + " (dosbox) " +
                            (c.HoldsUsers ? "holds " + tree.Mwork() + "/USERS.DAT open" : "works in " + tree.Main());

    const RunResult run = tree.Run();
    EXPECT_EQ(run.ExitCode, 1) << run.Output << run.Error;
    EXPECT_TRUE(Holds(run.Error, "natalix: " + who + ": it takes no record locks, caches what it reads and writes "
                                 "late"))
        << run.Error;
    EXPECT_TRUE(Holds(run.Error, "close the nodes, or run natalix from the BBS's event while they are down"))
        << run.Error;
    EXPECT_TRUE(Files(tree) == before) << "no change to the tree";

    const RunResult check = tree.RunAfter("true", std::string(), Now, "--check");
    EXPECT_EQ(check.ExitCode, 1) << check.Output;
    EXPECT_TRUE(Holds(check.Output, "  problem: " + who)) << check.Output;

    const RunResult allowed = tree.RunAfter("true", std::string(), Now, "--allow-unlocked-nodes");
    EXPECT_EQ(allowed.ExitCode, 0) << allowed.Output << allowed.Error;
    EXPECT_TRUE(Holds(allowed.Error, "natalix: warning: " + who)) << allowed.Error;
    EXPECT_TRUE(Holds(allowed.Output, "Natalix: the run of 12/2026 is done.")) << allowed.Output;
}

// An undo beside such a node is refused as the run is: the node would write
// back what the undo restores.
TEST(UnlockedNodeUndo, IsRefusedUnlessAllowed) {
    Tree tree(20, 3);
    ASSERT_EQ(tree.Run().ExitCode, 0);
    testsupport::TempDir bin("dosbox");
    const FakeDosBox node(bin.Path(), tree.Mwork() + "/USERS.DAT", std::string());
    const auto before = Files(tree);
    const std::string who = "pid " + std::to_string(node.Pid()) + " (dosbox) holds " + tree.Mwork() + "/USERS.DAT open";

    const RunResult undo = tree.RunAfter("true", std::string(), Now, "--undo");
    EXPECT_EQ(undo.ExitCode, 1) << undo.Output << undo.Error;
    EXPECT_TRUE(Holds(undo.Error, "natalix: " + who + ": it takes no record locks")) << undo.Error;
    EXPECT_TRUE(Holds(undo.Error, "nothing was changed")) << undo.Error;
    EXPECT_TRUE(Files(tree) == before) << "no change to the tree";

    const RunResult allowed = tree.RunAfter("true", std::string(), Now, "--undo --allow-unlocked-nodes");
    EXPECT_EQ(allowed.ExitCode, 0) << allowed.Output << allowed.Error;
    EXPECT_TRUE(Holds(allowed.Error, "natalix: warning: " + who)) << allowed.Error;
    EXPECT_TRUE(Holds(allowed.Output, "The last run is taken back.")) << allowed.Output;
}

INSTANTIATE_TEST_SUITE_P(Nodes, UnlockedNode,
                         ::testing::Values(NodeCase{"HoldingUsersDat", true}, NodeCase{"WorkingInTheTree", false}),
                         [](const ::testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace programtest

namespace programtest {
namespace {

// Every file of the tree, and the tree, given to owner and group, as the
// BBS's own user would hold them.
void GiveTreeTo(const Tree& tree, uid_t owner, gid_t group) {
    for (const auto& entry : fs::recursive_directory_iterator(tree.Root()))
        ASSERT_EQ(::lchown(entry.path().c_str(), owner, group), 0) << entry.path();
    ASSERT_EQ(::lchown(tree.Root().c_str(), owner, group), 0);
}

// Root in a tree that belongs to the BBS's user: refused, the tree left as
// it was; with --allow-root every file the run creates belongs to the owner
// and group of its directory, so the BBS can write it.
TEST(Ownership, RootInAnotherUsersTreeIsRefusedUnlessAllowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    Tree tree(30, 3);
    const uid_t owner = 65534;
    const gid_t group = 12345;
    GiveTreeTo(tree, owner, group);
    const auto before = Files(tree);

    const RunResult refused = tree.Run();
    EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
    EXPECT_TRUE(Holds(refused.Error, "run it as the BBS's user: sudo -u ")) << refused.Error;
    // sudo clears the environment: the line to type keeps the drive mapping.
    EXPECT_TRUE(Holds(refused.Error, " env NATALIX_DRIVE_C='" + tree.Root() + "' natalix (or give --allow-root)"))
        << refused.Error;
    EXPECT_TRUE(Files(tree) == before) << "nothing made, nothing changed";
    EXPECT_EQ(tree.RunAfter("true", std::string(), Now, "--check").ExitCode, 1) << "the check agrees";

    const RunResult allowed = tree.RunAfter("true", std::string(), Now, "--allow-root");
    ASSERT_EQ(allowed.ExitCode, 0) << allowed.Output << allowed.Error;
    const auto after = Files(tree);
    int made = 0;
    for (const auto& [name, bytes] : after) {
        struct stat status;
        ASSERT_EQ(::lstat((tree.Root() + "/" + name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_uid, owner) << name;
        EXPECT_EQ(status.st_gid, group) << name;
        made += before.count(name) == 0;
    }
    for (const char* name : {"NATALIX/NATLIX.DAT", "NATALIX/NATLIX.LCK", "NATALIX/DECEMBER.26",
                             "TRIBBS/DISPLAY/BIRTHDAY.BBS", "TRIBBS/MWORK/M0001.HDR", "TRIBBS/MWORK/M0001.TXT"})
        EXPECT_EQ(after.count(name), 1u) << name << " made by the run";
    EXPECT_GE(made, 6);
}

// The undo writes files back (NATLIX.DAT as it was before the run): as root
// in the BBS's tree it is refused as the run is, and with --allow-root what
// it writes belongs to the owner of its directory.
TEST(Ownership, RootUndoingInAnotherUsersTreeIsRefusedUnlessAllowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    Tree tree(30, 3);
    WriteFile(tree.Own() + "/NATLIX.DAT", "11 2026");
    ASSERT_EQ(tree.Run().ExitCode, 0);
    const uid_t owner = 65534;
    const gid_t group = 12345;
    GiveTreeTo(tree, owner, group);
    const auto before = Files(tree);

    const RunResult refused = tree.RunWithArguments("--undo");
    EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
    EXPECT_TRUE(Holds(refused.Error, " env NATALIX_DRIVE_C='" + tree.Root() +
                                         "' natalix --undo (or give --allow-root); nothing was changed"))
        << refused.Error;
    EXPECT_TRUE(Files(tree) == before) << "nothing changed";

    const RunResult allowed = tree.RunWithArguments("--undo --allow-root");
    ASSERT_EQ(allowed.ExitCode, 0) << allowed.Output << allowed.Error;
    EXPECT_EQ(ReadFile(tree.Own() + "/NATLIX.DAT"), "11 2026");
    for (const auto& [name, bytes] : Files(tree)) {
        struct stat status;
        ASSERT_EQ(::lstat((tree.Root() + "/" + name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_uid, owner) << name;
        EXPECT_EQ(status.st_gid, group) << name;
    }
}

}  // namespace
}  // namespace programtest
