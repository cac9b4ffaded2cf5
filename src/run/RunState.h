// The run's values, one instance for the whole process. Plain data: any room
// may read it.
#pragma once

#include <cstdint>
#include <string>

namespace run {

struct RunState {
    std::string ProgramSysopName = "Sysop";  // may end in "\n" until the scan normalises it
    std::string ProgramBbsName = "BBS";
    std::string VersionText;
    std::string StartDirectory;
    std::string StartDrive;
    std::int16_t CurrentMonth = 0;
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
    // BBS.
    std::string CurrentDirectory;
    std::string DataDirectory;
    std::int32_t ConferenceCount = 0;
    // Scan.
    std::string CurrentUserName;
    std::string BirthdayText;
    std::int32_t BirthdayCount = 0;
};

// The one instance (inline, so every room links it without the run).
inline RunState State;

}  // namespace run
