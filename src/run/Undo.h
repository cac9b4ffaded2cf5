// --undo: the last run taken back from its journal, under the same locks as
// the run, without losing what the BBS's nodes did since.
#pragma once

#include <string>
#include <vector>

#include "run/Journal.h"
#include "run/Run.h"

namespace run {

// What the undo of one journal entry came to, as the sysop reads it.
struct UndoLine {
    bool Restored = false;  // false: kept as it is, and why
    std::string Text;
};

// The bytes of a record that the undo writes back, from what the run found
// (before), what it wrote (after) and what is there now (current), all of
// one length: every byte the run changed and nobody changed since goes back;
// a counter (counterOffsets, counterWidths: the file's message counters) that
// another program raised since is lowered by the run's own increment only.
// *conflict is set when bytes the run changed were changed again by another
// program (those stay as they are).
std::string UndoneRecord(const std::string& before, const std::string& after, const std::string& current,
                         const std::vector<std::pair<std::size_t, std::size_t>>& counters, bool* conflict);

// The message counters of a BBS file, by its name: their offsets in a
// record of recordSize bytes and their widths.
std::vector<std::pair<std::size_t, std::size_t>> CountersOf(const std::string& fileName, std::size_t recordSize);

// Takes back the run the journal at options.JournalPath (NATLIX.JNL) holds:
// records the run changed get their bytes before back (counters raised
// since lowered by the run's own increment), appended text and headers are
// cut off where nothing followed them, files the run made and left empty are
// removed, the bulletin it moved into DISPLAY is taken out and the file it
// replaced there put back, and NATLIX.DAT gets its old bytes. The undo is in
// the journal too, so an undo that is stopped can be run again. Prints what
// it restored and what it could not; exit code 0 when everything was
// restored, 1 otherwise.
RunOutcome UndoLastRun(const RunOptions& options);

}  // namespace run
