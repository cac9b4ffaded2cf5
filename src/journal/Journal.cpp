#include "journal/Journal.h"

#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "host/DosPath.h"
#include "host/File.h"
#include "host/PrivateFile.h"
#include "host/Process.h"
#include "host/Text.h"

namespace journal {
namespace {

constexpr const char* HeaderPrefix = "NATALIX-JOURNAL ";

struct KindText {
    Kind Type;
    const char* Name;
};
constexpr KindText KindTexts[] = {
    {Kind::RunStart, "RUN-START"},   {Kind::ResumeStart, "RESUME-START"}, {Kind::Create, "CREATE"},
    {Kind::Batch, "BATCH"},          {Kind::User, "USER"},                {Kind::Span, "SPAN"},
    {Kind::Counter, "COUNTER"},      {Kind::Append, "APPEND"},            {Kind::Cut, "CUT"},
    {Kind::Commit, "COMMIT"},        {Kind::Checkpoint, "CHECKPOINT"},    {Kind::Note, "NOTE"},
    {Kind::ScanEnd, "SCAN-END"},     {Kind::Move, "MOVE"},                {Kind::Moved, "MOVED"},
    {Kind::RunEnd, "RUN-END"},       {Kind::UndoStart, "UNDO-START"},     {Kind::UndoEnd, "UNDO-END"},
    {Kind::Wrote, "WROTE"},
};

constexpr char HexDigits[] = "0123456789abcdef";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void PutHex8(char* at, std::uint32_t value) {
    for (int i = 7; i >= 0; --i, value >>= 4) at[i] = HexDigits[value & 15];
}

std::string Hex8(std::uint32_t value) {
    std::string text(8, '0');
    PutHex8(text.data(), value);
    return text;
}

// A key or a value holds neither a blank, an equals sign (keys), a control
// character nor a byte past ASCII: a line is words.
bool IsWord(std::string_view text, bool key) {
    if (text.empty() && key) return false;
    for (unsigned char c : text) {
        if (c <= ' ' || c >= 127 || (key && c == '=')) return false;
    }
    return true;
}

std::optional<std::int64_t> ParseNumber(const std::string& text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::size_t at = 0;
    const bool negative = text[0] == '-';
    if (negative) at = 1;
    if (at == text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(text[at] - '0');
        if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    const auto signedValue = static_cast<std::int64_t>(value);
    return negative ? -signedValue : signedValue;
}

}  // namespace

const char* KindName(Kind kind) {
    for (const KindText& text : KindTexts) {
        if (text.Type == kind) return text.Name;
    }
    return "NOTE";
}

std::optional<Kind> KindFromName(const std::string& name) {
    for (const KindText& text : KindTexts) {
        if (name == text.Name) return text.Type;
    }
    return std::nullopt;
}

std::uint32_t Crc32(const void* bytes, std::size_t length, std::uint32_t crc) {
    // zlib's is the same CRC, a table or the processor's instructions at a
    // time. It answers a null buffer with the initial value, not crc.
    if (length == 0) return crc;
    return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(bytes), length));
}

namespace {

void PutHex(char* at, const void* bytes, std::size_t length) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < length; ++i) {
        at[2 * i] = HexDigits[from[i] >> 4];
        at[2 * i + 1] = HexDigits[from[i] & 15];
    }
}

}  // namespace

std::string Hex(const std::string& bytes) {
    std::string hex(bytes.size() * 2, '0');
    PutHex(hex.data(), bytes.data(), bytes.size());
    return hex;
}

std::optional<std::string> FromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexDigit(hex[2 * i]);
        const int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<char>(high << 4 | low);
    }
    return bytes;
}

std::string SumText(const std::string& bytes) { return Hex8(Crc32(bytes.data(), bytes.size())); }

std::optional<std::string> SummedBytes(const Entry& entry, const std::string& key) {
    const std::optional<std::string> bytes = entry.Bytes(key);
    const std::string* sum = entry.Find(key + "-sum");
    if (!bytes || sum == nullptr || *sum != SumText(*bytes)) return std::nullopt;
    return bytes;
}

Entry& Entry::Set(const std::string& key, const std::string& value) {
    Values.emplace_back(key, value);
    return *this;
}

