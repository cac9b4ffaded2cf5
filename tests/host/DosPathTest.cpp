// The DOS path resolver: drives, host paths, case-insensitive look-up, names
// of new files, the current directory in DOS form, and the listing cache.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "host/DosPath.h"
#include "host/File.h"
#include "host/Seam.h"
#include "support/FailingCalls.h"
#include "support/TempTree.h"

namespace {

// Resolution depends on four things that belong to the process: the current directory, the drive
// variables, the system-call table and the cache of directory listings. SetUp and TearDown put
// them in a known state around each test. The tests map a drive onto a temporary tree with Map,
// resolve DOS or host paths, and compare the result with names below root_.
class DosPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        char start[PATH_MAX];
        ASSERT_NE(::getcwd(start, sizeof start), nullptr);
        start_ = start;
        // Drives mapped in the environment of whoever runs the tests would change which letters
        // resolve, so all 26 are removed first.
        for (char letter = 'A'; letter <= 'Z'; ++letter) ::unsetenv(DriveVariable(letter).c_str());
        char canonical[PATH_MAX];
        // The temporary directory may be reached through a symbolic link, while getcwd reports the
        // resolved path. Expected paths are built from the canonical form so that the two agree.
        ASSERT_NE(::realpath(dir_.Path().c_str(), canonical), nullptr);
        root_ = canonical;
        // A tree unpacked by a Linux sysop: lower-case names.
        MakeDirectory("tribbs");
        MakeDirectory("tribbs/mwork");
        MakeDirectory("tribbs/Display");
        Touch("tribbs/ttprot.exe");
        Touch("tribbs/mwork/users.dat");
        Touch("tribbs/mwork/M0001.HDR");
        host::ForgetDirectoryCache();
    }
    void TearDown() override {
        host::ResetSystemCalls();
        // The tests move into the temporary tree. The process has to leave it again before dir_,
        // destroyed after TearDown, goes away.
        ASSERT_EQ(::chdir(start_.c_str()), 0);
        for (char letter = 'A'; letter <= 'Z'; ++letter) ::unsetenv(DriveVariable(letter).c_str());
        host::ForgetDirectoryCache();
    }

    static std::string DriveVariable(char letter) {
        return std::string("NATALIX_DRIVE_") + letter;
    }
    static void Map(char letter, const std::string& directory) {
        ::setenv(DriveVariable(letter).c_str(), directory.c_str(), 1);
    }
    std::string Host(const std::string& relative) const { return root_ + "/" + relative; }
    void MakeDirectory(const std::string& relative) const {
        // A failed ASSERT leaves this helper alone, not the test that called it; the failure is
        // still recorded.
        ASSERT_EQ(::mkdir(Host(relative).c_str(), 0755), 0);
    }
    void Touch(const std::string& relative) const {
        int fd = ::open(Host(relative).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    void EnterHost(const std::string& relative) const {
        ASSERT_EQ(::chdir(Host(relative).c_str()), 0);
    }

    testsupport::TempDir dir_{"path"};
    std::string start_;
    std::string root_;
};

// HostPath and Exists count only when Ok is true. Ok without Exists means that the directory was
// found and the last name is free, so HostPath is where a new file would be made.
struct Expected {
    const char* Path;
    bool Ok;
    const char* HostPath;  // below the temporary root
    bool Exists;
};

void ExpectResolution(const std::string& root, const Expected& expected) {
    host::ResolvedPath resolved = host::ResolvePath(expected.Path);
    EXPECT_EQ(resolved.Ok, expected.Ok) << expected.Path;
    if (!expected.Ok) return;
    EXPECT_EQ(resolved.HostPath, root + expected.HostPath) << expected.Path;
    EXPECT_EQ(resolved.Exists, expected.Exists) << expected.Path;
}

TEST_F(DosPathTest, DrivePathsFindLowerCaseNamesAndNameNewOnesInCapitals) {
    Map('C', root_);
    // Directories on the way must exist; only the last name may be missing. So February.26 in a
    // known directory resolves to a new name, while anything below NOPE or below the file
    // USERS.DAT fails. Doubled and trailing separators are ignored, and forward slashes work like
    // backslashes. D: fails because no directory is mapped to it.
    const Expected cases[] = {
        {"C:\\TRIBBS\\MWORK\\USERS.DAT", true, "/tribbs/mwork/users.dat", true},
        {"c:\\tribbs\\mwork\\Users.Dat", true, "/tribbs/mwork/users.dat", true},
        {"C:/TRIBBS/MWORK/USERS.DAT", true, "/tribbs/mwork/users.dat", true},
        {"C:\\TRIBBS\\\\MWORK\\", true, "/tribbs/mwork", true},
        {"C:\\TRIBBS\\DISPLAY", true, "/tribbs/Display", true},
        {"C:\\tribbs\\mwork\\m0001.hdr", true, "/tribbs/mwork/M0001.HDR", true},
        {"C:\\TRIBBS\\February.26", true, "/tribbs/FEBRUARY.26", false},
        {"C:\\TRIBBS\\.\\MWORK\\..\\TTPROT.EXE", true, "/tribbs/ttprot.exe", true},
        {"C:\\..\\..\\TRIBBS", true, "/tribbs", true},  // no way above the drive's root
        {"C:\\", true, "", true},
        {"C:\\NOPE\\USERS.DAT", false, "", false},
        {"C:\\TRIBBS\\MWORK\\USERS.DAT\\X", false, "", false},
        {"D:\\TRIBBS\\TTPROT.EXE", false, "", false},
        {"", false, "", false},
    };
    for (const Expected& expected : cases) ExpectResolution(root_, expected);
}

TEST_F(DosPathTest, AnEmptyMappingIsNoDrive) {
    Map('E', "");
    EXPECT_FALSE(host::ResolvePath("E:\\X").Ok);
}

TEST_F(DosPathTest, ExactNameComesFirst) {
    Map('C', root_);
    // The two names differ in case alone, so a look-up that ignores case has two candidates.
    // "natlix.cfg" equals neither exactly and has to give NATLIX.CFG, whatever order the directory
    // lists them in.
    Touch("tribbs/Natlix.cfg");
    Touch("tribbs/NATLIX.CFG");
    const Expected cases[] = {
        {"C:\\TRIBBS\\Natlix.cfg", true, "/tribbs/Natlix.cfg", true},
        {"C:\\TRIBBS\\NATLIX.CFG", true, "/tribbs/NATLIX.CFG", true},
        {"C:\\TRIBBS\\natlix.cfg", true, "/tribbs/NATLIX.CFG", true},
    };
    for (const Expected& expected : cases) ExpectResolution(root_, expected);
}

TEST_F(DosPathTest, HostPathsKeepTheCaseGiven) {
    Map('C', root_);
    const Expected cases[] = {
        {"/TRIBBS/MWORK/USERS.DAT", true, "/tribbs/mwork/users.dat", true},
        {"/tribbs/February.26", true, "/tribbs/February.26", false},
        {"/tribbs/nope/February.26", false, "", false},
    };
    // The case is copied because its Path is pointed at a string built in the loop. That string
    // lives until the end of the pass, long enough for the call.
    for (Expected expected : cases) {
        std::string path = root_ + expected.Path;
        expected.Path = path.c_str();
        // Existing names are still found without regard to case, but a new one keeps its spelling:
        // February.26 stays as it is, where the same name on a drive would become FEBRUARY.26.
        ExpectResolution(root_, expected);
    }
    host::ResolvedPath rootOfHost = host::ResolvePath("/");
    EXPECT_TRUE(rootOfHost.Ok);
    EXPECT_EQ(rootOfHost.HostPath, "/");
}

TEST_F(DosPathTest, RelativePathsAndTheCurrentDrivesRoot) {
    Map('C', root_);
    EnterHost("tribbs/mwork");
    // The current directory lies on drive C, which gives three of these forms their meaning: a
    // lone backslash is that drive's root, "C:" without a backslash continues from the current
    // directory, and ".." stops at the drive's root. From mwork, four steps up end at the root
    // after two, and TRIBBS is then found below it.
    const Expected cases[] = {
        {"USERS.DAT", true, "/tribbs/mwork/users.dat", true},
        {"..\\TTPROT.EXE", true, "/tribbs/ttprot.exe", true},
        {".\\NATLIX.DAT", true, "/tribbs/mwork/NATLIX.DAT", false},
        {"\\TRIBBS\\TTPROT.EXE", true, "/tribbs/ttprot.exe", true},
        {"\\", true, "", true},
        {"C:USERS.DAT", true, "/tribbs/mwork/users.dat", true},
        {"..\\..\\..\\..\\TRIBBS", true, "/tribbs", true},
    };
    for (const Expected& expected : cases) ExpectResolution(root_, expected);
}

TEST_F(DosPathTest, LeadingBackslashOutsideEveryDriveIsTheHostRoot) {
    // No drive is mapped in this test, so there is none whose root the backslash could mean. The
    // name is then looked for from the host's root, again without regard to case.
    EnterHost("tribbs");
    host::ResolvedPath resolved = host::ResolvePath("\\TMP");
    EXPECT_TRUE(resolved.Ok);
    EXPECT_EQ(resolved.HostPath, "/tmp");
    EXPECT_TRUE(resolved.Exists);
    ExpectResolution(root_, {"MWORK\\USERS.DAT", true, "/tribbs/mwork/users.dat", true});
}

TEST_F(DosPathTest, CurrentDirectoryInDosForm) {
    Map('C', root_);
    EnterHost("tribbs/mwork");
    // The part of the path covered by the mapping is replaced by the letter, and the rest keeps
    // the case it has on disk. At the drive's own root the backslash stays, since "C:" alone would
    // mean something else.
    EXPECT_EQ(host::CurrentDirectory(), "C:\\tribbs\\mwork");
    EnterHost("");
    EXPECT_EQ(host::CurrentDirectory(), "C:\\");

    // The longest mapping wins, whatever its letter; a mapping is compared
    // as the directory it names (trailing slash, "..").
    Map('D', root_ + "/tribbs/mwork/../");
    EnterHost("tribbs/mwork");
    // Both C and D contain the directory. D names tribbs once its ".." is resolved, which is the
    // longer match, so just mwork is left. When A names the directory itself, it is longer still
    // and nothing is left.
    EXPECT_EQ(host::CurrentDirectory(), "D:\\mwork");
    Map('A', root_ + "/tribbs/mwork");
    EXPECT_EQ(host::CurrentDirectory(), "A:\\");
    ::unsetenv("NATALIX_DRIVE_A");
    EnterHost("tribbs");
    EXPECT_EQ(host::CurrentDirectory(), "D:\\");
    // "\" now means the root of D.
    ExpectResolution(root_, {"\\MWORK\\USERS.DAT", true, "/tribbs/mwork/users.dat", true});

    ::unsetenv("NATALIX_DRIVE_C");
    ::unsetenv("NATALIX_DRIVE_D");
    // With no drive containing it, the directory is given as a plain host path.
    EXPECT_EQ(host::CurrentDirectory(), root_ + "/tribbs");
}

// The main directory as it would read were it current, without making it
// so: the names on disk, the longest mapping, the host path off every drive.
TEST_F(DosPathTest, DirectoryAsCurrentNamesItWithoutEnteringIt) {
    Map('C', root_);
    EnterHost("");
    int changes = 0;
    static int* counted = nullptr;
    counted = &changes;
    host::Calls().ChDir = [](const char*) -> int {
        ++*counted;
        return 0;
    };
    EXPECT_EQ(host::DirectoryAsCurrent("C:\\TRIBBS"), "C:\\tribbs");
    EXPECT_EQ(host::DirectoryAsCurrent("TRIBBS\\MWORK\\"), "C:\\tribbs\\mwork");
    EXPECT_EQ(host::DirectoryAsCurrent("C:\\"), "C:\\");
    EXPECT_EQ(host::DirectoryAsCurrent(root_ + "/tribbs/./mwork/.."), "C:\\tribbs");
    // No directory there, or no directory at all.
    for (const char* none : {"C:\\NOPE", "C:\\TRIBBS\\TTPROT.EXE", "Q:\\", ""})
        EXPECT_EQ(host::DirectoryAsCurrent(none), std::nullopt) << none;
    ::unsetenv("NATALIX_DRIVE_C");
    EXPECT_EQ(host::DirectoryAsCurrent(root_ + "/tribbs"), root_ + "/tribbs");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(host::CurrentDirectory(), root_);
}

// SYSDAT2.DAT's DataPath is the main directory's: named from the start
// directory, it keeps its words where they name the same place, and is
// taken from the main directory where they would name another.
TEST_F(DosPathTest, NamedFromKeepsTheWordsThatNameTheSamePlace) {
    MakeDirectory("tribbs/data");
    MakeDirectory("natalix");
    MakeDirectory("other");
    Map('C', root_);
    Map('D', root_ + "/other");
    struct Case {
        const char* Start;      // below the root: the current directory
        const char* Directory;  // the main directory, as DirectoryAsCurrent names it
        const char* Path;
        const char* Named;
    };
    const Case cases[] = {
        {"natalix", "C:\\tribbs", "C:\\TRIBBS\\DATA\\", "C:\\TRIBBS\\DATA\\"},
        {"natalix", "C:\\tribbs", "/tmp", "/tmp"},
        // Relative: another place from the start directory.
        {"natalix", "C:\\tribbs", "DATA", "C:\\tribbs\\DATA"},
        {"other", "C:\\tribbs", "..\\TRIBBS\\MWORK", "C:\\tribbs\\..\\TRIBBS\\MWORK"},
        {"natalix", "C:\\tribbs", "..\\TRIBBS\\DATA", "..\\TRIBBS\\DATA"},
        // The same place when the start directory is the main directory.
        {"tribbs", "C:\\tribbs", "DATA", "DATA"},
        // From a root: the same drive names the same root.
        {"natalix", "C:\\tribbs", "", ""},
        {"natalix", "C:\\tribbs", "\\TRIBBS\\", "\\TRIBBS\\"},
        {"other", "C:\\tribbs", "", "C:\\"},
        {"other", "C:\\tribbs", "\\TRIBBS\\", "C:\\TRIBBS\\"},
        // A drive's own current directory is the main directory's on its drive.
        {"natalix", "C:\\tribbs", "C:DATA", "C:\\tribbs\\DATA"},
        {"natalix", "D:\\", "C:TRIBBS", "C:\\TRIBBS"},
        {"tribbs", "C:\\tribbs", "C:DATA", "C:DATA"},
        // Nowhere from either: the words stand, the open says where.
        {"natalix", "C:\\tribbs", "NODATA", "NODATA"},
        {"natalix", "C:\\tribbs", "E:\\TRIBBS\\", "E:\\TRIBBS\\"},
    };
    for (const Case& c : cases) {
        EnterHost(c.Start);
        EXPECT_EQ(host::NamedFrom(c.Directory, c.Path), c.Named) << c.Start << " " << c.Path;
    }
}

TEST_F(DosPathTest, ChangeDirectoryAndFileExistence) {
    Map('C', root_);
    EXPECT_TRUE(host::ChangeDirectory("C:\\TRIBBS\\MWORK").IsOk());
    EXPECT_EQ(host::CurrentDirectory(), "C:\\tribbs\\mwork");
    EXPECT_TRUE(host::ChangeDirectory("..").IsOk());
    EXPECT_EQ(host::CurrentDirectory(), "C:\\tribbs");
    EXPECT_TRUE(host::ChangeDirectory("C:\\NOPE").Is(host::Result::Kind::NotFound));
    // The name exists but is a file, so the error is ENOTDIR, unlike a missing directory or an
    // unmapped drive, which both count as not found. None of the three failures moves the current
    // directory.
    EXPECT_EQ(host::ChangeDirectory("C:\\TRIBBS\\TTPROT.EXE").Error(), ENOTDIR);
    EXPECT_TRUE(host::ChangeDirectory("Q:\\").Is(host::Result::Kind::NotFound));
    EXPECT_EQ(host::CurrentDirectory(), "C:\\tribbs");

    EXPECT_TRUE(host::FileExistsAt("TTPROT.EXE"));
    EXPECT_TRUE(host::FileExistsAt("C:\\TRIBBS\\MWORK\\USERS.DAT"));
    EXPECT_FALSE(host::FileExistsAt("C:\\TRIBBS\\MWORK"));  // a directory
    EXPECT_FALSE(host::FileExistsAt("C:\\TRIBBS\\NATLIX.CFG"));
    EXPECT_FALSE(host::FileExistsAt("Q:\\TTPROT.EXE"));
}

TEST_F(DosPathTest, CacheAnswersKnownNamesAndFindsNewOnes) {
    Map('C', root_);
    // This first look-up reads the directory, so the steps below start from a listing that is
    // already cached.
    ExpectResolution(root_, {"C:\\TRIBBS\\MWORK\\USERS.DAT", true, "/tribbs/mwork/users.dat", true});

    // A name made since the directory was read is found: a miss reads the
    // directory again before the name counts as missing.
    Touch("tribbs/mwork/m0002.txt");
    ExpectResolution(root_, {"C:\\TRIBBS\\MWORK\\M0002.TXT", true, "/tribbs/mwork/m0002.txt", true});
    // A file this process created under the capital name it was given.
    host::ResolvedPath fresh = host::ResolvePath("C:\\TRIBBS\\MWORK\\M0003.TXT");
    ASSERT_TRUE(fresh.Ok);
    ASSERT_FALSE(fresh.Exists);
    int fd = ::open(fresh.HostPath.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ExpectResolution(root_, {"C:\\TRIBBS\\MWORK\\m0003.txt", true, "/tribbs/mwork/M0003.TXT", true});

    // Known names come from the cache, not from a fresh directory read: a
    // rename behind the resolver's back is not seen until the cache is
    // forgotten.
    ASSERT_EQ(::rename(Host("tribbs/mwork/users.dat").c_str(), Host("tribbs/mwork/USERS.DAT").c_str()), 0);
    ExpectResolution(root_, {"C:\\TRIBBS\\MWORK\\USERS.DAT", true, "/tribbs/mwork/users.dat", true});
    host::ForgetDirectoryCache();
    ExpectResolution(root_, {"C:\\TRIBBS\\MWORK\\USERS.DAT", true, "/tribbs/mwork/USERS.DAT", true});
}

// A directory that has not changed since it was listed is listed once,
// however many names the run asks it for that it lacks; the run's own
// creates join the listing; a change by another program shows in the
// directory's time and has it listed again.
TEST_F(DosPathTest, ASettledDirectoryIsListedOnceAndOwnCreatesJoinIt) {
    Map('C', root_);
    // Settled: last changed long before the run.
    const struct timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Host("tribbs").c_str(), old, 0), 0);
    static int listings = 0;
    listings = 0;
    host::Calls().OpenDir = [](const char* path) -> DIR* {
        if (std::string(path).ends_with("/tribbs")) ++listings;
        return ::opendir(path);
    };
    for (const char* missing : {"C:\\TRIBBS\\NATLIX.LCK", "C:\\TRIBBS\\NATLIX.JNL", "C:\\TRIBBS\\DECEMBER.26"})
        ExpectResolution(root_, {missing, true, (std::string("/tribbs/") + (missing + 10)).c_str(), false});
    EXPECT_EQ(listings, 1);

    const host::ResolvedPath made = host::ResolvePath("C:\\TRIBBS\\NATLIX.LCK");
    const host::ResultOf<int> opened = host::OpenFile(made.HostPath, host::OpenMode::CreateWrite);
    ASSERT_TRUE(opened.IsOk());
    (void)host::CloseFile(opened.Value());
    ExpectResolution(root_, {"C:\\TRIBBS\\natlix.lck", true, "/tribbs/NATLIX.LCK", true});
    ExpectResolution(root_, {"C:\\TRIBBS\\NATLIX.JNL", true, "/tribbs/NATLIX.JNL", false});
    EXPECT_EQ(listings, 1) << "the run's own create needs no listing";

    // Another program's file: the directory's time moves on.
    Touch("tribbs/natlix.jnl");
    const struct timespec later[2] = {{1700000100, 0}, {1700000100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Host("tribbs").c_str(), later, 0), 0);
    ExpectResolution(root_, {"C:\\TRIBBS\\NATLIX.JNL", true, "/tribbs/natlix.jnl", true});
    EXPECT_EQ(listings, 2);
}

