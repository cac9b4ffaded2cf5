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
#include "run/RunState.h"
#include "run/Safety.h"
#include "run/Tree.h"

namespace run {
namespace {

// The white space of ParseConfiguration's reading: the C library's isspace
// in the "C" locale.
bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The text without the white space at either end.
std::string Trimmed(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsWhiteSpace(text[first])) ++first;
    while (last > first && IsWhiteSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Bytes of a setting as the check prints them: printable ASCII as it
// stands, every other byte as \xNN.
std::string Shown(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            shown += host::Format("\\x%02X", byte);
        }
    }
    return shown;
}

std::string Quoted(const std::string& text) { return "\"" + Shown(text) + "\""; }

// The host path of a path of the program, "" where it does not resolve.
// A finding's text in one line and without control bytes, whatever a host
// path or a damaged file's value holds: a line feed becomes a blank, other
// control bytes \xNN. Bytes from 0x80 stay, so host paths in UTF-8 read as
// they are.
std::string OneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            line += ' ';
        } else if (byte < 0x20 || byte == 0x7F) {
            line += host::Format("\\x%02X", byte);
        } else {
            line += c;
        }
    }
    return line;
}

std::string HostOf(const std::string& path) {
    const host::ResolvedPath resolved = host::ResolvePath(path);
    return resolved.Ok ? resolved.HostPath : std::string();
}

// " (host path)" where a path of the program resolves to another text.
std::string HostNote(const std::string& path) {
    const host::ResolvedPath resolved = host::ResolvePath(path);
    return resolved.Ok && resolved.HostPath != path ? " (" + resolved.HostPath + ")" : std::string();
}

// A BBS file as it stands, found out by opens that are closed at once: one
// read-only, one read-write (which changes no byte); nothing is created.
struct Probed {
    std::string Path;      // as the run names it
    std::string HostPath;  // where it resolved
    bool Resolved = false;
    bool Found = false;
    bool Regular = false;
    bool Readable = false;
    bool Writable = false;
    int ReadError = 0;
    int WriteError = 0;
    std::int64_t Size = -1;
};

Probed ProbeFile(const std::string& path) {
    Probed probed;
    probed.Path = path;
    const host::ResolvedPath resolved = host::ResolvePath(path);
    probed.Resolved = resolved.Ok;
    probed.HostPath = resolved.HostPath;
    probed.Found = resolved.Ok && resolved.Exists;
    // Only a regular file is opened: an open of a pipe could wait for ever.
    probed.Regular = probed.Found && host::FileExistsAt(path);
    if (!probed.Regular) return probed;
    const host::ResultOf<int> reading = host::OpenFile(probed.HostPath, host::OpenMode::Read);
    probed.Readable = reading.IsOk();
    probed.ReadError = reading.Error();
    if (probed.Readable) {
        probed.Size = host::FileSize(reading.Value()).ValueOr(-1);
        (void)host::CloseFile(reading.Value());  // opened read-only to be asked about: nothing to lose
    }
    const host::ResultOf<int> writing = host::OpenFile(probed.HostPath, host::OpenMode::ReadWrite);
    probed.Writable = writing.IsOk();
    probed.WriteError = writing.Error();
    if (probed.Writable) (void)host::CloseFile(writing.Value());  // nothing was written through it
    return probed;
}

std::string Described(const Probed& probed) {
    if (!probed.Resolved) return "its directory cannot be found";
    if (!probed.Found) return "missing";
    if (!probed.Regular) return "not a file";
    std::string text = "found, ";
    text += probed.Readable ? "readable" : "not readable (" + std::string(std::strerror(probed.ReadError)) + ")";
    text += probed.Writable ? ", writable" : ", not writable (" + std::string(std::strerror(probed.WriteError)) + ")";
    return text;
}

std::string Where(const Probed& probed) {
    return probed.Path + (probed.HostPath.empty() || probed.HostPath == probed.Path ? std::string()
                                                                                    : " (" + probed.HostPath + ")");
}

// The problem of a file the run opens for reading and writing, nullopt when
// there is none.
std::optional<std::string> FileProblem(const Probed& probed) {
    if (!probed.Resolved) return "cannot find the directory of " + probed.Path;
    if (!probed.Found) return "cannot find " + Where(probed);
    if (!probed.Regular) return Where(probed) + " is not a file";
    if (!probed.Readable) return "cannot read " + Where(probed) + ": " + std::strerror(probed.ReadError);
    if (!probed.Writable) return "cannot write " + Where(probed) + ": " + std::strerror(probed.WriteError);
    return std::nullopt;
}

// One file's line under its directory: the name, then how it stands.
std::string FileLabel(const std::string& name) {
    std::string label = "  " + name;
    if (label.size() < 20) label.resize(20, ' ');
    return label + " ";
}

std::string Listed(const std::string& name, const Probed& probed, const std::string& more = std::string()) {
    return FileLabel(name) + Described(probed) + more;
}

// Why a directory on a drive cannot be reached (the drive has no mapping,
// or its mapping names no directory), nullopt when it can (or it names no
// drive).
std::optional<std::string> UnmappedDrive(const std::string& path, const std::string& what) {
    const bool onDrive = path.size() >= 2 && path[1] == ':';
    if (!onDrive) return std::nullopt;
    const std::string drive = host::Printable(path.substr(0, 2));
    if (!host::DriveIsMapped(path[0]))
        return what + " " + host::Printable(path) + " is on drive " + drive + ", which has no mapping: set " +
               host::DriveVariable(path[0]) + " to the host directory that is drive " + drive;
    // A mapping to nowhere: the drive itself is missing, not the directory on it.
    const host::ResolvedPath root = host::ResolvePath(std::string{path[0], ':', '\\'});
    if (root.Ok && root.Exists) return std::nullopt;
    return what + " " + host::Printable(path) + " is on drive " + drive + ", whose directory " +
           host::DriveVariable(path[0]) + "=" + host::Printable(host::DriveValue(path[0]).value_or(""), 200) +
           " is missing (no such directory)";
}


}  // namespace

const char* SettingName(int k) {
    static const char* const Names[SettingCount] = {
        "main directory", "header flag", "conference",       "upgrade level",
        "bulletin",       "move flag",   "colour of odd rows", "colour of even rows",
    };
    return k >= 1 && k <= SettingCount ? Names[k - 1] : "setting";
}

std::array<SettingSource, SettingCount> LocateSettings(const std::string& text) {
    // The run's own reading: there is no second scanner to disagree with it.
    RunState scratch;
    std::array<SettingSource, SettingCount> sources;
    ParseConfiguration(text, scratch, &sources);
    return sources;
}

