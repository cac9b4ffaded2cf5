// The greeting text: built from NATLIX.TXT's text, loaded from the file, and
// its subject.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "birthday/Greeting.h"
#include "host/DosPath.h"
#include "host/DosText.h"
#include "host/Seam.h"
#include "support/TempTree.h"

namespace {

using birthday::BuildGreetingText;

std::string Lines(int count, std::size_t length, char c) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(length, c) + "\n";
    return text;
}

TEST(GreetingText, KeepsTheFirst200Lines) {
    std::string file;
    std::string expected;
    for (int i = 1; i <= 250; ++i) {
        file += "line " + std::to_string(i) + "\n";
        if (i <= 200) expected += "line " + std::to_string(i) + "\r";
    }
    EXPECT_EQ(BuildGreetingText(file), expected);
}

TEST(GreetingText, StopsAtTheLastLineThatFitsIn39999Bytes) {
    // 156 lines of 254 characters take 156 * 255 = 39780 bytes.
    const std::string head = Lines(156, 254, 'a');
    const std::string headText = BuildGreetingText(head);
    ASSERT_EQ(headText.size(), 39780u);

    // A line of 218 brings the text to exactly 39999: it fits; nothing more does.
    const std::string exact = BuildGreetingText(head + std::string(218, 'b') + "\nc\n");
    EXPECT_EQ(exact.size(), 39999u);
    EXPECT_EQ(exact, headText + std::string(218, 'b') + "\r");

    // A line of 219 would make 40000: it is left out whole, with what follows.
    EXPECT_EQ(BuildGreetingText(head + std::string(219, 'b') + "\nc\n"), headText);
}

TEST(GreetingText, FollowsTheLineReadsRules) {
    const struct {
        std::string File;
        std::string Text;
    } cases[] = {
        {std::string(300, 'x') + "\n", std::string(255, 'x') + "\r" + std::string(45, 'x') + "\r"},
        // The line end of a 255-character line arrives as an empty piece.
        {std::string(255, 'y') + "\nnext\n", std::string(255, 'y') + "\r \rnext\r"},
        {std::string(254, 'z') + "\nnext\n", std::string(254, 'z') + "\rnext\r"},
        {"one\n\nthree\n", "one\r \rthree\r"},
        {"first\nlast", "first\rlast\r"},
        {"", ""},
        {"\n", " \r"},
        {"lone\rcarriage\n", "lone\rcarriage\r"},
        {std::string("ab\0cd\nef\n", 9), "ab\ref\r"},  // the line is seen up to its NUL
    };
    for (const auto& c : cases) EXPECT_EQ(BuildGreetingText(c.File), c.Text) << c.File;
}

// NATLIX.TXT in a directory of its own; the seams put back after.
class GreetingLoadTest : public ::testing::Test {
protected:
    void TearDown() override {
        host::ResetSystemCalls();
        host::ForgetDirectoryCache();
    }
    std::string Path() const { return dir.File("NATLIX.TXT"); }
    void Write(const std::string& bytes) {
        testsupport::WriteBytes(Path(), bytes);
        host::ForgetDirectoryCache();
    }

    testsupport::TempDir dir{"greeting"};
};

TEST_F(GreetingLoadTest, ReadsTheFileInDosTextMode) {
    Write("Happy\r\nbirthday!\r\n\r\n\x1A" "after the end\r\n");
    std::string text = "old";
    ASSERT_TRUE(birthday::LoadGreetingText(Path(), &text).IsOk());
    EXPECT_EQ(text, "Happy\rbirthday!\r \r");
}

TEST_F(GreetingLoadTest, FindsALowerCaseFileByItsDosName) {
    testsupport::WriteBytes(dir.File("natlix.txt"), "hi\r\n");
    host::ForgetDirectoryCache();
    std::string text;
    ASSERT_TRUE(birthday::LoadGreetingText(Path(), &text).IsOk());
    EXPECT_EQ(text, "hi\r");
}

TEST_F(GreetingLoadTest, TellsAMissingFileFromAnUnreadableOne) {
    std::string text = "kept";
    EXPECT_TRUE(birthday::LoadGreetingText(Path(), &text).IsAbsent());
    EXPECT_EQ(text, "kept");

    Write("text\n");
    host::Calls().Open = [](const char* file, int flags, mode_t mode) -> int {
        if (std::strstr(file, "NATLIX.TXT") != nullptr) {
            errno = EACCES;
            return -1;
        }
        return ::open(file, flags, mode);
    };
    const recfile::Status unreadable = birthday::LoadGreetingText(Path(), &text);
    EXPECT_TRUE(unreadable.IsFailed());
    EXPECT_EQ(unreadable.Message(), "Unable to read: " + Path());
    EXPECT_EQ(text, "kept");
}

TEST(GreetingText, ALoneCarriageReturnEndsALineOfTheLimit) {
    // 150 lines of the file, each holding a CR of its own: 300 lines as the
    // message shows them, cut at the 200th.
    std::string file;
    for (int i = 1; i <= 150; ++i) file += "a" + std::to_string(i) + "\rb" + std::to_string(i) + "\n";
    const std::string text = BuildGreetingText(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 200);
    EXPECT_EQ(text.substr(text.size() - 10), "a100\rb100\r");
    // The 200th line ending inside a line: the line is cut there.
    const std::string cut = BuildGreetingText(Lines(199, 3, 'x') + "one\rtwo\rthree\n");
    EXPECT_EQ(std::count(cut.begin(), cut.end(), '\r'), 200);
    EXPECT_EQ(cut.substr(cut.size() - 5), "\rone\r");
    // A run of lone CRs counts each one.
    const std::string returns = BuildGreetingText(std::string(500, '\r') + "\n");
    EXPECT_EQ(returns, std::string(200, '\r'));
}

namespace {
std::size_t gBytesRead = 0;
ssize_t CountingPRead(int fd, void* buffer, size_t size, off_t offset) {
    const ssize_t got = ::pread(fd, buffer, size, offset);
    if (got > 0) gBytesRead += static_cast<std::size_t>(got);
    return got;
}
}  // namespace

TEST_F(GreetingLoadTest, AHugeFileGivesTheTextOfItsBeginningAndIsNeverReadWhole) {
    // The longest beginning the greeting can take: 200 line reads of 254
    // characters and a CR LF each, then a megabyte that no read reaches.
    std::string head;
    for (int i = 0; i < 200; ++i) head += std::string(254, static_cast<char>('a' + i % 26)) + "\r\n";
    const std::string full = head + std::string(1 << 20, 'z');
    Write(full);
    gBytesRead = 0;
    host::Calls().PRead = CountingPRead;
    std::string text;
    ASSERT_TRUE(birthday::LoadGreetingText(Path(), &text).IsOk());
    EXPECT_EQ(text, BuildGreetingText(host::DosTextFromBytes(full)));
    EXPECT_LE(gBytesRead, head.size() + 1);
}

TEST(GreetingSubject, EndsInTheBbsNameWithoutOneLineFeed) {
    const struct {
        const char* Bbs;
        const char* Subject;
    } cases[] = {
        {"The Cellar\n", "Birthday Greetings From:---> The Cellar"},
        {"BBS", "Birthday Greetings From:---> BBS"},
        {"Two\n\n", "Birthday Greetings From:---> Two\n"},
        {"", "Birthday Greetings From:---> "},
    };
    for (const auto& c : cases) EXPECT_EQ(birthday::GreetingSubject(c.Bbs), c.Subject) << c.Bbs;
}

}  // namespace
