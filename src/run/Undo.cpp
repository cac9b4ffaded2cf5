#include "run/Undo.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "bbsdata/Bbs.h"
#include "bbsdata/Kinds.h"
#include "bbsdata/MessageFiles.h"
#include "host/Console.h"
#include "host/DosPath.h"
#include "host/File.h"
#include "host/PrivateFile.h"
#include "host/Process.h"
#include "host/Text.h"
#include "journal/Apply.h"
#include "journal/Journal.h"
#include "recfile/SharedIo.h"
#include "reports/Bulletin.h"
#include "run/Configuration.h"
#include "run/RunState.h"
#include "run/Safety.h"
#include "run/Tree.h"

namespace run {
namespace {

using journal::Change;
using journal::Entry;
using journal::Kind;

void Say(bool restored, const std::string& text, bool* all) {
    if (!restored) *all = false;
    host::WriteToStandardOutput(((restored ? "restored: " : "kept: ") + text + "\n").c_str());
}

// What the undo of one change comes to, planned in the transaction.
class Undoer {
public:
    Undoer(journal::Transaction& transaction, bool* all) : transaction_(transaction), all_(all) {}

    // Whether the batch being taken back is known to have reached the files.
    void OnDisk(bool onDisk) { onDisk_ = onDisk; }

    recfile::Status Undo(const Change& change) {
        const std::string name = bbsdata::Token(change.File) + " (entry " + std::to_string(change.Sequence) + ")";
        switch (change.Type) {
        case Kind::Span:
            return Span(change, name);
        case Kind::Counter:
            return Counter(change, name);
        case Kind::Append:
            return Append(change, name);
        default:
            return recfile::Status::Ok();
        }
    }

private:
    recfile::Status Span(const Change& change, const std::string& name) {
        std::string now;
        const auto length = static_cast<std::int64_t>(change.After.size());
        if (recfile::Status read = transaction_.LockAndRead(change.File, change.Offset, length, &now); !read.IsOk())
            return read;
        const std::string where = name + " bytes " + std::to_string(change.Offset) + " to " +
                                  std::to_string(change.Offset + length - 1);
        if (now == change.Before) return recfile::Status::Ok();  // never made, or taken back already
        if (now != change.After) {
            Say(false, where + ": changed by another program since the run", all_);
            return recfile::Status::Ok();
        }
        Change back = change;
        std::swap(back.Before, back.After);
        transaction_.Write(change.File, change.Offset, change.Before, journal::EntryOf(back));
        Say(true, where, all_);
        return recfile::Status::Ok();
    }

    recfile::Status Counter(const Change& change, const std::string& name) {
        const std::optional<bbsdata::CounterField> field = bbsdata::CounterOf(change.File.Kind);
        std::string now;
        if (recfile::Status read = transaction_.LockAndRead(change.File, change.Offset, change.Width, &now); !read.IsOk())
            return read;
        if (!field || now.size() != static_cast<std::size_t>(change.Width)) {
            Say(false, name + ": the counter is not there", all_);
            return recfile::Status::Ok();
        }
        const std::int64_t value = bbsdata::CounterValue(*field, reinterpret_cast<const unsigned char*>(now.data()));
        const std::int64_t after = field->Wrap(change.Value + change.Increment);
        if (value == change.Value && change.Increment != 0) {
            // Never made, or taken back; or, where the batch is known to be on
            // the disk, lowered by another program (mail read, a purge) since.
            if (onDisk_)
                Say(false, name + ": " + std::to_string(value) + ", as before the run: lowered since; it stays", all_);
            return recfile::Status::Ok();
        }
        // Lowered by the run's own increment only where the file holds a value
        // the run's raise explains, and never below 0.
        const std::int64_t lowered = value - change.Increment;
        if (value < after || lowered < 0) {
            Say(false, name + ": " + std::to_string(value) + " is less than the run left (" + std::to_string(after) +
                           "); it stays",
                all_);
            return recfile::Status::Ok();
        }
        if (change.File.Kind == bbsdata::FileKind::MconfDat && !cutHeaders_) {
            // Its messages stay, so their numbers stay given out.
            Say(false, name + ": the conference's highest message number stays, for its headers stay", all_);
            return recfile::Status::Ok();
        }
        std::int64_t floor = 0;
        if (change.File.Kind == bbsdata::FileKind::MconfDat) {
            // Never below a number the headers that stay carry: another
            // program's messages after the run's took numbers past them.
            if (recfile::Status highest = HighestStaying(&floor); !highest.IsOk()) return highest;
        }
        if (lowered < floor) {
            Say(false, name + ": the conference's highest message number stays at least " + std::to_string(floor) +
                           ", the number the messages that stay carry",
                all_);
            if (floor >= value) return recfile::Status::Ok();
        }
        const std::int64_t to = std::max(lowered, floor);
        std::string bytes = now;
        bbsdata::SetCounterValue(*field, to, reinterpret_cast<unsigned char*>(bytes.data()));
        Change back = change;
        back.Value = value;
        back.Increment = to - value;
        transaction_.Write(change.File, change.Offset, bytes, journal::EntryOf(back));
        if (to == lowered) Say(true, name + ": " + std::to_string(value) + " to " + std::to_string(lowered), all_);
        return recfile::Status::Ok();
    }

