// A tiny BBS tree in a temporary directory for the bbsdata tests: the
// directory is drive C:, and C:\BBS is both DataDirectory and
// CurrentDirectory, with MWORK and NWORK in it; every global file object is
// closed afterwards.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bbsdata/Globals.h"
#include "host/DosPath.h"
#include "host/Seam.h"
#include "recfile/SharedIo.h"
#include "run/RunState.h"
#include "support/BbsGlobals.h"
#include "support/Seams.h"
#include "support/TempTree.h"

namespace bbsdatatest {

using testsupport::CloseEveryGlobal;
using testsupport::RangeIsFree;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Overwrites bytes at offset of an existing file (or makes it longer).
inline void PatchBytes(const std::string& path, std::int64_t offset, const std::string& bytes) {
    testsupport::WriteBytesAt(path, offset, bytes);
}

inline std::string ReadAt(const std::string& path, std::int64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return std::string();
    const ssize_t got = ::pread(fd, bytes.data(), size, offset);
    ::close(fd);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

template <typename T>
std::string BytesOf(const T& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// A 16-bit little-endian value as two bytes.
inline std::string Le16(int value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

inline std::string Le32(std::int64_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

class BbsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ + "/MWORK");
        std::filesystem::create_directories(dir_ + "/NWORK");
        run::State.DataDirectory = "C:\\BBS";
        run::State.CurrentDirectory = "C:\\BBS";
        run::State.ConferenceCount = 0;
        recfile::ShareInstalled = 0;
        recfile::KeepLock = 0;
        // No real waits: a lock that cannot be had fails fast and is counted.
        testsupport::CountSleeps();
    }

    void TearDown() override {
        CloseEveryGlobal();
        host::ResetSystemCalls();
        recfile::ShareInstalled = 0;
        recfile::KeepLock = 0;
        host::ForgetDirectoryCache();
    }

    // A file of the tree C:\BBS by its host path.
    std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }
    // The host directory that is drive C:.
    const std::string& Root() const { return root_.Path(); }
    // The file layer's waits so far.
    static int Waits() { return testsupport::SleepCount(); }

private:
    testsupport::TempDir root_{"bbsdata"};
    testsupport::DriveMapping driveC_{'C', root_.Path()};
    std::string dir_ = root_.Path() + "/BBS";
};

}  // namespace bbsdatatest
