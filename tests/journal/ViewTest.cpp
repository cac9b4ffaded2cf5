// What a journal's entries may say, and the last run they describe: a journal
// is data, so every entry that is not what a run writes is refused, with its
// number, before anything acts on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/Kinds.h"
#include "bbsdata/UserFiles.h"
#include "journal/Journal.h"

namespace {

using bbsdata::FileKind;
using bbsdata::FileName;
using journal::Change;
using journal::Entry;
using journal::Kind;

// A FileName is a kind and a number. The number is 0 for the files that are named without one, and
// it is written into the message files' names: 1 gives M0001.TXT and M0001.HDR.
const FileName UsersDat{FileKind::UsersDat, 0};
const FileName UsersSpm{FileKind::UsersSpm, 0};
const FileName Mconf{FileKind::MconfDat, 0};
const FileName Sysdat1{FileKind::Sysdat1Dat, 0};
const FileName Text1{FileKind::MessageText, 1};
const FileName Headers1{FileKind::MessageHeaders, 1};

// Checks nothing, neither the lengths of before and after nor where the span ends, so the refusal
// cases can build spans that run past a record with the same helper the good ones use.
Change SpanOf(const FileName& file, std::int64_t offset, const std::string& before, const std::string& after) {
    Change change;
    change.Type = Kind::Span;
    change.File = file;
    change.Offset = offset;
    change.Before = before;
    change.After = after;
    return change;
}

// A counter change holds the value before and the step, not the value after. The offset is the
// caller's to get right, which CounterOffset does for the good cases.
Change CounterAt(const FileName& file, std::int64_t offset, std::int64_t before, std::int64_t increment) {
    Change change;
    change.Type = Kind::Counter;
    change.File = file;
    change.Offset = offset;
    // The width is looked up from the file's kind. CounterOf is tested before it is dereferenced
    // because a kind may have no counter, and then the width is 0.
    change.Width = static_cast<std::int64_t>(bbsdata::CounterOf(file.Kind) ? bbsdata::CounterOf(file.Kind)->Width : 0);
    change.Value = before;
    change.Increment = increment;
    return change;
}

// An append holds only where it starts, how long it is and a sum. The bytes themselves are not in
// the change, so the sums used here are arbitrary numbers and need match no data.
Change AppendOf(const FileName& file, std::int64_t offset, std::int64_t length, std::uint32_t sum) {
    Change change;
    change.Type = Kind::Append;
    change.File = file;
    change.Offset = offset;
    change.Length = length;
    change.Sum = sum;
    return change;
}

// The entry with one value replaced (or added, or taken away when value is
// null).
Entry With(Entry entry, const std::string& key, const char* value) {
    // Replacing in place keeps the key's position among the entry's values. The entry is taken by
    // value, so the good entry a case starts from stays good for the next case.
    for (auto at = entry.Values.begin(); at != entry.Values.end(); ++at) {
        if (at->first == key) {
            if (value == nullptr) {
                // The erase invalidates the iterator, so the loop must not step on from here; the
                // return below sees to that.
                entry.Values.erase(at);
            } else {
                at->second = value;
            }
            return entry;
        }
    }
    // Reached only when the key is absent: a value is then added under it, while taking away a key
    // that is not there leaves the entry as it was.
    if (value != nullptr) entry.Set(key, value);
    return entry;
}

// Counters at their own fields.
std::int64_t CounterOffset(FileKind kind, std::int32_t record) {
    // Records count from 1, so record 1 starts at byte 0 and record 3 after two whole records. The
    // record size is widened to 64 bits before the multiplication.
    return static_cast<std::int64_t>(bbsdata::RecordSizeOf(kind)) * (record - 1) +
           static_cast<std::int64_t>(bbsdata::CounterOf(kind)->Offset);
}

// A user record's field.
const std::size_t Expiration = offsetof(bbsdata::USERSDATA, ExpirationDate);
// Taken from the structure itself, so the spans in these tests follow the record's layout if a
// field moves.
const std::size_t Level = offsetof(bbsdata::USERSDATA, SecurityLevel);
// The byte offset of a field in USERS.DAT, with records counted from 1 as in CounterOffset.
std::int64_t UserAt(std::int32_t record, std::size_t field) {
    return static_cast<std::int64_t>(sizeof(bbsdata::USERSDATA)) * (record - 1) + static_cast<std::int64_t>(field);
}

// The month and year can be set so that a test with two runs can tell which of them the view came
// from; the level is the same in each.
Entry RunStart(int month = 12, int year = 2026) {
    journal::RunStartEntry start;
    start.Month = month;
    start.Year = year;
    start.Level = 20;
    return journal::EntryOf(start);
}
// With the default origin this is a run's ordinary batch. Tests pass an origin with Undo or
// Repairs set to make the batches that an undo or a resume writes.
Entry BatchStart(std::int64_t number, journal::BatchOrigin origin = {}) {
    return journal::EntryOf(journal::BatchEntry{number, "12-24-26 08:00", origin});
}
// The level is 16 bits wide here, so a level such as 40000 cannot be passed in; the case that
// needs it replaces the text of the value through With.
Entry UserOf(std::int32_t record, std::int16_t level) { return journal::EntryOf(journal::BatchUser{record, level}); }
// The second number comes back as the batch record's Last. The repair and undo batches in these
// tests pass 0 for it.
Entry CommitOf(std::int64_t number, std::int32_t last) { return journal::EntryOf(journal::CommitEntry{number, last}); }
Entry CheckpointOf(std::int64_t batch) { return journal::EntryOf(journal::CheckpointEntry{batch}); }

// Numbers the entries as a journal's lines.
std::vector<Entry> Numbered(std::vector<Entry> entries) {
    // Sequences start at 1, so the entry at index i is number i + 1. Tests rely on this when they
    // work out which number a refusal must name.
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].Sequence = i + 1;
    return entries;
}