Entry& Entry::Set(const std::string& key, std::int64_t value) { return Set(key, std::to_string(value)); }

Entry& Entry::SetHex(const std::string& key, const std::string& bytes) { return Set(key, Hex(bytes)); }

Entry& Entry::SetBytes(const std::string& key, const std::string& bytes) {
    // Printable bytes stand as themselves after a quote, half the size of
    // their hex; anything else, or a single byte, is hex.
    bool printable = bytes.size() > 1;
    for (unsigned char c : bytes) {
        if (c <= ' ' || c >= 127) printable = false;
    }
    return printable ? Set(key, LiteralMark + bytes) : SetHex(key, bytes);
}

const std::string* Entry::Find(const std::string& key) const {
    for (const auto& [name, value] : Values) {
        if (name == key) return &value;
    }
    return nullptr;
}

std::optional<std::int64_t> Entry::Number(const std::string& key, std::int64_t low, std::int64_t high) const {
    const std::string* text = Find(key);
    if (text == nullptr) return std::nullopt;
    const std::optional<std::int64_t> value = ParseNumber(*text);
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

std::optional<std::string> Entry::Bytes(const std::string& key) const {
    const std::string* text = Find(key);
    if (text == nullptr) return std::nullopt;
    // A value is a word, so a literal's bytes are printable already.
    if (!text->empty() && text->front() == LiteralMark) return text->substr(1);
    return FromHex(*text);
}

std::string CurrentBoot() { return host::BootId(); }

Entry WithBoot(Entry entry) {
    if (const std::string boot = CurrentBoot(); !boot.empty()) entry.Set("boot", boot);
    return entry;
}

std::optional<bbsdata::FileName> Entry::File() const {
    const std::string* text = Find("file");
    return text == nullptr ? std::nullopt : bbsdata::FromToken(*text);
}

void Lines::Restart(std::uint64_t first) {
    text_.clear();
    lineStart_ = 0;
    open_ = false;
    spoiled_ = false;
    first_ = first;
    next_ = first;
}

void Lines::EndLine() {
    const std::size_t at = text_.size();
    const std::uint32_t sum = Crc32(text_.data() + lineStart_, at - lineStart_);
    text_.resize(at + 14);
    std::memcpy(text_.data() + at, " crc=", 5);
    PutHex8(text_.data() + at + 5, sum);
    text_[at + 13] = '\n';
    open_ = false;
}

Lines& Lines::Begin(Kind kind) {
    if (open_) EndLine();
    lineStart_ = text_.size();
    text_ += KindName(kind);
    text_ += " seq=";
    char digits[24];
    const std::to_chars_result made = std::to_chars(digits, digits + sizeof digits, next_++);
    text_.append(digits, made.ptr);
    open_ = true;
    return *this;
}

void Lines::Key(std::string_view key) {
    text_ += ' ';
    text_ += key;
    text_ += '=';
}

Lines& Lines::Number(std::string_view key, std::int64_t value) {
    Key(key);
    char digits[24];
    const std::to_chars_result made = std::to_chars(digits, digits + sizeof digits, value);
    text_.append(digits, made.ptr);
    return *this;
}

Lines& Lines::Hex(std::string_view key, const void* bytes, std::size_t length) {
    Key(key);
    const std::size_t at = text_.size();
    text_.resize(at + 2 * length);
    PutHex(text_.data() + at, bytes, length);
    return *this;
}

Lines& Lines::Bytes(std::string_view key, std::string_view bytes) {
    // Printable bytes stand as themselves after a quote, half the size of
    // their hex; anything else, or a single byte, is hex.
    bool printable = bytes.size() > 1;
    for (unsigned char c : bytes) {
        if (c <= ' ' || c >= 127) printable = false;
    }
    if (!printable) return Hex(key, bytes.data(), bytes.size());
    Key(key);
    text_ += LiteralMark;
    text_ += bytes;
    return *this;
}

Lines& Lines::Word(std::string_view key, std::string_view value) {
    if (!IsWord(key, true) || !IsWord(value, false)) spoiled_ = true;
    Key(key);
    text_ += value;
    return *this;
}

Lines& Lines::Sum(std::string_view key, std::uint32_t sum) {
    Key(key);
    const std::size_t at = text_.size();
    text_.resize(at + 8);
    PutHex8(text_.data() + at, sum);
    return *this;
}

Lines& Lines::Of(const Change& change) {
    Begin(change.Type);
    // Short keys: a run writes several changes a greeting.
    Word("file", bbsdata::Token(change.File)).Number("at", change.Offset);
    switch (change.Type) {
    case Kind::Span:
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
        Number("to", change.Value).Number("length", change.Length).Sum("sum", change.Sum);
        break;
    default:
        break;
    }
    return *this;
}

const std::string& Lines::Text() {
    if (open_) EndLine();
    return text_;
}

std::string FormatLine(const Entry& entry) {
    Lines lines(entry.Sequence);
    lines.Begin(entry.Type);
    for (const auto& [key, value] : entry.Values) lines.Word(key, value);
    return lines.Text();
}

std::optional<Entry> ParseLine(const std::string& line) {
    // "... crc=xxxxxxxx": the checksum covers everything before its blank.
    constexpr std::size_t Tail = 13;
    if (line.size() < Tail || line.compare(line.size() - Tail, 5, " crc=") != 0) return std::nullopt;
    const std::string body = line.substr(0, line.size() - Tail);
    const std::optional<std::string> sumBytes = FromHex(line.substr(line.size() - 8));
    if (!sumBytes) return std::nullopt;
    std::uint32_t sum = 0;
    for (unsigned char c : *sumBytes) sum = sum << 8 | c;
    if (Crc32(body.data(), body.size()) != sum) return std::nullopt;

    Entry entry;
    std::size_t at = 0;
    bool first = true;
    while (at <= body.size()) {
        std::size_t space = body.find(' ', at);
        if (space == std::string::npos) space = body.size();
        const std::string word = body.substr(at, space - at);
        at = space + 1;
        if (first) {
            const std::optional<Kind> kind = KindFromName(word);
            if (!kind) return std::nullopt;
            entry.Type = *kind;
            first = false;
            continue;
        }
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) return std::nullopt;
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        if (!IsWord(key, true) || !IsWord(value, false)) return std::nullopt;
        entry.Values.emplace_back(key, value);
    }
    if (entry.Values.empty() || entry.Values.front().first != "seq") return std::nullopt;
    // One spelling of a number only: the writer measures the whole lines it
    // goes on after by formatting them again.
    const std::optional<std::int64_t> sequence = ParseNumber(entry.Values.front().second);
    if (!sequence || *sequence < 1 || std::to_string(*sequence) != entry.Values.front().second) return std::nullopt;
    entry.Sequence = static_cast<std::uint64_t>(*sequence);
    entry.Values.erase(entry.Values.begin());
    return entry;
}

