#include "run/Resume.h"

#include <cstdint>
#include <string>

#include "host/DosPath.h"
#include "host/File.h"
#include "host/Text.h"

namespace run {
namespace {

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Whether the change an entry names is in its file: an append whose bytes
// stand where it put them, a record that no longer holds its bytes before.
bool Made(const JournalEntry& change) {
    const std::string before = change.Bytes("before");
    const std::string after = change.Bytes("after");
    std::string bytes;
    if (!host::ReadFileBytes(change.Bytes("host"), &bytes)) return false;
    const std::size_t offset = static_cast<std::size_t>(change.Number("offset"));
    if (bytes.size() < offset + after.size()) return false;
    const std::string now = bytes.substr(offset, after.size());
    if (before.size() < after.size()) return now == after;
    return now != before;
}

std::string FileOf(const JournalEntry& change) { return host::UpperAscii(host::BaseName(change.Bytes("file"))); }

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The greeting writes of one user, in the order a posting makes them.
void ReadProgress(const std::vector<const JournalEntry*>& changes, bool* upgraded,
                  birthday::GreetingProgress* progress) {
    *upgraded = false;
    for (const JournalEntry* named : changes) {
        const JournalEntry& change = *named;
        // Each entry comes before its write, and a write that failed is named
        // again by its retry: the file tells which were made.
        if (!Made(change)) continue;
        const std::string file = FileOf(change);
        if (!*upgraded) {
            *upgraded = file == "USERS.DAT";
            continue;
        }
        if (EndsWith(file, ".TXT") && !progress->TextWritten) {
            progress->TextWritten = true;
            progress->TextOffset = change.Number("offset") + static_cast<std::int64_t>(change.Bytes("before").size());
        } else if (file == "MCONF.DAT" && !progress->ConferenceRaised) {
            progress->ConferenceRaised = true;
            progress->MessageNumber = Le32(change.Bytes("after"), 47);
        } else if (EndsWith(file, ".HDR")) {
            progress->HeaderAppended = true;
        } else if (file == "USERS.DAT") {
            progress->AuthorCounted = true;
        } else if (file == "USERS.SPM") {
            progress->RecipientCounted = true;
        } else if (file == "SYSDAT1.DAT") {
            progress->SystemCounted = true;
        }
    }
}

birthday::BirthdayUser UserOf(const JournalEntry& start) {
    birthday::BirthdayUser user;
    user.Number = static_cast<std::int32_t>(start.Number("record"));
    user.Name = start.Bytes("name");
    user.HomeTown = start.Bytes("town");
    user.Birthday = start.Bytes("birthday");
    user.Level = static_cast<std::int16_t>(start.Number("level"));
    return user;
}

}  // namespace

ResumeState PlanResume(const std::vector<JournalEntry>& entries, ResumePlan* plan, int* month, int* year) {
    *plan = ResumePlan();
    std::size_t start = entries.size();
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (entries[i].Kind == "RUN-START") {
            start = i;
            break;
        }
    }
    if (start == entries.size()) return ResumeState::NoRun;
    *month = static_cast<int>(entries[start].Number("month"));
    *year = static_cast<int>(entries[start].Number("year"));

    const JournalEntry* open = nullptr;  // the user whose work has begun and not ended
    std::vector<const JournalEntry*> changes;
    for (std::size_t i = start + 1; i < entries.size(); ++i) {
        const JournalEntry& entry = entries[i];
        if (entry.Kind == "RUN-END" || entry.Kind == "UNDO-START") return ResumeState::Ended;
        if (entry.Kind == "USER-START") {
            open = &entry;
            changes.clear();
        } else if (entry.Kind == "CHANGE" && open != nullptr) {
            changes.push_back(&entry);
        } else if (entry.Kind == "USER-END" && open != nullptr) {
            plan->Upgraded.push_back(UserOf(*open));
            ++plan->Greeted;
            open = nullptr;
        }
    }
    if (open != nullptr) {
        bool upgraded = false;
        birthday::GreetingProgress progress;
        ReadProgress(changes, &upgraded, &progress);
        // Not upgraded: the user still qualifies and the scan takes him again.
        if (upgraded) {
            plan->HasCutUser = true;
            plan->CutUser = UserOf(*open);
            plan->Progress = progress;
            plan->Upgraded.push_back(plan->CutUser);
        }
    }
    return ResumeState::Resume;
}

}  // namespace run
