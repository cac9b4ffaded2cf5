// The names DOS opens a device for, which a bulletin must never take, and
// the run's lock on NATLIX.LCK.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "host/DosPath.h"
#include "host/Seam.h"
#include "run/Safety.h"
#include "support/TempTree.h"

namespace {

TEST(DosDeviceTest, EveryDeviceIsKnownWithOrWithoutColonAndExtension) {
    for (const char* name : {"NUL", "NUL:", "nul.txt", "Nul:.bbs", "CON", "con:", "AUX", "PRN", "PRN.TXT",
                             "CLOCK$", "clock$.bbs", "COM1", "COM1:", "com9.bbs", "LPT1", "LPT1.BBS", "lpt9:",
                             "NUL .BBS", "CONFIG$", "config$.bbs", "$IDLE$", "$idle$:", "EMMXXXX0", "emmxxxx0.bbs",
                             "XMSXXXX0", "xmsxxxx0:", "EMMQXXX0", "SETVERXX", "IFS$HLP$", "MSCD001"}) {
        EXPECT_TRUE(host::IsDosDevice(name)) << name;
    }
    for (const char* name : {"NULL", "NUL2", "COM0", "COM10", "LPT0", "LPT10", "COMX", "CONSOLE", "BIRTHDAY.BBS",
                             "XNUL", ".NUL", "CLOCK", "", ":", "CONFIG", "IDLE$", "EMMXXXX", "EMMXXXX00", "XMS"}) {
        EXPECT_FALSE(host::IsDosDevice(name)) << name;
    }
}

TEST(DosDeviceTest, TheBulletinNameIsRefusedForADeviceInAnyDirectory) {
    for (const char* name : {"NUL:", "C:\\TRIBBS\\COM1:", "/tmp/LPT1.BBS", "CONFIG$", "/tmp/EMMXXXX0.BBS"}) {
        const std::string why = run::RefuseBulletinName(name, "DECEMBER.26").value_or("");
        EXPECT_NE(why.find("is a DOS device"), std::string::npos) << name << ": " << why;
    }
    EXPECT_EQ(run::RefuseBulletinName("", "DECEMBER.26"), "NATLIX.CFG names no bulletin: line 5 holds no file name");
    // Damaged bytes in the name are never shown raw; an unmapped drive has
    // no host path to show.
    EXPECT_EQ(run::RefuseBulletinName(std::string("Q:\\\x1b[2J\\NUL.BBS"), "DECEMBER.26"),
              "The bulletin name on line 5 of NATLIX.CFG, Q:\\\\x1B[2J\\NUL.BBS, is a DOS device");
    EXPECT_EQ(run::RefuseBulletinName("/tmp/NUL", "DECEMBER.26"),
              "The bulletin name on line 5 of NATLIX.CFG, /tmp/NUL, is a DOS device (/tmp/NUL)");
    // A name of its own, in a directory of its own, is no refusal.
    EXPECT_EQ(run::RefuseBulletinName("BIRTHDAY.BBS", "DECEMBER.26"), std::nullopt);
}

TEST(RunLockTest, OneRunHoldsTheLockAndAnotherIsBusy) {
    testsupport::CurrentTempDir directory("runlock");
    host::ForgetDirectoryCache();
    {
        run::RunLock first;
        // An ASSERT, because the rest of the test means nothing unless the first lock is held.
        ASSERT_TRUE(first.Take().IsOk());
        EXPECT_TRUE(std::filesystem::exists(directory.File("NATLIX.LCK")));
        run::RunLock second;
        // Both locks belong to one process, so the lock has to be of a kind that also conflicts
        // within a process.
        const recfile::Status busy = second.Take();
        EXPECT_TRUE(busy.IsBusy());
        EXPECT_EQ(busy.Message(), "Another Natalix run is working in this directory");
    }
    // The first run's end lets it go.
    run::RunLock again;
    // The block's end destroyed the first lock, and that alone must free it.
    EXPECT_TRUE(again.Take().IsOk());
}

TEST(RunLockTest, ALinkUnderItsNameIsRefusedAndNotFollowed) {
    testsupport::CurrentTempDir directory("runlock");
    // The link's target does not exist. Following the link while creating the lock file would
    // create it, which the last check rules out.
    std::filesystem::create_symlink(directory.File("elsewhere"), directory.File("NATLIX.LCK"));
    host::ForgetDirectoryCache();
    run::RunLock lock;
    const recfile::Status refused = lock.Take();
    EXPECT_TRUE(refused.IsFailed());
    // rfind from position 0 tests for a prefix; the rest of the text is left open.
    EXPECT_EQ(refused.Text().rfind("Unable to create NATLIX.LCK: it is a symbolic link (", 0), 0u) << refused.Text();
    EXPECT_FALSE(std::filesystem::exists(directory.File("elsewhere")));
}

// The file a bulletin would be written over, by its first bytes: a run that
// finishes a stopped one takes a file whose header a power cut lost (NUL
// bytes before its rows) for that run's bulletin; any other run does not.
TEST(WhyNoBulletinTest, ABulletinWhoseHeaderACutLostIsTheStoppedRunsOnly) {
    testsupport::CurrentTempDir directory("bulletin");
    const std::string rows = std::string(700, '\0') + "@X0BAlice Adams                 Springfield, IL\r\n";
    testsupport::WriteBytes(directory.File("CUT.BBS"), rows);
    testsupport::WriteBytes(directory.File("TEXT.BBS"), "Hello\r\n");
    host::ForgetDirectoryCache();
    const host::ResolvedPath cut = host::ResolvePath("CUT.BBS");
    const host::ResolvedPath text = host::ResolvePath("TEXT.BBS");
    EXPECT_EQ(run::WhyNoBulletin(cut, {}, true), std::nullopt);
    EXPECT_EQ(run::WhyNoBulletin(cut, {}, false),
              "is no bulletin (" + cut.HostPath + "): it does not begin as a Natalix bulletin does");
    EXPECT_TRUE(run::WhyNoBulletin(text, {}, true).has_value()) << "a text file is no bulletin of any run";
    // A link to nothing is named as what it is.
    std::filesystem::create_symlink(directory.File("NOWHERE"), directory.File("GONE.BBS"));
    host::ForgetDirectoryCache();
    const host::ResolvedPath gone = host::ResolvePath("GONE.BBS");
    EXPECT_EQ(run::WhyNoBulletin(gone, {}, false), "is a symbolic link that leads to no file (" + gone.HostPath +
                                                       " to " + directory.File("NOWHERE") + ")");
}

// A run beside this one renames its temporary into place and moves its
// bulletin on between the look that found a name and the question what it
// is: a file gone meanwhile is no file of another kind, and nothing stands
// there to be refused.
std::string gVanishing;
int (*gRealStat)(const char*, struct stat*) = nullptr;
int StatAfterTheOtherRunMoved(const char* path, struct stat* status) {
    if (!gVanishing.empty() && gVanishing == path) std::filesystem::remove(path);
    return gRealStat(path, status);
}

TEST(OwnFilesTest, AFileGoneBetweenTheLookAndTheQuestionIsNoRefusal) {
    testsupport::CurrentTempDir directory("vanishing");
    for (const char* name : {"NATLIX.DAT.new", "BIRTHDAY.BBS"}) {
        SCOPED_TRACE(name);
        testsupport::WriteBytes(directory.File(name), "12 2026");
        host::ForgetDirectoryCache();
        const host::ResolvedPath at = host::ResolvePath(name);
        ASSERT_TRUE(at.Exists);
        gVanishing = at.HostPath;
        gRealStat = host::Calls().Stat;
        host::Calls().Stat = StatAfterTheOtherRunMoved;
        const std::optional<std::string> why = std::string(name) == "BIRTHDAY.BBS"
                                                   ? run::WhyNoBulletin(at, {}, false)
                                                   : run::RefuseOwnFile(name);
        host::ResetSystemCalls();
        gVanishing.clear();
        EXPECT_EQ(why, std::nullopt);
    }
}

}  // namespace