// Numbering happens only here, over the whole list. Tests can therefore cut, drop or join entries
// freely beforehand without leaving gaps in the sequence.
journal::LastRun View(const std::vector<Entry>& entries) { return journal::ViewLastRun(Numbered(entries)); }

// One batch's entries, the first of them a user's.
std::vector<Entry> GoodBatch(std::int64_t number, std::int32_t user, std::int32_t last) {
    // Eleven entries: BATCH, USER, eight changes and COMMIT. Tests cut this list by position, so
    // the order matters: dropping the last entry leaves the batch open. The level strings are
    // given a length of 2 because their second byte is zero and would otherwise end them; they are
    // 10 and 20, low byte first. The counters include 65535 raised by 1 and a signed -1 raised by
    // 1, values at the edge of a wrap or a change of sign.
    return {
        BatchStart(number),
        UserOf(user, 10),
        journal::EntryOf(SpanOf(UsersDat, UserAt(user, Expiration), "01/01/26", "12/24/27")),
        journal::EntryOf(SpanOf(UsersDat, UserAt(user, Level), std::string("\x0a\x00", 2), std::string("\x14\x00", 2))),
        journal::EntryOf(CounterAt(UsersDat, CounterOffset(FileKind::UsersDat, 1), 41, 1)),
        journal::EntryOf(AppendOf(Text1, 5000, 120, 0x12345678)),
        journal::EntryOf(CounterAt(Mconf, CounterOffset(FileKind::MconfDat, 1), 99, 1)),
        journal::EntryOf(AppendOf(Headers1, 1024 * 99, 1024, 0x9abcdef0)),
        journal::EntryOf(CounterAt(UsersSpm, CounterOffset(FileKind::UsersSpm, user), -1, 1)),
        journal::EntryOf(CounterAt(Sysdat1, CounterOffset(FileKind::Sysdat1Dat, 1), 65535, 1)),
        CommitOf(number, last),
    };
}

