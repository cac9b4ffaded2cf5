// What the host can tell, without changing anything, about the other
// programs at work on a set of files and about this process's rights: which
// processes hold the files open, whether another open holds a lock on a
// file, whether a directory admits new files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/Result.h"

namespace host {

// One process that has one of the files open.
struct FileHolder {
    int Pid = 0;
    std::string Command;   // its name (procRoot/<pid>/comm without the line end); "?" when unreadable
    std::string HostPath;  // which of the files asked about it holds
};

struct HolderScan {
    std::vector<FileHolder> Holders;  // by pid, then in the order of the files asked about
    int Unreadable = 0;               // processes whose open files could not be read (another user's)
};

// The processes other than this one that have any of hostPaths open, read
// from the links procRoot/<pid>/fd/*. A link counts when it names the same
// file by device and inode, so every name of the file (another case, a
// second link) is found. Paths that name no existing file are left out.
// Failed when procRoot cannot be listed (no /proc).
ResultOf<HolderScan> FindFileHolders(const std::vector<std::string>& hostPaths, const std::string& procRoot = "/proc");

// A process of the DOSBox family (dosbox, dosbox-x, dosbox-staging, by the
// name of its executable) at work in a BBS tree. Such an emulator takes no
// record locks, reads through a cache and writes late.
struct UnlockedNode {
    int Pid = 0;
    std::string Program;  // the executable's name
    std::string What;     // how it is at work there: "holds /x/USERS.DAT open", ...
    std::string File;     // the file or directory of the tree it names (host path)
};

// The DOSBox-family processes other than this one that hold one of
// fileHostPaths open, whose working directory or an open directory lies
// inside one of treeHostPaths, or whose command line (or a -conf file it
// names) names a tree or a directory above it: DOSBox mounts drives from
// there. Read from procRoot/<pid>/exe, comm, fd, cwd and cmdline; processes
// that cannot be read are passed over, and so are the kernel's threads,
// which procRoot/2/task/2/children lists where pid 2 is kthreadd. By pid.
// Failed when procRoot itself cannot be listed (no /proc).
ResultOf<std::vector<UnlockedNode>> FindUnlockedNodes(const std::vector<std::string>& treeHostPaths,
                                            const std::vector<std::string>& fileHostPaths,
                                            const std::string& procRoot = "/proc");

// True for the executable names of the DOSBox family: "dosbox" and
// "dosbox-" followed by anything (dosbox-x, dosbox-staging), any case. A
// question of the name alone.
bool IsDosBoxProgram(const std::string& name);

// Whether another open of the file (in any process) holds a lock that
// overlaps [offset, offset + length): true when one does. NoLocks when the
// file system has no byte-range locks; Failed otherwise when the file cannot
// be opened or the question not asked (EINVAL for an empty or negative
// range). Asked with F_OFD_GETLK (F_GETLK where the system lacks it) on a
// read-only open: no lock is taken, and a run starting at the same moment
// never finds one of ours in its way.
ResultOf<bool> ProbeLock(const std::string& hostPath, std::int64_t offset, std::int64_t length);

// Whether this process may create files in the directory: write and search
// permission for its effective ids on a file system mounted for writing,
// asked with access(2), so nothing is created. A question: false when it
// cannot be asked.
bool CanCreateIn(const std::string& directoryHostPath);

}  // namespace host
