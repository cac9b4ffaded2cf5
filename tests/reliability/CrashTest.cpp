// A run killed with SIGKILL anywhere: at every Nth call through the system
// call seam over the whole run (NATALIX_FAULT_SIGNAL=9@N) and at random
// moments. Each kill is on a fresh copy of a small tree. After it, nothing is
// torn, every header's text is whole, the counters agree with the headers
// appended (one greeting may be cut between its writes) and the month is
// marked if anything changed. Then the way back: a month not yet marked runs
// again; a marked one refuses a plain run and `natalix --resume` finishes it,
// leaving exactly what one uninterrupted run leaves.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "Harness.h"

namespace reliability {
namespace {

struct Tally {
    int Kills = 0;
    int Finished = 0;  // the run ended before the kill
    int Unmarked = 0;  // killed before the month was marked
    int Cut = 0;       // a greeting cut between its writes
    int Resumed = 0;
    std::vector<std::string> Mismatches;
};

// One try: how the killed run ended, the tree it left, then the way back.
void Judge(const Reference& ref, const std::string& root, const Outcome& killed, const std::string& label,
           Tally* tally) {
    auto fail = [&](const std::vector<std::string>& found) {
        for (const std::string& m : found) tally->Mismatches.push_back(label + ": " + m);
    };
    if (killed.Signal == 0) {
        ++tally->Finished;
        if (killed.ExitCode != 0) tally->Mismatches.push_back(label + ": exit " + std::to_string(killed.ExitCode));
        fail(CheckFinished(ref, Snapshot(root)));
        return;
    }
    ++tally->Kills;
    if (killed.Signal != SIGKILL) tally->Mismatches.push_back(label + ": signal " + std::to_string(killed.Signal));
    Progress progress;
    fail(CheckStopped(ref, Snapshot(root), Reports::Listing, &progress));
    if (progress.Upgraded != progress.Totalled) ++tally->Cut;
    if (progress.Marked) {
        ++tally->Resumed;
    } else {
        ++tally->Unmarked;
    }
    fail(CheckRecovery(ref, RunSetup(root), progress.Marked));
}

std::string Summary(const Tally& t) {
    return std::to_string(t.Kills) + " kills, " + std::to_string(t.Finished) + " runs finished first, " +
           std::to_string(t.Unmarked) + " before the marker, " + std::to_string(t.Cut) + " with a greeting cut, " +
           std::to_string(t.Resumed) + " finished by --resume, mismatches " + std::to_string(t.Mismatches.size());
}

TEST(CrashPoints, KilledAtEveryNthSystemCallOfTheRun) {
    const TreeTemplate tree(60, 3, 1);
    const Reference ref = MakeReference(tree);
    // The run of this tree makes about a thousand calls through the seam.
    const long stride = Soak() ? 1 : 23;
    Tally tally;
    long call = stride;
    for (;; call += stride) {
        testsupport::TempDir dir("reliability-kill");
        const std::string root = dir.Path() + "/c";
        tree.CopyTo(root);
        const Outcome killed = RunNatalix(RunSetup{root, {"NATALIX_FAULT_SIGNAL=9@" + std::to_string(call)}});
        Judge(ref, root, killed, "killed at call " + std::to_string(call), &tally);
        if (killed.Signal == 0 || call > 100000) break;
    }
    Figures("crash points, every " + std::to_string(stride) + " calls up to call " + std::to_string(call) + ": " +
            Summary(tally));
    EXPECT_GT(tally.Kills, 20);
    EXPECT_GT(tally.Cut, 0) << "some kills fall inside a greeting";
    EXPECT_GT(tally.Unmarked, 0) << "some kills fall before the marker";
    EXPECT_TRUE(tally.Mismatches.empty()) << Describe(tally.Mismatches);
}

TEST(CrashPoints, KilledAtRandomMoments) {
    const TreeTemplate tree(300, 3, 2);
    const Reference ref = MakeReference(tree);
    // How long an unhindered run takes here sets the range of the delays.
    long long span = 0;
    {
        testsupport::TempDir dir("reliability-time");
        tree.CopyTo(dir.Path() + "/c");
        const auto started = std::chrono::steady_clock::now();
        RunNatalix(RunSetup{dir.Path() + "/c"});
        span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    }
    std::mt19937 random(20261222);
    const int tries = Soak() ? 300 : 20;
    Tally tally;
    for (int i = 0; i < tries; ++i) {
        testsupport::TempDir dir("reliability-kill");
        const std::string root = dir.Path() + "/c";
        tree.CopyTo(root);
        const long long delay = static_cast<long long>(random() % static_cast<unsigned long long>(span + 1));
        Running running = Start(RunSetup{root});
        ::usleep(static_cast<useconds_t>(delay));
        ::kill(running.Pid, SIGKILL);
        const Outcome killed = Finish(running);
        Judge(ref, root, killed, "killed after " + std::to_string(delay) + " us", &tally);
    }
    Figures("random kills over " + std::to_string(span) + " us: " + Summary(tally));
    EXPECT_GT(tally.Kills, 0);
    EXPECT_TRUE(tally.Mismatches.empty()) << Describe(tally.Mismatches);
}

}  // namespace
}  // namespace reliability
