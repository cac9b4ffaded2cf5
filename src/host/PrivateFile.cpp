#include "host/PrivateFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "host/DosPath.h"
#include "host/File.h"
#include "host/Ownership.h"
#include "host/Seam.h"

namespace host {

ResultOf<PrivateHandle> OpenPrivateFile(const std::string& hostPath, bool create, unsigned mode, bool writable) {
    PrivateHandle opened;
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    int flags = (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int handle = Calls().Open(hostPath.c_str(), flags, 0);
    if (handle < 0 && errno == ENOENT && create) {
        const bool whole = ListingStillWhole(hostPath);
        handle = Calls().Open(hostPath.c_str(), flags | O_CREAT | O_EXCL, static_cast<mode_t>(mode & 0666u));
        opened.Created = handle >= 0;
        if (opened.Created) NoteCreated(hostPath, whole);
    }
    if (handle < 0) {
        const int error = errno;
        return Result::Failed("open", error, error == ENOENT ? Result::Kind::NotFound : Result::Kind::Other);
    }
    struct stat status;
    Result refused = Result::Ok();
    if (Calls().FStat(handle, &status) != 0) {
        refused = Result::FromErrno("fstat");
    } else if (!S_ISREG(status.st_mode)) {
        refused = Result::Failed("open", EINVAL);
    }
    if (refused.IsFailed()) {
        // Refused already: the close has nothing more to tell.
        (void)CloseFile(handle);
        // A file made here and refused is not left behind.
        return refused;
    }
    if (opened.Created && GivingCreatedFilesToDirectoryOwner()) {
        // Root's run with --allow-root: the file is the BBS's user's, as the
        // directory is. A file system without owners serves it as it stands.
        const std::string::size_type slash = hostPath.find_last_of('/');
        (void)GiveToDirectoryOwner(handle, slash == std::string::npos ? std::string(".")
                                           : slash == 0                ? std::string("/")
                                                                       : hostPath.substr(0, slash));
    }
    opened.Handle = handle;
    return opened;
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
