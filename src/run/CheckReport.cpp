/*
 * Puts into words what the preflight gathered and hands it, line by line, to the listener given at
 * construction. A step's method builds its notes from a facts struct and passes on the findings
 * that came with it, placed so that a warning or error stands near the line it concerns. Apart
 * from the listener nothing is kept between calls, so the order of the output is the order in
 * which the caller takes the steps. Several steps end early when their facts say that nothing
 * further was looked at.
 */
#include "run/CheckReport.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/MessageFiles.h"
#include "bbsdata/SystemFiles.h"
#include "bbsdata/UserFiles.h"
#include "host/DosPath.h"
#include "host/SysopText.h"
#include "run/Configuration.h"
#include "run/Probe.h"

namespace run {

namespace {

// " (host path)" where a name of the program lies at another text.
std::string NoteOf(const std::string& name, const std::string& hostPath) {
    // The leading blank belongs to the result, so callers append it without a test: NATLIX.CFG
    // lying at natlix.cfg gives " (natlix.cfg)", the same name or no path gives nothing.
    return hostPath.empty() || hostPath == name ? std::string() : " (" + hostPath + ")";
}

}  // namespace

void CheckReport::Note(const std::string& text) const {
    // Only the text is set; that the line counts as a note rests on the severity a new Finding
    // starts with.
    Finding finding;
    finding.Text = text;
    if (listener_) listener_(finding);
}

void CheckReport::Tell(const std::vector<Finding>& findings) const {
    // A report without a listener is allowed and stays silent. Code that calls listener_ directly
    // has to make this test itself.
    if (!listener_) return;
    for (const Finding& finding : findings) listener_(finding);
}

void CheckReport::Opening(const StartFacts& start, const RunState& identity, bool identityFile) const {
    Note("Natalix check in " + StartShown(start) + "; nothing is written");
    std::string sysop = identity.ProgramSysopName;
    // ParseIdentity leaves a line feed on the name when the first line of NATLIX.REG ends in one;
    // kept, it would break the quoted name over two lines.
    if (!sysop.empty() && sysop.back() == '\n') sysop.pop_back();
    Note("Identity (" + std::string(identityFile ? "NATLIX.REG" : "no NATLIX.REG") + "): the greetings' author \"" +
         host::SysopText(sysop) + "\", the BBS \"" + host::SysopText(identity.ProgramBbsName) + "\"");
}

void CheckReport::Config(const ConfigFacts& config, const std::vector<Finding>& findings) const {
    // There is no default case: a state added to the enum prints no note until it gets a case
    // here, though its findings are still told below.
    switch (config.Is) {
    case ConfigFacts::Read::Ok:
        break;  // its settings are told by Settings
    case ConfigFacts::Read::TooLarge:
        Note("Settings: NATLIX.CFG is too long to be read");
        break;
    case ConfigFacts::Read::Missing:
        Note("Settings: no NATLIX.CFG");
        break;
    case ConfigFacts::Read::Unreadable:
        Note("Settings: NATLIX.CFG cannot be read");
        break;
    }
    Tell(findings);
}

void CheckReport::Lock(const LockFacts& lock, const std::vector<Finding>& findings) const {
    switch (lock.Is) {
    case LockFacts::State::Link:
        Note("Run lock: NATLIX.LCK is a symbolic link");
        break;
    case LockFacts::State::Missing:
        Note("Run lock: no NATLIX.LCK yet, so no run is working");
        break;
    case LockFacts::State::Free:
        Note("Run lock: NATLIX.LCK is free, no run is working");
        break;
    case LockFacts::State::Held:
        Note("Run lock: NATLIX.LCK is held");
        break;
    // Neither Free nor Held was established in these two states, so the note says only that the
    // file exists and claims nothing about a run.
    case LockFacts::State::NoLocks:
    case LockFacts::State::Unknown:
        Note("Run lock: NATLIX.LCK is there");
        break;
    }
    Tell(findings);
}

void CheckReport::Month(const SetupOptions& options, const MonthFacts& month,
                        const std::vector<Finding>& findings) const {
    const std::string when = std::to_string(month.Month) + "/" + std::to_string(month.Year);
    // A refused month ends the step before Read and Text are used; the findings must be told here,
    // as the call further down is not reached.
    if (month.Refused) {
        Note("Month: " + when + "; NATLIX.DAT is not read");
        Tell(findings);
        return;
    }
    Note("Month: " + when + " (today " + month.Today + ")");
    std::string holds;
    if (month.Read.IsAbsent()) {
        holds = "none yet";
    } else if (!month.Read.IsOk()) {
        // EFBIG is the code ReadMarkerFile gives a marker longer than MarkerLimit, which is how
        // damage is told apart from a failed read.
        holds = month.Read.Error() == EFBIG ? "damaged" : "cannot be read";
    } else {
        // The same parser as the run's judgement: "5 2026" is shown as month 5/2026, "5" alone
        // leaves the year 0 and is shown as month 5 of every year, and text that begins with no
        // number gives no month.
        const StoredMarker stored = ReadMarker(true, month.Text, month.Month);
        holds = "holds " + QuotedSetting(month.Text) + ": " +
                (stored.Month == 0 ? std::string("no month")
                 : stored.Year == 0
                     ? "month " + std::to_string(stored.Month) + " of every year (a marker of the DOS program)"
                     : "month " + std::to_string(stored.Month) + "/" + std::to_string(stored.Year));
    }
    Note("  NATLIX.DAT" + NoteOf("NATLIX.DAT", month.MarkerHost) + ": " + holds);
    Tell(findings);
    // Both the verdict and Processed are asked, so the closing line is left out for input marked
    // Processed even where the verdict is Runs.
    const MonthInput in = InputOf(month, options);
    if (JudgeMonth(in) == MonthVerdict::Runs && !in.Processed) Note("  this month would run");
}

void CheckReport::Settings(const SettingsFacts& settings, const std::vector<Finding>& findings) const {
    const RunState& state = settings.State;
    const auto& sources = settings.Sources;
    const bool headerFlag = state.HeaderFlagChar == 'Y' || state.HeaderFlagChar == 'y';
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
    Note("Settings of NATLIX.CFG" + NoteOf("NATLIX.CFG", settings.CfgHost) + ", as the run reads them:");
    // k counts from 1 like the lines of the file, the arrays from 0.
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
    // The bulletin's name is judged once the reports are named.
    std::vector<Finding> bulletin;
    for (const Finding& finding : findings) {
        if (finding.Why == Cause::Bulletin) {
            bulletin.push_back(finding);
        } else if (listener_) {
            listener_(finding);
        }
    }
    Note("Reports: the bulletin " + ShownSetting(state.BulletinName) + ", the report " + settings.ReportName +
         (state.MoveFlag ? ", the bulletin then moved into " + host::JoinPath(state.MainDirectory, "DISPLAY")
                         : std::string()));
    Tell(bulletin);
}

void CheckReport::Greeting(const GreetingFacts& greeting, const std::vector<Finding>& findings) const {
    switch (greeting.Loaded) {
    case recfile::Status::Kind::Ok:
        Note("Greeting: NATLIX.TXT" + NoteOf("NATLIX.TXT", greeting.HostPath) + ", " + std::to_string(greeting.Bytes) +
             " bytes");
        break;
    case recfile::Status::Kind::Absent:
        Note("Greeting: no NATLIX.TXT");
        break;
    case recfile::Status::Kind::Busy:
    // The three failures share one note; what sets them apart can reach the sysop only through the
    // findings.
    case recfile::Status::Kind::Failed:
    case recfile::Status::Kind::Refused:
        Note("Greeting: NATLIX.TXT cannot be read");
        break;
    }
    Tell(findings);
}

void CheckReport::Main(const SetupOptions& options, const MainFacts& main,
                       const std::vector<Finding>& findings) const {
    Note("Main directory (line 1): " + ShownSetting(main.Main) + (main.Resolved ? " = " + main.HostPath : std::string()));
    // Nothing inside the directory was looked at, so there are no file lines to sort the findings
    // under and all are told at once.
    if (!main.TtprotLooked) {
        Tell(findings);
        return;
    }
    Note(probe::FileLabel("TTPROT.EXE") + (main.Ttprot ? "found" : "missing"));
    // Findings are split in two: those about DISPLAY go right under its line, the rest wait until
    // the last file line is out. A DISPLAY finding is told only when DisplayLooked is set.
    std::vector<Finding> after;
    for (const Finding& finding : findings) {
        if (finding.Why == Cause::Display) continue;
        after.push_back(finding);
    }
    if (main.DisplayLooked) {
        Note(probe::FileLabel("DISPLAY") + (main.DisplayFound ? "found" : "missing"));
        for (const Finding& finding : findings)
            if (finding.Why == Cause::Display && listener_) listener_(finding);
    }
    if (main.Sysdat2Looked && options.Probe) Note(probe::Listed(bbsdata::Sysdat2Name, main.Sysdat2));
    Tell(after);
}

void CheckReport::Data(const SetupOptions& options, const DataFacts& data,
                       const std::vector<Finding>& findings) const {
    // An empty path is put in words, since nothing would be seen after the colon.
    const std::string named = data.Held.empty() ? std::string("an empty DataPath, the root of the current drive")
                                                : host::Printable(data.Held);
    Note("Data directory (SYSDAT2.DAT): " + (data.Held.empty() ? named : ShownSetting(data.Held)) +
         (data.Resolved ? " = " + data.HostPath : std::string()));
    if (data.Unmapped || !data.Exists) {
        Tell(findings);
        return;
    }
    // From here on findings are told by cause, each group at its place, not in list order. A
    // finding that no filter below picks is not told, so a new Cause for this step needs a place
    // of its own.
    auto tell = [&](auto&& which) {
        for (const Finding& finding : findings)
            if (which(finding) && listener_) listener_(finding);
    };
    if (data.LocksUsed) {
        Note("  byte-range locks work there");
    } else {
        // Here the finding itself takes the place of the note about locks.
        tell([](const Finding& f) { return f.Why == Cause::NoLocksThere; });
    }
    if (options.Probe) {
        for (const auto& [name, probed] : data.Files) {
            // The count is a whole-number division of the file's size by the record's, so an
            // incomplete record at the end is not counted.
            std::string more;
            if (std::strcmp(name.c_str(), bbsdata::MconfName) == 0 && probed.Readable)
                more = ", " + std::to_string(probed.Size / static_cast<std::int64_t>(sizeof(bbsdata::MCONFDATA))) +
                       " conferences";
            // Nothing reads USERS.SPF: a BBS without one is no wrong data path.
            if (std::strcmp(name.c_str(), bbsdata::UsersSpfName) == 0 && probed.Resolved && !probed.Found)
                more = " (the run does without it)";
            Note(probe::Listed(name, probed, more));
        }
    }
    tell([](const Finding& f) { return f.Why == Cause::BbsFile || f.Why == Cause::Conference; });
    // Conferences count from 1: where the BBS has 5, the numbers 0 and 6 both end the step here,
    // as there are no message files to list for them.
    const bool conference = data.Opened.IsOk() && data.Conferences > 0 && data.Conference >= 1 &&
                            data.Conference <= data.Conferences;
    if (!conference) return;
    Note("  conference " + std::to_string(data.Conference) + " (the BBS has 1 to " + std::to_string(data.Conferences) +
         ")");
    for (const DataFacts::MessageFile& file : data.MessageFiles) {
        // A name that could not be resolved is not called missing, as nobody could look for it.
        const bool missing = file.File.Resolved && !file.File.Found;
        if (options.Probe)
            Note(probe::Listed(file.Name, file.File, missing && file.Creatable ? ": the run creates it" : ""));
        // Matching on the path puts a finding under its own file. This happens without Probe too,
        // when the file's line itself is left out.
        tell([&file](const Finding& f) {
            return (f.Why == Cause::ConferenceFiles || f.Why == Cause::TornHeader) && !f.File.empty() &&
                   f.File == file.File.Path;
        });
    }
    // Findings that name no file concern the conference as a whole and come last.
    tell([](const Finding& f) { return f.Why == Cause::ConferenceFiles && f.File.empty(); });
}

void CheckReport::Drives(const DriveFacts& drives) const {
    Note("Drives:");
    // The braces matter: they make a string of two characters, "C:", where parentheses would take
    // the letter as a count and give 67 colons.
    for (const DriveFacts::Drive& drive : drives.Drives)
        Note("  " + std::string{drive.Letter, ':'} + " " + host::DriveVariable(drive.Letter) + "=" + drive.Value +
             (drive.Exists ? "" : " (no such directory)"));
    if (drives.Drives.empty()) Note("  none mapped: only host paths (beginning with /) reach files");
}

void CheckReport::Links(const LinkFacts& links, const std::vector<Finding>& findings) const {
    // Without a tree nothing was searched, so the findings are not told and the note avoids the
    // word "none" on its own.
    if (!links.TreeNamed) {
        Note("Links that point outside the tree: none looked for, as no NATLIX.CFG names a BBS tree");
        return;
    }
    Note(std::string("Links that point outside the tree:") + (links.AnyFound ? "" : " none"));
    Tell(findings);
    // This qualifies the lines above: after a search cut short, "none" holds only for the files
    // looked at.
    if (!links.Complete) Note("  (the tree is too large to look at every file)");
}

void CheckReport::Nodes(const NodeFacts& facts, const std::vector<Finding>& holders,
                        const std::vector<Finding>& nodes) const {
    // Three cases: asked without an answer, asked with one, and not asked, which prints nothing
    // about holders. The order lets the next branch dereference Holders without a test.
    if (facts.HoldersAsked && !facts.Holders) {
        Note("Other processes with the BBS's files open: cannot tell (no /proc)");
    } else if (facts.HoldersAsked) {
        const host::HolderScan& scan = *facts.Holders;
        Note(std::string("Other processes with the BBS's files open:") + (scan.Holders.empty() ? " none" : ""));
        for (const host::FileHolder& holder : scan.Holders)
            Note("  pid " + std::to_string(holder.Pid) + " " + holder.Command + ": " + holder.HostPath);
        Tell(holders);
        // Processes whose open files could not be read may hold files too, so their number is told
        // even after "none".
        if (scan.Unreadable > 0)
            Note("  (the open files of " + std::to_string(scan.Unreadable) +
                 " processes of other users cannot be read)");
    }
    // The nodes are judged apart from the holders, so their findings are told in all three cases.
    Tell(nodes);
}

}  // namespace run
