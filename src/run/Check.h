// --check: what a run would work with, and whether it would start, found
// out without writing anything: no NATLIX.DAT, no NATLIX.LCK, no report,
// nothing of the BBS. It is the run's own setup (run/Setup.h) taken as a
// probe: every file is opened as the run opens it and closed at once.
#pragma once

#include "run/Setup.h"

namespace run {

// The check, from the start directory: prints every finding as a plain line
// on standard output, each error also as one line on standard error
// ("natalix: ..."). 0 when a run with the same options would start, 1
// otherwise. Shows no screen (the caller discards it).
int RunCheck(const SetupOptions& options = SetupOptions());

}  // namespace run
