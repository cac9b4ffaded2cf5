// Each file class opens its own file, in the directory it is handed, with
// records of its own size; the user base opens its five files in order; and
// OpenBbs, the open phase of the run.
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <vector>

#include "BbsFixture.h"
#include "bbsdata/Bbs.h"
#include "bbsdata/OnlineFiles.h"
#include "host/Text.h"
#include "support/TestShare.h"

namespace bbsdatatest {
namespace {

using namespace bbsdata;

// Opens a file of the class with args, writes a zero record 1 and closes it;
// *path the path the object held.
template <typename File, typename... Args>
Status WriteFirstRecord(std::string* path, Args... args) {
    File file;
    // A failed open returns before *path is set, so the caller's string stays empty and its path
    // comparison fails as well as its status check.
    if (Status opened = file.Open(testsupport::TestShare(), args...); !opened.IsOk()) return opened;
    *path = file.Path();
    // The record type comes from the class itself, so the write is as long as that class believes
    // a record to be. Record 1 is the first one, which makes the new file exactly one record long,
    // and the caller measures the file to learn that size.
    typename File::RecordType record;
    std::memset(&record, 0, sizeof record);
    return file.Write(1, record);
}

// One row for each class and kind of file. The classes take different arguments to open, some a
// conference number, an index kind or a file name besides the directory; WriteFirst hides that
// behind one signature so that a single loop can drive them.
struct ClassCase {
    const char* Class;
    std::function<Status(std::string* path)> WriteFirst;
    const char* DosPath;   // as the object holds it
    const char* HostPath;  // under drive C:
    std::size_t RecordSize;
};

class FileClasses : public BbsFixture {};

TEST_F(FileClasses, EachClassOpensItsFileInTheDirectoryItIsHanded) {
    // Different directories, so that each file is seen to lie under the
    // right one; the main directory ends in its backslash.
    const std::string data = "C:\\DATA";
    const std::string main = "C:\\MAIN\\";
    // Only MWORK is made under DATA and only NWORK under MAIN, so a class that joined its
    // subdirectory to the wrong root would find no directory there.
    std::filesystem::create_directories(Root() + "/DATA/MWORK");
    std::filesystem::create_directories(Root() + "/MAIN/NWORK");

    // The lambdas hold data and main by reference, so the table must not outlive this test. Three
    // rows also show how a name is formed: conference 7 becomes M0007.HDR, the index kind picks
    // USERS.IDX or ALIAS.IDX for the same class, and events.001 is held in upper case.
    const std::vector<ClassCase> cases = {
        {"SYSDAT1_DAT", [&](std::string* p) { return WriteFirstRecord<SYSDAT1_DAT>(p, data); },
         "C:\\DATA\\SYSDAT1.DAT", "DATA/SYSDAT1.DAT", 4096},
        {"SYSDAT2_DAT", [&](std::string* p) { return WriteFirstRecord<SYSDAT2_DAT>(p, main); },
         "C:\\MAIN\\SYSDAT2.DAT", "MAIN/SYSDAT2.DAT", 256},
        {"NODE_DAT", [&](std::string* p) { return WriteFirstRecord<NODE_DAT>(p, main); }, "C:\\MAIN\\NODE.DAT",
         "MAIN/NODE.DAT", 4096},
        {"USERS_DAT", [&](std::string* p) { return WriteFirstRecord<USERS_DAT>(p, data); },
         "C:\\DATA\\MWORK\\USERS.DAT", "DATA/MWORK/USERS.DAT", 1024},
        {"USERS_IDX Users", [&](std::string* p) { return WriteFirstRecord<USERS_IDX>(p, data, IndexKind::Users); },
         "C:\\DATA\\MWORK\\USERS.IDX", "DATA/MWORK/USERS.IDX", 65},
        {"USERS_IDX Aliases",
         [&](std::string* p) { return WriteFirstRecord<USERS_IDX>(p, data, IndexKind::Aliases); },
         "C:\\DATA\\MWORK\\ALIAS.IDX", "DATA/MWORK/ALIAS.IDX", 65},
        {"USERS_SPM", [&](std::string* p) { return WriteFirstRecord<USERS_SPM>(p, data); },
         "C:\\DATA\\MWORK\\USERS.SPM", "DATA/MWORK/USERS.SPM", 13},
        {"USERS_SPF", [&](std::string* p) { return WriteFirstRecord<USERS_SPF>(p, data); },
         "C:\\DATA\\MWORK\\USERS.SPF", "DATA/MWORK/USERS.SPF", 1},
        {"MCONF_DAT", [&](std::string* p) { return WriteFirstRecord<MCONF_DAT>(p, data); },
         "C:\\DATA\\MWORK\\MCONF.DAT", "DATA/MWORK/MCONF.DAT", 1024},
        {"MNNNN_HDR", [&](std::string* p) { return WriteFirstRecord<MNNNN_HDR>(p, data, std::int16_t{7}); },
         "C:\\DATA\\MWORK\\M0007.HDR", "DATA/MWORK/M0007.HDR", 1024},
        {"NETWORK_DAT", [&](std::string* p) { return WriteFirstRecord<NETWORK_DAT>(p, data); },
         "C:\\DATA\\MWORK\\NETWORK.DAT", "DATA/MWORK/NETWORK.DAT", 256},
        {"FAREA_DAT", [&](std::string* p) { return WriteFirstRecord<FAREA_DAT>(p, data); },
         "C:\\DATA\\MWORK\\FAREA.DAT", "DATA/MWORK/FAREA.DAT", 4096},
        {"DOORS_TMP", [&](std::string* p) { return WriteFirstRecord<DOORS_TMP>(p, main); },
         "C:\\MAIN\\NWORK\\DOORS.TMP", "MAIN/NWORK/DOORS.TMP", 42},
        {"WHOSON_DAT", [&](std::string* p) { return WriteFirstRecord<WHOSON_DAT>(p, data); },
         "C:\\DATA\\MWORK\\WHOSON.DAT", "DATA/MWORK/WHOSON.DAT", 4096},
        {"EVENTS_DAT", [&](std::string* p) { return WriteFirstRecord<EVENTS_DAT>(p, main, std::string("events.001")); },
         "C:\\MAIN\\NWORK\\EVENTS.001", "MAIN/NWORK/EVENTS.001", 256},
    };
    for (const ClassCase& c : cases) {
        std::string dosPath;
        EXPECT_TRUE(c.WriteFirst(&dosPath).IsOk()) << c.Class;
        EXPECT_EQ(dosPath, c.DosPath) << c.Class;
        const std::string path = Root() + "/" + c.HostPath;
        // This one has to stop the test, because file_size throws for a file that does not exist.
        // The checks before it only record a failure, so the remaining classes are still tried.
        ASSERT_TRUE(std::filesystem::exists(path)) << c.Class << " " << path;
        // With one record written at the start, the length of the file is the record size: 13
        // bytes for USERS.SPM, 4096 for NODE.DAT.
        EXPECT_EQ(std::filesystem::file_size(path), c.RecordSize) << c.Class;
    }
}

TEST_F(FileClasses, AHostPathServesAsTheDirectoryToo) {
    // Line 1 of NATLIX.CFG may name a host path; the names are joined to it
    // with backslashes all the same.
    USERS_DAT users;
    // Here the host path has no slash at its end; the DOORS.TMP open below passes one with a
    // slash. Both must reach the same tree, which the checks through Path() look at from the
    // host's side.
    ASSERT_TRUE(users.Open(testsupport::TestShare(), Root() + "/BBS").IsOk());
    EXPECT_TRUE(users.Close().IsOk());
    DOORS_TMP doors;
    ASSERT_TRUE(doors.Open(testsupport::TestShare(), Root() + "/BBS/").IsOk());
    EXPECT_TRUE(doors.Close().IsOk());
    EXPECT_TRUE(std::filesystem::exists(Path("MWORK/USERS.DAT")));
    EXPECT_TRUE(std::filesystem::exists(Path("NWORK/DOORS.TMP")));
    SYSDAT2_DAT sysdat2;
    ASSERT_TRUE(sysdat2.CreateDefault(testsupport::TestShare(), Root() + "/BBS/").IsOk());
    // The path field is 81 bytes long and holds the directory as it was handed over, the rest
    // being NUL. The 5 is the length of "/BBS/": a root of 20 characters gives 25 bytes of path
    // and 56 NULs. The root can have at most 76 characters for this sum to hold.
    EXPECT_EQ(ReadAt(Path("SYSDAT2.DAT"), 0, 81), Root() + "/BBS/" + std::string(81 - Root().size() - 5, '\0'));
}

// Four digits are the least a conference number is written with, not the most: 1 is padded to
// M0001, while 12345 and 32767, the highest 16-bit signed number, keep all five digits.
TEST_F(FileClasses, ConferenceNumbersGrowToFiveDigits) {
    MNNNN_HDR headers;
    ASSERT_TRUE(headers.Open(testsupport::TestShare(), Data, 12345).IsOk());
    EXPECT_TRUE(headers.Close().IsOk());
    EXPECT_TRUE(std::filesystem::exists(Path("MWORK/M12345.HDR")));
    // The same object is opened again for another conference after its close, so the name must be
    // built anew by each Open and not kept from the first.
    ASSERT_TRUE(headers.Open(testsupport::TestShare(), Data, 1).IsOk());
    EXPECT_TRUE(headers.Close().IsOk());
    EXPECT_TRUE(std::filesystem::exists(Path("MWORK/M0001.HDR")));
    EXPECT_EQ(MessageFileName(7, "TXT"), "MWORK\\M0007.TXT");
    EXPECT_EQ(MessageFileName(12345, "TXT"), "MWORK\\M12345.TXT");
    EXPECT_EQ(MessageFileName(32767, "HDR"), "MWORK\\M32767.HDR");
}

// --- the user base ---------------------------------------------------------------

// The five files of a user base, in the order they are opened.
struct BaseFile {
    const char* Name;
    // Lambdas without a capture turn into plain function pointers, so the table needs no object of
    // its own and each entry is asked about whichever user base a test hands it.
    bool (*IsOpen)(const UserBase& base);
};
// The order of the rows is part of the tests: they compare a row's index with that of the failing
// file to tell which files must be open. A change in the order in which UserBase opens its files
// has to be made here too.
const BaseFile BaseFiles[] = {
    {"USERS.DAT", [](const UserBase& b) { return b.Users.IsOpen(); }},
    {"USERS.SPM", [](const UserBase& b) { return b.Spm.IsOpen(); }},
    {"USERS.SPF", [](const UserBase& b) { return b.Spf.IsOpen(); }},
    {"USERS.IDX", [](const UserBase& b) { return b.UsersIdx.IsOpen(); }},
    {"ALIAS.IDX", [](const UserBase& b) { return b.AliasIdx.IsOpen(); }},
};

class UserBaseTest : public BbsFixture {};

TEST_F(UserBaseTest, OpensItsFiveFilesCreatingThemEmpty) {
    // Only USERS.DAT exists beforehand, two records long. The open without a third argument has to
    // create the other four and must leave these 2048 bytes alone.
    WriteBytes(Path("MWORK/USERS.DAT"), std::string(2048, 'u'));
    UserBase base;
    ASSERT_TRUE(base.Open(testsupport::TestShare(), Data).IsOk());
    for (const BaseFile& f : BaseFiles) {
        EXPECT_TRUE(f.IsOpen(base)) << f.Name;
        EXPECT_TRUE(std::filesystem::exists(Path(std::string("MWORK/") + f.Name))) << f.Name;
    }
    EXPECT_EQ(ReadBytes(Path("MWORK/USERS.DAT")), std::string(2048, 'u')) << "an existing file is kept";
    // Both indexes are of one class and differ only in the kind they are opened with; the held
    // paths show that the two have not been swapped.
    EXPECT_EQ(base.UsersIdx.Path(), "C:\\BBS\\MWORK\\USERS.IDX");
    EXPECT_EQ(base.AliasIdx.Path(), "C:\\BBS\\MWORK\\ALIAS.IDX");
    EXPECT_TRUE(base.Close().IsOk());
    for (const BaseFile& f : BaseFiles) EXPECT_FALSE(f.IsOpen(base)) << f.Name;
}

// The message of an open that failed, with the host path where the file
// would be.
std::string UnableToOpen(const std::string& dos, const std::string& host) {
    return "Unable to open: " + dos + " (" + host + ")";
}

// Each round makes the open of one file fail, from the first to the last, and checks what is left.
// With USERS.SPF failing, index 2, USERS.DAT and USERS.SPM are open and exist, and USERS.SPF and
// both indexes are neither open nor created.
TEST_F(UserBaseTest, FirstFailureIsReturnedAndTheFilesBeforeItStayOpen) {
    for (std::size_t failing = 0; failing < std::size(BaseFiles); ++failing) {
        // The files the round before created must go, or the check that later files do not exist
        // would see leftovers.
        std::filesystem::remove_all(Path("MWORK"));
        std::filesystem::create_directories(Path("MWORK"));
        // The directory was emptied and made again behind the host layer's back, so what it
        // remembers of the names there is out of date.
        host::ForgetDirectoryCache();
        testsupport::FailOpenOf(BaseFiles[failing].Name, EACCES);
        UserBase base;
        const Status opened = base.Open(testsupport::TestShare(), Data);
        const std::string name = BaseFiles[failing].Name;
        ASSERT_TRUE(opened.IsFailed()) << name;
        EXPECT_EQ(opened.Message(), UnableToOpen("C:\\BBS\\MWORK\\" + name, Path("MWORK/" + name)));
        EXPECT_EQ(opened.Error(), EACCES) << name;
        for (std::size_t k = 0; k < std::size(BaseFiles); ++k) {
            // The same condition serves for being open and for existing, since this open creates
            // what it opens and the directory was empty at the start of the round.
            EXPECT_EQ(BaseFiles[k].IsOpen(base), k < failing) << name << ": " << BaseFiles[k].Name;
            EXPECT_EQ(std::filesystem::exists(Path(std::string("MWORK/") + BaseFiles[k].Name)), k < failing)
                << name << ": " << BaseFiles[k].Name << " is opened only after the files before it";
        }
        // The refusal set for this file has to end before the next round sets its own. The
        // counting of sleeps is then set up again as SetUp does it, so that later rounds make no
        // real waits.
        host::ResetSystemCalls();
        testsupport::CountSleeps();
    }
}

// With Missing::Refuse, as the run opens it: a missing file is a failure and
// is not created; the files before it stay open, none after it is opened.
TEST_F(UserBaseTest, RefusingOpenFailsAtAMissingFileAndCreatesNothing) {
    for (std::size_t missing = 0; missing < std::size(BaseFiles); ++missing) {
        const std::string name = BaseFiles[missing].Name;
        if (name == "USERS.SPF") continue;  // its own test below
        // All five are written afresh, empty, and then one is taken away, so exactly one file is
        // missing in a round whatever the round before removed. Empty files are enough here,
        // because opening the user base reads no record from them.
        for (const BaseFile& f : BaseFiles) WriteBytes(Path(std::string("MWORK/") + f.Name), "");
        std::filesystem::remove(Path("MWORK/" + name));
        host::ForgetDirectoryCache();
        UserBase base;
        const Status opened = base.Open(testsupport::TestShare(), Data, recfile::Missing::Refuse);
        ASSERT_TRUE(opened.IsFailed()) << name;
        EXPECT_EQ(opened.Message(), UnableToOpen("C:\\BBS\\MWORK\\" + name, Path("MWORK/" + name)));
        EXPECT_EQ(opened.Error(), ENOENT);
        EXPECT_FALSE(std::filesystem::exists(Path("MWORK/" + name))) << name << " is not created";
        // The files after the missing one do exist in this test, so their being closed shows that
        // the open stopped there and not merely that it found nothing to open.
        for (std::size_t k = 0; k < std::size(BaseFiles); ++k)
            EXPECT_EQ(BaseFiles[k].IsOpen(base), k < missing) << name << ": " << BaseFiles[k].Name;
    }
}

// UserBase::Open says the first failure is returned, and OpenBbs that a
// missing file is a failure: USERS.SPF is no exception there.
// Nothing reads USERS.SPF: a BBS without one opens, the file left closed and
// not created.
TEST_F(UserBaseTest, RefusingOpenLeavesAMissingUsersSpfClosed) {
    for (const BaseFile& f : BaseFiles) WriteBytes(Path(std::string("MWORK/") + f.Name), "");
    std::filesystem::remove(Path("MWORK/USERS.SPF"));
    host::ForgetDirectoryCache();
    UserBase base;
    EXPECT_TRUE(base.Open(testsupport::TestShare(), Data, recfile::Missing::Refuse).IsOk());
    EXPECT_FALSE(base.Spf.IsOpen());
    EXPECT_TRUE(base.AliasIdx.IsOpen()) << "the files after it are opened";
    EXPECT_FALSE(std::filesystem::exists(Path("MWORK/USERS.SPF")));
}

// --- OpenBbs, the open phase ---------------------------------------------------

// The files the open phase opens, under C:\DATA, in its order.
const char* const DataFiles[] = {"SYSDAT1.DAT",     "MWORK/MCONF.DAT", "MWORK/FAREA.DAT",
                                 "MWORK/USERS.DAT", "MWORK/USERS.SPM", "MWORK/USERS.SPF",
                                 "MWORK/USERS.IDX", "MWORK/ALIAS.IDX"};

// The helpers are public because the steps in the table of failures are lambdas outside the class
// that get the fixture by reference and call SetDataPath on it.
class OpenPhase : public BbsFixture {
public:
    // C:\MAIN with SYSDAT2.DAT naming dataPath; C:\DATA with a system record,
    // three conferences and every other file of the open phase, each filled
    // with bytes of its own.
    void MakeTree(const std::string& dataPath = "C:\\DATA\\") {
        std::filesystem::create_directories(Root() + "/MAIN");
        std::filesystem::create_directories(Root() + "/DATA/MWORK");
        SetDataPath(dataPath);
        WriteBytes(Root() + "/DATA/SYSDAT1.DAT", std::string(4096, 's'));
        // The conference count comes from the length of this file: three records of 1024 bytes
        // make the 3 that the tests expect.
        WriteBytes(Root() + "/DATA/MWORK/MCONF.DAT", std::string(3 * 1024, 'm'));
        for (const char* file : DataFiles) {
            // The two files written above are kept. Each of the others holds its own relative name
            // as its content, so a file written over or mixed up with another shows when the tree
            // is compared.
            if (!std::filesystem::exists(Root() + "/DATA/" + file)) WriteBytes(Root() + "/DATA/" + file, file);
        }
        host::ForgetDirectoryCache();
    }
    void SetDataPath(const std::string& dataPath) {
        std::string sysdat2(256, '\x5A');  // the bytes after the path's NUL are not read
        sysdat2.replace(0, dataPath.size() + 1, dataPath + '\0');
        WriteBytes(Root() + "/MAIN/SYSDAT2.DAT", sysdat2);
    }
    // Every byte under C:\, by file.
    std::map<std::string, std::string> Tree() const {
        // Keyed by host path with the whole content as the value, so two snapshots differ if a
        // file was created, removed, renamed or changed. Directories alone do not show.
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Root()))
            if (entry.is_regular_file()) files[entry.path().string()] = ReadBytes(entry.path().string());
        return files;
    }
};

