// The view of the last run, built from the journal's entries.
//
// The entry kinds as states (docs/JOURNAL.md, "The entry kinds as states",
// has the full table: what each state promises and what the next command
// does after a stop there). The view reads the last RUN-START's part of the
// journal along these arrows. The arrows of a batch are held: a USER or a
// change outside an open batch, a COMMIT of no open batch, a CHECKPOINT
// past the committed batches or a WROTE of no counter of the batch just
// committed is refused, with its number, and the view stops there. The
// steps after the scan (SCAN-END, MOVE, MOVED, RUN-END) are taken as they
// come.
//
//   RUN-START --> OPEN --------------------------------------------+
//                  |                                                |
//                  v                                                |
//         +----> BATCH --> IN-RECORD --> COMMIT --> DECIDED --+     |
//         |   (USER SPAN COUNTER APPEND CUT NOTE)     |  ^    |     |
//         |                                           v  |    |     |
//         |                                         WROTE+    |     |
//         |                                                   v     |
//         +------------------ (the next batch) ------ CHECKPOINT    |
//         |                                               |         |
//         +------------------ DURABLE <-------------------+         |
//                                |                                  |
//                                v                                  |
//                           SCAN-END <------------------------------+
//                                |
//                                v
//                            SCANNED --> MOVE --> MOVING --> MOVED --> RUN-END --> DONE
//                                |                   |                   ^
//                                +-------------------+-------------------+
//
//   CREATE may come wherever a BATCH may; the state stays what it was.
//   WROTE follows its batch's COMMIT, one for each counter written; the state stays DECIDED.
//   After a stop anywhere:
//       RESUME-START --> RESUMING --> repair BATCHes --> on from where the run stopped
//       UNDO-START   --> UNDOING  --> BATCH undo=1 ... COMMIT, ... --> UNDO-END --> UNDONE
//
// What each promises, as the view takes it:
//   IN-RECORD  nothing of the batch is written until its COMMIT: a batch
//              without one (a stop, or a RESUME-START or UNDO-START after
//              it) is dropped, and its number given again.
//   DECIDED    the batch's record holds; its WROTE lines name counters it
//              planned, or are refused.
//   DURABLE    a CHECKPOINT names a committed batch, never one past them.
//   MOVING     the first MOVE is the run's: what DISPLAY held before it.
//   RESUMING,  a boot of their own: the unsynced lines after them are
//   UNDOING    evidence in that boot only.
#include "journal/View.h"

