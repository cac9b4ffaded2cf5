#include "birthday/Scan.h"

#include <string>

#include "bbsdata/Fields.h"
#include "bbsdata/UserFiles.h"
#include "birthday/Greeting.h"
#include "birthday/Strings.h"
#include "recfile/DataFile.h"

namespace birthday {
namespace {

using recfile::Status;

// The level and the birthday month alone select a user.
bool IsSelected(const bbsdata::USERSDATA& user, const ScanSettings& settings) {
    if (user.SecurityLevel >= settings.UpgradeLevel) return false;
    return BirthdayMonth(bbsdata::GetString(user.Birthday).c_str()) == settings.CurrentMonth;
}

// Record n passed the selection when the scan read it. It is read again under
// a lock, so that nothing a node writes between this read and the upgrade's
// write is lost. Absent when the user no longer qualifies (the lock is let go
// and nothing written) or the record is gone; *name the user's name.
Status UpgradeUser(bbsdata::Bbs& bbs, const ScanSettings& settings, const ScanDisplay& display, std::int32_t n,
                   std::string* name) {
    recfile::LockedRecord<bbsdata::USERSDATA> user;
    if (Status read = bbs.Users.Users.ReadForUpdate(n, &user); !read.IsOk()) return read;
    if (!IsSelected(*user, settings)) return Status::Absent();

    BirthdayUser listed;
    listed.Name = bbsdata::GetString(user->Name);
    listed.HomeTown = bbsdata::GetString(user->City) + ", " + bbsdata::GetString(user->State);
    listed.Birthday = bbsdata::GetString(user->Birthday);
    listed.Number = n;
    if (display.ListUser) display.ListUser(listed);

    user->SecurityLevel = settings.UpgradeLevel;
    bbsdata::SetString(user->ExpirationDate, settings.ExpirationText);
    bbsdata::PrepareUserWrite(*user);
    *name = listed.Name;
    const Status written = user.Commit();
    return written.IsFailed() ? written : Status::Ok();
}

}  // namespace

ScanResult ScanUsers(bbsdata::Bbs& bbs, const ScanSettings& settings, const ScanDisplay& display) {
    ScanResult result;
    bbsdata::USERS_DAT& users = bbs.Users.Users;
    result.Failure = users.Open(bbs.DataDirectory, recfile::Missing::Refuse);
    if (result.Failure.IsOk()) result.Failure = users.Count(&result.UserCount);
    if (!result.Failure.IsOk()) return result;
    if (display.ShowProgressLine) display.ShowProgressLine();

    std::int32_t n = 1;
    for (; n <= result.UserCount; ++n) {
        if (display.ShouldStop && display.ShouldStop()) {
            result.Stopped = true;
            break;
        }
        if (display.StepSpinner) display.StepSpinner(n);
        bbsdata::USERSDATA user;
        // A record that a node has cut from the file since the count is not
        // there to test.
        Status read = users.Read(n, &user);
        if (read.IsAbsent()) continue;
        if (read.IsOk() && !IsSelected(user, settings)) continue;
        std::string name;
        if (read.IsOk()) read = UpgradeUser(bbs, settings, display, n, &name);
        if (read.IsOk()) {
            ++result.BirthdayCount;
            read = PostGreeting(bbs, settings.Greeting, name);
            if (read.IsOk()) ++result.MessagesSent;
        }
        if (read.IsFailed()) {
            result.Failure = read;
            break;
        }
    }
    result.LastRecord = n - 1;
    return result;
}

}  // namespace birthday
