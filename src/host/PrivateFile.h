// Files the program keeps for itself beside the BBS's (its journal): opened
// without following a link and without blocking, refused unless regular, and
// created readable by their owner only.
#pragma once

#include <string>

#include "host/Result.h"

namespace host {

// An open private file.
struct PrivateHandle {
    int Handle = -1;
    bool Created = false;  // made by this open
};

// Opens hostPath for reading and writing, creating it with mode (less any
// execute bit) when create says so. A symbolic link, a FIFO, a device or a
// directory under the name is refused (ELOOP, or EINVAL for what is not a
// regular file) before anything could block on it. Failed with the errno:
// NotFound (ENOENT) when missing and not created, else the refusal or the
// failure of open or fstat.
ResultOf<PrivateHandle> OpenPrivateFile(const std::string& hostPath, bool create, unsigned mode, bool writable = true);

// The permission bits of the file at hostPath (following links); fallback
// when it cannot be asked.
unsigned PermissionsOf(const std::string& hostPath, unsigned fallback);

// Whether hostPath names a regular file (following links) and nothing else.
// A question: false when it cannot be asked.
bool IsRegularFile(const std::string& hostPath);

}  // namespace host
