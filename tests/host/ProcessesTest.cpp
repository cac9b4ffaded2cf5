// What the host tells without changing anything: the processes that hold
// files open (/proc), another open's lock on a file, room to create files.
#include "host/Processes.h"
#include "host/Seam.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LockHolder.h"
#include "support/TempTree.h"

namespace {

using testsupport::WriteBytes;

std::vector<std::string> Described(const host::HolderScan& scan) {
    std::vector<std::string> lines;
    for (const host::FileHolder& holder : scan.Holders)
        lines.push_back(std::to_string(holder.Pid) + " " + holder.Command + " " + holder.HostPath);
    return lines;
}

// What a lock probe answered.
enum class Probed { Free, Held, NoLocks, Error };
Probed ProbeOf(const host::ResultOf<bool>& held) {
    if (held.IsOk()) return held.Value() ? Probed::Held : Probed::Free;
    return held.Is(host::Result::Kind::NoLocks) ? Probed::NoLocks : Probed::Error;
}

void MakeDirectory(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }
void Link(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// A /proc of our own making: each process a directory with its fd links.
TEST(Processes, HoldersAreFoundByDeviceAndInodeInAProcTree) {
    testsupport::TempDir files("holders");
    testsupport::TempDir proc("proc");
    const std::string users = files.File("USERS.DAT");
    const std::string conferences = files.File("MCONF.DAT");
    const std::string other = files.File("OTHER.DAT");
    WriteBytes(users, "u");
    WriteBytes(conferences, "c");
    WriteBytes(other, "o");
    // A second name of MCONF.DAT: the same file, found all the same.
    ASSERT_EQ(::link(conferences.c_str(), files.File("mconf.dat").c_str()), 0);

    const std::string p = proc.Path();
    MakeDirectory(p + "/100");
    MakeDirectory(p + "/100/fd");
    Link(users, p + "/100/fd/3");
    Link("/dev/null", p + "/100/fd/0");
    Link(files.File("mconf.dat"), p + "/100/fd/4");
    WriteBytes(p + "/100/comm", "dosbox\n");
    MakeDirectory(p + "/20");
    MakeDirectory(p + "/20/fd");
    Link(users, p + "/20/fd/9");  // no comm: the name is not known
    MakeDirectory(p + "/300");
    WriteBytes(p + "/300/fd", "");  // its open files cannot be listed
    MakeDirectory(p + "/400");
    MakeDirectory(p + "/400/fd");
    Link(other, p + "/400/fd/5");  // a file not asked about
    // This process's own opens are not another program's.
    const std::string self = p + "/" + std::to_string(::getpid());
    MakeDirectory(self);
    MakeDirectory(self + "/fd");
    Link(users, self + "/fd/3");
    Link("100", p + "/self");  // not a pid

    const host::ResultOf<host::HolderScan> listed =
        host::FindFileHolders({users, conferences, files.File("MISSING.DAT")}, proc.Path());
    ASSERT_TRUE(listed.IsOk());
    const host::HolderScan& scan = listed.Value();
    EXPECT_EQ(Described(scan), (std::vector<std::string>{"20 ? " + users, "100 dosbox " + users,
                                                         "100 dosbox " + conferences}));
    EXPECT_EQ(scan.Unreadable, 1);
}

TEST(Processes, NoProcTreeIsSaid) {
    testsupport::TempDir files("holders");
    const host::ResultOf<host::HolderScan> scan = host::FindFileHolders({files.Path()}, files.File("no-proc"));
    EXPECT_TRUE(scan.IsFailed());
    EXPECT_EQ(scan.Error(), ENOENT);
    EXPECT_EQ(scan.GetResult().Call(), std::string("opendir"));
}

// The real /proc: a child process that holds the file open is listed by
// its pid and name while it holds it, and not after it ended.
TEST(Processes, AnotherProcessHoldingTheFileIsListed) {
    testsupport::TempDir files("holders");
    const std::string path = files.File("USERS.DAT");
    WriteBytes(path, "u");
    const int mine = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(mine, 0);
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Its own copy of the write end would keep the read below from ever ending.
        ::close(done[1]);
        ::prctl(PR_SET_NAME, "nodeholder");
        const int fd = ::open(path.c_str(), O_RDWR);
        const char c = fd >= 0 ? 'H' : 'F';
        (void)!::write(ready[1], &c, 1);
        char end;
        (void)!::read(done[0], &end, 1);
        ::_exit(0);
    }
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ASSERT_EQ(said, 'H');

    const host::ResultOf<host::HolderScan> listed = host::FindFileHolders({path});
    ASSERT_TRUE(listed.IsOk());
    EXPECT_EQ(Described(listed.Value()), (std::vector<std::string>{std::to_string(child) + " nodeholder " + path}))
        << "this process holds it too, and is not listed";

    ::close(done[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(host::FindFileHolders({path}).Value().Holders.empty());
    ::close(mine);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(done[0]);
}

class ProbeLockTest : public ::testing::TestWithParam<testsupport::LockHolder::Kind> {};

TEST_P(ProbeLockTest, SeesAnotherOpensLockAndTakesNone) {
    testsupport::TempDir files("probe");
    const std::string path = files.File("NATLIX.LCK");
    WriteBytes(path, "");
    EXPECT_EQ(ProbeOf(host::ProbeLock(path, 0, 1)), Probed::Free);
    {
        testsupport::LockHolder holder(GetParam(), path, 0, 1);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(ProbeOf(host::ProbeLock(path, 0, 1)), Probed::Held);
        EXPECT_EQ(ProbeOf(host::ProbeLock(path, 1, 10)), Probed::Free) << "a range beside the lock";
        holder.Release();
        EXPECT_EQ(ProbeOf(host::ProbeLock(path, 0, 1)), Probed::Free);
    }
    // The probe itself holds nothing: a lock can be had at once after it.
    EXPECT_EQ(ProbeOf(host::ProbeLock(path, 0, 1)), Probed::Free);
    testsupport::LockHolder after(GetParam(), path, 0, 1);
    EXPECT_TRUE(after.Held());
}

INSTANTIATE_TEST_SUITE_P(Processes, ProbeLockTest,
                         ::testing::Values(testsupport::LockHolder::Kind::SameProcess,
                                           testsupport::LockHolder::Kind::OtherProcess),
                         [](const ::testing::TestParamInfo<testsupport::LockHolder::Kind>& info) {
                             return std::string(testsupport::KindName(info.param));
                         });

TEST(Processes, ProbeLockOfWhatCannotBeOpenedOrAskedIsAnError) {
    testsupport::TempDir files("probe");
    EXPECT_EQ(ProbeOf(host::ProbeLock(files.File("MISSING"), 0, 1)), Probed::Error);
    EXPECT_EQ(host::ProbeLock(files.File("MISSING"), 0, 1).Error(), ENOENT);
    WriteBytes(files.File("F"), "");
    EXPECT_EQ(ProbeOf(host::ProbeLock(files.File("F"), 0, 0)), Probed::Error);
    EXPECT_EQ(ProbeOf(host::ProbeLock(files.File("F"), -1, 1)), Probed::Error);
    EXPECT_EQ(host::ProbeLock(files.File("F"), -1, 1).Error(), EINVAL);
    // A file system without byte-range locks is told apart.
    host::Calls().FcntlLock = [](int, int, struct flock*) -> int {
        errno = ENOLCK;
        return -1;
    };
    EXPECT_EQ(ProbeOf(host::ProbeLock(files.File("F"), 0, 1)), Probed::NoLocks);
    host::ResetSystemCalls();
}

TEST(Processes, CanCreateInADirectoryOnly) {
    testsupport::TempDir files("create");
    EXPECT_TRUE(host::CanCreateIn(files.Path()));
    EXPECT_FALSE(host::CanCreateIn(files.File("missing")));
    WriteBytes(files.File("FILE"), "");
    EXPECT_FALSE(host::CanCreateIn(files.File("FILE")));
    // Root may write wherever the mode says not; anyone else may not.
    ASSERT_EQ(::mkdir(files.File("ro").c_str(), 0555), 0);
    EXPECT_EQ(host::CanCreateIn(files.File("ro")), ::geteuid() == 0);
    // Asked through the seam: a file system mounted read-only says no.
    host::Calls().FAccessAt = [](int, const char*, int, int) -> int {
        errno = EROFS;
        return -1;
    };
    EXPECT_FALSE(host::CanCreateIn(files.Path()));
    host::ResetSystemCalls();
}

// Which process is this one is asked through the seam too: the pid it
// names holds nothing of another program's.
TEST(Processes, ThisProcessIsThePidTheSeamNames) {
    testsupport::TempDir files("holders");
    testsupport::TempDir proc("proc");
    const std::string users = files.File("USERS.DAT");
    WriteBytes(users, "u");
    for (const char* pid : {"100", "200"}) {
        MakeDirectory(proc.File(pid));
        MakeDirectory(proc.File(std::string(pid) + "/fd"));
        Link(users, proc.File(std::string(pid) + "/fd/3"));
    }
    host::Calls().GetPid = []() -> pid_t { return 200; };
    const host::ResultOf<host::HolderScan> scan = host::FindFileHolders({users}, proc.Path());
    host::ResetSystemCalls();
    ASSERT_TRUE(scan.IsOk());
    EXPECT_EQ(Described(scan.Value()), std::vector<std::string>{"100 ? " + users});
}

}  // namespace

namespace {

// One process of a made-up /proc for FindUnlockedNodes.
struct FakeProcess {
    const char* Exe;          // the executable's path
    const char* CommandLine;  // the arguments, '|' for the NULs between them
    bool Cwd;                 // its working directory: the tree's MWORK (else /)
    bool HoldsUsers;          // fd 3: USERS.DAT
    bool HoldsDirectory;      // fd 4: the tree's MWORK directory
};

struct NodeCase {
    const char* Name;
    FakeProcess Process;
    const char* What;  // "" for none found; else its start, with TREE for the tree
};

void PrintTo(const NodeCase& c, std::ostream* out) { *out << c.Name; }

class UnlockedNodes : public ::testing::TestWithParam<NodeCase> {};

TEST_P(UnlockedNodes, AreFoundByTheirProgramAndWhatTheyHold) {
    const NodeCase& c = GetParam();
    testsupport::TempDir tree("tree");
    testsupport::TempDir proc("proc");
    MakeDirectory(tree.Path() + "/MWORK");
    const std::string users = tree.Path() + "/MWORK/USERS.DAT";
    WriteBytes(users, "u");
    // The configuration a DOSBox node mounts its drive C: from.
    WriteBytes(proc.Path() + "/node.conf", "[autoexec]\nmount c \"" + tree.Path() + "\"\nc:\n");
    const std::string process = proc.Path() + "/4242";
    MakeDirectory(process);
    MakeDirectory(process + "/fd");
    Link(c.Process.Exe, process + "/exe");
    Link(c.Process.Cwd ? tree.Path() + "/MWORK" : std::string("/"), process + "/cwd");
    if (c.Process.HoldsUsers) Link(users, process + "/fd/3");
    if (c.Process.HoldsDirectory) Link(tree.Path() + "/MWORK", process + "/fd/4");
    std::string arguments = c.Process.CommandLine;
    std::size_t at;
    while ((at = arguments.find("TREE")) != std::string::npos) arguments.replace(at, 4, tree.Path());
    while ((at = arguments.find("PROC")) != std::string::npos) arguments.replace(at, 4, proc.Path());
    for (char& ch : arguments) ch = ch == '|' ? '\0' : ch;
    WriteBytes(process + "/cmdline", arguments + std::string(1, '\0'));

    const host::ResultOf<std::vector<host::UnlockedNode>> found =
        host::FindUnlockedNodes({tree.Path()}, {users}, proc.Path());
    ASSERT_TRUE(found.IsOk());
    const std::vector<host::UnlockedNode>& nodes = found.Value();
    std::string what = c.What;
    while ((at = what.find("TREE")) != std::string::npos) what.replace(at, 4, tree.Path());
    if (what.empty()) {
        EXPECT_TRUE(nodes.empty()) << nodes.front().What;
        return;
    }
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].Pid, 4242);
    EXPECT_EQ(nodes[0].What.rfind(what, 0), 0u) << nodes[0].What;
}

const NodeCase NodeCases[] = {
    {"HoldsAFile", {"/usr/bin/dosbox", "dosbox", false, true, false}, "holds TREE/MWORK/USERS.DAT open"},
    {"WorksInside", {"/usr/bin/dosbox-x", "dosbox-x", true, false, false}, "works in TREE/MWORK"},
    {"HoldsADirectoryInside", {"/opt/dosbox-staging", "dosbox-staging", false, false, true}, "has TREE/MWORK open"},
    {"MountsAParentOnItsCommandLine", {"/usr/bin/dosbox", "dosbox|-c|mount c /|-c|c:", false, false, false},
     "names / on its command line"},
    {"MountsTheTreeOnItsCommandLine", {"/usr/bin/dosbox", "dosbox|-c|mount c TREE", false, false, false},
     "names TREE on its command line"},
    {"MountsTheTreeInItsConfiguration", {"/usr/bin/dosbox", "dosbox|-conf|PROC/node.conf", false, false, false},
     "mounts TREE in its configuration "},
    {"ReplacedExecutable", {"/usr/bin/dosbox (deleted)", "dosbox", false, true, false},
     "holds TREE/MWORK/USERS.DAT open"},
    {"OtherProgramsTakeLocks", {"/usr/bin/tribbs", "tribbs|TREE", true, true, true}, ""},
    {"ADosBoxElsewhere", {"/usr/bin/dosbox", "dosbox|-c|mount c /srv/other", false, false, false}, ""},
    {"ANameThatOnlyBeginsAlike", {"/usr/bin/dosboxer", "dosboxer", true, true, false}, ""},
};

INSTANTIATE_TEST_SUITE_P(Processes, UnlockedNodes, ::testing::ValuesIn(NodeCases),
                         [](const ::testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.Name); });

