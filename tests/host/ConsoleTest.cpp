// The console: the screen model's rules, the transcript, the terminal
// decision and the ANSI renderer's escapes.
#include "host/Console.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include "host/ConsoleTerminal.h"
#include "host/Process.h"
#include "host/Seam.h"
#include "support/Seams.h"

namespace {

using host::Screen;

using testsupport::StandardOutputToStandardError;
using testsupport::UseCapturingTerminal;
// Both names are references to the recorders' own storage, so a test sees new output without
// asking again, and Drawn.clear() empties the recorder itself. Tests clear it just before the step
// they care about, so that the comparison holds that step's bytes alone.
std::string& Drawn = testsupport::Drawn();
std::vector<int>& Waits = testsupport::ScreenWaits();

// The screen, the terminal mode and the system-call table are process-wide state behind the free
// functions of host, so one test's cursor, colours or fakes would reach the next. The fixture
// resets the console on both sides of a test. A test then drives the model with GoTo, WriteText
// and the colour calls, and reads the outcome from Screen(), from Transcript() or from the
// captured escapes.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ResetConsole(); }
    void TearDown() override {
        // The real system calls come back before the console is reset, so a Write fake left behind
        // by the test no longer stands in the table at that point.
        host::ResetSystemCalls();
        testsupport::ResetConsole();
    }
};

// --- The screen model -------------------------------------------------------

struct CursorCase {
    const char* Name;
    // Positions count from 1, column before row, as GoTo takes them. The end is where the next
    // character would go, not where the last one went: "abc" from column 5 ends at column 8.
    int StartColumn, StartRow;
    const char* Text;
    int EndColumn, EndRow;
    // Expected characters: column, row, character.
    std::vector<std::tuple<int, int, char>> Cells;
};

TEST_F(ConsoleTest, WritesFollowTheCursorRules) {
    // The wrap happens as soon as column 80 is filled, not when another character arrives: one 'Z'
    // at column 80 of row 4 already leaves the cursor at column 1 of row 5. A line feed moves down
    // without going back: "ab" from column 5 leaves column 7, the feed keeps it, and "cd" fills
    // columns 7 and 8 of row 4.
    const std::vector<CursorCase> cases = {
        {"plain", 5, 3, "abc", 8, 3, {{5, 3, 'a'}, {7, 3, 'c'}}},
        {"wrap after column 80", 78, 1, "ABCD", 2, 2, {{78, 1, 'A'}, {80, 1, 'C'}, {1, 2, 'D'}}},
        {"exactly column 80", 80, 4, "Z", 1, 5, {{80, 4, 'Z'}, {1, 5, ' '}}},
        {"line feed keeps the column", 5, 3, "ab\ncd", 9, 4, {{6, 3, 'b'}, {7, 4, 'c'}, {8, 4, 'd'}, {7, 3, ' '}}},
        {"carriage return to column 1", 10, 6, "abc\rX", 2, 6, {{1, 6, 'X'}, {10, 6, 'a'}}},
        {"line feed then carriage return", 30, 23, "N\n\r", 1, 24, {{30, 23, 'N'}}},
        {"carriage return then line feed", 30, 9, "N\r\n", 1, 10, {{30, 9, 'N'}}},
    };
    for (const CursorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cases reuse the same rows, and some expect blanks. "plain" leaves a 'c' at column 7 of
        // row 3, just where the first line feed case expects a space.
        host::ResetScreen();
        host::GoTo(c.StartColumn, c.StartRow);
        // WriteText takes a format, so the text goes in as an argument. A percent sign in a case
        // would then be written as it stands.
        host::WriteText("%s", c.Text);
        EXPECT_EQ(Screen().CursorColumn, c.EndColumn);
        EXPECT_EQ(Screen().CursorRow, c.EndRow);
        // The expected character is cast because plain char may be signed: a byte above 127 would
        // turn negative and never equal the cell's value.
        for (const auto& [column, row, character] : c.Cells) {
            EXPECT_EQ(Screen().At(column, row).Character, static_cast<unsigned char>(character))
                << "at " << column << "," << row;
        }
    }
}

TEST_F(ConsoleTest, LastCellScrollsTheScreenUp) {
    host::GoTo(1, 1);
    host::WriteText("first row");
    host::GoTo(1, 2);
    host::WriteText("second row");
    // The background changes after both texts are written, so the attributes tell the cells apart.
    // Older cells keep 0x07, while X and the row scrolled in carry 0x47: background 4 in the high
    // half, foreground 7 in the low half.
    host::SetBackground(4);
    host::GoTo(80, 25);
    host::WriteText("X");
    // Filling the last cell wraps to a row 26 that does not exist, so the contents move up by one
    // instead. Row 2's text is now on row 1, X went from row 25 to row 24, and the cursor stays on
    // row 25.
    EXPECT_EQ(Screen().Text(1, 1, 10), "second row");
    EXPECT_EQ(Screen().At(80, 24).Character, 'X');
    EXPECT_EQ(Screen().CursorColumn, 1);
    EXPECT_EQ(Screen().CursorRow, 25);
    // The new bottom row is blank in the attribute in force.
    for (int column = 1; column <= 80; ++column) {
        EXPECT_EQ(Screen().At(column, 25).Character, ' ');
        EXPECT_EQ(Screen().At(column, 25).Attribute, 0x47);
    }
    // Row 24 held what row 25 held: blank, in the old attribute but for X.
    EXPECT_EQ(Screen().At(1, 24).Attribute, 0x07);
    EXPECT_EQ(Screen().At(80, 24).Attribute, 0x47);
}

