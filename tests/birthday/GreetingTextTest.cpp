#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "BbsTree.h"
#include "birthday/Greeting.h"
#include "host/Seam.h"
#include "run/RunState.h"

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

class GreetingLoadTest : public ::testing::Test {
protected:
    birthdaytest::BbsTree tree;
};

TEST_F(GreetingLoadTest, ReadsTheFileInDosTextMode) {
    const std::string path = tree.Root() + "/NATLIX.TXT";
    birthdaytest::BbsTree::Write(path, "Happy\r\nbirthday!\r\n\r\n\x1A" "after the end\r\n");
    ASSERT_EQ(birthday::LoadGreetingText(path), birthday::GreetingLoad::Ok);
    EXPECT_EQ(birthday::GreetingText, "Happy\rbirthday!\r \r");
}

TEST_F(GreetingLoadTest, TellsAMissingFileFromAnUnreadableOne) {
    birthday::GreetingText = "kept";
    EXPECT_EQ(birthday::LoadGreetingText(tree.Root() + "/NATLIX.TXT"), birthday::GreetingLoad::Missing);
    EXPECT_EQ(birthday::GreetingText, "kept");

    const std::string path = tree.Root() + "/NATLIX.TXT";
    birthdaytest::BbsTree::Write(path, "text\n");
    host::Calls().Open = [](const char* file, int flags, mode_t mode) -> int {
        if (std::strstr(file, "NATLIX.TXT") != nullptr) {
            errno = EACCES;
            return -1;
        }
        return ::open(file, flags, mode);
    };
    EXPECT_EQ(birthday::LoadGreetingText(path), birthday::GreetingLoad::Unreadable);
    EXPECT_EQ(birthday::GreetingText, "kept");
}

TEST(GreetingSubject, EndsInTheBbsNameWithoutItsLineFeed) {
    run::State.ProgramBbsName = "The Cellar\n";
    birthday::PrepareGreeting();
    EXPECT_EQ(birthday::GreetingSubject, "Birthday Greetings From:---> The Cellar");
    run::State.ProgramBbsName = "BBS";
    birthday::PrepareGreeting();
    EXPECT_EQ(birthday::GreetingSubject, "Birthday Greetings From:---> BBS");
}

}  // namespace
