// What the command line asks of a run, a resume or an undo, and how each
// ends: the values Run.h, Undo.h and Tree.h share, below all three.
#pragma once

#include <string>
#include <utility>

namespace run {

// How a run ended: the exit code, and a fatal message that follows the
// screen's transcript on standard output (empty for none). The exit code
// alone says whether the run succeeded.
struct [[nodiscard]] RunOutcome {
    RunOutcome() = default;
    RunOutcome(int exitCode, std::string fatalMessage = std::string(), std::string diagnostic = std::string())
        : ExitCode(exitCode), FatalMessage(std::move(fatalMessage)), Diagnostic(std::move(diagnostic)) {}

    int ExitCode = 0;
    std::string FatalMessage;
    // Why the run did not succeed, in one line for standard error (cron's
    // mail, a sysop's terminal): what happened, the host path, the reason.
    std::string Diagnostic;
    // What the run did, in plain lines, for standard output off a terminal
    // after the screen's text (empty where the run ended before its scan).
    std::string Summary;
};

// What the command line asked of the run.
struct RunOptions {
    // A preview: the run as usual up to the scan and the scan itself, with
    // nothing of the BBS and no NATLIX.DAT written; the users that would be
    // upgraded and the totals go to standard output, the reports to
    // PREVIEW.BBS and PREVIEW.TXT. No screen is shown.
    bool Preview = false;
    // A resume: the run its journal shows as not ended is finished (see
    // run/Resume.h).
    bool Resume = false;
    std::string JournalPath;  // empty: NATLIX.JNL in the start directory
    // Root in another user's tree: go on, and give every created file to
    // the owner of its directory.
    bool AllowRoot = false;
    // Go on beside DOSBox-family nodes at work in the tree (a warning).
    bool AllowUnlockedNodes = false;
    // Good news unsaid: no summary of a success, no lock waits that end in
    // the lock; warnings and failures are said all the same. An undo says
    // only what it kept.
    bool Quiet = false;
    // An undo lists every byte range it restored or kept.
    bool Verbose = false;
    // A resume or an undo goes on in a tree its journal was not written
    // against (one copied or moved on purpose; run/TreeIdentity.h).
    bool AcceptTree = false;
};

}  // namespace run
