#include "birthday/Scan.h"

#include <algorithm>
#include <string>
#include <vector>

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

// The user as the reports list him.
BirthdayUser Listed(const bbsdata::USERSDATA& user, std::int32_t n) {
    BirthdayUser listed;
    listed.Name = bbsdata::GetString(user.Name);
    listed.HomeTown = bbsdata::GetString(user.City) + ", " + bbsdata::GetString(user.State);
    listed.Birthday = bbsdata::GetString(user.Birthday);
    listed.Number = n;
    listed.Level = user.SecurityLevel;
    return listed;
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

    const BirthdayUser listed = Listed(*user, n);
    if (display.ListUser) display.ListUser(listed);

    user->SecurityLevel = settings.UpgradeLevel;
    bbsdata::SetString(user->ExpirationDate, settings.ExpirationText);
    bbsdata::PrepareUserWrite(*user);
    *name = listed.Name;
    const Status written = user.Commit();
    return written.IsFailed() ? written : Status::Ok();
}

// A preview's user: listed, and whether his greeting would find him in the
// name indexes. Nothing is written.
Status PreviewUser(bbsdata::Bbs& bbs, const ScanDisplay& display, const bbsdata::USERSDATA& user, std::int32_t n) {
    BirthdayUser listed = Listed(user, n);
    std::uint16_t number = 0;
    const Status found = bbsdata::FindUserNumber(bbs.Users, listed.Name, &number);
    if (found.IsFailed()) return found;
    listed.InIndexes = found.IsOk();
    if (display.ListUser) display.ListUser(listed);
    return Status::Ok();
}

// One user record as the scan read it: chosen or not, and if so previewed,
// or upgraded and greeted, counted in *result. Failed stops the scan.
Status VisitUser(bbsdata::Bbs& bbs, const ScanSettings& settings, const ScanDisplay& display,
                 const bbsdata::USERSDATA& user, std::int32_t n, ScanResult* result) {
    if (!IsSelected(user, settings)) return Status::Ok();
    if (settings.Preview) {
        const Status previewed = PreviewUser(bbs, display, user, n);
        if (previewed.IsOk()) {
            ++result->BirthdayCount;
            ++result->MessagesSent;
        }
        return previewed;
    }
    std::string name;
    const Status upgraded = UpgradeUser(bbs, settings, display, n, &name);
    if (!upgraded.IsOk()) return upgraded.IsFailed() ? upgraded : Status::Ok();
    ++result->BirthdayCount;
    const Status posted = PostGreeting(bbs, settings.Greeting, name);
    if (!posted.IsOk()) return posted;
    ++result->MessagesSent;
    if (display.UserDone) display.UserDone(n);
    return Status::Ok();
}

}  // namespace

ScanResult ScanUsers(bbsdata::Bbs& bbs, const ScanSettings& settings, const ScanDisplay& display) {
    ScanResult result;
    bbsdata::USERS_DAT& users = bbs.Users.Users;
    result.Failure = users.Open(bbs.DataDirectory, recfile::Missing::Refuse);
    if (result.Failure.IsOk()) result.Failure = users.Count(&result.UserCount);
    if (!result.Failure.IsOk()) return result;
    if (display.ShowProgressLine) display.ShowProgressLine();

    // Runs of records are read under one lock each; where a node holds a
    // record of a run, that run is read record by record instead.
    std::vector<bbsdata::USERSDATA> run(recfile::MaxRun);
    std::int32_t runFirst = 0;
    std::int32_t runGot = 0;
    std::int32_t singleUntil = 0;  // a busy run's records are read one by one up to here
    std::int32_t n = 1;
    for (; n <= result.UserCount; ++n) {
        if (display.ShouldStop && display.ShouldStop()) {
            result.Stopped = true;
            break;
        }
        if (display.StepSpinner) display.StepSpinner(n);
        if (n >= runFirst + runGot && n >= singleUntil) {
            runFirst = n;
            runGot = 0;
            bool busy = false;
            const std::int32_t wanted = std::min(recfile::MaxRun, result.UserCount - n + 1);
            Status read = users.ReadRun(n, wanted, run.data(), &runGot, &busy);
            if (read.IsFailed()) {
                result.Failure = read;
                result.LastRecord = n;
                return result;
            }
            // Busy: that run record by record, the next run tried after it.
            if (busy) {
                runGot = 0;
                singleUntil = n + wanted;
            }
        }
        bbsdata::USERSDATA user;
        Status read;
        if (n < runFirst + runGot) {
            user = run[static_cast<std::size_t>(n - runFirst)];
        } else {
            // A record that a node has cut from the file since the count is
            // not there to test.
            read = users.Read(n, &user);
        }
        if (read.IsOk()) read = VisitUser(bbs, settings, display, user, n, &result);
        if (read.IsFailed()) {
            // Record n was visited: the failure stopped the scan there.
            result.Failure = read;
            result.LastRecord = n;
            return result;
        }
    }
    result.LastRecord = n - 1;
    return result;
}

}  // namespace birthday