TEST_F(OpenPhase, OpensTheBbsAsTheRunDoes) {
    MakeTree();
    // Taken after the tree is built and before the open, so that any difference later is the work
    // of OpenBbs.
    const auto before = Tree();
    Bbs bbs;
    const Status opened = OpenBbs("C:\\MAIN", &bbs);
    ASSERT_TRUE(opened.IsOk()) << opened.Text();
    EXPECT_EQ(bbs.CurrentDirectory, "C:\\MAIN");
    EXPECT_EQ(bbs.DataDirectory, "C:\\DATA\\");
    EXPECT_EQ(bbs.ConferenceCount, 3);
    EXPECT_TRUE(bbs.Share.Locks) << "DetectShare found the data directory's locks (a file system "
                                    "without byte-range locks fails here)";

    // The user base stays open; what the phase only looked at is closed.
    for (const BaseFile& f : BaseFiles) EXPECT_TRUE(f.IsOpen(bbs.Users)) << f.Name;
    EXPECT_EQ(bbs.Users.Users.Path(), "C:\\DATA\\MWORK\\USERS.DAT");
    EXPECT_FALSE(bbs.System.IsOpen());
    EXPECT_FALSE(bbs.Conferences.IsOpen());
    EXPECT_FALSE(bbs.Headers.IsOpen());
    // Compared inside EXPECT_TRUE, so a failure gives the short message and not the bytes of every
    // file in the tree.
    EXPECT_TRUE(Tree() == before) << "nothing is created or written";
    EXPECT_EQ(Waits(), 0);
}

