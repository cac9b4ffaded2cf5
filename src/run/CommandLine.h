// The command line, in the form Linux tools use: no argument is the monthly
// run as it always was; the options ask for something else.
#pragma once

#include <optional>
#include <string>

namespace run {

enum class Mode {
    Run,      // no argument: the monthly run
    Help,     // --help, -h: the usage on standard output
    Version,  // --version, -V
    Preview,  // --preview, -n, --dry-run: the scan, nothing of the BBS written
    Check,    // --check: what a run would work with, nothing written
    Resume,   // --resume: finish a run the journal shows as not ended
    Undo,     // --undo: take the last run back
};

struct [[nodiscard]] CommandLine {
    Mode Chosen = Mode::Run;
    std::string JournalPath;  // --journal FILE; empty: NATLIX.JNL in the start directory
    bool AllowRoot = false;           // --allow-root
    bool AllowUnlockedNodes = false;  // --allow-unlocked-nodes
    bool Quiet = false;               // --quiet, -q: only warnings and failures are said
    bool Verbose = false;             // --verbose, -v: an undo lists every byte range it wrote
    bool AcceptTree = false;          // --accept-tree: a resume or an undo in a tree copied or moved on purpose
    bool NoWait = false;              // --no-wait: the screen's pauses skipped, as NATALIX_NO_WAIT=1
    std::string Directory;            // -C DIR, --directory DIR: started in DIR; empty for here
    // A usage error: what was wrong ("unknown option -x"); nullopt when none.
    std::optional<std::string> Error;
};

// Reads argv with getopt_long. At most one of --preview, --check, --resume
// and --undo; --help and --version win over the rest; no operands.
CommandLine ParseCommandLine(int argc, char** argv);

// The usage text, ending in a line feed: the options, the environment
// variables, the pace of a terminal run and the exit codes.
std::string UsageText();

// What a usage error prints on standard error: "natalix: " and the error,
// then "Try 'natalix --help' for more information.", two lines.
std::string UsageError(const std::string& error);

// "natalix " and the version, the copyright line and the licence, ending in
// a line feed.
std::string VersionLine();

}  // namespace run