namespace {

// Bytes a run never writes into its journal: a run of them is space the
// system allocated for a write it then lost. One NUL alone may be a flipped
// bit of a blank.
bool HoldsLostWrite(const std::string& line) { return line.find(std::string(16, '\0')) != std::string::npos; }

// A line that ends in its checksum: whole, whatever else is wrong with it.
bool EndsInChecksum(const std::string& line) {
    constexpr std::size_t Tail = 13;
    return line.size() >= Tail && line.compare(line.size() - Tail, 5, " crc=") == 0;
}

}  // namespace

Status ReadJournal(const std::string& hostPath, Contents* contents) {
    *contents = Contents();
    const host::ResultOf<host::PrivateHandle> opened = host::OpenPrivateFile(hostPath, false, 0, false);
    if (opened.IsFailed()) {
        if (opened.Error() == ELOOP || opened.Error() == EINVAL)
            return Status::Failed("Unable to read the journal " + hostPath + ": it is not a regular file");
        return Status::Failed("Unable to read the journal " + hostPath, opened.Error());
    }
    struct Closer {
        int Handle;
        // Opened read-only: its close has nothing to lose.
        ~Closer() { (void)host::CloseFile(Handle); }
    } closer{opened.Value().Handle};

    std::string line;
    std::int64_t offset = 0;
    std::size_t number = 0;  // lines read, the header line being 0
    bool header = true;
    std::string buffer(65536, '\0');
    bool ended = false;
    // The first line that is no entry, while it may still be a torn tail.
    std::size_t badLine = 0;
    bool badIsLostWrite = false;
    const auto damaged = [contents, &ended](std::size_t at, const std::string& what) {
        contents->Damaged = true;
        contents->DamagedLine = at;
        contents->Damage = what;
        ended = true;
    };
    while (!ended) {
        const host::ResultOf<std::size_t> read =
            host::ReadAt(opened.Value().Handle, buffer.data(), buffer.size(), offset);
        if (read.IsFailed()) return Status::Failed("Unable to read the journal " + hostPath, read.Error());
        const long long got = static_cast<long long>(read.Value());
        if (got == 0) break;
        offset += got;
        for (long long i = 0; i < got && !ended; ++i) {
            const char c = buffer[static_cast<std::size_t>(i)];
            if (c != '\n') {
                if (line.size() >= LineLimit) {
                    // A lost write past the limit is a torn tail still; the
                    // rest of the file goes with it unread.
                    if (HoldsLostWrite(line)) {
                        if (badLine == 0) {
                            badLine = number + 1;
                            badIsLostWrite = true;
                        }
                        line.clear();
                        ended = true;
                        break;
                    }
                    damaged(number + 1, "a line longer than any entry");
                    break;
                }
                line += c;
                continue;
            }
            if (header) {
                header = false;
                if (line.rfind(HeaderPrefix, 0) != 0)
                    return Status::Failed(hostPath + " is no journal of Natalix");
                const std::string version = line.substr(std::strlen(HeaderPrefix));
                // Only a number is said back: the file's bytes go to a terminal.
                const bool numeric = !version.empty() && version.size() <= 9 &&
                                     version.find_first_not_of("0123456789") == std::string::npos;
                if (!numeric) return Status::Failed(hostPath + " is no journal of Natalix");
                if (version != std::to_string(FormatVersion))
                    return Status::Failed(hostPath + " is a journal of version " + version +
                                          "; this Natalix reads version " + std::to_string(FormatVersion));
            } else {
                ++number;
                if (badLine != 0) {
                    // After a lost write nothing was synced: whatever follows
                    // it is the same torn tail.
                    line.clear();
                    continue;
                }
                std::optional<Entry> entry = ParseLine(line);
                const std::uint64_t expected = contents->Entries.empty() ? 1 : contents->Entries.back().Sequence + 1;
                if (!entry && HoldsLostWrite(line)) {
                    badLine = number;
                    badIsLostWrite = true;
                } else if (!entry) {
                    damaged(number, "its checksum does not match");
                } else if (entry->Sequence != expected) {
                    damaged(number, entry->Sequence > expected
                                        ? "its sequence number skips " + std::to_string(entry->Sequence - expected) +
                                              " (lines are missing before it)"
                                        : std::string("its sequence number is out of order (a line given again)"));
                } else {
                    contents->Entries.push_back(std::move(*entry));
                }
            }
            line.clear();
        }
    }
    if (header) return Status::Failed(hostPath + " is no journal of Natalix");
    if (contents->Damaged) return Status::Ok();
    if (!line.empty() && badLine == 0) {
        // A last line without its line feed was cut while it was written;
        // one that ends in its checksum is a whole line that lost its line
        // feed since, which no write of the run leaves.
        if (EndsInChecksum(line) && !HoldsLostWrite(line)) {
            damaged(number + 1, "it has lost its line feed");
            return Status::Ok();
        }
        badLine = number + 1;
        badIsLostWrite = HoldsLostWrite(line);
    }
    // The record the tail cuts, or the journal's end, belongs to: a batch
    // whose COMMIT is not there wrote nothing.
    std::size_t open = contents->Entries.size();
    for (std::size_t i = contents->Entries.size(); i-- > 0;) {
        const Kind kind = contents->Entries[i].Type;
        if (kind == Kind::Commit) break;
        if (kind == Kind::Batch) {
            open = i;
            break;
        }
    }
    if (badLine == 0) {
        if (open < contents->Entries.size()) {
            // Whole lines that stop inside a record: no write of the run ends
            // there (a record is one write), so the journal was cut.
            // Only a number is said back: the file's bytes go to a terminal.
            const std::optional<std::int64_t> batch =
                contents->Entries[open].Number("batch", 0, std::numeric_limits<std::int64_t>::max());
            damaged(number + 1, "the journal ends inside the record of batch " +
                                    (batch ? std::to_string(*batch) : std::string("?")) + " (from line " +
                                    std::to_string(open + 1) + "), before its COMMIT");
        }
        return Status::Ok();
    }
    contents->Torn = true;
    contents->TornLine = open < contents->Entries.size() ? open + 1 : badLine;
    contents->Tear = badIsLostWrite ? "a write the system lost" : "its last line was cut short";
    if (open < contents->Entries.size())
        contents->TornRecord.assign(contents->Entries.begin() + static_cast<std::ptrdiff_t>(open),
                                    contents->Entries.end());
    contents->Entries.resize(std::min(open, contents->Entries.size()));
    return Status::Ok();
}

