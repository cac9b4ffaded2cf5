// NATLIX.CFG, NATLIX.DAT and NATLIX.REG: each read as the DOS program read
// it, the marker written, and what the check says of the settings. One job,
// the reading of the program's own small files, kept whole: the check's
// words about a setting sit beside the reading they describe.
#include "run/Configuration.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "birthday/Strings.h"
#include "host/Clock.h"
#include "host/DosPath.h"
#include "host/DosText.h"
#include "host/File.h"
#include "host/Text.h"

namespace run {
namespace {

// The white space of the C library's isspace in the "C" locale; a lone
// carriage return (one not before a line feed) is white space too.
using host::IsDigit;
using host::IsHexDigit;
using host::IsWhiteSpace;

// The items of a text read one after another, as a run of scanf item reads
// over one stream reads them. Where asked, each item also says where in the
// text it was taken from, so the check tells the sysop what the run read.
class ItemReader {
public:
    explicit ItemReader(std::string text) : text_(std::move(text)) {}

    // "%s\n": a word up to white space. False at the end of the text.
    bool Word(std::string& value, SettingSource* source = nullptr) {
        SkipWhiteSpace();
        if (AtEnd()) return Nothing(source);
        const std::size_t start = position_;
        while (!AtEnd() && !IsWhiteSpace(text_[position_])) ++position_;
        std::string word = text_.substr(start, position_ - start);
        // The word lands in a C string, which ends at a NUL byte.
        value = word.substr(0, word.find('\0'));
        Took(start, source);
        return true;
    }

    // "%c\n": the next character, whatever it is. False at the end.
    bool Character(char& value, SettingSource* source = nullptr) {
        if (AtEnd()) return Nothing(source);
        const std::size_t start = position_;
        value = text_[position_++];
        Took(start, source);
        return true;
    }

    // "%d\n": white space, an optional sign, digits. When no number begins
    // here nothing is consumed and value keeps its content.
    bool Integer(std::int16_t& value, SettingSource* source = nullptr) {
        std::int64_t number = 0;
        std::size_t start = position_;
        while (start < text_.size() && IsWhiteSpace(text_[start])) ++start;
        if (!Number(number, 32767, -32768)) return Nothing(source);
        value = static_cast<std::int16_t>(number);
        Took(start, source);
        return true;
    }

    // A number of the given bounds (clamped), with no white space skipped
    // after it. Nothing is consumed when none begins here.
    bool Number(std::int64_t& value, std::int64_t highest, std::int64_t lowest) {
        std::size_t at = position_;
        while (at < text_.size() && IsWhiteSpace(text_[at])) ++at;
        bool negative = false;
        if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) {
            negative = text_[at] == '-';
            ++at;
        }
        if (at >= text_.size() || !IsDigit(text_[at])) return false;
        std::int64_t magnitude = 0;
        const std::int64_t limit = negative ? -lowest : highest;
        for (; at < text_.size() && IsDigit(text_[at]); ++at) {
            magnitude = magnitude * 10 + (text_[at] - '0');
            if (magnitude > limit) magnitude = limit;  // clamped, never overflows
        }
        position_ = at;
        value = negative ? -magnitude : magnitude;
        return true;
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
    std::string Trimmed(std::size_t from, std::size_t to) const {
        while (from < to && IsWhiteSpace(text_[from])) ++from;
        while (to > from && IsWhiteSpace(text_[to - 1])) --to;
        return text_.substr(from, to - from);
    }

    // The item's text is [start, position_); white space after it is skipped.
    void Took(std::size_t start, SettingSource* source) {
        if (source != nullptr) {
            source->Line = LineOf(start);
            const std::size_t lineStart = LineStart(start);
            source->StartsLine = Trimmed(lineStart, start).empty();
            source->Taken = text_.substr(start, position_ - start);
            const std::size_t end = position_ > start && text_[position_ - 1] == '\n' ? position_ - 1 : position_;
            source->Rest = end >= LineEnd(start) ? std::string() : Trimmed(end, LineEnd(start));
        }
        SkipWhiteSpace();
    }

    // An item that read nothing: what the reading stands before. False.
    bool Nothing(SettingSource* source) const {
        if (source == nullptr) return false;
        *source = SettingSource();
        std::size_t at = position_;
        while (at < text_.size() && IsWhiteSpace(text_[at])) ++at;
        if (at >= text_.size()) return false;
        std::size_t end = at;
        while (end < text_.size() && !IsWhiteSpace(text_[end])) ++end;
        source->Ahead = text_.substr(at, end - at);
        source->AheadLine = LineOf(at);
        return false;
    }

