// The journal's bytes against a journal written by an earlier Natalix (a run
// of 60 users in 3 conferences, then its undo: golden/run-and-undo.jnl, made
// again when the counters gained their WROTE lines and the starts their boot) and
// the CRC-32 against the bit-by-bit definition. A journal on a sysop's disk
// outlives the program that wrote it: a line formatted otherwise, or a sum
// computed otherwise, would read as damage.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "journal/Journal.h"

namespace {

using journal::Entry;
using journal::Kind;

std::vector<std::string> GoldenLines() {
    // Binary mode keeps the newline bytes as they are on every platform. A file that cannot be
    // opened gives no lines, which the count of 108 in the tests catches.
    std::ifstream in(std::string(NATALIX_SOURCE_DIR) + "/tests/journal/golden/run-and-undo.jnl", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(text, line)) lines.push_back(line + "\n");
    return lines;
}

// CRC-32 as defined: the reflected polynomial, a bit at a time.
std::uint32_t BitwiseCrc(const unsigned char* bytes, std::size_t length, std::uint32_t crc) {
    // The complement here undoes the one on return, so an earlier sum can be passed in to go on
    // from. With length 0 the two cancel and the sum comes back unchanged.
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        // The low bit is shifted out, and the polynomial is folded in only when that bit was set:
        // 2 becomes 1, while 1 becomes 0xEDB88320.
        for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

TEST(Golden, Crc32IsTheDefinitionAtEveryLengthAndAlignment) {
    // Room for the largest start plus the longest length, 7 + 1093 = 1100; a larger case below
    // needs a larger buffer.
    std::vector<unsigned char> bytes(1100);
    std::uint32_t seed = 1;
    for (unsigned char& byte : bytes) {
        // The fixed seed gives the same bytes on each run. The product wraps modulo 2^32, and the
        // byte is taken from bit 16 up because the lowest bits of such a generator repeat quickly.
        // The first seed becomes 1103527590, which gives the byte 198.
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(seed >> 16);
    }
    for (std::size_t start : {0u, 1u, 3u, 7u}) {
        for (std::size_t length : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 1024u, 1093u}) {
            // The nonzero sum checks that a CRC can be continued, not only begun.
            for (std::uint32_t before : {0u, 0xcbf43926u}) {
                EXPECT_EQ(journal::Crc32(bytes.data() + start, length, before),
                          BitwiseCrc(bytes.data() + start, length, before))
                    << "start " << start << ", length " << length << ", sum before " << before;
            }
        }
    }
    // Nothing to add keeps the sum, whatever the pointer.
    EXPECT_EQ(journal::Crc32(nullptr, 0, 0x12345678u), 0x12345678u);
}

TEST(Golden, EveryLineReadsAndFormatsToItsOwnBytes) {
    const std::vector<std::string> lines = GoldenLines();
    // The header and 107 entries. As an ASSERT it also ends the test before lines[0] is read from
    // an empty vector.
    ASSERT_EQ(lines.size(), 108u);
    EXPECT_EQ(lines[0], "NATALIX-JOURNAL 2\n");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // ParseLine is given the line without its newline, while FormatLine returns it with one.
        const std::optional<Entry> entry = journal::ParseLine(lines[i].substr(0, lines[i].size() - 1));
        ASSERT_TRUE(entry.has_value()) << lines[i];
        EXPECT_EQ(entry->Sequence, i);
        EXPECT_EQ(journal::FormatLine(*entry), lines[i]);
    }
}

// What a batch builds line by line (Lines) is what the earlier Natalix wrote.
TEST(Golden, ABatchBuiltAsLinesIsTheOldBytes) {
    const std::vector<std::string> lines = GoldenLines();
    ASSERT_EQ(lines.size(), 108u);
    // Starts at sequence 1, as the golden entries do, so the loop must add each entry in file
    // order.
    journal::Lines built(1);
    std::string expected;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::optional<Entry> entry = journal::ParseLine(lines[i].substr(0, lines[i].size() - 1));
        ASSERT_TRUE(entry.has_value()) << lines[i];
        expected += lines[i];
        journal::Change change;
        switch (entry->Type) {
        case Kind::Span:
        case Kind::Counter:
        case Kind::Append:
        case Kind::Cut:
            ASSERT_TRUE(journal::ChangeOf(*entry, &change).IsOk()) << lines[i];
            built.Of(change);
            break;
        case Kind::Batch: {
            const journal::BatchSeen batch = journal::BatchOf(*entry);
            // The number is dereferenced just below, so its absence has to end the test first. A
            // missing repair count is passed on as 0.
            ASSERT_TRUE(batch.Number.has_value()) << lines[i];
            journal::Put(built, journal::BatchEntry{*batch.Number, batch.Time,
                                                    journal::BatchOrigin{batch.Repairs.value_or(0), batch.Undo}});
            break;
        }
        case Kind::User:
            ASSERT_TRUE(journal::UserOf(*entry).has_value()) << lines[i];
            journal::Put(built, *journal::UserOf(*entry));
            break;
        case Kind::Commit:
            ASSERT_TRUE(journal::CommitOf(*entry).has_value()) << lines[i];
            journal::Put(built, *journal::CommitOf(*entry));
            break;
        default:
            // The kinds not listed above are copied key by key, in the order the parsed entry
            // holds them.
            built.Begin(entry->Type);
            for (const auto& [key, value] : entry->Values) built.Word(key, value);
            break;
        }
    }
    // One comparison covers the whole text, so a missing, extra or reordered record fails here
    // too.
    EXPECT_EQ(built.Text(), expected);
    EXPECT_FALSE(built.Spoiled());
    EXPECT_EQ(built.First(), 1u);
    EXPECT_EQ(built.Last(), 107u);
}

