// The one transaction engine: the record on the disk before the first write,
// the writes in the order planned with the conference's record synced before
// what follows it, no other sync for a run's batch, a write the journal does
// not hold refused as such, and the end of a message file locked where a
// node's append that lands meanwhile cannot be written over.
#include "journal/Apply.h"
#include "support/TestShare.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bbsdata/Kinds.h"
#include "host/Seam.h"
#include "journal/Journal.h"
#include "recfile/SharedIo.h"
#include "support/TempTree.h"

namespace {

using bbsdata::FileKind;
using bbsdata::FileName;
using journal::Change;
using journal::Kind;
using recfile::Status;

// What the engine did, call by call: "write NAME", "sync NAME".
std::vector<std::string> calls;
std::vector<std::pair<int, std::string>> names;  // descriptor, file name
host::SystemCalls saved;
// Called before a lock request is made: a node's work placed in that window.
void (*beforeLock)() = nullptr;

std::string NameOf(int fd) {
    for (const auto& [known, name] : names)
        if (known == fd) return name;
    return "?";
}
ssize_t RecordingPWrite(int fd, const void* buffer, size_t size, off_t offset) {
    calls.push_back("write " + NameOf(fd));
    return saved.PWrite(fd, buffer, size, offset);
}
int RecordingFSync(int fd) {
    calls.push_back("sync " + NameOf(fd));
    return saved.FSync(fd);
}
int RecordingFDataSync(int fd) {
    calls.push_back("sync " + NameOf(fd));
    return saved.FDataSync(fd);
}
int LockHook(int fd, int command, struct flock* lock) {
    if (beforeLock != nullptr && lock->l_type != F_UNLCK) {
        void (*hook)() = beforeLock;
        beforeLock = nullptr;  // once
        hook();
    }
    return saved.FcntlLock(fd, command, lock);
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        names.clear();
        beforeLock = nullptr;
        testsupport::TestShare().Locks = true;
        ASSERT_TRUE(writer_.StartNew(Path("NATLIX.JNL"), "").IsOk()) << writer_.Failure().Message();
        saved = host::Calls();
        host::Calls().PWrite = RecordingPWrite;
        host::Calls().FSync = RecordingFSync;
        host::Calls().FDataSync = RecordingFDataSync;
        host::Calls().FcntlLock = LockHook;
    }
    void TearDown() override {
        testsupport::TestShare().Journal = nullptr;
        host::ResetSystemCalls();
    }

    std::string Path(const std::string& name) const { return dir_.Path() + "/" + name; }

    // The file made with bytes, opened for the engine and named in calls.
    recfile::SharedStream* File(const std::string& name, const std::string& bytes) {
        testsupport::WriteBytes(Path(name), bytes);
        recfile::OpenedStream opened =
            recfile::OpenShared(testsupport::TestShare(), Path(name), recfile::OpenMode::ReadWrite);
        EXPECT_NE(opened.Stream, nullptr) << name;
        if (opened.Stream == nullptr) return nullptr;
        names.emplace_back(opened.Stream->Handle(), name);
        streams_.push_back(std::move(opened.Stream));
        return streams_.back().get();
    }

    static Change AppendOf(FileName file, std::int64_t at, const std::string& bytes) {
        Change change;
        change.Type = Kind::Append;
        change.File = file;
        change.Offset = at;
        change.Length = static_cast<std::int64_t>(bytes.size());
        change.Sum = journal::Crc32(bytes.data(), bytes.size());
        return change;
    }
    static Change SpanOf(FileName file, std::int64_t at, const std::string& before, const std::string& after) {
        Change change;
        change.Type = Kind::Span;
        change.File = file;
        change.Offset = at;
        change.Before = before;
        change.After = after;
        return change;
    }

    testsupport::TempDir dir_{"engine"};
    journal::Writer writer_;
    std::vector<std::unique_ptr<recfile::SharedStream>> streams_;
};

