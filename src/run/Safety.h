// What keeps a run from harming what it works on: one run at a time in a
// directory, a bulletin name that is none of the program's own files, and
// the sysop told while the run waits for another program's lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recfile/Status.h"

namespace run {

// The run's hold on NATLIX.LCK in the start directory: an exclusive lock of
// its own open of the file, from before the month marker is read to the end
// of the run. The file is created empty when missing and never replaced or
// removed, so the marker's replacement cannot drop the lock.
class RunLock {
public:
    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock at once or not at all. Ok: held until the RunLock goes;
    // Busy ("Another Natalix run is working in this directory"): another run
    // holds it; Failed: NATLIX.LCK cannot be made or locked, and Text() says
    // why ("Unable to create NATLIX.LCK: Permission denied").
    recfile::Status Take();

private:
    int handle_ = -1;
};

// The program's own files in the start directory, besides the month's report.
extern const std::vector<std::string> OwnFileNames;

// True when DOS would open a device for the file name (no directory): NUL,
// CON, PRN, AUX, CLOCK$, COM1 to COM9 and LPT1 to LPT9, in any case, with or
// without a colon after it and with or without an extension (NUL:, nul.txt,
// LPT1.BBS, COM1:).
bool IsDosDevice(const std::string& name);

// Nullopt when bulletinName may be written; otherwise why not: there is
// none, it names a DOS device (IsDosDevice of its file name), or the same
// file as one of the program's own files or the month's report (ignoring
// case, or by device and inode). The name is shown as host::Printable shows
// it.
[[nodiscard]] std::optional<std::string> RefuseBulletinName(const std::string& bulletinName,
                                                            const std::string& reportName);

// From here on lock waits of the file layer are shown on the screen's row 19
// (which file, which record, how long so far) and said once on standard
// error (not with sayOnStandardError false, for --quiet: a wait that ends in
// the lock is no failure; giving up is said all the same).
void ShowLockWaits(bool sayOnStandardError = true);

// Nullopt when the file name in the start directory (NATLIX.DAT, its
// temporary NATLIX.DAT.new, the journal) is missing or a regular file of its
// own; otherwise why the run may not create, write or remove it there: a
// symbolic link (a link planted there would have the run write or remove
// whatever it points at), with its host path and where it points, or
// something that is not a file. The name is shown as host::Printable shows it.
[[nodiscard]] std::optional<std::string> RefuseOwnFile(const std::string& name);

}  // namespace run
