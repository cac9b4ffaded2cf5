// Simulated power cuts: what a cut takes back of the writes, truncations,
// creations, renames and unlinks made through the seam since their last
// sync, in each mode, in-process and through NATALIX_POWER_CUT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host/File.h"
#include "host/Seam.h"
#include "support/Faults.h"
#include "support/PowerCut.h"
#include "support/TempTree.h"

namespace {

using testsupport::Exists;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Exercises a recorder that sits behind the host::Calls() seam and rolls files back to what a
// power loss would have left. A test prepares files, starts the recording, changes them through
// the seam, simulates the cut and compares contents and names with what should have survived. Only
// changes made through the seam between start and cut can be taken back, so preparation comes
// before the start and outside interference uses the plain system calls. The later tests arm the
// same machinery from environment variables in a forked child and judge it by its exit status and
// the file it leaves.
class PowerCutTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a test that returns early leaves neither a recording
    // nor replaced system calls to the next one. Stopping is also reached when a cut has already
    // ended the recording.
    void TearDown() override {
        for (int fd : open_) ::close(fd);
        testsupport::StopPowerCutRecording();
        host::ResetSystemCalls();
    }

    std::string Path(const std::string& name) const { return dir_.File(name); }

    // Through the seam, as the program opens; closed at the end.
    int Open(const std::string& name, int flags = O_RDWR) {
        // The mode 0644 matters only when the flags hold O_CREAT. A failed open still adds its -1
        // to open_, where the later close merely fails.
        const int fd = host::Calls().Open(Path(name).c_str(), flags | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << name;
        open_.push_back(fd);
        return fd;
    }

    // The full count is required because a short write would make the expected images meaningless.
    // A fatal assertion here leaves only this helper, so the calling test goes on.
    static void Write(int fd, const std::string& bytes, off_t offset) {
        ASSERT_EQ(host::Calls().PWrite(fd, bytes.data(), bytes.size(), offset),
                  static_cast<ssize_t>(bytes.size()));
    }

    // "." resolves to the test directory itself. Syncing it is what makes creations, renames and
    // unlinks in it durable, as syncing a file does for its bytes.
    void SyncDirectory() {
        const int fd = Open(".", O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(host::Calls().FSync(fd), 0);
    }

    // The names in the directory, hidden ones included.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        // Listed with the plain calls, not through the seam, so that looking at the directory is
        // no part of what is recorded.
        DIR* stream = ::opendir(dir_.Path().c_str());
        while (struct dirent* entry = ::readdir(stream)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(stream);
        return names;
    }

    testsupport::TempDir dir_{"powercut"};
    // Descriptors stay open across a cut until TearDown, which lets a test go on writing through
    // the same one in a second recording.
    std::vector<int> open_;
};

std::string Bytes(char c, std::size_t n) { return std::string(n, c); }

// Name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. Expected is the whole file after the cut, its length included.
struct ModeCase {
    const char* Name;
    testsupport::PowerCutMode Mode;
    std::string Expected;
};

// WithParamInterface rather than TestWithParam, since PowerCutTest already derives from
// ::testing::Test and a second such base would be ambiguous.
class PowerCutModeTest : public PowerCutTest, public ::testing::WithParamInterface<ModeCase> {};

// A synced 1024 bytes of 'a', then two pending writes that overlap it and
// each other: 'b' over [512, 1536), which makes the file longer, and 'c' over
// [300, 1000), which holds one 512-byte boundary.
TEST_P(PowerCutModeTest, SyncedBytesStayAndPendingOnesFollowTheMode) {
    // The file exists before the recording starts, so its name is not pending and a cut can only
    // touch its bytes.
    WriteBytes(Path("DATA"), "");
    testsupport::StartPowerCutRecording();
    const int fd = Open("DATA");
    Write(fd, Bytes('a', 1024), 0);
    ASSERT_EQ(host::Calls().FSync(fd), 0);
    Write(fd, Bytes('b', 1024), 512);
    Write(fd, Bytes('c', 700), 300);
    // The writes take effect at once: 300 + 700 + 536 bytes make 1536. The recording only
    // remembers how to take them back.
    ASSERT_EQ(ReadBytes(Path("DATA")), Bytes('a', 300) + Bytes('c', 700) + Bytes('b', 536));

    ASSERT_TRUE(testsupport::SimulatePowerCut(GetParam().Mode, 1)) << testsupport::PowerCutFault();
    EXPECT_EQ(ReadBytes(Path("DATA")), GetParam().Expected);
    // A cut ends the recording, so each further round has to start its own.
    EXPECT_FALSE(testsupport::PowerCutRecording());
}

// With drop the file also shrinks from 1536 bytes back to the synced 1024. With tear, 'c' keeps
// 512 - 300 = 212 bytes, and from 512 on the 'b's it had covered show again, up to 1536.
INSTANTIATE_TEST_SUITE_P(
    Modes, PowerCutModeTest,
    ::testing::Values(ModeCase{"drop", testsupport::PowerCutMode::Drop, Bytes('a', 1024)},
                      // The last write kept up to offset 512, the one before whole.
                      ModeCase{"tear", testsupport::PowerCutMode::Tear, Bytes('a', 300) + Bytes('c', 212) + Bytes('b', 1024)}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.Name; });

TEST_F(PowerCutTest, SubsetGivesExactlyTheImageOfTheKeptWrites) {
    // Each kept subset of {b, c} over the synced 'a's, made in order.
    const std::set<std::string> images = {
        Bytes('a', 1024),                                    // none
        Bytes('a', 512) + Bytes('b', 1024),                    // b
        Bytes('a', 300) + Bytes('c', 700) + Bytes('a', 24),      // c
        Bytes('a', 300) + Bytes('c', 700) + Bytes('b', 536),     // b, c
    };
    // Collects the images over all seeds. The comparison at the end then fails both for an image
    // that no subset explains and for a subset that none of the 32 seeds produces.
    std::set<std::string> seen;
    for (unsigned seed = 0; seed < 32; ++seed) {
        WriteBytes(Path("DATA"), Bytes('a', 1024));
        testsupport::StartPowerCutRecording();
        const int fd = Open("DATA");
        Write(fd, Bytes('b', 1024), 512);
        Write(fd, Bytes('c', 700), 300);
        ASSERT_TRUE(testsupport::SimulatePowerCut(testsupport::PowerCutMode::Subset, seed)) << testsupport::PowerCutFault();
        const std::string image = ReadBytes(Path("DATA"));
        EXPECT_EQ(images.count(image), 1u) << "seed " << seed;
        seen.insert(image);

        // The seed alone decides.
        WriteBytes(Path("DATA"), Bytes('a', 1024));
        // The second round writes through the descriptor opened before the first cut. It therefore
        // needs the recording to accept descriptors older than itself, and the rewritten DATA to
        // be still the same file behind that descriptor.
        testsupport::StartPowerCutRecording();
        Write(fd, Bytes('b', 1024), 512);
        Write(fd, Bytes('c', 700), 300);
        ASSERT_TRUE(testsupport::SimulatePowerCut(testsupport::PowerCutMode::Subset, seed));
        EXPECT_EQ(ReadBytes(Path("DATA")), image) << "seed " << seed;
    }
    EXPECT_EQ(seen, images);
}

// A batch's header append that reached the disk in part: the last pending
// append to a header file keeps the seed's first bytes; an earlier one, the
// writes to other files and those after it stay whole.
TEST_F(PowerCutTest, HeaderTearCutsOnlyTheLastHeaderAppend) {
    struct Case {
        unsigned Seed;
        std::string Headers;
    };
    // The seed is a byte count here, applied to the 4096 'h' bytes appended at 3072. 1024 is kept
    // as it is, 8292 exceeds the append and cuts nothing, and 3000 goes down to 5 * 512 = 2560.
    const Case cases[] = {
        {1024, Bytes('a', 1024) + Bytes('g', 2048) + Bytes('h', 1024)},
        {8192 + 100, Bytes('a', 1024) + Bytes('g', 2048) + Bytes('h', 4096)},  // no append that long: all kept
        {3000, Bytes('a', 1024) + Bytes('g', 2048) + Bytes('h', 2560)},         // down to a sector's boundary
    };
    for (const Case& c : cases) {
        WriteBytes(Path("M0001.HDR"), Bytes('a', 1024));
        WriteBytes(Path("M0001.TXT"), "");
        WriteBytes(Path("USERS.SPM"), Bytes('.', 16));
        testsupport::StartPowerCutRecording();
        const int headers = Open("M0001.HDR");
        const int texts = Open("M0001.TXT");
        const int spm = Open("USERS.SPM");
        Write(headers, Bytes('g', 2048), 1024);
        // 9000 bytes is longer than every seed in the table, so a tear wrongly applied to the text
        // file would show in each case.
        Write(texts, Bytes('t', 9000), 0);
        Write(headers, Bytes('h', 4096), 3072);
        // Made after the append that is torn: its survival shows that the tear does not drop later
        // writes along with the append.
        Write(spm, "xx", 8);
        ASSERT_TRUE(testsupport::SimulatePowerCut(testsupport::PowerCutMode::HeaderTear, c.Seed))
            << testsupport::PowerCutFault();
        EXPECT_EQ(ReadBytes(Path("M0001.HDR")), c.Headers) << "seed " << c.Seed;
        EXPECT_EQ(ReadBytes(Path("M0001.TXT")), Bytes('t', 9000));
        EXPECT_EQ(ReadBytes(Path("USERS.SPM")), Bytes('.', 8) + "xx" + Bytes('.', 6));
    }
}

TEST_F(PowerCutTest, TruncationsAndTruncatingOpensAreUndone) {
    WriteBytes(Path("SHORT"), "0123456789");
    WriteBytes(Path("EMPTIED"), "kept before");
    testsupport::StartPowerCutRecording();
    const int fd = Open("SHORT");
    // Leaves "0123". The write at 6 then makes the file 8 bytes long with zeros at 4 and 5, and
    // the cut has to bring back both the old length and the six bytes cut off.
    ASSERT_EQ(host::Calls().FTruncate(fd, 4), 0);
    Write(fd, "xy", 6);  // into the hole the truncation left
    // The file exists, so O_CREAT creates nothing, and O_TRUNC alone is the pending change. It
    // empties the file without any FTruncate call to record.
    Open("EMPTIED", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_EQ(ReadBytes(Path("EMPTIED")), "");

    ASSERT_TRUE(testsupport::SimulatePowerCut(testsupport::PowerCutMode::Drop, 0)) << testsupport::PowerCutFault();
    EXPECT_EQ(ReadBytes(Path("SHORT")), "0123456789");
    EXPECT_EQ(ReadBytes(Path("EMPTIED")), "kept before");
}

TEST_F(PowerCutTest, ADataSyncOnAnotherDescriptorOfTheFileMakesItsWritesDurable) {
    WriteBytes(Path("DATA"), "........");
    testsupport::StartPowerCutRecording();
    // Write-only, so the bytes a write replaces cannot be read back through this descriptor, yet
    // the cut must restore those at 4 to 7.
    const int writer = Open("DATA", O_WRONLY);
    Write(writer, "kept", 0);
    const int other = Open("DATA", O_RDONLY);
    // A sync belongs to the file, not to the descriptor: this one is read-only and wrote nothing,
    // yet "kept" becomes durable. Only the write after it is still pending at the cut.
    ASSERT_EQ(host::Calls().FDataSync(other), 0);
    Write(writer, "lost", 4);

    ASSERT_TRUE(testsupport::SimulatePowerCut(testsupport::PowerCutMode::Drop, 0)) << testsupport::PowerCutFault();
    EXPECT_EQ(ReadBytes(Path("DATA")), "kept....");
}

// The writeback started makes nothing durable: a cut after it takes back
// every write since the last sync, the file's only after a sync.
TEST_F(PowerCutTest, AWritebackStartedKeepsTheWritesPending) {
    WriteBytes(Path("DATA"), "........");
    testsupport::StartPowerCutRecording();
    const int fd = Open("DATA");
    Write(fd, "lost", 0);
    host::StartWriteback(fd, 0, 8);
    ASSERT_TRUE(testsupport::SimulatePowerCut(testsupport::PowerCutMode::Drop, 0)) << testsupport::PowerCutFault();
    EXPECT_EQ(ReadBytes(Path("DATA")), "........");

    testsupport::StartPowerCutRecording();
    Write(fd, "kept", 4);
    host::StartWriteback(fd, 0, 8);
    // This sync, not the writeback before it, is what saves "kept". The "lost" written afterwards
    // at 0 is taken back to dots although its writeback was started too.
    ASSERT_TRUE(host::Calls().FDataSync(fd) == 0);
    Write(fd, "lost", 0);
    host::StartWriteback(fd, 0, 8);
    ASSERT_TRUE(testsupport::SimulatePowerCut(testsupport::PowerCutMode::Drop, 0)) << testsupport::PowerCutFault();
    EXPECT_EQ(ReadBytes(Path("DATA")), "....kept");
}

TEST_F(PowerCutTest, ACreatedFileLastsOnlyOnceItsDirectoryIsSynced) {
    testsupport::StartPowerCutRecording();
    const int durable = Open("DURABLE", O_RDWR | O_CREAT | O_EXCL);
    Write(durable, "here", 0);
    ASSERT_EQ(host::Calls().FSync(durable), 0);
    // The order matters: the directory is synced after DURABLE is created and before LOST is, so
    // only the name LOST is still pending at the cut.
    SyncDirectory();
    const int lost = Open("LOST", O_RDWR | O_CREAT);
    Write(lost, "synced data, unsynced name", 0);
    // Syncing the file covers its data but not its directory entry, so the cut removes the whole
    // file, synced bytes included.
    ASSERT_EQ(host::Calls().FSync(lost), 0);

    ASSERT_TRUE(testsupport::SimulatePowerCut(testsupport::PowerCutMode::Drop, 0)) << testsupport::PowerCutFault();
    EXPECT_EQ(ReadBytes(Path("DURABLE")), "here");
    EXPECT_FALSE(Exists(Path("LOST")));
}

TEST_F(PowerCutTest, AnUnsyncedRenameIsUndoneAndTheReplacedFileComesBack) {
    WriteBytes(Path("NATLIX.JNL"), "new journal");
    WriteBytes(Path("NATLIX.JNL.1"), "old journal");
    WriteBytes(Path("GONE"), "removed");
    testsupport::StartPowerCutRecording();
    ASSERT_EQ(host::Calls().Rename(Path("NATLIX.JNL").c_str(), Path("NATLIX.JNL.1").c_str()), 0);
    ASSERT_EQ(host::Calls().Unlink(Path("GONE").c_str()), 0);
    EXPECT_EQ(ReadBytes(Path("NATLIX.JNL.1")), "new journal");
    errno = 0;
    // An unlink that fails must hand its errno through unchanged and leave nothing for the cut to
    // undo.
    EXPECT_EQ(host::Calls().Unlink(Path("MISSING").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);

    // No write is pending, so tear has nothing to cut short, and the rename and the unlink are
    // undone whole.
    ASSERT_TRUE(testsupport::SimulatePowerCut(testsupport::PowerCutMode::Tear, 0)) << testsupport::PowerCutFault();
    EXPECT_EQ(ReadBytes(Path("NATLIX.JNL")), "new journal");
    EXPECT_EQ(ReadBytes(Path("NATLIX.JNL.1")), "old journal");
    EXPECT_EQ(ReadBytes(Path("GONE")), "removed");
    EXPECT_EQ(Names(), (std::set<std::string>{"GONE", "NATLIX.JNL", "NATLIX.JNL.1"}));
}

TEST_F(PowerCutTest, ASyncedRenameLastsAndLeavesNoHiddenName) {
    WriteBytes(Path("NEW"), "new");
    WriteBytes(Path("OLD"), "old");
    testsupport::StartPowerCutRecording();
    ASSERT_EQ(host::Calls().Rename(Path("NEW").c_str(), Path("OLD").c_str()), 0);
    EXPECT_EQ(Names().size(), 2u);  // OLD and the replaced file kept aside
    SyncDirectory();
    // The replaced file is dropped at the directory sync already, not first at the cut: once the
    // rename is durable, nothing can ask for the old file again.
    EXPECT_EQ(Names(), std::set<std::string>{"OLD"});

    ASSERT_TRUE(testsupport::SimulatePowerCut(testsupport::PowerCutMode::Drop, 0)) << testsupport::PowerCutFault();
    EXPECT_EQ(Names(), std::set<std::string>{"OLD"});
    EXPECT_EQ(ReadBytes(Path("OLD")), "new");
}

TEST_F(PowerCutTest, StoppingKeepsEverythingAndLeavesNoHiddenName) {
    WriteBytes(Path("OLD"), "old");
    testsupport::StartPowerCutRecording();
    const int fd = Open("NEW", O_RDWR | O_CREAT);
    Write(fd, "new", 0);
    ASSERT_EQ(host::Calls().Rename(Path("NEW").c_str(), Path("OLD").c_str()), 0);
    // Creation, write and rename are all still pending here. Stopping accepts them as they stand
    // and removes the old file that was kept aside for undoing the rename.
    testsupport::StopPowerCutRecording();
    EXPECT_EQ(Names(), std::set<std::string>{"OLD"});
    EXPECT_EQ(ReadBytes(Path("OLD")), "new");
}

TEST_F(PowerCutTest, SubsetUndoesADirectoryChangeWithTheLaterOnesBuiltOnIt) {
    // Created, written and renamed, nothing synced: each cut leaves the file
    // under one name or none, never a rename of a file that never came to be.
    std::set<std::set<std::string>> seen;
    // The seed before may have left TEMP or FINAL, and O_EXCL would refuse an existing TEMP. Both
    // are removed before the recording starts, so the removal is no part of the next cut.
    for (unsigned seed = 0; seed < 32; ++seed) {
        ::unlink(Path("TEMP").c_str());
        ::unlink(Path("FINAL").c_str());
        testsupport::StartPowerCutRecording();
        const int fd = Open("TEMP", O_RDWR | O_CREAT | O_EXCL);
        Write(fd, "bytes", 0);
        ASSERT_EQ(host::Calls().Rename(Path("TEMP").c_str(), Path("FINAL").c_str()), 0);
        ASSERT_TRUE(testsupport::SimulatePowerCut(testsupport::PowerCutMode::Subset, seed)) << "seed " << seed << ": "
                                                                              << testsupport::PowerCutFault();
        const std::set<std::string> names = Names();
        seen.insert(names);
        EXPECT_LE(names.size(), 1u) << "seed " << seed;
    }
    // Nothing remains when the creation is undone, since the rename goes with it; TEMP remains
    // when only the rename is undone, and FINAL when both are kept.
    EXPECT_EQ(seen, (std::set<std::set<std::string>>{{}, {"TEMP"}, {"FINAL"}}));
}

TEST_F(PowerCutTest, AnEntryChangedBehindTheRecordingIsLeftAloneAndTheCutSaysSo) {
    testsupport::StartPowerCutRecording();
    Open("MADE", O_RDWR | O_CREAT | O_EXCL);
    // Another program puts a file of its own in its place.
    WriteBytes(Path("OTHER"), "not ours");
    // Renamed by the plain call, so the recording does not learn of it. Undoing the creation by
    // name alone would now delete the other program's file.
    ASSERT_EQ(::rename(Path("OTHER").c_str(), Path("MADE").c_str()), 0);

    EXPECT_FALSE(testsupport::SimulatePowerCut(testsupport::PowerCutMode::Drop, 0));
    EXPECT_NE(testsupport::PowerCutFault().find("MADE"), std::string::npos) << testsupport::PowerCutFault();
    EXPECT_EQ(ReadBytes(Path("MADE")), "not ours");
}

// Value has the form N:mode:seed, with N counted from 1. ExitCode 137 is 128 + 9, the status a
// shell reports for a process killed by signal 9, though the child here exits normally with it.
struct EnvironmentCase {
    const char* Name;
    const char* Value;
    int ExitCode;
    std::string Left;
};

class PowerCutEnvironmentTest : public PowerCutTest, public ::testing::WithParamInterface<EnvironmentCase> {};

// NATALIX_POWER_CUT in a child: the cut before its Nth call through the seam.
TEST_P(PowerCutEnvironmentTest, CutsBeforeTheNthCallAndExitsAsKilled) {
    WriteBytes(Path("DATA"), "........");
    const std::string path = Path("DATA");
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("NATALIX_POWER_CUT", GetParam().Value, 1);
        // Armed in the child only, so the parent's seam stays as it was. The numbers beside the
        // calls below are the N that cuts before them; adding or moving a call shifts the table's
        // cases.
        testsupport::ArmFaultFromEnvironment();
        const int fd = host::Calls().Open(path.c_str(), O_RDWR, 0);  // 1
        host::Calls().PWrite(fd, "sync", 4, 0);                       // 2
        host::Calls().FSync(fd);                                      // 3
        host::Calls().PWrite(fd, "lost", 4, 4);                       // 4
        host::Calls().PWrite(fd, "made", 4, 0);                       // 5
        host::StartWriteback(fd, 0, 8);                               // 6
        host::Calls().FSync(fd);                                      // 7
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), GetParam().ExitCode);
    EXPECT_EQ(ReadBytes(path), GetParam().Left);
    EXPECT_EQ(Names(), std::set<std::string>{"DATA"});
}

// NATALIX_FAULT_SIGNAL=9@wN kills before the Nth write, whatever the calls
// between; NATALIX_CALL_TALLY says at a normal end what was counted.
TEST_F(PowerCutTest, AKillAtTheNthWriteAndTheTallyOfAWholeRun) {
    WriteBytes(Path("DATA"), "........");
    const std::string path = Path("DATA"), tally = Path("TALLY");
    // Returns the raw wait status, because one run is to end by a signal and the other by an exit.
    auto child = [&](const char* name, const char* value) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv(name, value, 1);
            testsupport::ArmFaultFromEnvironment();
            const int fd = host::Calls().Open(path.c_str(), O_RDWR, 0);
            host::Calls().PWrite(fd, "sync", 4, 0);
            host::Calls().FSync(fd);
            host::Calls().PWrite(fd, "lost", 4, 4);
            // Not ::_exit as in the test above: the tally belongs to a normal end, and ::_exit
            // would skip the exit handlers.
            std::exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        return status;
    };
    // The second write is the fourth call, after the open, the first write and the sync, so the
    // kill comes before "lost". Unlike a simulated cut, this is a real signal, and nothing is
    // rolled back.
    const int killed = child("NATALIX_FAULT_SIGNAL", "9@w2");
    EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == 9);
    EXPECT_EQ(ReadBytes(path), "sync....");
    const int ended = child("NATALIX_CALL_TALLY", tally.c_str());
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
    EXPECT_EQ(ReadBytes(tally), "calls 4 writes 2 chdirs 0\n");
}

