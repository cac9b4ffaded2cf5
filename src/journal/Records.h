// The journal's entries as types: for each kind, its values as fields, the
// entry (or, for a batch's record, the lines) that holds them, and the
// values read back from an entry. Every key of the journal is spelled in
// Records.cpp alone, so a caller builds and reads entries through these and
// the keys of docs/JOURNAL.md's table stay one list. Each kind's values are
// written in the order earlier runs wrote them: a line written otherwise
// would not be the bytes of a journal already on a sysop's disk
// (tests/journal/GoldenTest.cpp).
//
// The changes of a batch (SPAN, COUNTER, APPEND, CUT) are Change, checked
// as the journal can hold them by ChangeOf. Every field has an initializer,
// so a record may be made naming some fields only ({.Conference = 1}).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bbsdata/Kinds.h"
#include "host/File.h"
#include "journal/Line.h"
#include "recfile/Status.h"

namespace journal {

using recfile::Status;

// The tree a run stood in (run/TreeIdentity.h): "device:inode" (or "none")
// of the start directory, the main directory and USERS.DAT, and the host
// paths of the two, for information.
struct TreeIds {
    std::string StartId{};
    std::string MainId{};
    std::string UsersId{};
    std::string MainHost{};
    std::string UsersHost{};
};

// RUN-START: the run's settings and what an undo puts back.
struct RunStartEntry {
    std::int64_t Month = 0;
    std::int64_t Year = 0;
    std::int64_t Level = 0;
    std::int64_t Conference = 0;
    std::string Start{};  // the start directory's host path, for information
    std::string Main{};   // the main directory of NATLIX.CFG
    // NATLIX.DAT's bytes before the run (with their sum); nullopt: none.
    std::optional<std::string> Before{};
    // nullopt only for a start as an older Natalix wrote it.
    std::optional<TreeIds> Tree{};
};
// Without the boot: WithBoot adds it.
Entry EntryOf(const RunStartEntry& start);

// A RUN-START as read back; what an older journal lacks is empty or nullopt.
struct RunStartSeen {
    int Month = 0;  // 0 where missing or out of range
    int Year = 0;
    std::optional<std::int64_t> Level{};       // -32768 to 32767
    std::optional<std::int64_t> Conference{};  // 1 to 32767
    std::string Start{};                       // "" where missing
    std::string Main{};
    // NATLIX.DAT before the run: named at all, named as none, and the bytes
    // where their sum holds.
    bool BeforeNamed = false;
    bool BeforeNone = false;
    std::optional<std::string> Before{};
    // Each of the tree's identities, where kept; the host paths, "" where not.
    std::optional<std::string> StartId{};
    std::optional<std::string> MainId{};
    std::optional<std::string> UsersId{};
    std::string MainHost{};
    std::string UsersHost{};
};
RunStartSeen RunStartOf(const Entry& start);

// The boot a start (RUN-START, RESUME-START, UNDO-START) names; "" where
// none.
std::string BootOf(const Entry& start);
// entry with the system's current boot (boot=, where the system gives
// one): what a RUN-START, a RESUME-START and an UNDO-START carry, so that
// the unsynced lines after them are trusted in that boot only.
Entry WithBoot(Entry entry);
// entry with the boot given (none where it is "").
Entry WithBoot(Entry entry, const std::string& boot);
// The boot a record's lines would carry now ("" where the system gives none).
std::string CurrentBoot();

// CREATE: a message file about to be made, and, once made, the device and
// inode it was made with.
Entry CreateEntry(const bbsdata::FileName& file);
Entry CreatedEntry(const bbsdata::FileName& file, const host::FileIdentity& identity);
struct CreateSeen {
    std::optional<bbsdata::FileName> File{};
    // "device:inode" where both are named (the second CREATE).
    std::optional<std::string> Identity{};
    bool NamesInode = false;
};
CreateSeen CreateOf(const Entry& create);
// A file's identity as a second CREATE and LastRun::CreatedIdentity hold it.
std::string CreatedIdentityText(const host::FileIdentity& identity);

// What a batch is besides a run's own: a resume's repairs of an earlier
// batch, or an undo's.
struct BatchOrigin {
    std::int64_t Repairs = 0;  // the batch they complete (0: none)
    bool Undo = false;
};

// BATCH: the first line of a batch's record.
struct BatchEntry {
    std::int64_t Number = 0;
    std::string Time{};  // the date and time its headers carry ("": none)
    BatchOrigin Origin{};
};
Entry EntryOf(const BatchEntry& batch);
struct BatchSeen {
    std::optional<std::int64_t> Number{};  // any number not below 0
    std::string Time{};
    bool NamesRepair = false;
    std::optional<std::int64_t> Repairs{};  // any number from 1
    bool Undo = false;
};
BatchSeen BatchOf(const Entry& batch);

// USER: a user of the batch, his record and level before.
struct BatchUser {
    std::int32_t Record = 0;
    std::int16_t Level = 0;
};
Entry EntryOf(const BatchUser& user);
// nullopt where the record (from 1) or the level is missing or out of range.
std::optional<BatchUser> UserOf(const Entry& user);

// NOTE: what a resume or an undo found, for the sysop; one that names a
// counter of a batch (Batch not 0) is one a resume took as raised unproved.
struct NoteEntry {
    std::string Text{};
    std::int64_t Batch = 0;
    bbsdata::FileName File{};
    std::int64_t At = 0;
};
Entry EntryOf(const NoteEntry& note);
// Text as far as it reads; Batch 0 unless the batch, the file and the
// offset all read.
NoteEntry NoteOf(const Entry& note);

// COMMIT: the batch is decided; Last, the last user record the scan had
// visited.
struct CommitEntry {
    std::int64_t Batch = 0;
    std::int32_t Last = 0;
};
Entry EntryOf(const CommitEntry& commit);
// nullopt where it names no batch; Last 0 where it is missing.
std::optional<CommitEntry> CommitOf(const Entry& commit);

// CHECKPOINT: every batch up to Batch is on the disk in the BBS's files.
struct CheckpointEntry {
    std::int64_t Batch = 0;
};
Entry EntryOf(const CheckpointEntry& checkpoint);
// nullopt where it names no batch (0 names none before the first).
std::optional<CheckpointEntry> CheckpointOf(const Entry& checkpoint);

// WROTE: a committed batch's counter written.
struct WroteEntry {
    std::int64_t Batch = 0;
    bbsdata::FileName File{};
    std::int64_t At = 0;
};
Entry EntryOf(const WroteEntry& wrote);
std::optional<WroteEntry> WroteOf(const Entry& wrote);

// SCAN-END: the scan's totals.
struct ScanEndEntry {
    std::int64_t Users = 0;
    std::int64_t Last = 0;
    std::int64_t Birthdays = 0;
    std::int64_t Messages = 0;
};
Entry EntryOf(const ScanEndEntry& end);
// Each total as far as it reads (0 where not).
ScanEndEntry ScanEndOf(const Entry& end);

// MOVE: the bytes of the file the bulletin's move replaces in DISPLAY, with
// their sum; nullopt: it replaces none.
Entry MoveEntry(const std::optional<std::string>& replaced);
// A resume's MOVE: the run's first one again, its values as they stand, as
// DISPLAY may hold the run's own bulletin by now.
Entry MoveAgain(const Entry& runs);
struct MoveSeen {
    bool None = false;                    // it replaced none
    std::optional<std::string> Replaced{};  // the bytes, where their sum holds
};
MoveSeen MoveOf(const Entry& move);

// The lines of a batch's record, as the entries above format them.
Lines& Put(Lines& lines, const BatchEntry& batch);
Lines& Put(Lines& lines, const BatchUser& user);
Lines& Put(Lines& lines, const NoteEntry& note);
Lines& Put(Lines& lines, const CommitEntry& commit);

// One change of a batch, as the journal holds it.
struct Change {
    Kind Type = Kind::Span;  // Span, Counter, Append or Cut
    bbsdata::FileName File{};
    std::int64_t Offset = 0;
    std::string Before{};  // Span: the bytes before
    std::string After{};   // Span: the bytes after
    std::int64_t Width = 0;      // Counter
    std::int64_t Value = 0;      // Counter: before; Cut: the length cut to
    std::int64_t Increment = 0;  // Counter (negative for an undo's lowering)
    std::int64_t Length = 0;     // Append: bytes; Cut: the length before
    std::uint32_t Sum = 0;       // Append, Cut: CRC-32 of the bytes appended or cut
    std::uint64_t Sequence = 0;
};

Entry EntryOf(const Change& change);
// The change an entry holds, into *change: Ok; Failed, its message the
// reason ("its offset is missing or out of range"), when the entry is no
// change the journal can hold (*change is then of no use).
Status ChangeOf(const Entry& entry, Change* change);

}  // namespace journal
