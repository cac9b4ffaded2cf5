#include "run/Summary.h"

#include <utility>

#include "bbsdata/MessageFiles.h"
#include "host/DosPath.h"
#include "host/SysopText.h"
#include "host/Text.h"
#include "recfile/SharedIo.h"
#include "reports/Bulletin.h"

namespace run {

SummaryUser SummaryUserOf(const birthday::BirthdayUser& user) { return SummaryUser{user.Number, user.Level, user.Name}; }

namespace {

// The line of one user upgraded.
std::string UserLine(const SummaryUser& user, std::int16_t upgradeLevel) {
    // A name of any length keeps its line, and its bytes are shown, never obeyed.
    return host::Format("    record %6d  ", static_cast<int>(user.Number)) + host::SysopColumn(user.Name, 30) +
           host::Format(" level %d -> %d\n", static_cast<int>(user.Level), static_cast<int>(upgradeLevel));
}

}  // namespace

std::string SummaryText(const RunSummary& summary, int exitCode, const std::string& why) {
    std::string text;
    // A line a user named and a few.
    text.reserve(512 + summary.Upgraded.First.size() * 64);
    const std::int64_t upgraded = summary.Upgraded.Count;
    const std::string month = std::to_string(summary.Month) + "/" + std::to_string(summary.Year);
    if (exitCode != 0 && !summary.Stopped) {
        text += "Natalix: the run of " + month + " failed: " + (why.empty() ? std::string("see above") : why) + "\n";
    } else if (summary.Stopped) {
        text += "Natalix: the run of " + month + " was stopped before its end.\n";
    } else {
        text += "Natalix: the run of " + month + " is done.\n";
    }
    text += "  " + std::to_string(summary.UsersScanned) + " user records scanned; " +
            std::to_string(upgraded) + (upgraded == 1 ? " user" : " users") + " upgraded and greeted" +
            (upgraded == 0 ? std::string(".") : std::string(":")) + "\n";
    for (const SummaryUser& user : summary.Upgraded.First) text += UserLine(user, summary.UpgradeLevel);
    const std::int64_t more = upgraded - static_cast<std::int64_t>(summary.Upgraded.First.size());
    if (more > 0) {
        text += "    and " + std::to_string(more) + " more";
        text += summary.ReportHostPath.empty() ? std::string("\n")
                                               : ": see " + host::Printable(summary.ReportHostPath, 1024) + "\n";
    }
    text += "  " + std::to_string(summary.MessagesSent) + (summary.MessagesSent == 1 ? " greeting" : " greetings") +
            " posted in conference " + std::to_string(summary.Conference);
    if (summary.HighMessageNumber >= 0)
        text += "; its highest message number is now " + std::to_string(summary.HighMessageNumber);
    text += "\n";
    // Paths as the check shows them: a bulletin name may hold any byte.
    if (!summary.ReportHostPath.empty())
        text += "  report:   " + host::Printable(summary.ReportHostPath, 1024) + "\n";
    if (!summary.BulletinHostPath.empty())
        text += "  bulletin: " + host::Printable(summary.BulletinHostPath, 1024) + "\n";
    return text;
}

namespace {

// The host path of a path of the program when the file is there.
std::string Existing(const std::string& path) {
    const host::ResolvedPath resolved = host::ResolvePath(path);
    return resolved.Ok && resolved.Exists ? resolved.HostPath : std::string();
}

// A name of the start directory as a path from anywhere, for the summary
// the sysop reads. Paths with a drive or a root stand as they are.
std::string FromStart(const RunState& state, const std::string& name) {
    const bool rooted = !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() >= 2 && name[1] == ':'));
    return rooted ? name : host::JoinPath(state.StartDirectory, name);
}

}  // namespace

RunSummary SummaryOf(const RunState& state, const birthday::ScanResult& scan,
                     UpgradedUsers listed, const std::string& reportName,
                     recfile::Share& share, const std::string& dataDirectory) {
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
    if (conferences.Open(share, dataDirectory, recfile::Missing::Refuse).IsOk()) {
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
