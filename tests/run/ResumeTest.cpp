// The resume's plan from a hand-made view of the last run: whether there is
// anything to resume, where the scan goes on and which batch number is next.
#include "run/Resume.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "journal/Journal.h"

namespace {

journal::BatchRecord Committed(std::int64_t number, std::int32_t last) {
    journal::BatchRecord batch;
    batch.Number = number;
    batch.Committed = true;
    batch.Last = last;
    return batch;
}

journal::LastRun Stopped(std::vector<journal::BatchRecord> batches, std::int64_t nextBatch) {
    journal::LastRun last;
    last.Found = true;
    last.Batches = std::move(batches);
    last.NextBatch = nextBatch;
    return last;
}

TEST(PlanResumeTest, SaysWhereTheScanGoesOn) {
    journal::LastRun ended = Stopped({Committed(1, 40)}, 2);
    ended.Ended = true;
    journal::LastRun undone = Stopped({Committed(1, 40)}, 2);
    undone.UndoStarted = true;  // even a stopped undo: its run is no longer to finish
    const struct {
        const char* Name;
        journal::LastRun Last;
        run::ResumeState State;
        std::int32_t FirstRecord;
        std::int64_t NextBatch;
    } cases[] = {
        {"no run", journal::LastRun(), run::ResumeState::NoRun, 1, 1},
        {"an ended run", ended, run::ResumeState::Ended, 1, 1},
        {"a run taken back", undone, run::ResumeState::Ended, 1, 1},
        {"stopped before its first batch", Stopped({}, 1), run::ResumeState::Resume, 1, 1},
        {"after the last committed batch", Stopped({Committed(1, 12), Committed(2, 40)}, 3), run::ResumeState::Resume,
         41, 3},
        // A batch that visited no record (a resume's repairs) moves nothing.
        {"a repair batch last", Stopped({Committed(1, 40), Committed(2, 0)}, 3), run::ResumeState::Resume, 41, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        run::ResumePlan plan;
        // A plan left from before is not carried into this one.
        plan.Upgraded.resize(2);
        plan.FirstRecord = 99;
        plan.NextBatch = 99;
        EXPECT_EQ(run::PlanResume(c.Last, &plan), c.State);
        EXPECT_EQ(plan.FirstRecord, c.FirstRecord);
        EXPECT_EQ(plan.NextBatch, c.NextBatch);
        // The users are listed from USERS.DAT later (ListUpgraded).
        EXPECT_TRUE(plan.Upgraded.empty());
    }
}

}  // namespace
