// What the journal's tests share: journals written by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/UserFiles.h"
#include "journal/Journal.h"

namespace journaltest {

inline constexpr const char* Header = "NATALIX-JOURNAL 2\n";

// The lines of entries, numbered from first on.
inline std::string Lines(std::vector<journal::Entry> entries, std::uint64_t first = 1) {
    std::string text;
    for (journal::Entry& entry : entries) {
        entry.Sequence = first++;
        text += journal::FormatLine(entry);
    }
    return text;
}

// A small journal's entries: a run with one batch.
inline std::vector<journal::Entry> SomeEntries() {
    using bbsdata::FileKind;
    using journal::Change;
    using journal::EntryOf;
    journal::RunStartEntry start;
    start.Month = 3;
    start.Year = 2026;
    start.Level = 20;
    start.Conference = 1;
    Change level;  // user 2's security level, 10 to 20
    level.Type = journal::Kind::Span;
    level.File = {FileKind::UsersDat, 0};
    level.Offset = static_cast<std::int64_t>(sizeof(bbsdata::USERSDATA) + offsetof(bbsdata::USERSDATA, SecurityLevel));
    level.Before = "\x0a";
    level.After = "\x14";
    Change text;
    text.Type = journal::Kind::Append;
    text.File = {FileKind::MessageText, 1};
    text.Length = 12;
    text.Sum = 0x0badf00d;
    return {
        EntryOf(start),
        EntryOf(journal::BatchEntry{1, "03-14-26 09:30", {}}),
        EntryOf(journal::BatchUser{2, 10}),
        EntryOf(level),
        EntryOf(text),
        EntryOf(journal::CommitEntry{1, 2}),
    };
}

}  // namespace journaltest
