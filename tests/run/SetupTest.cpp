// The setup: the one verdict on the month, and what a run's setup opens.
#include <fcntl.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbsdata/Bbs.h"
#include "host/DosPath.h"
#include "host/Seam.h"
#include "recfile/SharedIo.h"
#include "run/RunState.h"
#include "run/Safety.h"
#include "run/Setup.h"
#include "support/Seams.h"
#include "support/TempTree.h"
#include "support/TestShare.h"

namespace run {
namespace {

// --- JudgeMonth ------------------------------------------------------------

struct MonthCase {
    const char* Name;
    MonthInput In;
    MonthVerdict Want;
};

class MonthVerdicts : public ::testing::TestWithParam<MonthCase> {};

TEST_P(MonthVerdicts, AreTheSetupsOne) { EXPECT_EQ(JudgeMonth(GetParam().In), GetParam().Want); }

INSTANTIATE_TEST_SUITE_P(
    Setup, MonthVerdicts,
    ::testing::Values(
        MonthCase{"NotProcessed", {false, false, false, false}, MonthVerdict::Runs},
        // A journal of this month that never finished, with a marker of
        // another month (an undo restored it): nothing to go on with.
        MonthCase{"NotProcessedWithAStoppedRun", {false, false, false, true}, MonthVerdict::Runs},
        MonthCase{"Processed", {false, true, false, false}, MonthVerdict::Processed},
        MonthCase{"ProcessedByAStoppedRun", {false, true, false, true}, MonthVerdict::GoesOn},
        MonthCase{"ProcessedAndResumed", {false, true, true, false}, MonthVerdict::Runs},
        MonthCase{"UnreadableMarker", {true, false, false, true}, MonthVerdict::Unreadable},
        MonthCase{"UnreadableMarkerOnResume", {true, false, true, false}, MonthVerdict::Unreadable}),
    [](const ::testing::TestParamInfo<MonthCase>& info) { return std::string(info.param.Name); });

// --- What a run's setup opens ----------------------------------------------

// The opens of files under the tree, by host path, while counted; the lock
// probes' opens (read-only and not waiting: a look at which lock is in the
// way) are counted apart.
std::map<std::string, int>* gOpens = nullptr;
int gLockProbes = 0;
std::string gRoot;
host::SystemCalls gReal;

int CountingOpen(const char* path, int flags, mode_t mode) {
    const std::string named = path;
    if (gOpens != nullptr && named.rfind(gRoot, 0) == 0 && (flags & O_DIRECTORY) == 0) {
        if ((flags & O_ACCMODE) == O_RDONLY && (flags & O_NONBLOCK) != 0) {
            ++gLockProbes;
        } else {
            ++(*gOpens)[named];
        }
    }
    return gReal.Open(path, flags, mode);
}

// A BBS tree on drive C: the start directory NATALIX (NATLIX.CFG naming
// C:\TRIBBS, conference 1), the main and data directory TRIBBS with its
// files, each one record long.
class SetupOpens : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        const std::string root = dir_.Path();
        fs::create_directories(root + "/NATALIX");
        fs::create_directories(root + "/TRIBBS/MWORK");
        fs::create_directories(root + "/TRIBBS/DISPLAY");
        testsupport::WriteBytes(root + "/NATALIX/NATLIX.CFG",
                                "C:\\TRIBBS\r\nN\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nN\r\n@X0B\r\n@X0E\r\n");
        testsupport::WriteBytes(root + "/NATALIX/NATLIX.TXT", "Happy birthday!\r\n");
        testsupport::WriteBytes(root + "/TRIBBS/TTPROT.EXE", "MZ");
        std::string sysdat2(256, '\0');
        sysdat2.replace(0, 10, "C:\\TRIBBS\\");
        testsupport::WriteBytes(root + "/TRIBBS/SYSDAT2.DAT", sysdat2);
        testsupport::WriteBytes(root + "/TRIBBS/SYSDAT1.DAT", std::string(4096, '\0'));
        testsupport::WriteBytes(root + "/TRIBBS/MWORK/MCONF.DAT", std::string(1024, '\0'));
        for (const char* name : {"FAREA.DAT", "USERS.DAT", "USERS.SPM", "USERS.SPF", "USERS.IDX", "ALIAS.IDX"})
            testsupport::WriteBytes(root + "/TRIBBS/MWORK/" + name, "");
        testsupport::WriteBytes(root + "/TRIBBS/MWORK/M0001.HDR", "");
        testsupport::WriteBytes(root + "/TRIBBS/MWORK/M0001.TXT", "");
        host::ForgetDirectoryCache();
    }
    void TearDown() override {
        gOpens = nullptr;
        host::ResetSystemCalls();
        testsupport::TestShare().Locks = false;
        host::ForgetDirectoryCache();
    }

