// --resume (and a plain run that finds its month's run unfinished): the
// batches the stopped run committed are read from its journal, the writes of
// those past its last checkpoint that the files lack are made (by evidence a
// node's later work cannot imitate), and the scan goes on after them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bbsdata/Bbs.h"
#include "birthday/Greeting.h"
#include "birthday/Scan.h"
#include "journal/Journal.h"

namespace run {

struct [[nodiscard]] ResumePlan {
    // The users of the committed batches, in order, as the reports list them.
    std::vector<birthday::BirthdayUser> Upgraded;
    std::int32_t FirstRecord = 1;  // where the scan goes on
    std::int64_t NextBatch = 1;
    // The stopped run's MOVE, when it journaled one: what DISPLAY held
    // before the run, which the resume's move must keep (by then DISPLAY
    // may hold the run's own bulletin, which an undo must not put back).
    std::optional<journal::Entry> Move;
};

// What a resume finds in the journal's last run. No failure among them, and
// each ends the resume its own way (goes on, a success with nothing done, a
// failure of the command line's asking), which Status's kinds cannot say:
// an enum of its own.
enum class ResumeState {
    Resume,  // a run that did not end: the plan says what is left
    Ended,   // the last run ended (or was taken back): nothing to do
    NoRun,   // the journal holds no run
};

[[nodiscard]] ResumeState PlanResume(const journal::LastRun& last, ResumePlan* plan);

// The users of the plan read again from USERS.DAT (the journal keeps only
// their record numbers and levels).
recfile::Status ListUpgraded(bbsdata::Bbs& bbs, const journal::LastRun& last, ResumePlan* plan);

// The committed batches past the last checkpoint made whole: each write the
// files lack is made where the file still holds its bytes before; what
// cannot be made, or whose evidence a node may have blurred, is said on
// standard error and in the journal. The repairs are a batch of their own.
recfile::Status RepairBatches(bbsdata::Bbs& bbs, const birthday::Greeting& greeting, const journal::LastRun& last,
                              journal::Writer& writer, std::int64_t* nextBatch);

// *quiet: whether no program has posted since the run stopped, as far as
// the files show (every post raises TotalMessages; it stands where the
// run's last raise left it). Where the journal's lines cannot tell a
// counter's fate, a counter at the run's value after is the run's only then.
// With the run's greeting, a header file that ends inside one of the run's
// appends is quiet where only that append's first part stands there (a cut
// kept only that much); without it, such a file tells nothing. The files are
// read through share.
recfile::Status NothingPostedSince(recfile::Share& share, const std::string& dataDirectory,
                                   const journal::LastRun& last, journal::Writer& writer, bool* quiet,
                                   const birthday::Greeting* greeting = nullptr);

}  // namespace run
