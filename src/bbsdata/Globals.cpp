#include "bbsdata/Globals.h"

namespace bbsdata {

// All in this one translation unit: objects defined in one unit are
// constructed in the order of their definitions and destroyed in reverse.
SYSDAT1_DAT Sysdat1File;
SYSDAT2_DAT Sysdat2File;
NODE_DAT NodeFile;
USERS_DAT UsersFile;
USERS_IDX UsersIdxFile;
USERS_IDX AliasIdxFile;
USERS_SPM UsersSpmFile;
USERS_SPF UsersSpfFile;
MCONF_DAT MconfFile;
NETWORK_DAT NetworkFile;
MNNNN_HDR MhdrFile;
FAREA_DAT FareaFile;
DOORS_TMP DoorsTmpFile;
WHOSON_DAT WhosonFile;
EVENTS_DAT EventsFile;

void OpenUserFiles() {
    UsersFile.Open();
    UsersSpmFile.Open();
    UsersSpfFile.Open();
    UsersIdxFile.Open(0);
    AliasIdxFile.Open(1);
}

}  // namespace bbsdata
