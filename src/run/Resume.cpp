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
    // last: the run's last committed batch, the one a kill can have cut.
    // runHighest: the highest number the run's own raises of the conference
    // reach (its later batches' among them).
    Repairer(bbsdata::Bbs& bbs, const birthday::Greeting& greeting, const journal::BatchRecord& batch,
             journal::Transaction& transaction, bool last, std::int64_t runHighest)
        : bbs_(bbs), batch_(batch), posting_(greeting, batch), transaction_(transaction), files_(transaction),
          cut_(last), runHighest_(runHighest) {}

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
        // A counter at the run's value after may hold another program's
        // raise by as much instead, the run's write lost. That matters in the
        // batch a kill can have cut and in one that lacked writes; a batch
        // before the last whose every other write stands had its counters
        // written too (only a cut that took a counter's write and nothing
        // else of its batch escapes this), so they are not named.
        if (cut_ || !transaction_.Empty()) {
            for (const std::string& line : doubts_) Tell(line);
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
        std::string now;
        if (Status read = transaction_.LockAndRead(change.File, change.Offset, change.Width, &now); !read.IsOk())
            return read;
        if (!field || now.size() != static_cast<std::size_t>(change.Width)) return Status::Ok();
        const std::int64_t value = bbsdata::CounterValue(*field, reinterpret_cast<const unsigned char*>(now.data()));
        const std::int64_t before = field->Wrap(change.Value);
        const std::int64_t after = field->Wrap(change.Value + change.Increment);
        bool made = value == after;
        if (change.File.Kind == bbsdata::FileKind::MconfDat) {
            // The conference's raise is told by the headers that carry its
            // numbers: it is decided with them.
            conference_ = change;
            conferenceValue_ = value;
            conferenceBytes_ = now;
            return Status::Ok();
        } else if (value != before) {
            // At the run's value after, or a node changed it since (the
            // nearer of the two is taken): either way the value alone does
            // not prove the run's raise.
            made = made || std::llabs(value - after) <= std::llabs(value - before);
            doubts_.push_back(bbsdata::Token(change.File) + " counter at " + std::to_string(change.Offset) + " is " +
                              std::to_string(value) + " (before the run " + std::to_string(before) + ", after " +
                              std::to_string(after) + "): taken as " + (made ? "raised" : "not raised"));
        }
        if (made) return Status::Ok();
        std::string bytes = now;
        bbsdata::SetCounterValue(*field, field->Wrap(value + change.Increment),
                                 reinterpret_cast<unsigned char*>(bytes.data()));
        transaction_.Write(change.File, change.Offset, bytes, change);
        return Status::Ok();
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
        if (birthday::Posting::InPlace(present, planned, tornBytes) &&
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
    const journal::BatchRecord& batch_;
    const birthday::Posting posting_;
    journal::Transaction& transaction_;
    birthday::TransactionFiles files_;
    // The conference's raise and the record as the resume found it.
    std::optional<Change> conference_;
    std::int64_t conferenceValue_ = 0;
    std::string conferenceBytes_;
    std::int64_t textOffset_ = -1;  // where the batch's texts stand, once found
    bool cut_ = false;
    std::int64_t runHighest_ = 0;
    std::vector<std::string> doubts_;  // counters the files cannot prove raised or not
};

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
    for (const journal::BatchRecord& batch : last.Batches) {
        if (batch.Number <= last.Checkpoint) continue;
        journal::Transaction transaction(bbs.DataDirectory, writer);
        Repairer repairer(bbs, greeting, batch, transaction, &batch == &last.Batches.back(), runHighest);
        if (Status repaired = repairer.Run(); !repaired.IsOk()) return repaired;
        const bool any = !transaction.Empty();
        if (Status made = transaction.Commit(*nextBatch, {{"repair", std::to_string(batch.Number)}}); !made.IsOk())
            return made;
        if (any) ++*nextBatch;
    }
    return Status::Ok();
}

}  // namespace run
