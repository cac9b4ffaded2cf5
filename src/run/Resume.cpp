#include "run/Resume.h"

#include <cstdlib>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/Fields.h"
#include "bbsdata/Kinds.h"
#include "bbsdata/UserFiles.h"
#include "birthday/Posting.h"
#include "host/Process.h"
#include "journal/Apply.h"

namespace run {
namespace {

using journal::Change;
using journal::Kind;
using recfile::Status;

class Repairer {
public:
    // runHighest: the highest number the run's own raises of the conference
    // reach (its later batches' among them).
    // boot: the system's boot now, in which the journal's lines of the
    // same boot are evidence.
    Repairer(bbsdata::Bbs& bbs, const birthday::Greeting& greeting, const journal::LastRun& run,
             const journal::BatchRecord& batch, journal::Transaction& transaction, std::int64_t runHighest,
             std::string boot, bool quiet)
        : bbs_(bbs), last_(run), batch_(batch), posting_(greeting, batch), transaction_(transaction),
          files_(transaction), runHighest_(runHighest), boot_(std::move(boot)), quiet_(quiet) {}

    Status Run() {
        // The conference's record before the ends of the message files, in
        // the order every poster takes them: a node that holds the record
        // and waits for the text file's end would otherwise wait for this
        // resume while it waits for the record.
        for (const Change& change : batch_.Changes) {
            if (change.Type != Kind::Append) continue;
            const birthday::RecordRange mconf = posting_.ConferenceRecord();
            std::string record;
            if (Status read = transaction_.LockAndRead(mconf.File, mconf.Offset, mconf.Length, &record); !read.IsOk())
                return read;
            break;
        }
        for (const Change& change : batch_.Changes) {
            Status repaired = Status::Ok();
            // A torn header the batch's headers go over is the headers'
            // business: where they go, it goes.
            if (birthday::IsTornHeader(change)) continue;
            if (change.Type == Kind::Span) repaired = Span(change);
            if (change.Type == Kind::Counter) repaired = Counter(change);
            if (change.Type == Kind::Append) repaired = Append(change);
            if (!repaired.IsOk()) return repaired;
        }
        return Status::Ok();
    }

private:
    void Tell(const std::string& text) {
        const std::string line = "batch " + std::to_string(batch_.Number) + ": " + text;
        host::WriteToStandardError(line);
        transaction_.Note(line);
    }

    Status Span(const Change& change) {
        std::string now;
        if (Status read = transaction_.LockAndRead(change.File, change.Offset,
                                                   static_cast<std::int64_t>(change.After.size()), &now);
            !read.IsOk())
            return read;
        if (now == change.After) return Status::Ok();
        if (now == change.Before) {
            transaction_.Write(change.File, change.Offset, change.After, change);
            return Status::Ok();
        }
        Tell(bbsdata::Token(change.File) + " at " + std::to_string(change.Offset) +
             " was changed by another program before the run's bytes were written; it stays");
        return Status::Ok();
    }

