// The run from start to exit: the only place that orders the steps.
#pragma once

namespace run {

// Steps 1 to 24 of a monthly run. Never returns: every end of the process
// goes through the exit screen, a stop message or the fatal-error reporter.
[[noreturn]] void RunNatalix();

}  // namespace run