TEST_F(ConsoleTest, LineFeedOnTheLastRowScrolls) {
    host::GoTo(1, 25);
    host::WriteText("bottom");
    // The cursor goes back to column 3 so that the expectation can tell a kept column from a
    // return to column 1. The scroll moves the rows under the cursor, not the cursor sideways.
    host::GoTo(3, 25);
    host::WriteText("\n");
    EXPECT_EQ(Screen().CursorColumn, 3);
    EXPECT_EQ(Screen().CursorRow, 25);
    EXPECT_EQ(Screen().Text(24, 1, 6), "bottom");
    EXPECT_EQ(Screen().Text(25), std::string(80, ' '));
}

TEST_F(ConsoleTest, TextOfAnyLengthWrapsAndScrolls) {
    // 25 rows of 80 and ten more characters: the first row scrolls away.
    std::string text;
    // The rows are filled with 'A' to 'Y', 2000 characters in all. The last 'Y' fills the final
    // cell and causes the one scroll, which drops the row of 'A' and puts 'B' on top. The ten
    // digits then start row 25 and leave the cursor at column 11. At 2010 characters, the call
    // also shows that long formatted text is not cut.
    for (int row = 0; row < 25; ++row) text += std::string(80, static_cast<char>('A' + row));
    text += "0123456789";
    host::WriteText("%s", text.c_str());
    EXPECT_EQ(Screen().Text(1), std::string(80, 'B'));
    EXPECT_EQ(Screen().Text(24), std::string(80, 'Y'));
    EXPECT_EQ(Screen().Text(25, 1, 10), "0123456789");
    EXPECT_EQ(Screen().CursorColumn, 11);
    EXPECT_EQ(Screen().CursorRow, 25);
}

TEST_F(ConsoleTest, ColoursAndBlinkAreKeptPerCell) {
    host::SetTextColour(140);  // blinking light red
    host::WriteText("a");
    host::SetBackground(4);  // keeps foreground and blink
    host::WriteText("b");
    host::SetTextColour(10);  // keeps the background, ends the blink
    host::WriteText("c");
    host::SetBackground(1);
    host::SetTextColour(15 + 128);
    host::WriteText("d");
    // An attribute holds the blink in bit 7, the background in bits 4 to 6 and the foreground in
    // bits 0 to 3. Colour 140 is 128 + 12, which gives 0x8C. Background 4 adds 0x40 for 0xCC.
    // Colour 10 has no 128 in it, so the blink goes and 0x4A remains. Background 1 with 15 + 128
    // gives 0x9F.
    EXPECT_EQ(Screen().At(1, 1).Attribute, 0x8C);
    EXPECT_EQ(Screen().At(2, 1).Attribute, 0xCC);
    EXPECT_EQ(Screen().At(3, 1).Attribute, 0x4A);
    EXPECT_EQ(Screen().At(4, 1).Attribute, 0x9F);
}

TEST_F(ConsoleTest, ClearScreenUsesTheAttributeInForce) {
    host::WriteText("junk");
    host::GoTo(40, 20);
    host::SetTextColour(14);
    host::SetBackground(1);
    host::ClearScreen();
    EXPECT_EQ(Screen().CursorColumn, 1);
    EXPECT_EQ(Screen().CursorRow, 1);
    EXPECT_EQ(Screen().At(1, 1).Character, ' ');
    // Background 1 and foreground 14 make 0x1E. The first and last cells are both looked at, as
    // neither was written in these colours: the clear itself has to set the attribute as well as
    // the space.
    EXPECT_EQ(Screen().At(1, 1).Attribute, 0x1E);
    EXPECT_EQ(Screen().At(80, 25).Attribute, 0x1E);
}

TEST_F(ConsoleTest, GoToOffTheScreenIsIgnored) {
    host::GoTo(10, 5);
    // Each of these calls has one coordinate in range and one outside. A bad pair is dropped
    // whole, neither clamped nor half applied: taking the valid row 3 alone would show up as a
    // cursor row other than 5.
    host::GoTo(0, 3);
    host::GoTo(81, 3);
    host::GoTo(3, 26);
    EXPECT_EQ(Screen().CursorColumn, 10);
    EXPECT_EQ(Screen().CursorRow, 5);
}