bool SettingInPlace(const std::array<SettingSource, SettingCount>& sources, int k) {
    const SettingSource& source = sources[k - 1];
    return source.Line == k && source.StartsLine;
}

std::optional<std::string> SettingShift(const std::array<SettingSource, SettingCount>& sources) {
    for (int k = 1; k <= SettingCount; ++k) {
        if (SettingInPlace(sources, k)) continue;
        const SettingSource& source = sources[k - 1];
        const std::string after =
            k < SettingCount ? ", so the settings after it are not read from their own lines" : std::string();
        const std::string line = "line " + std::to_string(k);
        if (k > 1 && !sources[k - 2].Rest.empty())
            return "line " + std::to_string(k - 1) + " holds more than the " + SettingName(k - 1) + " (" +
                   Quoted(sources[k - 2].Rest) + ")" + after;
        if (source.Line == 0 && source.Ahead.empty())
            return "NATLIX.CFG ends before " + line + " (the " + SettingName(k) + "): the settings from " + line +
                   " on keep their defaults";
        if (source.Line == 0 && source.AheadLine == k)
            return line + " (the " + SettingName(k) + "), " + Quoted(source.Ahead) + ", is not a number" + after;
        if (source.Line > k || (source.Line == 0 && source.AheadLine > k))
            return line + " (the " + SettingName(k) + ") is empty" + after;
        return "the " + std::string(SettingName(k)) + " is read from line " + std::to_string(source.Line) +
               ", not from " + line + after;
    }
    return std::nullopt;
}

std::optional<std::string> ShiftingNumber(const std::array<SettingSource, SettingCount>& sources) {
    // Lines 3 and 4 are read as numbers; where no number begins, the reading
    // stays put and the next setting is taken from the text the number should
    // have been. At the end of the file nothing is read from a wrong line.
    for (const int k : {3, 4}) {
        const SettingSource& source = sources[k - 1];
        if (source.Line != 0 || source.Ahead.empty()) continue;
        const std::string name = SettingName(k);
        const std::string wrongLines = "so the settings after it would be read from the wrong lines";
        if (source.AheadLine == k)
            return "line " + std::to_string(k) + " of NATLIX.CFG (the " + name + ") holds " + Quoted(source.Ahead) +
                   " where a number is expected, " + wrongLines;
        // The reading came to the number off its line: the first setting out
        // of place says why.
        const std::string cause = SettingShift(sources).value_or("line " + std::to_string(k) + " is out of place");
        return "NATLIX.CFG: " + cause + "; the " + name + " (line " + std::to_string(k) + ") would be read from " +
               Quoted(source.Ahead) + " on line " + std::to_string(source.AheadLine) + ", where a number is expected";
    }
    // A number on its own line with more after it (5O, 50abc, 1 2): the
    // reading takes the number and the next setting from that rest, so the
    // settings after it come from the wrong lines just as for abc.
    for (const int k : {3, 4}) {
        const SettingSource& source = sources[k - 1];
        if (!SettingInPlace(sources, k) || source.Rest.empty()) continue;
        return "line " + std::to_string(k) + " of NATLIX.CFG (the " + SettingName(k) + ") holds " +
               Quoted(source.Taken) + " and then " + Quoted(source.Rest) +
               " where only a number is expected, so the settings after it would be read from the wrong lines";
    }
    return std::nullopt;
}

std::optional<std::string> UnreadText(const std::string& text,
                                      const std::array<SettingSource, SettingCount>& sources) {
    const SettingSource& last = sources[SettingCount - 1];
    if (last.Line == 0) return std::nullopt;
    if (!last.Rest.empty())
        return "line " + std::to_string(last.Line) + " holds more than the " + SettingName(SettingCount) + ": " +
               Quoted(last.Rest) + " is not read";
    int line = 1;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string content = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line > last.Line && !Trimmed(content).empty())
            return "the run reads nothing from line " + std::to_string(line) + " on (" + Quoted(Trimmed(content)) +
                   ")";
        if (end == std::string::npos) break;
        start = end + 1;
        ++line;
    }
    return std::nullopt;
}

bool IsColourCode(const std::string& text) {
    return text.size() == 4 && text[0] == '@' && text[1] == 'X' && IsHexDigit(text[2]) && IsHexDigit(text[3]);
}


Setup::Setup(const SetupOptions& options, Listener listener) : options_(options), listener_(std::move(listener)) {}

void Setup::Note(const std::string& text) {
    Finding finding;
    finding.Text = text;
    if (listener_) listener_(finding);
}

void Setup::Warn(const std::string& text, const std::string& file, const std::string& hostPath) {
    Finding finding;
    finding.Kind = Severity::Warning;
    finding.File = file;
    finding.HostPath = hostPath;
    finding.Text = OneLine(text);
    if (listener_) listener_(finding);
}

bool Setup::DeadEnd(Cause why, const std::string& text, const std::string& file, const std::string& hostPath,
                    const std::string& dosMessage) {
    Error(why, text, file, hostPath, dosMessage);
    return false;
}

bool Setup::Error(Cause why, const std::string& text, const std::string& file, const std::string& hostPath,
                  const std::string& dosMessage) {
    Finding finding;
    finding.Kind = Severity::Error;
    finding.Why = why;
    finding.File = file;
    finding.HostPath = hostPath;
    finding.Text = OneLine(text);
    finding.DosMessage = dosMessage;
    if (errors_++ == 0) first_ = finding;
    if (listener_) listener_(finding);
    return options_.Probe;
}

// sudo starts the command with a clean environment: without these the BBS's
// drives would have no mapping.
std::string DrivesKept() {
    std::string kept;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::optional<std::string> value = host::DriveValue(letter);
        if (!value) continue;
        std::string quoted = "'";
        for (const char c : host::Printable(*value, 200)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        kept += " " + host::DriveVariable(letter) + "=" + quoted + "'";
    }
    return kept.empty() ? kept : " env" + kept;
}

// Root in a tree that belongs to the BBS's user leaves files the BBS cannot
// write: refused unless the sysop says so, and then every file the run
// creates is given to the owner of its directory.
bool Setup::Ownership(RunState& state) {
    const std::string owner =
        startHost_.empty() ? std::string() : host::ForeignOwner(startHost_).value_or(std::string());
    if (owner.empty()) return true;
    if (options_.AllowRoot) {
        Warn("running as root in a tree owned by " + owner + " (--allow-root): every file the run creates is given "
             "to the owner and group of its directory", ".", startHost_);
        if (!options_.Probe) host::GiveCreatedFilesToDirectoryOwner(true);
        return true;
    }
    return Error(Cause::Root,
                 "running as root in " + StartShown(state) + ", which belongs to " + owner +
                     ": the files the run creates would belong to root and the BBS could not write them; "
                     "run it as the BBS's user: sudo -u " + host::OwnerLogin(startHost_) + DrivesKept() +
                     " natalix (or give --allow-root)",
                 ".", startHost_);
}

