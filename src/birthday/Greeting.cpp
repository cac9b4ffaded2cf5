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
// A header holds a 32-bit offset; a text file that has grown past it cannot
// be pointed into.
constexpr std::int64_t TextFileLimit = 0xFFFFFFFFll;

// The files of a greeting stay open from one greeting to the next: their
// locks belong to their own open descriptions, so no other close drops them,
// and every transfer still takes its own lock.
Status OpenConferences(bbsdata::Bbs& bbs) {
    if (bbs.Conferences.IsOpen()) return Status::Ok();
    return bbs.Conferences.Open(bbs.DataDirectory, recfile::Missing::Refuse);
}

// The conference record read for update: the one lock every poster of this
// program takes first. Failed when the record is gone (MCONF.DAT cut since
// the open phase): there is nothing to number the message with.
Status HoldConference(bbsdata::Bbs& bbs, std::int16_t number, recfile::LockedRecord<bbsdata::MCONFDATA>* conference) {
    if (Status opened = OpenConferences(bbs); !opened.IsOk()) return opened;
    const Status read = bbs.Conferences.ReadForUpdate(number, conference);
    if (!read.IsAbsent()) return read;
    return Status::Failed("Unable to read: " + bbs.Conferences.Path() + ": conference " + std::to_string(number) +
                          " is gone");
}

// The message files of conference, the ones open when they are its own.
void KeepMessageFilesOf(bbsdata::Bbs& bbs, std::int16_t conference) {
    if (bbs.MessageFilesOf == conference) return;
    bbs.Headers.Close();
    bbs.Texts.reset();
    bbs.MessageFilesOf = conference;
}

Status OpenHeaders(bbsdata::Bbs& bbs, std::int16_t conference) {
    KeepMessageFilesOf(bbs, conference);
    if (bbs.Headers.IsOpen()) return Status::Ok();
    return bbs.Headers.Open(bbs.DataDirectory, conference);
}

// The system's TotalMessages, read afresh and raised under one lock so that
// a node's change to SYSDAT1.DAT made during the run is not overwritten.
Status RaiseTotalMessages(bbsdata::Bbs& bbs) {
    bbsdata::SYSDAT1_DAT& sysdat1 = bbs.System;
    if (!sysdat1.IsOpen()) {
        if (Status opened = sysdat1.Open(bbs.DataDirectory, recfile::Missing::Refuse); !opened.IsOk()) return opened;
    }
    recfile::LockedRecord<bbsdata::SYSDAT1DATA> system;
    Status result = sysdat1.ReadForUpdate(1, &system);
    if (result.IsOk()) {
        system->TotalMessages = static_cast<std::uint16_t>(system->TotalMessages + 1);
        bbsdata::PrepareSysdat1Write(*system);
        result = system.Commit();
    }
    return result.IsFailed() ? result : Status::Ok();
}

// The header of one greeting, numbered and pointing at its text.
bbsdata::MHDRDATA BuildHeader(const Greeting& greeting, const std::string& recipient, std::uint32_t messageNumber,
                              std::int64_t textOffset, std::uint32_t textLength, bool conferenceBit0) {
    using namespace bbsdata;
    MHDRDATA header;
    std::memset(&header, 0, sizeof header);
    SetString(header.DateTime, host::DateText() + " " + host::TimeText().substr(0, 5));
    SetString(header.From, greeting.Author);
    SetString(header.To, recipient);
    SetString(header.Subject, greeting.Subject);
    if (conferenceBit0) header.Flags[0] |= 1;
    if (greeting.HeaderFlagBit2) header.Flags[0] |= 4;
    header.TextOffset = static_cast<std::uint32_t>(textOffset);
    header.TextLength = textLength;
    header.MessageNumber = static_cast<std::int32_t>(messageNumber);
    header.FromHash = NameHash(header.From);
    header.ToHash = NameHash(header.To);
    PrepareHeaderWrite(header);
    return header;
}

// The text appended to the conference's text file. Failed when it could not
// be written: a header would point at nothing, and a user would be upgraded
// without his greeting.
Status AppendText(bbsdata::Bbs& bbs, const Greeting& greeting, std::int64_t* offset) {
    KeepMessageFilesOf(bbs, greeting.Conference);
    if (bbs.Texts == nullptr) {
        if (Status opened = bbsdata::OpenMessageText(bbs.DataDirectory, greeting.Conference, "TXT", &bbs.Texts);
            !opened.IsOk())
            return opened;
    }
    const std::uint16_t length = static_cast<std::uint16_t>(greeting.Text.size() + 1);
    return recfile::AppendShared(bbs.Texts.get(), greeting.Text.c_str(), length, TextFileLimit, offset);
}

