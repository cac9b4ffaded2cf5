// A run killed part way, then the sysop's world changed before the next run:
// NATLIX.TXT, NATLIX.CFG or a user record edited between the stop and the
// re-run. Each test kills the run at writes of a small tree's run
// (NATALIX_FAULT_SIGNAL=9@wN) and judges the message base the re-run leaves.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramHarness.h"
#include "support/Records.h"

namespace programtest {
namespace {

namespace fs = std::filesystem;
using testsupport::Le32At;

constexpr std::size_t HeaderSize = 1024;
constexpr std::size_t UserSize = 1024;
constexpr const char* Now = "2026-12-22T10:30:00";

void CopyTreeTo(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

// Every file under root but the journals and the lock file.
std::map<std::string, std::string> FilesOf(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.rfind("NATLIX.JNL", 0) == 0 || name == "NATLIX.LCK") continue;
        files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path().string());
    }
    return files;
}

std::string Read(const std::string& path) { return Exists(path) ? ReadFile(path) : std::string(); }

// The headers of a conference whose text is not one whole text of its file:
// inside it, ending in its NUL, and starting where another text ended.
std::vector<std::string> HeadersAtNoText(const std::string& root, int conference) {
    const std::string base = root + "/TRIBBS/MWORK/M000" + std::to_string(conference);
    const std::string headers = Read(base + ".HDR");
    const std::string texts = Read(base + ".TXT");
    std::vector<std::string> bad;
    for (std::size_t at = 0; at + HeaderSize <= headers.size(); at += HeaderSize) {
        const std::size_t offset = Le32At(headers, at + 295);
        const std::size_t length = Le32At(headers, at + 299);
        const bool whole = length > 0 && offset + length <= texts.size() && texts[offset + length - 1] == '\0' &&
                           (offset == 0 || texts[offset - 1] == '\0');
        if (!whole)
            bad.push_back("message " + std::to_string(Le32At(headers, at + 303)) + " at " + std::to_string(offset) +
                          "+" + std::to_string(length) + " of " + std::to_string(texts.size()));
    }
    return bad;
}

// The kill points of a run of the tree at root whose kill leaves the batch's
// texts on the disk and none of its headers: the texts landed, the headers
// are the re-run's to make.
std::vector<int> KillsBetweenTextsAndHeaders(const std::string& clean, const std::string& scratch) {
    std::vector<int> points;
    for (int n = 1; n < 120; ++n) {
        CopyTreeTo(clean, scratch);
        const RunResult killed = RunAt(scratch, "true", "NATALIX_FAULT_SIGNAL=9@w" + std::to_string(n), Now, "");
        if (killed.ExitCode == 0) break;
        if (!Read(scratch + "/TRIBBS/MWORK/M0001.TXT").empty() && Read(scratch + "/TRIBBS/MWORK/M0001.HDR").empty())
            points.push_back(n);
    }
    return points;
}

// Killed after a batch's texts landed and before its headers, then
// NATLIX.TXT edited to another length: the headers the next run makes point
// at the texts the run wrote (their length is the journal's), not at where
// today's greeting would put them; or the batch is refused, changing
// nothing. (The test beside it in JournalTest.cpp edits the text at its own
// length.)
TEST(ResumeAfterEdits, AGreetingOfAnotherLengthNeverMisplacesTheLandedTextsHeaders) {
    Tree clean(60, 3);
    testsupport::TempDir work("resume-text-length");
    const std::string tree = work.Path() + "/t";
    const std::vector<int> points = KillsBetweenTextsAndHeaders(clean.Root(), tree);
    ASSERT_FALSE(points.empty()) << "no kill fell between a batch's texts and its headers";
    for (int n : points) {
        SCOPED_TRACE("killed before write " + std::to_string(n));
        CopyTreeTo(clean.Root(), tree);
        RunAt(tree, "true", "NATALIX_FAULT_SIGNAL=9@w" + std::to_string(n), Now, "");
        WriteFile(tree + "/NATALIX/NATLIX.TXT", ReadFile(tree + "/NATALIX/NATLIX.TXT") + "P.S. from the sysop\r\n");
        const auto stopped = FilesOf(tree);
        const RunResult again = RunAt(tree, "true", "", Now, "");
        if (again.ExitCode != 0) {
            EXPECT_EQ(Differences(stopped, FilesOf(tree)), "") << "a refused re-run changes nothing";
            continue;
        }
        const std::vector<std::string> bad = HeadersAtNoText(tree, 1);
        EXPECT_TRUE(bad.empty()) << bad.size() << " headers at no text of their own, the first "
                                 << (bad.empty() ? "" : bad.front()) << "\n" << again.Error;
    }
}

