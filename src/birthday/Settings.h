// What the scan and its batches share: the run's settings for the scan, the
// size of a batch, which user is chosen and how the reports list him.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bbsdata/MessageFiles.h"
#include "bbsdata/UserFiles.h"
#include "birthday/Greeting.h"
#include "journal/Bounds.h"

namespace birthday {

// A batch closes at this many greetings (or after about BatchMicros,
// birthday/Batch.h): the one size every batch of a run takes.
inline constexpr std::size_t BatchGreetings = 64;
// A resume and an undo refuse an append of more than the journal's bound.
static_assert(BatchGreetings <= static_cast<std::size_t>(journal::MostBatchGreetings));
static_assert(sizeof(bbsdata::MHDRDATA) == static_cast<std::size_t>(journal::HeaderBytes));
static_assert(sizeof(bbsdata::USERSDATA) == static_cast<std::size_t>(journal::UserRecordBytes));

// The few settings the scan needs.
struct ScanSettings {
    std::int16_t UpgradeLevel = 0;  // only users below it are chosen, and raised to it
    std::int16_t CurrentMonth = 0;  // the month whose birthdays are chosen
    std::string ExpirationText;     // MM/DD/YY, the upgrade's expiration date
    birthday::Greeting Greeting;
    // A preview: the users are chosen and listed as in a run, and nothing
    // is written, no upgrade and no greeting.
    bool Preview = false;
    // The first user record visited (a resume goes on after the stopped
    // run's last batch), and the number of the first batch.
    std::int32_t FirstRecord = 1;
    // The most greetings a batch takes.
    std::size_t BatchSize = BatchGreetings;
    std::int64_t FirstBatch = 1;
};

// One user of the month, as the reports list him.
struct BirthdayUser {
    std::string Name;
    std::string HomeTown;  // City, ", ", State, whatever their length
    std::string Birthday;
    std::int32_t Number = 0;
    std::int16_t Level = 0;      // the security level before the upgrade
    std::string Expiration;      // the expiration date before the upgrade (MM/DD/YY)
    bool InIndexes = false;      // in a preview: the recipient is found by name
};

// The level and the birthday month alone select a user.
bool IsSelectedUser(const bbsdata::USERSDATA& user, const ScanSettings& settings);
// The user as the reports list him.
BirthdayUser ListedUser(const bbsdata::USERSDATA& user, std::int32_t n);

}  // namespace birthday
