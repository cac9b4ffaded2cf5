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
#include "bbsdata/FileClass.h"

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

// MWORK\NETWORK.DAT.
class NETWORK_DAT {
public:
    recfile::DATAFILE<NETWORKDATA> Data;

    // Opens (or creates empty) DataDirectory\MWORK\NETWORK.DAT.
    void Open();

    NATALIX_FILE_CLASS_OPERATIONS(NETWORKDATA)
};

// MWORK\FAREA.DAT; its Count is the number of file areas.
class FAREA_DAT {
public:
    recfile::DATAFILE<FAREADATA> Data;

    // Opens (or creates empty) DataDirectory\MWORK\FAREA.DAT.
    void Open();

    NATALIX_FILE_CLASS_OPERATIONS(FAREADATA)
};

// NWORK\DOORS.TMP.
class DOORS_TMP {
public:
    recfile::DATAFILE<DOORSTMPDATA> Data;

    // Opens (or creates empty) CurrentDirectory\NWORK\DOORS.TMP.
    void Open();

    NATALIX_FILE_CLASS_OPERATIONS(DOORSTMPDATA)
};

// MWORK\WHOSON.DAT: each record a ring of its own.
//
// Every change of a ring reads its record and writes it back under one kept
// lock (KeepLock), so two nodes never interleave on the same record; a ring
// write zeroes Reserved and nothing else it does not mean to change. When
// there is nothing to change after all (a full ring, a ring emptied by
// another node), nothing in the file changes: with locks in use the record
// goes back exactly as it was read under the lock (the sharing layer
// releases a kept range only through a write of that range), without locks
// nothing is written. Ring indexes outside 0 .. 1023 in a damaged record are
// taken modulo 1024, so no byte outside RingBuffer is ever touched.
class WHOSON_DAT {
public:
    recfile::DATAFILE<WHOSONDATA> Data;

    // Opens (or creates empty) DataDirectory\MWORK\WHOSON.DAT.
    void Open();

    // 1 when the ring of record r holds a character, else 0 (also when record
    // r does not exist). Reads without keeping the lock.
    int HasData(std::int16_t r);
    // The next character of record r's ring, 0 .. 255, taken out; -1 when the
    // ring is empty (or becomes empty before the lock is taken), nothing then
    // changed.
    int GetChar(std::int16_t r);
    // Appends c to record r's ring. False, nothing changed, when the ring
    // already holds 1023 characters or record r does not exist.
    bool PutChar(std::int16_t r, unsigned char c);
    // Appends the characters of text up to its first NUL, under one lock and
    // with one write, as many as there is room for. The number stored.
    std::int32_t PutString(std::int16_t r, const std::string& text);

    NATALIX_FILE_CLASS_OPERATIONS(WHOSONDATA)

private:
    // Writes the changed ring of record r, which releases the kept lock.
    void WriteRing(std::int16_t r);
};

// NWORK\<name>, an events file.
class EVENTS_DAT {
public:
    recfile::DATAFILE<EVENTSDATA> Data;

    // Opens (or creates empty) CurrentDirectory\NWORK\ followed by name.
    void Open(const std::string& name);

    NATALIX_FILE_CLASS_OPERATIONS(EVENTSDATA)
};

}  // namespace bbsdata