TEST_F(OpenPhase, DataDirectoryIsTakenAsSysdat2NamesIt) {
    struct Case {
        std::string DataPath;
        std::string UsersPath;  // as the user base holds it
    };
    // The data path comes with and without its last backslash, in lower case and as a host path.
    // DataDirectory keeps the spelling of the record in each case, while the path the user base
    // holds is in upper case, with one separator before MWORK.
    const Case cases[] = {
        {"C:\\DATA\\", "C:\\DATA\\MWORK\\USERS.DAT"},
        {"C:\\DATA", "C:\\DATA\\MWORK\\USERS.DAT"},
        {"c:\\data\\", "C:\\DATA\\MWORK\\USERS.DAT"},
        {Root() + "/DATA/", host::UpperAscii(Root() + "/DATA/") + "MWORK\\USERS.DAT"},
    };
    for (const Case& c : cases) {
        // Each round calls this again on the same tree; what differs from the round before is the
        // path in SYSDAT2.DAT.
        MakeTree(c.DataPath);
        Bbs bbs;
        const Status opened = OpenBbs("C:\\MAIN", &bbs);
        ASSERT_TRUE(opened.IsOk()) << c.DataPath << ": " << opened.Text();
        EXPECT_EQ(bbs.DataDirectory, c.DataPath);
        EXPECT_EQ(bbs.ConferenceCount, 3) << c.DataPath;
        EXPECT_EQ(bbs.Users.Users.Path(), c.UsersPath);
    }
}

