// --undo: the last run taken back from its journal, under the same locks as
// the run, without losing what the BBS's nodes did since.
#pragma once

#include "run/RunOptions.h"

namespace run {

// Takes back the run the journal (options.JournalPath, NATLIX.JNL) holds, in
// the tree it stands in: a record span that still holds the run's bytes gets
// its bytes before; a counter is lowered by the run's own increment only where
// the file holds a value the run's raise explains, never below 0; an append is
// cut only where its bytes still match their checksum and nothing follows;
// message files the run made and left empty are removed, the bulletin moved
// into DISPLAY taken out (the file it replaced put back), NATLIX.DAT given its
// bytes before. Each batch of the undo is journaled before it is written, so
// a stopped undo runs again. Exit code 0 when everything was restored, 1
// otherwise.
RunOutcome UndoLastRun(const RunOptions& options);

}  // namespace run
