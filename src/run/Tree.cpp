#include "run/Tree.h"

#include <algorithm>
#include <cstddef>

#include "bbsdata/Bbs.h"
#include "bbsdata/Kinds.h"
#include "bbsdata/UserFiles.h"
#include "host/DosPath.h"
#include "host/File.h"
#include "host/PrivateFile.h"
#include "host/Process.h"
#include "host/Text.h"
#include "journal/Apply.h"
#include "journal/Bounds.h"
#include "reports/Bulletin.h"
#include "run/Configuration.h"
#include "run/TreeIdentity.h"

namespace run {
std::string DamagedJournalText(const std::string& journalPath, const journal::Contents& contents) {
    return journalPath + " is damaged at line " + std::to_string(contents.DamagedLine) + " (" + contents.Damage +
           "), and a damaged journal is never acted on: restore the journal from a copy, or see what the files "
           "show with natalix --check";
}

namespace {

// A cut record looks torn, as if the run stopped while writing it; but a
// batch writes nothing before its COMMIT is on the disk, so a record whose
// changed bytes the files already hold was whole once, and was cut since.
// The first such change, named; nullopt when the files show none.
std::optional<std::string> TornRecordWritten(recfile::Share& share, const std::string& dataDirectory,
                                             const journal::Contents& contents) {
    if (!contents.Torn || contents.TornRecord.empty()) return std::nullopt;
    journal::Writer none;  // only read through: nothing is journaled
    journal::Transaction reading(share, dataDirectory, none);
    // A run's own batch (not a resume's repair, not an undo's) gives each of
    // its users the run's level: a user found at it, who had another before,
    // was upgraded by this record.
    const journal::Entry& batch = contents.TornRecord.front();
    std::optional<std::int64_t> runLevel;
    for (const journal::Entry& entry : contents.Entries)
        if (entry.Type == journal::Kind::RunStart) runLevel = journal::RunStartOf(entry).Level;
    const journal::BatchSeen seen = journal::BatchOf(batch);
    const bool runsOwn = batch.Type == journal::Kind::Batch && !seen.Undo && !seen.NamesRepair;
    for (const journal::Entry& entry : contents.TornRecord) {
        if (entry.Type == journal::Kind::User && runsOwn && runLevel) {
            const std::optional<journal::BatchUser> user = journal::UserOf(entry);
            if (!user || user->Level == *runLevel) continue;
            const std::int64_t record = user->Record;
            const std::int64_t at = (record - 1) * static_cast<std::int64_t>(sizeof(bbsdata::USERSDATA)) +
                                    static_cast<std::int64_t>(offsetof(bbsdata::USERSDATA, SecurityLevel));
            std::string now;
            if (reading.LockAndRead(bbsdata::FileName{}, at, 2, &now).IsOk() && now.size() == 2 &&
                static_cast<std::int16_t>(static_cast<unsigned char>(now[0]) |
                                          static_cast<unsigned char>(now[1]) << 8) == *runLevel)
                return "user record " + std::to_string(record) + " at level " + std::to_string(*runLevel);
            continue;
        }
        journal::Change change;
        if (!journal::ChangeOf(entry, &change).IsOk() || change.Type != journal::Kind::Span ||
            change.After == change.Before)
            continue;
        std::string now;
        if (reading.LockAndRead(change.File, change.Offset, static_cast<std::int64_t>(change.After.size()), &now)
                .IsOk() &&
            now == change.After)
            return bbsdata::Token(change.File) + " bytes " + std::to_string(change.Offset) + " to " +
                   std::to_string(change.Offset + static_cast<std::int64_t>(change.After.size()) - 1);
    }
    return std::nullopt;
}

}  // namespace

TreeHere TreeFoundHere(const std::string& mainCurrent, const std::string& dataDirectory) {
    const host::ResolvedPath startHere = host::ResolvePath(".");
    return TreeHere{startHere.Ok ? host::CanonicalPath(startHere.HostPath) : std::string(),
                    host::CanonicalPath(host::ResolvePath(mainCurrent).HostPath),
                    host::CanonicalPath(
                        host::ResolvePath(host::JoinPath(dataDirectory, bbsdata::UsersDatName)).HostPath)};
}

std::optional<std::string> TreeRefusal(const journal::Entry& start, const std::string& journalPath) {
    RunState state;
    state.StartDirectory = host::CurrentDirectory();
    if (!ReadConfiguration(state).IsOk()) return std::nullopt;
    const std::optional<std::string> mainCurrent = host::DirectoryAsCurrent(state.MainDirectory);
    if (!mainCurrent || !host::FileExistsAt(host::JoinPath(*mainCurrent, "TTPROT.EXE"))) return std::nullopt;
    // The data directory as OpenBbs names it, from SYSDAT2.DAT alone: the
    // check opens the rest in its own steps.
    std::string data;
    // Before any lock probe, as the setup's own first look: no locks.
    recfile::Share unprobed;
    if (!bbsdata::ReadDataDirectory(unprobed, *mainCurrent, &data).IsOk()) return std::nullopt;
    std::string notice;
    bool copy = false;
    return JudgeTree(start, TreeFoundHere(*mainCurrent, host::NamedFrom(*mainCurrent, data)), false, journalPath,
                     &notice, &copy);
}

recfile::Status OpenTree(const RunOptions& options, Tree* tree) {
    using recfile::Status;
    tree->JournalPath = options.JournalPath.empty() ? std::string(journal::JournalName) : options.JournalPath;
    const host::ResolvedPath journalPath = host::ResolvePath(tree->JournalPath);
    if (!journalPath.Ok || !journalPath.Exists)
        return Status::Failed("cannot find the journal " + tree->JournalPath + ": there is no run here");
    tree->JournalHost = journalPath.HostPath;
    journal::Contents contents;
    if (Status read = journal::ReadJournal(tree->JournalHost, &contents); !read.IsOk()) return read;
    // A journal that is not what the run wrote is never acted on: what it
    // lacks may be exactly what a resume or an undo must not miss.
    if (contents.Damaged) return Status::Failed(DamagedJournalText(tree->JournalPath, contents));
    tree->Last = journal::ViewLastRun(contents.Entries);
    if (tree->Last.Refusal)
        return Status::Failed(tree->JournalPath + ": " + *tree->Last.Refusal + "; nothing was changed");
    tree->State.StartDirectory = host::CurrentDirectory();
    if (!ReadConfiguration(tree->State).IsOk())
        return Status::Failed("cannot read NATLIX.CFG in " + tree->State.StartDirectory + "; nothing was changed");
    // The main directory's files are named from it; the start directory
    // stays current.
    const std::optional<std::string> mainCurrent = host::DirectoryAsCurrent(tree->State.MainDirectory);
    if (!mainCurrent || !host::FileExistsAt(host::JoinPath(*mainCurrent, "TTPROT.EXE"))) {
        const std::string& main = tree->State.MainDirectory;
        const std::string named = "the main directory " + host::Printable(main) + " (line 1 of NATLIX.CFG)";
        // A drive whose mapping is missing or names no directory is what is
        // wrong, not line 1.
        if (main.size() >= 2 && main[1] == ':') {
            const std::string drive = host::Printable(main.substr(0, 2));
            if (!host::DriveIsMapped(main[0]))
                return Status::Failed(named + " is on drive " + drive + ", which has no mapping: set " +
                                      host::DriveVariable(main[0]) + "; nothing was changed");
            const host::ResolvedPath root = host::ResolvePath(std::string{main[0], ':', '\\'});
            if (!root.Ok || !root.Exists)
                return Status::Failed(named + " is on drive " + drive + ", whose directory " +
                                      host::DriveVariable(main[0]) + "=" +
                                      host::Printable(host::DriveValue(main[0]).value_or(""), 200) +
                                      " is missing (no such directory); nothing was changed");
        }
        if (main.empty()) return Status::Failed("NATLIX.CFG names no main directory on line 1; nothing was changed");
        return Status::Failed("cannot find " + named + "; nothing was changed");
    }
    bbsdata::Bbs bbs;
    bbs.Share.Locks = tree->Share.Locks;
    bbs.Share.Watcher = tree->Share.Watcher;
    const Status opened = bbsdata::OpenBbs(*mainCurrent, &bbs);
    tree->Share.Locks = bbs.Share.Locks;
    if (!opened.IsOk()) return Status::Failed(opened.Text() + "; nothing was changed");
    tree->DataDirectory = bbs.DataDirectory;
    if (tree->Last.Found) {
        const TreeHere here = TreeFoundHere(*mainCurrent, bbs.DataDirectory);
        std::string notice;
        if (std::optional<std::string> refused =
                JudgeTree(tree->Last.Start, here, options.AcceptTree, tree->JournalPath, &notice, &tree->Copy))
            return Status::Failed(*refused);
        if (!notice.empty()) host::WriteToStandardError(notice);
    }
    const auto lengthNow = [&bbs](const bbsdata::FileName& file) -> std::optional<std::int64_t> {
        const host::ResolvedPath path = host::ResolvePath(host::JoinPath(bbs.DataDirectory, bbsdata::RelativeName(file)));
        const std::optional<host::FileIdentity> identity = path.Ok ? host::IdentityAt(path.HostPath) : std::nullopt;
        if (!identity) return std::nullopt;
        return identity->Size;
    };
    if (Status bounded = journal::CheckBounds(tree->Last, lengthNow); !bounded.IsOk())
        return Status::Failed(tree->JournalPath + ": " + bounded.Message() +
                              ", more than the run could have written; nothing was changed");
    if (std::optional<std::string> written = TornRecordWritten(bbs.Share, tree->DataDirectory, contents))
        return Status::Failed(tree->JournalPath + " is damaged at line " + std::to_string(contents.TornLine) +
                              " (it ends inside a record whose writes the files hold, " + *written +
                              ", and a batch writes only once its record is whole), and a damaged journal is "
                              "never acted on: restore the journal from a copy, or see what the files show with "
                              "natalix --check; nothing was changed");
    if (contents.Torn) {
        host::WriteToStandardError(tree->JournalPath + ": line " + std::to_string(contents.TornLine) +
                                   " and what follows were being written when the run stopped (" + contents.Tear +
                                   "); that record was never committed and is cut off");
    }
    return Status::Ok();
}

void UndoRunFiles(const Tree& tree, const UndoNews& news) {
    const journal::LastRun& last = tree.Last;
    for (const bbsdata::FileName& file : last.Created) {
        const std::string path = host::JoinPath(tree.DataDirectory, bbsdata::RelativeName(file));
        const host::ResolvedPath resolved = host::ResolvePath(path);
        if (!resolved.Ok || !resolved.Exists || !host::IsRegularFile(resolved.HostPath)) continue;
        std::string bytes;
        const std::string label = path + (resolved.HostPath != path ? " (" + resolved.HostPath + ")" : std::string());
        // Only the very file the run made: an empty file of that name is
        // no proof of it (another tree's, one made since).
        const auto made = last.CreatedIdentity.find(file);
        const std::optional<host::FileIdentity> identity = host::IdentityAt(resolved.HostPath);
        // A run of this Natalix that stopped as it made the file never kept
        // its identity: the file there is the one it made.
        const bool atStop = journal::RunStartOf(last.Start).StartId.has_value() &&
                            std::find(last.CreatedAtStop.begin(), last.CreatedAtStop.end(), file) !=
                                last.CreatedAtStop.end();
        if (made == last.CreatedIdentity.end() && !atStop) {
            news(false, label,
                 "the journal keeps no identity of the file the run made (a journal of an older Natalix, or a stop "
                 "as it was made): it stays; remove it by hand if it is empty and the run made it");
        } else if (!tree.Copy && !atStop &&
                   (!identity || journal::CreatedIdentityText(*identity) != made->second)) {
            news(false, label, "it is not the file the run made (another device and inode); it stays");
        } else if (host::ReadFileBytes(resolved.HostPath, 0, &bytes).IsOk()) {
            // Read as far as a first byte: only an empty one goes.
            const host::Result removed = host::RemoveFile(resolved.HostPath);
            news(removed.IsOk(), label,
                 removed.IsOk() ? "removed, as the run made it" : "cannot be removed: " + removed.Reason());
        } else {
            news(false, label, "it holds messages now; it stays");
        }
    }
    if (last.Move) {
        // Names from today's configuration, resolved as the run resolves them.
        const std::string display = reports::DisplayDirectory(tree.State.MainDirectory);
        const std::string moved = host::JoinPath(display, host::UpperAscii(host::BaseName(tree.State.BulletinName)));
        const host::ResolvedPath in = host::ResolvePath(moved);
        const host::ResolvedPath out = host::ResolvePath(tree.State.BulletinName);
        // Made, by the journal or by the files: a move the cut kept without
        // its MOVED line left no bulletin here (what DISPLAY holds when it
        // was not made is the callers' old one).
        const bool made = last.Moved || (out.Ok && !out.Exists);
        // The file it replaced is put back from the journal's bytes alone:
        // only bytes the run summed, and only a bulletin's (the run replaces
        // nothing else). Without them the run's bulletin stays where it is.
        const journal::MoveSeen seen = journal::MoveOf(*last.Move);
        const bool replacedNone = seen.None;
        const std::optional<std::string>& replaced = seen.Replaced;
        const bool trusted =
            replacedNone ||
            (replaced && (reports::IsBulletinStart(replaced->substr(0, reports::BulletinStart().size())) ||
                          replaced->find_first_not_of('\0') == std::string::npos));
        if (made && in.Ok && in.Exists && out.Ok && host::IsRegularFile(in.HostPath) && !trusted) {
            news(false, moved,
                 replaced ? "the file the move replaced is no bulletin by the journal's bytes; the run's bulletin "
                            "stays in DISPLAY"
                          : "the journal's bytes of the file the move replaced are not vouched for by their sum (a "
                            "journal of an older Natalix, or one changed since); the run's bulletin stays in DISPLAY");
        } else if (made && in.Ok && in.Exists && out.Ok && host::IsRegularFile(in.HostPath)) {
            const host::Result taken = host::MoveFile(in.HostPath, out.HostPath);
            news(taken.IsOk(), moved,
                 taken.IsOk() ? "taken out of DISPLAY" : "cannot be taken out of DISPLAY: " + taken.Reason());
            if (taken.IsOk() && replaced) {
                const host::Result put = host::WriteFileBytes(in.HostPath, *replaced);
                news(put.IsOk(), moved,
                     put.IsOk() ? "the bulletin it replaced put back" : "the bulletin it replaced cannot be put back: " +
                                                                            put.Reason());
            }
        }
    }
    const host::ResolvedPath marker = host::ResolvePath("NATLIX.DAT");
    const journal::RunStartSeen start = journal::RunStartOf(last.Start);
    if (marker.Ok && start.BeforeNamed) {
        // Only the run's own files go, never a link or what it points at (the
        // undo refused one before it began; asked again here).
        const auto ownFile = [](const std::string& hostPath) {
            return !host::IsSymbolicLink(hostPath) && host::IsRegularFile(hostPath);
        };
        // A temporary a cut left behind is the run's too.
        if (ownFile(marker.HostPath + ".new")) (void)host::RemoveFile(marker.HostPath + ".new");
        if (marker.Exists && !ownFile(marker.HostPath)) {
            news(false, "NATLIX.DAT (" + marker.HostPath + ")", "it is no file of its own now; it stays");
        } else if (start.BeforeNone) {
            if (marker.Exists) {
                const host::Result removed = host::RemoveFile(marker.HostPath);
                news(removed.IsOk(), "NATLIX.DAT",
                     removed.IsOk() ? "removed: the month can run again" : "cannot be removed: " + removed.Reason());
            }
        } else if (!start.Before) {
            news(false, "NATLIX.DAT",
                 "the journal's bytes of it before the run are not vouched for by their sum (a journal of an older "
                 "Natalix, or one changed since): it stays; remove it to let the month run again");
        } else if (start.Before->size() <= 64) {
            const Status put = RestoreMonthMarker(*start.Before);
            news(put.IsOk(), "NATLIX.DAT",
                 put.IsOk() ? "as before the run: the month can run again" : "cannot be written: " + put.Text());
        }
    }
}

}  // namespace run