// With the conference record held: the text, the conference record with its
// raised message number, then the header. The number is in the file before
// the header that uses it, so a crash in between leaves a number unused,
// never one that the next poster takes again.
Status PostUnderConference(bbsdata::Bbs& bbs, const Greeting& greeting, const std::string& recipient,
                           recfile::LockedRecord<bbsdata::MCONFDATA>& conference, bbsdata::MHDRDATA* posted) {
    using namespace bbsdata;
    std::int64_t textOffset = 0;
    if (Status appended = AppendText(bbs, greeting, &textOffset); !appended.IsOk()) return appended;

    const std::uint32_t messageNumber = conference->HighMessageNumber + 1u;
    conference->HighMessageNumber = messageNumber;
    const bool conferenceBit0 = (conference->Flags[0] & 1) != 0;
    PrepareConferenceWrite(*conference);

    const MHDRDATA& header = *posted =
        BuildHeader(greeting, recipient, messageNumber, textOffset,
                    static_cast<std::uint32_t>(greeting.Text.size() + 1), conferenceBit0);
    if (Status saved = conference.Save(); !saved.IsOk()) return saved;
    if (Status opened = OpenHeaders(bbs, greeting.Conference); !opened.IsOk()) return opened;
    const Status appended = bbs.Headers.Append(header);
    if (!appended.IsOk())
        return appended.IsFailed() ? appended : Status::Failed("Unable to write: " + bbs.Headers.Path());
    // The header is in place: the conference record goes free.
    conference.Release();
    return Status::Ok();
}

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
        if (line.empty()) line = " ";
        if (text.size() + line.size() + 1 >= GreetingCapacity) break;
        text += line;
        text += '\r';
        lines += ends;
        if (lines >= GreetingLineLimit) break;
    }
    return text;
}

GreetingLoad LoadGreetingText(const std::string& path, std::string* text) {
    std::string contents;
    std::int64_t size = 0;
    // The greeting takes at most 200 line reads of 255 characters, each of
    // which, as the file holds it, may have had a CR before its line feed:
    // no byte past these (and one more, so that a CR LF across the last is
    // still read as one line end) can reach the text, so none is read.
    constexpr std::size_t mostRead = GreetingLineLimit * (LinePieceLength + 1) + 1;
    switch (host::ReadDosTextFile(path, &contents, mostRead, &size)) {
    case host::ReadStatus::Ok:
        break;
    case host::ReadStatus::NotFound:
        return GreetingLoad::Missing;
    case host::ReadStatus::Unreadable:
        return GreetingLoad::Unreadable;
    }
    *text = BuildGreetingText(contents);
    return GreetingLoad::Ok;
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
            recfile::OpenedStream opened = recfile::OpenShared(text, "r+b", recfile::DenyNone);
            if (opened.Stream == nullptr) return Status::Failed("Unable to open: " + text, opened.Error);
        }
        const std::string headers = host::JoinPath(bbs.DataDirectory, bbsdata::MessageFileName(conference, "HDR"));
        if (!host::ResolvePath(headers).Exists) return Status::Ok();
        const Status opened = bbs.Headers.Open(bbs.DataDirectory, conference, recfile::Missing::Refuse);
        bbs.Headers.Close();
        return opened;
    }
    std::unique_ptr<recfile::SharedStream> text;
    if (Status opened = bbsdata::OpenMessageText(bbs.DataDirectory, conference, "TXT", &text); !opened.IsOk())
        return opened;
    text.reset();
    const Status opened = bbs.Headers.Open(bbs.DataDirectory, conference);
    bbs.Headers.Close();
    return opened;
}

Status PostGreeting(bbsdata::Bbs& bbs, const Greeting& greeting, const std::string& recipient) {
    using namespace bbsdata;
    // The conference record is held locked from here until the header is
    // appended: every poster of this program takes the same record first, so
    // two of them posting to one conference take turns for the text offset,
    // the message number and the header record.
    Status posted;
    MHDRDATA header;
    {
        recfile::LockedRecord<MCONFDATA> conference;
        posted = HoldConference(bbs, greeting.Conference, &conference);
        if (posted.IsOk()) posted = PostUnderConference(bbs, greeting, recipient, conference, &header);
        // A greeting that was not posted lets the record go here.
    }
    if (!posted.IsOk()) return posted;

    // The names as the header holds them, cut to its fields.
    const Status counted =
        CountGreetingMessages(bbs, GetString(header.From), GetString(header.To), greeting.Conference);
    if (!counted.IsOk()) return counted;
    return RaiseTotalMessages(bbs);
}