TEST_F(DosPathTest, MovesAndRemovesOfThisProcessAreSeenAtOnce) {
    Map('C', root_);
    // These two look-ups fill the cache first. Without them the later ones would read the
    // directories afresh and prove nothing about old listings being dropped.
    ExpectResolution(root_, {"C:\\TRIBBS\\TTPROT.EXE", true, "/tribbs/ttprot.exe", true});
    ExpectResolution(root_, {"C:\\TRIBBS\\MWORK\\USERS.DAT", true, "/tribbs/mwork/users.dat", true});

    // Moved away: the old name is gone, and a file made under it now is made
    // in capitals rather than under the name the cache remembered.
    ASSERT_TRUE(host::MoveFile(Host("tribbs/ttprot.exe"), Host("tribbs/Display/ttprot.exe")).IsOk());
    ExpectResolution(root_, {"C:\\TRIBBS\\TTPROT.EXE", true, "/tribbs/TTPROT.EXE", false});
    // The move concerns two directories, and the listing of the one that received the file has to
    // show it as well.
    ExpectResolution(root_, {"C:\\TRIBBS\\DISPLAY\\TTPROT.EXE", true, "/tribbs/Display/ttprot.exe", true});

    ASSERT_TRUE(host::RemoveFile(Host("tribbs/mwork/users.dat")).IsOk());
    ExpectResolution(root_, {"C:\\TRIBBS\\MWORK\\USERS.DAT", true, "/tribbs/mwork/USERS.DAT", false});
}

