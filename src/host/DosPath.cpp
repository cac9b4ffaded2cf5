// The DOS path resolver.
//
// DOS file names ignore case and the BBS writes them in capitals, while a
// Linux sysop may have unpacked the tree in lower case: so each component is
// looked up case-insensitively, the exact name first. What a directory holds
// is cached, so that the many opens of one run cost no directory reads.
#include "host/DosPath.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <limits.h>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/File.h"
#include "host/Seam.h"
#include "host/Text.h"

namespace host {

namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A host path without a trailing '/' (except the root itself).
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string Join(const std::string& directory, const std::string& name) {
    if (!directory.empty() && directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

std::string Parent(const std::string& directory) {
    std::string::size_type slash = directory.find_last_of('/');
    if (slash == std::string::npos) return directory;
    if (slash == 0) return "/";
    return directory.substr(0, slash);
}

// True when path is directory or lies below it.
bool IsUnder(const std::string& path, const std::string& directory) {
    if (directory == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, directory.size(), directory) != 0) return false;
    return path.size() == directory.size() || path[directory.size()] == '/';
}

// The host directory of a drive letter, canonical (so that it compares with
// getcwd), or empty when the drive is not mapped. Cached per environment
// value, as realpath costs a look-up per component.
struct DriveMapping {
    std::string Value;  // NATALIX_DRIVE_X as last seen
    std::string Root;   // its canonical form
    bool Canonical = false;  // false: the directory did not exist when last seen
};
DriveMapping gDrives[26];

std::string DriveRoot(char letter) {
    int index = UpperAscii(letter) - 'A';
    std::string name = "NATALIX_DRIVE_";
    name += static_cast<char>('A' + index);
    const char* value = Calls().GetEnv(name.c_str());
    if (value == nullptr || value[0] == '\0') return std::string();
    DriveMapping& drive = gDrives[index];
    if (drive.Value != value || !drive.Canonical) {
        drive.Value = value;
        char canonical[PATH_MAX];
        drive.Canonical = Calls().RealPath(value, canonical) != nullptr;
        drive.Root = WithoutTrailingSlash(drive.Canonical ? canonical : value);
    }
    return drive.Root;
}

std::string HostCurrentDirectory() {
    char buffer[PATH_MAX];
    if (Calls().GetCwd(buffer, sizeof buffer) == nullptr) return std::string();
    return buffer;
}

// The mapped drive that holds directory: the longest mapping wins. -1 if none.
int DriveHolding(const std::string& directory, std::string* root) {
    int best = -1;
    for (int index = 0; index < 26; ++index) {
        std::string candidate = DriveRoot(static_cast<char>('A' + index));
        if (candidate.empty() || !IsUnder(directory, candidate)) continue;
        if (best < 0 || candidate.size() > root->size()) {
            best = index;
            *root = candidate;
        }
    }
    return best;
}

// What one directory holds.
struct Listing {
    std::unordered_set<std::string> Names;
    // Folded name -> the first name on disk (in sorted order) that folds to it.
    std::unordered_map<std::string, std::string> ByFold;
    // The directory's modification time when it was listed, and whether a
    // miss may trust it: a name made since changes it, unless it was made
    // within the time stamp's granularity of the listing (a file system that
    // keeps whole seconds, or two), which only a fresh listing can tell.
    struct timespec Modified {};
    bool Trusted = false;
};
std::map<std::string, Listing> gListings;

// The modification time of directory, and whether it is old enough that a
// change since would show in it.
bool Modification(const std::string& directory, struct timespec* modified, bool* settled) {
    struct stat status;
    if (Calls().Stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    *modified = status.st_mtim;
    *settled = status.st_mtim.tv_sec + 2 < Calls().Time(nullptr);
    return true;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads directory afresh into the cache. False when it cannot be read (it
// does not exist, is no directory, or its listing fails part-way: a name it
// did not list must not count as missing, or it would be created anew).
bool ReadListing(const std::string& directory) {
    std::vector<std::string> names;
    // Asked before the listing: a change while it is read shows as a change.
    struct timespec modified {};
    bool settled = false;
    const bool dated = Modification(directory, &modified, &settled);
    if (ListDirectory(directory, &names).IsFailed()) {
        gListings.erase(directory);
        return false;
    }
    // Sorted, so that where several names differ only in case the same one
    // (capitals first) is chosen every time.
    std::sort(names.begin(), names.end());
    Listing listing;
    for (const std::string& name : names) {
        listing.ByFold.emplace(UpperAscii(name), name);
        listing.Names.insert(name);
    }
    listing.Modified = modified;
    listing.Trusted = dated && settled;
    gListings[directory] = std::move(listing);
    return true;
}

// True when the cached listing still holds all directory holds: nothing
// was made there since (the run's own files are added as it makes them).
bool StillWhole(const std::string& directory, const Listing& listing) {
    if (!listing.Trusted) return false;
    struct timespec modified {};
    bool settled = false;
    return Modification(directory, &modified, &settled) && SameTime(modified, listing.Modified);
}

// The name on disk that matches name: the exact one, else the first that
// matches ignoring case. Empty when the listing holds none.
std::string Match(const Listing& listing, const std::string& name) {
    if (listing.Names.count(name) != 0) return name;
    auto match = listing.ByFold.find(UpperAscii(name));
    return match == listing.ByFold.end() ? std::string() : match->second;
}

enum class Lookup { Found, Missing, NoDirectory };

// Looks name up in directory through the cache; a name the cached listing
// lacks is looked for once more in a fresh listing where the directory has
// changed since it was listed, so files another process made since are
// found, and a directory the run only reads is listed once.
Lookup Find(const std::string& directory, const std::string& name, std::string* found) {
    auto cached = gListings.find(directory);
    bool fresh = false;
    if (cached == gListings.end()) {
        if (!ReadListing(directory)) return Lookup::NoDirectory;
        cached = gListings.find(directory);
        fresh = true;
    }
    *found = Match(cached->second, name);
    if (!found->empty()) return Lookup::Found;
    if (fresh || StillWhole(directory, cached->second)) return Lookup::Missing;
    if (!ReadListing(directory)) return Lookup::NoDirectory;
    *found = Match(gListings[directory], name);
    return found->empty() ? Lookup::Missing : Lookup::Found;
}

bool IsDirectory(const std::string& path) {
    struct stat status;
    return Calls().Stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> Components(const std::string& rest) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : rest) {
        // Backslashes separate in host paths too: the program joins names
        // to a configured host directory with them.
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

namespace {

// Where the walk of a path starts: the directory, the floor that ".." goes
// no higher than (a drive's root, or '/'), and what is left to walk.
struct WalkStart {
    std::string Directory;
    std::string Floor;
    std::string Rest;
};

// False when the path starts on a drive that does not exist or in a current
// directory that cannot be read.
bool StartOf(const std::string& path, WalkStart* start) {
    if (path[0] == '/') {
        *start = {"/", "/", path};
        return true;
    }
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
        const std::string root = DriveRoot(path[0]);
        if (root.empty()) return false;  // a drive that does not exist
        *start = {root, root, path.substr(2)};
        const std::string& rest = start->Rest;
        if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) {
            // "C:NAME" is relative to the current directory of drive C, which
            // is the current directory when that lies on C.
            const std::string current = HostCurrentDirectory();
            if (IsUnder(current, root)) start->Directory = current;
        }
        return true;
    }
    const std::string current = HostCurrentDirectory();
    std::string root;
    start->Floor = DriveHolding(current, &root) >= 0 ? root : "/";
    start->Directory = path[0] == '\\' ? start->Floor : current;
    start->Rest = path;
    return !start->Directory.empty();
}

}  // namespace

ResolvedPath ResolvePath(const std::string& path) {
    ResolvedPath resolved;
    WalkStart start;
    if (path.empty() || !StartOf(path, &start)) return resolved;
    const bool dosForm = path[0] != '/';
    std::string directory = start.Directory;

    const std::vector<std::string> parts = Components(start.Rest);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const bool last = i + 1 == parts.size();
        if (part == ".") continue;
        if (part == "..") {
            if (directory != start.Floor && IsUnder(directory, start.Floor)) directory = Parent(directory);
            continue;
        }
        std::string found;
        const Lookup lookup = Find(directory, part, &found);
        if (lookup == Lookup::NoDirectory) return resolved;
        if (lookup == Lookup::Missing) {
            if (!last) return resolved;  // a directory of the path is missing
            resolved.Ok = true;
            resolved.HostPath = Join(directory, dosForm ? UpperAscii(part) : part);
            resolved.Exists = false;
            return resolved;
        }
        directory = Join(directory, found);
        if (last) {
            resolved.Ok = true;
            resolved.HostPath = directory;
            resolved.Exists = true;
            return resolved;
        }
    }
    // The path names a directory itself (a drive's root, ".", "..").
    resolved.HostPath = directory;
    resolved.Exists = IsDirectory(directory);
    resolved.Ok = resolved.Exists;
    return resolved;
}

bool FileExistsAt(const std::string& path) {
    ResolvedPath resolved = ResolvePath(path);
    if (!resolved.Ok || !resolved.Exists) return false;
    struct stat status;
    return Calls().Stat(resolved.HostPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<std::int64_t> RegularFileSize(const std::string& path) {
    ResolvedPath resolved = ResolvePath(path);
    if (!resolved.Ok || !resolved.Exists) return std::nullopt;
    struct stat status;
    if (Calls().Stat(resolved.HostPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(status.st_size);
}

std::string BaseName(const std::string& path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\' || path[i] == '/') start = i + 1;
    }
    if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
    return path.substr(start);
}

const std::vector<std::string> DosDeviceNames = {
    "NUL",      "CON",      "PRN",      "AUX",      "CLOCK$",   "COM1",     "COM2",     "COM3",     "COM4",
    "COM5",     "COM6",     "COM7",     "COM8",     "COM9",     "LPT1",     "LPT2",     "LPT3",     "LPT4",
    "LPT5",     "LPT6",     "LPT7",     "LPT8",     "LPT9",     "CONFIG$",  "EMMXXXX0", "EMMQXXX0", "XMSXXXX0",
    "$IDLE$",   "SETVERXX", "IFS$HLP$", "DBLSBIN$", "SCSIMGR$", "MS$MOUSE", "MSCD001",
};

bool IsDosDevice(const std::string& fileName) {
    // DOS opens the device whatever the extension (NUL.BBS is NUL) and with a
    // colon after its name (NUL: and NUL:.BBS too); it matches the name part
    // padded with blanks, so blanks after it change nothing.
    std::string stem = UpperAscii(fileName.substr(0, fileName.find('.')));
    const auto dropBlanks = [&stem] {
        while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    };
    dropBlanks();
    if (!stem.empty() && stem.back() == ':') stem.pop_back();
    dropBlanks();
    return std::find(DosDeviceNames.begin(), DosDeviceNames.end(), stem) != DosDeviceNames.end();
}

std::string DriveVariable(char letter) { return std::string("NATALIX_DRIVE_") + UpperAscii(letter); }

bool DriveIsMapped(char letter) { return IsDriveLetter(letter) && !DriveRoot(letter).empty(); }

std::optional<std::string> DriveValue(char letter) {
    const char* value = Calls().GetEnv(DriveVariable(letter).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Result ChangeDirectory(const std::string& path) {
    ResolvedPath resolved = ResolvePath(path);
    if (!resolved.Ok || !resolved.Exists) return Result::Failed("chdir", ENOENT, Result::Kind::NotFound);
    if (Calls().ChDir(resolved.HostPath.c_str()) != 0) return Result::FromErrno("chdir");
    return Result::Ok();
}

Result ChangeToHostDirectory(const std::string& hostPath) {
    if (hostPath.empty()) return Result::Failed("chdir", ENOENT, Result::Kind::NotFound);
    if (Calls().ChDir(hostPath.c_str()) != 0)
        return Result::FromErrno("chdir", errno == ENOENT || errno == ENOTDIR ? Result::Kind::NotFound
                                          : errno == EACCES                   ? Result::Kind::Denied
                                                                              : Result::Kind::Other);
    return Result::Ok();
}

namespace {

// A canonical host directory as the program reads a current directory: DOS
// form under a mapped drive, else the host path itself.
std::string DosFormOf(const std::string& current) {
    std::string root;
    int drive = DriveHolding(current, &root);
    if (drive < 0) return current;
    std::string dos;
    dos += static_cast<char>('A' + drive);
    dos += ":\\";
    std::string below = current.substr(root.size());
    if (!below.empty() && below[0] == '/') below.erase(0, 1);
    for (char c : below) dos += c == '/' ? '\\' : c;
    return dos;
}

}  // namespace

std::string CurrentDirectory() { return DosFormOf(HostCurrentDirectory()); }

std::optional<std::string> DirectoryAsCurrent(const std::string& path) {
    const ResolvedPath resolved = ResolvePath(path);
    if (!resolved.Ok || !resolved.Exists) return std::nullopt;
    // Canonical, as getcwd would give it once the directory were current.
    char canonical[PATH_MAX];
    if (Calls().RealPath(resolved.HostPath.c_str(), canonical) == nullptr || !IsDirectory(canonical)) return std::nullopt;
    // A directory that cannot be searched could not be made current, and
    // nothing in it could be opened.
    if (Calls().FAccessAt(AT_FDCWD, canonical, X_OK, AT_EACCESS) != 0) return std::nullopt;
    return DosFormOf(canonical);
}

std::string NamedFrom(const std::string& directory, const std::string& path) {
    const bool onDrive = directory.size() >= 2 && directory[1] == ':';
    std::string qualified;
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
        if (path.size() > 2 && (path[2] == '\\' || path[2] == '/')) return path;
        // "C:NAME": from directory when it lies on drive C, else from C's root.
        qualified = onDrive && UpperAscii(directory[0]) == UpperAscii(path[0])
                        ? JoinPath(directory, path.substr(2))
                        : path.substr(0, 2) + "\\" + path.substr(2);
    } else if (!path.empty() && path[0] == '/') {
        return path;
    } else if (path.empty() || path[0] == '\\') {
        // The root of directory's drive, or the host's root where it lies on none.
        const std::string below = path.empty() ? std::string() : path.substr(1);
        qualified = (onDrive ? directory.substr(0, 2) + "\\" : std::string("/")) + below;
    } else {
        qualified = JoinPath(directory, path);
    }
    // Where the path names the same place from the current directory (or
    // none from either), it keeps its own words: messages name its files as
    // their source does.
    const ResolvedPath mine = ResolvePath(JoinedDirectory(path));
    const ResolvedPath theirs = ResolvePath(JoinedDirectory(qualified));
    const bool mineThere = mine.Ok && mine.Exists;
    const bool theirsThere = theirs.Ok && theirs.Exists;
    if (mineThere == theirsThere && (!mineThere || mine.HostPath == theirs.HostPath)) return path;
    return qualified;
}

void ForgetDirectoryCache() { gListings.clear(); }

namespace {

// The cached listing of the directory hostPath lies in, or none.
Listing* ListingOf(const std::string& hostPath, std::string* directory) {
    const std::string::size_type slash = hostPath.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == hostPath.size()) return nullptr;
    *directory = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
    const auto cached = gListings.find(*directory);
    return cached == gListings.end() ? nullptr : &cached->second;
}

}  // namespace

void ForgetListingOf(const std::string& hostPath) {
    std::string directory;
    if (ListingOf(hostPath, &directory) != nullptr) {
        gListings.erase(directory);
    } else {
        // A path not as the resolver forms it (a link, "..", another root
        // of the same directory): no listing can be told safe.
        gListings.clear();
    }
}

bool ListingStillWhole(const std::string& hostPath) {
    std::string directory;
    const Listing* listing = ListingOf(hostPath, &directory);
    return listing != nullptr && StillWhole(directory, *listing);
}

void NoteCreated(const std::string& hostPath, bool wholeBefore) {
    std::string directory;
    Listing* listing = ListingOf(hostPath, &directory);
    if (listing == nullptr) return;
    const std::string name = hostPath.substr(hostPath.find_last_of('/') + 1);
    listing->Names.insert(name);
    listing->ByFold.emplace(UpperAscii(name), name);
    // The directory's new time is this create's. Where something else
    // changed it before, or its time cannot be read, a miss lists it again.
    struct timespec modified {};
    bool settled = false;
    listing->Trusted = wholeBefore && Modification(directory, &modified, &settled);
    if (listing->Trusted) listing->Modified = modified;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    // A host directory (the sysop may give one) may end in '/' instead.
    std::string path = directory;
    if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
    path += name;
    return path;
}

std::string JoinedDirectory(const std::string& directory) { return directory.empty() ? "\\" : directory; }

}  // namespace host
