/*
 * Tidies a name in place through three small edits that NormaliseName chains, and separately reads
 * the month number from the start of a date text.
 */
#include "birthday/Strings.h"

#include "host/Text.h"

namespace birthday {

void StripNewline(std::string& text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
}

void TrimSpaces(std::string& text) {
    const std::size_t last = text.find_last_not_of(' ');
    if (last == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of(' '));
}

void CapitaliseWords(std::string& text) {
    bool wordStart = true;
    for (char& c : text) {
        if (c == ' ') {
            wordStart = true;
            continue;
        }
        if (wordStart) {
            c = host::UpperAscii(c);
            wordStart = false;
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

std::string NormaliseName(std::string name) {
    // The line feed must go first: TrimSpaces stops at any character but a blank, so blanks before
    // it would stay.
    StripNewline(name);
    TrimSpaces(name);
    CapitaliseWords(name);
    return name;
}

std::int16_t BirthdayMonth(const char* text) {
    // Only the first two characters count, as the BBS's own month test reads
    // them; a NUL within them ends the text early.
    char head[3] = {0, 0, 0};
    for (int i = 0; i < 2 && text[i] != '\0'; ++i) head[i] = text[i];
    const char* p = head;
    while (host::IsWhiteSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // With "12/25/60" head holds "12": value becomes 1, then 1 * 10 + 2 = 12, and the third byte,
    // still 0, ends the loop.
    int value = 0;
    while (host::IsDigit(*p)) {
        value = value * 10 + (*p - '0');
        ++p;
    }
    // Two characters keep the value within -9 to 99, so the cast loses nothing.
    return static_cast<std::int16_t>(negative ? -value : value);
}

}  // namespace birthday
