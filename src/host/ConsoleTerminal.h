// How the console reaches a terminal: the decision made once at start, and a
// way for tests to draw into a buffer as if on a terminal. Only the console
// and its tests include this header.
#pragma once

#include <cstddef>

namespace host {

struct TerminalMode {
    bool Draw = false;     // every change is sent as ANSI escapes
    bool Colours = false;  // SGR colours (off under NO_COLOR; blink stays)
    bool Utf8 = false;     // code page 437 shown as Unicode, else raw bytes
    bool Sleeps = false;   // Wait really waits
};

// The decision from its inputs: standard output a terminal, TERM, NO_COLOR,
// NATALIX_NO_WAIT (null when unset) and whether the locale's character set is
// UTF-8. Off a terminal nothing is drawn and nothing waits.
TerminalMode DecideTerminal(bool outputIsTerminal, const char* term, const char* noColour,
                            const char* noWait, bool utf8Charset);

// Receives the drawn bytes.
using TerminalSink = void (*)(const char* bytes, std::size_t size);

// Draws from now on as `mode` says, into `sink` (null: standard output).
// StartConsole calls it with the process's own decision; tests call it with
// theirs. The terminal's cursor and colours count as unknown afterwards.
void UseTerminal(const TerminalMode& mode, TerminalSink sink);

}  // namespace host