// Killed before its scan ended, then NATLIX.CFG's conference or upgrade
// level changed before the next run: finished, the month would be split
// between two conferences (and the undo refuse the journal as naming another
// conference's files) or two levels. The re-run refuses, names the setting,
// and changes nothing; with the setting put back the month finishes, and the
// undo takes it back whole.
TEST(ResumeAfterEdits, ASettingChangedSinceTheStopIsRefusedAndTheMonthStaysWhole) {
    Tree clean(60, 3);
    const auto before = FilesOf(clean.Root());
    testsupport::TempDir work("resume-conference");
    const std::string tree = work.Path() + "/t";
    struct Case {
        const char* Name;
        int Line;          // from 0
        const char* Was;
        const char* Now;
    };
    const Case cases[] = {{"the conference", 2, "1", "2"}, {"the upgrade level", 3, "50", "60"}};
    for (const Case& c : cases) {
        int refused = 0;
        for (int n = 1; n < 120; n += 7) {
            SCOPED_TRACE(std::string(c.Name) + ", killed before write " + std::to_string(n));
            CopyTreeTo(clean.Root(), tree);
            const RunResult killed = RunAt(tree, "true", "NATALIX_FAULT_SIGNAL=9@w" + std::to_string(n), Now, "");
            if (killed.ExitCode == 0) break;
            if (!Exists(tree + "/NATALIX/NATLIX.DAT")) continue;  // stopped before the month was marked
            const std::string config = ReadFile(tree + "/NATALIX/NATLIX.CFG");
            std::size_t at = 0;
            for (int line = 0; line < c.Line; ++line) at = config.find('\n', at) + 1;
            ASSERT_EQ(config.compare(at, std::string(c.Was).size(), c.Was), 0) << config;
            std::string edited = config;
            edited.replace(at, std::string(c.Was).size(), c.Now);
            WriteFile(tree + "/NATALIX/NATLIX.CFG", edited);
            const auto stopped = FilesOf(tree);
            const RunResult again = RunAt(tree, "true", "", Now, "");
            if (again.Error.find("processed already") != std::string::npos) continue;  // killed after the run's end
            ++refused;
            EXPECT_EQ(again.ExitCode, 1) << again.Error;
            EXPECT_NE(again.Error.find("NATLIX.CFG changed since the run of 12/2026 stopped: " + std::string(c.Name)),
                      std::string::npos)
                << again.Error;
            EXPECT_EQ(Differences(stopped, FilesOf(tree)), "") << "a refused re-run changes nothing";
            WriteFile(tree + "/NATALIX/NATLIX.CFG", config);
            ASSERT_EQ(RunAt(tree, "true", "", Now, "").ExitCode, 0);
            const RunResult undo = RunAt(tree, "true", "", Now, "--undo");
            EXPECT_EQ(undo.ExitCode, 0) << undo.Output << undo.Error;
            auto got = FilesOf(tree);
            // The undo leaves the reports where the run made them.
            for (const char* report : {"NATALIX/BIRTHDAY.BBS", "NATALIX/DECEMBER.26"}) got.erase(report);
            EXPECT_EQ(Differences(before, got), "") << undo.Error;
        }
        EXPECT_GT(refused, 0) << c.Name;
    }
}

