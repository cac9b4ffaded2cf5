#include "bbsdata/SystemFiles.h"

#include <cstring>
#include <string>

#include "bbsdata/Globals.h"
#include "recfile/Fatal.h"
#include "recfile/SharedIo.h"
#include "run/RunState.h"

namespace bbsdata {
namespace {

const char* const Sysdat2Name = "SYSDAT2.DAT";
const char* const Sysdat1Name = "SYSDAT1.DAT";
const char* const NodeName = "NODE.DAT";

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

void SYSDAT2_DAT::Open() { Data.Open(recfile::JoinPath(run::State.CurrentDirectory, Sysdat2Name)); }

void SYSDAT2_DAT::CreateDefault() {
    const std::string& directory = run::State.CurrentDirectory;
    if (recfile::FileExists(recfile::JoinPath(directory, Sysdat2Name))) return;
    // A root such as C:\ already ends in its backslash, and a host path may
    // end in its slash; another separator would make C:\\ of it.
    std::string dataPath = directory;
    if (dataPath.empty() || (dataPath.back() != '\\' && dataPath.back() != '/')) dataPath += '\\';
    // The trailing backslash may go when the field is full (JoinPath adds it
    // back); anything more cut would name another directory.
    if (dataPath.size() > sizeof(SYSDAT2DATA::DataPath) - 1) dataPath.pop_back();
    if (dataPath.size() > sizeof(SYSDAT2DATA::DataPath) - 1) return;

    SYSDAT2DATA& record = Data.Record;
    std::memset(&record, 0, sizeof record);
    SetString(record.DataPath, dataPath);
    Open();
    std::memset(record.Reserved, 0, sizeof record.Reserved);
    Write(1);
    Close();
}

void SYSDAT1_DAT::Open() { Data.Open(recfile::JoinPath(run::State.DataDirectory, Sysdat1Name)); }

void SYSDAT1_DAT::CreateDefault() {
    if (recfile::FileExists(recfile::JoinPath(run::State.DataDirectory, Sysdat1Name))) return;

    SYSDAT1DATA& record = Data.Record;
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

    Open();
    PrepareSysdat1Write(record);
    Write(1);
    Close();
}

void NODE_DAT::Open() { Data.Open(recfile::JoinPath(run::State.CurrentDirectory, NodeName)); }

void NODE_DAT::CreateDefault() {
    if (recfile::FileExists(recfile::JoinPath(run::State.CurrentDirectory, NodeName))) return;

    NODEDATA& node = Data.Record;
    std::memset(&node, 0, sizeof node);
    SetString(node.ModemInitString, "ATS0=0Q0E0M0V1H0S2=43X1^M");
    SetString(node.ErrorCorrectionString, "ARQ");
    SetString(node.ModemResetString, "ATZ^M");
    SetString(node.ModemAnswerString, "ATA^M");
    SetString(node.ModemHangUpString, "ATH0^M");
    SetString(node.ModemOffHookString, "ATH1^M");

    // The node number is given out under one kept lock from the read to the
    // write, so a node program doing the same at the same moment cannot take
    // the same number. The file stays open in between: closing it would drop
    // the lock.
    Sysdat1File.Open();
    Sysdat1File.CheckSize(1);
    recfile::KeepLock = 1;
    if (!Sysdat1File.Read(1)) {
        // The record went away since the size check; no number can be given.
        recfile::KeepLock = 0;
        Sysdat1File.Close();
        return;
    }
    SYSDAT1DATA& system = Sysdat1File.Record();
    system.NodeCount = static_cast<std::int16_t>(system.NodeCount + 1);
    PrepareSysdat1Write(system);
    Sysdat1File.Write(1);
    recfile::KeepLock = 0;
    Sysdat1File.Close();

    node.NodeNumber = system.NodeCount;
    for (int i = 0; i < 6; ++i) node.Unknown0161[i] = DefaultNodeValues[i];
    node.BaudRate = 2400;
    SetString(node.Unknown0150, DefaultDate);
    node.Flags[0] = 0x20;  // bit 5 alone of bits 0-9

    Open();
    recfile::ClearFlagBits(node.Flags, 11, sizeof node.Flags);
    std::memset(node.Reserved, 0, sizeof node.Reserved);
    Write(1);
    Close();
}

}  // namespace bbsdata