// NATLIX.CFG's text, before anything is made: a directory without it is no
// directory of the program, and gets no NATLIX.LCK.
bool Setup::ReadSettingsText(RunState& state, std::string* text) {
    std::int64_t size = -1;
    // No more than the bound is read: a longer file is refused unread.
    const host::Result read =
        host::ReadDosTextFile("NATLIX.CFG", text, static_cast<std::size_t>(ConfigurationLimit) + 1, &size);
    if (read.IsOk()) {
        if (size > ConfigurationLimit) {
            text->clear();
            Note("Settings: NATLIX.CFG is too long to be read");
            Error(Cause::ConfigurationUnreadable, ConfigurationTooLarge(size), "NATLIX.CFG", HostOf("NATLIX.CFG"));
            return false;
        }
        return true;
    }
    if (read.Is(host::Result::Kind::NotFound)) {
        Note("Settings: no NATLIX.CFG");
        Error(Cause::Configuration, "cannot find NATLIX.CFG in " + StartShown(state),
              "NATLIX.CFG", HostOf("NATLIX.CFG"));
        return false;
    }
    Note("Settings: NATLIX.CFG cannot be read");
    Error(Cause::ConfigurationUnreadable, "cannot read NATLIX.CFG" + HostNote("NATLIX.CFG"), "NATLIX.CFG",
          HostOf("NATLIX.CFG"));
    return false;
}

namespace {

// The last run of the journal in the start directory, when it did not
// finish: neither ended nor taken back.
struct UnfinishedRun {
    int Month = 0;
    int Year = 0;
    std::int32_t LastRecord = 0;
    std::string HostPath;
};
// A damaged journal has no run to go on with: *damage says why, where asked.
std::optional<UnfinishedRun> FindUnfinishedRun(const std::string& journalPath,
                                               std::optional<Finding>* damage = nullptr) {
    const std::string named = journalPath.empty() ? std::string(journal::JournalName) : journalPath;
    const host::ResolvedPath resolved = host::ResolvePath(named);
    if (!resolved.Ok || !resolved.Exists) return std::nullopt;
    journal::Contents contents;
    if (!journal::ReadJournal(resolved.HostPath, &contents).IsOk()) return std::nullopt;
    if (contents.Damaged) {
        if (damage != nullptr) {
            Finding found;
            found.Kind = Severity::Error;
            found.Why = Cause::JournalDamaged;
            found.File = named;
            found.HostPath = resolved.HostPath;
            found.Text = DamagedJournalText(named, contents);
            *damage = found;
        }
        return std::nullopt;
    }
    const journal::LastRun last = journal::ViewLastRun(contents.Entries);
    if (!last.Found || last.Ended || last.UndoStarted) return std::nullopt;
    UnfinishedRun run{last.Month, last.Year, 0, resolved.HostPath};
    for (const journal::BatchRecord& batch : last.Batches) run.LastRecord = std::max(run.LastRecord, batch.Last);
    return run;
}

}  // namespace

// The run's lock and the month marker, in the start directory. The lock is
// only asked about here (nothing is made): a run takes it at the end of its
// setup, so a run that does not start leaves no NATLIX.LCK behind. Asked
// before the marker, so a run beside a working one says so and not that the
// month is processed.
bool Setup::LockAndMonth(RunState& state) {
    const host::ResolvedPath lockPath = host::ResolvePath("NATLIX.LCK");
    // A preview writes nothing, so it takes no part in the one-run rule.
    const bool locking = !options_.Preview;
    if (locking && lockPath.Ok && host::IsSymbolicLink(lockPath.HostPath)) {
        // The run's lock refuses a link there (run/Safety.h), and no lock of
        // another run is asked of whatever it points at.
        refused_.push_back(lockPath.HostPath);
        Note("Run lock: NATLIX.LCK is a symbolic link");
        if (!Error(Cause::Lock,
                   "Unable to create NATLIX.LCK: it is a symbolic link (" + lockPath.HostPath +
                       "), not a file of its own",
                   "NATLIX.LCK", lockPath.HostPath))
            return false;
    } else if (!lockPath.Ok || !lockPath.Exists) {
        Note("Run lock: no NATLIX.LCK yet, so no run is working");
        // The run makes it and locks it: asked of a file beside it instead.
        if (locking && options_.Probe && !startHost_.empty() && !host::LocksWork(startHost_))
            Warn("byte-range locks may not work in " + startHost_ + ", where the run locks NATLIX.LCK");
    } else {
        const host::ResultOf<bool> held = host::ProbeLock(lockPath.HostPath, 0, 1);
        if (held.IsOk() && !held.Value()) {
            Note("Run lock: NATLIX.LCK is free, no run is working");
        } else if (held.IsOk()) {
            Note("Run lock: NATLIX.LCK is held");
            if (locking && !Error(Cause::RunBusy,
                                  "another Natalix run is working in this directory (it holds NATLIX.LCK " +
                                      lockPath.HostPath + ")",
                                  "NATLIX.LCK", lockPath.HostPath))
                return false;
        } else if (held.Is(host::Result::Kind::NoLocks)) {
            Note("Run lock: NATLIX.LCK is there");
            if (locking && !Error(Cause::Lock,
                                  "cannot lock NATLIX.LCK: the file system of " + state.StartDirectory +
                                      " has no byte-range locks",
                                  "NATLIX.LCK", lockPath.HostPath))
                return false;
        } else {
            Note("Run lock: NATLIX.LCK is there");
            Warn("cannot tell whether another run holds NATLIX.LCK (" + lockPath.HostPath + ")", "NATLIX.LCK",
                 lockPath.HostPath);
        }
    }
    return Month(state);
}

