// A tiny BBS tree in a temporary directory for the birthday tests, drive T:.
// The main directory T:\TRIBBS is current and holds SYSDAT2.DAT, which names
// the data directory T:\DATA (SYSDAT1.DAT, MWORK\...): the two differ, so a
// file looked for in the wrong one is not found. The record files are written
// byte by byte; Open() opens the BBS through bbsdata::OpenBbs, as the run does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbsdata/Bbs.h"
#include "birthday/Settings.h"
#include "recfile/Status.h"
#include "support/Records.h"
#include "support/Seams.h"
#include "support/TempTree.h"

namespace birthdaytest {

// Independent reckoning of the BBS's name hash (bytes a-z folded, 0xFF as -1,
// each step rem 65521).
std::int32_t ReferenceHash(const std::string& name);

// The data directory as SYSDAT2.DAT names it, and a file of its MWORK as the
// program's messages name it.
inline constexpr const char* DataDirectory = "T:\\DATA";
inline std::string DosMwork(const std::string& name) { return std::string(DataDirectory) + "\\MWORK\\" + name; }

// December's birthdays below level 20, upgraded to 20 until 01/01/27,
// greeted by "Sysop" in conference 1.
birthday::ScanSettings December();

class BbsTree {
public:
    // The tree with SYSDAT2.DAT, a SYSDAT1.DAT of one zero record and every
    // file of MWORK that the open phase opens, empty; the main directory
    // current; the file layer's waits counted.
    BbsTree();
    // Seams reset first, then the BBS's files closed and the directory removed.
    ~BbsTree();
    BbsTree(const BbsTree&) = delete;
    BbsTree& operator=(const BbsTree&) = delete;

    const std::string& Root() const { return dir_.Path(); }
    std::string Main(const std::string& name) const { return Root() + "/TRIBBS/" + name; }
    std::string Data(const std::string& name) const { return Root() + "/DATA/" + name; }
    std::string Mwork(const std::string& name) const { return Root() + "/DATA/MWORK/" + name; }

    // Whole files and pieces of them; a write is seen by the next look-up.
    static std::string Read(const std::string& path) { return testsupport::ReadBytes(path); }
    // size bytes from offset (fewer at the end of the file), for big files.
    static std::string ReadAt(const std::string& path, std::int64_t offset, std::size_t size);
    static void Write(const std::string& path, const std::string& bytes);
    static void WriteAt(const std::string& path, std::int64_t offset, const std::string& bytes);

    // Conference records (1024 bytes each, zero), HighMessageNumber of each.
    void MakeConferences(int count, std::uint32_t highMessageNumber = 0);
    // SYSDAT1.DAT: one zero record with TotalMessages set.
    void MakeSystem(std::uint16_t totalMessages);
    // USERS.DAT of these records, in order.
    void MakeUsers(const std::vector<std::string>& records);
    // An index (USERS.IDX or ALIAS.IDX) of all 65521 slots, name in its home
    // slot (or the next free one).
    void AddIndexEntry(const std::string& file, const std::string& name, std::uint16_t userNumber);

    // The run's open phase: bbsdata::OpenBbs from the current directory.
    recfile::Status Open();
    bbsdata::Bbs& Bbs() { return bbs_; }

    // The file layer's waits, counted and never slept.
    static const std::vector<unsigned>& Waits() { return testsupport::Sleeps(); }

private:
    testsupport::TempDir dir_{"birthday"};
    testsupport::DriveMapping driveT_{'T', dir_.Path()};
    [[maybe_unused]] bool made_ = MakeTree(dir_.Path());
    testsupport::WorkingDirectory current_{dir_.Path() + "/TRIBBS"};
    testsupport::FixedClock clock_{host::LocalTime{2026, 12, 22, 10, 30, 45}};
    bbsdata::Bbs bbs_;

    static bool MakeTree(const std::string& root);
};

// Success when the open phase found byte-range locks working (DetectShare
// 1). A lock test asserts it: where locks are missing it fails, it does not
// pass for want of a lock to test.
::testing::AssertionResult LocksInForce(const bbsdata::Bbs& bbs);

// A user record of 1024 bytes (testsupport::UserRecord), in one call.
std::string User(const std::string& name, std::int16_t level, const std::string& birthday, unsigned char fill = 0);

}  // namespace birthdaytest
