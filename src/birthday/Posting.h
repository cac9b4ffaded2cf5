// What a greeting writes, told in one place: its text (the greeting and its
// NUL) at the end of the conference's text file, its header at the end of
// the header file on the record grid (over a torn last header a node left),
// numbered after the conference's highest number and pointing at its text,
// the recipient's upgrade in his record and the author's count in his. Three
// readings of it: made (a batch plans its writes from it), told from the
// files (a resume asks whether a journaled batch's texts and headers stand,
// and remakes them where they do not), and taken back (an undo asks whether
// they can be cut, and which fields of a user's record the upgrade wrote).
// The message counters a greeting raises go through the batch's records
// unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/Kinds.h"
#include "bbsdata/MessageFiles.h"
#include "bbsdata/UserFiles.h"
#include "birthday/Greeting.h"
#include "birthday/Settings.h"
#include "journal/Apply.h"
#include "journal/Journal.h"
#include "recfile/Status.h"

namespace birthday {

// ---- Made

// One greeting's text as the text file holds it: the text and its NUL.
std::string PostedText(const Greeting& greeting);
// The header of one greeting, numbered, pointing at its text, dated.
bbsdata::MHDRDATA BuildHeader(const Greeting& greeting, const std::string& recipient, std::uint32_t messageNumber,
                              std::int64_t textOffset, std::uint32_t textLength, bool conferenceBit0,
                              const std::string& dateTime);
// The user's upgrade and the author's count, in their records in memory.
void Upgrade(bbsdata::USERSDATA& user, const ScanSettings& settings);
void CountPost(bbsdata::USERSDATA& author);
// The journal's change of a batch's texts appended at offset.
journal::Change TextsAppended(std::int16_t conference, std::int64_t offset, const std::string& texts);
// The journal's changes of a batch's headers (bytes) appended at offset:
// where they go over a torn header (torn: its bytes), first a span that
// holds that header's bytes, so an undo gives the file back as it was.
std::vector<journal::Change> HeadersAppended(std::int16_t conference, std::int64_t offset, const void* headers,
                                             std::size_t bytes, const std::string& torn);

// ---- Told from the files, and taken back

// The files a reading looks at: a range read (short at the file's end). A
// resume and an undo read through their transaction (TransactionFiles),
// which locks what it reads until it commits; the lengths they hand the
// readings are their transaction's, taken with the files' ends locked.
class PostingFiles {
public:
    virtual ~PostingFiles() = default;
    virtual Status Read(const bbsdata::FileName& file, std::int64_t offset, std::int64_t length,
                        std::string* bytes) = 0;
};

class TransactionFiles : public PostingFiles {
public:
    explicit TransactionFiles(journal::Transaction& transaction) : transaction_(transaction) {}
    Status Read(const bbsdata::FileName& file, std::int64_t offset, std::int64_t length,
                std::string* bytes) override {
        return transaction_.LockAndRead(file, offset, length, bytes);
    }

private:
    journal::Transaction& transaction_;
};

// A range of a record file.
struct RecordRange {
    bbsdata::FileName File;
    std::int64_t Offset = 0;
    std::int64_t Length = 0;
};

// An append of a batch: what it holds, and whether it is its texts or its
// headers.
bool IsTexts(const journal::Change& change);
bool IsHeaders(const journal::Change& change);
// A span of a batch over a torn header its headers were written over: the
// headers' business, where they go, it goes.
bool IsTornHeader(const journal::Change& change);

// What stands where an append of the batch went, told from its bytes.
enum class Landed {
    Absent,    // the file ends before its bytes (never made, or cut)
    Whole,     // its bytes, all of them, last in the file
    NotLast,   // the file does not end where its bytes do: another program appended after them, or part made
    Changed,   // the file ends where its bytes do, but they are not its (changed since)
};

// One journaled batch of greetings, as a resume and an undo read it: the
// greeting of the run (its text today) and the batch's journal record.
class Posting {
public:
    Posting(const Greeting& greeting, const journal::BatchRecord& batch) : greeting_(&greeting), batch_(batch) {}
    // A batch read only to be taken back: nothing of it is made again (the
    // readings that remake, or name the conference's record, are a resume's).
    explicit Posting(const journal::BatchRecord& batch) : batch_(batch) {}