namespace journal {

const Change* TornHeaderOf(const BatchRecord& batch, const Change& append) {
    if (append.Type != Kind::Append || append.File.Kind != bbsdata::FileKind::MessageHeaders) return nullptr;
    for (const Change& change : batch.Changes) {
        if (change.Type == Kind::Span && change.File == append.File && change.Offset == append.Offset)
            return &change;
    }
    return nullptr;
}

bool BatchRecord::Wrote(const bbsdata::FileName& file, std::int64_t offset) const {
    for (const auto& [written, at] : Written)
        if (written == file && at == offset) return true;
    return false;
}

WriteFate CounterWriteFate(const BatchRecord& batch, const Change& counter, const std::string& boot) {
    if (batch.Boot.empty() || batch.Boot != boot || counter.File.Kind == bbsdata::FileKind::MconfDat)
        return WriteFate::Untold;
    if (batch.Wrote(counter.File, counter.Offset)) return WriteFate::Made;
    // The writes are made one after the other, each counter's line right
    // after it: the first without its line may have been written, none
    // after it was.
    for (const Change& change : batch.Changes) {
        if (change.Type != Kind::Counter || change.File.Kind == bbsdata::FileKind::MconfDat) continue;
        if (change.File == counter.File && change.Offset == counter.Offset) return WriteFate::InDoubt;
        if (!batch.Wrote(change.File, change.Offset)) return WriteFate::NotMade;
    }
    return WriteFate::InDoubt;
}

bool LastRun::Doubts(std::int64_t batch, const bbsdata::FileName& file, std::int64_t offset) const {
    for (const auto& [number, named, at] : Doubted)
        if (number == batch && named == file && at == offset) return true;
    return false;
}

namespace {

constexpr std::int64_t MostBatches = std::int64_t{1} << 40;

// A batch left open by a stop (a record cut at a line's end) is no batch:
// nothing of it was written, and its number is given again.
void DropOpen(LastRun& run, BatchRecord*& open) {
    if (open != nullptr && !open->Committed) {
        (open->Undo ? run.Undos : run.Batches).pop_back();
        --run.NextBatch;
    }
}

}  // namespace

LastRun ViewLastRun(const std::vector<Entry>& entries) {
    LastRun run;
    std::size_t start = entries.size();
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (entries[i].Type == Kind::RunStart) {
            start = i;
            break;
        }
    }
    if (start == entries.size()) return run;
    run.Found = true;
    run.Start = entries[start];
    const RunStartSeen started = RunStartOf(run.Start);
    run.Month = started.Month;
    run.Year = started.Year;
    BatchRecord* open = nullptr;
    // The boot of the part of the run now being read: a resume or an undo
    // may run in another boot than the run it goes on with.
    std::string boot = BootOf(run.Start);
    auto refuse = [&run](const Entry& entry, const std::string& why) {
        run.Refusal = std::string("entry ") + std::to_string(entry.Sequence) + " (" + KindName(entry.Type) + "): " + why;
        run.RefusedSequence = entry.Sequence;
    };
    for (std::size_t i = start + 1; i < entries.size() && !run.Refusal; ++i) {
        const Entry& entry = entries[i];
        switch (entry.Type) {
        case Kind::Batch: {
            // A stopped undo goes on with the same number.
            DropOpen(run, open);
            const BatchSeen batch = BatchOf(entry);
            std::vector<BatchRecord>& list = run.UndoStarted ? run.Undos : run.Batches;
            list.emplace_back();
            open = &list.back();
            open->Undo = run.UndoStarted;
            open->Number = batch.Number && *batch.Number >= 1 && *batch.Number <= MostBatches ? *batch.Number : 0;
            open->Boot = boot;
            open->Time = batch.Time;
            if (batch.NamesRepair) {
                open->Repairs = batch.Repairs && *batch.Repairs < open->Number ? *batch.Repairs : 0;
                if (open->Repairs == 0) refuse(entry, "it repairs no batch before it");
            }
            if (open->Number != run.NextBatch) refuse(entry, "its batch number is out of order");
            ++run.NextBatch;
            break;
        }
        case Kind::User: {
            const std::optional<BatchUser> user = UserOf(entry);
            if (open == nullptr || open->Committed || !user) {
                refuse(entry, "no user of an open batch");
                break;
            }
            open->Users.push_back(*user);
            break;
        }
        case Kind::Span:
        case Kind::Counter:
        case Kind::Append:
        case Kind::Cut: {
            Change change;
            if (const Status held = ChangeOf(entry, &change); !held.IsOk()) {
                refuse(entry, held.Message());
                break;
            }
            if (open == nullptr || open->Committed) {
                refuse(entry, "a change outside a batch");
                break;
            }
            open->Changes.push_back(std::move(change));
            break;
        }
        case Kind::Commit: {
            const std::optional<CommitEntry> commit = CommitOf(entry);
            if (open == nullptr || open->Committed || !commit || commit->Batch != open->Number) {
                refuse(entry, "a commit of no open batch");
                break;
            }
            open->Committed = true;
            open->Last = commit->Last;
            break;
        }
        case Kind::Checkpoint: {
            // It vouches for committed batches only: one past them would spare
            // a resume the checks of batches that may not be in the files.
            std::int64_t committed = 0;
            for (const BatchRecord& batch : run.Batches) {
                if (batch.Committed) committed = batch.Number;
            }
            const std::optional<CheckpointEntry> checkpoint = CheckpointOf(entry);
            if (!checkpoint || checkpoint->Batch > committed) {
                refuse(entry, "it names no committed batch");
                break;
            }
            run.Checkpoint = checkpoint->Batch;
            break;
        }
        case Kind::Create: {
            const CreateSeen create = CreateOf(entry);
            if (!create.File) {
                refuse(entry, "it names no file of the BBS that a run changes");
            } else if (create.Identity) {
                // The file made, as its first CREATE announced it.
                run.CreatedIdentity[*create.File] = *create.Identity;
            } else {
                run.Created.push_back(*create.File);
            }
            break;
        }
        case Kind::Move:
            // The first is the run's: a resume moves the bulletin again,
            // over the one the run may have moved already, and an undo puts
            // back what DISPLAY held before the run. Once made, a move
            // stays made (MOVED is never taken back by a later MOVE).
            if (!run.Move) run.Move = entry;
            break;
        case Kind::Moved:
            run.Moved = run.Move.has_value();
            break;
        case Kind::RunEnd:
            run.Ended = true;
            break;
        case Kind::UndoStart:
            // An open batch is let go below, as at a resume's start.
            run.UndoStarted = true;
            break;
        case Kind::UndoEnd:
            run.UndoEnded = true;
            break;
        case Kind::Wrote: {
            // Only a counter the committed batch before it planned: a line
            // that names anything else is none of its writes.
            const std::optional<WroteEntry> wrote = WroteOf(entry);
            bool planned = false;
            if (open != nullptr && open->Committed && wrote && wrote->Batch == open->Number) {
                for (const Change& change : open->Changes)
                    planned = planned ||
                              (change.Type == Kind::Counter && change.File == wrote->File && change.Offset == wrote->At);
            }
            if (!planned) {
                refuse(entry, "it names no counter of the batch committed before it");
                break;
            }
            open->Written.emplace_back(wrote->File, wrote->At);
            break;
        }
        case Kind::Note: {
            // A note naming a counter the resume could not prove: kept by
            // number only where every part reads; a note is information
            // otherwise.
            const NoteEntry note = NoteOf(entry);
            if (note.Batch != 0) run.Doubted.emplace_back(note.Batch, note.File, note.At);
            break;
        }
        case Kind::ResumeStart:
        case Kind::ScanEnd:
        case Kind::RunStart:
            break;
        }
        if (entry.Type == Kind::ResumeStart || entry.Type == Kind::UndoStart) {
            boot = BootOf(entry);
            DropOpen(run, open);
            open = nullptr;
        }
    }
    for (std::size_t i = start + 1; i < entries.size() && !run.Refusal; ++i) {
        if (entries[i].Type != Kind::Create) continue;
        const CreateSeen create = CreateOf(entries[i]);
        if (create.NamesInode || !create.File || run.CreatedIdentity.count(*create.File) != 0) continue;
        // Its identity is written as the file is made and reaches the disk
        // with the next sync, the latest a batch's: a stop or a power cut
        // before any batch began can have taken it.
        bool stopped = true;
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            if (entries[j].Type == Kind::ResumeStart || entries[j].Type == Kind::UndoStart) break;
            if (entries[j].Type == Kind::Batch) {
                stopped = false;
                break;
            }
        }
        if (stopped) run.CreatedAtStop.push_back(*create.File);
    }
    for (std::vector<BatchRecord>* list : {&run.Batches, &run.Undos}) {
        if (!list->empty() && !list->back().Committed) {
            list->pop_back();
            --run.NextBatch;
        }
    }
    return run;
}

}  // namespace journal
