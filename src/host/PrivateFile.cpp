#include "host/PrivateFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "host/File.h"
#include "host/Ownership.h"
#include "host/Seam.h"

namespace host {

PrivateOpen OpenPrivateFile(const std::string& hostPath, bool create, unsigned mode, bool writable) {
    PrivateOpen result;
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    int flags = (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int handle = Calls().Open(hostPath.c_str(), flags, 0);
    if (handle < 0 && errno == ENOENT && create) {
        handle = Calls().Open(hostPath.c_str(), flags | O_CREAT | O_EXCL, static_cast<mode_t>(mode & 0666u));
        result.Created = handle >= 0;
    }
    if (handle < 0) {
        result.Error = errno;
        return result;
    }
    struct stat status;
    if (Calls().FStat(handle, &status) != 0) {
        result.Error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        result.Error = EINVAL;
    }
    if (result.Error != 0) {
        CloseFile(handle);
        // A file made here and refused is not left behind.
        return result;
    }
    if (result.Created && GivingCreatedFilesToDirectoryOwner()) {
        // Root's run with --allow-root: the file is the BBS's user's, as the
        // directory is.
        const std::string::size_type slash = hostPath.find_last_of('/');
        GiveToDirectoryOwner(handle, slash == std::string::npos ? std::string(".")
                                     : slash == 0                ? std::string("/")
                                                                 : hostPath.substr(0, slash));
    }
    result.Handle = handle;
    return result;
}

unsigned PermissionsOf(const std::string& hostPath, unsigned fallback) {
    struct stat status;
    if (Calls().Stat(hostPath.c_str(), &status) != 0) return fallback;
    return static_cast<unsigned>(status.st_mode) & 07777u;
}

bool IsRegularFile(const std::string& hostPath) {
    struct stat status;
    return Calls().Stat(hostPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace host
