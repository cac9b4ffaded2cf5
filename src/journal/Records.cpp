/*
 * Turns the journal's typed records into entries and entries back into records. The EntryOf
 * functions and the named makers build an Entry key by key; Put and Lines::Of write the same keys
 * in the same order straight into a Lines buffer, so the two forms of a record have to change
 * together. The readers take an Entry apart again and hold its numbers to ranges, since a good
 * checksum says nothing about what the values mean. A value that fails becomes a default, an empty
 * optional or a refusal, depending on the record. ChangeOf is the strictest: it also holds a
 * change against the record layout of the file it names.
 */
#include "journal/Records.h"

#include <limits>
#include <utility>

#include "host/Process.h"

namespace journal {
namespace {

// Batch numbers, and offsets and lengths a BBS file can have: below 2^40,
// so no sum of two overflows.
constexpr std::int64_t MostBatches = std::int64_t{1} << 40;
constexpr std::int64_t MaxOffset = (std::int64_t{1} << 40) - 1;
// The upper limit for numbers that need only be read whole, such as the scan's totals; a value
// taken with it may overflow when added to.
constexpr std::int64_t AnyNumber = std::numeric_limits<std::int64_t>::max();

// A value the journal writes where there is nothing: NATLIX.DAT or a
// replaced bulletin that was not there.
constexpr const char* NoneText = "none";

// A missing key and an empty value read the same here; use Find where the difference matters.
std::string TextOr(const Entry& entry, const std::string& key) {
    const std::string* text = entry.Find(key);
    return text == nullptr ? std::string() : *text;
}

// Copies the word, so that what a reader returns does not point into the entry it came from.
std::optional<std::string> Optional(const std::string* text) {
    return text == nullptr ? std::nullopt : std::optional<std::string>(*text);
}

}  // namespace

// The file bytes go as hex because a line's values are words and cannot hold blanks or control
// bytes.
Entry EntryOf(const RunStartEntry& start) {
    Entry entry(Kind::RunStart);
    entry.Set("month", start.Month)
        .Set("year", start.Year)
        .Set("level", start.Level)
        .Set("conference", start.Conference)
        .SetHex("start", start.Start)
        .SetHex("main", start.Main);
    if (start.Before) {
        entry.SetHex("before", *start.Before).Set("before-sum", SumText(*start.Before));
    } else {
        // No before-sum goes with this word, so SummedBytes finds no bytes here and only
        // BeforeNone tells the case.
        entry.Set("before", NoneText);
    }
    // The five keys of the tree are written together or not at all; RunStartOf still reads each by
    // itself, so a caller has to check for a partial set.
    if (start.Tree) {
        entry.Set("start-id", start.Tree->StartId)
            .Set("main-id", start.Tree->MainId)
            .Set("users-id", start.Tree->UsersId)
            .SetHex("main-host", start.Tree->MainHost)
            .SetHex("users-host", start.Tree->UsersHost);
    }
    return entry;
}

RunStartSeen RunStartOf(const Entry& start) {
    RunStartSeen seen;
    // Month and year fall back to 0, which is outside both ranges and so marks a missing or bad
    // value. Level and conference stay optional, because 0 is a valid level.
    seen.Month = static_cast<int>(start.Number("month", 1, 12).value_or(0));
    seen.Year = static_cast<int>(start.Number("year", 1900, 9999).value_or(0));
    seen.Level = start.Number("level", -32768, 32767);
    seen.Conference = start.Number("conference", 1, 32767);
    seen.Start = start.Bytes("start").value_or(std::string());
    seen.Main = start.Bytes("main").value_or(std::string());
    const std::string* before = start.Find("before");
    // Three fields tell four cases apart: no key (BeforeNamed false), nothing there before
    // (BeforeNone), bytes whose sum holds (Before set), and bytes that are spoiled (BeforeNamed
    // true, the other two empty).
    seen.BeforeNamed = before != nullptr;
    seen.BeforeNone = before != nullptr && *before == NoneText;
    seen.Before = SummedBytes(start, "before");
    seen.StartId = Optional(start.Find("start-id"));
    seen.MainId = Optional(start.Find("main-id"));
    seen.UsersId = Optional(start.Find("users-id"));
    seen.MainHost = start.Bytes("main-host").value_or(std::string());
    seen.UsersHost = start.Bytes("users-host").value_or(std::string());
    return seen;
}

std::string BootOf(const Entry& start) { return TextOr(start, "boot"); }

std::string CurrentBoot() { return host::BootId(); }

// The boot is looked up at the time of this call; the overload below takes one the caller already
// has.
Entry WithBoot(Entry entry) { return WithBoot(std::move(entry), CurrentBoot()); }

Entry WithBoot(Entry entry, const std::string& boot) {
    // An unknown boot leaves the key out, and BootOf then gives the empty string back.
    if (!boot.empty()) entry.Set("boot", boot);
    return entry;
}

Entry CreateEntry(const bbsdata::FileName& file) { return Entry(Kind::Create).Set("file", bbsdata::Token(file)); }

// The same kind of line as CreateEntry's, with the identity of the file added; CreateOf tells the
// two apart by the inode key.
Entry CreatedEntry(const bbsdata::FileName& file, const host::FileIdentity& identity) {
    return Entry(Kind::Create)
        .Set("file", bbsdata::Token(file))
        .Set("device", std::to_string(identity.Device))
        .Set("inode", std::to_string(identity.Inode));
}

// The numbers stay text and are joined as CreatedIdentityText joins them, so identities compare as
// strings: device 2049 and inode 77 give "2049:77" on both sides. NamesInode is set by the inode
// alone, so a line that lacks only its device shows as NamesInode with no Identity.
CreateSeen CreateOf(const Entry& create) {
    CreateSeen seen;
    seen.File = create.File();
    const std::string* device = create.Find("device");
    const std::string* inode = create.Find("inode");
    if (device != nullptr && inode != nullptr) seen.Identity = *device + ":" + *inode;
    seen.NamesInode = inode != nullptr;
    return seen;
}

std::string CreatedIdentityText(const host::FileIdentity& identity) {
    return std::to_string(identity.Device) + ":" + std::to_string(identity.Inode);
}

// Time, repair and undo are left out when empty, zero or false, so a plain batch's line carries
// only its number.
Entry EntryOf(const BatchEntry& batch) {
    Entry entry(Kind::Batch);
    entry.Set("batch", batch.Number);
    if (!batch.Time.empty()) entry.SetHex("time", batch.Time);
    if (batch.Origin.Repairs != 0) entry.Set("repair", batch.Origin.Repairs);
    if (batch.Origin.Undo) entry.Set("undo", 1);
    return entry;
}

// The keys, their order and the conditions are those of EntryOf(BatchEntry); a difference would
// make the two forms of one batch differ in bytes and checksum.
Lines& Put(Lines& lines, const BatchEntry& batch) {
    lines.Begin(Kind::Batch).Number("batch", batch.Number);
    if (!batch.Time.empty()) lines.Hex("time", batch.Time.data(), batch.Time.size());
    if (batch.Origin.Repairs != 0) lines.Number("repair", batch.Origin.Repairs);
    if (batch.Origin.Undo) lines.Number("undo", 1);
    return lines;
}

BatchSeen BatchOf(const Entry& batch) {
    BatchSeen seen;
    seen.Number = batch.Number("batch", 0, AnyNumber);
    seen.Time = batch.Bytes("time").value_or(std::string());
    // Presence and value are kept apart: repair=0 gives NamesRepair true and no Repairs, which a
    // caller can tell from a batch that names no repair. For undo the key's presence alone counts,
    // whatever its value.
    seen.NamesRepair = batch.Find("repair") != nullptr;
    seen.Repairs = batch.Number("repair", 1, AnyNumber);
    seen.Undo = batch.Find("undo") != nullptr;
    return seen;
}

Entry EntryOf(const BatchUser& user) {
    return Entry(Kind::User).Set("record", user.Record).Set("level", user.Level);
}

Lines& Put(Lines& lines, const BatchUser& user) {
    return lines.Begin(Kind::User).Number("record", user.Record).Number("level", user.Level);
}

std::optional<BatchUser> UserOf(const Entry& user) {
    const std::optional<std::int64_t> record = user.Number("record", 1, 0x7fffffff);
    const std::optional<std::int64_t> level = user.Number("level", -32768, 32767);
    if (!record || !level) return std::nullopt;
    // The casts lose nothing, as the ranges above are those of the two narrower types.
    return BatchUser{static_cast<std::int32_t>(*record), static_cast<std::int16_t>(*level)};
}

Entry EntryOf(const NoteEntry& note) {
    Entry entry(Kind::Note);
    entry.SetHex("text", note.Text);
    // Batch 0 means the note speaks of no particular place; batch, file and at go together.
    if (note.Batch != 0) entry.Set("batch", note.Batch).Set("file", bbsdata::Token(note.File)).Set("at", note.At);
    return entry;
}

Lines& Put(Lines& lines, const NoteEntry& note) {
    lines.Begin(Kind::Note).Hex("text", note.Text.data(), note.Text.size());
    if (note.Batch != 0)
        lines.Number("batch", note.Batch).Word("file", bbsdata::Token(note.File)).Number("at", note.At);
    return lines;
}

NoteEntry NoteOf(const Entry& note) {
    NoteEntry seen;
    seen.Text = note.Bytes("text").value_or(std::string());
    const std::optional<std::int64_t> batch = note.Number("batch", 1, MostBatches);
    const std::optional<std::int64_t> at = note.Number("at", 0, MaxOffset);
    const std::optional<bbsdata::FileName> file = note.File();
    // A place is taken whole or not at all: with one of the three missing or out of range, the
    // text is kept and the place stays at its defaults.
    if (batch && at && file) {
        seen.Batch = *batch;
        seen.File = *file;
        seen.At = *at;
    }
    return seen;
}

Entry EntryOf(const CommitEntry& commit) {
    return Entry(Kind::Commit).Set("batch", commit.Batch).Set("last", commit.Last);
}

Lines& Put(Lines& lines, const CommitEntry& commit) {
    return lines.Begin(Kind::Commit).Number("batch", commit.Batch).Number("last", commit.Last);
}

std::optional<CommitEntry> CommitOf(const Entry& commit) {
    const std::optional<std::int64_t> batch = commit.Number("batch", 1, MostBatches);
    if (!batch) return std::nullopt;
    // Only the batch number decides whether this is a commit; a missing or bad last reads as 0,
    // the same as a written 0.
    return CommitEntry{*batch, static_cast<std::int32_t>(commit.Number("last", 0, 0x7fffffff).value_or(0))};
}

Entry EntryOf(const CheckpointEntry& checkpoint) {
    return Entry(Kind::Checkpoint).Set("batch", checkpoint.Batch);
}

std::optional<CheckpointEntry> CheckpointOf(const Entry& checkpoint) {
    // Zero is taken here, unlike in CommitOf, where batches count from 1.
    const std::optional<std::int64_t> batch = checkpoint.Number("batch", 0, AnyNumber);
    if (!batch) return std::nullopt;
    return CheckpointEntry{*batch};
}

Entry EntryOf(const WroteEntry& wrote) {
    return Entry(Kind::Wrote).Set("batch", wrote.Batch).Set("file", bbsdata::Token(wrote.File)).Set("at", wrote.At);
}

std::optional<WroteEntry> WroteOf(const Entry& wrote) {
    const std::optional<bbsdata::FileName> file = wrote.File();
    const std::optional<std::int64_t> at = wrote.Number("at", 0, MaxOffset);
    const std::optional<std::int64_t> batch = wrote.Number("batch", 1, MostBatches);
    // Unlike a note, this line says nothing without its place, so one bad value refuses the whole
    // of it.
    if (!file || !at || !batch) return std::nullopt;
    return WroteEntry{*batch, *file, *at};
}

Entry EntryOf(const ScanEndEntry& end) {
    return Entry(Kind::ScanEnd)
        .Set("users", end.Users)
        .Set("last", end.Last)
        .Set("birthdays", end.Birthdays)
        .Set("messages", end.Messages);
}

// This cannot fail: a total that is missing, negative or no number reads as 0.
ScanEndEntry ScanEndOf(const Entry& end) {
    ScanEndEntry totals;
    totals.Users = end.Number("users", 0, AnyNumber).value_or(0);
    totals.Last = end.Number("last", 0, AnyNumber).value_or(0);
    totals.Birthdays = end.Number("birthdays", 0, AnyNumber).value_or(0);
    totals.Messages = end.Number("messages", 0, AnyNumber).value_or(0);
    return totals;
}

Entry MoveEntry(const std::optional<std::string>& replaced) {
    Entry entry(Kind::Move);
    if (replaced) {
        entry.SetHex("replaced", *replaced).Set("replaced-sum", SumText(*replaced));
    } else {
        entry.Set("replaced", NoneText);
    }
    return entry;
}

// Copies the words as they stand, without decoding them, so the bytes and their sum stay the pair
// that was first written, and a key that is missing stays missing. The sequence number is not
// carried over.
Entry MoveAgain(const Entry& runs) {
    Entry again(Kind::Move);
    for (const char* key : {"replaced", "replaced-sum"})
        if (const std::string* value = runs.Find(key)) again.Set(key, *value);
    return again;
}

// With None false and Replaced empty, the line does not say reliably what was replaced: the key is
// missing or its sum does not hold. That is not the same as nothing having been there.
MoveSeen MoveOf(const Entry& move) {
    MoveSeen seen;
    const std::string* named = move.Find("replaced");
    seen.None = named != nullptr && *named == NoneText;
    seen.Replaced = SummedBytes(move, "replaced");
    return seen;
}

// The twin of EntryOf(Change) below: a key added, dropped or moved in one has to be so in the
// other.
Lines& Lines::Of(const Change& change) {
    Begin(change.Type);
    // Short keys: a run writes several changes a greeting.
    Word("file", bbsdata::Token(change.File)).Number("at", change.Offset);
    switch (change.Type) {
    case Kind::Span:
        // The shorter form is chosen for each value by itself: ABCD goes as a literal of 5
        // characters instead of 8 hex digits, while a lone A stays hex, as 2 characters are not
        // fewer than 2.
        Bytes("old", change.Before).Bytes("new", change.After);
        break;
    case Kind::Counter:
        // Its width is the field's own (bbsdata::CounterOf).
        Number("old", change.Value).Number("by", change.Increment);
        break;
    case Kind::Append:
        Number("length", change.Length).Sum("sum", change.Sum);
        break;
    case Kind::Cut:
        // A cut's Value is the length the file goes back to, where a counter's is the number
        // before the raise.
        Number("to", change.Value).Number("length", change.Length).Sum("sum", change.Sum);
        break;
    default:
        break;
    }
    return *this;
}

Entry EntryOf(const Change& change) {
    Entry entry(change.Type);
    // Short keys: a run writes several changes a greeting.
    entry.Set("file", bbsdata::Token(change.File)).Set("at", change.Offset);
    switch (change.Type) {
    case Kind::Span:
        entry.SetBytes("old", change.Before).SetBytes("new", change.After);
        break;
    case Kind::Counter:
        // Its width is the field's own (bbsdata::CounterOf).
        entry.Set("old", change.Value).Set("by", change.Increment);
        break;
    case Kind::Append:
        entry.Set("length", change.Length).Set("sum", Hex8(change.Sum));
        break;
    case Kind::Cut:
        entry.Set("to", change.Value).Set("length", change.Length).Set("sum", Hex8(change.Sum));
        break;
    default:
        break;
    }
    return entry;
}

namespace {

// Reads the eight hex digits as four bytes, highest first: 0a1b2c3d gives 0x0a1b2c3d. The bytes
// are taken as unsigned, since a negative char would set all the bits above it.
std::optional<std::uint32_t> SumOf(const Entry& entry) {
    const std::optional<std::string> bytes = entry.Bytes("sum");
    if (!bytes || bytes->size() != 4) return std::nullopt;
    std::uint32_t sum = 0;
    for (unsigned char c : *bytes) sum = sum << 8 | c;
    return sum;
}

}  // namespace

Status ChangeOf(const Entry& entry, Change* out) {
    // Filled in locally and moved to out only on success, so a refused line leaves the caller's
    // change as it was.
    Change change;
    change.Type = entry.Type;
    change.Sequence = entry.Sequence;
    const std::optional<bbsdata::FileName> file = entry.File();
    if (!file) return Status::Failed("it names no file of the BBS that a run changes");
    change.File = *file;
    const std::optional<std::int64_t> offset = entry.Number("at", 0, MaxOffset);
    if (!offset) return Status::Failed("its offset is missing or out of range");
    change.Offset = *offset;
    // Zero stands for a file without fixed records, so a test has to rule that out before it
    // divides by this.
    const std::size_t recordSize = bbsdata::RecordSizeOf(file->Kind);
    switch (entry.Type) {
    // With records of 400 bytes, at=790 with 10 bytes passes (390 + 10 = 400) and with 11 is
    // refused, as it would run into the next record. Old and new must be equally long, so a span
    // never changes a file's length.
    case Kind::Span: {
        const std::optional<std::string> before = entry.Bytes("old");
        const std::optional<std::string> after = entry.Bytes("new");
        // A span lies within one record of a record file.
        if (!before || !after || before->size() != after->size() || before->empty() || recordSize == 0 ||
            static_cast<std::size_t>(change.Offset) % recordSize + after->size() > recordSize)
            return Status::Failed("its bytes do not fit one record of " + bbsdata::Token(*file));
        change.Before = *before;
        change.After = *after;
        *out = std::move(change);
        return Status::Ok();
    }
    case Kind::Counter: {
        const std::optional<bbsdata::CounterField> field = bbsdata::CounterOf(file->Kind);
        // A value the field can hold, and a raise (or an undo's lowering)
        // by less than the field counts.
        const std::int64_t modulus = field ? field->Modulus() : 1;
        const std::int64_t lowest = field ? field->Lowest() : 0;
        const std::optional<std::int64_t> value = entry.Number("old", lowest, lowest + modulus - 1);
        const std::optional<std::int64_t> increment = entry.Number("by", 1 - modulus, modulus - 1);
        // The offset has to fall on the counter itself: with records of 400 bytes and the field at
        // 300, at=1100 passes. A line that gives a width is refused, since the width comes from
        // the field alone.
        if (!field || !value || !increment || entry.Find("width") != nullptr ||
            static_cast<std::size_t>(change.Offset) % recordSize != field->Offset)
            return Status::Failed("it names no counter of " + bbsdata::Token(*file));
        change.Width = static_cast<std::int64_t>(field->Width);
        change.Value = *value;
        change.Increment = *increment;
        *out = std::move(change);
        return Status::Ok();
    }
    case Kind::Append:
    case Kind::Cut: {
        const std::optional<std::int64_t> length = entry.Number("length", 0, MaxOffset);
        const std::optional<std::uint32_t> sum = SumOf(entry);
        // An append has no to= key; the 0 given for it lets both kinds share the test below and
        // leaves an append's Value at 0.
        std::optional<std::int64_t> to = entry.Type == Kind::Cut ? entry.Number("to", 0, MaxOffset)
                                                                 : std::optional<std::int64_t>(0);
        // Headers are fixed records, so they are added and cut in whole ones: at 128 bytes each,
        // at=256 with length=384 passes and length=100 does not. Message text may start and end at
        // any byte.
        const bool headers = file->Kind == bbsdata::FileKind::MessageHeaders;
        if (!length || !sum || !to ||
            (file->Kind != bbsdata::FileKind::MessageText && !headers) ||
            (headers && (change.Offset % static_cast<std::int64_t>(recordSize) != 0 ||
                         *length % static_cast<std::int64_t>(recordSize) != 0)))
            return Status::Failed("it is no append of a message file");
        change.Length = *length;
        change.Sum = *sum;
        change.Value = *to;
        *out = std::move(change);
        return Status::Ok();
    }
    default:
        return Status::Failed("it is no change");
    }
}

}  // namespace journal
