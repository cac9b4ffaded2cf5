#include "run/Check.h"

#include <string>

#include "bbsdata/Bbs.h"
#include "host/Console.h"
#include "host/Process.h"
#include "run/RunState.h"
#include "run/Safety.h"

namespace run {

int RunCheck(const SetupOptions& given) {
    SetupOptions options = given;
    options.Probe = true;
    auto listen = [](const Finding& finding) {
        switch (finding.Kind) {
        case Severity::Note:
            host::WriteToStandardOutput((finding.Text + "\n").c_str());
            break;
        case Severity::Warning:
            host::WriteToStandardOutput(("  warning: " + finding.Text + "\n").c_str());
            break;
        case Severity::Error:
            host::WriteToStandardOutput(("  problem: " + finding.Text + "\n").c_str());
            host::WriteToStandardError(finding.Text);
            break;
        }
    };
    Setup setup(options, listen);
    RunState state;
    RunLock lock;  // never taken by a probe
    std::string greeting;
    {
        bbsdata::Bbs bbs;
        // A lock that another program holds long on a BBS file is said on
        // standard error while the check waits for it.
        ShowLockWaits(bbs.Share);
        // A probe hears every finding through listen and counts its errors:
        // whether it went on to the end says nothing more.
        (void)setup.Prepare(state, lock, &greeting, &bbs);
    }
    const int problems = setup.Errors();
    if (problems == 0) {
        host::WriteToStandardOutput("A run would start.\n");
    } else {
        host::WriteToStandardOutput(("A run would not start: " + std::to_string(problems) +
                                     (problems == 1 ? " problem.\n" : " problems.\n"))
                                        .c_str());
    }
    if (host::StandardOutputFailed()) {
        host::WriteToStandardError("cannot write the check to standard output");
        return 1;
    }
    return problems == 0 ? 0 : 1;
}

}  // namespace run
