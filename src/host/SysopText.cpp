#include "host/SysopText.h"

#include <array>
#include <cstdio>

#include "host/Console.h"
#include "host/ConsoleTerminal.h"

namespace host {
namespace {

// How each byte is shown in one character set: its text, "" for \xNN.
struct Shown {
    std::string Charset;
    std::array<std::string, 256> Glyphs;
};

Shown ShownIn(const std::string& charset) {
    Shown shown;
    shown.Charset = charset;
    if (IsUtf8Charset(charset.c_str())) {
        for (int byte = 0x80; byte < 256; ++byte) shown.Glyphs[byte] = Cp437ToUtf8(static_cast<unsigned char>(byte));
    } else if (!charset.empty()) {
        shown.Glyphs = detail::Cp437Glyphs(charset);
    }
    // ASCII stands for itself in every set, and the controls are never
    // shown as the PC's glyphs: a reader must see that they are there.
    for (int byte = 0x20; byte < 0x7F; ++byte) shown.Glyphs[byte] = std::string(1, static_cast<char>(byte));
    for (int byte = 0; byte < 0x20; ++byte) shown.Glyphs[byte].clear();
    shown.Glyphs[0x7F].clear();
    return shown;
}

// The table of charset, made once for the set last asked for.
const Shown& TableFor(const std::string& charset) {
    static Shown last = ShownIn("");
    if (last.Charset != charset) last = ShownIn(charset);
    return last;
}

// The text in table's set, and how many columns it takes.
std::string Convert(const std::string& bbsText, const Shown& table, std::size_t* columns) {
    std::string text;
    text.reserve(bbsText.size());
    *columns = 0;
    for (const char c : bbsText) {
        const std::string& glyph = table.Glyphs[static_cast<unsigned char>(c)];
        if (!glyph.empty()) {
            text += glyph;
            *columns += 1;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        text += escaped;
        *columns += 4;
    }
    return text;
}

const std::string& ProcessCharset() {
    static const std::string charset = detail::LocaleCharset();
    return charset;
}

}  // namespace

std::string SysopText(const std::string& bbsText) { return SysopText(bbsText, ProcessCharset()); }

std::string SysopText(const std::string& bbsText, const std::string& charset) {
    std::size_t columns = 0;
    return Convert(bbsText, TableFor(charset), &columns);
}

std::string SysopColumn(const std::string& bbsText, std::size_t width) {
    return SysopColumn(bbsText, width, ProcessCharset());
}

std::string SysopColumn(const std::string& bbsText, std::size_t width, const std::string& charset) {
    std::size_t columns = 0;
    std::string text = Convert(bbsText, TableFor(charset), &columns);
    if (columns < width) text.append(width - columns, ' ');
    return text;
}

}  // namespace host
