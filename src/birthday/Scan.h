// The birthday scan: every user record of MWORK\USERS.DAT from the first to
// the last, the selection of this month's birthdays below the upgrade level,
// their report rows, their upgrade and their greeting.
//
// The room's files include one another in one order, each only those before
// it (tests/build/room-order.sh holds them to it): the name normalisation,
// the greeting's text and what every greeting shares, the scan's settings
// with the batch size and the choice of a user, what a greeting writes, a
// batch of greetings (and PostGreeting), and the scan, this file, on top.
// Order: Strings, Greeting, Settings, Posting, Batch, Scan.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bbsdata/Bbs.h"
#include "birthday/Greeting.h"
#include "birthday/Settings.h"
#include "journal/Journal.h"
#include "recfile/Status.h"

namespace birthday {

// The screen's and the reports' part in the scan, handed in by the run (any
// may be empty).
struct ScanDisplay {
    std::function<void()> ShowProgressLine;
    std::function<void(std::int32_t record)> StepSpinner;
    // A user upgraded and greeted (his batch's writes made), or in a
    // preview chosen: his rows in the reports.
    std::function<void(const BirthdayUser& user)> ListUser;
    // Asked before each user record: true stops the scan there, so a stop
    // never falls between a user's upgrade and his greeting.
    std::function<bool()> ShouldStop;
};

// What the scan found.
struct [[nodiscard]] ScanResult {
    std::int32_t UserCount = 0;      // whole records in USERS.DAT when the scan began
    std::int32_t LastRecord = 0;     // the last record visited: UserCount, 0 when empty
    std::int32_t BirthdayCount = 0;  // users upgraded
    std::int32_t MessagesSent = 0;   // greetings posted
    bool Stopped = false;            // ShouldStop ended the scan before LastRecord + 1
    std::int64_t NextBatch = 1;      // the number the next batch takes
    // Failed when a file refused and the scan stopped there; the counts say
    // how far it came.
    recfile::Status Failure;
};

// Opens USERS.DAT afresh and walks its records. A user whose SecurityLevel
// is below the UpgradeLevel and whose Birthday month is the CurrentMonth is
// selected: the record is read afresh under a lock and tested again, so a
// node's change made since the first read is kept (and a user who no longer
// qualifies is left as the node left him); then the user is listed, the
// record upgraded (SecurityLevel, ExpirationDate, undefined flag bits and
// Reserved cleared, every other byte as read) and written back under the
// same lock, and the greeting posted. A greeting that cannot be posted stops
// the scan with its failure.
//
// The upgrades and greetings are made in batches (birthday/Batch.h), each
// recorded in journal before its writes; every few batches, and at the end,
// a checkpoint. A stop or a failure comes between batches.
ScanResult ScanUsers(bbsdata::Bbs& bbs, const ScanSettings& settings, const ScanDisplay& display,
                     journal::Writer* journal = nullptr);

}  // namespace birthday
