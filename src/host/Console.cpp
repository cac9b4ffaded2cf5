// The console on POSIX: the 80 x 25 model, the ANSI renderer that mirrors it
// on a terminal, and the transcript printed everywhere else.
#include "host/Console.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "host/ConsoleTerminal.h"
#include "host/Process.h"
#include "host/Seam.h"
#include "host/Text.h"

namespace host {

namespace {

// Code page 437 as Unicode. The control range shows as the PC's glyphs, so
// that no byte of a name can reach a terminal as a control character; NUL
// shows as a blank, as on the PC screen.
const char32_t Cp437Table[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Code page 437 as close ASCII, one character each (a cell is one column),
// for a terminal whose character set lacks the real one. As in Cp437Table the
// control range stands for the PC's glyphs.
constexpr std::array<char, 256> MakeCloseAscii() {
    std::array<char, 256> ascii{};
    for (int byte = 0; byte < 256; ++byte) ascii[byte] = byte >= 32 && byte < 127 ? static_cast<char>(byte) : '?';
    ascii[0] = ascii[255] = ' ';                                  // NUL, the no-break space
    for (int byte = 179; byte <= 218; ++byte) ascii[byte] = '+';  // box lines' corners and tees
    ascii[179] = ascii[186] = '|';                                // verticals, single and double
    ascii[196] = '-';                                             // horizontals
    ascii[205] = '=';
    for (int byte : {176, 177, 178, 219, 220, 221, 222, 223}) ascii[byte] = '#';  // shades, blocks, halves
    for (int byte : {7, 8, 9, 10, 249, 250, 254}) ascii[byte] = ':';              // bullets
    for (int byte : {16, 26, 175, 242}) ascii[byte] = '>';  // arrows, guillemets, comparisons
    for (int byte : {17, 27, 174, 243}) ascii[byte] = '<';
    ascii[24] = ascii[30] = '^';
    ascii[25] = ascii[31] = 'v';
    // The letters without their accents, and the signs nearest in shape.
    const char* const from128 = "CueaaaaceeeiiiAAE__ooouuyOUcLYPfaiounNao_--__!";
    for (int i = 0; from128[i] != '\0'; ++i) {
        if (from128[i] != '_') ascii[128 + i] = from128[i];
    }
    ascii[224] = 'a';  // alpha
    ascii[230] = 'u';  // micro
    ascii[238] = 'e';  // epsilon
    ascii[240] = '=';  // identical to
    ascii[241] = '+';  // plus-minus
    ascii[246] = '/';  // division
    ascii[247] = '~';  // almost equal
    ascii[248] = 'o';  // degree
    ascii[252] = 'n';  // superscript n
    ascii[253] = '2';  // superscript 2
    return ascii;
}
constexpr std::array<char, 256> CloseAscii = MakeCloseAscii();

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to
// ANSI's (black, red, green, yellow, blue, magenta, cyan, white).
const int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

ScreenModel TheScreen;
WaitHook TheWaitHook = nullptr;
bool Started = false;
bool Finished = false;
// What standard error was given while the screen was drawn on a terminal:
// written below the screen once it is finished.
std::string HeldForStandardError;
// A write of standard output failed (a full disk behind a redirection, a
// terminal gone): the run can then end with a code that tells cron.
bool OutputFailed = false;

// What the terminal shows, as far as the renderer knows: row 0 is an
// unknown cursor, attribute -1 unknown colours.
struct Renderer {
    TerminalMode Mode;
    TerminalSink Sink = nullptr;
    // Outside UTF-8: what each code page 437 byte is sent as.
    std::string Glyphs[256];
    std::string Pending;
    int Column = 0;
    int Row = 0;
    int Attribute = -1;
};
Renderer TheRenderer;

std::uint8_t AttributeInForce() {
    const ScreenModel& s = TheScreen;
    return static_cast<std::uint8_t>((s.Blink ? 0x80 : 0) | (s.Background & 7) << 4 | (s.Foreground & 15));
}

void Flush() {
    Renderer& r = TheRenderer;
    if (r.Pending.empty()) return;
    if (r.Sink != nullptr) {
        r.Sink(r.Pending.data(), r.Pending.size());
    } else {
        detail::WriteStandardOutputBytes(r.Pending.data(), r.Pending.size());
    }
    r.Pending.clear();
}

void MoveTerminalCursor(int column, int row) {
    Renderer& r = TheRenderer;
    if (r.Row == row && r.Column == column) return;
    r.Pending += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
    r.Column = column;
    r.Row = row;
}

void SetTerminalAttribute(std::uint8_t attribute) {
    Renderer& r = TheRenderer;
    // Under NO_COLOR only the blink bit reaches the terminal.
    const int shown = r.Mode.Colours ? attribute : (attribute & 0x80);
    if (r.Attribute == shown) return;
    r.Attribute = shown;
    r.Pending += "\x1b[0";
    if (r.Mode.Colours) {
        const int foreground = attribute & 15;
        const int ansi = AnsiColour[foreground & 7];
        r.Pending += ';' + std::to_string((foreground >= 8 ? 90 : 30) + ansi);
        r.Pending += ';' + std::to_string(40 + AnsiColour[(attribute >> 4) & 7]);
    }
    if (attribute & 0x80) r.Pending += ";5";
    r.Pending += 'm';
}

void AppendGlyph(unsigned char character) {
    Renderer& r = TheRenderer;
    if (r.Mode.Utf8) {
        r.Pending += Cp437ToUtf8(character);
    } else {
        r.Pending += r.Glyphs[character];
    }
}

bool IsControlByte(unsigned char byte) { return byte < 32 || byte == 127; }

// The code page 437 character as charset's one byte, through iconv from its
// Unicode form (so that the control range converts as the PC's glyphs, not as
// controls); "" where the set lacks it. A result of more than one byte is
// refused too: in the multibyte sets outside UTF-8 such characters take two
// columns and would shift the rest of the row.
std::string ConvertGlyph(iconv_t converter, unsigned char character) {
    std::string in = Cp437ToUtf8(character);
    char out[16];
    char* inPointer = in.data();
    std::size_t inLeft = in.size();
    char* outPointer = out;
    std::size_t outLeft = sizeof out;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);  // a shift state of the last one goes
    if (iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) == static_cast<std::size_t>(-1) ||
        iconv(converter, nullptr, nullptr, &outPointer, &outLeft) == static_cast<std::size_t>(-1)) {
        return "";
    }
    const std::size_t size = sizeof out - outLeft;
    if (size != 1 || IsControlByte(static_cast<unsigned char>(out[0]))) return "";
    return std::string(1, out[0]);
}

// What each byte is sent as outside UTF-8. No byte of a name may reach the
// terminal as a control character, whatever the character set.
void BuildGlyphs(Renderer& r) {
    const std::string& charset = r.Mode.Charset;
    if (charset.empty()) {
        for (int byte = 0; byte < 256; ++byte) {
            const auto character = static_cast<unsigned char>(byte);
            r.Glyphs[byte] = byte == 0 ? " " : IsControlByte(character) ? "?" : std::string(1, static_cast<char>(byte));
        }
        return;
    }
    const std::array<std::string, 256> glyphs = detail::Cp437Glyphs(charset);
    // An unknown set name leaves only ASCII.
    for (int byte = 0; byte < 256; ++byte)
        r.Glyphs[byte] = glyphs[byte].empty() ? std::string(1, CloseAscii[byte]) : glyphs[byte];
}

void DrawCell(int column, int row) {
    Renderer& r = TheRenderer;
    const Cell& cell = TheScreen.At(column, row);
    MoveTerminalCursor(column, row);
    SetTerminalAttribute(cell.Attribute);
    AppendGlyph(cell.Character);
    // After column 80 terminals differ (a pending wrap or none): the next
    // cell is placed explicitly.
    if (++r.Column > ScreenColumns) r.Row = 0;
}

void DrawWholeScreen() {
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int column = 1; column <= ScreenColumns; ++column) DrawCell(column, row);
    }
}

