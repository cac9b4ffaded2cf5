#include "birthday/Greeting.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bbsdata/Fields.h"
#include "bbsdata/Globals.h"
#include "bbsdata/MessageFiles.h"
#include "bbsdata/SystemFiles.h"
#include "bbsdata/UserFiles.h"
#include "birthday/Strings.h"
#include "host/Clock.h"
#include "host/DosText.h"
#include "recfile/Fatal.h"
#include "recfile/SharedIo.h"
#include "run/RunState.h"

namespace birthday {

std::string GreetingText;
std::string GreetingSubject;

namespace {

constexpr std::size_t GreetingCapacity = 40000;  // with the NUL
constexpr std::size_t LinePieceLength = 255;      // a 256-byte line buffer
constexpr int GreetingLineLimit = 200;
constexpr std::uint16_t NoUser = 0xFFFF;

std::int32_t messagesSent = 0;

// Releases the conference record that PostGreeting holds under a kept lock,
// without writing it.
void ReleaseConferenceUnchanged(std::int16_t conference) {
    recfile::KeepLock = 1;
    bbsdata::MconfFile.Release(conference);
    bbsdata::MconfFile.Close();
}

// The system's TotalMessages, read afresh and raised under one kept lock so
// that a node's change to SYSDAT1.DAT made during the run is not overwritten.
void RaiseTotalMessages() {
    using bbsdata::Sysdat1File;
    Sysdat1File.Open();
    recfile::KeepLock = 1;
    if (Sysdat1File.Read(1)) {
        bbsdata::SYSDAT1DATA& system = Sysdat1File.Record();
        system.TotalMessages = static_cast<std::uint16_t>(system.TotalMessages + 1);
        bbsdata::PrepareSysdat1Write(system);
        Sysdat1File.Write(1);
    }
    recfile::KeepLock = 0;
    Sysdat1File.Close();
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
        if (line.empty()) line = " ";
        if (text.size() + line.size() + 1 >= GreetingCapacity) break;
        text += line;
        text += '\r';
        if (++lines == GreetingLineLimit) break;
    }
    return text;
}

GreetingLoad LoadGreetingText(const std::string& path) {
    std::string contents;
    switch (host::ReadDosTextFile(path, &contents)) {
    case host::ReadStatus::Ok:
        break;
    case host::ReadStatus::NotFound:
        return GreetingLoad::Missing;
    case host::ReadStatus::Unreadable:
        return GreetingLoad::Unreadable;
    }
    GreetingText = BuildGreetingText(contents);
    return GreetingLoad::Ok;
}

void PrepareGreeting() {
    GreetingSubject = "Birthday Greetings From:---> " + run::State.ProgramBbsName;
    StripNewline(GreetingSubject);
}

bool PostGreeting(const std::string& recipient) {
    using namespace bbsdata;
    const run::RunState& state = run::State;
    const std::int16_t conference = state.ConferenceNumber;

    // The conference record is held under a kept lock from here until the
    // header is appended: every poster of this program takes the same record
    // first, so two of them posting to one conference take turns for the text
    // offset, the message number and the header record.
    MconfFile.Open();
    recfile::KeepLock = 1;
    if (!MconfFile.Read(conference)) {
        // The conference record is gone (MCONF.DAT cut since the open phase):
        // there is nothing to number the message with.
        recfile::KeepLock = 0;
        MconfFile.Close();
        return false;
    }
    // KeepLock is process-wide: the text and header writes below take their
    // own locks, and the final write of the conference sets it again.
    recfile::KeepLock = 0;

    recfile::SharedStream* textFile = OpenMessageText(conference, "TXT");
    if (textFile == nullptr) {
        ReleaseConferenceUnchanged(conference);
        return false;
    }
    // A text file whose length cannot be taken has no known end: the stream
    // would stay at offset 0, over the conference's first message.
    const bool atEnd = recfile::SeekShared(textFile, 0, recfile::SeekFrom::End);
    const std::int64_t textOffset = recfile::TellShared(textFile);
    const std::uint32_t textLength = static_cast<std::uint32_t>(GreetingText.size() + 1);
    // A header holds a 32-bit offset; a text file that has grown past it
    // cannot be pointed into.
    const bool addressable = atEnd && textOffset >= 0 && textOffset + textLength <= 0xFFFFFFFFll;
    const std::size_t written =
        addressable ? recfile::LockedWrite(GreetingText.c_str(), static_cast<std::uint16_t>(textLength), 1, textFile)
                    : 0;
    recfile::CloseShared(textFile);
    if (written != 1) {
        // The text's lock was given up (or the write failed): a header would
        // point at nothing, so this greeting is not posted.
        ReleaseConferenceUnchanged(conference);
        return false;
    }

    MCONFDATA& conferenceRecord = MconfFile.Record();
    const std::uint32_t messageNumber = conferenceRecord.HighMessageNumber + 1u;
    conferenceRecord.HighMessageNumber = messageNumber;
    const bool conferenceBit0 = (conferenceRecord.Flags[0] & 1) != 0;
    PrepareConferenceWrite(conferenceRecord);

    MHDRDATA& header = MhdrFile.Record();
    std::memset(&header, 0, sizeof header);
    SetString(header.DateTime, host::DateText() + " " + host::TimeText().substr(0, 5));
    SetString(header.From, state.ProgramSysopName);
    SetString(header.To, recipient);
    SetString(header.Subject, GreetingSubject);
    if (conferenceBit0) header.Flags[0] |= 1;
    if (state.HeaderFlagBit2) header.Flags[0] |= 4;
    header.TextOffset = static_cast<std::uint32_t>(textOffset);
    header.TextLength = textLength;
    header.MessageNumber = static_cast<std::int32_t>(messageNumber);
    header.FromHash = NameHash(header.From);
    header.ToHash = NameHash(header.To);
    PrepareHeaderWrite(header);

    MhdrFile.Open(conference);
    MhdrFile.Write(MhdrFile.Count() + 1);
    MhdrFile.Close();

    // Only now is the raised conference record written, which releases it.
    recfile::KeepLock = 1;
    MconfFile.Write(conference);
    recfile::KeepLock = 0;
    MconfFile.Close();

    CountGreetingMessages(GetString(header.From), GetString(header.To), conference);
    RaiseTotalMessages();
    ++messagesSent;
    return true;
}

void CountGreetingMessages(const std::string& from, const std::string& to, std::int16_t conference) {
    using namespace bbsdata;
    const std::uint16_t author = FindUserNumber(from);
    if (author != NoUser) {
        recfile::KeepLock = 1;
        // An index entry naming user 0 or a user past the end of USERS.DAT is
        // not read.
        if (UsersFile.Read(author)) {
            USERSDATA& user = UsersFile.Record();
            user.MessagesPosted = user.MessagesPosted + 1u;
            PrepareUserWrite(user);
            UsersFile.Write(author);
        }
        recfile::KeepLock = 0;
    }

    const std::uint16_t recipient = FindUserNumber(to);
    if (recipient == NoUser) return;
    // 0: no such record (see SpmRecordNumber); a record past the end of a
    // short USERS.SPM is not read.
    const std::int32_t record = SpmRecordNumber(recipient, conference);
    if (record == 0) return;
    recfile::KeepLock = 1;
    if (UsersSpmFile.Read(record)) {
        USERSSUPMESSAGES& counter = UsersSpmFile.Record();
        counter.MessagesWaiting = static_cast<std::int16_t>(counter.MessagesWaiting + 1);
        recfile::ClearFlagBits(&counter.Flags, 2, 1);
        UsersSpmFile.Write(record);
    }
    recfile::KeepLock = 0;
}

std::int32_t MessagesSent() { return messagesSent; }

}  // namespace birthday
