// The test build of natalix (natalix-testbin): the program's own sources and
// this file, which arms NATALIX_FAULT_SIGNAL, NATALIX_POWER_CUT and
// NATALIX_CALL_TALLY (support/Faults.h) before main runs. The installed
// natalix is built without it and knows none of them.
#include "support/Faults.h"

namespace {

// Before main: the seam's table is constant-initialised, and nothing of the
// program has made a call through it yet.
[[maybe_unused]] const bool kArmed = [] {
    testsupport::ArmFaultFromEnvironment();
    return true;
}();

}  // namespace
