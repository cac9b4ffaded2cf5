// --undo in a tiny tree: a journal of one ended run whose one batch holds
// one change, taken back through UndoLastRun. A span goes back only where
// the file still holds the run's bytes; an append is cut only where its
// bytes match their checksum and nothing follows them.
#include "run/Undo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/Kinds.h"
#include "host/DosPath.h"
#include "host/Seam.h"
#include "journal/Journal.h"
#include "support/Records.h"
#include "support/Seams.h"
#include "support/TempTree.h"

namespace {

// NATALIX (current: NATLIX.CFG, NATLIX.JNL), the main directory T:\TRIBBS
// and the data directory T:\DATA that its SYSDAT2.DAT names.
class UndoTree {
public:
    UndoTree() = default;
    ~UndoTree() {
        host::ResetSystemCalls();
        host::ForgetDirectoryCache();
    }
    UndoTree(const UndoTree&) = delete;
    UndoTree& operator=(const UndoTree&) = delete;

    std::string Start(const std::string& name) const { return dir_.Path() + "/NATALIX/" + name; }
    std::string Mwork(const std::string& name) const { return dir_.Path() + "/DATA/MWORK/" + name; }

    void Write(const std::string& path, const std::string& bytes) {
        testsupport::WriteBytes(path, bytes);
        host::ForgetDirectoryCache();
    }

    // NATLIX.JNL: a run of this month with one committed batch of one user
    // and the one change, then its end.
    void Journal(const journal::Change& change) {
        using journal::Entry;
        using journal::Kind;
        JournalOf({
            journal::EntryOf(journal::BatchEntry{1, "12-22-26 10:30", {}}),
            journal::EntryOf(journal::BatchUser{2, 10}),
            journal::EntryOf(change),
            journal::EntryOf(journal::CommitEntry{1, 2}),
        });
    }

    // NATLIX.JNL: a run of this month with the entries given, then its end.
    // boot: the boot the run recorded (none when empty).
    void JournalOf(const std::vector<journal::Entry>& middle, const std::string& boot = "") {
        using journal::Entry;
        using journal::Kind;
        journal::RunStartEntry start;
        start.Month = 12;
        start.Year = 2026;
        start.Level = 50;
        start.Conference = 1;
        std::vector<Entry> entries = {journal::WithBoot(journal::EntryOf(start), boot)};
        entries.insert(entries.end(), middle.begin(), middle.end());
        entries.push_back(Entry(Kind::RunEnd));
        std::string text = "NATALIX-JOURNAL 2\n";
        std::uint64_t sequence = 1;
        for (Entry& entry : entries) {
            entry.Sequence = sequence++;
            text += journal::FormatLine(entry);
        }
        Write(Start("NATLIX.JNL"), text);
    }

    // The undo, with what it says on standard output (and, verbose, every
    // range it restored or kept).
    run::RunOutcome Undo(std::string* said, bool verbose = true) {
        testsupport::CaptureStandardOutput();
        run::RunOptions options;
        options.Verbose = verbose;
        run::RunOutcome outcome = run::UndoLastRun(options);
        *said = testsupport::StandardOutput();
        host::ResetSystemCalls();
        testsupport::ResetConsole();
        return outcome;
    }

private:
    static bool Make(const std::string& root) {
        namespace fs = std::filesystem;
        fs::create_directories(root + "/NATALIX");
        fs::create_directories(root + "/TRIBBS");
        fs::create_directories(root + "/DATA/MWORK");
        testsupport::WriteBytes(root + "/NATALIX/NATLIX.CFG",
                                "T:\\TRIBBS\r\nY\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n");
        std::string sysdat2(256, '\0');
        sysdat2.replace(0, 7, "T:\\DATA");
        testsupport::WriteBytes(root + "/TRIBBS/SYSDAT2.DAT", sysdat2);
        testsupport::WriteBytes(root + "/TRIBBS/TTPROT.EXE", "");
        testsupport::WriteBytes(root + "/DATA/SYSDAT1.DAT", std::string(4096, '\0'));
        for (const char* name : {"MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SPM", "USERS.SPF", "USERS.IDX",
                                 "ALIAS.IDX", "M0001.TXT"}) {
            testsupport::WriteBytes(root + "/DATA/MWORK/" + name, "");
        }
        host::ForgetDirectoryCache();
        return true;
    }

