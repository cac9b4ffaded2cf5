#include "host/Processes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "host/File.h"
#include "host/Locking.h"
#include "host/Seam.h"
#include "host/Text.h"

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
        if (!IsDigit(*c)) return false;
    }
    return true;
}

// The process's name as the kernel keeps it, without its line end.
std::string CommandOf(const std::string& processDirectory) {
    const ResultOf<int> opened = OpenFile(processDirectory + "/comm", OpenMode::Read);
    if (opened.IsFailed()) return "?";
    char buffer[64];
    const ResultOf<std::size_t> got = ReadAt(opened.Value(), buffer, sizeof buffer, 0);
    // Read-only: its close has nothing to lose.
    (void)CloseFile(opened.Value());
    if (got.ValueOr(0) == 0) return "?";
    std::string command(buffer, got.Value());
    while (!command.empty() && (command.back() == '\n' || command.back() == '\0')) command.pop_back();
    return command.empty() ? "?" : command;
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

// The files by device and inode, as /proc's links lead to them; a path that
// cannot be looked at is left out.
std::vector<Identity> IdentitiesOf(const std::vector<std::string>& hostPaths) {
    std::vector<Identity> files;
    for (const std::string& path : hostPaths) {
        struct stat status;
        if (Calls().Stat(path.c_str(), &status) == 0) files.push_back({status.st_dev, status.st_ino, path});
    }
    return files;
}

// The processes a listing of /proc names, this one left out, in pid order.
std::vector<int> OtherPids(const std::vector<std::string>& entries) {
    std::vector<int> pids;
    const int self = static_cast<int>(Calls().GetPid());
    for (const std::string& name : entries) {
        if (IsPid(name.c_str()) && name.size() < 10 && std::stoi(name) != self) pids.push_back(std::stoi(name));
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

}  // namespace

ResultOf<HolderScan> FindFileHolders(const std::vector<std::string>& hostPaths, const std::string& procRoot) {
    const UncountedCalls uncounted;
    HolderScan scan;
    const std::vector<Identity> files = IdentitiesOf(hostPaths);
    std::vector<std::string> entries;
    if (const Result listed = ListDirectory(procRoot, &entries); listed.IsFailed()) return listed;
    for (const int pid : OtherPids(entries)) {
        const std::string processDirectory = procRoot + "/" + std::to_string(pid);
        const std::string fdDirectory = processDirectory + "/fd";
        std::vector<std::string> links;
        if (const Result listed = ListDirectory(fdDirectory, &links); listed.IsFailed()) {
            // A process that ended meanwhile holds nothing; any other refusal
            // (another user's process) leaves its files unknown.
            if (listed.Error() != ENOENT) ++scan.Unreadable;
            continue;
        }
        if (files.empty()) continue;
        for (std::string& path : HeldBy(links, fdDirectory, files))
            scan.Holders.push_back(FileHolder{pid, CommandOf(processDirectory), std::move(path)});
    }
    return scan;
}

namespace {

// The target of a /proc link, "" when it cannot be read (*error, when
// given, then says why).
std::string LinkTarget(const std::string& link, int* error = nullptr) {
    char buffer[4096];
    const ssize_t got = Calls().ReadLink(link.c_str(), buffer, sizeof buffer - 1);
    if (error != nullptr) *error = got < 0 ? errno : 0;
    if (got <= 0) return std::string();
    std::string target(buffer, static_cast<std::size_t>(got));
    // An executable replaced or removed since it started.
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() && target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return target;
}

// A small file of /proc (or a configuration file): its first limit bytes,
// "" when it cannot be read.
std::string SmallFile(const std::string& path, std::size_t limit) {
    const ResultOf<int> opened = OpenFile(path, OpenMode::Read);
    if (opened.IsFailed()) return std::string();
    std::string bytes;
    const Result read = ReadFilePrefix(opened.Value(), limit, &bytes);
    // Read-only: its close has nothing to lose.
    (void)CloseFile(opened.Value());
    return read.IsOk() ? bytes : std::string();
}

// The kernel's own threads, sorted: kthreadd (pid 2) and its children, read
// from one file instead of one call a thread (most of a machine's
// processes). Such a thread holds no file of a tree and works in none of
// its directories. Only where pid 2 is the kernel's (no executable, the
// name "kthreadd"): inside a pid namespace pid 2 may be any program, and
// then nothing is passed over; so too where the list cannot be read whole.
std::vector<int> KernelThreads(const std::string& procRoot) {
    int error = 0;
    if (!LinkTarget(procRoot + "/2/exe", &error).empty() || error != ENOENT) return {};
    if (CommandOf(procRoot + "/2") != "kthreadd") return {};
    constexpr std::size_t limit = 1 << 20;
    const std::string children = SmallFile(procRoot + "/2/task/2/children", limit);
    if (children.size() >= limit) return {};
    std::vector<int> threads{2};
    int pid = 0;
    std::size_t digits = 0;
    for (const char c : children + ' ') {
        if (IsDigit(c)) {
            // pid_max is at most 2^22: a longer word names no pid.
            if (++digits <= 9) pid = pid * 10 + (c - '0');
        } else {
            if (digits > 0 && digits <= 9) threads.push_back(pid);
            pid = 0;
            digits = 0;
        }
    }
    std::sort(threads.begin(), threads.end());
    return threads;
}

// The path without trailing slashes ("/" stays).
std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// True when path is inside directory (or is it).
bool Inside(const std::string& path, const std::string& directory) {
    const std::string d = WithoutSlash(directory);
    const std::string p = WithoutSlash(path);
    if (d == "/") return !p.empty() && p[0] == '/';
    return p == d || (p.size() > d.size() && p.compare(0, d.size(), d) == 0 && p[d.size()] == '/');
}

// The words of a text that look like host paths: split at white space,
// NULs, quotes, '=' and ','.
std::vector<std::string> PathWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    auto end = [&] {
        if (!word.empty() && word[0] == '/') words.push_back(word);
        word.clear();
    };
    for (const char c : text) {
        if (c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '=' ||
            c == ',') {
            end();
        } else {
            word += c;
        }
    }
    end();
    return words;
}

// The tree a path word of a command line or configuration mounts: a word
// that names a tree, a directory above one, or a place inside one.
std::string MountedTree(const std::string& word, const std::vector<std::string>& trees) {
    for (const std::string& tree : trees) {
        if (Inside(tree, word) || Inside(word, tree)) return tree;
    }
    return std::string();
}

}  // namespace

bool IsDosBoxProgram(const std::string& name) {
    std::string lower;
    for (const char c : name) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower == "dosbox" || lower.starts_with("dosbox-");
}

ResultOf<std::vector<UnlockedNode>> FindUnlockedNodes(const std::vector<std::string>& treeHostPaths,
                                            const std::vector<std::string>& fileHostPaths,
                                            const std::string& procRoot) {
    const UncountedCalls uncounted;
    std::vector<UnlockedNode> nodes;
    std::vector<std::string> entries;
    if (const Result listed = ListDirectory(procRoot, &entries); listed.IsFailed()) return listed;
    // The files and the trees are looked at only once a process of the
    // family is found: on most machines none is.
    std::vector<Identity> files;
    std::vector<std::string> trees;
    bool known = false;
    auto know = [&] {
        if (known) return;
        known = true;
        files = IdentitiesOf(fileHostPaths);
        // Trees by their real paths, as /proc names them.
        for (const std::string& tree : treeHostPaths) {
            if (tree.empty()) continue;
            char real[4096];
            trees.push_back(WithoutSlash(Calls().RealPath(tree.c_str(), real) != nullptr ? std::string(real) : tree));
        }
    };
    const std::vector<int> kernel = KernelThreads(procRoot);
    for (const int pid : OtherPids(entries)) {
        if (std::binary_search(kernel.begin(), kernel.end(), pid)) continue;
        const std::string directory = procRoot + "/" + std::to_string(pid);
        int error = 0;
        std::string program = LinkTarget(directory + "/exe", &error);
        // No executable at all: a kernel thread, or a process that has ended
        // (a zombie); neither holds a file or works in a directory. Most of
        // a machine's processes are kernel threads: their names are not read.
        if (program.empty() && error == ENOENT) continue;
        // One that may not be read (another user's): its name as the kernel keeps it.
        program = program.empty() ? CommandOf(directory) : program.substr(program.find_last_of('/') + 1);
        if (!IsDosBoxProgram(program)) continue;
        know();
        auto found = [&](const std::string& what, const std::string& file) {
            nodes.push_back(UnlockedNode{pid, program, what, file});
        };
        std::vector<std::string> links;
        const std::string fdDirectory = directory + "/fd";
        if (ListDirectory(fdDirectory, &links).IsOk()) {
            const std::vector<std::string> held = HeldBy(links, fdDirectory, files);
            if (!held.empty()) {
                found("holds " + held.front() + " open", held.front());
                continue;
            }
            bool inside = false;
            for (const std::string& link : links) {
                const std::string target = LinkTarget(fdDirectory + "/" + link);
                const std::string tree = target.empty() ? std::string() : MountedTree(target, trees);
                if (!tree.empty() && Inside(target, tree)) {
                    found("has " + target + " open", target);
                    inside = true;
                    break;
                }
            }
            if (inside) continue;
        }
        const std::string cwd = LinkTarget(directory + "/cwd");
        bool working = false;
        for (const std::string& tree : trees) {
            if (!cwd.empty() && Inside(cwd, tree)) {
                found("works in " + cwd, cwd);
                working = true;
                break;
            }
        }
        if (working) continue;
        const std::string commandLine = SmallFile(directory + "/cmdline", 65536);
        std::string mounted;
        std::string named;
        for (const std::string& word : PathWords(commandLine)) {
            if (!(mounted = MountedTree(word, trees)).empty()) {
                named = word;
                break;
            }
        }
        if (!mounted.empty()) {
            found("names " + named + " on its command line", mounted);
            continue;
        }
        // -conf FILE: the configuration's [autoexec] mounts the drives.
        std::vector<std::string> arguments;
        std::string argument;
        for (const char c : commandLine) {
            if (c == '\0') {
                arguments.push_back(argument);
                argument.clear();
            } else {
                argument += c;
            }
        }
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
            if (arguments[i] != "-conf" && arguments[i] != "--conf") continue;
            std::string conf = arguments[i + 1];
            // A relative name is the process's own.
            if (!conf.empty() && conf[0] != '/' && !cwd.empty()) conf = cwd + "/" + conf;
            for (const std::string& word : PathWords(SmallFile(conf, 1 << 20))) {
                if (!(mounted = MountedTree(word, trees)).empty()) {
                    named = word;
                    break;
                }
            }
            if (!mounted.empty()) {
                found("mounts " + named + " in its configuration " + conf, mounted);
                break;
            }
        }
    }
    return nodes;
}

ResultOf<bool> ProbeLock(const std::string& hostPath, std::int64_t offset, std::int64_t length) {
    if (offset < 0 || length <= 0) return Result::Failed("fcntl", EINVAL);
    const int handle = Calls().Open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (handle < 0) return Result::FromErrno("open");
    // A write lock is in the way of every lock of another open, read or write.
    struct flock lock = detail::RangeLock(F_WRLCK, offset, length);
    const int asked = detail::LockRequest(handle, detail::LockAsk::Get, &lock);
    const int error = errno;
    // A read-only probe: its close has nothing to lose.
    (void)CloseFile(handle);
    if (asked != 0)
        return Result::Failed("fcntl", error, error == ENOLCK ? Result::Kind::NoLocks : Result::Kind::Other);
    return lock.l_type != F_UNLCK;
}

bool CanCreateIn(const std::string& directoryHostPath) {
    return Calls().FAccessAt(AT_FDCWD, directoryHostPath.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace host
