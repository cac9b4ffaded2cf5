// What the setup finds, as values: each finding's kind, the file it is
// about, how grave it is and what it means for the run. The preflight
// (run/Preflight.h) makes them, every mode acts on them, and only --check
// narrates them (run/CheckReport.h).
#pragma once

#include <functional>
#include <string>

namespace run {

enum class Severity { Note, Warning, Error };

// What a finding is about. For an error, the step it stops, so that the run
// shows that step's own screen; the kinds after Error's are those of
// warnings and of the news a run acts on.
enum class Cause {
    None,
    Root,                     // root in another user's tree, without --allow-root
    Configuration,            // no NATLIX.CFG
    ConfigurationUnreadable,  // NATLIX.CFG there but unreadable
    RunBusy,                  // another run holds NATLIX.LCK
    Lock,                     // NATLIX.LCK cannot be made or locked
    Marker,                   // the month is processed already
    MarkerUnreadable,
    MarkerDamaged,            // NATLIX.DAT longer than a marker
    OwnFile,                  // a link where the run keeps its own file (NATLIX.DAT, its temporary, the journal)
    Setting,                  // a number of NATLIX.CFG that would shift the settings after it
    JournalDamaged,           // NATLIX.JNL not what the run wrote: never acted on
    JournalTree,              // --check: the journal's run stood in another tree, which --resume and --undo refuse
    Bulletin,                 // no bulletin name, or one the run may not write
    Greeting,                 // no NATLIX.TXT
    GreetingUnreadable,
    StartDirectory,           // nothing can be created in the start directory
    MainDirectory,            // line 1 names no BBS main directory
    DataDirectory,            // SYSDAT2.DAT's data path reaches no directory
    BbsFile,                  // a BBS file the open phase refuses
    Conference,               // line 3 names no conference of the BBS
    ConferenceFiles,          // the conference's message files cannot be written or made
    UnlockedNode,             // a DOSBox-family node at work in the tree (refused, or allowed: a warning)
    Reports,                  // the bulletin or the report cannot be created
    // Warnings and news.
    RootAllowed,              // root in another user's tree, with --allow-root
    LockUntested,             // byte-range locks may not work where NATLIX.LCK is made
    LockUnknown,              // whether another run holds NATLIX.LCK cannot be told
    JournalKept,              // a damaged journal a new month's run keeps as NATLIX.JNL.1
    UnfinishedElsewhen,       // the journal's run of another month never finished
    StoppedRun,               // this month's run stopped part-way: a run finishes it
    SettingShifted,           // a setting read from another line than its own
    UnreadText,               // text of NATLIX.CFG that no setting reads
    ColourCode,               // a row colour that is no colour code
    BlankGreeting,            // NATLIX.TXT holds no text
    OtherHolder,              // another program holds a BBS file open
    Display,                  // the bulletin cannot be moved into DISPLAY
    NoLocksThere,             // byte-range locks do not work in the data directory
    TornHeader,               // the conference's header file ends in a torn header
    LinkLeaving,              // a symbolic link of the tree points outside it
};

// What a finding means for the run.
enum class Effect {
    None,                // news only
    GoesOn,              // a warning: the run goes on
    GivesFilesToOwners,  // the run goes on, and gives every file it creates to its directory's owner
    FinishesStoppedRun,  // the run goes on with this month's stopped run, as --resume does
    EndsWithOne,         // the run goes on, and ends with 1 once everything else is done
    Stops,               // the run does not start (the check goes on looking)
    DeadEnd,             // the run does not start, and nothing after it can be found out
};

struct Finding {
    Severity Kind = Severity::Note;
    Cause Why = Cause::None;
    Effect Means = Effect::None;
    std::string File;      // the file or directory it is about, as the program names it ("" for none)
    std::string HostPath;  // where that lies on the host ("" where it does not resolve)
    std::string Text;      // the finding in one line, with the file, the host path and the reason
    // For an error the DOS program ended on with a message of its own on
    // standard output ("Unable to open: ...", "Invalid conference
    // number!"): that message, line end included. Empty otherwise.
    std::string DosMessage;
};

// Hears each finding as it is made.
using FindingListener = std::function<void(const Finding&)>;

}  // namespace run
