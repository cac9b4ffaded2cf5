// The one way the host layer asks fcntl for byte-range locks: the request
// built, open-file-description locks first with the fallback to classic
// ones. For File.cpp's locks and probe and Processes.cpp's probe; the rest
// of the program locks through File.h.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <string>

namespace host::detail {

// A request of the given type (F_RDLCK, F_WRLCK, F_UNLCK) for
// [offset, offset + length), l_pid 0 as open-file-description locks need.
struct flock RangeLock(short type, std::int64_t offset, std::int64_t length);

enum class LockAsk {
    Set,  // take or let go, without waiting (F_OFD_SETLK / F_SETLK)
    Get,  // which lock would be in the way; takes none (F_OFD_GETLK / F_GETLK)
};

// One request through the seam, resumed when interrupted. Where the system
// answers an open-file-description request with EINVAL (it has none), classic
// locks serve from then on, for every request of the process. 0, or -1 with
// errno set.
int LockRequest(int handle, LockAsk ask, struct flock* lock);

// Under classic locks a close of any descriptor of a file drops every lock
// the process holds on it. So each descriptor a classic lock was taken
// through is remembered (no call is made for it), and an open that is
// closed again at once (the lock probe) asks first whether its file is one
// of theirs.
void RememberClassicLock(int handle);
bool HoldsClassicLock(const std::string& hostPath);

// Open-file-description locks tried first again, and no classic lock
// remembered: ResetSystemCalls() calls it, so a test that faked their
// absence leaves the real answer behind.
void ForgetLockCommand();

}  // namespace host::detail
