#include "run/Check.h"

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
#include "host/Console.h"
#include "host/DosPath.h"
#include "host/DosText.h"
#include "host/File.h"
#include "host/Ownership.h"
#include "host/Process.h"
#include "host/Processes.h"
#include "host/Text.h"
#include "recfile/SharedIo.h"
#include "run/Configuration.h"
#include "run/RunState.h"
#include "run/Safety.h"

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

// The reading of NATLIX.CFG's items, positions kept: where each item's text
// begins and ends.
class SourceReader {
public:
    explicit SourceReader(const std::string& text) : text_(text) {}

    SettingSource Word() {
        SkipWhiteSpace();
        if (AtEnd()) return Nothing();
        const std::size_t start = position_;
        while (!AtEnd() && !IsWhiteSpace(text_[position_])) ++position_;
        return Took(start);
    }

    SettingSource Character() {
        if (AtEnd()) return Nothing();
        const std::size_t start = position_++;
        return Took(start);
    }

    SettingSource Integer() {
        std::size_t at = position_;
        while (at < text_.size() && IsWhiteSpace(text_[at])) ++at;
        const std::size_t start = at;
        if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) ++at;
        if (at >= text_.size() || !IsDigit(text_[at])) return Nothing();
        while (at < text_.size() && IsDigit(text_[at])) ++at;
        position_ = at;
        return Took(start);
    }

private:
    bool AtEnd() const { return position_ >= text_.size(); }
    void SkipWhiteSpace() {
        while (!AtEnd() && IsWhiteSpace(text_[position_])) ++position_;
    }
    int LineOf(std::size_t at) const {
        int line = 1;
        for (std::size_t i = 0; i < at && i < text_.size(); ++i) line += text_[i] == '\n';
        return line;
    }
    std::size_t LineStart(std::size_t at) const {
        const std::size_t newline = at == 0 ? std::string::npos : text_.rfind('\n', at - 1);
        return newline == std::string::npos ? 0 : newline + 1;
    }
    std::size_t LineEnd(std::size_t at) const {
        const std::size_t newline = text_.find('\n', at);
        return newline == std::string::npos ? text_.size() : newline;
    }

    // The item's text is [start, position_); white space after it is skipped.
    SettingSource Took(std::size_t start) {
        SettingSource source;
        source.Line = LineOf(start);
        const std::size_t lineStart = LineStart(start);
        source.StartsLine = Trimmed(text_.substr(lineStart, start - lineStart)).empty();
        source.Taken = text_.substr(start, position_ - start);
        const std::size_t end = position_ > start && text_[position_ - 1] == '\n' ? position_ - 1 : position_;
        source.Rest = end >= LineEnd(start) ? std::string() : Trimmed(text_.substr(end, LineEnd(start) - end));
        SkipWhiteSpace();
        return source;
    }

    // An item that read nothing: what the reading stands before.
    SettingSource Nothing() const {
        SettingSource source;
        std::size_t at = position_;
        while (at < text_.size() && IsWhiteSpace(text_[at])) ++at;
        if (at >= text_.size()) return source;
        std::size_t end = at;
        while (end < text_.size() && !IsWhiteSpace(text_[end])) ++end;
        source.Ahead = text_.substr(at, end - at);
        source.AheadLine = LineOf(at);
        return source;
    }

    const std::string& text_;
    std::size_t position_ = 0;
};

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

}  // namespace

const char* SettingName(int k) {
    static const char* const Names[SettingCount] = {
        "main directory", "header flag", "conference",       "upgrade level",
        "bulletin",       "move flag",   "colour of odd rows", "colour of even rows",
    };
    return k >= 1 && k <= SettingCount ? Names[k - 1] : "setting";
}

std::array<SettingSource, SettingCount> LocateSettings(const std::string& text) {
    // The order and the kinds of ParseConfiguration's items.
    SourceReader reader(text);
    std::array<SettingSource, SettingCount> sources;
    sources[0] = reader.Word();
    sources[1] = reader.Character();
    sources[2] = reader.Integer();
    sources[3] = reader.Integer();
    sources[4] = reader.Word();
    sources[5] = reader.Character();
    sources[6] = reader.Word();
    sources[7] = reader.Word();
    return sources;
}

