// DOS text mode: line ends and Ctrl-Z on input, CR LF on output, and the
// reading of a whole text file by its DOS name.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "host/DosPath.h"
#include "host/DosText.h"
#include "host/Seam.h"
#include "support/TempTree.h"

namespace {

// How a read of a text file came out, as the callers tell it apart.
enum class Read { Ok, NotFound, Unreadable };
// Any failure other than NotFound comes out as Unreadable, so a refused open and a failed read
// compare equal here.
Read Outcome(const host::Result& read) {
    if (read.IsOk()) return Read::Ok;
    return read.Is(host::Result::Kind::NotFound) ? Read::NotFound : Read::Unreadable;
}

}  // namespace

namespace {

using namespace std::string_literals;

TEST(DosTextTest, BytesReadAsDosTextMode) {
    struct Case {
        std::string Bytes;
        std::string Text;
    };
    // The s suffix on the NUL case keeps its full length; a plain literal would end at the NUL
    // when made into a string.
    const Case cases[] = {
        {"", ""},
        {"C:\\TRIBBS\r\nY\r\n", "C:\\TRIBBS\nY\n"},
        {"one\ntwo\n", "one\ntwo\n"},                    // lone LF
        {"one\rtwo\r", "one\rtwo\r"},                    // lone CR kept
        {"a\r\r\nb", "a\r\nb"},                          // only the CR right before LF goes
        {"line\r\n\x1a" "garbage\r\n", "line\n"},        // Ctrl-Z ends the text
        {"\x1a", ""},
        {"end\r", "end\r"},
        {"a\0b\r\n"s, "a\0b\n"s},                        // NUL is just a byte
        {"\xb0\xb2\r\n", "\xb0\xb2\n"},                  // code page 437 untouched
    };
    for (const Case& c : cases) EXPECT_EQ(host::DosTextFromBytes(c.Bytes), c.Text);
}

TEST(DosTextTest, TextWrittenAsDosTextMode) {
    struct Case {
        std::string Text;
        std::string Bytes;
    };
    // Each LF gains a CR, so two bare LFs become four bytes. Nothing is added at the end: neither
    // a line end nor a Ctrl-Z.
    const Case cases[] = {
        {"", ""},
        {"a\nb\n", "a\r\nb\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"no end", "no end"},
        {"5", "5"},
    };
    for (const Case& c : cases) EXPECT_EQ(host::DosTextToBytes(c.Text), c.Bytes);
}

// A temporary directory is current for each test.
class DosTextFileTest : public ::testing::Test {
protected:
    // A call replaced through host::Calls() would otherwise still be replaced in the next test.
    void TearDown() override { host::ResetSystemCalls(); }
    void Put(const std::string& name, const std::string& bytes) { testsupport::WriteBytes(dir_.File(name), bytes); }
    testsupport::CurrentTempDir dir_{"text"};
    // Initialised from dir_, so it must stay declared after it.
    const std::string root_ = dir_.Path();
};

TEST_F(DosTextFileTest, ReadsByDosNameInTextMode) {
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\r\n";
    // The literal is split because the a and f of "after" are hex digits and would be taken into
    // the \x1a escape.
    Put("natlix.cfg", big + "\x1a" "after");
    std::string text = "stale";
    ASSERT_EQ(Outcome(host::ReadDosTextFile("NATLIX.CFG", &text)), Read::Ok);
    EXPECT_EQ(text, host::DosTextFromBytes(big));
    // One CR goes per line: the 31890 bytes before the Ctrl-Z become 28890 characters.
    EXPECT_EQ(text.size(), big.size() - 3000);

    Put("EMPTY.TXT", "");
    EXPECT_EQ(Outcome(host::ReadDosTextFile("EMPTY.TXT", &text)), Read::Ok);
    // The text still held the big file, so an empty result shows that a read replaces what was
    // there.
    EXPECT_EQ(text, "");
}

TEST_F(DosTextFileTest, MissingAndUnreadableAreToldApart) {
    std::string text;
    EXPECT_EQ(Outcome(host::ReadDosTextFile("NATLIX.TXT", &text)), Read::NotFound);
    EXPECT_EQ(Outcome(host::ReadDosTextFile("NODIR\\NATLIX.TXT", &text)), Read::NotFound);
    ::unsetenv("NATALIX_DRIVE_Q");
    // With its variable unset, drive Q has no directory behind it, which counts as a missing file
    // and not as a read error.
    EXPECT_EQ(Outcome(host::ReadDosTextFile("Q:\\NATLIX.TXT", &text)), Read::NotFound);

    // The name exists but is a directory, so the answer must not be NotFound.
    ASSERT_EQ(::mkdir((root_ + "/NATLIX.REG").c_str(), 0755), 0);
    EXPECT_EQ(Outcome(host::ReadDosTextFile("NATLIX.REG", &text)), Read::Unreadable);

    Put("NATLIX.TXT", "Happy birthday\r\n");
    host::Calls().Open = [](const char*, int, mode_t) -> int {
        errno = EACCES;
        return -1;
    };
    EXPECT_EQ(Outcome(host::ReadDosTextFile("NATLIX.TXT", &text)), Read::Unreadable);
    // The real open has to be back, so that the next failure comes from the read of a file that
    // did open.
    host::ResetSystemCalls();
    host::Calls().PRead = [](int, void*, size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(Outcome(host::ReadDosTextFile("NATLIX.TXT", &text)), Read::Unreadable);
}

}  // namespace

namespace {

TEST(DosTextBoundTest, ABoundedReadTakesThePrefixAndTellsTheSize) {
    testsupport::CurrentTempDir dir("bound");
    testsupport::WriteBytes(dir.File("NATLIX.REG"), "Sysop Name\r\nThe BBS\r\nmore\r\n");
    std::string text;
    std::int64_t size = 0;
    // The bound counts bytes of the file, not of the text: "Sysop Name" and its CR LF are 12 bytes
    // and give 11 characters. The size is that of the whole file, 12 + 9 + 6 = 27.
    ASSERT_EQ(Outcome(host::ReadDosTextFile("natlix.reg", &text, 12, &size)), Read::Ok);
    EXPECT_EQ(text, "Sysop Name\n");
    EXPECT_EQ(size, 27);
    ASSERT_EQ(Outcome(host::ReadDosTextFile("NATLIX.REG", &text, 1000, &size)), Read::Ok);
    EXPECT_EQ(text, "Sysop Name\nThe BBS\nmore\n");
    EXPECT_EQ(Outcome(host::ReadDosTextFile("NONE.TXT", &text, 10, &size)), Read::NotFound);
}

}  // namespace
