// A batch of greetings, planned as one transaction of the journal's engine
// (journal/Apply.h): its locks taken (without waiting, in a batch of many),
// every change computed under them as values, then handed to the engine,
// which journals them with one sync and makes the writes, coalesced: one
// append per message file, one write per record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bbsdata/Bbs.h"
#include "bbsdata/Kinds.h"
#include "bbsdata/MessageFiles.h"
#include "bbsdata/SystemFiles.h"
#include "bbsdata/UserFiles.h"
#include "birthday/Greeting.h"
#include "birthday/Settings.h"
#include "journal/Bounds.h"
#include "journal/Journal.h"
#include "recfile/DataFile.h"
#include "recfile/Status.h"

namespace birthday {

// A batch closes at BatchGreetings (birthday/Settings.h), or after about
// BatchMicros.
inline constexpr std::int64_t BatchMicros = 10000;
// The BBS's files are synced, and the journal told so, every few batches:
// a checkpoint's six syncs cost about as much as six batches' own, and a
// resume checks the batches since the last one (at most 1024 greetings).
inline constexpr std::int64_t CheckpointBatches = 16;

class GreetingBatch {
public:
    // journal: null for no journal (a posting outside a run).
    GreetingBatch(bbsdata::Bbs& bbs, const Greeting& greeting, journal::Writer* journal, std::int64_t number);
    ~GreetingBatch() { Reset(); }
    GreetingBatch(const GreetingBatch&) = delete;
    GreetingBatch& operator=(const GreetingBatch&) = delete;

    // The locks every greeting of the batch shares: the conference record,
    // SYSDAT1.DAT's record, the author's record and the ends of the message
    // files, room for maxGreetings. With wait, each is waited for as the
    // protocol waits. Ok: the batch is open; Busy (without wait only): one
    // could not be had at once, and nothing is held; Failed: a file refused.
    Status Open(bool wait, std::size_t maxGreetings);
    bool IsOpen() const { return open_; }

    // User record n, chosen by the scan: locked, tested again (a node's change
    // since is kept), upgraded and greeted, all in memory. Ok: added to the
    // batch; Absent: not added, for the record is gone or the user no longer
    // qualifies; Busy (without wait only): a lock his greeting needs could
    // not be had at once, and nothing of him is in the batch; Failed: a file
    // refused (nothing of him is in the batch either).
    Status Add(std::int32_t n, const ScanSettings& settings, bool wait);
    // One greeting to recipient with nobody upgraded: Ok, Busy or Failed as
    // for Add.
    Status Post(const std::string& recipient, bool wait);

    std::size_t Size() const { return greetings_; }
    bool Full() const { return greetings_ >= capacity_; }
    const std::vector<BirthdayUser>& Users() const;

    // The journal record (with lastVisited, the scan's last record), one
    // sync, the writes, the locks let go. An empty batch lets go only.
    Status Commit(std::int32_t lastVisited);

    // The number the batch takes when it is next opened.
    void Renumber(std::int64_t number) { number_ = number; }

    // Lets everything go and writes nothing.
    void Reset();

private:
    struct UserImage {
        recfile::LockedRecord<bbsdata::USERSDATA> Held;
        bbsdata::USERSDATA Before{};
    };
    struct SpmImage {
        recfile::LockedRecord<bbsdata::USERSSUPMESSAGES> Held;
        bbsdata::USERSSUPMESSAGES Before{};
    };
    // The end of a message file locked (room bytes), *end where the batch's
    // bytes go: the file's length, or for headers the record boundary at or
    // below it (the torn header's bytes past it kept in tornTail_). Ok, Busy
    // (without wait: the end is locked by another program) or Failed.
    Status LockEnd(recfile::SharedStream* stream, std::int64_t room, bool headers, bool wait, std::int64_t* end,
                   std::int64_t* locked);
    // Ok (greeted in memory), Busy or Failed, as for Post.
    Status Greet(const std::string& recipient, bool wait, std::int32_t upgraded);

    bbsdata::Bbs& bbs_;
    const Greeting& greeting_;
    const std::string text_;  // one greeting's text as the text file holds it
    journal::Writer* journal_;
    std::int64_t number_;
    bool open_ = false;
    std::size_t capacity_ = 1;
    std::size_t greetings_ = 0;
    recfile::LockedRecord<bbsdata::MCONFDATA> conference_;
    bbsdata::MCONFDATA conferenceBefore_{};
    recfile::LockedRecord<bbsdata::SYSDAT1DATA> system_;
    bbsdata::SYSDAT1DATA systemBefore_{};
    std::map<std::int32_t, UserImage> users_;
    std::map<std::int32_t, SpmImage> spm_;
    std::int32_t author_ = 0;
    std::int64_t textEnd_ = 0;
    std::int64_t textLocked_ = 0;
    std::int64_t headerEnd_ = 0;
    std::int64_t headerLocked_ = 0;
    std::string texts_;
    std::vector<bbsdata::MHDRDATA> headers_;
    std::string tornTail_;  // a torn last header's bytes, which the first header is written over
    std::vector<BirthdayUser> listed_;
    std::vector<journal::BatchUser> journaled_;
    std::string time_;
};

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
// upgrading users without their greetings. A batch of one, with the
// protocol's waits and no journal.
Status PostGreeting(bbsdata::Bbs& bbs, const Greeting& greeting, const std::string& recipient);

// The changes between a record's bytes before and after: its counter as a
// Counter change, the other bytes that differ as the smallest spans.
std::vector<journal::Change> RecordChanges(const bbsdata::FileName& file, std::int32_t record, const void* before,
                                           const void* after, std::size_t size);

// The BBS's files the batches changed, on the disk: a checkpoint (journaled,
// carried to the disk by the next sync).
Status Checkpoint(bbsdata::Bbs& bbs, journal::Writer& journal, std::int64_t batch);

}  // namespace birthday
