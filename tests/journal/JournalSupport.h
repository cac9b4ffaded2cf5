// What the journal's tests share: journals written by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    using journal::Entry;
    using journal::Kind;
    return {
        Entry(Kind::RunStart).Set("month", 3).Set("year", 2026).Set("level", 20).Set("conference", 1).Set("before", "none"),
        Entry(Kind::Batch).Set("batch", 1).SetHex("time", "03-14-26 09:30"),
        Entry(Kind::User).Set("record", 2).Set("level", 10),
        Entry(Kind::Span).Set("file", "USERS.DAT").Set("at", 1406).SetHex("old", "\x0a").SetHex("new", "\x14"),
        Entry(Kind::Append).Set("file", "M0001.TXT").Set("at", 0).Set("length", 12).Set("sum", "0badf00d"),
        Entry(Kind::Commit).Set("batch", 1).Set("last", 2),
    };
}

}  // namespace journaltest
