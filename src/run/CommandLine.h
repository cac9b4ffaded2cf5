// The command line, in the form Linux tools use: no argument is the monthly
// run as it always was; the options ask for something else.
#pragma once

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

struct CommandLine {
    Mode Chosen = Mode::Run;
    std::string JournalPath;  // --journal FILE; empty: NATLIX.JNL in the start directory
    std::string Error;        // a usage error: what was wrong (empty when none)
};

// Reads argv with getopt_long. At most one of --preview, --check, --resume
// and --undo; --help and --version win over the rest; no operands.
CommandLine ParseCommandLine(int argc, char** argv);

// The usage text, ending in a line feed.
std::string UsageText();

// "natalix " and the version, ending in a line feed.
std::string VersionLine();

}  // namespace run
