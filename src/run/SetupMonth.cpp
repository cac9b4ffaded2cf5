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
    LockFacts lock;
    lock.HostPath = lockPath.HostPath;
    if (locking && lockPath.Ok && host::IsSymbolicLink(lockPath.HostPath)) {
        // The run's lock refuses a link there (run/Safety.h), and no lock of
        // another run is asked of whatever it points at.
        refused_.push_back(lockPath.HostPath);
        lock.Is = LockFacts::State::Link;
    } else if (!lockPath.Ok || !lockPath.Exists) {
        lock.Is = LockFacts::State::Missing;
        // The run makes it and locks it: asked of a file beside it instead.
        if (locking && options_.Probe && !startHost_.empty()) lock.LocksWorkBeside = host::LocksWork(startHost_);
    } else {
        const host::ResultOf<bool> held = host::ProbeLock(lockPath.HostPath, 0, 1);
        lock.Is = held.IsOk()                             ? (held.Value() ? LockFacts::State::Held : LockFacts::State::Free)
                  : held.Is(host::Result::Kind::NoLocks) ? LockFacts::State::NoLocks
                                                          : LockFacts::State::Unknown;
    }
    facts_.Lock = lock;
    const std::vector<Finding> findings = JudgeLock(options_, facts_.Start, lock);
    const bool on = Judge(findings);
    if (report_) report_->Lock(lock, findings);
    if (!on) return false;
    return Month(state);
}

namespace {

// The marker read, and the journal where the verdict may need it: only
// where the marker holds this month (or cannot say) does a stopped run
// matter to the verdict; the check reads it always, to tell of it.
MonthFacts ReadMonth(const RunState& state, const SetupOptions& options, bool always) {
    MonthFacts facts;
    facts.Month = state.CurrentMonth;
    facts.Year = state.CurrentYear;
    facts.Today = state.TodayText;
    facts.MarkerHost = HostOf("NATLIX.DAT");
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

// The last record of this month's stopped run, where the findings go on
// with it; -1 otherwise.
std::int32_t StoppedAfterOf(const std::vector<Finding>& findings, const MonthFacts& month) {
    const Finding* stopped = FindingOf(findings, Cause::StoppedRun);
    return stopped != nullptr && month.Unfinished ? month.Unfinished->LastRecord : -1;
}

}  // namespace

// The month marker's verdict; false when the month may not run.
bool Setup::Month(RunState& state) {
    ReadToday(state);
    // The marker is the run's own file: a link there is read, written and
    // taken back by nobody, and what is no file is not even opened (a FIFO
    // would hold the run for ever).
    MonthFacts month;
    if (const std::optional<std::string> refused = RefuseOwnFile("NATLIX.DAT")) {
        month.Month = state.CurrentMonth;
        month.Year = state.CurrentYear;
        month.Today = state.TodayText;
        month.MarkerHost = HostOf("NATLIX.DAT");
        month.Refused = refused;
        month.RefusedLink = host::IsSymbolicLink(month.MarkerHost);
        refused_.push_back(month.MarkerHost);
    } else {
        month = ReadMonth(state, options_, true);
    }
    month.JournalHost = HostOf(options_.JournalPath.empty() ? std::string(journal::JournalName) : options_.JournalPath);
    facts_.Month = month;
    const std::vector<Finding> findings = JudgeMonthFacts(options_, month);
    stoppedAfter_ = StoppedAfterOf(findings, month);
    const bool on = Judge(findings);
    if (report_) report_->Month(options_, month, findings);
    return on;
}

// The run's lock taken, once every check has passed: from here to its end
// the run is the one run of this directory. The month is judged again under
// the lock, by the same verdict: a run that ended meanwhile may have
// processed the month, or an undo taken the stopped run back.
bool Setup::TakeTheLock(RunState& state, RunLock& lock) {
    TakenFacts taken;
    taken.LockHost = HostOf("NATLIX.LCK");
    taken.Taken = lock.Take();
    if (taken.Taken.IsOk()) {
        ReadToday(state);
        taken.Month = ReadMonth(state, options_, false);
    }
    facts_.Taken = taken;
    const std::vector<Finding> findings = JudgeTaken(options_, taken);
    // The verdict of now, not of before the lock: a stopped run that was
    // taken back meanwhile is no longer gone on with.
    stoppedAfter_ = StoppedAfterOf(findings, taken.Month);
    return Judge(findings);
}

}  // namespace run
