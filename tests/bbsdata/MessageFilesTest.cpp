// The header searches and the message text opener.
#include <cerrno>

#include "BbsFixture.h"
#include "bbsdata/MessageFiles.h"
#include "bbsdata/UserFiles.h"
#include "support/TestShare.h"

namespace bbsdatatest {
namespace {

using namespace bbsdata;

// The stream's file length, -1 when it cannot be taken.
std::int64_t LengthOf(const recfile::SharedStream* stream) {
    std::int64_t length = -1;
    return recfile::StreamLength(stream, &length).IsOk() ? length : -1;
}

// A header image with its MessageNumber and ToHash.
std::string Header(std::int32_t number, std::int32_t toHash) {
    // Zero bytes filled to the full record size, and replacements that swap equal lengths, keep
    // the image at exactly 1024 bytes. Several headers joined with + therefore fall on record
    // boundaries.
    std::string bytes(1024, '\0');
    const std::string text = "header " + std::to_string(number);
    bytes.replace(0, text.size(), text);
    // The offsets are literal file positions, not taken from MHDRDATA, so a change in the struct's
    // layout would show up in the searches.
    bytes.replace(303, 4, Le32(number));
    bytes.replace(315, 4, Le32(toHash));
    return bytes;
}

class MessageFiles : public BbsFixture {
protected:
    // googletest builds a new fixture object for each test, so this starts out closed; the
    // closed-file check below relies on that.
    MNNNN_HDR headers;

    // k is padded to at least four digits: 1 gives MWORK/M0001.HDR.
    std::string Hdr(int k = 1) const {
        char name[32];
        std::snprintf(name, sizeof name, "MWORK/M%04d.HDR", k);
        return Path(name);
    }

    // Headers numbered 2, 4, 6, 8; only the fourth to JANE.
    void MakeHeaders() {
        // Records are counted from 1, so message 6 is record 3 and starts at byte 2048. The
        // numbers rise with gaps of one, which leaves a missing number between neighbours to
        // search for.
        WriteBytes(Hdr(), Header(2, NameHash("BOB")) + Header(4, NameHash("BOB")) + Header(6, NameHash("ANN")) +
                              Header(8, NameHash("JANE")));
        ASSERT_TRUE(headers.Open(testsupport::TestShare(), Data, 1).IsOk());
    }

    // The record found, 0 when the search found none; the header found must
    // be the file's.
    template <typename Search>
    std::int32_t Found(Search search) {
        // Neither a hit nor a miss may leave -1: a miss has to write 0 and a hit a record number,
        // so a search that never sets it is noticed.
        std::int32_t found = -1;
        MHDRDATA header;
        // The whole struct is compared with the file below; zeroing it first means a search that
        // fills in nothing is compared with known bytes, not with whatever was on the stack.
        std::memset(&header, 0, sizeof header);
        const Status status = search(&found, &header);
        EXPECT_FALSE(status.IsFailed()) << status.Text();
        // Absent is neither Ok nor Failed: it passes the check above and ends here as 0.
        if (!status.IsOk()) {
            EXPECT_EQ(found, 0) << "nothing found says so";
            return 0;
        }
        // Record n starts at (n - 1) * 1024, so a found of 3 is compared with bytes 2048 to 3071.
        EXPECT_EQ(BytesOf(header), ReadAt(HostOf(headers), (found - 1) * 1024, 1024));
        return found;
    }

