// The birthday greeting: its text, loaded once from NATLIX.TXT, and the
// posting of one greeting into the configured conference with every counter
// the BBS keeps about messages raised in step.
#pragma once

#include <cstdint>
#include <string>

namespace birthday {

// The greeting in memory: the lines of NATLIX.TXT, each ended by one carriage
// return, no line feed, at most 200 lines and at most 39999 bytes (the NUL
// stored after it makes 40000). The same text goes to every user.
extern std::string GreetingText;

// "Birthday Greetings From:---> " and the BBS's name; built by PrepareGreeting.
extern std::string GreetingSubject;

// Builds the greeting from the file's text as DOS text mode hands it over
// (CR LF already one line end, nothing from a Ctrl-Z on). The file is read as
// a line read of at most 255 characters would read it: a longer physical line
// arrives in pieces, each a line of its own. One trailing line feed is
// removed, an empty line becomes one blank, and each line is appended with a
// carriage return. Reading stops before a line that would bring the length
// plus the line plus 1 to 40000 or more, and after the 200th line.
std::string BuildGreetingText(const std::string& dosText);

enum class GreetingLoad {
    Ok,          // GreetingText holds the greeting
    Missing,     // the file does not exist
    Unreadable,  // the file exists but cannot be read
};

// Reads the greeting file (a DOS or host path, resolved from the current
// directory) into GreetingText. The run shows the screens for the failures.
GreetingLoad LoadGreetingText(const std::string& path);

// Builds GreetingSubject from the run's ProgramBbsName (one trailing line feed
// removed). Called once before the scan.
void PrepareGreeting();

// Posts one greeting from ProgramSysopName to recipient in the run's
// ConferenceNumber: the text appended to the conference's text file, the
// conference's HighMessageNumber raised, the header appended, the author's and
// the recipient's counters and the system's TotalMessages raised, and the
// messages-sent count raised by one.
//
// The conference record stays locked from before the text's offset is taken
// until the header is appended, so programs that post to the same conference
// at once take turns and never share a text offset, message number or header
// record. When the text cannot be written (its lock given up, or the text
// file's end unknown), the posting stops there: no header, no counter
// changed, the conference record released unchanged, and the result is
// false. A fatal file error ends the process.
bool PostGreeting(const std::string& recipient);

// Raises the author's MessagesPosted in USERS.DAT and the recipient's
// MessagesWaiting in USERS.SPM for conference, each read and written under
// one kept lock. A name in neither index, or a counter record that does not
// exist, is skipped.
void CountGreetingMessages(const std::string& from, const std::string& to, std::int16_t conference);

// Greetings posted in this run so far.
std::int32_t MessagesSent();

}  // namespace birthday