Writer::~Writer() {
    // Whatever the journal must keep was synced by its Add: the close has
    // nothing left to lose, and a destructor no one to tell.
    if (handle_ >= 0) (void)host::CloseFile(handle_);
}

Status Writer::Open(const std::string& hostPath, bool fresh, const std::string& protect) {
    hostPath_ = hostPath;
    // The directory whose entry names the journal: "." for a bare name.
    const std::size_t slash = hostPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
    if (fresh) {
        // One journal kept: it describes the run before the last.
        const host::ResultOf<host::PrivateHandle> old = host::OpenPrivateFile(hostPath, false, 0, false);
        if (old.IsOk()) {
            // Opened read-only to be asked about: its close has nothing to lose.
            (void)host::CloseFile(old.Value().Handle);
            const host::Result moved = host::MoveFile(hostPath, hostPath + ".1");
            if (moved.IsFailed())
                return failure_ = Status::Failed("Unable to keep the journal " + hostPath + " as " + hostPath +
                                                 ".1: " + moved.Reason());
        } else if (old.GetResult().Error() != ENOENT) {
            return failure_ = Status::Failed("Unable to write the journal " + hostPath +
                                             ": something that is not a regular file stands under its name");
        }
        // The tighter of 0600 and the user base's own protection.
        const unsigned mode = 0600u & host::PermissionsOf(protect, 0600u) & 0666u;
        const host::ResultOf<host::PrivateHandle> made = host::OpenPrivateFile(hostPath, true, mode);
        if (made.IsFailed())
            return failure_ = Status::Failed("Unable to write the journal " + hostPath, made.GetResult().Error());
        handle_ = made.Value().Handle;
        const std::string first = std::string(HeaderPrefix) + std::to_string(FormatVersion) + "\n";
        std::size_t written = 0;
        host::Result begun = host::WriteAt(handle_, first.data(), first.size(), 0, &written);
        // A short write with no reason at all means the disk is full.
        if (begun.IsOk() && written != first.size()) begun = host::Result::Failed("pwrite", ENOSPC);
        if (begun.IsFailed())
            return failure_ = Status::Failed("Unable to write the journal " + hostPath, begun.Error());
        // Not synced here: the first durable record's one sync takes the
        // header with it, and the directory follows (Write). Until then a
        // power cut can leave no journal, an empty one or a header alone,
        // as a cut just after the creation always could.
        unsyncedDirectory_ = directory;
        end_ = static_cast<std::int64_t>(first.size());
        sequence_ = 0;
        return Status::Ok();
    }
    Contents contents;
    if (Status read = ReadJournal(hostPath, &contents); !read.IsOk()) return read;
    if (contents.Damaged)
        return failure_ = Status::Failed(hostPath + ": line " + std::to_string(contents.DamagedLine) +
                                         " is damaged (" + contents.Damage + ")");
    const host::ResultOf<host::PrivateHandle> opened = host::OpenPrivateFile(hostPath, false, 0);
    if (opened.IsFailed())
        return failure_ = Status::Failed("Unable to write the journal " + hostPath, opened.GetResult().Error());
    handle_ = opened.Value().Handle;
    // The whole entries' end: a torn tail goes, so what follows is read.
    std::int64_t end = static_cast<std::int64_t>(std::strlen(HeaderPrefix) + std::to_string(FormatVersion).size() + 1);
    for (const Entry& entry : contents.Entries) end += static_cast<std::int64_t>(FormatLine(entry).size());
    if (host::FileSize(handle_).ValueOr(-1) != end) {
        if (const host::Result cut = host::TruncateFile(handle_, end); cut.IsFailed())
            return failure_ = Status::Failed("Unable to write the journal " + hostPath, cut.Error());
    }
    end_ = end;
    sequence_ = contents.Entries.empty() ? 0 : contents.Entries.back().Sequence;
    return Status::Ok();
}

