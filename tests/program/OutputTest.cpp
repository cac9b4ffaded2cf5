// What the sysop reads, from the real binary: the summary off a terminal,
// --quiet, the usage error, --help and --version, and the exit codes, each
// against the binary and against the tables of --help, README and man page.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramHarness.h"
#include "support/LockHolder.h"
#include "support/Records.h"

namespace programtest {
namespace {

constexpr const char* Now = "2026-12-22T10:30:00";
// Record n of USERS.DAT starts at byte (n - 1) * 1024. The level is a 16-bit field 408 bytes into
// it, so user 2 has it at 1024 + 408 = 1432.
constexpr std::size_t UserSize = 1024;
constexpr std::size_t LevelAt = 408;

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The final newline adds no empty line, but an empty line inside the text is kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The summary lists exactly the users whose records the run changed, with
// their old and new level, and where the reports are.
TEST(Summary, ListsExactlyTheUsersWhoseRecordsChanged) {
    Tree tree(120, 3, 12, 5);
    const std::string before = ReadFile(tree.Mwork() + "/USERS.DAT");
    const RunResult result = tree.Run();
    ASSERT_EQ(result.ExitCode, 0) << result.Output << result.Error;
    const std::string after = ReadFile(tree.Mwork() + "/USERS.DAT");

    std::set<int> changed;
    // Records are numbered from 1 and compared whole; a trailing part shorter than a record is
    // left out. With 120 users the last pass covers bytes 121856 to 122879.
    for (std::size_t n = 1; n * UserSize <= after.size(); ++n) {
        if (after.compare((n - 1) * UserSize, UserSize, before, (n - 1) * UserSize, UserSize) != 0)
            changed.insert(static_cast<int>(n));
    }
    // With no record changed, two empty sets could compare equal below and prove nothing.
    ASSERT_FALSE(changed.empty());
    // The author's own record changes too (his count of messages posted);
    // the users upgraded are those whose level is raised.
    std::set<int> upgraded;
    for (const int n : changed) {
        if (testsupport::Le16At(after, (n - 1) * UserSize + LevelAt) !=
            testsupport::Le16At(before, (n - 1) * UserSize + LevelAt))
            upgraded.insert(n);
    }
    std::set<int> listed;
    // The groups are the record number, the name without its padding and the old level with a
    // possible minus: "    record   7  SOME USER   level 10 -> 50" gives 7, SOME USER and 10. The
    // new level is fixed at 50, so a row with another one does not match and its user is missing
    // from the listed set.
    const std::regex row(R"(    record +([0-9]+)  (.*\S) +level ([0-9-]+) -> 50)");
    for (const std::string& line : Lines(result.Output)) {
        std::smatch match;
        if (!std::regex_match(line, match, row)) continue;
        const int n = std::stoi(match[1]);
        listed.insert(n);
        EXPECT_EQ(match[2].str(), testsupport::TextAt(before, (n - 1) * UserSize, 61)) << line;
        // The level is signed: stored bytes FF FF read as 65535 and become -1 by the cast, the
        // form a row can show.
        EXPECT_EQ(std::stoi(match[3]), static_cast<std::int16_t>(testsupport::Le16At(before, (n - 1) * UserSize + LevelAt)))
            << line;
    }
    EXPECT_EQ(listed, upgraded) << result.Output;
    EXPECT_TRUE(Holds(result.Output, "\nNatalix: the run of 12/2026 is done.\n  120 user records scanned; " +
                                         std::to_string(upgraded.size()) + " users upgraded and greeted:\n"))
        << result.Output;
    EXPECT_TRUE(Holds(result.Output, "  " + std::to_string(upgraded.size()) + " greetings posted in conference 1"))
        << result.Output;
    EXPECT_TRUE(Holds(result.Output, "  report:   " + tree.Own() + "/DECEMBER.26\n")) << result.Output;
    EXPECT_TRUE(Holds(result.Output, "  bulletin: " + tree.Main() + "/DISPLAY/BIRTHDAY.BBS\n")) << result.Output;
    EXPECT_EQ(result.Error, "");
}

// A month of many: the summary names the first fifty in the order of the
// scan and points at the report, which lists every one.
TEST(Summary, NamesTheFirstFiftyAndPointsAtTheReportForTheRest) {
    Tree tree(1500, 3, 12, 5);
    const RunResult result = tree.Run();
    ASSERT_EQ(result.ExitCode, 0) << result.Output << result.Error;
    const std::regex row(R"(    record +([0-9]+)  .*)");
    std::vector<int> named;
    std::string after;
    const std::vector<std::string> lines = Lines(result.Output);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        if (!std::regex_match(lines[i], match, row)) continue;
        named.push_back(std::stoi(match[1]));
        after = i + 1 < lines.size() ? lines[i + 1] : std::string();
    }
    ASSERT_EQ(named.size(), 50u) << result.Output;
    EXPECT_TRUE(std::is_sorted(named.begin(), named.end()));
    const std::regex total(R"(  1500 user records scanned; ([0-9]+) users upgraded and greeted:)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.Output, match, total)) << result.Output;
    const int upgraded = std::stoi(match[1]);
    ASSERT_GT(upgraded, 50);
    EXPECT_EQ(after, "    and " + std::to_string(upgraded - 50) + " more: see " + tree.Own() + "/DECEMBER.26");
    // The report has a row for every one.
    int rows = 0;
    const std::regex reportRow(R"(.* [0-9][0-9]/[0-9][0-9]/[0-9][0-9] +[0-9]+ *\r?)");
    for (const std::string& line : Lines(ReadFile(tree.Own() + "/DECEMBER.26"))) rows += std::regex_match(line, reportRow);
    EXPECT_EQ(rows, upgraded);
}

// A failure's summary names the cause first, and off a terminal no DOS
// advice contradicts it.
TEST(Summary, AFailureNamesItsCause) {
    Tree tree(5, 3);
    WriteFile(tree.Own() + "/NATLIX.CFG", "Q:\\TRIBBS\r\nY\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n");
    const RunResult result = tree.Run();
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_TRUE(Holds(result.Output, "\nNatalix: the run did not start: the main directory Q:\\TRIBBS (line 1 of "
                                     "NATLIX.CFG) is on drive Q:, which has no mapping: set NATALIX_DRIVE_Q"))
        << result.Output;
    EXPECT_FALSE(Holds(result.Output, "Please Check Line #1")) << result.Output;
}

TEST(Quiet, ASuccessSaysNothingAFailureSaysWhy) {
    Tree tree(30, 3);
    const RunResult done = tree.RunAfter("true", std::string(), Now, "--quiet");
    EXPECT_EQ(done.ExitCode, 0) << done.Error;
    EXPECT_EQ(done.Output, "");
    EXPECT_EQ(done.Error, "");
    // Silence alone could also mean that nothing was done; the report rules that out.
    EXPECT_TRUE(Exists(tree.Own() + "/DECEMBER.26")) << "the run was made";

    // The same tree again, so the month is processed already and the run is refused. The quiet
    // option silences a success only: the cause still appears on both outputs.
    const RunResult again = tree.RunAfter("true", std::string(), Now, "-q");
    EXPECT_EQ(again.ExitCode, 1);
    EXPECT_TRUE(Holds(again.Output, "Natalix: the run did not start: the month is processed already")) << again.Output;
    EXPECT_TRUE(Holds(again.Error, "natalix: the month is processed already")) << again.Error;
}

// --quiet hides only good news: a warning of a run that succeeds, and the
// reason of one that stops in its setup (a conference line that is no
// number, as the shipped crontab would meet it), still reach standard error.
TEST(Quiet, AWarningAndAFailureAreStillSaid) {
    Tree warned(30, 3);
    WriteFile(warned.Own() + "/NATLIX.CFG", "C:\\TRIBBS\r\nY\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nY\r\ncyan\r\n@X0E\r\n");
    const RunResult done = warned.RunAfter("true", std::string(), Now, "--quiet");
    EXPECT_EQ(done.ExitCode, 0) << done.Error;
    EXPECT_EQ(done.Output, "");
    EXPECT_EQ(done.Error, "natalix: warning: line 7 (the colour of odd rows), \"cyan\", is no colour code (@X and two "
                          "hexadecimal digits): the bulletin shows it as text\n");
    EXPECT_EQ(ReadFile(warned.Own() + "/NATLIX.DAT"), "12 2026") << "the run was made";

    Tree shifted(30, 3);
    WriteFile(shifted.Own() + "/NATLIX.CFG", "C:\\TRIBBS\r\nY\r\nabc\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n");
    const std::string users = ReadFile(shifted.Mwork() + "/USERS.DAT");
    const RunResult failed = shifted.RunAfter("true", std::string(), Now, "--quiet");
    EXPECT_EQ(failed.ExitCode, 1);
    EXPECT_TRUE(Holds(failed.Error, "natalix: line 3 of NATLIX.CFG (the conference) holds \"abc\" where a number is "
                                    "expected, so the settings after it would be read from the wrong lines\n"))
        << failed.Error;
    EXPECT_FALSE(Exists(shifted.Own() + "/NATLIX.DAT")) << "the month not used";
    EXPECT_EQ(ReadFile(shifted.Mwork() + "/USERS.DAT"), users) << "no user upgraded";
}

TEST(Usage, AnErrorIsOneLineAndWhereToLook) {
    Tree tree(3, 3);
    const RunResult result = tree.RunWithArguments("--bogus");
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(result.Error, "natalix: unknown option --bogus\nTry 'natalix --help' for more information.\n");
}

TEST(Usage, HelpNamesTheEnvironmentAndThePace) {
    Tree tree(3, 3);
    const RunResult result = tree.RunWithArguments("--help");
    EXPECT_EQ(result.ExitCode, 0);
    for (const char* part : {"NATALIX_DRIVE_A .. NATALIX_DRIVE_Z", "NATALIX_NO_WAIT=1", "NO_COLOR", "TERM", "TZ",
                             "about 60 ms a user\nrecord (33 minutes for 32767 users)", "--allow-root",
                             "--allow-unlocked-nodes", "-q, --quiet"})
        EXPECT_TRUE(Holds(result.Output, part)) << part;
    // EachCodeIsTheBinarys sets this variable to stop a run by a signal; the help must not list
    // it.
    EXPECT_FALSE(Holds(result.Output, "NATALIX_FAULT_SIGNAL")) << "no test hook";
}

std::string Source(const std::string& path);

// -C and --no-wait, and the undo's --verbose, in all three places a sysop
// looks.
TEST(Usage, HelpReadmeAndManPageNameTheDirectoryAndPaceOptions) {
    Tree tree(3, 3);
    const std::string help = tree.RunWithArguments("--help").Output;
    const std::string readme = Source("README.md");
    const std::string man = Source("docs/natalix.1");
    for (const char* option : {"--directory", "--no-wait", "--verbose"}) {
        EXPECT_TRUE(Holds(help, option)) << option;
        EXPECT_TRUE(Holds(readme, option)) << option;
        EXPECT_TRUE(Holds(std::regex_replace(man, std::regex(R"(\\-)"), "-"), option)) << option;
    }
}

// -C DIR runs as if started in DIR; a DIR that is not there is named, and
// nothing is done.
TEST(Directory, RunsAsIfStartedThere) {
    Tree tree(20, 3);
    const RunResult run = tree.RunAfter("cd /", std::string(), Now, "-C " + Quote(tree.Own()) + " --no-wait");
    EXPECT_EQ(run.ExitCode, 0) << run.Output << run.Error;
    EXPECT_TRUE(Exists(tree.Own() + "/DECEMBER.26"));
    EXPECT_TRUE(Exists(tree.Own() + "/NATLIX.DAT"));

    const RunResult missing = tree.RunAfter("true", std::string(), Now, "-C " + Quote(tree.Root() + "/nowhere"));
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_EQ(missing.Output, "");
    EXPECT_EQ(missing.Error, "natalix: cannot change to the directory " + tree.Root() +
                                 "/nowhere (-C): No such file or directory\n");
    const RunResult bare = tree.RunWithArguments("-C");
    EXPECT_EQ(bare.ExitCode, 2);
    EXPECT_TRUE(Holds(bare.Error, "natalix: option -C needs a directory name")) << bare.Error;
}

// On a terminal (a pseudo-terminal of script(1)) --no-wait does what
// NATALIX_NO_WAIT=1 does: no pauses, so no progress row at the DOS pace.
TEST(NoWait, OnATerminalSkipsThePauses) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is missing";
    // A chroot without /dev/pts gives script no pseudo-terminal.
    if (std::system("script -qec true /dev/null </dev/null >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no pseudo-terminal to be had (/dev/pts): the terminal's pauses are not tried";
    for (const char* form : {"--no-wait", "NATALIX_NO_WAIT=1"}) {
        SCOPED_TRACE(form);
        Tree tree(30, 3);
        const bool flag = form[0] == '-';
        const std::string natalix = std::string(flag ? "" : "env NATALIX_NO_WAIT=1 ") + NATALIX_BINARY +
                                    (flag ? " --no-wait" : "");
        const std::string drawn = tree.Root() + "/drawn";
        const std::string command = "cd " + Quote(tree.Own()) + " && env -u NATALIX_NO_WAIT NATALIX_DRIVE_C=" +
                                    Quote(tree.Root()) + " NATALIX_NOW=" + Now +
                                    " TERM=xterm script -qec " + Quote(natalix) + " /dev/null </dev/null >" +
                                    Quote(drawn) + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        const std::string screen = ReadFile(drawn);
        EXPECT_TRUE(Holds(screen, "\x1b[")) << "drawn with escapes, as on a terminal";
        EXPECT_TRUE(Holds(screen, "Working")) << screen;
        EXPECT_FALSE(Holds(screen, "users scanned")) << "no progress row without the pauses";
        EXPECT_TRUE(Exists(tree.Own() + "/DECEMBER.26"));
    }
}

// The fault switches of the whole-program tests live in the test build alone:
// the installed program holds neither name and runs as ever with both set.
TEST(InstalledProgram, HasNoFaultSwitch) {
    for (const char* name : {"NATALIX_FAULT_SIGNAL", "NATALIX_POWER_CUT"}) {
        EXPECT_FALSE(Holds(ReadFile(NATALIX_BINARY), name)) << "natalix holds " << name;
        EXPECT_TRUE(Holds(ReadFile(NATALIX_TESTBIN), name)) << "the test build lacks " << name;
    }
    Tree plain(60, 3);
    Tree armed(60, 3);
    ASSERT_EQ(plain.Run().ExitCode, 0);
    // Both would end the test build at its 5th call.
    const RunResult result = RunBinaryAt(NATALIX_BINARY, armed.Root(), "true",
                                         "NATALIX_FAULT_SIGNAL=9@5 NATALIX_POWER_CUT=5:drop:0",
                                         "2026-12-22T10:30:00", "");
    EXPECT_EQ(result.ExitCode, 0) << result.Output << result.Error;
    // Every file as the plain run left it; the journals name their trees.
    std::map<std::string, std::string> left = Snapshot(armed.Root());
    std::map<std::string, std::string> expected = Snapshot(plain.Root());
    EXPECT_TRUE(Holds(left["NATALIX/NATLIX.JNL"], "RUN-END")) << left["NATALIX/NATLIX.JNL"];
    left.erase("NATALIX/NATLIX.JNL");
    expected.erase("NATALIX/NATLIX.JNL");
    EXPECT_EQ(left, expected);
}

TEST(Usage, VersionHasTheCopyrightAndTheLicence) {
    Tree tree(3, 3);
    const RunResult result = tree.RunWithArguments("--version");
    EXPECT_EQ(result.ExitCode, 0);
    const std::vector<std::string> lines = Lines(result.Output);
    // Ends the test before lines[0] and lines[1] are read from a list too short for them.
    ASSERT_GE(lines.size(), 3u) << result.Output;
    EXPECT_EQ(lines[0], "natalix 1.0");
    EXPECT_TRUE(lines[1].starts_with("Copyright (C) ")) << lines[1];
    EXPECT_TRUE(Holds(result.Output, "License ")) << result.Output;
}

// The exit codes of the tables, the binary's and the documents'.
const std::set<int> ExitCodes = {0, 1, 2, 75, 129, 130, 143};

TEST(ExitCodes, EachCodeIsTheBinarys) {
    {
        Tree tree(20, 3);
        EXPECT_EQ(tree.Run().ExitCode, 0) << "a complete run";
        EXPECT_EQ(tree.Run().ExitCode, 1) << "the month processed already";
        EXPECT_EQ(tree.RunWithArguments("--no-such-option").ExitCode, 2) << "a usage error";
    }
    {
        Tree tree(20, 3);
        const std::string lock = tree.Own() + "/NATLIX.LCK";
        WriteFile(lock, "");
        testsupport::LockHolder other(testsupport::LockHolder::Kind::OtherProcess, lock, 0, 1);
        ASSERT_TRUE(other.Held());
        const RunResult busy = tree.Run();
        EXPECT_EQ(busy.ExitCode, 75) << "another run is working";
        EXPECT_TRUE(Holds(busy.Output, "Another Natalix run is working in this directory")) << busy.Output;
    }
    for (const auto& [signal, code] : {std::pair{SIGHUP, 129}, std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        Tree tree(60, 3);
        // The 590th call through the seam lies in this tree's scan (its
        // greetings run from about the 560th to the 615th: the setup opens
        // each of the BBS's files once).
        EXPECT_EQ(tree.RunWith("NATALIX_FAULT_SIGNAL=" + std::to_string(signal) + "@590").ExitCode, code)
            << "stopped by signal " << signal;
    }
}

// A file that cannot be opened gives an empty string. The caller then finds no heading, and substr
// from npos throws, which fails the test.
std::string Source(const std::string& path) {
    std::ifstream file(std::string(NATALIX_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The codes a table lists, each at the start of one of its rows.
std::set<int> Codes(const std::string& table, const std::regex& row) {
    std::set<int> codes;
    for (const std::string& line : Lines(table)) {
        std::smatch match;
        if (!std::regex_search(line, match, row)) continue;
        std::istringstream numbers(match[1].str());
        // A row may hold several codes: "129, 130, 143" splits into "129", " 130" and " 143", and
        // the leading blanks are dropped. A piece that is empty or all blanks is skipped, since
        // stoi would throw on it.
        for (std::string number; std::getline(numbers, number, ',');) {
            number.erase(0, number.find_first_not_of(" "));
            if (!number.empty()) codes.insert(std::stoi(number));
        }
    }
    return codes;
}

TEST(ExitCodes, HelpReadmeAndManPageCarryTheSameTable) {
    Tree tree(3, 3);
    const std::string help = tree.RunWithArguments("--help").Output;
    const std::string helpTable = help.substr(help.find("Exit status:"));
    EXPECT_EQ(Codes(helpTable, std::regex(R"(^  ([0-9]+) )")), ExitCodes) << helpTable;

    const std::string readme = Source("README.md");
    const std::string readmeTable = readme.substr(readme.find("Exit codes:"));
    // The table ends at the first blank line after its |---| rule. Searching from the rule, not
    // from the heading, passes over a blank line between the two.
    EXPECT_EQ(Codes(readmeTable.substr(0, readmeTable.find("\n\n", readmeTable.find("|---|"))),
                    std::regex(R"(^\| ([0-9, ]+) \|)")),
              ExitCodes);

    const std::string man = Source("docs/natalix.1");
    std::string manTable = man.substr(man.find(".SH EXIT STATUS"));
    // The search starts at 4, behind the heading's own ".SH ", to find the next section; from 0 it
    // would find the heading itself and leave an empty table.
    manTable = manTable.substr(0, manTable.find(".SH ", 4));
    // Codes reads one group only, so the codes of a macro line are joined first: .BR 129 ", " 130
    // ", " 143 becomes CODE 129,130,143. A group without a match is empty: .B 75 becomes CODE 75,,
    // and Codes skips the empty pieces.
    std::string plain = std::regex_replace(manTable, std::regex(R"(\.BR? ([0-9]+)(?: ", " ([0-9]+))?(?: ", " ([0-9]+))?)"),
                                           "CODE $1,$2,$3");
    EXPECT_EQ(Codes(plain, std::regex(R"(^CODE ([0-9, ]+))")), ExitCodes) << manTable;
}

}  // namespace
}  // namespace programtest