bool SettingInPlace(const std::array<SettingSource, SettingCount>& sources, int k) {
    const SettingSource& source = sources[k - 1];
    return source.Line == k && source.StartsLine;
}

std::string SettingShift(const std::array<SettingSource, SettingCount>& sources) {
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
    return std::string();
}

std::string UnreadText(const std::string& text, const std::array<SettingSource, SettingCount>& sources) {
    const SettingSource& last = sources[SettingCount - 1];
    if (last.Line == 0) return std::string();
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
    return std::string();
}

bool IsColourCode(const std::string& text) {
    return text.size() == 4 && text[0] == '@' && text[1] == 'X' && IsHexDigit(text[2]) && IsHexDigit(text[3]);
}

namespace {

// The check's output: plain lines on standard output, each problem also on
// standard error.
class Report {
public:
    void Line(const std::string& text) { host::WriteToStandardOutput((text + "\n").c_str()); }
    void Problem(const std::string& given) {
        // One line each, whatever a host path holds.
        std::string text;
        for (const char c : given) {
            const unsigned char byte = static_cast<unsigned char>(c);
            // A setting or a path read from a damaged file never reaches the
            // terminal as control bytes.
            if (c == '\n') {
                text += ' ';
            } else if (byte < 0x20 || byte == 0x7F) {
                text += host::Format("\\x%02X", byte);
            } else {
                text += c;
            }
        }
        Line("  problem: " + text);
        host::WriteToStandardError(text);
        ++problems_;
    }
    void Warning(const std::string& text) { Line("  warning: " + text); }
    int Problems() const { return problems_; }

private:
    int problems_ = 0;
};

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
    const host::OpenResult reading = host::OpenFile(probed.HostPath, host::OpenMode::Read);
    probed.Readable = reading.Status == host::OpenStatus::Ok;
    probed.ReadError = reading.Error;
    if (probed.Readable) {
        probed.Size = host::FileSize(reading.Handle);
        host::CloseFile(reading.Handle);
    }
    const host::OpenResult writing = host::OpenFile(probed.HostPath, host::OpenMode::ReadWrite);
    probed.Writable = writing.Status == host::OpenStatus::Ok;
    probed.WriteError = writing.Error;
    if (probed.Writable) host::CloseFile(writing.Handle);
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

// The problem of a file the run opens for reading and writing, empty when
// there is none.
std::string FileProblem(const Probed& probed) {
    if (!probed.Resolved) return "cannot find the directory of " + probed.Path;
    if (!probed.Found) return "cannot find " + Where(probed);
    if (!probed.Regular) return Where(probed) + " is not a file";
    if (!probed.Readable) return "cannot read " + Where(probed) + ": " + std::strerror(probed.ReadError);
    if (!probed.Writable) return "cannot write " + Where(probed) + ": " + std::strerror(probed.WriteError);
    return std::string();
}

// One file's line under its directory: the name, then how it stands.
std::string FileLabel(const std::string& name) {
    std::string label = "  " + name;
    if (label.size() < 20) label.resize(20, ' ');
    return label + " ";
}

void ListFile(Report& report, const std::string& name, const Probed& probed, const std::string& more = std::string()) {
    report.Line(FileLabel(name) + Described(probed) + more);
}

// Why a directory on a drive cannot be reached, empty when its drive is
// mapped (or it names no drive).
std::string UnmappedDrive(const std::string& path, const std::string& what) {
    const bool onDrive = path.size() >= 2 && path[1] == ':';
    if (!onDrive || host::DriveIsMapped(path[0])) return std::string();
    const std::string drive = path.substr(0, 2);
    return what + " " + path + " is on drive " + drive + ", which has no mapping: set " +
           host::DriveVariable(path[0]) + " to the host directory that is drive " + drive;
}

void CheckDrives(Report& report) {
    report.Line("Drives:");
    bool any = false;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string variable = host::DriveVariable(letter);
        const char* value = std::getenv(variable.c_str());
        if (value == nullptr) continue;
        any = true;
        const host::ResolvedPath root = host::ResolvePath(std::string{letter, ':', '\\'});
        report.Line("  " + std::string{letter, ':'} + " " + variable + "=" + value +
                    (root.Ok && root.Exists ? "" : " (no such directory)"));
    }
    if (!any) report.Line("  none mapped: only host paths (beginning with /) reach files");
}

