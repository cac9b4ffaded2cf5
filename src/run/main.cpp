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
    if (!outcome.FatalMessage.empty()) host::WriteToStandardOutput(outcome.FatalMessage.c_str());
    host::EndProcess(outcome.ExitCode);
}
