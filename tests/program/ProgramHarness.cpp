/*
 * Builds shell command lines, runs them through a pipe and gives tests the output, standard error
 * and exit code, with helpers to compare the tree before and after. The Tree constructor fills its
 * temporary directory first, since the runs change into the NATALIX directory below it. Run,
 * RunWith and RunAfter each add defaults and pass on to RunAt, which picks the binary, and
 * RunBinaryAt, which composes the command.
 */
#include "ProgramHarness.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

namespace programtest {

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

namespace {

RunResult Shell(const std::string& command) {
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    // ExitCode keeps its initial -1 here, so a shell that never started cannot pass for success.
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Output.append(buffer, n);
    const int status = pclose(pipe);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

Tree::Tree(int users, int conferences, int month, int seed) {
    const RunResult made_tree = Shell(Quote(NATALIX_MKBBS) + " " + Quote(Root()) + " --users " +
                                      std::to_string(users) + " --conferences " +
                                      std::to_string(conferences) + " --month " +
                                      std::to_string(month) + " --seed " + std::to_string(seed) +
                                      " 2>&1");
    // A fatal ASSERT cannot be used in a constructor, so a failed setup is recorded and the test
    // body still runs.
    EXPECT_EQ(made_tree.ExitCode, 0) << made_tree.Output;
}

RunResult Tree::Run(const std::string& now) const { return RunWith(std::string(), now); }

RunResult Tree::RunWith(const std::string& environment, const std::string& now) const {
    // "true" fills the command slot of the && chain, which would be a syntax error if left empty.
    return RunAfter("true", environment, now);
}

RunResult Tree::RunAfter(const std::string& shellCommand, const std::string& environment,
                         const std::string& now, const std::string& arguments) const {
    return RunAt(Root(), shellCommand, environment, now, arguments);
}

const char* BinaryFor(const std::string& environment) {
    const bool armed = environment.find("NATALIX_FAULT_SIGNAL=") != std::string::npos ||
                       environment.find("NATALIX_POWER_CUT=") != std::string::npos ||
                       environment.find("NATALIX_BOOT_ID=") != std::string::npos ||
                       environment.find("NATALIX_CALL_TALLY=") != std::string::npos;
    return armed ? NATALIX_TESTBIN : NATALIX_BINARY;
}

RunResult RunAt(const std::string& root, const std::string& shellCommand, const std::string& environment,
                const std::string& now, const std::string& arguments) {
    return RunBinaryAt(BinaryFor(environment), root, shellCommand, environment, now, arguments);
}

RunResult RunBinaryAt(const std::string& binary, const std::string& root, const std::string& shellCommand,
                      const std::string& environment, const std::string& now, const std::string& arguments) {
    // Standard error apart, as cron's mail shows it after the screen.
    const std::string errors = root + "/.stderr";
    // Only drive C: is mapped, whatever the tests' own environment holds.
    std::string unset = "-u TERM";
    for (char letter = 'A'; letter <= 'Z'; ++letter) unset += std::string(" -u NATALIX_DRIVE_") + letter;
    // A failed cd or shellCommand ends the chain, and its status becomes the exit code without the
    // program running. shellCommand runs in the same shell, so a ulimit set there still holds for
    // the program. The -u options must precede the assignments, and environment comes last, so it
    // can override NATALIX_NOW. It and arguments stay unquoted for the shell to split.
    RunResult result = Shell("cd " + Quote(root + "/NATALIX") + " && " + shellCommand + " && env " + unset +
                             " NATALIX_DRIVE_C=" + Quote(root) + " NATALIX_NOW=" + Quote(now) + " " +
                             environment + " " + Quote(binary) + " " + arguments + " </dev/null 2>" +
                             Quote(errors));
    result.Error = testsupport::ReadBytes(errors);
    // Removed so that a later Snapshot of root does not list it.
    std::remove(errors.c_str());
    return result;
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Directories are skipped, so an empty one leaves no trace in the snapshot; a link to a
        // regular file is recorded with its target's bytes.
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] = testsupport::ReadBytes(entry.path().string());
    }
    return files;
}

std::string Row(const std::string& output, int r) {
    std::istringstream lines(output);
    std::string line;
    for (int i = 1; std::getline(lines, line); ++i) {
        if (i == r) return line;
    }
    return "";
}

// With a = {X:1, Y:1} and b = {Y:2, Z:1} the result is " gone:X changed:Y new:Z".
std::string Differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string text;
    for (const auto& [name, bytes] : a) {
        auto other = b.find(name);
        if (other == b.end()) {
            text += " gone:" + name;
        } else if (other->second != bytes) {
            text += " changed:" + name;
        }
    }
    for (const auto& [name, bytes] : b) {
        if (a.count(name) == 0) text += " new:" + name;
    }
    return text;
}

}  // namespace programtest
