/*
 * Turns a batch of greetings into bytes and journal changes, and later compares those changes with
 * the files. The making side builds texts, headers and record edits in memory and describes each
 * append by offset, length and CRC-32. The reading side works through Posting, which borrows the
 * batch record and reaches the files only through PostingFiles. What the journal holds only as a
 * checksum is remade from the greeting and the users' records. Nothing here writes to a file:
 * results go back as bytes, changes or verdicts.
 */
#include "birthday/Posting.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bbsdata/Fields.h"

namespace birthday {

using namespace bbsdata;
using journal::Change;
using journal::Kind;

namespace {

// Signed 64-bit, so offsets and differences of file lengths are worked out without mixing signed
// and unsigned.
constexpr auto HeaderSize = static_cast<std::int64_t>(sizeof(MHDRDATA));
constexpr auto UserSize = static_cast<std::int64_t>(sizeof(USERSDATA));

// Records count from 1: a field at byte 10 of record 3 starts at 2 * UserSize + 10. The record is
// widened before the multiplication, so a high number does not overflow 32 bits.
RecordRange UserField(std::int32_t record, std::size_t offset, std::size_t width) {
    return RecordRange{FileName{FileKind::UsersDat, 0},
                       static_cast<std::int64_t>(record - 1) * UserSize + static_cast<std::int64_t>(offset),
                       static_cast<std::int64_t>(width)};
}

}  // namespace

// Takes size() + 1 bytes from c_str(), so the string's own terminator becomes a counted byte: "Hi"
// gives three. Lengths and checksums of texts therefore include the NUL.
std::string PostedText(const Greeting& greeting) {
    return std::string(greeting.Text.c_str(), greeting.Text.size() + 1);
}

MHDRDATA BuildHeader(const Greeting& greeting, const std::string& recipient, std::uint32_t messageNumber,
                     std::int64_t textOffset, std::uint32_t textLength, bool conferenceBit0,
                     const std::string& dateTime) {
    MHDRDATA header;
    // Zeroed first, so bytes no field sets are the same each time; a header made again can then
    // match byte for byte.
    std::memset(&header, 0, sizeof header);
    SetString(header.DateTime, dateTime);
    SetString(header.From, greeting.Author);
    SetString(header.To, recipient);
    SetString(header.Subject, greeting.Subject);
    if (conferenceBit0) header.Flags[0] |= 1;
    if (greeting.HeaderFlagBit2) header.Flags[0] |= 4;
    header.TextOffset = static_cast<std::uint32_t>(textOffset);
    header.TextLength = textLength;
    header.MessageNumber = static_cast<std::int32_t>(messageNumber);
    // Both hashes are taken from the fields just filled, not from the arguments, so they match the
    // names as the header holds them.
    header.FromHash = NameHash(header.From);
    header.ToHash = NameHash(header.To);
    PrepareHeaderWrite(header);
    return header;
}

void Upgrade(USERSDATA& user, const ScanSettings& settings) {
    user.SecurityLevel = settings.UpgradeLevel;
    SetString(user.ExpirationDate, settings.ExpirationText);
    PrepareUserWrite(user);
}

void CountPost(USERSDATA& author) {
    author.MessagesPosted = author.MessagesPosted + 1u;
    PrepareUserWrite(author);
}

// Only the length and checksum of the texts are recorded, not their bytes. A resume has to make
// them again and prove them against Sum.
Change TextsAppended(std::int16_t conference, std::int64_t offset, const std::string& texts) {
    Change text;
    text.Type = Kind::Append;
    text.File = FileName{FileKind::MessageText, conference};
    text.Offset = offset;
    text.Length = static_cast<std::int64_t>(texts.size());
    text.Sum = journal::Crc32(texts.data(), texts.size());
    return text;
}

// headers must hold at least torn.size() bytes, since the span's After is copied from its front.
// Span and append start at the same offset: with 10 torn bytes, the span covers the first 10 bytes
// of the headers and the append covers all of them.
std::vector<Change> HeadersAppended(std::int16_t conference, std::int64_t offset, const void* headers,
                                    std::size_t bytes, const std::string& torn) {
    const FileName file{FileKind::MessageHeaders, conference};
    std::vector<Change> changes;
    if (!torn.empty()) {
        Change over;
        over.Type = Kind::Span;
        over.File = file;
        over.Offset = offset;
        over.Before = torn;
        over.After = std::string(static_cast<const char*>(headers), torn.size());
        changes.push_back(over);
    }
    Change header;
    header.Type = Kind::Append;
    header.File = file;
    header.Offset = offset;
    header.Length = static_cast<std::int64_t>(bytes);
    header.Sum = journal::Crc32(headers, bytes);
    changes.push_back(header);
    return changes;
}

// Type and file are both needed: texts and headers are both appends, and a torn header's span lies
// in the same file as the headers' append.
bool IsTexts(const Change& change) {
    return change.Type == Kind::Append && change.File.Kind == FileKind::MessageText;
}
bool IsHeaders(const Change& change) {
    return change.Type == Kind::Append && change.File.Kind == FileKind::MessageHeaders;
}
bool IsTornHeader(const Change& change) {
    return change.Type == Kind::Span && change.File.Kind == FileKind::MessageHeaders;
}

// Conference 1 is at offset 0. Needs the greeting, so it must not be called on a Posting built
// from the batch alone.
RecordRange Posting::ConferenceRecord() const {
    const auto size = static_cast<std::int64_t>(sizeof(MCONFDATA));
    return RecordRange{FileName{FileKind::MconfDat, 0}, (greeting_->Conference - 1) * size, size};
}

std::int64_t Posting::TextOffset() const {
    for (const Change& change : batch_.Changes)
        if (IsTexts(change)) return change.Offset;
    return 0;
}

// Bytes after the append do not matter here, unlike in LandedOf: a longer file can still answer
// true. A file too short answers false without a read.
Status Posting::Stands(PostingFiles& files, const Change& append, std::int64_t length, bool* stands) const {
    *stands = false;
    if (length < append.Offset + append.Length) return Status::Ok();
    std::string bytes;
    if (Status read = files.Read(append.File, append.Offset, append.Length, &bytes); !read.IsOk()) return read;
    *stands = Holds(append, bytes);
    return Status::Ok();
}

bool Posting::Holds(const Change& append, const std::string& bytes) {
    return static_cast<std::int64_t>(bytes.size()) == append.Length &&
           journal::Crc32(bytes.data(), bytes.size()) == append.Sum;
}

// Clamped to the file's end: for an append of 300 bytes at 1000 in a file of 1100, 100 bytes are
// read. Empty when the file ends at or before the offset.
Status Posting::Present(PostingFiles& files, const Change& append, std::int64_t length, std::string* present) const {
    present->clear();
    if (length <= append.Offset) return Status::Ok();
    return files.Read(append.File, append.Offset, std::min(append.Length, length - append.Offset), present);
}

namespace {

// Whether byte at of a header is its recipient's name or that name's hash:
// headers made again carry the name the user's record holds now, and a user
// renamed since the stop is still the user the run greeted.
bool RecipientByte(std::size_t at) {
    // Reduced to a position within one header, so the test works for a byte anywhere in a row of
    // headers.
    const std::size_t in = at % sizeof(MHDRDATA);
    return (in >= offsetof(MHDRDATA, To) && in < offsetof(MHDRDATA, To) + sizeof(MHDRDATA::To)) ||
           (in >= offsetof(MHDRDATA, ToHash) && in < offsetof(MHDRDATA, ToHash) + sizeof(MHDRDATA::ToHash));
}

}  // namespace

// Decides byte by byte, so any mixture of torn, own and zero bytes passes: with own "ABCD", "AB"
// and two zeros is in place, "ABX" is not. An empty present passes.
bool Posting::InPlace(const std::string& present, const std::string& own, const std::string& torn, bool headers) {
    for (std::size_t i = 0; i < present.size(); ++i) {
        if (i < torn.size() && present[i] == torn[i]) continue;
        // Past own's end even a zero is refused, unless it equals the torn byte there.
        if (i >= own.size()) return false;
        if (present[i] != '\0' && present[i] != own[i] && !(headers && RecipientByte(i))) return false;
    }
    return true;
}

// Counts from the front and stops at the first header that differs: two and a half matching
// headers give 2. The two length tests come before same(), which indexes both strings unchecked.
std::size_t Posting::HeadersInPlace(const std::string& present, const std::string& planned) {
    const std::size_t size = sizeof(MHDRDATA);
    std::size_t landed = 0;
    auto same = [&](std::size_t header) {
        for (std::size_t i = header * size; i < (header + 1) * size; ++i)
            if (present[i] != planned[i] && !RecipientByte(i)) return false;
        return true;
    };
    while ((landed + 1) * size <= present.size() && (landed + 1) * size <= planned.size() && same(landed))
        ++landed;
    return landed;
}

// Reads the header that ends exactly at end, so end has to lie on the record grid; elsewhere the
// bytes would straddle two headers. A short read counts as no header and leaves 0.
Status Posting::HighestNumber(PostingFiles& files, const FileName& headers, std::int64_t end, std::int64_t* highest) {
    *highest = 0;
    if (end < HeaderSize) return Status::Ok();
    std::string last;
    if (Status read = files.Read(headers, end - HeaderSize, HeaderSize, &last); !read.IsOk()) return read;
    if (last.size() != sizeof(MHDRDATA)) return Status::Ok();
    MHDRDATA header;
    std::memcpy(&header, last.data(), sizeof header);
    *highest = header.MessageNumber;
    return Status::Ok();
}

// *bytes is filled even when the answer is false, so the result must be tested before they are
// used. Three users and a 501-byte posted text must give a journaled Length of 1503.
bool Posting::RemakeTexts(const Change& append, std::string* bytes) const {
    const std::string text = PostedText(*greeting_);
    bytes->clear();
    for (std::int64_t i = 0; i < Count(); ++i) *bytes += text;
    return static_cast<std::int64_t>(bytes->size()) == append.Length &&
           journal::Crc32(bytes->data(), bytes->size()) == append.Sum;
}

// *bytes is complete only on Ok; a failure midway leaves the headers made so far. A from at or
// past the last user gives no headers.
Status Posting::RemakeHeaders(PostingFiles& files, std::int64_t firstNumber, std::int64_t textOffset, std::size_t from,
                              const std::string& usersPath, std::string* bytes) const {
    bytes->clear();
    // Each header points at a text the run wrote: their length is the
    // journal's (NATLIX.TXT may have been edited since the stop).
    std::size_t textSize = PostedText(*greeting_).size();
    for (const Change& change : batch_.Changes) {
        // The test for an empty batch also keeps the remainder and division below from dividing by
        // zero.
        if (!IsTexts(change) || Count() == 0) continue;
        if (change.Length % Count() != 0)
            return Status::Failed("Unable to finish the run: batch's texts in " + bbsdata::Token(change.File) +
                                  " are no whole number of greetings");
        // Example: 1503 bytes for 3 users give 501 each, whatever the greeting's size is today.
        textSize = static_cast<std::size_t>(change.Length / Count());
    }
    const RecordRange mconf = ConferenceRecord();
    std::string conference;
    if (Status read = files.Read(mconf.File, mconf.Offset, mconf.Length, &conference); !read.IsOk()) return read;
    const bool bit0 = conference.size() == static_cast<std::size_t>(mconf.Length) &&
                      (static_cast<unsigned char>(conference[offsetof(MCONFDATA, Flags)]) & 1) != 0;
    for (std::size_t i = from; i < batch_.Users.size(); ++i) {
        const RecordRange whole = UserRecord(batch_.Users[i].Record);
        std::string record;
        if (Status read = files.Read(whole.File, whole.Offset, whole.Length, &record); !read.IsOk()) return read;
        // A short read means the file now ends before or inside this record.
        if (record.size() != sizeof(USERSDATA))
            return Status::Failed("Unable to read: " + usersPath + ": user record " +
                                  std::to_string(batch_.Users[i].Record) + " is gone");
        USERSDATA user;
        std::memcpy(&user, record.data(), sizeof user);
        const std::string name = GetString(user.Name);
        // A greeting to nobody is no greeting: the sysop decides.
        if (name.empty())
            return Status::Failed("Unable to finish the run: user record " + std::to_string(batch_.Users[i].Record) +
                                  " of " + usersPath + ", greeted by the stopped run, holds no name now (deleted "
                                  "since?); the batch is left as it stands: natalix --undo takes the month back");
        // Numbers count from the first remade header, text offsets from the batch's first text.
        // With from 2, firstNumber 101, textOffset 5000 and textSize 501, user index 2 gets number
        // 101 and offset 6002, index 3 gets 102 and 6503. The batch's own time is used, so the
        // date stays that of the run.
        const MHDRDATA header =
            BuildHeader(*greeting_, name, static_cast<std::uint32_t>(firstNumber + static_cast<std::int64_t>(i - from)),
                        textOffset + static_cast<std::int64_t>(i * textSize), static_cast<std::uint32_t>(textSize),
                        bit0, batch_.Time);
        bytes->append(reinterpret_cast<const char*>(&header), sizeof header);
    }
    return Status::Ok();
}

// Type and file are kept; length and checksum are taken anew, because headers with new numbers or
// offsets have other bytes.
Change Posting::AppendAt(const Change& append, std::int64_t offset, const std::string& bytes) {
    Change made = append;
    made.Offset = offset;
    made.Length = static_cast<std::int64_t>(bytes.size());
    made.Sum = journal::Crc32(bytes.data(), bytes.size());
    return made;
}

Status Posting::TornAt(PostingFiles& files, const FileName& headers, std::int64_t length, const std::string& bytes,
                       Change* over) {
    *over = Change();
    over->Type = Kind::Span;
    over->File = headers;
    over->Offset = HeaderGrid(length);
    if (length <= over->Offset) return Status::Ok();
    if (Status read = files.Read(headers, over->Offset, length - over->Offset, &over->Before); !read.IsOk())
        return read;
    // Cut to what was really read, so After matches Before in length as long as bytes is no
    // shorter.
    over->After = bytes.substr(0, over->Before.size());
    return Status::Ok();
}

// A file that ends with the torn header looks as it did before the append. With an append at 1000
// over 40 torn bytes, length 1040 has not been reached and 1041 has.
bool Posting::Reached(const Change& append, std::int64_t length) const {
    const Change* torn = TornUnder(append);
    return length > append.Offset + (torn != nullptr ? static_cast<std::int64_t>(torn->Before.size()) : 0);
}

Status Posting::LandedOf(PostingFiles& files, const Change& append, std::int64_t length, Landed* landed) const {
    *landed = Landed::Absent;
    if (!Reached(append, length)) return Status::Ok();
    std::string bytes;
    // Read before the length is compared, so the range is locked through a transaction even when
    // the answer is NotLast.
    if (Status read = files.Read(append.File, append.Offset, append.Length, &bytes); !read.IsOk()) return read;
    if (length != append.Offset + append.Length) {
        *landed = Landed::NotLast;
    } else {
        *landed = journal::Crc32(bytes.data(), bytes.size()) == append.Sum ? Landed::Whole : Landed::Changed;
    }
    return Status::Ok();
}

// Keeps append's file, offset, length and checksum, and carries in Value the offset where its
// bytes began.
Change Posting::CutOf(const Change& append) {
    Change cut = append;
    cut.Type = Kind::Cut;
    cut.Value = append.Offset;
    return cut;
}

// now must be no longer than Before and After, which are indexed by its positions. Each byte may
// come from either, so a header half written over passes; a zero passes only where one of them has
// it.
bool Posting::TornPutBack(const Change& torn, const std::string& now) {
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i] != torn.Before[i] && now[i] != torn.After[i]) return false;
    }
    return true;
}

// Only the span's start is looked at, and the division drops the position within the record:
// offset 2 * UserSize + 10 gives record 3. As records start at 1, 0 can mean no user of this
// batch.
std::int32_t Posting::UserOf(const Change& span) const {
    if (span.File.Kind != FileKind::UsersDat) return 0;
    const auto record = static_cast<std::int32_t>(span.Offset / UserSize + 1);
    for (const journal::BatchUser& user : batch_.Users)
        if (user.Record == record) return record;
    return 0;
}

RecordRange UserName(std::int32_t record) {
    return UserField(record, offsetof(USERSDATA, Name), sizeof(USERSDATA::Name));
}
RecordRange UserLevel(std::int32_t record) {
    return UserField(record, offsetof(USERSDATA, SecurityLevel), sizeof(USERSDATA::SecurityLevel));
}
RecordRange UserExpiration(std::int32_t record) {
    return UserField(record, offsetof(USERSDATA, ExpirationDate), sizeof(USERSDATA::ExpirationDate));
}
// The whole record, as RemakeHeaders reads it to find the recipient's current name.
RecordRange UserRecord(std::int32_t record) { return UserField(record, 0, sizeof(USERSDATA)); }

}  // namespace birthday
