// The setup's looks that only --check takes: what it tells the sysop beyond
// what the run decides, the drives as mapped and the links that leave the
// tree (the other holders of the BBS's files are the nodes' step's, told by
// run/CheckReport.h). None of them stops a run, and a run does not pay for
// them.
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

}  // namespace run