// One row up: the top row is lost, the new bottom row is blank in the
// attribute in force.
void ScrollUp() {
    ScreenModel& s = TheScreen;
    std::memmove(&s.Cells[0], &s.Cells[1], sizeof(s.Cells[0]) * (ScreenRows - 1));
    const Cell blank{' ', AttributeInForce()};
    for (Cell& cell : s.Cells[ScreenRows - 1]) cell = blank;
    // A terminal taller than 25 rows would not scroll at row 25; redrawing is
    // right on any size and scrolling is rare.
    if (TheRenderer.Mode.Draw) DrawWholeScreen();
}

void NextRow() {
    ScreenModel& s = TheScreen;
    if (s.CursorRow == ScreenRows) {
        ScrollUp();
    } else {
        ++s.CursorRow;
    }
}

void PutCharacter(unsigned char character) {
    ScreenModel& s = TheScreen;
    if (character == '\n') {
        NextRow();
        return;
    }
    if (character == '\r') {
        s.CursorColumn = 1;
        return;
    }
    s.Cells[s.CursorRow - 1][s.CursorColumn - 1] = Cell{character, AttributeInForce()};
    if (TheRenderer.Mode.Draw) DrawCell(s.CursorColumn, s.CursorRow);
    if (++s.CursorColumn > ScreenColumns) {
        s.CursorColumn = 1;
        NextRow();
    }
}