TEST_F(OpenPhase, FilesNamedInLowerCaseAreFound) {
    MakeTree();
    std::filesystem::rename(Root() + "/DATA/MWORK/USERS.DAT", Root() + "/DATA/MWORK/users.dat");
    std::filesystem::rename(Root() + "/DATA/SYSDAT1.DAT", Root() + "/DATA/sysdat1.dat");
    // MakeTree made the host layer forget the directories before the renames, so it has to forget
    // them once more to see the new names.
    host::ForgetDirectoryCache();
    Bbs bbs;
    ASSERT_TRUE(OpenBbs("C:\\MAIN", &bbs).IsOk());
    // An open that missed the lower-case file and made a new one would leave USERS.DAT beside
    // users.dat; this shows that the existing file was used.
    EXPECT_FALSE(std::filesystem::exists(Root() + "/DATA/MWORK/USERS.DAT"));
}

TEST_F(OpenPhase, EmptyConferenceFileCountsZero) {
    MakeTree();
    // One byte short of a record, so the whole records in it number 0. That is a valid count and
    // the open succeeds, unlike an empty SYSDAT1.DAT or SYSDAT2.DAT, which the failure table below
    // expects to be refused as corrupted.
    WriteBytes(Root() + "/DATA/MWORK/MCONF.DAT", std::string(1023, 'm'));  // no whole record
    Bbs bbs;
    ASSERT_TRUE(OpenBbs("C:\\MAIN", &bbs).IsOk());
    EXPECT_EQ(bbs.ConferenceCount, 0);
}

