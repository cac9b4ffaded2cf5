// The run from start to exit: the only place that orders the steps and that
// decides that a failure ends the run.
#pragma once

#include "run/RunOptions.h"

namespace run {

// A monthly run from start to exit. Every file the run opened is closed when
// it returns; the caller ends the process.
RunOutcome RunNatalix(const RunOptions& options = RunOptions());

}  // namespace run
