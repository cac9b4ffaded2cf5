// The preflight: what the setup's looks found (the start directory and its
// owner, the run's lock, the month marker and the journal, the settings as
// read, the greeting, the nodes and the other holders of the BBS's files),
// gathered into plain values, judged by pure functions into findings. The
// run, --preview, --resume, --check and --undo judge by these same
// functions; only --check narrates (run/CheckReport.h).
//
// Nothing here opens, resolves or asks anything: every path and every answer
// of the system is in the facts, so a table of facts tests every verdict.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "host/File.h"
#include "host/Processes.h"
#include "recfile/Status.h"
#include "run/Configuration.h"
#include "run/Findings.h"
#include "run/Probe.h"
#include "run/RunState.h"

namespace run {

struct SetupOptions {
    bool Probe = false;    // --check: write nothing, go on past errors
    bool Preview = false;  // --preview: no run lock; nodes without locks do not matter
    bool Resume = false;   // --resume: a processed month is the stopped run's
    bool Undo = false;     // --undo: the judgements it shares with the run, in its own words
    std::string JournalPath;  // --journal; empty for NATLIX.JNL
    bool AllowRoot = false;
    bool AllowUnlockedNodes = false;
};

// What the month may do, judged from what NATLIX.DAT and the journal say:
// the one verdict of the setup, before the run's lock and under it alike.
enum class MonthVerdict {
    Runs,        // not processed yet (or a resume finishes it)
    GoesOn,      // processed by a run of this month that stopped: a run finishes it
    Processed,   // processed already: nothing to do
    Unreadable,  // the marker cannot be read: no verdict, the month must not run on a guess
};

struct MonthInput {
    bool MarkerFailed = false;         // NATLIX.DAT there but not readable, or damaged
    bool Processed = false;            // it holds this month
    bool Resume = false;               // --resume
    bool UnfinishedThisMonth = false;  // the journal's last run is of this month and never finished
};

[[nodiscard]] MonthVerdict JudgeMonth(const MonthInput& in);

// The start directory, and who owns it where root works in another user's
// tree.
struct StartFacts {
    std::string Directory;   // as the program names it (RunState::StartDirectory)
    std::string HostPath;    // "" where it does not resolve
    std::string Owner;       // the other user who owns it, where root runs; "" otherwise
    std::string OwnerLogin;  // that user's login, for the sudo line
    std::string DrivesKept;  // what the sudo line needs to keep the drives (DrivesKept())
};

// The start directory as the program names it, and its host path where
// that is another text.
std::string StartShown(const StartFacts& start);

// NATLIX.CFG as it was read.
struct ConfigFacts {
    enum class Read { Ok, TooLarge, Missing, Unreadable };
    Read Is = Read::Ok;
    std::int64_t Size = -1;  // its length, where it was read
    std::string HostPath;
};

// NATLIX.LCK as it stands before the run takes it.
struct LockFacts {
    enum class State {
        Missing,  // no NATLIX.LCK yet (or its directory does not resolve)
        Link,     // a symbolic link (asked only of a run that locks)
        Free,
        Held,     // another run holds it
        NoLocks,  // the file system has no byte-range locks
        Unknown,  // the lock could not be asked about
    };
    State Is = State::Missing;
    std::string HostPath;
    // Asked by the check alone, where NATLIX.LCK is still to be made: do
    // byte-range locks work in the start directory.
    bool LocksWorkBeside = true;
};

// The last run of the journal in the start directory, when it did not
// finish: neither ended nor taken back.
struct UnfinishedRun {
    int Month = 0;
    int Year = 0;
    std::int32_t LastRecord = 0;
    std::string HostPath;
};

// NATLIX.DAT and the journal as they stand now, read once for one verdict.
struct MonthFacts {
    int Month = 0;  // today's
    int Year = 0;
    std::string Today;  // MM/DD/YY
    // RefuseOwnFile's words for NATLIX.DAT (a link, or what is no file):
    // then nothing else of it was read.
    std::optional<std::string> Refused;
    bool RefusedLink = false;
    recfile::Status Read = recfile::Status::Absent();  // ReadMarkerFile's
    std::string Text;                                   // the marker's bytes, where it was read
    std::optional<UnfinishedRun> Unfinished;
    std::optional<Finding> Damage;  // a damaged journal
    // The check's alone: why --resume and --undo would refuse the tree here
    // for the journal's last run (JudgeTree's words).
    std::optional<std::string> TreeRefused;
    std::string MarkerHost;   // NATLIX.DAT's host path, "" where it does not resolve
    std::string JournalHost;  // the journal's likewise
};

// The month's inputs to the one verdict.
[[nodiscard]] MonthInput InputOf(const MonthFacts& facts, const SetupOptions& options);

// NATLIX.CFG's settings as the run reads them, and what follows from them.
struct SettingsFacts {
    RunState State;  // the settings and the calendar strings
    std::array<SettingSource, SettingCount> Sources;
    std::string Text;     // NATLIX.CFG's text
    std::string CfgHost;  // its host path
    std::string ReportName;
    std::optional<std::string> BulletinRefused;  // RefuseBulletinName's words
    std::string BulletinHost;                    // the bulletin's host path
};

// NATLIX.TXT, and room in the start directory for what the run writes there.
struct GreetingFacts {
    recfile::Status::Kind Loaded = recfile::Status::Kind::Ok;  // LoadGreetingText's
    std::size_t Bytes = 0;
    bool Blank = false;  // BlankGreeting of its text
    std::string HostPath;
    bool StartCreatable = true;
};

// Where the run creates its files in the start directory (the reports,
// NATLIX.DAT's temporary, the journal and the one it keeps): the places it
// refuses, each a symbolic link or what is no file of its own.
struct CreatedFacts {
    struct Refused {
        std::string Name;      // as the program names it
        std::string HostPath;
        bool Report = false;   // a report: a link, to Target
        std::string Target;    // where the report's link leads
        std::string Why;       // for the run's other files: RefuseOwnFile's words
    };
    std::vector<Refused> Places;
};

// The main directory of line 1 (never entered: named as were it current),
// TTPROT.EXE in it, DISPLAY where the bulletin is moved, and SYSDAT2.DAT's
// data path read as the open phase reads it. Each look is made only where
// the one before found what it needs.
struct MainFacts {
    std::string Main;  // line 1
    bool Resolved = false;
    bool Exists = false;
    std::string HostPath;                   // "" where it does not resolve
    std::optional<std::string> Unmapped;    // probe::UnmappedDrive's words
    std::optional<std::string> Current;     // host::DirectoryAsCurrent
    bool TtprotLooked = false;
    bool Ttprot = false;
    bool DisplayLooked = false;  // only where the bulletin is moved
    bool DisplayFound = false;
    bool DisplayCreatable = true;
    std::string DisplayHost;     // "" where it does not resolve
    bool Sysdat2Looked = false;
    probe::Probed Sysdat2;       // located (ProbeFile'd for the check)
    recfile::Status DataRead = recfile::Status::Ok();  // bbsdata::ReadDataDirectory's
};

// The data directory SYSDAT2.DAT names, the open phase as the run takes it
// (bbsdata::OpenBbsIn, once), the conference and its message files.
struct DataFacts {
    std::string Held;  // SYSDAT2.DAT's DataPath as it holds it
    std::string Data;  // the data directory, named from the start directory
    bool Resolved = false;
    bool Exists = false;
    std::string HostPath;
    std::optional<std::string> Unmapped;  // probe::UnmappedDrive's words
    bool LocksUsed = false;               // recfile::LocksUsed after the open phase's lock probe
    // The files the open phase needs, as found (ProbeFile'd for the check),
    // where the data directory was reached.
    std::vector<std::pair<std::string, probe::Probed>> Files;
    recfile::Status Opened = recfile::Status::Ok();  // the open phase's
    std::int32_t Conference = 0;   // line 3
    std::int32_t Conferences = 0;  // MCONF.DAT's records, once opened
    std::string MconfPath;
    std::string MconfHost;
    std::string CfgHost;
    // The conference's message files, looked at where the conference is one
    // of the BBS's: HDR, then TXT.
    struct MessageFile {
        std::string Name;
        probe::Probed File;
        bool Creatable = true;  // a missing one: MWORK takes a new file
        bool Headers = false;
    };
    std::vector<MessageFile> MessageFiles;
    bool Checked = false;                             // the message files opened as the run checks them
    recfile::Status CheckedAs = recfile::Status::Ok();  // birthday::CheckConferenceFiles'
};

// The bulletin beside the BBS's files, and the file its move would replace
// (RefuseBulletinPlace's words where it refuses them).
struct PlaceFacts {
    std::string BulletinName;
    std::string BulletinHost;
    std::optional<std::string> Refused;
};

// The check's alone: the drives as mapped.
struct DriveFacts {
    struct Drive {
        char Letter = 'C';
        std::string Value;  // NATALIX_DRIVE_X's
        bool Exists = false;
    };
    std::vector<Drive> Drives;
};

// The check's alone: the symbolic links of the tree (the start, main and
// data directories) that point outside it.
struct LinkFacts {
    bool TreeNamed = false;  // NATLIX.CFG names a tree: it was walked
    bool AnyFound = false;
    std::vector<host::LinkOutside> Links;  // those the run does not refuse already
    bool Complete = true;                  // the whole tree was walked
};

// The processes at work on the BBS's files.
struct NodeFacts {
    std::vector<host::UnlockedNode> Nodes;  // DOSBox-family processes at work in the tree
    // The check's alone: every other process that holds a BBS file open;
    // nullopt where that cannot be told (no /proc) or was not asked.
    std::optional<host::HolderScan> Holders;
    bool HoldersAsked = false;
};

// The run's lock taken at the end of its setup, and the month read again
// under it.
struct TakenFacts {
    recfile::Status Taken = recfile::Status::Ok();  // RunLock::Take's
    std::string LockHost;
    MonthFacts Month;
};

// Everything the setup's looks found, as far as they went.
struct Facts {
    SetupOptions Options;
    StartFacts Start;
    std::optional<ConfigFacts> Config;
    std::optional<LockFacts> Lock;
    std::optional<MonthFacts> Month;
    std::optional<SettingsFacts> Settings;
    std::optional<GreetingFacts> Greeting;
    std::optional<CreatedFacts> Created;
    std::optional<MainFacts> Main;
    std::optional<DataFacts> Data;
    std::optional<DriveFacts> Drives;
    std::optional<PlaceFacts> Place;
    std::optional<LinkFacts> Links;
    std::optional<NodeFacts> Nodes;
    std::optional<TakenFacts> Taken;
};

// One step's findings, in the order the check tells them. Outside a probe
// a step stops at its first error, as the run does; a probe goes on past
// every error but a dead end.
std::vector<Finding> JudgeOwnership(const SetupOptions& options, const StartFacts& start);
std::vector<Finding> JudgeConfig(const SetupOptions& options, const StartFacts& start, const ConfigFacts& config);
std::vector<Finding> JudgeLock(const SetupOptions& options, const StartFacts& start, const LockFacts& lock);
std::vector<Finding> JudgeMonthFacts(const SetupOptions& options, const MonthFacts& month);
std::vector<Finding> JudgeSettings(const SetupOptions& options, const SettingsFacts& settings);
std::vector<Finding> JudgeGreeting(const SetupOptions& options, const StartFacts& start,
                                   const GreetingFacts& greeting);
std::vector<Finding> JudgeCreated(const SetupOptions& options, const CreatedFacts& created);
std::vector<Finding> JudgeMain(const SetupOptions& options, const MainFacts& main);
std::vector<Finding> JudgeData(const SetupOptions& options, const DataFacts& data);
std::vector<Finding> JudgePlace(const SetupOptions& options, const PlaceFacts& place);
std::vector<Finding> JudgeLinks(const LinkFacts& links);
std::vector<Finding> JudgeHolders(const NodeFacts& nodes);
std::vector<Finding> JudgeNodes(const SetupOptions& options, const NodeFacts& nodes);
std::vector<Finding> JudgeTaken(const SetupOptions& options, const TakenFacts& taken);

// Every step whose facts are there, in the setup's order: a run's stops
// after the first step with an error, a probe's after a dead end.
std::vector<Finding> Preflight(const Facts& facts);

// Whether the setup goes on after a step's findings: no error, or a probe
// and no dead end.
bool GoesOn(const SetupOptions& options, const std::vector<Finding>& findings);

// The first finding of kind why, or null.
const Finding* FindingOf(const std::vector<Finding>& findings, Cause why);

}  // namespace run
