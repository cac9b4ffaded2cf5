// The pure parts of --check: where the run's reading of NATLIX.CFG takes
// each setting from, the sentence on the first setting that moved, and the
// bulletin's colour codes.
#include "run/Check.h"

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "host/DosText.h"
#include "run/Configuration.h"
#include "run/RunState.h"

namespace {

using run::SettingCount;
using Sources = std::array<run::SettingSource, SettingCount>;

// One setting to a line, in the order the run reads them: main directory, header flag, conference,
// upgrade level, bulletin name, move flag, and the colours of odd and even rows. Other tests
// append to this text, so they rely on its final line end.
const std::string Good = "C:\\TRIBBS\r\nY\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n";

// The text DOS text mode hands over for the file's bytes.
Sources Locate(const std::string& bytes) { return run::LocateSettings(host::DosTextFromBytes(bytes)); }

struct ShiftCase {
    const char* Name;
    std::string Bytes;
    std::array<int, SettingCount> Lines;  // where each setting is read from; 0: not read
    std::string Shift;                    // a part of SettingShift's sentence; empty: none at all
    // A part of ShiftingNumber's sentence, the error that stops the run;
    // empty: the run reads the file and goes on.
    std::string Stop = std::string();
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the object.
void PrintTo(const ShiftCase& c, std::ostream* out) { *out << c.Name; }

class SettingLines : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(SettingLines, AreFoundAndTheFirstShiftIsNamed) {
    const ShiftCase& c = GetParam();
    const Sources sources = Locate(c.Bytes);
    for (int k = 1; k <= SettingCount; ++k) EXPECT_EQ(sources[k - 1].Line, c.Lines[k - 1]) << "setting " << k;
    const std::optional<std::string> shift = run::SettingShift(sources);
    if (c.Shift.empty()) {
        EXPECT_EQ(shift, std::nullopt) << shift.value_or("");
    } else {
        ASSERT_TRUE(shift.has_value());
        EXPECT_NE(shift->find(c.Shift), std::string::npos) << *shift;
    }
    const std::optional<std::string> stop = run::ShiftingNumber(sources);
    if (c.Stop.empty()) {
        EXPECT_EQ(stop, std::nullopt) << stop.value_or("");
    } else {
        ASSERT_TRUE(stop.has_value());
        EXPECT_NE(stop->find(c.Stop), std::string::npos) << *stop;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Check, SettingLines,
    ::testing::Values(
        ShiftCase{"EveryLineItsOwn", Good, {1, 2, 3, 4, 5, 6, 7, 8}, ""},
        ShiftCase{"LoneLineFeedsAndBlanksAroundValues",
                  "  C:\\TRIBBS \n Y\n 1 \n\t50\nBIRTHDAY.BBS\nN\n@X0B\n@X0E",
                  {1, 2, 3, 4, 5, 6, 7, 8},
                  ""},
        ShiftCase{"ConferenceNotANumber",
                  "C:\\TRIBBS\r\nY\r\nabc\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n",
                  {1, 2, 0, 0, 3, 4, 4, 5},
                  "line 3 (the conference), \"abc\", is not a number",
                  "line 3 of NATLIX.CFG (the conference) holds \"abc\" where a number is expected, so the settings "
                  "after it would be read from the wrong lines"},
        ShiftCase{"LevelNotANumber",
                  "C:\\TRIBBS\r\nY\r\n1\r\nhigh\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n",
                  {1, 2, 3, 0, 4, 5, 5, 6},
                  "line 4 (the upgrade level), \"high\", is not a number",
                  "line 4 of NATLIX.CFG (the upgrade level) holds \"high\" where a number is expected"},
        ShiftCase{"NumberWithATail",
                  "C:\\TRIBBS\r\nY\r\n1st\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n",
                  {1, 2, 3, 0, 3, 4, 4, 5},
                  "line 3 holds more than the conference (\"st\"), so the settings after it",
                  "; the upgrade level (line 4) would be read from \"st\" on line 3, where a number is expected"},
        // A number with a tail on its own line: the number is read, the next
        // setting takes the tail, so the run stops as for a word.
        ShiftCase{"LevelWithATail",
                  "C:\\TRIBBS\r\nY\r\n1\r\n5O\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n",
                  {1, 2, 3, 4, 4, 5, 5, 6},
                  "line 4 holds more than the upgrade level (\"O\")",
                  "line 4 of NATLIX.CFG (the upgrade level) holds \"5\" and then \"O\" where only a number is "
                  "expected"},
        ShiftCase{"ConferenceAndAnotherNumber",
                  "C:\\TRIBBS\r\nY\r\n1 2\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n",
                  {1, 2, 3, 3, 4, 5, 5, 6},
                  "line 3 holds more than the conference (\"2\")",
                  "line 3 of NATLIX.CFG (the conference) holds \"1\" and then \"2\""},
        ShiftCase{"FlagAsAWord",
                  "C:\\TRIBBS\r\nYes\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n",
                  {1, 2, 0, 0, 2, 3, 4, 5},
                  "line 2 holds more than the header flag (\"es\")",
                  "the conference (line 3) would be read from \"es\" on line 2, where a number is expected"},
        ShiftCase{"BlankInAPath",
                  "C:\\MY BBS\r\nY\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n",
                  {1, 1, 0, 0, 1, 2, 3, 4},
                  "line 1 holds more than the main directory (\"BBS\")",
                  "the conference (line 3) would be read from \"BS\" on line 1"},
        ShiftCase{"EmptyLine",
                  "C:\\TRIBBS\r\n\r\nY\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n",
                  {1, 3, 4, 5, 6, 7, 8, 9},
                  "line 2 (the header flag) is empty"},
        // An empty line 3: the conference comes from line 4, the level finds
        // the bulletin's name.
        ShiftCase{"EmptyConferenceLine",
                  "C:\\TRIBBS\r\nY\r\n\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n",
                  {1, 2, 4, 0, 5, 6, 7, 8},
                  "line 3 (the conference) is empty",
                  "NATLIX.CFG: line 3 (the conference) is empty, so the settings after it are not read from their "
                  "own lines; the upgrade level (line 4) would be read from \"BIRTHDAY.BBS\" on line 5"},
        // The DOS reading's own example: an empty line 2 takes the 1 of 12,
        // the conference is 2, and from line 4 on every setting is its own.
        ShiftCase{"EmptyFlagLineBeforeTwelve",
                  "C:\\TRIBBS\r\n\r\n12\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n",
                  {1, 3, 3, 4, 5, 6, 7, 8},
                  "line 2 (the header flag) is empty"},
        ShiftCase{"EndsEarly", "C:\\TRIBBS\r\nY\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n",
                  {1, 2, 3, 4, 5, 6, 0, 0}, "NATLIX.CFG ends before line 7"},
        ShiftCase{"Empty", "", {0, 0, 0, 0, 0, 0, 0, 0}, "NATLIX.CFG ends before line 1"},
        // A lone carriage return is white space, not a line end: all of it
        // is line 1.
        ShiftCase{"OldMacLineEnds", "C:\\TRIBBS\rY\r1\r50\rB.BBS\rY\r@X0B\r@X0E\r",
                  {1, 1, 1, 1, 1, 1, 1, 1}, "line 1 holds more than the main directory"},
        // A Ctrl-Z ends the text, as DOS text mode does.
        ShiftCase{"CtrlZEndsIt", "C:\\TRIBBS\r\nY\r\n1\r\n\x1A" "50\r\nBIRTHDAY.BBS\r\n",
                  {1, 2, 3, 0, 0, 0, 0, 0}, "NATLIX.CFG ends before line 4"}),
    [](const ::testing::TestParamInfo<ShiftCase>& info) { return std::string(info.param.Name); });

// A path with a NUL byte, which ends the run's value of it.
const char WithNulBytes[] = "A\0B\r\nY\r\n1\r\n50\r\nB.BBS\r\nY\r\n@X0B\r\n@X0E\r\n";
// The length is given because construction from a bare pointer would stop at the first NUL. One is
// subtracted for the terminator that sizeof counts.
const std::string WithNul(WithNulBytes, sizeof WithNulBytes - 1);

// What the check says is read from each line is what the run itself reads:
// the located text gives ParseConfiguration's values.
TEST(Check, LocatedTextIsWhatTheRunReads) {
    // The middle two texts are misaligned on purpose. In the second, the header flag takes the "Y"
    // of "Yes" and leaves "es" where a number is due. In the third, the blank in the path gives
    // the flag "d" and leaves "ir".
    for (const std::string& bytes :
         {Good, std::string("C:\\TRIBBS\r\nYes\r\n7 9\r\n+12x\r\nNAME\r\ny\r\n@X1F extra\r\n@X0E\r\nmore\r\n"),
          std::string("/srv/bbs dir\r\n-\r\n-3\r\n\r\n40000\r\nB\r\nn\r\n@X0A\r\n"),
          WithNul}) {
        const std::string text = host::DosTextFromBytes(bytes);
        run::RunState state;
        run::ParseConfiguration(text, state);
        const Sources s = run::LocateSettings(text);
        SCOPED_TRACE(text);
        // Taken keeps the whole word, NUL included, while the run's value ends before it: "A",
        // NUL, "B" becomes "A". Without a NUL, find returns npos and substr keeps everything.
        EXPECT_EQ(s[0].Taken.substr(0, s[0].Taken.find('\0')), state.MainDirectory);
        // An ASSERT, because the next line indexes the first character.
        ASSERT_EQ(s[1].Taken.size(), 1u);
        EXPECT_EQ(s[1].Taken[0], state.HeaderFlagChar);
        // The run clamps numbers to 16 bits.
        if (s[2].Line != 0) {
            EXPECT_EQ(std::clamp(std::stol(s[2].Taken), -32768L, 32767L), state.ConferenceNumber);
        }
        if (s[3].Line != 0) {
            EXPECT_EQ(std::clamp(std::stol(s[3].Taken), -32768L, 32767L), state.UpgradeLevel);
        }
        EXPECT_EQ(s[4].Taken, state.BulletinName);
        ASSERT_EQ(s[5].Taken.size(), 1u);
        // Unlike the header flag, which is kept as its character, the move flag becomes a boolean:
        // Y in either case is true, anything else false.
        EXPECT_EQ(s[5].Taken[0] == 'Y' || s[5].Taken[0] == 'y', state.MoveFlag);
        EXPECT_EQ(s[6].Taken, state.RowColourA);
        EXPECT_EQ(s[7].Taken, state.RowColourB);
    }
}

TEST(Check, TextAfterTheLastSettingIsNamed) {
    EXPECT_EQ(run::UnreadText(host::DosTextFromBytes(Good), Locate(Good)), std::nullopt);
    EXPECT_EQ(run::UnreadText(host::DosTextFromBytes(Good + "\r\n  \r\n"), Locate(Good + "\r\n  \r\n")),
              std::nullopt)
        << "blank lines after the last setting are nothing";
    const std::string more = Good + "\r\nEXTRA\r\n";
    EXPECT_EQ(run::UnreadText(host::DosTextFromBytes(more), Locate(more)),
              "the run reads nothing from line 10 on (\"EXTRA\")");
    const std::string tail = "C:\\TRIBBS\r\nY\r\n1\r\n50\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E blink\r\n";
    // Text left on the last setting's own line gets a different sentence, which names the setting
    // and the unread word.
    EXPECT_EQ(run::UnreadText(host::DosTextFromBytes(tail), Locate(tail)),
              "line 8 holds more than the colour of even rows: \"blink\" is not read");
    // Leftover text counts as a shift when a later setting would take it. After the eighth setting
    // there is none, so this is UnreadText's to report and SettingShift stays silent.
    EXPECT_EQ(run::SettingShift(Locate(tail)), std::nullopt) << "nothing after line 8 moves";
}

TEST(Check, ColourCodes) {
    struct Colour {
        const char* Text;
        bool Code;
    };
    // A code is exactly "@X" with a capital X and two hexadecimal digits in either case. The whole
    // text must match, so one digit too few or too many is refused.
    for (const Colour& c : {Colour{"@X0B", true}, Colour{"@X1f", true}, Colour{"@XFF", true},
                            Colour{"@x0B", false}, Colour{"@X0", false}, Colour{"@X0BB", false},
                            Colour{"@X0G", false}, Colour{"X0B", false}, Colour{"", false},
                            Colour{"0B", false}}) {
        EXPECT_EQ(run::IsColourCode(c.Text), c.Code) << c.Text;
    }
}

}  // namespace
