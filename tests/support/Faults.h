// The faults of the whole-program tests, armed in the test build of the
// program (natalix-testbin, tests/testbin) and never in the installed one:
// NATALIX_FAULT_SIGNAL=S@N makes the process raise signal S at its Nth call
// through the seam (9@250: killed at the 250th); S@wN at its Nth write
// (PWrite), before the write is made. NATALIX_CALL_TALLY=FILE writes the
// calls, the writes and the directory changes counted into FILE when the
// process ends normally. NATALIX_POWER_CUT=N:MODE:SEED
// (MODE drop, subset or tear) starts power-cut recording and, before the Nth
// call, simulates the cut and ends the process with _exit(137), as killed
// (PowerCut.h). NATALIX_BOOT_ID=ID presents the boot ID to the process
// (host::BootId), so a re-run after a simulated cut runs in "another boot".
#pragma once

namespace testsupport {

// Arms what the variables ask for, through host::Calls(): every entry
// but the queries (GetPid, FAccessAt, Time, LocalTime, GetEnv, BootId) counts its
// call from here on, outside host::UncountedCalls, then makes it through
// the entry it replaced. Nothing when none of them is set and well formed.
void ArmFaultFromEnvironment();

// The calls counted since ArmFaultFromEnvironment armed a fault.
long long CountedCalls();

}  // namespace testsupport
