/*
 * Decides whether the tree found now is the one a journal's run wrote to, and puts the answer into
 * words. TreeIdsOf takes the identities that a run's start entry keeps; JudgeTree later reads them
 * back from that entry and compares them, as text, with identities looked up afresh. Identity is
 * tried first, then layout by RelativePath, and only then the caller's accept. Nothing here writes
 * to a file: the outcome is the returned refusal, the notice and the copy flag.
 */
#include "run/TreeIdentity.h"

#include <vector>

#include "host/File.h"
#include "host/Text.h"

namespace run {
namespace {

// Both sides of every comparison must come through here, since JudgeTree compares the texts and
// not the numbers behind them.
std::string IdOf(const std::string& hostPath) {
    const std::optional<host::FileIdentity> identity = host::IdentityAt(hostPath);
    return identity ? journal::CreatedIdentityText(*identity) : std::string("none");
}

// Empty parts are dropped, so leading, doubled and trailing slashes make no difference. "." and
// ".." are kept as plain names, which is why callers must pass canonical paths.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    // The added slash ends the last part, which would otherwise never be pushed.
    for (char c : path + "/") {
        if (c != '/') {
            part += c;
            continue;
        }
        if (!part.empty()) parts.push_back(part);
        part.clear();
    }
    return parts;
}

// A host path as a message shows it.
std::string Shown(const std::string& hostPath) { return host::Printable(hostPath, 200); }

}  // namespace

std::string RelativePath(const std::string& from, const std::string& to) {
    const std::vector<std::string> a = Components(from);
    const std::vector<std::string> b = Components(to);
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    std::string relative;
    for (std::size_t i = common; i < a.size(); ++i) relative += relative.empty() ? ".." : "/..";
    for (std::size_t i = common; i < b.size(); ++i) relative += (relative.empty() ? "" : "/") + b[i];
    return relative.empty() ? "." : relative;
}

journal::TreeIds TreeIdsOf(const TreeHere& here) {
    return journal::TreeIds{IdOf(here.Start), IdOf(here.Main), IdOf(here.Users), here.Main, here.Users};
}

// The order of the tests matters: each return below relies on the cases above it being ruled out.
// A refusal leaves *notice empty and *copy false.
std::optional<std::string> JudgeTree(const journal::Entry& start, const TreeHere& here, bool accept,
                                     const std::string& journalPath, std::string* notice, bool* copy) {
    notice->clear();
    *copy = false;
    const journal::RunStartSeen then = journal::RunStartOf(start);
    const std::string& startThen = then.Start;
    const std::optional<std::string>& startId = then.StartId;
    const std::optional<std::string>& mainId = then.MainId;
    const std::optional<std::string>& usersId = then.UsersId;
    const std::string& mainThen = then.MainHost;
    const std::string& usersThen = then.UsersHost;
    const std::string how = "; nothing was changed. If this tree was copied or moved on purpose, run again with "
                            "--accept-tree; if the drive variables (NATALIX_DRIVE_X) still name the tree's old "
                            "place, set them to where it stands now";
    const std::string accepted = " (--accept-tree): the work is done on the tree here, " + Shown(here.Main);
    // One identity missing is enough to fall back to the start path, as the tests below
    // dereference all three.
    if (!startId || !mainId || !usersId) {
        // Written by an older Natalix: only the start directory's path can
        // be compared.
        if (startThen.empty() || startThen == here.Start) return std::nullopt;
        const std::string said = journalPath + " was written in " + Shown(startThen) + " by an older Natalix, which "
                                 "kept no identity of its tree; here the BBS's files are those of " + Shown(here.Main);
        if (accept) {
            *notice = said + accepted;
            *copy = true;
            return std::nullopt;
        }
        return said + ", and whether they are the run's cannot be told" + how;
    }
    const bool sameMain = *mainId == IdOf(here.Main);
    const bool sameUsers = *usersId == IdOf(here.Users);
    // The start directory's identity only picks the wording here. *copy stays false, because the
    // files are the run's own and the journal's identities still hold for them.
    if (sameMain && sameUsers) {
        // A start directory of another identity is a copy of the run's (the
        // run's may still stand, with a journal of its own); the same one moved.
        if (!startThen.empty() && startThen != here.Start)
            *notice = *startId == IdOf(here.Start)
                          ? "the journal's run stood in " + Shown(startThen) + "; the tree was moved to " +
                                Shown(here.Start) + " since, and its BBS's files are the run's"
                          : "the journal's run stood in " + Shown(startThen) + "; this directory (" +
                                Shown(here.Start) + ") is a copy of it, and the BBS's files it names are the run's own: "
                                "the work is done on them";
        return std::nullopt;
    }
    const bool copied = *startId != IdOf(here.Start);
    // With the run in /bbs/natlix and its main directory in /bbs/TRIBBS, a copy under /copy gives
    // "../TRIBBS" both times and matches. If its drive variables still lead to /bbs/TRIBBS, it
    // gives "../../bbs/TRIBBS" and does not. An empty path would still yield a relative path, so
    // those are ruled out first.
    const bool ownLayout = !startThen.empty() && !mainThen.empty() && !usersThen.empty() &&
                           RelativePath(startThen, mainThen) == RelativePath(here.Start, here.Main) &&
                           RelativePath(startThen, usersThen) == RelativePath(here.Start, here.Users);
    // Layout alone is not enough: in the run's own start directory, a replaced USERS.DAT keeps its
    // place too, and must go on to the refusal below.
    if (copied && ownLayout) {
        *notice = startThen == here.Start
                      ? "the tree in " + Shown(here.Start) + " was copied or put back from a copy since the run "
                        "(its files are new ones): the work is done on this tree only"
                      : "the journal's run stood in " + Shown(startThen) + "; this tree (" + Shown(here.Start) +
                            ") was copied or moved since: the work is done on this tree only";
        *copy = true;
        return std::nullopt;
    }
    // The moved tree's case names one place twice: what differs is the
    // files that stand there, which the sysop must be told in those words.
    const bool samePlace = Shown(mainThen) == Shown(here.Main) && Shown(usersThen) == Shown(here.Users);
    const std::string said =
        journalPath + " (in " + Shown(here.Start) + ") was written against the BBS in " + Shown(mainThen) +
        " (USERS.DAT " + Shown(usersThen) + "); " +
        (samePlace ? std::string("the files there now are not the run's (another device and inode): another tree "
                                 "stands there, or USERS.DAT was replaced since")
                   : "here its files resolve to " + Shown(here.Main) + " (USERS.DAT " + Shown(here.Users) + "), " +
                         (copied ? "which do not stand where the run's stood from this directory"
                                 : "another tree than the one this journal's directory belongs to"));
    // Accepting sets *copy even where the start directory is the run's own, since the main
    // directory or USERS.DAT has another identity than the journal keeps.
    if (accept) {
        *notice = said + accepted;
        *copy = true;
        return std::nullopt;
    }
    return said + how;
}

}  // namespace run
