// The BBS of one run as a value: its directories and the record files the run
// works with, owned here and closed by their owner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bbsdata/MessageFiles.h"
#include "bbsdata/SystemFiles.h"
#include "bbsdata/UserFiles.h"
#include "recfile/SharedIo.h"
#include "recfile/Status.h"

namespace bbsdata {

struct Bbs {
    // How the files of this BBS are shared: the locks DetectShare found in
    // the data directory, the journal that guards their writes, the watcher
    // of lock waits. Every file below, and every stream the run opens of this
    // BBS, is opened through it; declared first, it outlives them all.
    recfile::Share Share;
    std::string CurrentDirectory;  // the main directory, as it reads were it current
    // SYSDAT2.DAT's DataPath, as named from the start directory (which the
    // run never leaves): its own words where they name the same place.
    std::string DataDirectory;
    std::int32_t ConferenceCount = 0;
    // Open from the open phase to the end of the run.
    UserBase Users;
    // Opened by the first greeting and kept open for the next ones; the
    // message files are those of conference MessageFilesOf.
    MCONF_DAT Conferences;
    MNNNN_HDR Headers;
    SYSDAT1_DAT System;
    std::unique_ptr<recfile::SharedStream> Texts;
    std::int16_t MessageFilesOf = 0;
};

// The open phase, from the BBS's main directory (currentDirectory, as
// host::DirectoryAsCurrent names it; the process stays where it is):
// SYSDAT2.DAT read for the data directory (host::NamedFrom the main
// directory), the lock probe (DetectShare into bbs->Share) of
// that directory, SYSDAT1.DAT checked for its record, the conference count
// taken from MCONF.DAT, FAREA.DAT opened and closed, and the user base
// opened. No file is created: a missing one (a wrong data path) is a
// failure, never an empty BBS; only USERS.SPF, which the run never reads,
// may be missing (it stays closed then). The first failure is returned ("Unable to
// open: %s (host path): reason", "Possibly Corrupted Data File: %s").
recfile::Status OpenBbs(const std::string& currentDirectory, Bbs* bbs);

// The open phase's first step alone: SYSDAT2.DAT's DataPath, read through
// one open (through share), with the open phase's failures.
recfile::Status ReadDataDirectory(recfile::Share& share, const std::string& currentDirectory,
                                  std::string* dataDirectory);

// The open phase after its first step and the lock probe, for a caller
// that has read the data directory and made recfile::DetectShare of it into
// bbs->Share already (the setup, which judges both in between): the same opens and
// failures, each file opened once.
recfile::Status OpenBbsIn(const std::string& currentDirectory, const std::string& dataDirectory, Bbs* bbs);

}  // namespace bbsdata