    // The number the last header carries that stays once this batch's
    // headers are cut as planned; 0 where none stays.
    recfile::Status HighestStaying(std::int64_t* highest) {
        *highest = 0;
        if (!headersFile_ || headersEnd_ < static_cast<std::int64_t>(sizeof(bbsdata::MHDRDATA))) return recfile::Status::Ok();
        std::string last;
        const auto size = static_cast<std::int64_t>(sizeof(bbsdata::MHDRDATA));
        if (recfile::Status read = transaction_.LockAndRead(*headersFile_, headersEnd_ - size, size, &last);
            !read.IsOk())
            return read;
        if (last.size() != sizeof(bbsdata::MHDRDATA)) return recfile::Status::Ok();
        bbsdata::MHDRDATA header;
        std::memcpy(&header, last.data(), sizeof header);
        *highest = header.MessageNumber;
        return recfile::Status::Ok();
    }

    recfile::Status Append(const Change& change, const std::string& name) {
        std::int64_t length = 0;
        if (recfile::Status ended = transaction_.LockEnd(change.File, 1, &length); !ended.IsOk()) return ended;
        const bool headers = change.File.Kind == bbsdata::FileKind::MessageHeaders;
        if (headers) {
            cutHeaders_ = false;
            headersFile_ = change.File;
            headersEnd_ = length;
        }
        const std::string where = name + " bytes " + std::to_string(change.Offset) + " to " +
                                  std::to_string(change.Offset + change.Length - 1);
        if (length <= change.Offset) {
            if (headers) cutHeaders_ = true;
            return recfile::Status::Ok();  // never made, or cut already
        }
        if (!headers && !cutHeaders_) {
            // The batch's headers stay (taken last first, they come before
            // its texts here), and they point at these texts.
            Say(false, where + ": their headers stay, so they stay", all_);
            return recfile::Status::Ok();
        }
        std::string bytes;
        if (recfile::Status read = transaction_.LockAndRead(change.File, change.Offset, change.Length, &bytes);
            !read.IsOk())
            return read;
        // Cut only what is still the run's, with nothing after it.
        if (length != change.Offset + change.Length || journal::Crc32(bytes.data(), bytes.size()) != change.Sum) {
            Say(false, where + ": another program appended after them, or they changed since the run; they stay", all_);
            return recfile::Status::Ok();
        }
        Change cut = change;
        cut.Type = Kind::Cut;
        cut.Value = change.Offset;
        transaction_.Cut(change.File, change.Offset, journal::EntryOf(cut));
        if (headers) {
            cutHeaders_ = true;
            headersEnd_ = change.Offset;
        }
        Say(true, where, all_);
        return recfile::Status::Ok();
    }