struct StepCase {
    const char* Name;
    // Does the damage to a finished tree: it removes or empties a file, names another data
    // directory, or makes one system call fail. It does nothing where Main alone causes the
    // failure.
    std::function<void(OpenPhase&, const std::string& root)> Break;
    const char* Main;
    std::string Message;  // <ROOT>: the host directory that is drive C:
    // The errno the status must carry, or 0 where no system call failed and the content of the
    // file was at fault.
    int Error;
};

// GoogleTest finds this by the type of its argument and uses it to print the parameter; without it
// a failing case would be shown as the raw bytes of the struct.
void PrintTo(const StepCase& c, std::ostream* out) { *out << c.Name; }

class OpenPhaseFailure : public OpenPhase, public ::testing::WithParamInterface<StepCase> {};

TEST_P(OpenPhaseFailure, StopsAtTheFirstStepThatFails) {
    const StepCase& c = GetParam();
    MakeTree();
    c.Break(*this, Root());
    host::ForgetDirectoryCache();
    // Taken after the damage, so that a removed or emptied file is not counted against OpenBbs.
    const auto before = Tree();
    Bbs bbs;
    const Status opened = OpenBbs(c.Main, &bbs);
    ASSERT_TRUE(opened.IsFailed()) << c.Name;
    std::string message = c.Message;
    // The table is built before a test has its temporary directory, so the root can only be put in
    // here. The 6 is the length of the placeholder, and messages without one stay as they are.
    if (const std::size_t at = message.find("<ROOT>"); at != std::string::npos) message.replace(at, 6, Root());
    EXPECT_EQ(opened.Message(), message);
    EXPECT_EQ(opened.Error(), c.Error);
    // ALIAS.IDX is the last of the five to be opened, so its being closed is enough to show this
    // for a failure at any step, even one inside the user base.
    EXPECT_FALSE(bbs.Users.AliasIdx.IsOpen()) << "the user base is not opened whole";
    EXPECT_TRUE(Tree() == before) << "nothing is created or written";
    EXPECT_EQ(Waits(), 0) << "no failure of the open phase is waited for";
}