namespace listingfake {
int calls;
// The listing breaks after two names: what was read is not the directory.
struct dirent* FailPartWay(DIR* stream) {
    // The first two calls hand out real entries, so the resolver has a believable start of a
    // listing. readdir returns null both at the end and on an error; errno is what tells them
    // apart, and missing it would make a partial listing look complete.
    if (++calls > 2) {
        errno = EIO;
        return nullptr;
    }
    return ::readdir(stream);
}
}  // namespace listingfake

TEST_F(DosPathTest, DirectoryThatCannotBeListedResolvesNothing) {
    Map('C', root_);
    struct Case {
        const char* Name;
        // The ways of breaking a call are lambdas without captures, which convert to a plain
        // function pointer.
        void (*Break)();
    };
    const Case cases[] = {
        {"opendir", [] { testsupport::FailOpenDir(EACCES); }},
        {"readdir at once", [] { testsupport::FailReadDir(EIO); }},
        {"readdir part-way", [] {
             listingfake::calls = 0;
             host::Calls().ReadDir = listingfake::FailPartWay;
         }},
    };
    for (const Case& c : cases) {
        // The order matters. The previous case's fake is removed, then the cached listings,
        // because a cached name would be answered without reaching the broken call. Only then is
        // the new failure put in place.
        host::ResetSystemCalls();
        host::ForgetDirectoryCache();
        c.Break();
        EXPECT_FALSE(host::ResolvePath("C:\\TRIBBS\\MWORK\\USERS.DAT").Ok) << c.Name;
        // Never a new name to create in a directory not wholly seen.
        EXPECT_FALSE(host::ResolvePath("C:\\TRIBBS\\NEW.TXT").Ok) << c.Name;
        EXPECT_FALSE(host::FileExistsAt("C:\\TRIBBS\\TTPROT.EXE")) << c.Name;
    }
    // No failed listing was kept: readable again, the names are found.
    host::ResetSystemCalls();
    ExpectResolution(root_, {"C:\\TRIBBS\\MWORK\\USERS.DAT", true, "/tribbs/mwork/users.dat", true});
}