// The month marker's verdict; false when the month may not run.
bool Setup::Month(RunState& state) {
    // The marker is the run's own file: a link there is read, written and
    // taken back by nobody, and what is no file is not even opened (a FIFO
    // would hold the run for ever).
    if (const std::optional<std::string> refused = RefuseOwnFile("NATLIX.DAT")) {
        const std::string markerHost = HostOf("NATLIX.DAT");
        refused_.push_back(markerHost);
        ReadToday(state);
        Note("Month: " + std::to_string(state.CurrentMonth) + "/" + std::to_string(state.CurrentYear) +
             "; NATLIX.DAT is not read");
        if (host::IsSymbolicLink(markerHost))
            return Error(Cause::OwnFile, *refused, "NATLIX.DAT", markerHost);
        return Error(Cause::MarkerUnreadable, "cannot read NATLIX.DAT, the month marker: " + *refused, "NATLIX.DAT",
                     markerHost);
    }
    MarkerCheck verdict = MarkerCheck::Process;
    const recfile::Status checked = CheckMonthMarker(state, &verdict);
    std::string text;
    const recfile::Status read = ReadMarkerFile(&text);
    const StoredMarker stored = ReadMarker(!read.IsAbsent(), text, state.CurrentMonth);
    const std::string month = std::to_string(state.CurrentMonth) + "/" + std::to_string(state.CurrentYear);
    Note("Month: " + month + " (today " + state.TodayText + ")");
    std::string holds;
    if (read.IsAbsent()) {
        holds = "none yet";
    } else if (!read.IsOk()) {
        holds = read.Error() == EFBIG ? "damaged" : "cannot be read";
    } else {
        holds = "holds " + Quoted(text) + ": " +
                (stored.Month == 0 ? std::string("no month")
                 : stored.Year == 0
                     ? "month " + std::to_string(stored.Month) + " of every year (a marker of the DOS program)"
                     : "month " + std::to_string(stored.Month) + "/" + std::to_string(stored.Year));
    }
    Note("  NATLIX.DAT" + HostNote("NATLIX.DAT") + ": " + holds);
    std::optional<Finding> damage;
    const std::optional<UnfinishedRun> unfinished =
        options_.Preview ? std::nullopt : FindUnfinishedRun(options_.JournalPath, &damage);
    // Where this month may have run (or the marker cannot say), the journal
    // is what a run would go on with: it cannot, nor can anything else. A new
    // month's run keeps it as NATLIX.JNL.1, unread, for the sysop.
    if (damage) {
        const bool thisMonthRan =
            options_.Resume || !checked.IsOk() || verdict == MarkerCheck::AlreadyProcessed;
        if (!thisMonthRan) {
            Warn(damage->Text + " (a new run keeps it as NATLIX.JNL.1)", damage->File, damage->HostPath);
        } else if (!Error(damage->Why, damage->Text, damage->File, damage->HostPath)) {
            return false;
        }
    }
    const bool thisMonth =
        unfinished && unfinished->Month == state.CurrentMonth && unfinished->Year == state.CurrentYear;
    if (unfinished && !thisMonth) {
        Warn("the journal (" + unfinished->HostPath + ") holds a run of " + std::to_string(unfinished->Month) + "/" +
                 std::to_string(unfinished->Year) +
                 " that never finished; it can only be taken back now: natalix --undo (a new run keeps it as "
                 "NATLIX.JNL.1: natalix --undo --journal NATLIX.JNL.1)",
             "NATLIX.JNL", unfinished->HostPath);
    }
    // A marker that cannot be read gives no verdict: the month may have run.
    if (!checked.IsOk()) return MarkerUnreadable(checked, false);
    switch (verdict) {
    case MarkerCheck::Process:
        Note("  this month would run");
        return true;
    case MarkerCheck::AlreadyProcessed:
        // The stopped run marked the month; its resume finishes it.
        if (options_.Resume) return true;
        if (thisMonth) {
            // A plain run goes on with it, as --resume does.
            stoppedAfter_ = unfinished->LastRecord;
            const std::string text = "the run of " + month + " stopped after user record " +
                                     std::to_string(unfinished->LastRecord) +
                                     " and did not finish: a run finishes it (natalix --undo takes it back)";
            if (options_.Probe) {
                Warn(text, "NATLIX.JNL", unfinished->HostPath);
            } else {
                Note("  " + text);
            }
            return true;
        }
        return Error(Cause::Marker,
                     "the month " + month + " is processed already: NATLIX.DAT" + HostNote("NATLIX.DAT") +
                         " holds it, so a run would do nothing (natalix --undo takes the month's run back)",
                     "NATLIX.DAT", HostOf("NATLIX.DAT"));
    }
    return true;
}

// The error of a month marker that cannot be read (Failed with EFBIG: one
// past a marker's length, damaged); in a probe, and not deadEnd, the setup
// goes on.
bool Setup::MarkerUnreadable(const recfile::Status& read, bool deadEnd) {
    const bool damaged = read.Error() == EFBIG;
    const std::string text =
        damaged ? read.Message() : "cannot read NATLIX.DAT, the month marker" + HostNote("NATLIX.DAT");
    Error(damaged ? Cause::MarkerDamaged : Cause::MarkerUnreadable, text, "NATLIX.DAT", HostOf("NATLIX.DAT"));
    return options_.Probe && !deadEnd;
}

// The run's lock taken, once every check has passed: from here to its end
// the run is the one run of this directory. The marker is read again under
// the lock: a run that ended meanwhile may have processed the month.
bool Setup::TakeTheLock(RunState& state, RunLock& lock) {
    const std::string lockHost = HostOf("NATLIX.LCK");
    const recfile::Status taken = lock.Take();
    if (taken.IsBusy())
        return DeadEnd(Cause::RunBusy,
                       "another Natalix run is working in this directory (it holds NATLIX.LCK " + lockHost + ")",
                       "NATLIX.LCK", lockHost);
    if (!taken.IsOk()) return DeadEnd(Cause::Lock, taken.Text(), "NATLIX.LCK", lockHost);
    MarkerCheck verdict = MarkerCheck::Process;
    if (const recfile::Status checked = CheckMonthMarker(state, &verdict); !checked.IsOk())
        return MarkerUnreadable(checked, true);
    switch (verdict) {
    case MarkerCheck::Process:
        return true;
    case MarkerCheck::AlreadyProcessed: {
        if (options_.Resume) return true;
        // Asked again under the lock: a run that ended meanwhile may have
        // finished the stopped one.
        const std::optional<UnfinishedRun> unfinished = FindUnfinishedRun(options_.JournalPath);
        if (unfinished && unfinished->Month == state.CurrentMonth && unfinished->Year == state.CurrentYear) {
            stoppedAfter_ = unfinished->LastRecord;
            return true;
        }
        stoppedAfter_ = -1;
        return DeadEnd(Cause::Marker,
                       "the month " + std::to_string(state.CurrentMonth) + "/" + std::to_string(state.CurrentYear) +
                           " is processed already: NATLIX.DAT" + HostNote("NATLIX.DAT") +
                           " holds it, so a run would do nothing (natalix --undo takes the month's run back)",
                       "NATLIX.DAT", HostOf("NATLIX.DAT"));
    }
    }
    return true;
}

