#include "bbsdata/Bbs.h"

#include <cstring>

#include "bbsdata/OnlineFiles.h"
#include "host/DosPath.h"
#include "recfile/SharedIo.h"

namespace bbsdata {

using recfile::Status;
constexpr recfile::Missing Refuse = recfile::Missing::Refuse;

Status ReadDataDirectory(recfile::Share& share, const std::string& currentDirectory, std::string* dataDirectory) {
    SYSDAT2_DAT sysdat2;
    if (Status s = sysdat2.Open(share, currentDirectory, Refuse); !s.IsOk()) return s;
    if (Status s = sysdat2.CheckSize(1); !s.IsOk()) return s;
    SYSDAT2DATA record;
    std::memset(&record, 0, sizeof record);
    if (Status s = sysdat2.Read(1, &record); s.IsFailed()) return s;
    *dataDirectory = GetString(record.DataPath);
    return Status::Ok();
}

Status OpenBbs(const std::string& currentDirectory, Bbs* bbs) {
    std::string data;
    if (Status s = ReadDataDirectory(bbs->Share, currentDirectory, &data); !s.IsOk()) {
        bbs->CurrentDirectory = currentDirectory;
        return s;
    }
    // Named from the start directory, which stays current.
    data = host::NamedFrom(currentDirectory, data);
    // A data directory that does not resolve takes no locks, and the open of
    // its first file says why.
    (void)recfile::DetectShare(bbs->Share, data);
    return OpenBbsIn(currentDirectory, data, bbs);
}

Status OpenBbsIn(const std::string& currentDirectory, const std::string& dataDirectory, Bbs* bbs) {
    bbs->CurrentDirectory = currentDirectory;
    bbs->DataDirectory = dataDirectory;
    const std::string& data = bbs->DataDirectory;
    SYSDAT1_DAT& system = bbs->System;
    if (Status s = system.Open(bbs->Share, data, Refuse); !s.IsOk()) return s;
    if (Status s = system.CheckSize(1); !s.IsOk()) return s;
    SYSDAT1DATA record;
    if (Status s = system.Read(1, &record); s.IsFailed()) return s;
    (void)system.Close();  // only read: its close has nothing to lose

    MCONF_DAT& conferences = bbs->Conferences;
    if (Status s = conferences.Open(bbs->Share, data, Refuse); !s.IsOk()) return s;
    if (Status s = conferences.Count(&bbs->ConferenceCount); !s.IsOk()) return s;
    (void)conferences.Close();  // only read: its close has nothing to lose

    FAREA_DAT areas;
    if (Status s = areas.Open(bbs->Share, data, Refuse); !s.IsOk()) return s;
    (void)areas.Close();  // only opened: its close has nothing to lose
    return bbs->Users.Open(bbs->Share, data, Refuse);
}

}  // namespace bbsdata