TEST_F(DosPathTest, CurrentDirectoryThatCannotBeReadLeavesRelativePathsUnresolved) {
    Map('C', root_);
    EnterHost("tribbs");
    host::Calls().GetCwd = [](char*, size_t) -> char* {
        errno = ENOENT;  // the current directory was removed
        return nullptr;
    };
    // An unknown current directory is reported as an empty string. Relative names then fail rather
    // than being resolved from some other place.
    EXPECT_EQ(host::CurrentDirectory(), "");
    EXPECT_FALSE(host::ResolvePath("TTPROT.EXE").Ok);
    EXPECT_FALSE(host::FileExistsAt("TTPROT.EXE"));
    EXPECT_TRUE(host::ChangeDirectory("MWORK").IsFailed());
    // A path from a drive's root needs no current directory.
    ExpectResolution(root_, {"C:\\TRIBBS\\TTPROT.EXE", true, "/tribbs/ttprot.exe", true});
}

TEST_F(DosPathTest, DirectoryChangeThatTheSystemRefusesFails) {
    Map('C', root_);
    ASSERT_TRUE(host::ChangeDirectory("C:\\TRIBBS").IsOk());
    // The fake goes in after the first change of directory, which has to succeed for real. It
    // never moves the process, so the old directory must still be reported afterwards.
    host::Calls().ChDir = [](const char*) -> int {
        errno = EACCES;
        return -1;
    };
    const host::Result refused = host::ChangeDirectory("C:\\TRIBBS\\MWORK");
    EXPECT_EQ(refused.Error(), EACCES);
    // A failure carries the name of the system call along with its error number, so a message can
    // say which step was refused.
    EXPECT_EQ(refused.Call(), std::string("chdir"));
    EXPECT_EQ(host::CurrentDirectory(), "C:\\tribbs");
}

