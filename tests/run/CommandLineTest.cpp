// The command line: what each form asks for, and the usage errors.
#include "run/CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using run::Mode;

// argv as main receives it: writable strings (getopt may permute them), the
// program's name first, a null pointer last.
class Arguments {
public:
    // The pointers are taken only once words_ is complete: a later insertion could move the
    // strings and leave them dangling. They point into this object's own words_, so a copy of it
    // would still point at the original's.
    explicit Arguments(const std::vector<std::string>& words) : words_{"natalix"} {
        words_.insert(words_.end(), words.begin(), words.end());
        for (std::string& w : words_) pointers_.push_back(w.data());
        pointers_.push_back(nullptr);
    }
    // argc counts the program's name but not the closing null pointer, so it is one less than the
    // length of pointers_.
    int Count() const { return static_cast<int>(words_.size()); }
    char** Vector() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// The argument vector dies when this returns, so what the tests read from the result must not
// point into it.
run::CommandLine Parse(const std::vector<std::string>& words) {
    Arguments arguments(words);
    return run::ParseCommandLine(arguments.Count(), arguments.Vector());
}

struct LineCase {
    std::vector<std::string> Words;
    Mode Chosen;
    std::string Journal;
    // Compared as an optional, so that no error and an empty message stay different outcomes.
    std::optional<std::string> Error;  // nullopt: none
};

// Labels a failing case with its command line: {"-n", "--check"} becomes "[-n --check]", and no
// words at all become "[]".
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return "[" + text + "]";
}

TEST(CommandLineTest, ReadsEachForm) {
    const LineCase cases[] = {
        {{}, Mode::Run, "", std::nullopt},
        {{"--help"}, Mode::Help, "", std::nullopt},
        {{"-h"}, Mode::Help, "", std::nullopt},
        {{"--version"}, Mode::Version, "", std::nullopt},
        {{"-V"}, Mode::Version, "", std::nullopt},
        {{"--preview"}, Mode::Preview, "", std::nullopt},
        {{"-n"}, Mode::Preview, "", std::nullopt},
        {{"--dry-run"}, Mode::Preview, "", std::nullopt},
        {{"-n", "--dry-run", "--preview"}, Mode::Preview, "", std::nullopt},  // one mode, named thrice
        {{"--check"}, Mode::Check, "", std::nullopt},
        {{"--resume"}, Mode::Resume, "", std::nullopt},
        {{"--undo"}, Mode::Undo, "", std::nullopt},
        {{"--journal", "/var/lib/natalix/NATLIX.JNL", "--resume"},
         Mode::Resume,
         "/var/lib/natalix/NATLIX.JNL",
         std::nullopt},
        {{"--undo", "--journal=J.JNL"}, Mode::Undo, "J.JNL", std::nullopt},
        // --help and --version win over the modes.
        {{"--preview", "--help"}, Mode::Help, "", std::nullopt},
        {{"--undo", "-V"}, Mode::Version, "", std::nullopt},
    };
    // The expectations do not stop the loop, so one run of the test reports the failures of the
    // later forms too.
    for (const LineCase& c : cases) {
        SCOPED_TRACE(Joined(c.Words));
        const run::CommandLine line = Parse(c.Words);
        EXPECT_EQ(line.Chosen, c.Chosen);
        EXPECT_EQ(line.JournalPath, c.Journal);
        EXPECT_EQ(line.Error, c.Error);
    }
}

TEST(CommandLineTest, TellsWhatIsWrongWithAUsage) {
    // An error names the option without its value, and a conflict names the two modes by their
    // long names: -n with --undo is told as --preview and --undo. After "--", -n is an argument
    // and no longer an option.
    const struct {
        std::vector<std::string> Words;
        std::string Error;
    } cases[] = {
        {{"-x"}, "unknown option -x"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"--journal"}, "option --journal needs a file name"},
        {{"--journal="}, "option --journal needs a file name"},
        {{"--preview", "--check"}, "--preview and --check cannot go together"},
        {{"--resume", "--undo"}, "--resume and --undo cannot go together"},
        {{"-n", "--undo", "--check"}, "--preview and --undo cannot go together"},  // the first error
        {{"NATLIX.CFG"}, "unexpected argument NATLIX.CFG"},
        {{"--", "-n"}, "unexpected argument -n"},
        {{"-x", "--bogus"}, "unknown option -x"},
        {{"-C"}, "option -C needs a directory name"},
        {{"--directory"}, "option --directory needs a directory name"},
        {{"-C", ""}, "option -C needs a directory name"},
        {{"--no-wait=1"}, "option --no-wait takes no value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.Words));
        // A missing error is unequal to any string, so a line that is wrongly accepted fails here
        // too. The mode chosen beside an error is left open.
        EXPECT_EQ(Parse(c.Words).Error, c.Error);
    }
}

