#include "run/Undo.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bbsdata/Bbs.h"
#include "bbsdata/Kinds.h"
#include "bbsdata/MessageFiles.h"
#include "birthday/Posting.h"
#include "host/Console.h"
#include "host/DosPath.h"
#include "host/File.h"
#include "host/Ownership.h"
#include "host/PrivateFile.h"
#include "host/Process.h"
#include "host/Processes.h"
#include "host/SysopText.h"
#include "host/Text.h"
#include "run/Resume.h"
#include "journal/Apply.h"
#include "journal/Journal.h"
#include "recfile/SharedIo.h"
#include "reports/Bulletin.h"
#include "run/Configuration.h"
#include "run/RunState.h"
#include "run/Safety.h"
#include "run/Setup.h"
#include "run/Tree.h"

namespace run {
namespace {

using journal::Change;
using journal::Entry;
using journal::Kind;

// A user's name as a line of the undo shows it: the field up to its first
// NUL, as every output the sysop reads shows a user's text (host::SysopText).
std::string ShowUserName(const char* field, std::size_t width) {
    std::size_t length = 0;
    while (length < width && field[length] != '\0') ++length;
    return host::SysopText(std::string(field, length));
}

// What the undo says, gathered as it works and printed at its end: one line
// per user taken back, one per file where something stays, the files put
// back, and with --verbose every range restored or kept, in the order made.
class UndoReport {
public:
    // A range restored or kept, in the words of --verbose.
    void Range(bool restored, const std::string& text) {
        ranges_.push_back((restored ? "restored: " : "kept: ") + text);
    }
    // Something of file stays, and why; one line per file, with the first
    // reason. counted: another range of it (--verbose lists them); else a
    // consequence of what was kept already (a message file that stays for
    // the messages kept in it), said only where nothing was.
    void Kept(const std::string& file, const std::string& why, bool counted = true) {
        kept_ = true;
        for (KeptFile& known : files_) {
            if (known.File == file) {
                if (counted) ++known.More;
                return;
            }
        }
        files_.push_back(KeptFile{file, why, 0});
    }
    // A file outside the record files (NATLIX.DAT, the bulletin) put back.
    void Restored(const std::string& file, const std::string& what) { restored_.push_back(file + ": " + what); }
    void User(std::int32_t record, std::string line, bool kept) {
        kept_ = kept_ || kept;
        users_.push_back(UserLine{record, std::move(line), kept});
    }
    bool Empty() const { return ranges_.empty() && files_.empty() && restored_.empty() && users_.empty(); }
    // Something stayed: the undo is no success.
    bool SomethingKept() const { return kept_; }

    // The lines: with quiet only what stayed, nothing where nothing did.
    std::string Text(bool quiet, bool verbose) const {
        std::string text;
        if (verbose && !quiet)
            for (const std::string& range : ranges_) text += range + "\n";
        std::vector<UserLine> users = users_;
        std::stable_sort(users.begin(), users.end(),
                         [](const UserLine& a, const UserLine& b) { return a.Record < b.Record; });
        for (const UserLine& user : users)
            if (!quiet || user.Kept) text += user.Line + "\n";
        for (const KeptFile& file : files_) {
            text += "kept: " + file.File + ": " + file.Why;
            if (file.More > 0)
                text += " (and " + std::to_string(file.More) + " more " + (file.More == 1 ? "range" : "ranges") +
                        (verbose ? ")" : "; --verbose lists them)");
            text += "\n";
        }
        if (!quiet)
            for (const std::string& line : restored_) text += "restored: " + line + "\n";
        return text;
    }

private:
    struct KeptFile {
        std::string File;
        std::string Why;
        int More = 0;
    };
    struct UserLine {
        std::int32_t Record = 0;
        std::string Line;
        bool Kept = false;
    };
    std::vector<std::string> ranges_;
    std::vector<KeptFile> files_;
    std::vector<std::string> restored_;
    std::vector<UserLine> users_;
    bool kept_ = false;
};

// What became of one change.
enum class Outcome { Restored, AsBefore, Kept };

// A BBS file as the undo's lines name it: its DOS name under the data
// directory and, where it resolves, its host path.
std::string FileLabel(const std::string& dataDirectory, const bbsdata::FileName& file) {
    const std::string dos = host::JoinPath(dataDirectory, bbsdata::RelativeName(file));
    const host::ResolvedPath resolved = host::ResolvePath(dos);
    return resolved.Ok && resolved.HostPath != dos ? dos + " (" + resolved.HostPath + ")" : dos;
}

// What the undo of one change comes to, planned in the transaction.
class Undoer {
public:
    Undoer(journal::Transaction& transaction, UndoReport& report, const std::string& dataDirectory,
           const birthday::Posting& posting)
        : transaction_(transaction), files_(transaction), report_(report), dataDirectory_(dataDirectory),
          posting_(posting) {}

