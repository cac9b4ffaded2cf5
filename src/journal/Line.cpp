/*
 * Turns journal entries into lines of text and back. A line is a kind's name, a seq number,
 * key=value words, and a CRC-32 of all that in eight hex digits. Lines appends many such lines to
 * one buffer and puts the checksum on a line only when the next one begins or the text is asked
 * for. An Entry holds one line's words as pairs, and FormatLine sends it through Lines, so both
 * ways give the same spelling. ParseLine goes the other way and splits a line only after its
 * checksum matches.
 */
#include "journal/Line.h"

#include <zlib.h>

#include <charconv>
#include <cstring>
#include <limits>

namespace journal {
namespace {

struct KindText {
    Kind Type;
    const char* Name;
};
// Searched in both directions, for writing and for reading. A kind without a row here would be
// written as NOTE and read back as one, and a name must hold no blank, because ParseLine ends the
// kind at the first blank.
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

// Capitals are refused, so every byte has a single hex spelling.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Fills exactly eight characters from the last one back, with no terminator: 0x1a2b gives
// 00001a2b.
void PutHex8(char* at, std::uint32_t value) {
    for (int i = 7; i >= 0; --i, value >>= 4) at[i] = HexDigits[value & 15];
}

// Takes an optional minus and up to 19 significant digits, from minus the int64 maximum to the
// maximum, so the lowest int64 is refused. Leading zeros pass; a caller that needs one spelling
// has to check for it.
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
        // Tested before multiplying, so value * 10 + digit can't pass the maximum. At
        // 922337203685477580 a next digit of 7 still fits, and an 8 is refused.
        if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    const auto signedValue = static_cast<std::int64_t>(value);
    return negative ? -signedValue : signedValue;
}

void PutHex(char* at, const void* bytes, std::size_t length) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < length; ++i) {
        at[2 * i] = HexDigits[from[i] >> 4];
        at[2 * i + 1] = HexDigits[from[i] & 15];
    }
}

}  // namespace

std::string Hex8(std::uint32_t value) {
    std::string text(8, '0');
    PutHex8(text.data(), value);
    return text;
}

// A value may be empty and may hold '=', since ParseLine splits a word at its first one; a key may
// do neither.
bool IsWord(std::string_view text, bool key) {
    if (text.empty() && key) return false;
    for (unsigned char c : text) {
        if (c <= ' ' || c >= 127 || (key && c == '=')) return false;
    }
    return true;
}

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

// Passing an earlier result as crc carries the sum on, as if both pieces had been one buffer.
std::uint32_t Crc32(const void* bytes, std::size_t length, std::uint32_t crc) {
    // zlib's is the same CRC, a table or the processor's instructions at a
    // time. It answers a null buffer with the initial value, not crc.
    if (length == 0) return crc;
    return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(bytes), length));
}

std::string Hex(const std::string& bytes) {
    std::string hex(bytes.size() * 2, '0');
    PutHex(hex.data(), bytes.data(), bytes.size());
    return hex;
}

// Empty text gives an empty string, not a failure; an odd length or a character outside 0-9 and
// a-f gives nothing.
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

// The sum is taken over the decoded bytes, not over their spelling in the line. A missing value, a
// missing sum, bad hex and a mismatch all give the same empty answer.
std::optional<std::string> SummedBytes(const Entry& entry, const std::string& key) {
    const std::optional<std::string> bytes = entry.Bytes(key);
    const std::string* sum = entry.Find(key + "-sum");
    if (!bytes || sum == nullptr || *sum != SumText(*bytes)) return std::nullopt;
    return bytes;
}

// Nothing is checked or replaced here. A key set twice is written twice, but Find sees only the
// first.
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

// The pointer leads into Values, so a later Set can leave it dangling.
const std::string* Entry::Find(const std::string& key) const {
    for (const auto& [name, value] : Values) {
        if (name == key) return &value;
    }
    return nullptr;
}

// Both bounds are inclusive. A missing key, a malformed number and one out of range can't be told
// apart.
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

std::optional<bbsdata::FileName> Entry::File() const {
    const std::string* text = Find("file");
    return text == nullptr ? std::nullopt : bbsdata::FromToken(*text);
}

// An open line is dropped without its checksum, and the next Begin takes the number given here.
void Lines::Restart(std::uint64_t first) {
    text_.clear();
    lineStart_ = 0;
    open_ = false;
    spoiled_ = false;
    first_ = first;
    next_ = first;
}

// The sum covers this line alone, from its kind to its last word. The 14 characters added are five
// for " crc=", eight digits and the newline.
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
    // 24 characters hold any 64-bit number with its sign. to_chars writes no terminator, so the
    // end pointer gives the length.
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

// Makes the same choice as Entry::SetBytes, and Entry::Bytes reads either form. "ab" takes three
// characters with its quote against four in hex; a single byte would gain nothing.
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
    // The word is appended all the same, and only the flag tells that the text may not read back.
    // It stays set over later lines until Restart.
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

// Closing happens once, so asking again adds no second checksum. After this, Begin has to come
// before any further word.
const std::string& Lines::Text() {
    if (open_) EndLine();
    return text_;
}

// The result ends in a newline, which must be taken off before ParseLine, as that counts the
// checksum's place from the end.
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
    // The <= gives a blank at the end of the body one more, empty word, which is refused for
    // having no '='. Doubled blanks fail the same way. "NOTE seq=5" gives NOTE, then seq=5, and
    // stops with at = 11.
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
    // "007" parses as 7 but prints as "7", so it is refused; formatted again, that line would come
    // out two characters shorter.
    if (!sequence || *sequence < 1 || std::to_string(*sequence) != entry.Values.front().second) return std::nullopt;
    entry.Sequence = static_cast<std::uint64_t>(*sequence);
    // The number now lives in Sequence; left here as well, FormatLine would write it twice.
    entry.Values.erase(entry.Values.begin());
    return entry;
}

// Looks only at where " crc=" stands, not at the digits or the sum, so a line can pass here and
// still be refused by ParseLine.
bool EndsInChecksum(const std::string& line) {
    constexpr std::size_t Tail = 13;
    return line.size() >= Tail && line.compare(line.size() - Tail, 5, " crc=") == 0;
}

}  // namespace journal