    // Takes what follows the last backslash of the DOS path, so C:\BBS\MWORK\M0001.HDR becomes
    // MWORK/M0001.HDR below the fixture's directory. The name comes from the object itself, so
    // this works for whichever conference is open.
    std::string HostOf(const MNNNN_HDR& file) const {
        const std::string& dos = file.Path();  // C:\BBS\MWORK\M####.HDR
        return Path("MWORK/" + dos.substr(dos.rfind('\\') + 1));
    }
};

TEST_F(MessageFiles, SearchesOverTwoFourSixEight) {
    MakeHeaders();
    struct Case {
        const char* Search;
        std::int32_t Number;
        std::int32_t Result;  // 0: none
    };
    // FindMessage wants the exact number, while FindNext takes the first header whose number is
    // not below the one given: 7 is no message, yet FindNext reaches 8 in record 4. Numbers below
    // the first (1, -5) and above the last (9) cover both ends.
    const Case cases[] = {
        {"FindMessage", 6, 3}, {"FindMessage", 5, 0}, {"FindMessage", 2, 1}, {"FindMessage", 8, 4},
        {"FindMessage", 1, 0}, {"FindMessage", 9, 0}, {"FindNext", 6, 3},    {"FindNext", 7, 4},
        {"FindNext", 1, 1},    {"FindNext", 9, 0},    {"FindNext", 3, 2},    {"FindNext", 8, 4},
        {"FindNext", -5, 1},
    };
    for (const Case& c : cases) {
        // Copied into a std::string so that the == below compares text, not pointers.
        const std::string search = c.Search;
        const std::int32_t result = Found([&](std::int32_t* found, MHDRDATA* header) {
            return search == "FindMessage" ? headers.FindMessage(c.Number, found, header)
                                           : headers.FindNext(c.Number, found, header);
        });
        EXPECT_EQ(result, c.Result) << c.Search << "(" << c.Number << ")";
    }
}

TEST_F(MessageFiles, FindNextToPassesOverHeadersToOthers) {
    MakeHeaders();
    struct Case {
        const char* To;
        std::int32_t Number;
        std::int32_t Result;
    };
    // The start number is inclusive: ANN from 6 finds record 3, from 7 nothing. BOB from 3 skips
    // message 2 and gets record 2; from 5 both of his headers lie behind. The lower-case "jane"
    // must hash like the JANE in the file.
    const Case cases[] = {{"jane", 1, 4}, {"BOB", 3, 2}, {"BOB", 5, 0}, {"NOBODY", 1, 0}, {"ANN", 6, 3}, {"ANN", 7, 0}};
    for (const Case& c : cases) {
        const std::int32_t result = Found([&](std::int32_t* found, MHDRDATA* header) {
            return headers.FindNextTo(NameHash(c.To), c.Number, found, header);
        });
        EXPECT_EQ(result, c.Result) << c.To << " from " << c.Number;
    }
}

TEST_F(MessageFiles, AnEmptyOrClosedHeaderFileHoldsNone) {
    std::int32_t found = -1;
    MHDRDATA header;
    EXPECT_TRUE(headers.FindMessage(1, &found, &header).IsAbsent()) << "closed";
    // No header file was written beforehand, yet opening succeeds; the searches that follow meet a
    // file without records and report Absent, not Failed.
    ASSERT_TRUE(headers.Open(testsupport::TestShare(), Data, 1).IsOk());
    EXPECT_TRUE(headers.FindMessage(1, &found, &header).IsAbsent());
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(headers.FindNext(1, &found, &header).IsAbsent());
    EXPECT_TRUE(headers.FindNextTo(0, 1, &found, &header).IsAbsent());
}

TEST_F(MessageFiles, SearchThatCannotReadFailsWithTheFileNamed) {
    MakeHeaders();
    // Set after MakeHeaders, so the file opens normally and the failure strikes in the search.
    testsupport::FailPReadOf("M0001.HDR", EIO);
    std::int32_t found = -1;
    MHDRDATA header;
    // Message 4 does exist, so a found of 0 can come from the failed read alone, not from a number
    // that is missing.
    const Status searched = headers.FindNext(4, &found, &header);
    ASSERT_TRUE(searched.IsFailed());
    EXPECT_EQ(searched.Message(), "Unable to read: C:\\BBS\\MWORK\\M0001.HDR");
    EXPECT_EQ(searched.Error(), EIO);
    EXPECT_EQ(found, 0);
}

TEST_F(MessageFiles, HeaderFilesPastThirtyTwoThousandRecordsAreSearchedWhole) {
    // Just above 32767, the largest signed 16-bit value: a record number squeezed into 16 bits
    // anywhere in the search would go wrong here.
    constexpr std::int32_t count = 33000;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(count) * 1024);
    // Record i carries number 10 * i, so the expected record is the number divided by ten. The
    // hash 77 stands in the last header alone, which makes FindNextTo pass over the 32999 before
    // it.
    for (std::int32_t i = 1; i <= count; ++i) bytes += Header(10 * i, i == count ? 77 : 0);
    WriteBytes(Hdr(2), bytes);
    ASSERT_TRUE(headers.Open(testsupport::TestShare(), Data, 2).IsOk());
    std::int32_t found = 0;
    MHDRDATA header;
    ASSERT_TRUE(headers.FindMessage(10 * 32800, &found, &header).IsOk());
    EXPECT_EQ(found, 32800);
    ASSERT_TRUE(headers.FindMessage(10 * count, &found, &header).IsOk());
    EXPECT_EQ(found, count);
    // 329991 falls between record 32999 (329990) and record 33000 (330000), so the search has to
    // move up to the last record.
    ASSERT_TRUE(headers.FindNext(10 * 32999 + 1, &found, &header).IsOk());
    EXPECT_EQ(found, count);
    ASSERT_TRUE(headers.FindNextTo(77, 1, &found, &header).IsOk());
    EXPECT_EQ(found, count);
    EXPECT_EQ(header.MessageNumber, 10 * count);
}

TEST_F(MessageFiles, TheTextFileIsCreatedOrOpenedWithItsContentKept) {
    std::unique_ptr<recfile::SharedStream> created;
    ASSERT_TRUE(OpenMessageText(testsupport::TestShare(), Data, 12345, "TXT", &created).IsOk());
    ASSERT_NE(created, nullptr);
    ASSERT_TRUE(std::filesystem::exists(Path("MWORK/M12345.TXT")));
    // Seven bytes are the six of "Hello\r" and the literal's closing zero, which the read-back
    // further down expects as well.
    EXPECT_TRUE(recfile::LockedWrite(created.get(), 0, "Hello\r", 7).IsOk());
    // Closes the first stream, so the second call starts from the file on disk.
    created.reset();

    std::unique_ptr<recfile::SharedStream> again;
    ASSERT_TRUE(OpenMessageText(testsupport::TestShare(), Data, 12345, "TXT", &again).IsOk());
    EXPECT_EQ(LengthOf(again.get()), 7) << "an existing file is never emptied";
    again.reset();
    EXPECT_EQ(ReadBytes(Path("MWORK/M12345.TXT")), std::string("Hello\r") + '\0');

    // Conference 7 pads its number to four digits.
    std::unique_ptr<recfile::SharedStream> seventh;
    ASSERT_TRUE(OpenMessageText(testsupport::TestShare(), Data, 7, "TXT", &seventh).IsOk());
    EXPECT_TRUE(std::filesystem::exists(Path("MWORK/M0007.TXT")));
}

TEST_F(MessageFiles, TheTextFileIsFoundWhateverTheCaseOfItsName) {
    WriteBytes(Path("MWORK/m0003.txt"), "old text");
    std::unique_ptr<recfile::SharedStream> stream;
    // Asked for in upper case while the disk holds lower case. The length of 8 shows that the old
    // file was opened, and the last check that no second file appeared beside it.
    ASSERT_TRUE(OpenMessageText(testsupport::TestShare(), Data, 3, "TXT", &stream).IsOk());
    EXPECT_EQ(LengthOf(stream.get()), 8);
    stream.reset();
    EXPECT_EQ(ReadBytes(Path("MWORK/m0003.txt")), "old text");
    EXPECT_FALSE(std::filesystem::exists(Path("MWORK/M0003.TXT")));
}

TEST_F(MessageFiles, ATextFileThatCannotBeCreatedFailsWithThePathAsFormed) {
    // With MWORK gone the text file cannot be created, which gives the ENOENT expected below.
    std::filesystem::remove_all(Path("MWORK"));
    std::unique_ptr<recfile::SharedStream> stream;
    // Passes a lower-case directory instead of Data, so that any change of case in the message
    // would be visible.
    const Status opened = OpenMessageText(testsupport::TestShare(), "c:\\bbs", 1, "TXT", &stream);
    ASSERT_TRUE(opened.IsFailed());
    EXPECT_EQ(opened.Message(), "Unable to open: c:\\bbs\\MWORK\\M0001.TXT") << "not upper-cased";
    EXPECT_EQ(opened.Error(), ENOENT);
    EXPECT_EQ(stream, nullptr);
    // A missing directory is reported at once, without waiting and trying again.
    EXPECT_EQ(Waits(), 0);
}

}  // namespace
}  // namespace bbsdatatest
