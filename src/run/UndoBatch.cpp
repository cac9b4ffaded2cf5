// The undo of a batch's changes as the journal's lines tell them: what
// became of a user's fields, the undo's own committed batches made again,
// a stopped run's message files cut only where whole, and what the lines
// say of a counter's raise.
#include "run/UndoBatch.h"

namespace run::undo {

namespace {

// The bytes of field before (before true) or after the run: the run's own
// value where no change of the batch covers a byte (it wrote exactly that),
// the changes' bytes where one does.
std::string FieldOf(const journal::BatchRecord& batch, const birthday::RecordRange& field, std::string value,
                    bool before) {
    const std::int64_t at = field.Offset;
    for (const Change& change : batch.Changes) {
        if (change.Type != Kind::Span || change.File != field.File) continue;
        const std::string& bytes = before ? change.Before : change.After;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const std::int64_t offset = at + static_cast<std::int64_t>(i);
            if (offset >= change.Offset && offset < change.Offset + static_cast<std::int64_t>(bytes.size()))
                value[i] = bytes[static_cast<std::size_t>(offset - change.Offset)];
        }
    }
    return value;
}

// A field's text: up to its first NUL, shown as a name is.
std::string FieldText(const std::string& bytes) { return ShowUserName(bytes.data(), bytes.size()); }

}  // namespace

// What became of the changes that cover field: Kept when any stays,
// Restored when any was put back, else AsBefore.
Outcome FieldOutcome(const journal::BatchRecord& batch, const Undoer& undoer, const birthday::RecordRange& field) {
    const std::int64_t at = field.Offset;
    Outcome outcome = Outcome::AsBefore;
    for (const Change& change : batch.Changes) {
        if (change.Type != Kind::Span || change.File != field.File) continue;
        if (change.Offset >= at + field.Length ||
            change.Offset + static_cast<std::int64_t>(change.After.size()) <= at)
            continue;
        const Outcome of = undoer.Of(change);
        if (of == Outcome::Kept) return Outcome::Kept;
        if (of == Outcome::Restored) outcome = Outcome::Restored;
    }
    return outcome;
}

// The line of one user the batch took back: his record, his name, his level
// and expiration date, his greeting.
std::string UserLine(const journal::BatchRecord& batch, const journal::BatchUser& user, const Undoer& undoer,
                     const std::string& name, std::int64_t runLevel, const std::string& runExpiration,
                     bool* kept) {
    const birthday::RecordRange expirationField = birthday::UserExpiration(user.Record);
    const auto expirationWidth = static_cast<std::size_t>(expirationField.Length);
    std::string after = runExpiration.substr(0, expirationWidth - 1);
    after.resize(expirationWidth, '\0');
    const std::string was = FieldText(FieldOf(batch, expirationField, after, true));
    const std::string gave = FieldText(FieldOf(batch, expirationField, after, false));
    const Outcome level = FieldOutcome(batch, undoer, birthday::UserLevel(user.Record));
    const Outcome expiration = FieldOutcome(batch, undoer, expirationField);
    // A field kept is shown without the value it did not get back.
    auto field = [](const std::string& what, const std::string& value, Outcome outcome) {
        return outcome == Outcome::Kept ? what : what + " " + value;
    };
    const std::string levelText = field("level", std::to_string(user.Level), level);
    const std::string expirationText = field("expiration", was.empty() ? std::string("(none)") : was, expiration);
    auto said = [](Outcome outcome) {
        return outcome == Outcome::Restored ? " restored"
               : outcome == Outcome::Kept   ? " not restored: another program changed it since the run"
                                            : " as before the run";
    };
    std::string line = "record " + std::to_string(user.Record) + " " + (name.empty() ? "(no name)" : name) + ": ";
    if (level == expiration) {
        line += levelText + " and " + expirationText + said(level);
    } else {
        line += levelText + said(level) + ", " + expirationText + said(expiration);
    }
    line += " (the run gave " + std::to_string(runLevel) + ", " + gave + "); ";
    switch (undoer.Greetings()) {
    case Outcome::Restored: line += "greeting removed"; break;
    case Outcome::AsBefore: line += "no greeting to remove (never posted, or removed already)"; break;
    case Outcome::Kept: line += "greeting kept: " + undoer.GreetingsKept(); break;
    }
    // Bytes of the record outside the two fields (its flags) that a node
    // changed since stay too.
    const bool rest = FieldOutcome(batch, undoer, birthday::UserRecord(user.Record)) == Outcome::Kept &&
                      level != Outcome::Kept && expiration != Outcome::Kept;
    if (rest) line += "; other bytes of the record, changed by another program since the run, stay";
    *kept = rest || level == Outcome::Kept || expiration == Outcome::Kept || undoer.Greetings() == Outcome::Kept;
    return line;
}

// The undo's own batches already committed: their writes are made again
// where the file still lacks them, so a stopped undo finishes.
recfile::Status Redo(journal::Transaction& transaction, const journal::BatchRecord& batch) {
    for (const Change& change : batch.Changes) {
        if (change.Type == Kind::Cut) {
            std::int64_t length = 0;
            if (recfile::Status ended = transaction.LockEnd(change.File, 1, &length); !ended.IsOk()) return ended;
            if (length == change.Length) {
                std::string bytes;
                if (recfile::Status read = transaction.LockAndRead(change.File, change.Value, change.Length - change.Value,
                                                                   &bytes);
                    !read.IsOk())
                    return read;
                if (journal::Crc32(bytes.data(), bytes.size()) == change.Sum)
                    transaction.Cut(change.File, change.Value, change);
            }
            continue;
        }
        // A torn header goes back only once the headers over it are cut: the
        // undo's own pass that follows sees to it.
        if (change.Type != Kind::Span || birthday::IsTornHeader(change)) continue;
        std::string now;
        if (recfile::Status read =
                transaction.LockAndRead(change.File, change.Offset, static_cast<std::int64_t>(change.After.size()), &now);
            !read.IsOk())
            return read;
        if (now == change.Before) transaction.Write(change.File, change.Offset, change.After, change);
    }
    return recfile::Status::Ok();
}

