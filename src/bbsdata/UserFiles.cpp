#include "bbsdata/UserFiles.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "bbsdata/Globals.h"
#include "recfile/Fatal.h"
#include "recfile/SharedIo.h"
#include "run/RunState.h"

namespace bbsdata {
namespace {

constexpr std::int32_t HashModulus = 65521;
constexpr std::uint16_t NoUser = 0xFFFF;

std::string UnderData(const char* name) { return recfile::JoinPath(run::State.DataDirectory, name); }

// The name as a slot stores it: up to its first NUL, at most NameLength
// characters.
std::string IndexName(const std::string& name) {
    std::string key(name.c_str());
    if (key.size() > NameLength) key.resize(NameLength);
    return key;
}

char FoldLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Letters a-z match A-Z; every other byte (0x80 upward too) only itself.
template <std::size_t N>
bool SameName(const char (&field)[N], const std::string& key) {
    const std::string stored = GetString(field);
    if (stored.size() != key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (FoldLetter(stored[i]) != FoldLetter(key[i])) return false;
    }
    return true;
}

std::int32_t NextSlot(std::int32_t s) { return s == IndexSlotCount ? 1 : s + 1; }

// Whether slot x lies in (after, upTo] going forward around the table.
bool CyclicallyWithin(std::int32_t x, std::int32_t after, std::int32_t upTo) {
    if (after < upTo) return x > after && x <= upTo;
    return x > after || x <= upTo;
}

// One counter raised by delta under a kept lock. False when the record does
// not exist.
bool AddToCounter(std::int32_t record, std::int16_t delta) {
    if (record == 0) return false;
    recfile::KeepLock = 1;
    if (!UsersSpmFile.Read(record)) {
        recfile::KeepLock = 0;
        return false;
    }
    USERSSUPMESSAGES& counter = UsersSpmFile.Record();
    const std::int32_t sum = static_cast<std::int32_t>(counter.MessagesWaiting) + delta;
    counter.MessagesWaiting = sum < 0 ? std::int16_t{0} : static_cast<std::int16_t>(sum);
    recfile::ClearFlagBits(&counter.Flags, 2, 1);
    UsersSpmFile.Write(record);
    recfile::KeepLock = 0;
    return true;
}

}  // namespace

void PrepareUserWrite(USERSDATA& record) {
    recfile::ClearFlagBits(record.Flags, 10, sizeof record.Flags);
    std::memset(record.Reserved, 0, sizeof record.Reserved);
}

std::int32_t NameHash(const std::string& name) {
    std::int32_t h = 0;
    for (const char* p = name.c_str(); *p != '\0'; ++p) {
        const unsigned char b = static_cast<unsigned char>(*p);
        std::int32_t v = b;
        if (b >= 'a' && b <= 'z') {
            v = b - 32;
        } else if (b == 0xFF) {
            v = -1;
        }
        // |h| < 65521 before every step, so h * 256 + v fits in 32 bits;
        // C++'s % truncates toward zero as the BBS's remainder does.
        h = (h * 256 + v) % HashModulus;
    }
    return h;
}

std::int32_t HomeSlot(std::int32_t hash) { return ((hash % HashModulus) + HashModulus) % HashModulus + 1; }

void USERS_DAT::Open() { Data.Open(UnderData("MWORK\\USERS.DAT")); }

void USERS_IDX::Open(int which) {
    if (which == 0) {
        Data.Open(UnderData("MWORK\\USERS.IDX"));
    } else if (which == 1) {
        Data.Open(UnderData("MWORK\\ALIAS.IDX"));
    }
}

void USERS_IDX::ReadSlot(std::int32_t s) {
    if (!Data.Read(s)) std::memset(&Data.Record, 0, sizeof Data.Record);
}

void USERS_IDX::WriteFreeSlot(std::int32_t s) {
    std::memset(&Data.Record, 0, sizeof Data.Record);
    Data.Write(s);
}

std::int32_t USERS_IDX::Find(const std::string& name) {
    const std::string key = IndexName(name);
    std::int32_t s = HomeSlot(NameHash(key));
    for (std::int32_t visited = 0; visited < IndexSlotCount; ++visited) {
        ReadSlot(s);
        if (Data.Record.Name[0] == '\0') return 0;
        if (SameName(Data.Record.Name, key)) return s;
        s = NextSlot(s);
    }
    return 0;  // every slot visited: a full index without the name
}

std::int32_t USERS_IDX::Insert(const std::string& name, std::uint16_t userNumber) {
    if (!Data.IsOpen) return 0;
    const std::string key = IndexName(name);
    std::int32_t s = HomeSlot(NameHash(key));
    for (std::int32_t visited = 0; visited < IndexSlotCount; ++visited) {
        ReadSlot(s);
        if (Data.Record.Name[0] == '\0') {
            // A short file holds the first slots of the table; the free slots
            // past its end are written out up to this one, so the file never
            // has a hole that a reader could take for anything but free.
            for (std::int32_t gap = Data.Count() + 1; gap < s; ++gap) WriteFreeSlot(gap);
            if (Data.Count() < s - 1) return 0;
            SetString(Data.Record.Name, key);
            Data.Record.UserNumber = userNumber;
            Data.Record.Reserved = 0;
            return Data.Write(s) ? s : 0;
        }
        s = NextSlot(s);
    }
    return 0;  // a full index: the name is refused
}

std::int32_t USERS_IDX::Rename(const std::string& oldName, const std::string& newName) {
    const std::int32_t found = Find(oldName);
    if (found == 0) return 0;
    const std::uint16_t userNumber = Data.Record.UserNumber;
    WriteFreeSlot(found);

    // Linear-probing deletion: an entry after the hole stays where it is
    // when its home slot lies between the hole and it; otherwise the hole
    // would cut it off from its home, so it moves back into the hole, which
    // moves on to where the entry stood.
    std::int32_t hole = found;
    std::int32_t s = found;
    for (std::int32_t visited = 1; visited < IndexSlotCount; ++visited) {
        s = NextSlot(s);
        ReadSlot(s);
        if (Data.Record.Name[0] == '\0') break;
        const std::int32_t home = HomeSlot(NameHash(Data.Record.Name));
        if (CyclicallyWithin(home, hole, s)) continue;
        Data.Write(hole);
        WriteFreeSlot(s);
        hole = s;
    }
    return Insert(newName, userNumber);
}

void USERS_SPM::Open() { Data.Open(UnderData("MWORK\\USERS.SPM")); }

void USERS_SPF::Open() { Data.Open(UnderData("MWORK\\USERS.SPF")); }

std::uint16_t FindUserNumber(const std::string& name) {
    if (UsersIdxFile.Find(name) != 0) return UsersIdxFile.Record().UserNumber;
    if (AliasIdxFile.Find(name) != 0) return AliasIdxFile.Record().UserNumber;
    return NoUser;
}

std::int32_t SpmRecordNumber(std::int32_t user, std::int32_t conference) {
    const std::int64_t conferences = run::State.ConferenceCount;
    if (user < 1 || conference < 1 || conference > conferences) return 0;
    const std::int64_t record = conferences * (user - 1) + conference;
    return record > INT32_MAX ? 0 : static_cast<std::int32_t>(record);
}

bool AddMessagesWaiting(const std::string& name, std::int16_t conference, std::int16_t delta) {
    const std::uint16_t user = FindUserNumber(name);
    if (user == NoUser) return false;
    return AddToCounter(SpmRecordNumber(user, conference), delta);
}

std::int32_t AddMessagesWaitingAll(std::int16_t conference, std::int16_t delta) {
    std::int32_t changed = 0;
    const std::int32_t users = UsersFile.Count();
    for (std::int32_t user = 1; user <= users; ++user) {
        if (AddToCounter(SpmRecordNumber(user, conference), delta)) ++changed;
    }
    return changed;
}

}  // namespace bbsdata