    Status Counter(const Change& change) {
        const std::optional<bbsdata::CounterField> field = bbsdata::CounterOf(change.File.Kind);
        // A repair's raise is its batch's raise made late: decided with the
        // batch's own entry, once.
        if (batch_.Repairs != 0 && change.File.Kind != bbsdata::FileKind::MconfDat) return Status::Ok();
        std::string now;
        if (Status read = transaction_.LockAndRead(change.File, change.Offset, change.Width, &now); !read.IsOk())
            return read;
        if (!field || now.size() != static_cast<std::size_t>(change.Width)) return Status::Ok();
        const std::int64_t value = bbsdata::CounterValue(*field, reinterpret_cast<const unsigned char*>(now.data()));
        if (change.File.Kind == bbsdata::FileKind::MconfDat) {
            // The conference's raise is told by the headers that carry its
            // numbers: it is decided with them.
            conference_ = change;
            conferenceValue_ = value;
            conferenceBytes_ = now;
            return Status::Ok();
        }
        // The batch's write, then each repair's of the same counter: the
        // raise stands once one of them was made.
        std::vector<std::pair<const journal::BatchRecord*, const Change*>> writes{{&batch_, &change}};
        for (const journal::BatchRecord& other : last_.Batches) {
            if (other.Repairs != batch_.Number) continue;
            for (const Change& late : other.Changes)
                if (late.Type == Kind::Counter && late.File == change.File && late.Offset == change.Offset)
                    writes.emplace_back(&other, &late);
        }
        for (const auto& [batch, write] : writes) {
            const journal::WriteFate fate = journal::CounterWriteFate(*batch, *write, boot_);
            if (fate == journal::WriteFate::Made) return Status::Ok();
            if (fate == journal::WriteFate::NotMade) continue;
            const std::int64_t before = field->Wrap(write->Value);
            const std::int64_t after = field->Wrap(write->Value + write->Increment);
            if (value == before) continue;
            // At the run's value after, with no post since the stop (a post
            // would have raised the total), the value tells: raised. With
            // one, it may be a node's raise where the run's never landed.
            if ((value == after || RaisedOver(*batch, *write, value, *field)) && quiet_) return Status::Ok();
            // Neither the lines nor the value tell: a node changed it since,
            // or a node's raise may stand where the run's was lost. Posts
            // only raise a counter: above before and below the run's value
            // after, the run's raise was not made; else the nearer of before
            // and after is taken. Named with both values, never silently.
            const bool between = write->Increment > 0 && value > before && value < after;
            const bool made = !between && std::llabs(value - after) <= std::llabs(value - before);
            const std::string said = bbsdata::Token(change.File) + " counter at " + std::to_string(change.Offset) +
                                     " is " + std::to_string(value) + " (before the run " + std::to_string(before) +
                                     ", after " + std::to_string(after) + "): taken as " +
                                     (made ? "raised" : "not raised");
            if (made) {
                // Taken, not proven: the journal says so by number, and an
                // undo leaves the counter be rather than take a node's raise.
                const std::string line = "batch " + std::to_string(batch_.Number) + ": " + said;
                host::WriteToStandardError(line);
                transaction_.Doubt(line, batch_.Number, change.File, change.Offset);
                return Status::Ok();
            }
            Tell(said);
            break;
        }
        std::string bytes = now;
        bbsdata::SetCounterValue(*field, field->Wrap(value + change.Increment),
                                 reinterpret_cast<unsigned char*>(bytes.data()));
        transaction_.Write(change.File, change.Offset, bytes, change);
        return Status::Ok();
    }

    // Whether value is what a later batch's raise of the same counter left,
    // each of them raising what the one before left: the run wrote its
    // counters whole, so this raise is in that value.
    bool RaisedOver(const journal::BatchRecord& of, const Change& write, std::int64_t value,
                    const bbsdata::CounterField& field) const {
        std::int64_t left = field.Wrap(write.Value + write.Increment);
        for (const journal::BatchRecord& later : last_.Batches) {
            if (later.Number <= of.Number || later.Repairs != 0) continue;
            for (const Change& raise : later.Changes) {
                if (raise.Type != Kind::Counter || raise.File != write.File || raise.Offset != write.Offset) continue;
                if (field.Wrap(raise.Value) != left) return false;
                left = field.Wrap(raise.Value + raise.Increment);
                if (value == left) return true;
            }
        }
        return false;
    }

    // The conference's number raised to value (the batch's raise made).
    void RaiseConference(std::int64_t value) {
        const std::optional<bbsdata::CounterField> field = bbsdata::CounterOf(bbsdata::FileKind::MconfDat);
        std::string bytes = conferenceBytes_;
        bbsdata::SetCounterValue(*field, field->Wrap(value), reinterpret_cast<unsigned char*>(bytes.data()));
        Change raised = *conference_;
        raised.Value = conferenceValue_;
        raised.Increment = value - conferenceValue_;
        transaction_.Write(raised.File, raised.Offset, bytes, raised);
    }

