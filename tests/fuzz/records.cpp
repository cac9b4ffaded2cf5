// The BBS's user records, name index slots and message headers, with
// arbitrary bytes as the files of a tiny data directory, read back through
// the file classes the run uses.
//
// Input: a five-byte head (USERS.DAT's length and USERS.IDX's, 16 bits each,
// least significant byte first; a flag byte: bit 0 the index's bytes also as
// ALIAS.IDX, bit 1 byte-range locks on), then USERS.DAT's bytes, USERS.IDX's,
// and M0001.HDR's (the rest). Lengths past the input's end take what is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "FuzzSupport.h"
#include "bbsdata/Fields.h"
#include "bbsdata/MessageFiles.h"
#include "bbsdata/UserFiles.h"
#include "host/Text.h"
#include "recfile/SharedIo.h"

namespace {

using bbsdata::MHDRDATA;
using bbsdata::USERSDATA;
using bbsdata::USERSINDEX;

// Each file is read whole many times per input (a probe may walk the whole
// index, a search the whole header file); beyond a few dozen records an
// input only costs time.
constexpr std::int32_t MaxUsers = 16;
constexpr std::size_t MaxSlots = 128;
constexpr std::int32_t MaxLookups = 24;  // index entries looked up by name, per index
constexpr std::size_t MaxHeaders = 16;

// Whole records beyond max are dropped; a torn last one stays.
std::string Capped(std::string bytes, std::size_t recordSize, std::size_t max) {
    if (bytes.size() > max * recordSize) bytes.resize(max * recordSize + bytes.size() % recordSize);
    return bytes;
}

const std::string& DataDirectory() {
    static const std::string directory = [] {
        const std::string root = fuzz::ScratchDirectory();
        if (mkdir((root + "/MWORK").c_str(), 0700) != 0) std::abort();
        setenv("NATALIX_DRIVE_Q", root.c_str(), 1);
        return std::string("Q:\\");
    }();
    return directory;
}

std::string HostFile(const char* name) { return fuzz::ScratchDirectory() + "/MWORK/" + name; }

std::string Take(const std::string& bytes, std::size_t& at, std::size_t length) {
    const std::size_t n = std::min(length, bytes.size() - at);
    std::string part = bytes.substr(at, n);
    at += n;
    return part;
}

// A string field read within its bytes: never longer than the field.
template <std::size_t N>
std::string Field(const char (&field)[N]) {
    std::string value = bbsdata::GetString(field);
    FUZZ_CHECK(value.size() <= N && value.find('\0') == std::string::npos);
    return value;
}

std::int32_t CheckedHash(const std::string& name) {
    const std::int32_t hash = bbsdata::NameHash(name);
    FUZZ_CHECK(hash > -65521 && hash < 65521);
    const std::int32_t home = bbsdata::HomeSlot(hash);
    FUZZ_CHECK(home >= 1 && home <= bbsdata::IndexSlotCount);
    return hash;
}

// Names match with a-z as A-Z, up to a NUL and at most 60 characters.
std::string Key(const std::string& name) {
    std::string key(name.c_str());
    if (key.size() > bbsdata::NameLength) key.resize(bbsdata::NameLength);
    return host::UpperAscii(key);
}

void CheckFind(bbsdata::USERS_IDX& index, const std::string& name) {
    std::int32_t slot = -1;
    USERSINDEX entry;
    const recfile::Status found = index.Find(name, &slot, &entry);
    FUZZ_CHECK(!found.IsFailed());
    if (found.IsOk()) {
        FUZZ_CHECK(slot >= 1 && slot <= bbsdata::IndexSlotCount);
        FUZZ_CHECK(entry.Name[0] != '\0');
        FUZZ_CHECK(host::UpperAscii(bbsdata::GetString(entry.Name)) == Key(name));
    } else {
        FUZZ_CHECK(slot == 0);
    }
}

void CheckUsers(bbsdata::UserBase& base, std::vector<std::string>& names) {
    std::int32_t count = -1;
    FUZZ_CHECK(base.Users.Count(&count).IsOk() && count >= 0);
    USERSDATA record;
    FUZZ_CHECK(base.Users.Read(0, &record).IsAbsent());
    FUZZ_CHECK(base.Users.Read(count + 1, &record).IsAbsent());
    for (std::int32_t n = 1; n <= count && n <= MaxUsers; ++n) {
        FUZZ_CHECK(base.Users.Read(n, &record).IsOk());
        const std::string name = Field(record.Name);
        Field(record.City);
        Field(record.State);
        Field(record.Birthday);
        Field(record.ExpirationDate);
        CheckedHash(name);
        FUZZ_CHECK(bbsdata::NameHash(record.Name) == bbsdata::NameHash(name));
        std::uint16_t user = 0;
        FUZZ_CHECK(!bbsdata::FindUserNumber(base, name, &user).IsFailed());
        CheckFind(base.UsersIdx, name);
        names.push_back(name);
    }
}

void CheckIndex(bbsdata::USERS_IDX& index, std::vector<std::string>& names) {
    std::int32_t count = -1;
    FUZZ_CHECK(index.Count(&count).IsOk() && count >= 0);
    USERSINDEX entry;
    std::int32_t lookups = 0;
    for (std::int32_t s = 1; s <= count && lookups < MaxLookups; ++s) {
        FUZZ_CHECK(index.Read(s, &entry).IsOk());
        if (entry.Name[0] == '\0') continue;
        ++lookups;
        const std::string name = Field(entry.Name);
        CheckFind(index, name);
        // A name in its own home slot is found there: the probe starts at it.
        if (name.size() <= bbsdata::NameLength && bbsdata::HomeSlot(CheckedHash(name)) == s) {
            std::int32_t slot = 0;
            USERSINDEX found;
            FUZZ_CHECK(index.Find(name, &slot, &found).IsOk() && slot == s);
        }
        names.push_back(name);
    }
}

// The first header from `from` on at or above number (and to toHash when
// asked), by a plain walk: what the searches must give in a file whose
// message numbers rise strictly.
std::int32_t FirstAtLeast(const std::vector<MHDRDATA>& headers, std::int32_t number, const std::int32_t* toHash) {
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (headers[i].MessageNumber < number) continue;
        if (toHash != nullptr && headers[i].ToHash != *toHash) continue;
        return static_cast<std::int32_t>(i + 1);
    }
    return 0;
}