// A whole run leaves "madelost", as "made" overwrites "sync". A drop before call 5 takes back
// "lost", one before call 6 takes back "made" as well, and both end at the synced "sync....".
// Before call 4 nothing is pending, so tear changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Values, PowerCutEnvironmentTest,
    ::testing::Values(EnvironmentCase{"before_the_fifth", "5:drop:0", 137, "sync...."},
                      EnvironmentCase{"before_the_fourth", "4:tear:9", 137, "sync...."},
                      // At the writeback started: nothing since the sync was durable.
                      EnvironmentCase{"at_the_writeback", "6:drop:0", 137, "sync...."},
                      // Never reached: the run ends as it would, everything kept.
                      EnvironmentCase{"past_the_end", "8:drop:0", 0, "madelost"},
                      // Malformed: nothing armed.
                      // Nothing appended to a header file: nothing undone.
                      EnvironmentCase{"header_tear_without_a_header", "5:hdrtear:1024", 137, "synclost"},
                      EnvironmentCase{"unknown_mode", "5:melt:0", 0, "madelost"},
                      EnvironmentCase{"no_seed", "5:drop", 0, "madelost"},
                      EnvironmentCase{"zero", "0:drop:0", 0, "madelost"}),
    [](const ::testing::TestParamInfo<EnvironmentCase>& info) { return info.param.Name; });

}  // namespace
