// How the console reaches a terminal: the decision made once at start, a
// way for tests to draw into a buffer as if on a terminal, and the one
// writer of standard output. Only the host layer (the console and the end
// of the process) and tests include this header.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace host {

struct TerminalMode {
    bool Draw = false;     // every change is sent as ANSI escapes
    bool Colours = false;  // SGR colours (off under NO_COLOR; blink stays)
    bool Utf8 = false;     // code page 437 shown as Unicode
    // Without Utf8: the terminal's character set, by its iconv name. Code page
    // 437 is converted to it where it has the character, else shown as close
    // ASCII; ASCII itself goes as it is. Empty: the bytes as they stand (a
    // terminal that is code page 437 itself). Either way no control byte is sent.
    std::string Charset;
    bool Sleeps = false;  // Wait really waits
};

// Whether a character set name (as nl_langinfo(CODESET) gives it) is UTF-8.
bool IsUtf8Charset(const char* charset);

// The decision from its inputs: standard output a terminal, TERM, NO_COLOR,
// NATALIX_NO_WAIT (null when unset) and the locale's character set (null or
// empty when unknown: taken as ASCII). Off a terminal nothing is drawn and
// nothing waits.
TerminalMode DecideTerminal(bool outputIsTerminal, const char* term, const char* noColour,
                            const char* noWait, const char* charset);

// Receives the drawn bytes.
using TerminalSink = void (*)(const char* bytes, std::size_t size);

// Draws from now on as `mode` says, into `sink` (null: standard output).
// StartConsole calls it with the process's own decision; tests call it with
// theirs. The terminal's cursor and colours count as unknown afterwards.
// Outside UTF-8 the shape of every code page 437 character in mode.Charset is
// worked out here, once.
void UseTerminal(const TerminalMode& mode, TerminalSink sink);

namespace detail {
// The character set of the environment's locale, by its nl_langinfo name
// ("" when the locale cannot be set). The locale in force is put back: the
// program works on DOS bytes under the C locale's byte classes.
std::string LocaleCharset();

// Each code page 437 byte as charset's one byte (an iconv name), through its
// Unicode form, so the control range converts as the PC's glyphs: ASCII as it
// stands, "" for NUL and where the set lacks the character, where it would
// take more than one byte, or where it would be a control byte of the set.
std::array<std::string, 256> Cp437Glyphs(const std::string& charset);

// The console's own unbuffered writer of standard output (Console.cpp),
// which remembers a failure for StandardOutputFailed(); the end of the
// process (Process.cpp) writes its last words through it too.
void WriteStandardOutputBytes(const char* bytes, std::size_t size);
}  // namespace detail

}  // namespace host
