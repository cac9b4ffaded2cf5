#include "run/Undo.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bbsdata/Bbs.h"
#include "bbsdata/Kinds.h"
#include "bbsdata/MessageFiles.h"
#include "birthday/Posting.h"
#include "host/Console.h"
#include "host/DosPath.h"
#include "host/File.h"
#include "host/Ownership.h"
#include "host/PrivateFile.h"
#include "host/Process.h"
#include "host/Processes.h"
#include "host/SysopText.h"
#include "host/Text.h"
#include "run/Resume.h"
#include "journal/Apply.h"
#include "journal/Journal.h"
#include "recfile/SharedIo.h"
#include "reports/Bulletin.h"
#include "run/Configuration.h"
#include "run/RunState.h"
#include "run/Safety.h"
#include "run/Setup.h"
#include "run/Tree.h"
#include "run/UndoBatch.h"

namespace run {

using namespace undo;

using journal::Change;
using journal::Entry;
using journal::Kind;


namespace {

// The preflight's options for an undo: its own words, the run's judgement.
SetupOptions UndoOptions(const RunOptions& options) {
    SetupOptions undo;
    undo.Undo = true;
    undo.AllowRoot = options.AllowRoot;
    undo.AllowUnlockedNodes = options.AllowUnlockedNodes;
    return undo;
}

// What the undo does with the preflight's findings: a warning said on
// standard error, files given to their directory's owner where that is
// asked, and the first error refuses the undo (nothing changed).
std::optional<RunOutcome> Refusal(const std::vector<Finding>& findings) {
    for (const Finding& finding : findings) {
        if (finding.Kind == Severity::Error) return RunOutcome{1, std::string(), finding.Text};
        if (finding.Kind == Severity::Warning) host::WriteToStandardError("warning: " + finding.Text);
        if (finding.Means == Effect::GivesFilesToOwners) host::GiveCreatedFilesToDirectoryOwner(true);
    }
    return std::nullopt;
}

// The lock and the tree: another run at work is EX_TEMPFAIL (75), as for
// the run; a DOSBox-family node at work in the tree refuses the undo as it
// refuses the run (it would write back the levels and counters the undo
// restores, and takes no locks to stop it), unless allowed.
std::optional<RunOutcome> Refused(const RunOptions& options, const Tree& tree) {
    const host::ResolvedPath main = host::ResolvePath(tree.State.MainDirectory);
    const host::ResolvedPath data = host::ResolvePath(tree.DataDirectory);
    std::vector<std::string> trees;
    for (const host::ResolvedPath* directory : {&main, &data})
        if (directory->Ok && directory->Exists) trees.push_back(directory->HostPath);
    std::vector<std::string> files;
    for (const char* name : {bbsdata::Sysdat1Name, bbsdata::MconfName, bbsdata::UsersDatName, bbsdata::UsersSpmName,
                             bbsdata::UsersIdxName, bbsdata::AliasIdxName}) {
        const host::ResolvedPath file = host::ResolvePath(host::JoinPath(tree.DataDirectory, name));
        if (file.Ok && file.Exists) files.push_back(file.HostPath);
    }
    for (const journal::BatchRecord& batch : tree.Last.Batches) {
        for (const Change& change : batch.Changes) {
            const host::ResolvedPath file =
                host::ResolvePath(host::JoinPath(tree.DataDirectory, bbsdata::RelativeName(change.File)));
            if (file.Ok && file.Exists && std::find(files.begin(), files.end(), file.HostPath) == files.end())
                files.push_back(file.HostPath);
        }
    }
    NodeFacts nodes;
    nodes.Nodes = host::FindUnlockedNodes(trees, files).ValueOr(std::vector<host::UnlockedNode>());
    return Refusal(JudgeNodes(UndoOptions(options), nodes));
}

// Root in a tree of the BBS's user: what the undo writes back (NATLIX.DAT,
// the bulletin DISPLAY held) would belong to root, as the run's files
// would. Refused as the run is; with --allow-root given to the owner of its
// directory.
std::optional<RunOutcome> RefusedToRoot(const RunOptions& options) {
    const host::ResolvedPath here = host::ResolvePath(".");
    StartFacts start;
    start.Directory = host::CurrentDirectory();
    start.HostPath = here.Ok ? here.HostPath : std::string();
    start.Owner = here.Ok ? host::ForeignOwner(here.HostPath).value_or(std::string()) : std::string();
    if (start.Owner.empty()) return std::nullopt;
    start.OwnerLogin = host::OwnerLogin(here.HostPath);
    start.DrivesKept = DrivesKept();
    return Refusal(JudgeOwnership(UndoOptions(options), start));
}

// The undo itself; what it did and kept goes into report.
RunOutcome TakeBack(const RunOptions& options, UndoReport& report) {
    if (std::optional<RunOutcome> refused = RefusedToRoot(options)) return *refused;
    // The marker and its temporary are given back or removed by their names:
    // a link there would have the undo write or remove what it points at.
    for (const char* name : {"NATLIX.DAT", "NATLIX.DAT.new"}) {
        if (const std::optional<std::string> refused = RefuseOwnFile(name))
            return RunOutcome{1, std::string(), *refused + "; nothing was changed"};
    }
    RunLock lock;
    const recfile::Status taken = lock.Take();
    if (taken.IsBusy()) return RunOutcome{75, std::string(), taken.Message() + "; nothing was changed"};
    if (!taken.IsOk()) return RunOutcome{1, std::string(), taken.Text()};
    Tree tree;
    if (const recfile::Status opened = OpenTree(options, &tree); !opened.IsOk())
        return RunOutcome{1, std::string(), opened.Text()};
    const journal::LastRun& last = tree.Last;
    if (!last.Found) return RunOutcome{1, std::string(), tree.JournalPath + " holds no run to take back"};
    if (last.UndoEnded) {
        if (!options.Quiet) host::WriteToStandardOutput("The last run is taken back already; nothing was changed.\n");
        return RunOutcome{};
    }
    if (std::optional<RunOutcome> refused = Refused(options, tree)) return *refused;
    journal::Writer writer;
    if (recfile::Status opened = writer.Continue(tree.JournalHost); !opened.IsOk())
        return RunOutcome{1, std::string(), opened.Text()};
    if (!last.UndoStarted) {
        std::optional<std::string> cutShort;
        {
            journal::Transaction look(tree.Share, tree.DataDirectory, writer);
            if (recfile::Status looked = CutShort(look, last, &cutShort); !looked.IsOk())
                return RunOutcome{1, std::string(), looked.Text()};
        }
        if (cutShort) return RunOutcome{1, std::string(), *cutShort};
        if (recfile::Status started = writer.Add(journal::WithBoot(Entry(Kind::UndoStart)), true); !started.IsOk())
            return RunOutcome{1, std::string(), started.Text()};
    }
    tree.Share.Journal = &writer;
    struct Unjournal {
        recfile::Share& Of;
        ~Unjournal() { Of.Journal = nullptr; }
    } unjournal{tree.Share};

    // What the run gave each user: the level of its settings, the first of
    // the month after its own.
    RunState calendar;
    calendar.CurrentMonth = static_cast<std::int16_t>(last.Month);
    calendar.TodayText = "01/01/" + host::TwoDigits(last.Year % 100);
    BuildCalendarStrings(calendar);
    const std::int64_t runLevel = journal::RunStartOf(last.Start).Level.value_or(0);

    // Read before any undo batch is made (a stopped undo may have lowered
    // the total already: then nothing is taken for quiet).
    const std::string boot = journal::CurrentBoot();
    bool quiet = false;
    if (recfile::Status looked = NothingPostedSince(tree.Share, tree.DataDirectory, last, writer, &quiet);
        !looked.IsOk())
        return RunOutcome{1, std::string(), looked.Text()};
    std::int64_t next = last.NextBatch;
    // A stopped undo's committed batches first: their writes made where missing.
    for (const journal::BatchRecord& batch : last.Undos) {
        journal::Transaction transaction(tree.Share, tree.DataDirectory, writer);
        if (recfile::Status redone = Redo(transaction, batch); !redone.IsOk())
            return RunOutcome{1, std::string(), redone.Text()};
        if (recfile::Status made = transaction.Commit(next, journal::BatchOrigin{.Undo = true}); !made.IsOk())
            return RunOutcome{1, std::string(), made.Text()};
        if (!transaction.Empty()) ++next;
    }
    // Last batch first, and in each the last change first.
    for (std::size_t b = last.Batches.size(); b-- > 0;) {
        const journal::BatchRecord& batch = last.Batches[b];
        journal::Transaction transaction(tree.Share, tree.DataDirectory, writer);
        const birthday::Posting posting(batch);
        Undoer undoer(transaction, report, tree.DataDirectory, posting);
        undoer.OnDisk(last.Ended || batch.Number <= last.Checkpoint);
        undoer.PostedSince(!quiet);
        undoer.Doubted([&last, &batch](const Change& change) {
            return batch.Repairs == 0 && last.Doubts(batch.Number, change.File, change.Offset);
        });
        // The users' names, which the run never changes, for the lines.
        std::vector<std::string> names;
        for (const journal::BatchUser& user : batch.Users) {
            std::string name;
            const birthday::RecordRange field = birthday::UserName(user.Record);
            if (recfile::Status read = transaction.LockAndRead(field.File, field.Offset, field.Length, &name);
                !read.IsOk())
                return RunOutcome{1, std::string(), read.Text()};
            names.push_back(ShowUserName(name.data(), name.size()));
        }
        const journal::BatchRecord* repaired = RepairedBy(last, batch);
        for (std::size_t c = batch.Changes.size(); c-- > 0;) {
            // A resume's repair that made the raise or the append its batch
            // journaled made that one late, not a second: the batch's own
            // entry takes it back, once.
            if (repaired != nullptr &&
                (RepeatsRaise(*repaired, batch.Changes[c]) || RepeatsAppend(*repaired, batch.Changes[c])))
                continue;
            const journal::WriteFate fate = batch.Changes[c].Type == Kind::Counter
                                                ? RaiseFate(last, batch, batch.Changes[c], boot)
                                                : journal::WriteFate::Untold;
            if (recfile::Status undone = undoer.Undo(batch.Changes[c], fate); !undone.IsOk())
                return RunOutcome{1, std::string(), undone.Text()};
        }
        const bool any = !transaction.Empty();
        if (recfile::Status made = transaction.Commit(next, journal::BatchOrigin{.Undo = true}); !made.IsOk())
            return RunOutcome{1, std::string(), made.Text()};
        if (any) ++next;
        for (std::size_t u = 0; u < batch.Users.size(); ++u) {
            bool kept = false;
            std::string line =
                UserLine(batch, batch.Users[u], undoer, names[u], runLevel, calendar.ExpirationText, &kept);
            report.User(batch.Users[u].Record, std::move(line), kept);
        }
    }
    UndoRunFiles(tree, [&report](bool restored, const std::string& file, const std::string& text) {
        // The file's name as the sysop's terminal may show it: a bulletin
        // name from NATLIX.CFG may hold any byte.
        const std::string shown = host::Printable(file, 1024);
        if (restored) {
            report.Restored(shown, text);
        } else {
            report.Kept(shown, text, false);
        }
    });
    if (recfile::Status ended = writer.Add(Entry(Kind::UndoEnd), true); !ended.IsOk())
        return RunOutcome{1, std::string(), ended.Text()};
    if (!report.SomethingKept()) return RunOutcome{};
    return RunOutcome{1, std::string(), "some of the last run could not be taken back; the lines above say which"};
}

}  // namespace

RunOutcome UndoLastRun(const RunOptions& options) {
    host::DiscardScreen();
    UndoReport report;
    const RunOutcome outcome = TakeBack(options, report);
    // What was done is said even where the undo then failed: its committed
    // batches are made.
    const bool quiet = options.Quiet && outcome.ExitCode == 0 && !report.SomethingKept();
    const std::string text = quiet ? std::string() : report.Text(options.Quiet, options.Verbose);
    if (!text.empty()) host::WriteToStandardOutput(text.c_str());
    if (outcome.ExitCode == 0 && !options.Quiet && !report.Empty())
        host::WriteToStandardOutput("The last run is taken back. The reports in this directory stay.\n");
    return outcome;
}

}  // namespace run