TEST_F(ConsoleTest, WaitsReachTheHookAndSleepNowhereOffATerminal) {
    // The hook is told of a wait even where nothing sleeps, with the value given and in call
    // order. That lets tests check the pacing without spending the time.
    host::SetWaitHook(testsupport::RecordScreenWait);
    host::Wait(15);
    host::Wait(3000);  // counted, not slept: nothing is drawn here
    EXPECT_EQ(Waits, (std::vector<int>{15, 3000}));
}

TEST_F(ConsoleTest, ScreenWaitsSleepThroughTheirOwnEntryOnly) {
    // Two separate counters are put in place: one for sleeps of the file layer, one for those of
    // the screen. A wait that went through the wrong entry would show up in the count expected to
    // be zero.
    testsupport::CountSleeps();
    testsupport::CountScreenSleeps();
    host::Wait(1000);  // off a terminal: no sleep at all
    EXPECT_TRUE(testsupport::ScreenSleeps().empty());

    // The mode is filled in by hand because sleeping depends on it. The Wait(1000) above ran
    // before any terminal was in use and so left no entry.
    host::TerminalMode sleeping;
    sleeping.Draw = true;
    sleeping.Sleeps = true;
    host::UseTerminal(sleeping, testsupport::CaptureDrawing);
    host::Wait(1500);
    host::Wait(0);
    host::Wait(3000);
    // Wait(0) leaves no entry either: a wait of nothing makes no sleep call at all.
    EXPECT_EQ(testsupport::ScreenSleeps(), (std::vector<unsigned>{1500, 3000}));
    EXPECT_EQ(testsupport::SleepCount(), 0) << "a count of the file layer's waits holds no screen wait";
}

// --- Transcript and code page ----------------------------------------------

TEST_F(ConsoleTest, TranscriptEndsAtTheLastRowThatHoldsAnything) {
    EXPECT_EQ(host::Transcript(Screen()), "");
    host::GoTo(1, 1);
    host::WriteText("Title   ");
    host::GoTo(3, 4);
    host::WriteText("\xB0\xB2");
    // The background is set after the visible text, so row 6 differs from an untouched row by its
    // attribute alone. The transcript goes by characters, so the row is dropped. Blanks at the end
    // of a row go too ("Title   " becomes "Title"), while rows 2 and 3 stay as empty lines and the
    // two leading blanks of row 4 are kept.
    host::SetBackground(4);
    host::GoTo(1, 6);
    host::WriteText("%s", std::string(78, ' ').c_str());  // coloured blanks are still blanks
    EXPECT_EQ(host::Transcript(Screen()), "Title\n\n\n  \xE2\x96\x91\xE2\x96\x93\n");
}

TEST_F(ConsoleTest, FullRowKeepsItsLastColumn) {
    host::GoTo(1, 2);
    // Writing column 80 moves the cursor on to row 3, but a cursor position adds nothing to the
    // transcript. The leading line feed in the expected text is the blank row 1.
    host::WriteText("%s", std::string(80, '=').c_str());
    EXPECT_EQ(host::Transcript(Screen()), "\n" + std::string(80, '=') + "\n");
}

TEST_F(ConsoleTest, CodePage437ToUtf8) {
    // Bytes below 32 and byte 127 have pictures of their own in code page 437, so they are
    // expected as printable characters rather than as controls. Byte 0 has none and comes out as a
    // space.
    const std::vector<std::pair<unsigned char, std::string>> cases = {
        {'A', "A"},
        {' ', " "},
        {0, " "},
        {1, "\xE2\x98\xBA"},        // U+263A
        {27, "\xE2\x86\x90"},       // U+2190: no escape ever reaches the output
        {127, "\xE2\x8C\x82"},      // U+2302
        {128, "\xC3\x87"},          // U+00C7
        {176, "\xE2\x96\x91"},      // U+2591
        {178, "\xE2\x96\x93"},      // U+2593
        {196, "\xE2\x94\x80"},      // U+2500
        {205, "\xE2\x95\x90"},      // U+2550
        {225, "\xC3\x9F"},          // U+00DF
        {255, "\xC2\xA0"},          // U+00A0
    };
    // The byte is shown as a number on failure: streamed as a character, a control or a high byte
    // would be unreadable in the message.
    for (const auto& [byte, utf8] : cases) EXPECT_EQ(host::Cp437ToUtf8(byte), utf8) << int(byte);
}

// --- The terminal decision ---------------------------------------------------

