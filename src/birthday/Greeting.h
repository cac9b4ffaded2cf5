// The birthday greeting: its text, loaded once from NATLIX.TXT, what every
// greeting of a run shares, and the conference's message files checked
// (the posting itself is a batch's: birthday/Batch.h).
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

}  // namespace birthday