TEST_F(DosPathTest, MappingThatCannotBeMadeCanonicalIsUsedAsGivenAndAskedAgain) {
    Map('C', root_ + "/tribbs/mwork/..");
    EnterHost("tribbs");
    host::Calls().RealPath = [](const char*, char*) -> char* {
        errno = EACCES;
        return nullptr;
    };
    // The drive still works with the mapping as it was written, and the ".." stays in the
    // resulting host path.
    ExpectResolution(root_, {"C:\\TTPROT.EXE", true, "/tribbs/mwork/../ttprot.exe", true});
    // The current directory cannot be told to lie on the drive ...
    EXPECT_EQ(host::CurrentDirectory(), root_ + "/tribbs");
    // ... until the mapping can be made canonical.
    host::ResetSystemCalls();
    // The failed attempt was not remembered: the same mapping is tried again, now comes out as
    // tribbs, and matches the current directory.
    EXPECT_EQ(host::CurrentDirectory(), "C:\\");
}

TEST_F(DosPathTest, FileThatCannotBeLookedAtDoesNotExist) {
    Map('C', root_);
    host::Calls().Stat = [](const char*, struct stat*) -> int {
        errno = EACCES;
        return -1;
    };
    // The directory's listing still contains the name, but that is not enough. The file has to be
    // looked at as well, to tell it from a directory, and a refusal there counts as absence.
    EXPECT_FALSE(host::FileExistsAt("C:\\TRIBBS\\TTPROT.EXE"));
    EXPECT_FALSE(host::ResolvePath("C:\\").Ok);  // a drive's root is asked whether it is a directory
    host::ResetSystemCalls();
    EXPECT_TRUE(host::FileExistsAt("C:\\TRIBBS\\TTPROT.EXE"));
}

TEST(JoinPathTest, OneSeparatorBetweenDirectoryAndName) {
    // A backslash is put between the parts unless the directory already ends in either kind of
    // separator. It is a backslash after a host directory too, and "C:" gets one, which turns a
    // path relative to the drive into one from its root. The parts are joined as text, with no
    // look at the disk.
    const struct {
        const char* Directory;
        const char* Name;
        const char* Path;
    } cases[] = {
        {"C:\\TRIBBS", "DISPLAY", "C:\\TRIBBS\\DISPLAY"},
        {"C:\\TRIBBS\\", "DISPLAY", "C:\\TRIBBS\\DISPLAY"},
        {"C:\\", "DISPLAY", "C:\\DISPLAY"},
        {"C:", "USERS.DAT", "C:\\USERS.DAT"},
        {"/srv/bbs/", "USERS.DAT", "/srv/bbs/USERS.DAT"},
        {"/srv/bbs", "USERS.DAT", "/srv/bbs\\USERS.DAT"},
        {"", "USERS.DAT", "\\USERS.DAT"},
        {"C:\\TRIBBS", "", "C:\\TRIBBS\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::JoinPath(c.Directory, c.Name), c.Path) << c.Directory << " + " << c.Name;
    }
}

}  // namespace