    // Whether the batch being taken back is known to have reached the files.
    void OnDisk(bool onDisk) { onDisk_ = onDisk; }
    // Whether another program may have posted since the run stopped: then a
    // counter whose raise neither the lines nor the disk vouch for may hold
    // that program's raise where the run's was lost.
    void PostedSince(bool posted) { postedSince_ = posted; }
    // Whether a resume took this counter of the batch as raised without
    // proof (its NOTE names it): lowering it could take a node's raise.
    void Doubted(std::function<bool(const Change&)> doubted) { doubted_ = std::move(doubted); }

    // fate: what the journal's lines say of a counter's raise (Untold: the
    // value alone decides).
    recfile::Status Undo(const Change& change, journal::WriteFate fate = journal::WriteFate::Untold) {
        const std::string name = bbsdata::Token(change.File) + " (entry " + std::to_string(change.Sequence) + ")";
        switch (change.Type) {
        case Kind::Span:
            return Span(change, name);
        case Kind::Counter:
            // A raise the lines say was never made has nothing to take back:
            // whatever the counter holds above it is a node's.
            if (fate == journal::WriteFate::NotMade) return recfile::Status::Ok();
            return Counter(change, name, fate == journal::WriteFate::Made);
        case Kind::Append:
            return Append(change, name);
        default:
            return recfile::Status::Ok();
        }
    }

    // What became of a change, by its journal entry; AsBefore for one not
    // looked at.
    Outcome Of(const Change& change) const {
        const auto found = outcomes_.find(change.Sequence);
        return found == outcomes_.end() ? Outcome::AsBefore : found->second;
    }
    // What became of the batch's greetings (its headers), and why they stay
    // where they do.
    Outcome Greetings() const { return greetings_; }
    const std::string& GreetingsKept() const { return greetingsWhy_; }

private:
    bool IsBatchUser(const Change& change) const { return posting_.UserOf(change) != 0; }

    // A change that stays: in --verbose's ranges, and the file's line (a
    // user's record says it on his own line).
    void Keep(const Change& change, const std::string& where, const std::string& why) {
        outcomes_[change.Sequence] = Outcome::Kept;
        report_.Range(false, where + ": " + why);
        if (birthday::IsHeaders(change)) {
            greetings_ = Outcome::Kept;
            greetingsWhy_ = why;
        }
        // A user's record says it on his own line.
        if (!IsBatchUser(change)) report_.Kept(FileLabel(dataDirectory_, change.File), why);
    }
    // A torn header's bytes that stay: the file's line, but the greetings'
    // fate is their headers' own.
    void KeepTorn(const Change& change, const std::string& where, const std::string& why) {
        outcomes_[change.Sequence] = Outcome::Kept;
        report_.Range(false, where + ": " + why);
        report_.Kept(FileLabel(dataDirectory_, change.File), why);
    }
    void Restore(const Change& change, const std::string& where) {
        outcomes_[change.Sequence] = Outcome::Restored;
        report_.Range(true, where);
    }

