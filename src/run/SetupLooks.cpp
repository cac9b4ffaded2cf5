// The setup's parts that only --check takes: what it tells the sysop beyond
// what the run decides. The drives as mapped, the links that leave the tree,
// the other processes that hold the BBS's files open. None of them stops a
// run, and a run does not pay for them.
#include "run/Setup.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/MessageFiles.h"
#include "bbsdata/OnlineFiles.h"
#include "bbsdata/SystemFiles.h"
#include "bbsdata/UserFiles.h"
#include "birthday/Greeting.h"
#include "host/DosPath.h"
#include "host/DosText.h"
#include "host/File.h"
#include "host/Ownership.h"
#include "host/Processes.h"
#include "host/SysopText.h"
#include "host/Text.h"
#include "journal/Journal.h"
#include "recfile/SharedIo.h"
#include "run/Configuration.h"
#include "run/Probe.h"
#include "run/RunState.h"
#include "run/Safety.h"
#include "run/Tree.h"

namespace run {

using namespace probe;

void Setup::Drives() {
    Note("Drives:");
    bool any = false;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::optional<std::string> value = host::DriveValue(letter);
        if (!value) continue;
        any = true;
        const host::ResolvedPath root = host::ResolvePath(std::string{letter, ':', '\\'});
        Note("  " + std::string{letter, ':'} + " " + host::DriveVariable(letter) + "=" + *value +
             (root.Ok && root.Exists ? "" : " (no such directory)"));
    }
    if (!any) Note("  none mapped: only host paths (beginning with /) reach files");
}

// Links of the tree (the start, main and data directories) that point
// outside it: the run follows them, as a sysop may keep a message base on
// another disk, but a link planted there makes the run read and write
// elsewhere, so each one is a warning.
void Setup::LinksLeaving() {
    // Without a tree NATLIX.CFG names there is none to look at: the start
    // directory alone may be a shared one (/tmp) with other trees below it.
    if (trees_.empty()) {
        Note("Links that point outside the tree: none looked for, as no NATLIX.CFG names a BBS tree");
        return;
    }
    std::vector<std::string> roots = trees_;
    if (!startHost_.empty()) roots.insert(roots.begin(), startHost_);
    bool complete = true;
    // Enough for a BBS with large file areas; a bigger tree ends the listing.
    const std::vector<host::LinkOutside> links = host::LinksLeaving(roots, 200000, &complete);
    Note(std::string("Links that point outside the tree:") + (links.empty() ? " none" : ""));
    for (const host::LinkOutside& link : links) {
        // Named already: the run refuses it.
        if (std::find(refused_.begin(), refused_.end(), link.HostPath) != refused_.end()) continue;
        Warn(link.HostPath + " -> " + link.Target + ": the run follows this link out of the tree", link.HostPath,
             link.HostPath);
    }
    if (!complete) Note("  (the tree is too large to look at every file)");
}

void Setup::ProcessesHoldingTheFiles() {
    const host::ResultOf<host::HolderScan> listed = host::FindFileHolders(files_);
    if (listed.IsFailed()) {
        Note("Other processes with the BBS's files open: cannot tell (no /proc)");
        return;
    }
    const host::HolderScan& scan = listed.Value();
    Note(std::string("Other processes with the BBS's files open:") + (scan.Holders.empty() ? " none" : ""));
    for (const host::FileHolder& holder : scan.Holders)
        Note("  pid " + std::to_string(holder.Pid) + " " + holder.Command + ": " + holder.HostPath);
    // A program that takes the BBS's locks may run beside the run; the check
    // says so once per process (DOSBox nodes are said by Nodes).
    std::vector<int> said;
    for (const host::FileHolder& holder : scan.Holders) {
        if (host::IsDosBoxProgram(holder.Command) || (!said.empty() && said.back() == holder.Pid)) continue;
        said.push_back(holder.Pid);
        Warn("pid " + std::to_string(holder.Pid) + " (" + holder.Command + ") has " + holder.HostPath +
                 " open: a run goes on beside it, and it must take byte-range locks on the records it changes",
             holder.HostPath, holder.HostPath);
    }
    if (scan.Unreadable > 0)
        Note("  (the open files of " + std::to_string(scan.Unreadable) + " processes of other users cannot be read)");
}

}  // namespace run
