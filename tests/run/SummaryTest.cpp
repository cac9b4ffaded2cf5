// The plain summary's list of users: the first ones named, the rest counted
// and left to the report.
#include <gtest/gtest.h>

#include <string>

#include "run/Summary.h"

namespace {

// Counts the places where part starts in text. The search resumes one character past each hit, so
// overlapping hits would count too.
int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(SummaryTest, NamesTheFirstFiftyAndCountsTheRest) {
    const struct {
        int Upgraded;
        int Named;
        const char* More;  // the line after the names, "" for none
        const char* Report;
    } cases[] = {
        {0, 0, "", "/bbs/NATALIX/DECEMBER.26"},
        {1, 1, "", "/bbs/NATALIX/DECEMBER.26"},
        {50, 50, "", "/bbs/NATALIX/DECEMBER.26"},
        {51, 50, "    and 1 more: see /bbs/NATALIX/DECEMBER.26\n", "/bbs/NATALIX/DECEMBER.26"},
        {32767, 50, "    and 32717 more: see /bbs/NATALIX/DECEMBER.26\n", "/bbs/NATALIX/DECEMBER.26"},
        // No report to point at (it could not be written).
        {60, 50, "    and 10 more\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Upgraded) + " upgraded");
        run::RunSummary summary;
        summary.Month = 12;
        summary.Year = 2026;
        summary.UpgradeLevel = 50;
        summary.ReportHostPath = c.Report;
        // Every user goes through Add, so the cap is tested there: with 51 added, First must hold
        // 50 while the text still reports 51.
        for (int n = 1; n <= c.Upgraded; ++n) summary.Upgraded.Add(run::SummaryUser{n, 10, "User " + std::to_string(n)});
        EXPECT_EQ(summary.Upgraded.First.size(), static_cast<std::size_t>(c.Named));
        const std::string text = run::SummaryText(summary, 0, std::string());
        EXPECT_EQ(CountOf(text, "    record "), c.Named) << text;
        // The leading space makes the number match whole: without it, "0 users" would be found
        // inside "50 users".
        EXPECT_NE(text.find(" " + std::to_string(c.Upgraded) + (c.Upgraded == 1 ? " user " : " users ") +
                            "upgraded and greeted"),
                  std::string::npos)
            << text;
        if (c.Named > 0) {
            const std::string last = "User " + std::to_string(c.Named) + " ";
            // Start of the line after the last named user. If that name or its newline is missing,
            // npos + 1 wraps to 0, so the comparison starts at the top of the text rather than out
            // of range.
            const std::size_t after = text.find('\n', text.find(last)) + 1;
            EXPECT_EQ(text.compare(after, std::string(c.More).size(), c.More), 0) << text;
        }
        // An empty More matches anything above, so this count is what proves that no such line was
        // printed.
        EXPECT_EQ(CountOf(text, " more"), std::string(c.More).empty() ? 0 : 1) << text;
    }
}

}  // namespace
