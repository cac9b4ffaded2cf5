// The birthday scan: every user record of MWORK\USERS.DAT from the first to
// the last, the selection of this month's birthdays below the upgrade level,
// their report rows, their upgrade and their greeting.
#pragma once

#include <cstdint>

namespace birthday {

// The screen's part in the scan, handed in by the run (either may be null).
struct ScanDisplay {
    void (*ShowProgressLine)();
    void (*StepSpinner)(std::int32_t record);
};

struct ScanTotals {
    std::int32_t UserCount;   // whole records in USERS.DAT when the scan began
    std::int32_t LastRecord;  // the last record visited: UserCount, 0 when empty
};

// Opens UsersFile and walks its records. A user whose SecurityLevel is below
// the run's UpgradeLevel and whose Birthday month is the CurrentMonth is
// selected: the record is read afresh under a kept lock and tested again, so
// a node's change made since the first read is kept (and a user who no longer
// qualifies is left as the node left him); then the user's rows go to both
// reports, the record is upgraded (SecurityLevel, ExpirationDate, undefined
// flag bits and Reserved cleared, every other byte as read) and written back
// under the same lock, and the greeting is posted. Sets CurrentUserName,
// BirthdayText and BirthdayCount of the run.
ScanTotals ScanUsers(const ScanDisplay& display);

}  // namespace birthday