    recfile::Status Span(const Change& change, const std::string& name) {
        if (birthday::IsTornHeader(change)) return TornHeader(change, name);
        std::string now;
        const auto length = static_cast<std::int64_t>(change.After.size());
        if (recfile::Status read = transaction_.LockAndRead(change.File, change.Offset, length, &now); !read.IsOk())
            return read;
        const std::string where = name + " bytes " + std::to_string(change.Offset) + " to " +
                                  std::to_string(change.Offset + length - 1);
        if (now == change.Before) return recfile::Status::Ok();  // never made, or taken back already
        if (now != change.After) {
            Keep(change, where, "changed by another program since the run");
            return recfile::Status::Ok();
        }
        Change back = change;
        std::swap(back.Before, back.After);
        transaction_.Write(change.File, change.Offset, change.Before, back);
        Restore(change, where);
        return recfile::Status::Ok();
    }

    recfile::Status Counter(const Change& change, const std::string& name, bool made) {
        const std::optional<bbsdata::CounterField> field = bbsdata::CounterOf(change.File.Kind);
        std::string now;
        if (recfile::Status read = transaction_.LockAndRead(change.File, change.Offset, change.Width, &now); !read.IsOk())
            return read;
        if (!field || now.size() != static_cast<std::size_t>(change.Width)) {
            Keep(change, name, "the counter is not there");
            return recfile::Status::Ok();
        }
        const std::int64_t value = bbsdata::CounterValue(*field, reinterpret_cast<const unsigned char*>(now.data()));
        const std::int64_t after = field->Wrap(change.Value + change.Increment);
        if (value == change.Value && change.Increment != 0) {
            // Never made, or taken back; or, where the batch is known to be on
            // the disk, lowered by another program (mail read, a purge) since.
            if (onDisk_ || made) Keep(change, name, std::to_string(value) + ", as before the run: lowered since; it stays");
            return recfile::Status::Ok();
        }
        if (!made && doubted_ && doubted_(change)) {
            Keep(change, name,
                 std::to_string(value) + ": the resume could not tell whether the run's raise (" +
                     std::to_string(change.Value) + " to " + std::to_string(after) +
                     ") reached the disk, and took it as made; it stays");
            return recfile::Status::Ok();
        }
        if (!made && !onDisk_ && postedSince_ && change.File.Kind != bbsdata::FileKind::MconfDat) {
            // Lowering it could take away another program's raise instead.
            Keep(change, name,
                 std::to_string(value) + ": other messages were posted since the run stopped, and the run's raise "
                                         "(" + std::to_string(change.Value) + " to " + std::to_string(after) +
                                         ") may never have reached the disk; it stays");
            return recfile::Status::Ok();
        }
        // Lowered by the run's own increment only where the file holds a value
        // the run's raise explains, and never below 0.
        const std::int64_t lowered = value - change.Increment;
        if (value < after || lowered < 0) {
            Keep(change, name,
                 std::to_string(value) + " is less than the run left (" + std::to_string(after) + "); it stays");
            return recfile::Status::Ok();
        }
        if (change.File.Kind == bbsdata::FileKind::MconfDat && !cutHeaders_) {
            // Its messages stay, so their numbers stay given out.
            Keep(change, name, "the conference's highest message number stays, for its headers stay");
            return recfile::Status::Ok();
        }
        std::int64_t floor = 0;
        if (change.File.Kind == bbsdata::FileKind::MconfDat) {
            // Never below a number the headers that stay carry: another
            // program's messages after the run's took numbers past them.
            if (recfile::Status highest = HighestStaying(&floor); !highest.IsOk()) return highest;
        }
        if (lowered < floor) {
            Keep(change, name,
                 "the conference's highest message number stays at least " + std::to_string(floor) +
                     ", the number the messages that stay carry");
            if (floor >= value) return recfile::Status::Ok();
        }
        const std::int64_t to = std::max(lowered, floor);
        std::string bytes = now;
        bbsdata::SetCounterValue(*field, to, reinterpret_cast<unsigned char*>(bytes.data()));
        Change back = change;
        back.Value = value;
        back.Increment = to - value;
        transaction_.Write(change.File, change.Offset, bytes, back);
        if (to == lowered) Restore(change, name + ": " + std::to_string(value) + " to " + std::to_string(lowered));
        return recfile::Status::Ok();
    }

