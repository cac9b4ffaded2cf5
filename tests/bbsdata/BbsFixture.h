// A tiny BBS tree in a temporary directory for the bbsdata tests: the
// directory is drive C:, and C:\BBS (Data) serves as both the data directory
// and the main directory, with MWORK and NWORK in it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/DosPath.h"
#include "host/Seam.h"
#include "recfile/SharedIo.h"
#include "support/FailingCalls.h"
#include "support/Records.h"
#include "support/Seams.h"
#include "support/TempTree.h"
#include "support/TestShare.h"

namespace bbsdatatest {

using testsupport::BytesOf;
using testsupport::Le16;
using testsupport::Le16At;
using testsupport::Le32;
using testsupport::RangeIsFree;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Overwrites bytes at offset of an existing file (or makes it longer).
inline void PatchBytes(const std::string& path, std::int64_t offset, const std::string& bytes) {
    testsupport::WriteBytesAt(path, offset, bytes);
}

// size bytes of the file from offset, fewer where it ends.
inline std::string ReadAt(const std::string& path, std::int64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return std::string();
    const ssize_t got = ::pread(fd, bytes.data(), size, offset);
    ::close(fd);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

class BbsFixture : public ::testing::Test {
protected:
    // The directory every file class of a test is handed.
    const std::string Data = "C:\\BBS";

    void SetUp() override {
        std::filesystem::create_directories(dir_ + "/MWORK");
        std::filesystem::create_directories(dir_ + "/NWORK");
        testsupport::TestShare().Locks = false;
        // No real waits: a lock that cannot be had fails fast and is counted.
        testsupport::CountSleeps();
    }

    void TearDown() override {
        host::ResetSystemCalls();
        testsupport::TestShare().Locks = false;
        host::ForgetDirectoryCache();
    }

    // DetectShare on the data directory, which must find byte-range locks:
    // a lock test fails (never skips) where they are missing.
    ::testing::AssertionResult LocksWork() const {
        if (recfile::DetectShare(testsupport::TestShare(), Data).IsOk() && testsupport::TestShare().Locks)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "byte-range locks do not work in " << dir_
                                             << ": the lock tests need a file system with them";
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
