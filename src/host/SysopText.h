// A user's own text as the sysop reads it. Users choose their names and home
// towns, and the BBS stores whatever bytes they typed; the summary that cron
// mails, a preview, PREVIEW.TXT, the check and an undo's lines show such text
// on the sysop's terminal, where a byte could be obeyed instead of shown.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// bbsText (code page 437 bytes taken from a BBS record, already cut at the
// field's end: bbsdata::GetString) as the sysop's outputs show it: printable
// ASCII as it stands, every other code page 437 character in the character
// set of the environment's locale (UTF-8 in a UTF-8 locale, as the screen
// shows it), and every control byte (0x00 to 0x1F, 0x7F) and every byte the
// locale's set lacks as \xNN. So nothing a user typed can move a cursor,
// clear a screen, set a title, reach a clipboard or end a line, and the text
// is valid in the locale's set. The locale is read at the first call.
std::string SysopText(const std::string& bbsText);

// The same in charset (an iconv name, as nl_langinfo gives it: "UTF-8",
// "ISO-8859-1", "ANSI_X3.4-1968"), whatever the locale; an empty or unknown
// name shows only ASCII.
std::string SysopText(const std::string& bbsText, const std::string& charset);

// SysopText of bbsText and blanks up to width columns, for a column of a
// table: a character shown takes one column, a \xNN four. A longer text keeps
// its full length and gets no blank.
std::string SysopColumn(const std::string& bbsText, std::size_t width);
// The same in charset, whatever the locale.
std::string SysopColumn(const std::string& bbsText, std::size_t width, const std::string& charset);

}  // namespace host