// The month marker and the run's lock, in the start directory.
void CheckMonthAndLock(Report& report, RunState& state) {
    std::string damaged;
    const MarkerCheck verdict = CheckMonthMarker(state, &damaged);
    std::string text;
    const host::ReadStatus status = ReadMarkerFile(&text, nullptr);
    const StoredMarker stored = ReadMarker(status, text, state.CurrentMonth);
    const std::string month = std::to_string(state.CurrentMonth) + "/" + std::to_string(state.CurrentYear);
    report.Line("Month: " + month + " (today " + state.TodayText + ")");
    std::string holds;
    switch (status) {
    case host::ReadStatus::NotFound:
        holds = "none yet";
        break;
    case host::ReadStatus::Unreadable:
        holds = damaged.empty() ? "cannot be read" : "damaged";
        break;
    case host::ReadStatus::Ok:
        holds = "holds " + Quoted(text) + ": " +
                (stored.Month == 0 ? std::string("no month")
                 : stored.Year == 0
                     ? "month " + std::to_string(stored.Month) + " of every year (a marker of the DOS program)"
                     : "month " + std::to_string(stored.Month) + "/" + std::to_string(stored.Year));
        break;
    }
    report.Line("  NATLIX.DAT" + HostNote("NATLIX.DAT") + ": " + holds);
    switch (verdict) {
    case MarkerCheck::Process:
        report.Line("  this month would run");
        break;
    case MarkerCheck::AlreadyProcessed:
        report.Problem("the month " + month + " is processed already: NATLIX.DAT" + HostNote("NATLIX.DAT") +
                       " holds it, so a run would do nothing");
        break;
    case MarkerCheck::Unreadable:
        report.Problem(damaged.empty() ? "cannot read NATLIX.DAT, the month marker" + HostNote("NATLIX.DAT")
                                       : damaged);
        break;
    }

    const host::ResolvedPath lock = host::ResolvePath("NATLIX.LCK");
    if (!lock.Ok || !lock.Exists) {
        report.Line("Run lock: no NATLIX.LCK yet, so no run is working");
        // The run makes it and locks it: asked of a file beside it instead.
        const host::ResolvedPath here = host::ResolvePath(".");
        if (here.Ok && !host::LocksWork(here.HostPath))
            report.Warning("byte-range locks may not work in " + here.HostPath + ", where the run locks NATLIX.LCK");
        return;
    }
    switch (host::ProbeLock(lock.HostPath, 0, 1)) {
    case host::LockProbe::Free:
        report.Line("Run lock: NATLIX.LCK is free, no run is working");
        break;
    case host::LockProbe::Held:
        report.Line("Run lock: NATLIX.LCK is held");
        report.Problem("another Natalix run is working in this directory (it holds NATLIX.LCK " + lock.HostPath +
                       ")");
        break;
    case host::LockProbe::NoLocks:
        report.Line("Run lock: NATLIX.LCK is there");
        report.Problem("cannot lock NATLIX.LCK: the file system of " + state.StartDirectory +
                       " has no byte-range locks");
        break;
    case host::LockProbe::Error:
        report.Line("Run lock: NATLIX.LCK is there");
        report.Warning("cannot tell whether another run holds NATLIX.LCK (" + lock.HostPath + ")");
        break;
    }
}

