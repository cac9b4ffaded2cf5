#include "run/Tree.h"

#include "bbsdata/Bbs.h"
#include "bbsdata/Kinds.h"
#include "host/DosPath.h"
#include "host/File.h"
#include "host/PrivateFile.h"
#include "host/Process.h"
#include "host/Text.h"
#include "reports/Bulletin.h"
#include "run/Configuration.h"

namespace run {
std::string DamagedJournalText(const std::string& journalPath, const journal::Contents& contents) {
    return journalPath + " is damaged at line " + std::to_string(contents.DamagedLine) + " (" + contents.Damage +
           "), and a damaged journal is never acted on: restore the journal from a copy, or see what the files "
           "show with natalix --check";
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
    if (contents.Torn) {
        host::WriteToStandardError(tree->JournalPath + ": line " + std::to_string(contents.TornLine) +
                                   " and what follows were being written when the run stopped (" + contents.Tear +
                                   "); that record was never committed and is cut off");
    }
    tree->Last = journal::ViewLastRun(contents.Entries);
    if (tree->Last.Refusal)
        return Status::Failed(tree->JournalPath + ": " + *tree->Last.Refusal + "; nothing was changed");
    tree->State.StartDirectory = host::CurrentDirectory();
    if (!ReadConfiguration(tree->State).IsOk())
        return Status::Failed("cannot read NATLIX.CFG in " + tree->State.StartDirectory + "; nothing was changed");
    if (tree->Last.Found) {
        const std::string start = tree->Last.Start.Bytes("start").value_or(std::string());
        const host::ResolvedPath here = host::ResolvePath(".");
        if (!start.empty() && here.Ok && start != here.HostPath)
            host::WriteToStandardError("the journal's run stood in " + start + "; this tree (" + here.HostPath +
                                       ") was copied or moved since: the work is done on this tree only");
    }
    if (host::ChangeDirectory(tree->State.MainDirectory).IsFailed() || !host::FileExistsAt("TTPROT.EXE")) {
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
    const Status opened = bbsdata::OpenBbs(host::CurrentDirectory(), &bbs);
    if (!opened.IsOk()) return Status::Failed(opened.Text() + "; nothing was changed");
    tree->DataDirectory = bbs.DataDirectory;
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
        // Read as far as a first byte: only an empty one goes.
        if (host::ReadFileBytes(resolved.HostPath, 0, &bytes).IsOk()) {
            const host::Result removed = host::RemoveFile(resolved.HostPath);
            news(removed.IsOk(), label,
                 removed.IsOk() ? "removed, as the run made it" : "cannot be removed: " + removed.Reason());
        } else {
            news(false, label, "it holds messages now; it stays");
        }
    }
    if (const host::Result back = host::ChangeDirectory(tree.State.StartDirectory); back.IsFailed()) {
        // The bulletin and NATLIX.DAT are named from the start directory:
        // from anywhere else they would be other files.
        news(false, tree.State.StartDirectory,
             "the bulletin and NATLIX.DAT stay: the directory cannot be made current again (" + back.Reason() + ")");
        return;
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
        if (made && in.Ok && in.Exists && out.Ok && host::IsRegularFile(in.HostPath)) {
            const host::Result taken = host::MoveFile(in.HostPath, out.HostPath);
            news(taken.IsOk(), moved,
                 taken.IsOk() ? "taken out of DISPLAY" : "cannot be taken out of DISPLAY: " + taken.Reason());
            const std::optional<std::string> replaced = last.Move->Bytes("replaced");
            if (taken.IsOk() && replaced) {
                const host::Result put = host::WriteFileBytes(in.HostPath, *replaced);
                news(put.IsOk(), moved,
                     put.IsOk() ? "the bulletin it replaced put back" : "the bulletin it replaced cannot be put back: " +
                                                                            put.Reason());
            }
        }
    }
    const host::ResolvedPath marker = host::ResolvePath("NATLIX.DAT");
    const std::string* before = last.Start.Find("before");
    if (marker.Ok && before != nullptr) {
        // Only the run's own files go, never a link or what it points at (the
        // undo refused one before it began; asked again here).
        const auto ownFile = [](const std::string& hostPath) {
            return !host::IsSymbolicLink(hostPath) && host::IsRegularFile(hostPath);
        };
        // A temporary a cut left behind is the run's too.
        if (ownFile(marker.HostPath + ".new")) (void)host::RemoveFile(marker.HostPath + ".new");
        if (marker.Exists && !ownFile(marker.HostPath)) {
            news(false, "NATLIX.DAT (" + marker.HostPath + ")", "it is no file of its own now; it stays");
        } else if (*before == "none") {
            if (marker.Exists) {
                const host::Result removed = host::RemoveFile(marker.HostPath);
                news(removed.IsOk(), "NATLIX.DAT",
                     removed.IsOk() ? "removed: the month can run again" : "cannot be removed: " + removed.Reason());
            }
        } else if (const std::optional<std::string> bytes = last.Start.Bytes("before"); bytes && bytes->size() <= 64) {
            const Status put = RestoreMonthMarker(*bytes);
            news(put.IsOk(), "NATLIX.DAT",
                 put.IsOk() ? "as before the run: the month can run again" : "cannot be written: " + put.Text());
        }
    }
}

}  // namespace run
