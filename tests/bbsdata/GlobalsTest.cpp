// The fifteen global file objects: each opens its own file, in its own base
// directory, with records of its own size.
#include <functional>

#include "BbsFixture.h"

namespace bbsdatatest {
namespace {

using namespace bbsdata;

// Type-erases file objects whose classes and Open signatures differ, so one loop can drive them
// all. OpenIt has to run before WriteFirst, which works on the same object and closes it again.
struct GlobalCase {
    const char* Object;
    std::function<void()> OpenIt;
    std::function<bool()> WriteFirst;  // record 1, then close
    const char* HostPath;              // under drive C:
    std::size_t RecordSize;
};

// The returned function holds a reference, not a copy, so the file object must outlive it; the
// global objects do. It clears the object's own record buffer, writes that as record 1 and closes
// the file, so the size on disk can be measured afterwards.
template <typename File>
std::function<bool()> WriteFirstOf(File& file) {
    return [&file] {
        std::memset(&file.Record(), 0, sizeof file.Record());
        const bool written = file.Write(1);
        file.Close();
        return written;
    };
}

class Globals : public BbsFixture {};

TEST_F(Globals, EachObjectOpensItsFileInItsDirectory) {
    // Different base directories, so that each file is seen to lie under the
    // right one.
    run::State.DataDirectory = "C:\\DATA";
    // One directory ends in a backslash and the other does not. Both forms have to give a
    // well-formed path, so neither may lose its separator when the file name is joined on.
    run::State.CurrentDirectory = "C:\\MAIN\\";
    std::filesystem::create_directories(Root() + "/DATA/MWORK");
    std::filesystem::create_directories(Root() + "/MAIN/NWORK");

    // Objects with an argument to Open fix it here: selector 0 or 1 picks USERS.IDX or ALIAS.IDX,
    // and conference 7 becomes M0007.HDR.
    const std::vector<GlobalCase> cases = {
        {"Sysdat1File", [] { Sysdat1File.Open(); }, WriteFirstOf(Sysdat1File), "DATA/SYSDAT1.DAT", 4096},
        {"Sysdat2File", [] { Sysdat2File.Open(); }, WriteFirstOf(Sysdat2File), "MAIN/SYSDAT2.DAT", 256},
        {"NodeFile", [] { NodeFile.Open(); }, WriteFirstOf(NodeFile), "MAIN/NODE.DAT", 4096},
        {"UsersFile", [] { UsersFile.Open(); }, WriteFirstOf(UsersFile), "DATA/MWORK/USERS.DAT", 1024},
        {"UsersIdxFile", [] { UsersIdxFile.Open(0); }, WriteFirstOf(UsersIdxFile), "DATA/MWORK/USERS.IDX", 65},
        {"AliasIdxFile", [] { AliasIdxFile.Open(1); }, WriteFirstOf(AliasIdxFile), "DATA/MWORK/ALIAS.IDX", 65},
        {"UsersSpmFile", [] { UsersSpmFile.Open(); }, WriteFirstOf(UsersSpmFile), "DATA/MWORK/USERS.SPM", 13},
        {"UsersSpfFile", [] { UsersSpfFile.Open(); }, WriteFirstOf(UsersSpfFile), "DATA/MWORK/USERS.SPF", 1},
        {"MconfFile", [] { MconfFile.Open(); }, WriteFirstOf(MconfFile), "DATA/MWORK/MCONF.DAT", 1024},
        {"NetworkFile", [] { NetworkFile.Open(); }, WriteFirstOf(NetworkFile), "DATA/MWORK/NETWORK.DAT", 256},
        {"MhdrFile", [] { MhdrFile.Open(7); }, WriteFirstOf(MhdrFile), "DATA/MWORK/M0007.HDR", 1024},
        {"FareaFile", [] { FareaFile.Open(); }, WriteFirstOf(FareaFile), "DATA/MWORK/FAREA.DAT", 4096},
        {"DoorsTmpFile", [] { DoorsTmpFile.Open(); }, WriteFirstOf(DoorsTmpFile), "MAIN/NWORK/DOORS.TMP", 42},
        {"WhosonFile", [] { WhosonFile.Open(); }, WriteFirstOf(WhosonFile), "DATA/MWORK/WHOSON.DAT", 4096},
        {"EventsFile", [] { EventsFile.Open("EVENTS.001"); }, WriteFirstOf(EventsFile), "MAIN/NWORK/EVENTS.001",
         256},
    };
    for (const GlobalCase& c : cases) {
        c.OpenIt();
        EXPECT_TRUE(c.WriteFirst()) << c.Object;
        const std::string path = Root() + "/" + c.HostPath;
        // An assertion rather than an expectation, because file_size on a missing file would throw
        // and hide which object failed.
        ASSERT_TRUE(std::filesystem::exists(path)) << c.Object << " " << path;
        // The file is new and holds just record 1, so its length is exactly one record.
        EXPECT_EQ(std::filesystem::file_size(path), c.RecordSize) << c.Object;
    }
}

TEST_F(Globals, AHostPathServesAsTheDirectoryToo) {
    // Natalix's own line 1 of NATLIX.CFG may name a host path; the names are
    // joined to it with backslashes all the same.
    run::State.DataDirectory = Root() + "/BBS";
    run::State.CurrentDirectory = Root() + "/BBS/";
    UsersFile.Open();
    UsersFile.Close();
    DoorsTmpFile.Open();
    DoorsTmpFile.Close();
    EXPECT_TRUE(std::filesystem::exists(Path("MWORK/USERS.DAT")));
    EXPECT_TRUE(std::filesystem::exists(Path("NWORK/DOORS.TMP")));
    Sysdat2File.CreateDefault();
    // The path field is 81 bytes: the root, the five characters of "/BBS/", then NULs to the end.
    // A root of 20 characters leaves 81 - 20 - 5 = 56 NULs. The subtraction is unsigned, so the
    // root may not be longer than 76 characters.
    EXPECT_EQ(ReadAt(Path("SYSDAT2.DAT"), 0, 81), Root() + "/BBS/" + std::string(81 - Root().size() - 5, '\0'));
}

TEST_F(Globals, AnIndexSelectorOtherThanZeroOrOneOpensNothing) {
    // On an object not yet open, a refused selector leaves it closed.
    UsersIdxFile.Open(2);
    EXPECT_EQ(UsersIdxFile.Data.IsOpen, 0);
    UsersIdxFile.Open(0);
    UsersIdxFile.Open(-1);  // leaves the object as it was: still on USERS.IDX
    EXPECT_EQ(UsersIdxFile.Data.IsOpen, 1);
    EXPECT_NE(UsersIdxFile.Data.Path.find("USERS.IDX"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Path("MWORK/ALIAS.IDX")));
}

// The number is padded to at least four digits and never cut: 1 gives M0001, 12345 gives M12345.
TEST_F(Globals, ConferenceNumbersGrowToFiveDigits) {
    MhdrFile.Open(12345);
    MhdrFile.Close();
    EXPECT_TRUE(std::filesystem::exists(Path("MWORK/M12345.HDR")));
    MhdrFile.Open(1);
    MhdrFile.Close();
    EXPECT_TRUE(std::filesystem::exists(Path("MWORK/M0001.HDR")));
    EXPECT_EQ(MessageFileName(7, "TXT"), "MWORK\\M0007.TXT");
    EXPECT_EQ(MessageFileName(12345, "TXT"), "MWORK\\M12345.TXT");
}

}  // namespace
}  // namespace bbsdatatest