TEST(ConsoleTerminalDecision, FromItsInputs) {
    // Draw is the gate: it needs a terminal and a TERM that is set, not empty and not "dumb", and
    // without it the other three results are false. Once drawing, colours, character set and
    // sleeping are decided independently of one another. For the wait variable "1" stops the
    // sleeping, but "0" counts as not set.
    struct Case {
        bool Tty;
        const char* Term;
        const char* NoColour;
        const char* NoWait;
        const char* Charset;
        bool Draw, Colours, Utf8Out, Sleeps;
    };
    const char* const utf8 = "UTF-8";
    const char* const ascii = "ANSI_X3.4-1968";  // the C locale's
    const std::vector<Case> cases = {
        {true, "xterm", nullptr, nullptr, utf8, true, true, true, true},
        {true, "xterm", "", nullptr, ascii, true, true, false, true},   // empty NO_COLOR counts as unset
        {true, "xterm", "1", nullptr, utf8, true, false, true, true},
        {true, "xterm", nullptr, "1", utf8, true, true, true, false},
        {true, "xterm", nullptr, "0", utf8, true, true, true, true},
        {true, "dumb", nullptr, nullptr, utf8, false, false, false, false},
        {true, nullptr, nullptr, nullptr, utf8, false, false, false, false},
        {true, "", nullptr, nullptr, utf8, false, false, false, false},
        {false, "xterm", nullptr, nullptr, utf8, false, false, false, false},  // a pipe: nothing waits
    };
    for (const Case& c : cases) {
        const host::TerminalMode mode = host::DecideTerminal(c.Tty, c.Term, c.NoColour, c.NoWait, c.Charset);
        // A std::string must not be built from a null pointer, so an unset TERM gets a label of
        // its own here.
        SCOPED_TRACE(std::string(c.Term ? c.Term : "(unset)") + " tty=" + std::to_string(c.Tty));
        EXPECT_EQ(mode.Draw, c.Draw);
        EXPECT_EQ(mode.Colours, c.Colours);
        EXPECT_EQ(mode.Utf8, c.Utf8Out);
        EXPECT_EQ(mode.Sleeps, c.Sleeps);
    }
}

TEST(ConsoleTerminalDecision, TheLocalesCharsetDecidesHowCodePage437IsShown) {
    // Shown is the character set the renderer has to convert to, and it is filled only where
    // drawing happens in something other than UTF-8. Both spellings, "UTF-8" and "utf8", have to
    // be recognised; otherwise such a locale would lose the box lines.
    const struct {
        bool Tty;
        const char* Charset;
        bool Utf8;
        const char* Shown;  // TerminalMode::Charset
    } cases[] = {
        {true, "UTF-8", true, ""},  // C.UTF-8, en_US.UTF-8
        {true, "utf8", true, ""},
        {true, "ANSI_X3.4-1968", false, "ANSI_X3.4-1968"},  // C, POSIX
        {true, "ISO-8859-1", false, "ISO-8859-1"},
        {true, nullptr, false, "ASCII"},  // unknown: only ASCII is sure
        {true, "", false, "ASCII"},
        {false, "ISO-8859-1", false, ""},  // off a terminal the transcript is UTF-8 anyway
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Charset ? c.Charset : "(null)") + " tty=" + std::to_string(c.Tty));
        const host::TerminalMode mode = host::DecideTerminal(c.Tty, "xterm", nullptr, nullptr, c.Charset);
        EXPECT_EQ(mode.Utf8, c.Utf8);
        EXPECT_EQ(mode.Charset, c.Shown);
    }
}

// --- The ANSI renderer -------------------------------------------------------

TEST_F(ConsoleTest, RendererDrawsPositionsColoursAndGlyphs) {
    UseCapturingTerminal();
    host::ClearScreen();
    // The clear sends the colours before the erase, since many terminals fill an erased screen
    // with the background in force. The cursor then goes home, matching the model's 1,1.
    EXPECT_EQ(Drawn, "\x1b[0;37;40m\x1b[2J\x1b[1;1H");
    Drawn.clear();

    host::SetTextColour(15);
    host::GoTo(1, 1);  // already there: nothing to send
    host::WriteText("Hi");
    host::SetTextColour(1);
    host::WriteText("\xB0");
    host::GoTo(10, 7);
    host::SetTextColour(140);
    host::WriteText("x");
    // Neither colour call sends anything by itself. The renderer compares the attribute of the
    // next character with the one the terminal last got, so these two changes reach it as one
    // sequence just before "y".
    host::SetBackground(4);
    host::SetTextColour(14);
    host::WriteText("y");
    host::SetTextColour(6);
    host::SetBackground(3);
    host::WriteText("z");
    // The PC numbers its colours with blue as bit 0, the ANSI codes with red there, so the numbers
    // are not simply offset: colour 1 becomes 34, 6 becomes 33, and background 3 becomes 46.
    // Foregrounds 8 to 15 use the bright range from 90, so 14 becomes 93. Colour 140 is 12 with
    // blink, hence 91 and the extra 5. Every sequence starts with 0, which also ends an earlier
    // blink.
    EXPECT_EQ(Drawn,
              "\x1b[0;97;40mHi"
              "\x1b[0;34;40m\xE2\x96\x91"
              "\x1b[7;10H"
              "\x1b[0;91;40;5mx"
              "\x1b[0;93;41my"
              "\x1b[0;33;46mz");
}

TEST_F(ConsoleTest, RendererPlacesTheCellAfterAWrapExplicitly) {
    UseCapturingTerminal();
    host::GoTo(79, 3);
    // GoTo sends its cursor move at once, whereas colours wait for a character. Clearing here
    // removes the move and leaves the colour sequence to be seen with the text.
    Drawn.clear();
    host::WriteText("abc");
    // "a" and "b" fill columns 79 and 80. Terminals differ in whether the cursor then wraps at
    // once or waits for the next character, so the move to row 4 is sent rather than assumed.
    EXPECT_EQ(Drawn, "\x1b[0;37;40mab\x1b[4;1Hc");
}

