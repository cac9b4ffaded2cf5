// The last run of a journal, as the run, --resume, --undo and --check see
// it: its batches (committed only), the files it made, its checkpoint, its
// move and how far it got. Built from the entries alone; the files are the
// callers' to ask.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bbsdata/Kinds.h"
#include "journal/Line.h"
#include "journal/Records.h"

namespace journal {

// A batch of the last run (or of its undo), as its record says.
struct BatchRecord {
    std::int64_t Number = 0;
    std::string Time;  // the headers' date and time
    std::vector<BatchUser> Users;
    std::vector<Change> Changes;
    bool Committed = false;
    std::int32_t Last = 0;  // the last user record the scan had visited
    bool Undo = false;      // a batch of an undo
    std::int64_t Repairs = 0;  // a resume's repairs: the batch they complete (0: none)
    // The counters whose writes the journal says were made (WROTE), by
    // file and offset; evidence only in the boot that wrote them.
    std::vector<std::pair<bbsdata::FileName, std::int64_t>> Written;
    std::string Boot;  // the boot of the run, resume or undo that made the batch ("": not known)
    bool Wrote(const bbsdata::FileName& file, std::int64_t offset) const;
};

// What the journal's lines say of a committed batch's counter write.
enum class WriteFate {
    Made,     // its WROTE line is there
    NotMade,  // an earlier counter write of the batch has no line: the writes stopped before it
    InDoubt,  // the first of the batch without its line: a kill may have come between its write and its line
    Untold,   // the lines are no evidence: another boot (a power cut may have kept either), or a journal without boot
};
// boot: the system's boot now. A counter of MCONF.DAT is told by the
// headers that carry its numbers, never by lines: Untold.
WriteFate CounterWriteFate(const BatchRecord& batch, const Change& counter, const std::string& boot);

// The span a batch journals before its headers' append where they were
// written over a torn last header (the file's length was no whole number of
// headers): its bytes before are that torn header's. Null when the append
// (of headers) went on a whole file.
const Change* TornHeaderOf(const BatchRecord& batch, const Change& append);

// The last run of a journal, as resume, undo, --check and the run see it.
struct [[nodiscard]] LastRun {
    bool Found = false;
    Entry Start;
    int Month = 0;
    int Year = 0;
    std::vector<BatchRecord> Batches;    // the run's and its resumes', in order
    std::vector<BatchRecord> Undos;      // the undo's batches
    std::vector<bbsdata::FileName> Created;
    // The identity each created file was made with ("device:inode"); a file
    // missing here was made by an older Natalix, or its identity was lost.
    std::map<bbsdata::FileName, std::string> CreatedIdentity;
    // Created files whose identity the run may not have kept: no batch
    // began after their CREATE before the run stopped (the end of the
    // journal, a resume's or an undo's start).
    std::vector<bbsdata::FileName> CreatedAtStop;
    std::int64_t Checkpoint = 0;         // every batch up to this number is on the disk
    // Counters a resume named because the files could not tell whether the
    // run's raise reached them, and took as raised: (batch, file, offset).
    std::vector<std::tuple<std::int64_t, bbsdata::FileName, std::int64_t>> Doubted;
    bool Doubts(std::int64_t batch, const bbsdata::FileName& file, std::int64_t offset) const;
    std::optional<Entry> Move;           // the run's first MOVE: what DISPLAY held before it
    bool Moved = false;                  // a MOVED after it: the bulletin went into DISPLAY
    bool Ended = false;                  // RUN-END
    bool UndoStarted = false;
    bool UndoEnded = false;
    std::int64_t NextBatch = 1;
    // A line that is no entry of its kind stops the view there: which and
    // why ("entry 12 (COUNTER): it names no counter of MCONF.DAT"); nullopt
    // when every line was taken.
    std::optional<std::string> Refusal;
    std::uint64_t RefusedSequence = 0;
};

LastRun ViewLastRun(const std::vector<Entry>& entries);

}  // namespace journal