    // The torn header the batch's headers were written over: back as it was
    // once they are cut (in this undo, or before: a stopped undo, a run that
    // never wrote them), never over a header that stays.
    recfile::Status TornHeader(const Change& change, const std::string& name) {
        const auto length = static_cast<std::int64_t>(change.Before.size());
        const std::string where = name + " bytes " + std::to_string(change.Offset) + " to " +
                                  std::to_string(change.Offset + length - 1) + " (a torn header)";
        if (!cutHeaders_) {
            KeepTorn(change, where, "the headers written over them stay, so they stay");
            return recfile::Status::Ok();
        }
        std::string now;
        if (recfile::Status read = transaction_.LockAndRead(change.File, change.Offset, length, &now); !read.IsOk())
            return read;
        if (cutAt_ != change.Offset) {
            if (now == change.Before) return recfile::Status::Ok();  // never written over, or back already
            if (headersLength_ < change.Offset) {
                // Cut shorter since (a node packed the messages): bytes put
                // there would stand past a hole.
                KeepTorn(change, where, "the file ends before them now; they stay out");
                return recfile::Status::Ok();
            }
            // What stands there is the torn header's bytes or the batch's own
            // (a write cut short), or nothing: the file ends inside it.
            if (!birthday::Posting::TornPutBack(change, now)) {
                KeepTorn(change, where, "changed by another program since the run");
                return recfile::Status::Ok();
            }
        }
        Change back = change;
        back.Before = now;
        back.Before.resize(change.Before.size(), '\0');  // zeros where the file ended
        back.After = change.Before;
        transaction_.Write(change.File, change.Offset, change.Before, back);
        Restore(change, where);
        return recfile::Status::Ok();
    }

    // The number the last header carries that stays once this batch's
    // headers are cut as planned; 0 where none stays.
    recfile::Status HighestStaying(std::int64_t* highest) {
        *highest = 0;
        if (!headersFile_) return recfile::Status::Ok();
        return birthday::Posting::HighestNumber(files_, *headersFile_, headersEnd_, highest);
    }

    recfile::Status Append(const Change& change, const std::string& name) {
        std::int64_t length = 0;
        if (recfile::Status ended = transaction_.LockEnd(change.File, 1, &length); !ended.IsOk()) return ended;
        const bool headers = birthday::IsHeaders(change);
        if (headers) {
            cutHeaders_ = false;
            headersFile_ = change.File;
            // A torn header past the last whole one carries no number.
            headersEnd_ = birthday::Posting::HeaderGrid(length);
            headersLength_ = length;
        }
        const std::string where = name + " bytes " + std::to_string(change.Offset) + " to " +
                                  std::to_string(change.Offset + change.Length - 1);
        // Past the torn header they were written over, which comes back
        // with the span the batch holds of it.
        if (!posting_.Reached(change, length)) {
            if (headers) cutHeaders_ = true;
            return recfile::Status::Ok();  // never made, or cut already
        }
        if (!headers && !cutHeaders_) {
            // The batch's headers stay (taken last first, they come before
            // its texts here), and they point at these texts.
            Keep(change, where, "their headers stay, so they stay");
            return recfile::Status::Ok();
        }
        birthday::Landed landed = birthday::Landed::Absent;
        if (recfile::Status looked = posting_.LandedOf(files_, change, length, &landed); !looked.IsOk())
            return looked;
        // Cut only what is still the run's, with nothing after it.
        if (landed != birthday::Landed::Whole) {
            Keep(change, where,
                 landed == birthday::Landed::NotLast ? "another program appended after the run's messages; they stay"
                                                     : "the run's messages changed since the run; they stay");
            return recfile::Status::Ok();
        }
        transaction_.Cut(change.File, change.Offset, birthday::Posting::CutOf(change));
        if (headers) {
            cutHeaders_ = true;
            headersEnd_ = change.Offset;
            cutAt_ = change.Offset;
            greetings_ = Outcome::Restored;
        }
        Restore(change, where);
        return recfile::Status::Ok();
    }

