// A record's changes as a batch journals them: the counter as a raise, the
// other bytes that differ as the smallest spans, and nothing for a record
// that did not change. What is journaled must be what the journal accepts,
// and must make the record again from either side.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/Kinds.h"
#include "birthday/Batch.h"
#include "journal/Journal.h"

namespace {

using bbsdata::FileKind;
using bbsdata::FileName;
using journal::Change;
using journal::Kind;

// Offsets count from the start of the record, not of the file, so in a record of 1024 bytes {1023,
// 1024} is the last byte alone.
struct Region {
    std::size_t From;
    std::size_t To;  // one past
};

// Before and After go together: both are set when the counter changes and both are empty
// otherwise, because the test reads After as soon as Before has a value. Such a case must also
// name a kind of file that has a counter.
struct Case {
    const char* What;
    FileName File;
    std::int32_t Record;
    std::vector<Region> Changed;          // every byte in them differs
    std::optional<std::int64_t> Before;   // the counter's value before, when it changes
    std::optional<std::int64_t> After;
    std::int64_t Increment = 0;
    std::vector<Region> Spans;            // the spans expected, in order
};

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // Neighbouring bytes differ (3, 10, 17 and so on) and the values repeat after 251 bytes, so a
    // span taken from a slightly wrong place does not match by chance.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return bytes;
}

// The record after the change, from before: applied to a copy.
std::string Apply(const std::string& record, std::int64_t base, const std::vector<Change>& changes, bool forward) {
    std::string bytes = record;
    for (const Change& change : changes) {
        // A change carries an offset in the file. For USERS.DAT record 3 the base is 2048, so
        // offset 2430 becomes byte 382 of the record.
        const auto at = static_cast<std::size_t>(change.Offset - base);
        if (change.Type == Kind::Span) {
            const std::string& put = forward ? change.After : change.Before;
            // The replaced length is that of the new bytes, so the record keeps its size and the
            // offsets of later changes stay right.
            bytes.replace(at, put.size(), put);
        } else if (change.Type == Kind::Counter) {
            const bbsdata::CounterField field = *bbsdata::CounterOf(change.File.Kind);
            // The sum may be wider than the field and is cut when stored: 65535 + 2 = 65537 comes
            // to 1 in two bytes. Going back uses the journaled value itself, with no subtraction.
            const std::int64_t value = forward ? change.Value + change.Increment : change.Value;
            bbsdata::SetCounterValue(field, value, reinterpret_cast<unsigned char*>(bytes.data() + at));
        }
    }
    return bytes;
}

