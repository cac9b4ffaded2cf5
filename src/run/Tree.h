// The tree a resume, an undo or --check stands in: the journal of the start
// directory read, and every file it names resolved afresh, exactly as a run
// from here would resolve it (today's drive variables, NATLIX.CFG's main
// directory, SYSDAT2.DAT's data path).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "journal/Journal.h"
#include "recfile/SharedIo.h"
#include "recfile/Status.h"
#include "run/RunOptions.h"
#include "run/RunState.h"
#include "run/TreeIdentity.h"

namespace run {

struct Tree {
    RunState State;              // the configuration as a run reads it
    std::string JournalPath;     // as the sysop names it
    std::string JournalHost;
    std::string DataDirectory;   // the BBS's data directory, DOS form
    journal::LastRun Last;
    // How the BBS's files are shared: the locks found in its data directory
    // (a caller that found them already sets Locks before OpenTree, and its
    // Watcher, which OpenTree's looks use too), and the undo's journal. Every
    // transaction of the tree opens through it.
    recfile::Share Share;
    // A copy of the journal's tree (run/TreeIdentity.h): the identities the
    // journal keeps are the original's.
    bool Copy = false;
};

// What a damaged journal (journal::Contents::Damaged) is told with: the
// line, what is wrong, that nothing was changed and what to do.
std::string DamagedJournalText(const std::string& journalPath, const journal::Contents& contents);

// Reads the journal and the configuration and resolves the BBS. Ok, or
// Failed, nothing changed and Text() the one line that says why, when the
// journal cannot be found or read, is damaged, is of another version, names anything a
// run never changes, or the BBS cannot be found. A journal whose run stood
// in another directory (a copied or moved tree) is said so on standard
// error; the work is done here.
recfile::Status OpenTree(const RunOptions& options, Tree* tree);

// The tree here as a run from the start directory finds it, canonical:
// the start directory, the main directory (mainCurrent, as were it current)
// and USERS.DAT in dataDirectory.
TreeHere TreeFoundHere(const std::string& mainCurrent, const std::string& dataDirectory);

// What --check tells of the journal's last run (start, its RUN-START):
// JudgeTree's refusal, as OpenTree would give it to --resume and --undo
// without --accept-tree, for the tree that today's NATLIX.CFG and
// SYSDAT2.DAT name; nullopt where they would go on, or where no tree is
// found (the check says what is wrong with it in its own steps).
std::optional<std::string> TreeRefusal(const journal::Entry& start, const std::string& journalPath);

// What the undo of one file comes to: restored (text says what was done),
// or kept (text says why it stays); file names it as the program does.
using UndoNews = std::function<void(bool restored, const std::string& file, const std::string& text)>;

// The undo of what the run did outside the BBS's record files: the message
// files it made and that are empty again removed, the bulletin it moved into
// DISPLAY taken out (the file it replaced put back), NATLIX.DAT given its
// bytes before. Each file's outcome is told to news.
void UndoRunFiles(const Tree& tree, const UndoNews& news);

}  // namespace run
