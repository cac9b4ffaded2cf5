// Power cuts simulated by the real binary (NATALIX_POWER_CUT=N:MODE:SEED):
// before its Nth call through the seam the run drops what the disk had not
// yet been told to keep, keeps a random part of it, or tears the last write
// at a 512-byte boundary, and ends as a SIGKILL would (exit 137). Swept over
// whole runs of a tree with one batch and a tree with several. After each
// cut `--resume` (a plain run where the cut left the month unmarked) leaves
// exactly what one uninterrupted run leaves,
// and `--undo` on a copy of the cut tree leaves it as before the run; the
// same with a node posting between the cut and the way back.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Harness.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

constexpr const char* Modes[] = {"drop", "subset", "tear"};

struct Tally {
    int Cuts = 0;
    int Finished = 0;  // the run ended before its cut
    int Unmarked = 0;  // the cut left no marker: a plain run does the month
    int Resumed = 0;
    int RunFirst = 0;  // undos that sent the sysop to a run first
    std::map<int, int> UndoExit;
    std::vector<std::string> Mismatches;
};

std::string Summary(const Tally& t) {
    std::string undo;
    for (const auto& [code, n] : t.UndoExit) undo += " " + std::to_string(n) + "x" + std::to_string(code);
    return std::to_string(t.Cuts) + " cuts, " + std::to_string(t.Finished) + " runs finished first, " +
           std::to_string(t.Unmarked) + " left unmarked, " + std::to_string(t.Resumed) + " finished by --resume, " +
           "undo exits" + undo + " (" + std::to_string(t.RunFirst) + " after a run first), mismatches " +
           std::to_string(t.Mismatches.size());
}

// A copy of a directory as cp -a makes it.
void CopyTree(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    ASSERT_FALSE(error) << "copy to " << to << ": " << error.message();
}

// After the way back: the BBS's files and the marker byte for byte as one
// uninterrupted run leaves them. The reports are not among them: they are
// no BBS data and the journal holds none of their bytes.
std::vector<std::string> CheckBbsFinished(const Reference& ref, const State& state) {
    std::vector<std::string> m;
    for (const char* path : {UsersDat, UsersSpm, MconfDat, Sysdat1, HeaderFile, TextFile, Marker}) {
        if (state.Get(path) != ref.After.Get(path) || state.Has(path) != ref.After.Has(path))
            m.push_back(std::string(path) + " is not as one uninterrupted run leaves it");
    }
    for (const auto& [path, bytes] : ref.Before.Files)
        if (ref.After.Get(path) == bytes && state.Get(path) != bytes) m.push_back(path + " changed");
    return m;
}

// After --undo: every file as before the run but the reports the undo leaves
// in the start directory on purpose.
std::vector<std::string> CheckUndone(const Reference& ref, const State& state) {
    std::vector<std::string> m;
    for (const auto& [path, bytes] : ref.Before.Files) {
        if (!state.Has(path)) {
            m.push_back(path + " is gone");
        } else if (state.Get(path) != bytes) {
            m.push_back(path + " is not as before the run");
        }
    }
    for (const auto& [path, bytes] : state.Files)
        if (!ref.Before.Has(path) && path != Report && path != BulletinHere) m.push_back(path + " is left");
    return m;
}

