// Simulated power cuts: what is pending, kept beside the real files, and
// undone on them. The recorded calls are made through the entries the
// recording replaced; its own bookkeeping uses plain system calls, never the
// seam's table.
#include "support/PowerCut.h"

#include "host/Seam.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testsupport {

namespace {

// The entries the recording replaced in host::Calls(): the recorded calls
// are made through them.
host::SystemCalls gBelow{};
const host::SystemCalls& Below() { return gBelow; }
void InstallRecordingEntries();

// A run writes a few MB between syncs; far more means a sync is missing or
// the recording is misused, and keeping it all would only hide that.
constexpr std::size_t kMaxPendingBytes = 64u << 20;

struct FileKey {
    dev_t Device = 0;
    ino_t Inode = 0;
    friend bool operator<(const FileKey& a, const FileKey& b) {
        return a.Device != b.Device ? a.Device < b.Device : a.Inode < b.Inode;
    }
    friend bool operator==(const FileKey& a, const FileKey& b) {
        return a.Device == b.Device && a.Inode == b.Inode;
    }
};

FileKey KeyOf(const struct stat& status) { return FileKey{status.st_dev, status.st_ino}; }

// A pending change of a file's bytes.
struct DataChange {
    bool IsWrite = true;  // else a truncation
    FileKey File;
    off_t Offset = 0;        // the write's offset, or the truncation's new length
    off_t LengthBefore = 0;  // the file's length before the change
    std::string Before;      // the bytes the change overwrote or cut off, from Offset
    std::string After;       // the bytes written
    bool HeaderAppend = false;  // a write past the end of a message header file (*.HDR)
};

enum class EntryKind { Create, Rename, Unlink };

// A pending change of a directory entry. Directories are held by descriptors
// (O_PATH), so a later change of the current directory does not matter.
struct EntryChange {
    EntryKind Kind = EntryKind::Create;
    FileKey Node;  // the file the change is about
    // Create and Unlink: the entry. Rename: where the file came from.
    int FromDir = -1;
    FileKey FromDirKey;
    std::string FromName;
    // Rename: where it went.
    int ToDir = -1;
    FileKey ToDirKey;
    std::string ToName;
    // Rename: the file it replaced; Unlink: the file it took away. Kept
    // under this name in ToDir (Rename) or FromDir (Unlink); empty when none.
    std::string Hidden;
    std::set<FileKey> Unsynced;  // directories whose sync makes it durable

    int HiddenDir() const { return Kind == EntryKind::Rename ? ToDir : FromDir; }
};

struct Recorder {
    bool On = false;
    bool ExitHookSet = false;
    std::vector<DataChange> Data;
    std::vector<EntryChange> Entries;
    // A read-write descriptor of the recording's own for each file with
    // pending bytes: the program's may be write-only, closed by the time of
    // the cut, or open with O_APPEND.
    std::map<FileKey, int> Files;
    std::map<FileKey, int> Dirs;
    std::size_t Bytes = 0;
    unsigned long HiddenCount = 0;
    std::string Fault;
};

// Never destroyed: the exit hook may run after static destructors began.
Recorder& R() {
    static Recorder* recorder = new Recorder;
    return *recorder;
}

void NoteFault(const std::string& what) {
    if (R().Fault.empty()) R().Fault = what;
}

// errno as the real call left it, whatever the bookkeeping did since.
class KeepErrno {
public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }
    void Take() { saved_ = errno; }

private:
    int saved_;
};