// Killed after a batch's texts landed and before its headers, then a
// recipient of the batch deleted (his USERS.DAT record zeroed, as a sysop's
// purge leaves it): the next run posts no header to nobody; it refuses the
// batch, naming the record.
TEST(ResumeAfterEdits, AUserDeletedSinceTheStopGetsNoHeaderToNobody) {
    Tree clean(60, 3);
    testsupport::TempDir work("resume-deleted-user");
    const std::string tree = work.Path() + "/t";
    const std::vector<int> points = KillsBetweenTextsAndHeaders(clean.Root(), tree);
    ASSERT_FALSE(points.empty()) << "no kill fell between a batch's texts and its headers";
    for (int n : points) {
        SCOPED_TRACE("killed before write " + std::to_string(n));
        CopyTreeTo(clean.Root(), tree);
        RunAt(tree, "true", "NATALIX_FAULT_SIGNAL=9@w" + std::to_string(n), Now, "");
        // A batch also closes after about 10 ms: on a slow machine this kill
        // may fall elsewhere than the first one did.
        if (Read(tree + "/TRIBBS/MWORK/M0001.TXT").empty() || !Read(tree + "/TRIBBS/MWORK/M0001.HDR").empty())
            continue;
        // The last USER of the journal: a recipient of the stopped batch.
        const std::string journal = ReadFile(tree + "/NATALIX/NATLIX.JNL");
        const std::size_t user = journal.rfind("\nUSER ");
        ASSERT_NE(user, std::string::npos);
        const std::size_t record = std::stoul(journal.substr(journal.find("record=", user) + 7));
        std::string users = ReadFile(tree + "/TRIBBS/MWORK/USERS.DAT");
        users.replace((record - 1) * UserSize, UserSize, std::string(UserSize, '\0'));
        WriteFile(tree + "/TRIBBS/MWORK/USERS.DAT", users);
        const RunResult again = RunAt(tree, "true", "", Now, "");
        const std::string headers = Read(tree + "/TRIBBS/MWORK/M0001.HDR");
        for (std::size_t at = 0; at + HeaderSize <= headers.size(); at += HeaderSize)
            EXPECT_NE(headers[at + 61], '\0') << "message " << Le32At(headers, at + 303) << " is to nobody\n"
                                              << again.Error;
        EXPECT_EQ(again.ExitCode, 1) << again.Error;
        EXPECT_NE(again.Error.find("user record " + std::to_string(record)), std::string::npos) << again.Error;
    }
}

// A journal cut inside one of its first lines (a CREATE, the first BATCH,
// the batch's first USER) with all that followed gone, as a journal put back
// from a backup cut short holds it, while the files hold the whole first
// batch. Read as a tear, the next run would go on from user 0 and never greet
// the users the lost batch upgraded. The cut lies inside a sector, where no
// stop of the run ends the journal: it is damage, and nothing is changed.
TEST(ResumeAfterEdits, AJournalCutInsideItsFirstLinesIsNotReadAsATornTail) {
    Tree clean(60, 3);
    testsupport::TempDir work("journal-cut-early");
    const std::string tree = work.Path() + "/t";
    // A kill once the first batch's headers stand.
    int kill = 0;
    for (int n = 1; n < 200 && kill == 0; ++n) {
        CopyTreeTo(clean.Root(), tree);
        if (RunAt(tree, "true", "NATALIX_FAULT_SIGNAL=9@w" + std::to_string(n), Now, "").ExitCode == 0) break;
        if (!Read(tree + "/TRIBBS/MWORK/M0001.HDR").empty()) kill = n;
    }
    ASSERT_NE(kill, 0) << "no kill after the first batch's headers";
    // The ends of the lines up to the first batch's first USER.
    const auto endsOf = [](const std::string& journal) {
        std::vector<std::size_t> ends;
        for (std::size_t at = journal.find('\n'); at != std::string::npos; at = journal.find('\n', at + 1)) {
            ends.push_back(at);
            if (journal.compare(at + 1, 5, "USER ") == 0) {
                ends.push_back(journal.find('\n', at + 1));
                break;
            }
        }
        return ends;
    };
    const std::size_t lines = endsOf(ReadFile(tree + "/NATALIX/NATLIX.JNL")).size();
    ASSERT_GE(lines, 4u);
    for (std::size_t line = 2; line < lines; ++line) {
        SCOPED_TRACE("cut inside line " + std::to_string(line + 1));
        CopyTreeTo(clean.Root(), tree);
        RunAt(tree, "true", "NATALIX_FAULT_SIGNAL=9@w" + std::to_string(kill), Now, "");
        // Its own journal: the identities of the files it made are new.
        const std::string journal = ReadFile(tree + "/NATALIX/NATLIX.JNL");
        const std::vector<std::size_t> ends = endsOf(journal);
        ASSERT_EQ(ends.size(), lines);
        std::size_t middle = (ends[line - 1] + ends[line]) / 2;
        if (middle % 512 == 0) ++middle;  // inside a sector
        WriteFile(tree + "/NATALIX/NATLIX.JNL", journal.substr(0, middle));
        const auto stopped = FilesOf(tree);
        const RunResult again = RunAt(tree, "true", "", Now, "");
        EXPECT_EQ(again.ExitCode, 1) << again.Error;
        EXPECT_EQ(Differences(stopped, FilesOf(tree)), "") << again.Error;
    }
}

}  // namespace
}  // namespace programtest