void CheckSearches(bbsdata::MNNNN_HDR& file, const std::vector<MHDRDATA>& headers, bool rising,
                   std::int32_t number, std::int32_t toHash) {
    const std::int32_t count = static_cast<std::int32_t>(headers.size());
    std::int32_t found = -1;
    MHDRDATA header;

    const recfile::Status exact = file.FindMessage(number, &found, &header);
    FUZZ_CHECK(!exact.IsFailed());
    if (exact.IsOk()) {
        FUZZ_CHECK(found >= 1 && found <= count && header.MessageNumber == number);
    } else {
        FUZZ_CHECK(found == 0);
    }
    if (rising) FUZZ_CHECK(exact.IsOk() == (FirstAtLeast(headers, number, nullptr) != 0 &&
                                            headers[FirstAtLeast(headers, number, nullptr) - 1].MessageNumber == number));

    const recfile::Status next = file.FindNext(number, &found, &header);
    FUZZ_CHECK(!next.IsFailed());
    if (next.IsOk()) FUZZ_CHECK(found >= 1 && found <= count && header.MessageNumber >= number);
    if (rising) FUZZ_CHECK((next.IsOk() ? found : 0) == FirstAtLeast(headers, number, nullptr));

    const recfile::Status nextTo = file.FindNextTo(toHash, number, &found, &header);
    FUZZ_CHECK(!nextTo.IsFailed());
    if (nextTo.IsOk()) FUZZ_CHECK(found >= 1 && found <= count && header.MessageNumber >= number && header.ToHash == toHash);
    if (rising) FUZZ_CHECK((nextTo.IsOk() ? found : 0) == FirstAtLeast(headers, number, &toHash));
}