bool ReadAll(int fd, std::string* bytes, std::size_t size, off_t offset) {
    bytes->resize(size);
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::pread(fd, bytes->data() + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const char* bytes, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t put = ::pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// The recording's own descriptor of fd's file, made at its first pending
// change; -1 when none can be had.
int FileHandle(int fd, const FileKey& key) {
    auto found = R().Files.find(key);
    if (found != R().Files.end()) return found->second;
    // A new open file description through /proc reads even where fd cannot
    // and has no O_APPEND; a duplicate serves where /proc is missing. Closing
    // it later leaves the program's open-file-description locks alone.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    int handle = ::open(link.c_str(), O_RDWR | O_CLOEXEC);
    if (handle < 0) {
        handle = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        const int flags = handle < 0 ? -1 : ::fcntl(handle, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) != O_RDWR || (flags & O_APPEND) != 0) {
            if (handle >= 0) ::close(handle);
            return -1;
        }
    }
    R().Files.emplace(key, handle);
    return handle;
}

// The directory that holds path's last name, and that name; -1 when path
// names no entry (empty, or ending in a slash).
int DirHandle(const char* path, std::string* name, FileKey* key) {
    const std::string whole = path;
    const std::size_t slash = whole.rfind('/');
    *name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    if (name->empty() || *name == "." || *name == "..") return -1;
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
    int handle = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return -1;
    struct stat status;
    if (::fstat(handle, &status) != 0) {
        ::close(handle);
        return -1;
    }
    *key = KeyOf(status);
    auto [found, added] = R().Dirs.emplace(*key, handle);
    if (!added) ::close(handle);
    return found->second;
}

std::string NewHiddenName() {
    return ".natalix-cut-" + std::to_string(::getpid()) + "-" + std::to_string(++R().HiddenCount);
}

// Keeps the file at name in dir under a new hidden name; empty on failure.
std::string KeepAside(int dir, const std::string& name) {
    const std::string hidden = NewHiddenName();
    if (::linkat(dir, name.c_str(), dir, hidden.c_str(), 0) != 0) return "";
    return hidden;
}

bool EntryIs(int dir, const std::string& name, const FileKey& node) {
    struct stat status;
    return ::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && KeyOf(status) == node;
}

// Whether fd is open on a message header file: its name ends in .HDR in
// any case (a plain readlink of /proc, not through the seam).
bool IsHeaderFile(int fd) {
    char name[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), name, sizeof name);
    if (n < 4) return false;
    std::string tail(name + n - 4, 4);
    for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return tail == ".HDR";
}

void AddData(DataChange change) {
    R().Bytes += change.Before.size() + change.After.size();
    R().Data.push_back(std::move(change));
}

// Whether a change of size more bytes may still be kept.
bool Room(std::size_t size) {
    if (R().Bytes + size <= kMaxPendingBytes) return true;
    NoteFault("more than 64 MB pending between syncs");
    return false;
}

// Closes the recording's descriptors that no pending change needs.
void ReleaseUnused() {
    Recorder& r = R();
    for (auto it = r.Files.begin(); it != r.Files.end();) {
        const bool used = std::any_of(r.Data.begin(), r.Data.end(),
                                      [&](const DataChange& change) { return change.File == it->first; });
        if (used) {
            ++it;
        } else {
            ::close(it->second);
            it = r.Files.erase(it);
        }
    }
    for (auto it = r.Dirs.begin(); it != r.Dirs.end();) {
        const bool used = std::any_of(r.Entries.begin(), r.Entries.end(), [&](const EntryChange& change) {
            return change.FromDir == it->second || change.ToDir == it->second;
        });
        if (used) {
            ++it;
        } else {
            ::close(it->second);
            it = r.Dirs.erase(it);
        }
    }
}

// Forgets everything pending, keeping the files as they are now.
void Forget() {
    Recorder& r = R();
    for (const EntryChange& change : r.Entries) {
        if (!change.Hidden.empty()) ::unlinkat(change.HiddenDir(), change.Hidden.c_str(), 0);
    }
    r.Data.clear();
    r.Entries.clear();
    r.Bytes = 0;
    ReleaseUnused();
}

// The entries a change names, for telling which later changes depend on it.
std::vector<std::pair<FileKey, std::string>> NamesOf(const EntryChange& change) {
    std::vector<std::pair<FileKey, std::string>> names{{change.FromDirKey, change.FromName}};
    if (change.Kind == EntryKind::Rename) names.emplace_back(change.ToDirKey, change.ToName);
    return names;
}

bool ShareAName(const EntryChange& a, const EntryChange& b) {
    for (const auto& name : NamesOf(a)) {
        for (const auto& other : NamesOf(b)) {
            if (name.first == other.first && name.second == other.second) return true;
        }
    }
    return false;
}

