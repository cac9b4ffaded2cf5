/*
 * Builds a small BBS directory tree on disk for the birthday tests and opens it through
 * bbsdata::OpenBbs. MakeTree comes first and lays down the directories and mostly empty data
 * files; the other makers then replace or patch those files with records at fixed offsets, and
 * Open reads the result. Writes made after MakeTree drop the host's directory cache, so later
 * lookups see the files as they now are. The lock setting and the system-call hooks are shared by
 * the whole process, which is why the destructor puts them back.
 */
#include "BbsTree.h"
#include "support/TestShare.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "birthday/Greeting.h"
#include "host/DosPath.h"
#include "host/Seam.h"
#include "recfile/SharedIo.h"

namespace birthdaytest {
namespace {

constexpr std::int64_t IndexSlots = 65521;
constexpr std::int64_t IndexSlotSize = 65;

// The first byte of slot s (1-based) of an index file.
char SlotByte(const std::string& path, std::int64_t slot) {
    std::ifstream in(path, std::ios::binary);
    in.seekg((slot - 1) * IndexSlotSize);
    // Stays zero when the slot lies past the end of the file, so a missing slot counts as free.
    char c = '\0';
    in.get(c);
    return c;
}

}  // namespace

// Returned by value, so a test can change one field without touching the settings of another.
birthday::ScanSettings December() {
    birthday::ScanSettings settings;
    settings.UpgradeLevel = 20;
    settings.CurrentMonth = 12;
    settings.ExpirationText = "01/01/27";
    settings.Greeting.Text = "Happy birthday!\r";
    settings.Greeting.Subject = birthday::GreetingSubject("BBS");
    settings.Greeting.Author = "Sysop";
    settings.Greeting.Conference = 1;
    return settings;
}

// Works out the slot hash without calling the program's own NameHash, so an error there shows up
// as entries that are not found. Letters are folded to upper case and 0xFF counts as -1; ABC gives
// 17938.
std::int32_t ReferenceHash(const std::string& name) {
    std::int32_t h = 0;
    for (unsigned char b : name) {
        const std::int32_t v = (b >= 'a' && b <= 'z') ? b - 32 : b == 0xFF ? -1 : b;
        h = (h * 256 + v) % 65521;
    }
    return h;
}

bool BbsTree::MakeTree(const std::string& root) {
    std::filesystem::create_directories(root + "/TRIBBS");
    std::filesystem::create_directories(root + "/DATA/MWORK");
    // SYSDAT2.DAT: DataPath, then its reserved bytes.
    std::string sysdat2(256, '\0');
    // Overwrites the front of 256 zero bytes, so the path is followed by a NUL.
    sysdat2.replace(0, std::char_traits<char>::length(DataDirectory), DataDirectory);
    testsupport::WriteBytes(root + "/TRIBBS/SYSDAT2.DAT", sysdat2);
    testsupport::WriteBytes(root + "/DATA/SYSDAT1.DAT", std::string(4096, '\0'));
    // The open phase creates no BBS file: every one it opens is there.
    for (const char* name : {"MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SPM", "USERS.SPF", "USERS.IDX", "ALIAS.IDX"}) {
        testsupport::WriteBytes(root + "/DATA/MWORK/" + name, "");
    }
    host::ForgetDirectoryCache();
    testsupport::TestShare().Locks = false;
    testsupport::CountSleeps();
    return true;
}

BbsTree::BbsTree() = default;

BbsTree::~BbsTree() {
    host::ResetSystemCalls();
    testsupport::TestShare().Locks = false;
    host::ForgetDirectoryCache();
}

// Returns fewer bytes than asked for when the file ends early, and an empty string when nothing
// can be read; a comparison then fails on the length instead of matching padding.
std::string BbsTree::ReadAt(const std::string& path, std::int64_t offset, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void BbsTree::Write(const std::string& path, const std::string& bytes) {
    testsupport::WriteBytes(path, bytes);
    host::ForgetDirectoryCache();
}

void BbsTree::WriteAt(const std::string& path, std::int64_t offset, const std::string& bytes) {
    testsupport::WriteBytesAt(path, offset, bytes);
    host::ForgetDirectoryCache();
}

void BbsTree::MakeConferences(int count, std::uint32_t highMessageNumber) {
    std::string bytes;
    for (int k = 0; k < count; ++k) {
        std::string record(1024, '\0');
        // Each conference gets the same high message number, as four little-endian bytes at offset
        // 47 of its 1024-byte record.
        testsupport::PutLe32(record, 47, highMessageNumber);
        bytes += record;
    }
    Write(Mwork("MCONF.DAT"), bytes);
}

void BbsTree::MakeSystem(std::uint16_t totalMessages) {
    std::string record(4096, '\0');
    testsupport::PutLe16(record, 1431, totalMessages);
    Write(Data("SYSDAT1.DAT"), record);
}

void BbsTree::MakeUsers(const std::vector<std::string>& records) {
    std::string bytes;
    // Records are joined without a length check, so each must have its full size for the next to
    // start at the right place.
    for (const std::string& r : records) bytes += r;
    Write(Mwork("USERS.DAT"), bytes);
}

void BbsTree::AddIndexEntry(const std::string& file, const std::string& name, std::uint16_t userNumber) {
    const std::string path = Mwork(file);
    // Brings the empty file from MakeTree to its full 65521 slots; on later calls the size is
    // already right and earlier entries stay.
    std::filesystem::resize_file(path, IndexSlots * IndexSlotSize);
    std::int64_t slot = ReferenceHash(name) + 1;
    while (SlotByte(path, slot) != '\0') slot = slot % IndexSlots + 1;
    std::string entry(IndexSlotSize, '\0');
    entry.replace(0, name.size(), name);
    testsupport::PutLe16(entry, 61, userNumber);
    WriteAt(path, (slot - 1) * IndexSlotSize, entry);
}

recfile::Status BbsTree::Open() {
    host::ForgetDirectoryCache();
    const recfile::Status opened = bbsdata::OpenBbs(host::CurrentDirectory(), &bbs_);
    EXPECT_EQ(bbs_.CurrentDirectory, "T:\\TRIBBS");
    // Ties back to MakeTree: the directory found on opening must be the one stored in SYSDAT2.DAT.
    EXPECT_EQ(bbs_.DataDirectory, DataDirectory);
    return opened;
}

::testing::AssertionResult LocksInForce(const bbsdata::Bbs& bbs) {
    // Looks at the setting held by the opened BBS, so Open has to come before this check.
    if (bbs.Share.Locks) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "byte-range locks do not work on this file system (DetectShare found none): the lock tests need them";
}

std::string User(const std::string& name, std::int16_t level, const std::string& birthday, unsigned char fill) {
    testsupport::UserFields fields;
    fields.Name = name;
    fields.Level = level;
    fields.Birthday = birthday;
    fields.Fill = fill;
    return testsupport::UserRecord(fields);
}

}  // namespace birthdaytest
