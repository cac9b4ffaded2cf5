// A report writes each piece at once, through the system-call seam, and a
// report whose bytes do not all reach the disk says so at its close.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/DosText.h"
#include "host/Seam.h"
#include "reports/Bulletin.h"
#include "reports/ReportTestSupport.h"
#include "reports/TextReport.h"

namespace reports {
namespace {

using reportstest::ReadBytes;

// The two writers, driven the same way: Open, two rows, Close.
template <class Writer>
struct Drive;

template <>
struct Drive<Bulletin> {
    static Status Open(Bulletin& bulletin, const std::string& path) {
        return bulletin.Open(path, "Test BBS", "@X0B", "@X0E");
    }
    // The bytes of each write in order: header, two rows, closing.
    static std::vector<std::string> Pieces() {
        return {BulletinHeader("Test BBS", "12/22/26", "10:30:00"),
                BulletinRow("@X0B", "JOHN DOE", "SPRINGFIELD, IL", "12/05/70", 9),
                BulletinRow("@X0E", "JANE ROE", "AUSTIN, TX", "12/24/81", 10), BulletinClosing(2, "v. 1.0")};
    }
};

template <>
struct Drive<TextReport> {
    static Status Open(TextReport& report, const std::string& path) { return report.Open(path, "Test BBS"); }
    static std::vector<std::string> Pieces() {
        return {TextReportHeader("Test BBS", "12/22/26", "10:30:00"),
                TextReportRow("JOHN DOE", "SPRINGFIELD, IL", "12/05/70", 9),
                TextReportRow("JANE ROE", "AUSTIN, TX", "12/24/81", 10), TextReportClosing(2, "v. 1.0")};
    }
};

template <class Writer>
void WriteRows(Writer& writer) {
    writer.WriteRow("JOHN DOE", "SPRINGFIELD, IL", "12/05/70", 9);
    writer.WriteRow("JANE ROE", "AUSTIN, TX", "12/24/81", 10);
}

// The bytes of the first `count` pieces as the file holds them.
template <class Writer>
std::string FileBytes(std::size_t count) {
    std::string bytes;
    const std::vector<std::string> pieces = Drive<Writer>::Pieces();
    for (std::size_t i = 0; i < count && i < pieces.size(); ++i) bytes += host::DosTextToBytes(pieces[i]);
    return bytes;
}

namespace fake {
int calls;      // PWrite calls so far
int failAt;     // the call that fails (0: none)
bool short_;    // that call writes half its bytes first, the next fails
ssize_t PWrite(int fd, const void* buffer, size_t size, off_t offset) {
    ++calls;
    if (failAt != 0 && calls == failAt && short_) return ::pwrite(fd, buffer, size / 2, offset);
    if (failAt != 0 && calls >= failAt) {
        errno = ENOSPC;
        return -1;
    }
    return ::pwrite(fd, buffer, size, offset);
}
int CloseWithError(int fd) {
    ::close(fd);
    errno = EIO;  // a network file system's late write error
    return -1;
}
}  // namespace fake

template <class Writer>
class ReportWriteTest : public testing::Test {
protected:
    void SetUp() override {
        fake::calls = 0;
        fake::failAt = 0;
        fake::short_ = false;
        host::Calls().PWrite = fake::PWrite;
    }
    void TearDown() override { host::ResetSystemCalls(); }

    std::string Bytes() const { return ReadBytes(directory_.File("REPORT.TXT")); }

