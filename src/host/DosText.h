// DOS text mode for reading the program's own text files: CR LF reads as one
// line end (a lone LF also ends a line) and Ctrl-Z ends the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/Result.h"

namespace host {

// The bytes as DOS text mode would hand them to the program: every CR that
// directly precedes an LF removed, everything from the first Ctrl-Z on cut.
std::string DosTextFromBytes(const std::string& bytes);

// Reads a whole file (path resolved through DosPath.h) in DOS text mode.
// NotFound when the path names no file (an unmapped drive, a missing
// directory or file); any other failure (the open refused, a read failed)
// makes the file unreadable.
Result ReadDosTextFile(const std::string& path, std::string* text);

// The same for a file of which only the first limit bytes count: no more is
// ever read or held, whatever the file's size. *size is the file's whole
// length in bytes (-1 when it cannot be told), so that the caller can tell a
// file past its bound and refuse it or leave the rest unread.
Result ReadDosTextFile(const std::string& path, std::string* text, std::size_t limit, std::int64_t* size);

// Writes text with every "\n" written as CR LF (DOS text mode on output).
std::string DosTextToBytes(const std::string& text);

}  // namespace host