Status Writer::StartNew(const std::string& hostPath, const std::string& protect) {
    return Open(hostPath, true, protect);
}

Status Writer::Continue(const std::string& hostPath) { return Open(hostPath, false, std::string()); }

Status Writer::Add(std::vector<Entry> entries, bool durable) {
    if (handle_ < 0) {
        if (failure_.IsOk()) failure_ = Status::Failed("the journal is not open");
        // Its words alone: the reason went with the refusal that closed it.
        return Status::Failed(failure_.Message());
    }
    Lines& lines = Record();
    for (const Entry& entry : entries) {
        // A line the reader would refuse would end the readable journal
        // there, with every record after it.
        for (const auto& [key, value] : entry.Values) {
            if (!IsWord(key, true) || !IsWord(value, false))
                return failure_ = Status::Failed("Unable to write the journal " + hostPath_ + ": an entry " +
                                                 KindName(entry.Type) + " holds a value that is no word");
        }
        lines.Begin(entry.Type);
        for (const auto& [key, value] : entry.Values) lines.Word(key, value);
    }
    return Write(lines.Text(), lines.Last(), durable);
}

Status Writer::Add(Lines& lines, bool durable) {
    if (handle_ < 0) {
        if (failure_.IsOk()) failure_ = Status::Failed("the journal is not open");
        return Status::Failed(failure_.Message());
    }
    if (lines.Spoiled())
        return failure_ = Status::Failed("Unable to write the journal " + hostPath_ +
                                         ": an entry holds a value that is no word");
    if (lines.First() != sequence_ + 1)
        return failure_ = Status::Failed("Unable to write the journal " + hostPath_ +
                                         ": a record numbered out of order");
    return Write(lines.Text(), lines.Last(), durable);
}

