// The preflight's verdicts on the month: the run's lock asked about, the
// month marker and the journal's last run (JudgeMonth, the one verdict), and
// the lock taken with the month judged again under it.
#include "run/Preflight.h"

#include <cerrno>
#include <string>
#include <vector>

#include "run/Configuration.h"
#include "run/PreflightJudged.h"

namespace run {

using preflight::Judged;
using preflight::NoteOf;

namespace {

std::string MonthText(const MonthFacts& month) {
    return std::to_string(month.Month) + "/" + std::to_string(month.Year);
}

// undo: whether natalix --undo is the way on (not where it refuses the tree).
std::string ProcessedText(const MonthFacts& month, bool undo = true) {
    return "the month " + MonthText(month) + " is processed already: NATLIX.DAT" +
           NoteOf("NATLIX.DAT", month.MarkerHost) + " holds it, so a run would do nothing" +
           (undo ? " (natalix --undo takes the month's run back)" : "");
}

// The error of a month marker that cannot be read (Failed with EFBIG: one
// past a marker's length, damaged).
void MarkerUnreadable(Judged& judged, const MonthFacts& month, bool deadEnd) {
    const bool damaged = month.Read.Error() == EFBIG;
    const std::string text = damaged ? month.Read.Message()
                                     : "cannot read NATLIX.DAT, the month marker" + NoteOf("NATLIX.DAT", month.MarkerHost);
    const Cause why = damaged ? Cause::MarkerDamaged : Cause::MarkerUnreadable;
    if (deadEnd) {
        judged.DeadEnd(why, text, "NATLIX.DAT", month.MarkerHost);
    } else {
        judged.Error(why, text, "NATLIX.DAT", month.MarkerHost);
    }
}

}  // namespace

MonthVerdict JudgeMonth(const MonthInput& in) {
    if (in.MarkerFailed) return MonthVerdict::Unreadable;
    if (!in.Processed) return MonthVerdict::Runs;
    // The stopped run marked the month; its resume finishes it.
    if (in.Resume) return MonthVerdict::Runs;
    // A plain run goes on with it, as --resume does.
    if (in.UnfinishedThisMonth) return MonthVerdict::GoesOn;
    return MonthVerdict::Processed;
}

MonthInput InputOf(const MonthFacts& facts, const SetupOptions& options) {
    MonthInput in;
    in.MarkerFailed = facts.Read.IsFailed();
    in.Processed = !in.MarkerFailed && JudgeMarker(!facts.Read.IsAbsent(), facts.Text, facts.Month, facts.Year) ==
                                           MarkerCheck::AlreadyProcessed;
    in.Resume = options.Resume;
    in.UnfinishedThisMonth =
        facts.Unfinished && facts.Unfinished->Month == facts.Month && facts.Unfinished->Year == facts.Year;
    return in;
}

// The run's lock, only asked about: a preview writes nothing, so it takes
// no part in the one-run rule.
std::vector<Finding> JudgeLock(const SetupOptions& options, const StartFacts& start, const LockFacts& lock) {
    Judged judged(options.Probe);
    const bool locking = !options.Preview;
    switch (lock.Is) {
    case LockFacts::State::Link:
        judged.Error(Cause::Lock,
                     "Unable to create NATLIX.LCK: it is a symbolic link (" + lock.HostPath + "), not a file of its own",
                     "NATLIX.LCK", lock.HostPath);
        break;
    case LockFacts::State::Missing:
        if (locking && !lock.LocksWorkBeside)
            judged.Warn(Cause::LockUntested,
                        "byte-range locks may not work in " + start.HostPath + ", where the run locks NATLIX.LCK");
        break;
    case LockFacts::State::Free:
        break;
    case LockFacts::State::Held:
        if (locking)
            judged.Error(Cause::RunBusy,
                         "another Natalix run is working in this directory (it holds NATLIX.LCK " + lock.HostPath + ")",
                         "NATLIX.LCK", lock.HostPath);
        break;
    case LockFacts::State::NoLocks:
        if (locking)
            judged.Error(Cause::Lock,
                         "cannot lock NATLIX.LCK: the file system of " + start.Directory +
                             " has no byte-range locks",
                         "NATLIX.LCK", lock.HostPath);
        break;
    case LockFacts::State::Unknown:
        judged.Warn(Cause::LockUnknown, "cannot tell whether another run holds NATLIX.LCK (" + lock.HostPath + ")",
                    "NATLIX.LCK", lock.HostPath);
        break;
    }
    return judged.Take();
}

// The month marker's verdict, and what the journal's last run means for it.
std::vector<Finding> JudgeMonthFacts(const SetupOptions& options, const MonthFacts& month) {
    Judged judged(options.Probe);
    // The marker is the run's own file: a link there is read, written and
    // taken back by nobody, and what is no file is not even opened.
    if (month.Refused) {
        if (month.RefusedLink) {
            judged.Error(Cause::OwnFile, *month.Refused, "NATLIX.DAT", month.MarkerHost);
        } else {
            judged.Error(Cause::MarkerUnreadable, "cannot read NATLIX.DAT, the month marker: " + *month.Refused,
                         "NATLIX.DAT", month.MarkerHost);
        }
        return judged.Take();
    }
    const MonthInput in = InputOf(month, options);
    // Where this month may have run (or the marker cannot say), the journal
    // is what a run would go on with: it cannot, nor can anything else. A new
    // month's run keeps it as NATLIX.JNL.1, unread, for the sysop.
    if (const std::optional<Finding>& damage = month.Damage) {
        const bool thisMonthRan = options.Resume || in.MarkerFailed || in.Processed;
        if (!thisMonthRan) {
            judged.Warn(Cause::JournalKept, damage->Text + " (a new run keeps it as NATLIX.JNL.1)", damage->File,
                        damage->HostPath);
        } else if (!judged.Error(damage->Why, damage->Text, damage->File, damage->HostPath)) {
            return judged.Take();
        }
    }
    const std::optional<UnfinishedRun>& unfinished = month.Unfinished;
    const std::optional<std::string>& treeRefused = month.TreeRefused;
    if (unfinished && !in.UnfinishedThisMonth) {
        const std::string ran = "the journal (" + unfinished->HostPath + ") holds a run of " +
                                std::to_string(unfinished->Month) + "/" + std::to_string(unfinished->Year) +
                                " that never finished";
        // A new month's run keeps the journal; only its undo would refuse.
        judged.Warn(Cause::UnfinishedElsewhen,
                    treeRefused ? ran + ", and natalix --undo would refuse it: " + *treeRefused
                                : ran + "; it can only be taken back now: natalix --undo (a new run keeps it as "
                                        "NATLIX.JNL.1: natalix --undo --journal NATLIX.JNL.1)",
                    "NATLIX.JNL", unfinished->HostPath);
    }
    switch (JudgeMonth(in)) {
    case MonthVerdict::Unreadable:
        // A marker that cannot be read gives no verdict: the month may have run.
        MarkerUnreadable(judged, month, false);
        break;
    case MonthVerdict::Runs:
        break;
    case MonthVerdict::GoesOn: {
        const std::string stopped =
            "the run of " + MonthText(month) + " stopped after user record " + std::to_string(unfinished->LastRecord);
        if (options.Probe && treeRefused) {
            // A run would go on with it as --resume does, and refuse alike.
            judged.Error(Cause::JournalTree,
                         stopped + " and did not finish, but a run and natalix --undo would refuse to go on with it: " +
                             *treeRefused,
                         "NATLIX.JNL", unfinished->HostPath);
            break;
        }
        const std::string text = stopped + " and did not finish: a run finishes it (natalix --undo takes it back)";
        if (options.Probe) {
            judged.Warn(Cause::StoppedRun, text, "NATLIX.JNL", unfinished->HostPath, Effect::FinishesStoppedRun);
        } else {
            judged.Note(Cause::StoppedRun, Effect::FinishesStoppedRun, text, "NATLIX.JNL", unfinished->HostPath);
        }
        break;
    }
    case MonthVerdict::Processed:
        if (treeRefused) {
            judged.Error(Cause::Marker, ProcessedText(month, false), "NATLIX.DAT", month.MarkerHost);
            judged.Error(Cause::JournalTree,
                         "natalix --undo would refuse to take the month's run back: " + *treeRefused, "NATLIX.JNL",
                         month.JournalHost);
            break;
        }
        judged.Error(Cause::Marker, ProcessedText(month), "NATLIX.DAT", month.MarkerHost);
        break;
    }
    return judged.Take();
}

// The lock taken, and the month judged again under it by the same verdict:
// a run that ended meanwhile may have processed the month, or an undo taken
// the stopped run back. Whatever stops it here is a dead end.
std::vector<Finding> JudgeTaken(const SetupOptions& options, const TakenFacts& taken) {
    Judged judged(options.Probe);
    if (taken.Taken.IsBusy()) {
        judged.DeadEnd(Cause::RunBusy,
                       "another Natalix run is working in this directory (it holds NATLIX.LCK " + taken.LockHost + ")",
                       "NATLIX.LCK", taken.LockHost);
        return judged.Take();
    }
    if (!taken.Taken.IsOk()) {
        judged.DeadEnd(Cause::Lock, taken.Taken.Text(), "NATLIX.LCK", taken.LockHost);
        return judged.Take();
    }
    const MonthFacts& month = taken.Month;
    switch (JudgeMonth(InputOf(month, options))) {
    case MonthVerdict::Unreadable:
        MarkerUnreadable(judged, month, true);
        break;
    case MonthVerdict::Runs:
        break;
    case MonthVerdict::GoesOn:
        judged.Note(Cause::StoppedRun, Effect::FinishesStoppedRun,
                    "the run of " + MonthText(month) + " stopped after user record " +
                        std::to_string(month.Unfinished->LastRecord),
                    "NATLIX.JNL", month.Unfinished->HostPath);
        break;
    case MonthVerdict::Processed:
        judged.DeadEnd(Cause::Marker, ProcessedText(month), "NATLIX.DAT", month.MarkerHost);
        break;
    }
    return judged.Take();
}

}  // namespace run
