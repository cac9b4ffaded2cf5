// A header file a node left torn: it stopped while it wrote a header, so
// M0001.HDR is no whole number of 1024-byte records. The run's headers go
// where the BBS's next one would, at the last record boundary over the torn
// bytes; its resume after a kill and its undo agree with that, and the undo
// puts the torn bytes back; --check names such a file.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ProgramHarness.h"
#include "support/Records.h"

namespace programtest {
namespace {

namespace fs = std::filesystem;
using testsupport::Le16At;
using testsupport::Le32At;
using testsupport::PutLe32;

constexpr const char* Now = "2026-12-22T10:30:00";
constexpr std::size_t HeaderSize = 1024;
constexpr std::size_t TornBytes = 500;

// Three messages a node posted in conference 1, and a fourth it stopped in:
// its text written and its number given, its header torn after TornBytes.
void TearHeaders(const std::string& root) {
    const std::string mwork = root + "/TRIBBS/MWORK";
    std::string headers;
    std::string texts;
    for (std::uint32_t number = 1; number <= 4; ++number) {
        const std::string text = "node's text " + std::to_string(number) + '\0';
        std::string header(HeaderSize, '\0');
        header.replace(0, 9, "Node Post");
        header.replace(61, 9, "Node Post");
        header.replace(122, 7, "Subject");
        PutLe32(header, 295, static_cast<std::uint32_t>(texts.size()));
        PutLe32(header, 299, static_cast<std::uint32_t>(text.size()));
        PutLe32(header, 303, number);
        texts += text;
        headers += number < 4 ? header : header.substr(0, TornBytes);
    }
    WriteFile(mwork + "/M0001.HDR", headers);
    WriteFile(mwork + "/M0001.TXT", texts);
    std::string conferences = ReadFile(mwork + "/MCONF.DAT");
    PutLe32(conferences, 47, 4);
    WriteFile(mwork + "/MCONF.DAT", conferences);
}

// Every file under root but the journal and the lock file, which hold how
// the work was done rather than what was done; without the reports the run
// leaves in its own directory where withReports is false.
std::map<std::string, std::string> TreeAt(const std::string& root, bool withReports = true) {
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : Snapshot(root)) {
        const std::string base = fs::path(name).filename().string();
        if (base.rfind("NATLIX.JNL", 0) == 0 || base == "NATLIX.LCK") continue;
        if (!withReports && (name == "NATALIX/BIRTHDAY.BBS" || name == "NATALIX/DECEMBER.26")) continue;
        files[name] = bytes;
    }
    return files;
}

void CopyTree(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

// The clean torn tree, a run of it killed at each point (a fresh copy at
// killed each time), then visit(n). The points: every 37th call of the
// seam over the whole run, and every call about a point where the journal
// holds a committed batch whose headers are not in the file yet (the resume
// and the undo must then find the torn bytes still there). That window is a
// few calls wide, so the grid can step over it: wherever the journal holds
// more committed batches than at the grid point before, every call between
// the two is tried as well, and the window of that batch is among them.
template <typename Visit>
int KillAnywhere(const std::string& clean, const std::string& killed, Visit visit) {
    const auto tornSize = static_cast<std::uintmax_t>(fs::file_size(clean + "/TRIBBS/MWORK/M0001.HDR"));
    std::set<int> done;
    int pending = 0;     // kills that left a committed batch without its headers
    std::size_t commits = 0;  // the committed batches the last kill left in the journal
    auto kill = [&](int n) {
        if (!done.insert(n).second) return false;
        SCOPED_TRACE("killed at call " + std::to_string(n));
        CopyTree(clean, killed);
        RunAt(killed, "true", "NATALIX_FAULT_SIGNAL=9@" + std::to_string(n), Now, "");
        const std::string journal =
            fs::exists(killed + "/NATALIX/NATLIX.JNL") ? ReadFile(killed + "/NATALIX/NATLIX.JNL") : "";
        commits = 0;
        for (std::size_t at = journal.find("\nCOMMIT "); at != std::string::npos;
             at = journal.find("\nCOMMIT ", at + 1))
            ++commits;
        const bool before = commits > 0 && fs::file_size(killed + "/TRIBBS/MWORK/M0001.HDR") == tornSize;
        if (before) ++pending;
        visit(n);
        return before;
    };
    std::size_t gridCommits = 0;
    for (int n = 7; n < 1400; n += 37) {
        const bool before = kill(n);
        const bool committedSince = commits > gridCommits;
        gridCommits = commits;
        if (!before && !committedSince) continue;
        for (int m = n - 36; m < n; ++m) kill(m);
        for (int m = n + 1; kill(m) || m < n + 4; ++m) {
        }
    }
    return pending;
}

class TornHeaderFile : public ::testing::Test {
protected:
    void SetUp() override {
        TearHeaders(clean.Root());
        CopyTree(clean.Root(), whole);
        run = RunAt(whole, "true", "", Now, "");
        ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Error;
    }

    Tree clean{60, 3};
    testsupport::TempDir work{"torn"};
    const std::string whole = work.Path() + "/whole";
    RunResult run;  // the uninterrupted run of the torn tree at whole
};

// Where the record-at-a-time run (and the BBS) would put them: the tree a
// run leaves is the one it leaves where the torn bytes were cut off first,
// every file byte for byte. A reader that takes headers at multiples of
// 1024 finds every one of them, numbered in order.
TEST_F(TornHeaderFile, ARunPutsItsHeadersWhereTheRecordAtATimeRunPutsThem) {
    const std::string cut = work.Path() + "/cut";
    CopyTree(clean.Root(), cut);
    fs::resize_file(cut + "/TRIBBS/MWORK/M0001.HDR", 3 * HeaderSize);
    const RunResult ofCut = RunAt(cut, "true", "", Now, "");
    ASSERT_EQ(ofCut.ExitCode, 0) << ofCut.Output << ofCut.Error;
    EXPECT_EQ(Differences(TreeAt(cut), TreeAt(whole)), "");

    const std::string headers = ReadFile(whole + "/TRIBBS/MWORK/M0001.HDR");
    ASSERT_EQ(headers.size() % HeaderSize, 0u);
    ASSERT_GT(headers.size(), 4 * HeaderSize) << "the run posted greetings";
    std::uint32_t expected = 1;
    for (std::size_t at = 0; at < headers.size(); at += HeaderSize) {
        const std::uint32_t number = Le32At(headers, at + 303);
        if (expected == 4) ++expected;  // the torn message's number stays given out
        EXPECT_EQ(number, expected) << "header " << at / HeaderSize + 1;
        expected = number + 1;
        if (at >= 3 * HeaderSize) {
            EXPECT_NE(testsupport::TextAt(headers, at, 61), "Node Post") << "a greeting, from the sysop";
        }
    }
    EXPECT_EQ(Le32At(ReadFile(whole + "/TRIBBS/MWORK/MCONF.DAT"), 47), expected - 1);
    EXPECT_NE(run.Error.find("M0001.HDR"), std::string::npos) << "the run warns of the torn header: " << run.Error;
}

// Killed anywhere and then resumed, the torn tree comes out as one
// uninterrupted run leaves it.
TEST_F(TornHeaderFile, AResumeAfterAKillAnywhereLeavesWhatOneRunLeaves) {
    const auto expected = TreeAt(whole);
    const std::string killed = work.Path() + "/killed";
    const int pending = KillAnywhere(clean.Root(), killed, [&](int n) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        RunResult resumed = RunAt(killed, "true", "", Now, "--resume");
        // Killed before the month was marked: a run of its own does it.
        if (resumed.ExitCode != 0) resumed = RunAt(killed, "true", "", Now, "");
        ASSERT_EQ(resumed.ExitCode, 0) << resumed.Output << resumed.Error;
        EXPECT_EQ(Differences(expected, TreeAt(killed)), "");
    });
    EXPECT_GT(pending, 0) << "no kill fell between a batch's commit and its headers' write";
}

// The undo of the run, whole or killed anywhere, puts the torn header back
// byte for byte: the tree is the one before the run.
TEST_F(TornHeaderFile, AnUndoPutsTheTornHeaderBackByteForByte) {
    const auto before = TreeAt(clean.Root(), false);
    const RunResult undo = RunAt(whole, "true", "", Now, "--undo --verbose");
    EXPECT_EQ(undo.ExitCode, 0) << undo.Output << undo.Error;
    EXPECT_NE(undo.Output.find("(a torn header)"), std::string::npos) << undo.Output;
    EXPECT_EQ(Differences(before, TreeAt(whole, false)), "");

    const std::string killed = work.Path() + "/killed";
    KillAnywhere(clean.Root(), killed, [&](int n) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        const RunResult undone = RunAt(killed, "true", "", Now, "--undo");
        EXPECT_EQ(Differences(before, TreeAt(killed, false)), "") << undone.Output << undone.Error;
    });
}