    // The opens of each file of the tree while a setup with options prepares.
    std::map<std::string, int> OpensOf(const SetupOptions& options, int* errors) {
        std::map<std::string, int> opens;
        gRoot = dir_.Path();
        gReal = host::Calls();
        gOpens = &opens;
        gLockProbes = 0;
        host::Calls().Open = CountingOpen;
        {
            testsupport::WorkingDirectory here(dir_.Path() + "/NATALIX");
            run::Setup setup(options, nullptr);
            RunState state;
            RunLock lock;
            std::string greeting;
            bbsdata::Bbs bbs;
            (void)setup.Prepare(state, lock, &greeting, &bbs);
            *errors = setup.Errors();
        }
        gOpens = nullptr;
        host::ResetSystemCalls();
        return opens;
    }

    testsupport::TempDir dir_{"setup"};
    testsupport::DriveMapping drive_{'C', dir_.Path()};
    testsupport::FixedClock clock_{host::LocalTime{2026, 3, 15, 10, 0, 0}};
};

const char* const BbsFiles[] = {"TRIBBS/SYSDAT2.DAT",      "TRIBBS/SYSDAT1.DAT",      "TRIBBS/MWORK/MCONF.DAT",
                                "TRIBBS/MWORK/FAREA.DAT",  "TRIBBS/MWORK/USERS.DAT",  "TRIBBS/MWORK/USERS.SPM",
                                "TRIBBS/MWORK/USERS.SPF",  "TRIBBS/MWORK/USERS.IDX",  "TRIBBS/MWORK/ALIAS.IDX"};

// The run opens each of the BBS's files once, for what it does with it;
// nothing opens a file only to say how it stands.
TEST_F(SetupOpens, ARunOpensEachBbsFileOnce) {
    int errors = -1;
    const std::map<std::string, int> opens = OpensOf(SetupOptions{}, &errors);
    ASSERT_EQ(errors, 0);
    for (const char* name : BbsFiles) {
        const auto found = opens.find(dir_.Path() + "/" + name);
        EXPECT_EQ(found == opens.end() ? 0 : found->second, 1) << name;
    }
    // The data directory's locking is probed once, by the open phase.
    EXPECT_EQ(gLockProbes, 1);
    // NATLIX.DAT is not there: the month is judged from its absence, and the
    // reading of each of the start directory's files happens once.
    for (const char* name : {"NATALIX/NATLIX.CFG", "NATALIX/NATLIX.TXT"}) {
        const auto found = opens.find(dir_.Path() + "/" + name);
        EXPECT_EQ(found == opens.end() ? 0 : found->second, 1) << name;
    }
}

// The check tells how each file stands by one open of its own, besides the
// run's open phase, which it takes as the run does.
TEST_F(SetupOpens, TheCheckOpensEachBbsFileOnceMoreToDescribeIt) {
    SetupOptions options;
    options.Probe = true;
    int errors = -1;
    const std::map<std::string, int> opens = OpensOf(options, &errors);
    ASSERT_EQ(errors, 0);
    for (const char* name : BbsFiles) {
        const auto found = opens.find(dir_.Path() + "/" + name);
        EXPECT_EQ(found == opens.end() ? 0 : found->second, 2) << name;
    }
}

}  // namespace
}  // namespace run