    const std::string text_;
    std::size_t position_ = 0;
};

struct MonthEntry {
    const char* NextMonth;  // the first two characters of ExpirationText
    const char* Name;
};

// "February" in mixed case and the six-letter "SEPTEM" are the names the
// reports have always carried.
const MonthEntry MonthTable[12] = {
    {"02", "JANUARY"}, {"03", "February"}, {"04", "MARCH"},   {"05", "APRIL"},
    {"06", "MAY"},     {"07", "JUNE"},     {"08", "JULY"},    {"09", "AUGUST"},
    {"10", "SEPTEM"},  {"11", "OCTOBER"},  {"12", "NOVEMBER"}, {"01", "DECEMBER"},
};

// NATLIX.DAT replaced by text: a temporary beside it, made durable, renamed
// over it. The marker is the run's own file: a link there is refused, never
// followed, and the rename replaces the name itself.
Status ReplaceMarker(const std::string& text) {
    const host::ResolvedPath marker = host::ResolvePath("NATLIX.DAT");
    if (!marker.Ok) return Status::Failed("Unable to write NATLIX.DAT: its directory cannot be found");
    if (host::IsSymbolicLink(marker.HostPath))
        return Status::Failed("Unable to write NATLIX.DAT: " + marker.HostPath + " is a symbolic link (to " +
                              host::FinalTarget(marker.HostPath) + "), not a file of its own");
    const std::string target = marker.HostPath;
    const std::string temporary = target + ".new";
    const std::string unable = "Unable to write NATLIX.DAT";
    const std::string failed = unable + ": ";

    // The temporary follows no link: one planted there would take the marker
    // to wherever it points, and the rename would make NATLIX.DAT that link.
    const host::ResultOf<int> opened = host::CreateTemporary(temporary);
    if (host::RefusedLink(opened))
        return Status::Failed(failed + host::BaseName(temporary) +
                              " is a symbolic link that another program keeps there");
    if (opened.IsFailed()) return Status::Failed(unable, opened.GetResult().Error());
    std::size_t written = 0;
    host::Result kept = host::WriteAt(opened.Value(), text.data(), text.size(), 0, &written);
    // The marker must be on the disk before the first change to the BBS: a
    // crash after that change must not find the month unmarked.
    const bool whole = kept.IsOk() && written == text.size();
    if (whole) kept = host::SyncFile(opened.Value());
    // A close that fails may have lost the write: an empty marker would let
    // the month be processed again.
    const host::Result closed = host::CloseFile(opened.Value());
    if (!whole || kept.IsFailed() || closed.IsFailed()) {
        // The failure is told below; the temporary goes as far as it can.
        (void)host::RemoveFile(temporary);
        if (kept.IsFailed()) return Status::Failed(unable, kept.Error());
        return Status::Failed(failed + "the disk refused the write");
    }
    const host::Result moved = host::MoveFile(temporary, target);
    if (moved.IsFailed()) {
        // The failure is told below; the temporary goes as far as it can.
        (void)host::RemoveFile(temporary);
        return Status::Failed(failed + moved.Reason());
    }
    const std::string::size_type slash = target.find_last_of('/');
    if (const host::Result synced = host::SyncDirectory(slash == 0 ? "/" : target.substr(0, slash)); synced.IsFailed())
        return Status::Failed(unable, synced.Error());
    return Status::Ok();
}

}  // namespace

Status WriteMonthMarker(int month, int year) { return ReplaceMarker(MarkerText(month, year)); }

Status RestoreMonthMarker(const std::string& bytes) { return ReplaceMarker(bytes); }

namespace {

// A line of NATLIX.REG as a line read of 80 characters keeps it: cut at a
// NUL byte and at 80 characters.
std::string IdentityLine(const std::string& line) {
    const std::string kept = line.substr(0, line.find('\0')).substr(0, 80);
    // A line of blanks names nobody: the default stands.
    return kept.find_first_not_of(" \t\r") == std::string::npos ? std::string() : kept;
}

}  // namespace

std::int16_t MonthNumber(const std::string& text) {
    // One rule for today's date and for every user's birthday; the scan's
    // room holds it, since it may not reach up into the run.
    return birthday::BirthdayMonth(text.c_str());
}

void ParseConfiguration(const std::string& text, RunState& state, std::array<SettingSource, SettingCount>* sources) {
    ItemReader reader(text);
    std::array<SettingSource, SettingCount> scratch;
    std::array<SettingSource, SettingCount>& at = sources != nullptr ? *sources : scratch;
    char moveChar = '\0';
    reader.Word(state.MainDirectory, &at[0]);
    reader.Character(state.HeaderFlagChar, &at[1]);
    reader.Integer(state.ConferenceNumber, &at[2]);
    reader.Integer(state.UpgradeLevel, &at[3]);
    reader.Word(state.BulletinName, &at[4]);
    reader.Character(moveChar, &at[5]);
    reader.Word(state.RowColourA, &at[6]);
    reader.Word(state.RowColourB, &at[7]);

    state.MoveFlag = moveChar == 'Y' || moveChar == 'y';
    const char drive = state.MainDirectory.empty() ? '\0' : state.MainDirectory[0];
    state.DriveCommand = drive >= 'C' && drive <= 'F' ? std::string{drive, ':'} : std::string();
}

std::string ConfigurationTooLarge(std::int64_t size) {
    return "NATLIX.CFG is " + std::to_string(size) + " bytes long, more than its eight settings take (" +
           std::to_string(ConfigurationLimit) + " at most): it is not read";
}

Status ReadConfiguration(RunState& state, std::int64_t* size) {
    std::string text;
    std::int64_t length = -1;
    const host::Result status =
        host::ReadDosTextFile("NATLIX.CFG", &text, static_cast<std::size_t>(ConfigurationLimit) + 1, &length);
    if (size != nullptr) *size = length;
    if (status.Is(host::Result::Kind::NotFound)) return Status::Absent();
    if (status.IsFailed()) return Status::Failed("Unable to read NATLIX.CFG");
    if (length > ConfigurationLimit) return Status::Failed(ConfigurationTooLarge(length), EFBIG);
    ParseConfiguration(text, state);
    return Status::Ok();
}

void BuildCalendarStrings(RunState& state) {
    if (state.CurrentMonth < 1 || state.CurrentMonth > 12) {
        state.ExpirationText.clear();
        state.MonthName.clear();
        state.YearText.clear();
        return;
    }
    const MonthEntry& entry = MonthTable[state.CurrentMonth - 1];
    state.MonthName = entry.Name;

    // Positions 7 and 8 of MM/DD/YY; every year, not only 1996 to 2002, is
    // written as its two last digits.
    ItemReader reader(state.TodayText.size() > 6 ? state.TodayText.substr(6, 2) : std::string());
    std::int64_t year = 0;
    reader.Number(year, 99, -99);
    year = (year % 100 + 100) % 100;
    state.YearText = host::TwoDigits(static_cast<int>(year));

    const std::int64_t expirationYear = state.CurrentMonth == 12 ? (year + 1) % 100 : year;
    state.ExpirationText = std::string(entry.NextMonth) + "/01/" + host::TwoDigits(static_cast<int>(expirationYear));
}

namespace {

// MM/DD/YY as a number that orders dates (YYYYMMDD); nullopt for no date.
std::optional<int> DateOrder(const std::string& date) {
    if (date.size() < 8 || date[2] != '/' || date[5] != '/') return std::nullopt;
    int parts[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const char high = date[static_cast<std::size_t>(3 * k)];
        const char low = date[static_cast<std::size_t>(3 * k + 1)];
        if (!IsDigit(high) || !IsDigit(low)) return std::nullopt;
        parts[k] = (high - '0') * 10 + (low - '0');
    }
    if (parts[0] < 1 || parts[0] > 12 || parts[1] < 1 || parts[1] > 31) return std::nullopt;
    const int year = parts[2] >= 80 ? 1900 + parts[2] : 2000 + parts[2];
    return year * 10000 + parts[0] * 100 + parts[1];
}

}  // namespace

bool ExpiresLater(const std::string& date, const std::string& next) {
    const std::optional<int> a = DateOrder(date);
    const std::optional<int> b = DateOrder(next);
    return a && b && *a > *b;
}

std::string TextReportName(const RunState& state) { return state.MonthName + "." + state.YearText; }

StoredMarker ReadMarker(bool exists, const std::string& markerText, int currentMonth) {
    StoredMarker stored;
    if (!exists) {
        stored.Month = currentMonth - 1;
        return stored;
    }
    ItemReader reader(markerText);
    std::int64_t value = 0;
    if (!reader.Number(value, INT32_MAX, INT32_MIN)) return stored;
    stored.Month = static_cast<int>(value);
    // A year follows after white space; anything else is no year, and a
    // marker without a year holds the month of every year.
    if (reader.Number(value, INT32_MAX, INT32_MIN) && value > 0) stored.Year = static_cast<int>(value);
    return stored;
}

MarkerCheck JudgeMarker(bool exists, const std::string& markerText, int currentMonth, int currentYear) {
    const StoredMarker stored = ReadMarker(exists, markerText, currentMonth);
    const bool thisMonth = stored.Month == currentMonth && (stored.Year == 0 || stored.Year == currentYear);
    return thisMonth ? MarkerCheck::AlreadyProcessed : MarkerCheck::Process;
}

std::string MarkerText(int month, int year) { return std::to_string(month) + " " + std::to_string(year); }

Status ReadMarkerFile(std::string* text) {
    std::int64_t size = -1;
    const host::Result status =
        host::ReadDosTextFile("NATLIX.DAT", text, static_cast<std::size_t>(MarkerLimit) + 1, &size);
    if (status.Is(host::Result::Kind::NotFound)) return Status::Absent();
    if (status.IsFailed()) return Status::Failed("Unable to read NATLIX.DAT, the month marker");
    if (size <= MarkerLimit) return Status::Ok();
    // Guessing a month from part of it could process a month twice.
    text->clear();
    return Status::Failed("NATLIX.DAT, the month marker, is " + std::to_string(size) +
                              " bytes long, more than a marker holds (" + std::to_string(MarkerLimit) +
                              " at most): it is damaged",
                          EFBIG);
}

void ReadToday(RunState& state) {
    state.TodayText = host::DateText();
    state.CurrentMonth = MonthNumber(state.TodayText);
    state.CurrentYear = host::Now().Year;
}

Status CheckMonthMarker(RunState& state, MarkerCheck* verdict) {
    ReadToday(state);

    std::string text;
    const Status read = ReadMarkerFile(&text);
    if (read.IsFailed()) return read;
    *verdict = JudgeMarker(!read.IsAbsent(), text, state.CurrentMonth, state.CurrentYear);
    return Status::Ok();
}

void ParseIdentity(const std::string& text, RunState& state) {
    const std::size_t firstEnd = text.find('\n');
    const std::string sysop = IdentityLine(text.substr(0, firstEnd));
    state.ProgramSysopName = sysop.empty() ? std::string("Sysop") : sysop + (firstEnd != std::string::npos ? "\n" : "");

    std::string bbs;
    if (firstEnd != std::string::npos) {
        const std::size_t start = firstEnd + 1;
        const std::size_t secondEnd = text.find('\n', start);
        bbs = IdentityLine(text.substr(start, secondEnd == std::string::npos ? std::string::npos : secondEnd - start));
    }
    state.ProgramBbsName = bbs.empty() ? std::string("BBS") : bbs;
}

void LoadIdentity(RunState& state) {
    std::string text;
    std::int64_t size = 0;
    // Two lines of 80 characters are all it gives: the rest stays unread.
    if (host::ReadDosTextFile("NATLIX.REG", &text, static_cast<std::size_t>(IdentityLimit), &size).IsFailed())
        text.clear();
    ParseIdentity(text, state);
}

// --- What the check says of the settings ------------------------------------

// Bytes of a setting as the check prints them: printable ASCII as it
// stands, every other byte as \xNN.
std::string ShownSetting(const std::string& text) {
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

std::string QuotedSetting(const std::string& text) { return "\"" + ShownSetting(text) + "\""; }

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
                   QuotedSetting(sources[k - 2].Rest) + ")" + after;
        if (source.Line == 0 && source.Ahead.empty())
            return "NATLIX.CFG ends before " + line + " (the " + SettingName(k) + "): the settings from " + line +
                   " on keep their defaults";
        if (source.Line == 0 && source.AheadLine == k)
            return line + " (the " + SettingName(k) + "), " + QuotedSetting(source.Ahead) + ", is not a number" + after;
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
            return "line " + std::to_string(k) + " of NATLIX.CFG (the " + name + ") holds " +
                   QuotedSetting(source.Ahead) +
                   " where a number is expected, " + wrongLines;
        // The reading came to the number off its line: the first setting out
        // of place says why.
        const std::string cause = SettingShift(sources).value_or("line " + std::to_string(k) + " is out of place");
        return "NATLIX.CFG: " + cause + "; the " + name + " (line " + std::to_string(k) + ") would be read from " +
               QuotedSetting(source.Ahead) + " on line " + std::to_string(source.AheadLine) +
               ", where a number is expected";
    }
    // A number on its own line with more after it (5O, 50abc, 1 2): the
    // reading takes the number and the next setting from that rest, so the
    // settings after it come from the wrong lines just as for abc.
    for (const int k : {3, 4}) {
        const SettingSource& source = sources[k - 1];
        if (!SettingInPlace(sources, k) || source.Rest.empty()) continue;
        return "line " + std::to_string(k) + " of NATLIX.CFG (the " + SettingName(k) + ") holds " +
               QuotedSetting(source.Taken) + " and then " + QuotedSetting(source.Rest) +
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
               QuotedSetting(last.Rest) + " is not read";
    int line = 1;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string content = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line > last.Line && !host::Trimmed(content).empty())
            return "the run reads nothing from line " + std::to_string(line) + " on (" +
                   QuotedSetting(host::Trimmed(content)) +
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

bool BlankGreeting(const std::string& text) {
    for (const char c : text) {
        if (!IsWhiteSpace(c) && c != '\0' && c != '\x1A') return false;
    }
    return true;
}


}  // namespace run
