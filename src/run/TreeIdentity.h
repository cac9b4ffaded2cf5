// Which tree a journal was written against. A run keeps, beside the host
// paths of its start directory, main directory and USERS.DAT, the device
// and inode of each; a resume and an undo, which find the BBS afresh
// through today's drive variables and configuration, compare. A tree moved
// with mv keeps its inodes; a copy has new ones, and is known by its layout:
// the BBS's files stand where they stood from the start directory.
#pragma once

#include <optional>
#include <string>

#include "journal/Journal.h"

namespace run {

// The tree as this process finds it: canonical host paths.
struct TreeHere {
    std::string Start;  // the start directory (the journal's)
    std::string Main;   // the main directory of NATLIX.CFG
    std::string Users;  // USERS.DAT
};

// The tree's identity as RUN-START keeps it: the start directory's, the
// main directory's and USERS.DAT's "device:inode" ("none" where it cannot
// be had), and the host paths of the two, for information.
journal::TreeIds TreeIdsOf(const TreeHere& here);

// What a resume or an undo does with the tree here: nullopt to go on
// (*notice, when not empty, is a line to say on standard error); else why
// it refuses, with both trees and how to go on. The rule:
// - the main directory and USERS.DAT are the very ones the run wrote
//   (their device and inode): the journal's tree, wherever it stands now;
// - the start directory is not the run's (the journal came with a copy of
//   its tree) and the main directory and USERS.DAT stand where they stood
//   from it: the copy's own BBS;
// - anything else is another tree (the tree moved while the drive
//   variables name its old place, where another tree stands now), and is
//   refused unless accept (--accept-tree). A journal of an older Natalix,
//   which kept no identity, goes on where its start directory is the run's,
//   and is refused elsewhere unless accept.
// *copy is set when the tree goes on as a copy (the second rule, or
// accepted): its files have new identities, which no entry can be held to.
std::optional<std::string> JudgeTree(const journal::Entry& start, const TreeHere& here, bool accept,
                                     const std::string& journalPath, std::string* notice, bool* copy);

// The relative path from the directory from to the path to, both canonical
// and absolute ("../TRIBBS").
std::string RelativePath(const std::string& from, const std::string& to);

}  // namespace run
