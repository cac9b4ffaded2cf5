// The setup's frame: its findings (notes, warnings, errors), the steps of the
// start directory (identity, ownership, NATLIX.CFG and its settings, the
// greeting, the links where the run creates its files, the bulletin's place)
// and the order of all of them (Prepare), then the reports (OpenReports).
// The month and the lock are in SetupMonth.cpp, the BBS's tree in
// SetupBbs.cpp, what only --check tells in CheckReport.cpp.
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

Setup::Setup(const SetupOptions& options, Listener listener) : options_(options), listener_(std::move(listener)) {}

void Setup::Note(const std::string& text) {
    Finding finding;
    finding.Text = text;
    if (listener_) listener_(finding);
}

void Setup::Warn(const std::string& text, const std::string& file, const std::string& hostPath) {
    Finding finding;
    finding.Kind = Severity::Warning;
    finding.File = file;
    finding.HostPath = hostPath;
    finding.Text = OneLine(text);
    if (listener_) listener_(finding);
}

bool Setup::DeadEnd(Cause why, const std::string& text, const std::string& file, const std::string& hostPath,
                    const std::string& dosMessage) {
    Error(why, text, file, hostPath, dosMessage);
    return false;
}

bool Setup::Error(Cause why, const std::string& text, const std::string& file, const std::string& hostPath,
                  const std::string& dosMessage) {
    Finding finding;
    finding.Kind = Severity::Error;
    finding.Why = why;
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

// Root in a tree that belongs to the BBS's user leaves files the BBS cannot
// write: refused unless the sysop says so, and then every file the run
// creates is given to the owner of its directory.
bool Setup::Ownership(RunState& state) {
    const std::string owner =
        startHost_.empty() ? std::string() : host::ForeignOwner(startHost_).value_or(std::string());
    if (owner.empty()) return true;
    if (options_.AllowRoot) {
        Warn("running as root in a tree owned by " + owner + " (--allow-root): every file the run creates is given "
             "to the owner and group of its directory", ".", startHost_);
        if (!options_.Probe) host::GiveCreatedFilesToDirectoryOwner(true);
        return true;
    }
    return Error(Cause::Root,
                 "running as root in " + StartShown(state) + ", which belongs to " + owner +
                     ": the files the run creates would belong to root and the BBS could not write them; "
                     "run it as the BBS's user: sudo -u " + host::OwnerLogin(startHost_) + DrivesKept() +
                     " natalix (or give --allow-root)",
                 ".", startHost_);
}

// NATLIX.CFG's text, before anything is made: a directory without it is no
// directory of the program, and gets no NATLIX.LCK.
bool Setup::ReadSettingsText(RunState& state, std::string* text) {
    std::int64_t size = -1;
    // No more than the bound is read: a longer file is refused unread.
    const host::Result read =
        host::ReadDosTextFile("NATLIX.CFG", text, static_cast<std::size_t>(ConfigurationLimit) + 1, &size);
    if (read.IsOk()) {
        if (size > ConfigurationLimit) {
            text->clear();
            Note("Settings: NATLIX.CFG is too long to be read");
            Error(Cause::ConfigurationUnreadable, ConfigurationTooLarge(size), "NATLIX.CFG", HostOf("NATLIX.CFG"));
            return false;
        }
        return true;
    }
    if (read.Is(host::Result::Kind::NotFound)) {
        Note("Settings: no NATLIX.CFG");
        Error(Cause::Configuration, "cannot find NATLIX.CFG in " + StartShown(state),
              "NATLIX.CFG", HostOf("NATLIX.CFG"));
        return false;
    }
    Note("Settings: NATLIX.CFG cannot be read");
    Error(Cause::ConfigurationUnreadable, "cannot read NATLIX.CFG" + HostNote("NATLIX.CFG"), "NATLIX.CFG",
          HostOf("NATLIX.CFG"));
    return false;
}

// The settings of NATLIX.CFG as the run reads them, by line, and the
// reports' names. Where the BBS's reading accepts a line that is not the
// setting it should hold, the run keeps that reading and the sysop is
// warned with it.
bool Setup::Settings(RunState& state, const std::string& text) {
    std::array<SettingSource, SettingCount> sources;
    ParseConfiguration(text, state, &sources);

    const bool headerFlag = state.HeaderFlagChar == 'Y' || state.HeaderFlagChar == 'y';
    // The table is the check's; the run reads nothing more for it.
    if (options_.Probe) {
        const std::string values[SettingCount] = {
            ShownSetting(state.MainDirectory),
            (sources[1].Line == 0 ? std::string("none") : ShownSetting(sources[1].Taken)) +
                (headerFlag ? ": header flag bit 2 set on every greeting" : ": no header flag"),
            std::to_string(state.ConferenceNumber),
            std::to_string(state.UpgradeLevel) + ": users below it are chosen",
            ShownSetting(state.BulletinName),
            (sources[5].Line == 0 ? std::string("none") : ShownSetting(sources[5].Taken)) +
                (state.MoveFlag ? ": the bulletin is moved into DISPLAY" : ": the bulletin stays here"),
            ShownSetting(state.RowColourA),
            ShownSetting(state.RowColourB),
        };
        Note("Settings of NATLIX.CFG" + HostNote("NATLIX.CFG") + ", as the run reads them:");
        for (int k = 1; k <= SettingCount; ++k) {
            const SettingSource& source = sources[k - 1];
            std::string label = "  line " + std::to_string(k) + "  " + SettingName(k);
            if (label.size() < 32) label.resize(32, ' ');
            std::string from;
            if (source.Line == 0) {
                from = " (not read: it keeps its default)";
            } else if (!SettingInPlace(sources, k)) {
                from = " (read from line " + std::to_string(source.Line) + ")";
            }
            Note(label + values[k - 1] + from);
        }
    }
    const std::string cfgHost = HostOf("NATLIX.CFG");
    // A number that does not read moves every setting after it: the run
    // would upgrade to a wrong level under a wrong bulletin name, so it stops.
    if (const std::optional<std::string> shifting = ShiftingNumber(sources)) {
        if (!Error(Cause::Setting, *shifting, "NATLIX.CFG", cfgHost)) return false;
    } else if (const std::optional<std::string> shift = SettingShift(sources)) {
        Warn("NATLIX.CFG: " + *shift + "; the run reads main directory " + QuotedSetting(state.MainDirectory) +
                 ", conference " + std::to_string(state.ConferenceNumber) + ", upgrade level " +
                 std::to_string(state.UpgradeLevel) + ", bulletin " + QuotedSetting(state.BulletinName),
             "NATLIX.CFG", cfgHost);
    }
    if (const std::optional<std::string> unread = UnreadText(text, sources))
        Warn("NATLIX.CFG: " + *unread, "NATLIX.CFG", cfgHost);
    const std::string* colours[2] = {&state.RowColourA, &state.RowColourB};
    for (int i = 0; i < 2; ++i) {
        if (!IsColourCode(*colours[i]))
            Warn("line " + std::to_string(7 + i) + " (the " + SettingName(7 + i) + "), " + QuotedSetting(*colours[i]) +
                     ", is no colour code (@X and two hexadecimal digits): the bulletin shows it as text",
                 "NATLIX.CFG", cfgHost);
    }
    state.HeaderFlagBit2 = headerFlag;

    BuildCalendarStrings(state);
    const std::string reportName = TextReportName(state);
    Note("Reports: the bulletin " + ShownSetting(state.BulletinName) + ", the report " + reportName +
         (state.MoveFlag ? ", the bulletin then moved into " + host::JoinPath(state.MainDirectory, "DISPLAY")
                         : std::string()));
    // None at all is refused too, in the words of a setting that is missing.
    if (const std::optional<std::string> refused =
            RefuseBulletinName(state.BulletinName, reportName, options_.JournalPath)) {
        bulletinRefused_ = true;
        return state.BulletinName.empty()
                   ? Error(Cause::Bulletin, *refused, "NATLIX.CFG", cfgHost)
                   : Error(Cause::Bulletin, *refused, state.BulletinName, HostOf(state.BulletinName));
    }
    return true;
}

// The bulletin among the BBS's files, and the file its move would replace,
// once the BBS's files are known; from the start directory, where the
// bulletin is created.
bool Setup::BulletinPlace(const RunState& state) {
    if (bulletinRefused_) return true;
    const std::optional<std::string> refused =
        RefuseBulletinPlace(state.BulletinName, state.MoveFlag, state.MainDirectory, bbsFiles_,
                            OwnFiles(TextReportName(state), options_.JournalPath),
                            options_.Resume || stoppedAfter_ >= 0);
    if (!refused) return true;
    return Error(Cause::Bulletin, *refused, state.BulletinName, HostOf(state.BulletinName));
}

// The start directory's other files: the identity (read first), the greeting,
// and room for what the run writes there.
bool Setup::Greeting(RunState& state, std::string* greetingText) {
    switch (birthday::LoadGreetingText("NATLIX.TXT", greetingText).GetKind()) {
    case recfile::Status::Kind::Ok:
        Note("Greeting: NATLIX.TXT" + HostNote("NATLIX.TXT") + ", " + std::to_string(greetingText->size()) +
             " bytes");
        if (BlankGreeting(*greetingText))
            Warn("NATLIX.TXT" + HostNote("NATLIX.TXT") + " holds no text: every greeting would be an empty message",
                 "NATLIX.TXT", HostOf("NATLIX.TXT"));
        break;
    case recfile::Status::Kind::Absent:
        Note("Greeting: no NATLIX.TXT");
        if (!Error(Cause::Greeting, "cannot find NATLIX.TXT, the greeting, in " + StartShown(state),
                   "NATLIX.TXT", HostOf("NATLIX.TXT")))
            return false;
        break;
    case recfile::Status::Kind::Busy:  // a read takes no lock: never
    case recfile::Status::Kind::Failed:
    case recfile::Status::Kind::Refused:  // a read is never the journal's to refuse
        Note("Greeting: NATLIX.TXT cannot be read");
        if (!Error(Cause::GreetingUnreadable, "cannot read NATLIX.TXT" + HostNote("NATLIX.TXT"), "NATLIX.TXT",
                   HostOf("NATLIX.TXT")))
            return false;
        break;
    }
    if (!startHost_.empty() && !host::CanCreateIn(startHost_))
        return Error(Cause::StartDirectory,
                     "cannot create files in " + StartShown(state) +
                         ": NATLIX.DAT, the bulletin and the report are written there",
                     ".", startHost_);
    return true;
}

// The bulletin and the report are created through no symbolic link (it
// would have them written wherever a planted link points): a link at either
// name stops the run before anything is written. So does a link (or what is
// no file) at the run's other files of the start directory.
bool Setup::ReportLinks(const RunState& state) {
    const std::vector<std::string> names =
        options_.Preview ? std::vector<std::string>{"PREVIEW.BBS", "PREVIEW.TXT"}
                         : std::vector<std::string>{state.BulletinName, TextReportName(state)};
    for (const std::string& name : names) {
        const host::ResolvedPath created = name.empty() ? host::ResolvedPath() : host::ResolvePath(name);
        // A dangling link too: the run would create its target.
        if (!created.Ok || !host::IsSymbolicLink(created.HostPath)) continue;
        refused_.push_back(created.HostPath);
        if (!Error(Cause::Reports,
                   host::Printable(name) + " (" + created.HostPath + ") is a symbolic link (to " +
                       host::FinalTarget(created.HostPath) + "): the run creates that file and writes through no link",
                   name, created.HostPath))
            return false;
    }
    // The marker's temporary and the journal (with the one it keeps) are
    // the run's own as well; a preview writes none of them.
    if (options_.Preview) return true;
    const std::string journal = options_.JournalPath.empty() ? std::string(journal::JournalName) : options_.JournalPath;
    for (const std::string& name : {std::string("NATLIX.DAT.new"), journal, journal + ".1"}) {
        const std::optional<std::string> refused = RefuseOwnFile(name);
        if (!refused) continue;
        const std::string hostPath = HostOf(name);
        refused_.push_back(hostPath);
        if (!Error(Cause::OwnFile, *refused, name, hostPath)) return false;
    }
    return true;
}

std::string Setup::StartShown(const RunState& state) const {
    return state.StartDirectory +
           (!startHost_.empty() && startHost_ != state.StartDirectory ? " (" + startHost_ + ")" : std::string());
}

// The processes at work on the BBS's files. A node under a DOS emulator of
// the DOSBox family takes no record locks, reads through a cache and writes
// late: beside it the run's upgrades are undone and its message numbers
// taken twice. Other programs take the locks the run takes.
bool Setup::Nodes() {
    // What other processes hold is the check's news only (a program that
    // takes the locks may run beside the run): a run does not read every
    // process's open files for it.
    if (options_.Probe) ProcessesHoldingTheFiles();
    // Without a /proc no node can be seen, and none is reported (the check
    // notes the missing /proc above).
    const std::vector<host::UnlockedNode> nodes =
        host::FindUnlockedNodes(trees_, files_).ValueOr(std::vector<host::UnlockedNode>());
    for (const host::UnlockedNode& node : nodes) {
        const std::string what = "pid " + std::to_string(node.Pid) + " (" + node.Program + ") " + node.What;
        const std::string why = ": it takes no record locks, caches what it reads and writes late, so its node "
                                "would undo upgrades and take the message numbers the run takes";
        if (options_.AllowUnlockedNodes || options_.Preview) {
            Warn(what + why + (options_.Preview ? "" : " (--allow-unlocked-nodes)"), node.File, node.File);
            continue;
        }
        if (!Error(Cause::UnlockedNode,
                   what + why + "; close the nodes, or run natalix from the BBS's event while they are down "
                                "(or give --allow-unlocked-nodes)",
                   node.File, node.File))
            return false;
    }
    return true;
}

bool Setup::Prepare(RunState& state, RunLock& lock, std::string* greetingText, bbsdata::Bbs* bbs) {
    state.StartDirectory = host::CurrentDirectory();
    state.StartDrive = state.StartDirectory.substr(0, 2);
    const host::ResolvedPath here = host::ResolvePath(".");
    startHost_ = here.Ok ? here.HostPath : std::string();
    Note("Natalix check in " + StartShown(state) + "; nothing is written");
    LoadIdentity(state);
    // What the check tells alone: the run reads nothing more for it.
    if (options_.Probe) {
        std::string sysop = state.ProgramSysopName;
        if (!sysop.empty() && sysop.back() == '\n') sysop.pop_back();
        const host::ResolvedPath identity = host::ResolvePath("NATLIX.REG");
        Note("Identity (" + std::string(identity.Ok && identity.Exists ? "NATLIX.REG" : "no NATLIX.REG") +
             "): the greetings' author \"" + host::SysopText(sysop) + "\", the BBS \"" +
             host::SysopText(state.ProgramBbsName) + "\"");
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
