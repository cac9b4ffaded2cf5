// Natalix: the monthly birthday run of a TriBBS system. Takes no arguments.
#include "host/Console.h"
#include "host/Process.h"
#include "host/Seam.h"
#include "run/Run.h"

int main() {
    host::ArmFaultFromEnvironment();
    host::StartConsole();
    const run::RunOutcome outcome = run::RunNatalix();
    // The screen is finished first, so a fatal message follows its transcript.
    host::FinishConsole();
    if (!outcome.FatalMessage.empty()) host::WriteToStandardOutput(outcome.FatalMessage.c_str());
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
