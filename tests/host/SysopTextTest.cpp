// A user's own bytes as the sysop reads them: in the character set asked
// for, with every control byte and every byte the set lacks as \xNN.
#include "host/SysopText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ShownCase {
    const char* Case;
    std::string Bytes;  // code page 437, from a record
    std::string Utf8;
    std::string Latin1;  // ISO-8859-1
    std::string Ascii;   // ANSI_X3.4-1968, the C locale's
};

TEST(SysopTextTest, ControlsAreEscapedAndLettersShownInTheSet) {
    const ShownCase cases[] = {
        {"ASCII", "Alice Adams, @X0F", "Alice Adams, @X0F", "Alice Adams, @X0F", "Alice Adams, @X0F"},
        {"ESC", "\x1B[2J\x1B]52;c;eA==\x07", "\\x1B[2J\\x1B]52;c;eA==\\x07", "\\x1B[2J\\x1B]52;c;eA==\\x07",
         "\\x1B[2J\\x1B]52;c;eA==\\x07"},
        {"line ends, BS, DEL", "a\rb\nc\bd\x7F", "a\\x0Db\\x0Ac\\x08d\\x7F", "a\\x0Db\\x0Ac\\x08d\\x7F",
         "a\\x0Db\\x0Ac\\x08d\\x7F"},
        // The PC's glyph of a control byte (a smiley for 1) would hide it.
        {"PC glyphs of controls", "\x01\x1A", "\\x01\\x1A", "\\x01\\x1A", "\\x01\\x1A"},
        {"letters", "Jos\x82 M\x81ller", "Jos\xC3\xA9 M\xC3\xBCller", "Jos\xE9 M\xFCller", "Jos\\x82 M\\x81ller"},
        // 0x9B is a cent sign, never the C1 CSI that would reach a terminal.
        {"0x9B", "\x9B", "\xC2\xA2", "\xA2", "\\x9B"},
        {"a shade Latin-1 lacks", "\xB0", "\xE2\x96\x91", "\\xB0", "\\xB0"},
        {"backslash stays", "a\\b", "a\\b", "a\\b", "a\\b"},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.Case);
        EXPECT_EQ(host::SysopText(c.Bytes, "UTF-8"), c.Utf8);
        EXPECT_EQ(host::SysopText(c.Bytes, "ISO-8859-1"), c.Latin1);
        EXPECT_EQ(host::SysopText(c.Bytes, "ANSI_X3.4-1968"), c.Ascii);
        // A set that cannot be told, or that iconv does not know, is ASCII.
        EXPECT_EQ(host::SysopText(c.Bytes, ""), c.Ascii);
        EXPECT_EQ(host::SysopText(c.Bytes, "NO-SUCH-SET"), c.Ascii);
    }
}

TEST(SysopTextTest, EveryByteIsShownSafelyInEverySet) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    for (const char* charset : {"UTF-8", "ISO-8859-1", "ISO-8859-15", "KOI8-R", "ANSI_X3.4-1968"}) {
        SCOPED_TRACE(charset);
        const std::string shown = host::SysopText(all, charset);
        for (const char c : shown) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "control byte " << static_cast<int>(byte);
        }
        if (std::string(charset) != "UTF-8") continue;
        // The 128 letters and signs from 0x80 on, each a character of two or
        // three bytes; no C1 control among them.
        EXPECT_EQ(shown.find("\xC2\x80"), std::string::npos);
        EXPECT_EQ(shown.find("\xC2\x9B"), std::string::npos);
    }
}

TEST(SysopTextTest, AColumnCountsTheCharactersShown) {
    EXPECT_EQ(host::SysopColumn("Jos\x82", 6, "UTF-8"), "Jos\xC3\xA9  ");
    EXPECT_EQ(host::SysopColumn("Jos\x82", 10, "ANSI_X3.4-1968"), "Jos\\x82   ");
    EXPECT_EQ(host::SysopColumn("\x1B", 6, "UTF-8"), "\\x1B  ");
    // Longer than the column: its full length, nothing added.
    EXPECT_EQ(host::SysopColumn(std::string(40, 'N'), 30, "UTF-8"), std::string(40, 'N'));
    EXPECT_EQ(host::SysopColumn("", 3, "UTF-8"), "   ");
}

}  // namespace
