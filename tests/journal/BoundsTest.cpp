// A journal's entries held to the files as they stand: an append a resume
// may write again ends within the file's length plus what the batches since
// the last checkpoint appended, and nothing is of another conference than
// the run's. And no transaction writes past a file's end.
#include "journal/Bounds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/Kinds.h"
#include "host/DosPath.h"
#include "journal/Apply.h"
#include "journal/Journal.h"
#include "support/TestShare.h"
#include "support/TempTree.h"

namespace {

using bbsdata::FileKind;
using bbsdata::FileName;
using journal::Change;
using journal::Kind;

const FileName Text1{FileKind::MessageText, 1};
const FileName Headers1{FileKind::MessageHeaders, 1};
const FileName Text2{FileKind::MessageText, 2};
const FileName UsersDat{FileKind::UsersDat, 0};

Change AppendOf(const FileName& file, std::int64_t offset, std::int64_t length) {
    Change change;
    change.Type = Kind::Append;
    change.File = file;
    change.Offset = offset;
    change.Length = length;
    change.Sequence = 7;
    return change;
}

Change SpanOf(const FileName& file, std::int64_t offset, std::size_t length) {
    Change change;
    change.Type = Kind::Span;
    change.File = file;
    change.Offset = offset;
    change.Before = std::string(length, 'a');
    change.After = std::string(length, 'b');
    change.Sequence = 7;
    return change;
}

// A run of conference 1 whose batches hold changes (one batch each); the
// checkpoint covers the first checkpoint batches.
journal::LastRun RunOf(const std::vector<std::vector<Change>>& batches, std::int64_t checkpoint = 0) {
    journal::LastRun run;
    run.Found = true;
    run.Start = journal::EntryOf(journal::RunStartEntry{.Conference = 1});
    for (std::size_t i = 0; i < batches.size(); ++i) {
        journal::BatchRecord batch;
        batch.Number = static_cast<std::int64_t>(i + 1);
        batch.Committed = true;
        batch.Changes = batches[i];
        run.Batches.push_back(batch);
    }
    run.Checkpoint = checkpoint;
    return run;
}

TEST(BoundsTest, EntriesAreHeldToTheFilesAsTheyStand) {
    // M0001.TXT holds 5000 bytes now, M0001.HDR 2048, USERS.DAT 1024.
    const std::map<FileName, std::int64_t> sizes = {{Text1, 5000}, {Headers1, 2048}, {UsersDat, 1024}};
    const journal::LengthNow length = [&sizes](const FileName& file) -> std::optional<std::int64_t> {
        const auto found = sizes.find(file);
        if (found == sizes.end()) return std::nullopt;
        return found->second;
    };
    struct Case {
        const char* Name;
        journal::LastRun Run;
        const char* Refused;  // nullptr: Ok; else what the refusal says
    };
    journal::LastRun created = RunOf({});
    created.Created = {Text2};
    // A resume's repair completes one batch: it may append a whole batch.
    journal::LastRun repaired = RunOf({{}, {AppendOf(Text1, 5000, journal::MostBatchTextBytes),
                                            AppendOf(Headers1, 2048, journal::MostBatchHeaderBytes)}});
    repaired.Batches[1].Repairs = 1;
    // USERS.DAT is written in the records of the batches' users and the
    // author's (the record of its count of posts) only.
    auto withUser = [](journal::LastRun run, std::int32_t record) {
        run.Batches[0].Users.push_back(journal::BatchUser{record, 10});
        return run;
    };
    Change authorCount;
    authorCount.Type = Kind::Counter;
    authorCount.File = UsersDat;
    authorCount.Offset = 448;
    authorCount.Sequence = 7;
    Change secondCount = authorCount;
    secondCount.Offset = 2048 + 448;
    using journal::MostBatchHeaderBytes;
    using journal::MostBatchTextBytes;
    const std::vector<Case> cases = {
        {"an append at the end", RunOf({{AppendOf(Text1, 5000, 300)}}), nullptr},
        {"an append lost, the file short of it", RunOf({{AppendOf(Text1, 4800, 300)}}), nullptr},
        {"two appends both lost", RunOf({{AppendOf(Text1, 5000, 300)}, {AppendOf(Text1, 5300, 300)}}), nullptr},
        {"an append just past what could be lost", RunOf({{AppendOf(Text1, 5001, 300)}}), "reaches byte 5301"},
        {"an append near 2^40", RunOf({{AppendOf(Text1, (std::int64_t{1} << 40) - 1024, 300)}}),
         "which holds 5000 bytes"},
        {"a torn header's span within the file", RunOf({{SpanOf(Headers1, 1024, 100), AppendOf(Headers1, 1024, 2048)}}),
         nullptr},
        {"a torn header's span past it", RunOf({{SpanOf(Headers1, 8192, 100), AppendOf(Headers1, 1024, 1024)}}),
         "reaches byte 8292"},
        // Checkpointed batches are on the disk: a resume writes none of them
        // again, and a file a node packed since is no reason to refuse.
        {"a checkpointed append past the file", RunOf({{AppendOf(Text1, 900000, 300)}}, 1), nullptr},
        // Record files are written only where they hold the span's bytes.
        {"a span past USERS.DAT's end, in a user's record", withUser(RunOf({{SpanOf(UsersDat, 1 << 20, 2)}}), 1025),
         nullptr},
        {"a span in the author's record", RunOf({{authorCount, SpanOf(UsersDat, 459, 9)}}), nullptr},
        {"a span in a record no batch names", withUser(RunOf({{SpanOf(UsersDat, 1 << 20, 2)}}), 3),
         "lie outside the records of the users the run upgraded"},
        {"a span across the end of a user's record", withUser(RunOf({{SpanOf(UsersDat, 2047, 2)}}), 2),
         "lie outside the records"},
        {"a second count of posts", RunOf({{authorCount}, {secondCount}}), "a second count of posts in USERS.DAT"},
        {"an append to another conference", RunOf({{AppendOf(Text2, 0, 300)}}), "another conference"},
        {"another conference's file created", created, "another conference"},
        // An append is no more than one batch writes, whatever the files hold.
        {"a whole batch of headers", RunOf({{AppendOf(Headers1, 2048, MostBatchHeaderBytes)}}), nullptr},
        {"a header more than a batch", RunOf({{AppendOf(Headers1, 2048, MostBatchHeaderBytes + 1024)}}),
         "entry 7 (APPEND): its 66560 bytes of M0001.HDR are more headers than one batch writes (64)"},
        {"part of a header", RunOf({{AppendOf(Headers1, 2048, 1000)}}), "no whole number of 1024-byte headers"},
        {"a whole batch of the longest text", RunOf({{AppendOf(Text1, 5000, MostBatchTextBytes)}}), nullptr},
        {"a byte more text than a batch", RunOf({{AppendOf(Text1, 5000, MostBatchTextBytes + 1)}}),
         "entry 7 (APPEND): its 3276865 bytes of M0001.TXT are more text than one batch writes"},
        {"a length near 2^40", RunOf({{AppendOf(Text1, 5000, (std::int64_t{1} << 40) - 5000)}}),
         "more text than one batch writes"},
        {"a checkpointed append longer than a batch", RunOf({{AppendOf(Text1, 0, MostBatchTextBytes + 1)}}, 1),
         "more text than one batch writes"},
        {"a repair of a whole batch", repaired, nullptr},
    };
    for (const Case& c : cases) {
        const journal::Status status = journal::CheckBounds(c.Run, length);
        if (c.Refused == nullptr) {
            EXPECT_TRUE(status.IsOk()) << c.Name << ": " << status.Message();
        } else {
            EXPECT_FALSE(status.IsOk()) << c.Name;
            EXPECT_NE(status.Message().find(c.Refused), std::string::npos) << c.Name << ": " << status.Message();
        }
    }
}

// A transaction never writes past its file's end: a planned write there is
// refused before it is journaled, and the file keeps its length.
TEST(BoundsTest, ATransactionWritesNothingPastAFilesEnd) {
    testsupport::TempDir dir("bounds");
    std::filesystem::create_directories(dir.Path() + "/MWORK");
    { std::ofstream(dir.Path() + "/MWORK/M0001.TXT") << std::string(100, 'x'); }
    host::ForgetDirectoryCache();
    journal::Writer writer;
    ASSERT_TRUE(writer.StartNew(dir.Path() + "/NATLIX.JNL", std::string()).IsOk());
    for (const std::int64_t offset : {std::int64_t{101}, std::int64_t{1} << 40}) {
        journal::Transaction transaction(testsupport::TestShare(), dir.Path(), writer);
        std::string bytes;
        ASSERT_TRUE(transaction.LockAndRead(Text1, 0, 100, &bytes).IsOk());
        transaction.Write(Text1, offset, "greeting", AppendOf(Text1, offset, 8));
        const journal::Status made = transaction.Commit(1, {});
        EXPECT_FALSE(made.IsOk()) << offset;
        EXPECT_NE(made.Message().find("past the file's end at 100"), std::string::npos) << made.Message();
        EXPECT_EQ(std::filesystem::file_size(dir.Path() + "/MWORK/M0001.TXT"), 100u);
    }
    // At the end, or after the transaction's own write there: let through.
    journal::Transaction transaction(testsupport::TestShare(), dir.Path(), writer);
    std::string bytes;
    ASSERT_TRUE(transaction.LockAndRead(Text1, 0, 100, &bytes).IsOk());
    transaction.Write(Text1, 100, "greeting", AppendOf(Text1, 100, 8));
    transaction.Write(Text1, 108, "again", AppendOf(Text1, 108, 5));
    EXPECT_TRUE(transaction.Commit(1, {}).IsOk());
    EXPECT_EQ(std::filesystem::file_size(dir.Path() + "/MWORK/M0001.TXT"), 113u);
}

}  // namespace
