// The BBS's online and auxiliary files: NETWORK.DAT, FAREA.DAT, WHOSON.DAT
// (under DataDirectory\MWORK), NWORK\DOORS.TMP and the events files (under
// CurrentDirectory). Only the who-is-online record is interpreted: each
// holds a ring of characters that one process puts in and another takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "bbsdata/Fields.h"
#include "recfile/DataFile.h"
#include "recfile/Status.h"

namespace bbsdata {

// Records carried as they are, byte for byte.
struct NETWORKDATA {
    unsigned char Bytes[256];
};
struct FAREADATA {  // one record per file area
    unsigned char Bytes[4096];
};
struct DOORSTMPDATA {
    unsigned char Bytes[42];
};
struct EVENTSDATA {
    unsigned char Bytes[256];
};

// WHOSON.DAT, 4096 bytes. The ring is empty when RingHead equals RingTail
// and holds (RingHead - RingTail) mod 1024 characters otherwise, so at most
// 1023.
struct WHOSONDATA {
    unsigned char Unknown0000[61];
    unsigned char RingBuffer[1024];
    unsigned char Unknown1085[4];
    LeUInt16 RingHead;  // where the next character is put, 0 .. 1023
    LeUInt16 RingTail;  // the next character to be taken, 0 .. 1023
    unsigned char Reserved[3003];
};

constexpr std::int32_t RingSize = 1024;

static_assert(sizeof(NETWORKDATA) == 256);
static_assert(sizeof(FAREADATA) == 4096);
static_assert(sizeof(DOORSTMPDATA) == 42);
static_assert(sizeof(EVENTSDATA) == 256);
static_assert(offsetof(WHOSONDATA, RingBuffer) == 61);
static_assert(offsetof(WHOSONDATA, Unknown1085) == 1085);
static_assert(offsetof(WHOSONDATA, RingHead) == 1089);
static_assert(offsetof(WHOSONDATA, RingTail) == 1091);
static_assert(offsetof(WHOSONDATA, Reserved) == 1093);
static_assert(sizeof(WHOSONDATA) == 4096);

static_assert(std::is_trivially_copyable_v<NETWORKDATA> && alignof(NETWORKDATA) == 1);
static_assert(std::is_trivially_copyable_v<FAREADATA> && alignof(FAREADATA) == 1);
static_assert(std::is_trivially_copyable_v<DOORSTMPDATA> && alignof(DOORSTMPDATA) == 1);
static_assert(std::is_trivially_copyable_v<EVENTSDATA> && alignof(EVENTSDATA) == 1);
static_assert(std::is_trivially_copyable_v<WHOSONDATA> && alignof(WHOSONDATA) == 1);

inline constexpr const char* NetworkName = "MWORK\\NETWORK.DAT";
inline constexpr const char* FareaName = "MWORK\\FAREA.DAT";
inline constexpr const char* WhosonName = "MWORK\\WHOSON.DAT";
inline constexpr const char* DoorsTmpName = "NWORK\\DOORS.TMP";

using recfile::Status;

// MWORK\NETWORK.DAT.
class NETWORK_DAT : public recfile::DATAFILE<NETWORKDATA> {
public:
    // Opens (or, unless missing refuses, creates empty) dataDirectory\MWORK\NETWORK.DAT.
    Status Open(recfile::Share& share, const std::string& dataDirectory,
                recfile::Missing missing = recfile::Missing::Create);
};

// MWORK\FAREA.DAT; its Count is the number of file areas.
class FAREA_DAT : public recfile::DATAFILE<FAREADATA> {
public:
    // Opens (or, unless missing refuses, creates empty) dataDirectory\MWORK\FAREA.DAT.
    Status Open(recfile::Share& share, const std::string& dataDirectory,
                recfile::Missing missing = recfile::Missing::Create);
};

// NWORK\DOORS.TMP.
class DOORS_TMP : public recfile::DATAFILE<DOORSTMPDATA> {
public:
    // Opens (or, unless missing refuses, creates empty) currentDirectory\NWORK\DOORS.TMP.
    Status Open(recfile::Share& share, const std::string& currentDirectory,
                recfile::Missing missing = recfile::Missing::Create);
};

// MWORK\WHOSON.DAT: each record a ring of its own.
//
// Every change of a ring reads its record and writes it back under one lock
// (a LockedRecord), so two nodes never interleave on the same record; a ring
// write zeroes Reserved and nothing else it does not mean to change. When
// there is nothing to change after all (a full ring, a ring emptied by
// another node), the lock is let go and nothing is written. Ring indexes
// outside 0 .. 1023 in a damaged record are taken modulo 1024, so no byte
// outside RingBuffer is ever touched.
class WHOSON_DAT : public recfile::DATAFILE<WHOSONDATA> {
public:
    // Opens (or, unless missing refuses, creates empty) dataDirectory\MWORK\WHOSON.DAT.
    Status Open(recfile::Share& share, const std::string& dataDirectory,
                recfile::Missing missing = recfile::Missing::Create);

    // Whether the ring of record r holds a character (false also when record
    // r does not exist). Reads without keeping the lock.
    Status HasData(std::int16_t r, bool* has);
    // The next character of record r's ring, 0 .. 255, taken out into *c.
    // Absent when the ring is empty (or becomes empty before the lock is
    // taken) or record r does not exist; nothing changed then.
    Status GetChar(std::int16_t r, int* c);
    // Appends c to record r's ring. Absent, nothing changed, when the ring
    // already holds 1023 characters or record r does not exist.
    Status PutChar(std::int16_t r, unsigned char c);
    // Appends the characters of text up to its first NUL, under one lock and
    // with one write, as many as there is room for; *stored their number.
    Status PutString(std::int16_t r, const std::string& text, std::int32_t* stored);

private:
    // Writes the changed ring, which releases its lock.
    static Status WriteRing(recfile::LockedRecord<WHOSONDATA>& ring);
};

// NWORK\<name>, an events file.
class EVENTS_DAT : public recfile::DATAFILE<EVENTSDATA> {
public:
    // Opens (or, unless missing refuses, creates empty) currentDirectory\NWORK\ followed by name.
    Status Open(recfile::Share& share, const std::string& currentDirectory, const std::string& name,
                recfile::Missing missing = recfile::Missing::Create);
};

}  // namespace bbsdata