// Lays the parts end to end and leaves their sequences alone, since View numbers the result.
std::vector<Entry> Join(std::vector<std::vector<Entry>> parts) {
    std::vector<Entry> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(TokenTest, OnlyTheRunsOwnFilesHaveNames) {
    // Numbers are padded to four digits and grow beyond that when they must: 99 gives M0099, 10000
    // gives M10000. The highest number here is 32767; BadTokens holds 32768 as refused.
    const std::vector<std::pair<FileName, std::string>> good = {
        {UsersDat, "USERS.DAT"},
        {UsersSpm, "USERS.SPM"},
        {Mconf, "MCONF.DAT"},
        {Sysdat1, "SYSDAT1.DAT"},
        {Text1, "M0001.TXT"},
        {Headers1, "M0001.HDR"},
        {{FileKind::MessageText, 99}, "M0099.TXT"},
        {{FileKind::MessageHeaders, 9999}, "M9999.HDR"},
        {{FileKind::MessageText, 10000}, "M10000.TXT"},
        {{FileKind::MessageHeaders, 32767}, "M32767.HDR"},
    };
    // Both directions are checked, so a name that is written can be read back as the same kind and
    // number.
    for (const auto& [file, token] : good) {
        EXPECT_EQ(bbsdata::Token(file), token);
        EXPECT_EQ(bbsdata::FromToken(token), file) << token;
    }
    // The directory belongs to RelativeName only. The token in a journal is the bare name, and the
    // same text with MWORK in front is refused by FromToken.
    EXPECT_EQ(bbsdata::RelativeName(UsersDat), "MWORK\\USERS.DAT");
    EXPECT_EQ(bbsdata::RelativeName(Headers1), "MWORK\\M0001.HDR");
}

// Names that are paths, devices or other spellings of the run's own files.
const std::vector<std::string> BadTokens = {
    "/etc/passwd", "../USERS.DAT", "MWORK\\USERS.DAT", "MWORK/USERS.DAT", "M0001.TXT/..", "M0001.TXT\\..",
    "..\\M0001.TXT", "NUL", "CON", "AUX", "PRN", "COM1", "m0001.txt", "users.dat", "Users.Dat", "M1.TXT",
    "M001.TXT", "M00001.TXT", "M0000.TXT", "M32768.TXT", "M99999.HDR", "M-001.TXT", "M+001.TXT", "M 001.TXT",
    "M0001.TX", "M0001.TXTX", "M0001.BAK", "M0001TXT", "M0001..TXT", "M0001.TXT.", "USERS.DAT.", "USERS.IDX",
    "NATLIX.DAT", "NATLIX.JNL", "", ".", "..",
};

TEST(TokenTest, PathsDevicesAndOtherSpellingsAreNoNames) {
    // Only the exact spelling that Token writes is accepted. M1.TXT, M001.TXT and M00001.TXT would
    // all mean number 1 but have the wrong padding, M0000.TXT and M32768.TXT lie just outside the
    // numbers, and lower case is refused even though Windows would open the same file.
    for (const std::string& token : BadTokens) EXPECT_EQ(bbsdata::FromToken(token), std::nullopt) << token;
}

TEST(ChangeOfTest, EveryKindOfChangeRoundTripsThroughItsLine) {
    // Filled in by hand, as no helper above builds a cut. Its offset and lengths are multiples of
    // the 1024 bytes of a header.
    Change cut;
    cut.Type = Kind::Cut;
    cut.File = Headers1;
    cut.Offset = 2048;
    cut.Value = 2048;
    cut.Length = 4096;
    cut.Sum = 0xfeedbeef;
    // The values sit at the ends of what is accepted, with their refused neighbours in
    // HostileChanges: 4294967295 in a 4-byte counter, -32768 and 32767 in the signed one, a step
    // of 65535 in two bytes, and an append of length 0. The span of zero bytes and 0xff bytes
    // checks that contents which are not printable text survive the line.
    const std::vector<Change> changes = {
        SpanOf(UsersDat, UserAt(1, Expiration), "01/01/26", "12/24/27"),
        SpanOf(UsersDat, (std::int64_t{1} << 40) - 1, "a", "b"),  // the last byte an offset reaches
        SpanOf(UsersSpm, 13 * 4, std::string(13, '\0'), std::string(13, '\xff')),
        SpanOf(Headers1, 1024, "x", "y"),
        CounterAt(UsersDat, CounterOffset(FileKind::UsersDat, 3), 4294967295, 1),
        CounterAt(UsersSpm, CounterOffset(FileKind::UsersSpm, 7), -32768, 65535),
        CounterAt(UsersSpm, CounterOffset(FileKind::UsersSpm, 7), 32767, -3),  // an undo's lowering
        CounterAt(Mconf, CounterOffset(FileKind::MconfDat, 2), 0, 64),
        CounterAt(Sysdat1, CounterOffset(FileKind::Sysdat1Dat, 1), 65535, 2),
        AppendOf(Text1, 0, 0, 0),
        AppendOf(Text1, 123457, 999, 0xffffffff),
        AppendOf(Headers1, 1024 * 7, 1024 * 64, 0x01020304),
        cut,
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE("change " + std::to_string(i));
        Entry entry = journal::EntryOf(changes[i]);
        // EntryOf knows nothing of the entry's place in a journal, so a number is set here to see
        // that it travels through the line and into the Change.
        entry.Sequence = 17;
        const std::string line = journal::FormatLine(entry);
        // The line's last character is dropped because ParseLine is given a line's text without
        // what ends it.
        const std::optional<Entry> read = journal::ParseLine(line.substr(0, line.size() - 1));
        // An assertion rather than an expectation, since the entry is dereferenced just below and
        // must exist.
        ASSERT_TRUE(read.has_value()) << line;
        Change held;
        const recfile::Status taken = journal::ChangeOf(*read, &held);
        ASSERT_TRUE(taken.IsOk()) << line << ": " << taken.Message();
        const Change* back = &held;
        // The fields a kind does not use are compared too. Both sides began as a fresh Change, so
        // ChangeOf must leave such fields untouched, a span's Increment for example.
        const Change& c = changes[i];
        EXPECT_EQ(back->Type, c.Type);
        EXPECT_EQ(back->File, c.File);
        EXPECT_EQ(back->Offset, c.Offset);
        EXPECT_EQ(back->Before, c.Before);
        EXPECT_EQ(back->After, c.After);
        EXPECT_EQ(back->Width, c.Width);
        EXPECT_EQ(back->Value, c.Value);
        EXPECT_EQ(back->Increment, c.Increment);
        EXPECT_EQ(back->Length, c.Length);
        EXPECT_EQ(back->Sum, c.Sum);
        EXPECT_EQ(back->Sequence, 17u);
    }
}

// One refusal case: a list of entries and the index of the one that must be refused. What names
// the case in the failure output.
struct Hostile {
    std::string What;
    std::vector<Entry> Entries;  // after the RUN-START
    std::size_t Bad;             // the index among them of the entry refused
};

// A change entry inside an otherwise good batch.
Hostile InBatch(const std::string& what, Entry change) {
    // The change stands third, after BATCH and USER, hence the index 2. Entries around it are
    // valid, so a refusal can only come from the change itself.
    return Hostile{what, {BatchStart(1), UserOf(2, 10), std::move(change), CommitOf(1, 2)}, 2};
}

// Cases are made by spoiling a good entry, mostly in one value, so that a refusal shows the check
// for that value at work. ExpectRefused and ChangeOf are both run over the list.
std::vector<Hostile> HostileChanges() {
    std::vector<Hostile> cases;
    const Entry span = journal::EntryOf(SpanOf(UsersDat, UserAt(2, Expiration), "01/01/26", "12/24/27"));
    const Entry append = journal::EntryOf(AppendOf(Text1, 0, 20, 1));
    const Entry headers = journal::EntryOf(AppendOf(Headers1, 1024, 1024, 1));
    const Entry posted = journal::EntryOf(CounterAt(UsersDat, CounterOffset(FileKind::UsersDat, 2), 5, 1));
    const Entry total = journal::EntryOf(CounterAt(Sysdat1, CounterOffset(FileKind::Sysdat1Dat, 1), 5, 1));
    const Entry waiting = journal::EntryOf(CounterAt(UsersSpm, CounterOffset(FileKind::UsersSpm, 2), 5, 1));
    // Each name is tried in a span, an append and a counter, because a check on the file that held
    // for only one kind of change would let the others reach a file outside the run's.
    for (const std::string& token : BadTokens) {
        cases.push_back(InBatch("a span of " + token, With(span, "file", token.c_str())));
        cases.push_back(InBatch("an append of " + token, With(append, "file", token.c_str())));
        cases.push_back(InBatch("a counter of " + token, With(posted, "file", token.c_str())));
    }
    cases.push_back(InBatch("a span of no file", With(span, "file", nullptr)));

    // Offsets stop below 2^40: 1099511627776 is 2^40 itself and is refused, while the round trip
    // test accepts one less. The others are negative, too large for 64 bits, or not plain decimal:
    // empty, hexadecimal, with an exponent, a plus sign or a trailing letter.
    for (const char* offset : {"9223372036854775807", "-1", "1099511627776", "1099511627777", "99999999999999999999",
                               "-9223372036854775808", "", "0x10", "1e3", "+5", "05x"}) {
        cases.push_back(InBatch(std::string("a span at offset ") + offset, With(span, "at", offset)));
        cases.push_back(InBatch(std::string("an append at offset ") + offset, With(append, "at", offset)));
    }
    cases.push_back(InBatch("a span at no offset", With(span, "at", nullptr)));
    for (const char* length : {"9223372036854775807", "-1", "1099511627776", "x"})
        cases.push_back(InBatch(std::string("an append of length ") + length, With(append, "length", length)));

    // A USERS.DAT record is 1024 bytes, so 1025 bytes from offset 0 run one byte into the next.
    cases.push_back(InBatch("a span longer than its record",
                            journal::EntryOf(SpanOf(UsersDat, 0, std::string(1025, 'a'), std::string(1025, 'b')))));
    // This span is short enough for a record but covers bytes 1020 to 1027, across the boundary at
    // 1024. Length alone is therefore not a sufficient check.
    cases.push_back(InBatch("a span across two records",
                            journal::EntryOf(SpanOf(UsersDat, 1020, std::string(8, 'a'), std::string(8, 'b')))));
    // USERS.SPM records are 13 bytes long, so bytes 12 and 13 belong to different records.
    cases.push_back(InBatch("a span across two USERS.SPM records",
                            journal::EntryOf(SpanOf(UsersSpm, 12, "ab", "cd"))));
    // The text file is only appended to. The header file differs: the round trip test has a span
    // in it that is accepted.
    cases.push_back(InBatch("a span of the text file", journal::EntryOf(SpanOf(Text1, 0, "a", "b"))));
    // The new value is two bytes in hex against eight bytes before. A span overwrites in place, so
    // both sides must have the same length.
    cases.push_back(InBatch("before and after of different lengths", With(span, "new", "0102")));
    cases.push_back(InBatch("an empty span", With(With(span, "old", ""), "new", "")));
    // A leading quote marks a value as literal text, anything else being read as hex. A quote with
    // nothing after it is thus an empty value, refused like the empty hex above.
    cases.push_back(InBatch("an empty literal span", With(With(span, "old", "'"), "new", "'")));
    cases.push_back(InBatch("a literal before longer than the hex after",
                            With(With(span, "old", "'01/01/26"), "new", "31322f32342f3237ff")));
    cases.push_back(InBatch("odd hex", With(span, "old", "303130")));
    cases.push_back(InBatch("odd hex after", With(span, "new", "3")));
    cases.push_back(InBatch("hex that is no hex", With(span, "old", "zz2f30312f3236")));
    // These digits would decode to 01/01/26, the value the good span has, and are refused for
    // their capital F alone. Hex has one accepted spelling, the lower case one.
    cases.push_back(InBatch("hex in capitals", With(span, "old", "30312F30312F3236")));
    cases.push_back(InBatch("a span without before", With(span, "old", nullptr)));
    cases.push_back(InBatch("a span without after", With(span, "new", nullptr)));

    // A counter is accepted only at its exact place in a record. In USERS.DAT that is byte 448 of
    // each record, so 447 and 449 miss it by one, and 1024 + 452 misses the second record's, at
    // 1472, by four.
    for (std::int64_t offset : {std::int64_t{449}, std::int64_t{447}, std::int64_t{0}, std::int64_t{1024 + 452}})
        cases.push_back(InBatch("a counter at " + std::to_string(offset),
                                With(posted, "at", std::to_string(offset).c_str())));
    // The offset is right for a counter, but of another file, so the place must be checked against
    // the file named in the same entry.
    cases.push_back(InBatch("SYSDAT1.DAT's counter at USERS.DAT's place",
                            With(total, "at", std::to_string(CounterOffset(FileKind::UsersDat, 1)).c_str())));
    // The width in the entry must agree with the file's own counter: 4 bytes in USERS.DAT, 2 in
    // SYSDAT1.DAT and USERS.SPM. A wider write would reach into the field that follows.
    cases.push_back(InBatch("a counter of 4 bytes in 2", With(total, "width", "4")));
    cases.push_back(InBatch("a counter of 2 bytes in 4", With(posted, "width", "2")));
    cases.push_back(InBatch("a counter of 8 bytes", With(waiting, "width", "8")));
    cases.push_back(InBatch("a counter of no bytes", With(waiting, "width", "0")));
    cases.push_back(InBatch("a counter of the text file",
                            With(With(posted, "file", "M0001.TXT"), "at", "448")));
    cases.push_back(InBatch("a counter of the headers", With(With(posted, "file", "M0001.HDR"), "at", "448")));
    cases.push_back(InBatch("a counter without before", With(posted, "old", nullptr)));
    cases.push_back(InBatch("a counter without increment", With(posted, "by", nullptr)));
    cases.push_back(InBatch("a counter before that is no number", With(posted, "old", "x")));
    // The value before must fit the counter's width and sign. Two unsigned bytes hold 0 to 65535,
    // four hold up to 4294967295, and the signed counter of USERS.SPM holds -32768 to 32767; each
    // case here is one step outside.
    cases.push_back(InBatch("a 2-byte counter before 65536", With(total, "old", "65536")));
    cases.push_back(InBatch("an unsigned counter before -1", With(total, "old", "-1")));
    cases.push_back(InBatch("a 4-byte counter before 2^32", With(posted, "old", "4294967296")));
    cases.push_back(InBatch("a signed counter before 32768", With(waiting, "old", "32768")));
    cases.push_back(InBatch("a signed counter before -32769", With(waiting, "old", "-32769")));
    // A step must be smaller than the counter's whole range in either direction. In two bytes, 5
    // raised by 65536 wraps round to 5 again, so such a step would change nothing.
    cases.push_back(InBatch("a 2-byte counter raised by 65536", With(total, "by", "65536")));
    cases.push_back(InBatch("a 2-byte counter lowered by 65536", With(total, "by", "-65536")));
    cases.push_back(InBatch("a counter raised by 2^63-1", With(posted, "by", "9223372036854775807")));

    // Files of fixed records are changed in place and never grown, so an append is accepted for
    // the two message files only.
    cases.push_back(InBatch("an append of USERS.DAT", With(append, "file", "USERS.DAT")));
    cases.push_back(InBatch("an append of USERS.SPM", With(append, "file", "USERS.SPM")));
    cases.push_back(InBatch("an append of MCONF.DAT", With(append, "file", "MCONF.DAT")));
    cases.push_back(InBatch("an append of SYSDAT1.DAT", With(append, "file", "SYSDAT1.DAT")));
    // Headers are 1024 bytes each, and an append to their file must start on a header and hold
    // whole ones. Lengths 1000 and 1536 break the second rule, offset 1100 the first.
    cases.push_back(InBatch("a header append of part of a header", With(headers, "length", "1000")));
    cases.push_back(InBatch("a header append of a header and a half", With(headers, "length", "1536")));
    cases.push_back(InBatch("a header append inside a header", With(headers, "at", "1100")));
    cases.push_back(InBatch("an append without its sum", With(append, "sum", nullptr)));
    // The sum is exactly eight hex digits, four bytes. The cases here have six, ten and seven.
    cases.push_back(InBatch("an append with a short sum", With(append, "sum", "001122")));
    cases.push_back(InBatch("an append with a long sum", With(append, "sum", "0011223344")));
    cases.push_back(InBatch("an append with an odd sum", With(append, "sum", "0011223")));
    cases.push_back(InBatch("a cut of USERS.DAT",
                            With(With(With(append, "file", "USERS.DAT"), "to", "0"), "sum", "00000000")));
    // Turning the append into a cut changes only its type, so it has no "to" yet and is refused
    // for that. The next case adds the key with a negative length.
    Entry cut = append;
    cut.Type = Kind::Cut;
    cases.push_back(InBatch("a cut without its length to", cut));
    cases.push_back(InBatch("a cut to -1", With(cut, "to", "-1")));
    return cases;
}

std::vector<Hostile> HostileOrder() {
    // One committed batch of eleven entries. Cases that put an entry after it give one.size() as
    // the index, which makes the refused entry number 13 once the RUN-START is counted.
    const std::vector<Entry> one = GoodBatch(1, 2, 2);
    // The same span is accepted inside a batch, so what is refused below is its place and not its
    // contents.
    const Entry span = journal::EntryOf(SpanOf(UsersDat, UserAt(2, Expiration), "01/01/26", "12/24/27"));
    // The order these cases hold to: batches number from 1 without gaps or repeats, users and
    // changes stand between a BATCH and its COMMIT, a COMMIT names the open batch, and a
    // CHECKPOINT names a batch already committed. After batch 1, both 3 and 1 are refused as the
    // next number.
    return {
        {"a commit of no batch", {CommitOf(1, 0)}, 0},
        {"a commit of another batch", {BatchStart(1), UserOf(2, 10), CommitOf(2, 2)}, 2},
        {"a commit without its batch", {BatchStart(1), UserOf(2, 10), With(CommitOf(1, 2), "batch", nullptr)}, 2},
        {"a commit twice", Join({one, {CommitOf(1, 2)}}), one.size()},
        {"a first batch numbered 2", {BatchStart(2)}, 0},
        {"a first batch numbered 0", {BatchStart(0)}, 0},
        {"a batch without its number", {With(BatchStart(1), "batch", nullptr)}, 0},
        {"a batch that is no number", {With(BatchStart(1), "batch", "one")}, 0},
        {"a batch skipped", Join({one, {BatchStart(3)}}), one.size()},
        {"a batch again", Join({one, {BatchStart(1)}}), one.size()},
        {"a user outside a batch", {UserOf(2, 10)}, 0},
        {"a user after a commit", Join({one, {UserOf(3, 10)}}), one.size()},
        {"a user of record 0", {BatchStart(1), UserOf(0, 10)}, 1},
        {"a user of record -1", {BatchStart(1), UserOf(-1, 10)}, 1},
        {"a user of level 40000", {BatchStart(1), With(UserOf(2, 10), "level", "40000")}, 1},
        {"a user without a level", {BatchStart(1), With(UserOf(2, 10), "level", nullptr)}, 1},
        {"a change outside a batch", {span}, 0},
        {"a change after a commit", Join({one, {span}}), one.size()},
        {"a created file that is a path", {With(Entry(Kind::Create), "file", "/etc/passwd")}, 0},
        {"a created file without a name", {Entry(Kind::Create)}, 0},
        {"a checkpoint of no batch", {CheckpointOf(1)}, 0},
        {"a checkpoint past the batches", Join({one, {CheckpointOf(2)}}), one.size()},
        {"a checkpoint of an open batch", {BatchStart(1), UserOf(2, 10), CheckpointOf(1)}, 2},
        {"a checkpoint without its batch", Join({one, {Entry(Kind::Checkpoint)}}), one.size()},
    };
}

// Runs one case through ViewLastRun as part of a whole journal, and checks that reading stopped at
// the right entry and kept what came before it.
void ExpectRefused(const Hostile& c) {
    SCOPED_TRACE(c.What);
    std::vector<Entry> entries = {RunStart()};
    entries.insert(entries.end(), c.Entries.begin(), c.Entries.end());
    // Whatever follows it is not looked at.
    entries.push_back(Entry(Kind::RunEnd));
    const journal::LastRun run = View(entries);
    const std::uint64_t sequence = c.Bad + 2;  // the RUN-START is entry 1
    EXPECT_TRUE(run.Found);
    EXPECT_EQ(run.RefusedSequence, sequence);
    ASSERT_TRUE(run.Refusal.has_value());
    // The space after the number is part of the search, so that "entry 1 " is not found in a
    // message about entry 13.
    EXPECT_NE(run.Refusal->find("entry " + std::to_string(sequence) + " "), std::string::npos) << *run.Refusal;
    // The RUN-END put after the refused entry must have had no effect.
    EXPECT_FALSE(run.Ended);
    // A batch that was open at the refusal must not be handed on with the finished ones.
    for (const journal::BatchRecord& batch : run.Batches) EXPECT_TRUE(batch.Committed);
}

TEST(ChangeOfTest, HostileChangesAreRefusedWithAReason) {
    for (const Hostile& c : HostileChanges()) {
        SCOPED_TRACE(c.What);
        // The entry is first given to ChangeOf on its own, where the failure must carry a message,
        // and then read within its journal, where the refusal must also name its number.
        const Entry& entry = c.Entries[c.Bad];
        Change change;
        const recfile::Status taken = journal::ChangeOf(entry, &change);
        EXPECT_TRUE(taken.IsFailed());
        EXPECT_FALSE(taken.Message().empty());
        ExpectRefused(c);
    }
}

TEST(ViewLastRunTest, EntriesOutOfTheirPlaceAreRefusedWithTheirNumber) {
    for (const Hostile& c : HostileOrder()) ExpectRefused(c);
}

TEST(ViewLastRunTest, TheCommittedBatchesOfTheLastRun) {
    std::vector<Entry> entries =
        Join({{RunStart(12, 2026)}, GoodBatch(1, 2, 7), GoodBatch(2, 9, 12), GoodBatch(3, 15, 15)});
    entries.pop_back();  // the third batch's COMMIT never came
    const journal::LastRun run = View(entries);
    EXPECT_FALSE(run.Refusal.has_value()) << run.Refusal.value_or("");
    ASSERT_TRUE(run.Found);
    EXPECT_EQ(run.Month, 12);
    EXPECT_EQ(run.Year, 2026);
    ASSERT_EQ(run.Batches.size(), 2u);
    // The third batch was never committed, so its number is still free and the next batch takes
    // it.
    EXPECT_EQ(run.NextBatch, 3);
    EXPECT_EQ(run.Checkpoint, 0);
    EXPECT_FALSE(run.Ended);
    EXPECT_FALSE(run.UndoStarted);
    EXPECT_TRUE(run.Undos.empty());
    const journal::BatchRecord& first = run.Batches[0];
    EXPECT_EQ(first.Number, 1);
    EXPECT_TRUE(first.Committed);
    EXPECT_FALSE(first.Undo);
    EXPECT_EQ(first.Last, 7);
    EXPECT_EQ(first.Time, "12-24-26 08:00");
    ASSERT_EQ(first.Users.size(), 1u);
    EXPECT_EQ(first.Users[0].Record, 2);
    EXPECT_EQ(first.Users[0].Level, 10);
    // The changes keep the order of their entries. In the first batch, change i is entry 4 + i,
    // which makes the last one, at index 7, entry 11.
    ASSERT_EQ(first.Changes.size(), 8u);
    EXPECT_EQ(first.Changes[0].Type, Kind::Span);
    EXPECT_EQ(first.Changes[0].Offset, UserAt(2, Expiration));
    EXPECT_EQ(first.Changes[0].After, "12/24/27");
    EXPECT_EQ(first.Changes[2].Type, Kind::Counter);
    EXPECT_EQ(first.Changes[2].File, UsersDat);
    EXPECT_EQ(first.Changes[2].Value, 41);
    EXPECT_EQ(first.Changes[3].Type, Kind::Append);
    EXPECT_EQ(first.Changes[3].File, Text1);
    EXPECT_EQ(first.Changes[7].File, Sysdat1);
    EXPECT_EQ(first.Changes[7].Value, 65535);
    EXPECT_EQ(first.Changes[7].Sequence, 11u);  // RUN-START 1, BATCH 2, USER 3, ...
    EXPECT_EQ(run.Batches[1].Number, 2);
    EXPECT_EQ(run.Batches[1].Users[0].Record, 9);
    EXPECT_EQ(run.Batches[1].Last, 12);
}

TEST(ViewLastRunTest, CheckpointMoveAndEnd) {
    // The CREATE stands between RUN-START and the first batch, as a file is created outside any
    // batch. There are two checkpoints, 2 and 3, and the later one is what the view reports.
    const journal::LastRun run = View(Join({{RunStart()},
                                            {journal::CreateEntry({FileKind::MessageText, 2})},
                                            GoodBatch(1, 2, 2),
                                            GoodBatch(2, 3, 3),
                                            {CheckpointOf(2)},
                                            GoodBatch(3, 4, 4),
                                            {journal::EntryOf(journal::ScanEndEntry{4, 4, 3, 3}),
                                             CheckpointOf(3),
                                             journal::MoveEntry(std::nullopt), Entry(Kind::Moved),
                                             Entry(Kind::RunEnd)}}));
    EXPECT_FALSE(run.Refusal.has_value()) << run.Refusal.value_or("");
    EXPECT_EQ(run.Batches.size(), 3u);
    EXPECT_EQ(run.Checkpoint, 3);
    ASSERT_EQ(run.Created.size(), 1u);
    EXPECT_EQ(run.Created[0], (FileName{FileKind::MessageText, 2}));
    ASSERT_TRUE(run.Move.has_value());
    EXPECT_TRUE(run.Moved);
    EXPECT_TRUE(run.Ended);

    // The checkpoint before the last batches: those are the ones a resume checks.
    const journal::LastRun stopped = View(Join(
        {{RunStart()}, GoodBatch(1, 2, 2), {CheckpointOf(1)}, GoodBatch(2, 3, 3),
         {journal::MoveEntry(std::nullopt)}}));
    EXPECT_FALSE(stopped.Refusal.has_value()) << stopped.Refusal.value_or("");
    EXPECT_EQ(stopped.Checkpoint, 1);
    EXPECT_EQ(stopped.Batches.size(), 2u);
    EXPECT_TRUE(stopped.Move.has_value());
    // A MOVE without its MOVED says that the move was intended but not known to be made, so Move
    // is set while Moved stays false.
    EXPECT_FALSE(stopped.Moved);
    EXPECT_FALSE(stopped.Ended);
}

// A resume moves the bulletin again, over the one the run moved: the run's
// first MOVE says what DISPLAY held before it (an earlier Natalix's resume
// named the run's own bulletin there), and a move once made stays made
// while the resume's own is not yet.
TEST(ViewLastRunTest, AResumesMoveKeepsTheRunsFirstAndAMoveMade) {
    const journal::LastRun run = View(Join({{RunStart()},
                                            GoodBatch(1, 2, 2),
                                            {journal::EntryOf(journal::ScanEndEntry{2, 2, 1, 1}),
                                             CheckpointOf(1),
                                             journal::MoveEntry(std::nullopt), Entry(Kind::Moved),
                                             Entry(Kind::ResumeStart),
                                             journal::MoveEntry(std::string("the run's own bulletin"))}}));
    EXPECT_FALSE(run.Refusal.has_value()) << run.Refusal.value_or("");
    ASSERT_TRUE(run.Move.has_value());
    // None means the first MOVE held no earlier bulletin. Had the resume's MOVE replaced it, this
    // would be false, since that one carries text.
    EXPECT_TRUE(journal::MoveOf(*run.Move).None);
    EXPECT_TRUE(run.Moved);
    EXPECT_FALSE(run.Ended);
}

TEST(ViewLastRunTest, AResumeDropsTheBatchLeftOpen) {
    // Batch 2 without its COMMIT: its user and changes are in the journal but must not show up in
    // the view.
    std::vector<Entry> open = GoodBatch(2, 3, 3);
    open.pop_back();
    // The repair takes the open batch's number, 2, because that batch does not count. Its origin
    // names batch 1 and its user is record 2, the one batch 1 changed, which tells it apart from
    // the open batch's record 3.
    std::vector<Entry> repair = GoodBatch(2, 2, 0);
    repair.front() = BatchStart(2, {.Repairs = 1});
    const journal::LastRun run = View(Join({{RunStart()}, GoodBatch(1, 2, 2), open, {Entry(Kind::ResumeStart)},
                                            repair, GoodBatch(3, 3, 3)}));
    EXPECT_FALSE(run.Refusal.has_value()) << run.Refusal.value_or("");
    ASSERT_EQ(run.Batches.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(run.Batches[i].Number, static_cast<std::int64_t>(i + 1));
        EXPECT_TRUE(run.Batches[i].Committed);
    }
    EXPECT_EQ(run.Batches[1].Users[0].Record, 2);  // the repair's, not the open batch's
    EXPECT_EQ(run.NextBatch, 4);

    // Stopped again before anything was decided: the next batch is 2 again.
    const journal::LastRun again = View(Join({{RunStart()}, GoodBatch(1, 2, 2), open, {Entry(Kind::ResumeStart)}, open}));
    EXPECT_FALSE(again.Refusal.has_value()) << again.Refusal.value_or("");
    // Both attempts at batch 2 are left open, one before and one after the resume, and neither is
    // counted.
    EXPECT_EQ(again.Batches.size(), 1u);
    EXPECT_EQ(again.NextBatch, 2);
}

TEST(ViewLastRunTest, UndoBatchesGoToUndos) {
    // Undo batches have no USER entry and carry on the run's numbering, here 3 and 4 after two
    // batches. Their spans have before and after exchanged, and the counter goes down by 2 in one
    // step, as much as the two batches raised it by 1 each.
    std::vector<Entry> undo1 = {BatchStart(3, {.Undo = true}),
                                journal::EntryOf(CounterAt(Sysdat1, CounterOffset(FileKind::Sysdat1Dat, 1), 2, -2)),
                                journal::EntryOf(SpanOf(UsersDat, UserAt(2, Expiration), "12/24/27", "01/01/26")), CommitOf(3, 0)};
    std::vector<Entry> undo2 = {BatchStart(4, {.Undo = true}),
                                journal::EntryOf(SpanOf(UsersDat, UserAt(1, Expiration), "12/24/27", "01/01/26")), CommitOf(4, 0)};
    const journal::LastRun run = View(Join({{RunStart()}, GoodBatch(1, 2, 2), GoodBatch(2, 3, 3),
                                            {Entry(Kind::RunEnd), Entry(Kind::UndoStart)}, undo1, undo2,
                                            {Entry(Kind::UndoEnd)}}));
    EXPECT_FALSE(run.Refusal.has_value()) << run.Refusal.value_or("");
    // The undo's batches are kept apart, so the run's own list still has its two.
    EXPECT_EQ(run.Batches.size(), 2u);
    ASSERT_EQ(run.Undos.size(), 2u);
    EXPECT_TRUE(run.Undos[0].Undo);
    EXPECT_EQ(run.Undos[0].Number, 3);
    EXPECT_EQ(run.Undos[0].Changes.size(), 2u);
    EXPECT_EQ(run.Undos[0].Changes[0].Increment, -2);
    EXPECT_EQ(run.Undos[1].Number, 4);
    EXPECT_TRUE(run.UndoStarted);
    EXPECT_TRUE(run.UndoEnded);
    EXPECT_EQ(run.NextBatch, 5);
}

TEST(ViewLastRunTest, AnUndoAfterAStopInABatchNumbersOnFromTheCommittedOnes) {
    // The run stopped with batch 2 open; the undo takes 2 for its own.
    std::vector<Entry> open = GoodBatch(2, 3, 3);
    // Keeps BATCH, USER and the two spans, so the stop falls among the changes.
    open.resize(4);
    std::vector<Entry> undo = {BatchStart(2, {.Undo = true}),
                               journal::EntryOf(SpanOf(UsersDat, UserAt(2, Expiration), "12/24/27", "01/01/26")), CommitOf(2, 0)};
    const journal::LastRun run =
        View(Join({{RunStart()}, GoodBatch(1, 2, 2), open, {Entry(Kind::UndoStart)}, undo, {Entry(Kind::UndoEnd)}}));
    EXPECT_FALSE(run.Refusal.has_value()) << run.Refusal.value_or("");
    ASSERT_EQ(run.Batches.size(), 1u);
    ASSERT_EQ(run.Undos.size(), 1u);
    EXPECT_EQ(run.Undos[0].Number, 2);
    EXPECT_TRUE(run.UndoEnded);
    EXPECT_EQ(run.NextBatch, 3);

    // An undo stopped in its own batch goes on with that batch's number.
    std::vector<Entry> cut = undo;
    // Without the COMMIT the undo's batch is as open as a run's would be and is left out of Undos.
    cut.pop_back();
    const journal::LastRun stopped = View(Join({{RunStart()}, GoodBatch(1, 2, 2), {Entry(Kind::UndoStart)}, cut}));
    EXPECT_FALSE(stopped.Refusal.has_value()) << stopped.Refusal.value_or("");
    EXPECT_TRUE(stopped.Undos.empty());
    EXPECT_EQ(stopped.NextBatch, 2);
    // The second attempt follows the cut one directly, with no new UNDO-START between them. BATCH
    // 2 is accepted again because the first was never committed.
    const journal::LastRun resumed =
        View(Join({{RunStart()}, GoodBatch(1, 2, 2), {Entry(Kind::UndoStart)}, cut, undo, {Entry(Kind::UndoEnd)}}));
    EXPECT_FALSE(resumed.Refusal.has_value()) << resumed.Refusal.value_or("");
    ASSERT_EQ(resumed.Undos.size(), 1u);
    EXPECT_TRUE(resumed.Undos[0].Committed);
    EXPECT_EQ(resumed.NextBatch, 3);
}

TEST(ViewLastRunTest, OnlyTheLastRunCounts) {
    // A journal may hold entries without holding a run; a note alone, or nothing at all, gives
    // Found as false and no run to act on.
    EXPECT_FALSE(View({journal::EntryOf(journal::NoteEntry{.Text = "no run"})}).Found);
    EXPECT_FALSE(View({}).Found);
    // The second run's batches start again at 1, which would be refused as a repeat if the first
    // run's two batches still counted.
    const journal::LastRun run = View(Join({{RunStart(11, 2026)}, GoodBatch(1, 2, 2), GoodBatch(2, 3, 3),
                                            {Entry(Kind::RunEnd), RunStart(12, 2026)}, GoodBatch(1, 5, 5)}));
    EXPECT_FALSE(run.Refusal.has_value()) << run.Refusal.value_or("");
    EXPECT_EQ(run.Month, 12);
    ASSERT_EQ(run.Batches.size(), 1u);
    EXPECT_EQ(run.Batches[0].Users[0].Record, 5);
    EXPECT_FALSE(run.Ended);
    // The first run takes 1 + 11 + 11 entries and its RUN-END is number 24, so the second
    // RUN-START is 25.
    EXPECT_EQ(run.Start.Sequence, 25u);
}

}  // namespace