    testsupport::TempDir dir_{"undo"};
    testsupport::DriveMapping driveT_{'T', dir_.Path()};
    [[maybe_unused]] bool made_ = Make(dir_.Path());
    testsupport::WorkingDirectory current_{dir_.Path() + "/NATALIX"};
};

// Two user records; the second's security level (offset 408) as given.
std::string Users(std::int16_t secondLevel) {
    testsupport::UserFields first;
    first.Name = "ANNA FIRST";
    testsupport::UserFields second;
    second.Name = "BERT SECOND";
    second.Level = secondLevel;
    return testsupport::UserRecord(first) + testsupport::UserRecord(second);
}

// The run's span of the second user's record: his level raised from 10 to 50.
journal::Change SecondUsersRaise() {
    journal::Change raise;
    raise.Type = journal::Kind::Span;
    raise.File = bbsdata::FileName{bbsdata::FileKind::UsersDat, 0};
    raise.Offset = 1024 + 408;
    raise.Before = testsupport::Le16(10);
    raise.After = testsupport::Le16(50);
    return raise;
}

TEST(UndoTest, ASpanGoesBackOnlyWhereItHoldsTheRunsBytes) {
    const journal::Change raise = SecondUsersRaise();
    const struct {
        const char* Name;
        std::int16_t Now;    // the level in USERS.DAT at the undo
        std::int16_t After;  // and after it
        int ExitCode;
        const char* Said;
    } cases[] = {
        {"the run's bytes", 50, 10, 0, "restored: USERS.DAT (entry 4) bytes 1432 to 1433\n"},
        {"changed since by the sysop", 60, 60, 1,
         "kept: USERS.DAT (entry 4) bytes 1432 to 1433: changed by another program since the run\n"},
        {"never made", 10, 10, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        UndoTree tree;
        tree.Write(tree.Mwork("USERS.DAT"), Users(c.Now));
        tree.Journal(raise);
        std::string said;
        EXPECT_EQ(tree.Undo(&said).ExitCode, c.ExitCode);
        const std::string users = testsupport::ReadBytes(tree.Mwork("USERS.DAT"));
        EXPECT_EQ(testsupport::Le16At(users, 1432), static_cast<std::uint16_t>(c.After));
        EXPECT_TRUE(users == Users(c.After)) << "USERS.DAT changed elsewhere too";
        EXPECT_NE(said.find(c.Said), std::string::npos) << said;
        if (c.Said[0] == '\0') {
            EXPECT_EQ(said.find("USERS.DAT"), std::string::npos) << said;
        }
    }
}

TEST(UndoTest, AnAppendIsCutOnlyWhereItIsWholeAndLast) {
    const std::string others(100, 'o');  // another program's messages before the run's
    const std::string greeting = "Happy day!\r";
    journal::Change append;
    append.Type = journal::Kind::Append;
    append.File = bbsdata::FileName{bbsdata::FileKind::MessageText, 1};
    append.Offset = static_cast<std::int64_t>(others.size());
    append.Length = static_cast<std::int64_t>(greeting.size() + 1);
    const std::string appended = greeting + '\0';
    append.Sum = journal::Crc32(appended.data(), appended.size());
    std::string changed = appended;
    changed[0] = 'h';
    const struct {
        const char* Name;
        std::string Now;
        std::string After;
        int ExitCode;
        const char* Said;
    } cases[] = {
        {"whole and last", others + appended, others, 0, "restored: M0001.TXT (entry 4) bytes 100 to 111\n"},
        {"a node's message after it", others + appended + "node", others + appended + "node", 1,
         "kept: M0001.TXT (entry 4) bytes 100 to 111: another program appended after the run's messages"},
        {"changed since", others + changed, others + changed, 1, "kept: M0001.TXT (entry 4) bytes 100 to 111"},
        {"never made", others, others, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        UndoTree tree;
        tree.Write(tree.Mwork("M0001.TXT"), c.Now);
        tree.Journal(append);
        std::string said;
        EXPECT_EQ(tree.Undo(&said).ExitCode, c.ExitCode);
        EXPECT_EQ(testsupport::ReadBytes(tree.Mwork("M0001.TXT")), c.After);
        EXPECT_NE(said.find(c.Said), std::string::npos) << said;
        if (c.Said[0] == '\0') {
            EXPECT_EQ(said.find("M0001.TXT"), std::string::npos) << said;
        }
    }
}

// The bulletin and NATLIX.DAT are named from the start directory: where it
// cannot be made current again, neither is touched (a NATLIX.DAT of the main
// directory least of all), and the undo says so.
// A kill cut batch 1 before its raise of TotalMessages; the re-run's repair
// (batch 2, repair=1) made it, journaling the same raise. The undo lowers the
// counter once: a node's post since stays, and the tree restored is a success.
TEST(UndoTest, ARaiseARepairMadeLateIsLoweredOnce) {
    using journal::Entry;
    using journal::Kind;
    const std::optional<bbsdata::CounterField> field = bbsdata::CounterOf(bbsdata::FileKind::Sysdat1Dat);
    ASSERT_TRUE(field.has_value());
    journal::Change raise;
    raise.Type = Kind::Counter;
    raise.File = bbsdata::FileName{bbsdata::FileKind::Sysdat1Dat, 0};
    raise.Offset = static_cast<std::int64_t>(field->Offset);
    raise.Width = static_cast<std::int64_t>(field->Width);
    raise.Value = 90;
    raise.Increment = 1;
    const struct {
        const char* Name;
        std::int64_t Now;    // TotalMessages at the undo
        std::int64_t After;  // and after it
    } cases[] = {
        {"nothing since", 91, 90},
        {"a node posted since", 92, 91},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        UndoTree tree;
        std::string system(4096, '\0');
        bbsdata::SetCounterValue(*field, c.Now, reinterpret_cast<unsigned char*>(system.data()) + field->Offset);
        tree.Write(tree.Start("../DATA/SYSDAT1.DAT"), system);
        tree.JournalOf({
            journal::EntryOf(journal::BatchEntry{1, "12-22-26 10:30", {}}),
            journal::EntryOf(raise),
            journal::EntryOf(journal::CommitEntry{1, 2}),
            Entry(Kind::ResumeStart),
            journal::EntryOf(journal::BatchEntry{2, "", {.Repairs = 1}}),
            journal::EntryOf(raise),
            journal::EntryOf(journal::CommitEntry{2, 0}),
            journal::EntryOf(journal::CheckpointEntry{2}),
        });
        std::string said;
        EXPECT_EQ(tree.Undo(&said).ExitCode, 0) << said;
        const std::string now = testsupport::ReadBytes(tree.Start("../DATA/SYSDAT1.DAT"));
        ASSERT_EQ(now.size(), system.size());
        EXPECT_EQ(bbsdata::CounterValue(*field, reinterpret_cast<const unsigned char*>(now.data()) + field->Offset),
                  c.After);
    }
}

// A kill came before the batch's second counter write (its first has its
// line, the second none: in doubt; the third none: never made), and a node
// raised the third 3 to 4 since. In the boot of the run the lines say the
// run never raised it: the node's 4 stays. In another boot (a power cut
// may have lost the lines or kept them) they are no evidence, and the
// value alone decides, as for a journal without lines.
TEST(UndoTest, ARaiseTheLinesSayWasNeverMadeIsNotTakenBack) {
    using journal::Entry;
    using journal::Kind;
    const std::optional<bbsdata::CounterField> field = bbsdata::CounterOf(bbsdata::FileKind::UsersSpm);
    ASSERT_TRUE(field.has_value());
    const bbsdata::FileName spm{bbsdata::FileKind::UsersSpm, 0};
    auto raise = [&](std::int32_t record, std::int64_t value) {
        journal::Change change;
        change.Type = Kind::Counter;
        change.File = spm;
        change.Offset = (record - 1) * 13 + static_cast<std::int64_t>(field->Offset);
        change.Width = static_cast<std::int64_t>(field->Width);
        change.Value = value;
        change.Increment = 1;
        return change;
    };
    const struct {
        const char* Name;
        const char* Boot;    // the boot the undo runs in
        std::int64_t Third;  // the third counter after the undo
    } cases[] = {
        {"the run's boot: never raised, the node's raise stays", "b1", 4},
        {"another boot: the value decides", "b2", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        UndoTree tree;
        std::string records(3 * 13, '\0');
        for (const auto& [record, value] : {std::pair{1, 1}, {2, 5}, {3, 4}})
            bbsdata::SetCounterValue(*field, value,
                                     reinterpret_cast<unsigned char*>(records.data()) + (record - 1) * 13 + field->Offset);
        tree.Write(tree.Mwork("USERS.SPM"), records);
        tree.JournalOf(
            {
                journal::EntryOf(journal::BatchEntry{1, "12-22-26 10:30", {}}),
                journal::EntryOf(raise(1, 0)),
                journal::EntryOf(raise(2, 4)),
                journal::EntryOf(raise(3, 3)),
                journal::EntryOf(journal::CommitEntry{1, 2}),
                journal::EntryOf(journal::WroteEntry{1, {bbsdata::FileKind::UsersSpm, 0}, raise(1, 0).Offset}),
            },
            "b1");
        static std::string boot;
        boot = c.Boot;
        host::Calls().BootId = [](char* buffer, size_t size) -> ssize_t {
            const size_t n = std::min(size, boot.size());
            std::memcpy(buffer, boot.data(), n);
            return static_cast<ssize_t>(n);
        };
        std::string said;
        (void)tree.Undo(&said);
        const std::string now = testsupport::ReadBytes(tree.Mwork("USERS.SPM"));
        ASSERT_EQ(now.size(), records.size());
        auto at = [&](int record) {
            return bbsdata::CounterValue(*field, reinterpret_cast<const unsigned char*>(now.data()) +
                                                     (record - 1) * 13 + field->Offset);
        };
        EXPECT_EQ(at(1), 0) << "its line says it was written: taken back\n" << said;
        EXPECT_EQ(at(2), 4) << "in doubt, at the run's value after: taken back\n" << said;
        EXPECT_EQ(at(3), c.Third) << said;
    }
}

// A resume that found a counter at the run's value after, with a node's
// post since, took it as raised and said so (a NOTE naming it): the value
// may be the node's raise where the run's was lost, so the undo leaves it,
// and says why, rather than take the node's post away.
TEST(UndoTest, ACounterTheResumeTookAsRaisedWithoutProofStays) {
    using journal::Entry;
    using journal::Kind;
    const std::optional<bbsdata::CounterField> field = bbsdata::CounterOf(bbsdata::FileKind::UsersSpm);
    ASSERT_TRUE(field.has_value());
    journal::Change raise;
    raise.Type = Kind::Counter;
    raise.File = bbsdata::FileName{bbsdata::FileKind::UsersSpm, 0};
    raise.Offset = static_cast<std::int64_t>(field->Offset);
    raise.Width = static_cast<std::int64_t>(field->Width);
    raise.Value = 3;
    raise.Increment = 1;
    for (const bool noted : {false, true}) {
        SCOPED_TRACE(noted ? "named by the resume" : "not named");
        UndoTree tree;
        std::string record(13, '\0');
        bbsdata::SetCounterValue(*field, 4, reinterpret_cast<unsigned char*>(record.data()) + field->Offset);
        tree.Write(tree.Mwork("USERS.SPM"), record);
        std::vector<Entry> middle = {
            journal::EntryOf(journal::BatchEntry{1, "12-22-26 10:30", {}}),
            journal::EntryOf(raise),
            journal::EntryOf(journal::CommitEntry{1, 1}),
            Entry(Kind::ResumeStart),
        };
        if (noted) {
            middle.push_back(journal::EntryOf(journal::NoteEntry{"batch 1: USERS.SPM counter taken as raised", 1,
                                                                 {bbsdata::FileKind::UsersSpm, 0}, raise.Offset}));
        }
        middle.push_back(journal::EntryOf(journal::CheckpointEntry{1}));
        tree.JournalOf(middle);
        std::string said;
        const run::RunOutcome outcome = tree.Undo(&said);
        const std::string now = testsupport::ReadBytes(tree.Mwork("USERS.SPM"));
        ASSERT_EQ(now.size(), record.size());
        const std::int64_t value =
            bbsdata::CounterValue(*field, reinterpret_cast<const unsigned char*>(now.data()) + field->Offset);
        if (noted) {
            EXPECT_EQ(value, 4) << said;
            EXPECT_NE(said.find("took it as made; it stays"), std::string::npos) << said;
            EXPECT_EQ(outcome.ExitCode, 1);
        } else {
            EXPECT_EQ(value, 3) << "the batch is on the disk: its raise is lowered\n" << said;
        }
    }
}

// The undo names the main directory's files from it and its own from the
// start directory, which it never leaves: a NATLIX.DAT in the main
// directory is no marker of its.
TEST(UndoTest, ChangesNoDirectoryAndTakesBackOnlyTheStartDirectorysMarker) {
    const journal::Change raise = SecondUsersRaise();
    UndoTree tree;
    tree.Write(tree.Mwork("USERS.DAT"), Users(50));
    tree.Write(tree.Start("NATLIX.DAT"), "12 2026");
    const std::string other = tree.Start("../TRIBBS/NATLIX.DAT");
    tree.Write(other, "not the marker");
    tree.Journal(raise);
    static int changes = 0;
    changes = 0;
    host::Calls().ChDir = [](const char* path) -> int {
        ++changes;
        return ::chdir(path);
    };
    std::string said;
    EXPECT_EQ(tree.Undo(&said).ExitCode, 0) << said;
    EXPECT_EQ(changes, 0);
    EXPECT_NE(said.find("restored: USERS.DAT"), std::string::npos) << said;
    EXPECT_NE(said.find("restored: NATLIX.DAT: removed"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(tree.Start("NATLIX.DAT")));
    EXPECT_EQ(testsupport::ReadBytes(other), "not the marker");
}

// The undo is journaled: a second one finds the run taken back and changes
// nothing, though the file holds the run's bytes again.
TEST(UndoTest, ASecondUndoFindsTheRunTakenBack) {
    const journal::Change raise = SecondUsersRaise();
    UndoTree tree;
    tree.Write(tree.Mwork("USERS.DAT"), Users(50));
    tree.Journal(raise);
    std::string said;
    ASSERT_EQ(tree.Undo(&said).ExitCode, 0) << said;
    tree.Write(tree.Mwork("USERS.DAT"), Users(50));
    EXPECT_EQ(tree.Undo(&said).ExitCode, 0);
    EXPECT_EQ(said, "The last run is taken back already; nothing was changed.\n");
    EXPECT_TRUE(testsupport::ReadBytes(tree.Mwork("USERS.DAT")) == Users(50));
}

}  // namespace

namespace {

// A main directory on a drive whose mapping names no directory: the undo
// says the drive is missing, not line 1, and changes nothing.
TEST(UndoTest, AMissingDriveIsSaidToBeMissing) {
    UndoTree tree;
    tree.Write(tree.Mwork("USERS.DAT"), Users(50));
    tree.Journal(SecondUsersRaise());
    tree.Write(tree.Start("NATLIX.CFG"), "U:\\TRIBBS\r\nY\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n");
    const testsupport::DriveMapping driveU('U', "/nonexistent/natalix-drive-u");
    std::string said;
    const run::RunOutcome outcome = tree.Undo(&said);
    EXPECT_EQ(outcome.ExitCode, 1);
    EXPECT_EQ(outcome.Diagnostic,
              "the main directory U:\\TRIBBS (line 1 of NATLIX.CFG) is on drive U:, whose directory "
              "NATALIX_DRIVE_U=/nonexistent/natalix-drive-u is missing (no such directory); nothing was changed");
    EXPECT_EQ(said, "");
    EXPECT_EQ(testsupport::Le16At(testsupport::ReadBytes(tree.Mwork("USERS.DAT")), 1432), 50u);
}

}  // namespace

namespace {

// The user's line names him as his record does, up to its first NUL, and a
// control byte in the name is shown, never sent to the sysop's terminal.
TEST(UndoTest, TheUsersLineNamesHimSafely) {
    UndoTree tree;
    testsupport::UserFields first;
    first.Name = "ANNA FIRST";
    testsupport::UserFields second;
    second.Name = std::string("BERT\x1b[2J SECOND\0TAIL", 20);
    second.Level = 50;
    tree.Write(tree.Mwork("USERS.DAT"), testsupport::UserRecord(first) + testsupport::UserRecord(second));
    tree.Journal(SecondUsersRaise());
    std::string said;
    EXPECT_EQ(tree.Undo(&said, false).ExitCode, 0);
    EXPECT_EQ(said.find("record 2 BERT\\x1B[2J SECOND: level 10 restored, expiration "), 0u) << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
    EXPECT_EQ(said.find("TAIL"), std::string::npos) << said;
    EXPECT_EQ(said.find(" bytes "), std::string::npos) << "ranges only with --verbose\n" << said;
}

}  // namespace