// The settings of NATLIX.CFG as the run reads them, by line. False when
// there are none to go on with.
bool CheckConfiguration(Report& report, RunState& state) {
    std::string text;
    std::int64_t size = -1;
    // The run's bound: a longer file is refused unread.
    switch (host::ReadDosTextFile("NATLIX.CFG", &text, static_cast<std::size_t>(ConfigurationLimit) + 1, &size)) {
    case host::ReadStatus::Ok:
        if (size > ConfigurationLimit) {
            report.Line("Settings: NATLIX.CFG is too long to be read");
            report.Problem(ConfigurationTooLarge(size));
            return false;
        }
        break;
    case host::ReadStatus::NotFound:
        report.Line("Settings: no NATLIX.CFG");
        report.Problem("cannot find NATLIX.CFG in " + state.StartDirectory + HostNote("."));
        return false;
    case host::ReadStatus::Unreadable:
        report.Line("Settings: NATLIX.CFG cannot be read");
        report.Problem("cannot read NATLIX.CFG" + HostNote("NATLIX.CFG"));
        return false;
    }
    // The run's own reading, so the values are the run's values.
    ParseConfiguration(text, state);
    const std::array<SettingSource, SettingCount> sources = LocateSettings(text);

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
    report.Line("Settings of NATLIX.CFG" + HostNote("NATLIX.CFG") + ", as the run reads them:");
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
        report.Line(label + values[k - 1] + from);
    }
    if (const std::string shift = SettingShift(sources); !shift.empty()) report.Problem("NATLIX.CFG: " + shift);
    if (const std::string unread = UnreadText(text, sources); !unread.empty()) report.Warning("NATLIX.CFG: " + unread);
    const std::string* colours[2] = {&state.RowColourA, &state.RowColourB};
    for (int i = 0; i < 2; ++i) {
        if (!IsColourCode(*colours[i]))
            report.Warning("line " + std::to_string(7 + i) + " (the " + SettingName(7 + i) + "), " +
                           Quoted(*colours[i]) +
                           ", is no colour code (@X and two hexadecimal digits): the bulletin shows it as text");
    }

    BuildCalendarStrings(state);
    const std::string reportName = TextReportName(state);
    report.Line("Reports: the bulletin " + Shown(state.BulletinName) + ", the report " + reportName +
                (state.MoveFlag ? ", the bulletin then moved into " + host::JoinPath(state.MainDirectory, "DISPLAY")
                                : std::string()));
    if (state.BulletinName.empty()) {
        report.Problem("no bulletin name on line 5 of NATLIX.CFG");
    } else if (const std::string refused = RefuseBulletinName(state.BulletinName, reportName); !refused.empty()) {
        report.Problem(refused);
    }
    return true;
}

// The start directory's other files: the identity, the greeting, and room
// for what the run writes there.
void CheckStartFiles(Report& report, RunState& state, const std::string& startHost) {
    LoadIdentity(state);
    std::string sysop = state.ProgramSysopName;
    if (!sysop.empty() && sysop.back() == '\n') sysop.pop_back();
    const host::ResolvedPath identity = host::ResolvePath("NATLIX.REG");
    report.Line("Identity (" + std::string(identity.Ok && identity.Exists ? "NATLIX.REG" : "no NATLIX.REG") +
                "): the greetings' author " + Quoted(sysop) + ", the BBS " + Quoted(state.ProgramBbsName));

    std::string greeting;
    switch (birthday::LoadGreetingText("NATLIX.TXT", &greeting)) {
    case birthday::GreetingLoad::Ok:
        report.Line("Greeting: NATLIX.TXT" + HostNote("NATLIX.TXT") + ", " + std::to_string(greeting.size()) +
                    " bytes");
        break;
    case birthday::GreetingLoad::Missing:
        report.Line("Greeting: no NATLIX.TXT");
        report.Problem("cannot find NATLIX.TXT, the greeting, in " + state.StartDirectory + HostNote("."));
        break;
    case birthday::GreetingLoad::Unreadable:
        report.Line("Greeting: NATLIX.TXT cannot be read");
        report.Problem("cannot read NATLIX.TXT" + HostNote("NATLIX.TXT"));
        break;
    }
    // The run creates these and refuses a link at any of them.
    BuildCalendarStrings(state);
    for (const std::string& name : {state.BulletinName, TextReportName(state), std::string("NATLIX.LCK")}) {
        const host::ResolvedPath created = name.empty() ? host::ResolvedPath() : host::ResolvePath(name);
        if (created.Ok && created.Exists && host::IsSymbolicLink(created.HostPath))
            report.Problem(host::Printable(name) + " (" + created.HostPath +
                           ") is a symbolic link: the run creates that file and writes through no link");
    }
    if (!host::CanCreateIn(startHost))
        report.Problem("cannot create files in " + state.StartDirectory + " (" + startHost +
                       "): NATLIX.DAT, the bulletin and the report are written there");
}

