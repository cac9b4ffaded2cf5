// The run from start to exit: the only place that orders the steps and that
// decides that a failure ends the run.
#pragma once

#include <string>

namespace run {

// How a run ended: the exit code, and a fatal message that follows the
// screen's transcript on standard output (empty for none).
struct RunOutcome {
    int ExitCode = 0;
    std::string FatalMessage;
    // Why the run did not succeed, in one line for standard error (cron's
    // mail, a sysop's terminal): what happened, the host path, the reason.
    std::string Diagnostic;
};

// Steps 1 to 24 of a monthly run. Every file the run opened is closed when
// it returns; the caller ends the process.
RunOutcome RunNatalix();

}  // namespace run
