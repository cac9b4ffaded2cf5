// The tree that natalix-mkbbs builds, which every whole-program test stands
// on: each user found through the name index, the counters of every user and
// conference, the data directory on drive C:; no tree built over another;
// its command line, and the command it prints, run as printed.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramHarness.h"
#include "support/TempTree.h"
#include "bbsdata/UserFiles.h"
#include "support/TestShare.h"

namespace programtest {
namespace {

namespace fs = std::filesystem;

// Runs the built natalix-mkbbs as a child process through the shell and checks its exit code, its
// two output streams and the files it leaves. Mkbbs puts the quoted program path before the
// arguments and hands the line to RunShell, which fills an Outcome; LineAfter then picks the
// printed command out of that output, so that a test can compare it or run it again. The first
// test takes its tree from the harness's Tree and reads it back through bbsdata, while the tests
// of refusals and of printed text, apart from the help, work on paths inside a TempDir.
struct Outcome {
    // Stays -1 when popen fails or a signal ends the child, so neither can pass for a real exit
    // code, which lies between 0 and 255.
    int ExitCode = -1;
    std::string Out;  // standard output
    std::string Err;  // standard error
};

// Runs the shell command, its standard input empty, the two outputs apart.
Outcome RunShell(const std::string& command) {
    const testsupport::TempDir scratch("mkbbs-err");
    // popen hands back one stream only, so standard error goes through a file.
    const std::string errors = scratch.File("stderr");
    Outcome outcome;
    // The redirections are appended as text: after a list such as `a && b` they would bind to b
    // alone. A caller with a list wraps it in sh -c.
    FILE* pipe = popen((command + " </dev/null 2>" + Quote(errors)).c_str(), "r");
    if (pipe == nullptr) return outcome;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.Out.append(buffer, n);
    // Waits for the child, so the error file is complete when it is read below. Closing before the
    // pipe is drained could end a child that is still writing with SIGPIPE.
    const int status = pclose(pipe);
    outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.Err = ReadFile(errors);
    return outcome;
}

// natalix-mkbbs with the arguments (shell words, quoted by the caller).
Outcome Mkbbs(const std::string& arguments) { return RunShell(Quote(NATALIX_MKBBS) + " " + arguments); }

// The names in a directory, sorted.
std::vector<std::string> Listing(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code passed, a directory that cannot be opened gives an empty list instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator(directory, error)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The line of the output that follows the line `after`, without its indent.
std::string LineAfter(const std::string& output, const std::string& after) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // The match is on the whole line, and the second getline then replaces it with the next
        // one. If nothing follows, the result is empty. The next line must hold something other
        // than spaces, for substr throws on npos.
        if (line == after && std::getline(lines, line)) return line.substr(line.find_first_not_of(' '));
    }
    return "";
}

TEST(Mkbbs, BuildsAConsistentTreeAndNeverBuildsOverOne) {
    constexpr int users = 60;
    constexpr int conferences = 3;
    Tree tree(users, conferences, 12, 3);
    const std::string mwork = tree.Mwork() + "/";

    const std::string sysdat2 = ReadFile(tree.Main() + "/SYSDAT2.DAT");
    ASSERT_EQ(sysdat2.size(), 256u);
    // Eleven bytes: the ten characters of the path and the zero that ends it, so a longer path
    // with the same start would fail.
    EXPECT_EQ(sysdat2.substr(0, 11), std::string("C:\\TRIBBS\\") + '\0');
    EXPECT_EQ(ReadFile(mwork + "MCONF.DAT").size(), static_cast<std::size_t>(conferences) * 1024);
    // One record of 13 bytes for each pair of user and conference: 60 * 3 * 13 = 2340 bytes.
    EXPECT_EQ(ReadFile(mwork + "USERS.SPM").size(), static_cast<std::size_t>(users) * conferences * 13);

    // Every user of USERS.DAT is reached through USERS.IDX by its name.
    bbsdata::UserBase base;
    ASSERT_TRUE(base.Open(testsupport::TestShare(), tree.Main()).IsOk());
    std::int32_t count = 0;
    ASSERT_TRUE(base.Users.Count(&count).IsOk());
    ASSERT_EQ(count, users);
    // Record numbers start at 1, not 0.
    for (int n = 1; n <= users; ++n) {
        bbsdata::USERSDATA user;
        ASSERT_TRUE(base.Users.Read(n, &user).IsOk());
        const std::string name = bbsdata::GetString(user.Name);
        std::int32_t slot = 0;
        bbsdata::USERSINDEX entry;
        EXPECT_TRUE(base.UsersIdx.Find(name, &slot, &entry).IsOk()) << name;
        std::uint16_t number = 0;
        EXPECT_TRUE(bbsdata::FindUserNumber(base, name, &number).IsOk()) << name;
        // The lookup by name must lead back to the same record. Two users sharing a name would
        // fail here, since one name cannot give both numbers.
        EXPECT_EQ(number, n) << name;
    }
    EXPECT_TRUE(base.Close().IsOk());

    // A second tree over the first would leave users that no index names and
    // counters out of step with the conferences.
    const char* const files[] = {"USERS.DAT", "USERS.IDX", "USERS.SPM", "MCONF.DAT"};
    std::string before;
    for (const char* file : files) before += ReadFile(mwork + file);
    // The counts differ from the first tree's, so an overwrite would show in the sizes too: two
    // conferences would make MCONF.DAT 2048 bytes instead of 3072.
    const std::string again = std::string("'") + NATALIX_MKBBS + "' '" + tree.Root() +
                              "' --users 10 --conferences 2 >/dev/null 2>&1";
    const int status = std::system(again.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::string after;
    for (const char* file : files) after += ReadFile(mwork + file);
    // EXPECT_TRUE keeps the binary contents out of the failure message.
    EXPECT_TRUE(after == before);
}

TEST(Mkbbs, HelpGoesToStandardOutput) {
    const Outcome help = Mkbbs("--help");
    EXPECT_EQ(help.ExitCode, 0);
    // rfind with position 0 can match only at the very start, so this is a test of the prefix.
    EXPECT_EQ(help.Out.rfind("usage: natalix-mkbbs DIR [--users N]", 0), 0u) << help.Out;
    for (const char* option : {"--users N", "--conferences K", "--month M", "--seed S", "new or empty"}) {
        EXPECT_NE(help.Out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(help.Err, "");
}

TEST(Mkbbs, UsageErrorsSayWhatWasWrongOnStandardError) {
    const testsupport::TempDir scratch("mkbbs-usage");
    const std::string dir = Quote(scratch.File("bbs"));
    // Problem is the text expected between the program's name and the usage.
    const struct {
        std::string Arguments;
        std::string Problem;
    } cases[] = {
        {"", "no directory given"},
        {dir + " --users x", "--users takes a number from 0 to 32767, not 'x'"},
        {dir + " --users 40000", "--users takes a number from 0 to 32767, not '40000'"},
        {dir + " --conferences 0", "--conferences takes a number from 1 to 32767, not '0'"},
        {dir + " --month 13", "--month takes a number from 1 to 12, not '13'"},
        {dir + " --month 0", "--month takes a number from 1 to 12, not '0'"},
        {dir + " --seed", "--seed needs a number"},
        {dir + " --colour", "unknown option '--colour'"},
        {dir + " other", "one directory only: '" + scratch.File("bbs") + "' and 'other'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments);
        const Outcome wrong = Mkbbs(c.Arguments);
        EXPECT_EQ(wrong.ExitCode, 2);
        EXPECT_EQ(wrong.Out, "");
        EXPECT_EQ(wrong.Err.rfind("natalix-mkbbs: " + c.Problem + "\nusage: natalix-mkbbs DIR", 0), 0u) << wrong.Err;
        // The cases share this path, so a directory made by one would fail the later ones as well.
        EXPECT_FALSE(Exists(scratch.File("bbs"))) << "nothing is made";
    }
}

TEST(Mkbbs, RefusesADirectoryThatIsNotEmptyAndWritesNothing) {
    const testsupport::TempDir scratch("mkbbs-full");
    const std::string full = scratch.File("full");
    fs::create_directory(full);
    WriteFile(full + "/USERS.DAT", "the sysop's own");
    WriteFile(scratch.File("plain"), "a file");
    const struct {
        std::string Path;
        std::string Message;
    } cases[] = {
        {full, " is not empty; give a new or empty directory"},
        {scratch.File("plain"), " is not a directory; give a new or empty directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        // The option is valid, so only the path can be at fault: exit code 1, where a usage error
        // gives 2.
        const Outcome refused = Mkbbs(Quote(c.Path) + " --users 5");
        EXPECT_EQ(refused.ExitCode, 1);
        // Compared whole: unlike a usage error, a refusal prints no usage after its message.
        EXPECT_EQ(refused.Err, "natalix-mkbbs: " + c.Path + c.Message + "\n");
        EXPECT_EQ(refused.Out, "");
    }
    EXPECT_EQ(Listing(full), std::vector<std::string>{"USERS.DAT"});
    EXPECT_EQ(ReadFile(full + "/USERS.DAT"), "the sysop's own");
    EXPECT_EQ(ReadFile(scratch.File("plain")), "a file");
    // Catches anything written beside the two paths, which the checks above would miss.
    EXPECT_EQ(Listing(scratch.Path()), (std::vector<std::string>{"full", "plain"}));
}

TEST(Mkbbs, ThePrintedCommandRunsNatalixAsPrinted) {
    // A new directory whose name a shell would split, end a quote in and
    // expand, two levels down.
    const testsupport::TempDir scratch("mkbbs-quote");
    const std::string root = scratch.File("the sysop's tree $HOME;x");
    // Month 12 agrees with the December date that NATALIX_NOW gives the run below.
    const Outcome made = Mkbbs(Quote(root) + " --users 30 --month 12 --seed 4");
    ASSERT_EQ(made.ExitCode, 0) << made.Err;
    EXPECT_EQ(made.Err, "");

    // canonical gives an absolute path with links resolved, and throws if the binary is missing.
    const std::string natalix = fs::canonical(NATALIX_BINARY);  // the one beside natalix-mkbbs
    const std::string command = LineAfter(made.Out, "Run Natalix there with:");
    EXPECT_EQ(command, "cd " + Quote(root + "/NATALIX") + " && NATALIX_DRIVE_C=" + Quote(root) + " " + Quote(natalix));
    EXPECT_NE(made.Out.find("\nNATALIX_DRIVE_C=" + Quote(root) + "\n"), std::string::npos) << made.Out;

    // Run through the shell with no drive of its own: the command brings it.
    const Outcome ran =
        RunShell("env -u TERM -u NATALIX_DRIVE_C NATALIX_NOW=2026-12-22T10:30:00 sh -c " + Quote(command));
    // Either code is accepted; the two files checked next show that Natalix started in the right
    // directory and wrote its report.
    EXPECT_TRUE(ran.ExitCode == 0 || ran.ExitCode == 1) << ran.ExitCode << "\n" << ran.Out << ran.Err;
    EXPECT_TRUE(Exists(root + "/NATALIX/NATLIX.DAT")) << ran.Out << ran.Err;
    EXPECT_TRUE(Exists(root + "/NATALIX/DECEMBER.26")) << ran.Out << ran.Err;
}

TEST(Mkbbs, WithoutNatalixBesideItThePrintedCommandNamesIt) {
    const testsupport::TempDir scratch("mkbbs-alone");
    const std::string alone = scratch.File("natalix-mkbbs");
    // The copy stands in a directory that holds no natalix.
    fs::copy_file(NATALIX_MKBBS, alone);
    fs::permissions(alone, fs::perms::owner_all);
    const Outcome made = RunShell(Quote(alone) + " " + Quote(scratch.File("bbs")) + " --users 3");
    ASSERT_EQ(made.ExitCode, 0) << made.Err;
    // The last word is the bare name, which the shell looks up on PATH, instead of a quoted
    // absolute path.
    EXPECT_EQ(LineAfter(made.Out, "Run Natalix there with:"),
              "cd " + Quote(scratch.File("bbs") + "/NATALIX") + " && NATALIX_DRIVE_C=" + Quote(scratch.File("bbs")) +
                  " natalix");
}

}  // namespace
}  // namespace programtest
