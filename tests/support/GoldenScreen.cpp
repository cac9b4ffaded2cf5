/*
 * Turns a screen into a text that can be read and diffed, and compares it with a stored one.
 * GoldenText writes a header, a grid of characters and a grid of attribute letters with their
 * legend; MatchesGoldenFile compares that text byte for byte with the file, or writes the file
 * when asked to. Only when they differ does GoldenDifferences have Parse read both texts back, to
 * name the cells. GoldenText and Parse therefore have to agree on the layout: a change to one
 * needs the same change in the other.
 */
#include "support/GoldenScreen.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {
namespace {

using host::ScreenColumns;
using host::ScreenRows;

constexpr const char* CharactersLine = "characters";
constexpr const char* AttributesLine = "attributes";
// '.' is the blank screen's light grey on black, so that only what a screen
// coloured stands out; the others are handed out in order of first use.
constexpr char DefaultSymbol = '.';
constexpr std::uint8_t DefaultAttribute = 0x07;
// Each symbol is one byte, which Parse relies on when it looks a cell up in the legend. The 62 of
// them and the default symbol allow 63 different attributes on a screen.
constexpr const char* Symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int ShownDifferences = 40;

std::string Hex(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

std::string RowLabel(int row) {
    char text[3];
    std::snprintf(text, sizeof text, "%02d", row);
    return text;
}

// The column numbers every tenth column, so that a column is found by eye.
std::string Ruler() {
    // Two blanks stand where the rows have their label, so that the columns line up. Column 10
    // gets '1', column 80 '8'.
    std::string ruler = "  |";
    for (int column = 1; column <= ScreenColumns; ++column) {
        ruler += column % 10 == 0 ? static_cast<char>('0' + column / 10) : ' ';
    }
    return ruler + "|";
}

// A text read back into cells. The arrays count from 0, rows and columns from 1, hence the - 1 at
// each access. Once Error is set the cells are filled only in part and must not be compared.
struct Parsed {
    std::vector<std::string> Header;
    unsigned char Characters[ScreenRows][ScreenColumns] = {};
    std::uint8_t Attributes[ScreenRows][ScreenColumns] = {};
    std::string Error;  // empty: parsed whole
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::map<std::string, unsigned char>& FromUtf8() {
    static const std::map<std::string, unsigned char> table = [] {
        std::map<std::string, unsigned char> t;
        // Counts down so that, should several bytes be drawn as the same text, the lowest one is
        // kept. The text cannot tell such bytes apart.
        for (int byte = 255; byte >= 0; --byte) t[host::Cp437ToUtf8(static_cast<unsigned char>(byte))] =
            static_cast<unsigned char>(byte);
        return t;
    }();
    return table;
}

// The 80 cells of one row line ("07|...|"); false when it is not one.
bool CellsOf(const std::string& line, int row, std::vector<std::string>& cells) {
    const std::string label = RowLabel(row) + "|";
    if (line.compare(0, label.size(), label) != 0) return false;
    cells.clear();
    std::string::size_type at = label.size();
    // Cells are counted, not searched for by the closing bar, because a screen may itself show a
    // '|'.
    while (static_cast<int>(cells.size()) < ScreenColumns && at < line.size()) {
        const auto lead = static_cast<unsigned char>(line[at]);
        // The lead byte of a UTF-8 sequence gives its length: below 0x80 one byte, below 0xE0 two,
        // below 0xF0 three, else four. A box-drawing character starting with 0xE2 thus takes three
        // bytes but is one cell.
        const std::string::size_type size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        cells.push_back(line.substr(at, size));
        at += size;
    }
    // After the last cell just the closing bar may be left, so a row that is too long is refused
    // as well as one too short.
    return static_cast<int>(cells.size()) == ScreenColumns && line.substr(at) == "|";
}

Parsed Parse(const std::string& text) {
    Parsed parsed;
    const std::vector<std::string> lines = Lines(text);
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != CharactersLine) parsed.Header.push_back(lines[at++]);
    // The heading, the ruler, the rows; twice.
    if (lines.size() < at + 2 * (ScreenRows + 2)) {
        parsed.Error = "too few lines";
        return parsed;
    }
    // Skips the heading and the ruler. The ruler is not checked here; a difference in it is found
    // by FirstDifferentLine.
    at += 2;
    std::vector<std::string> cells;
    for (int row = 1; row <= ScreenRows; ++row, ++at) {
        if (!CellsOf(lines[at], row, cells)) {
            parsed.Error = "character row " + std::to_string(row) + " malformed";
            return parsed;
        }
        for (int column = 1; column <= ScreenColumns; ++column) {
            const auto found = FromUtf8().find(cells[static_cast<std::size_t>(column - 1)]);
            if (found == FromUtf8().end()) {
                parsed.Error = "row " + std::to_string(row) + ", column " + std::to_string(column) +
                               ": no code page 437 character";
                return parsed;
            }
            parsed.Characters[row - 1][column - 1] = found->second;
        }
    }
    // "attributes .=07 A=0F ..."
    std::map<char, std::uint8_t> legend;
    // The character rows have moved the index on to the attributes heading, which carries the
    // legend on the same line.
    std::istringstream heading(at < lines.size() ? lines[at] : std::string());
    std::string word;
    heading >> word;
    if (word != AttributesLine) {
        parsed.Error = "no attributes line";
        return parsed;
    }
    while (heading >> word) {
        // An entry is a symbol, '=' and two hex digits: "A=0F" gives the letter A the attribute
        // 0x0F.
        if (word.size() != 4 || word[1] != '=') {
            parsed.Error = "legend entry '" + word + "' malformed";
            return parsed;
        }
        legend[word[0]] = static_cast<std::uint8_t>(std::strtoul(word.substr(2).c_str(), nullptr, 16));
    }
    at += 2;
    for (int row = 1; row <= ScreenRows; ++row, ++at) {
        if (at >= lines.size() || !CellsOf(lines[at], row, cells)) {
            parsed.Error = "attribute row " + std::to_string(row) + " malformed";
            return parsed;
        }
        for (int column = 1; column <= ScreenColumns; ++column) {
            const std::string& cell = cells[static_cast<std::size_t>(column - 1)];
            // A cell of several bytes is no symbol; it is looked up as NUL, which GoldenText never
            // hands out.
            const auto found = legend.find(cell.size() == 1 ? cell[0] : '\0');
            if (found == legend.end()) {
                parsed.Error = "row " + std::to_string(row) + ", column " + std::to_string(column) +
                               ": attribute letter not in the legend";
                return parsed;
            }
            // The attribute is stored, not its letter. When a new colour near the top shifts the
            // letters of those after it, the cells that kept their colour still compare equal.
            parsed.Attributes[row - 1][column - 1] = found->second;
        }
    }
    return parsed;
}

std::string Shown(unsigned char character, std::uint8_t attribute) {
    return "'" + host::Cp437ToUtf8(character) + "' " + Hex(attribute);
}

// The first line where the two texts differ, for texts that do not parse
// or differ outside the cells.
std::string FirstDifferentLine(const std::string& expected, const std::string& actual) {
    const std::vector<std::string> e = Lines(expected);
    const std::vector<std::string> a = Lines(actual);
    for (std::size_t i = 0; i < e.size() || i < a.size(); ++i) {
        const std::string& el = i < e.size() ? e[i] : "(no line)";
        const std::string& al = i < a.size() ? a[i] : "(no line)";
        if (el != al) return "line " + std::to_string(i + 1) + ": expected \"" + el + "\", got \"" + al + "\"\n";
    }
    // Reached when the lines are equal one by one, as when just the newline at the very end is
    // missing: getline gives the same lines with and without it.
    return "the texts differ in their line ends\n";
}

}  // namespace

// The same name, screen and waits give the same bytes each time, since letters are handed out row
// by row from the left. The byte comparison with the file depends on that.
std::string GoldenText(const std::string& name, const host::ScreenModel& screen, const std::vector<int>& waits) {
    std::string text = "Golden screen: " + name + "\n";
    text += "Rewritten by NATALIX_UPDATE_GOLDEN=1 (tests/support/GoldenScreen.h)\n";
    // Packed like a cell's attribute: blink in bit 7, background from bit 4, foreground below.
    // Blinking 10 on background 4 is 0x80 | 0x40 | 0x0A, written CA.
    const unsigned inForce = (screen.Blink ? 0x80u : 0u) | static_cast<unsigned>(screen.Background) << 4 |
                             static_cast<unsigned>(screen.Foreground);
    text += "cursor " + std::to_string(screen.CursorColumn) + "," + std::to_string(screen.CursorRow) +
            "  attribute " + Hex(inForce) + "\n";
    text += "waits";
    if (waits.empty()) text += " none";
    for (const int wait : waits) text += " " + std::to_string(wait);
    text += "\n";

    text += std::string(CharactersLine) + "\n" + Ruler() + "\n";
    for (int row = 1; row <= ScreenRows; ++row) {
        text += RowLabel(row) + "|";
        for (int column = 1; column <= ScreenColumns; ++column) {
            text += host::Cp437ToUtf8(screen.At(column, row).Character);
        }
        text += "|\n";
    }

    std::map<std::uint8_t, char> symbolOf{{DefaultAttribute, DefaultSymbol}};
    std::string legend = std::string(1, DefaultSymbol) + "=" + Hex(DefaultAttribute);
    // The rows are collected apart because the legend stands above them but is complete only after
    // the last cell.
    std::string rows;
    const std::string symbols = Symbols;
    for (int row = 1; row <= ScreenRows; ++row) {
        rows += RowLabel(row) + "|";
        for (int column = 1; column <= ScreenColumns; ++column) {
            const std::uint8_t attribute = screen.At(column, row).Attribute;
            auto found = symbolOf.find(attribute);
            if (found == symbolOf.end()) {
                // The default symbol is in the map from the start, so the size less one is the
                // next free letter: 0, an 'A', for the first other attribute.
                const std::size_t next = symbolOf.size() - 1;
                if (next >= symbols.size()) {
                    // The test is failed here, and the text goes back without its attribute part.
                    ADD_FAILURE() << "more attributes on one screen than the golden has letters for";
                    return text;
                }
                found = symbolOf.emplace(attribute, symbols[next]).first;
                legend += " " + std::string(1, symbols[next]) + "=" + Hex(attribute);
            }
            rows += found->second;
        }
        rows += "|\n";
    }
    text += std::string(AttributesLine) + " " + legend + "\n" + Ruler() + "\n" + rows;
    return text;
}

std::string GoldenDifferences(const std::string& expected, const std::string& actual) {
    if (expected == actual) return "";
    const Parsed e = Parse(expected);
    const Parsed a = Parse(actual);
    if (!e.Error.empty() || !a.Error.empty()) {
        // The expected text's error is named first; "got: " marks one that lies in the actual text
        // alone.
        return "the golden does not read as a screen (" + (e.Error.empty() ? "got: " + a.Error : e.Error) + "); " +
               FirstDifferentLine(expected, actual);
    }
    std::string out;
    // The header holds the cursor, the colours in force and the waits, which have no cell; it is
    // compared line by line to the end of the longer one.
    for (std::size_t i = 0; i < e.Header.size() || i < a.Header.size(); ++i) {
        const std::string& el = i < e.Header.size() ? e.Header[i] : "(no line)";
        const std::string& al = i < a.Header.size() ? a.Header[i] : "(no line)";
        if (el != al) out += "expected \"" + el + "\", got \"" + al + "\"\n";
    }
    int differences = 0;
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int column = 1; column <= ScreenColumns; ++column) {
            const unsigned char ec = e.Characters[row - 1][column - 1];
            const unsigned char ac = a.Characters[row - 1][column - 1];
            const std::uint8_t ea = e.Attributes[row - 1][column - 1];
            const std::uint8_t aa = a.Attributes[row - 1][column - 1];
            if (ec == ac && ea == aa) continue;
            // Counting goes on past the limit so that the rest can be summed up: of 45 differences
            // 40 are listed, then "... and 5 more cells".
            if (++differences <= ShownDifferences) {
                out += "row " + std::to_string(row) + ", column " + std::to_string(column) + ": expected " +
                       Shown(ec, ea) + ", got " + Shown(ac, aa) + "\n";
            }
        }
    }
    if (differences > ShownDifferences) {
        out += "... and " + std::to_string(differences - ShownDifferences) + " more cells\n";
    }
    // The same screen written differently (a legend in another order, a
    // line end): still not byte for byte the golden.
    if (out.empty()) out = FirstDifferentLine(expected, actual);
    return out;
}

::testing::AssertionResult MatchesGoldenFile(const std::string& path, const std::string& actual) {
    const char* update = std::getenv("NATALIX_UPDATE_GOLDEN");
    // Only the exact value "1" rewrites. Nothing is compared then, so the test passes with
    // whatever the screen shows.
    if (update != nullptr && std::string(update) == "1") {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << actual;
        out.close();
        // Tested after close, which flushes: a write that fails only at that point is noticed too.
        if (!out) return ::testing::AssertionFailure() << "could not write " << path;
        return ::testing::AssertionSuccess() << "rewrote " << path;
    }
    // Binary, as in writing, so that no line end is translated before the bytes are compared.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return ::testing::AssertionFailure() << "no golden " << path
                                             << "; NATALIX_UPDATE_GOLDEN=1 writes it from this screen:\n"
                                             << actual;
    }
    std::ostringstream expected;
    expected << in.rdbuf();
    if (expected.str() == actual) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the screen differs from " << path << ":\n"
                                         << GoldenDifferences(expected.str(), actual)
                                         << "(after a deliberate change NATALIX_UPDATE_GOLDEN=1 rewrites it)";
}

}  // namespace testsupport
