// The fifteen record-file objects of the BBS's files, one per file (two for
// the name indexes). They live for the whole process, are constructed closed
// before the run, in the order declared here, and destroyed in reverse
// (EventsFile first, Sysdat1File last); destroying an object closes it.
#pragma once

#include "bbsdata/MessageFiles.h"
#include "bbsdata/OnlineFiles.h"
#include "bbsdata/SystemFiles.h"
#include "bbsdata/UserFiles.h"

namespace bbsdata {

extern SYSDAT1_DAT Sysdat1File;
extern SYSDAT2_DAT Sysdat2File;
extern NODE_DAT NodeFile;
extern USERS_DAT UsersFile;
extern USERS_IDX UsersIdxFile;
extern USERS_IDX AliasIdxFile;
extern USERS_SPM UsersSpmFile;
extern USERS_SPF UsersSpfFile;
extern MCONF_DAT MconfFile;
extern NETWORK_DAT NetworkFile;
extern MNNNN_HDR MhdrFile;
extern FAREA_DAT FareaFile;
extern DOORS_TMP DoorsTmpFile;
extern WHOSON_DAT WhosonFile;
extern EVENTS_DAT EventsFile;

// Opens the user files and both name indexes, in this order: USERS.DAT,
// USERS.SPM, USERS.SPF, USERS.IDX, ALIAS.IDX (each created empty when
// missing). They stay open until closed or the process ends.
void OpenUserFiles();

}  // namespace bbsdata
