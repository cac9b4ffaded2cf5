// The small text operations of the scan, on the run's strings in place.
#pragma once

#include <cstdint>
#include <string>

namespace birthday {

// Removes one trailing line feed, if the text ends in one.
void StripNewline(std::string& text);

// Removes blanks (character 32 only) from the end, then from the beginning.
void TrimSpaces(std::string& text);

// A blank ends a word; the first character of each word is made upper case and
// the rest of the word lower case (ASCII letters only; other characters are
// kept and count as part of the word).
void CapitaliseWords(std::string& text);

// A name as the greetings' author is written: one trailing line feed
// removed, the blanks at both ends trimmed, each word capitalised.
std::string NormaliseName(std::string name);

// The month of a date text such as a user's Birthday: its first two
// characters (fewer when it is shorter) read as a decimal integer, leading
// white space skipped, an optional sign, then digits up to the first other
// character; 0 when there is no digit. "05/17/61" and "5/17/61" give 5.
std::int16_t BirthdayMonth(const char* text);

}  // namespace birthday
