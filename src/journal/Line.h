// The journal's line format: "KIND seq=N key=value ... crc=xxxxxxxx", one
// entry a line, every line with its own CRC-32 (docs/JOURNAL.md, Format).
// This knows words, numbers, bytes and sums; what each kind's keys mean is
// Records.h's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bbsdata/Kinds.h"

namespace journal {

inline constexpr const char* JournalName = "NATLIX.JNL";
inline constexpr int FormatVersion = 2;
// The journal's first line: this and the version.
inline constexpr const char* HeaderPrefix = "NATALIX-JOURNAL ";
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

// The kind's word at the start of its line ("RUN-START").
const char* KindName(Kind kind);
std::optional<Kind> KindFromName(const std::string& name);

// A value of bytes that starts with this holds them as they are (printable
// bytes only); any other is hex.
inline constexpr char LiteralMark = '\'';

// CRC-32 (the polynomial of zlib and PKZIP); crc, the sum of the bytes
// before, chains a sum over pieces.
std::uint32_t Crc32(const void* bytes, std::size_t length, std::uint32_t crc = 0);
std::string Hex(const std::string& bytes);
// A sum as the journal writes it: eight lower-case hex digits.
std::string Hex8(std::uint32_t value);
// The CRC-32 of bytes as the journal writes a sum. A value of bytes that a
// resume or an undo writes back whole (RUN-START's before, MOVE's replaced)
// carries one beside it.
std::string SumText(const std::string& bytes);
// The bytes of lower-case hex; nullopt when hex is no such text of whole
// bytes (an odd length, another character).
[[nodiscard]] std::optional<std::string> FromHex(const std::string& hex);
// A key or a value holds neither a blank, an equals sign (keys), a control
// character nor a byte past ASCII: a line is words.
bool IsWord(std::string_view text, bool key);

// One line of the journal, its values as words. The typed records
// (Records.h) make and read these; a test may write any line with them.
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
    // The BBS file its file= names.
    std::optional<bbsdata::FileName> File() const;
};

// Whether entry's key holds bytes whose sum is in key-sum: the bytes, or
// nullopt when either is missing or the sum does not hold.
std::optional<std::string> SummedBytes(const Entry& entry, const std::string& key);

// The line of entry (its sequence number given), with its checksum and line
// feed.
std::string FormatLine(const Entry& entry);
// The entry of one line (without its line feed); nullopt when the checksum
// fails or the line is not an entry.
[[nodiscard]] std::optional<Entry> ParseLine(const std::string& line);
// A line that ends in its checksum: whole, whatever else is wrong with it.
bool EndsInChecksum(const std::string& line);

struct Change;

// The lines of one record of the journal, formatted as they are built
// straight into one buffer, numbered on from first: the bytes FormatLine
// gives for the same entries, without an Entry or an allocation a line. A
// batch builds its record here (through Records.h's Put); Writer::Add
// writes it whole.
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
    // The line of a change, as EntryOf(change) formats (made with the
    // change records, Records.cpp).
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

}  // namespace journal