// Leaves the terminal's cursor where the model has it, so that the sysop sees
// it where DOS would show it.
void ShowCursor() {
    if (!TheRenderer.Mode.Draw) return;
    MoveTerminalCursor(TheScreen.CursorColumn, TheScreen.CursorRow);
    Flush();
}

bool IsBlank(unsigned char character) { return character == ' ' || character == 0; }

}  // namespace

namespace detail {

// The character set of the environment's locale ("" when it cannot be set).
std::string LocaleCharset() {
    // The locale is read and put back: the rest of the program works on DOS
    // bytes and relies on the C locale's byte classes.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = current != nullptr ? current : "C";
    std::string charset;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        // Copied before the locale goes back: the text belongs to the locale.
        const char* codeset = nl_langinfo(CODESET);
        if (codeset != nullptr) charset = codeset;
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return charset;
}

std::array<std::string, 256> Cp437Glyphs(const std::string& charset) {
    std::array<std::string, 256> glyphs;
    const iconv_t converter = iconv_open(charset.c_str(), "UTF-8");
    for (int byte = 0; byte < 256; ++byte) {
        const auto character = static_cast<unsigned char>(byte);
        if (byte >= 32 && byte < 127) {
            glyphs[byte] = std::string(1, static_cast<char>(byte));  // ASCII as it is, in every set
        } else if (byte != 0 && converter != reinterpret_cast<iconv_t>(-1)) {
            glyphs[byte] = ConvertGlyph(converter, character);
        }
    }
    if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
    return glyphs;
}

// Unbuffered, so that the screen and a fatal message after it leave in the
// order they were written, whatever ends the process.
void WriteStandardOutputBytes(const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = Calls().Write(STDOUT_FILENO, bytes + done, size - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            OutputFailed = true;
            return;
        }
    }
}

}  // namespace detail

std::string ScreenModel::Text(int row, int from, int count) const {
    std::string text;
    if (row < 1 || row > ScreenRows || from < 1) return text;
    for (int column = from; column < from + count && column <= ScreenColumns; ++column) {
        text += static_cast<char>(Cells[row - 1][column - 1].Character);
    }
    return text;
}

ScreenModel& Screen() { return TheScreen; }

void ResetScreen() {
    TheScreen = ScreenModel{};
    Finished = false;
    HeldForStandardError.clear();
    OutputFailed = false;
    TheRenderer.Column = 0;
    TheRenderer.Row = 0;
    TheRenderer.Attribute = -1;
    TheRenderer.Pending.clear();
}

void ClearScreen() {
    ScreenModel& s = TheScreen;
    const Cell blank{' ', AttributeInForce()};
    for (auto& row : s.Cells) {
        for (Cell& cell : row) cell = blank;
    }
    s.CursorColumn = 1;
    s.CursorRow = 1;
    if (TheRenderer.Mode.Draw) {
        // The terminal clears in the colours in force, as the PC screen did.
        SetTerminalAttribute(blank.Attribute);
        TheRenderer.Pending += "\x1b[2J";
        TheRenderer.Row = 0;
        ShowCursor();
    }
}

void GoTo(int column, int row) {
    // A position off the screen is ignored, as the PC's gotoxy ignored it.
    if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return;
    TheScreen.CursorColumn = column;
    TheScreen.CursorRow = row;
    ShowCursor();
}

void SetTextColour(int colour) {
    TheScreen.Foreground = colour & 15;
    TheScreen.Blink = (colour & 128) != 0;
}

void SetBackground(int colour) { TheScreen.Background = colour & 7; }

void WriteText(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    VWriteText(format, arguments);
    va_end(arguments);
}

void VWriteText(const char* format, std::va_list arguments) {
    // A plain text or a lone "%s" needs no formatting: the spinner writes
    // four a user scanned.
    const char* plain = nullptr;
    if (std::strcmp(format, "%s") == 0) {
        std::va_list copy;
        va_copy(copy, arguments);
        plain = va_arg(copy, const char*);
        va_end(copy);
    } else if (std::strchr(format, '%') == nullptr) {
        plain = format;
    }
    if (plain != nullptr) {
        if (*plain == '\0') return;
        for (const char* c = plain; *c != '\0'; ++c) PutCharacter(static_cast<unsigned char>(*c));
        ShowCursor();
        return;
    }
    std::string text;
    if (FormatArguments(&text, format, arguments).IsFailed() || text.empty()) return;
    for (const char character : text) PutCharacter(static_cast<unsigned char>(character));
    ShowCursor();
}

void ToneOn(int /*hertz*/) {
    if (!TheRenderer.Mode.Draw) return;
    TheRenderer.Pending += '\a';
    Flush();
}

void ToneOff() {}

void Wait(int milliseconds) {
    if (TheWaitHook != nullptr) TheWaitHook(milliseconds);
    if (TheRenderer.Mode.Sleeps && milliseconds > 0) {
        Flush();
        Calls().ScreenSleepMs(static_cast<unsigned>(milliseconds));
    }
}

