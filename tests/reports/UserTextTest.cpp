// A user's own text in the DOS files: printable code page 437 bytes as they
// are, control bytes as '?', and an '@' that would begin one of the BBS's
// display codes as byte 166, one byte for each byte.
#include "reports/ReportFile.h"

#include <gtest/gtest.h>

#include <string>

#include "reports/Bulletin.h"
#include "reports/TextReport.h"

namespace {

const std::string A6 = "\xA6";

TEST(DosFileTextTest, ControlsAndCodesAreMadeInertAndTheRestStays) {
    const struct {
        std::string Text;
        std::string Written;
    } cases[] = {
        {"Alice Adams", "Alice Adams"},
        {"Jos\x82 M\x81ller \x9B\xFF", "Jos\x82 M\x81ller \x9B\xFF"},  // printable code page 437
        {"\x1B[2J", "?[2J"},
        {"Bob\rAlice\nEve", "Bob?Alice?Eve"},
        {std::string("a\0b\x1A\x7F", 5), "a?b??"},  // Ctrl-Z would end a DOS text there
        {"@CLS@", A6 + "CLS@"},
        {"Pat @PAUSE@ x", "Pat " + A6 + "PAUSE@ x"},
        {"@X0F", A6 + "X0F"},
        {"a@x1eb", "a" + A6 + "x1eb"},
        {"@CLS@PAUSE@", A6 + "CLS" + A6 + "PAUSE@"},
        {"@POS:40@", A6 + "POS:40@"},
        // A control byte inside a code: '?', and the code broken all the same.
        {"@CL\x1BS@", A6 + "CL?S@"},
        // Not codes: they stay as they are.
        {"@", "@"},
        {"@X", "@X"},
        {"@X0", "@X0"},
        {"@X0G", "@X0G"},
        {"@@", "@@"},
        {"@ CLS@", "@ CLS@"},
        {"@CLS", "@CLS"},
        {"a@b.com", "a@b.com"},
        {"@\x82t\x82@", "@\x82t\x82@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::string written = reports::DosFileText(c.Text);
        EXPECT_EQ(written, c.Written);
        EXPECT_EQ(written.size(), c.Text.size());
    }
}

TEST(DosFileTextTest, RowsOfBothFilesCarryIt) {
    EXPECT_EQ(reports::TextReportRow("\x1B[2J@CLS@", "@X0F\r, IL", "12/\x07", 7),
              "?[2J" + A6 + "CLS@" + std::string(20, ' ') + A6 + "X0F?, IL" + std::string(16, ' ') + "12/?" +
                  "      7       \n");
    EXPECT_EQ(reports::BulletinRow("@X0B", "Bob\nEve", "a, b", "12/05/70", 3),
              "@X0BBob?Eve" + std::string(22, ' ') + "a, b" + std::string(21, ' ') + "12/05/70      3      \n");
}

TEST(DosFileTextTest, ThePreviewsReportShowsThemAsTheSysopSeesThem) {
    // \x1B is shown in four columns, and the fill counts them.
    EXPECT_EQ(reports::RowColumns("\x1B[2J", "a\r, IL", "12/\x1B", reports::RowReader::Sysop),
              "\\x1B[2J" + std::string(22, ' ') + "a\\x0D, IL" + std::string(16, ' ') + "12/\\x1B");
}

}  // namespace