void CheckHeaders(bbsdata::MNNNN_HDR& file, const std::vector<std::string>& names) {
    std::int32_t count = -1;
    FUZZ_CHECK(file.Count(&count).IsOk() && count >= 0);
    std::vector<MHDRDATA> headers(static_cast<std::size_t>(count));
    bool rising = true;
    for (std::int32_t n = 1; n <= count; ++n) {
        MHDRDATA& header = headers[static_cast<std::size_t>(n - 1)];
        FUZZ_CHECK(file.Read(n, &header).IsOk());
        Field(header.From);
        Field(header.To);
        Field(header.Subject);
        Field(header.DateTime);
        CheckedHash(bbsdata::GetString(header.From));
        CheckedHash(bbsdata::GetString(header.To));
        if (n > 1 && headers[static_cast<std::size_t>(n - 2)].MessageNumber >= header.MessageNumber) rising = false;
    }

    const std::int32_t probes[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
    for (std::int32_t number : probes) CheckSearches(file, headers, rising, number, 0);
    for (const MHDRDATA& header : headers) {
        const std::int32_t number = header.MessageNumber;
        CheckSearches(file, headers, rising, number, header.ToHash);
        if (number != INT32_MIN) CheckSearches(file, headers, rising, number - 1, header.FromHash);
        if (number != INT32_MAX) CheckSearches(file, headers, rising, number + 1, header.ToHash);
    }
    // Recipients named by the user base.
    for (std::size_t i = 0; i < names.size() && i < 8; ++i) {
        CheckSearches(file, headers, rising, 0, bbsdata::NameHash(names[i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5 || size > 65536) return 0;
    const std::string bytes = fuzz::Bytes(data, size);
    const std::size_t usersLength = data[0] | (data[1] << 8);
    const std::size_t indexLength = data[2] | (data[3] << 8);
    const std::uint8_t flags = data[4];
    std::size_t at = 5;
    const std::string users = Take(bytes, at, usersLength);
    const std::string index = Capped(Take(bytes, at, indexLength), sizeof(USERSINDEX), MaxSlots);
    const std::string headers = Capped(bytes.substr(at), sizeof(MHDRDATA), MaxHeaders);

    const std::string& directory = DataDirectory();
    fuzz::WriteWholeFile(HostFile("USERS.DAT"), users);
    fuzz::WriteWholeFile(HostFile("USERS.IDX"), index);
    fuzz::WriteWholeFile(HostFile("ALIAS.IDX"), flags & 1 ? index : std::string());
    fuzz::WriteWholeFile(HostFile("USERS.SPM"), std::string());
    fuzz::WriteWholeFile(HostFile("USERS.SPF"), std::string());
    fuzz::WriteWholeFile(HostFile("M0001.HDR"), headers);
    recfile::Share share;
    share.Locks = (flags & 2) != 0;

    std::vector<std::string> names;
    {
        bbsdata::UserBase base;
        FUZZ_CHECK(base.Open(share, directory).IsOk());
        CheckUsers(base, names);
        CheckIndex(base.UsersIdx, names);
        CheckIndex(base.AliasIdx, names);
        for (const std::string& name : names) {
            std::uint16_t user = 0;
            FUZZ_CHECK(!bbsdata::FindUserNumber(base, name, &user).IsFailed());
        }
        FUZZ_CHECK(base.Close().IsOk());
    }

    bbsdata::MNNNN_HDR file;
    FUZZ_CHECK(file.Open(share, directory, 1).IsOk());
    CheckHeaders(file, names);
    FUZZ_CHECK(file.Close().IsOk());
    return 0;
}
