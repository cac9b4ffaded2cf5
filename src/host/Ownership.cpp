// Whose tree the program runs in, on POSIX: the directory's owner by stat,
// the owner's name from the user database.
#include "host/Ownership.h"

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

std::string RootInForeignTree(const std::string& hostDirectory) { return RootInForeignTree(hostDirectory, geteuid()); }

std::string RootInForeignTree(const std::string& hostDirectory, uid_t effectiveUser) {
    if (effectiveUser != 0) return "";
    struct stat status {};
    if (Calls().Stat(hostDirectory.c_str(), &status) != 0 || status.st_uid == effectiveUser) return "";
    const std::string name = UserName(status.st_uid);
    const std::string uid = "uid " + std::to_string(status.st_uid);
    return "running as root in a tree owned by " + (name.empty() ? uid : "user " + name + " (" + uid + ")") +
           ": the files Natalix creates will belong to root and the BBS may not be able to write them; "
           "run it as the BBS's user";
}

}  // namespace host
