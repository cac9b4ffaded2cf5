// The BBS's user files under DataDirectory\MWORK: the user records
// (USERS.DAT), the two name indexes (USERS.IDX, ALIAS.IDX), the per-user,
// per-conference message counters (USERS.SPM) and USERS.SPF; the name hash
// that the indexes and the message headers share.
//
// Bytes this program does not interpret are named UnknownNNNN after their
// offset and go back to the file exactly as read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "bbsdata/Fields.h"
#include "bbsdata/FileClass.h"

namespace bbsdata {

// USERS.DAT, 1024 bytes; the record number is the user number.
struct USERSDATA {
    char Name[220];  // at most 60 characters are used (index and headers)
    char City[31];
    char State[104];
    char Birthday[9];  // MM/DD/YY
    unsigned char Unknown0364[18];
    char ExpirationDate[9];  // MM/DD/YY
    unsigned char Unknown0391[17];
    LeInt16 SecurityLevel;
    unsigned char Unknown0410[38];
    LeUInt32 MessagesPosted;
    unsigned char Unknown0452[6];
    unsigned char Flags[10];  // bits 0-9 carried through, 10-79 cleared on write
    unsigned char Reserved[556];
};

// One slot of a name index, 65 bytes. A first Name byte of 0 is a free slot.
struct USERSINDEX {
    char Name[61];
    LeUInt16 UserNumber;
    LeUInt16 Reserved;
};

// USERS.SPM, 13 bytes: one record per user and conference.
struct USERSSUPMESSAGES {
    unsigned char Unknown00[8];
    LeInt16 MessagesWaiting;
    unsigned char Unknown10[2];
    unsigned char Flags;  // bits 0-1 carried through, 2-7 cleared on write
};

// USERS.SPF: one-byte records, not interpreted.
struct USERSSUPFILES {
    unsigned char Bytes[1];
};

static_assert(offsetof(USERSDATA, City) == 220);
static_assert(offsetof(USERSDATA, State) == 251);
static_assert(offsetof(USERSDATA, Birthday) == 355);
static_assert(offsetof(USERSDATA, Unknown0364) == 364);
static_assert(offsetof(USERSDATA, ExpirationDate) == 382);
static_assert(offsetof(USERSDATA, Unknown0391) == 391);
static_assert(offsetof(USERSDATA, SecurityLevel) == 408);
static_assert(offsetof(USERSDATA, Unknown0410) == 410);
static_assert(offsetof(USERSDATA, MessagesPosted) == 448);
static_assert(offsetof(USERSDATA, Unknown0452) == 452);
static_assert(offsetof(USERSDATA, Flags) == 458);
static_assert(offsetof(USERSDATA, Reserved) == 468);
static_assert(sizeof(USERSDATA) == 1024);

static_assert(offsetof(USERSINDEX, UserNumber) == 61);
static_assert(offsetof(USERSINDEX, Reserved) == 63);
static_assert(sizeof(USERSINDEX) == 65);

static_assert(offsetof(USERSSUPMESSAGES, MessagesWaiting) == 8);
static_assert(offsetof(USERSSUPMESSAGES, Unknown10) == 10);
static_assert(offsetof(USERSSUPMESSAGES, Flags) == 12);
static_assert(sizeof(USERSSUPMESSAGES) == 13);

static_assert(sizeof(USERSSUPFILES) == 1);

static_assert(std::is_trivially_copyable_v<USERSDATA> && alignof(USERSDATA) == 1);
static_assert(std::is_trivially_copyable_v<USERSINDEX> && alignof(USERSINDEX) == 1);
static_assert(std::is_trivially_copyable_v<USERSSUPMESSAGES> && alignof(USERSSUPMESSAGES) == 1);
static_assert(std::is_trivially_copyable_v<USERSSUPFILES> && alignof(USERSSUPFILES) == 1);

// Slots of a name index; 65521 is the largest prime below 65536.
constexpr std::int32_t IndexSlotCount = 65521;

// The longest name an index slot or a header's From and To holds.
constexpr std::size_t NameLength = 60;

// The write rule of every user record this program writes: Flags bits 10-79
// cleared and Reserved zeroed.
void PrepareUserWrite(USERSDATA& record);

// MWORK\USERS.DAT.
class USERS_DAT {
public:
    recfile::DATAFILE<USERSDATA> Data;

    // Opens (or creates empty) DataDirectory\MWORK\USERS.DAT.
    void Open();