namespace {

// The author's MessagesPosted raised under its record's lock; nothing when
// the author is in no index or past the end of USERS.DAT.
Status CountAuthor(bbsdata::Bbs& bbs, const std::string& from) {
    using namespace bbsdata;
    std::uint16_t author = 0;
    const Status found = FindUserNumber(bbs.Users, from, &author);
    if (!found.IsOk()) return found.IsFailed() ? found : Status::Ok();
    // An index entry naming user 0 or a user past the end of USERS.DAT is
    // not read.
    recfile::LockedRecord<USERSDATA> user;
    const Status read = bbs.Users.Users.ReadForUpdate(author, &user);
    if (!read.IsOk()) return read.IsFailed() ? read : Status::Ok();
    user->MessagesPosted = user->MessagesPosted + 1u;
    PrepareUserWrite(*user);
    const Status written = user.Commit();
    return written.IsFailed() ? written : Status::Ok();
}

// The recipient's MessagesWaiting in conference raised under its record's
// lock; nothing when there is no such counter.
Status CountRecipient(bbsdata::Bbs& bbs, const std::string& to, std::int16_t conference) {
    using namespace bbsdata;
    std::uint16_t recipient = 0;
    const Status found = FindUserNumber(bbs.Users, to, &recipient);
    if (!found.IsOk()) return found.IsFailed() ? found : Status::Ok();
    // 0: no such record (see SpmRecordNumber); a record past the end of a
    // short USERS.SPM is not read.
    const std::int32_t record = SpmRecordNumber(recipient, conference, bbs.ConferenceCount);
    if (record == 0) return Status::Ok();
    recfile::LockedRecord<USERSSUPMESSAGES> counter;
    const Status read = bbs.Users.Spm.ReadForUpdate(record, &counter);
    if (!read.IsOk()) return read.IsFailed() ? read : Status::Ok();
    counter->MessagesWaiting = static_cast<std::int16_t>(counter->MessagesWaiting + 1);
    recfile::ClearFlagBits(&counter->Flags, 2, 1);
    const Status written = counter.Commit();
    return written.IsFailed() ? written : Status::Ok();
}

}  // namespace

Status CountGreetingMessages(bbsdata::Bbs& bbs, const std::string& from, const std::string& to,
                             std::int16_t conference) {
    if (Status counted = CountAuthor(bbs, from); !counted.IsOk()) return counted;
    return CountRecipient(bbs, to, conference);
}

Status FinishGreeting(bbsdata::Bbs& bbs, const Greeting& greeting, const std::string& recipient,
                      const GreetingProgress& done) {
    using namespace bbsdata;
    if (!done.TextWritten) return PostGreeting(bbs, greeting, recipient);
    MHDRDATA header;
    if (!done.HeaderAppended) {
        Status posted;
        {
            // Held as a posting holds it, until the header is in place.
            recfile::LockedRecord<MCONFDATA> conference;
            posted = HoldConference(bbs, greeting.Conference, &conference);
            std::uint32_t number = done.MessageNumber;
            const bool bit0 = posted.IsOk() && (conference->Flags[0] & 1) != 0;
            if (posted.IsOk() && !done.ConferenceRaised) {
                number = conference->HighMessageNumber + 1u;
                conference->HighMessageNumber = number;
                PrepareConferenceWrite(*conference);
                posted = conference.Save();
            }
            if (posted.IsOk()) {
                header = BuildHeader(greeting, recipient, number, done.TextOffset,
                                     static_cast<std::uint32_t>(greeting.Text.size() + 1), bit0);
                posted = OpenHeaders(bbs, greeting.Conference);
                if (posted.IsOk()) posted = bbs.Headers.Append(header);
            }
        }
        if (!posted.IsOk()) return posted;
    } else {
        header = BuildHeader(greeting, recipient, 0, 0, 0, false);
    }
    // The names as the header holds them, cut to its fields.
    if (!done.AuthorCounted) {
        if (Status counted = CountAuthor(bbs, GetString(header.From)); !counted.IsOk()) return counted;
    }
    if (!done.RecipientCounted) {
        if (Status counted = CountRecipient(bbs, GetString(header.To), greeting.Conference); !counted.IsOk())
            return counted;
    }
    return done.SystemCounted ? Status::Ok() : RaiseTotalMessages(bbs);
}

}  // namespace birthday