// The switches that go with any mode, and a run's by default off.
TEST(CommandLineTest, ReadsTheSwitches) {
    // Kept for the whole test: the defaults of NoWait, Verbose and Directory are checked on it
    // further down.
    const run::CommandLine none = Parse({});
    EXPECT_FALSE(none.AllowRoot || none.AllowUnlockedNodes || none.Quiet);
    const run::CommandLine all = Parse({"--allow-root", "--allow-unlocked-nodes", "-q"});
    EXPECT_EQ(all.Chosen, Mode::Run);
    EXPECT_TRUE(all.AllowRoot && all.AllowUnlockedNodes && all.Quiet);
    EXPECT_EQ(all.Error, std::nullopt);
    const run::CommandLine check = Parse({"--check", "--allow-unlocked-nodes"});
    EXPECT_EQ(check.Chosen, Mode::Check);
    EXPECT_TRUE(check.AllowUnlockedNodes);
    EXPECT_TRUE(Parse({"--quiet"}).Quiet);
    // Short switches may share one dash; the q after it must not disturb the mode that n has
    // chosen.
    EXPECT_EQ(Parse({"-nq"}).Chosen, Mode::Preview);
    EXPECT_EQ(Parse({"--allow-root=yes"}).Error, "option --allow-root takes no value");
    EXPECT_EQ(Parse({"--check=all"}).Error, "option --check takes no value");
    // The message has to name the option as it was typed, though -h asks for the same mode.
    EXPECT_EQ(Parse({"--help=me"}).Error, "option --help takes no value") << "not -h";
    // Of a bundle, just the letter at fault is named: x, and not the whole of -xq.
    EXPECT_EQ(Parse({"--check", "-xq"}).Error, "unknown option -x");
    EXPECT_FALSE(none.NoWait || none.Verbose);
    EXPECT_EQ(none.Directory, "");
    // -C takes the next word as its value, and the scan goes on to the mode and switch behind it.
    const run::CommandLine pace = Parse({"--no-wait", "-C", "/srv/bbs/natalix", "--undo", "-v"});
    EXPECT_EQ(pace.Error, std::nullopt);
    EXPECT_EQ(pace.Chosen, Mode::Undo);
    EXPECT_TRUE(pace.NoWait && pace.Verbose);
    EXPECT_EQ(pace.Directory, "/srv/bbs/natalix");
    // A short option's value may also be joined to it: what follows the C is the directory.
    EXPECT_EQ(Parse({"-Cnatalix"}).Directory, "natalix");
    EXPECT_EQ(Parse({"--directory=../natalix"}).Directory, "../natalix");
    EXPECT_TRUE(Parse({"--verbose"}).Verbose);
}

TEST(CommandLineTest, AUsageErrorIsOneLineAndWhereToLook) {
    EXPECT_EQ(run::UsageError("unknown option -x"),
              "natalix: unknown option -x\nTry 'natalix --help' for more information.\n");
}

TEST(CommandLineTest, ALineReadAfterAnotherIsReadAfresh) {
    // getopt keeps state between scans; each parse must start clean.
    EXPECT_EQ(Parse({"extra", "-n"}).Error, "unexpected argument extra");
    EXPECT_EQ(Parse({"-n"}).Error, std::nullopt);
    EXPECT_EQ(Parse({"-hV"}).Chosen, Mode::Help);
    // The line before bundled h and V. A V left pending in getopt's state would turn this line's
    // mode into Version.
    const run::CommandLine line = Parse({"--check"});
    EXPECT_EQ(line.Chosen, Mode::Check);
    EXPECT_EQ(line.Error, std::nullopt);
    // The mode of the line before must not linger: with no words the choice is Run again.
    EXPECT_EQ(Parse({}).Chosen, Mode::Run);
    EXPECT_EQ(Parse({"-x"}).Error, "unknown option -x");
    EXPECT_EQ(Parse({"--undo"}).Error, std::nullopt);
}

TEST(CommandLineTest, UsageNamesEveryOptionAndEndsInALineFeed) {
    const std::string usage = run::UsageText();
    ASSERT_FALSE(usage.empty());
    // rfind from position 0 can match only at the start, which makes this a test of the prefix.
    EXPECT_EQ(usage.rfind("Usage: natalix", 0), 0u);
    EXPECT_EQ(usage.back(), '\n');
    // The comma after -n and -h matters: without it "--no-wait" and "--help" would satisfy the
    // search, even if the short forms were not listed.
    for (const char* option : {"--preview", "--dry-run", "-n,", "--check", "--resume", "--undo", "--journal FILE",
                               "--allow-root", "--allow-unlocked-nodes", "-q, --quiet", "--help", "-h,", "--version",
                               "-V,", "-C, --directory DIR", "--no-wait", "-v, --verbose"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    // Takes the text line by line. 79 characters pass and 80 fail, the line feed not counted;
    // after the last line feed start equals the size and the walk ends.
    for (std::size_t start = 0; start < usage.size();) {
        const std::size_t end = usage.find('\n', start);
        EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
        start = end + 1;
    }
    EXPECT_EQ(run::VersionLine().rfind("natalix ", 0), 0u);
    EXPECT_EQ(run::VersionLine().back(), '\n');
}

}  // namespace
