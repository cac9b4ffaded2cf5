// The header searches and the message text opener.
#include "BbsFixture.h"

namespace bbsdatatest {
namespace {

using namespace bbsdata;

// A header image with its MessageNumber and ToHash.
std::string Header(std::int32_t number, std::int32_t toHash) {
    std::string bytes(1024, '\0');
    const std::string text = "header " + std::to_string(number);
    bytes.replace(0, text.size(), text);
    bytes.replace(303, 4, Le32(number));
    bytes.replace(315, 4, Le32(toHash));
    return bytes;
}

class MessageFiles : public BbsFixture {
protected:
    std::string Hdr(int k = 1) const {
        char name[32];
        std::snprintf(name, sizeof name, "MWORK/M%04d.HDR", k);
        return Path(name);
    }

    // Headers numbered 2, 4, 6, 8; only the fourth to JANE.
    void MakeHeaders() {
        WriteBytes(Hdr(), Header(2, NameHash("BOB")) + Header(4, NameHash("BOB")) + Header(6, NameHash("ANN")) +
                              Header(8, NameHash("JANE")));
        MhdrFile.Open(1);
    }
};

TEST_F(MessageFiles, SearchesOverTwoFourSixEight) {
    MakeHeaders();
    struct Case {
        const char* Search;
        std::int32_t Number;
        std::int32_t Result;
    };
    const Case cases[] = {
        {"FindMessage", 6, 3}, {"FindMessage", 5, -1}, {"FindMessage", 2, 1}, {"FindMessage", 8, 4},
        {"FindMessage", 1, -1}, {"FindMessage", 9, -1}, {"FindNext", 6, 3},  {"FindNext", 7, 4},
        {"FindNext", 1, 1},     {"FindNext", 9, -1},    {"FindNext", 3, 2},  {"FindNext", 8, 4},
    };
    for (const Case& c : cases) {
        const std::string search = c.Search;
        const std::int32_t result =
            search == "FindMessage" ? MhdrFile.FindMessage(c.Number) : MhdrFile.FindNext(c.Number);
        EXPECT_EQ(result, c.Result) << c.Search << "(" << c.Number << ")";
        if (result != -1) {
            // The buffer holds the header found.
            EXPECT_EQ(BytesOf(MhdrFile.Record()), ReadAt(Hdr(), (result - 1) * 1024, 1024));
        }
    }
}

TEST_F(MessageFiles, FindNextToPassesOverHeadersToOthers) {
    MakeHeaders();
    EXPECT_EQ(MhdrFile.FindNextTo(NameHash("jane"), 1), 4);
    EXPECT_EQ(MhdrFile.Record().MessageNumber, 8);
    EXPECT_EQ(MhdrFile.FindNextTo(NameHash("BOB"), 3), 2);
    EXPECT_EQ(MhdrFile.FindNextTo(NameHash("BOB"), 5), -1);
    EXPECT_EQ(MhdrFile.FindNextTo(NameHash("NOBODY"), 1), -1);
    EXPECT_EQ(MhdrFile.FindNextTo(NameHash("ANN"), 6), 3);
}

TEST_F(MessageFiles, AnEmptyHeaderFileGivesMinusOne) {
    MhdrFile.Open(1);
    EXPECT_EQ(MhdrFile.Count(), 0);
    EXPECT_EQ(MhdrFile.FindMessage(1), -1);
    EXPECT_EQ(MhdrFile.FindNext(1), -1);
    EXPECT_EQ(MhdrFile.FindNextTo(0, 1), -1);
}

TEST_F(MessageFiles, HeaderFilesPastThirtyTwoThousandRecordsAreSearchedWhole) {
    constexpr std::int32_t count = 33000;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(count) * 1024);
    for (std::int32_t i = 1; i <= count; ++i) bytes += Header(10 * i, i == count ? 77 : 0);
    WriteBytes(Hdr(2), bytes);
    MhdrFile.Open(2);
    EXPECT_EQ(MhdrFile.FindMessage(10 * 32800), 32800);
    EXPECT_EQ(MhdrFile.FindMessage(10 * count), count);
    EXPECT_EQ(MhdrFile.FindNext(10 * 32999 + 1), count);
    EXPECT_EQ(MhdrFile.FindNextTo(77, 1), count);
}

TEST_F(MessageFiles, TheTextFileIsCreatedOrOpenedWithItsContentKept) {
    recfile::SharedStream* created = OpenMessageText(12345, "TXT");
    ASSERT_NE(created, nullptr);
    ASSERT_TRUE(std::filesystem::exists(Path("MWORK/M12345.TXT")));
    EXPECT_EQ(recfile::LockedWrite("Hello\r", 1, 7, created), 7u);
    recfile::CloseShared(created);

    recfile::SharedStream* again = OpenMessageText(12345, "TXT");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(recfile::FileLength(again), 7);
    recfile::CloseShared(again);
    EXPECT_EQ(ReadBytes(Path("MWORK/M12345.TXT")), std::string("Hello\r") + '\0');

    // Conference 7 pads its number to four digits.
    recfile::CloseShared(OpenMessageText(7, "TXT"));
    EXPECT_TRUE(std::filesystem::exists(Path("MWORK/M0007.TXT")));
}

TEST_F(MessageFiles, TheTextFileIsFoundWhateverTheCaseOfItsName) {
    WriteBytes(Path("MWORK/m0003.txt"), "old text");
    recfile::SharedStream* stream = OpenMessageText(3, "TXT");
    ASSERT_NE(stream, nullptr);
    recfile::CloseShared(stream);
    EXPECT_EQ(ReadBytes(Path("MWORK/m0003.txt")), "old text");
}

TEST_F(MessageFiles, ATextFileThatCannotBeCreatedEndsTheRun) {
    std::filesystem::remove_all(Path("MWORK"));
    EXPECT_EXIT(OpenMessageText(1, "TXT"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace bbsdatatest
