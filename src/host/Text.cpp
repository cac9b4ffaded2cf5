// The small text helpers.
#include "host/Text.h"

#include <cstdio>
#include <vector>

namespace host {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(std::string text) {
    for (char& c : text) c = UpperAscii(c);
    return text;
}

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

std::string Trimmed(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsWhiteSpace(text[first])) ++first;
    while (last > first && IsWhiteSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

Result FormatArguments(std::string* text, const char* format, std::va_list arguments) {
    text->clear();
    // Most texts fit a small buffer: formatted once. A longer one (a message
    // naming a long host path) is measured, so it is not cut.
    char small[256];
    std::va_list measure;
    va_copy(measure, arguments);
    const int needed = std::vsnprintf(small, sizeof small, format, measure);
    va_end(measure);
    if (needed < 0) return Result::FromErrno("vsnprintf");
    if (static_cast<std::size_t>(needed) < sizeof small) {
        text->assign(small, static_cast<std::size_t>(needed));
        return Result::Ok();
    }
    std::va_list again;
    va_copy(again, arguments);
    text->resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text->data(), text->size(), format, again);
    va_end(again);
    text->resize(static_cast<std::size_t>(needed));
    return Result::Ok();
}

std::string Format(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::string text;
    // A text that cannot be formatted is empty, as said.
    (void)FormatArguments(&text, format, arguments);
    va_end(arguments);
    return text;
}

std::string Printable(const std::string& value, std::size_t most) {
    std::string shown;
    std::vector<std::size_t> starts;  // where each byte's piece begins, for a clean cut
    for (const char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        starts.push_back(shown.size());
        if (byte < 0x20 || byte >= 0x7F) {
            char piece[5];
            std::snprintf(piece, sizeof piece, "\\x%02X", byte);
            shown += piece;
        } else {
            shown += c;
        }
        if (shown.size() > most) {
            // Whole pieces only, with room for the mark of the cut.
            while (!starts.empty() && starts.back() + 3 > most) starts.pop_back();
            return shown.substr(0, starts.empty() ? 0 : starts.back()) + "...";
        }
    }
    return shown;
}

std::string TwoDigits(int number) {
    const int last = ((number % 100) + 100) % 100;
    return std::string{static_cast<char>('0' + last / 10), static_cast<char>('0' + last % 10)};
}

}  // namespace host