TEST_F(ConsoleTest, RendererUnderNoColourKeepsPositionsAndBlink) {
    UseCapturingTerminal(false, true);
    host::GoTo(5, 2);
    host::SetTextColour(12);
    host::WriteText("a");
    host::SetTextColour(14);
    host::WriteText("b");  // another colour, nothing to send
    host::SetTextColour(140);
    host::WriteText("c");
    // Without colours the sequence holds just the reset and, where needed, the blink. Colours 12
    // and 14 therefore look the same to the renderer and "b" follows "a" directly, while 140
    // differs by its blink and needs a new sequence.
    EXPECT_EQ(Drawn, "\x1b[2;5H\x1b[0mab\x1b[0;5mc");
}

TEST_F(ConsoleTest, RendererWithoutUtf8SendsRawBytesButNoControls) {
    UseCapturingTerminal(true, false);
    // The middle byte is an escape, and with the "[" after it a terminal would take it as the
    // start of a command. It is replaced by "?", so screen text cannot move the cursor or change
    // the colours.
    host::WriteText("\xB2\x1b[");
    EXPECT_EQ(Drawn, "\x1b[1;1H\x1b[0;37;40m\xB2?[");
}

// What each byte but NUL, LF and CR (which move the cursor) is drawn as on a
// terminal whose locale has the charset, as StartConsole would decide it.
std::vector<std::string> GlyphsDrawnIn(const char* charset) {
    // The result is indexed by byte, with entries 0, 10 and 13 left empty. Starting from a fresh
    // screen keeps the answer free of whatever the test drew before.
    host::ResetScreen();
    host::UseTerminal(host::DecideTerminal(true, "xterm", nullptr, "1", charset), testsupport::CaptureDrawing);
    host::WriteText("x");  // from here the terminal's cursor and colours are known
    std::vector<std::string> glyphs(256);
    for (int byte = 1; byte < 256; ++byte) {
        if (byte == '\n' || byte == '\r') continue;
        // The cursor goes back to the same cell for each byte. The move is sent before the clear,
        // and the colours are already known from the "x", so Drawn then holds the glyph and no
        // escape.
        host::GoTo(2, 1);
        Drawn.clear();
        host::WriteText("%c", byte);
        glyphs[byte] = Drawn;
    }
    return glyphs;
}

bool CharsetKnown(const char* charset) {
    // iconv_open takes the target first, so this asks for a conversion from UTF-8 into the set. It
    // reports failure as -1 cast to the handle type, not as null, and a handle that was opened
    // must be closed again.
    const iconv_t converter = iconv_open(charset, "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(converter);
    return true;
}

TEST_F(ConsoleTest, OutsideUtf8CodePage437IsConvertedOrShownAsCloseAscii) {
    const char* const c = "ANSI_X3.4-1968";  // the C locale
    const char* const latin1 = "ISO-8859-1";
    const char* const pc850 = "IBM850";  // has the shades and the box lines
    const char* const unknown = "NO-SUCH-CHARSET";
    const struct {
        const char* Charset;
        unsigned char Byte;
        const char* Shown;
    } cases[] = {
        {"UTF-8", 0xB0, "\xE2\x96\x91"},
        {"UTF-8", 0xE1, "\xC3\x9F"},
        {"UTF-8", 'A', "A"},
        // Shades, blocks and halves.
        {c, 0xB0, "#"}, {c, 0xB1, "#"}, {c, 0xB2, "#"}, {c, 0xDB, "#"}, {c, 0xDC, "#"}, {c, 0xDF, "#"},
        // Box lines: horizontals, verticals, corners and tees.
        {c, 0xC4, "-"}, {c, 0xCD, "="}, {c, 0xB3, "|"}, {c, 0xBA, "|"},
        {c, 0xDA, "+"}, {c, 0xBC, "+"}, {c, 0xC5, "+"}, {c, 0xB4, "+"}, {c, 0xCA, "+"},
        // Bullets, arrows, letters, nothing close.
        {c, 0xF9, ":"}, {c, 0xFA, ":"}, {c, 0xFE, ":"}, {c, 0x07, ":"},
        {c, 0x1B, "<"},  // the PC's arrow, never an escape
        {c, 0x82, "e"}, {c, 0x99, "O"}, {c, 0xE1, "?"}, {c, 0x7F, "?"}, {c, 0xFF, " "},
        {c, 'A', "A"}, {c, '~', "~"}, {c, '#', "#"},
        // Converted where ISO-8859-1 has the character, else as in C.
        {latin1, 0xE1, "\xDF"}, {latin1, 0x82, "\xE9"}, {latin1, 0x99, "\xD6"}, {latin1, 0x14, "\xB6"},
        {latin1, 0xF8, "\xB0"}, {latin1, 0xFD, "\xB2"}, {latin1, 0xFF, "\xA0"},
        {latin1, 0xB0, "#"}, {latin1, 0xDB, "#"}, {latin1, 0xC4, "-"}, {latin1, 0xCD, "="}, {latin1, 0xBA, "|"},
        {latin1, 0xC9, "+"}, {latin1, 0xF9, ":"}, {latin1, 0x1B, "<"}, {latin1, 0x9E, "P"}, {latin1, 'z', "z"},
        // A set with the shades takes them as they are.
        {pc850, 0xB0, "\xB0"}, {pc850, 0xC4, "\xC4"}, {pc850, 0xE1, "\xE1"}, {pc850, 0x9E, "P"},
        // A multibyte set's forms take two columns: the close ones instead.
        {"EUC-JP", 0xC4, "-"}, {"EUC-JP", 0xB3, "|"}, {"GB18030", 0xB0, "#"}, {"GB18030", 0x82, "e"},
        // A name iconv does not know leaves ASCII and the close forms.
        {unknown, 0xB2, "#"}, {unknown, 0x82, "e"}, {unknown, 0xE1, "?"}, {unknown, 'A', "A"},
    };
    std::string charset;
    std::vector<std::string> glyphs;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.Charset) + " byte " + std::to_string(k.Byte));
        // This compares pointers, which works because the table's rows use the variable pc850
        // itself. A row that spelled the name as its own literal might not be skipped.
        if (k.Charset == pc850 && !CharsetKnown(pc850)) continue;  // glibc without its gconv modules
        // Drawing all the bytes is repeated only when the character set changes, so rows of one
        // set are best kept together. Scattered rows would still give the right answer, just with
        // more drawing.
        if (charset != k.Charset) {
            charset = k.Charset;
            glyphs = GlyphsDrawnIn(k.Charset);
        }
        EXPECT_EQ(glyphs[k.Byte], k.Shown);
    }
}