// What the open phase needs of the main directory: the directory itself,
// TTPROT.EXE and SYSDAT2.DAT's data path. The main directory becomes the
// current directory, as in the run. None when there is no data path.
std::optional<std::string> CheckMainDirectory(Report& report, const RunState& state, std::vector<std::string>* held) {
    const std::string& main = state.MainDirectory;
    const host::ResolvedPath resolved = host::ResolvePath(main);
    report.Line("Main directory (line 1): " + Shown(main) + (resolved.Ok ? " = " + resolved.HostPath : std::string()));
    if (const std::string unmapped = UnmappedDrive(main, "the main directory"); !unmapped.empty()) {
        report.Problem(unmapped);
        return std::nullopt;
    }
    if (!resolved.Ok || !resolved.Exists || !host::ChangeDirectory(main)) {
        report.Problem("cannot find the main directory " + main + " (line 1 of NATLIX.CFG)" +
                       (resolved.Ok ? " (" + resolved.HostPath + ")" : std::string()));
        return std::nullopt;
    }
    const std::string current = host::CurrentDirectory();
    const bool ttprot = host::FileExistsAt("TTPROT.EXE");
    report.Line(FileLabel("TTPROT.EXE") + (ttprot ? "found" : "missing"));
    if (!ttprot)
        report.Problem("no TTPROT.EXE in the main directory " + main + " (line 1 of NATLIX.CFG) (" +
                       resolved.HostPath + ")");
    if (state.MoveFlag) {
        // A bulletin that cannot be moved stops no run, but ends it with 1
        // once everything else is done.
        const host::ResolvedPath display = host::ResolvePath("DISPLAY");
        report.Line(FileLabel("DISPLAY") + (display.Ok && display.Exists ? "found" : "missing"));
        if (!display.Ok || !display.Exists) {
            report.Warning("no DISPLAY directory in " + main +
                           ": the bulletin would stay in the start directory and the run end with 1");
        } else if (!host::CanCreateIn(display.HostPath)) {
            report.Warning("cannot create files in " + display.HostPath +
                           ": the bulletin would stay in the start directory and the run end with 1");
        }
    }

    const Probed sysdat2 = ProbeFile(host::UpperAscii(host::JoinPath(current, bbsdata::Sysdat2Name)));
    ListFile(report, bbsdata::Sysdat2Name, sysdat2);
    if (sysdat2.Found) held->push_back(sysdat2.HostPath);
    if (const std::string problem = FileProblem(sysdat2); !problem.empty()) {
        report.Problem(problem);
        if (!sysdat2.Readable) return std::nullopt;
    }
    // Read as the run reads it, but through a read-only open.
    recfile::OpenedStream opened = recfile::OpenShared(sysdat2.Path, "rb", recfile::DenyNone);
    bbsdata::SYSDAT2DATA record;
    std::memset(&record, 0, sizeof record);
    const bool read = opened.Stream != nullptr &&
                      recfile::LockedRead(&record, sizeof record, 1, opened.Stream.get()) == 1;
    opened.Stream.reset();
    if (!read) {
        report.Problem(sysdat2.Size >= 0 && sysdat2.Size < static_cast<std::int64_t>(sizeof record)
                           ? "Possibly Corrupted Data File: " + Where(sysdat2) + " holds no record"
                           : "cannot read " + Where(sysdat2));
        return std::nullopt;
    }
    return bbsdata::GetString(record.DataPath);
}

