/*
 * Puts one hook per system call into host::Calls() and lets it fail or forward by file name. An
 * open is judged by the path it is given; fstat, pread and pwrite have just a descriptor, so its
 * path is asked of the kernel first. Setting a hook stores name and errno, saves the entry it
 * displaces in gBefore and then takes its place; the two directory hooks fail without looking at a
 * name.
 */
#include "support/FailingCalls.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "host/Seam.h"

namespace testsupport {

namespace {

struct Target {
    std::string Name;  // in capitals
    int Error = 0;
};

Target gOpen, gFStat, gPRead, gPWrite;
host::SystemCalls gBefore;  // the entries that were in force when each hook was set
int gFailed = 0;

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string LastComponent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Names(const Target& target, const std::string& path) {
    // An unset target has an empty name, and a path ending in a slash an empty last component:
    // without the first test the two would match.
    return !target.Name.empty() && Upper(LastComponent(path)) == target.Name;
}

// The file a descriptor is open on, as the kernel names it.
std::string PathOf(int fd) {
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminating NUL, so the string is built from the returned size; on
    // failure the empty path matches no target.
    const ssize_t size = ::readlink(proc.c_str(), link, sizeof link - 1);
    return size > 0 ? std::string(link, static_cast<std::size_t>(size)) : std::string();
}

int Fail(const Target& target) {
    ++gFailed;
    errno = target.Error;
    return -1;
}

int FailingOpen(const char* path, int flags, mode_t mode) {
    if (Names(gOpen, path)) return Fail(gOpen);
    return gBefore.Open(path, flags, mode);
}

int FailingFStat(int fd, struct stat* status) {
    if (Names(gFStat, PathOf(fd))) return Fail(gFStat);
    return gBefore.FStat(fd, status);
}

ssize_t FailingPRead(int fd, void* buffer, size_t size, off_t offset) {
    if (Names(gPRead, PathOf(fd))) return Fail(gPRead);
    return gBefore.PRead(fd, buffer, size, offset);
}

ssize_t FailingPWrite(int fd, const void* buffer, size_t size, off_t offset) {
    if (Names(gPWrite, PathOf(fd))) return Fail(gPWrite);
    return gBefore.PWrite(fd, buffer, size, offset);
}

void Set(Target* target, const std::string& name, int error) {
    target->Name = Upper(name);
    target->Error = error;
    // The count is shared by the four hooks, so setting one starts it anew for the others too.
    gFailed = 0;
}

}  // namespace

void FailOpenOf(const std::string& name, int error) {
    Set(&gOpen, name, error);
    // Set a second time, the hook is already in the table: saved as its own predecessor, it would
    // call itself without end.
    if (host::Calls().Open != FailingOpen) gBefore.Open = host::Calls().Open;
    host::Calls().Open = FailingOpen;
}

void FailFStatOf(const std::string& name, int error) {
    Set(&gFStat, name, error);
    if (host::Calls().FStat != FailingFStat) gBefore.FStat = host::Calls().FStat;
    host::Calls().FStat = FailingFStat;
}

void FailPReadOf(const std::string& name, int error) {
    Set(&gPRead, name, error);
    if (host::Calls().PRead != FailingPRead) gBefore.PRead = host::Calls().PRead;
    host::Calls().PRead = FailingPRead;
}

void FailPWriteOf(const std::string& name, int error) {
    Set(&gPWrite, name, error);
    if (host::Calls().PWrite != FailingPWrite) gBefore.PWrite = host::Calls().PWrite;
    host::Calls().PWrite = FailingPWrite;
}

int FailedCalls() { return gFailed; }

namespace {
int gListingError = 0;
}  // namespace

void FailOpenDir(int error) {
    gListingError = error;
    host::Calls().OpenDir = [](const char*) -> DIR* {
        errno = gListingError;
        return nullptr;
    };
}

void FailReadDir(int error) {
    gListingError = error;
    host::Calls().ReadDir = [](DIR*) -> struct dirent* {
        // readdir returns null at the end of a listing too; errno alone marks this as a failure.
        errno = gListingError;
        return nullptr;
    };
}

}  // namespace testsupport