// An undo killed anywhere and run again: the torn header is back, whatever
// of the cut of the headers and the torn bytes' write the kill let through
// (every call between two points where the header file's length differs).
TEST_F(TornHeaderFile, AnUndoKilledAnywhereAndRunAgainPutsItBack) {
    const auto before = TreeAt(clean.Root(), false);
    const std::string killed = work.Path() + "/killed";
    const std::string headers = killed + "/TRIBBS/MWORK/M0001.HDR";
    int landed = 0;
    bool cutOnly = false;  // a kill left the headers cut and the torn bytes not written yet
    // The length the undo killed at call n leaves; -1 past its last call.
    auto killAt = [&](int n) -> std::intmax_t {
        SCOPED_TRACE("the undo killed at call " + std::to_string(n));
        CopyTree(whole, killed);
        const RunResult stopped = RunAt(killed, "true", "NATALIX_FAULT_SIGNAL=9@" + std::to_string(n), Now, "--undo");
        if (stopped.ExitCode == 0) return -1;
        ++landed;
        const auto length = static_cast<std::intmax_t>(fs::file_size(headers));
        if (length == 3 * static_cast<std::intmax_t>(HeaderSize)) cutOnly = true;
        // (Counters the stopped undo lowered it names as lowered since: its
        // exit code says nothing here.)
        const RunResult again = RunAt(killed, "true", "", Now, "--undo");
        EXPECT_EQ(again.Output.find("kept: M0001"), std::string::npos) << again.Output << again.Error;
        EXPECT_EQ(Differences(before, TreeAt(killed, false)), "") << again.Output;
        return length;
    };
    std::intmax_t previous = killAt(1);
    for (int n = 8; previous >= 0; n += 7) {
        const std::intmax_t length = killAt(n);
        if (length != previous) {
            for (int m = n - 6; m < n; ++m) killAt(m);
        }
        previous = length;
    }
    EXPECT_GT(landed, 10);
    EXPECT_TRUE(cutOnly) << "no kill fell between the cut of the headers and the torn bytes' write";
}

