// Files of the tests: temporary directories, the current directory and the
// drive letters for the life of an object, whole files, and probes that look
// at a file from outside the program's own seam.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// A fresh directory /tmp/natalix-<label>-XXXXXX, removed with everything in
// it at the end. When it cannot be made the test fails and Path() names a
// directory that does not exist, so nothing lands elsewhere.
class TempDir {
public:
    explicit TempDir(const std::string& label = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    bool made_ = false;
};

// directory is the current directory for the life of the object; the one
// before comes back after. The path resolver's listing cache is forgotten
// both times, so no listing of another test's directory is taken for this.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& directory);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::string previous_;
};

// A temporary directory that is current while it exists.
class CurrentTempDir : public TempDir {
public:
    explicit CurrentTempDir(const std::string& label = "test") : TempDir(label), current_(Path()) {}

private:
    WorkingDirectory current_;  // destroyed first: the directory is left before it goes
};

// DOS drive letter (NATALIX_DRIVE_<letter>) is the host directory for the
// life of the object; afterwards the variable is as it was.
class DriveMapping {
public:
    DriveMapping(char letter, const std::string& directory);
    ~DriveMapping();
    DriveMapping(const DriveMapping&) = delete;
    DriveMapping& operator=(const DriveMapping&) = delete;

private:
    std::string variable_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// The whole file, or "" when it cannot be read.
std::string ReadBytes(const std::string& path);
// Creates or empties the file and writes bytes; a failure fails the test.
void WriteBytes(const std::string& path, const std::string& bytes);
// Writes bytes at offset of the file (created when missing, made longer when
// shorter, never cut); a failure fails the test.
void WriteBytesAt(const std::string& path, std::int64_t offset, const std::string& bytes);
bool Exists(const std::string& path);

// Whether the open descriptor fd is the file at path.
bool SameFile(int fd, const std::string& path);

// An open-file-description lock request (F_RDLCK, F_WRLCK or F_UNLCK) of
// [offset, offset + length) on fd, without waiting; true when granted. Raw
// system call, outside host::Calls(): a test's hooks neither see nor change
// it.
bool RawLock(int fd, short type, std::int64_t offset, std::int64_t length);

// Whether a new open of the file could lock [offset, offset + length) now:
// false while any open, in this process or another, holds an overlapping
// lock. Raw system calls, as RawLock.
bool RangeIsFree(const std::string& path, std::int64_t offset, std::int64_t length);

}  // namespace testsupport
