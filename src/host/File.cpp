// Files through POSIX descriptors; every call goes through the seam.
#include "host/File.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <algorithm>
#include <set>
#include <system_error>
#include <thread>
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

Result::Kind OpenFailureKind(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return Result::Kind::NotFound;
        case EBUSY:
        case EINTR:
        case EMFILE:
        case ENFILE:
        case ETXTBSY:
        case EAGAIN:
        case ENOMEM:
            return Result::Kind::Transient;
        case ELOOP:
            // Directories that loop; a refused link is told apart by OpenFile.
            return Result::Kind::Other;
        default:
            // EACCES, EPERM, EROFS, EISDIR and whatever else: a retry would
            // meet the same answer.
            return Result::Kind::Denied;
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

// A symbolic link refused where the caller wants a file of its own.
Result LinkRefused() { return Result::Failed("open", ELOOP, Result::Kind::Denied); }

bool IsLinkAt(const std::string& hostPath) {
    struct stat status;
    return Calls().LStat(hostPath.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

bool RefusedLink(const Result& result) { return result.Is(Result::Kind::Denied) && result.Error() == ELOOP; }

ResultOf<int> OpenFile(const std::string& hostPath, OpenMode mode, Links links) {
    const int noFollow = links == Links::Refuse ? O_NOFOLLOW : 0;
    // A file root creates in the BBS's tree goes to the directory's owner,
    // where the run was told to give it (host/Ownership.h).
    struct stat before;
    const bool give = GivingCreatedFilesToDirectoryOwner() && (OpenFlags(mode) & O_CREAT) != 0 &&
                      Calls().LStat(hostPath.c_str(), &before) != 0;
    const bool creates = (OpenFlags(mode) & O_CREAT) != 0;
    const bool whole = creates && ListingStillWhole(hostPath);
    int handle = Calls().Open(hostPath.c_str(), OpenFlags(mode) | noFollow | O_CLOEXEC, 0666);
    if (handle >= 0 && creates) NoteCreated(hostPath, whole);
    if (handle >= 0) {
        if (give) {
            const std::string::size_type slash = hostPath.find_last_of('/');
            // The file is made and open: refusing it now would leave it
            // behind all the same, and a file system without owners (one
            // that refuses chown) serves root's run as it stands.
            (void)GiveToDirectoryOwner(handle, slash == std::string::npos ? std::string(".")
                                               : slash == 0                ? std::string("/")
                                                                           : hostPath.substr(0, slash));
        }
        return handle;
    }
    const int error = errno;
    // ELOOP also names a path whose directories loop: asked of the name
    // itself, so that only a link there is called one.
    if (links == Links::Refuse && error == ELOOP && IsLinkAt(hostPath)) return LinkRefused();
    return Result::Failed("open", error, OpenFailureKind(error));
}

ResultOf<int> CreateTemporary(const std::string& hostPath) {
    // unlink removes a link itself, never what it points at; O_EXCL then
    // refuses whatever another program put there meanwhile, a link too.
    if (Calls().Unlink(hostPath.c_str()) == 0) ForgetListingOf(hostPath);
    ResultOf<int> opened = OpenFile(hostPath, OpenMode::CreateNew, Links::Refuse);
    if (opened.IsFailed() && opened.Error() == EEXIST && IsLinkAt(hostPath)) return LinkRefused();
    return opened;
}

Result CloseFile(int handle) {
    if (handle < 0) return Result::Failed("close", EBADF);
    // Linux frees the descriptor even when close reports EINTR: no retry.
    if (Calls().Close(handle) != 0) return Result::FromErrno("close");
    return Result::Ok();
}

ResultOf<std::size_t> ReadAt(int handle, void* buffer, std::size_t size, std::int64_t offset) {
    char* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = Calls().PRead(handle, bytes + done, size - done,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR) continue;
            return Result::FromErrno("pread");
        }
        if (got == 0) break;  // end of file
        done += static_cast<std::size_t>(got);
    }
    return done;
}

Result WriteAt(int handle, const void* buffer, std::size_t size, std::int64_t offset, std::size_t* written) {
    const char* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    *written = 0;
    while (done < size) {
        ssize_t put = Calls().PWrite(handle, bytes + done, size - done,
                                     static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (put < 0) {
            if (errno == EINTR) continue;
            *written = done;
            return Result::FromErrno("pwrite");
        }
        if (put == 0) break;  // nothing more will go: the short count tells it
        done += static_cast<std::size_t>(put);
    }
    *written = done;
    return Result::Ok();
}

ResultOf<std::int64_t> FileSize(int handle) {
    struct stat status;
    if (Calls().FStat(handle, &status) != 0) return Result::FromErrno("fstat");
    return static_cast<std::int64_t>(status.st_size);
}

Result LockRange(int handle, std::int64_t offset, std::int64_t length, LockType type) {
    if (offset < 0 || length < 0) return Result::Failed("fcntl", EINVAL);
    if (length == 0) return Result::Ok();  // l_len 0 would mean "to the end"
    struct flock lock = RangeLock(type == LockType::Read ? F_RDLCK : F_WRLCK, offset, length);
    if (LockRequest(handle, LockAsk::Set, &lock) == 0) {
        detail::RememberClassicLock(handle);
        return Result::Ok();
    }
    const int error = errno;
    switch (error) {
        case EAGAIN:
        case EACCES:
            return Result::Failed("fcntl", error, Result::Kind::Busy);
        case ENOLCK:
            return Result::Failed("fcntl", error, Result::Kind::NoLocks);
        default:
            return Result::Failed("fcntl", error);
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
    // A listing that fails leaves the directory itself as the target, which
    // the probe then asks: no answer is lost by it.
    (void)ListDirectory(directory, [&](const std::string& name) {
        const std::string candidate = directory + "/" + name;
        struct stat status;
        if (Calls().LStat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return true;
        target = candidate;
        return false;
    });
    return target;
}

}  // namespace

bool LocksWork(const std::string& hostPath) {
    // Opened read-only, as a file or a directory opens; asking which lock
    // would be in the way takes none and changes nothing. A file this
    // process holds a classic lock on is not opened: the probe's close would
    // drop that lock, and the lock already says that locks work there.
    const std::string target = LockProbeTarget(hostPath);
    if (detail::HoldsClassicLock(target)) return true;
    int handle = Calls().Open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (handle < 0) return false;
    struct flock lock = RangeLock(F_WRLCK, 0, 1);
    bool works = LockRequest(handle, LockAsk::Get, &lock) == 0;
    // A read-only probe: its close has nothing to lose.
    (void)CloseFile(handle);
    return works;
}

bool IsSameFile(int handle, const std::string& hostPath) {
    struct stat opened;
    struct stat named;
    if (Calls().FStat(handle, &opened) != 0 || Calls().Stat(hostPath.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

ResultOf<struct timespec> GetModificationTime(int handle) {
    struct stat status;
    if (Calls().FStat(handle, &status) != 0) return Result::FromErrno("fstat");
    return status.st_mtim;
}

Result SetModificationTime(int handle, const struct timespec& time) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1] = time;
    if (Calls().FUTimens(handle, times) != 0) return Result::FromErrno("futimens");
    return Result::Ok();
}

namespace {

// Copies from into a fresh file beside to, then renames it over to, so a
// failed copy never leaves to half written.
Result CopyAcross(const std::string& from, const std::string& to) {
    const ResultOf<int> source = OpenFile(from, OpenMode::Read);
    if (source.IsFailed()) return source.GetResult();
    struct stat status;
    if (Calls().FStat(source.Value(), &status) != 0) {
        const Result failed = Result::FromErrno("fstat");
        // Read-only, and the move has failed already.
        (void)CloseFile(source.Value());
        return failed;
    }
    std::string temporary = to + ".natalix-move";
    const ResultOf<int> target = CreateTemporary(temporary);
    if (target.IsFailed()) {
        (void)CloseFile(source.Value());  // read-only, and the move has failed already
        // A link another program put there meanwhile: the name exists.
        if (RefusedLink(target)) return Result::Failed("open", EEXIST, Result::Kind::Denied);
        return target.GetResult();
    }
    Result failure = Result::Ok();
    char buffer[65536];
    std::int64_t offset = 0;
    for (;;) {
        const ResultOf<std::size_t> got = ReadAt(source.Value(), buffer, sizeof buffer, offset);
        if (got.IsFailed()) {
            failure = got.GetResult();
            break;
        }
        if (got.Value() == 0) break;
        std::size_t put = 0;
        const Result written = WriteAt(target.Value(), buffer, got.Value(), offset, &put);
        if (written.IsFailed()) {
            failure = written;
            break;
        }
        if (put != got.Value()) {
            failure = Result::Failed("pwrite", ENOSPC);
            break;
        }
        offset += static_cast<std::int64_t>(got.Value());
    }
    if (failure.IsOk()) failure = SetModificationTime(target.Value(), status.st_mtim);
    // Read-only: its close has nothing to lose.
    (void)CloseFile(source.Value());
    if (failure.IsOk()) {
        failure = CloseFile(target.Value());  // a late write error of the file system
    } else {
        (void)CloseFile(target.Value());  // the copy has failed already and goes
    }
    if (failure.IsOk() && Calls().Rename(temporary.c_str(), to.c_str()) != 0) failure = Result::FromErrno("rename");
    if (failure.IsFailed()) {
        Calls().Unlink(temporary.c_str());
        return failure;
    }
    if (Calls().Unlink(from.c_str()) != 0) return Result::FromErrno("unlink");
    return Result::Ok();
}

}  // namespace

Result MoveFile(const std::string& fromHostPath, const std::string& toHostPath) {
    Result moved = Result::Ok();
    if (Calls().Rename(fromHostPath.c_str(), toHostPath.c_str()) != 0) {
        const int error = errno;
        moved = error == EXDEV ? CopyAcross(fromHostPath, toHostPath) : Result::Failed("rename", error);
    }
    // The resolver would still find the old name, and would not look for
    // the new one in a listing it trusts.
    ForgetListingOf(fromHostPath);
    ForgetListingOf(toHostPath);
    return moved;
}

Result RemoveFile(const std::string& hostPath) {
    Result removed = Result::Ok();
    if (Calls().Unlink(hostPath.c_str()) != 0 && errno != ENOENT) removed = Result::FromErrno("unlink");
    ForgetListingOf(hostPath);
    return removed;
}

Result ReadFileBytes(const std::string& hostPath, std::size_t limit, std::string* bytes) {
    bytes->clear();
    const ResultOf<int> opened = OpenFile(hostPath, OpenMode::Read);
    if (opened.IsFailed()) return opened.GetResult();
    // One byte past the limit tells a file that holds more.
    const std::size_t most = limit == static_cast<std::size_t>(-1) ? limit : limit + 1;
    const Result read = ReadFilePrefix(opened.Value(), most, bytes);
    // Read-only: its close has nothing to lose.
    (void)CloseFile(opened.Value());
    if (read.IsOk() && bytes->size() > limit) {
        bytes->clear();
        return Result::Failed("read", EFBIG, Result::Kind::TooLarge);
    }
    return read;
}

Result ReadFilePrefix(int handle, std::size_t limit, std::string* bytes, std::int64_t* size) {
    bytes->clear();
    if (size != nullptr) *size = FileSize(handle).ValueOr(-1);
    char buffer[65536];
    while (bytes->size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - bytes->size());
        const ResultOf<std::size_t> got = ReadAt(handle, buffer, want, static_cast<std::int64_t>(bytes->size()));
        if (got.IsFailed()) return got.GetResult();
        if (got.Value() == 0) break;
        bytes->append(buffer, got.Value());
    }
    return Result::Ok();
}

Result ListDirectory(const std::string& hostPath, const std::function<bool(const std::string& name)>& visit) {
    DIR* stream = Calls().OpenDir(hostPath.c_str());
    if (stream == nullptr) return Result::FromErrno("opendir");
    Result listed = Result::Ok();
    for (;;) {
        errno = 0;  // readdir tells its end from its failure only by errno
        const struct dirent* entry = Calls().ReadDir(stream);
        if (entry == nullptr) {
            if (errno != 0) listed = Result::FromErrno("readdir");
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!visit(entry->d_name)) break;
    }
    // A listing's close has nothing to lose.
    Calls().CloseDir(stream);
    return listed;
}

Result ListDirectory(const std::string& hostPath, std::vector<std::string>* names) {
    return ListDirectory(hostPath, [names](const std::string& name) {
        names->push_back(name);
        return true;
    });
}

Result WriteFileBytes(const std::string& hostPath, const std::string& bytes) {
    const ResultOf<int> opened = OpenFile(hostPath, OpenMode::CreateWrite);
    if (opened.IsFailed()) return opened.GetResult();
    std::size_t written = 0;
    Result result = WriteAt(opened.Value(), bytes.data(), bytes.size(), 0, &written);
    if (result.IsOk() && written != bytes.size()) result = Result::Failed("pwrite", ENOSPC);
    if (result.IsOk()) result = SyncFile(opened.Value());
    const Result closed = CloseFile(opened.Value());
    return result.IsOk() ? closed : result;
}

Result TruncateFile(int handle, std::int64_t length) {
    if (Calls().FTruncate(handle, static_cast<off_t>(length)) != 0) return Result::FromErrno("ftruncate");
    return Result::Ok();
}

Result SyncFile(int handle) {
    if (Calls().FDataSync(handle) != 0) return Result::FromErrno("fdatasync");
    return Result::Ok();
}

struct BackgroundSync::State {
    int Handle = -1;
    // With the real call only; else Wait makes it.
    std::thread Worker;
    int Returned = 0;
    int Errno = 0;
};

BackgroundSync::BackgroundSync() = default;
BackgroundSync::~BackgroundSync() { (void)Wait(); }

void BackgroundSync::Start(int handle) {
    if (state_ != nullptr) {
        if (const Result before = Wait(); before.IsFailed()) earlier_ = before;
    }
    state_ = std::make_unique<State>();
    state_->Handle = handle;
    if (!RealDataSync()) return;
    State* state = state_.get();
    // The entry taken here: the table is the caller's thread's to change.
    int (*const sync)(int) = Calls().FDataSync;
    try {
        state->Worker = std::thread([state, sync] {
            state->Returned = sync(state->Handle);
            state->Errno = state->Returned != 0 ? errno : 0;
        });
    } catch (const std::system_error&) {
        // No thread to be had: Wait syncs on the caller's thread instead.
    }
}

Result BackgroundSync::Wait() {
    Result result = earlier_;
    earlier_ = Result::Ok();
    if (state_ == nullptr) return result;
    const std::unique_ptr<State> state = std::move(state_);
    if (state->Worker.joinable()) {
        state->Worker.join();
    } else {
        state->Returned = Calls().FDataSync(state->Handle);
        state->Errno = state->Returned != 0 ? errno : 0;
    }
    if (state->Returned != 0 && result.IsOk()) {
        errno = state->Errno;
        result = Result::FromErrno("fdatasync");
    }
    return result;
}

void StartWriteback(int handle, std::int64_t offset, std::int64_t length) {
    if (length <= 0) return;
#ifdef SYNC_FILE_RANGE_WRITE
    const unsigned flags = SYNC_FILE_RANGE_WRITE;
#else
    const unsigned flags = 0;
#endif
    // A refusal (a file system without it, a pipe) leaves the pages to the
    // sync that the guarantee makes anyway.
    (void)Calls().SyncFileRange(handle, static_cast<off_t>(offset), static_cast<off_t>(length), flags);
}

namespace {

// Opened with flags only to be synced whole, then closed.
Result SyncOpened(const std::string& hostPath, int flags) {
    const int handle = Calls().Open(hostPath.c_str(), flags | O_RDONLY | O_CLOEXEC, 0);
    if (handle < 0) return Result::FromErrno("open");
    const Result synced = Calls().FSync(handle) == 0 ? Result::Ok() : Result::FromErrno("fsync");
    // Opened read-only for the sync alone: its close has nothing to lose.
    (void)CloseFile(handle);
    return synced;
}

}  // namespace

Result SyncDirectory(const std::string& hostPath) { return SyncOpened(hostPath, O_DIRECTORY); }

Result SyncPath(const std::string& hostPath) { return SyncOpened(hostPath, O_NONBLOCK); }

namespace {

FileIdentity IdentityFrom(const struct stat& status) {
    FileIdentity identity;
    identity.Device = static_cast<std::uint64_t>(status.st_dev);
    identity.Inode = static_cast<std::uint64_t>(status.st_ino);
    identity.Size = static_cast<std::int64_t>(status.st_size);
    identity.Regular = S_ISREG(status.st_mode);
    return identity;
}

}  // namespace

std::optional<FileIdentity> IdentityAt(const std::string& hostPath) {
    struct stat status;
    if (Calls().Stat(hostPath.c_str(), &status) != 0) return std::nullopt;
    return IdentityFrom(status);
}

std::optional<FileIdentity> IdentityOf(int handle) {
    struct stat status;
    if (Calls().FStat(handle, &status) != 0) return std::nullopt;
    return IdentityFrom(status);
}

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

bool EntryExists(const std::string& hostPath) {
    struct stat status;
    return Calls().LStat(hostPath.c_str(), &status) == 0;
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
        (void)ListDirectory(directory, [&](const std::string& name) {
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

std::string CanonicalPath(const std::string& hostPath) { return Canonical(hostPath); }

}  // namespace host
