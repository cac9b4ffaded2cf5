#include "run/Safety.h"

#include <cerrno>
#include <string>

#include "host/DosPath.h"
#include "host/File.h"
#include "host/PrivateFile.h"
#include "host/Process.h"
#include "host/Text.h"
#include "recfile/SharedIo.h"
#include "run/Screens.h"

namespace run {

const std::vector<std::string> OwnFileNames = {"NATLIX.DAT", "NATLIX.CFG", "NATLIX.TXT",
                                               "NATLIX.REG", "NATLIX.LCK", "NATLIX.JNL"};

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


// Whether the two paths of the program name one file.
bool SameFile(const std::string& a, const std::string& b) {
    const host::ResolvedPath first = host::ResolvePath(a);
    const host::ResolvedPath second = host::ResolvePath(b);
    if (!first.Ok || !second.Ok) return false;
    if (host::UpperAscii(first.HostPath) == host::UpperAscii(second.HostPath)) return true;
    return first.Exists && second.Exists && host::SameFileAt(first.HostPath, second.HostPath);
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

bool IsDosDevice(const std::string& name) {
    // DOS opens the device whatever the extension (NUL.BBS is NUL) and with a
    // colon after its name (NUL: and NUL:.BBS too); blanks after the name
    // are no part of it.
    std::string stem = host::UpperAscii(name.substr(0, name.find('.')));
    const auto dropBlanks = [&stem] {
        while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    };
    dropBlanks();
    if (!stem.empty() && stem.back() == ':') stem.pop_back();
    dropBlanks();
    if (stem == "NUL" || stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "CLOCK$") return true;
    // COM1 to COM9, LPT1 to LPT9.
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

std::optional<std::string> RefuseBulletinName(const std::string& bulletinName, const std::string& reportName) {
    if (bulletinName.empty()) return "NATLIX.CFG names no bulletin: line 5 holds no file name";
    const std::string setting = "The bulletin name on line 5 of NATLIX.CFG, " + host::Printable(bulletinName) + ", ";
    if (IsDosDevice(host::BaseName(bulletinName))) return setting + "is a DOS device";
    std::vector<std::string> own = OwnFileNames;
    own.push_back(reportName);
    for (const std::string& name : own) {
        if (SameFile(bulletinName, name)) return setting + "is Natalix's own " + name;
    }
    return std::nullopt;
}

void ShowLockWaits(bool sayOnStandardError) {
    SayWaits = sayOnStandardError;
    recfile::WatchLockWaits(Watch);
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
    if (!host::IsRegularFile(resolved.HostPath)) return shown + " is not a file: it is Natalix's own file";
    return std::nullopt;
}

}  // namespace run
