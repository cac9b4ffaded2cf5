// A disk that fills while the run works: the tree on a small tmpfs of its
// own (this needs root, as the tests run here and in CI) with only k pages
// left free, for k = 0, 1, 2, ... until the run has room to finish. Shaped so
// that the space runs out in turn at the month marker, the text appends, the
// header appends and the report rows written during the scan. At every k the
// run ends with a message that names the file, exit code 1 and no signal,
// and every record is as before or as after; once there is room again,
// `natalix --resume` (or a plain run, where nothing had changed) leaves what
// one run leaves. Where mount is refused, a
// file-size limit stands in. A file-size limit is swept on its own as well:
// its writes end short inside a record, which a full tmpfs never does.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Harness.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

// A tmpfs mounted on a fresh directory for the life of the object.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& size) : path_(dir_.Path() + "/disk") {
        fs::create_directory(path_);
        const std::string options = "size=" + size + ",mode=0755";
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const std::string& Path() const { return path_; }

    void Clear() const {
        for (const auto& entry : fs::directory_iterator(path_)) fs::remove_all(entry.path());
    }
    // Free pages left.
    long long Free() const {
        struct statvfs status;
        return ::statvfs(path_.c_str(), &status) == 0 ? static_cast<long long>(status.f_bavail) : -1;
    }
    long long PageSize() const {
        struct statvfs status;
        return ::statvfs(path_.c_str(), &status) == 0 ? static_cast<long long>(status.f_frsize) : 4096;
    }
    // Takes all but `pages` free pages with a file of its own; true when
    // exactly that many are left.
    bool Leave(long long pages) const {
        const long long take = (Free() - pages) * PageSize();
        if (take < 0) return false;
        if (take > 0) {
            const int fd = ::open((path_ + "/filler").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            const bool taken = fd >= 0 && ::fallocate(fd, 0, 0, take) == 0;
            if (fd >= 0) ::close(fd);
            if (!taken) return false;
        }
        return Free() == pages;
    }

private:
    testsupport::TempDir dir_{"reliability-disk"};
    std::string path_;
    bool mounted_ = false;
    std::string why_;
};

// Space held for a file beyond its end (its size unchanged), so that the
// appends into it need no new page.
bool Reserve(const std::string& path, long long bytes) {
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0644);
    const bool reserved = fd >= 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, bytes) == 0;
    if (fd >= 0) ::close(fd);
    return reserved;
}

// Where the space ran out, as the run's message names it: the first file a
// failure names (the journal when its entry could not be kept).
std::string Where(const std::string& output) {
    if (output.find("journal") != std::string::npos) return "journal";
    struct Place {
        const char* Name;
        const char* Word;
    };
    const Place places[] = {{"marker", "NATLIX.DAT"},    {"text", "M0001.TXT"},      {"header", "M0001.HDR"},
                            {"reports", "BIRTHDAY.BBS"}, {"reports", "DECEMBER.26"}, {"users", "USERS.DAT"},
                            {"waiting", "USERS.SPM"},    {"conference", "MCONF.DAT"}, {"system", "SYSDAT1.DAT"}};
    std::size_t first = std::string::npos;
    std::string where = "?";
    for (const Place& place : places) {
        const std::size_t at = output.find(place.Word);
        if (at < first) {
            first = at;
            where = place.Name;
        }
    }
    return where;
}

// How a stopped run must end: exit code 1, no signal, a message that names
// the file and (but for the reports, whose rows are written without a word)
// one of the reasons; records as before or after, the reports clean
// beginnings; a bulletin not written whole never handed to the callers.
// True when the run stopped (and the way back is to be tried).
bool JudgeStopped(const Reference& ref, const std::string& root, const Outcome& outcome, const std::string& label,
                  const std::vector<std::string>& reasons, std::set<std::string>* places, std::vector<std::string>* m,
                  Progress* progress) {
    if (outcome.Signal != 0) m->push_back(label + ": ended by signal " + std::to_string(outcome.Signal));
    const State state = Snapshot(root);
    if (outcome.ExitCode == 0) {
        for (const std::string& found : CheckFinished(ref, state)) m->push_back(label + ", finished: " + found);
        places->insert("none");
        return false;
    }
    if (outcome.ExitCode != 1) m->push_back(label + ": exit code " + std::to_string(outcome.ExitCode));
    const std::string where = Where(outcome.Output);
    places->insert(where);
    bool said = where == "reports";
    for (const std::string& reason : reasons) said = said || outcome.Output.find(reason) != std::string::npos;
    if (where == "?" || !said) m->push_back(label + ": no file or no reason in:\n" + outcome.Output);
    for (const std::string& found : CheckStopped(ref, state, Reports::Beginning, progress))
        m->push_back(label + ": " + found);
    if (state.Has(BulletinMoved) && ShapeOf(state.Get(BulletinMoved)).Totals != 1)
        m->push_back(label + ": a bulletin cut short was handed to the callers");
    return true;
}