    Status Texts(const Change& change) {
        std::int64_t length = 0;
        if (Status ended = transaction_.LockEnd(change.File, change.Length, &length); !ended.IsOk()) return ended;
        bool made = false;
        if (Status standing = posting_.Stands(files_, change, length, &made); !standing.IsOk() || made)
            return standing;
        std::string bytes;
        // Only the run's own texts are made again: the journal holds their
        // length and checksum, and a greeting edited since the stop would
        // otherwise be written where the run's belong, under their checksum.
        if (!posting_.RemakeTexts(change, &bytes))
            return Status::Failed("Unable to finish the run: batch " + std::to_string(batch_.Number) +
                                  "'s greetings are not all in " + bbsdata::Token(change.File) +
                                  ", and NATLIX.TXT is no longer the greeting the run posted; put back the "
                                  "NATLIX.TXT of the stopped run and run natalix again; the batch is left as it stands");
        std::string present;
        if (Status read = posting_.Present(files_, change, length, &present); !read.IsOk()) return read;
        if (birthday::Posting::InPlace(present, bytes)) {
            transaction_.Write(change.File, change.Offset, bytes, change);
            return Status::Ok();
        }
        // A node has posted where they were to go: they go after its message.
        const Change appended = birthday::Posting::AppendAt(change, length, bytes);
        Tell(bbsdata::Token(change.File) + ": the batch's texts go to " + std::to_string(length) +
             ", after other messages, not to " + std::to_string(change.Offset));
        textOffset_ = length;
        transaction_.Write(change.File, length, bytes, appended);
        return Status::Ok();
    }

    Status Headers(const Change& change) {
        std::int64_t length = 0;
        if (Status ended = transaction_.LockEnd(change.File, change.Length, &length); !ended.IsOk()) return ended;
        bool made = false;
        if (Status standing = posting_.Stands(files_, change, length, &made); !standing.IsOk()) return standing;
        const std::optional<bbsdata::CounterField> field = bbsdata::CounterOf(bbsdata::FileKind::MconfDat);
        const std::int64_t before = conference_ ? field->Wrap(conference_->Value) : 0;
        const std::int64_t after = conference_ ? field->Wrap(conference_->Value + conference_->Increment) : 0;
        const std::int64_t count = static_cast<std::int64_t>(batch_.Users.size());
        const std::int64_t texts = textOffset_ < 0 ? posting_.TextOffset() : textOffset_;
        if (made) {
            // Its headers stand: so does its raise, unless a cut took it.
            if (conference_ && conferenceValue_ == before) RaiseConference(after);
            if (texts != posting_.TextOffset()) {
                // Their texts had to go elsewhere: they point there now.
                std::string bytes;
                if (Status remade = Remake(before + 1, texts, 0, &bytes); !remade.IsOk()) return remade;
                transaction_.Write(change.File, change.Offset, bytes,
                                   birthday::Posting::AppendAt(change, change.Offset, bytes));
            }
            return Status::Ok();
        }
        if (!conference_) return Status::Ok();
        std::string planned;
        if (Status remade = Remake(before + 1, texts, 0, &planned); !remade.IsOk()) return remade;
        std::string present;
        if (Status read = posting_.Present(files_, change, length, &present); !read.IsOk()) return read;
        const journal::Change* torn = posting_.TornUnder(change);
        const std::string tornBytes = torn != nullptr ? torn->Before : std::string();
        // A hole where they go (the file's later bytes landed, a later
        // batch's headers among them): their numbers were the run's. The
        // torn header they go over is no hole.
        const bool hole = present.size() > tornBytes.size();
        if (birthday::Posting::InPlace(present, planned, tornBytes, true) &&
            (hole || conferenceValue_ == before || conferenceValue_ == after)) {
            // Lost or torn, and nobody has posted since: made as planned.
            if (conferenceValue_ == before) RaiseConference(after);
            transaction_.Write(change.File, change.Offset, planned,
                               birthday::Posting::AppendAt(change, change.Offset, planned));
            return Status::Ok();
        }
        // The highest number a header of the file carries now; a torn one
        // past the last whole header carries none.
        const std::int64_t grid = birthday::Posting::HeaderGrid(length);
        std::int64_t highest = 0;
        if (Status read = birthday::Posting::HighestNumber(files_, change.File, grid, &highest); !read.IsOk())
            return read;
        std::int64_t first = before + 1;
        std::size_t landed = 0;  // the batch's greetings whose headers stand as planned
        // The conference past this batch's raise by the run's own later
        // raises only (their writes landed, this batch's headers did not).
        const bool ownRaise = conferenceValue_ == before || (conferenceValue_ >= after && conferenceValue_ <= runHighest_);
        if (ownRaise && highest <= before) {
            // Nobody has used the batch's numbers: they are given as planned.
            if (conferenceValue_ == before) RaiseConference(after);
        } else {
            // A node has posted since. Headers of the batch that landed
            // whole where the run put them (an append the system kept only
            // the first part of) keep their numbers: they stand before the
            // node's messages, their texts where the run put them. The rest
            // get the next numbers, after the node's messages, so no number
            // is given twice and no greeting appears twice.
            if (texts == posting_.TextOffset()) landed = birthday::Posting::HeadersInPlace(present, planned);
            if (landed >= static_cast<std::size_t>(count)) return Status::Ok();  // all of them stand after all
            first = std::max(conferenceValue_, highest) + 1;
            RaiseConference(first + count - static_cast<std::int64_t>(landed) - 1);
            Tell("the batch's greetings are numbered from " + std::to_string(first) +
                 (landed > 0 ? " after its first " + std::to_string(landed) + ", which stand as numbered" : "") +
                 ": other messages took the numbers after " + std::to_string(before + static_cast<std::int64_t>(landed)));
        }
        std::string bytes;
        if (Status remade = Remake(first, texts, landed, &bytes); !remade.IsOk()) return remade;
        // At the file's last record boundary, over a torn header a node left
        // there (its bytes journaled, for an undo), as the BBS would post.
        Change over;
        if (Status read = birthday::Posting::TornAt(files_, change.File, length, bytes, &over); !read.IsOk())
            return read;
        if (!over.Before.empty()) transaction_.Write(change.File, over.Offset, over.After, over);
        const Change appended = birthday::Posting::AppendAt(change, grid, bytes);
        transaction_.Write(change.File, grid, bytes, appended);
        return Status::Ok();
    }

