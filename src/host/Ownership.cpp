// Whose tree the program runs in, on POSIX: the directory's owner by stat,
// the owner's name from the user database.
#include "host/Ownership.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "host/Seam.h"

namespace host {

namespace {

// The user's login name, or "" when the user database has none.
std::string UserName(uid_t user) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "";
    return found->pw_name != nullptr ? found->pw_name : "";
}

}  // namespace

std::optional<std::string> ForeignOwner(const std::string& hostDirectory) {
    return ForeignOwner(hostDirectory, geteuid());
}

std::optional<std::string> ForeignOwner(const std::string& hostDirectory, uid_t effectiveUser) {
    if (effectiveUser != 0) return std::nullopt;
    struct stat status {};
    if (Calls().Stat(hostDirectory.c_str(), &status) != 0 || status.st_uid == effectiveUser) return std::nullopt;
    const std::string name = UserName(status.st_uid);
    const std::string uid = "uid " + std::to_string(status.st_uid);
    return name.empty() ? uid : "user " + name + " (" + uid + ")";
}

std::string OwnerLogin(const std::string& hostDirectory) {
    struct stat status {};
    if (Calls().Stat(hostDirectory.c_str(), &status) != 0) return "USER";
    const std::string name = UserName(status.st_uid);
    return name.empty() ? "#" + std::to_string(status.st_uid) : name;
}

namespace {
bool gGiveToDirectoryOwner = false;
}  // namespace

void GiveCreatedFilesToDirectoryOwner(bool on) { gGiveToDirectoryOwner = on; }
bool GivingCreatedFilesToDirectoryOwner() { return gGiveToDirectoryOwner; }

Result GiveToDirectoryOwner(int handle, const std::string& directoryHostPath) {
    struct stat directory {};
    struct stat file {};
    if (Calls().Stat(directoryHostPath.c_str(), &directory) != 0) return Result::FromErrno("stat");
    if (Calls().FStat(handle, &file) != 0) return Result::FromErrno("fstat");
    if (file.st_uid == directory.st_uid && file.st_gid == directory.st_gid) return Result::Ok();
    // Only root may give a file away; anyone else's files are his already.
    if (geteuid() != 0) return Result::Failed("fchown", EPERM, Result::Kind::Denied);
    if (Calls().FChown(handle, directory.st_uid, directory.st_gid) != 0) return Result::FromErrno("fchown");
    return Result::Ok();
}

}  // namespace host