// The data directory's files, as the open phase and the greetings open them.
void CheckDataFiles(Report& report, const RunState& state, const std::string& data, std::vector<std::string>* held) {
    const host::ResolvedPath resolved = host::ResolvePath(data);
    report.Line("Data directory (SYSDAT2.DAT): " + (data.empty() ? std::string("(empty)") : Shown(data)) +
                (resolved.Ok ? " = " + resolved.HostPath : std::string()));
    if (const std::string unmapped = UnmappedDrive(data, "the data directory of SYSDAT2.DAT"); !unmapped.empty()) {
        report.Problem(unmapped);
        return;
    }
    if (!resolved.Ok || !resolved.Exists) {
        report.Problem("cannot find the data directory of SYSDAT2.DAT, " + data +
                       (resolved.Ok ? " (" + resolved.HostPath + ")" : std::string()));
        return;
    }
    if (host::LocksWork(resolved.HostPath)) {
        report.Line("  byte-range locks work there");
    } else {
        report.Warning("byte-range locks do not work in " + resolved.HostPath +
                       ": the run shares the BBS's files without them");
    }

    std::int32_t conferences = -1;
    const char* const needed[] = {bbsdata::Sysdat1Name,   bbsdata::MconfName,   bbsdata::FareaName,
                                  bbsdata::UsersDatName,  bbsdata::UsersSpmName, bbsdata::UsersSpfName,
                                  bbsdata::UsersIdxName, bbsdata::AliasIdxName};
    for (const char* name : needed) {
        const Probed probed = ProbeFile(host::UpperAscii(host::JoinPath(data, name)));
        if (probed.Found) held->push_back(probed.HostPath);
        std::string more;
        if (std::strcmp(name, bbsdata::MconfName) == 0 && probed.Readable) {
            conferences = static_cast<std::int32_t>(probed.Size / static_cast<std::int64_t>(sizeof(bbsdata::MCONFDATA)));
            more = ", " + std::to_string(conferences) + " conferences";
        }
        // Nothing reads USERS.SPF: a BBS without one is no wrong data path.
        const bool spared = std::strcmp(name, bbsdata::UsersSpfName) == 0 && probed.Resolved && !probed.Found;
        if (spared) more = " (the run does without it)";
        ListFile(report, name, probed, more);
        if (spared) continue;
        if (const std::string problem = FileProblem(probed); !problem.empty()) {
            report.Problem(problem);
        } else if (std::strcmp(name, bbsdata::Sysdat1Name) == 0 && probed.Size < static_cast<std::int64_t>(sizeof(bbsdata::SYSDAT1DATA))) {
            report.Problem("Possibly Corrupted Data File: " + Where(probed) + " holds no record");
        }
    }

    if (conferences < 0) return;
    if (conferences == 0) {
        // A damaged file, not a wrong setting: no conference at all.
        report.Problem("Possibly Corrupted Data File: " + host::UpperAscii(host::JoinPath(data, bbsdata::MconfName)) +
                       " holds no conference record");
        return;
    }
    const int number = state.ConferenceNumber;
    if (number < 1 || number > conferences) {
        report.Problem("invalid conference number " + std::to_string(number) +
                       " on line 3 of NATLIX.CFG: the BBS has conferences 1 to " + std::to_string(conferences));
        return;
    }
    report.Line("  conference " + std::to_string(number) + " (the BBS has 1 to " + std::to_string(conferences) + ")");
    for (const char* extension : {"HDR", "TXT"}) {
        const std::string name = bbsdata::MessageFileName(static_cast<std::int16_t>(number), extension);
        const Probed probed = ProbeFile(host::JoinPath(data, name));
        if (probed.Found) held->push_back(probed.HostPath);
        if (probed.Resolved && !probed.Found) {
            // The first greeting of a conference creates its files.
            const host::ResolvedPath mwork = host::ResolvePath(host::JoinPath(data, "MWORK"));
            const bool creatable = mwork.Ok && host::CanCreateIn(mwork.HostPath);
            ListFile(report, name, probed, creatable ? ": the run creates it" : "");
            if (!creatable) report.Problem("cannot create " + Where(probed));
            continue;
        }
        ListFile(report, name, probed);
        if (const std::string problem = FileProblem(probed); !problem.empty()) report.Problem(problem);
    }
}

