// NATLIX.JNL: what a run changed, batch by batch. Each batch of greetings is
// one record ending in COMMIT, on the disk (one sync) before any of its
// writes is made; checkpoints say which batches the BBS's files hold on the
// disk. The format and the guarantee are in docs/JOURNAL.md.
//
// A journal is data, never instructions: it names the BBS's files by kind
// (bbsdata/Kinds.h), never by path, and every line carries its own checksum.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bbsdata/Kinds.h"
#include "host/File.h"
#include "recfile/SharedIo.h"
#include "recfile/Status.h"

namespace journal {

using recfile::Status;

inline constexpr const char* JournalName = "NATLIX.JNL";
inline constexpr int FormatVersion = 2;
// The longest line a reader takes; a MOVE that keeps a replaced bulletin is
// the only long one.
inline constexpr std::size_t LineLimit = 16u << 20;

enum class Kind {
    RunStart,     // the run's settings and the month marker's bytes before
    ResumeStart,  // a resume goes on with the run
    Create,       // a message file about to be made
    Batch,        // a batch begins: its number and the time its headers carry
    User,         // a user of the batch: record, level before
    Span,         // bytes of a record: at (offset), old, new (the smallest span that differs)
    Counter,      // a counter raised: at (offset), old (value before), by (increment)
    Append,       // bytes appended: offset, length, checksum of the bytes
    Cut,          // an undo's cut of a file back to a length
    Commit,       // the batch is decided: every entry since its Batch line holds
    Checkpoint,   // every batch up to this one is on the disk in the BBS's files
    Note,         // what a resume or an undo found, for the sysop
    ScanEnd,      // the scan's totals
    Move,         // the bulletin about to be moved into DISPLAY
    Moved,        // the move was made
    RunEnd,       // the run's work is done
    UndoStart,
    UndoEnd,
    Wrote,        // a committed batch's counter written (its file, at): not synced, evidence after a kill
};

const char* KindName(Kind kind);
std::optional<Kind> KindFromName(const std::string& name);

// A value of bytes that starts with this holds them as they are (printable
// bytes only); any other is hex.
inline constexpr char LiteralMark = '\'';

// CRC-32 (the polynomial of zlib and PKZIP); crc, the sum of the bytes
// before, chains a sum over pieces.
std::uint32_t Crc32(const void* bytes, std::size_t length, std::uint32_t crc = 0);
std::string Hex(const std::string& bytes);
// The CRC-32 of bytes as the journal writes a sum: eight lower-case hex
// digits. A value of bytes that a resume or an undo writes back whole
// (RUN-START's before, MOVE's replaced) carries one beside it.
std::string SumText(const std::string& bytes);
struct Entry;
// Whether entry's key holds bytes whose sum is in key-sum: the bytes, or
// nullopt when either is missing or the sum does not hold.
std::optional<std::string> SummedBytes(const Entry& entry, const std::string& key);
// The bytes of lower-case hex; nullopt when hex is no such text of whole
// bytes (an odd length, another character).
[[nodiscard]] std::optional<std::string> FromHex(const std::string& hex);

// One line of the journal.
struct Entry {
    Kind Type = Kind::Note;
    std::uint64_t Sequence = 0;  // 1 for the first entry of the file
    std::vector<std::pair<std::string, std::string>> Values;

    Entry() = default;
    explicit Entry(Kind type) : Type(type) {}
    Entry& Set(const std::string& key, const std::string& value);
    Entry& Set(const std::string& key, std::int64_t value);
    Entry& SetHex(const std::string& key, const std::string& bytes);
    // Hex, or the bytes themselves after LiteralMark when that is shorter.
    Entry& SetBytes(const std::string& key, const std::string& bytes);

    const std::string* Find(const std::string& key) const;
    // The value as a decimal number within [low, high]; nullopt when it is
    // missing, not a number or out of range.
    std::optional<std::int64_t> Number(const std::string& key, std::int64_t low, std::int64_t high) const;
    // Hex or a literal (LiteralMark and the bytes).
    std::optional<std::string> Bytes(const std::string& key) const;
    std::optional<bbsdata::FileName> File() const;
};

// entry with the system's current boot (boot=, where the system gives
// one): what a RUN-START, a RESUME-START and an UNDO-START carry, so that
// the unsynced lines after them are trusted in that boot only.
Entry WithBoot(Entry entry);
// The boot a record's lines would carry now ("" where the system gives none).
std::string CurrentBoot();

// The line of entry (its sequence number given), with its checksum and line
// feed.
std::string FormatLine(const Entry& entry);
// The entry of one line (without its line feed); nullopt when the checksum
// fails or the line is not an entry.
[[nodiscard]] std::optional<Entry> ParseLine(const std::string& line);

struct Change;

// The lines of one record of the journal, formatted as they are built
// straight into one buffer, numbered on from first: the bytes FormatLine
// gives for the same entries, without an Entry or an allocation a line. A
// batch builds its record here; Writer::Add writes it whole.
class Lines {
public:
    explicit Lines(std::uint64_t first = 1) { Restart(first); }

    // Empties the record, its first line to be numbered first; the buffer
    // keeps its room.
    void Restart(std::uint64_t first);
    // A line begins: its kind and sequence number. The line before it ends
    // here, or at Text().
    Lines& Begin(Kind kind);
    Lines& Number(std::string_view key, std::int64_t value);
    Lines& Hex(std::string_view key, const void* bytes, std::size_t length);
    // Hex, or the bytes themselves after LiteralMark when that is shorter
    // (Entry::SetBytes's rule).
    Lines& Bytes(std::string_view key, std::string_view bytes);
    // A word of the caller's: a value that is no word (a blank, a control
    // byte, a byte past ASCII) spoils the record, which Add then refuses.
    Lines& Word(std::string_view key, std::string_view value);
    Lines& Sum(std::string_view key, std::uint32_t sum);
    // The line of a change, as EntryOf(change) formats.
    Lines& Of(const Change& change);