// The settings of NATLIX.CFG as the run reads them, by line, and the
// reports' names. Where the BBS's reading accepts a line that is not the
// setting it should hold, the run keeps that reading and the sysop is
// warned with it.
bool Setup::Settings(RunState& state, const std::string& text) {
    std::array<SettingSource, SettingCount> sources;
    ParseConfiguration(text, state, &sources);

    const bool headerFlag = state.HeaderFlagChar == 'Y' || state.HeaderFlagChar == 'y';
    const std::string values[SettingCount] = {
        Shown(state.MainDirectory),
        (sources[1].Line == 0 ? std::string("none") : Shown(sources[1].Taken)) +
            (headerFlag ? ": header flag bit 2 set on every greeting" : ": no header flag"),
        std::to_string(state.ConferenceNumber),
        std::to_string(state.UpgradeLevel) + ": users below it are chosen",
        Shown(state.BulletinName),
        (sources[5].Line == 0 ? std::string("none") : Shown(sources[5].Taken)) +
            (state.MoveFlag ? ": the bulletin is moved into DISPLAY" : ": the bulletin stays here"),
        Shown(state.RowColourA),
        Shown(state.RowColourB),
    };
    Note("Settings of NATLIX.CFG" + HostNote("NATLIX.CFG") + ", as the run reads them:");
    for (int k = 1; k <= SettingCount; ++k) {
        const SettingSource& source = sources[k - 1];
        std::string label = "  line " + std::to_string(k) + "  " + SettingName(k);
        if (label.size() < 32) label.resize(32, ' ');
        std::string from;
        if (source.Line == 0) {
            from = " (not read: it keeps its default)";
        } else if (!SettingInPlace(sources, k)) {
            from = " (read from line " + std::to_string(source.Line) + ")";
        }
        Note(label + values[k - 1] + from);
    }
    const std::string cfgHost = HostOf("NATLIX.CFG");
    // A number that does not read moves every setting after it: the run
    // would upgrade to a wrong level under a wrong bulletin name, so it stops.
    if (const std::optional<std::string> shifting = ShiftingNumber(sources)) {
        if (!Error(Cause::Setting, *shifting, "NATLIX.CFG", cfgHost)) return false;
    } else if (const std::optional<std::string> shift = SettingShift(sources)) {
        Warn("NATLIX.CFG: " + *shift + "; the run reads main directory " + Quoted(state.MainDirectory) +
                 ", conference " + std::to_string(state.ConferenceNumber) + ", upgrade level " +
                 std::to_string(state.UpgradeLevel) + ", bulletin " + Quoted(state.BulletinName),
             "NATLIX.CFG", cfgHost);
    }
    if (const std::optional<std::string> unread = UnreadText(text, sources))
        Warn("NATLIX.CFG: " + *unread, "NATLIX.CFG", cfgHost);
    const std::string* colours[2] = {&state.RowColourA, &state.RowColourB};
    for (int i = 0; i < 2; ++i) {
        if (!IsColourCode(*colours[i]))
            Warn("line " + std::to_string(7 + i) + " (the " + SettingName(7 + i) + "), " + Quoted(*colours[i]) +
                     ", is no colour code (@X and two hexadecimal digits): the bulletin shows it as text",
                 "NATLIX.CFG", cfgHost);
    }
    state.HeaderFlagBit2 = headerFlag;

    BuildCalendarStrings(state);
    const std::string reportName = TextReportName(state);
    Note("Reports: the bulletin " + Shown(state.BulletinName) + ", the report " + reportName +
         (state.MoveFlag ? ", the bulletin then moved into " + host::JoinPath(state.MainDirectory, "DISPLAY")
                         : std::string()));
    // None at all is refused too, in the words of a setting that is missing.
    if (const std::optional<std::string> refused =
            RefuseBulletinName(state.BulletinName, reportName, options_.JournalPath)) {
        bulletinRefused_ = true;
        return state.BulletinName.empty()
                   ? Error(Cause::Bulletin, *refused, "NATLIX.CFG", cfgHost)
                   : Error(Cause::Bulletin, *refused, state.BulletinName, HostOf(state.BulletinName));
    }
    return true;
}

// The bulletin among the BBS's files, and the file its move would replace,
// once the BBS's files are known; from the start directory, where the
// bulletin is created.
bool Setup::BulletinPlace(const RunState& state) {
    if (bulletinRefused_) return true;
    const std::optional<std::string> refused =
        RefuseBulletinPlace(state.BulletinName, state.MoveFlag, state.MainDirectory, bbsFiles_,
                            OwnFiles(TextReportName(state), options_.JournalPath),
                            options_.Resume || stoppedAfter_ >= 0);
    if (!refused) return true;
    return Error(Cause::Bulletin, *refused, state.BulletinName, HostOf(state.BulletinName));
}

// The start directory's other files: the identity (read first), the greeting,
// and room for what the run writes there.
bool Setup::Greeting(RunState& state, std::string* greetingText) {
    switch (birthday::LoadGreetingText("NATLIX.TXT", greetingText).GetKind()) {
    case recfile::Status::Kind::Ok:
        Note("Greeting: NATLIX.TXT" + HostNote("NATLIX.TXT") + ", " + std::to_string(greetingText->size()) +
             " bytes");
        if (BlankGreeting(*greetingText))
            Warn("NATLIX.TXT" + HostNote("NATLIX.TXT") + " holds no text: every greeting would be an empty message",
                 "NATLIX.TXT", HostOf("NATLIX.TXT"));
        break;
    case recfile::Status::Kind::Absent:
        Note("Greeting: no NATLIX.TXT");
        if (!Error(Cause::Greeting, "cannot find NATLIX.TXT, the greeting, in " + StartShown(state),
                   "NATLIX.TXT", HostOf("NATLIX.TXT")))
            return false;
        break;
    case recfile::Status::Kind::Busy:  // a read takes no lock: never
    case recfile::Status::Kind::Failed:
    case recfile::Status::Kind::Refused:  // a read is never the journal's to refuse
        Note("Greeting: NATLIX.TXT cannot be read");
        if (!Error(Cause::GreetingUnreadable, "cannot read NATLIX.TXT" + HostNote("NATLIX.TXT"), "NATLIX.TXT",
                   HostOf("NATLIX.TXT")))
            return false;
        break;
    }
    if (!startHost_.empty() && !host::CanCreateIn(startHost_))
        return Error(Cause::StartDirectory,
                     "cannot create files in " + StartShown(state) +
                         ": NATLIX.DAT, the bulletin and the report are written there",
                     ".", startHost_);
    return true;
}

