// A tiny BBS data tree in a temporary directory for the birthday tests: the
// record files written byte by byte, the run's values set, and the global
// file objects opened as the run's open phase opens them.
#pragma once

#include <cstdint>
#include <string>

#include "support/Seams.h"
#include "support/TempTree.h"

namespace birthdaytest {

// Independent reckoning of the BBS's name hash (bytes a-z folded, 0xFF as -1,
// each step rem 65521).
std::int32_t ReferenceHash(const std::string& name);

class BbsTree {
public:
    BbsTree();   // the directory with MWORK/ as drive T:, run::State reset, waits counted
    ~BbsTree();  // files closed, seams reset, directory removed
    BbsTree(const BbsTree&) = delete;
    BbsTree& operator=(const BbsTree&) = delete;

    const std::string& Root() const { return dir_.Path(); }
    std::string Mwork(const std::string& name) const { return Root() + "/MWORK/" + name; }

    // Whole files and pieces of them; a write is seen by the next look-up.
    static std::string Read(const std::string& path) { return testsupport::ReadBytes(path); }
    static void Write(const std::string& path, const std::string& bytes);
    static void WriteAt(const std::string& path, std::int64_t offset, const std::string& bytes);

    // Conference records (1024 bytes each, zero), HighMessageNumber of each.
    void MakeConferences(int count, std::uint32_t highMessageNumber = 0);
    // A SYSDAT1.DAT of one zero record with TotalMessages set.
    void MakeSystem(std::uint16_t totalMessages);
    // An index (USERS.IDX or ALIAS.IDX) of all 65521 slots, name in its home
    // slot (or the next free one).
    void AddIndexEntry(const std::string& file, const std::string& name, std::uint16_t userNumber);

    // Opens the globals as the run's open phase does (ShareInstalled from the
    // lock probe, ConferenceCount from MCONF.DAT, the user files and indexes
    // left open).
    void OpenPhase();

    // Waits of the file layer counted, not slept.
    static int WaitCount() { return testsupport::SleepCount(); }

private:
    testsupport::TempDir dir_{"birthday"};
    // The data directory in DOS form, as SYSDAT2.DAT names it: drive T: is
    // this tree.
    testsupport::DriveMapping driveT_{'T', dir_.Path()};
    testsupport::FixedClock clock_{host::LocalTime{2026, 12, 22, 10, 30, 45}};
};

// A user record of 1024 bytes: every byte a pattern, then the named fields.
std::string UserRecord(const std::string& name, std::int16_t level, const std::string& birthday,
                       unsigned char fill = 0);

// Little-endian values inside a byte string.
std::uint32_t Le32(const std::string& bytes, std::size_t at);
std::uint16_t Le16(const std::string& bytes, std::size_t at);
void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value);
void PutLe16(std::string& bytes, std::size_t at, std::uint16_t value);
// The NUL-terminated text at `at`, at most max bytes.
std::string TextAt(const std::string& bytes, std::size_t at, std::size_t max);

}  // namespace birthdaytest
