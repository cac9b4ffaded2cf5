#include "run/Summary.h"

#include <cstdio>
#include <utility>

#include "bbsdata/MessageFiles.h"
#include "host/DosPath.h"
#include "host/Text.h"
#include "recfile/SharedIo.h"
#include "reports/Bulletin.h"

namespace run {

SummaryUser SummaryUserOf(const birthday::BirthdayUser& user) { return SummaryUser{user.Number, user.Level, user.Name}; }

std::string SummaryText(const RunSummary& summary, int exitCode, const std::string& why) {
    std::string text;
    // A line a user and a few: one allocation for a month of thousands.
    text.reserve(512 + summary.Upgraded.size() * 64);
    const std::string month = std::to_string(summary.Month) + "/" + std::to_string(summary.Year);
    if (exitCode != 0 && !summary.Stopped) {
        text += "Natalix: the run of " + month + " failed: " + (why.empty() ? std::string("see above") : why) + "\n";
    } else if (summary.Stopped) {
        text += "Natalix: the run of " + month + " was stopped before its end.\n";
    } else {
        text += "Natalix: the run of " + month + " is done.\n";
    }
    text += "  " + std::to_string(summary.UsersScanned) + " user records scanned; " +
            std::to_string(summary.Upgraded.size()) +
            (summary.Upgraded.size() == 1 ? " user" : " users") + " upgraded and greeted" +
            (summary.Upgraded.empty() ? std::string(".") : std::string(":")) + "\n";
    for (const SummaryUser& user : summary.Upgraded) {
        char line[200];
        std::snprintf(line, sizeof line, "    record %6d  %-30s level %d -> %d\n", static_cast<int>(user.Number),
                      user.Name.c_str(), static_cast<int>(user.Level), static_cast<int>(summary.UpgradeLevel));
        text += line;
    }
    text += "  " + std::to_string(summary.MessagesSent) + (summary.MessagesSent == 1 ? " greeting" : " greetings") +
            " posted in conference " + std::to_string(summary.Conference);
    if (summary.HighMessageNumber >= 0)
        text += "; its highest message number is now " + std::to_string(summary.HighMessageNumber);
    text += "\n";
    if (!summary.ReportHostPath.empty()) text += "  report:   " + summary.ReportHostPath + "\n";
    if (!summary.BulletinHostPath.empty()) text += "  bulletin: " + summary.BulletinHostPath + "\n";
    return text;
}

namespace {

// The host path of a path of the program when the file is there.
std::string Existing(const std::string& path) {
    const host::ResolvedPath resolved = host::ResolvePath(path);
    return resolved.Ok && resolved.Exists ? resolved.HostPath : std::string();
}

// A name of the start directory as a path from anywhere: the run may end in
// the main directory (a failure of its scan). Paths with a drive or a root
// stand as they are.
std::string FromStart(const RunState& state, const std::string& name) {
    const bool rooted = !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() >= 2 && name[1] == ':'));
    return rooted ? name : host::JoinPath(state.StartDirectory, name);
}

}  // namespace

RunSummary SummaryOf(const RunState& state, const birthday::ScanResult& scan,
                     std::vector<SummaryUser> listed, const std::string& reportName,
                     const std::string& dataDirectory) {
    RunSummary summary;
    summary.Month = state.CurrentMonth;
    summary.Year = state.CurrentYear;
    summary.UsersScanned = scan.LastRecord;
    summary.UpgradeLevel = state.UpgradeLevel;
    summary.Upgraded = std::move(listed);
    summary.Conference = state.ConferenceNumber;
    summary.MessagesSent = scan.MessagesSent;
    summary.Stopped = scan.Stopped;
    bbsdata::MCONF_DAT conferences;
    // An empty data directory is the drive's root, as the path join names it.
    if (conferences.Open(dataDirectory, recfile::Missing::Refuse).IsOk()) {
        bbsdata::MCONFDATA record;
        if (conferences.Read(state.ConferenceNumber, &record).IsOk())
            summary.HighMessageNumber = static_cast<std::int64_t>(record.HighMessageNumber);
        (void)conferences.Close();  // only read: its close has nothing to lose
    }
    summary.ReportHostPath = Existing(FromStart(state, reportName));
    // Moved into DISPLAY when the move was made, else where it was written.
    const std::string moved = host::JoinPath(reports::DisplayDirectory(state.MainDirectory),
                                             host::UpperAscii(host::BaseName(state.BulletinName)));
    const std::string here = Existing(FromStart(state, state.BulletinName));
    summary.BulletinHostPath = here.empty() && state.MoveFlag ? Existing(moved) : here;
    return summary;
}

}  // namespace run
