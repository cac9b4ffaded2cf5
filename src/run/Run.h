// The run from start to exit: the only place that orders the steps and that
// decides that a failure ends the run.
//
// The room's files include one another in one order, each only those before
// it (tests/build/room-order.sh holds them to it), this file on top of all
// but main.cpp:
// Order: RunState, RunOptions, CommandLine, Screens, Safety, Configuration,
// Summary, Probe, TreeIdentity, Tree, Findings, PreflightJudged, Preflight,
// CheckReport, Setup, Check, Resume, UndoBatch, Undo, Run, main.
#pragma once

#include "run/RunOptions.h"

namespace run {

// A monthly run from start to exit. Every file the run opened is closed when
// it returns; the caller ends the process.
RunOutcome RunNatalix(const RunOptions& options = RunOptions());

}  // namespace run