// A node that posts after the run puts its header after the run's: those
// stay, and so do the greetings' bytes over the torn header; the undo says
// so and writes nothing over a header that stays.
TEST_F(TornHeaderFile, AnUndoLeavesTheTornBytesUnderHeadersThatStay) {
    const std::string mwork = whole + "/TRIBBS/MWORK";
    std::string conferences = ReadFile(mwork + "/MCONF.DAT");
    const std::uint32_t number = Le32At(conferences, 47) + 1;
    PutLe32(conferences, 47, number);
    WriteFile(mwork + "/MCONF.DAT", conferences);
    std::string header(HeaderSize, '\0');
    header.replace(0, 9, "Node Post");
    PutLe32(header, 303, number);
    const std::string headers = ReadFile(mwork + "/M0001.HDR") + header;
    WriteFile(mwork + "/M0001.HDR", headers);

    const RunResult undo = RunAt(whole, "true", "", Now, "--undo --verbose");
    EXPECT_EQ(undo.ExitCode, 1) << undo.Output << undo.Error;
    EXPECT_NE(undo.Output.find("(a torn header): the headers written over them stay"), std::string::npos)
        << undo.Output;
    EXPECT_EQ(ReadFile(mwork + "/M0001.HDR"), headers);
    const std::string users = ReadFile(mwork + "/USERS.DAT");
    const std::string usersBefore = ReadFile(clean.Mwork() + "/USERS.DAT");
    for (std::size_t at = 408; at < users.size(); at += 1024)
        EXPECT_EQ(Le16At(users, at), Le16At(usersBefore, at)) << "the upgrades are taken back all the same";
}

// A header file cut shorter since the run (a node packed the messages) gets
// no torn header back past its end: that would leave a hole of zeros.
TEST_F(TornHeaderFile, AnUndoPutsNothingPastTheEndOfAFileCutShorterSince) {
    const std::string headers = whole + "/TRIBBS/MWORK/M0001.HDR";
    fs::resize_file(headers, 2 * HeaderSize);
    const std::string packed = ReadFile(headers);
    const RunResult undo = RunAt(whole, "true", "", Now, "--undo --verbose");
    EXPECT_EQ(undo.ExitCode, 1) << undo.Output << undo.Error;
    EXPECT_NE(undo.Output.find("(a torn header): the file ends before them now"), std::string::npos) << undo.Output;
    EXPECT_EQ(ReadFile(headers), packed);
}

TEST_F(TornHeaderFile, CheckWarnsOfIt) {
    const RunResult check = clean.RunWithArguments("--check");
    EXPECT_EQ(check.ExitCode, 0) << check.Output << check.Error;
    EXPECT_NE(check.Output.find("  warning: C:\\TRIBBS\\MWORK\\M0001.HDR (" + clean.Mwork() +
                                "/M0001.HDR) is 3572 bytes, not a whole number of 1024-byte headers: a node "
                                "stopped while it wrote one"),
              std::string::npos)
        << check.Output;

    const RunResult wholeCheck = RunAt(whole, "true", "", Now, "--check");
    EXPECT_EQ(wholeCheck.Output.find("whole number"), std::string::npos) << wholeCheck.Output;
}

}  // namespace
}  // namespace programtest
