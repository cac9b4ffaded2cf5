// A journal's entries held to what the run could have written. The line
// checksums tell a damaged journal; they cannot tell a journal someone wrote
// with correct checksums. So before a resume or an undo changes anything,
// the entries that would make it write where nothing stands are held to the
// files as they stand now, which no journal can forge.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "bbsdata/Kinds.h"
#include "journal/Journal.h"
#include "recfile/Status.h"

namespace journal {

// What one batch can append to a message file: a header (HeaderBytes) and
// a text for each of at most MostBatchGreetings greetings, a text being at
// most MostGreetingBytes (200 lines of 255 characters and their ends, and
// the NUL). birthday holds its batch and its greeting text to these.
inline constexpr std::int64_t MostBatchGreetings = 64;
inline constexpr std::int64_t HeaderBytes = 1024;
inline constexpr std::int64_t MostGreetingBytes = 200 * 256 + 1;
inline constexpr std::int64_t MostBatchHeaderBytes = MostBatchGreetings * HeaderBytes;
inline constexpr std::int64_t MostBatchTextBytes = MostBatchGreetings * MostGreetingBytes;
// A record of USERS.DAT; bbsdata's layout holds it to this.
inline constexpr std::int64_t UserRecordBytes = 1024;

// A BBS file's length as it stands now; nullopt when there is none.
using LengthNow = std::function<std::optional<std::int64_t>(const bbsdata::FileName&)>;

// Ok, or Failed naming the first entry that asks more than the run could
// have written ("entry 41 (APPEND): it reaches byte 1099511627876 of
// M0001.TXT, which holds 5120 bytes and the run appended 2048 since its last
// checkpoint"):
// - a message file or a CREATE of another conference than the run's;
// - an append that no batch writes: headers that are no whole number of
//   HeaderBytes or more than MostBatchHeaderBytes, a text longer than
//   MostBatchTextBytes (a resume's repair completes one batch, no more);
// - an append (or the torn header it goes over) of a batch after the last
//   checkpoint that ends past the file's length now plus every byte those
//   batches appended to it: what a resume writes again never leaves a hole.
// - a raise of a message count (not the conference's number) below 0 or by
//   more than MostBatchGreetings;
// - a span of USERS.DAT outside the records of the users the batches name,
//   or counters of USERS.DAT at more than one place (the author's count);
// Otherwise spans and counters of the record files need no bound: they are
// written only where the file holds their bytes already.
Status CheckBounds(const LastRun& last, const LengthNow& length);

// A planned write of a resume or an undo that would begin past the end of
// its file (a hole the run never made): Failed, naming path, offset and
// end; Ok otherwise.
Status CheckNoHole(const std::string& path, std::int64_t offset, std::int64_t end);

}  // namespace journal
