// Small helpers of the report tests: a temporary directory made current,
// whole-file reads and writes, the report's fixed moment, and the visible
// columns of a bulletin line.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/Clock.h"
#include "support/Seams.h"
#include "support/TempTree.h"

namespace reportstest {

using testsupport::ReadBytes;
using testsupport::WriteBytes;

class TempDirectory : public testsupport::CurrentTempDir {
public:
    TempDirectory() : CurrentTempDir("reports") {}
};

// 22 December 2026, 10:30:00: DateText "12/22/26", TimeText "10:30:00".
constexpr host::LocalTime ReportMoment{2026, 12, 22, 10, 30, 0};

// The visible columns of a bulletin line: display codes ("@X1F", "@CLS@",
// "@PAUSE@") take none.
inline std::string Visible(std::string line) {
    for (const char* code : {"@CLS@", "@PAUSE@"}) {
        for (std::size_t at; (at = line.find(code)) != std::string::npos;) line.erase(at, std::string(code).size());
    }
    for (std::size_t at; (at = line.find("@X")) != std::string::npos && at + 4 <= line.size();) line.erase(at, 4);
    return line;
}

}  // namespace reportstest
