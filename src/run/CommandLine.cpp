/*
 * Turns the arguments into one CommandLine value and supplies the texts for help, version and
 * usage errors; printing and exiting are left to the caller. Most options set their field
 * directly, while those that pick the work to do go through one helper that notices a clash. The
 * first error found is kept and parsing goes on to the end, so the caller must look at Error
 * before acting on the other fields. The parser works on getopt's global variables, so two parses
 * must not run at the same time.
 */
#include "run/CommandLine.h"

#include <getopt.h>

#include <string>

namespace run {
namespace {

// Codes for options without a short letter. They lie above every character so that they cannot
// clash with a letter in the switch, and the error branch relies on that when it prints only an
// optopt below 128 as a character.
constexpr int JournalOption = 1000;
constexpr int CheckOption = 1001;
constexpr int ResumeOption = 1002;
constexpr int UndoOption = 1003;
constexpr int AllowRootOption = 1004;
constexpr int AllowUnlockedOption = 1005;
constexpr int NoWaitOption = 1006;
constexpr int AcceptTreeOption = 1007;

// Names just the modes that exclude one another; the parser asks for no others, so the empty
// string does not reach a message.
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
    // The flag pointers are null, so getopt_long returns the last column; two names with one code,
    // such as preview and dry-run, share a case. The row of zeros ends the table. Unique
    // beginnings of long names are accepted as well, so a new name can make a short form ambiguous
    // that worked before.
    static const struct option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"preview", no_argument, nullptr, 'n'},
        {"dry-run", no_argument, nullptr, 'n'},
        {"check", no_argument, nullptr, CheckOption},
        {"resume", no_argument, nullptr, ResumeOption},
        {"undo", no_argument, nullptr, UndoOption},
        {"journal", required_argument, nullptr, JournalOption},
        {"allow-root", no_argument, nullptr, AllowRootOption},
        {"allow-unlocked-nodes", no_argument, nullptr, AllowUnlockedOption},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"no-wait", no_argument, nullptr, NoWaitOption},
        {"accept-tree", no_argument, nullptr, AcceptTreeOption},
        {"directory", required_argument, nullptr, 'C'},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine line;
    bool help = false;
    bool version = false;
    Mode work = Mode::Run;
    // Naming the same mode twice, as in -n --dry-run, is no clash. --check --undo gives "--check
    // and --undo cannot go together"; with a third mode the first message stays.
    auto choose = [&](Mode mode) {
        if (work != Mode::Run && work != mode && !line.Error)
            line.Error = std::string(ModeName(work)) + " and " + ModeName(mode) + " cannot go together";
        work = mode;
    };
    // The messages are the program's own: getopt's go to standard error
    // without the usage that must follow them.
    opterr = 0;
    // 0, not 1: glibc then forgets all of an earlier parse, half-read
    // option clusters included.
    optind = 0;
    // An int, since neither the end mark -1 nor the codes from 1000 up can be relied on to fit a
    // char.
    int option;
    // The colon at the front makes a missing value come back as ':' instead of '?', which keeps it
    // apart from an unknown option.
    while ((option = getopt_long(argc, argv, ":hVnqvC:", options, nullptr)) != -1) {
        switch (option) {
        case 'h': help = true; break;
        case 'V': version = true; break;
        case 'n': choose(Mode::Preview); break;
        case CheckOption: choose(Mode::Check); break;
        case ResumeOption: choose(Mode::Resume); break;
        case UndoOption: choose(Mode::Undo); break;
        case JournalOption: line.JournalPath = optarg; break;
        case AllowRootOption: line.AllowRoot = true; break;
        case AllowUnlockedOption: line.AllowUnlockedNodes = true; break;
        case 'q': line.Quiet = true; break;
        case 'v': line.Verbose = true; break;
        case NoWaitOption: line.NoWait = true; break;
        case AcceptTreeOption: line.AcceptTree = true; break;
        case 'C':
            // An empty Directory means the current one, so an empty name given on purpose has to
            // be caught here, where the two can still be told apart.
            if (*optarg == '\0' && !line.Error) line.Error = "option -C needs a directory name";
            line.Directory = optarg;
            break;
        // Only the directory and the journal take a value, so whatever is not 'C' in optopt is the
        // journal. optind has already moved past the option, hence the word before it.
        case ':':
            if (!line.Error)
                line.Error = std::string("option ") + argv[optind - 1] +
                             (optopt == 'C' ? " needs a directory name" : " needs a file name");
            break;
        default:
            if (!line.Error) {
                // A long option leaves its word behind it (optind moved past
                // it); one given a value it takes none of names itself in
                // optopt, which is no character then.
                const std::string word = optind > 0 && optind <= argc ? argv[optind - 1] : std::string();
                const std::size_t equals = word.find('=');
                // This test must come before the one for letters: --quiet=1 leaves 'q' in optopt
                // and would otherwise be reported as unknown option -q. An unknown --foo=1 leaves
                // 0 there and falls through to the last branch.
                if (word.rfind("--", 0) == 0 && optopt != 0 && equals != std::string::npos) {
                    line.Error = "option " + word.substr(0, equals) + " takes no value";
                } else if (optopt != 0 && optopt < 128) {
                    // The letter comes from optopt, not from the word: inside a cluster such as
                    // -qxn, optind has not moved on yet and the word before it is another
                    // argument.
                    line.Error = std::string("unknown option -") + static_cast<char>(optopt);
                } else {
                    line.Error = "unknown option " + word;
                }
            }
            break;
        }
    }
    // getopt_long normally moves operands behind the options, so in "natalix foo --check" the
    // option is still read and foo is what remains at optind.
    if (optind < argc && !line.Error) line.Error = std::string("unexpected argument ") + argv[optind];
    // --journal= leaves JournalPath empty, which by itself stands for NATLIX.JNL; the word in argv
    // shows that the option was given.
    if (line.JournalPath.empty() && !line.Error) {
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) == "--journal=" ) line.Error = "option --journal needs a file name";
        }
    }
    // -v says more of an undo or a resume; alone it would be taken for the
    // version and do the month's run.
    if (line.Verbose && !help && !version && work != Mode::Undo && work != Mode::Resume && !line.Error)
        line.Error = "option -v (--verbose) goes only with --undo or --resume";
    // Help wins over version, and version over the work. Error is not cleared by this, so --help
    // with an unknown option yields both Mode::Help and an error.
    line.Chosen = help ? Mode::Help : version ? Mode::Version : work;
    return line;
}