// The change before, on the recording's descriptor of its file.
bool UndoData(const DataChange& change, int handle) {
    if (change.IsWrite) {
        if (!WriteAll(handle, change.Before.data(), change.Before.size(), change.Offset)) return false;
        const off_t end = change.Offset + static_cast<off_t>(change.After.size());
        return end <= change.LengthBefore || ::ftruncate(handle, change.LengthBefore) == 0;
    }
    return ::ftruncate(handle, change.LengthBefore) == 0 &&
           WriteAll(handle, change.Before.data(), change.Before.size(), change.Offset);
}

// The first kept bytes of a change made again.
bool RedoData(const DataChange& change, int handle, std::size_t kept) {
    if (change.IsWrite) return WriteAll(handle, change.After.data(), kept, change.Offset);
    return ::ftruncate(handle, change.Offset) == 0;
}

bool UndoEntry(const EntryChange& change) {
    switch (change.Kind) {
        case EntryKind::Create:
            return EntryIs(change.FromDir, change.FromName, change.Node) &&
                   ::unlinkat(change.FromDir, change.FromName.c_str(), 0) == 0;
        case EntryKind::Rename:
            if (!EntryIs(change.ToDir, change.ToName, change.Node)) return false;
            if (::renameat(change.ToDir, change.ToName.c_str(), change.FromDir, change.FromName.c_str()) != 0) {
                return false;
            }
            return change.Hidden.empty() ||
                   ::renameat(change.ToDir, change.Hidden.c_str(), change.ToDir, change.ToName.c_str()) == 0;
        case EntryKind::Unlink:
            return ::renameat(change.FromDir, change.Hidden.c_str(), change.FromDir, change.FromName.c_str()) == 0;
    }
    return false;
}

std::string Describe(const EntryChange& change) {
    switch (change.Kind) {
        case EntryKind::Create:
            return "the creation of " + change.FromName;
        case EntryKind::Rename:
            return "the rename of " + change.FromName + " to " + change.ToName;
        case EntryKind::Unlink:
            return "the removal of " + change.FromName;
    }
    return "";
}

// How much of the pending write to keep when the cut tears it: up to a
// 512-byte boundary of the file inside the write, or nothing.
std::size_t TornLength(const DataChange& change, std::mt19937& random) {
    constexpr off_t kSector = 512;
    const off_t end = change.Offset + static_cast<off_t>(change.After.size());
    const off_t first = (change.Offset / kSector + 1) * kSector;
    if (first >= end) return 0;
    const off_t boundaries = (end - 1 - first) / kSector + 1;
    const off_t chosen = first + static_cast<off_t>(random() % static_cast<std::uint64_t>(boundaries)) * kSector;
    return static_cast<std::size_t>(chosen - change.Offset);
}

}  // namespace

bool ParsePowerCutMode(std::string_view text, PowerCutMode* mode) {
    if (text == "drop") {
        *mode = PowerCutMode::Drop;
    } else if (text == "subset") {
        *mode = PowerCutMode::Subset;
    } else if (text == "tear") {
        *mode = PowerCutMode::Tear;
    } else if (text == "hdrtear") {
        *mode = PowerCutMode::HeaderTear;
    } else {
        return false;
    }
    return true;
}

void StartPowerCutRecording() {
    Recorder& r = R();
    Forget();
    r.Fault.clear();
    InstallRecordingEntries();
    r.On = true;
    if (!r.ExitHookSet) {
        // A run that ends before its cut leaves no hidden names behind.
        std::atexit([] { StopPowerCutRecording(); });
        r.ExitHookSet = true;
    }
}

void StopPowerCutRecording() {
    R().On = false;
    Forget();
}

bool PowerCutRecording() { return R().On; }

const std::string& PowerCutFault() { return R().Fault; }

