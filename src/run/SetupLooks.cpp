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
    DriveFacts drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::optional<std::string> value = host::DriveValue(letter);
        if (!value) continue;
        const host::ResolvedPath root = host::ResolvePath(std::string{letter, ':', '\\'});
        drives.Drives.push_back({letter, *value, root.Ok && root.Exists});
    }
    facts_.Drives = drives;
    if (report_) report_->Drives(drives);
}

// Links of the tree (the start, main and data directories) that point
// outside it, but for those the run refuses already.
void Setup::LinksLeaving() {
    LinkFacts links;
    // Without a tree NATLIX.CFG names there is none to look at: the start
    // directory alone may be a shared one (/tmp) with other trees below it.
    links.TreeNamed = !trees_.empty();
    if (links.TreeNamed) {
        std::vector<std::string> roots = trees_;
        if (!startHost_.empty()) roots.insert(roots.begin(), startHost_);
        // Enough for a BBS with large file areas; a bigger tree ends the listing.
        const std::vector<host::LinkOutside> found = host::LinksLeaving(roots, 200000, &links.Complete);
        links.AnyFound = !found.empty();
        for (const host::LinkOutside& link : found)
            if (std::find(refused_.begin(), refused_.end(), link.HostPath) == refused_.end()) links.Links.push_back(link);
    }
    facts_.Links = links;
    const std::vector<Finding> findings = JudgeLinks(links);
    (void)Judge(findings);
    if (report_) report_->Links(links, findings);
}

}  // namespace run