TEST_F(ConsoleTest, OutsideUtf8EveryCellIsOneByteAndNoControl) {
    for (const char* charset :
         {"ANSI_X3.4-1968", "ISO-8859-1", "IBM850", "KOI8-R", "EUC-JP", "GB18030", "UTF-7", "NO-SUCH-CHARSET"}) {
        SCOPED_TRACE(charset);
        const std::vector<std::string> glyphs = GlyphsDrawnIn(charset);
        for (int byte = 1; byte < 256; ++byte) {
            if (byte == '\n' || byte == '\r') continue;
            SCOPED_TRACE(byte);
            // This has to stop the test, as the next line reads the first byte of the string. One
            // byte per cell keeps the terminal's columns in step with the model's.
            ASSERT_EQ(glyphs[byte].size(), 1u) << "one column per cell";
            const auto shown = static_cast<unsigned char>(glyphs[byte][0]);
            EXPECT_FALSE(shown < 32 || shown == 127);
            if (byte >= 32 && byte < 127) {
                EXPECT_EQ(shown, byte) << "ASCII as it is";
            }
        }
    }
}

TEST_F(ConsoleTest, OutsideUtf8AScreenRowIsDrawnReadably) {
    // Colours are switched off here, so the expected text has a bare reset before the characters
    // and can be read as a row.
    host::UseTerminal(host::DecideTerminal(true, "xterm", "1", "1", "ANSI_X3.4-1968"), testsupport::CaptureDrawing);
    host::WriteText("\xB2\xB2\xB0 Natalix \xC4\xCD\xBA \x82t\x82");
    EXPECT_EQ(Drawn, "\x1b[1;1H\x1b[0m### Natalix -=| ete");
    // The substitutes exist in the drawing alone. The cells keep the code page bytes, so the
    // transcript made from the same screen still has the shades, box lines and accents that the
    // terminal could not show.
    EXPECT_EQ(host::Transcript(Screen()),
              "\xE2\x96\x93\xE2\x96\x93\xE2\x96\x91 Natalix \xE2\x94\x80\xE2\x95\x90\xE2\x95\x91 \xC3\xA9t\xC3\xA9\n")
        << "the transcript stays UTF-8";
}

TEST_F(ConsoleTest, OffATerminalTheTranscriptIsUtf8WhateverTheLocale) {
    testsupport::CaptureStandardOutput();
    host::UseTerminal(host::DecideTerminal(false, "xterm", nullptr, nullptr, "ISO-8859-1"), nullptr);
    host::WriteText("\xB0 \xE1");
    // Off a terminal nothing is sent while the screen is being written. Finishing the console is
    // what turns the cells into the transcript and writes it out.
    host::FinishConsole();
    EXPECT_EQ(testsupport::StandardOutput(), "\xE2\x96\x91 \xC3\x9F\n");
}

