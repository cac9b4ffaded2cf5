// The birthday greeting: its text, loaded once from NATLIX.TXT, and the
// posting of one greeting into the configured conference with every counter
// the BBS keeps about messages raised in step.
#pragma once

#include <cstdint>
#include <string>

#include "bbsdata/Bbs.h"
#include "bbsdata/MessageFiles.h"
#include "recfile/Status.h"

namespace birthday {

using recfile::Status;

// Builds the greeting from the file's text as DOS text mode hands it over
// (CR LF already one line end, nothing from a Ctrl-Z on). The file is read as
// a line read of at most 255 characters would read it: a longer physical line
// arrives in pieces, each a line of its own. One trailing line feed is
// removed, an empty line becomes one blank, and each line is appended with a
// carriage return. Reading stops before a line that would bring the length
// plus the line plus 1 to 40000 or more, and after the 200th line, lines
// counted as the message ends them: a carriage return of the file's own (one
// before no line feed) ends one too, and the line that reaches the 200th is
// cut there. So the text holds at most 200 carriage returns and at most 39999
// bytes (40000 with the NUL stored after it).
std::string BuildGreetingText(const std::string& dosText);

// Reads the greeting file (a DOS or host path, resolved from the current
// directory) into *text. Only the bytes that 200 line reads can take are
// read, whatever the file's size. Ok: *text holds the greeting; Absent: the
// file does not exist; Failed ("Unable to read: PATH"): it exists but cannot
// be read. *text is left as it was unless Ok. The run shows the screens for
// the failures.
Status LoadGreetingText(const std::string& path, std::string* text);

// "Birthday Greetings From:---> " and the BBS's name, one trailing line feed
// removed.
std::string GreetingSubject(const std::string& bbsName);

// What every greeting of one run shares.
struct Greeting {
    std::string Text;     // as BuildGreetingText gives it, the same for every user
    std::string Subject;  // GreetingSubject of the BBS's name
    std::string Author;   // the sysop's name, normalised (NormaliseName)
    std::int16_t Conference = 1;
    bool HeaderFlagBit2 = false;
};

// The conference's message files (M####.TXT, M####.HDR) opened for reading
// and writing and closed again, each created empty when the conference has
// no messages yet (with create; without, a missing one is left missing): a
// conference whose files refuse stops the run before the first upgrade.
// Failed ("Unable to open: %s") names the file.
Status CheckConferenceFiles(bbsdata::Bbs& bbs, std::int16_t conference, bool create = true);

// Posts one greeting from greeting.Author to recipient in greeting.Conference:
// the text appended to the conference's text file, the conference's
// HighMessageNumber raised and written, the header appended, the author's
// and the recipient's counters and the system's TotalMessages raised.
//
// The conference record stays locked from before the text's offset is taken
// until the header is appended, so programs that post to the same conference
// at once take turns and never share a text offset, message number or header
// record; its raised number reaches the file before the header does. Ok when
// posted; Failed, naming the file and why, when any of it cannot be done (a
// full disk, a lock held past its attempts, a text file past what a 32-bit
// offset can name, the conference record gone): the run must not go on
// upgrading users without their greetings.
Status PostGreeting(bbsdata::Bbs& bbs, const Greeting& greeting, const std::string& recipient);

}  // namespace birthday
