// The plain summary a run prints off a terminal after its screen's text, for
// cron's mail and the systemd journal: what was done, in words, with the host
// paths of what was written. The screen's four numbers alone say neither the
// month nor who.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "birthday/Scan.h"
#include "recfile/SharedIo.h"
#include "run/RunState.h"

namespace run {

// What the summary says of an upgraded user.
struct SummaryUser {
    std::int32_t Number = 0;
    std::int16_t Level = 0;  // before the upgrade
    std::string Name;
};
SummaryUser SummaryUserOf(const birthday::BirthdayUser& user);

// The users the summary names: the first ones of the run; the others are
// counted, and the report lists every one. So a month of thousands holds
// no more in memory, and mails no more, than a month of fifty.
inline constexpr std::size_t SummaryListLimit = 50;
struct UpgradedUsers {
    std::vector<SummaryUser> First;  // at most SummaryListLimit
    std::int64_t Count = 0;          // every one upgraded and greeted
    void Add(SummaryUser user) {
        if (First.size() < SummaryListLimit) First.push_back(std::move(user));
        ++Count;
    }
};

struct RunSummary {
    int Month = 0;
    int Year = 0;
    std::int32_t UsersScanned = 0;
    std::int16_t UpgradeLevel = 0;
    UpgradedUsers Upgraded;
    std::int16_t Conference = 0;
    std::int32_t MessagesSent = 0;
    std::int64_t HighMessageNumber = -1;  // the conference's after the run; -1: unknown
    std::string ReportHostPath;
    std::string BulletinHostPath;
    bool Stopped = false;  // a stop asked by a signal: what was done so far
};

// The summary's text, each line ended by a line feed. A run that did not
// succeed (exitCode not 0) names its cause (why) first. Each user's name is
// shown as host::SysopText shows it, in a line of its own at any length.
std::string SummaryText(const RunSummary& summary, int exitCode, const std::string& why);

// The summary of a run from its values: the month, the scan's counts, the
// users listed, the conference's highest message number as it now stands
// (read from the BBS's data directory, through share), and where the report
// and the bulletin are (from the start directory, the current one).
RunSummary SummaryOf(const RunState& state, const birthday::ScanResult& scan,
                     UpgradedUsers listed, const std::string& reportName,
                     recfile::Share& share, const std::string& dataDirectory);

}  // namespace run
