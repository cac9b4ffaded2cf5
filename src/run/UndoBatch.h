// The undo's own: the report it gathers (UndoReport), the undo of one
// change planned in the transaction (Undoer), and what the batches' lines
// say of them, shared by Undo.cpp, which orders the undo, and UndoBatch.cpp,
// and by nothing else.
#pragma once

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

namespace run::undo {

using journal::Change;
using journal::Entry;
using journal::Kind;

// A user's name as a line of the undo shows it: the field up to its first
// NUL, as every output the sysop reads shows a user's text (host::SysopText).
inline std::string ShowUserName(const char* field, std::size_t width) {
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
inline std::string FileLabel(const std::string& dataDirectory, const bbsdata::FileName& file) {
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

// What became of the changes that cover field: Kept when any stays,
// Restored when any was put back, else AsBefore.
Outcome FieldOutcome(const journal::BatchRecord& batch, const Undoer& undoer, const birthday::RecordRange& field);

// The line of one user the batch took back: his record, his name, his level
// and expiration date, his greeting.
std::string UserLine(const journal::BatchRecord& batch, const journal::BatchUser& user, const Undoer& undoer,
                     const std::string& name, std::int64_t runLevel, const std::string& runExpiration,
                     bool* kept);

// The undo's own batches already committed: their writes are made again
// where the file still lacks them, so a stopped undo finishes.
recfile::Status Redo(journal::Transaction& transaction, const journal::BatchRecord& batch);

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
                         std::optional<std::string>* why);

// The batch that a resume's repairs complete; null for any other batch.
const journal::BatchRecord* RepairedBy(const journal::LastRun& last, const journal::BatchRecord& batch);
// Whether change is an append that batch journaled as its own, made again
// where it went: the same bytes (by their checksum) at the same place.
bool RepeatsAppend(const journal::BatchRecord& batch, const Change& change);

// Whether change is a counter raise that batch journaled as its own: the
// same counter, from the same value, by as much.
bool RepeatsRaise(const journal::BatchRecord& batch, const Change& change);

// What the lines say of a batch's counter raise: made where the batch's
// write or a repair's that made the same raise late was, not made where
// neither was; else the value decides.
journal::WriteFate RaiseFate(const journal::LastRun& last, const journal::BatchRecord& batch, const Change& change,
                             const std::string& boot);

}  // namespace run::undo
