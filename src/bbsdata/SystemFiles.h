// The BBS's system files: SYSDAT2.DAT (the data directory), SYSDAT1.DAT (the
// system record) and NODE.DAT (one node's modem settings). Each holds its one
// record as record 1.
//
// Bytes this program does not interpret are named UnknownNNNN after their
// offset and go back to the file exactly as read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "bbsdata/Fields.h"
#include "recfile/DataFile.h"
#include "recfile/Status.h"

namespace bbsdata {

// SYSDAT2.DAT, 256 bytes.
struct SYSDAT2DATA {
    char DataPath[81];  // the data directory; may or may not end in a backslash
    unsigned char Reserved[175];
};

// One archiver's command lines.
struct ARCHIVERCOMMANDS {
    char AddCommand[81];
    char ExtractCommand[81];
};

constexpr int ArchiverCount = 7;

// SYSDAT1.DAT, 4096 bytes.
struct SYSDAT1DATA {
    unsigned char Unknown0000[81];
    char BbsName[41];
    char SysopName[61];
    char ArchiveExtension[4];
    unsigned char Unknown0187[16];
    char VirusScanCommand[81];  // %F marks the file name
    ARCHIVERCOMMANDS ArchiverCommands[ArchiverCount];
    char Unknown1418[9];  // a date, MM/DD/YY
    LeInt16 NodeCount;    // the highest node number given out
    LeInt16 Unknown1429;
    LeUInt16 TotalMessages;
    LeInt16 Unknown1433[12];  // the 16-bit values at 1433 .. 1455
    LeInt32 Unknown1457;
    unsigned char Flags[10];  // bits 0-18 carried through, 19-79 cleared on write
    unsigned char Reserved[2625];
};

// NODE.DAT, 4096 bytes. The modem strings hold "^M" for a carriage return.
struct NODEDATA {
    char ModemInitString[81];
    char ErrorCorrectionString[5];
    char ModemResetString[16];
    char ModemAnswerString[16];
    char ModemHangUpString[16];
    char ModemOffHookString[16];
    char Unknown0150[9];       // a date, MM/DD/YY
    LeInt16 NodeNumber;
    LeInt16 Unknown0161[6];    // the 16-bit values at 161 .. 171
    unsigned char Unknown0173[2];
    LeUInt32 BaudRate;
    unsigned char Flags[10];   // bits 11-79 cleared when the default is written
    unsigned char Reserved[3907];
};

static_assert(offsetof(SYSDAT2DATA, Reserved) == 81);
static_assert(sizeof(SYSDAT2DATA) == 256);

static_assert(offsetof(ARCHIVERCOMMANDS, ExtractCommand) == 81 && sizeof(ARCHIVERCOMMANDS) == 162);
static_assert(offsetof(SYSDAT1DATA, BbsName) == 81);
static_assert(offsetof(SYSDAT1DATA, SysopName) == 122);
static_assert(offsetof(SYSDAT1DATA, ArchiveExtension) == 183);
static_assert(offsetof(SYSDAT1DATA, Unknown0187) == 187);
static_assert(offsetof(SYSDAT1DATA, VirusScanCommand) == 203);
static_assert(offsetof(SYSDAT1DATA, ArchiverCommands) == 284);
static_assert(offsetof(SYSDAT1DATA, Unknown1418) == 1418);
static_assert(offsetof(SYSDAT1DATA, NodeCount) == 1427);
static_assert(offsetof(SYSDAT1DATA, Unknown1429) == 1429);
static_assert(offsetof(SYSDAT1DATA, TotalMessages) == 1431);
static_assert(offsetof(SYSDAT1DATA, Unknown1433) == 1433);
static_assert(offsetof(SYSDAT1DATA, Unknown1457) == 1457);
static_assert(offsetof(SYSDAT1DATA, Flags) == 1461);
static_assert(offsetof(SYSDAT1DATA, Reserved) == 1471);
static_assert(sizeof(SYSDAT1DATA) == 4096);

static_assert(offsetof(NODEDATA, ErrorCorrectionString) == 81);
static_assert(offsetof(NODEDATA, ModemResetString) == 86);
static_assert(offsetof(NODEDATA, ModemAnswerString) == 102);
static_assert(offsetof(NODEDATA, ModemHangUpString) == 118);
static_assert(offsetof(NODEDATA, ModemOffHookString) == 134);
static_assert(offsetof(NODEDATA, Unknown0150) == 150);
static_assert(offsetof(NODEDATA, NodeNumber) == 159);
static_assert(offsetof(NODEDATA, Unknown0161) == 161);
static_assert(offsetof(NODEDATA, Unknown0173) == 173);
static_assert(offsetof(NODEDATA, BaudRate) == 175);
static_assert(offsetof(NODEDATA, Flags) == 179);
static_assert(offsetof(NODEDATA, Reserved) == 189);
static_assert(sizeof(NODEDATA) == 4096);

static_assert(std::is_trivially_copyable_v<SYSDAT2DATA> && alignof(SYSDAT2DATA) == 1);
static_assert(std::is_trivially_copyable_v<SYSDAT1DATA> && alignof(SYSDAT1DATA) == 1);
static_assert(std::is_trivially_copyable_v<NODEDATA> && alignof(NODEDATA) == 1);

inline constexpr const char* Sysdat2Name = "SYSDAT2.DAT";
inline constexpr const char* Sysdat1Name = "SYSDAT1.DAT";
inline constexpr const char* NodeName = "NODE.DAT";

using recfile::Status;

// SYSDAT2.DAT in the BBS's current (main) directory.
class SYSDAT2_DAT : public recfile::DATAFILE<SYSDAT2DATA> {
public:
    // Opens (or, unless missing refuses, creates empty) currentDirectory\SYSDAT2.DAT.
    Status Open(recfile::Share& share, const std::string& currentDirectory,
                recfile::Missing missing = recfile::Missing::Create);
    // When the file does not exist: creates it holding the default record,
    // DataPath = currentDirectory with one trailing backslash (none added
    // when it already ends in one, as a root like C:\ does, or in the slash
    // of a host path). A directory that does not fit the 80 characters of
    // DataPath is not cut into a path that names another directory: nothing
    // is created then. An existing file is left alone. Closed afterwards.
    Status CreateDefault(recfile::Share& share, const std::string& currentDirectory);
};

// SYSDAT1.DAT in the data directory.
class SYSDAT1_DAT : public recfile::DATAFILE<SYSDAT1DATA> {
public:
    // Opens (or, unless missing refuses, creates empty) dataDirectory\SYSDAT1.DAT.
    Status Open(recfile::Share& share, const std::string& dataDirectory,
                recfile::Missing missing = recfile::Missing::Create);
    // When the file does not exist: creates it holding the default system
    // record. An existing file is left alone. Closed afterwards.
    Status CreateDefault(recfile::Share& share, const std::string& dataDirectory);
};

// The write rule of every SYSDAT1 record this program writes: Flags bits
// 19-79 cleared and Reserved zeroed.
void PrepareSysdat1Write(SYSDAT1DATA& record);

// NODE.DAT in the BBS's current directory.
class NODE_DAT : public recfile::DATAFILE<NODEDATA> {
public:
    // Opens (or, unless missing refuses, creates empty) currentDirectory\NODE.DAT.
    Status Open(recfile::Share& share, const std::string& currentDirectory,
                recfile::Missing missing = recfile::Missing::Create);
    // When the file does not exist: gives out a node number by raising
    // SYSDAT1's NodeCount in dataDirectory (read and written under one lock,
    // so two programs never take the same number) and creates the file
    // holding the default node record with that number. An existing file is
    // left alone. A SYSDAT1.DAT without its record is Failed ("Possibly
    // Corrupted Data File: %s"). Closed afterwards.
    Status CreateDefault(recfile::Share& share, const std::string& currentDirectory, const std::string& dataDirectory);
};

}  // namespace bbsdata
