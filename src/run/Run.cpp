// The run's order, start to exit, in one file: each step is a function
// here, and the one reading that shows which step follows which, and where
// a failure ends the run, is this file read whole.
#include "run/Run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/Bbs.h"
#include "bbsdata/MessageFiles.h"
#include "birthday/Greeting.h"
#include "birthday/Scan.h"
#include "birthday/Strings.h"
#include "host/Console.h"
#include "host/DosPath.h"
#include "host/DosText.h"
#include "host/File.h"
#include "host/SysopText.h"
#include "host/Text.h"
#include "host/Process.h"
#include "recfile/Status.h"
#include "reports/Bulletin.h"
#include "reports/TextReport.h"
#include "run/Configuration.h"
#include "journal/Journal.h"
#include "host/PrivateFile.h"
#include "bbsdata/UserFiles.h"
#include "run/Resume.h"
#include "run/Tree.h"
#include "run/TreeIdentity.h"
#include "run/RunState.h"
#include "run/Safety.h"
#include "run/Screens.h"
#include "run/Setup.h"
#include "run/Summary.h"

namespace run {
namespace {

// The end of a run: the exit screen, then the exit code (and why, when it
// is not a success).
RunOutcome Leave(const RunState& state, int exitCode, const std::string& why = std::string()) {
    ShowExitScreen(state.ProgramBbsName, state.AlreadyProcessed);
    return RunOutcome{exitCode, std::string(), why};
}

// A run that must stop before it touches the BBS: the message at (1, 7).
RunOutcome Stop(const std::string& message) {
    ShowStopMessage(message);
    return RunOutcome{1, std::string(), message};
}

// A failure of a BBS file: the message after the screen, exit code 1.
RunOutcome Fatal(const recfile::Status& failure) { return RunOutcome{1, failure.Text(), failure.Text()}; }

// " (host path)" of a path of the program, where it resolves.
std::string HostPathOf(const std::string& path) {
    const host::ResolvedPath resolved = host::ResolvePath(path);
    return resolved.Ok ? " (" + resolved.HostPath + ")" : std::string();
}

// A stop asked by a signal: the shell's code for it (130 for SIGINT, 143
// for SIGTERM, 129 for SIGHUP), and a word on standard error.
RunOutcome Stopped(int signal, const std::string& where) {
    const std::string stop = std::string("stopped by ") + (signal == SIGINT    ? "SIGINT"
                                                          : signal == SIGTERM ? "SIGTERM"
                                                          : signal == SIGHUP  ? "SIGHUP"
                                                                              : "a signal") +
                             " " + where;
    // Where the DOS screen puts its messages; on a terminal that is all,
    // elsewhere standard error (cron's mail) says it too.
    ShowStopMessage("Natalix " + stop);
    if (!host::DrawingOnTerminal()) host::WriteToStandardError(stop);
    return RunOutcome{128 + signal, std::string(), std::string()};
}

// What a stop that left the month's work part-done says last.
constexpr const char* AfterAStop = "; run natalix again to finish it, or natalix --undo to take it back";

// A preview's reports, in the start directory, never moved.
constexpr const char* PreviewBulletinName = "PREVIEW.BBS";
constexpr const char* PreviewReportName = "PREVIEW.TXT";

// What the first error of the setup shows and how the run ends on it: the
// screen of that step, as the DOS program showed it, and the one line of
// why on standard error.
RunOutcome EndOfSetup(RunState& state, const Finding& error) {
    switch (error.Why) {
    case Cause::Configuration:
        ShowConfigurationError(false);
        return Leave(state, 1, error.Text);
    case Cause::ConfigurationUnreadable:
        ShowConfigurationError(true);
        return Leave(state, 1, error.Text);
    case Cause::RunBusy: {
        // EX_TEMPFAIL: a timer or a script tries again later.
        RunOutcome busy = Stop("Another Natalix run is working in this directory");
        busy.ExitCode = 75;
        busy.Diagnostic = error.Text;
        return busy;
    }
    case Cause::Marker:
        state.AlreadyProcessed = true;
        ShowAlreadyProcessed();
        return Leave(state, 1, "the month is processed already: NATLIX.DAT" + HostPathOf("NATLIX.DAT") +
                                   " holds it, and nothing was done; natalix --undo takes the month's run back, "
                                   "and the month can then run again");
    case Cause::MarkerUnreadable: {
        RunOutcome unreadable = Stop("Unable to read NATLIX.DAT, the month marker");
        unreadable.Diagnostic = error.Text;
        return unreadable;
    }
    case Cause::Greeting:
        ShowGreetingTextError();
        return Leave(state, 1, error.Text);
    case Cause::GreetingUnreadable:
        ShowGreetingTextUnreadable();
        return RunOutcome{1, std::string(), error.Text};
    case Cause::MainDirectory:
        ShowMainDirectoryError();
        return Leave(state, 1, error.Text);
    default:
        break;
    }
    // The open phase's own messages go to standard output, after the screen.
    if (!error.DosMessage.empty()) return RunOutcome{1, error.DosMessage, error.Text};
    return Stop(error.Text);
}

// The run's setup options from the command line's.
SetupOptions SetupOf(const RunOptions& options) {
    SetupOptions setup;
    setup.Preview = options.Preview;
    setup.Resume = options.Resume;
    setup.JournalPath = options.JournalPath;
    setup.AllowRoot = options.AllowRoot;
    setup.AllowUnlockedNodes = options.AllowUnlockedNodes;
    return setup;
}

// A warning of the setup, on standard error, with --quiet too: --quiet hides
// only good news, and a warning is a sysop's to hear.
Setup::Listener WarningsOf() {
    return [](const Finding& finding) {
        if (finding.Kind == Severity::Warning) host::WriteToStandardError("warning: " + finding.Text);
    };
}

// The setup up to the reports (run/Setup.h): identity, ownership, the
// configuration, the run's lock, the month, the greeting, the main
// directory, the open phase, the conference and the nodes. Ends in the
// start directory; an outcome when the run ends here.
std::optional<RunOutcome> Prepare(RunState& state, RunLock& lock, const RunOptions& options,
                                  std::string* greetingText, bbsdata::Bbs* bbs, std::int32_t* stoppedAfter) {
    KeepScreenAdvice(host::DrawingOnTerminal());
    ShowTitle(state.VersionText);
    Setup setup(SetupOf(options), WarningsOf());
    const bool ready = setup.Prepare(state, lock, greetingText, bbs);
    *stoppedAfter = setup.StoppedAfter();
    if (ready) return std::nullopt;
    return EndOfSetup(state, setup.FirstError());
}

// The last step of the setup: the reports created with their headers (a
// preview's under names of their own, so the month's stay as they are),
// then the main directory made current.
std::optional<RunOutcome> OpenReportsAndText(RunState& state, const RunOptions& options, Reports& out) {
    out.ReportName = options.Preview ? std::string(PreviewReportName) : TextReportName(state);
    const std::string bulletinName = options.Preview ? PreviewBulletinName : state.BulletinName;
    Setup setup(SetupOf(options), WarningsOf());
    if (setup.OpenReports(state, bulletinName, out)) return std::nullopt;
    return EndOfSetup(state, setup.FirstError());
}

// The journal of this run begun: the run's settings, then the marker's bytes
// before, each on the disk before the marker changes. Ok, or Failed with
// what stops the run.
recfile::Status BeginJournal(const RunState& state, const RunOptions& options, const bbsdata::Bbs& bbs,
                             journal::Writer& journal) {
    const std::string path = options.JournalPath.empty() ? std::string(journal::JournalName) : options.JournalPath;
    const host::ResolvedPath resolved = host::ResolvePath(path);
    if (!resolved.Ok)
        return recfile::Status::Failed("Unable to write the journal " + path + ": its directory cannot be found");
    // A resume goes on with the stopped run's journal: an undo then takes
    // both parts back.
    if (options.Resume) {
        if (recfile::Status failure = journal.Continue(resolved.HostPath); !failure.IsOk()) return failure;
        return journal.Add(journal::WithBoot(journal::Entry(journal::Kind::ResumeStart)), true);
    }
    const host::ResolvedPath users = host::ResolvePath(host::JoinPath(bbs.DataDirectory, bbsdata::UsersDatName));
    if (recfile::Status failure = journal.StartNew(resolved.HostPath, users.Ok ? users.HostPath : std::string());
        !failure.IsOk())
        return failure;
    const host::ResolvedPath marker = host::ResolvePath("NATLIX.DAT");
    std::string before;
    // The setup refused a link there: the marker is read as its own file.
    const bool had = marker.Ok && marker.Exists && !host::IsSymbolicLink(marker.HostPath) &&
                     host::ReadFileBytes(marker.HostPath, static_cast<std::size_t>(MarkerLimit), &before).IsOk();
    const host::ResolvedPath here = host::ResolvePath(".");
    journal::RunStartEntry start;
    start.Month = state.CurrentMonth;
    start.Year = state.CurrentYear;
    start.Level = state.UpgradeLevel;
    start.Conference = state.ConferenceNumber;
    start.Start = here.Ok ? here.HostPath : std::string();
    start.Main = state.MainDirectory;
    if (had) start.Before = before;
    start.Tree = TreeIdsOf(TreeHere{here.Ok ? host::CanonicalPath(here.HostPath) : std::string(),
                                    host::CanonicalPath(host::ResolvePath(state.MainDirectory).HostPath),
                                    users.Ok ? host::CanonicalPath(users.HostPath) : std::string()});
    return journal.Add(journal::WithBoot(journal::EntryOf(start)), true);
}

// The month is used only by a run that starts its work: the marker is written
// once every setup check has passed, just before the first change to the BBS.
std::optional<RunOutcome> MarkTheMonth(const RunState& state, const RunOptions& options, bbsdata::Bbs& bbs,
                                       journal::Writer& journal) {
    if (const int signal = host::StopSignal()) return Stopped(signal, "before any change; the month is not marked");
    // The marker and the journal live beside the configuration, in the
    // start directory, which stays current.
    recfile::Status failure = BeginJournal(state, options, bbs, journal);
    if (failure.IsOk()) failure = WriteMonthMarker(state.CurrentMonth, state.CurrentYear);
    if (!failure.IsOk()) return Stop(failure.Text());
    // From here on no change of the BBS is made that the journal does not hold.
    bbs.Share.Journal = &journal;
    return std::nullopt;
}

// The conference's message files, made where the conference has none yet,
// before the first upgrade: a conference that cannot take a greeting stops
// the run before any user is changed.
std::optional<RunOutcome> MakeConferenceFiles(const RunState& state, bbsdata::Bbs& bbs) {
    if (recfile::Status made = birthday::CheckConferenceFiles(bbs, state.ConferenceNumber, true); !made.IsOk())
        return Fatal(made);
    // A message file made here must outlast a power cut with the batches
    // that the checkpoints say are on the disk: its name is synced too.
    const host::ResolvedPath texts = host::ResolvePath(
        host::JoinPath(bbs.DataDirectory, bbsdata::MessageFileName(state.ConferenceNumber, "TXT")));
    if (texts.Ok) {
        const std::string::size_type slash = texts.HostPath.find_last_of('/');
        if (const host::Result synced = slash == std::string::npos
                                            ? host::Result::Ok()
                                            : host::SyncDirectory(slash == 0 ? "/" : texts.HostPath.substr(0, slash));
            synced.IsFailed())
            return Fatal(
                recfile::Status::Failed("Unable to write: " + texts.HostPath.substr(0, slash), synced.Error()));
    }
    return std::nullopt;
}

birthday::ScanSettings SettingsOf(const RunState& state, const RunOptions& options, const std::string& greetingText) {
    birthday::ScanSettings settings;
    settings.Preview = options.Preview;
    settings.UpgradeLevel = state.UpgradeLevel;
    settings.CurrentMonth = state.CurrentMonth;
    settings.ExpirationText = state.ExpirationText;
    settings.Greeting.Text = greetingText;
    settings.Greeting.Subject = birthday::GreetingSubject(state.ProgramBbsName);
    settings.Greeting.Author = birthday::NormaliseName(state.ProgramSysopName);
    settings.Greeting.Conference = state.ConferenceNumber;
    settings.Greeting.HeaderFlagBit2 = state.HeaderFlagBit2;
    return settings;
}

// The most bytes of a replaced bulletin the journal keeps: their hex and
// the entry's other words on one line.
constexpr std::size_t ReplacedBulletinLimit = journal::LineLimit / 2 - 4096;

// The bulletin's move, in the journal before it is made: where it goes and
// the bytes of the file it replaces there, so an undo can put that back.
// Ok when it is journaled; else Failed, its message the one line that says
// why the move is not made ("Unable to move NAME: ...").
// A resume of a run that journaled its move already keeps that MOVE's
// bytes: what DISPLAY holds now may be the run's own bulletin.
recfile::Status JournalMove(const RunState& state, const std::optional<journal::Entry>& stopped,
                            journal::Writer& journal) {
    const host::ResolvedPath to = host::ResolvePath(reports::MoveTarget(state.BulletinName, state.MainDirectory));
    const std::string unable = "Unable to move " + host::Printable(state.BulletinName) + ": ";
    if (stopped) {
        if (journal.Add(journal::MoveAgain(*stopped), true).IsOk()) return recfile::Status::Ok();
        return recfile::Status::Failed(unable + journal.Failure().Message());
    }
    std::string replaced;
    bool had = to.Ok && to.Exists && host::IsRegularFile(to.HostPath);
    if (const host::Result read = had ? host::ReadFileBytes(to.HostPath, ReplacedBulletinLimit, &replaced)
                                      : host::Result::Ok();
        read.IsFailed()) {
        if (read.Is(host::Result::Kind::TooLarge))
            return recfile::Status::Failed(unable + "the file it replaces (" + to.HostPath +
                                           ") is too large for the journal");
        had = false;
    }
    if (journal.Add(journal::MoveEntry(had ? std::optional<std::string>(replaced) : std::nullopt), true).IsOk())
        return recfile::Status::Ok();
    return recfile::Status::Failed(unable + journal.Failure().Message());
}

// The reports (and the bulletin where it was moved) and their directories
// synced: Ok, or Failed ("Unable to write: PATH" and the errno).
recfile::Status SyncReports(const RunState& state, const Reports& reports) {
    std::vector<std::string> paths;
    const host::ResolvedPath report = host::ResolvePath(reports.ReportName);
    if (report.Ok && report.Exists) paths.push_back(report.HostPath);
    const host::ResolvedPath moved = host::ResolvePath(reports::MoveTarget(state.BulletinName, state.MainDirectory));
    const host::ResolvedPath here = host::ResolvePath(state.BulletinName);
    for (const host::ResolvedPath* bulletin : {&moved, &here}) {
        if (bulletin->Ok && bulletin->Exists) paths.push_back(bulletin->HostPath);
    }
    const std::size_t files = paths.size();
    for (std::size_t i = 0; i < files; ++i) {
        const std::string::size_type slash = paths[i].find_last_of('/');
        if (slash != std::string::npos) paths.push_back(slash == 0 ? "/" : paths[i].substr(0, slash));
    }
    for (const std::string& path : paths) {
        if (const host::Result synced = host::SyncPath(path); synced.IsFailed())
            return recfile::Status::Failed("Unable to write: " + path, synced.Error());
    }
    return recfile::Status::Ok();
}

// The end of a run: the bulletin handed to the callers, then the exit screen.
// A bulletin cut short (a full disk) is not handed to the callers, and a run
// whose reports are not whole does not end as a success: the users'
// upgrades and greetings are made, but the sysop's record of them is not.
RunOutcome Finish(const RunState& state, const Reports& reports, bool bulletinWritten, bool reportWritten,
                  const std::optional<journal::Entry>& stoppedMove, journal::Writer& journal) {
    // Ok, or the move's failure in its one line (Message()).
    recfile::Status moved = recfile::Status::Ok();
    if (bulletinWritten) {
        if (state.MoveFlag) {
            ShowBulletinMove(state.BulletinName, reports::DisplayDirectory(state.MainDirectory));
            // A move the journal cannot name is not made.
            moved = JournalMove(state, stoppedMove, journal);
            if (moved.IsOk()) moved = reports::MoveBulletin(state.BulletinName, state.MainDirectory);
            // Not synced on its own: the RUN-END after it is, and a journal
            // that refuses it refuses the RUN-END too, which says so; without
            // it a resume finds the bulletin moved by the files.
            if (moved.IsOk()) (void)journal.Add(journal::Entry(journal::Kind::Moved), false);
            // Everything else is done; the callers miss the new bulletin, so
            // the run is no success, and with no RUN-END a resume moves it.
            if (!moved.IsOk()) ShowRowFailure(moved.Message());
        } else {
            ShowMoveTurnedOff();
        }
    }
    // After the move, and only with both reports whole: a run stopped before
    // (or cut short by a full disk at its reports) is finished by a resume.
    if (bulletinWritten && reportWritten && moved.IsOk()) {
        // The reports and the move on the disk before the run is said to be
        // done: a resume writes them again only for a run without RUN-END.
        if (const recfile::Status synced = SyncReports(state, reports); !synced.IsOk()) {
            ShowRowFailure(synced.Text());
            return Leave(state, 1, synced.Text());
        }
        if (recfile::Status ended = journal.Add(journal::Entry(journal::Kind::RunEnd), true); !ended.IsOk())
            return Leave(state, 1, ended.Text());
        return Leave(state, 0);
    }
    if (bulletinWritten && reportWritten) return Leave(state, 1, moved.Message());
    const std::string bulletin = host::Printable(state.BulletinName);
    const std::string names = !bulletinWritten && !reportWritten ? bulletin + " and " + reports.ReportName
                              : bulletinWritten                  ? reports.ReportName
                                                                 : bulletin;
    ShowRowFailure("Unable to write: " + names);
    return Leave(state, 1, (moved.IsOk() ? std::string() : moved.Message() + "; ") + "cannot write all of " +
                               names + " in " + state.StartDirectory);
}


// A preview's line for a user that would be upgraded; one whose expiration
// date the run moves earlier (it replaces the date, as the DOS program did)
// is marked.
std::string PreviewLine(const birthday::BirthdayUser& user, std::int16_t level, const std::string& expiration) {
    // The user's own texts at any length, shown and never obeyed.
    std::string text = host::Format("%6d  ", static_cast<int>(user.Number)) + host::SysopColumn(user.Name, 28) +
                       host::Format(" %5d %5d  ", static_cast<int>(user.Level), static_cast<int>(level)) +
                       host::SysopColumn(user.Birthday, 9) + " " +
                       (user.InIndexes ? "found" : "not in USERS.IDX or ALIAS.IDX");
    if (ExpiresLater(user.Expiration, expiration))
        text += "; expiration " + host::SysopText(user.Expiration) + " becomes " + expiration + " (earlier)";
    return text + "\n";
}

// The end of a preview: the totals the screen would show.
RunOutcome FinishPreview(const birthday::ScanResult& scan, bool reportsWritten) {
    host::WriteToStandardOutput(("Total Users " + std::to_string(scan.UserCount) + ", User Number " +
                                 std::to_string(scan.LastRecord) + ", Total Birthdays " +
                                 std::to_string(scan.BirthdayCount) + ", Total Messages Sent " +
                                 std::to_string(scan.MessagesSent) + "\n" + "The bulletin and the report as they " +
                                 "would be: " + PreviewBulletinName + ", " + PreviewReportName +
                                 "\nNothing of the BBS was written.\n")
                                    .c_str());
    if (reportsWritten) return RunOutcome{};
    return RunOutcome{1, std::string(), "cannot write all of " + std::string(PreviewBulletinName) + " and " +
                                            PreviewReportName};
}


// For a resume: what the stopped run did, from its journal. An outcome when
// there is nothing to resume.
std::optional<RunOutcome> ReadTheStoppedRun(const RunState& state, const RunOptions& options, Tree* tree,
                                            ResumePlan* plan) {
    if (const recfile::Status opened = OpenTree(options, tree); !opened.IsOk())
        return RunOutcome{1, std::string(), opened.Text() + ": there is no run to resume"};
    switch (PlanResume(tree->Last, plan)) {
    case ResumeState::NoRun:
        return RunOutcome{1, std::string(), tree->JournalPath + " holds no run to resume"};
    case ResumeState::Ended:
        ShowStopMessage("The last run ended; there is nothing to resume.");
        return RunOutcome{0, std::string(), std::string()};
    case ResumeState::Resume:
        break;
    }
    if (tree->Last.Month != state.CurrentMonth || tree->Last.Year != state.CurrentYear) {
        return Stop("The stopped run was of " + std::to_string(tree->Last.Month) + "/" +
                    std::to_string(tree->Last.Year) + "; it cannot be finished in another month");
    }
    // The month is one run's: finished in the conference it posted in, at
    // the level it gave, or an undo could not take it back whole.
    const journal::RunStartSeen start = journal::RunStartOf(tree->Last.Start);
    std::string changed;
    if (start.Conference && *start.Conference != state.ConferenceNumber)
        changed = "the conference (line 3) is " + std::to_string(state.ConferenceNumber) + ", the stopped run posted in " +
                  std::to_string(*start.Conference);
    else if (start.Level && *start.Level != state.UpgradeLevel)
        changed = "the upgrade level (line 4) is " + std::to_string(state.UpgradeLevel) + ", the stopped run gave " +
                  std::to_string(*start.Level);
    if (!changed.empty())
        return Stop("NATLIX.CFG changed since the run of " + std::to_string(tree->Last.Month) + "/" +
                    std::to_string(tree->Last.Year) + " stopped: " + changed +
                    "; put back its settings and run natalix again to finish it, or natalix --undo to take it "
                    "back; nothing was changed");
    return std::nullopt;
}

// A user upgraded and greeted, in both reports' rows and in the summary's list.
void ListInTheReports(Reports& reports, const birthday::BirthdayUser& user) {
    reports.Report.WriteRow(user.Name, user.HomeTown, user.Birthday, user.Number);
    reports.Bulletin.WriteRow(user.Name, user.HomeTown, user.Birthday, user.Number);
    reports.Listed.Add(SummaryUserOf(user));
}

// For a resume: the committed batches made whole, then the reports made
// again with their users listed. The reports are made only once the repairs
// stand: a resume that fails before leaves them as the stopped run left them.
std::optional<RunOutcome> FinishTheStoppedPart(RunState& state, const RunOptions& options, const Tree& tree,
                                               ResumePlan& plan, const birthday::ScanSettings& settings,
                                               bbsdata::Bbs& bbs, Reports& reports, journal::Writer& journal) {
    if (recfile::Status repaired = RepairBatches(bbs, settings.Greeting, tree.Last, journal, &plan.NextBatch);
        !repaired.IsOk())
        return Fatal(repaired);
    if (recfile::Status listed = ListUpgraded(bbs, tree.Last, &plan); !listed.IsOk()) return Fatal(listed);
    if (std::optional<RunOutcome> ended = OpenReportsAndText(state, options, reports)) return ended;
    for (const birthday::BirthdayUser& user : plan.Upgraded) ListInTheReports(reports, user);
    return std::nullopt;
}

// The screen's and the reports' part in the scan: the spinner, a user's rows
// (and, in a run, his USER-START; in a preview, his line), his USER-END, and
// the stop asked by a signal. Each row reaches the disk as its user is done,
// so after a kill the report lists every user that was upgraded.
birthday::ScanDisplay DisplayOf(const RunState& state, const RunOptions& options, bbsdata::Bbs& bbs,
                                Reports& reports) {
    birthday::ScanDisplay display;
    display.ShowProgressLine = ShowProgressLine;
    // At the DOS program's pace the scan takes minutes: row 8 says how far
    // it is, every fifth record (about three times a second at that pace).
    // Off a terminal, or without the pauses, nothing is shown.
    struct Progress {
        std::int32_t Users = 0;
        std::int32_t Greetings = 0;
    };
    auto progress = std::make_shared<Progress>();
    if (host::WaitsSleep() && bbs.Users.Users.Count(&progress->Users).IsFailed()) progress->Users = 0;
    display.StepSpinner = [progress](std::int32_t record) {
        StepSpinner(record);
        if (progress->Users > 0 && (record % 5 == 0 || record == 1))
            ShowProgress(ProgressText(record, progress->Users, progress->Greetings, SpinnerMsPerUser));
    };
    display.ListUser = [&reports, &options, &state, progress](const birthday::BirthdayUser& user) {
        ++progress->Greetings;
        ListInTheReports(reports, user);
        if (options.Preview)
            host::WriteToStandardOutput(PreviewLine(user, state.UpgradeLevel, state.ExpirationText).c_str());
    };
    display.ShouldStop = [] { return host::StopSignal() != 0; };
    return display;
}

// After the scan: its failure or stop, the reports
// closed with the month's totals, the totals on the screen, the move.
RunOutcome AfterTheScan(const RunState& state, const RunOptions& options, const ResumePlan& plan,
                        birthday::ScanResult scan, bbsdata::Bbs& bbs, Reports& reports, journal::Writer& journal) {
    // The final screen is the DOS program's: no progress row in it.
    ShowProgress(std::string());
    // A journal that could not be kept stopped the change: its reason is the
    // one that counts.
    if (scan.Failure.IsFailed() && journal.Failure().IsFailed())
        return Fatal(recfile::Status::Failed(scan.Failure.Message() + " (" + journal.Failure().Message() + ")"));
    if (scan.Failure.IsFailed()) return Fatal(scan.Failure);
    // The totals count the stopped run's users too.
    scan.BirthdayCount += static_cast<std::int32_t>(plan.Upgraded.size());
    scan.MessagesSent += static_cast<std::int32_t>(plan.Upgraded.size());
    if (scan.Stopped) {
        return Stopped(host::StopSignal(), "after user record " + std::to_string(scan.LastRecord) + ": " +
                                               std::to_string(scan.BirthdayCount) +
                                               " users upgraded and listed in " + reports.ReportName + AfterAStop);
    }
    // The scan's last checkpoint synced what was written: the close has
    // nothing left to lose.
    (void)bbs.Users.Close();
    // A report not whole is said by Finish, in its own words, after the move.
    const bool bulletinWritten = reports.Bulletin.Close(scan.BirthdayCount, state.VersionText).IsOk();
    const bool reportWritten = reports.Report.Close(scan.BirthdayCount, state.VersionText).IsOk();
    if (options.Preview) return FinishPreview(scan, bulletinWritten && reportWritten);

    // The totals are the sysop's news, not the run's work: a journal that
    // refuses them refuses the RUN-END after them, which ends the run with 1.
    (void)journal.Add(journal::EntryOf(journal::ScanEndEntry{scan.UserCount, scan.LastRecord, scan.BirthdayCount,
                                                             scan.MessagesSent}),
                      false);
    ShowTotals(scan.UserCount, scan.LastRecord, scan.BirthdayCount, scan.MessagesSent);
    host::Wait(2000);
    return Finish(state, reports, bulletinWritten, reportWritten, plan.Move, journal);
}

// The plain summary of a run that reached its scan; a resume's counts take
// in the stopped run's part.
std::string SummaryOfTheRun(const RunState& state, const RunOptions& options, const ResumePlan& plan,
                            const birthday::ScanResult& scan, Reports& reports, bbsdata::Bbs& bbs,
                            const RunOutcome& outcome) {
    birthday::ScanResult counted = scan;
    if (options.Resume) counted.MessagesSent += static_cast<std::int32_t>(plan.Upgraded.size());
    return SummaryText(SummaryOf(state, counted, std::move(reports.Listed), reports.ReportName, bbs.Share,
                                  bbs.DataDirectory),
                       outcome.ExitCode, outcome.Diagnostic);
}

}  // namespace

RunOutcome RunNatalix(const RunOptions& given) {
    RunOptions options = given;
    host::CatchStopSignals();
    // A preview prints plain lines instead of the screen.
    if (options.Preview) host::DiscardScreen();
    RunState state;
    RunLock lock;
    std::string greetingText;
    bbsdata::Bbs bbs;
    ShowLockWaits(bbs.Share, !options.Quiet);
    std::int32_t stoppedAfter = -1;
    if (std::optional<RunOutcome> ended = Prepare(state, lock, options, &greetingText, &bbs, &stoppedAfter))
        return *ended;
    if (stoppedAfter >= 0) {
        // This month's run stopped part-way: a plain run finishes it.
        options.Resume = true;
        const std::string finishing = "Finishing the run stopped after user record " + std::to_string(stoppedAfter);
        ShowStopMessage(finishing);
        if (!options.Quiet) host::WriteToStandardError(finishing);
    }
    ResumePlan plan;
    Tree tree;
    if (options.Resume) {
        // The locks the open phase found, and the run's watcher of lock waits.
        tree.Share.Locks = bbs.Share.Locks;
        tree.Share.Watcher = bbs.Share.Watcher;
        if (std::optional<RunOutcome> ended = ReadTheStoppedRun(state, options, &tree, &plan)) return *ended;
    }
    Reports reports;
    if (!options.Resume) {
        if (std::optional<RunOutcome> ended = OpenReportsAndText(state, options, reports)) return *ended;
    }
    journal::Writer journal;
    // The share keeps no pointer to the journal once it is gone.
    struct Unjournal {
        recfile::Share& Of;
        ~Unjournal() { Of.Journal = nullptr; }
    } unjournal{bbs.Share};
    birthday::ScanSettings settings = SettingsOf(state, options, greetingText);
    if (!options.Preview) {
        if (std::optional<RunOutcome> ended = MarkTheMonth(state, options, bbs, journal)) return *ended;
        if (std::optional<RunOutcome> ended = MakeConferenceFiles(state, bbs)) return *ended;
    }
    if (options.Resume) {
        if (std::optional<RunOutcome> ended =
                FinishTheStoppedPart(state, options, tree, plan, settings, bbs, reports, journal))
            return *ended;
        settings.FirstRecord = plan.FirstRecord;
        settings.FirstBatch = plan.NextBatch;
    }
    ShowStatisticsFrame();
    if (options.Preview) {
        host::WriteToStandardOutput(("Natalix preview of the month " + std::to_string(state.CurrentMonth) + "/" +
                                     std::to_string(state.CurrentYear) + ": these users would be upgraded\n" +
                                     "Record  Name                          Level    To  Birthday  Recipient\n")
                                        .c_str());
    }
    const birthday::ScanResult scan =
        birthday::ScanUsers(bbs, settings, DisplayOf(state, options, bbs, reports), options.Preview ? nullptr : &journal);
    RunOutcome outcome = AfterTheScan(state, options, plan, scan, bbs, reports, journal);
    if (!options.Preview) outcome.Summary = SummaryOfTheRun(state, options, plan, scan, reports, bbs, outcome);
    return outcome;
}

}  // namespace run
