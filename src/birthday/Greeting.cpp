#include "birthday/Greeting.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bbsdata/Fields.h"
#include "bbsdata/MessageFiles.h"
#include "bbsdata/SystemFiles.h"
#include "bbsdata/UserFiles.h"
#include "birthday/Strings.h"
#include "journal/Bounds.h"
#include "host/Clock.h"
#include "host/DosPath.h"
#include "host/DosText.h"
#include "recfile/DataFile.h"
#include "recfile/Flags.h"
#include "recfile/SharedIo.h"

namespace birthday {

namespace {

constexpr std::size_t GreetingCapacity = 40000;  // with the NUL
constexpr std::size_t LinePieceLength = 255;      // a 256-byte line buffer
constexpr int GreetingLineLimit = 200;
// A resume and an undo refuse a text append past the journal's bound for it.
static_assert(GreetingLineLimit * (LinePieceLength + 1) + 1 <= static_cast<std::size_t>(journal::MostGreetingBytes));
static_assert(GreetingCapacity <= static_cast<std::size_t>(journal::MostGreetingBytes));
}  // namespace

std::string BuildGreetingText(const std::string& dosText) {
    std::string text;
    std::size_t at = 0;
    int lines = 0;
    while (at < dosText.size()) {
        // One line read: up to and including a line feed, or 255 characters.
        std::size_t end = at;
        while (end < dosText.size() && end - at < LinePieceLength) {
            if (dosText[end++] == '\n') break;
        }
        std::string line = dosText.substr(at, end - at);
        at = end;
        // A NUL read into the line buffer ends the line as the string is seen.
        line.erase(std::min(line.size(), std::strlen(line.c_str())));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // A carriage return of the file's own (one before no line feed) ends
        // a line of the message as the BBS shows it, so it counts as a line:
        // the line is cut where the limit is reached.
        int ends = 1;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '\r') continue;
            if (lines + ends == GreetingLineLimit) {
                line.erase(i);
                break;
            }
            ++ends;
        }
        if (line.empty()) line.assign(1, ' ');
        if (text.size() + line.size() + 1 >= GreetingCapacity) break;
        text += line;
        text += '\r';
        lines += ends;
        if (lines >= GreetingLineLimit) break;
    }
    return text;
}

Status LoadGreetingText(const std::string& path, std::string* text) {
    std::string contents;
    std::int64_t size = 0;
    // The greeting takes at most 200 line reads of 255 characters, each of
    // which, as the file holds it, may have had a CR before its line feed:
    // no byte past these (and one more, so that a CR LF across the last is
    // still read as one line end) can reach the text, so none is read.
    constexpr std::size_t mostRead = GreetingLineLimit * (LinePieceLength + 1) + 1;
    const host::Result read = host::ReadDosTextFile(path, &contents, mostRead, &size);
    if (read.Is(host::Result::Kind::NotFound)) return Status::Absent();
    if (read.IsFailed()) return Status::Failed("Unable to read: " + path);
    *text = BuildGreetingText(contents);
    return Status::Ok();
}

std::string GreetingSubject(const std::string& bbsName) {
    std::string subject = "Birthday Greetings From:---> " + bbsName;
    StripNewline(subject);
    return subject;
}

Status CheckConferenceFiles(bbsdata::Bbs& bbs, std::int16_t conference, bool create) {
    if (!create) {
        // Opened as they stand, so a preview creates nothing.
        const std::string text = host::JoinPath(bbs.DataDirectory, bbsdata::MessageFileName(conference, "TXT"));
        // Whatever stands under the name (a directory too) must open as a file.
        if (host::ResolvePath(text).Exists) {
            recfile::OpenedStream opened = recfile::OpenShared(bbs.Share, text, recfile::OpenMode::ReadWrite);
            if (opened.Stream == nullptr) return Status::Failed("Unable to open: " + text, opened.Outcome.Error());
        }
        const std::string headers = host::JoinPath(bbs.DataDirectory, bbsdata::MessageFileName(conference, "HDR"));
        if (!host::ResolvePath(headers).Exists) return Status::Ok();
        const Status opened = bbs.Headers.Open(bbs.Share, bbs.DataDirectory, conference, recfile::Missing::Refuse);
        (void)bbs.Headers.Close();  // only opened to be checked: its close has nothing to lose
        return opened;
    }
    std::unique_ptr<recfile::SharedStream> text;
    if (Status opened = bbsdata::OpenMessageText(bbs.Share, bbs.DataDirectory, conference, "TXT", &text);
        !opened.IsOk())
        return opened;
    text.reset();
    const Status opened = bbs.Headers.Open(bbs.Share, bbs.DataDirectory, conference);
    (void)bbs.Headers.Close();  // only opened (or made empty): its close has nothing to lose
    return opened;
}

}  // namespace birthday
