// Small text helpers that every room needs the same way: DOS capitals, the
// character classes, printf-style formatting to a string of any length,
// two-digit fields.
#pragma once

#include <cstdarg>
#include <string>

#include "host/Result.h"

namespace host {

// The letter in capitals when it is one of a to z; every other byte (code
// page 437 letters included, as DOS left them) unchanged.
char UpperAscii(char c);
// The text with a to z in capitals and every other byte unchanged.
std::string UpperAscii(std::string text);

// The character classes of the C library in the "C" locale, whatever the
// process's locale: white space is a blank, \t, \n, \v, \f or \r (as scanf
// and atoi skip it); digits are 0 to 9; hexadecimal digits add A to F and a
// to f. The program's one copy of each.
bool IsWhiteSpace(char c);
bool IsDigit(char c);
bool IsHexDigit(char c);

// The text without the white space at either end.
std::string Trimmed(const std::string& text);

// The printf-style text of format with arguments, at its full length, into
// *text; Failed (vsnprintf's errno, text empty) when it cannot be
// formatted. arguments is only read: the caller still ends it with va_end.
Result FormatArguments(std::string* text, const char* format, std::va_list arguments);

// The printf-style text of format and what follows, at its full length;
// empty when it cannot be formatted.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A value taken from a file, as a message shows it: printable ASCII as it
// stands, every other byte as \xNN, and no more than most characters of
// that (cut short with "..."), so that damaged bytes never reach a terminal
// and a huge value never floods a message.
std::string Printable(const std::string& value, std::size_t most = 60);

// The last two decimal digits of number, always two characters ("05",
// "26"); a negative number counts from the hundred below it (-1 gives "99").
std::string TwoDigits(int number);

}  // namespace host