    std::int64_t Count() const { return static_cast<std::int64_t>(batch_.Users.size()); }
    // The conference's record, which every poster locks before the ends of
    // the message files.
    RecordRange ConferenceRecord() const;
    // The batch's torn header span under append (headers), or null.
    const journal::Change* TornUnder(const journal::Change& append) const {
        return journal::TornHeaderOf(batch_, append);
    }
    // Where the run put the batch's texts (0 without an append of texts).
    std::int64_t TextOffset() const;

    // Whether append's bytes stand whole at its offset, the file length bytes long.
    Status Stands(PostingFiles& files, const journal::Change& append, std::int64_t length, bool* stands) const;
    // Whether bytes are append's, all of them.
    static bool Holds(const journal::Change& append, const std::string& bytes);
    // The file's bytes from append's offset, as far as its bytes go.
    Status Present(PostingFiles& files, const journal::Change& append, std::int64_t length,
                   std::string* present) const;
    // Whether present shows the bytes own never all landed there and nothing
    // else did: only zeros (a hole, as a torn or lost write leaves it), own
    // bytes, or those of the torn header they go over (torn: its bytes).
    // Headers (headers: true) are their own whatever recipient's name they
    // carry: the user may have been renamed since they were made.
    static bool InPlace(const std::string& present, const std::string& own, const std::string& torn = std::string(),
                        bool headers = false);
    // How many whole headers at the front of present are planned's own (but
    // for the recipient's name): a node's header, or one cut short, ends them.
    static std::size_t HeadersInPlace(const std::string& present, const std::string& planned);
    // Where the next header goes in a header file length bytes long.
    static std::int64_t HeaderGrid(std::int64_t length) { return bbsdata::NextHeaderOffset(length); }
    // The number the last whole header before end carries; 0 where none.
    static Status HighestNumber(PostingFiles& files, const bbsdata::FileName& headers, std::int64_t end,
                                std::int64_t* highest);

    // The batch's texts made again from today's greeting into *bytes; false
    // when they are not the run's (NATLIX.TXT edited since): its length and
    // checksum are the journal's.
    bool RemakeTexts(const journal::Change& append, std::string* bytes) const;
    // The batch's headers made again, from greeting from on, numbered from
    // firstNumber, their texts from textOffset (the run's spacing), to the
    // names the users' records hold and the conference's flag now. Failed
    // (naming usersPath) where a user's record is gone.
    Status RemakeHeaders(PostingFiles& files, std::int64_t firstNumber, std::int64_t textOffset, std::size_t from,
                         const std::string& usersPath, std::string* bytes) const;
    // The journal's change of append's bytes written at offset instead.
    static journal::Change AppendAt(const journal::Change& append, std::int64_t offset, const std::string& bytes);
    // Headers go on the file's record grid, over a torn header a node left
    // past it: *over the span of its bytes (Before) and the headers' over them
    // (After); Before empty where the file ends on the grid.
    static Status TornAt(PostingFiles& files, const bbsdata::FileName& headers, std::int64_t length,
                         const std::string& bytes, journal::Change* over);

    // Whether append reached the file, length bytes long: past its offset
    // and past the torn header it went over.
    bool Reached(const journal::Change& append, std::int64_t length) const;

    // What stands where append went, the file length bytes long.
    // Its bytes are read (and so, through a transaction, locked) only where
    // it reached the file.
    Status LandedOf(PostingFiles& files, const journal::Change& append, std::int64_t length, Landed* landed) const;
    // The journal's cut of append, taken back.
    static journal::Change CutOf(const journal::Change& append);
    // Whether a torn header can be put back: now (what the file holds there)
    // holds only its bytes or the batch's own over them.
    static bool TornPutBack(const journal::Change& torn, const std::string& now);

    // The user of the batch whose record span covers, or 0.
    std::int32_t UserOf(const journal::Change& span) const;

private:
    const Greeting* greeting_ = nullptr;
    const journal::BatchRecord& batch_;
};

// The fields of a user's record the greeting's upgrade writes, and his name,
// which the run never changes.
RecordRange UserName(std::int32_t record);
RecordRange UserLevel(std::int32_t record);
RecordRange UserExpiration(std::int32_t record);
RecordRange UserRecord(std::int32_t record);

}  // namespace birthday
