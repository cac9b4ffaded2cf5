// DOS text mode for reading the program's own text files: CR LF reads as one
// line end (a lone LF also ends a line) and Ctrl-Z ends the text.
#pragma once

#include <string>

namespace host {

// The bytes as DOS text mode would hand them to the program: every CR that
// directly precedes an LF removed, everything from the first Ctrl-Z on cut.
std::string DosTextFromBytes(const std::string& bytes);

enum class ReadStatus { Ok, NotFound, Unreadable };

// Reads a whole file (path resolved through DosPath.h) in DOS text mode.
ReadStatus ReadDosTextFile(const std::string& path, std::string* text);

// Writes text with every "\n" written as CR LF (DOS text mode on output).
std::string DosTextToBytes(const std::string& text);

}  // namespace host