    testsupport::FixedClock clock_{reportstest::ReportMoment};
    reportstest::TempDirectory directory_;
};

using Writers = testing::Types<Bulletin, TextReport>;
TYPED_TEST_SUITE(ReportWriteTest, Writers);

TYPED_TEST(ReportWriteTest, EachPieceIsInTheFileAsSoonAsItIsWritten) {
    TypeParam writer;
    ASSERT_TRUE(Drive<TypeParam>::Open(writer, "REPORT.TXT").IsOk());
    EXPECT_EQ(this->Bytes(), FileBytes<TypeParam>(1));
    writer.WriteRow("JOHN DOE", "SPRINGFIELD, IL", "12/05/70", 9);
    EXPECT_EQ(this->Bytes(), FileBytes<TypeParam>(2));
    writer.WriteRow("JANE ROE", "AUSTIN, TX", "12/24/81", 10);
    EXPECT_EQ(this->Bytes(), FileBytes<TypeParam>(3));
    EXPECT_TRUE(writer.Close(2, "v. 1.0").IsOk());
    EXPECT_EQ(this->Bytes(), FileBytes<TypeParam>(4));
    EXPECT_EQ(fake::calls, 4) << "one write for each piece";
}

TYPED_TEST(ReportWriteTest, FailedWriteIsRememberedAndNothingFollowsIt) {
    const struct {
        const char* Name;
        int FailAt;
        bool Short;
        std::size_t Whole;  // pieces in the file before the failed one
        int Calls;          // writes tried in all
    } cases[] = {
        {"the header", 1, false, 0, 1},
        {"the first row", 2, false, 1, 2},
        {"the last row", 3, false, 2, 3},
        {"the closing", 4, false, 3, 4},
        {"the first row, half written", 2, true, 1, 3},
        {"the closing, half written", 4, true, 3, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fake::calls = 0;
        fake::failAt = c.FailAt;
        fake::short_ = c.Short;
        TypeParam writer;
        ASSERT_TRUE(Drive<TypeParam>::Open(writer, "REPORT.TXT").IsOk());
        WriteRows(writer);
        const Status closed = writer.Close(2, "v. 1.0");
        EXPECT_TRUE(closed.IsFailed());
        EXPECT_EQ(closed.Message(), "Unable to write: REPORT.TXT");
        EXPECT_EQ(closed.Error(), ENOSPC) << "the write's refusal, not the close's";
        EXPECT_FALSE(writer.IsOpen());
        EXPECT_EQ(fake::calls, c.Calls);
        // A clean beginning of the report: whole pieces, then at most the
        // part of the one that fell short.
        const std::string whole = FileBytes<TypeParam>(c.Whole);
        const std::string bytes = this->Bytes();
        ASSERT_GE(bytes.size(), whole.size());
        EXPECT_EQ(bytes.substr(0, whole.size()), whole);
        const std::string failed = FileBytes<TypeParam>(c.Whole + 1).substr(whole.size());
        EXPECT_EQ(bytes.size() - whole.size(), c.Short ? failed.size() / 2 : 0u);
    }
}

TYPED_TEST(ReportWriteTest, CloseThatReportsAnErrorFailsTheReport) {
    host::Calls().Close = fake::CloseWithError;
    TypeParam writer;
    ASSERT_TRUE(Drive<TypeParam>::Open(writer, "REPORT.TXT").IsOk());
    WriteRows(writer);
    const Status closed = writer.Close(2, "v. 1.0");
    EXPECT_TRUE(closed.IsFailed());
    EXPECT_EQ(closed.Error(), EIO);
    EXPECT_EQ(this->Bytes(), FileBytes<TypeParam>(4)) << "every byte was handed over";
}

TYPED_TEST(ReportWriteTest, OpenThatTheSystemRefusesCreatesNothing) {
    host::Calls().Open = [](const char*, int, mode_t) -> int {
        errno = EMFILE;
        return -1;
    };
    TypeParam writer;
    const Status opened = Drive<TypeParam>::Open(writer, "REPORT.TXT");
    EXPECT_TRUE(opened.IsFailed());
    EXPECT_EQ(opened.Message(), "Unable to create: REPORT.TXT");
    EXPECT_EQ(opened.Error(), EMFILE);
    EXPECT_FALSE(writer.IsOpen());
    WriteRows(writer);
    EXPECT_TRUE(writer.Close(2, "v. 1.0").IsAbsent());
    EXPECT_EQ(fake::calls, 0);
    EXPECT_FALSE(testsupport::Exists(this->directory_.File("REPORT.TXT")));
}

// /dev/full takes the open and refuses every write with ENOSPC, as a full
// disk does.
TYPED_TEST(ReportWriteTest, FullDiskOfTheRealSystemShowsAtTheClose) {
    host::ResetSystemCalls();
    TypeParam writer;
    ASSERT_TRUE(Drive<TypeParam>::Open(writer, "/dev/full").IsOk());
    WriteRows(writer);
    const Status closed = writer.Close(2, "v. 1.0");
    EXPECT_TRUE(closed.IsFailed());
    EXPECT_EQ(closed.Text(), "Unable to write: /dev/full: " + std::string(std::strerror(ENOSPC)));

    ASSERT_TRUE(Drive<TypeParam>::Open(writer, "/dev/null").IsOk());
    EXPECT_TRUE(writer.Close(0, "v. 1.0").IsOk());
}

}  // namespace
}  // namespace reports
