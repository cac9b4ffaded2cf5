// The run's own values: who runs which BBS, the date, the settings of
// NATLIX.CFG and the calendar strings. One value per run, owned by the run
// and handed to what reads it; nothing below the run sees it.
#pragma once

#include <cstdint>
#include <string>

namespace run {

struct RunState {
    std::string ProgramSysopName = "Sysop";  // may end in "\n" until it is normalised
    std::string ProgramBbsName = "BBS";
    std::string VersionText = "v. 1.0";
    std::string StartDirectory;
    std::string StartDrive;
    std::int16_t CurrentMonth = 0;
    int CurrentYear = 0;  // four digits, for the month marker
    std::string TodayText;
    bool AlreadyProcessed = false;
    // Configuration (NATLIX.CFG).
    std::string MainDirectory;
    char HeaderFlagChar = '\0';
    std::int16_t ConferenceNumber = 1;
    std::int16_t UpgradeLevel = 0;
    std::string BulletinName;
    bool MoveFlag = false;
    std::string RowColourA;
    std::string RowColourB;
    std::string DriveCommand;
    bool HeaderFlagBit2 = false;
    // Calendar.
    std::string ExpirationText;
    std::string MonthName;
    std::string YearText;
};

}  // namespace run