bool SimulatePowerCut(PowerCutMode mode, unsigned seed) {
    Recorder& r = R();
    r.On = false;
    std::mt19937 random(seed);
    const std::size_t all = static_cast<std::size_t>(-1);

    // What each pending write keeps of its bytes: all, none, or a torn part.
    std::vector<std::size_t> kept(r.Data.size(), mode == PowerCutMode::Drop ? 0 : all);
    if (mode == PowerCutMode::Subset) {
        for (std::size_t& part : kept) part = (random() & 1) != 0 ? all : 0;
    }
    if (mode == PowerCutMode::Tear) {
        for (std::size_t i = r.Data.size(); i-- > 0;) {
            if (!r.Data[i].IsWrite) continue;
            kept[i] = TornLength(r.Data[i], random);
            break;
        }
    }
    if (mode == PowerCutMode::HeaderTear) {
        // The seed is the length kept, on a sector boundary.
        const std::size_t keep = seed / 512 * 512;
        for (std::size_t i = r.Data.size(); i-- > 0;) {
            if (!r.Data[i].HeaderAppend || r.Data[i].After.size() <= keep) continue;
            kept[i] = keep;
            break;
        }
    }

    // Which directory changes are undone; undoing one undoes the later ones
    // that build on its entries.
    std::vector<bool> undone(r.Entries.size(), mode != PowerCutMode::Subset && mode != PowerCutMode::HeaderTear);
    if (mode == PowerCutMode::Subset) {
        for (std::size_t i = 0; i < r.Entries.size(); ++i) undone[i] = (random() & 1) == 0;
        for (std::size_t i = 0; i < r.Entries.size(); ++i) {
            if (!undone[i]) continue;
            for (std::size_t j = i + 1; j < r.Entries.size(); ++j) {
                if (ShareAName(r.Entries[i], r.Entries[j])) undone[j] = true;
            }
        }
        // A file that never came to be has none of its writes.
        for (std::size_t i = 0; i < r.Entries.size(); ++i) {
            if (!undone[i] || r.Entries[i].Kind != EntryKind::Create) continue;
            for (std::size_t d = 0; d < r.Data.size(); ++d) {
                if (r.Data[d].File == r.Entries[i].Node) kept[d] = 0;
            }
        }
    }

    // Each file back to its synced image, then the kept writes over it in
    // their order: right however the writes overlap.
    for (const auto& [file, handle] : r.Files) {
        for (std::size_t i = r.Data.size(); i-- > 0;) {
            if (r.Data[i].File == file && !UndoData(r.Data[i], handle)) {
                NoteFault(std::string("undoing a write failed: ") + std::strerror(errno));
            }
        }
        for (std::size_t i = 0; i < r.Data.size(); ++i) {
            if (r.Data[i].File != file || kept[i] == 0) continue;
            const std::size_t part = std::min(kept[i], r.Data[i].After.size());
            if (!RedoData(r.Data[i], handle, part)) {
                NoteFault(std::string("redoing a kept write failed: ") + std::strerror(errno));
            }
        }
    }

    for (std::size_t i = r.Entries.size(); i-- > 0;) {
        EntryChange& change = r.Entries[i];
        if (!undone[i]) continue;
        if (!UndoEntry(change)) NoteFault("undoing " + Describe(change) + " failed");
        change.Hidden.clear();  // back in its place, or left where it was found
    }
    Forget();  // the hidden names of the kept changes go
    return r.Fault.empty();
}

