// A run beside simulated BBS nodes (natalix-nodesim): processes that raise
// users' waiting counters, post into the greeting's conference and edit the
// very users the scan upgrades, all under the lock protocol the BBS shares
// its files by. Afterwards every counter is the sum of all increments, every
// header is whole and points at its own text, the numbers go 1, 2, 3, ...,
// and every node edit stands beside the run's upgrade.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Harness.h"

namespace reliability {
namespace {

// One run beside the nodes on a fresh copy of the tree.
struct Round {
    Outcome Run;
    int Simulator = -1;
    NodeCounts Counts;
    long Waits = 0;  // the run's word for each wait on a node's lock
    std::vector<std::string> Mismatches;
};

Round RunBesideNodes(const TreeTemplate& tree, const Reference& ref, int nodes, long ops, unsigned seed,
                     const std::vector<std::string>& extra = {}) {
    Round round;
    testsupport::TempDir dir("reliability-nodes");
    const std::string root = dir.Path() + "/c";
    const std::string out = dir.Path() + "/nodes";
    tree.CopyTo(root);
    std::filesystem::create_directory(out);
    NodeSimulator simulator(root, out, nodes, ops, seed, extra);
    if (!simulator.Ready()) round.Mismatches.push_back("the nodes did not start");
    round.Run = RunNatalix(RunSetup(root));
    round.Simulator = simulator.Stop();
    const std::string& output = round.Run.Output;
    for (std::size_t at = 0; (at = output.find("waiting for another program's lock", at)) != std::string::npos; ++at)
        ++round.Waits;
    round.Counts = ReadNodeCounts(out, nodes, &round.Mismatches);
    const std::vector<std::string> checked = CheckWithNodes(ref, round.Counts, Snapshot(root));
    round.Mismatches.insert(round.Mismatches.end(), checked.begin(), checked.end());
    return round;
}

TEST(Nodes, EveryChangeOfTheRunAndOfTheNodesStands) {
    const bool soak = Soak();
    const int nodes = soak ? 8 : 4;
    const int runs = soak ? 10 : 2;
    const long ops = soak ? 1500 : 60;
    const TreeTemplate tree(soak ? 1000 : 300, 3, 3);
    const Reference ref = MakeReference(tree);

    long operations = 0, during = 0, conflicts = 0, posts = 0, increments = 0, edits = 0, waits = 0;
    std::vector<std::string> mismatches;
    for (int run = 1; run <= runs; ++run) {
        const Round round = RunBesideNodes(tree, ref, nodes, ops, static_cast<unsigned>(run));
        EXPECT_EQ(round.Run.ExitCode, 0) << round.Run.Output;
        EXPECT_EQ(round.Simulator, 0) << "every node ended cleanly";
        for (const std::string& m : round.Mismatches) mismatches.push_back("run " + std::to_string(run) + ": " + m);
        const NodeCounts& c = round.Counts;
        operations += c.Ops;
        during += c.During;
        conflicts += c.Conflicts;
        posts += c.Posts;
        increments += c.Posts;  // TotalMessages and HighMessageNumber
        for (const auto& [user, n] : c.Posted) increments += n;
        for (const auto& [record, n] : c.Spm) increments += n;
        for (const auto& [user, n] : c.City) edits += n;
        waits += round.Waits;
    }
    Figures("nodes: " + std::to_string(runs) + " runs beside " + std::to_string(nodes) + " nodes, " +
            std::to_string(operations) + " node operations (" + std::to_string(during) +
            " while the run held its lock), " + std::to_string(posts) + " posts, " + std::to_string(increments) +
            " counter increments, " + std::to_string(edits) + " City edits of users the run upgrades, " +
            std::to_string(conflicts) + " node lock retries, " + std::to_string(waits) + " lock waits of the run, " +
            "mismatches " + std::to_string(mismatches.size()));
    EXPECT_GT(during, 0) << "the nodes worked while the run did";
    EXPECT_GT(edits, 0);
    EXPECT_TRUE(mismatches.empty()) << Describe(mismatches);
}

// The same checks find what a node that ignores the locks breaks: so a clean
// result above is the protocol holding, not checks that cannot see.
TEST(Nodes, NodesThatTakeNoLocksAreCaught) {
    const TreeTemplate tree(300, 3, 3);
    const Reference ref = MakeReference(tree);
    const Round round = RunBesideNodes(tree, ref, 4, 60, 1, {"--unlocked"});
    Figures("nodes without locks: " + std::to_string(round.Counts.Ops) + " operations, mismatches " +
            std::to_string(round.Mismatches.size()));
    EXPECT_FALSE(round.Mismatches.empty());
}

}  // namespace
}  // namespace reliability