Status Writer::Write(const std::string& lines, std::uint64_t last, bool durable) {
    std::size_t written = 0;
    host::Result kept = host::WriteAt(handle_, lines.data(), lines.size(), end_, &written);
    // A short write with no reason at all means the disk is full.
    if (kept.IsOk() && written != lines.size()) kept = host::Result::Failed("pwrite", ENOSPC);
    if (kept.IsOk() && durable) kept = host::SyncFile(handle_);
    // A new journal's name after its bytes: once the name is on the disk,
    // so is the record it was synced with.
    if (kept.IsOk() && durable && unsyncedDirectory_) {
        kept = host::SyncDirectory(*unsyncedDirectory_);
        if (kept.IsOk()) unsyncedDirectory_.reset();
    }
    if (kept.IsFailed()) {
        // A torn record is cut off, so the journal stays whole entries. The
        // write has failed and says so; a cut that fails too leaves a torn
        // last line, which the reader takes for one cut short.
        (void)host::TruncateFile(handle_, end_);
        return failure_ = Status::Failed("Unable to write the journal " + hostPath_ + ": " + kept.Reason());
    }
    end_ += static_cast<std::int64_t>(lines.size());
    sequence_ = last;
    return Status::Ok();
}

Status Writer::BeforeChange(const recfile::SharedStream& stream, std::int64_t offset, std::int64_t length) {
    for (const AllowedRange& range : allowed_) {
        if (range.HostPath == stream.HostPath() && offset >= range.Offset &&
            offset + length <= range.Offset + range.Length)
            return Status::Ok();
    }
    // Nothing is written that no committed entry names.
    return failure_ = Status::Failed("a write of " + stream.Path() + " that the journal does not hold");
}

Status Writer::BeforeCreate(const std::string& path, const std::string& hostPath) {
    (void)hostPath;
    const std::size_t slash = path.find_last_of("\\/");
    const std::string name = host::UpperAscii(slash == std::string::npos ? path : path.substr(slash + 1));
    const std::optional<bbsdata::FileName> file = bbsdata::FromToken(name);
    if (!file) return failure_ = Status::Failed("the journal names no file " + path);
    return Add(Entry(Kind::Create).Set("file", bbsdata::Token(*file)), true);
}

