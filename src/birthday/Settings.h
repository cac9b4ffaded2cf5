// What the scan and its batches share: the run's settings for the scan and
// a chosen user as the reports list him.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "birthday/Greeting.h"

namespace birthday {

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
    // The most greetings a batch takes (BatchGreetings in a run).
    std::size_t BatchSize = 64;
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

}  // namespace birthday
