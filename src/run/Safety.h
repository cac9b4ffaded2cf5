// What keeps a run from harming what it works on: one run at a time in a
// directory, a bulletin that can only be a bulletin (no device, none of the
// BBS's files or the program's own, no other file), and
// the sysop told while the run waits for another program's lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/DosPath.h"
#include "recfile/SharedIo.h"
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

// The program's own files in the start directory, besides the month's
// report: what it reads, what it writes and the marker's replacement
// (NATLIX.DAT.new), the preview's reports and the guide.
extern const std::vector<std::string> OwnFileNames;

// A file that no bulletin may be: its directory on the host, its name there
// as the program makes it, and how the program names it. Kept by name, not
// resolved, so that asking about a name that is not there costs nothing.
struct GuardedFile {
    std::string Directory;  // host path
    std::string FileName;   // "USERS.DAT"
    std::string Name;       // "NATLIX.CFG", "C:\TRIBBS\MWORK\USERS.DAT"
    bool Own = false;       // Natalix's own; else the BBS's
    // Directory is the BBS's message directory: every M####.HDR and
    // M####.TXT in it, of a conference there is or is still to be made.
    bool MessageDirectory = false;
};

// The program's own files of a run from the start directory (the current
// directory): OwnFileNames, the month's report reportName, and the journal
// at journalPath when it is given.
std::vector<GuardedFile> OwnFiles(const std::string& reportName, const std::string& journalPath = std::string());

// The BBS's files, from its main directory (as host::DirectoryAsCurrent
// names it) and the data directory of its SYSDAT2.DAT (as named from the
// start directory): the files of the open phase, TTPROT.EXE, the node and
// online files, and the message directory. A file whose directory cannot be
// found is left out.
std::vector<GuardedFile> BbsFilesOf(const std::string& mainDirectory, const std::string& dataDirectory);

// Nullopt when the file at `at` (resolved) may be written as a bulletin or
// replaced by one; otherwise why not, as the rest of a sentence about that
// file: one of the guarded files by name (ignoring case, in the same
// directory however reached) or by device and inode, not a
// regular file, or an existing file that does not begin as a bulletin does
// (reports::IsBulletinStart), or one that cannot be read to tell. A name
// that is not there yet may be written unless it is a guarded one. With
// finishing (a run that finishes a stopped one, whose bulletin this may
// be), a file that begins with NUL bytes is taken for that bulletin too: a
// power cut can keep its rows and lose the header before them.
[[nodiscard]] std::optional<std::string> WhyNoBulletin(const host::ResolvedPath& at,
                                                       const std::vector<GuardedFile>& guarded,
                                                       bool finishing = false);

// Nullopt when bulletinName may be written, as far as the start directory
// (the current directory) tells; otherwise why not, in one sentence that
// names the setting, the name and its host path: there is none, it names a
// DOS device (host::IsDosDevice of its file name), or it is one of
// OwnFiles. The name is shown as host::Printable shows it.
[[nodiscard]] std::optional<std::string> RefuseBulletinName(const std::string& bulletinName,
                                                            const std::string& reportName,
                                                            const std::string& journalPath = std::string());

// Nullopt when WhyNoBulletin accepts the bulletin (from the start
// directory, the current one) beside the BBS's files bbsFiles, and, with
// move, the file its move into DISPLAY would replace (reports::MoveTarget)
// beside bbsFiles and ownFiles (finishing as WhyNoBulletin takes it).
// Otherwise why not, in one sentence as RefuseBulletinName's.
[[nodiscard]] std::optional<std::string> RefuseBulletinPlace(const std::string& bulletinName, bool move,
                                                             const std::string& mainDirectory,
                                                             const std::vector<GuardedFile>& bbsFiles,
                                                             const std::vector<GuardedFile>& ownFiles,
                                                             bool finishing = false);

// From here on lock waits of the file layer are shown on the screen's row 19
// (which file, which record, how long so far) and said once on standard
// error (not with sayOnStandardError false, for --quiet: a wait that ends in
// the lock is no failure; giving up is said all the same).
// The waits are those of share's streams.
void ShowLockWaits(recfile::Share& share, bool sayOnStandardError = true);

// Nullopt when the file name in the start directory (NATLIX.DAT, its
// temporary NATLIX.DAT.new, the journal) is missing or a regular file of its
// own; otherwise why the run may not create, write or remove it there: a
// symbolic link (a link planted there would have the run write or remove
// whatever it points at), with its host path and where it points, or
// something that is not a file. The name is shown as host::Printable shows it.
[[nodiscard]] std::optional<std::string> RefuseOwnFile(const std::string& name);

}  // namespace run
