#include "run/Safety.h"

#include <cerrno>
#include <string>

#include "host/DosPath.h"
#include "host/File.h"
#include "host/PrivateFile.h"
#include "host/Process.h"
#include "host/Text.h"
#include "bbsdata/MessageFiles.h"
#include "bbsdata/OnlineFiles.h"
#include "bbsdata/SystemFiles.h"
#include "bbsdata/UserFiles.h"
#include "host/PrivateFile.h"
#include "recfile/SharedIo.h"
#include "reports/Bulletin.h"
#include "run/Screens.h"

namespace run {

const std::vector<std::string> OwnFileNames = {"NATLIX.DAT", "NATLIX.CFG",     "NATLIX.TXT",  "NATLIX.REG",
                                               "NATLIX.LCK", "NATLIX.JNL",     "NATLIX.DOC",  "PREVIEW.BBS",
                                               "PREVIEW.TXT", "NATLIX.DAT.new", "NATLIX.JNL.1"};

RunLock::~RunLock() {
    // Closing the open drops its lock. NATLIX.LCK holds nothing: its close
    // has nothing to lose.
    if (handle_ >= 0) (void)host::CloseFile(handle_);
}

recfile::Status RunLock::Take() {
    using recfile::Status;
    const host::ResolvedPath path = host::ResolvePath("NATLIX.LCK");
    if (!path.Ok) return Status::Failed("Unable to create NATLIX.LCK: its directory cannot be found");
    // Never through a link: the run would create or lock a file elsewhere.
    const host::ResultOf<int> opened = host::OpenFile(path.HostPath, host::OpenMode::OpenOrCreate, host::Links::Refuse);
    if (host::RefusedLink(opened))
        return Status::Failed("Unable to create NATLIX.LCK: it is a symbolic link (" + path.HostPath +
                              "), not a file of its own");
    if (opened.IsFailed()) return Status::Failed("Unable to create NATLIX.LCK", opened.GetResult().Error());
    handle_ = opened.Value();
    // One byte past the end of the empty file: a lock may lie beyond it.
    const host::Result locked = host::LockRange(handle_, 0, 1, host::LockType::Write);
    if (locked.IsOk()) return Status::Ok();
    if (locked.Is(host::Result::Kind::Busy)) return Status::Busy("Another Natalix run is working in this directory");
    return Status::Failed("Unable to lock NATLIX.LCK", locked.Error());
}

namespace {

// The directory part of a host path ("/" for a file at the root).
std::string DirectoryOf(const std::string& hostPath) {
    const std::string::size_type slash = hostPath.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : hostPath.substr(0, slash);
}

std::string FileNameOf(const std::string& hostPath) { return hostPath.substr(hostPath.find_last_of('/') + 1); }

// Whether the host path names the guarded file: the same name ignoring case
// (the resolver finds either) in the same directory, however reached (a
// linked directory, a name not made yet), or, for a file that is there, the
// same file by device and inode (a second name).
bool IsGuarded(const host::ResolvedPath& at, const GuardedFile& file) {
    const std::string directory = DirectoryOf(at.HostPath);
    if (host::UpperAscii(FileNameOf(at.HostPath)) == host::UpperAscii(file.FileName) &&
        (host::UpperAscii(directory) == host::UpperAscii(file.Directory) ||
         host::SameFileAt(directory, file.Directory)))
        return true;
    if (!at.Exists) return false;
    const host::ResolvedPath guarded = host::ResolvePath(host::JoinPath(file.Directory, file.FileName));
    return guarded.Ok && guarded.Exists && host::SameFileAt(at.HostPath, guarded.HostPath);
}

// A message file's name: M, four or five digits (conferences past 9999),
// .HDR or .TXT, any case.
bool IsMessageFileName(const std::string& name) {
    const std::string upper = host::UpperAscii(name);
    const std::string::size_type dot = upper.find('.');
    if (dot != 5 && dot != 6) return false;
    if (upper[0] != 'M') return false;
    for (std::size_t i = 1; i < dot; ++i) {
        if (!host::IsDigit(upper[i])) return false;
    }
    const std::string extension = upper.substr(dot);
    return extension == ".HDR" || extension == ".TXT";
}

std::string Shown(const std::string& hostPath) { return host::Printable(hostPath, 1024); }

// The file name in directory (a path of the program, from the current
// directory), which messages call shown. Nullopt when the directory cannot
// be found.
std::optional<GuardedFile> Guard(const std::string& directory, const std::string& name, const std::string& shown,
                                 bool own) {
    const host::ResolvedPath resolved = host::ResolvePath(directory);
    if (!resolved.Ok || !resolved.Exists) return std::nullopt;
    GuardedFile file;
    file.Directory = resolved.HostPath;
    file.FileName = name;
    file.Name = shown;
    file.Own = own;
    return file;
}

// "The bulletin name on line 5 of NATLIX.CFG, NAME, ": the subject of
// every refusal.
std::string TheSetting(const std::string& bulletinName) {
    return "The bulletin name on line 5 of NATLIX.CFG, " + host::Printable(bulletinName) + ", ";
}

// Why the file at `at` is one of the guarded files, nullopt when it is none.
std::optional<std::string> WhichGuarded(const host::ResolvedPath& at, const std::vector<GuardedFile>& guarded) {
    const std::string where = " (" + Shown(at.HostPath) + ")";
    for (const GuardedFile& file : guarded) {
        if (file.MessageDirectory) {
            const std::string directory = DirectoryOf(at.HostPath);
            if (IsMessageFileName(FileNameOf(at.HostPath)) &&
                (host::UpperAscii(directory) == host::UpperAscii(file.Directory) ||
                 host::SameFileAt(directory, file.Directory)))
                return "is a message file of the BBS" + where + ": " + host::Printable(file.Name, 1024) +
                       ".HDR and .TXT, of any conference";
            continue;
        }
        if (!IsGuarded(at, file)) continue;
        return (file.Own ? "is Natalix's own " : "is the BBS's ") + host::Printable(file.Name, 1024) + where;
    }
    return std::nullopt;
}

// --quiet: a wait that ends in the lock is no failure, and is not said.
bool SayWaits = true;

void Watch(const recfile::LockWait& wait) {
    const std::string& path = wait.Stream->Path();
    const std::uint32_t size = wait.Stream->RecordSize;
    const std::string what = size != 0 ? "record " + std::to_string(wait.Offset / size + 1) + " of " + path
                                       : "bytes " + std::to_string(wait.Offset) + " to " +
                                             std::to_string(wait.Offset + wait.Length - 1) + " of " + path;
    switch (wait.State) {
    case recfile::LockWait::Phase::Waiting:
        // Said once per wait, not again at each reopen of the same transfer.
        if (wait.WaitedMs == recfile::LockWaitMs && SayWaits)
            host::WriteToStandardError("waiting for another program's lock on " + what);
        ShowLockWait("Waiting for the lock on " + what + ": " + std::to_string(wait.WaitedMs / 1000) + " s");
        break;
    case recfile::LockWait::Phase::Got:
        ClearLockWait();
        break;
    case recfile::LockWait::Phase::GivenUp:
        ClearLockWait();
        // The time waited in all, over every try of the transfer so far.
        host::WriteToStandardError("no lock after " + std::to_string(wait.WaitedMs / 1000) +
                                   " s: another program held the lock on " + what);
        break;
    }
}

}  // namespace

std::vector<GuardedFile> OwnFiles(const std::string& reportName, const std::string& journalPath) {
    std::vector<GuardedFile> files;
    std::vector<std::string> names = OwnFileNames;
    names.push_back(reportName);
    // The start directory once, not once for every name.
    if (const std::optional<GuardedFile> here = Guard(".", std::string(), std::string(), true)) {
        for (const std::string& name : names) {
            GuardedFile file = *here;
            file.FileName = name;
            file.Name = name;
            files.push_back(file);
        }
    }
    if (!journalPath.empty()) {
        const host::ResolvedPath journal = host::ResolvePath(journalPath);
        if (journal.Ok) {
            files.push_back(GuardedFile{DirectoryOf(journal.HostPath), FileNameOf(journal.HostPath), journalPath,
                                        true, false});
            // The journal a new run keeps beside it.
            files.push_back(GuardedFile{DirectoryOf(journal.HostPath), FileNameOf(journal.HostPath) + ".1",
                                        journalPath + ".1", true, false});
        }
    }
    return files;
}

std::vector<GuardedFile> BbsFilesOf(const std::string& mainDirectory, const std::string& dataDirectory) {
    std::vector<GuardedFile> files;
    const auto add = [&files](const std::optional<GuardedFile>& file) {
        if (file) files.push_back(*file);
    };
    // Named as the open phase names them, the data directory's in capitals.
    const std::string& main = mainDirectory;
    for (const char* name : {bbsdata::Sysdat2Name, "TTPROT.EXE", bbsdata::NodeName, bbsdata::DoorsTmpName}) {
        const std::string path = host::JoinPath(main, name);
        add(Guard(path.substr(0, path.find_last_of("\\/") + 1), host::BaseName(name), path, false));
    }
    for (const char* name : {bbsdata::Sysdat1Name, bbsdata::MconfName, bbsdata::FareaName, bbsdata::UsersDatName,
                             bbsdata::UsersSpmName, bbsdata::UsersSpfName, bbsdata::UsersIdxName,
                             bbsdata::AliasIdxName, bbsdata::NetworkName, bbsdata::WhosonName}) {
        const std::string path = host::UpperAscii(host::JoinPath(dataDirectory, name));
        add(Guard(path.substr(0, path.find_last_of("\\/") + 1), host::BaseName(name), path, false));
    }
    // The message files of every conference, made or not: by their
    // directory and the form of their names.
    const std::string messages = host::UpperAscii(host::JoinPath(dataDirectory, "MWORK"));
    if (std::optional<GuardedFile> directory = Guard(messages, std::string(), host::JoinPath(messages, "M####"), false)) {
        directory->MessageDirectory = true;
        files.push_back(*directory);
    }
    return files;
}


std::optional<std::string> WhyNoBulletin(const host::ResolvedPath& at, const std::vector<GuardedFile>& guarded,
                                         bool finishing) {
    if (std::optional<std::string> why = WhichGuarded(at, guarded)) return why;
    if (!at.Exists) return std::nullopt;
    const std::string shown = Shown(at.HostPath);
    // Only a regular file is opened: the open of a pipe could wait for ever.
    if (!host::IsRegularFile(at.HostPath)) {
        // Gone since it was found (a run beside this one moved its bulletin
        // on): nothing stands there to be written over.
        if (!host::EntryExists(at.HostPath)) return std::nullopt;
        if (host::IsSymbolicLink(at.HostPath))
            return "is a symbolic link that leads to no file (" + shown + " to " + host::FinalTarget(at.HostPath) + ")";
        return "is a directory, a device or a pipe (" + shown + "), not a file";
    }
    const host::ResultOf<int> opened = host::OpenFile(at.HostPath, host::OpenMode::Read);
    std::string first;
    const host::Result read = opened.IsFailed()
                                  ? opened.GetResult()
                                  : host::ReadFilePrefix(opened.Value(), reports::BulletinStart().size(), &first);
    // Opened read-only to be asked about: its close has nothing to lose.
    if (opened.IsOk()) (void)host::CloseFile(opened.Value());
    if (read.Is(host::Result::Kind::NotFound)) return std::nullopt;  // gone since, as above
    if (read.IsFailed())
        return "cannot be read (" + shown + ": " + read.Reason() + "), so nothing tells that it is a bulletin";
    const bool zeros = !first.empty() && first.find_first_not_of('\0') == std::string::npos;
    if (!reports::IsBulletinStart(first) && !(finishing && zeros))
        return "is no bulletin (" + shown + "): it does not begin as a Natalix bulletin does";
    return std::nullopt;
}

std::optional<std::string> RefuseBulletinName(const std::string& bulletinName, const std::string& reportName,
                                              const std::string& journalPath) {
    if (bulletinName.empty()) return "NATLIX.CFG names no bulletin: line 5 holds no file name";
    const host::ResolvedPath at = host::ResolvePath(bulletinName);
    const std::string setting = TheSetting(bulletinName);
    if (host::IsDosDevice(host::BaseName(bulletinName)))
        return setting + "is a DOS device" + (at.Ok ? " (" + Shown(at.HostPath) + ")" : std::string());
    // A directory that cannot be found is for the bulletin's creation to say.
    if (!at.Ok) return std::nullopt;
    // What else the file is, is said once the BBS's files are known.
    if (const std::optional<std::string> why = WhichGuarded(at, OwnFiles(reportName, journalPath)))
        return setting + *why;
    return std::nullopt;
}

std::optional<std::string> RefuseBulletinPlace(const std::string& bulletinName, bool move,
                                               const std::string& mainDirectory,
                                               const std::vector<GuardedFile>& bbsFiles,
                                               const std::vector<GuardedFile>& ownFiles, bool finishing) {
    if (bulletinName.empty()) return std::nullopt;
    const host::ResolvedPath at = host::ResolvePath(bulletinName);
    // The run could not create it: said before anything is changed, in the
    // words its creation would say.
    if (!at.Ok) return "Unable to create: " + host::Printable(bulletinName) + ": its directory cannot be found";
    if (const std::optional<std::string> why = WhyNoBulletin(at, bbsFiles, finishing))
        return TheSetting(bulletinName) + *why;
    if (!move) return std::nullopt;
    const std::string targetName = reports::MoveTarget(bulletinName, mainDirectory);
    const host::ResolvedPath target = host::ResolvePath(targetName);
    // No DISPLAY directory: the move fails and says so, replacing nothing.
    if (!target.Ok) return std::nullopt;
    // The bulletin in DISPLAY already: the move leaves it where it is.
    if (at.Exists && target.Exists && host::SameFileAt(at.HostPath, target.HostPath)) return std::nullopt;
    std::vector<GuardedFile> guarded = bbsFiles;
    guarded.insert(guarded.end(), ownFiles.begin(), ownFiles.end());
    if (const std::optional<std::string> why = WhyNoBulletin(target, guarded, finishing)) {
        return TheSetting(bulletinName) + "would replace " + host::Printable(targetName, 1024) +
               " when the bulletin is moved into DISPLAY (line 6), and what is there " + *why;
    }
    return std::nullopt;
}

void ShowLockWaits(recfile::Share& share, bool sayOnStandardError) {
    SayWaits = sayOnStandardError;
    share.Watcher = Watch;
}

std::optional<std::string> RefuseOwnFile(const std::string& name) {
    const host::ResolvedPath resolved = host::ResolvePath(name);
    if (!resolved.Ok || !resolved.Exists) return std::nullopt;
    const std::string shown = host::Printable(name) + " (" + resolved.HostPath + ")";
    // Asked of the name itself: a dangling link is refused too, for the run
    // would create its target.
    if (host::IsSymbolicLink(resolved.HostPath))
        return shown + " is a symbolic link (to " + host::FinalTarget(resolved.HostPath) +
               "): Natalix writes and removes its own files, never what a link points at";
    if (!host::IsRegularFile(resolved.HostPath)) {
        // Gone since it was found (a run beside this one renamed its
        // temporary into place): nothing stands there.
        if (!host::EntryExists(resolved.HostPath)) return std::nullopt;
        return shown + " is not a file: it is Natalix's own file";
    }
    return std::nullopt;
}

}  // namespace run
