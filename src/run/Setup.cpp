// The setup's frame: its findings (notes, warnings, errors) and their
// judgement (Judge), the steps of the start directory (identity, ownership,
// NATLIX.CFG and its settings, the greeting, the links where the run
// creates its files, the bulletin's place), the nodes, and the order of all
// of them (Prepare), then the reports (OpenReports). The month and the lock
// are in SetupMonth.cpp, the BBS's tree in SetupBbs.cpp, the looks only
// --check takes in SetupLooks.cpp.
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

Setup::Setup(const SetupOptions& options, Listener listener) : options_(options), listener_(std::move(listener)) {
    facts_.Options = options_;
    if (options_.Probe) report_.emplace(listener_);
}

bool Setup::Judge(const std::vector<Finding>& findings) {
    for (const Finding& finding : findings) {
        if (finding.Kind == Severity::Error && errors_++ == 0) first_ = finding;
        if (finding.Means == Effect::GivesFilesToOwners && !options_.Probe)
            host::GiveCreatedFilesToDirectoryOwner(true);
    }
    // In a probe the step's narration tells them, in its order.
    if (!report_ && listener_)
        for (const Finding& finding : findings) listener_(finding);
    return GoesOn(options_, findings);
}

bool Setup::Error(Cause why, const std::string& text, const std::string& file, const std::string& hostPath,
                  const std::string& dosMessage) {
    Finding finding;
    finding.Kind = Severity::Error;
    finding.Why = why;
    finding.Means = Effect::Stops;
    finding.File = file;
    finding.HostPath = hostPath;
    finding.Text = OneLine(text);
    finding.DosMessage = dosMessage;
    if (errors_++ == 0) first_ = finding;
    if (listener_) listener_(finding);
    return options_.Probe;
}

// sudo starts the command with a clean environment: without these the BBS's
// drives would have no mapping.
std::string DrivesKept() {
    std::string kept;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::optional<std::string> value = host::DriveValue(letter);
        if (!value) continue;
        std::string quoted = "'";
        for (const char c : host::Printable(*value, 200)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        kept += " " + host::DriveVariable(letter) + "=" + quoted + "'";
    }
    return kept.empty() ? kept : " env" + kept;
}

// Root in a tree that belongs to the BBS's user: its owner, where root
// runs there (the preflight judges it).
bool Setup::Ownership(RunState&) {
    StartFacts& start = facts_.Start;
    start.Owner = start.HostPath.empty() ? std::string() : host::ForeignOwner(start.HostPath).value_or(std::string());
    if (!start.Owner.empty()) {
        start.OwnerLogin = host::OwnerLogin(start.HostPath);
        start.DrivesKept = DrivesKept();
    }
    const std::vector<Finding> findings = JudgeOwnership(options_, start);
    const bool on = Judge(findings);
    if (report_) report_->Tell(findings);
    return on;
}

// NATLIX.CFG's text, before anything is made: a directory without it is no
// directory of the program, and gets no NATLIX.LCK.
bool Setup::ReadSettingsText(RunState&, std::string* text) {
    ConfigFacts config;
    // No more than the bound is read: a longer file is refused unread.
    const host::Result read =
        host::ReadDosTextFile("NATLIX.CFG", text, static_cast<std::size_t>(ConfigurationLimit) + 1, &config.Size);
    config.Is = read.IsOk()                         ? ConfigFacts::Read::Ok
                : read.Is(host::Result::Kind::NotFound) ? ConfigFacts::Read::Missing
                                                        : ConfigFacts::Read::Unreadable;
    if (config.Is == ConfigFacts::Read::Ok && config.Size > ConfigurationLimit) {
        text->clear();
        config.Is = ConfigFacts::Read::TooLarge;
    }
    if (config.Is != ConfigFacts::Read::Ok) config.HostPath = HostOf("NATLIX.CFG");
    facts_.Config = config;
    const std::vector<Finding> findings = JudgeConfig(options_, facts_.Start, config);
    (void)Judge(findings);
    if (report_) report_->Config(config, findings);
    return config.Is == ConfigFacts::Read::Ok;
}

