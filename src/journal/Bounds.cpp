/*
 * Holds what a journal tells of its last run against the limits a run's batches keep, and refuses
 * the first entry that breaks one with a message naming it. CheckBounds makes several passes over
 * the batches and undos, because later passes need totals from earlier ones: the bytes appended
 * since the checkpoint, and the user records the run may touch. It changes nothing itself and
 * learns file lengths through the function it is given. CheckNoHole stands apart:
 * Transaction::Commit asks it about planned writes when the commit is a synced one.
 */
#include "journal/Bounds.h"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace journal {
namespace {

// The two kinds whose conference must be the run's own and whose appends are held to a batch's
// size; files of other kinds pass those checks untouched.
bool IsMessageFile(const bbsdata::FileName& file) {
    return file.Kind == bbsdata::FileKind::MessageText || file.Kind == bbsdata::FileKind::MessageHeaders;
}

std::string Named(const Change& change) {
    return "entry " + std::to_string(change.Sequence) + " (" + KindName(change.Type) + ")";
}

// Why an append is more than one batch writes; nullopt when it is not.
std::optional<std::string> PastABatch(const Change& change) {
    // Only appends to message files have a size limit here; spans, counters and cuts give nullopt,
    // as does an append within its limit.
    if (change.Type != Kind::Append || !IsMessageFile(change.File)) return std::nullopt;
    const std::string length = std::to_string(change.Length);
    if (change.File.Kind == bbsdata::FileKind::MessageHeaders) {
        // Divisibility comes first, so the limit below is only applied to a length made of whole
        // headers.
        if (change.Length % HeaderBytes != 0)
            return "its " + length + " bytes of " + bbsdata::Token(change.File) + " are no whole number of " +
                   std::to_string(HeaderBytes) + "-byte headers";
        if (change.Length > MostBatchHeaderBytes)
            return "its " + length + " bytes of " + bbsdata::Token(change.File) + " are more headers than one batch "
                   "writes (" + std::to_string(MostBatchGreetings) + ")";
    } else if (change.Length > MostBatchTextBytes) {
        return "its " + length + " bytes of " + bbsdata::Token(change.File) + " are more text than one batch writes (" +
               std::to_string(MostBatchGreetings) + " greetings of at most " + std::to_string(MostGreetingBytes) +
               " bytes)";
    }
    return std::nullopt;
}

}  // namespace