    NATALIX_FILE_CLASS_OPERATIONS(USERSDATA)
};

// A name index: a hash table of IndexSlotCount slots with linear probing;
// slot s is record s, the home slot of a name comes from NameHash, and slot
// 65521 is followed by slot 1.
//
// Names are taken up to their first NUL and cut to NameLength characters, as
// a slot stores them. A probe visits each slot at most once and never leaves
// 1 .. 65521. A slot past the end of a short index file reads as free.
class USERS_IDX {
public:
    recfile::DATAFILE<USERSINDEX> Data;

    // which 0: MWORK\USERS.IDX; which 1: MWORK\ALIAS.IDX (under
    // DataDirectory); any other value does nothing.
    void Open(int which);

    // The slot (1 .. 65521) holding name, letters a-z matched as A-Z and other
    // bytes exactly; 0 when the name is not reached before a free slot (or in
    // a full index at all). The record buffer then holds the entry found, or
    // the free slot that ended the search.
    std::int32_t Find(const std::string& name);

    // Writes name and userNumber into the first free slot of the name's probe
    // sequence (bytes after the name's NUL keep what the slot held; Reserved
    // 0) and returns that slot. A name already present gets a second entry
    // further on. A full index refuses it: 0, nothing written. A free slot
    // past the end of a short file is reached by filling the gap with free
    // slots first.
    std::int32_t Insert(const std::string& name, std::uint16_t userNumber);

    // Moves oldName's entry to newName, keeping its user number: the old slot
    // is freed, the entries after it that would no longer be reached are
    // moved back (each vacated slot written as 65 zero bytes), and the new
    // name is inserted. The slot of the new entry, or 0 (nothing written) when
    // oldName is not in the index.
    std::int32_t Rename(const std::string& oldName, const std::string& newName);

    NATALIX_FILE_CLASS_OPERATIONS(USERSINDEX)

private:
    // Reads slot s; a slot past the end of the file is a free slot.
    void ReadSlot(std::int32_t s);
    void WriteFreeSlot(std::int32_t s);
};

// MWORK\USERS.SPM.
class USERS_SPM {
public:
    recfile::DATAFILE<USERSSUPMESSAGES> Data;

    // Opens (or creates empty) DataDirectory\MWORK\USERS.SPM.
    void Open();

    NATALIX_FILE_CLASS_OPERATIONS(USERSSUPMESSAGES)
};

// MWORK\USERS.SPF.
class USERS_SPF {
public:
    recfile::DATAFILE<USERSSUPFILES> Data;

    // Opens (or creates empty) DataDirectory\MWORK\USERS.SPF.
    void Open();

    NATALIX_FILE_CLASS_OPERATIONS(USERSSUPFILES)
};

// The BBS's name hash, over the bytes of name up to its first NUL: letters a-z
// count as A-Z, 0xFF as -1, every other byte as its value; h = (h * 256 + v)
// rem 65521 with the remainder taking the dividend's sign. 0 .. 65520, or at
// most 0 once a 0xFF comes while h is 0. Message headers store this value.
std::int32_t NameHash(const std::string& name);

// The hash of a string field, read within the field.
template <std::size_t N>
std::int32_t NameHash(const char (&field)[N]) {
    return NameHash(GetString(field));
}

// The slot where a name with this hash is first looked for: hash + 1, and a
// negative hash folded into 1 .. 65521 as well.
std::int32_t HomeSlot(std::int32_t hash);

// The user number of name from UsersIdxFile, else from AliasIdxFile; 0xFFFF
// when the name is in neither. Each index searched keeps the slot it last
// read in its record buffer.
std::uint16_t FindUserNumber(const std::string& name);

// The same for a string field, read within the field.
template <std::size_t N>
std::uint16_t FindUserNumber(const char (&field)[N]) {
    return FindUserNumber(GetString(field));
}

// The USERS.SPM record of user (from 1) in conference (1 .. ConferenceCount):
// ConferenceCount * (user - 1) + conference. 0 when there is no such record:
// a user number below 1, a conference outside 1 .. ConferenceCount (it would
// name another user's counter), or a number past 32 bits.
std::int32_t SpmRecordNumber(std::int32_t user, std::int32_t conference);

// Adds delta to the MessagesWaiting of name's user in conference, read and
// written under one kept lock: a sum below 0 stores 0, one above 32767 is
// taken to 16 bits. Flags bits 2-7 are cleared on the write. Nothing happens
// (false) when the name is in no index or the counter record does not exist.
bool AddMessagesWaiting(const std::string& name, std::int16_t conference, std::int16_t delta);

// The same for every user number of USERS.DAT, without the indexes; users
// without a counter record are skipped. The number of counters changed.
std::int32_t AddMessagesWaitingAll(std::int16_t conference, std::int16_t delta);

}  // namespace bbsdata
