// The run's setup, one piece of code with two uses: the configuration, the
// month marker, the run's lock, the greeting text, the main directory, the
// drives, the BBS's files, the conference and the nodes at work on them.
//
// Each step looks at what it needs, gathers what it finds into the
// preflight's facts (run/Preflight.h), and has the preflight judge them into
// findings: warnings and errors, each with its file, host path, reason and
// what it means for the run. The run takes
// the steps and stops at the first error; --check takes them as a probe that
// writes nothing (no NATLIX.LCK, no report) and hears every finding. So what
// the check calls an error stops the run, and what the run accepts the
// check calls at most a warning.
//
// The findings carry the failures: a step's own bool (and Prepare's and
// OpenReports') says only whether the setup goes on, and FirstError() which
// error stopped it. In a probe the check's report (run/CheckReport.h)
// narrates each step, its notes around its findings; in a run the listener
// hears the findings alone, and no note is made.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/Bbs.h"
#include "host/DosPath.h"
#include "birthday/Scan.h"
#include "reports/Bulletin.h"
#include "reports/TextReport.h"
#include "run/CheckReport.h"
#include "run/Configuration.h"
#include "run/Findings.h"
#include "run/Preflight.h"
#include "run/RunState.h"
#include "run/Safety.h"
#include "run/Summary.h"

namespace run {

// What a sudo line to type needs after "sudo -u USER" so that the command
// sees this process's drives (" env NATALIX_DRIVE_C='/srv/bbs'"), or nothing.
std::string DrivesKept();

// The two reports of the month, and the users listed in them (for the
// summary a run prints off a terminal).
struct Reports {
    reports::Bulletin Bulletin;
    reports::TextReport Report;
    std::string ReportName;
    UpgradedUsers Listed;
};

class Setup {
public:
    using Listener = FindingListener;
    // Every finding is handed to listener as it is made (in a probe, the
    // check's notes too).
    Setup(const SetupOptions& options, Listener listener);

    // From the start directory: identity, ownership, configuration (at most
    // ConfigurationLimit bytes read), run lock (asked about; a link there
    // refused), month marker (a link there refused), settings and calendar
    // (a number that shifts the settings after it refused), the bulletin's
    // name, the greeting text, no link where the reports and the run's own
    // files are created, the main directory, the drives, SYSDAT2.DAT and the
    // data directory (an empty DataPath the drive's root), the open
    // phase (bbs opened as the run uses it), the conference and its message
    // files, the bulletin none of the BBS's files and the file its move would
    // replace a bulletin, in a probe the links that leave the tree (warnings), the
    // processes at work on the files; last, a run that is no preview takes
    // its lock and reads the marker again under it, so a run that does not
    // start makes no NATLIX.LCK. Ends in the start directory. True when no
    // error was found: the run may go on to its reports. False when an error
    // was found (a run stops at the first; a probe goes on past it, and stops
    // only where nothing after could be found out); FirstError() and
    // Errors() say what.
    [[nodiscard]] bool Prepare(RunState& state, RunLock& lock, std::string* greetingText, bbsdata::Bbs* bbs);

    // In the start directory: the bulletin and the report created with their
    // headers (a preview's under the given names). A report that cannot be
    // created takes the one made before it back with it; a file that was
    // there before stays. Then the main directory made current. A probe
    // creates nothing. True when both are open (in a probe, always); false
    // when one could not be created, and FirstError() says which and why.
    [[nodiscard]] bool OpenReports(const RunState& state, const std::string& bulletinName, Reports& reports);

    // A processed month whose run the journal shows stopped part-way: the
    // run finishes it (as --resume does). The last user record its
    // committed work reached, or -1 when there is no such run.
    std::int32_t StoppedAfter() const { return stoppedAfter_; }

    // The first error, or a finding of Cause::None.
    const Finding& FirstError() const { return first_; }
    int Errors() const { return errors_; }

    // What the steps found, as far as they went.
    const Facts& Found() const { return facts_; }

private:
    // A step's findings judged by the preflight: counted, acted on, and told
    // (narrated by the check's report in a probe). True when the setup goes on.
    bool Judge(const std::vector<Finding>& findings);
    // A report that cannot be created, after the preflight: the error that
    // stops the run there (true in a probe, which creates none).
    bool Error(Cause why, const std::string& text, const std::string& file = std::string(),
               const std::string& hostPath = std::string(), const std::string& dosMessage = std::string());
    bool Ownership(RunState& state);
    bool ReadSettingsText(RunState& state, std::string* text);
    bool LockAndMonth(RunState& state);
    bool Month(RunState& state);
    bool TakeTheLock(RunState& state, RunLock& lock);
    bool Settings(RunState& state, const std::string& text);
    bool Greeting(RunState& state, std::string* greetingText);
    bool ReportLinks(const RunState& state);
    bool BulletinPlace(const RunState& state);
    void Drives();
    void LinksLeaving();
    bool MainDirectory(const RunState& state, recfile::Share& share, std::string* dataDirectory);
    bool BbsFiles(const RunState& state, const std::string& held, bbsdata::Bbs* bbs);
    // The data directory SYSDAT2.DAT holds, as named from the start
    // directory (host::NamedFrom the main directory).
    std::string DataDirectoryOf(const std::string& held) const { return host::NamedFrom(mainCurrent_, held); }
    bool Nodes();
    // The start directory as the program names it, and its host path where
    // that is another text: each shown once.
    std::string StartShown() const { return run::StartShown(facts_.Start); }

    SetupOptions options_;
    Listener listener_;
    std::optional<CheckReport> report_;  // a probe's alone
    Facts facts_;
    Finding first_;
    int errors_ = 0;
    std::string startHost_;
    std::string mainCurrent_;  // the main directory as were it current (host::DirectoryAsCurrent)
    std::int32_t stoppedAfter_ = -1;
    std::vector<std::string> files_;  // the BBS's files as found, host paths
    std::vector<std::string> trees_;  // the main and data directories, host paths
    std::vector<std::string> refused_;  // links where the run creates a file, host paths
    std::vector<GuardedFile> bbsFiles_;  // the BBS's files, once the data directory is known
    bool bulletinRefused_ = false;      // the bulletin's name is refused already
};

}  // namespace run
