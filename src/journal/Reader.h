// The one reader of a journal: its lines in order, a damaged journal (never
// to be acted on) told from a torn last record (which alone is cut).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "journal/Line.h"
#include "recfile/Status.h"

namespace journal {

using recfile::Status;

// A power cut keeps whole sectors of a write: a last line the run's stop cut
// short ends on this boundary of the file (or in the zeros of what it lost).
inline constexpr std::int64_t TearBoundary = 512;

// What a journal holds, and whether it may be acted on.
struct Contents {
    std::vector<Entry> Entries;
    // Damaged: a journal that is not what the run wrote, never to be acted
    // on (docs/JOURNAL.md): a line whose checksum fails or that is no entry,
    // a sequence with a hole or a line twice, a line past LineLimit, or an
    // end inside a batch's record (its COMMIT missing). The first such line
    // (from 1 for the first line after the header) and what was wrong.
    // Entries then hold the whole entries before it, for --check to show.
    bool Damaged = false;
    std::size_t DamagedLine = 0;
    std::string Damage;
    // Torn: the run stopped while it wrote its last record. The last line
    // is cut short (no line feed, not a whole line that lost its line feed,
    // and ending on a TearBoundary of the file or in a NUL: elsewhere it is
    // damage), or lines from TornLine on hold a run of NUL bytes (a write
    // the system lost); with them goes the record they cut, a batch that
    // never reached its COMMIT. Entries hold what comes before TornLine, which the
    // writer's Continue keeps.
    bool Torn = false;
    std::size_t TornLine = 0;
    std::string Tear;
    // The whole entries of the record the tear cuts (from TornLine on): what
    // a caller that can see the files asks of them, for a record whose
    // writes the files hold was committed, and the tear is damage.
    std::vector<Entry> TornRecord;
};

// Reads the journal at hostPath line by line (no line past LineLimit).
// Failed when it cannot be read, is not a regular file (nothing is opened
// that could block), or is a journal of another version ("... is a journal
// of version 1; this Natalix reads version 2").
Status ReadJournal(const std::string& hostPath, Contents* contents);

}  // namespace journal
