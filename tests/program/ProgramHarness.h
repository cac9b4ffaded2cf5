// Whole-program tests: the real natalix binary run through a pipe in a
// temporary BBS tree made by natalix-mkbbs, with the date fixed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/TempTree.h"

namespace programtest {

struct RunResult {
    int ExitCode = -1;
    std::string Output;  // standard output: the transcript, then any fatal message
    std::string Error;   // standard error: the one-line diagnostics
};

// A temporary drive C: with the demo tree of natalix-mkbbs in it.
class Tree {
public:
    // users, conferences, month of the ~1/12 birthdays, seed.
    explicit Tree(int users = 0, int conferences = 5, int month = 12, int seed = 1);
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const std::string& Root() const { return dir_.Path(); }
    std::string Main() const { return Root() + "/TRIBBS"; }
    std::string Mwork() const { return Root() + "/TRIBBS/MWORK"; }
    std::string Own() const { return Root() + "/NATALIX"; }

    // Runs natalix in the program's own directory at the fixed moment
    // (YYYY-MM-DDTHH:MM:SS).
    RunResult Run(const std::string& now = "2026-12-22T10:30:00") const;
    // The same with more environment, as NAME=VALUE words for env(1)
    // (quoted by the caller where needed).
    RunResult RunWith(const std::string& environment, const std::string& now = "2026-12-22T10:30:00") const;
    // The same after a shell command of its own (ulimit -f 2, say).
    RunResult RunAfter(const std::string& shellCommand, const std::string& environment = std::string(),
                       const std::string& now = "2026-12-22T10:30:00", const std::string& arguments = "") const;
    // The run with arguments on its command line (words as the shell splits
    // them).
    RunResult RunWithArguments(const std::string& arguments, const std::string& now = "2026-12-22T10:30:00") const {
        return RunAfter("true", std::string(), now, arguments);
    }

private:
    testsupport::TempDir dir_{"program"};
};

inline std::string ReadFile(const std::string& path) { return testsupport::ReadBytes(path); }
inline void WriteFile(const std::string& path, const std::string& bytes) { testsupport::WriteBytes(path, bytes); }
using testsupport::Exists;

// The program a run with this environment starts: the installed natalix,
// or its test build (natalix-testbin) where the environment arms a fault
// (NATALIX_FAULT_SIGNAL, NATALIX_POWER_CUT), which only the test build knows.
const char* BinaryFor(const std::string& environment);

// natalix run in the tree whose root (drive C:) is root, as Tree::RunAfter
// runs it.
RunResult RunAt(const std::string& root, const std::string& shellCommand, const std::string& environment,
                const std::string& now, const std::string& arguments);
// The same with the program named.
RunResult RunBinaryAt(const std::string& binary, const std::string& root, const std::string& shellCommand,
                      const std::string& environment, const std::string& now, const std::string& arguments);

// Every file under root, by its path below it, with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& root);

// What tells two snapshots apart, file by file (" gone:NAME", " changed:NAME",
// " new:NAME"); empty when they hold the same bytes.
std::string Differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b);

// The text quoted for the shell, in single quotes.
std::string Quote(const std::string& text);

// The transcript's row r (1-based), or "" past its end.
std::string Row(const std::string& output, int r);

}  // namespace programtest
