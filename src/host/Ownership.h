// Whose tree the program runs in: the warning for root in a BBS tree that
// belongs to another user.
#pragma once

#include <sys/types.h>

#include <string>

namespace host {

// Empty unless the process runs as root (effective user 0) and hostDirectory
// belongs to another user; then the warning, without a program prefix:
// "running as root in a tree owned by user bbs (uid 1001): ...". Files that
// root creates there belong to root, and the BBS, running as its own user,
// may not be able to write them. Empty too when the directory cannot be
// examined: the run reports a missing directory itself.
std::string RootInForeignTree(const std::string& hostDirectory);

// The same for a given effective user (tests: no root needed).
std::string RootInForeignTree(const std::string& hostDirectory, uid_t effectiveUser);

}  // namespace host
