// For the tests of the rooms that link bbsdata: every global file object
// closed, so that no open file of one test reaches the next.
#pragma once

#include "bbsdata/Globals.h"

namespace testsupport {

inline void CloseEveryGlobal() {
    using namespace bbsdata;
    Sysdat1File.Close();
    Sysdat2File.Close();
    NodeFile.Close();
    UsersFile.Close();
    UsersIdxFile.Close();
    AliasIdxFile.Close();
    UsersSpmFile.Close();
    UsersSpfFile.Close();
    MconfFile.Close();
    NetworkFile.Close();
    MhdrFile.Close();
    FareaFile.Close();
    DoorsTmpFile.Close();
    WhosonFile.Close();
    EventsFile.Close();
}

}  // namespace testsupport