TEST_F(ConsoleTest, RendererRedrawsAfterAScroll) {
    UseCapturingTerminal(false, true);
    host::GoTo(1, 2);
    host::WriteText("kept");
    host::GoTo(1, 25);
    Drawn.clear();
    host::WriteText("\n");
    // The whole screen is drawn again, from row 1: the old row 2 now first.
    ASSERT_EQ(Drawn.rfind("\x1b[1;1H", 0), 0u);
    // The row is sent at its full 80 columns, four letters and 76 blanks, so that whatever stood
    // there before the scroll is overwritten.
    EXPECT_NE(Drawn.find("kept" + std::string(76, ' ')), std::string::npos);
    EXPECT_NE(Drawn.find("\x1b[25;1H"), std::string::npos);
}

TEST_F(ConsoleTest, ToneRingsTheBellOnlyOnATerminal) {
    host::ToneOn(950);
    host::ToneOff();
    EXPECT_EQ(Drawn, "");
    UseCapturingTerminal();
    host::ToneOn(950);
    host::ToneOff();
    // A pair of calls gives one bell: ToneOn sends it, and ToneOff adds nothing. The pitch leaves
    // no trace in the output.
    EXPECT_EQ(Drawn, "\a");
}

namespace stderrfake {
// The text lives outside the function because the entry in the call table is a plain function,
// which can carry no state of its own. It outlasts a test, so the user clears it first.
std::string written;
ssize_t Write(int fd, const void* buffer, size_t size) {
    if (fd == 2) written.append(static_cast<const char*>(buffer), size);
    // Reporting the full size for any descriptor makes the caller believe the write was complete,
    // so it does not retry.
    return static_cast<ssize_t>(size);
}
}  // namespace stderrfake

// A run stopped at its spinner (Ctrl-C): the cursor stands on row 7, inside
// the frame. What standard error says meanwhile waits for the end of the
// screen, and then comes on a row of its own below the last row that holds
// anything, so the shell's prompt lands after it and not on the frame.
TEST_F(ConsoleTest, AStopAtTheSpinnerEndsBelowTheFrame) {
    stderrfake::written.clear();
    host::Calls().Write = stderrfake::Write;
    UseCapturingTerminal();
    host::GoTo(1, 17);
    host::WriteText("Total Birthdays");
    host::GoTo(10, 7);
    host::WriteText("|");
    host::WriteToStandardError("stopped by SIGINT after user record 12");
    EXPECT_EQ(stderrfake::written, "") << "not into the frame";
    Drawn.clear();
    host::FinishConsole();
    // The cursor stood on row 7, but the last row that holds anything is 17. The renderer goes
    // there, resets the colours and sends a carriage return and line feed to reach the free row
    // below.
    EXPECT_EQ(Drawn, "\x1b[17;1H\x1b[0m\r\n");
    EXPECT_EQ(stderrfake::written, "natalix: stopped by SIGINT after user record 12\n");
    host::WriteToStandardError("after the screen");
    EXPECT_EQ(stderrfake::written, "natalix: stopped by SIGINT after user record 12\nnatalix: after the screen\n")
        << "once the screen is finished, at once";
}

TEST_F(ConsoleTest, FinishOnATerminalLeavesTheCursorAndResetsColours) {
    UseCapturingTerminal();
    host::SetTextColour(13);
    host::GoTo(1, 23);
    // The line feed and return leave the cursor at column 1 of row 24, already below the last text
    // on row 23. Finishing therefore sends no further line break, unlike a stop in the middle of
    // the screen.
    host::WriteText("BBS\n\r");
    Drawn.clear();
    host::FinishConsole();
    EXPECT_EQ(Drawn, "\x1b[24;1H\x1b[0m");
    Drawn.clear();
    host::FinishConsole();  // once only
    EXPECT_EQ(Drawn, "");
}

// --- Standard output -----------------------------------------------------------

TEST_F(ConsoleTest, TranscriptAndMessageReachStandardOutputThroughTheSeam) {
    testsupport::CaptureStandardOutput();
    host::GoTo(3, 2);
    host::WriteText("screen \xB2");
    // The transcript is taken before the message goes out, because WriteToStandardOutput finishes
    // the console first: the screen's text must come before the message, and must not be printed
    // again by the later FinishConsole.
    const std::string transcript = host::Transcript(Screen());
    host::WriteToStandardOutput("Invalid conference number!\n");
    host::FinishConsole();  // already finished: nothing more
    EXPECT_EQ(testsupport::StandardOutput(), transcript + "Invalid conference number!\n");
    EXPECT_EQ(transcript, "\n  screen \xE2\x96\x93\n");
    EXPECT_FALSE(host::StandardOutputFailed());
}

TEST_F(ConsoleTest, DrawingOnTheProcesssTerminalGoesThroughTheSeam) {
    testsupport::CaptureStandardOutput();
    host::TerminalMode mode;
    mode.Draw = true;
    mode.Colours = true;
    host::UseTerminal(mode, nullptr);  // standard output itself
    host::GoTo(2, 3);
    host::WriteText("A");
    host::ToneOn(950);
    // The escape names the row first, while GoTo takes the column first: GoTo(2, 3) is sent as
    // 3;2. With no drawing function given, both the text and the bell go through the Write entry.
    EXPECT_EQ(testsupport::StandardOutput(), "\x1b[3;2H\x1b[0;37;40mA\a");
    EXPECT_FALSE(host::StandardOutputFailed());
}

