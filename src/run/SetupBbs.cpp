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
bool Setup::MainDirectory(const RunState& state, recfile::Share& share, std::string* dataDirectory) {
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
        main.DataRead = bbsdata::ReadDataDirectory(share, current, dataDirectory);
    }
    facts_.Main = main;
    const std::vector<Finding> findings = JudgeMain(options_, main);
    const bool on = Judge(findings) && main.Ttprot && main.DataRead.IsOk();
    if (report_) report_->Main(options_, main, findings);
    return on;
}

// The data directory's files, looked at as they stand, then the open phase
// as the run takes it (the run keeps what it opened), the conference and
// its message files; judged by the preflight.
bool Setup::BbsFiles(const RunState& state, const std::string& held, bbsdata::Bbs* bbs) {
    DataFacts data;
    data.Held = held;
    // The files are named by the path join, which makes an empty DataPath
    // the root of the current drive: that is where they are looked for. The
    // current directory is the main directory's, which the run never enters.
    data.Data = DataDirectoryOf(held);
    const host::ResolvedPath resolved = host::ResolvePath(host::JoinedDirectory(data.Data));
    data.Resolved = resolved.Ok;
    data.Exists = resolved.Ok && resolved.Exists;
    data.HostPath = resolved.Ok ? resolved.HostPath : std::string();
    data.Unmapped = UnmappedDrive(held, "the data directory of SYSDAT2.DAT");
    data.Conference = state.ConferenceNumber;
    // The lock probe of the open phase, made once: the locking of every
    // stream opened from here on. A data directory that does not resolve
    // takes no locks, and the open of its first file says why.
    (void)recfile::DetectShare(bbs->Share, data.Data);
    const bool reached = !data.Unmapped && data.Exists;
    if (reached) {
        trees_.push_back(data.HostPath);
        data.LocksUsed = bbs->Share.Locks;
        const char* const needed[] = {bbsdata::Sysdat1Name,   bbsdata::MconfName,    bbsdata::FareaName,
                                      bbsdata::UsersDatName,  bbsdata::UsersSpmName, bbsdata::UsersSpfName,
                                      bbsdata::UsersIdxName, bbsdata::AliasIdxName};
        for (const char* name : needed) {
            const std::string path = host::UpperAscii(host::JoinPath(data.Data, name));
            const Probed probed = options_.Probe ? ProbeFile(path) : Locate(path);
            if (probed.Found) files_.push_back(probed.HostPath);
            data.Files.emplace_back(name, probed);
        }
    }
    // The open phase itself, where the directory is not reached too: its
    // words for what it refuses.
    data.Opened = bbsdata::OpenBbsIn(mainCurrent_, data.Data, bbs);
    if (reached && data.Opened.IsOk()) {
        data.Conferences = bbs->ConferenceCount;
        data.MconfPath = host::UpperAscii(host::JoinPath(data.Data, bbsdata::MconfName));
        if (data.Conferences == 0) data.MconfHost = HostOf(data.MconfPath);
    }
    const bool conference = data.Conferences > 0 && data.Conference >= 1 && data.Conference <= data.Conferences;
    if (data.Conferences > 0 && !conference) data.CfgHost = HostOf("NATLIX.CFG");
    bool refused = false;
    for (const char* extension : {"HDR", "TXT"}) {
        if (!conference || refused) break;
        DataFacts::MessageFile file;
        file.Name = bbsdata::MessageFileName(static_cast<std::int16_t>(data.Conference), extension);
        file.Headers = std::strcmp(extension, "HDR") == 0;
        const std::string path = host::JoinPath(data.Data, file.Name);
        file.File = options_.Probe ? ProbeFile(path) : Locate(path);
        if (file.File.Found) files_.push_back(file.File.HostPath);
        if (file.File.Resolved && !file.File.Found) {
            const host::ResolvedPath mwork = host::ResolvePath(host::JoinPath(data.Data, "MWORK"));
            file.Creatable = mwork.Ok && host::CanCreateIn(mwork.HostPath);
            // A run stops at the first it cannot make.
            refused = !file.Creatable && !options_.Probe;
        } else if (file.Headers && !options_.Probe) {
            // The run looks at the length alone: it opens the file once, below.
            file.File.Size = host::RegularFileSize(path).value_or(-1);
        }
        data.MessageFiles.push_back(std::move(file));
    }
    // The files that are there are checked as the run checks them; missing
    // ones are made once the journal can name them.
    if (conference && !refused) {
        data.Checked = true;
        data.CheckedAs = birthday::CheckConferenceFiles(*bbs, state.ConferenceNumber, false);
    }
    facts_.Data = data;
    const std::vector<Finding> findings = JudgeData(options_, *facts_.Data);
    const bool on = Judge(findings);
    if (report_) report_->Data(options_, *facts_.Data, findings);
    return on;
}

}  // namespace run