// The bulletin and the report are created through no symbolic link (it
// would have them written wherever a planted link points): a link at either
// name stops the run before anything is written. So does a link (or what is
// no file) at the run's other files of the start directory.
bool Setup::ReportLinks(const RunState& state) {
    const std::vector<std::string> names =
        options_.Preview ? std::vector<std::string>{"PREVIEW.BBS", "PREVIEW.TXT"}
                         : std::vector<std::string>{state.BulletinName, TextReportName(state)};
    for (const std::string& name : names) {
        const host::ResolvedPath created = name.empty() ? host::ResolvedPath() : host::ResolvePath(name);
        // A dangling link too: the run would create its target.
        if (!created.Ok || !host::IsSymbolicLink(created.HostPath)) continue;
        refused_.push_back(created.HostPath);
        if (!Error(Cause::Reports,
                   host::Printable(name) + " (" + created.HostPath + ") is a symbolic link (to " +
                       host::FinalTarget(created.HostPath) + "): the run creates that file and writes through no link",
                   name, created.HostPath))
            return false;
    }
    // The marker's temporary and the journal (with the one it keeps) are
    // the run's own as well; a preview writes none of them.
    if (options_.Preview) return true;
    const std::string journal = options_.JournalPath.empty() ? std::string(journal::JournalName) : options_.JournalPath;
    for (const std::string& name : {std::string("NATLIX.DAT.new"), journal, journal + ".1"}) {
        const std::optional<std::string> refused = RefuseOwnFile(name);
        if (!refused) continue;
        const std::string hostPath = HostOf(name);
        refused_.push_back(hostPath);
        if (!Error(Cause::OwnFile, *refused, name, hostPath)) return false;
    }
    return true;
}

void Setup::Drives() {
    Note("Drives:");
    bool any = false;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::optional<std::string> value = host::DriveValue(letter);
        if (!value) continue;
        any = true;
        const host::ResolvedPath root = host::ResolvePath(std::string{letter, ':', '\\'});
        Note("  " + std::string{letter, ':'} + " " + host::DriveVariable(letter) + "=" + *value +
             (root.Ok && root.Exists ? "" : " (no such directory)"));
    }
    if (!any) Note("  none mapped: only host paths (beginning with /) reach files");
}

