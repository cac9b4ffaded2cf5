#include "run/Undo.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/Console.h"
#include "host/DosPath.h"
#include "host/File.h"
#include "host/Process.h"
#include "host/Text.h"
#include "recfile/SharedIo.h"
#include "run/Safety.h"

namespace run {
namespace {

using Fields = std::vector<std::pair<std::size_t, std::size_t>>;

std::uint64_t LittleEndianAt(const std::string& bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void PutLittleEndian(std::string& bytes, std::size_t at, std::size_t width, std::uint64_t value) {
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

bool InFields(const Fields& fields, std::size_t i) {
    for (const auto& [offset, width] : fields) {
        if (i >= offset && i < offset + width) return true;
    }
    return false;
}

// A lock to the end of the file and past it: nobody appends while the undo
// looks at the end and cuts it.
constexpr std::int64_t ToTheEnd = std::numeric_limits<std::int64_t>::max() / 2;

// The undo of one journal entry, told as it goes.
class Undoer {
public:
    Undoer(Journal& journal, const std::set<std::size_t>& done, const std::map<std::size_t, std::string>& undoing)
        : journal_(journal), done_(done), undoing_(undoing) {}

    void Change(const JournalEntry& entry);
    // The change the journal names last, of a run that did not end: the stop
    // may have come between its entry and its write.
    void MaybeUnmade(std::size_t index) { maybeUnmade_ = index; }
    void Create(const JournalEntry& entry);
    void Move(const JournalEntry& entry);
    void Marker(const JournalEntry& start);

    bool AllRestored() const { return allRestored_; }
    bool JournalFailed() const { return !journal_.Failure().empty(); }

private:
    void Say(bool restored, const std::string& text) {
        if (!restored) allRestored_ = false;
        host::WriteToStandardOutput(((restored ? "restored: " : "kept: ") + text + "\n").c_str());
    }
    // The entry is done: a second undo passes it by.
    void Done(const JournalEntry& entry) { journal_.Add("UNDONE", {{"entry", std::to_string(entry.Index)}}); }
    bool Skipped(const JournalEntry& entry) const { return done_.count(entry.Index) != 0; }
    void Record(const JournalEntry& entry, recfile::SharedStream& stream, const std::string& name);
    void Appended(const JournalEntry& entry, recfile::SharedStream& stream, const std::string& name);

    // Whether the conference record at offset of MCONF.DAT belongs to a
    // conference one of whose headers had to stay.
    bool KeepsItsMessageNumber(const std::string& name, std::int64_t offset, std::size_t recordSize) const {
        const std::string base = host::UpperAscii(host::BaseName(name));
        if (base != "MCONF.DAT" || recordSize <= MessageNumberAt + 4) return false;
        char header[24];
        std::snprintf(header, sizeof header, "M%04d.HDR",
                      static_cast<int>(offset / static_cast<std::int64_t>(recordSize) + 1));
        const std::string directory = name.substr(0, name.size() - base.size());
        return keptHeaders_.count(host::UpperAscii(directory + header)) != 0;
    }

    static constexpr std::size_t MessageNumberAt = 47;  // MCONFDATA's HighMessageNumber

    Journal& journal_;
    const std::set<std::size_t>& done_;
    const std::map<std::size_t, std::string>& undoing_;
    std::size_t maybeUnmade_ = 0;
    bool allRestored_ = true;
    // Header files whose appended headers had to stay: their conference's
    // message number must not go below them.
    std::set<std::string> keptHeaders_;
};

// Whether a record holds its counters as before the run's change: for the
// last change of a stopped run, the sign that its write never happened.
bool Unmade(const std::string& before, const std::string& after, const std::string& current, const Fields& counters) {
    bool raised = false;  // the change raises a counter at all
    for (const auto& [offset, width] : counters) {
        if (offset + width > before.size() || offset + width > current.size() || offset + width > after.size())
            return false;
        if (before.compare(offset, width, after, offset, width) == 0) continue;
        raised = true;
        if (before.compare(offset, width, current, offset, width) != 0) return false;
    }
    return raised;
}

std::string Where(const std::string& name, std::int64_t offset, std::size_t size) {
    return name + " bytes " + std::to_string(offset) + " to " + std::to_string(offset + static_cast<std::int64_t>(size) - 1);
}

void Undoer::Change(const JournalEntry& entry) {
    if (Skipped(entry)) return;
    const std::string name = entry.Bytes("file");
    const std::string hostPath = entry.Bytes("host");
    recfile::OpenedStream opened = recfile::OpenShared(hostPath, "r+b", recfile::DenyNone);
    if (opened.Stream == nullptr) {
        Say(false, name + ": it cannot be opened any more");
        return;
    }
    if (entry.Bytes("before").size() < entry.Bytes("after").size()) {
        Appended(entry, *opened.Stream, name);
    } else {
        Record(entry, *opened.Stream, name);
    }
}

void Undoer::Record(const JournalEntry& entry, recfile::SharedStream& stream, const std::string& name) {
    const std::string before = entry.Bytes("before");
    const std::string after = entry.Bytes("after");
    const std::int64_t offset = entry.Number("offset");
    const std::string what = Where(name, offset, after.size());
    if (recfile::ShareInstalled == 1 && !recfile::LockWithRetry(stream, offset, static_cast<std::int64_t>(after.size()))) {
        Say(false, what + ": another program held the lock");
        return;
    }
    std::string current(after.size(), '\0');
    const long long got = host::ReadAt(stream.Handle(), current.data(), current.size(), offset);
    bool conflict = false;
    std::string restored = current;
    if (got == static_cast<long long>(current.size())) {
        Fields counters = CountersOf(host::BaseName(name), after.size());
        auto written = undoing_.find(entry.Index);
        if (written != undoing_.end() && written->second == current) {
            // A stopped undo wrote these bytes already.
            if (recfile::ShareInstalled == 1)
                host::UnlockRange(stream.Handle(), offset, static_cast<std::int64_t>(after.size()));
            Done(entry);
            Say(true, what);
            return;
        }
        if (current == before || (entry.Index == maybeUnmade_ && Unmade(before, after, current, counters))) {
            // The change never reached the file: nothing to take back.
            restored = current;
        } else if (KeepsItsMessageNumber(name, offset, after.size())) {
            // Headers of the conference stay: its highest message number
            // must not go below them, or the next poster would take one again.
            std::string keptBefore = before;
            std::string keptAfter = after;
            keptBefore.replace(MessageNumberAt, 4, current.substr(MessageNumberAt, 4));
            keptAfter.replace(MessageNumberAt, 4, current.substr(MessageNumberAt, 4));
            restored = UndoneRecord(keptBefore, keptAfter, current, counters, &conflict);
            conflict = conflict || before.substr(MessageNumberAt, 4) != after.substr(MessageNumberAt, 4);
        } else {
            restored = UndoneRecord(before, after, current, counters, &conflict);
        }
    }
    if (got == static_cast<long long>(current.size()) && restored != current) {
        if (!journal_.Add("UNDOING", {{"entry", std::to_string(entry.Index)}, {"bytes", Hex(restored)}}).empty() ||
            host::WriteAt(stream.Handle(), restored.data(), restored.size(), offset) !=
                static_cast<long long>(restored.size())) {
            if (recfile::ShareInstalled == 1) host::UnlockRange(stream.Handle(), offset, static_cast<std::int64_t>(after.size()));
            Say(false, what + ": the bytes before could not be written back");
            return;
        }
    }
    if (recfile::ShareInstalled == 1) host::UnlockRange(stream.Handle(), offset, static_cast<std::int64_t>(after.size()));
    if (got != static_cast<long long>(current.size())) {
        Say(false, what + ": the file no longer holds them");
        return;
    }
    Done(entry);
    if (conflict) {
        Say(false, what + ": another program changed some of the same bytes since; those stay");
    } else {
        Say(true, what);
    }
}

void Undoer::Appended(const JournalEntry& entry, recfile::SharedStream& stream, const std::string& name) {
    const std::string before = entry.Bytes("before");
    const std::string after = entry.Bytes("after");
    const std::int64_t offset = entry.Number("offset");
    const std::int64_t start = offset + static_cast<std::int64_t>(before.size());
    const std::int64_t end = offset + static_cast<std::int64_t>(after.size());
    const std::string what = Where(name, offset, after.size());
    if (recfile::ShareInstalled == 1 && !recfile::LockWithRetry(stream, offset, ToTheEnd)) {
        Say(false, what + ": another program held the lock");
        return;
    }
    const std::int64_t length = host::FileSize(stream.Handle());
    std::string current(after.size(), '\0');
    const long long got = host::ReadAt(stream.Handle(), current.data(), current.size(), offset);
    current.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    std::string outcome;
    bool restored = false;
    if (length == start) {
        restored = true;  // cut off already (a stopped undo)
    } else if (current != after) {
        outcome = ": other bytes stand there now";
    } else if (length > end) {
        // Cutting would take another program's message with it.
        outcome = ": another program appended after them";
    } else if (journal_.Add("UNDOING", {{"entry", std::to_string(entry.Index)}, {"length", std::to_string(start)}})
                   .empty() &&
               host::TruncateFile(stream.Handle(), start)) {
        restored = true;
    } else {
        outcome = ": they could not be cut off";
    }
    if (recfile::ShareInstalled == 1) host::UnlockRange(stream.Handle(), offset, ToTheEnd);
    if (!restored && host::UpperAscii(host::BaseName(name)).find(".HDR") != std::string::npos)
        keptHeaders_.insert(host::UpperAscii(name));
    if (restored || !outcome.empty()) Done(entry);
    Say(restored, restored ? what + " cut off" : what + outcome);
}

void Undoer::Create(const JournalEntry& entry) {
    if (Skipped(entry)) return;
    const std::string name = entry.Bytes("file");
    const std::string hostPath = entry.Bytes("host");
    std::string bytes;
    if (!host::ReadFileBytes(hostPath, &bytes)) {
        Done(entry);
        Say(true, name + " (made by the run) is gone already");
        return;
    }
    if (!bytes.empty()) {
        Done(entry);
        Say(false, name + " (made by the run): another program wrote into it");
        return;
    }
    const bool removed = host::RemoveFile(hostPath);
    if (removed) Done(entry);
    Say(removed, removed ? name + " (made by the run) removed" : name + ": it could not be removed");
}

void Undoer::Move(const JournalEntry& entry) {
    if (Skipped(entry)) return;
    const std::string from = entry.Bytes("from");
    const std::string to = entry.Bytes("to");
    std::string moved;
    if (!host::ReadFileBytes(to, &moved)) {
        Done(entry);
        Say(false, "the bulletin " + to + " is not there any more");
        return;
    }
    // Taken out of DISPLAY, back to where the run made it.
    const std::string why = host::MoveFile(to, from);
    if (!why.empty()) {
        Say(false, "the bulletin " + to + " could not be taken out: " + why);
        return;
    }
    if (entry.Values.at("replaced") != "none") {
        if (!host::WriteFileBytes(to, entry.Bytes("replaced"))) {
            Say(false, "the bulletin " + to + " that the run replaced could not be put back");
            return;
        }
    }
    Done(entry);
    Say(true, "the bulletin taken out of DISPLAY" +
                  std::string(entry.Values.at("replaced") != "none" ? ", and the one it replaced put back" : ""));
}

void Undoer::Marker(const JournalEntry& start) {
    if (Skipped(start)) return;
    const std::string path = start.Bytes("marker");
    if (path.empty()) {
        Say(false, "NATLIX.DAT: the journal does not name it");
        return;
    }
    // A run stopped while it wrote the marker left its temporary behind.
    host::RemoveFile(path + ".new");
    bool ok = false;
    if (start.Values.count("before") == 0 || start.Values.at("before") == "none") {
        ok = host::RemoveFile(path);
    } else {
        // Replaced as a whole, as the run writes it.
        const std::string temporary = path + ".new";
        ok = host::WriteFileBytes(temporary, start.Bytes("before")) && host::MoveFile(temporary, path).empty();
    }
    if (ok) Done(start);
    Say(ok, ok ? "NATLIX.DAT as it was before the run" : "NATLIX.DAT: its old bytes could not be written back");
}

}  // namespace

std::string UndoneRecord(const std::string& before, const std::string& after, const std::string& current,
                         const Fields& counters, bool* conflict) {
    *conflict = false;
    std::string result = current;
    for (std::size_t i = 0; i < after.size() && i < before.size() && i < current.size(); ++i) {
        if (before[i] == after[i] || InFields(counters, i)) continue;
        if (current[i] == after[i]) {
            result[i] = before[i];
        } else if (current[i] != before[i]) {
            *conflict = true;
        }
    }
    for (const auto& [offset, width] : counters) {
        if (offset + width > after.size() || offset + width > current.size()) continue;
        const std::uint64_t was = LittleEndianAt(before, offset, width);
        const std::uint64_t made = LittleEndianAt(after, offset, width);
        if (was == made) continue;
        // Another program's increments since stay; only the run's own goes.
        const std::uint64_t now = LittleEndianAt(current, offset, width);
        PutLittleEndian(result, offset, width, now - (made - was));
    }
    return result;
}

Fields CountersOf(const std::string& fileName, std::size_t recordSize) {
    const std::string name = host::UpperAscii(fileName);
    if (name == "USERS.DAT" && recordSize == 1024) return {{448, 4}};    // MessagesPosted
    if (name == "USERS.SPM" && recordSize == 13) return {{8, 2}};        // MessagesWaiting
    if (name == "SYSDAT1.DAT" && recordSize == 4096) return {{1431, 2}};  // TotalMessages
    return {};
}

RunOutcome UndoLastRun(const RunOptions& options) {
    host::DiscardScreen();
    const std::string path = options.JournalPath.empty() ? std::string(JournalName) : options.JournalPath;
    RunLock lock;
    std::string why;
    switch (lock.Take(&why)) {
    case RunLock::Result::Held:
        break;
    case RunLock::Result::Busy:
        return RunOutcome{1, std::string(), "Another Natalix run is working in this directory"};
    case RunLock::Result::Failed:
        return RunOutcome{1, std::string(), why};
    }
    std::vector<JournalEntry> entries;
    if (!ReadJournal(path, &entries, &why)) return RunOutcome{1, std::string(), why + ": there is no run to take back"};
    std::size_t start = entries.size();
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (entries[i].Kind == "RUN-START") {
            start = i;
            break;
        }
    }
    if (start == entries.size()) return RunOutcome{1, std::string(), path + " holds no run to take back"};
    std::set<std::size_t> done;
    std::map<std::size_t, std::string> undoing;
    std::string dataFile;
    for (std::size_t i = start; i < entries.size(); ++i) {
        if (entries[i].Kind == "UNDONE") done.insert(static_cast<std::size_t>(entries[i].Number("entry")));
        if (entries[i].Kind == "UNDOING" && entries[i].Has("bytes"))
            undoing[static_cast<std::size_t>(entries[i].Number("entry"))] = entries[i].Bytes("bytes");
        if (entries[i].Kind == "CHANGE" && dataFile.empty()) dataFile = entries[i].Bytes("host");
        if (entries[i].Kind == "UNDO-END") {
            host::WriteToStandardOutput("The last run is taken back already; nothing was changed.\n");
            return RunOutcome{};
        }
    }
    // A stopped undo's last write may have happened without its UNDONE: the
    // file then holds what its UNDOING entry says, which counts as done.
    Journal journal;
    if (std::string failure = journal.Continue(path); !failure.empty()) return RunOutcome{1, std::string(), failure};
    if (std::string failure = journal.Add("UNDO-START", {}); !failure.empty()) return RunOutcome{1, std::string(), failure};

    // Locks as the run took them: asked of the file system of the BBS's files.
    recfile::DetectShare(dataFile.empty() ? std::string(".") : dataFile.substr(0, dataFile.find_last_of('/') + 1));
    Undoer undoer(journal, done, undoing);
    bool ended = false;
    std::size_t lastChange = 0;
    for (std::size_t i = start + 1; i < entries.size() && entries[i].Kind != "UNDO-START"; ++i) {
        if (entries[i].Kind == "RUN-END") ended = true;
        if (entries[i].Kind == "CHANGE") lastChange = entries[i].Index;
    }
    if (!ended) undoer.MaybeUnmade(lastChange);
    for (std::size_t i = entries.size(); i-- > start + 1;) {
        const JournalEntry& entry = entries[i];
        if (entry.Kind == "CHANGE") undoer.Change(entry);
        if (entry.Kind == "CREATE") undoer.Create(entry);
        if (entry.Kind == "MOVE") undoer.Move(entry);
    }
    undoer.Marker(entries[start]);
    if (undoer.JournalFailed()) return RunOutcome{1, std::string(), journal.Failure()};
    journal.Add("UNDO-END", {});
    if (undoer.AllRestored()) {
        host::WriteToStandardOutput("The last run is taken back. The reports in this directory stay.\n");
        return RunOutcome{};
    }
    return RunOutcome{1, std::string(), "some of the last run could not be taken back; the lines above say which"};
}

}  // namespace run
