// The setup's steps in the BBS's tree: the main directory, SYSDAT2.DAT's data
// directory, the open phase as the run takes it (bbsdata::OpenBbsIn, once),
// the conference and its message files.
#include "run/Setup.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/MessageFiles.h"
#include "bbsdata/OnlineFiles.h"
#include "bbsdata/SystemFiles.h"
#include "bbsdata/UserFiles.h"
#include "birthday/Greeting.h"
#include "host/DosPath.h"
#include "host/DosText.h"
#include "host/File.h"
#include "host/Ownership.h"
#include "host/Processes.h"
#include "host/SysopText.h"
#include "host/Text.h"
#include "journal/Journal.h"
#include "recfile/SharedIo.h"
#include "run/Configuration.h"
#include "run/Probe.h"
#include "run/RunState.h"
#include "run/Safety.h"
#include "run/Tree.h"

namespace run {

using namespace probe;

// The main directory of line 1 (where the DOS program's drive change and
// "CD" went; the run names its files from it and stays in the start
// directory), TTPROT.EXE in it, and SYSDAT2.DAT's data path, as named from
// the start directory.
bool Setup::MainDirectory(const RunState& state, recfile::Share& share, std::string* dataDirectory) {
    const std::string& main = state.MainDirectory;
    const host::ResolvedPath resolved = host::ResolvePath(main);
    const std::string mainHost = resolved.Ok ? resolved.HostPath : std::string();
    Note("Main directory (line 1): " + ShownSetting(main) + (resolved.Ok ? " = " + resolved.HostPath : std::string()));
    // A value of NATLIX.CFG, shown without its control bytes.
    const std::string shownMain = host::Printable(main);
    const std::string named = "the main directory " + shownMain + " (line 1 of NATLIX.CFG)";
    if (main.empty()) return DeadEnd(Cause::MainDirectory, "no main directory on line 1 of NATLIX.CFG", "NATLIX.CFG");
    if (const std::optional<std::string> unmapped = UnmappedDrive(main, "the main directory"))
        return DeadEnd(Cause::MainDirectory,
                       named + unmapped->substr(std::string("the main directory ").size() + shownMain.size()), main);
    const std::optional<std::string> current = host::DirectoryAsCurrent(main);
    if (!resolved.Ok || !resolved.Exists || !current)
        return DeadEnd(Cause::MainDirectory,
                     "cannot find " + named + (resolved.Ok ? " (" + resolved.HostPath + ")" : std::string()), main,
                     mainHost);
    trees_.push_back(mainHost);
    const bool ttprot = host::FileExistsAt(host::JoinPath(*current, "TTPROT.EXE"));
    Note(FileLabel("TTPROT.EXE") + (ttprot ? "found" : "missing"));
    if (!ttprot)
        return DeadEnd(Cause::MainDirectory, "no TTPROT.EXE in " + named + " (" + mainHost + ")", main, mainHost);
    if (state.MoveFlag) {
        // A bulletin that cannot be moved stops no run, but ends it with 1
        // once everything else is done.
        const host::ResolvedPath display = host::ResolvePath(host::JoinPath(*current, "DISPLAY"));
        Note(FileLabel("DISPLAY") + (display.Ok && display.Exists ? "found" : "missing"));
        if (!display.Ok || !display.Exists) {
            Warn("no DISPLAY directory in " + shownMain +
                     ": the bulletin would stay in the start directory and the run end with 1",
                 "DISPLAY", display.Ok ? display.HostPath : std::string());
        } else if (!host::CanCreateIn(display.HostPath)) {
            Warn("cannot create files in " + display.HostPath +
                     ": the bulletin would stay in the start directory and the run end with 1",
                 "DISPLAY", display.HostPath);
        }
    }

    mainCurrent_ = *current;
    const std::string sysdat2Path = host::UpperAscii(host::JoinPath(*current, bbsdata::Sysdat2Name));
    const Probed sysdat2 = options_.Probe ? ProbeFile(sysdat2Path) : Locate(sysdat2Path);
    if (options_.Probe) Note(Listed(bbsdata::Sysdat2Name, sysdat2));
    if (sysdat2.Found) files_.push_back(sysdat2.HostPath);
    // The open phase's first step, as the run takes it: its words for what
    // it refuses.
    if (const recfile::Status read = bbsdata::ReadDataDirectory(share, *current, dataDirectory); !read.IsOk())
        return DeadEnd(Cause::BbsFile, host::Trimmed(read.Text()), sysdat2.Path, sysdat2.HostPath, read.Text());
    return true;
}

// The data directory's files, listed as they stand, then the open phase as
// the run takes it (the run keeps what it opened), the conference and its
// message files.
bool Setup::BbsFiles(const RunState& state, const std::string& held, bbsdata::Bbs* bbs) {
    // The files are named by the path join, which makes an empty DataPath
    // the root of the current drive: that is where they are looked for. The
    // current directory is the main directory's, which the run never enters.
    const std::string data = DataDirectoryOf(held);
    const host::ResolvedPath resolved = host::ResolvePath(host::JoinedDirectory(data));
    const std::string named = held.empty() ? std::string("an empty DataPath, the root of the current drive")
                                           : host::Printable(held);
    Note("Data directory (SYSDAT2.DAT): " + (held.empty() ? named : ShownSetting(held)) +
         (resolved.Ok ? " = " + resolved.HostPath : std::string()));
    // A data path that reaches no directory: the open phase's own message
    // on standard output, the reason in words on standard error.
    const std::optional<std::string> unmapped = UnmappedDrive(held, "the data directory of SYSDAT2.DAT");
    // The lock probe of the open phase, made once: the locking of every
    // stream opened from here on. A data directory that does not resolve
    // takes no locks, and the open of its first file says why.
    (void)recfile::DetectShare(bbs->Share, data);
    if (unmapped || !resolved.Ok || !resolved.Exists) {
        const recfile::Status opened = bbsdata::OpenBbsIn(mainCurrent_, data, bbs);
        const std::string why = unmapped ? *unmapped
                                         : "cannot find the data directory of SYSDAT2.DAT, " + named +
                                               (resolved.Ok ? " (" + resolved.HostPath + ")" : std::string());
        const std::string text = opened.IsOk()     ? why
                                 : !unmapped        ? host::Trimmed(opened.Text()) + " (" + why + ")"
                                                    : why + " (" + host::Trimmed(opened.Text()) + ")";
        return DeadEnd(Cause::DataDirectory, text, data,
                       resolved.Ok ? resolved.HostPath : std::string(), opened.IsOk() ? std::string() : opened.Text());
    }
    trees_.push_back(resolved.HostPath);
    if (bbs->Share.Locks) {
        Note("  byte-range locks work there");
    } else {
        Warn("byte-range locks do not work in " + resolved.HostPath + ": the run shares the BBS's files without them",
             data, resolved.HostPath);
    }

    const char* const needed[] = {bbsdata::Sysdat1Name,   bbsdata::MconfName,    bbsdata::FareaName,
                                  bbsdata::UsersDatName,  bbsdata::UsersSpmName, bbsdata::UsersSpfName,
                                  bbsdata::UsersIdxName, bbsdata::AliasIdxName};
    for (const char* name : needed) {
        const std::string path = host::UpperAscii(host::JoinPath(data, name));
        const Probed probed = options_.Probe ? ProbeFile(path) : Locate(path);
        if (probed.Found) files_.push_back(probed.HostPath);
        std::string more;
        if (std::strcmp(name, bbsdata::MconfName) == 0 && probed.Readable)
            more = ", " + std::to_string(probed.Size / static_cast<std::int64_t>(sizeof(bbsdata::MCONFDATA))) +
                   " conferences";
        // Nothing reads USERS.SPF: a BBS without one is no wrong data path.
        if (std::strcmp(name, bbsdata::UsersSpfName) == 0 && probed.Resolved && !probed.Found)
            more = " (the run does without it)";
        if (options_.Probe) Note(Listed(name, probed, more));
    }

    // The open phase itself: what it refuses, the run refuses.
    if (recfile::Status opened = bbsdata::OpenBbsIn(mainCurrent_, data, bbs); !opened.IsOk()) {
        const std::string text = host::Trimmed(opened.Text());
        return DeadEnd(Cause::BbsFile, text, std::string(), std::string(), opened.Text());
    }
    const int number = state.ConferenceNumber;
    const int conferences = bbs->ConferenceCount;
    if (conferences == 0) {
        // A file shorter than one record is damaged; NATLIX.CFG's conference
        // number is not to blame.
        const std::string mconf = host::UpperAscii(host::JoinPath(data, bbsdata::MconfName));
        return DeadEnd(Cause::BbsFile, "Possibly Corrupted Data File: " + mconf + " holds no conference record", mconf,
                       HostOf(mconf), "Possibly Corrupted Data File: " + mconf);
    }
    if (number < 1 || number > conferences)
        return DeadEnd(Cause::Conference,
                     "invalid conference number " + std::to_string(number) +
                         " on line 3 of NATLIX.CFG: the BBS has conferences 1 to " + std::to_string(conferences),
                     "NATLIX.CFG", HostOf("NATLIX.CFG"), "Invalid conference number!\n");
    Note("  conference " + std::to_string(number) + " (the BBS has 1 to " + std::to_string(conferences) + ")");
    bool creatable = true;
    for (const char* extension : {"HDR", "TXT"}) {
        const std::string name = bbsdata::MessageFileName(static_cast<std::int16_t>(number), extension);
        const std::string path = host::JoinPath(data, name);
        Probed probed = options_.Probe ? ProbeFile(path) : Locate(path);
        if (probed.Found) files_.push_back(probed.HostPath);
        if (probed.Resolved && !probed.Found) {
            // The first greeting of a conference creates its files.
            const host::ResolvedPath mwork = host::ResolvePath(host::JoinPath(data, "MWORK"));
            const bool can = mwork.Ok && host::CanCreateIn(mwork.HostPath);
            if (options_.Probe) Note(Listed(name, probed, can ? ": the run creates it" : ""));
            if (!can && !Error(Cause::ConferenceFiles, "cannot create " + Where(probed), probed.Path, probed.HostPath))
                return false;
            creatable = creatable && can;
            continue;
        }
        if (options_.Probe) Note(Listed(name, probed));
        const auto record = static_cast<std::int64_t>(sizeof(bbsdata::MHDRDATA));
        const bool headers = std::strcmp(extension, "HDR") == 0;
        // The run looks at the length alone: it opens the file once, below.
        if (headers && !options_.Probe) probed.Size = host::RegularFileSize(path).value_or(-1);
        if (headers && (probed.Readable || !options_.Probe) && probed.Size > 0 && probed.Size % record != 0)
            Warn(Where(probed) + " is " + std::to_string(probed.Size) + " bytes, not a whole number of " +
                     std::to_string(record) + "-byte headers: a node stopped while it wrote one; the run's first "
                     "header goes over the " + std::to_string(probed.Size % record) + " bytes of that torn header, "
                     "as the BBS's next one would",
                 probed.Path, probed.HostPath);
    }
    // The files that are there are checked as the run checks them; missing
    // ones are made once the journal can name them.
    if (recfile::Status checked = birthday::CheckConferenceFiles(*bbs, state.ConferenceNumber, false);
        !checked.IsOk())
        return DeadEnd(Cause::ConferenceFiles, host::Trimmed(checked.Text()), std::string(), std::string(),
                       checked.Text());
    return creatable;
}

}  // namespace run
