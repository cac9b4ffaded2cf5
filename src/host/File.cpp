// Files through POSIX descriptors; every call goes through the seam.
#include "host/File.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <algorithm>
#include <set>
#include <vector>
#include <unistd.h>

#include "host/DosPath.h"
#include "host/Locking.h"
#include "host/Ownership.h"
#include "host/Seam.h"

namespace host {

using detail::LockAsk;
using detail::LockRequest;
using detail::RangeLock;

namespace {

OpenStatus ClassifyOpenError(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return OpenStatus::NotFound;
        case EBUSY:
        case EINTR:
        case EMFILE:
        case ENFILE:
        case ETXTBSY:
        case EAGAIN:
        case ENOMEM:
            return OpenStatus::Transient;
        default:
            // EACCES, EPERM, EROFS, EISDIR and whatever else: a retry would
            // meet the same answer.
            return OpenStatus::PermissionDenied;
    }
}

int OpenFlags(OpenMode mode) {
    switch (mode) {
        case OpenMode::ReadWrite:
            return O_RDWR;
        case OpenMode::CreateReadWrite:
            return O_RDWR | O_CREAT | O_TRUNC;
        case OpenMode::Read:
            return O_RDONLY;
        case OpenMode::CreateWrite:
            return O_WRONLY | O_CREAT | O_TRUNC;
        case OpenMode::CreateNew:
            return O_RDWR | O_CREAT | O_EXCL;
        case OpenMode::OpenOrCreate:
            return O_RDWR | O_CREAT;
    }
    return O_RDONLY;
}

}  // namespace

