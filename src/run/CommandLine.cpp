#include "run/CommandLine.h"

#include <getopt.h>

#include <string>

namespace run {
namespace {

constexpr int JournalOption = 1000;
constexpr int CheckOption = 1001;
constexpr int ResumeOption = 1002;
constexpr int UndoOption = 1003;

const char* ModeName(Mode mode) {
    switch (mode) {
    case Mode::Preview: return "--preview";
    case Mode::Check: return "--check";
    case Mode::Resume: return "--resume";
    case Mode::Undo: return "--undo";
    default: return "";
    }
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
    static const struct option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"preview", no_argument, nullptr, 'n'},
        {"dry-run", no_argument, nullptr, 'n'},
        {"check", no_argument, nullptr, CheckOption},
        {"resume", no_argument, nullptr, ResumeOption},
        {"undo", no_argument, nullptr, UndoOption},
        {"journal", required_argument, nullptr, JournalOption},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine line;
    bool help = false;
    bool version = false;
    Mode work = Mode::Run;
    auto choose = [&](Mode mode) {
        if (work != Mode::Run && work != mode && line.Error.empty())
            line.Error = std::string(ModeName(work)) + " and " + ModeName(mode) + " cannot go together";
        work = mode;
    };
    // The messages are the program's own: getopt's go to standard error
    // without the usage that must follow them.
    opterr = 0;
    // 0, not 1: glibc then forgets all of an earlier parse, half-read
    // option clusters included.
    optind = 0;
    int option;
    while ((option = getopt_long(argc, argv, ":hVn", options, nullptr)) != -1) {
        switch (option) {
        case 'h': help = true; break;
        case 'V': version = true; break;
        case 'n': choose(Mode::Preview); break;
        case CheckOption: choose(Mode::Check); break;
        case ResumeOption: choose(Mode::Resume); break;
        case UndoOption: choose(Mode::Undo); break;
        case JournalOption: line.JournalPath = optarg; break;
        case ':':
            if (line.Error.empty()) line.Error = std::string("option ") + argv[optind - 1] + " needs a file name";
            break;
        default:
            if (line.Error.empty()) {
                line.Error = optopt != 0 ? std::string("unknown option -") + static_cast<char>(optopt)
                                         : std::string("unknown option ") + argv[optind - 1];
            }
            break;
        }
    }
    if (optind < argc && line.Error.empty()) line.Error = std::string("unexpected argument ") + argv[optind];
    if (line.JournalPath.empty() && line.Error.empty()) {
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) == "--journal=" ) line.Error = "option --journal needs a file name";
        }
    }
    line.Chosen = help ? Mode::Help : version ? Mode::Version : work;
    return line;
}

std::string UsageText() {
    return "Usage: natalix [OPTION]...\n"
           "The monthly birthday run of a TriBBS system, started in the directory that\n"
           "holds NATLIX.CFG. Every user whose birthday falls in this month and whose\n"
           "security level is below the configured one is raised to it until the first\n"
           "of next month, greeted in the configured conference, and listed in the\n"
           "bulletin for callers and in the month's report. Without an option, it does\n"
           "this month's run.\n"
           "\n"
           "  -n, --preview, --dry-run  show what this month's run would do and write\n"
           "                            nothing of the BBS and no NATLIX.DAT; the reports\n"
           "                            go to PREVIEW.BBS and PREVIEW.TXT\n"
           "      --check               show the settings, files and locks a run would\n"
           "                            work with; write nothing\n"
           "      --resume              finish a run that was stopped part-way\n"
           "      --undo                take the last run back\n"
           "      --journal FILE        keep the journal in FILE, not in NATLIX.JNL\n"
           "  -h, --help                show this help and end\n"
           "  -V, --version             show the version and end\n"
           "\n"
           "Exit status: 0 when the run (or what was asked) succeeded; 1 when it did\n"
           "not, with the reason on standard error; 2 for a usage error; 129, 130 or\n"
           "143 when SIGHUP, SIGINT or SIGTERM stopped it at a user boundary.\n"
           "See natalix(1) and NATLIX.DOC.\n";
}

std::string VersionLine() { return "natalix 1.0\n"; }

}  // namespace run
