// The preflight's verdicts on the start directory's owner, NATLIX.CFG and
// its settings, the greeting, the places the run creates its files, the
// main directory, the bulletin's place and the nodes, and the steps in
// order (Preflight); the month's are in PreflightMonth.cpp.
#include "run/Preflight.h"

#include <string>
#include <vector>

#include "bbsdata/MessageFiles.h"
#include "host/Processes.h"
#include "host/Text.h"
#include "run/Configuration.h"
#include "run/PreflightJudged.h"
#include "run/Probe.h"

namespace run {

using preflight::Judged;
using preflight::NoteOf;

std::string StartShown(const StartFacts& start) {
    return start.Directory +
           (!start.HostPath.empty() && start.HostPath != start.Directory ? " (" + start.HostPath + ")" : std::string());
}

// Root in a tree that belongs to the BBS's user leaves files the BBS cannot
// write: refused unless the sysop says so, and then every file the run (or
// the undo) creates is given to the owner of its directory.
std::vector<Finding> JudgeOwnership(const SetupOptions& options, const StartFacts& start) {
    Judged judged(options.Probe);
    if (start.Owner.empty()) return judged.Take();
    if (options.Undo) {
        if (options.AllowRoot) {
            judged.Warn(Cause::RootAllowed,
                        "undoing as root in a tree owned by " + start.Owner +
                            " (--allow-root): every file the undo writes is given to the owner and group of its "
                            "directory",
                        ".", start.HostPath, Effect::GivesFilesToOwners);
        } else {
            judged.Error(Cause::Root,
                         "running as root in " + StartShown(start) + ", which belongs to " + start.Owner +
                             ": the files the undo writes back would belong to root and the BBS could not write "
                             "them; run it as the BBS's user: sudo -u " + start.OwnerLogin + start.DrivesKept +
                             " natalix --undo (or give --allow-root); nothing was changed",
                         ".", start.HostPath);
        }
        return judged.Take();
    }
    if (options.AllowRoot) {
        judged.Warn(Cause::RootAllowed,
                    "running as root in a tree owned by " + start.Owner +
                        " (--allow-root): every file the run creates is given to the owner and group of its "
                        "directory",
                    ".", start.HostPath, Effect::GivesFilesToOwners);
        return judged.Take();
    }
    judged.Error(Cause::Root,
                 "running as root in " + StartShown(start) + ", which belongs to " + start.Owner +
                     ": the files the run creates would belong to root and the BBS could not write them; "
                     "run it as the BBS's user: sudo -u " + start.OwnerLogin + start.DrivesKept +
                     " natalix (or give --allow-root)",
                 ".", start.HostPath);
    return judged.Take();
}

// NATLIX.CFG: a directory without it is no directory of the program.
std::vector<Finding> JudgeConfig(const SetupOptions& options, const StartFacts& start, const ConfigFacts& config) {
    Judged judged(options.Probe);
    switch (config.Is) {
    case ConfigFacts::Read::Ok:
        break;
    case ConfigFacts::Read::TooLarge:
        judged.Error(Cause::ConfigurationUnreadable, ConfigurationTooLarge(config.Size), "NATLIX.CFG", config.HostPath);
        break;
    case ConfigFacts::Read::Missing:
        judged.Error(Cause::Configuration, "cannot find NATLIX.CFG in " + StartShown(start), "NATLIX.CFG",
                     config.HostPath);
        break;
    case ConfigFacts::Read::Unreadable:
        judged.Error(Cause::ConfigurationUnreadable, "cannot read NATLIX.CFG" + NoteOf("NATLIX.CFG", config.HostPath),
                     "NATLIX.CFG", config.HostPath);
        break;
    }
    return judged.Take();
}

// The settings of NATLIX.CFG as the run reads them. Where the BBS's reading
// accepts a line that is not the setting it should hold, the run keeps that
// reading and the sysop is warned with it; a number that does not read
// moves every setting after it: the run would upgrade to a wrong level
// under a wrong bulletin name, so it stops.
std::vector<Finding> JudgeSettings(const SetupOptions& options, const SettingsFacts& settings) {
    Judged judged(options.Probe);
    const RunState& state = settings.State;
    const std::string& cfgHost = settings.CfgHost;
    if (const std::optional<std::string> shifting = ShiftingNumber(settings.Sources)) {
        if (!judged.Error(Cause::Setting, *shifting, "NATLIX.CFG", cfgHost)) return judged.Take();
    } else if (const std::optional<std::string> shift = SettingShift(settings.Sources)) {
        judged.Warn(Cause::SettingShifted,
                    "NATLIX.CFG: " + *shift + "; the run reads main directory " + QuotedSetting(state.MainDirectory) +
                        ", conference " + std::to_string(state.ConferenceNumber) + ", upgrade level " +
                        std::to_string(state.UpgradeLevel) + ", bulletin " + QuotedSetting(state.BulletinName),
                    "NATLIX.CFG", cfgHost);
    }
    if (const std::optional<std::string> unread = UnreadText(settings.Text, settings.Sources))
        judged.Warn(Cause::UnreadText, "NATLIX.CFG: " + *unread, "NATLIX.CFG", cfgHost);
    const std::string* colours[2] = {&state.RowColourA, &state.RowColourB};
    for (int i = 0; i < 2; ++i) {
        if (!IsColourCode(*colours[i]))
            judged.Warn(Cause::ColourCode,
                        "line " + std::to_string(7 + i) + " (the " + SettingName(7 + i) + "), " +
                            QuotedSetting(*colours[i]) +
                            ", is no colour code (@X and two hexadecimal digits): the bulletin shows it as text",
                        "NATLIX.CFG", cfgHost);
    }
    // None at all is refused too, in the words of a setting that is missing.
    if (settings.BulletinRefused) {
        if (state.BulletinName.empty()) {
            judged.Error(Cause::Bulletin, *settings.BulletinRefused, "NATLIX.CFG", cfgHost);
        } else {
            judged.Error(Cause::Bulletin, *settings.BulletinRefused, state.BulletinName, settings.BulletinHost);
        }
    }
    return judged.Take();
}

// The greeting, and room for what the run writes in the start directory.
std::vector<Finding> JudgeGreeting(const SetupOptions& options, const StartFacts& start,
                                   const GreetingFacts& greeting) {
    Judged judged(options.Probe);
    const std::string note = NoteOf("NATLIX.TXT", greeting.HostPath);
    switch (greeting.Loaded) {
    case recfile::Status::Kind::Ok:
        if (greeting.Blank)
            judged.Warn(Cause::BlankGreeting, "NATLIX.TXT" + note + " holds no text: every greeting would be an empty message",
                        "NATLIX.TXT", greeting.HostPath);
        break;
    case recfile::Status::Kind::Absent:
        if (!judged.Error(Cause::Greeting, "cannot find NATLIX.TXT, the greeting, in " + StartShown(start),
                          "NATLIX.TXT", greeting.HostPath))
            return judged.Take();
        break;
    case recfile::Status::Kind::Busy:     // a read takes no lock: never
    case recfile::Status::Kind::Failed:
    case recfile::Status::Kind::Refused:  // a read is never the journal's to refuse
        if (!judged.Error(Cause::GreetingUnreadable, "cannot read NATLIX.TXT" + note, "NATLIX.TXT", greeting.HostPath))
            return judged.Take();
        break;
    }
    if (!greeting.StartCreatable)
        judged.Error(Cause::StartDirectory,
                     "cannot create files in " + StartShown(start) +
                         ": NATLIX.DAT, the bulletin and the report are written there",
                     ".", start.HostPath);
    return judged.Take();
}

// The bulletin and the report are created through no symbolic link (it
// would have them written wherever a planted link points), and the run's
// other files of the start directory are its own.
std::vector<Finding> JudgeCreated(const SetupOptions& options, const CreatedFacts& created) {
    Judged judged(options.Probe);
    for (const CreatedFacts::Refused& place : created.Places) {
        const bool on = place.Report
                            ? judged.Error(Cause::Reports,
                                           host::Printable(place.Name) + " (" + place.HostPath +
                                               ") is a symbolic link (to " + place.Target +
                                               "): the run creates that file and writes through no link",
                                           place.Name, place.HostPath)
                            : judged.Error(Cause::OwnFile, place.Why, place.Name, place.HostPath);
        if (!on) break;
    }
    return judged.Take();
}

// The main directory: what the run names its files from. Whatever it lacks
// leaves nothing after it to find out.
std::vector<Finding> JudgeMain(const SetupOptions& options, const MainFacts& main) {
    Judged judged(options.Probe);
    // A value of NATLIX.CFG, shown without its control bytes.
    const std::string shownMain = host::Printable(main.Main);
    const std::string named = "the main directory " + shownMain + " (line 1 of NATLIX.CFG)";
    if (main.Main.empty()) {
        judged.DeadEnd(Cause::MainDirectory, "no main directory on line 1 of NATLIX.CFG", "NATLIX.CFG");
    } else if (main.Unmapped) {
        judged.DeadEnd(Cause::MainDirectory,
                       named + main.Unmapped->substr(std::string("the main directory ").size() + shownMain.size()),
                       main.Main);
    } else if (!main.Resolved || !main.Exists || !main.Current) {
        judged.DeadEnd(Cause::MainDirectory,
                       "cannot find " + named + (main.Resolved ? " (" + main.HostPath + ")" : std::string()), main.Main,
                       main.HostPath);
    } else if (!main.Ttprot) {
        judged.DeadEnd(Cause::MainDirectory, "no TTPROT.EXE in " + named + " (" + main.HostPath + ")", main.Main,
                       main.HostPath);
    }
    if (!main.Ttprot) return judged.Take();
    // A bulletin that cannot be moved stops no run, but ends it with 1 once
    // everything else is done.
    if (main.DisplayLooked && !main.DisplayFound) {
        judged.Warn(Cause::Display,
                    "no DISPLAY directory in " + shownMain +
                        ": the bulletin would stay in the start directory and the run end with 1",
                    "DISPLAY", main.DisplayHost, Effect::EndsWithOne);
    } else if (main.DisplayLooked && !main.DisplayCreatable) {
        judged.Warn(Cause::Display,
                    "cannot create files in " + main.DisplayHost +
                        ": the bulletin would stay in the start directory and the run end with 1",
                    "DISPLAY", main.DisplayHost, Effect::EndsWithOne);
    }
    // The open phase's first step, as the run takes it: its words for what
    // it refuses.
    if (!main.DataRead.IsOk())
        judged.DeadEnd(Cause::BbsFile, host::Trimmed(main.DataRead.Text()), main.Sysdat2.Path, main.Sysdat2.HostPath,
                       main.DataRead.Text());
    return judged.Take();
}

// The data directory and the open phase: what the run refuses there stops
// it, and nothing after can be found out; the message files of the
// conference must be there or be made.
std::vector<Finding> JudgeData(const SetupOptions& options, const DataFacts& data) {
    Judged judged(options.Probe);
    const std::string named = data.Held.empty() ? std::string("an empty DataPath, the root of the current drive")
                                                : host::Printable(data.Held);
    // A data path that reaches no directory: the open phase's own message
    // on standard output, the reason in words on standard error.
    if (data.Unmapped || !data.Resolved || !data.Exists) {
        const std::string why = data.Unmapped ? *data.Unmapped
                                              : "cannot find the data directory of SYSDAT2.DAT, " + named +
                                                    (data.Resolved ? " (" + data.HostPath + ")" : std::string());
        const std::string text = data.Opened.IsOk() ? why
                                 : !data.Unmapped   ? host::Trimmed(data.Opened.Text()) + " (" + why + ")"
                                                    : why + " (" + host::Trimmed(data.Opened.Text()) + ")";
        judged.DeadEnd(Cause::DataDirectory, text, data.Data, data.HostPath,
                       data.Opened.IsOk() ? std::string() : data.Opened.Text());
        return judged.Take();
    }
    if (!data.LocksUsed)
        judged.Warn(Cause::NoLocksThere,
                    "byte-range locks do not work in " + data.HostPath + ": the run shares the BBS's files without them",
                    data.Data, data.HostPath);
    // The open phase itself: what it refuses, the run refuses.
    if (!data.Opened.IsOk()) {
        judged.DeadEnd(Cause::BbsFile, host::Trimmed(data.Opened.Text()), std::string(), std::string(),
                       data.Opened.Text());
        return judged.Take();
    }
    if (data.Conferences == 0) {
        // A file shorter than one record is damaged; NATLIX.CFG's conference
        // number is not to blame.
        judged.DeadEnd(Cause::BbsFile, "Possibly Corrupted Data File: " + data.MconfPath + " holds no conference record",
                       data.MconfPath, data.MconfHost, "Possibly Corrupted Data File: " + data.MconfPath);
        return judged.Take();
    }
    if (data.Conference < 1 || data.Conference > data.Conferences) {
        judged.DeadEnd(Cause::Conference,
                       "invalid conference number " + std::to_string(data.Conference) +
                           " on line 3 of NATLIX.CFG: the BBS has conferences 1 to " + std::to_string(data.Conferences),
                       "NATLIX.CFG", data.CfgHost, "Invalid conference number!\n");
        return judged.Take();
    }
    for (const DataFacts::MessageFile& file : data.MessageFiles) {
        const probe::Probed& probed = file.File;
        if (probed.Resolved && !probed.Found) {
            // The first greeting of a conference creates its files.
            if (!file.Creatable &&
                !judged.Error(Cause::ConferenceFiles, "cannot create " + probe::Where(probed), probed.Path,
                              probed.HostPath))
                return judged.Take();
            continue;
        }
        const auto record = static_cast<std::int64_t>(sizeof(bbsdata::MHDRDATA));
        if (file.Headers && (probed.Readable || !options.Probe) && probed.Size > 0 && probed.Size % record != 0)
            judged.Warn(Cause::TornHeader,
                        probe::Where(probed) + " is " + std::to_string(probed.Size) + " bytes, not a whole number of " +
                            std::to_string(record) + "-byte headers: a node stopped while it wrote one; the run's "
                            "first header goes over the " + std::to_string(probed.Size % record) +
                            " bytes of that torn header, as the BBS's next one would",
                        probed.Path, probed.HostPath);
    }
    if (data.Checked && !data.CheckedAs.IsOk())
        judged.DeadEnd(Cause::ConferenceFiles, host::Trimmed(data.CheckedAs.Text()), std::string(), std::string(),
                       data.CheckedAs.Text());
    return judged.Take();
}

std::vector<Finding> JudgePlace(const SetupOptions& options, const PlaceFacts& place) {
    Judged judged(options.Probe);
    if (place.Refused) judged.Error(Cause::Bulletin, *place.Refused, place.BulletinName, place.BulletinHost);
    return judged.Take();
}

// The run follows a link out of the tree, as a sysop may keep a message
// base on another disk, but a link planted there makes the run read and
// write elsewhere: each one is a warning.
std::vector<Finding> JudgeLinks(const LinkFacts& links) {
    // The check's alone: warnings, each one heard.
    Judged judged(true);
    for (const host::LinkOutside& link : links.Links)
        judged.Warn(Cause::LinkLeaving, link.HostPath + " -> " + link.Target + ": the run follows this link out of the tree",
                    link.HostPath, link.HostPath);
    return judged.Take();
}

// A program that takes the BBS's locks may run beside the run; the check
// says so once per process (DOSBox nodes are JudgeNodes').
std::vector<Finding> JudgeHolders(const NodeFacts& nodes) {
    // The check's alone: warnings, each one heard.
    Judged judged(true);
    if (!nodes.Holders) return judged.Take();
    std::vector<int> said;
    for (const host::FileHolder& holder : nodes.Holders->Holders) {
        if (host::IsDosBoxProgram(holder.Command) || (!said.empty() && said.back() == holder.Pid)) continue;
        said.push_back(holder.Pid);
        judged.Warn(Cause::OtherHolder,
                    "pid " + std::to_string(holder.Pid) + " (" + holder.Command + ") has " + holder.HostPath +
                        " open: a run goes on beside it, and it must take byte-range locks on the records it changes",
                    holder.HostPath, holder.HostPath);
    }
    return judged.Take();
}

// A node under a DOS emulator of the DOSBox family takes no record locks,
// reads through a cache and writes late: beside it the run's upgrades are
// undone and its message numbers taken twice, and what an undo restores is
// written back. Other programs take the locks the run takes.
std::vector<Finding> JudgeNodes(const SetupOptions& options, const NodeFacts& nodes) {
    Judged judged(options.Probe);
    for (const host::UnlockedNode& node : nodes.Nodes) {
        const std::string what = "pid " + std::to_string(node.Pid) + " (" + node.Program + ") " + node.What;
        const std::string why = options.Undo
                                    ? ": it takes no record locks, caches what it reads and writes late, so its node "
                                      "would write back what the undo restores"
                                    : ": it takes no record locks, caches what it reads and writes late, so its node "
                                      "would undo upgrades and take the message numbers the run takes";
        if (options.AllowUnlockedNodes || (options.Preview && !options.Undo)) {
            judged.Warn(Cause::UnlockedNode, what + why + (options.Preview ? "" : " (--allow-unlocked-nodes)"),
                        node.File, node.File);
            continue;
        }
        const std::string way = options.Undo
                                    ? "; close the nodes, or undo while they are down (or give "
                                      "--allow-unlocked-nodes); nothing was changed"
                                    : "; close the nodes, or run natalix from the BBS's event while they are down "
                                      "(or give --allow-unlocked-nodes)";
        if (!judged.Error(Cause::UnlockedNode, what + why + way, node.File, node.File)) break;
    }
    return judged.Take();
}

bool GoesOn(const SetupOptions& options, const std::vector<Finding>& findings) {
    for (const Finding& finding : findings) {
        if (finding.Means == Effect::DeadEnd) return false;
        if (finding.Kind == Severity::Error && !options.Probe) return false;
    }
    return true;
}

const Finding* FindingOf(const std::vector<Finding>& findings, Cause why) {
    for (const Finding& finding : findings)
        if (finding.Why == why) return &finding;
    return nullptr;
}

std::vector<Finding> Preflight(const Facts& facts) {
    const SetupOptions& options = facts.Options;
    std::vector<Finding> all;
    // Outside a probe the setup stops at the step of its first error, a
    // probe at a dead end.
    auto take = [&](std::vector<Finding> step) {
        const bool on = GoesOn(options, step);
        for (Finding& finding : step) all.push_back(std::move(finding));
        return on;
    };
    if (!take(JudgeOwnership(options, facts.Start))) return all;
    if (facts.Config && !take(JudgeConfig(options, facts.Start, *facts.Config))) return all;
    if (facts.Lock && !take(JudgeLock(options, facts.Start, *facts.Lock))) return all;
    if (facts.Month && !take(JudgeMonthFacts(options, *facts.Month))) return all;
    if (facts.Settings && !take(JudgeSettings(options, *facts.Settings))) return all;
    if (facts.Greeting && !take(JudgeGreeting(options, facts.Start, *facts.Greeting))) return all;
    if (facts.Created && !take(JudgeCreated(options, *facts.Created))) return all;
    if (facts.Main && !take(JudgeMain(options, *facts.Main))) return all;
    if (facts.Data && !take(JudgeData(options, *facts.Data))) return all;
    if (facts.Place && !take(JudgePlace(options, *facts.Place))) return all;
    if (facts.Links && !take(JudgeLinks(*facts.Links))) return all;
    if (facts.Nodes) {
        if (options.Probe && !take(JudgeHolders(*facts.Nodes))) return all;
        if (!take(JudgeNodes(options, *facts.Nodes))) return all;
    }
    if (facts.Taken) (void)take(JudgeTaken(options, *facts.Taken));
    return all;
}

}  // namespace run
