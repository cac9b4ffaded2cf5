/*
 * Chooses the users a scan upgrades and copies a record's fields into the row the reports show.
 */
#include "birthday/Settings.h"

#include "bbsdata/Fields.h"
#include "birthday/Strings.h"

namespace birthday {

bool IsSelectedUser(const bbsdata::USERSDATA& user, const ScanSettings& settings) {
    // A level equal to UpgradeLevel is refused too, so a user already raised to it is not chosen
    // again.
    if (user.SecurityLevel >= settings.UpgradeLevel) return false;
    return BirthdayMonth(bbsdata::GetString(user.Birthday).c_str()) == settings.CurrentMonth;
}

BirthdayUser ListedUser(const bbsdata::USERSDATA& user, std::int32_t n) {
    BirthdayUser listed;
    listed.Name = bbsdata::GetString(user.Name);
    listed.HomeTown = bbsdata::GetString(user.City) + ", " + bbsdata::GetString(user.State);
    listed.Birthday = bbsdata::GetString(user.Birthday);
    listed.Number = n;
    listed.Level = user.SecurityLevel;
    listed.Expiration = bbsdata::GetString(user.ExpirationDate);
    return listed;
}

}  // namespace birthday