// The first broken rule is returned and the rest go unchecked. A journal in which no run was found
// has nothing to bound and passes.
Status CheckBounds(const LastRun& last, const LengthNow& length) {
    if (!last.Found) return Status::Ok();
    // Without a conference in the run's start, the test below is false for every file, so the
    // conference is read for a message only when it is present.
    const std::optional<std::int64_t> conference = RunStartOf(last.Start).Conference;
    const auto other = [&conference](const bbsdata::FileName& file) {
        return IsMessageFile(file) && conference && file.Conference != *conference;
    };
    for (const bbsdata::FileName& file : last.Created) {
        if (other(file))
            return Status::Failed("a CREATE of " + bbsdata::Token(file) + ", a file of another conference than the run's " +
                                  std::to_string(*conference));
    }
    // What the batches a resume may write again appended to each file: all
    // of it may be missing from the files now, nothing more.
    std::map<bbsdata::FileName, std::int64_t> appended;
    for (const std::vector<BatchRecord>* list : {&last.Batches, &last.Undos}) {
        for (const BatchRecord& batch : *list) {
            for (const Change& change : batch.Changes) {
                if (other(change.File))
                    return Status::Failed(Named(change) + ": " + bbsdata::Token(change.File) +
                                          " is a file of another conference than the run's " +
                                          std::to_string(*conference));
                if (const std::optional<std::string> past = PastABatch(change))
                    return Status::Failed(Named(change) + ": " + *past);
                // A batch raises a count by one for each of its greetings
                // (the conference's number a resume may move past a node's).
                if (!batch.Undo && change.Type == Kind::Counter && change.File.Kind != bbsdata::FileKind::MconfDat &&
                    (change.Increment < 0 || change.Increment > MostBatchGreetings))
                    return Status::Failed(Named(change) + ": a raise of " + bbsdata::Token(change.File) + " at " +
                                          std::to_string(change.Offset) + " by " + std::to_string(change.Increment) +
                                          ", more than one batch greets (" + std::to_string(MostBatchGreetings) + ")");
                // Batches up to the checkpoint and undos add nothing: counting them would raise
                // the limit in the last pass and let a write reach too far.
                if (!batch.Undo && batch.Number > last.Checkpoint && change.Type == Kind::Append)
                    appended[change.File] += change.Length;
            }
        }
    }
    // A run writes USERS.DAT only in the records of the users its batches
    // upgrade and in its author's record, whose count of posts is its one
    // counter there: a span elsewhere, or a second such counter, is no
    // change of the run's.
    std::set<std::int64_t> upgraded;
    // Record numbers count from 1, as the sums on offsets below do.
    for (const BatchRecord& batch : last.Batches)
        for (const BatchUser& user : batch.Users) upgraded.insert(user.Record);
    std::optional<std::int64_t> author;
    for (const std::vector<BatchRecord>* list : {&last.Batches, &last.Undos}) {
        for (const BatchRecord& batch : *list) {
            for (const Change& change : batch.Changes) {
                if (change.File.Kind != bbsdata::FileKind::UsersDat || change.Type != Kind::Counter) continue;
                // The same offset may come back in batch after batch, each raising the one count;
                // only a different offset is refused.
                if (author && *author != change.Offset)
                    return Status::Failed(Named(change) + ": a second count of posts in USERS.DAT, at " +
                                          std::to_string(change.Offset) + " (the run's author's is at " +
                                          std::to_string(*author) + ")");
                author = change.Offset;
            }
        }
    }
    // The division drops the place within the record: an offset of 2 * UserRecordBytes + 10 gives
    // record 3. This waits until the counters have all been seen, so a span journaled before the
    // first counter is still matched with the author's record.
    if (author) upgraded.insert(*author / UserRecordBytes + 1);
    for (const std::vector<BatchRecord>* list : {&last.Batches, &last.Undos}) {
        for (const BatchRecord& batch : *list) {
            for (const Change& change : batch.Changes) {
                if (change.File.Kind != bbsdata::FileKind::UsersDat || change.Type != Kind::Span) continue;
                const std::int64_t size = static_cast<std::int64_t>(change.After.size());
                const std::int64_t record = change.Offset / UserRecordBytes + 1;
                // A span must also end in the record it starts in: for record 3 its end may be at
                // most 3 * UserRecordBytes. One that runs on into the next record is refused even
                // if that user was upgraded too.
                if (upgraded.count(record) == 0 || change.Offset + size > record * UserRecordBytes)
                    return Status::Failed(Named(change) + ": its bytes at " + std::to_string(change.Offset) +
                                          " of USERS.DAT lie outside the records of the users the run upgraded "
                                          "and its author's");
            }
        }
    }
    for (const BatchRecord& batch : last.Batches) {
        // Only batches after the checkpoint are measured, the same ones whose appends were added
        // up above.
        if (batch.Number <= last.Checkpoint) continue;
        for (const Change& change : batch.Changes) {
            if (!IsMessageFile(change.File) || (change.Type != Kind::Append && change.Type != Kind::Span)) continue;
            // An append carries its length as a number, while a span's is the count of its new
            // bytes.
            const std::int64_t size = change.Type == Kind::Append ? change.Length
                                                                  : static_cast<std::int64_t>(change.After.size());
            const std::optional<std::int64_t> now = length(change.File);
            // A file that is not there counts as 0 bytes, and one the run only wrote spans in adds
            // 0. With 1000 bytes now and 300 appended the bound is 1300: an append of 300 at 1000
            // passes, one at 1100 reaches 1400 and fails.
            const std::int64_t bound = now.value_or(0) + appended[change.File];
            // Offsets and lengths are below 2^40 (ChangeOf): the sums hold.
            if (change.Offset + size > bound)
                return Status::Failed(Named(change) + ": it reaches byte " + std::to_string(change.Offset + size) +
                                      " of " + bbsdata::Token(change.File) + ", which holds " +
                                      (now ? std::to_string(*now) + " bytes" : std::string("nothing")) +
                                      " and the run appended " + std::to_string(appended[change.File]) +
                                      " since its last checkpoint");
        }
    }
    return Status::Ok();
}

// A write at the end itself is a plain append and passes: with the end at 500, offset 500 is
// accepted and 501 refused. Commit moves the end it passes here along after each planned write, so
// a second append is judged against the first one's end, not the length on the disk.
Status CheckNoHole(const std::string& path, std::int64_t offset, std::int64_t end) {
    if (offset <= end) return Status::Ok();
    return Status::Failed("Unable to write: " + path + ": a write at " + std::to_string(offset) +
                          ", past the file's end at " + std::to_string(end) + ", which the run never made");
}

}  // namespace journal
