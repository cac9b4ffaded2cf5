// The preflight's own: one step's findings as they are made, shared by
// Preflight.cpp and PreflightMonth.cpp and by nothing else.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "run/Findings.h"
#include "run/Probe.h"

namespace run::preflight {

// " (host path)" where a name of the program lies at another text, as
// probe::HostNote says it, from the host path the looks found.
inline std::string NoteOf(const std::string& name, const std::string& hostPath) {
    return hostPath.empty() || hostPath == name ? std::string() : " (" + hostPath + ")";
}

// One step's findings as they are made. An error ends the step outside a
// probe, as the run stops at it; Error says whether the step goes on.
class Judged {
public:
    // probe: the setup goes on past errors (SetupOptions::Probe).
    explicit Judged(bool probe) : probe_(probe) {}

    void Note(Cause why, Effect means, const std::string& text, const std::string& file = std::string(),
              const std::string& hostPath = std::string()) {
        Add(Severity::Note, why, means, text, file, hostPath, std::string());
    }
    void Warn(Cause why, const std::string& text, const std::string& file = std::string(),
              const std::string& hostPath = std::string(), Effect means = Effect::GoesOn) {
        Add(Severity::Warning, why, means, text, file, hostPath, std::string());
    }
    bool Error(Cause why, const std::string& text, const std::string& file = std::string(),
               const std::string& hostPath = std::string(), const std::string& dosMessage = std::string()) {
        Add(Severity::Error, why, Effect::Stops, text, file, hostPath, dosMessage);
        return probe_;
    }
    bool DeadEnd(Cause why, const std::string& text, const std::string& file = std::string(),
                 const std::string& hostPath = std::string(), const std::string& dosMessage = std::string()) {
        Add(Severity::Error, why, Effect::DeadEnd, text, file, hostPath, dosMessage);
        return false;
    }
    std::vector<Finding> Take() { return std::move(findings_); }

private:
    void Add(Severity kind, Cause why, Effect means, const std::string& text, const std::string& file,
             const std::string& hostPath, const std::string& dosMessage) {
        Finding finding;
        finding.Kind = kind;
        finding.Why = why;
        finding.Means = means;
        finding.File = file;
        finding.HostPath = hostPath;
        finding.Text = probe::OneLine(text);
        finding.DosMessage = dosMessage;
        findings_.push_back(std::move(finding));
    }

    bool probe_;
    std::vector<Finding> findings_;
};

}  // namespace run::preflight