// The settings of NATLIX.CFG as the run reads them, by line, and the
// reports' names, gathered for the preflight's judgement.
bool Setup::Settings(RunState& state, const std::string& text) {
    SettingsFacts settings;
    ParseConfiguration(text, state, &settings.Sources);
    state.HeaderFlagBit2 = state.HeaderFlagChar == 'Y' || state.HeaderFlagChar == 'y';
    BuildCalendarStrings(state);
    settings.Text = text;
    settings.CfgHost = HostOf("NATLIX.CFG");
    settings.ReportName = TextReportName(state);
    settings.BulletinRefused = RefuseBulletinName(state.BulletinName, settings.ReportName, options_.JournalPath);
    if (settings.BulletinRefused && !state.BulletinName.empty()) settings.BulletinHost = HostOf(state.BulletinName);
    bulletinRefused_ = settings.BulletinRefused.has_value();
    settings.State = state;
    facts_.Settings = std::move(settings);
    const std::vector<Finding> findings = JudgeSettings(options_, *facts_.Settings);
    const bool on = Judge(findings);
    if (report_) report_->Settings(*facts_.Settings, findings);
    return on;
}

// The bulletin among the BBS's files, and the file its move would replace,
// once the BBS's files are known; from the start directory, where the
// bulletin is created.
bool Setup::BulletinPlace(const RunState& state) {
    if (bulletinRefused_) return true;
    PlaceFacts place;
    place.BulletinName = state.BulletinName;
    place.Refused = RefuseBulletinPlace(state.BulletinName, state.MoveFlag, state.MainDirectory, bbsFiles_,
                                        OwnFiles(TextReportName(state), options_.JournalPath),
                                        options_.Resume || stoppedAfter_ >= 0);
    if (place.Refused) place.BulletinHost = HostOf(state.BulletinName);
    facts_.Place = place;
    const std::vector<Finding> findings = JudgePlace(options_, place);
    const bool on = Judge(findings);
    if (report_) report_->Tell(findings);
    return on;
}

// The start directory's other files: the identity (read first), the greeting,
// and room for what the run writes there.
bool Setup::Greeting(RunState&, std::string* greetingText) {
    GreetingFacts greeting;
    greeting.Loaded = birthday::LoadGreetingText("NATLIX.TXT", greetingText).GetKind();
    greeting.HostPath = HostOf("NATLIX.TXT");
    if (greeting.Loaded == recfile::Status::Kind::Ok) {
        greeting.Bytes = greetingText->size();
        greeting.Blank = BlankGreeting(*greetingText);
    }
    greeting.StartCreatable = startHost_.empty() || host::CanCreateIn(startHost_);
    facts_.Greeting = greeting;
    const std::vector<Finding> findings = JudgeGreeting(options_, facts_.Start, greeting);
    const bool on = Judge(findings);
    if (report_) report_->Greeting(greeting, findings);
    return on;
}

// The bulletin and the report are created through no symbolic link (it
// would have them written wherever a planted link points): a link at either
// name stops the run before anything is written. So does a link (or what is
// no file) at the run's other files of the start directory.
bool Setup::ReportLinks(const RunState& state) {
    CreatedFacts created;
    const std::vector<std::string> names =
        options_.Preview ? std::vector<std::string>{"PREVIEW.BBS", "PREVIEW.TXT"}
                         : std::vector<std::string>{state.BulletinName, TextReportName(state)};
    for (const std::string& name : names) {
        const host::ResolvedPath made = name.empty() ? host::ResolvedPath() : host::ResolvePath(name);
        // A dangling link too: the run would create its target.
        if (!made.Ok || !host::IsSymbolicLink(made.HostPath)) continue;
        refused_.push_back(made.HostPath);
        created.Places.push_back({name, made.HostPath, true, host::FinalTarget(made.HostPath), std::string()});
    }
    // The marker's temporary and the journal (with the one it keeps) are
    // the run's own as well; a preview writes none of them.
    if (!options_.Preview) {
        const std::string journal =
            options_.JournalPath.empty() ? std::string(journal::JournalName) : options_.JournalPath;
        for (const std::string& name : {std::string("NATLIX.DAT.new"), journal, journal + ".1"}) {
            const std::optional<std::string> refused = RefuseOwnFile(name);
            if (!refused) continue;
            const std::string hostPath = HostOf(name);
            refused_.push_back(hostPath);
            created.Places.push_back({name, hostPath, false, std::string(), *refused});
        }
    }
    facts_.Created = created;
    const std::vector<Finding> findings = JudgeCreated(options_, created);
    const bool on = Judge(findings);
    if (report_) report_->Tell(findings);
    return on;
}