// Links of the tree that point outside it: the run follows them (a sysop may
// keep a message base on another disk), so the check names each one.
void CheckLinks(Report& report, const std::vector<std::string>& roots) {
    bool complete = true;
    // Enough for a BBS with large file areas; a bigger tree ends the listing.
    const std::vector<host::LinkOutside> links = host::LinksLeaving(roots, 200000, &complete);
    report.Line(std::string("Links that point outside the tree:") + (links.empty() ? " none" : ""));
    for (const host::LinkOutside& link : links) report.Line("  " + link.HostPath + " -> " + link.Target);
    if (!complete) report.Line("  (the tree is too large to look at every file)");
}

void CheckHolders(Report& report, const std::vector<std::string>& files) {
    const host::HolderScan scan = host::FindFileHolders(files);
    if (!scan.Listed) {
        report.Line("Other processes with the BBS's files open: cannot tell (no /proc)");
        return;
    }
    report.Line(std::string("Other processes with the BBS's files open:") + (scan.Holders.empty() ? " none" : ""));
    for (const host::FileHolder& holder : scan.Holders)
        report.Line("  pid " + std::to_string(holder.Pid) + " " + holder.Command + ": " + holder.HostPath);
    if (scan.Unreadable > 0)
        report.Line("  (the open files of " + std::to_string(scan.Unreadable) +
                    " processes of other users cannot be read)");
}

}  // namespace

int RunCheck() {
    // A lock that another program holds long on SYSDAT2.DAT is said on
    // standard error while the check waits for it.
    ShowLockWaits();
    Report report;
    RunState state;
    state.StartDirectory = host::CurrentDirectory();
    const host::ResolvedPath here = host::ResolvePath(".");
    const std::string startHost = here.Ok ? here.HostPath : state.StartDirectory;
    report.Line("Natalix check in " + state.StartDirectory +
                (startHost != state.StartDirectory ? " (" + startHost + ")" : std::string()) +
                "; nothing is written");
    if (const std::string warning = here.Ok ? host::RootInForeignTree(here.HostPath) : std::string(); !warning.empty())
        report.Warning(warning);

    // The run's order: its lock and the month first (the report's name
    // comes from the month), then the settings.
    CheckMonthAndLock(report, state);
    const bool configured = CheckConfiguration(report, state);
    CheckStartFiles(report, state, startHost);
    CheckDrives(report);

    std::vector<std::string> held;
    // The tree: the start directory, the main directory and the data directory.
    std::vector<std::string> roots = {startHost};
    if (configured && !state.MainDirectory.empty()) {
        const host::ResolvedPath main = host::ResolvePath(state.MainDirectory);
        if (main.Ok && main.Exists) roots.push_back(main.HostPath);
        if (const std::optional<std::string> data = CheckMainDirectory(report, state, &held)) {
            const host::ResolvedPath dataPath = host::ResolvePath(*data);
            if (dataPath.Ok && dataPath.Exists) roots.push_back(dataPath.HostPath);
            CheckDataFiles(report, state, *data, &held);
        }
        host::ChangeDirectory(state.StartDirectory);
    }
    CheckLinks(report, roots);
    CheckHolders(report, held);

    if (report.Problems() == 0) {
        report.Line("A run would start.");
    } else {
        report.Line("A run would not start: " + std::to_string(report.Problems()) +
                    (report.Problems() == 1 ? " problem." : " problems."));
    }
    if (host::StandardOutputFailed()) {
        host::WriteToStandardError("cannot write the check to standard output");
        return 1;
    }
    return report.Problems() == 0 ? 0 : 1;
}

}  // namespace run