namespace {

int RecordedOpen(const char* path, int flags, mode_t mode) {
    const bool creates = (flags & O_CREAT) != 0;
    const bool truncates = (flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY;
    if (!creates && !truncates) return Below().Open(path, flags, mode);
    KeepErrno keepErrno;

    struct stat before;
    const bool existed = ::stat(path, &before) == 0;
    std::string content;
    bool kept = true;
    if (truncates && existed && S_ISREG(before.st_mode) && before.st_size > 0) {
        const std::size_t size = static_cast<std::size_t>(before.st_size);
        int reader = ::open(path, O_RDONLY | O_CLOEXEC);
        kept = reader >= 0 && Room(size) && ReadAll(reader, &content, size, 0);
        if (reader >= 0) ::close(reader);
        if (!kept) NoteFault(std::string("could not keep the bytes an open truncates: ") + path);
    }

    const int fd = Below().Open(path, flags, mode);
    keepErrno.Take();
    if (fd < 0) return fd;
    struct stat after;
    if (::fstat(fd, &after) != 0 || !S_ISREG(after.st_mode)) return fd;

    if (!content.empty() && kept) {
        if (FileHandle(fd, KeyOf(after)) < 0) {
            NoteFault(std::string("no descriptor to undo the truncation of ") + path);
        } else {
            DataChange change;
            change.IsWrite = false;
            change.File = KeyOf(after);
            change.Offset = 0;
            change.LengthBefore = before.st_size;
            change.Before = std::move(content);
            AddData(std::move(change));
        }
    }
    if (creates && !existed) {
        EntryChange change;
        change.Kind = EntryKind::Create;
        change.Node = KeyOf(after);
        change.FromDir = DirHandle(path, &change.FromName, &change.FromDirKey);
        if (change.FromDir < 0) {
            NoteFault(std::string("no directory to undo the creation of ") + path);
        } else {
            change.Unsynced.insert(change.FromDirKey);
            R().Entries.push_back(std::move(change));
        }
    }
    return fd;
}

ssize_t RecordedPWrite(int fd, const void* buffer, size_t size, off_t offset) {
    struct stat status;
    if (size == 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return Below().PWrite(fd, buffer, size, offset);
    KeepErrno keepErrno;
    const FileKey key = KeyOf(status);
    const int handle = FileHandle(fd, key);
    // With O_APPEND, Linux puts every pwrite at the end.
    const int flags = ::fcntl(fd, F_GETFL);
    const off_t at = flags >= 0 && (flags & O_APPEND) != 0 ? status.st_size : offset;
    DataChange change;
    change.File = key;
    change.Offset = at;
    change.LengthBefore = status.st_size;
    change.HeaderAppend = at + static_cast<off_t>(size) > status.st_size && IsHeaderFile(fd);
    const off_t overlap = std::clamp<off_t>(status.st_size - at, 0, static_cast<off_t>(size));
    const bool kept = handle >= 0 && Room(2 * size) &&
                      ReadAll(handle, &change.Before, static_cast<std::size_t>(overlap), at);
    if (!kept) NoteFault("could not keep the bytes a write overwrites");

    const ssize_t wrote = Below().PWrite(fd, buffer, size, offset);
    keepErrno.Take();
    if (wrote > 0 && kept) {
        change.After.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(wrote));
        change.Before.resize(std::min(change.Before.size(), static_cast<std::size_t>(wrote)));
        AddData(std::move(change));
    }
    return wrote;
}

int RecordedFTruncate(int fd, off_t length) {
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return Below().FTruncate(fd, length);
    KeepErrno keepErrno;
    const FileKey key = KeyOf(status);
    const int handle = FileHandle(fd, key);
    DataChange change;
    change.IsWrite = false;
    change.File = key;
    change.Offset = length;
    change.LengthBefore = status.st_size;
    const off_t cut = std::max<off_t>(status.st_size - length, 0);
    const bool kept = handle >= 0 && Room(static_cast<std::size_t>(cut)) &&
                      ReadAll(handle, &change.Before, static_cast<std::size_t>(cut), length);
    if (!kept) NoteFault("could not keep the bytes a truncation cuts off");

    const int result = Below().FTruncate(fd, length);
    keepErrno.Take();
    if (result == 0 && kept && length != status.st_size) AddData(std::move(change));
    return result;
}

int RecordedRename(const char* from, const char* to) {
    struct stat moved;
    struct stat replaced;
    if (::lstat(from, &moved) != 0 || S_ISDIR(moved.st_mode)) return Below().Rename(from, to);
    const bool replaces = ::lstat(to, &replaced) == 0;
    if (replaces && KeyOf(replaced) == KeyOf(moved)) return Below().Rename(from, to);
    KeepErrno keepErrno;

    EntryChange change;
    change.Kind = EntryKind::Rename;
    change.Node = KeyOf(moved);
    change.FromDir = DirHandle(from, &change.FromName, &change.FromDirKey);
    change.ToDir = DirHandle(to, &change.ToName, &change.ToDirKey);
    bool kept = change.FromDir >= 0 && change.ToDir >= 0;
    if (kept && replaces) {
        change.Hidden = S_ISDIR(replaced.st_mode) ? "" : KeepAside(change.ToDir, change.ToName);
        kept = !change.Hidden.empty();
    }
    if (!kept) NoteFault(std::string("could not keep what the rename to ") + to + " replaces");

    const int result = Below().Rename(from, to);
    keepErrno.Take();
    if (result != 0 || !kept) {
        if (!change.Hidden.empty()) ::unlinkat(change.ToDir, change.Hidden.c_str(), 0);
        ReleaseUnused();
        return result;
    }
    change.Unsynced = {change.FromDirKey, change.ToDirKey};
    R().Entries.push_back(std::move(change));
    return result;
}

int RecordedUnlink(const char* path) {
    struct stat status;
    if (::lstat(path, &status) != 0 || S_ISDIR(status.st_mode)) return Below().Unlink(path);
    KeepErrno keepErrno;

    EntryChange change;
    change.Kind = EntryKind::Unlink;
    change.Node = KeyOf(status);
    change.FromDir = DirHandle(path, &change.FromName, &change.FromDirKey);
    if (change.FromDir >= 0) change.Hidden = KeepAside(change.FromDir, change.FromName);
    const bool kept = !change.Hidden.empty();
    if (!kept) NoteFault(std::string("could not keep the file an unlink removes: ") + path);

    const int result = Below().Unlink(path);
    keepErrno.Take();
    if (result != 0 || !kept) {
        if (kept) ::unlinkat(change.FromDir, change.Hidden.c_str(), 0);
        ReleaseUnused();
        return result;
    }
    change.Unsynced = {change.FromDirKey};
    R().Entries.push_back(std::move(change));
    return result;
}

int RecordedSync(int fd, int (*sync)(int)) {
    const int result = sync(fd);
    if (result != 0) return result;  // a failed sync makes nothing durable
    KeepErrno keepErrno;
    struct stat status;
    if (::fstat(fd, &status) != 0) return result;
    const FileKey key = KeyOf(status);
    Recorder& r = R();
    if (S_ISDIR(status.st_mode)) {
        for (auto it = r.Entries.begin(); it != r.Entries.end();) {
            it->Unsynced.erase(key);
            if (!it->Unsynced.empty()) {
                ++it;
                continue;
            }
            if (!it->Hidden.empty()) ::unlinkat(it->HiddenDir(), it->Hidden.c_str(), 0);
            it = r.Entries.erase(it);
        }
    } else {
        std::size_t freed = 0;
        for (const DataChange& change : r.Data) {
            if (change.File == key) freed += change.Before.size() + change.After.size();
        }
        r.Data.erase(std::remove_if(r.Data.begin(), r.Data.end(),
                                    [&](const DataChange& change) { return change.File == key; }),
                     r.Data.end());
        r.Bytes -= freed;
    }
    ReleaseUnused();
    return result;
}

// The recording's entries of host::Calls(); once recording is off they make
// the call and nothing more.
int OpenEntry(const char* path, int flags, mode_t mode) {
    return R().On ? RecordedOpen(path, flags, mode) : Below().Open(path, flags, mode);
}
ssize_t PWriteEntry(int fd, const void* buffer, size_t size, off_t offset) {
    return R().On ? RecordedPWrite(fd, buffer, size, offset) : Below().PWrite(fd, buffer, size, offset);
}
int FTruncateEntry(int fd, off_t length) {
    return R().On ? RecordedFTruncate(fd, length) : Below().FTruncate(fd, length);
}
int RenameEntry(const char* from, const char* to) {
    return R().On ? RecordedRename(from, to) : Below().Rename(from, to);
}
int UnlinkEntry(const char* path) { return R().On ? RecordedUnlink(path) : Below().Unlink(path); }
int FSyncEntry(int fd) { return R().On ? RecordedSync(fd, Below().FSync) : Below().FSync(fd); }
int FDataSyncEntry(int fd) { return R().On ? RecordedSync(fd, Below().FDataSync) : Below().FDataSync(fd); }

void InstallRecordingEntries() {
    host::SystemCalls& calls = host::Calls();
    // Started again over its own entries: what lies below stays.
    if (calls.Open != OpenEntry) gBelow = calls;
    calls.Open = OpenEntry;
    calls.PWrite = PWriteEntry;
    calls.FTruncate = FTruncateEntry;
    calls.Rename = RenameEntry;
    calls.Unlink = UnlinkEntry;
    calls.FSync = FSyncEntry;
    calls.FDataSync = FDataSyncEntry;
}

}  // namespace

void PowerCutAndExit(PowerCutMode mode, unsigned seed) {
    if (SimulatePowerCut(mode, seed)) ::_exit(137);
    const std::string line = "natalix: the power cut could not be simulated: " + PowerCutFault() + "\n";
    [[maybe_unused]] ssize_t ignored = ::write(2, line.data(), line.size());
    ::_exit(125);
}

}  // namespace testsupport