// What one try does after its cut when no node posts.
void Recover(const Reference& ref, const std::string& root, const std::string& label, Tally* tally) {
    auto fail = [&](const std::vector<std::string>& found) {
        for (const std::string& m : found) tally->Mismatches.push_back(label + ": " + m);
    };
    const std::string copy = root + "-undo";
    CopyTree(root, copy);
    const bool marked = Snapshot(root).Has(Marker);
    ++(marked ? tally->Resumed : tally->Unmarked);
    RunSetup setup = AfterACut(root);
    if (marked) setup.Arguments = {"--resume"};
    const Outcome way = RunNatalix(setup);
    if (way.ExitCode != 0)
        tally->Mismatches.push_back(label + ": " + (marked ? "--resume" : "the next run") + " ends with " +
                                    std::to_string(way.ExitCode) + "\n" + way.Output);
    fail(CheckBbsFinished(ref, Snapshot(root)));

    // Where the cut left a batch's headers standing over what is not whole,
    // the undo changes nothing and sends the sysop to a run first.
    RunSetup undo = AfterACut(copy);
    undo.Arguments = {"--undo"};
    const State cutTree = Snapshot(copy);
    Outcome undone = RunNatalix(undo);
    if (undone.Output.find("of the stopped run was cut short") != std::string::npos) {
        ++tally->RunFirst;
        if (undone.ExitCode != 1 || Snapshot(copy).Files != cutTree.Files)
            tally->Mismatches.push_back(label + ": a refused --undo changed the tree or ended with " +
                                        std::to_string(undone.ExitCode));
        const Outcome finished = RunNatalix(AfterACut(copy));
        if (finished.ExitCode != 0)
            tally->Mismatches.push_back(label + ": the run before the undo ends with " +
                                        std::to_string(finished.ExitCode));
        undone = RunNatalix(undo);
    }
    ++tally->UndoExit[undone.ExitCode];
    if (undone.ExitCode != 0 && undone.ExitCode != 1)
        tally->Mismatches.push_back(label + ": --undo ends with " + std::to_string(undone.ExitCode) + "\n" +
                                    undone.Output);
    fail(CheckUndone(ref, Snapshot(copy)));
}

struct Sweep {
    const TreeTemplate* Tree = nullptr;
    const Reference* Ref = nullptr;
    long Stride = 1;
    int Seeds = 1;  // seeds for each mode at each point
};

// Cuts at calls Stride, 2 Stride, ... until the run ends before its cut.
long CutAll(const Sweep& sweep, Tally* tally) {
    long call = sweep.Stride;
    for (;; call += sweep.Stride) {
        bool finished = false;
        for (const char* mode : Modes) {
            for (int s = 0; s < sweep.Seeds; ++s) {
                const unsigned seed = static_cast<unsigned>(call * 31 + s);
                const std::string cut = std::to_string(call) + ":" + mode + ":" + std::to_string(seed);
                const std::string label = "cut " + cut;
                testsupport::TempDir dir("reliability-cut");
                const std::string root = dir.Path() + "/c";
                sweep.Tree->CopyTo(root);
                const Outcome run = RunNatalix(RunSetup{root, {"NATALIX_POWER_CUT=" + cut}});
                if (run.ExitCode == 0) {
                    ++tally->Finished;
                    finished = true;
                    for (const std::string& m : CheckFinished(*sweep.Ref, Snapshot(root)))
                        tally->Mismatches.push_back(label + ": " + m);
                    continue;
                }
                if (run.ExitCode != 137) {
                    tally->Mismatches.push_back(label + ": exit " + std::to_string(run.ExitCode) + "\n" + run.Output);
                    continue;
                }
                ++tally->Cuts;
                Recover(*sweep.Ref, root, label, tally);
            }
        }
        if (finished || call > 100000) break;
    }
    return call;
}

// The tree of the crash tests (one batch, the message files made by the run)
// and a larger one (several batches, messages in the conference before).
class PowerCuts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        small_ = new TreeTemplate(60, 3, 1);
        smallRef_ = new Reference(MakeReference(*small_));
        large_ = new TreeTemplate(2500, 3, 4);
        large_->Prefill(5);
        largeRef_ = new Reference(MakeReference(*large_));
    }
    static void TearDownTestSuite() {
        delete smallRef_;
        delete small_;
        delete largeRef_;
        delete large_;
    }
    static TreeTemplate* small_;
    static Reference* smallRef_;
    static TreeTemplate* large_;
    static Reference* largeRef_;
};
TreeTemplate* PowerCuts::small_ = nullptr;
Reference* PowerCuts::smallRef_ = nullptr;
TreeTemplate* PowerCuts::large_ = nullptr;
Reference* PowerCuts::largeRef_ = nullptr;

