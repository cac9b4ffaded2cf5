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
// the start directory: looked at as far as each look finds what the next
// needs, then judged by the preflight.
bool Setup::MainDirectory(const RunState& state, std::string* dataDirectory) {
    MainFacts main;
    main.Main = state.MainDirectory;
    const host::ResolvedPath resolved = host::ResolvePath(main.Main);
    main.Resolved = resolved.Ok;
    main.Exists = resolved.Ok && resolved.Exists;
    main.HostPath = resolved.Ok ? resolved.HostPath : std::string();
    if (!main.Main.empty()) main.Unmapped = UnmappedDrive(main.Main, "the main directory");
    if (!main.Main.empty() && !main.Unmapped) main.Current = host::DirectoryAsCurrent(main.Main);
    if (main.Exists && main.Current && !main.Unmapped) {
        trees_.push_back(main.HostPath);
        main.TtprotLooked = true;
        main.Ttprot = host::FileExistsAt(host::JoinPath(*main.Current, "TTPROT.EXE"));
    }
    if (main.Ttprot) {
        const std::string& current = *main.Current;
        if (state.MoveFlag) {
            const host::ResolvedPath display = host::ResolvePath(host::JoinPath(current, "DISPLAY"));
            main.DisplayLooked = true;
            main.DisplayFound = display.Ok && display.Exists;
            main.DisplayHost = display.Ok ? display.HostPath : std::string();
            if (main.DisplayFound) main.DisplayCreatable = host::CanCreateIn(display.HostPath);
        }
        mainCurrent_ = current;
        const std::string sysdat2Path = host::UpperAscii(host::JoinPath(current, bbsdata::Sysdat2Name));
        main.Sysdat2Looked = true;
        main.Sysdat2 = options_.Probe ? ProbeFile(sysdat2Path) : Locate(sysdat2Path);
        if (main.Sysdat2.Found) files_.push_back(main.Sysdat2.HostPath);
        main.DataRead = bbsdata::ReadDataDirectory(current, dataDirectory);
    }
    facts_.Main = main;
    const std::vector<Finding> findings = JudgeMain(options_, main);
    const bool on = Judge(findings) && main.Ttprot && main.DataRead.IsOk();
    if (report_) report_->Main(options_, main, findings);
    return on;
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
    (void)recfile::DetectShare(data);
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
    if (recfile::LocksUsed()) {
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
