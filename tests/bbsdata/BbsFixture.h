// A tiny BBS tree in a temporary directory for the bbsdata tests: the
// directory is drive C:, and C:\BBS is both DataDirectory and
// CurrentDirectory, with MWORK and NWORK in it; every global file object is
// closed afterwards.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbsdata/Globals.h"
#include "host/DosPath.h"
#include "host/Seam.h"
#include "recfile/SharedIo.h"
#include "run/RunState.h"

namespace bbsdatatest {

inline void CloseEveryGlobal() {
    using namespace bbsdata;
    Sysdat1File.Close();
    Sysdat2File.Close();
    NodeFile.Close();
    UsersFile.Close();
    UsersIdxFile.Close();
    AliasIdxFile.Close();
    UsersSpmFile.Close();
    UsersSpfFile.Close();
    MconfFile.Close();
    NetworkFile.Close();
    MhdrFile.Close();
    FareaFile.Close();
    DoorsTmpFile.Close();
    WhosonFile.Close();
    EventsFile.Close();
}

inline std::string ReadBytes(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return std::string();
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites bytes at offset of an existing file (or makes it longer).
inline void PatchBytes(const std::string& path, std::int64_t offset, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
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

// Whether another open of the file could lock [offset, offset + length) now:
// false while this process keeps the range locked through its own open.
inline bool RangeIsFree(const std::string& path, std::int64_t offset, std::int64_t length) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    const bool free = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    ::close(fd);
    return free;
}

class BbsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/natalix-bbsdata-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root_ = name;
        dir_ = root_ + "/BBS";
        std::filesystem::create_directories(dir_ + "/MWORK");
        std::filesystem::create_directories(dir_ + "/NWORK");
        setenv("NATALIX_DRIVE_C", root_.c_str(), 1);
        run::State.DataDirectory = "C:\\BBS";
        run::State.CurrentDirectory = "C:\\BBS";
        run::State.ConferenceCount = 0;
        recfile::ShareInstalled = 0;
        recfile::KeepLock = 0;
        // No real waits: a lock that cannot be had fails fast and is counted.
        host::Calls().SleepMs = [](unsigned) { ++waits_; };
        waits_ = 0;
    }

    void TearDown() override {
        CloseEveryGlobal();
        host::ResetSystemCalls();
        recfile::ShareInstalled = 0;
        recfile::KeepLock = 0;
        unsetenv("NATALIX_DRIVE_C");
        std::error_code error;
        std::filesystem::remove_all(root_, error);
        host::ForgetDirectoryCache();
    }

    // A file of the tree C:\BBS by its host path.
    std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }
    // The host directory that is drive C:.
    const std::string& Root() const { return root_; }

    static inline int waits_ = 0;

private:
    std::string root_;
    std::string dir_;
};

}  // namespace bbsdatatest
