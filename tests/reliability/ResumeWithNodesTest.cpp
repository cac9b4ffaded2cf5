// A run killed beside nodes that post into the greeting's conference and
// raise the counters the run raises, the nodes posting on after the kill and
// through the way back (a plain run, or --resume). Then no user is greeted
// twice, no message number is given twice, the headers stand in number
// order, every node post is there once, and every counter is exact but those
// the resume named on standard error: after a kill only the last batch can
// lack writes, so those of one batch at most.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Harness.h"

namespace reliability {
namespace {

// The headers M0001.HDR holds now.
long HeadersIn(const std::string& root) {
    struct stat status;
    if (::stat((root + "/" + HeaderFile).c_str(), &status) != 0) return 0;
    return static_cast<long>(status.st_size) / static_cast<long>(HeaderSize);
}

// Until the nodes have posted `more` messages past what the file holds now
// (polled, never a fixed wait); false when they have not within a minute.
bool AwaitPosts(const std::string& root, long more) {
    const long target = HeadersIn(root) + more;
    for (int polls = 0; polls < 120000; ++polls) {
        if (HeadersIn(root) >= target) return true;
        ::usleep(500);
    }
    return false;
}

struct Tally {
    int Kills = 0;
    int Finished = 0;     // the run ended before the kill
    int Unmarked = 0;     // killed before the month was marked: the next run did it
    int Resumed = 0;      // a marked month finished by the way back
    int Done = 0;         // killed after the run's end: the month found done
    int Named = 0;        // counters the resumes named
    int NamingStops = 0;  // stops after which the resume named a counter
    int MostNamed = 0;    // the most one resume named
    int Renumbered = 0;   // resumes that numbered a batch after nodes' messages
    int Missing = 0;      // greetings the resumes said they could not make
    long Posts = 0;
    long Increments = 0;
    std::vector<std::string> Mismatches;
};

std::string Summary(const Tally& t) {
    return std::to_string(t.Kills) + " kills, " + std::to_string(t.Finished) + " runs finished first, " +
           std::to_string(t.Unmarked) + " before the marker, " + std::to_string(t.Resumed) + " months finished, " +
           std::to_string(t.Done) + " found done; " + std::to_string(t.Posts) + " node posts, " +
           std::to_string(t.Increments) + " node counter increments; the resumes named " + std::to_string(t.Named) +
           " counters after " + std::to_string(t.NamingStops) + " stops (at most " + std::to_string(t.MostNamed) +
           " after one), numbered " + std::to_string(t.Renumbered) + " batches after nodes' messages, " +
           std::to_string(t.Missing) + " greetings missing; mismatches " + std::to_string(t.Mismatches.size());
}

long IncrementsOf(const NodeCounts& c) {
    long n = 2 * c.Posts;  // TotalMessages and HighMessageNumber
    for (const auto& [user, k] : c.Posted) n += k;
    for (const auto& [record, k] : c.Spm) n += k;
    return n;
}

// The batches NATLIX.JNL holds: the tree must give the kills several to fall
// among.
int BatchesOf(const std::string& root) {
    std::ifstream journal(root + "/NATALIX/NATLIX.JNL");
    std::string line;
    int batches = 0;
    while (std::getline(journal, line))
        if (line.rfind("BATCH ", 0) == 0) ++batches;
    return batches;
}

// The checks of one stop beyond CheckResumedWithNodes: what the resume
// named lies in one batch.
void CheckNamedInOneBatch(const ResumeSays& says, std::vector<std::string>* m) {
    std::set<long> batches;
    for (const Named& n : says.Counters) batches.insert(n.Batch);
    for (const Named& n : says.Spans) batches.insert(n.Batch);
    if (batches.size() > 1) {
        std::string list;
        for (long b : batches) list += " " + std::to_string(b);
        m->push_back("the resume named changes of " + std::to_string(batches.size()) + " batches:" + list);
    }
}

TEST(ResumeBesideNodes, KilledAnywhereThenResumedGivesNoGreetingOrNumberTwice) {
    const bool soak = Soak();
    // 133 users due: three batches beside the nodes; the run makes about
    // 2800 calls through the seam (its setup opens each BBS file once), so
    // a kill at every 44th gives the 60 kills asked below.
    const TreeTemplate tree(2500, 3, 4);
    tree.Prefill(3);
    const Reference ref = MakeReference(tree);
    const long stride = soak ? 7 : 44;
    Tally tally;
    int batches = 0;
    long call = stride;
    for (int k = 0;; ++k, call += stride) {
        const std::string label = "killed at call " + std::to_string(call);
        auto fail = [&](const std::vector<std::string>& found) {
            for (const std::string& m : found) tally.Mismatches.push_back(label + ": " + m);
        };
        testsupport::TempDir dir("reliability-resume-nodes");
        const std::string root = dir.Path() + "/c";
        const std::string out = dir.Path() + "/nodes";
        tree.CopyTo(root);
        std::filesystem::create_directory(out);
        NodeSimulator nodes(root, out, 4, 20, static_cast<unsigned>(call), {"--pause-us", "8000"});
        if (!nodes.Ready()) tally.Mismatches.push_back(label + ": the nodes did not start");
        const Outcome killed = RunNatalix(RunSetup{root, {"NATALIX_FAULT_SIGNAL=9@" + std::to_string(call)}});
        Outcome way;
        ResumeSays says;
        if (killed.Signal == 0) {
            ++tally.Finished;
            if (killed.ExitCode != 0) tally.Mismatches.push_back(label + ": exit " + std::to_string(killed.ExitCode));
            batches = BatchesOf(root);
        } else {
            ++tally.Kills;
            if (killed.Signal != SIGKILL)
                tally.Mismatches.push_back(label + ": signal " + std::to_string(killed.Signal));
            // The nodes post on between the kill and the way back, and
            // through it.
            if (!AwaitPosts(root, 2)) tally.Mismatches.push_back(label + ": the nodes stopped posting");
            const bool marked = std::filesystem::exists(root + "/" + Marker);
            RunSetup setup(root);
            // A plain run finishes a stopped month; every other time the
            // explicit form.
            if (marked && k % 2 == 1) setup.Arguments = {"--resume"};
            way = RunNatalix(setup);
            says = WhatResumeSays(way.Output);
            const bool done = way.Output.find("Already processed") != std::string::npos ||
                              way.Output.find("nothing to resume") != std::string::npos;
            if (!marked) {
                ++tally.Unmarked;
            } else if (done) {
                ++tally.Done;
            } else {
                ++tally.Resumed;
            }
            if (way.ExitCode != 0 && !(way.ExitCode == 1 && done))
                tally.Mismatches.push_back(label + ": the way back ends with " + std::to_string(way.ExitCode) + "\n" +
                                           way.Output);
        }
        if (nodes.Stop() != 0) tally.Mismatches.push_back(label + ": a node did not end cleanly");
        std::vector<std::string> found;
        const NodeCounts counts = ReadNodeCounts(out, 4, &found);
        tally.Posts += counts.Posts;
        tally.Increments += IncrementsOf(counts);
        int missing = 0;
        const std::vector<std::string> checked = CheckResumedWithNodes(ref, counts, Snapshot(root), says, &missing);
        found.insert(found.end(), checked.begin(), checked.end());
        CheckNamedInOneBatch(says, &found);
        fail(found);
        tally.Missing += missing;
        const int named = static_cast<int>(says.Counters.size() + says.Spans.size());
        tally.Named += named;
        tally.NamingStops += named > 0 ? 1 : 0;
        tally.MostNamed = std::max(tally.MostNamed, named);
        if (way.Output.find("numbered from") != std::string::npos) ++tally.Renumbered;
        if (killed.Signal == 0 || call > 100000) break;
    }
    Figures("kills beside 4 posting nodes, 2500 users (" + std::to_string(batches) +
            " batches unhindered beside them), every " + std::to_string(stride) + " calls up to " +
            std::to_string(call) + ": " + Summary(tally));
    EXPECT_GE(tally.Kills, 60);
    EXPECT_GT(tally.Resumed, 0);
    EXPECT_GT(batches, 1) << "the kills fall among several batches";
    EXPECT_TRUE(tally.Mismatches.empty()) << Describe(tally.Mismatches);
}

// The writes (PWrite calls) of a run of the tree beside the nodes, counted
// by the test build of the program; 0 when it did not say.
long WritesOfARun(const TreeTemplate& tree, unsigned seed) {
    testsupport::TempDir dir("reliability-tally");
    const std::string root = dir.Path() + "/c";
    const std::string out = dir.Path() + "/nodes";
    const std::string tally = dir.Path() + "/tally";
    tree.CopyTo(root);
    std::filesystem::create_directory(out);
    NodeSimulator nodes(root, out, 4, 20, seed, {"--pause-us", "8000"});
    EXPECT_TRUE(nodes.Ready());
    const Outcome run = RunNatalix(RunSetup{root, {"NATALIX_CALL_TALLY=" + tally}});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    nodes.Stop();
    std::ifstream in(tally);
    std::string calls, writes;
    long c = 0, w = 0;
    in >> calls >> c >> writes >> w;
    return writes == "writes" ? w : 0;
}

// Kills at 24 writes spread evenly over a run beside 4 posting nodes (by
// the writes' count, not by timing), the nodes posting on after the kill
// and through the plain run that finishes the month. A kill keeps every
// write made, so nothing is left to guess: every counter is exact against
// the reference and what the nodes say they did, every greeting there once,
// the headers in number order, each pointing at its own text.
TEST(ResumeBesideNodes, KilledAtWritesSpreadOverTheRunThenAPlainRunLeavesEveryCounterExact) {
    const int points = Soak() ? 96 : 24;
    const TreeTemplate tree(2500, 3, 4);
    tree.Prefill(3);
    const Reference ref = MakeReference(tree);
    const long writes = WritesOfARun(tree, 1);
    ASSERT_GT(writes, 100) << "the run's writes counted";
    std::vector<std::string> failures, known;
    int kills = 0, finished = 0, resumed = 0, renumbered = 0;
    long posts = 0;
    for (int k = 1; k <= points; ++k) {
        const long at = k * writes / (points + 1);
        const std::string label = "killed at write " + std::to_string(at) + " of " + std::to_string(writes);
        std::vector<std::string> found;
        testsupport::TempDir dir("reliability-kill-nodes");
        const std::string root = dir.Path() + "/c";
        const std::string out = dir.Path() + "/nodes";
        tree.CopyTo(root);
        std::filesystem::create_directory(out);
        NodeSimulator nodes(root, out, 4, 20, static_cast<unsigned>(at), {"--pause-us", "8000"});
        if (!nodes.Ready()) found.push_back("the nodes did not start");
        const Outcome killed = RunNatalix(RunSetup{root, {"NATALIX_FAULT_SIGNAL=9@w" + std::to_string(at)}});
        Outcome way;
        if (killed.Signal == 0 && killed.ExitCode == 0) {
            // Beside the nodes a run may make fewer writes than the one
            // counted (a batch closed early at a node's lock): it finished.
            ++finished;
        } else if (killed.Signal != SIGKILL) {
            found.push_back("not killed: exit " + std::to_string(killed.ExitCode) + ", signal " +
                            std::to_string(killed.Signal));
        } else {
            ++kills;
            if (!AwaitPosts(root, 2)) found.push_back("the nodes stopped posting");
            const bool marked = std::filesystem::exists(root + "/" + Marker);
            way = RunNatalix(RunSetup(root));
            const bool done = way.Output.find("Already processed") != std::string::npos;
            if (marked && !done) ++resumed;
            if (way.ExitCode != 0 && !(way.ExitCode == 1 && done))
                found.push_back("the plain run after the kill ends with " + std::to_string(way.ExitCode) + "\n" +
                                way.Output);
            if (way.Output.find("numbered from") != std::string::npos) ++renumbered;
        }
        if (nodes.Stop() != 0) found.push_back("a node did not end cleanly");
        const NodeCounts counts = ReadNodeCounts(out, 4, &found);
        posts += counts.Posts;
        const std::vector<std::string> checked = CheckProvenWithNodes(ref, counts, Snapshot(root), way.Output, Stop::Kill);
        found.insert(found.end(), checked.begin(), checked.end());
        Sort(label, found, &failures, &known);
    }
    Figures("kills at " + std::to_string(points) + " of the " + std::to_string(writes) +
            " writes of a run beside 4 posting nodes, 2500 users: " + std::to_string(kills) + " kills, " +
            std::to_string(finished) + " runs finished first, " +
            std::to_string(resumed) + " months finished by the plain run, " + std::to_string(renumbered) +
            " batches numbered after nodes' messages, " + std::to_string(posts) + " node posts; mismatches " +
            std::to_string(failures.size()) + ", of known faults " + std::to_string(known.size()));
    EXPECT_GE(kills, points - 2);
    EXPECT_GT(resumed, points / 2);
    EXPECT_TRUE(failures.empty()) << Describe(failures);
    ReportKnownFaults("kills beside nodes", known);
}

}  // namespace
}  // namespace reliability