TEST_F(Engine, JournalsFirstThenWritesInOrderWithTheConferenceSyncedBeforeTheHeaders) {
    recfile::SharedStream* text = File("M0001.TXT", "");
    recfile::SharedStream* conference = File("MCONF.DAT", std::string(4, '\0'));
    recfile::SharedStream* headers = File("M0001.HDR", "");
    const std::string texts = "Happy day!\r";
    const std::string raised("\x01\0\0\0", 4);
    const std::string header(1024, 'h');
    for (const journal::Durability durability : {journal::Durability::Checkpointed, journal::Durability::Synced}) {
        SCOPED_TRACE(durability == journal::Durability::Synced ? "synced" : "checkpointed");
        calls.clear();
        journal::Transaction transaction(&writer_);
        transaction.Append(text, FileName{FileKind::MessageText, 1}, 0, texts.data(),
                           texts.size(), 1,
                           {AppendOf(FileName{FileKind::MessageText, 1}, 0, texts)});
        transaction.Append(conference, FileName{FileKind::MconfDat, 0}, 0, raised.data(), 4, 1,
                           {SpanOf(FileName{FileKind::MconfDat, 0}, 0, std::string(4, '\0'), raised)});
        transaction.Append(headers, FileName{FileKind::MessageHeaders, 1}, 0, header.data(), 1024, 1,
                           {AppendOf(FileName{FileKind::MessageHeaders, 1}, 0, header)});
        testsupport::TestShare().Journal = &writer_;
        ASSERT_TRUE(transaction.Commit(1, {}, 0, durability).IsOk()) << writer_.Failure().Message();
        testsupport::TestShare().Journal = nullptr;
        std::vector<std::string> expected = {"write ?",           "sync ?",          "write M0001.TXT",
                                             "write MCONF.DAT",   "sync MCONF.DAT", "write M0001.HDR"};
        // A new journal's first record also syncs the directory that names it.
        if (durability == journal::Durability::Checkpointed) expected.insert(expected.begin() + 2, "sync ?");
        if (durability == journal::Durability::Synced) {
            for (const char* name : {"M0001.TXT", "MCONF.DAT", "M0001.HDR"}) expected.push_back(std::string("sync ") + name);
        }
        EXPECT_EQ(calls, expected) << "one sync for the record, one for the conference, none else for a batch";
    }
    EXPECT_EQ(testsupport::ReadBytes(Path("M0001.TXT")), texts) << "written at its offset, twice";
}

// Each counter written is followed at once by its WROTE line, with no sync:
// after a kill the lines tell every counter write made but the one a kill
// may have come right after, and the journal read back says which.
TEST_F(Engine, EachCounterWriteIsFollowedByItsLineWithoutASync) {
    const std::string spmBefore(13, '\0');
    std::string spmAfter = spmBefore;
    spmAfter[8] = 1;
    recfile::SharedStream* spm = File("USERS.SPM", spmBefore + spmBefore);
    recfile::SharedStream* system = File("SYSDAT1.DAT", std::string(4096, '\0'));
    const FileName spmFile{FileKind::UsersSpm, 0};
    const FileName systemFile{FileKind::Sysdat1Dat, 0};
    auto counter = [](FileName file, std::int64_t at, std::int64_t width) {
        Change change;
        change.Type = Kind::Counter;
        change.File = file;
        change.Offset = at;
        change.Width = width;
        change.Value = 0;
        change.Increment = 1;
        return change;
    };
    std::string systemAfter(4096, '\0');
    systemAfter[1431] = 1;
    journal::Transaction transaction(&writer_);
    transaction.Append(spm, spmFile, 13, spmAfter.data(), 13, 1, {counter(spmFile, 13 + 8, 2)});
    transaction.Append(system, systemFile, 0, systemAfter.data(), 4096, 1, {counter(systemFile, 1431, 2)});
    testsupport::TestShare().Journal = &writer_;
    ASSERT_TRUE(transaction.Commit(1, {}, 0, journal::Durability::Checkpointed).IsOk())
        << writer_.Failure().Message();
    testsupport::TestShare().Journal = nullptr;
    // The record's one sync, and the directory's that names the new journal.
    const std::vector<std::string> expected = {"write ?", "sync ?", "sync ?", "write USERS.SPM", "write ?",
                                               "write SYSDAT1.DAT", "write ?"};
    EXPECT_EQ(calls, expected) << "a line after each counter's write, no sync for it";

    journal::Contents contents;
    ASSERT_TRUE(journal::ReadJournal(Path("NATLIX.JNL"), &contents).IsOk());
    std::vector<journal::Entry> entries = contents.Entries;
    entries.insert(entries.begin(), journal::WithBoot(journal::EntryOf(journal::RunStartEntry{}), "b1"));
    const journal::LastRun last = journal::ViewLastRun(entries);
    ASSERT_FALSE(last.Refusal.has_value()) << *last.Refusal;
    ASSERT_EQ(last.Batches.size(), 1u);
    const journal::BatchRecord& batch = last.Batches[0];
    ASSERT_EQ(batch.Changes.size(), 2u);
    for (const Change& change : batch.Changes)
        EXPECT_EQ(journal::CounterWriteFate(batch, change, "b1"), journal::WriteFate::Made);
    EXPECT_EQ(journal::CounterWriteFate(batch, batch.Changes[0], "b2"), journal::WriteFate::Untold)
        << "lines of another boot are no evidence";
}

TEST_F(Engine, AWriteTheJournalDoesNotHoldIsRefusedAndNamedSo) {
    recfile::SharedStream* users = File("USERS.DAT", std::string(2048, 'u'));
    journal::Transaction transaction(&writer_);
    // The record's own write misses its range: the guard stops it.
    transaction.Record(users, FileName{FileKind::UsersDat, 0}, 0, 1024,
                       {SpanOf(FileName{FileKind::UsersDat, 0}, 10, "u", "v")}, [users] {
                           return recfile::LockedWrite(users, 1024, "v", 1, {});
                       });
    testsupport::TestShare().Journal = &writer_;
    const Status made = transaction.Commit(1, {}, 0, journal::Durability::Checkpointed);
    testsupport::TestShare().Journal = nullptr;
    EXPECT_TRUE(made.IsRefused());
    EXPECT_TRUE(made.IsFailed()) << "a refusal is a failure";
    EXPECT_NE(made.Message().find("the journal could not be kept ("), std::string::npos) << made.Message();
    EXPECT_EQ(testsupport::ReadBytes(Path("USERS.DAT")), std::string(2048, 'u'));

    // A plain failure of the system is no refusal.
    EXPECT_FALSE(Status::Failed("Unable to write: X", 28).IsRefused());
}