void SetWaitHook(WaitHook hook) { TheWaitHook = hook; }

bool IsUtf8Charset(const char* charset) {
    return charset != nullptr && (strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "utf8") == 0);
}

TerminalMode DecideTerminal(bool outputIsTerminal, const char* term, const char* noColour, const char* noWait,
                            const char* charset) {
    TerminalMode mode;
    mode.Draw = outputIsTerminal && term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
    if (!mode.Draw) return mode;
    mode.Colours = noColour == nullptr || noColour[0] == '\0';
    mode.Utf8 = IsUtf8Charset(charset);
    // Unknown is ASCII: never the raw bytes, which a terminal of another set
    // shows as blanks or as wrong letters.
    if (!mode.Utf8) mode.Charset = charset != nullptr && charset[0] != '\0' ? charset : "ASCII";
    mode.Sleeps = noWait == nullptr || std::strcmp(noWait, "1") != 0;
    return mode;
}

void UseTerminal(const TerminalMode& mode, TerminalSink sink) {
    Flush();
    TheRenderer.Mode = mode;
    TheRenderer.Sink = sink;
    if (mode.Draw && !mode.Utf8) BuildGlyphs(TheRenderer);
    TheRenderer.Column = 0;
    TheRenderer.Row = 0;
    TheRenderer.Attribute = -1;
}

void StartConsole(bool noWait) {
    if (Started) return;
    Started = true;
    const bool tty = isatty(STDOUT_FILENO) == 1;
    // Off a terminal the locale is not even looked at: the transcript is UTF-8.
    const std::string charset = tty ? detail::LocaleCharset() : std::string();
    UseTerminal(DecideTerminal(tty, Calls().GetEnv("TERM"), Calls().GetEnv("NO_COLOR"),
                               noWait ? "1" : Calls().GetEnv("NATALIX_NO_WAIT"), charset.c_str()),
                nullptr);
}

void DiscardScreen() {
    TheRenderer.Mode = TerminalMode{};
    Finished = true;
}

bool DrawingOnTerminal() { return TheRenderer.Mode.Draw && !Finished; }

bool WaitsSleep() { return DrawingOnTerminal() && TheRenderer.Mode.Sleeps; }

bool HoldWhileDrawing(const std::string& text) {
    if (!DrawingOnTerminal()) return false;
    HeldForStandardError += text;
    return true;
}

void FinishConsole() {
    if (Finished) return;
    Finished = true;
    if (TheRenderer.Mode.Draw) {
        // The last row that holds anything: a cursor above it (a run stopped
        // at its spinner) would put what follows into the frame.
        int lastRow = 0;
        for (int row = ScreenRows; row >= 1 && lastRow == 0; --row) {
            for (int column = 1; column <= ScreenColumns; ++column) {
                if (!IsBlank(TheScreen.At(column, row).Character)) {
                    lastRow = row;
                    break;
                }
            }
        }
        TheRenderer.Row = 0;  // sent even when known: the shell's prompt starts here
        const bool below = TheScreen.CursorRow < lastRow || !HeldForStandardError.empty();
        if (below) {
            MoveTerminalCursor(1, std::max(lastRow, TheScreen.CursorRow));
        } else {
            MoveTerminalCursor(TheScreen.CursorColumn, TheScreen.CursorRow);
        }
        TheRenderer.Pending += "\x1b[0m";
        // A row of its own below the frame for what standard error says.
        if (below) TheRenderer.Pending += "\r\n";
        TheRenderer.Attribute = -1;
        Flush();
        const std::string held = std::move(HeldForStandardError);
        HeldForStandardError.clear();
        if (!held.empty()) WriteToStandardErrorRaw(held);
        return;
    }
    const std::string text = Transcript(TheScreen);
    detail::WriteStandardOutputBytes(text.data(), text.size());
}

bool StandardOutputFailed() { return OutputFailed; }

std::string Transcript(const ScreenModel& model) {
    int lastRow = 0;
    for (int row = ScreenRows; row >= 1 && lastRow == 0; --row) {
        for (int column = 1; column <= ScreenColumns; ++column) {
            if (!IsBlank(model.At(column, row).Character)) {
                lastRow = row;
                break;
            }
        }
    }
    std::string text;
    for (int row = 1; row <= lastRow; ++row) {
        int end = ScreenColumns;
        while (end >= 1 && IsBlank(model.At(end, row).Character)) --end;
        for (int column = 1; column <= end; ++column) text += Cp437ToUtf8(model.At(column, row).Character);
        text += '\n';
    }
    return text;
}

std::string Cp437ToUtf8(unsigned char byte) {
    const char32_t code = Cp437Table[byte];
    std::string text;
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
    return text;
}

}  // namespace host
