#include "bbsdata/UserFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/DosPath.h"
#include "host/Text.h"
#include "recfile/Flags.h"

namespace bbsdata {
namespace {

constexpr std::int32_t HashModulus = 65521;

// The name as a slot stores it: up to its first NUL, at most NameLength
// characters.
std::string IndexName(const std::string& name) {
    std::string key(name.c_str());
    if (key.size() > NameLength) key.resize(NameLength);
    return key;
}

// Letters a-z match A-Z; every other byte (0x80 upward too) only itself.
template <std::size_t N>
bool SameName(const char (&field)[N], const std::string& key) {
    return host::UpperAscii(GetString(field)) == host::UpperAscii(key);
}

std::int32_t NextSlot(std::int32_t s) { return s == IndexSlotCount ? 1 : s + 1; }

// Whether slot x lies in (after, upTo] going forward around the table.
bool CyclicallyWithin(std::int32_t x, std::int32_t after, std::int32_t upTo) {
    if (after < upTo) return x > after && x <= upTo;
    return x > after || x <= upTo;
}

// One counter raised by delta under the lock of its record. Absent when the
// record does not exist.
Status AddToCounter(USERS_SPM& spm, std::int32_t record, std::int16_t delta) {
    if (record == 0) return Status::Absent();
    recfile::LockedRecord<USERSSUPMESSAGES> counter;
    if (Status read = spm.ReadForUpdate(record, &counter); !read.IsOk()) return read;
    const std::int32_t sum = static_cast<std::int32_t>(counter->MessagesWaiting) + delta;
    counter->MessagesWaiting = sum < 0 ? std::int16_t{0} : static_cast<std::int16_t>(sum);
    recfile::ClearFlagBits(&counter->Flags, 2, 1);
    return counter.Commit();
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

Status USERS_DAT::Open(recfile::Share& share, const std::string& dataDirectory, recfile::Missing missing) {
    return DATAFILE::Open(share, host::JoinPath(dataDirectory, UsersDatName), missing);
}

Status USERS_IDX::Open(recfile::Share& share, const std::string& dataDirectory, IndexKind which,
                       recfile::Missing missing) {
    return DATAFILE::Open(share, host::JoinPath(dataDirectory, which == IndexKind::Users ? UsersIdxName : AliasIdxName),
                          missing);
}

Status USERS_IDX::ReadSlot(std::int32_t s, USERSINDEX* entry) {
    const Status read = Read(s, entry);
    if (read.IsAbsent()) std::memset(entry, 0, sizeof *entry);
    return read.IsFailed() ? read : Status::Ok();
}

Status USERS_IDX::WriteFreeSlot(std::int32_t s) {
    USERSINDEX free;
    std::memset(&free, 0, sizeof free);
    return Write(s, free);
}

Status USERS_IDX::Find(const std::string& name, std::int32_t* slot, USERSINDEX* entry) {
    *slot = 0;
    const std::string key = IndexName(name);
    std::int32_t s = HomeSlot(NameHash(key));
    // The probe reads slots ahead, up to the table's last slot, under one
    // lock; where a node holds one of them, slot by slot as before.
    recfile::ReadAhead<USERSINDEX> ahead(*this, ProbeReadAhead, IndexSlotCount);
    for (std::int32_t visited = 0; visited < IndexSlotCount; ++visited) {
        const Status read = ahead.Get(s, entry);
        if (read.IsFailed()) return read;
        // Past the end of a short index: free.
        if (read.IsAbsent()) std::memset(entry, 0, sizeof *entry);
        if (entry->Name[0] == '\0') return Status::Absent();
        if (SameName(entry->Name, key)) {
            *slot = s;
            return Status::Ok();
        }
        s = NextSlot(s);
    }
    return Status::Absent();  // every slot visited: a full index without the name
}

Status USERS_IDX::Insert(const std::string& name, std::uint16_t userNumber, std::int32_t* slot) {
    *slot = 0;
    if (!IsOpen()) return Status::Absent();
    const std::string key = IndexName(name);
    std::int32_t s = HomeSlot(NameHash(key));
    USERSINDEX entry;
    for (std::int32_t visited = 0; visited < IndexSlotCount; ++visited) {
        if (Status read = ReadSlot(s, &entry); !read.IsOk()) return read;
        if (entry.Name[0] == '\0') {
            // A short file holds the first slots of the table; the free slots
            // past its end are written out up to this one, so the file never
            // has a hole that a reader could take for anything but free.
            std::int32_t count = 0;
            if (Status counted = Count(&count); !counted.IsOk()) return counted;
            for (std::int32_t gap = count + 1; gap < s; ++gap) {
                if (Status written = WriteFreeSlot(gap); !written.IsOk()) return written;
            }
            SetString(entry.Name, key);
            entry.UserNumber = userNumber;
            entry.Reserved = 0;
            if (Status written = Write(s, entry); !written.IsOk()) return written;
            *slot = s;
            return Status::Ok();
        }
        s = NextSlot(s);
    }
    return Status::Absent();  // a full index: the name is refused
}

Status USERS_IDX::Rename(const std::string& oldName, const std::string& newName, std::int32_t* slot) {
    *slot = 0;
    std::int32_t found = 0;
    USERSINDEX entry;
    if (Status looked = Find(oldName, &found, &entry); !looked.IsOk()) return looked;
    const std::uint16_t userNumber = entry.UserNumber;
    if (Status freed = WriteFreeSlot(found); !freed.IsOk()) return freed;

    // Linear-probing deletion: an entry after the hole stays where it is
    // when its home slot lies between the hole and it; otherwise the hole
    // would cut it off from its home, so it moves back into the hole, which
    // moves on to where the entry stood.
    std::int32_t hole = found;
    std::int32_t s = found;
    for (std::int32_t visited = 1; visited < IndexSlotCount; ++visited) {
        s = NextSlot(s);
        if (Status read = ReadSlot(s, &entry); !read.IsOk()) return read;
        if (entry.Name[0] == '\0') break;
        const std::int32_t home = HomeSlot(NameHash(entry.Name));
        if (CyclicallyWithin(home, hole, s)) continue;
        if (Status moved = Write(hole, entry); !moved.IsOk()) return moved;
        if (Status freed = WriteFreeSlot(s); !freed.IsOk()) return freed;
        hole = s;
    }
    return Insert(newName, userNumber, slot);
}

Status USERS_SPM::Open(recfile::Share& share, const std::string& dataDirectory, recfile::Missing missing) {
    return DATAFILE::Open(share, host::JoinPath(dataDirectory, UsersSpmName), missing);
}

Status USERS_SPF::Open(recfile::Share& share, const std::string& dataDirectory, recfile::Missing missing) {
    return DATAFILE::Open(share, host::JoinPath(dataDirectory, UsersSpfName), missing);
}

Status UserBase::Open(recfile::Share& share, const std::string& dataDirectory, recfile::Missing missing) {
    if (Status s = Users.Open(share, dataDirectory, missing); !s.IsOk()) return s;
    if (Status s = Spm.Open(share, dataDirectory, missing); !s.IsOk()) return s;
    // Nothing here reads USERS.SPF: a BBS without one is no wrong data path.
    if (Status s = Spf.Open(share, dataDirectory, missing);
        !s.IsOk() && !(missing == recfile::Missing::Refuse && s.Error() == ENOENT))
        return s;
    if (Status s = UsersIdx.Open(share, dataDirectory, IndexKind::Users, missing); !s.IsOk()) return s;
    return AliasIdx.Open(share, dataDirectory, IndexKind::Aliases, missing);
}

Status UserBase::Close() {
    // Every file is closed; the first close that failed is told.
    Status closed = Status::Ok();
    for (Status each : {Users.Close(), Spm.Close(), Spf.Close(), UsersIdx.Close(), AliasIdx.Close()}) {
        if (closed.IsOk()) closed = each;
    }
    return closed;
}

Status FindUserNumber(UserBase& base, const std::string& name, std::uint16_t* user) {
    std::int32_t slot = 0;
    USERSINDEX entry;
    for (USERS_IDX* index : {&base.UsersIdx, &base.AliasIdx}) {
        const Status found = index->Find(name, &slot, &entry);
        if (found.IsOk()) {
            *user = entry.UserNumber;
            return found;
        }
        if (found.IsFailed()) return found;
    }
    return Status::Absent();
}

std::int32_t SpmRecordNumber(std::int32_t user, std::int32_t conference, std::int32_t conferenceCount) {
    const std::int64_t conferences = conferenceCount;
    if (user < 1 || conference < 1 || conference > conferences) return 0;
    const std::int64_t record = conferences * (user - 1) + conference;
    return record > INT32_MAX ? 0 : static_cast<std::int32_t>(record);
}

Status AddMessagesWaiting(UserBase& base, std::int32_t conferenceCount, const std::string& name,
                          std::int16_t conference, std::int16_t delta) {
    std::uint16_t user = 0;
    if (Status found = FindUserNumber(base, name, &user); !found.IsOk()) return found;
    return AddToCounter(base.Spm, SpmRecordNumber(user, conference, conferenceCount), delta);
}

Status AddMessagesWaitingAll(UserBase& base, std::int32_t conferenceCount, std::int16_t conference,
                             std::int16_t delta, std::int32_t* changed) {
    *changed = 0;
    std::int32_t users = 0;
    if (Status counted = base.Users.Count(&users); !counted.IsOk()) return counted;
    for (std::int32_t user = 1; user <= users; ++user) {
        const Status added = AddToCounter(base.Spm, SpmRecordNumber(user, conference, conferenceCount), delta);
        if (added.IsFailed()) return added;
        if (added.IsOk()) ++*changed;
    }
    return Status::Ok();
}

}  // namespace bbsdata