    // The whole lines, each with its checksum and line feed.
    const std::string& Text();
    std::uint64_t First() const { return first_; }
    std::uint64_t Last() const { return next_ - 1; }
    bool Spoiled() const { return spoiled_; }

private:
    void Key(std::string_view key);
    void EndLine();

    std::string text_;
    std::size_t lineStart_ = 0;
    bool open_ = false;
    bool spoiled_ = false;
    std::uint64_t first_ = 1;
    std::uint64_t next_ = 1;
};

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
    // is cut short (no line feed, and not a whole line that lost its line
    // feed), or lines from TornLine on hold a run of NUL bytes (a write the
    // system lost); with them goes the record they cut, a batch that never
    // reached its COMMIT. Entries hold what comes before TornLine, which the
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

// Where a batch's writes are allowed: the file (by its host path) and range.
struct AllowedRange {
    std::string HostPath;
    std::int64_t Offset = 0;
    std::int64_t Length = 0;
};

// The one writer of a journal. It is also the guard of the one write path:
// while a batch is applied, a write of a BBS file is let through only where
// the batch's committed entries name it.
class Writer : public recfile::ChangeJournal {
public:
    Writer() = default;
    ~Writer() override;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // A new journal at hostPath: one there already is kept as hostPath.1
    // (the run before the last). Created without following a link, mode
    // 0600 or that of protect less execute (whichever is tighter). Its
    // header and its directory (the new name, and the old one's .1) are
    // synced with the first record added durably, before that Add returns:
    // a journal holds nothing to keep until then, and a run's first record
    // (RUN-START) is added durably before anything else changes.
    Status StartNew(const std::string& hostPath, const std::string& protect);
    // The journal at hostPath, to go on with it (a resume, an undo): its
    // sequence numbers go on from the last whole entry, and a torn last
    // record is cut off first. A damaged journal is refused and left as it is.
    Status Continue(const std::string& hostPath);

    // Appends entries (their sequence numbers given here) with one write;
    // durable: synced before the return. An entry that names no change of
    // its own may go without the sync: the next durable write carries it.
    // Failed ("Unable to write the journal PATH: reason") when the journal
    // is not open or refuses; nothing of the record then stays in the file.
    Status Add(std::vector<Entry> entries, bool durable);
    Status Add(Entry entry, bool durable) { return Add(std::vector<Entry>{std::move(entry)}, durable); }
    // The same for a record built as lines: the writer's own Record(),
    // numbered on from the journal's last entry. Failed as above, and when
    // its numbering does not follow the journal's or it is spoiled.
    Status Add(Lines& lines, bool durable);
    // The writer's record buffer, emptied and numbered on from the last
    // entry: what a batch fills and hands to Add.
    Lines& Record() {
        record_.Restart(sequence_ + 1);
        return record_;
    }

    // The ranges the batch being applied may write; cleared by Allow({}).
    void Allow(std::vector<AllowedRange> ranges) { allowed_ = std::move(ranges); }

    // The guard's answers, as recfile's ChangeJournal asks them: Ok lets the
    // write or the creation go on; Failed refuses it, and Failure() keeps
    // that refusal.
    Status BeforeChange(const recfile::SharedStream& stream, std::int64_t offset, std::int64_t length) override;
    Status BeforeCreate(const std::string& path, const std::string& hostPath) override;
    // A second CREATE of the file, with the device and inode it was made
    // with: an undo removes only that file. Not synced here: until the
    // first batch begins, a file whose identity a stop took is still the
    // run's (LastRun::CreatedAtStop).
    void AfterCreate(const std::string& path, const recfile::SharedStream& stream) override;

    const std::string& HostPath() const { return hostPath_; }
    // Ok while the journal has refused nothing; else the last refusal, as
    // the call that made it returned it (its Message() the words a failure
    // it stopped is told with: "a write of C:\TRIBBS\MWORK\USERS.DAT that
    // the journal does not hold").
    const Status& Failure() const { return failure_; }
    std::uint64_t LastSequence() const { return sequence_; }
    std::int64_t Bytes() const { return end_; }

private:
    Status Open(const std::string& hostPath, bool fresh, const std::string& protect);
    Status Write(const std::string& lines, std::uint64_t last, bool durable);

    int handle_ = -1;
    std::int64_t end_ = 0;
    std::uint64_t sequence_ = 0;
    std::string hostPath_;
    // The directory of a new journal, until the first durable write has
    // synced the file and then it.
    std::optional<std::string> unsyncedDirectory_;
    Status failure_;
    std::vector<AllowedRange> allowed_;
    Lines record_;
};

// One change of a batch, as the journal holds it.
struct Change {
    Kind Type = Kind::Span;  // Span, Counter, Append or Cut
    bbsdata::FileName File;
    std::int64_t Offset = 0;
    std::string Before;  // Span: the bytes before
    std::string After;   // Span: the bytes after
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

struct BatchUser {
    std::int32_t Record = 0;
    std::int16_t Level = 0;
};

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

// A file's identity as LastRun::CreatedIdentity holds it.
std::string CreatedIdentityText(const host::FileIdentity& identity);

}  // namespace journal