// The processes at work on the BBS's files: the DOSBox-family nodes, and
// for the check every other holder.
bool Setup::Nodes() {
    NodeFacts nodes;
    // What other processes hold is the check's news only (a program that
    // takes the locks may run beside the run): a run does not read every
    // process's open files for it.
    if (options_.Probe) {
        nodes.HoldersAsked = true;
        const host::ResultOf<host::HolderScan> listed = host::FindFileHolders(files_);
        if (!listed.IsFailed()) nodes.Holders = listed.Value();
    }
    // Without a /proc no node can be seen, and none is reported (the check
    // notes the missing /proc above).
    nodes.Nodes = host::FindUnlockedNodes(trees_, files_).ValueOr(std::vector<host::UnlockedNode>());
    facts_.Nodes = nodes;
    const std::vector<Finding> holders = options_.Probe ? JudgeHolders(nodes) : std::vector<Finding>();
    const std::vector<Finding> found = JudgeNodes(options_, nodes);
    const bool heard = Judge(holders);  // warnings only: they stop nothing
    const bool on = Judge(found) && heard;
    if (report_) report_->Nodes(nodes, holders, found);
    return on;
}

bool Setup::Prepare(RunState& state, RunLock& lock, std::string* greetingText, bbsdata::Bbs* bbs) {
    state.StartDirectory = host::CurrentDirectory();
    state.StartDrive = state.StartDirectory.substr(0, 2);
    const host::ResolvedPath here = host::ResolvePath(".");
    startHost_ = here.Ok ? here.HostPath : std::string();
    facts_.Start.Directory = state.StartDirectory;
    facts_.Start.HostPath = startHost_;
    LoadIdentity(state);
    // What the check tells alone: the run reads nothing more for it.
    if (report_) {
        const host::ResolvedPath identity = host::ResolvePath("NATLIX.REG");
        report_->Opening(facts_.Start, state, identity.Ok && identity.Exists);
    }
    if (!Ownership(state)) return false;
    std::string text;
    const bool configured = ReadSettingsText(state, &text);
    if (!configured && !options_.Probe) return false;
    // A directory without NATLIX.CFG gets no NATLIX.LCK: the check still
    // reads the month there.
    if (!LockAndMonth(state)) return false;
    if (configured && !Settings(state, text)) return false;
    if (!Greeting(state, greetingText)) return false;
    if (configured && !ReportLinks(state)) return false;
    if (options_.Probe) Drives();
    if (configured) {
        std::string data;
        if (MainDirectory(state, bbs->Share, &data)) {
            BbsFiles(state, data, bbs);
            // Named from the main directory, as the open phase names them.
            bbsFiles_ = BbsFilesOf(mainCurrent_, DataDirectoryOf(data));
        }
        if (errors_ == 0 || options_.Probe) (void)BulletinPlace(state);
    }
    // A walk of the whole tree: the check's alone, as the run goes on past
    // every link it finds.
    if (options_.Probe) LinksLeaving();
    if (errors_ == 0 || options_.Probe) Nodes();
    if (errors_ == 0 && !options_.Probe && !options_.Preview) TakeTheLock(state, lock);
    return errors_ == 0;
}

bool Setup::OpenReports(const RunState& state, const std::string& bulletinName, Reports& reports) {
    if (options_.Probe) return true;
    // A file that was there before is no file of this run to take back.
    const host::ResolvedPath bulletin = host::ResolvePath(bulletinName);
    const bool bulletinWasThere = bulletin.Ok && bulletin.Exists;
    // What this run made of a report that it cannot go on with.
    auto takeBack = [](const std::string& name, bool wasThere) {
        const host::ResolvedPath made = host::ResolvePath(name);
        // Taken back as far as it can be: the failure that asks for it is told.
        if (!wasThere && made.Ok && made.Exists) (void)host::RemoveFile(made.HostPath);
    };
    if (const recfile::Status opened =
            reports.Bulletin.Open(bulletinName, state.ProgramBbsName, state.RowColourA, state.RowColourB);
        !opened.IsOk()) {
        if (!bulletinName.empty()) takeBack(bulletinName, bulletinWasThere);
        return Error(Cause::Reports, opened.Text(), bulletinName, HostOf(bulletinName));
    }
    const host::ResolvedPath report = host::ResolvePath(reports.ReportName);
    const bool reportWasThere = report.Ok && report.Exists;
    // A preview's report is the sysop's to read: its names as the summary shows them.
    const reports::RowReader reader = options_.Preview ? reports::RowReader::Sysop : reports::RowReader::Dos;
    if (const recfile::Status opened = reports.Report.Open(reports.ReportName, state.ProgramBbsName, reader);
        !opened.IsOk()) {
        takeBack(reports.ReportName, reportWasThere);
        takeBack(bulletinName, bulletinWasThere);
        return Error(Cause::Reports, opened.Text(), reports.ReportName, report.Ok ? report.HostPath : std::string());
    }
    return true;
}

}  // namespace run
