// Two runs started at the same moment in one directory, many times over
// (held at a common start gate and let go together; every other try the
// second gate opens a little later, anywhere within the first run's time):
// exactly one does the month's work; the other ends with exit code 1, either held off by the
// run's lock or, when it came after the first had finished, finding the
// month done. The tree is then exactly what one unhindered run leaves, the
// report and the bulletin one header, one row per upgraded user, one total.
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Harness.h"

namespace reliability {
namespace {

TEST(TwoRuns, StartedTogetherExactlyOneWorks) {
    const TreeTemplate tree(60, 3, 1);
    const Reference ref = MakeReference(tree);
    long long span = 0;
    {
        testsupport::TempDir dir("reliability-time");
        tree.CopyTo(dir.Path() + "/c");
        const auto started = std::chrono::steady_clock::now();
        RunNatalix(RunSetup(dir.Path() + "/c"));
        span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    }
    std::mt19937 random(7);
    const int tries = Soak() ? 200 : 20;
    int heldOff = 0, foundDone = 0;
    std::vector<std::string> mismatches;
    for (int i = 1; i <= tries; ++i) {
        testsupport::TempDir dir("reliability-two");
        const std::string root = dir.Path() + "/c";
        tree.CopyTo(root);
        int gate[2], later[2];
        ASSERT_EQ(::pipe(gate), 0);
        ASSERT_EQ(::pipe(later), 0);
        const bool together = i % 2 == 1;
        RunSetup setup(root);
        setup.StartGate = gate[0];
        Running first = Start(setup);
        setup.StartGate = together ? gate[0] : later[0];
        Running second = Start(setup);
        ::close(gate[0]);
        ::close(later[0]);
        ::close(gate[1]);
        if (!together) ::usleep(static_cast<useconds_t>(random() % static_cast<unsigned long long>(span + 1)));
        ::close(later[1]);
        const Outcome a = Finish(first), b = Finish(second);

        const std::string label = "try " + std::to_string(i) + ": ";
        if (a.Signal != 0 || b.Signal != 0) mismatches.push_back(label + "a run was ended by a signal");
        const bool firstWorked = a.ExitCode == 0;
        if ((a.ExitCode == 0) == (b.ExitCode == 0)) {
            mismatches.push_back(label + "exit codes " + std::to_string(a.ExitCode) + " and " + std::to_string(b.ExitCode));
            continue;
        }
        const Outcome& other = firstWorked ? b : a;
        // Held off: 75 (EX_TEMPFAIL), so a timer tells it from a failure.
        if (Row(other.Output, 7) == "Another Natalix run is working in this directory") {
            ++heldOff;
            if (other.ExitCode != 75)
                mismatches.push_back(label + "the held-off run's exit code " + std::to_string(other.ExitCode));
        } else if (other.Output.find("Already processed the user birthday(s) for the month.") != std::string::npos) {
            ++foundDone;
            if (other.ExitCode != 1)
                mismatches.push_back(label + "the other run's exit code " + std::to_string(other.ExitCode));
        } else {
            mismatches.push_back(label + "the other run said:\n" + other.Output);
        }
        for (const std::string& m : CheckFinished(ref, Snapshot(root))) mismatches.push_back(label + m);
    }
    Figures("two runs together: " + std::to_string(tries) + " tries, " + std::to_string(heldOff) +
            " held off by NATLIX.LCK, " + std::to_string(foundDone) + " found the month done, mismatches " +
            std::to_string(mismatches.size()));
    EXPECT_TRUE(mismatches.empty()) << Describe(mismatches);
}

}  // namespace
}  // namespace reliability