void Writer::AfterCreate(const std::string& path, const recfile::SharedStream& stream) {
    const std::size_t slash = path.find_last_of("\\/");
    const std::optional<bbsdata::FileName> file =
        bbsdata::FromToken(host::UpperAscii(slash == std::string::npos ? path : path.substr(slash + 1)));
    const std::optional<host::FileIdentity> identity = host::IdentityOf(stream.Handle());
    if (!file || !identity) return;
    // No sync of its own: the next durable record carries it (the next
    // CREATE, or the first batch's). A failure is kept in Failure(), and the
    // undo keeps a file whose identity it lacks.
    (void)Add(Entry(Kind::Create)
                  .Set("file", bbsdata::Token(*file))
                  .Set("device", std::to_string(identity->Device))
                  .Set("inode", std::to_string(identity->Inode)),
              false);
}

std::string CreatedIdentityText(const host::FileIdentity& identity) {
    return std::to_string(identity.Device) + ":" + std::to_string(identity.Inode);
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

std::optional<std::uint32_t> SumOf(const Entry& entry) {
    const std::optional<std::string> bytes = entry.Bytes("sum");
    if (!bytes || bytes->size() != 4) return std::nullopt;
    std::uint32_t sum = 0;
    for (unsigned char c : *bytes) sum = sum << 8 | c;
    return sum;
}

// Offsets and lengths a BBS file can have: below 2^40, so no sum of two
// overflows.
constexpr std::int64_t MaxOffset = (std::int64_t{1} << 40) - 1;

}  // namespace