// The text is written by hand: a new option needs its row in the table, its case in the switch,
// its letter in the short list if it has one, and its lines here. The numbers follow from others:
// 32767 records at 60 ms are about 1966 seconds, or 33 minutes, and 129, 130 and 143 are 128 plus
// the signal numbers 1, 2 and 15.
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
           "      --check               show the settings, files, locks and nodes a run\n"
           "                            would work with, and every problem; write nothing\n"
           "      --resume              finish a run that was stopped part-way\n"
           "      --undo                take the last run back\n"
           "      --accept-tree         let --resume or --undo work on a tree that was\n"
           "                            copied or moved on purpose since the run\n"
           "      --journal FILE        keep the journal in FILE, not in NATLIX.JNL\n"
           "      --allow-root          run as root in a tree of another user; every file\n"
           "                            the run creates goes to its directory's owner\n"
           "      --allow-unlocked-nodes  run although a DOSBox node is at work in the\n"
           "                            tree (it takes no locks: close the nodes instead)\n"
           "  -C, --directory DIR       work as if started in DIR (the one that holds\n"
           "                            NATLIX.CFG)\n"
           "      --no-wait             skip the screen's pauses on a terminal: the scan\n"
           "                            goes as fast as the disk allows\n"
           "  -q, --quiet               say only warnings and failures (for cron's mail);\n"
           "                            an undo says only what it kept\n"
           "  -v, --verbose             an undo also lists every byte range it restored\n"
           "  -h, --help                show this help and end\n"
           "  -V, --version             show the version and end\n"
           "\n"
           "Environment:\n"
           "  NATALIX_DRIVE_A .. NATALIX_DRIVE_Z  the host directory that is DOS drive\n"
           "                            A: to Z: (NATALIX_DRIVE_C=/srv/bbs); required for\n"
           "                            every drive NATLIX.CFG or the BBS names\n"
           "  NATALIX_NO_WAIT=1         skip the screen's pauses on a terminal (--no-wait)\n"
           "  NATALIX_NOW               a fixed YYYY-MM-DDThh:mm:ss instead of the clock\n"
           "  NO_COLOR                  set: no colours on a terminal\n"
           "  TERM                      unset or dumb: the screen is printed at the end\n"
           "  TZ                        the time zone of the date that chooses the month\n"
           "  LC_ALL, LC_CTYPE, LANG    the terminal's character set\n"
           "\n"
           "On a terminal the run keeps the DOS program's pace, about 60 ms a user\n"
           "record (33 minutes for 32767 users), and row 8 shows how far it is and the\n"
           "time left; --no-wait, or standard output to a pipe or a file (cron,\n"
           "systemd), skips the pauses.\n"
           "\n"
           "Exit status:\n"
           "  0    a complete run (or what was asked succeeded)\n"
           "  1    anything else; standard error says why in one line\n"
           "  2    a usage error\n"
           "  75   another Natalix run is working in this directory: try again later\n"
           "  129  stopped by SIGHUP at a user boundary\n"
           "  130  stopped by SIGINT (Ctrl-C) at a user boundary\n"
           "  143  stopped by SIGTERM at a user boundary\n"
           "See natalix(1) and NATLIX.DOC.\n";
}

// The error comes without prefix or line feed, as the parser builds it; both are added here, so
// "unknown option -x" becomes "natalix: unknown option -x" and the hint follows on its own line.
std::string UsageError(const std::string& error) {
    return "natalix: " + error + "\nTry 'natalix --help' for more information.\n";
}

// Several lines despite the name. The version stands on the first one only, so a caller that wants
// just that must cut at the first line feed.
std::string VersionLine() {
    return "natalix 1.0\n"
           "Copyright (C) 2026 the Natalix developers.\n"
           "License MIT: <https://opensource.org/licenses/MIT>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace run
