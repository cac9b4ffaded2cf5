/*
 * Gives tests temporary directories, a current directory and drive variables that are put back by
 * destructors, and reads, writes and locks files by direct system and library calls. TempDir also
 * lists its directory for removal at exit when it runs in a re-run death-test child, where
 * destructors may not be reached. RangeIsFree() probes with RawLock() on an open of its own.
 */
#include "support/TempTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "host/DosPath.h"
#include "host/Locking.h"

namespace testsupport {

namespace {

// A death test's child that runs the test again from its start (the
// "threadsafe" style) makes directories of its own and ends inside the test,
// past every destructor: they go when its process ends.
std::vector<std::string>& ChildDirectories() {
    static std::vector<std::string> directories;
    return directories;
}

void RemoveChildDirectories() {
    std::error_code ignored;
    // The error_code form does not throw on a file system error, and a directory that is already
    // gone is no error.
    for (const std::string& directory : ChildDirectories()) std::filesystem::remove_all(directory, ignored);
}

void RemoveAtChildExit(const std::string& directory) {
    // The flag is empty in an ordinary test process, where the TempDir destructor does the
    // removal.
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) return;
    // The list exists before the handler is registered, so it is still there
    // when the handler runs.
    std::vector<std::string>& directories = ChildDirectories();
    // A static initialiser runs once, so the handler is registered a single time however many
    // directories are added.
    static const bool registered = std::atexit(RemoveChildDirectories) == 0;
    if (registered) directories.push_back(directory);
}

}  // namespace

TempDir::TempDir(const std::string& label) {
    std::string pattern = "/tmp/natalix-" + label + "-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        made_ = true;
        RemoveAtChildExit(path_);
    } else {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        path_ = "/nonexistent/natalix-" + label;
    }
}

TempDir::~TempDir() {
    // The fallback path was not created here, so it is not removed either.
    if (!made_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

WorkingDirectory::WorkingDirectory(const std::string& directory) {
    std::error_code error;
    previous_ = std::filesystem::current_path(error).string();
    EXPECT_FALSE(error) << "getcwd: " << error.message();
    EXPECT_EQ(::chdir(directory.c_str()), 0) << "chdir " << directory << ": " << std::strerror(errno);
    // Names resolved from here on must come from the new directory, so this follows the chdir.
    host::ForgetDirectoryCache();
}

WorkingDirectory::~WorkingDirectory() {
    EXPECT_EQ(::chdir(previous_.c_str()), 0) << "chdir " << previous_ << ": " << std::strerror(errno);
    host::ForgetDirectoryCache();
}

DriveMapping::DriveMapping(char letter, const std::string& directory)
    : variable_(std::string("NATALIX_DRIVE_") + letter) {
    // Copied before setenv, which may invalidate the pointer. The flag tells a variable set to an
    // empty value, restored as empty, from one that was not set, which is removed again.
    if (const char* value = std::getenv(variable_.c_str())) {
        previous_ = value;
        hadPrevious_ = true;
    }
    ::setenv(variable_.c_str(), directory.c_str(), 1);
}

DriveMapping::~DriveMapping() {
    if (hadPrevious_) {
        ::setenv(variable_.c_str(), previous_.c_str(), 1);
    } else {
        ::unsetenv(variable_.c_str());
    }
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields an iterator equal to the end, hence the empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, because buffered bytes may fail to reach the file only at this
    // point.
    out.close();
    EXPECT_FALSE(out.fail()) << "cannot write " << path;
}

void WriteBytesAt(const std::string& path, std::int64_t offset, const std::string& bytes) {
    // No O_TRUNC, so bytes outside the written range stay. Writing 2 bytes at offset 10 of a
    // 4-byte file makes it 12 long, with zeros at 4 to 9.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
        return;
    }
    const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    EXPECT_EQ(put, static_cast<ssize_t>(bytes.size())) << "cannot write " << path;
    ::close(fd);
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool SameFile(int fd, const std::string& path) {
    struct stat a, b;
    // An inode number is unique only within its device, so both are compared. The && chain leaves
    // a and b unread when a stat call fails; a path that no longer exists gives false.
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

bool RawLock(int fd, short type, std::int64_t offset, std::int64_t length) {
    struct flock lock = host::detail::RangeLock(type, offset, length);
    // The lock belongs to the open file description, so two opens in one process conflict as two
    // processes would. False covers a refused lock and any other error alike.
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool RangeIsFree(const std::string& path, std::int64_t offset, std::int64_t length) {
    // A write lock needs a descriptor open for writing. A file that cannot be opened this way
    // counts as not free.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // Granted means free; closing the descriptor lets the lock go again.
    const bool free = RawLock(fd, F_WRLCK, offset, length);
    ::close(fd);
    return free;
}

}  // namespace testsupport