void Remove(const std::string& path) { std::filesystem::remove_all(path); }

// A row for a file that is simply not there. The lambda and the row keep the pointers and not
// copies of the text, so name and file must be string literals or live as long as the tests.
StepCase Missing(const char* name, const char* file, const char* dos) {
    return StepCase{name, [file](OpenPhase&, const std::string& r) { Remove(r + "/DATA/" + file); }, "C:\\MAIN",
                    std::string("Unable to open: ") + dos + " (<ROOT>/DATA/" + file + ")", ENOENT};
}

// The rows follow the order of the open phase. A missing file gives ENOENT, an empty system file
// the corruption message with error 0, and a failed read or length query EIO. A failed open names
// the host path in brackets only where the directory of the file exists, so the rows for the
// unmapped drive, the missing data directory and the missing MWORK have none. USERS.SPF has no row
// because its absence is no failure. The last argument names the tests, so each Name must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpenPhaseFailure,
    ::testing::Values(
        StepCase{"MainOnAnUnmappedDrive", [](OpenPhase&, const std::string&) {}, "Q:\\MAIN",
                 "Unable to open: Q:\\MAIN\\SYSDAT2.DAT", ENOENT},
        StepCase{"Sysdat2Missing", [](OpenPhase&, const std::string& r) { Remove(r + "/MAIN/SYSDAT2.DAT"); },
                 "C:\\MAIN", "Unable to open: C:\\MAIN\\SYSDAT2.DAT (<ROOT>/MAIN/SYSDAT2.DAT)", ENOENT},
        StepCase{"Sysdat2Empty", [](OpenPhase&, const std::string& r) { WriteBytes(r + "/MAIN/SYSDAT2.DAT", ""); },
                 "C:\\MAIN", "Possibly Corrupted Data File: C:\\MAIN\\SYSDAT2.DAT", 0},
        StepCase{"Sysdat2Unreadable",
                 [](OpenPhase&, const std::string&) { testsupport::FailPReadOf("SYSDAT2.DAT", EIO); }, "C:\\MAIN",
                 "Unable to read: C:\\MAIN\\SYSDAT2.DAT", EIO},
        StepCase{"DataDirectoryMissing", [](OpenPhase& t, const std::string&) { t.SetDataPath("C:\\NODATA\\"); },
                 "C:\\MAIN", "Unable to open: C:\\NODATA\\SYSDAT1.DAT", ENOENT},
        Missing("Sysdat1Missing", "SYSDAT1.DAT", "C:\\DATA\\SYSDAT1.DAT"),
        StepCase{"Sysdat1Empty", [](OpenPhase&, const std::string& r) { WriteBytes(r + "/DATA/SYSDAT1.DAT", ""); },
                 "C:\\MAIN", "Possibly Corrupted Data File: C:\\DATA\\SYSDAT1.DAT", 0},
        StepCase{"Sysdat1Unreadable",
                 [](OpenPhase&, const std::string&) { testsupport::FailPReadOf("SYSDAT1.DAT", EIO); }, "C:\\MAIN",
                 "Unable to read: C:\\DATA\\SYSDAT1.DAT", EIO},
        StepCase{"MworkMissing", [](OpenPhase&, const std::string& r) { Remove(r + "/DATA/MWORK"); }, "C:\\MAIN",
                 "Unable to open: C:\\DATA\\MWORK\\MCONF.DAT", ENOENT},
        Missing("ConferencesMissing", "MWORK/MCONF.DAT", "C:\\DATA\\MWORK\\MCONF.DAT"),
        StepCase{"ConferencesWithoutALength",
                 [](OpenPhase&, const std::string&) { testsupport::FailFStatOf("MCONF.DAT", EIO); }, "C:\\MAIN",
                 "Unable to read: C:\\DATA\\MWORK\\MCONF.DAT", EIO},
        Missing("FileAreasMissing", "MWORK/FAREA.DAT", "C:\\DATA\\MWORK\\FAREA.DAT"),
        StepCase{"FileAreasRefused",
                 [](OpenPhase&, const std::string&) { testsupport::FailOpenOf("FAREA.DAT", EACCES); }, "C:\\MAIN",
                 "Unable to open: C:\\DATA\\MWORK\\FAREA.DAT (<ROOT>/DATA/MWORK/FAREA.DAT)", EACCES},
        Missing("UsersMissing", "MWORK/USERS.DAT", "C:\\DATA\\MWORK\\USERS.DAT"),
        Missing("AliasesMissing", "MWORK/ALIAS.IDX", "C:\\DATA\\MWORK\\ALIAS.IDX")),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace bbsdatatest
