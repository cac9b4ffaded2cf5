// The setup's steps in the start directory that decide whether this month
// runs: the run's lock asked about, the month marker and the journal's last
// run judged (JudgeMonth, the one verdict), and at the end of a run's setup
// the lock taken and the month judged again under it.
#include "run/Setup.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/MessageFiles.h"
#include "bbsdata/OnlineFiles.h"
#include "bbsdata/SystemFiles.h"
#include "bbsdata/UserFiles.h"
#include "birthday/Greeting.h"
#include "host/DosPath.h"
#include "host/DosText.h"
#include "host/File.h"
#include "host/Ownership.h"
#include "host/Processes.h"
#include "host/SysopText.h"
#include "host/Text.h"
#include "journal/Journal.h"
#include "recfile/SharedIo.h"
#include "run/Configuration.h"
#include "run/Probe.h"
#include "run/RunState.h"
#include "run/Safety.h"
#include "run/Tree.h"

namespace run {

using namespace probe;

namespace {

// The last run of the journal in the start directory, when it did not
// finish: neither ended nor taken back.
struct UnfinishedRun {
    int Month = 0;
    int Year = 0;
    std::int32_t LastRecord = 0;
    std::string HostPath;
};
// A damaged journal has no run to go on with: *damage says why, where asked.
// *start is the last run's RUN-START, where asked and the run is not taken
// back whole.
std::optional<UnfinishedRun> FindUnfinishedRun(const std::string& journalPath,
                                               std::optional<Finding>* damage = nullptr,
                                               std::optional<journal::Entry>* start = nullptr) {
    const std::string named = journalPath.empty() ? std::string(journal::JournalName) : journalPath;
    const host::ResolvedPath resolved = host::ResolvePath(named);
    if (!resolved.Ok || !resolved.Exists) return std::nullopt;
    journal::Contents contents;
    if (!journal::ReadJournal(resolved.HostPath, &contents).IsOk()) return std::nullopt;
    if (contents.Damaged) {
        if (damage != nullptr) {
            Finding found;
            found.Kind = Severity::Error;
            found.Why = Cause::JournalDamaged;
            found.File = named;
            found.HostPath = resolved.HostPath;
            found.Text = DamagedJournalText(named, contents);
            *damage = found;
        }
        return std::nullopt;
    }
    const journal::LastRun last = journal::ViewLastRun(contents.Entries);
    if (start != nullptr && last.Found && !last.UndoEnded && !last.Refusal) *start = last.Start;
    if (!last.Found || last.Ended || last.UndoStarted) return std::nullopt;
    UnfinishedRun run{last.Month, last.Year, 0, resolved.HostPath};
    for (const journal::BatchRecord& batch : last.Batches) run.LastRecord = std::max(run.LastRecord, batch.Last);
    return run;
}

}  // namespace

// The run's lock and the month marker, in the start directory. The lock is
// only asked about here (nothing is made): a run takes it at the end of its
// setup, so a run that does not start leaves no NATLIX.LCK behind. Asked
// before the marker, so a run beside a working one says so and not that the
// month is processed.
bool Setup::LockAndMonth(RunState& state) {
    const host::ResolvedPath lockPath = host::ResolvePath("NATLIX.LCK");
    // A preview writes nothing, so it takes no part in the one-run rule.
    const bool locking = !options_.Preview;
    if (locking && lockPath.Ok && host::IsSymbolicLink(lockPath.HostPath)) {
        // The run's lock refuses a link there (run/Safety.h), and no lock of
        // another run is asked of whatever it points at.
        refused_.push_back(lockPath.HostPath);
        Note("Run lock: NATLIX.LCK is a symbolic link");
        if (!Error(Cause::Lock,
                   "Unable to create NATLIX.LCK: it is a symbolic link (" + lockPath.HostPath +
                       "), not a file of its own",
                   "NATLIX.LCK", lockPath.HostPath))
            return false;
    } else if (!lockPath.Ok || !lockPath.Exists) {
        Note("Run lock: no NATLIX.LCK yet, so no run is working");
        // The run makes it and locks it: asked of a file beside it instead.
        if (locking && options_.Probe && !startHost_.empty() && !host::LocksWork(startHost_))
            Warn("byte-range locks may not work in " + startHost_ + ", where the run locks NATLIX.LCK");
    } else {
        const host::ResultOf<bool> held = host::ProbeLock(lockPath.HostPath, 0, 1);
        if (held.IsOk() && !held.Value()) {
            Note("Run lock: NATLIX.LCK is free, no run is working");
        } else if (held.IsOk()) {
            Note("Run lock: NATLIX.LCK is held");
            if (locking && !Error(Cause::RunBusy,
                                  "another Natalix run is working in this directory (it holds NATLIX.LCK " +
                                      lockPath.HostPath + ")",
                                  "NATLIX.LCK", lockPath.HostPath))
                return false;
        } else if (held.Is(host::Result::Kind::NoLocks)) {
            Note("Run lock: NATLIX.LCK is there");
            if (locking && !Error(Cause::Lock,
                                  "cannot lock NATLIX.LCK: the file system of " + state.StartDirectory +
                                      " has no byte-range locks",
                                  "NATLIX.LCK", lockPath.HostPath))
                return false;
        } else {
            Note("Run lock: NATLIX.LCK is there");
            Warn("cannot tell whether another run holds NATLIX.LCK (" + lockPath.HostPath + ")", "NATLIX.LCK",
                 lockPath.HostPath);
        }
    }
    return Month(state);
}

namespace {

// NATLIX.DAT and the journal as they stand now, read once for one verdict.
struct MonthFacts {
    recfile::Status Read = recfile::Status::Absent();  // ReadMarkerFile's
    std::string Text;                                   // the marker's bytes, where it was read
    std::optional<UnfinishedRun> Unfinished;
    std::optional<Finding> Damage;                      // a damaged journal
    // The check's alone: why --resume and --undo would refuse the tree here
    // for the journal's last run (JudgeTree's words).
    std::optional<std::string> TreeRefused;
};

// The marker read, and the journal where the verdict may need it: only
// where the marker holds this month (or cannot say) does a stopped run
// matter to the verdict; the check reads it always, to tell of it.
MonthFacts ReadMonth(const RunState& state, const SetupOptions& options, bool always) {
    MonthFacts facts;
    facts.Read = ReadMarkerFile(&facts.Text);
    const bool processed = facts.Read.IsOk() && JudgeMarker(true, facts.Text, state.CurrentMonth,
                                                            state.CurrentYear) == MarkerCheck::AlreadyProcessed;
    if (!options.Preview && (always || (processed && !options.Resume))) {
        std::optional<journal::Entry> start;
        facts.Unfinished = FindUnfinishedRun(options.JournalPath, &facts.Damage, options.Probe ? &start : nullptr);
        // What the check recommends must not be a command that refuses.
        if (start)
            facts.TreeRefused = TreeRefusal(
                *start, options.JournalPath.empty() ? std::string(journal::JournalName) : options.JournalPath);
    }
    return facts;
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

namespace {

MonthInput InputOf(const MonthFacts& facts, const RunState& state, const SetupOptions& options) {
    MonthInput in;
    in.MarkerFailed = facts.Read.IsFailed();
    in.Processed = !in.MarkerFailed && JudgeMarker(!facts.Read.IsAbsent(), facts.Text, state.CurrentMonth,
                                                   state.CurrentYear) == MarkerCheck::AlreadyProcessed;
    in.Resume = options.Resume;
    in.UnfinishedThisMonth = facts.Unfinished && facts.Unfinished->Month == state.CurrentMonth &&
                             facts.Unfinished->Year == state.CurrentYear;
    return in;
}

// undo: whether natalix --undo is the way on (not where it refuses the tree).
std::string ProcessedText(const RunState& state, bool undo = true) {
    return "the month " + std::to_string(state.CurrentMonth) + "/" + std::to_string(state.CurrentYear) +
           " is processed already: NATLIX.DAT" + HostNote("NATLIX.DAT") + " holds it, so a run would do nothing" +
           (undo ? " (natalix --undo takes the month's run back)" : "");
}

}  // namespace

// The month marker's verdict; false when the month may not run.
bool Setup::Month(RunState& state) {
    // The marker is the run's own file: a link there is read, written and
    // taken back by nobody, and what is no file is not even opened (a FIFO
    // would hold the run for ever).
    if (const std::optional<std::string> refused = RefuseOwnFile("NATLIX.DAT")) {
        const std::string markerHost = HostOf("NATLIX.DAT");
        refused_.push_back(markerHost);
        ReadToday(state);
        Note("Month: " + std::to_string(state.CurrentMonth) + "/" + std::to_string(state.CurrentYear) +
             "; NATLIX.DAT is not read");
        if (host::IsSymbolicLink(markerHost))
            return Error(Cause::OwnFile, *refused, "NATLIX.DAT", markerHost);
        return Error(Cause::MarkerUnreadable, "cannot read NATLIX.DAT, the month marker: " + *refused, "NATLIX.DAT",
                     markerHost);
    }
    ReadToday(state);
    const MonthFacts facts = ReadMonth(state, options_, true);
    const recfile::Status& read = facts.Read;
    const std::string month = std::to_string(state.CurrentMonth) + "/" + std::to_string(state.CurrentYear);
    if (options_.Probe) {
        Note("Month: " + month + " (today " + state.TodayText + ")");
        std::string holds;
        if (read.IsAbsent()) {
            holds = "none yet";
        } else if (!read.IsOk()) {
            holds = read.Error() == EFBIG ? "damaged" : "cannot be read";
        } else {
            const StoredMarker stored = ReadMarker(true, facts.Text, state.CurrentMonth);
            holds = "holds " + QuotedSetting(facts.Text) + ": " +
                    (stored.Month == 0 ? std::string("no month")
                     : stored.Year == 0
                         ? "month " + std::to_string(stored.Month) + " of every year (a marker of the DOS program)"
                         : "month " + std::to_string(stored.Month) + "/" + std::to_string(stored.Year));
        }
        Note("  NATLIX.DAT" + HostNote("NATLIX.DAT") + ": " + holds);
    }
    const MonthInput in = InputOf(facts, state, options_);
    // Where this month may have run (or the marker cannot say), the journal
    // is what a run would go on with: it cannot, nor can anything else. A new
    // month's run keeps it as NATLIX.JNL.1, unread, for the sysop.
    if (const std::optional<Finding>& damage = facts.Damage) {
        const bool thisMonthRan = options_.Resume || in.MarkerFailed || in.Processed;
        if (!thisMonthRan) {
            Warn(damage->Text + " (a new run keeps it as NATLIX.JNL.1)", damage->File, damage->HostPath);
        } else if (!Error(damage->Why, damage->Text, damage->File, damage->HostPath)) {
            return false;
        }
    }
    const std::optional<UnfinishedRun>& unfinished = facts.Unfinished;
    const std::optional<std::string>& treeRefused = facts.TreeRefused;
    const std::string journalHost = HostOf(options_.JournalPath.empty() ? std::string(journal::JournalName)
                                                                        : options_.JournalPath);
    if (unfinished && !in.UnfinishedThisMonth && treeRefused) {
        // A new month's run keeps the journal; only its undo would refuse.
        Warn("the journal (" + unfinished->HostPath + ") holds a run of " + std::to_string(unfinished->Month) + "/" +
                 std::to_string(unfinished->Year) + " that never finished, and natalix --undo would refuse it: " +
                 *treeRefused,
             "NATLIX.JNL", unfinished->HostPath);
    } else if (unfinished && !in.UnfinishedThisMonth) {
        Warn("the journal (" + unfinished->HostPath + ") holds a run of " + std::to_string(unfinished->Month) + "/" +
                 std::to_string(unfinished->Year) +
                 " that never finished; it can only be taken back now: natalix --undo (a new run keeps it as "
                 "NATLIX.JNL.1: natalix --undo --journal NATLIX.JNL.1)",
             "NATLIX.JNL", unfinished->HostPath);
    }
    switch (JudgeMonth(in)) {
    case MonthVerdict::Unreadable:
        // A marker that cannot be read gives no verdict: the month may have run.
        return MarkerUnreadable(read, false);
    case MonthVerdict::Runs:
        if (!in.Processed) Note("  this month would run");
        return true;
    case MonthVerdict::GoesOn: {
        stoppedAfter_ = unfinished->LastRecord;
        const std::string text = "the run of " + month + " stopped after user record " +
                                 std::to_string(unfinished->LastRecord) +
                                 " and did not finish: a run finishes it (natalix --undo takes it back)";
        if (options_.Probe && treeRefused) {
            // A run would go on with it as --resume does, and refuse alike.
            return Error(Cause::JournalTree,
                         "the run of " + month + " stopped after user record " +
                             std::to_string(unfinished->LastRecord) +
                             " and did not finish, but a run and natalix --undo would refuse to go on with it: " +
                             *treeRefused,
                         "NATLIX.JNL", unfinished->HostPath);
        } else if (options_.Probe) {
            Warn(text, "NATLIX.JNL", unfinished->HostPath);
        } else {
            Note("  " + text);
        }
        return true;
    }
    case MonthVerdict::Processed:
        if (treeRefused) {
            const bool going = Error(Cause::Marker, ProcessedText(state, false), "NATLIX.DAT", HostOf("NATLIX.DAT"));
            return Error(Cause::JournalTree, "natalix --undo would refuse to take the month's run back: " + *treeRefused,
                         "NATLIX.JNL", journalHost) &&
                   going;
        }
        return Error(Cause::Marker, ProcessedText(state), "NATLIX.DAT", HostOf("NATLIX.DAT"));
    }
    return true;
}

// The error of a month marker that cannot be read (Failed with EFBIG: one
// past a marker's length, damaged); in a probe, and not deadEnd, the setup
// goes on.
bool Setup::MarkerUnreadable(const recfile::Status& read, bool deadEnd) {
    const bool damaged = read.Error() == EFBIG;
    const std::string text =
        damaged ? read.Message() : "cannot read NATLIX.DAT, the month marker" + HostNote("NATLIX.DAT");
    Error(damaged ? Cause::MarkerDamaged : Cause::MarkerUnreadable, text, "NATLIX.DAT", HostOf("NATLIX.DAT"));
    return options_.Probe && !deadEnd;
}

// The run's lock taken, once every check has passed: from here to its end
// the run is the one run of this directory. The month is judged again under
// the lock, by the same verdict: a run that ended meanwhile may have
// processed the month, or an undo taken the stopped run back.
bool Setup::TakeTheLock(RunState& state, RunLock& lock) {
    const std::string lockHost = HostOf("NATLIX.LCK");
    const recfile::Status taken = lock.Take();
    if (taken.IsBusy())
        return DeadEnd(Cause::RunBusy,
                       "another Natalix run is working in this directory (it holds NATLIX.LCK " + lockHost + ")",
                       "NATLIX.LCK", lockHost);
    if (!taken.IsOk()) return DeadEnd(Cause::Lock, taken.Text(), "NATLIX.LCK", lockHost);
    ReadToday(state);
    const MonthFacts facts = ReadMonth(state, options_, false);
    const MonthInput in = InputOf(facts, state, options_);
    // The verdict of now, not of before the lock: a stopped run that was
    // taken back meanwhile is no longer gone on with.
    stoppedAfter_ = -1;
    switch (JudgeMonth(in)) {
    case MonthVerdict::Unreadable:
        return MarkerUnreadable(facts.Read, true);
    case MonthVerdict::Runs:
        return true;
    case MonthVerdict::GoesOn:
        stoppedAfter_ = facts.Unfinished->LastRecord;
        return true;
    case MonthVerdict::Processed:
        return DeadEnd(Cause::Marker, ProcessedText(state), "NATLIX.DAT", HostOf("NATLIX.DAT"));
    }
    return true;
}

}  // namespace run