// Every kind read back into its type and made again through it is the old
// line: the typed records keep each kind's keys, their order and their
// spelling.
Entry MadeAgain(const Entry& entry) {
    // A record that cannot be read becomes an empty entry or a default one, so the failure shows
    // in the caller's comparison of lines. The sequence is not carried over; the caller sets it.
    switch (entry.Type) {
    case Kind::RunStart: {
        const journal::RunStartSeen seen = journal::RunStartOf(entry);
        journal::RunStartEntry start;
        start.Month = seen.Month;
        start.Year = seen.Year;
        start.Level = seen.Level.value_or(0);
        start.Conference = seen.Conference.value_or(0);
        start.Start = seen.Start;
        start.Main = seen.Main;
        if (!seen.BeforeNone) start.Before = seen.Before;
        // The tree is set only when all three ids were read, which also makes the dereferences
        // valid.
        if (seen.StartId && seen.MainId && seen.UsersId)
            start.Tree = journal::TreeIds{*seen.StartId, *seen.MainId, *seen.UsersId, seen.MainHost, seen.UsersHost};
        return journal::WithBoot(journal::EntryOf(start), journal::BootOf(entry));
    }
    case Kind::ResumeStart:
    case Kind::UndoStart:
        return journal::WithBoot(Entry(entry.Type), journal::BootOf(entry));
    case Kind::Create: {
        const journal::CreateSeen create = journal::CreateOf(entry);
        if (!create.File) return Entry();
        if (!create.Identity) return journal::CreateEntry(*create.File);
        // The identity is two decimal numbers around a colon: "12:34" gives 12 and 34.
        const std::size_t colon = create.Identity->find(':');
        return journal::CreatedEntry(*create.File,
                                     host::FileIdentity{std::stoull(create.Identity->substr(0, colon)),
                                                        std::stoull(create.Identity->substr(colon + 1)), 0, false});
    }
    case Kind::Batch: {
        const journal::BatchSeen batch = journal::BatchOf(entry);
        return journal::EntryOf(journal::BatchEntry{batch.Number.value_or(0), batch.Time,
                                                    journal::BatchOrigin{batch.Repairs.value_or(0), batch.Undo}});
    }
    case Kind::User:
        return journal::EntryOf(journal::UserOf(entry).value_or(journal::BatchUser{}));
    case Kind::Span:
    case Kind::Counter:
    case Kind::Append:
    case Kind::Cut: {
        journal::Change change;
        return journal::ChangeOf(entry, &change).IsOk() ? journal::EntryOf(change) : Entry();
    }
    case Kind::Commit:
        return journal::EntryOf(journal::CommitOf(entry).value_or(journal::CommitEntry{}));
    case Kind::Checkpoint:
        return journal::EntryOf(journal::CheckpointOf(entry).value_or(journal::CheckpointEntry{}));
    case Kind::Note:
        return journal::EntryOf(journal::NoteOf(entry));
    case Kind::ScanEnd:
        return journal::EntryOf(journal::ScanEndOf(entry));
    case Kind::Move: {
        const journal::MoveSeen move = journal::MoveOf(entry);
        // An entry that says none is passed as nullopt, whatever Replaced holds.
        return journal::MoveEntry(move.None ? std::nullopt : move.Replaced);
    }
    case Kind::Wrote:
        return journal::EntryOf(journal::WroteOf(entry).value_or(journal::WroteEntry{}));
    case Kind::Moved:
    case Kind::RunEnd:
    case Kind::UndoEnd:
        // Made from the kind alone: a value on such a line would be lost here and fail the
        // comparison.
        return Entry(entry.Type);
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a new kind.
    return Entry();
}

TEST(Golden, EveryEntryMadeAgainThroughItsTypeIsTheOldLine) {
    const std::vector<std::string> lines = GoldenLines();
    ASSERT_EQ(lines.size(), 108u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::optional<Entry> entry = journal::ParseLine(lines[i].substr(0, lines[i].size() - 1));
        ASSERT_TRUE(entry.has_value()) << lines[i];
        Entry again = MadeAgain(*entry);
        // The sequence is part of the formatted line, so it must be copied before the comparison.
        again.Sequence = entry->Sequence;
        EXPECT_EQ(journal::FormatLine(again), lines[i]);
    }
}

TEST(Golden, AWordThatIsNoWordSpoilsTheRecord) {
    for (const char* value : {"two words", "tab\there", "high\xe9", ""}) {
        // A fresh builder for each value, so that one spoiled record cannot decide the next
        // result.
        journal::Lines lines(1);
        lines.Begin(Kind::Note).Word("text", value);
        // A space, a tab or a byte above ASCII spoils the record; an empty value does not.
        EXPECT_EQ(lines.Spoiled(), std::string(value) != "") << value;
    }
    journal::Lines lines(1);
    // Keys are held to the rule as well, even when the value is a good word.
    lines.Begin(Kind::Note).Word("bad key", "x");
    EXPECT_TRUE(lines.Spoiled());
}

}  // namespace