namespace {

// A created file's identity comes in a second CREATE once it is made; one
// whose CREATE no batch followed before the run stopped may have lost its
// identity to the stop, and is still the run's.
TEST(ViewLastRunTest, ACreatedFileWithItsIdentityOrMadeAsTheRunStopped) {
    const Entry text = journal::CreateEntry(Text1);
    // The second CREATE for the same file, this time with the identity. It must add the identity
    // without listing the file twice: the first case has three CREATE entries but two created
    // files.
    const Entry made = journal::CreatedEntry(Text1, host::FileIdentity{.Device = 64769, .Inode = 1234});
    const Entry headers = journal::CreateEntry(Headers1);
    const Entry resume(Kind::ResumeStart);
    // Created and AtStop are how many files the view must list. Identity concerns M0001.TXT only,
    // so it is false in the cases that create just the headers.
    struct Case {
        const char* Name;
        std::vector<Entry> Entries;
        std::size_t Created;
        bool Identity;
        std::size_t AtStop;
    };
    // What decides AtStop is whether a batch began before the run stopped. Headers followed by
    // BATCH 1 give 0, but headers, a resume and then BATCH 1 give 1, because the stop came before
    // the batch. A file whose identity was recorded is not counted, so text, made and headers give
    // 1, the headers.
    for (const Case& c : std::vector<Case>{
             {"made and kept", {RunStart(12, 2026), text, made, headers}, 2, true, 1},
             {"stopped as it was made", {RunStart(12, 2026), text}, 1, false, 1},
             {"stopped, then resumed", {RunStart(12, 2026), text, resume}, 1, false, 1},
             {"its identity lost, the next one's kept", {RunStart(12, 2026), text, headers, made}, 2, true, 1},
             {"its identity lost, a batch after it", {RunStart(12, 2026), headers, BatchStart(1)}, 1, false, 0},
             {"stopped, resumed, a batch after", {RunStart(12, 2026), headers, resume, BatchStart(1)}, 1, false, 1},
         }) {
        const journal::LastRun run = View(c.Entries);
        EXPECT_EQ(run.Created.size(), c.Created) << c.Name;
        EXPECT_EQ(run.CreatedIdentity.count(FileName{FileKind::MessageText, 1}) == 1, c.Identity) << c.Name;
        // The lookup with at would throw for a missing file, so it is made only where an identity
        // is expected. The value is the device and the inode joined by a colon.
        if (c.Identity) {
            EXPECT_EQ(run.CreatedIdentity.at(FileName{FileKind::MessageText, 1}), "64769:1234");
        }
        EXPECT_EQ(run.CreatedAtStop.size(), c.AtStop) << c.Name;
    }
}

}  // namespace