TEST_F(PowerCuts, ResumeFinishesAndUndoTakesBack) {
    // The small tree's run makes about 880 calls through the seam, the
    // large one's about 2950.
    const bool soak = Soak();
    Tally small, large;
    const long smallEnd = CutAll(Sweep{small_, smallRef_, soak ? 3 : 37, 1}, &small);
    const long largeEnd = CutAll(Sweep{large_, largeRef_, soak ? 29 : 331, soak ? 2 : 1}, &large);
    Figures("power cuts, 60 users, every " + std::string(soak ? "3" : "37") + " calls up to " +
            std::to_string(smallEnd) + ", drop/subset/tear: " + Summary(small));
    Figures("power cuts, 2500 users in 3 batches, every " + std::string(soak ? "29" : "331") + " calls up to " +
            std::to_string(largeEnd) + ", drop/subset/tear: " + Summary(large));
    EXPECT_GE(small.Cuts + large.Cuts, soak ? 500 : 60);
    EXPECT_GT(small.Resumed, 0);
    EXPECT_GT(small.Unmarked, 0);
    EXPECT_TRUE(small.Mismatches.empty()) << Describe(small.Mismatches);
    EXPECT_TRUE(large.Mismatches.empty()) << Describe(large.Mismatches);
}

// Whether a cut tree's M0001.HDR ends inside one of the run's header
// appends: the append reached the disk in part (the journal's APPEND entries
// of the header file say where each was to go).
bool HeaderAppendTorn(const std::string& root) {
    std::error_code error;
    const auto size = static_cast<long long>(fs::file_size(root + "/" + HeaderFile, error));
    if (error) return false;
    std::ifstream journal(root + "/NATALIX/NATLIX.JNL");
    std::string line;
    while (std::getline(journal, line)) {
        if (line.rfind("APPEND ", 0) != 0 || line.find(" file=M0001.HDR ") == std::string::npos) continue;
        const std::size_t a = line.find(" at="), l = line.find(" length=");
        if (a == std::string::npos || l == std::string::npos) continue;
        const long long at = std::stoll(line.substr(a + 4)), length = std::stoll(line.substr(l + 8));
        if (size > at && size < at + length) return true;
    }
    return false;
}

