// Small helpers of the report tests: a temporary directory made current, and
// whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "host/Clock.h"
#include "host/DosPath.h"

namespace reportstest {

class TempDirectory {
public:
    TempDirectory() {
        char pattern[] = "/tmp/natalix-reports-XXXXXX";
        path_ = ::mkdtemp(pattern);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
        host::ForgetDirectoryCache();
    }
    ~TempDirectory() {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        host::ForgetDirectoryCache();
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::filesystem::path previous_;
};

// Death tests forked in place ("fast") for the life of the object: the child
// shares the test's directory. The style before comes back after.
class FastDeathTests {
public:
    FastDeathTests() : saved_(GTEST_FLAG_GET(death_test_style)) { GTEST_FLAG_SET(death_test_style, "fast"); }
    ~FastDeathTests() { GTEST_FLAG_SET(death_test_style, saved_); }

private:
    std::string saved_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// 22 December 2026, 10:30:00: DateText "12/22/26", TimeText "10:30:00".
inline void FixClock() {
    static const host::LocalTime moment{2026, 12, 22, 10, 30, 0};
    host::SetClockForTest(&moment);
}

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
