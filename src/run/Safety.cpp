#include "run/Safety.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "host/DosPath.h"
#include "host/File.h"
#include "host/Process.h"
#include "host/Text.h"
#include "recfile/SharedIo.h"
#include "run/Screens.h"

namespace run {

const std::vector<std::string> OwnFileNames = {"NATLIX.DAT", "NATLIX.CFG", "NATLIX.TXT",
                                               "NATLIX.REG", "NATLIX.LCK", "NATLIX.JNL"};

RunLock::~RunLock() {
    // Closing the open drops its lock.
    if (handle_ >= 0) host::CloseFile(handle_);
}

RunLock::Result RunLock::Take(std::string* why) {
    const host::ResolvedPath path = host::ResolvePath("NATLIX.LCK");
    if (!path.Ok) {
        *why = "Unable to create NATLIX.LCK: its directory cannot be found";
        return Result::Failed;
    }
    const host::OpenResult opened = host::OpenFile(path.HostPath, host::OpenMode::OpenOrCreate);
    if (opened.Status != host::OpenStatus::Ok) {
        *why = "Unable to create NATLIX.LCK: " + std::string(std::strerror(opened.Error));
        return Result::Failed;
    }
    handle_ = opened.Handle;
    // One byte past the end of the empty file: a lock may lie beyond it.
    switch (host::LockRange(handle_, 0, 1, host::LockType::Write)) {
    case host::LockStatus::Ok:
        return Result::Held;
    case host::LockStatus::Busy:
        return Result::Busy;
    case host::LockStatus::NoLocks:
    case host::LockStatus::Error:
        break;
    }
    *why = "Unable to lock NATLIX.LCK: " + std::string(std::strerror(errno));
    return Result::Failed;
}

namespace {

bool IsDosDevice(const std::string& name) {
    // DOS opens the device whatever the extension: NUL.BBS is NUL.
    const std::string stem = host::UpperAscii(name.substr(0, name.find('.')));
    for (const char* device : {"NUL", "CON", "PRN", "AUX", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"}) {
        if (stem == device) return true;
    }
    return false;
}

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
        if (wait.Attempts == 1 && SayWaits) host::WriteToStandardError("waiting for another program's lock on " + what);
        ShowLockWait("Waiting for the lock on " + what + ": " + std::to_string(wait.Attempts) + " s");
        break;
    case recfile::LockWait::Phase::Got:
        ClearLockWait();
        break;
    case recfile::LockWait::Phase::GivenUp:
        ClearLockWait();
        host::WriteToStandardError("gave up after " + std::to_string(wait.Attempts) +
                                   " s: another program held the lock on " + what);
        break;
    }
}

}  // namespace

std::string RefuseBulletinName(const std::string& bulletinName, const std::string& reportName) {
    const std::string setting = "The bulletin name on line 5 of NATLIX.CFG, " + bulletinName + ", ";
    if (IsDosDevice(host::BaseName(bulletinName))) return setting + "is a DOS device";
    std::vector<std::string> own = OwnFileNames;
    own.push_back(reportName);
    for (const std::string& name : own) {
        if (SameFile(bulletinName, name)) return setting + "is Natalix's own " + name;
    }
    return std::string();
}

void ShowLockWaits(bool sayOnStandardError) {
    SayWaits = sayOnStandardError;
    recfile::WatchLockWaits(Watch);
}

}  // namespace run