    // The batch's headers made again: from greeting from on, numbered from
    // firstNumber, their texts from textOffset.
    Status Remake(std::int64_t firstNumber, std::int64_t textOffset, std::size_t from, std::string* bytes) {
        return posting_.RemakeHeaders(files_, firstNumber, textOffset, from, bbs_.Users.Users.Path(), bytes);
    }

    Status Append(const Change& change) {
        return birthday::IsHeaders(change) ? Headers(change) : Texts(change);
    }

    bbsdata::Bbs& bbs_;
    const journal::LastRun& last_;
    const journal::BatchRecord& batch_;
    const birthday::Posting posting_;
    journal::Transaction& transaction_;
    birthday::TransactionFiles files_;
    // The conference's raise and the record as the resume found it.
    std::optional<Change> conference_;
    std::int64_t conferenceValue_ = 0;
    std::string conferenceBytes_;
    std::int64_t textOffset_ = -1;  // where the batch's texts stand, once found
    std::int64_t runHighest_ = 0;
    std::string boot_;
    bool quiet_ = false;  // no program has posted since the stop, as far as TotalMessages shows
};

// Whether the header file, length bytes long and ending inside append,
// holds there only the batch's own headers' first part (zeros where a cut
// left a hole, the torn header they go over).
Status OnlyOwnHeaders(journal::Transaction& look, const birthday::Greeting& greeting,
                      const journal::BatchRecord& batch, const Change& append, std::int64_t length, bool* own) {
    *own = false;
    const birthday::Posting posting(greeting, batch);
    std::int64_t first = -1;
    for (const Change& change : batch.Changes) {
        const std::optional<bbsdata::CounterField> field = bbsdata::CounterOf(change.File.Kind);
        if (change.Type == Kind::Counter && change.File.Kind == bbsdata::FileKind::MconfDat && field)
            first = field->Wrap(change.Value) + 1;
    }
    if (first < 0) return Status::Ok();
    birthday::TransactionFiles files(look);
    std::string planned;
    if (Status remade = posting.RemakeHeaders(files, first, posting.TextOffset(), 0, std::string(), &planned);
        !remade.IsOk())
        return remade;
    std::string present;
    if (Status read = posting.Present(files, append, length, &present); !read.IsOk()) return read;
    const Change* torn = posting.TornUnder(append);
    *own = birthday::Posting::InPlace(present, planned, torn != nullptr ? torn->Before : std::string(), true);
    return Status::Ok();
}

}  // namespace

ResumeState PlanResume(const journal::LastRun& last, ResumePlan* plan) {
    *plan = ResumePlan();
    if (!last.Found) return ResumeState::NoRun;
    if (last.Ended || last.UndoStarted) return ResumeState::Ended;
    plan->NextBatch = last.NextBatch;
    plan->Move = last.Move;
    for (const journal::BatchRecord& batch : last.Batches) {
        if (batch.Last > 0) plan->FirstRecord = batch.Last + 1;
    }
    return ResumeState::Resume;
}

recfile::Status ListUpgraded(bbsdata::Bbs& bbs, const journal::LastRun& last, ResumePlan* plan) {
    for (const journal::BatchRecord& batch : last.Batches) {
        for (const journal::BatchUser& user : batch.Users) {
            bbsdata::USERSDATA record{};
            const Status read = bbs.Users.Users.Read(user.Record, &record);
            if (read.IsFailed()) return read;
            birthday::BirthdayUser listed = birthday::ListedUser(record, user.Record);
            listed.Level = user.Level;
            plan->Upgraded.push_back(listed);
        }
    }
    return Status::Ok();
}

recfile::Status NothingPostedSince(recfile::Share& share, const std::string& dataDirectory,
                                   const journal::LastRun& last, journal::Writer& writer, bool* quiet,
                                   const birthday::Greeting* greeting) {
    *quiet = false;
    const Change* total = nullptr;
    const journal::BatchRecord* of = nullptr;
    for (const journal::BatchRecord& batch : last.Batches) {
        for (const Change& change : batch.Changes) {
            if (change.Type == Kind::Counter && change.File.Kind == bbsdata::FileKind::Sysdat1Dat) {
                total = &change;
                of = &batch;
            }
        }
    }
    const std::optional<bbsdata::CounterField> field = bbsdata::CounterOf(bbsdata::FileKind::Sysdat1Dat);
    if (total == nullptr || !field) {
        *quiet = true;
        return Status::Ok();
    }
    journal::Transaction look(share, dataDirectory, writer);
    // A post to the conference since shows at the header file's end: it
    // is quiet only where the file ends where the run left it, after one of
    // its batches since the checkpoint (its headers' checksum there), or
    // before the first of them.
    std::vector<std::pair<const journal::BatchRecord*, const Change*>> appends;
    std::int64_t untouched = -1;  // the file's length before the first of them (a torn header's bytes in it)
    for (const journal::BatchRecord& batch : last.Batches) {
        if (batch.Number <= last.Checkpoint) continue;
        for (const Change& change : batch.Changes) {
            if (change.Type != Kind::Append || change.File.Kind != bbsdata::FileKind::MessageHeaders) continue;
            if (appends.empty()) {
                const Change* torn = journal::TornHeaderOf(batch, change);
                untouched = change.Offset + (torn != nullptr ? static_cast<std::int64_t>(torn->Before.size()) : 0);
            }
            appends.emplace_back(&batch, &change);
        }
    }
    if (!appends.empty()) {
        // The conference's record before the header file's end, in the
        // order every poster takes them (its flag goes into the headers
        // remade below).
        if (greeting != nullptr) {
            const birthday::RecordRange mconf = birthday::Posting(*greeting, *appends.front().first).ConferenceRecord();
            std::string record;
            if (!look.LockAndRead(mconf.File, mconf.Offset, mconf.Length, &record).IsOk()) return Status::Ok();
        }
        std::int64_t length = 0;
        // One that cannot be measured tells nothing either.
        if (!look.LockEnd(appends.front().second->File, 1, &length).IsOk()) return Status::Ok();
        bool left = length == untouched;
        for (const auto& [batch, append] : appends) {
            if (left) break;
            if (length == append->Offset + append->Length) {
                std::string bytes;
                if (!look.LockAndRead(append->File, append->Offset, append->Length, &bytes).IsOk())
                    return Status::Ok();
                left = journal::Crc32(bytes.data(), bytes.size()) == append->Sum;
            }
            if (!left && greeting != nullptr && length > append->Offset && length <= append->Offset + append->Length) {
                // The file ends inside the append, or its bytes are not all
                // there: a cut kept only part of them. Quiet where what
                // stands there is only that part (and the zeros of what was
                // lost), as the batch's headers made again show: a node's
                // header after or among them is not the batch's.
                if (Status own = OnlyOwnHeaders(look, *greeting, *batch, *append, length, &left); !own.IsOk())
                    return Status::Ok();
            }
        }
        if (!left) return Status::Ok();
    }
    std::string now;
    if (Status read = look.LockAndRead(total->File, total->Offset, total->Width, &now); !read.IsOk()) return read;
    if (now.size() != static_cast<std::size_t>(total->Width)) return Status::Ok();
    const std::int64_t value = bbsdata::CounterValue(*field, reinterpret_cast<const unsigned char*>(now.data()));
    const std::int64_t before = field->Wrap(total->Value);
    const std::int64_t after = field->Wrap(total->Value + total->Increment);
    // Where the lines say whether the run's last raise of it was made, the
    // total must be the one value they leave; else before or after it.
    switch (journal::CounterWriteFate(*of, *total, journal::CurrentBoot())) {
    case journal::WriteFate::Made:
        *quiet = value == after;
        break;
    case journal::WriteFate::NotMade:
        *quiet = value == before;
        break;
    case journal::WriteFate::InDoubt:
        *quiet = value == before || value == after;
        break;
    case journal::WriteFate::Untold:
        // A power cut may have lost the raises of any batch since the last
        // checkpoint: the total at any of their values.
        for (const journal::BatchRecord& batch : last.Batches) {
            if (batch.Number <= last.Checkpoint) continue;
            for (const Change& change : batch.Changes) {
                if (change.Type != Kind::Counter || change.File.Kind != bbsdata::FileKind::Sysdat1Dat) continue;
                *quiet = *quiet || value == field->Wrap(change.Value) ||
                         value == field->Wrap(change.Value + change.Increment);
            }
        }
        break;
    }
    return Status::Ok();
}

recfile::Status RepairBatches(bbsdata::Bbs& bbs, const birthday::Greeting& greeting, const journal::LastRun& last,
                              journal::Writer& writer, std::int64_t* nextBatch) {
    std::int64_t runHighest = 0;
    for (const journal::BatchRecord& batch : last.Batches) {
        for (const Change& change : batch.Changes) {
            const std::optional<bbsdata::CounterField> field = bbsdata::CounterOf(change.File.Kind);
            if (change.Type == Kind::Counter && change.File.Kind == bbsdata::FileKind::MconfDat && field)
                runHighest = std::max(runHighest, field->Wrap(change.Value + change.Increment));
        }
    }
    const std::string boot = journal::CurrentBoot();
    bool quiet = false;
    if (Status looked = NothingPostedSince(bbs.Share, bbs.DataDirectory, last, writer, &quiet, &greeting);
        !looked.IsOk())
        return looked;
    for (const journal::BatchRecord& batch : last.Batches) {
        if (batch.Number <= last.Checkpoint) continue;
        journal::Transaction transaction(bbs.Share, bbs.DataDirectory, writer);
        Repairer repairer(bbs, greeting, last, batch, transaction, runHighest, boot, quiet);
        if (Status repaired = repairer.Run(); !repaired.IsOk()) return repaired;
        const bool any = !transaction.Empty();
        if (Status made = transaction.Commit(*nextBatch, journal::BatchOrigin{.Repairs = batch.Number}); !made.IsOk())
            return made;
        if (any) ++*nextBatch;
    }
    return Status::Ok();
}

}  // namespace run
