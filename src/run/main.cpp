// Natalix: the monthly birthday run of a TriBBS system.
#include <string>

#include "host/Console.h"
#include "host/DosPath.h"
#include "host/Process.h"
#include "run/Check.h"
#include "run/CommandLine.h"
#include "run/Run.h"
#include "run/Undo.h"

namespace {

// A line of text for a mode that shows no screen.
[[noreturn]] void Say(const std::string& text, int exitCode) {
    host::WriteToStandardOutput(text.c_str());
    host::EndProcess(exitCode);
}

}  // namespace

int main(int argc, char** argv) {
    const run::CommandLine line = run::ParseCommandLine(argc, argv);
    // Help, version and usage errors touch no file and show no screen.
    if (line.Error) {
        host::DiscardScreen();
        host::WriteToStandardErrorRaw(run::UsageError(*line.Error));
        host::EndProcess(2);
    }
    if (line.Chosen == run::Mode::Help) Say(run::UsageText(), 0);
    if (line.Chosen == run::Mode::Version) Say(run::VersionLine(), 0);
    // -C, before anything else: every file of the program is named from the
    // start directory.
    if (!line.Directory.empty()) {
        if (const host::Result changed = host::ChangeToHostDirectory(line.Directory); changed.IsFailed()) {
            host::DiscardScreen();
            host::WriteToStandardError("cannot change to the directory " + line.Directory + " (-C): " +
                                       changed.Reason());
            host::EndProcess(1);
        }
    }

    // A check writes nothing and prints plain lines instead of the screen.
    if (line.Chosen == run::Mode::Check) {
        host::DiscardScreen();
        run::SetupOptions check;
        check.AllowRoot = line.AllowRoot;
        check.AllowUnlockedNodes = line.AllowUnlockedNodes;
        // The run it stands for keeps its journal there: judged as that run.
        check.JournalPath = line.JournalPath;
        host::EndProcess(run::RunCheck(check));
    }
    run::RunOptions options;
    options.Preview = line.Chosen == run::Mode::Preview;
    options.Resume = line.Chosen == run::Mode::Resume;
    options.JournalPath = line.JournalPath;
    options.AllowRoot = line.AllowRoot;
    options.AllowUnlockedNodes = line.AllowUnlockedNodes;
    options.Quiet = line.Quiet;
    options.Verbose = line.Verbose;
    options.AcceptTree = line.AcceptTree;
    if (line.Chosen == run::Mode::Run || line.Chosen == run::Mode::Resume) host::StartConsole(line.NoWait);
    const run::RunOutcome outcome =
        line.Chosen == run::Mode::Undo ? run::UndoLastRun(options) : run::RunNatalix(options);
    const bool terminal = host::DrawingOnTerminal();
    const bool working = line.Chosen == run::Mode::Run || line.Chosen == run::Mode::Resume;
    // --quiet: a success says nothing on standard output, so cron mails only
    // warnings (said on standard error as they come) and failures.
    const bool silent = options.Quiet && outcome.ExitCode == 0;
    if (silent && !terminal) host::DiscardScreen();
    // The screen is finished first, so a fatal message follows its transcript.
    host::FinishConsole();
    if (!outcome.FatalMessage.empty()) host::WriteToStandardOutput(outcome.FatalMessage.c_str());
    // Off a terminal, what happened in words after the screen's text: the
    // cause first where the run failed.
    if (working && !terminal && !silent) {
        if (!outcome.Summary.empty()) {
            // Apart: a month's summary can be long, and a copy is its size again.
            host::WriteToStandardOutput("\n");
            host::WriteToStandardOutput(outcome.Summary.c_str());
        } else if (outcome.ExitCode != 0 && !outcome.Diagnostic.empty()) {
            host::WriteToStandardOutput(("\nNatalix: the run did not start: " + outcome.Diagnostic + "\n").c_str());
        }
    }
    if (!outcome.Diagnostic.empty()) host::WriteToStandardError(outcome.Diagnostic);
    int exitCode = outcome.ExitCode;
    // A screen that never reached its reader (a full disk under a redirection)
    // is no success.
    if (host::StandardOutputFailed()) {
        host::WriteToStandardError("cannot write the screen to standard output");
        if (exitCode == 0) exitCode = 1;
    }
    host::EndProcess(exitCode);
}