OpenResult OpenFile(const std::string& hostPath, OpenMode mode, Links links) {
    OpenResult result;
    const int noFollow = links == Links::Refuse ? O_NOFOLLOW : 0;
    // A file root creates in the BBS's tree goes to the directory's owner,
    // where the run was told to give it (host/Ownership.h).
    struct stat before;
    const bool give = GivingCreatedFilesToDirectoryOwner() && (OpenFlags(mode) & O_CREAT) != 0 &&
                      Calls().LStat(hostPath.c_str(), &before) != 0;
    int handle = Calls().Open(hostPath.c_str(), OpenFlags(mode) | noFollow | O_CLOEXEC, 0666);
    if (handle >= 0) {
        if (give) {
            const int saved = errno;
            const std::string::size_type slash = hostPath.find_last_of('/');
            GiveToDirectoryOwner(handle, slash == std::string::npos ? std::string(".")
                                         : slash == 0                ? std::string("/")
                                                                     : hostPath.substr(0, slash));
            errno = saved;
        }
        result.Handle = handle;
        result.Status = OpenStatus::Ok;
        result.Error = 0;
        return result;
    }
    result.Error = errno;
    result.Status = ClassifyOpenError(result.Error);
    if (links == Links::Refuse && result.Error == ELOOP) {
        // ELOOP also names a path whose directories loop: asked of the name
        // itself, so that only a link there is called one.
        struct stat status;
        result.RefusedLink = Calls().LStat(hostPath.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    }
    return result;
}

OpenResult CreateTemporary(const std::string& hostPath) {
    // unlink removes a link itself, never what it points at; O_EXCL then
    // refuses whatever another program put there meanwhile, a link too.
    if (Calls().Unlink(hostPath.c_str()) == 0) ForgetDirectoryCache();
    OpenResult result = OpenFile(hostPath, OpenMode::CreateNew, Links::Refuse);
    if (result.Status != OpenStatus::Ok && result.Error == EEXIST) {
        struct stat status;
        result.RefusedLink = Calls().LStat(hostPath.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    }
    return result;
}

bool CloseFile(int handle) {
    if (handle < 0) return false;
    // Linux frees the descriptor even when close reports EINTR: no retry.
    return Calls().Close(handle) == 0;
}

long long ReadAt(int handle, void* buffer, std::size_t size, std::int64_t offset) {
    char* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = Calls().PRead(handle, bytes + done, size - done,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;  // end of file
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

long long WriteAt(int handle, const void* buffer, std::size_t size, std::int64_t offset) {
    const char* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t put = Calls().PWrite(handle, bytes + done, size - done,
                                     static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (put < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<long long>(done) : -1;
        }
        if (put == 0) break;  // nothing more will go: report the short write
        done += static_cast<std::size_t>(put);
    }
    return static_cast<long long>(done);
}

std::int64_t FileSize(int handle) {
    struct stat status;
    if (Calls().FStat(handle, &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_size);
}

LockStatus LockRange(int handle, std::int64_t offset, std::int64_t length, LockType type) {
    if (offset < 0 || length < 0) return LockStatus::Error;
    if (length == 0) return LockStatus::Ok;  // l_len 0 would mean "to the end"
    struct flock lock = RangeLock(type == LockType::Read ? F_RDLCK : F_WRLCK, offset, length);
    if (LockRequest(handle, LockAsk::Set, &lock) == 0) return LockStatus::Ok;
    switch (errno) {
        case EAGAIN:
        case EACCES:
            return LockStatus::Busy;
        case ENOLCK:
            return LockStatus::NoLocks;
        default:
            return LockStatus::Error;
    }
}

void UnlockRange(int handle, std::int64_t offset, std::int64_t length) {
    if (offset < 0 || length <= 0) return;
    struct flock lock = RangeLock(F_UNLCK, offset, length);
    LockRequest(handle, LockAsk::Set, &lock);
}

namespace {

// A regular file that directory holds, or directory itself when it holds
// none (or is no directory). Network clients (NFS, SMB) answer lock requests
// on a directory locally, whatever the server does; only a file's lock
// reaches the server.
std::string LockProbeTarget(const std::string& directory) {
    std::string target = directory;
    // A listing that fails part-way leaves the directory itself as the target.
    const ListingEnd end = ListDirectory(directory, [&](const std::string& name) {
        const std::string candidate = directory + "/" + name;
        struct stat status;
        if (Calls().LStat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return true;
        target = candidate;
        return false;
    });
    return end == ListingEnd::Stopped ? target : directory;
}

}  // namespace

bool LocksWork(const std::string& hostPath) {
    // Opened read-only, as a file or a directory opens; asking which lock
    // would be in the way takes none and changes nothing.
    int handle = Calls().Open(LockProbeTarget(hostPath).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (handle < 0) return false;
    struct flock lock = RangeLock(F_WRLCK, 0, 1);
    bool works = LockRequest(handle, LockAsk::Get, &lock) == 0;
    CloseFile(handle);
    return works;
}

bool IsSameFile(int handle, const std::string& hostPath) {
    struct stat opened;
    struct stat named;
    if (Calls().FStat(handle, &opened) != 0 || Calls().Stat(hostPath.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool GetModificationTime(int handle, struct timespec* time) {
    struct stat status;
    if (Calls().FStat(handle, &status) != 0) return false;
    *time = status.st_mtim;
    return true;
}

bool SetModificationTime(int handle, const struct timespec& time) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1] = time;
    return Calls().FUTimens(handle, times) == 0;
}

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Copies from into a fresh file beside to, then renames it over to, so a
// failed copy never leaves to half written. Empty on success, else why.
std::string CopyAcross(const std::string& from, const std::string& to) {
    OpenResult source = OpenFile(from, OpenMode::Read);
    if (source.Status != OpenStatus::Ok) return Reason(source.Error);
    struct stat status;
    if (Calls().FStat(source.Handle, &status) != 0) {
        int error = errno;
        CloseFile(source.Handle);
        return Reason(error);
    }
    std::string temporary = to + ".natalix-move";
    OpenResult target = CreateTemporary(temporary);
    if (target.Status != OpenStatus::Ok) {
        CloseFile(source.Handle);
        return Reason(target.Error);
    }
    std::string failure;
    char buffer[65536];
    std::int64_t offset = 0;
    for (;;) {
        long long got = ReadAt(source.Handle, buffer, sizeof buffer, offset);
        if (got < 0) {
            failure = Reason(errno);
            break;
        }
        if (got == 0) break;
        long long put = WriteAt(target.Handle, buffer, static_cast<std::size_t>(got), offset);
        if (put != got) {
            failure = put < 0 ? Reason(errno) : Reason(ENOSPC);
            break;
        }
        offset += got;
    }
    if (failure.empty() && !SetModificationTime(target.Handle, status.st_mtim)) {
        failure = Reason(errno);
    }
    CloseFile(source.Handle);
    if (failure.empty() && Calls().Close(target.Handle) != 0) {
        failure = Reason(errno);  // a late write error of the file system
    } else if (!failure.empty()) {
        CloseFile(target.Handle);
    }
    if (failure.empty() && Calls().Rename(temporary.c_str(), to.c_str()) != 0) {
        failure = Reason(errno);
    }
    if (!failure.empty()) {
        Calls().Unlink(temporary.c_str());
        return failure;
    }
    if (Calls().Unlink(from.c_str()) != 0) return Reason(errno);
    return std::string();
}

}  // namespace

std::string MoveFile(const std::string& fromHostPath, const std::string& toHostPath) {
    std::string why;
    if (Calls().Rename(fromHostPath.c_str(), toHostPath.c_str()) != 0) {
        const int error = errno;
        why = error == EXDEV ? CopyAcross(fromHostPath, toHostPath) : Reason(error);
    }
    // The resolver would still find the old name: a miss reads a directory
    // again, a name gone away is not looked for.
    ForgetDirectoryCache();
    return why;
}

bool RemoveFile(const std::string& hostPath) {
    const bool gone = Calls().Unlink(hostPath.c_str()) == 0 || errno == ENOENT;
    ForgetDirectoryCache();
    return gone;
}

bool ReadFileBytes(const std::string& hostPath, std::size_t limit, std::string* bytes) {
    bytes->clear();
    const OpenResult opened = OpenFile(hostPath, OpenMode::Read);
    if (opened.Status != OpenStatus::Ok) {
        errno = opened.Error;
        return false;
    }
    // One byte past the limit tells a file that holds more.
    const std::size_t most = limit == static_cast<std::size_t>(-1) ? limit : limit + 1;
    bool read = ReadFilePrefix(opened.Handle, most, bytes);
    const int error = errno;
    CloseFile(opened.Handle);
    errno = error;
    if (read && bytes->size() > limit) {
        bytes->clear();
        errno = EFBIG;
        read = false;
    }
    return read;
}

bool ReadFilePrefix(int handle, std::size_t limit, std::string* bytes, std::int64_t* size) {
    bytes->clear();
    if (size != nullptr) *size = FileSize(handle);
    char buffer[65536];
    while (bytes->size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - bytes->size());
        const long long got = ReadAt(handle, buffer, want, static_cast<std::int64_t>(bytes->size()));
        if (got < 0) return false;
        if (got == 0) break;
        bytes->append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

ListingEnd ListDirectory(const std::string& hostPath, const std::function<bool(const std::string& name)>& visit) {
    DIR* stream = Calls().OpenDir(hostPath.c_str());
    if (stream == nullptr) return ListingEnd::Failed;
    ListingEnd end = ListingEnd::Complete;
    for (;;) {
        errno = 0;  // readdir tells its end from its failure only by errno
        const struct dirent* entry = Calls().ReadDir(stream);
        if (entry == nullptr) {
            if (errno != 0) end = ListingEnd::Failed;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!visit(entry->d_name)) {
            end = ListingEnd::Stopped;
            break;
        }
    }
    const int error = errno;
    Calls().CloseDir(stream);
    errno = error;
    return end;
}

bool ListDirectory(const std::string& hostPath, std::vector<std::string>* names) {
    return ListDirectory(hostPath, [names](const std::string& name) {
               names->push_back(name);
               return true;
           }) == ListingEnd::Complete;
}

bool WriteFileBytes(const std::string& hostPath, const std::string& bytes) {
    const OpenResult opened = OpenFile(hostPath, OpenMode::CreateWrite);
    if (opened.Status != OpenStatus::Ok) {
        errno = opened.Error;
        return false;
    }
    const long long written = WriteAt(opened.Handle, bytes.data(), bytes.size(), 0);
    bool ok = written == static_cast<long long>(bytes.size());
    if (!ok && written >= 0) errno = ENOSPC;
    ok = ok && SyncFile(opened.Handle);
    const int error = errno;
    ok = CloseFile(opened.Handle) && ok;
    if (!ok) errno = error;
    return ok;
}

bool TruncateFile(int handle, std::int64_t length) {
    return Calls().FTruncate(handle, static_cast<off_t>(length)) == 0;
}

bool SyncFile(int handle) { return Calls().FDataSync(handle) == 0; }

namespace {

// Opened with flags only to be synced whole, then closed; errno kept.
bool SyncOpened(const std::string& hostPath, int flags) {
    const int handle = Calls().Open(hostPath.c_str(), flags | O_RDONLY | O_CLOEXEC, 0);
    if (handle < 0) return false;
    const bool synced = Calls().FSync(handle) == 0;
    const int error = errno;
    CloseFile(handle);
    errno = error;
    return synced;
}

}  // namespace

bool SyncDirectory(const std::string& hostPath) { return SyncOpened(hostPath, O_DIRECTORY); }

bool SyncPath(const std::string& hostPath) { return SyncOpened(hostPath, O_NONBLOCK); }

bool SameFileAt(const std::string& hostPathA, const std::string& hostPathB) {
    struct stat a;
    struct stat b;
    if (Calls().Stat(hostPathA.c_str(), &a) != 0 || Calls().Stat(hostPathB.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string FinalTarget(const std::string& hostPath) {
    std::string path = hostPath;
    // As many hops as the kernel allows before it calls a chain a loop.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status;
        if (Calls().LStat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        char buffer[4096];
        const ssize_t length = Calls().ReadLink(path.c_str(), buffer, sizeof buffer);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return path;
        const std::string target(buffer, static_cast<std::size_t>(length));
        if (target[0] == '/') {
            path = target;
        } else {
            const std::string::size_type slash = path.find_last_of('/');
            path = slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
        }
    }
    return hostPath;
}

namespace {

// The path with "." and ".." taken out by its text alone (a dangling link's
// target has no real path to ask for).
std::string Lexical(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') {
            part += path[i];
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    std::string joined;
    for (const std::string& name : parts) joined += "/" + name;
    return joined.empty() ? "/" : joined;
}

std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (Calls().RealPath(path.c_str(), resolved) != nullptr) return resolved;
    return Lexical(FinalTarget(path));
}

bool Below(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

bool IsSymbolicLink(const std::string& hostPath) {
    struct stat status;
    return Calls().LStat(hostPath.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::vector<LinkOutside> LinksLeaving(const std::vector<std::string>& roots, std::size_t limit, bool* complete) {
    std::vector<LinkOutside> found;
    *complete = true;
    std::vector<std::string> canonical;
    for (const std::string& root : roots) canonical.push_back(Canonical(root));
    const auto inside = [&canonical](const std::string& path) {
        for (const std::string& root : canonical)
            if (Below(path, root)) return true;
        return false;
    };
    std::vector<std::string> pending = canonical;
    std::set<std::string> walked;
    std::size_t looked = 0;
    while (!pending.empty()) {
        const std::string directory = pending.back();
        pending.pop_back();
        // One root may lie inside another: each directory is walked once.
        if (!walked.insert(directory).second) continue;
        // A directory that cannot be listed, or not to its end, is walked as
        // far as it was listed.
        ListDirectory(directory, [&](const std::string& name) {
            if (++looked > limit) {
                *complete = false;
                return false;
            }
            const std::string path = directory == "/" ? "/" + name : directory + "/" + name;
            struct stat status;
            if (Calls().LStat(path.c_str(), &status) != 0) return true;
            if (S_ISDIR(status.st_mode)) {
                pending.push_back(path);
            } else if (S_ISLNK(status.st_mode)) {
                const std::string target = Canonical(path);
                if (!inside(target)) found.push_back({path, target});
            }
            return true;
        });
        if (!*complete) break;
    }
    return found;
}

void RetryWait(unsigned milliseconds) { Calls().SleepMs(milliseconds); }

}  // namespace host