TEST(RecordChangesTest, TheCounterAsARaiseAndTheRestAsTheSmallestSpans) {
    const FileName users{FileKind::UsersDat, 0};
    const FileName spm{FileKind::UsersSpm, 0};
    const FileName mconf{FileKind::MconfDat, 0};
    const FileName sysdat1{FileKind::Sysdat1Dat, 0};
    const FileName headers{FileKind::MessageHeaders, 1};
    // The wrapping rows give the raise, not the difference of the two values: 4294967295 + 64 is
    // 63 in four bytes, and 32767 + 1 is -32768 in a signed two-byte field. The row with bytes
    // beside the counter changes 440 to 447 and 452 to 455, so its spans must stop right at the
    // field's edges at 448 and 452.
    const std::vector<Case> cases = {
        {"an upgrade and the author's count", users, 3, {{382, 410}, {459, 471}}, 65535, 65536, 1,
         {{382, 410}, {459, 471}}},
        {"the first and the last byte", users, 1, {{0, 1}, {1023, 1024}}, 0, 1, 1, {{0, 1}, {1023, 1024}}},
        {"the bytes beside the counter", users, 2, {{440, 448}, {452, 456}}, 7, 9, 2, {{440, 448}, {452, 456}}},
        {"a 2-byte counter past its top", sysdat1, 1, {{10, 21}, {3000, 3011}}, 65535, 1, 2, {{10, 21}, {3000, 3011}}},
        {"a 4-byte counter past its top", mconf, 2, {{0, 30}, {60, 61}}, 4294967295, 63, 64, {{0, 30}, {60, 61}}},
        {"a signed counter through 0", spm, 5, {{0, 4}, {12, 13}}, -1, 1, 2, {{0, 4}, {12, 13}}},
        {"a signed counter past its top", spm, 9, {{12, 13}}, 32767, -32768, 1, {{12, 13}}},
        {"the counter alone", users, 7, {}, 100, 164, 64, {}},
        {"no counter changed", users, 4, {{382, 390}}, std::nullopt, std::nullopt, 0, {{382, 390}}},
        {"headers, which hold no counter", headers, 3, {{0, 4}, {1000, 1024}}, std::nullopt, std::nullopt, 0,
         {{0, 4}, {1000, 1024}}},
        {"nothing", users, 5, {}, std::nullopt, std::nullopt, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::size_t size = bbsdata::RecordSizeOf(c.File.Kind);
        // Records are numbered from 1, so record 1 starts at offset 0.
        const std::int64_t base = static_cast<std::int64_t>(size) * (c.Record - 1);
        const std::string before = Pattern(size);
        std::string after = before;
        for (const Region& region : c.Changed) {
            // Inverting all eight bits gives a byte that cannot equal the old one, so the whole
            // region is certain to differ.
            for (std::size_t i = region.From; i < region.To; ++i) after[i] = static_cast<char>(~after[i]);
        }
        const std::optional<bbsdata::CounterField> field = bbsdata::CounterOf(c.File.Kind);
        // The state before is the bare pattern with the counter's old value put in. Outside the
        // counter it differs from the state after in the changed regions alone.
        std::string start = before;
        if (c.Before) {
            bbsdata::SetCounterValue(*field, *c.Before, reinterpret_cast<unsigned char*>(start.data() + field->Offset));
            bbsdata::SetCounterValue(*field, *c.After, reinterpret_cast<unsigned char*>(after.data() + field->Offset));
        } else if (field) {
            // With no counter change expected, the field is made equal on both sides, even if a
            // region ran over it.
            std::memcpy(after.data() + field->Offset, start.data() + field->Offset, field->Width);
        }

        const std::vector<Change> changes =
            birthday::RecordChanges(c.File, c.Record, start.data(), after.data(), size);
        std::vector<Region> spans;
        int counters = 0;
        for (const Change& change : changes) {
            EXPECT_EQ(change.File, c.File);
            if (change.Type == Kind::Span) {
                const auto from = static_cast<std::size_t>(change.Offset - base);
                spans.push_back({from, from + change.After.size()});
                // These two checks stop the test at once, because front() and back() below need
                // strings that are not empty.
                ASSERT_EQ(change.Before.size(), change.After.size());
                ASSERT_FALSE(change.After.empty());
                EXPECT_EQ(change.Before, start.substr(from, change.Before.size()));
                // Smallest: it begins and ends with a byte that differs.
                EXPECT_NE(change.Before.front(), change.After.front());
                EXPECT_NE(change.Before.back(), change.After.back());
                // When the counter changes, its bytes belong to the raise alone. A span may end
                // where the field begins or start where it ends, but a shared byte would be
                // journaled twice.
                if (c.Before) {
                    EXPECT_TRUE(from + change.After.size() <= field->Offset || from >= field->Offset + field->Width)
                        << "a span over the counter at " << from;
                }
            } else {
                ASSERT_EQ(change.Type, Kind::Counter);
                ++counters;
                EXPECT_EQ(change.Offset, base + static_cast<std::int64_t>(field->Offset));
                EXPECT_EQ(change.Width, static_cast<std::int64_t>(field->Width));
                EXPECT_EQ(change.Value, *c.Before);
                EXPECT_EQ(change.Increment, c.Increment);
            }
        }
        EXPECT_EQ(counters, c.Before ? 1 : 0);
        // The lengths must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(spans.size(), c.Spans.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_EQ(spans[i].From, c.Spans[i].From) << "span " << i;
            EXPECT_EQ(spans[i].To, c.Spans[i].To) << "span " << i;
        }
        // The changes make the record from either side.
        EXPECT_EQ(Apply(start, base, changes, true), after);
        // Undoing starts from the record after the change and takes each span's Before bytes and
        // the counter's old value.
        EXPECT_EQ(Apply(after, base, changes, false), start);
        // Each is an entry the journal reads back as the same change.
        for (const Change& change : changes) {
            journal::Entry entry = journal::EntryOf(change);
            // EntryOf is given the change and nothing else, so a sequence number is put in by hand
            // before the line is formatted.
            entry.Sequence = 1;
            const std::string line = journal::FormatLine(entry);
            // The formatted line goes to ParseLine without its last character.
            const std::optional<journal::Entry> read = journal::ParseLine(line.substr(0, line.size() - 1));
            ASSERT_TRUE(read.has_value()) << line;
            Change held;
            const recfile::Status taken = journal::ChangeOf(*read, &held);
            ASSERT_TRUE(taken.IsOk()) << line << ": " << taken.Message();
            const Change* back = &held;
            EXPECT_EQ(back->Offset, change.Offset);
            EXPECT_EQ(back->Before, change.Before);
            EXPECT_EQ(back->After, change.After);
            EXPECT_EQ(back->Value, change.Value);
            EXPECT_EQ(back->Increment, change.Increment);
        }
    }
}

}  // namespace