// A cut, then a node posting into the greeting's conference before the way
// back: drop, subset and tear at every point, and the batch's header append
// kept only to its first 1024 or 8192 bytes with everything after it kept,
// then a node posting after them. The plain run that follows gives every
// greeting once, numbers in order, each header pointing at its own text, and
// every counter exact but those it names with their value; the undo of a
// copy taken after the node's posts leaves no header past its text and
// lowers nothing twice.
TEST_F(PowerCuts, ANodePostingBetweenTheCutAndTheResume) {
    const bool soak = Soak();
    // About 2950 calls: every 25 gives more than 500 crash states.
    const long stride = soak ? 25 : 149;
    struct Mode {
        const char* Name;
        unsigned Seed;  // 0: from the point
    };
    const Mode modes[] = {{"drop", 0}, {"subset", 0}, {"tear", 0}, {"hdrtear", 1024}, {"hdrtear", 8192}};
    Tally tally;
    int torn = 0;
    std::vector<std::string> failures, known;
    long call = stride;
    for (;; call += stride) {
        bool finished = false;
        for (const Mode& mode : modes) {
            const unsigned seed = mode.Seed != 0 ? mode.Seed : static_cast<unsigned>(call * 7);
            const std::string cut = std::to_string(call) + ":" + mode.Name + ":" + std::to_string(seed);
            const std::string label = "cut " + cut + ", a node after it";
            std::vector<std::string> found;
            testsupport::TempDir dir("reliability-cut-node");
            const std::string root = dir.Path() + "/c";
            const std::string out = dir.Path() + "/nodes";
            large_->CopyTo(root);
            fs::create_directory(out);
            const Outcome run = RunNatalix(RunSetup{root, {"NATALIX_POWER_CUT=" + cut}});
            if (run.ExitCode == 0) {
                finished = true;
                ++tally.Finished;
                continue;
            }
            if (run.ExitCode != 137) {
                failures.push_back(label + ": exit " + std::to_string(run.ExitCode) + "\n" + run.Output);
                continue;
            }
            ++tally.Cuts;
            const bool tornHere = HeaderAppendTorn(root);
            torn += tornHere ? 1 : 0;
            // The node's posts land on what the cut left on the disk; after
            // a torn header append, right after its part that landed.
            NodeCounts counts;
            {
                std::vector<std::string> extra = {"--pause-us", "200"};
                if (mode.Seed != 0) extra.push_back("--posts-only");
                NodeSimulator node(root, out, 1, mode.Seed != 0 ? 2 : 6, static_cast<unsigned>(call), extra);
                if (!node.Ready()) found.push_back("the node did not start");
                if (node.Stop() != 0) found.push_back("the node did not end cleanly");
                counts = ReadNodeCounts(out, 1, &found);
            }
            const std::string copy = root + "-undo";
            CopyTree(root, copy);
            const bool marked = Snapshot(root).Has(Marker);
            ++(marked ? tally.Resumed : tally.Unmarked);
            const Outcome way = RunNatalix(AfterACut(root));
            // A cut after the run's end found the month done.
            const bool done = way.ExitCode == 1 && way.Output.find("Already processed") != std::string::npos;
            if (way.ExitCode != 0 && !done)
                found.push_back("the next run ends with " + std::to_string(way.ExitCode) + "\n" + way.Output);
            const std::vector<std::string> proven =
                CheckProvenWithNodes(*largeRef_, counts, Snapshot(root), way.Output, Stop::PowerCut);
            found.insert(found.end(), proven.begin(), proven.end());
            Sort(label + (tornHere ? " (torn header append)" : ""), found, &failures, &known);

            // The undo of a copy: where the cut left a batch's texts or
            // headers part made, it changes nothing and sends the sysop to a
            // run first; after that run it takes the month back.
            found.clear();
            RunSetup undo = AfterACut(copy);
            undo.Arguments = {"--undo"};
            const State cutTree = Snapshot(copy);
            Outcome undone = RunNatalix(undo);
            if (undone.Output.find("of the stopped run was cut short") != std::string::npos) {
                ++tally.RunFirst;
                if (undone.ExitCode != 1 || Snapshot(copy).Files != cutTree.Files)
                    found.push_back("a refused --undo changed the tree or ended with " + std::to_string(undone.ExitCode));
                const Outcome first = RunNatalix(AfterACut(copy));
                if (first.ExitCode != 0) found.push_back("the run before the undo ends with " + std::to_string(first.ExitCode));
                undone = RunNatalix(undo);
            }
            ++tally.UndoExit[undone.ExitCode];
            if (undone.ExitCode != 0 && undone.ExitCode != 1)
                found.push_back("--undo ends with " + std::to_string(undone.ExitCode) + "\n" + undone.Output);
            const std::vector<std::string> back = CheckUndoneWithNodes(*largeRef_, counts, Snapshot(copy));
            found.insert(found.end(), back.begin(), back.end());
            Sort("undo after " + label, found, &failures, &known);
        }
        if (finished || call > 100000) break;
    }
    Figures("power cuts, then a node posting, 2500 users in 3 batches, every " + std::to_string(stride) +
            " calls up to " + std::to_string(call) + ", drop/subset/tear/header append torn at 1024 and 8192: " +
            Summary(tally) + ", " + std::to_string(torn) + " with the last header append torn; of known faults " +
            std::to_string(known.size()));
    EXPECT_GE(tally.Cuts, soak ? 500 : 80);
    EXPECT_GE(torn, soak ? 100 : 10) << "the torn header appends are among the states";
    EXPECT_GT(tally.Resumed, 0);
    EXPECT_TRUE(failures.empty()) << Describe(failures);
    ReportKnownFaults("power cuts with a node posting", known);
}

}  // namespace
}  // namespace reliability
