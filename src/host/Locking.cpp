// fcntl lock requests, through the seam.
#include "host/Locking.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "host/Seam.h"

namespace host::detail {

namespace {

// Locks are open-file-description locks: they belong to the open file, as a
// DOS lock belongs to its handle, so two opens of one file conflict also
// inside this process, and closing some other descriptor of the file does not
// drop them (classic POSIX locks fail on both counts). Systems without them
// answer EINVAL, and from then on classic F_SETLK serves.
#ifdef F_OFD_SETLK
bool gUseOfdLocks = true;
#else
bool gUseOfdLocks = false;
#endif

// The descriptors a classic lock was taken through. Kept as descriptors, so
// a lock costs no call; what file each names is asked only by the rare
// probe that needs it.
std::set<int>& ClassicallyLocked() {
    static std::set<int> handles;
    return handles;
}

int Command(LockAsk ask) {
#ifdef F_OFD_SETLK
    if (gUseOfdLocks) return ask == LockAsk::Set ? F_OFD_SETLK : F_OFD_GETLK;
#endif
    return ask == LockAsk::Set ? F_SETLK : F_GETLK;
}

}  // namespace

struct flock RangeLock(short type, std::int64_t offset, std::int64_t length) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    lock.l_pid = 0;  // required by open-file-description locks
    return lock;
}

int LockRequest(int handle, LockAsk ask, struct flock* lock) {
    for (;;) {
        const int result = Calls().FcntlLock(handle, Command(ask), lock);
        if (result == 0) return 0;
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EINVAL && gUseOfdLocks) {
            gUseOfdLocks = false;
            lock->l_pid = 0;
            continue;
        }
        errno = error;
        return -1;
    }
}

void RememberClassicLock(int handle) {
    if (!gUseOfdLocks) ClassicallyLocked().insert(handle);
}

bool HoldsClassicLock(const std::string& hostPath) {
    // Nothing to ask, and no call made, while open-file locks serve.
    if (ClassicallyLocked().empty()) return false;
    struct stat named;
    if (Calls().Stat(hostPath.c_str(), &named) != 0) return false;
    bool held = false;
    for (auto it = ClassicallyLocked().begin(); it != ClassicallyLocked().end();) {
        struct stat opened;
        // A descriptor closed since took its locks with it. One opened again
        // for another file is taken as locked: the probe then answers for
        // that file without opening it, which loses nothing.
        if (Calls().FStat(*it, &opened) != 0) {
            it = ClassicallyLocked().erase(it);
            continue;
        }
        held = held || (opened.st_dev == named.st_dev && opened.st_ino == named.st_ino);
        ++it;
    }
    return held;
}

void ForgetLockCommand() {
#ifdef F_OFD_SETLK
    gUseOfdLocks = true;
#endif
    ClassicallyLocked().clear();
}

}  // namespace host::detail