    journal::Transaction& transaction_;
    birthday::TransactionFiles files_;
    UndoReport& report_;
    const std::string& dataDirectory_;
    const birthday::Posting& posting_;
    std::map<std::uint64_t, Outcome> outcomes_;
    Outcome greetings_ = Outcome::AsBefore;
    std::string greetingsWhy_;
    bool cutHeaders_ = true;
    bool onDisk_ = false;
    bool postedSince_ = false;
    std::function<bool(const Change&)> doubted_;
    std::int64_t cutAt_ = -1;  // where this undo cuts the batch's headers; -1: it does not
    // The batch's header file and its end once the batch's headers are cut.
    std::optional<bbsdata::FileName> headersFile_;
    std::int64_t headersEnd_ = 0;
    std::int64_t headersLength_ = 0;  // the header file's length as the undo found it
};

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

// A field's text: up to its first NUL, shown as a name is.
std::string FieldText(const std::string& bytes) { return ShowUserName(bytes.data(), bytes.size()); }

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

}  // namespace

namespace {

// The preflight's options for an undo: its own words, the run's judgement.
SetupOptions UndoOptions(const RunOptions& options) {
    SetupOptions undo;
    undo.Undo = true;
    undo.AllowRoot = options.AllowRoot;
    undo.AllowUnlockedNodes = options.AllowUnlockedNodes;
    return undo;
}

// What the undo does with the preflight's findings: a warning said on
// standard error, files given to their directory's owner where that is
// asked, and the first error refuses the undo (nothing changed).
std::optional<RunOutcome> Refusal(const std::vector<Finding>& findings) {
    for (const Finding& finding : findings) {
        if (finding.Kind == Severity::Error) return RunOutcome{1, std::string(), finding.Text};
        if (finding.Kind == Severity::Warning) host::WriteToStandardError("warning: " + finding.Text);
        if (finding.Means == Effect::GivesFilesToOwners) host::GiveCreatedFilesToDirectoryOwner(true);
    }
    return std::nullopt;
}

// The lock and the tree: another run at work is EX_TEMPFAIL (75), as for
// the run; a DOSBox-family node at work in the tree refuses the undo as it
// refuses the run (it would write back the levels and counters the undo
// restores, and takes no locks to stop it), unless allowed.
std::optional<RunOutcome> Refused(const RunOptions& options, const Tree& tree) {
    const host::ResolvedPath main = host::ResolvePath(tree.State.MainDirectory);
    const host::ResolvedPath data = host::ResolvePath(tree.DataDirectory);
    std::vector<std::string> trees;
    for (const host::ResolvedPath* directory : {&main, &data})
        if (directory->Ok && directory->Exists) trees.push_back(directory->HostPath);
    std::vector<std::string> files;
    for (const char* name : {bbsdata::Sysdat1Name, bbsdata::MconfName, bbsdata::UsersDatName, bbsdata::UsersSpmName,
                             bbsdata::UsersIdxName, bbsdata::AliasIdxName}) {
        const host::ResolvedPath file = host::ResolvePath(host::JoinPath(tree.DataDirectory, name));
        if (file.Ok && file.Exists) files.push_back(file.HostPath);
    }
    for (const journal::BatchRecord& batch : tree.Last.Batches) {
        for (const Change& change : batch.Changes) {
            const host::ResolvedPath file =
                host::ResolvePath(host::JoinPath(tree.DataDirectory, bbsdata::RelativeName(change.File)));
            if (file.Ok && file.Exists && std::find(files.begin(), files.end(), file.HostPath) == files.end())
                files.push_back(file.HostPath);
        }
    }
    NodeFacts nodes;
    nodes.Nodes = host::FindUnlockedNodes(trees, files).ValueOr(std::vector<host::UnlockedNode>());
    return Refusal(JudgeNodes(UndoOptions(options), nodes));
}

// Root in a tree of the BBS's user: what the undo writes back (NATLIX.DAT,
// the bulletin DISPLAY held) would belong to root, as the run's files
// would. Refused as the run is; with --allow-root given to the owner of its
// directory.
std::optional<RunOutcome> RefusedToRoot(const RunOptions& options) {
    const host::ResolvedPath here = host::ResolvePath(".");
    StartFacts start;
    start.Directory = host::CurrentDirectory();
    start.HostPath = here.Ok ? here.HostPath : std::string();
    start.Owner = here.Ok ? host::ForeignOwner(here.HostPath).value_or(std::string()) : std::string();
    if (start.Owner.empty()) return std::nullopt;
    start.OwnerLogin = host::OwnerLogin(here.HostPath);
    start.DrivesKept = DrivesKept();
    return Refusal(JudgeOwnership(UndoOptions(options), start));
}

// The undo itself; what it did and kept goes into report.
RunOutcome TakeBack(const RunOptions& options, UndoReport& report) {
    if (std::optional<RunOutcome> refused = RefusedToRoot(options)) return *refused;
    // The marker and its temporary are given back or removed by their names:
    // a link there would have the undo write or remove what it points at.
    for (const char* name : {"NATLIX.DAT", "NATLIX.DAT.new"}) {
        if (const std::optional<std::string> refused = RefuseOwnFile(name))
            return RunOutcome{1, std::string(), *refused + "; nothing was changed"};
    }
    RunLock lock;
    const recfile::Status taken = lock.Take();
    if (taken.IsBusy()) return RunOutcome{75, std::string(), taken.Message() + "; nothing was changed"};
    if (!taken.IsOk()) return RunOutcome{1, std::string(), taken.Text()};
    Tree tree;
    if (const recfile::Status opened = OpenTree(options, &tree); !opened.IsOk())
        return RunOutcome{1, std::string(), opened.Text()};
    const journal::LastRun& last = tree.Last;
    if (!last.Found) return RunOutcome{1, std::string(), tree.JournalPath + " holds no run to take back"};
    if (last.UndoEnded) {
        if (!options.Quiet) host::WriteToStandardOutput("The last run is taken back already; nothing was changed.\n");
        return RunOutcome{};
    }
    if (std::optional<RunOutcome> refused = Refused(options, tree)) return *refused;
    journal::Writer writer;
    if (recfile::Status opened = writer.Continue(tree.JournalHost); !opened.IsOk())
        return RunOutcome{1, std::string(), opened.Text()};
    if (!last.UndoStarted) {
        std::optional<std::string> cutShort;
        {
            journal::Transaction look(tree.DataDirectory, writer);
            if (recfile::Status looked = CutShort(look, last, &cutShort); !looked.IsOk())
                return RunOutcome{1, std::string(), looked.Text()};
        }
        if (cutShort) return RunOutcome{1, std::string(), *cutShort};
        if (recfile::Status started = writer.Add(journal::WithBoot(Entry(Kind::UndoStart)), true); !started.IsOk())
            return RunOutcome{1, std::string(), started.Text()};
    }
    recfile::KeepJournal(&writer);
    struct Unjournal {
        ~Unjournal() { recfile::KeepJournal(nullptr); }
    } unjournal;

    // What the run gave each user: the level of its settings, the first of
    // the month after its own.
    RunState calendar;
    calendar.CurrentMonth = static_cast<std::int16_t>(last.Month);
    calendar.TodayText = "01/01/" + host::TwoDigits(last.Year % 100);
    BuildCalendarStrings(calendar);
    const std::int64_t runLevel = last.Start.Number("level", -32768, 32767).value_or(0);

    // Read before any undo batch is made (a stopped undo may have lowered
    // the total already: then nothing is taken for quiet).
    const std::string boot = journal::CurrentBoot();
    bool quiet = false;
    if (recfile::Status looked = NothingPostedSince(tree.DataDirectory, last, writer, &quiet); !looked.IsOk())
        return RunOutcome{1, std::string(), looked.Text()};
    std::int64_t next = last.NextBatch;
    // A stopped undo's committed batches first: their writes made where missing.
    for (const journal::BatchRecord& batch : last.Undos) {
        journal::Transaction transaction(tree.DataDirectory, writer);
        if (recfile::Status redone = Redo(transaction, batch); !redone.IsOk())
            return RunOutcome{1, std::string(), redone.Text()};
        if (recfile::Status made = transaction.Commit(next, {{"undo", "1"}}); !made.IsOk())
            return RunOutcome{1, std::string(), made.Text()};
        if (!transaction.Empty()) ++next;
    }
    // Last batch first, and in each the last change first.
    for (std::size_t b = last.Batches.size(); b-- > 0;) {
        const journal::BatchRecord& batch = last.Batches[b];
        journal::Transaction transaction(tree.DataDirectory, writer);
        const birthday::Posting posting(batch);
        Undoer undoer(transaction, report, tree.DataDirectory, posting);
        undoer.OnDisk(last.Ended || batch.Number <= last.Checkpoint);
        undoer.PostedSince(!quiet);
        undoer.Doubted([&last, &batch](const Change& change) {
            return batch.Repairs == 0 && last.Doubts(batch.Number, change.File, change.Offset);
        });
        // The users' names, which the run never changes, for the lines.
        std::vector<std::string> names;
        for (const journal::BatchUser& user : batch.Users) {
            std::string name;
            const birthday::RecordRange field = birthday::UserName(user.Record);
            if (recfile::Status read = transaction.LockAndRead(field.File, field.Offset, field.Length, &name);
                !read.IsOk())
                return RunOutcome{1, std::string(), read.Text()};
            names.push_back(ShowUserName(name.data(), name.size()));
        }
        const journal::BatchRecord* repaired = RepairedBy(last, batch);
        for (std::size_t c = batch.Changes.size(); c-- > 0;) {
            // A resume's repair that made the raise its batch journaled made
            // that one raise late, not a second: the batch's own entry takes
            // it back, once.
            if (repaired != nullptr && RepeatsRaise(*repaired, batch.Changes[c])) continue;
            const journal::WriteFate fate = batch.Changes[c].Type == Kind::Counter
                                                ? RaiseFate(last, batch, batch.Changes[c], boot)
                                                : journal::WriteFate::Untold;
            if (recfile::Status undone = undoer.Undo(batch.Changes[c], fate); !undone.IsOk())
                return RunOutcome{1, std::string(), undone.Text()};
        }
        const bool any = !transaction.Empty();
        if (recfile::Status made = transaction.Commit(next, {{"undo", "1"}}); !made.IsOk())
            return RunOutcome{1, std::string(), made.Text()};
        if (any) ++next;
        for (std::size_t u = 0; u < batch.Users.size(); ++u) {
            bool kept = false;
            std::string line =
                UserLine(batch, batch.Users[u], undoer, names[u], runLevel, calendar.ExpirationText, &kept);
            report.User(batch.Users[u].Record, std::move(line), kept);
        }
    }
    UndoRunFiles(tree, [&report](bool restored, const std::string& file, const std::string& text) {
        if (restored) {
            report.Restored(file, text);
        } else {
            report.Kept(file, text, false);
        }
    });
    if (recfile::Status ended = writer.Add(Entry(Kind::UndoEnd), true); !ended.IsOk())
        return RunOutcome{1, std::string(), ended.Text()};
    if (!report.SomethingKept()) return RunOutcome{};
    return RunOutcome{1, std::string(), "some of the last run could not be taken back; the lines above say which"};
}

}  // namespace

RunOutcome UndoLastRun(const RunOptions& options) {
    host::DiscardScreen();
    UndoReport report;
    const RunOutcome outcome = TakeBack(options, report);
    // What was done is said even where the undo then failed: its committed
    // batches are made.
    const bool quiet = options.Quiet && outcome.ExitCode == 0 && !report.SomethingKept();
    const std::string text = quiet ? std::string() : report.Text(options.Quiet, options.Verbose);
    if (!text.empty()) host::WriteToStandardOutput(text.c_str());
    if (outcome.ExitCode == 0 && !options.Quiet && !report.Empty())
        host::WriteToStandardOutput("The last run is taken back. The reports in this directory stay.\n");
    return outcome;
}

}  // namespace run