// The main directory of line 1 made current (as the run's drive change and
// "CD"), TTPROT.EXE in it, and SYSDAT2.DAT's data path.
bool Setup::MainDirectory(const RunState& state, std::string* dataDirectory) {
    const std::string& main = state.MainDirectory;
    const host::ResolvedPath resolved = host::ResolvePath(main);
    const std::string mainHost = resolved.Ok ? resolved.HostPath : std::string();
    Note("Main directory (line 1): " + Shown(main) + (resolved.Ok ? " = " + resolved.HostPath : std::string()));
    // A value of NATLIX.CFG, shown without its control bytes.
    const std::string shownMain = host::Printable(main);
    const std::string named = "the main directory " + shownMain + " (line 1 of NATLIX.CFG)";
    if (main.empty()) return DeadEnd(Cause::MainDirectory, "no main directory on line 1 of NATLIX.CFG", "NATLIX.CFG");
    if (const std::optional<std::string> unmapped = UnmappedDrive(main, "the main directory"))
        return DeadEnd(Cause::MainDirectory,
                       named + unmapped->substr(std::string("the main directory ").size() + shownMain.size()), main);
    if (!resolved.Ok || !resolved.Exists || host::ChangeDirectory(main).IsFailed())
        return DeadEnd(Cause::MainDirectory,
                     "cannot find " + named + (resolved.Ok ? " (" + resolved.HostPath + ")" : std::string()), main,
                     mainHost);
    trees_.push_back(mainHost);
    const bool ttprot = host::FileExistsAt("TTPROT.EXE");
    Note(FileLabel("TTPROT.EXE") + (ttprot ? "found" : "missing"));
    if (!ttprot)
        return DeadEnd(Cause::MainDirectory, "no TTPROT.EXE in " + named + " (" + mainHost + ")", main, mainHost);
    if (state.MoveFlag) {
        // A bulletin that cannot be moved stops no run, but ends it with 1
        // once everything else is done.
        const host::ResolvedPath display = host::ResolvePath("DISPLAY");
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

    const std::string current = host::CurrentDirectory();
    const Probed sysdat2 = ProbeFile(host::UpperAscii(host::JoinPath(current, bbsdata::Sysdat2Name)));
    Note(Listed(bbsdata::Sysdat2Name, sysdat2));
    if (sysdat2.Found) files_.push_back(sysdat2.HostPath);
    // Read as the open phase reads it, but through a read-only open: the
    // open phase itself follows once the data directory is known.
    recfile::OpenedStream opened =
        sysdat2.Readable ? recfile::OpenShared(sysdat2.Path, recfile::OpenMode::Read) : recfile::OpenedStream();
    bbsdata::SYSDAT2DATA record;
    std::memset(&record, 0, sizeof record);
    std::size_t records = 0;
    const bool read = opened.Stream != nullptr &&
                      recfile::LockedRead(&record, sizeof record, 1, opened.Stream.get(), &records).IsOk() &&
                      records == 1;
    opened.Stream.reset();
    if (!read) {
        // The open phase's own words for it, where it has them.
        bbsdata::Bbs scratch;
        if (recfile::Status failed = bbsdata::OpenBbs(current, &scratch); !failed.IsOk())
            return DeadEnd(Cause::BbsFile, Trimmed(failed.Text()), sysdat2.Path, sysdat2.HostPath, failed.Text());
        const std::string problem = FileProblem(sysdat2).value_or("cannot read " + Where(sysdat2));
        const bool empty = sysdat2.Readable && sysdat2.Size < static_cast<std::int64_t>(sizeof record);
        const std::string dos = empty ? "Possibly Corrupted Data File: " + sysdat2.Path
                                      : "Unable to open: " + sysdat2.Path;
        return DeadEnd(Cause::BbsFile, empty ? "Possibly Corrupted Data File: " + Where(sysdat2) + " holds no record"
                                           : problem,
                     sysdat2.Path, sysdat2.HostPath, dos);
    }
    *dataDirectory = bbsdata::GetString(record.DataPath);
    return true;
}

// The data directory's files, listed as they stand, then the open phase as
// the run takes it (the run keeps what it opened), the conference and its
// message files.
bool Setup::BbsFiles(const RunState& state, const std::string& data, bbsdata::Bbs* bbs) {
    // The files are named by the path join, which makes an empty DataPath
    // the root of the current drive: that is where they are looked for.
    const host::ResolvedPath resolved = host::ResolvePath(host::JoinedDirectory(data));
    const std::string named = data.empty() ? std::string("an empty DataPath, the root of the current drive")
                                           : host::Printable(data);
    Note("Data directory (SYSDAT2.DAT): " + (data.empty() ? named : Shown(data)) +
         (resolved.Ok ? " = " + resolved.HostPath : std::string()));
    // A data path that reaches no directory: the open phase's own message
    // on standard output, the reason in words on standard error.
    const std::optional<std::string> unmapped = UnmappedDrive(data, "the data directory of SYSDAT2.DAT");
    if (unmapped || !resolved.Ok || !resolved.Exists) {
        const recfile::Status opened = bbsdata::OpenBbs(host::CurrentDirectory(), bbs);
        const std::string why = unmapped ? *unmapped
                                         : "cannot find the data directory of SYSDAT2.DAT, " + named +
                                               (resolved.Ok ? " (" + resolved.HostPath + ")" : std::string());
        const std::string text = opened.IsOk()     ? why
                                 : !unmapped        ? Trimmed(opened.Text()) + " (" + why + ")"
                                                    : why + " (" + Trimmed(opened.Text()) + ")";
        return DeadEnd(Cause::DataDirectory, text, data,
                       resolved.Ok ? resolved.HostPath : std::string(), opened.IsOk() ? std::string() : opened.Text());
    }
    trees_.push_back(resolved.HostPath);
    if (host::LocksWork(resolved.HostPath)) {
        Note("  byte-range locks work there");
    } else {
        Warn("byte-range locks do not work in " + resolved.HostPath + ": the run shares the BBS's files without them",
             data, resolved.HostPath);
    }

    const char* const needed[] = {bbsdata::Sysdat1Name,   bbsdata::MconfName,    bbsdata::FareaName,
                                  bbsdata::UsersDatName,  bbsdata::UsersSpmName, bbsdata::UsersSpfName,
                                  bbsdata::UsersIdxName, bbsdata::AliasIdxName};
    for (const char* name : needed) {
        const Probed probed = ProbeFile(host::UpperAscii(host::JoinPath(data, name)));
        if (probed.Found) files_.push_back(probed.HostPath);
        std::string more;
        if (std::strcmp(name, bbsdata::MconfName) == 0 && probed.Readable)
            more = ", " + std::to_string(probed.Size / static_cast<std::int64_t>(sizeof(bbsdata::MCONFDATA))) +
                   " conferences";
        // Nothing reads USERS.SPF: a BBS without one is no wrong data path.
        if (std::strcmp(name, bbsdata::UsersSpfName) == 0 && probed.Resolved && !probed.Found)
            more = " (the run does without it)";
        Note(Listed(name, probed, more));
    }

    // The open phase itself: what it refuses, the run refuses.
    if (recfile::Status opened = bbsdata::OpenBbs(host::CurrentDirectory(), bbs); !opened.IsOk()) {
        const std::string text = Trimmed(opened.Text());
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
        const Probed probed = ProbeFile(host::JoinPath(data, name));
        if (probed.Found) files_.push_back(probed.HostPath);
        if (probed.Resolved && !probed.Found) {
            // The first greeting of a conference creates its files.
            const host::ResolvedPath mwork = host::ResolvePath(host::JoinPath(data, "MWORK"));
            const bool can = mwork.Ok && host::CanCreateIn(mwork.HostPath);
            Note(Listed(name, probed, can ? ": the run creates it" : ""));
            if (!can && !Error(Cause::ConferenceFiles, "cannot create " + Where(probed), probed.Path, probed.HostPath))
                return false;
            creatable = creatable && can;
            continue;
        }
        Note(Listed(name, probed));
        const auto record = static_cast<std::int64_t>(sizeof(bbsdata::MHDRDATA));
        if (std::strcmp(extension, "HDR") == 0 && probed.Readable && probed.Size > 0 && probed.Size % record != 0)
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
        return DeadEnd(Cause::ConferenceFiles, Trimmed(checked.Text()), std::string(), std::string(), checked.Text());
    return creatable;
}

std::string Setup::StartShown(const RunState& state) const {
    return state.StartDirectory +
           (!startHost_.empty() && startHost_ != state.StartDirectory ? " (" + startHost_ + ")" : std::string());
}

// Links of the tree (the start, main and data directories) that point
// outside it: the run follows them, as a sysop may keep a message base on
// another disk, but a link planted there makes the run read and write
// elsewhere, so each one is a warning.
void Setup::LinksLeaving() {
    // Without a tree NATLIX.CFG names there is none to look at: the start
    // directory alone may be a shared one (/tmp) with other trees below it.
    if (trees_.empty()) {
        Note("Links that point outside the tree: none looked for, as no NATLIX.CFG names a BBS tree");
        return;
    }
    std::vector<std::string> roots = trees_;
    if (!startHost_.empty()) roots.insert(roots.begin(), startHost_);
    bool complete = true;
    // Enough for a BBS with large file areas; a bigger tree ends the listing.
    const std::vector<host::LinkOutside> links = host::LinksLeaving(roots, 200000, &complete);
    Note(std::string("Links that point outside the tree:") + (links.empty() ? " none" : ""));
    for (const host::LinkOutside& link : links) {
        // Named already: the run refuses it.
        if (std::find(refused_.begin(), refused_.end(), link.HostPath) != refused_.end()) continue;
        Warn(link.HostPath + " -> " + link.Target + ": the run follows this link out of the tree", link.HostPath,
             link.HostPath);
    }
    if (!complete) Note("  (the tree is too large to look at every file)");
}

void Setup::ProcessesHoldingTheFiles() {
    const host::ResultOf<host::HolderScan> listed = host::FindFileHolders(files_);
    if (listed.IsFailed()) {
        Note("Other processes with the BBS's files open: cannot tell (no /proc)");
        return;
    }
    const host::HolderScan& scan = listed.Value();
    Note(std::string("Other processes with the BBS's files open:") + (scan.Holders.empty() ? " none" : ""));
    for (const host::FileHolder& holder : scan.Holders)
        Note("  pid " + std::to_string(holder.Pid) + " " + holder.Command + ": " + holder.HostPath);
    // A program that takes the BBS's locks may run beside the run; the check
    // says so once per process (DOSBox nodes are said by Nodes).
    std::vector<int> said;
    for (const host::FileHolder& holder : scan.Holders) {
        if (host::IsDosBoxProgram(holder.Command) || (!said.empty() && said.back() == holder.Pid)) continue;
        said.push_back(holder.Pid);
        Warn("pid " + std::to_string(holder.Pid) + " (" + holder.Command + ") has " + holder.HostPath +
                 " open: a run goes on beside it, and it must take byte-range locks on the records it changes",
             holder.HostPath, holder.HostPath);
    }
    if (scan.Unreadable > 0)
        Note("  (the open files of " + std::to_string(scan.Unreadable) + " processes of other users cannot be read)");
}

// The processes at work on the BBS's files. A node under a DOS emulator of
// the DOSBox family takes no record locks, reads through a cache and writes
// late: beside it the run's upgrades are undone and its message numbers
// taken twice. Other programs take the locks the run takes.
bool Setup::Nodes() {
    // What other processes hold is the check's news only (a program that
    // takes the locks may run beside the run): a run does not read every
    // process's open files for it.
    if (options_.Probe) ProcessesHoldingTheFiles();
    // Without a /proc no node can be seen, and none is reported (the check
    // notes the missing /proc above).
    const std::vector<host::UnlockedNode> nodes =
        host::FindUnlockedNodes(trees_, files_).ValueOr(std::vector<host::UnlockedNode>());
    for (const host::UnlockedNode& node : nodes) {
        const std::string what = "pid " + std::to_string(node.Pid) + " (" + node.Program + ") " + node.What;
        const std::string why = ": it takes no record locks, caches what it reads and writes late, so its node "
                                "would undo upgrades and take the message numbers the run takes";
        if (options_.AllowUnlockedNodes || options_.Preview) {
            Warn(what + why + (options_.Preview ? "" : " (--allow-unlocked-nodes)"), node.File, node.File);
            continue;
        }
        if (!Error(Cause::UnlockedNode,
                   what + why + "; close the nodes, or run natalix from the BBS's event while they are down "
                                "(or give --allow-unlocked-nodes)",
                   node.File, node.File))
            return false;
    }
    return true;
}

bool Setup::Prepare(RunState& state, RunLock& lock, std::string* greetingText, bbsdata::Bbs* bbs) {
    state.StartDirectory = host::CurrentDirectory();
    state.StartDrive = state.StartDirectory.substr(0, 2);
    const host::ResolvedPath here = host::ResolvePath(".");
    startHost_ = here.Ok ? here.HostPath : std::string();
    Note("Natalix check in " + StartShown(state) + "; nothing is written");
    LoadIdentity(state);
    {
        std::string sysop = state.ProgramSysopName;
        if (!sysop.empty() && sysop.back() == '\n') sysop.pop_back();
        const host::ResolvedPath identity = host::ResolvePath("NATLIX.REG");
        Note("Identity (" + std::string(identity.Ok && identity.Exists ? "NATLIX.REG" : "no NATLIX.REG") +
             "): the greetings' author \"" + host::SysopText(sysop) + "\", the BBS \"" +
             host::SysopText(state.ProgramBbsName) + "\"");
    }
    if (!Ownership(state)) return false;
    std::string text;
    const bool configured = ReadSettingsText(state, &text);
    if (!configured && !options_.Probe) return false;
    // A directory without NATLIX.CFG gets no NATLIX.LCK: the check still
    // reads the month there.
    if (!LockAndMonth(state)) return false;
    if (configured && !Settings(state, text)) return false;
    if (!Greeting(state, greetingText)) return false;
    if (configured && !ReportLinks(state)) return false;
    Drives();
    if (configured) {
        std::string data;
        if (MainDirectory(state, &data)) {
            BbsFiles(state, data, bbs);
            // Named from the main directory, as the open phase names them.
            bbsFiles_ = BbsFilesOf(data);
        }
        // NATLIX.LCK and the reports are named from the start directory.
        if (const host::Result back = host::ChangeDirectory(state.StartDirectory); back.IsFailed()) {
            Error(Cause::StartDirectory,
                  "cannot make the start directory " + state.StartDirectory + " current again: " + back.Reason(), ".",
                  startHost_);
        } else if (errors_ == 0 || options_.Probe) {
            (void)BulletinPlace(state);
        }
    }
    // A walk of the whole tree: the check's alone, as the run goes on past
    // every link it finds.
    if (options_.Probe) LinksLeaving();
    if (errors_ == 0 || options_.Probe) Nodes();
    if (errors_ == 0 && !options_.Probe && !options_.Preview) TakeTheLock(state, lock);
    return errors_ == 0;
}

bool Setup::OpenReports(const RunState& state, const std::string& bulletinName, Reports& reports) {
    if (options_.Probe) return true;
    // A file that was there before is no file of this run to take back.
    const host::ResolvedPath bulletin = host::ResolvePath(bulletinName);
    const bool bulletinWasThere = bulletin.Ok && bulletin.Exists;
    // What this run made of a report that it cannot go on with.
    auto takeBack = [](const std::string& name, bool wasThere) {
        const host::ResolvedPath made = host::ResolvePath(name);
        // Taken back as far as it can be: the failure that asks for it is told.
        if (!wasThere && made.Ok && made.Exists) (void)host::RemoveFile(made.HostPath);
    };
    if (const recfile::Status opened =
            reports.Bulletin.Open(bulletinName, state.ProgramBbsName, state.RowColourA, state.RowColourB);
        !opened.IsOk()) {
        if (!bulletinName.empty()) takeBack(bulletinName, bulletinWasThere);
        return Error(Cause::Reports, opened.Text(), bulletinName, HostOf(bulletinName));
    }
    const host::ResolvedPath report = host::ResolvePath(reports.ReportName);
    const bool reportWasThere = report.Ok && report.Exists;
    // A preview's report is the sysop's to read: its names as the summary shows them.
    const reports::RowReader reader = options_.Preview ? reports::RowReader::Sysop : reports::RowReader::Dos;
    if (const recfile::Status opened = reports.Report.Open(reports.ReportName, state.ProgramBbsName, reader);
        !opened.IsOk()) {
        takeBack(reports.ReportName, reportWasThere);
        takeBack(bulletinName, bulletinWasThere);
        return Error(Cause::Reports, opened.Text(), reports.ReportName, report.Ok ? report.HostPath : std::string());
    }
    // The scan names the BBS's files from the main directory.
    if (const host::Result back = host::ChangeDirectory(state.MainDirectory); back.IsFailed())
        return Error(Cause::MainDirectory,
                     "cannot make the main directory " + host::Printable(state.MainDirectory) + " current again: " +
                         back.Reason(),
                     state.MainDirectory);
    return true;
}

bool BlankGreeting(const std::string& text) {
    for (const char c : text) {
        if (!IsWhiteSpace(c) && c != '\0' && c != '\x1A') return false;
    }
    return true;
}

}  // namespace run
