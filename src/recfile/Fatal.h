// The fatal-error hook and the small helpers shared with the rest of the
// program.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace recfile {

using FatalHandler = void (*)(const char* format, ...);

// The hook through which every fatal error is reported; it is ReportFatal and
// nothing changes it. It does not return.
extern FatalHandler FatalError;

// Formats the message, finishes the screen, writes the message unchanged to
// standard output (no line end added) and ends the process with exit code 1
// through the normal exit path.
[[noreturn]] void ReportFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The printf-style text of format with arguments, at its full length, into
// *text; false (text empty) when it cannot be formatted. arguments is only
// read: the caller still ends it with va_end.
bool FormatArguments(std::string* text, const char* format, std::va_list arguments);

// directory, a backslash unless directory is non-empty and ends in one (or,
// for a host directory, in '/'), name.
std::string JoinPath(const std::string& directory, const std::string& name);

// 1 when a file of that path exists, else 0.
int FileExists(const std::string& path);

// Clears bits first .. 8 * bytes - 1 of the field (bit b is bit b % 8 of byte
// b / 8); the other bits keep their values.
void ClearFlagBits(void* field, int first, int bytes);

}  // namespace recfile
