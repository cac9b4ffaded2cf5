// A report whose bytes do not all reach the disk says so at its close.
#include <string>

#include <gtest/gtest.h>

#include "host/Clock.h"
#include "reports/Bulletin.h"
#include "reports/TextReport.h"
#include "support/Seams.h"

namespace reports {
namespace {

// /dev/full takes the open and refuses every write with ENOSPC, as a full
// disk does; the library's buffer lets the rows through until the close.
TEST(ReportWriteFailure, FullDiskShowsAtTheClose) {
    const testsupport::FixedClock clock(host::LocalTime{2026, 12, 22, 10, 30, 0});
    ASSERT_TRUE(OpenTextReport("/dev/full", "BBS"));
    WriteTextReportRow("Alice Adams", "Springfield, IL", "12/05/70", 1);
    EXPECT_FALSE(CloseTextReport(1, "v. 1.0"));

    ASSERT_TRUE(OpenBulletin("/dev/full", "BBS", "@X0B", "@X0E"));
    WriteBulletinRow("Alice Adams", "Springfield, IL", "12/05/70", 1);
    EXPECT_FALSE(CloseBulletin(1, "v. 1.0"));

    ASSERT_TRUE(OpenTextReport("/dev/null", "BBS"));
    EXPECT_TRUE(CloseTextReport(0, "v. 1.0"));
}

}  // namespace
}  // namespace reports
