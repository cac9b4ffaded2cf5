// System calls that fail for one file only: a test names the file (its last
// path component, compared ignoring ASCII case, so "users.dat" names
// MWORK\USERS.DAT) and the errno, and every other call goes on to the entry
// that was in the table before (the real call, or another test hook).
// host::ResetSystemCalls() ends them.
#pragma once

#include <string>

namespace testsupport {

// Opens of that file fail with error.
void FailOpenOf(const std::string& name, int error);
// fstat, pread or pwrite of a descriptor open on that file fail with error.
void FailFStatOf(const std::string& name, int error);
void FailPReadOf(const std::string& name, int error);
void FailPWriteOf(const std::string& name, int error);

// Every directory listing fails: opendir, or the first readdir, with error.
void FailOpenDir(int error);
void FailReadDir(int error);

// How many calls the hooks above have failed since the last of them was set.
int FailedCalls();

}  // namespace testsupport