namespace outputfake {
enum class Kind { Short, Interrupted, Fails, TakesNothing };
Kind kind;
int calls;
std::string taken;
ssize_t Write(int fd, const void* buffer, size_t size) {
    // Descriptors other than standard output go to the real call, so the test program's other
    // writes are not counted or failed.
    if (fd != STDOUT_FILENO) return ::write(fd, buffer, size);
    ++calls;
    switch (kind) {
        case Kind::Short:
            size = size < 3 ? size : 3;
            break;
        case Kind::Interrupted:
            // Odd calls are interrupted and even ones succeed, so each piece of output has to be
            // tried twice. An interruption is not a failure and must leave nothing remembered.
            if (calls % 2 == 1) {
                errno = EINTR;
                return -1;
            }
            break;
        case Kind::Fails:
            errno = calls == 1 ? ENOSPC : EPIPE;
            return -1;
        case Kind::TakesNothing:
            // A write that returns 0 makes no progress. A caller that merely kept resuming would
            // loop for ever, so this has to count as a failure.
            return 0;
    }
    // Only the bytes accepted are kept. With three at a time, the pieces join to the full text
    // only if the caller resumes exactly where the last write ended.
    taken.append(static_cast<const char*>(buffer), size);
    return static_cast<ssize_t>(size);
}
}  // namespace outputfake

TEST_F(ConsoleTest, WritesOfStandardOutputAreResumedOrTheirFailureRemembered) {
    const struct {
        const char* Name;
        outputfake::Kind Kind;
        bool Failed;
    } cases[] = {
        {"short writes", outputfake::Kind::Short, false},
        {"interrupted writes", outputfake::Kind::Interrupted, false},
        {"a full disk behind the redirection", outputfake::Kind::Fails, true},
        {"a write that takes nothing", outputfake::Kind::TakesNothing, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case needs an unfinished console with no remembered failure: the case before has
        // finished it, and the later ones fail on purpose.
        testsupport::ResetConsole();
        outputfake::kind = c.Kind;
        outputfake::calls = 0;
        outputfake::taken.clear();
        host::Calls().Write = outputfake::Write;
        host::GoTo(1, 1);
        host::WriteText("Natalix! (R)");
        host::GoTo(1, 3);
        host::WriteText("%s", std::string(80, '=').c_str());
        const std::string transcript = host::Transcript(Screen());
        EXPECT_FALSE(host::StandardOutputFailed()) << "nothing is written before the end";
        host::FinishConsole();
        host::WriteToStandardOutput("fatal\n");
        EXPECT_EQ(host::StandardOutputFailed(), c.Failed);
        if (!c.Failed) {
            EXPECT_EQ(outputfake::taken, transcript + "fatal\n");
        }
    }
    // A new screen (a test's) forgets the failure.
    testsupport::ResetConsole();
    EXPECT_FALSE(host::StandardOutputFailed());
}

TEST_F(ConsoleTest, FailedDrawingOnATerminalIsRemembered) {
    host::Calls().Write = [](int, const void*, size_t) -> ssize_t {
        errno = EIO;  // the terminal went away
        return -1;
    };
    host::TerminalMode mode;
    mode.Draw = true;
    host::UseTerminal(mode, nullptr);
    host::WriteText("x");
    // The failure is known right after the first drawn character, without waiting for the console
    // to be finished.
    EXPECT_TRUE(host::StandardOutputFailed());
    EXPECT_EQ(Screen().At(1, 1).Character, 'x') << "the screen model goes on";
}

// --- The end of the process --------------------------------------------------

TEST_F(ConsoleTest, EndProcessPrintsTheTranscriptOnceThenTheMessage) {
    const testsupport::DeathTestStyle threadsafe("threadsafe");
    // EXPECT_EXIT runs the block in a child process and matches that child's standard error, so
    // the block first sends standard output there. Three calls in it could each print the screen;
    // the exact comparison shows that it comes out once, ahead of the message.
    EXPECT_EXIT(
        {
            StandardOutputToStandardError();
            host::GoTo(3, 2);
            host::WriteText("screen \xB2");
            host::WriteToStandardOutput("Invalid conference number!\n");
            host::FinishConsole();
            host::EndProcess(1);
        },
        ::testing::ExitedWithCode(1),
        ::testing::Eq(std::string("\n  screen \xE2\x96\x93\nInvalid conference number!\n")));
}

TEST_F(ConsoleTest, EndProcessOfABlankScreenPrintsNothing) {
    const testsupport::DeathTestStyle threadsafe("threadsafe");
    // Eq compares the child's whole output, so even a stray line feed from an untouched screen
    // would fail.
    EXPECT_EXIT(
        {
            StandardOutputToStandardError();
            host::EndProcess(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Eq(std::string()));
}

}  // namespace
