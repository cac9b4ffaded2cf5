// The small text helpers: DOS capitals, formatting to any length, two-digit
// fields.
#include "host/Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>

namespace {

TEST(UpperAsciiTest, OnlyTheLettersAToZChange) {
    const struct {
        char In;
        char Out;
    } cases[] = {
        {'a', 'A'}, {'z', 'Z'}, {'m', 'M'}, {'A', 'A'}, {'Z', 'Z'},
        {'`', '`'},  // just below 'a'
        {'{', '{'},  // just above 'z'
        {'@', '@'}, {'[', '['}, {'0', '0'}, {'.', '.'}, {'\0', '\0'},
        {'\x84', '\x84'},  // code page 437 a-umlaut stays as DOS left it
        {'\xE1', '\xE1'},
    };
    for (const auto& c : cases) EXPECT_EQ(host::UpperAscii(c.In), c.Out) << static_cast<int>(c.In);

    EXPECT_EQ(host::UpperAscii(std::string("February.26")), "FEBRUARY.26");
    EXPECT_EQ(host::UpperAscii(std::string("c:\\tribbs\\bday.bbs")), "C:\\TRIBBS\\BDAY.BBS");
    EXPECT_EQ(host::UpperAscii(std::string("m\x84rz\0x", 6)), std::string("M\x84RZ\0X", 6));
    EXPECT_EQ(host::UpperAscii(std::string()), "");
}

// Formats twice from the same list: the second text equals the first only
// when the first call left the list unread.
bool FormatTwice(std::string* first, std::string* second, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const bool ok =
        host::FormatArguments(first, format, arguments).IsOk() && host::FormatArguments(second, format, arguments).IsOk();
    va_end(arguments);
    return ok;
}

TEST(FormatTest, FullLengthAndArgumentsOnlyRead) {
    const std::string longPath = "/srv/" + std::string(5000, 'p') + "/USERS.DAT";
    std::string first = "stale";
    std::string second;
    ASSERT_TRUE(FormatTwice(&first, &second, "Unable to open: %s (%d)", longPath.c_str(), 42));
    EXPECT_EQ(first, "Unable to open: " + longPath + " (42)");
    EXPECT_EQ(second, first);

    ASSERT_TRUE(FormatTwice(&first, &second, "%s", ""));
    EXPECT_EQ(first, "");

    EXPECT_EQ(host::Format("%s-%04d|%c", "x", 7, 'z'), "x-0007|z");
    EXPECT_EQ(host::Format("%s", longPath.c_str()), longPath);
}

TEST(FormatTest, TextThatCannotBeFormattedIsEmpty) {
    // No character set has a character beyond U+10FFFF: the C library
    // refuses to convert it.
    const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), 0};
    std::string first = "stale";
    std::string second = "stale";
    EXPECT_FALSE(FormatTwice(&first, &second, "name %ls", beyond));
    EXPECT_EQ(first, "");
    EXPECT_EQ(host::Format("name %ls", beyond), "");
}

TEST(TwoDigitsTest, LastTwoDigitsAlwaysTwoCharacters) {
    const struct {
        int Number;
        const char* Text;
    } cases[] = {
        {0, "00"},    {5, "05"},   {26, "26"},  {99, "99"},    {100, "00"},        {1997, "97"},
        {2026, "26"}, {2100, "00"}, {-1, "99"}, {-26, "74"},   {-100, "00"},       {INT_MAX, "47"},
        {INT_MIN, "52"},
    };
    for (const auto& c : cases) EXPECT_EQ(host::TwoDigits(c.Number), c.Text) << c.Number;
}

}  // namespace

namespace {

TEST(PrintableTest, DamagedBytesAreShownAsEscapesAndCutShort) {
    using namespace std::string_literals;
    const struct {
        std::string Value;
        std::size_t Most;
        std::string Shown;
    } cases[] = {
        {"C:\\TRIBBS\\BIRTHDAY.BBS", 60, "C:\\TRIBBS\\BIRTHDAY.BBS"},
        {"NUL\x1b[2J\x07", 60, "NUL\\x1B[2J\\x07"},
        {"a\0b\xff"s, 60, "a\\x00b\\xFF"},
        {"", 60, ""},
        {std::string(60, 'x'), 60, std::string(60, 'x')},
        {std::string(61, 'x'), 60, std::string(57, 'x') + "..."},
        // An escape is cut whole or not at all.
        {"abcdef\x01", 9, "abcdef..."},
        {"abcde\x01\x01", 9, "abcde..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::Printable(c.Value, c.Most), c.Shown);
        EXPECT_LE(host::Printable(c.Value, c.Most).size(), c.Most);
    }
    EXPECT_LE(host::Printable(std::string(1 << 20, '\x01')).size(), 60u);
}

}  // namespace
