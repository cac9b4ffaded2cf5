#include "birthday/Scan.h"

#include <string>

#include "bbsdata/Fields.h"
#include "bbsdata/Globals.h"
#include "bbsdata/UserFiles.h"
#include "birthday/Greeting.h"
#include "birthday/Strings.h"
#include "recfile/SharedIo.h"
#include "reports/Bulletin.h"
#include "reports/TextReport.h"
#include "run/RunState.h"

namespace birthday {
namespace {

// The level and the birthday month alone select a user.
bool IsSelected(const bbsdata::USERSDATA& user) {
    const run::RunState& state = run::State;
    if (user.SecurityLevel >= state.UpgradeLevel) return false;
    return BirthdayMonth(bbsdata::GetString(user.Birthday).c_str()) == state.CurrentMonth;
}

// Record n passed the selection when the scan read it. It is read again under
// a kept lock, so that nothing a node writes between this read and the
// upgrade's write is lost. False when the user no longer qualifies or the
// record is gone.
bool UpgradeUser(std::int32_t n) {
    using bbsdata::UsersFile;
    run::RunState& state = run::State;

    recfile::KeepLock = 1;
    if (!UsersFile.Read(n)) {
        recfile::KeepLock = 0;
        return false;
    }
    bbsdata::USERSDATA& user = UsersFile.Record();
    if (!IsSelected(user)) {
        // A node has changed the user so that he is no longer selected: the
        // kept range is released and nothing is written.
        UsersFile.Release(n);
        return false;
    }

    state.BirthdayText = bbsdata::GetString(user.Birthday);
    state.CurrentUserName = bbsdata::GetString(user.Name);
    const std::string homeTown = bbsdata::GetString(user.City) + ", " + bbsdata::GetString(user.State);

    StripNewline(state.ProgramSysopName);
    TrimSpaces(state.ProgramSysopName);
    CapitaliseWords(state.ProgramSysopName);

    ++state.BirthdayCount;
    reports::WriteTextReportRow(state.CurrentUserName, homeTown, state.BirthdayText, n);
    reports::WriteBulletinRow(state.CurrentUserName, homeTown, state.BirthdayText, n);

    user.SecurityLevel = state.UpgradeLevel;
    bbsdata::SetString(user.ExpirationDate, state.ExpirationText);
    bbsdata::PrepareUserWrite(user);
    UsersFile.Write(n);
    recfile::KeepLock = 0;
    state.CurrentUserName = bbsdata::GetString(user.Name);
    return true;
}

}  // namespace

ScanTotals ScanUsers(const ScanDisplay& display) {
    using bbsdata::UsersFile;
    UsersFile.Open();
    const std::int32_t userCount = UsersFile.Count();
    if (display.ShowProgressLine != nullptr) display.ShowProgressLine();

    std::int32_t n = 1;
    for (; n <= userCount; ++n) {
        if (display.StepSpinner != nullptr) display.StepSpinner(n);
        // A record that a node has cut from the file since the count is not
        // there to test.
        if (!UsersFile.Read(n)) continue;
        if (!IsSelected(UsersFile.Record())) continue;
        // The posting may read another user into UsersFile's buffer; the next
        // pass reads record n + 1 before it looks at the buffer again.
        if (UpgradeUser(n)) PostGreeting(run::State.CurrentUserName);
    }
    return ScanTotals{userCount, n - 1};
}

}  // namespace birthday
