// Whose tree the program runs in: root in a BBS tree that belongs to another
// user, and the files root creates there given to their directory's owner.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "host/Result.h"

namespace host {

// A question: nothing unless the process runs as root and hostDirectory
// belongs to another user; then that owner in words ("user bbs (uid 1001)").
// A directory that cannot be asked about has no foreign owner.
[[nodiscard]] std::optional<std::string> ForeignOwner(const std::string& hostDirectory);
[[nodiscard]] std::optional<std::string> ForeignOwner(const std::string& hostDirectory, uid_t effectiveUser);

// The owner of hostDirectory as sudo -u takes it: the login name, or "#"
// and the uid where the user database has none.
std::string OwnerLogin(const std::string& hostDirectory);

// From here on (on: true) every file that OpenFile creates is given the
// owner and group of the directory it is created in, so a run as root in
// the BBS's tree leaves files the BBS can write. Off by default.
void GiveCreatedFilesToDirectoryOwner(bool on);
bool GivingCreatedFilesToDirectoryOwner();

// The open file handle given the owner and group of the directory at
// directoryHostPath (for a file that is created by other means than
// OpenFile, or moved into another directory). Ok when it belongs to them
// afterwards; nothing is changed for a process that is not root, whose
// file of another owner is Failed (EPERM), as a refused chown is.
Result GiveToDirectoryOwner(int handle, const std::string& directoryHostPath);

}  // namespace host
