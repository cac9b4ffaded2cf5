#include "bbsdata/SystemFiles.h"

#include <cstring>
#include <string>

#include "host/DosPath.h"
#include "recfile/Flags.h"

namespace bbsdata {
namespace {

struct ArchiverDefault {
    const char* Add;
    const char* Extract;
};

const ArchiverDefault DefaultArchivers[ArchiverCount] = {
    {"PKZIP.EXE -a -ex %F", "PKUNZIP.EXE -o %F"},
    {"ARJ.EXE a %F", "ARJ.EXE e %F"},
    {"LHA.EXE a /m %F", "LHA.EXE e %F"},
    {"PAK.EXE a /c %F", "PAK.EXE e %F"},
    {"PAK.EXE a %F", "PAK.EXE e %F"},
    {"PKZIP.EXE -a -ex %F", "PKUNZIP.EXE -o %F"},
    {"RAR.EXE a %F", "RAR.EXE e %F"},
};

// The 16-bit values at bytes 1433 .. 1455 of the default system record.
const std::int16_t DefaultSysdat1Values[12] = {0, 0, 60, 5, 60, 100, 10, 60, 1, 0, 0, 0};

// The 16-bit values at bytes 161 .. 171 of the default node record.
const std::int16_t DefaultNodeValues[6] = {1, 5, 1, 0, 3, 0};

const char* const DefaultDate = "01/01/90";

}  // namespace

void PrepareSysdat1Write(SYSDAT1DATA& record) {
    recfile::ClearFlagBits(record.Flags, 19, sizeof record.Flags);
    std::memset(record.Reserved, 0, sizeof record.Reserved);
}

Status SYSDAT2_DAT::Open(recfile::Share& share, const std::string& currentDirectory, recfile::Missing missing) {
    return DATAFILE::Open(share, host::JoinPath(currentDirectory, Sysdat2Name), missing);
}

Status SYSDAT2_DAT::CreateDefault(recfile::Share& share, const std::string& currentDirectory) {
    if (host::FileExistsAt(host::JoinPath(currentDirectory, Sysdat2Name))) return Status::Ok();
    // A root such as C:\ already ends in its backslash, and a host path may
    // end in its slash; another separator would make C:\\ of it.
    std::string dataPath = host::JoinPath(currentDirectory, "");
    // The trailing backslash may go when the field is full (JoinPath adds it
    // back); anything more cut would name another directory.
    if (dataPath.size() > sizeof(SYSDAT2DATA::DataPath) - 1) dataPath.pop_back();
    if (dataPath.size() > sizeof(SYSDAT2DATA::DataPath) - 1) return Status::Ok();

    SYSDAT2DATA record;
    std::memset(&record, 0, sizeof record);
    SetString(record.DataPath, dataPath);
    if (Status opened = Open(share, currentDirectory); !opened.IsOk()) return opened;
    const Status written = Write(1, record);
    // A close that fails may have lost the write.
    const Status closed = Close();
    return written.IsOk() ? closed : written;
}

Status SYSDAT1_DAT::Open(recfile::Share& share, const std::string& dataDirectory, recfile::Missing missing) {
    return DATAFILE::Open(share, host::JoinPath(dataDirectory, Sysdat1Name), missing);
}

Status SYSDAT1_DAT::CreateDefault(recfile::Share& share, const std::string& dataDirectory) {
    if (host::FileExistsAt(host::JoinPath(dataDirectory, Sysdat1Name))) return Status::Ok();

    SYSDAT1DATA record;
    std::memset(&record, 0, sizeof record);
    SetString(record.BbsName, "Unnamed BBS");
    SetString(record.SysopName, "Joe Sysop");
    SetString(record.ArchiveExtension, "ZIP");
    SetString(record.VirusScanCommand, "SCAN.EXE %F /ALL /NOMEM");
    for (int k = 0; k < ArchiverCount; ++k) {
        SetString(record.ArchiverCommands[k].AddCommand, DefaultArchivers[k].Add);
        SetString(record.ArchiverCommands[k].ExtractCommand, DefaultArchivers[k].Extract);
    }
    SetString(record.Unknown1418, DefaultDate);
    record.NodeCount = 0;
    record.TotalMessages = 0;
    for (int i = 0; i < 12; ++i) record.Unknown1433[i] = DefaultSysdat1Values[i];
    record.Flags[0] = 0x19;  // bits 0, 3 and 4

    if (Status opened = Open(share, dataDirectory); !opened.IsOk()) return opened;
    PrepareSysdat1Write(record);
    const Status written = Write(1, record);
    // A close that fails may have lost the write.
    const Status closed = Close();
    return written.IsOk() ? closed : written;
}

Status NODE_DAT::Open(recfile::Share& share, const std::string& currentDirectory, recfile::Missing missing) {
    return DATAFILE::Open(share, host::JoinPath(currentDirectory, NodeName), missing);
}

Status NODE_DAT::CreateDefault(recfile::Share& share, const std::string& currentDirectory,
                               const std::string& dataDirectory) {
    if (host::FileExistsAt(host::JoinPath(currentDirectory, NodeName))) return Status::Ok();

    NODEDATA node;
    std::memset(&node, 0, sizeof node);
    SetString(node.ModemInitString, "ATS0=0Q0E0M0V1H0S2=43X1^M");
    SetString(node.ErrorCorrectionString, "ARQ");
    SetString(node.ModemResetString, "ATZ^M");
    SetString(node.ModemAnswerString, "ATA^M");
    SetString(node.ModemHangUpString, "ATH0^M");
    SetString(node.ModemOffHookString, "ATH1^M");

    // The node number is given out under one lock from the read to the
    // write, so a node program doing the same at the same moment cannot take
    // the same number.
    SYSDAT1_DAT sysdat1;
    if (Status opened = sysdat1.Open(share, dataDirectory); !opened.IsOk()) return opened;
    if (Status checked = sysdat1.CheckSize(1); !checked.IsOk()) return checked;
    recfile::LockedRecord<SYSDAT1DATA> system;
    const Status read = sysdat1.ReadForUpdate(1, &system);
    // Absent: the record went away since the size check; no number can be given.
    if (!read.IsOk()) return read.IsAbsent() ? Status::Ok() : read;
    system->NodeCount = static_cast<std::int16_t>(system->NodeCount + 1);
    PrepareSysdat1Write(*system);
    const std::int16_t nodeNumber = system->NodeCount;
    if (Status written = system.Commit(); !written.IsOk()) return written;
    // A close that fails may have lost the raised count.
    if (Status closed = sysdat1.Close(); !closed.IsOk()) return closed;

    node.NodeNumber = nodeNumber;
    for (int i = 0; i < 6; ++i) node.Unknown0161[i] = DefaultNodeValues[i];
    node.BaudRate = 2400;
    SetString(node.Unknown0150, DefaultDate);
    node.Flags[0] = 0x20;  // bit 5 alone of bits 0-9

    if (Status opened = Open(share, currentDirectory); !opened.IsOk()) return opened;
    recfile::ClearFlagBits(node.Flags, 11, sizeof node.Flags);
    std::memset(node.Reserved, 0, sizeof node.Reserved);
    const Status written = Write(1, node);
    // A close that fails may have lost the write.
    const Status closed = Close();
    return written.IsOk() ? closed : written;
}

}  // namespace bbsdata
