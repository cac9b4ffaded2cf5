// The fatal-error hook and the small helpers shared with the rest of the
// program.
#pragma once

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

// directory, a backslash unless directory is non-empty and ends in one (or,
// for a host directory, in '/'), name.
std::string JoinPath(const std::string& directory, const std::string& name);

// 1 when a file of that path exists, else 0.
int FileExists(const std::string& path);

// Clears bits first .. 8 * bytes - 1 of the field (bit b is bit b % 8 of byte
// b / 8); the other bits keep their values.
void ClearFlagBits(void* field, int first, int bytes);

}  // namespace recfile