// A stopped run whose message files the undo cannot leave whole: taken
// back last batch first, as the undo takes them, an append is cut where it
// is whole and last in its file (the run's later appends cut before it);
// any other stays. A batch whose headers stay (some of them at least reached
// the file) while they, or the texts they point at, are not whole (a power
// cut kept part of the batch, a node may have posted on top) would leave
// headers that point at bytes that are no text of theirs, and texts that
// stay part made would stay for good. The resume makes such a batch whole;
// then the undo can take it back. The batch and the file, or nothing.
// *why is set to why the undo cannot be made; it stays nullopt where it can.
// Failed: a file refused to be looked at.
recfile::Status CutShort(journal::Transaction& transaction, const journal::LastRun& last,
                         std::optional<std::string>* why) {
    if (last.Ended) return recfile::Status::Ok();
    std::map<bbsdata::FileKind, std::int64_t> ends;  // each message file's end once the later appends are cut
    for (std::size_t b = last.Batches.size(); b-- > 0;) {
        const journal::BatchRecord& batch = last.Batches[b];
        const birthday::Posting posting(batch);
        bool headersStay = false, headersWhole = true, textsWhole = true, textsStay = false;
        std::string damaged;  // an append of the batch that is not whole where it was made
        for (std::size_t c = batch.Changes.size(); c-- > 0;) {
            const Change& change = batch.Changes[c];
            if (change.Type != Kind::Append) continue;
            if (ends.count(change.File.Kind) == 0) {
                std::int64_t length = 0;
                if (recfile::Status ended = transaction.LockEnd(change.File, 1, &length); !ended.IsOk()) return ended;
                ends[change.File.Kind] = length;
            }
            std::int64_t& end = ends[change.File.Kind];
            // Never made, or cut; a torn header they went over may stand
            // there still (or part written over: its span puts it back).
            if (!posting.Reached(change, end)) {
                if (posting.TornUnder(change) != nullptr) end = std::min(end, change.Offset);
                continue;
            }
            std::string bytes;
            if (recfile::Status read = transaction.LockAndRead(change.File, change.Offset, change.Length, &bytes);
                !read.IsOk())
                return read;
            const bool whole = birthday::Posting::Holds(change, bytes);
            const bool headers = birthday::IsHeaders(change);
            if (!whole && damaged.empty())
                damaged = bbsdata::Token(change.File) + " from byte " + std::to_string(change.Offset);
            (headers ? headersWhole : textsWhole) = whole;
            if (whole && end == change.Offset + change.Length) {
                end = change.Offset;
            } else {
                (headers ? headersStay : textsStay) = true;
            }
        }
        // Texts left part made stay too: only the resume can tell them from
        // another program's and make them whole (then the undo cuts them).
        if ((headersStay && (!headersWhole || !textsWhole)) || (textsStay && !textsWhole)) {
            *why = "batch " + std::to_string(batch.Number) + " of the stopped run was cut short: " + damaged +
                   " does not hold its bytes; run natalix to finish the run first, then natalix --undo";
            return recfile::Status::Ok();
        }
    }
    return recfile::Status::Ok();
}

// The batch that a resume's repairs complete; null for any other batch.
bool RepeatsAppend(const journal::BatchRecord& batch, const Change& change) {
    if (change.Type != Kind::Append) return false;
    for (const Change& own : batch.Changes) {
        if (own.Type == Kind::Append && own.File == change.File && own.Offset == change.Offset &&
            own.Length == change.Length && own.Sum == change.Sum)
            return true;
    }
    return false;
}

const journal::BatchRecord* RepairedBy(const journal::LastRun& last, const journal::BatchRecord& batch) {
    if (batch.Repairs == 0) return nullptr;
    for (const journal::BatchRecord& other : last.Batches)
        if (other.Number == batch.Repairs) return &other;
    return nullptr;
}

// Whether change is a counter raise that batch journaled as its own: the
// same counter, from the same value, by as much.
bool RepeatsRaise(const journal::BatchRecord& batch, const Change& change) {
    if (change.Type != Kind::Counter) return false;
    for (const Change& own : batch.Changes) {
        if (own.Type == Kind::Counter && own.File == change.File && own.Offset == change.Offset &&
            own.Value == change.Value && own.Increment == change.Increment)
            return true;
    }
    return false;
}

// What the lines say of a batch's counter raise: made where the batch's
// write or a repair's that made the same raise late was, not made where
// neither was; else the value decides.
journal::WriteFate RaiseFate(const journal::LastRun& last, const journal::BatchRecord& batch, const Change& change,
                             const std::string& boot) {
    journal::WriteFate fate = journal::CounterWriteFate(batch, change, boot);
    if (fate == journal::WriteFate::Made) return fate;
    for (const journal::BatchRecord& other : last.Batches) {
        if (other.Repairs != batch.Number || &other == &batch) continue;
        for (const Change& late : other.Changes) {
            if (late.Type != Kind::Counter || late.File != change.File || late.Offset != change.Offset ||
                !RepeatsRaise(batch, late))
                continue;
            const journal::WriteFate made = journal::CounterWriteFate(other, late, boot);
            if (made == journal::WriteFate::Made) return made;
            if (made != journal::WriteFate::NotMade) fate = journal::WriteFate::Untold;
        }
    }
    return fate == journal::WriteFate::NotMade ? fate : journal::WriteFate::Untold;
}

}  // namespace run::undo