// Once there is room again, the way back leaves what one run leaves.
void JudgeRecovery(const Reference& ref, RunSetup setup, const Progress& progress, const std::string& label,
                   std::vector<std::string>* m) {
    setup.FileSizeLimit = -1;
    for (const std::string& found : CheckRecovery(ref, setup, progress.Marked)) m->push_back(label + ": " + found);
}

const std::vector<std::string> DiskFull = {"No space left on device", "the disk refused the write"};
// A write cut short by the limit is told as the disk's refusal; the next
// write past the limit as the limit.
const std::vector<std::string> TooLarge = {"File too large", "No space left on device", "the disk refused the write"};

struct DiskCase {
    const char* Name;
    int Users;
    bool JournalElsewhere;  // so that the BBS's own appends meet the full disk
    bool ReserveText;
    bool ReserveHeaders;
    std::set<std::string> Places;  // where the space must run out at some k
};

void PrintTo(const DiskCase& c, std::ostream* out) { *out << c.Name; }

// What one sweep found: where the space ran out, and what was wrong after
// the stops (`stopped`) and after the ways back (`recovered`).
struct Sweep {
    std::set<std::string> Places;
    std::vector<std::string> Stopped;
    std::vector<std::string> Recovered;
    long long Runs = 0;
    std::string Kind;
};

// Runs the tree of c with 0, 1, 2, ... pages free until a run finishes; each
// stopped run is judged, then (with recover) the space is given back and the
// way back tried.
Sweep SweepTheDisk(const DiskCase& c, const TreeTemplate& tree, const Reference& ref, bool recover) {
    Sweep sweep;
    SmallDisk disk("48m");
    if (!disk.Mounted()) {
        // No mount here (no privilege, or no tmpfs): a file-size limit ends
        // the same writes.
        sweep.Kind = "mount refused (" + disk.Why() + "), file-size limits";
        for (long long limit : {0LL, 2048LL, 16384LL, 32768LL, 49152LL, 65536LL, 1LL << 24}) {
            testsupport::TempDir dir("reliability-limit");
            tree.CopyTo(dir.Path() + "/c");
            RunSetup setup(dir.Path() + "/c");
            setup.FileSizeLimit = limit;
            const std::string label = "limit " + std::to_string(limit);
            Progress progress;
            ++sweep.Runs;
            if (JudgeStopped(ref, setup.Root, RunNatalix(setup), label, TooLarge, &sweep.Places, &sweep.Stopped,
                             &progress) &&
                recover)
                JudgeRecovery(ref, setup, progress, label, &sweep.Recovered);
        }
        return sweep;
    }
    sweep.Kind = "tmpfs";
    testsupport::TempDir elsewhere("reliability-journal");
    const std::string root = disk.Path() + "/c";
    const long long greetings = static_cast<long long>(ref.Candidates.size());
    for (long long pages = 0; pages <= 400; ++pages) {
        disk.Clear();
        tree.CopyTo(root);
        const bool reserved =
            (!c.ReserveText || Reserve(root + "/" + TextFile, greetings * static_cast<long long>(ref.Greeting.size()))) &&
            (!c.ReserveHeaders || Reserve(root + "/" + HeaderFile, greetings * static_cast<long long>(HeaderSize)));
        if (!reserved || !disk.Leave(pages)) {
            sweep.Stopped.push_back("cannot leave " + std::to_string(pages) + " pages free");
            break;
        }
        RunSetup setup(root);
        if (c.JournalElsewhere) setup.Arguments = {"--journal", elsewhere.Path() + "/NATLIX.JNL"};
        const Outcome outcome = RunNatalix(setup);
        ++sweep.Runs;
        const std::string label = std::to_string(pages) + " pages free (" + Where(outcome.Output) + ")";
        Progress progress;
        if (JudgeStopped(ref, root, outcome, label, DiskFull, &sweep.Places, &sweep.Stopped, &progress) && recover) {
            fs::remove(disk.Path() + "/filler");
            JudgeRecovery(ref, setup, progress, label, &sweep.Recovered);
        }
        if (outcome.ExitCode == 0) break;
    }
    return sweep;
}

std::string Seen(const Sweep& sweep) {
    std::string seen;
    for (const std::string& place : sweep.Places) seen += " " + place;
    return seen;
}

class FullDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(FullDisk, EndsWithAMessageAndLeavesEveryRecordWhole) {
    const DiskCase& c = GetParam();
    const TreeTemplate tree(c.Users, 3, 1);
    const Reference ref = MakeReference(tree);
    const Sweep sweep = SweepTheDisk(c, tree, ref, false);
    Figures(std::string("full disk ") + c.Name + " (" + sweep.Kind + "): " + std::to_string(sweep.Runs) +
            " runs, out of space at:" + Seen(sweep) + "; mismatches " + std::to_string(sweep.Stopped.size()));
    if (sweep.Kind == "tmpfs") {
        for (const std::string& place : c.Places) EXPECT_TRUE(sweep.Places.count(place)) << "never out of space at " << place;
    }
    EXPECT_TRUE(sweep.Stopped.empty()) << Describe(sweep.Stopped);
}

// README: `natalix --resume` finishes a run stopped by a full disk, the
// reports written again whole; the tree is then what one run leaves.
TEST_P(FullDisk, ResumeOnceThereIsRoomFinishesTheMonth) {
    const DiskCase& c = GetParam();
    const TreeTemplate tree(c.Users, 3, 1);
    const Reference ref = MakeReference(tree);
    const Sweep sweep = SweepTheDisk(c, tree, ref, true);
    Figures(std::string("full disk then --resume ") + c.Name + " (" + sweep.Kind + "): " + std::to_string(sweep.Runs) +
            " runs; mismatches " + std::to_string(sweep.Recovered.size()));
    EXPECT_TRUE(sweep.Recovered.empty()) << Describe(sweep.Recovered);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FullDisk,
    ::testing::Values(DiskCase{"EverythingOnTheDisk", 60, false, false, false, {"marker", "journal", "none"}},
                      DiskCase{"MessageFiles", 60, true, false, false, {"marker", "text", "header", "none"}},
                      DiskCase{"TextAppends", 60, true, false, true, {"marker", "text", "none"}},
                      DiskCase{"HeaderAppends", 60, true, true, false, {"marker", "header", "none"}},
                      DiskCase{"ReportRowsDuringTheScan", 1500, true, true, true, {"marker", "reports", "none"}}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.Name); });

// The limit where the run's write must stop: a number of bytes past the end
// of one of the conference's files as they stand before the run (which holds
// a hundred messages, so that its header file lies beyond the others).
struct LimitCase {
    const char* Name;
    const char* File;  // TextFile or HeaderFile
    long long Past;    // bytes past its end
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.Name; }

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

// The run stopped by the limit, judged; with recover, the way back tried
// without the limit.
std::vector<std::string> StopAtTheLimit(const LimitCase& c, bool recover) {
    const TreeTemplate tree(60, 3, 1);
    tree.Prefill(100);
    const Reference ref = MakeReference(tree);
    testsupport::TempDir dir("reliability-limit");
    const std::string root = dir.Path() + "/c";
    tree.CopyTo(root);
    RunSetup setup(root);
    setup.FileSizeLimit = static_cast<long long>(ref.Before.Get(c.File).size()) + c.Past;
    std::set<std::string> places;
    std::vector<std::string> stopped, recovered;
    const Outcome outcome = RunNatalix(setup);
    const std::string label = "limit " + std::to_string(setup.FileSizeLimit);
    Progress progress;
    if (outcome.ExitCode != 1) stopped.push_back(label + ": exit code " + std::to_string(outcome.ExitCode));
    if (JudgeStopped(ref, root, outcome, label, TooLarge, &places, &stopped, &progress) && recover)
        JudgeRecovery(ref, setup, progress, label, &recovered);
    return recover ? recovered : stopped;
}

// A write that the limit cuts short must not leave a piece of a record: the
// BBS reads M####.HDR as whole 1024-byte headers and appends at its end.
TEST_P(FileSizeLimit, EndsTheRunWithoutATornRecord) {
    const std::vector<std::string> m = StopAtTheLimit(GetParam(), false);
    EXPECT_TRUE(m.empty()) << Describe(m);
}

TEST_P(FileSizeLimit, ResumeWithoutTheLimitFinishesTheMonth) {
    const std::vector<std::string> m = StopAtTheLimit(GetParam(), true);
    EXPECT_TRUE(m.empty()) << Describe(m);
}

INSTANTIATE_TEST_SUITE_P(Writes, FileSizeLimit,
                         ::testing::Values(LimitCase{"AtTheHeaderFilesEnd", HeaderFile, 0},
                                           LimitCase{"InsideAHeader", HeaderFile, 512},
                                           LimitCase{"InsideAText", TextFile, 50}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace reliability
