#include "run/Run.h"

#include <cstdlib>
#include <string>

#include "bbsdata/Fields.h"
#include "bbsdata/Globals.h"
#include "birthday/Greeting.h"
#include "birthday/Scan.h"
#include "host/Console.h"
#include "host/DosPath.h"
#include "host/Process.h"
#include "recfile/Fatal.h"
#include "recfile/SharedIo.h"
#include "reports/Bulletin.h"
#include "reports/TextReport.h"
#include "run/Configuration.h"
#include "run/RunState.h"
#include "run/Screens.h"

namespace run {
namespace {

// A report that cannot be created stops the run before any BBS file is
// touched.
[[noreturn]] void StopUncreatable(const std::string& name) {
    ShowStopMessage("Unable to create: " + name);
    host::EndProcess(1);
}

void CloseAllStreamsAtExit() { recfile::CloseAllStreams(); }

// Steps 14 to 16: the data directory, then the open phase in its order.
void OpenBbsFiles(RunState& state) {
    using namespace bbsdata;
    Sysdat2File.Open();
    Sysdat2File.CheckSize(1);
    Sysdat2File.Read(1);
    Sysdat2File.Close();
    state.DataDirectory = GetString(Sysdat2File.Record().DataPath);

    recfile::DetectShare(state.DataDirectory);
    Sysdat1File.Open();
    Sysdat1File.CheckSize(1);
    Sysdat1File.Read(1);
    Sysdat1File.Close();
    MconfFile.Open();
    state.ConferenceCount = MconfFile.Count();
    MconfFile.Close();
    FareaFile.Open();
    FareaFile.Close();
    OpenUserFiles();
    std::atexit(CloseAllStreamsAtExit);

    if (state.ConferenceNumber < 1 || state.ConferenceNumber > state.ConferenceCount) {
        recfile::FatalError("Invalid conference number!\n");
    }
}

}  // namespace

void RunNatalix() {
    RunState& state = State;
    state.VersionText = "v. 1.0";
    state.StartDirectory = host::CurrentDirectory();
    state.StartDrive = state.StartDirectory.substr(0, 2);
    LoadIdentity(state);
    ShowTitle();

    CheckMonthMarker(state);
    ReadConfiguration(state);
    BuildCalendarStrings(state);

    if (!reports::OpenBulletin(state.BulletinName, state.ProgramBbsName, state.RowColourA,
                               state.RowColourB)) {
        StopUncreatable(state.BulletinName.empty() ? std::string("the bulletin") : state.BulletinName);
    }
    const std::string reportName = TextReportName(state);
    if (!reports::OpenTextReport(reportName, state.ProgramBbsName)) StopUncreatable(reportName);
    state.HeaderFlagBit2 = state.HeaderFlagChar == 'Y' || state.HeaderFlagChar == 'y';

    switch (birthday::LoadGreetingText("NATLIX.TXT")) {
    case birthday::GreetingLoad::Ok:
        break;
    case birthday::GreetingLoad::Missing:
        ShowGreetingTextError();
        ShowExitScreen();
    case birthday::GreetingLoad::Unreadable:
        ShowGreetingTextUnreadable();
        host::EndProcess(1);
    }

    // The drive change and "CD" of DOS become one directory change; a main
    // directory on an unmapped drive or a missing one is the wrong directory.
    if (!host::ChangeDirectory(state.MainDirectory) || !host::FileExistsAt("TTPROT.EXE")) {
        ShowMainDirectoryError();
        ShowExitScreen();
    }
    state.CurrentDirectory = host::CurrentDirectory();

    OpenBbsFiles(state);
    ShowStatisticsFrame();

    birthday::PrepareGreeting();
    const birthday::ScanTotals totals = birthday::ScanUsers({ShowProgressLine, StepSpinner});
    const bool bulletinWritten = reports::CloseBulletin(state.BirthdayCount, state.VersionText);
    const bool reportWritten = reports::CloseTextReport(state.BirthdayCount, state.VersionText);

    host::ChangeDirectory(state.StartDirectory);
    ShowTotals(totals.UserCount, totals.LastRecord, state.BirthdayCount, birthday::MessagesSent());
    host::Wait(2000);
    // A bulletin cut short (a full disk) is not handed to the callers, and a
    // run whose reports are not whole does not end as a success: the users'
    // upgrades and greetings are made, but the sysop's record of them is not.
    if (bulletinWritten) reports::MoveBulletin(state.MoveFlag, state.BulletinName, state.MainDirectory);
    if (!bulletinWritten || !reportWritten) {
        const std::string names = !bulletinWritten && !reportWritten ? state.BulletinName + " and " + reportName
                                  : bulletinWritten                  ? reportName
                                                                     : state.BulletinName;
        ShowReportFailure("Unable to write: " + names);
        ShowExitScreen(1);
    }
    ShowExitScreen();
}

}  // namespace run
