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
#include "recfile/DataFile.h"
#include "recfile/Status.h"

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

// Slots a probe reads ahead under one lock.
constexpr std::int32_t ProbeReadAhead = 16;

// The longest name an index slot or a header's From and To holds.
constexpr std::size_t NameLength = 60;

// The write rule of every user record this program writes: Flags bits 10-79
// cleared and Reserved zeroed.
void PrepareUserWrite(USERSDATA& record);

// File names under the data directory.
inline constexpr const char* UsersDatName = "MWORK\\USERS.DAT";
inline constexpr const char* UsersIdxName = "MWORK\\USERS.IDX";
inline constexpr const char* AliasIdxName = "MWORK\\ALIAS.IDX";
inline constexpr const char* UsersSpmName = "MWORK\\USERS.SPM";
inline constexpr const char* UsersSpfName = "MWORK\\USERS.SPF";

using recfile::Status;

// MWORK\USERS.DAT.
class USERS_DAT : public recfile::DATAFILE<USERSDATA> {
public:
    // Opens (or, unless missing refuses, creates empty) dataDirectory\MWORK\USERS.DAT.
    Status Open(recfile::Share& share, const std::string& dataDirectory,
                recfile::Missing missing = recfile::Missing::Create);
};

// Which of the two name indexes.
enum class IndexKind { Users, Aliases };

// A name index: a hash table of IndexSlotCount slots with linear probing;
// slot s is record s, the home slot of a name comes from NameHash, and slot
// 65521 is followed by slot 1.
//
// Names are taken up to their first NUL and cut to NameLength characters, as
// a slot stores them. A probe visits each slot at most once and never leaves
// 1 .. 65521. A slot past the end of a short index file reads as free.
class USERS_IDX : public recfile::DATAFILE<USERSINDEX> {
public:
    // Users: dataDirectory\MWORK\USERS.IDX; Aliases: dataDirectory\MWORK\ALIAS.IDX.
    Status Open(recfile::Share& share, const std::string& dataDirectory, IndexKind which,
                recfile::Missing missing = recfile::Missing::Create);

    // The slot (1 .. 65521) holding name into *slot and its entry into
    // *entry, letters a-z matched as A-Z and other bytes exactly. Absent when
    // the name is not reached before a free slot (or in a full index at all).
    Status Find(const std::string& name, std::int32_t* slot, USERSINDEX* entry);

    // Writes name and userNumber into the first free slot of the name's probe
    // sequence (bytes after the name's NUL keep what the slot held; Reserved
    // 0); *slot that slot. A name already present gets a second entry
    // further on. A full index refuses it: Absent, nothing written. A free
    // slot past the end of a short file is reached by filling the gap with
    // free slots first.
    Status Insert(const std::string& name, std::uint16_t userNumber, std::int32_t* slot);

    // Moves oldName's entry to newName, keeping its user number: the old slot
    // is freed, the entries after it that would no longer be reached are
    // moved back (each vacated slot written as 65 zero bytes), and the new
    // name is inserted; *slot the new entry's slot. Absent (nothing written)
    // when oldName is not in the index.
    Status Rename(const std::string& oldName, const std::string& newName, std::int32_t* slot);

private:
    // Slot s into *entry; a slot past the end of the file is a free slot.
    Status ReadSlot(std::int32_t s, USERSINDEX* entry);
    Status WriteFreeSlot(std::int32_t s);
};

// MWORK\USERS.SPM.
class USERS_SPM : public recfile::DATAFILE<USERSSUPMESSAGES> {
public:
    // Opens (or, unless missing refuses, creates empty) dataDirectory\MWORK\USERS.SPM.
    Status Open(recfile::Share& share, const std::string& dataDirectory,
                recfile::Missing missing = recfile::Missing::Create);
};

// MWORK\USERS.SPF.
class USERS_SPF : public recfile::DATAFILE<USERSSUPFILES> {
public:
    // Opens (or, unless missing refuses, creates empty) dataDirectory\MWORK\USERS.SPF.
    Status Open(recfile::Share& share, const std::string& dataDirectory,
                recfile::Missing missing = recfile::Missing::Create);
};

// The user base of one BBS: the user records, their counters and the two
// name indexes, open together.
struct UserBase {
    USERS_DAT Users;
    USERS_SPM Spm;
    USERS_SPF Spf;
    USERS_IDX UsersIdx;
    USERS_IDX AliasIdx;

    // Opens, in this order, USERS.DAT, USERS.SPM, USERS.SPF, USERS.IDX and
    // ALIAS.IDX under dataDirectory (each created empty when missing). The
    // first failure is returned; the files opened before it stay open.
    Status Open(recfile::Share& share, const std::string& dataDirectory,
                recfile::Missing missing = recfile::Missing::Create);
    // Closes every file; the first close that failed (Failed, "Unable to
    // close: %s") is told.
    Status Close();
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

// The user number of name from the user index, else from the alias index,
// into *user. Absent when the name is in neither.
Status FindUserNumber(UserBase& base, const std::string& name, std::uint16_t* user);

// The USERS.SPM record of user (from 1) in conference (1 .. conferenceCount):
// conferenceCount * (user - 1) + conference. 0 when there is no such record:
// a user number below 1, a conference outside 1 .. conferenceCount (it would
// name another user's counter), or a number past 32 bits.
std::int32_t SpmRecordNumber(std::int32_t user, std::int32_t conference, std::int32_t conferenceCount);

// Adds delta to the MessagesWaiting of name's user in conference, read and
// written under one lock: a sum below 0 stores 0, one above 32767 is taken to
// 16 bits. Flags bits 2-7 are cleared on the write. Absent (nothing changed)
// when the name is in no index or the counter record does not exist.
Status AddMessagesWaiting(UserBase& base, std::int32_t conferenceCount, const std::string& name,
                          std::int16_t conference, std::int16_t delta);

// The same for every user number of USERS.DAT, without the indexes; users
// without a counter record are skipped. *changed the number of counters
// changed.
Status AddMessagesWaitingAll(UserBase& base, std::int32_t conferenceCount, std::int16_t conference,
                             std::int16_t delta, std::int32_t* changed);

}  // namespace bbsdata