// A process without an executable (a kernel thread, a zombie) is passed
// over unread; one whose executable may not be read (another user's) is
// known by the name the kernel keeps, and looked at like any other.
TEST(Processes, KernelThreadsArePassedOverAndUnreadableExecutablesNamedByComm) {
    testsupport::TempDir tree("tree");
    testsupport::TempDir proc("proc");
    const std::string users = tree.Path() + "/USERS.DAT";
    WriteBytes(users, "u");
    for (const char* pid : {"2", "4242"}) {
        const std::string process = proc.Path() + "/" + pid;
        MakeDirectory(process);
        MakeDirectory(process + "/fd");
        WriteBytes(process + "/comm", "dosbox\n");
        Link(users, process + "/fd/3");
        Link("/", process + "/cwd");
        WriteBytes(process + "/cmdline", std::string("dosbox") + '\0');
    }
    // 4242's executable is refused, as another user's is.
    Link("/usr/bin/dosbox", proc.Path() + "/4242/exe");
    static std::string refused;
    refused = proc.Path() + "/4242/exe";
    host::Calls().ReadLink = [](const char* path, char* buffer, size_t size) -> ssize_t {
        if (refused == path) {
            errno = EACCES;
            return -1;
        }
        return ::readlink(path, buffer, size);
    };
    const host::ResultOf<std::vector<host::UnlockedNode>> found =
        host::FindUnlockedNodes({tree.Path()}, {users}, proc.Path());
    host::ResetSystemCalls();
    ASSERT_TRUE(found.IsOk());
    ASSERT_EQ(found.Value().size(), 1u);
    EXPECT_EQ(found.Value()[0].Pid, 4242);
    EXPECT_EQ(found.Value()[0].Program, "dosbox");
}