    journal::Transaction& transaction_;
    bool* all_;
    bool cutHeaders_ = true;
    bool onDisk_ = false;
    // The batch's header file and its end once the batch's headers are cut.
    std::optional<bbsdata::FileName> headersFile_;
    std::int64_t headersEnd_ = 0;
};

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
                    transaction.Cut(change.File, change.Value, journal::EntryOf(change));
            }
            continue;
        }
        if (change.Type != Kind::Span) continue;
        std::string now;
        if (recfile::Status read =
                transaction.LockAndRead(change.File, change.Offset, static_cast<std::int64_t>(change.After.size()), &now);
            !read.IsOk())
            return read;
        if (now == change.Before) transaction.Write(change.File, change.Offset, change.After, journal::EntryOf(change));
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
            if (end <= change.Offset) continue;  // never made, or cut
            std::string bytes;
            if (recfile::Status read = transaction.LockAndRead(change.File, change.Offset, change.Length, &bytes);
                !read.IsOk())
                return read;
            const bool whole = static_cast<std::int64_t>(bytes.size()) == change.Length &&
                               journal::Crc32(bytes.data(), bytes.size()) == change.Sum;
            const bool headers = change.File.Kind == bbsdata::FileKind::MessageHeaders;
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

}  // namespace

RunOutcome UndoLastRun(const RunOptions& options) {
    host::DiscardScreen();
    // The marker and its temporary are given back or removed by their names:
    // a link there would have the undo write or remove what it points at.
    for (const char* name : {"NATLIX.DAT", "NATLIX.DAT.new"}) {
        if (const std::optional<std::string> refused = RefuseOwnFile(name))
            return RunOutcome{1, std::string(), *refused + "; nothing was changed"};
    }
    RunLock lock;
    const recfile::Status taken = lock.Take();
    if (taken.IsBusy()) return RunOutcome{1, std::string(), taken.Message()};
    if (!taken.IsOk()) return RunOutcome{1, std::string(), taken.Text()};
    Tree tree;
    if (const recfile::Status opened = OpenTree(options, &tree); !opened.IsOk())
        return RunOutcome{1, std::string(), opened.Text()};
    const journal::LastRun& last = tree.Last;
    if (!last.Found) return RunOutcome{1, std::string(), tree.JournalPath + " holds no run to take back"};
    if (last.UndoEnded) {
        host::WriteToStandardOutput("The last run is taken back already; nothing was changed.\n");
        return RunOutcome{};
    }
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
        if (recfile::Status started = writer.Add(Entry(Kind::UndoStart), true); !started.IsOk())
            return RunOutcome{1, std::string(), started.Text()};
    }
    recfile::KeepJournal(&writer);
    struct Unjournal {
        ~Unjournal() { recfile::KeepJournal(nullptr); }
    } unjournal;

    bool all = true;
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
        Undoer undoer(transaction, &all);
        undoer.OnDisk(last.Ended || batch.Number <= last.Checkpoint);
        for (std::size_t c = batch.Changes.size(); c-- > 0;) {
            if (recfile::Status undone = undoer.Undo(batch.Changes[c]); !undone.IsOk())
                return RunOutcome{1, std::string(), undone.Text()};
        }
        const bool any = !transaction.Empty();
        if (recfile::Status made = transaction.Commit(next, {{"undo", "1"}}); !made.IsOk())
            return RunOutcome{1, std::string(), made.Text()};
        if (any) ++next;
    }
    UndoRunFiles(tree, &all);
    if (recfile::Status ended = writer.Add(Entry(Kind::UndoEnd), true); !ended.IsOk())
        return RunOutcome{1, std::string(), ended.Text()};
    if (all) {
        host::WriteToStandardOutput("The last run is taken back. The reports in this directory stay.\n");
        return RunOutcome{};
    }
    return RunOutcome{1, std::string(), "some of the last run could not be taken back; the lines above say which"};
}

}  // namespace run