Status ChangeOf(const Entry& entry, Change* out) {
    Change change;
    change.Type = entry.Type;
    change.Sequence = entry.Sequence;
    const std::optional<bbsdata::FileName> file = entry.File();
    if (!file) return Status::Failed("it names no file of the BBS that a run changes");
    change.File = *file;
    const std::optional<std::int64_t> offset = entry.Number("at", 0, MaxOffset);
    if (!offset) return Status::Failed("its offset is missing or out of range");
    change.Offset = *offset;
    const std::size_t recordSize = bbsdata::RecordSizeOf(file->Kind);
    switch (entry.Type) {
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
        std::optional<std::int64_t> to = entry.Type == Kind::Cut ? entry.Number("to", 0, MaxOffset)
                                                                 : std::optional<std::int64_t>(0);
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
    run.Month = static_cast<int>(run.Start.Number("month", 1, 12).value_or(0));
    run.Year = static_cast<int>(run.Start.Number("year", 1900, 9999).value_or(0));
    BatchRecord* open = nullptr;
    // The boot of the part of the run now being read: a resume or an undo
    // may run in another boot than the run it goes on with.
    std::string boot = run.Start.Find("boot") != nullptr ? *run.Start.Find("boot") : std::string();
    auto refuse = [&run](const Entry& entry, const std::string& why) {
        run.Refusal = std::string("entry ") + std::to_string(entry.Sequence) + " (" + KindName(entry.Type) + "): " + why;
        run.RefusedSequence = entry.Sequence;
    };
    for (std::size_t i = start + 1; i < entries.size() && !run.Refusal; ++i) {
        const Entry& entry = entries[i];
        switch (entry.Type) {
        case Kind::Batch: {
            // A batch left open by a stop (a record cut at a line's end) is no
            // batch; a stopped undo goes on with the same number.
            if (open != nullptr && !open->Committed) {
                (open->Undo ? run.Undos : run.Batches).pop_back();
                --run.NextBatch;
            }
            std::vector<BatchRecord>& list = run.UndoStarted ? run.Undos : run.Batches;
            list.emplace_back();
            open = &list.back();
            open->Undo = run.UndoStarted;
            open->Number = entry.Number("batch", 1, std::int64_t{1} << 40).value_or(0);
            open->Boot = boot;
            open->Time = entry.Bytes("time").value_or(std::string());
            if (entry.Find("repair") != nullptr) {
                open->Repairs = entry.Number("repair", 1, open->Number - 1).value_or(0);
                if (open->Repairs == 0) refuse(entry, "it repairs no batch before it");
            }
            if (open->Number != run.NextBatch) refuse(entry, "its batch number is out of order");
            ++run.NextBatch;
            break;
        }
        case Kind::User: {
            const std::optional<std::int64_t> record = entry.Number("record", 1, 0x7fffffff);
            const std::optional<std::int64_t> level = entry.Number("level", -32768, 32767);
            if (open == nullptr || open->Committed || !record || !level) {
                refuse(entry, "no user of an open batch");
                break;
            }
            open->Users.push_back(BatchUser{static_cast<std::int32_t>(*record), static_cast<std::int16_t>(*level)});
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
        case Kind::Commit:
            if (open == nullptr || open->Committed || entry.Number("batch", 1, std::int64_t{1} << 40) != open->Number) {
                refuse(entry, "a commit of no open batch");
                break;
            }
            open->Committed = true;
            open->Last = static_cast<std::int32_t>(entry.Number("last", 0, 0x7fffffff).value_or(0));
            break;
        case Kind::Checkpoint: {
            // It vouches for committed batches only: one past them would spare
            // a resume the checks of batches that may not be in the files.
            std::int64_t committed = 0;
            for (const BatchRecord& batch : run.Batches) {
                if (batch.Committed) committed = batch.Number;
            }
            const std::optional<std::int64_t> batch = entry.Number("batch", 0, committed);
            if (!batch) {
                refuse(entry, "it names no committed batch");
                break;
            }
            run.Checkpoint = *batch;
            break;
        }
        case Kind::Create:
            if (const std::optional<bbsdata::FileName> file = entry.File()) {
                const std::string* device = entry.Find("device");
                const std::string* inode = entry.Find("inode");
                if (device != nullptr && inode != nullptr) {
                    // The file made, as its first CREATE announced it.
                    run.CreatedIdentity[*file] = *device + ":" + *inode;
                } else {
                    run.Created.push_back(*file);
                }
            } else {
                refuse(entry, "it names no file of the BBS that a run changes");
            }
            break;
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
            const std::optional<bbsdata::FileName> file = entry.File();
            const std::optional<std::int64_t> at = entry.Number("at", 0, (std::int64_t{1} << 40) - 1);
            bool planned = false;
            if (open != nullptr && open->Committed && file && at &&
                entry.Number("batch", 1, std::int64_t{1} << 40) == open->Number) {
                for (const Change& change : open->Changes)
                    planned = planned || (change.Type == Kind::Counter && change.File == *file && change.Offset == *at);
            }
            if (!planned) {
                refuse(entry, "it names no counter of the batch committed before it");
                break;
            }
            open->Written.emplace_back(*file, *at);
            break;
        }
        case Kind::Note: {
            // A note naming a counter the resume could not prove: kept by
            // number only where every part reads; a note is information
            // otherwise.
            const std::optional<std::int64_t> batch = entry.Number("batch", 1, std::int64_t{1} << 40);
            const std::optional<std::int64_t> at = entry.Number("at", 0, (std::int64_t{1} << 40) - 1);
            const std::optional<bbsdata::FileName> file = entry.File();
            if (batch && at && file) run.Doubted.emplace_back(*batch, *file, *at);
            break;
        }
        case Kind::ResumeStart:
        case Kind::ScanEnd:
        case Kind::RunStart:
            break;
        }
        // A batch left open by a stop is no batch: nothing of it was written.
        if (entry.Type == Kind::ResumeStart || entry.Type == Kind::UndoStart) {
            boot = entry.Find("boot") != nullptr ? *entry.Find("boot") : std::string();
            if (open != nullptr && !open->Committed) {
                std::vector<BatchRecord>& list = open->Undo ? run.Undos : run.Batches;
                list.pop_back();
                --run.NextBatch;
            }
            open = nullptr;
        }
    }
    for (std::size_t i = start + 1; i < entries.size() && !run.Refusal; ++i) {
        const std::optional<bbsdata::FileName> file = entries[i].File();
        if (entries[i].Type != Kind::Create || entries[i].Find("inode") != nullptr || !file ||
            run.CreatedIdentity.count(*file) != 0)
            continue;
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
        if (stopped) run.CreatedAtStop.push_back(*file);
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