// The kernel's threads, kthreadd's children, are passed over by its one
// list, without a call each; where pid 2 is no kthreadd (a pid namespace's
// own program), the processes it lists are looked at like any other.
TEST(Processes, KthreaddsChildrenArePassedOverUnlessPid2IsAProgram) {
    struct Case {
        const char* Name;
        const char* Exe2;  // pid 2's executable, "" for none
        const char* Comm2;
        bool Found;        // 4242, listed as pid 2's child, is found
        bool Looked;       // pid 3's executable was asked for
    };
    const Case cases[] = {
        {"the kernel's kthreadd", "", "kthreadd\n", false, false},
        {"a program at pid 2", "/bin/sh", "sh\n", true, true},
        {"a program at pid 2 named kthreadd", "/bin/sh", "kthreadd\n", true, true},
        {"another kernel thread at pid 2", "", "init\n", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::TempDir tree("tree");
        testsupport::TempDir proc("proc");
        const std::string users = tree.Path() + "/USERS.DAT";
        WriteBytes(users, "u");
        for (const char* pid : {"2", "3", "4242"}) {
            MakeDirectory(proc.Path() + "/" + pid);
            MakeDirectory(proc.Path() + "/" + pid + "/fd");
        }
        if (*c.Exe2 != '\0') Link(c.Exe2, proc.Path() + "/2/exe");
        WriteBytes(proc.Path() + "/2/comm", c.Comm2);
        MakeDirectory(proc.Path() + "/2/task");
        MakeDirectory(proc.Path() + "/2/task/2");
        WriteBytes(proc.Path() + "/2/task/2/children", "3 4242 ");
        // A DOSBox node that holds USERS.DAT open, under a kthreadd that is none.
        Link("/usr/bin/dosbox", proc.Path() + "/4242/exe");
        Link(users, proc.Path() + "/4242/fd/3");
        Link("/", proc.Path() + "/4242/cwd");
        WriteBytes(proc.Path() + "/4242/cmdline", std::string("dosbox") + '\0');
        static std::string watched;
        static bool looked;
        watched = proc.Path() + "/3/exe";
        looked = false;
        host::Calls().ReadLink = [](const char* path, char* buffer, size_t size) -> ssize_t {
            if (watched == path) looked = true;
            return ::readlink(path, buffer, size);
        };
        const host::ResultOf<std::vector<host::UnlockedNode>> found =
            host::FindUnlockedNodes({tree.Path()}, {users}, proc.Path());
        host::ResetSystemCalls();
        ASSERT_TRUE(found.IsOk());
        EXPECT_EQ(found.Value().size(), c.Found ? 1u : 0u);
        EXPECT_EQ(looked, c.Looked);
    }
}

TEST(Processes, NoProcTreeIsAFailureOfTheNodeSearchToo) {
    testsupport::TempDir files("nodes");
    const host::ResultOf<std::vector<host::UnlockedNode>> nodes =
        host::FindUnlockedNodes({files.Path()}, {}, files.File("no-proc"));
    EXPECT_TRUE(nodes.IsFailed());
    EXPECT_EQ(nodes.Error(), ENOENT);
}

TEST(Processes, TheDosBoxFamilyByName) {
    for (const char* name : {"dosbox", "DOSBox", "dosbox-x", "dosbox-staging"}) EXPECT_TRUE(host::IsDosBoxProgram(name));
    for (const char* name : {"dosboxer", "tribbs", "xdosbox", ""}) EXPECT_FALSE(host::IsDosBoxProgram(name));
}

}  // namespace
