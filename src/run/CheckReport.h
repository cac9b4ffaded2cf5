// What --check tells, and only --check: the preflight's facts and findings
// (run/Preflight.h) narrated step by step, the notes that say what the run
// would work with around the warnings and errors that judge it. A run never
// makes one, so it pays for none of these words.
#pragma once

#include <string>
#include <vector>

#include "run/Findings.h"
#include "run/Preflight.h"
#include "run/RunState.h"

namespace run {

class CheckReport {
public:
    // Every line is handed to listener as a finding: the notes as findings
    // of Severity::Note, the judgements as the preflight made them.
    explicit CheckReport(FindingListener listener) : listener_(std::move(listener)) {}

    // One line of news (a step that still narrates as it looks).
    void Note(const std::string& text) const;
    void Tell(const std::vector<Finding>& findings) const;

    // Where the check looks, and who the greetings come from (identityFile:
    // NATLIX.REG is there).
    void Opening(const StartFacts& start, const RunState& identity, bool identityFile) const;
    void Config(const ConfigFacts& config, const std::vector<Finding>& findings) const;
    void Lock(const LockFacts& lock, const std::vector<Finding>& findings) const;
    void Month(const SetupOptions& options, const MonthFacts& month, const std::vector<Finding>& findings) const;
    void Settings(const SettingsFacts& settings, const std::vector<Finding>& findings) const;
    void Greeting(const GreetingFacts& greeting, const std::vector<Finding>& findings) const;
    void Main(const SetupOptions& options, const MainFacts& main, const std::vector<Finding>& findings) const;
    void Drives(const DriveFacts& drives) const;
    void Links(const LinkFacts& links, const std::vector<Finding>& findings) const;
    void Data(const SetupOptions& options, const DataFacts& data, const std::vector<Finding>& findings) const;
    // The other processes with the BBS's files open (holders: JudgeHolders'
    // findings), then the nodes without locks (nodes: JudgeNodes').
    void Nodes(const NodeFacts& facts, const std::vector<Finding>& holders, const std::vector<Finding>& nodes) const;

private:
    FindingListener listener_;
};

}  // namespace run