// A read is as long as the file is past its offset, whatever length the
// journal names: a length made up (a tebibyte, with right checksums) must
// neither size a buffer nor read a hole; a read past the end reads nothing.
TEST_F(Engine, AReadOfAJournalsLengthStopsAtTheFilesEnd) {
    const FileName text{FileKind::MessageText, 1};
    std::filesystem::create_directory(Path("MWORK"));
    testsupport::WriteBytes(Path("MWORK/M0001.TXT"), "hello, node");
    journal::Transaction transaction(testsupport::TestShare(), dir_.Path(), writer_);
    struct Case {
        std::int64_t Offset;
        std::int64_t Length;
        const char* Read;
    };
    for (const Case c : {Case{0, 5, "hello"}, Case{7, (std::int64_t{1} << 40) - 8, "node"},
                         Case{11, std::int64_t{1} << 39, ""}, Case{std::int64_t{1} << 39, 16, ""}}) {
        std::string bytes = "stale";
        const Status read = transaction.LockAndRead(text, c.Offset, c.Length, &bytes);
        ASSERT_TRUE(read.IsOk()) << c.Offset << ": " << read.Message();
        EXPECT_EQ(bytes, c.Read) << c.Offset << "+" << c.Length;
    }
}

TEST_F(Engine, NothingIsWrittenWhereTheRecordCannotBeJournaled) {
    recfile::SharedStream* text = File("M0001.TXT", "");
    journal::Writer closed;  // never opened: it refuses every record
    journal::Transaction transaction(&closed);
    transaction.Append(text, FileName{FileKind::MessageText, 1}, 0, "abc", 3, 1,
                       {AppendOf(FileName{FileKind::MessageText, 1}, 0, "abc")});
    EXPECT_TRUE(transaction.Commit(1, {}).IsFailed());
    EXPECT_EQ(testsupport::ReadBytes(Path("M0001.TXT")), "");
}

// A node's post placed between the engine's look at a message file's end and
// its lock there: the end is taken again, and the batch's bytes go after
// the node's, never over them.
recfile::SharedStream* nodeFile = nullptr;
std::string nodePost;
void NodeAppends() {
    const off_t end = ::lseek(nodeFile->Handle(), 0, SEEK_END);
    ASSERT_EQ(saved.PWrite(nodeFile->Handle(), nodePost.data(), nodePost.size(), end),
              static_cast<ssize_t>(nodePost.size()));
}

TEST_F(Engine, TheEndOfAMessageFileIsLockedAfterANodesPostThatLandsMeanwhile) {
    const struct {
        const char* Name;
        bool Headers;
        std::string Before;
        std::string Node;  // appended in the window before the lock
        std::int64_t At;
        std::size_t Torn;
    } cases[] = {
        {"texts, no node", false, std::string(100, 't'), "", 100, 0},
        {"texts, a node's post in the window", false, std::string(100, 't'), std::string(30, 'n'), 130, 0},
        {"headers on the grid", true, std::string(2048, 'h'), "", 2048, 0},
        {"headers over a torn one", true, std::string(2048 + 300, 'h'), "", 2048, 300},
        {"headers, a node's header in the window", true, std::string(1024, 'h'), std::string(1024, 'n'), 2048, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        recfile::SharedStream* stream = File(c.Headers ? "M0001.HDR" : "M0001.TXT", c.Before);
        nodeFile = stream;
        nodePost = c.Node;
        beforeLock = c.Node.empty() ? nullptr : NodeAppends;
        journal::LockedEnd end;
        ASSERT_TRUE(journal::LockEndOf(stream, 1024, c.Headers, false, &end).IsOk());
        EXPECT_EQ(end.At, c.At);
        EXPECT_EQ(end.Torn.size(), c.Torn);
        EXPECT_EQ(end.Length, static_cast<std::int64_t>(c.Before.size() + c.Node.size()));
        // Another open (a node) cannot append there until the batch lets go.
        recfile::OpenedStream node = recfile::OpenShared(
            testsupport::TestShare(), Path(c.Headers ? "M0001.HDR" : "M0001.TXT"), recfile::OpenMode::ReadWrite);
        ASSERT_NE(node.Stream, nullptr);
        journal::LockedEnd blocked;
        EXPECT_TRUE(journal::LockEndOf(node.Stream.get(), 1024, c.Headers, false, &blocked).IsBusy());
        recfile::UnlockKept(stream, end.At, end.Locked);
    }
}

}  // namespace
