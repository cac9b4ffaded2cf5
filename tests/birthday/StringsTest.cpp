/*
 * Table-driven checks of the clean-up given to a name and of the month read from a birthday
 * string. Each name row goes through three in-place steps on one string, compared after each, and
 * the raw input then goes through the single combined call, which must end at the same text.
 */
#include <string>

#include <gtest/gtest.h>

#include "birthday/Strings.h"

namespace {

struct NormaliseCase {
    const char* Input;
    const char* Stripped;     // after StripNewline
    const char* Trimmed;      // then TrimSpaces
    const char* Capitalised;  // then CapitaliseWords: NormaliseName's result
};

// Bytes above 0x7F stay unchanged yet still take a word's first place, so \x84RIK becomes \x84rik
// with a small r.
TEST(Strings, NormalisesTheSysopsName) {
    const NormaliseCase cases[] = {
        {"  jOHN   smith\n", "  jOHN   smith", "jOHN   smith", "John   Smith"},
        {"Sysop\n\n", "Sysop\n", "Sysop\n", "Sysop\n"},  // one line feed only
        {"", "", "", ""},
        {"\n", "", "", ""},
        {"    ", "    ", "", ""},
        {"\tmary o'BRIEN-SMITH 3rd ", "\tmary o'BRIEN-SMITH 3rd ", "\tmary o'BRIEN-SMITH 3rd",
         "\tmary O'brien-smith 3rd"},  // a tab is part of the word, not a blank
        {"\x84RIK \xC9LAN", "\x84RIK \xC9LAN", "\x84RIK \xC9LAN", "\x84rik \xC9lan"},
        // The line feed goes before the trim: the blanks it hid go too.
        {"  ann  \n", "  ann  ", "ann", "Ann"},
        {" \n", " ", "", ""},
        {"McDONALD mACk", "McDONALD mACk", "McDONALD mACk", "Mcdonald Mack"},
        {"a b  c", "a b  c", "a b  c", "A B  C"},
    };
    for (const NormaliseCase& c : cases) {
        std::string text = c.Input;
        birthday::StripNewline(text);
        EXPECT_EQ(text, c.Stripped) << c.Input;
        birthday::TrimSpaces(text);
        EXPECT_EQ(text, c.Trimmed) << c.Input;
        birthday::CapitaliseWords(text);
        EXPECT_EQ(text, c.Capitalised) << c.Input;
        EXPECT_EQ(birthday::NormaliseName(c.Input), c.Capitalised) << c.Input;
        // A second pass changes nothing.
        std::string again = text;
        birthday::StripNewline(again);
        birthday::TrimSpaces(again);
        birthday::CapitaliseWords(again);
        // A row that still ends in a line feed is exempt: "Sysop\n\n" loses one feed per pass, so
        // its second pass gives "Sysop".
        if (text.empty() || text.back() != '\n') {
            EXPECT_EQ(again, text) << c.Input;
        }
    }
}

TEST(Strings, BirthdayMonthReadsTheFirstTwoCharacters) {
    const struct {
        const char* Text;
        // The expected value is signed and not limited to 1 to 12: "-3/01/80" gives -3, and text
        // with no leading number gives 0.
        int Month;
    } cases[] = {
        {"05/17/61", 5}, {"5/17/61", 5}, {"12/01/70", 12}, {"", 0},     {"May 17", 0},
        {"1", 1},        {" 7/01/80", 7}, {"-3/01/80", -3}, {"123", 12}, {"+", 0},
        {"/5/61", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(birthday::BirthdayMonth(c.Text), c.Month) << c.Text;
}

}  // namespace
