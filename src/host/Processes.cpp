#include "host/Processes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "host/File.h"
#include "host/Seam.h"

namespace host {
namespace {

struct Identity {
    dev_t Device;
    ino_t Inode;
    std::string HostPath;
};

bool IsPid(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

// The process's name as the kernel keeps it, without its line end.
std::string CommandOf(const std::string& processDirectory) {
    const OpenResult opened = OpenFile(processDirectory + "/comm", OpenMode::Read);
    if (opened.Status != OpenStatus::Ok) return "?";
    char buffer[64];
    const long long got = ReadAt(opened.Handle, buffer, sizeof buffer, 0);
    CloseFile(opened.Handle);
    if (got <= 0) return "?";
    std::string command(buffer, static_cast<std::size_t>(got));
    while (!command.empty() && (command.back() == '\n' || command.back() == '\0')) command.pop_back();
    return command.empty() ? "?" : command;
}

// The names of a directory's entries but "." and ".."; false when it cannot
// be listed (errno set).
bool ListDirectory(const std::string& path, std::vector<std::string>* names) {
    DIR* stream = Calls().OpenDir(path.c_str());
    if (stream == nullptr) return false;
    while (struct dirent* entry = Calls().ReadDir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->push_back(entry->d_name);
    }
    Calls().CloseDir(stream);
    return true;
}

// Which of the files a process holds open, in the order asked about.
std::vector<std::string> HeldBy(const std::vector<std::string>& links, const std::string& fdDirectory,
                                const std::vector<Identity>& files) {
    std::vector<bool> held(files.size(), false);
    for (const std::string& link : links) {
        struct stat status;
        // The link's own target: an open that is no file (a pipe, a socket)
        // matches nothing.
        if (Calls().Stat((fdDirectory + "/" + link).c_str(), &status) != 0) continue;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (status.st_dev == files[i].Device && status.st_ino == files[i].Inode) held[i] = true;
        }
    }
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (held[i]) paths.push_back(files[i].HostPath);
    }
    return paths;
}

// A write lock of the range: in the way of every lock of another open,
// read or write.
struct flock WriteLockOf(std::int64_t offset, std::int64_t length) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    return lock;
}

// Which lock would be in the way; -1 with errno when it cannot be asked.
int AskLock(int handle, int command, struct flock* lock) {
    int result;
    do {
        result = Calls().FcntlLock(handle, command, lock);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

HolderScan FindFileHolders(const std::vector<std::string>& hostPaths, const std::string& procRoot) {
    HolderScan scan;
    std::vector<Identity> files;
    for (const std::string& path : hostPaths) {
        struct stat status;
        if (Calls().Stat(path.c_str(), &status) == 0) files.push_back({status.st_dev, status.st_ino, path});
    }
    std::vector<std::string> entries;
    if (!ListDirectory(procRoot, &entries)) return scan;
    scan.Listed = true;
    std::vector<int> pids;
    for (const std::string& name : entries) {
        if (IsPid(name.c_str()) && name.size() < 10) pids.push_back(std::stoi(name));
    }
    std::sort(pids.begin(), pids.end());
    const int self = static_cast<int>(::getpid());
    for (const int pid : pids) {
        if (pid == self) continue;
        const std::string processDirectory = procRoot + "/" + std::to_string(pid);
        const std::string fdDirectory = processDirectory + "/fd";
        std::vector<std::string> links;
        if (!ListDirectory(fdDirectory, &links)) {
            // A process that ended meanwhile holds nothing; any other refusal
            // (another user's process) leaves its files unknown.
            if (errno != ENOENT) ++scan.Unreadable;
            continue;
        }
        if (files.empty()) continue;
        for (std::string& path : HeldBy(links, fdDirectory, files))
            scan.Holders.push_back(FileHolder{pid, CommandOf(processDirectory), std::move(path)});
    }
    return scan;
}

LockProbe ProbeLock(const std::string& hostPath, std::int64_t offset, std::int64_t length) {
    if (offset < 0 || length <= 0) return LockProbe::Error;
    const int handle = Calls().Open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (handle < 0) return LockProbe::Error;
    struct flock lock = WriteLockOf(offset, length);
#ifdef F_OFD_GETLK
    int result = AskLock(handle, F_OFD_GETLK, &lock);
    // A system without open-file-description locks answers EINVAL.
    if (result != 0 && errno == EINVAL) {
        lock = WriteLockOf(offset, length);
        result = AskLock(handle, F_GETLK, &lock);
    }
#else
    const int result = AskLock(handle, F_GETLK, &lock);
#endif
    const int error = errno;
    CloseFile(handle);
    if (result != 0) return error == ENOLCK ? LockProbe::NoLocks : LockProbe::Error;
    return lock.l_type == F_UNLCK ? LockProbe::Free : LockProbe::Held;
}

bool CanCreateIn(const std::string& directoryHostPath) {
    return ::faccessat(AT_FDCWD, directoryHostPath.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace host
