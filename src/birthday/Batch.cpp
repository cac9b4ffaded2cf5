#include "birthday/Batch.h"

#include <cerrno>
#include <cstring>

#include "bbsdata/Fields.h"
#include "birthday/Posting.h"
#include "birthday/Strings.h"
#include "host/Clock.h"
#include "host/DosPath.h"
#include "host/File.h"
#include "journal/Apply.h"
#include "recfile/Flags.h"
#include "recfile/SharedIo.h"

namespace birthday {
namespace {

using namespace bbsdata;

// A header holds a 32-bit offset; a text file that has grown past it cannot
// be pointed into.
constexpr std::int64_t TextFileLimit = 0xFFFFFFFFll;

// The files of a greeting stay open from one batch to the next: their locks
// belong to their own open descriptions, so no other close drops them.
Status OpenConferences(Bbs& bbs) {
    if (bbs.Conferences.IsOpen()) return Status::Ok();
    return bbs.Conferences.Open(bbs.Share, bbs.DataDirectory, recfile::Missing::Refuse);
}

// A close that fails may have lost a greeting written through the file.
Status KeepMessageFilesOf(Bbs& bbs, std::int16_t conference) {
    // Both message files belong to one conference at a time. A change of conference closes both,
    // even if the first close fails, and the first failure is the one returned.
    if (bbs.MessageFilesOf == conference) return Status::Ok();
    Status closed = bbs.Headers.Close();
    if (bbs.Texts != nullptr) {
        if (Status text = bbs.Texts->Close(); closed.IsOk()) closed = text;
    }
    bbs.Texts.reset();
    // Recorded even after a failed close, so the failure is reported once and the next call goes
    // on to open the new conference's files.
    bbs.MessageFilesOf = conference;
    return closed;
}

Status OpenMessageFiles(Bbs& bbs, std::int16_t conference) {
    if (Status kept = KeepMessageFilesOf(bbs, conference); !kept.IsOk()) return kept;
    if (bbs.Texts == nullptr) {
        if (Status opened = OpenMessageText(bbs.Share, bbs.DataDirectory, conference, "TXT", &bbs.Texts);
            !opened.IsOk())
            return opened;
    }
    if (bbs.Headers.IsOpen()) return Status::Ok();
    return bbs.Headers.Open(bbs.Share, bbs.DataDirectory, conference);
}

// Record n read for update: Ok, Absent (no record n), Busy (without wait:
// another program holds its lock, and nothing is held) or Failed.
template <typename T>
Status Lock(recfile::DATAFILE<T>& file, std::int32_t n, bool wait, recfile::LockedRecord<T>* held) {
    if (wait) return file.ReadForUpdate(n, held);
    return file.TryReadForUpdate(n, held);
}

// A name as a header's field holds it.
std::string CutToFrom(const std::string& name) {
    // Written to the field and read back, so the user lookup compares the same shortened name that
    // the message will carry, not the longer one it came from.
    MHDRDATA header{};
    SetString(header.From, name);
    return GetString(header.From);
}
std::string CutToTo(const std::string& name) {
    MHDRDATA header{};
    SetString(header.To, name);
    return GetString(header.To);
}

// Equal bytes a span takes in before a new span costs more: four hex
// digits a byte against a line's own words.
constexpr std::size_t SpanGap = 12;

// The size is passed because record bytes may include NULs, at which a plain C string would end.
std::string Bytes(const void* data, std::size_t size) { return std::string(static_cast<const char*>(data), size); }

}  // namespace

std::vector<journal::Change> RecordChanges(const FileName& file, std::int32_t record, const void* before,
                                           const void* after, std::size_t size) {
    std::vector<journal::Change> changes;
    const auto* a = static_cast<const unsigned char*>(before);
    const auto* b = static_cast<const unsigned char*>(after);
    const std::int64_t base = static_cast<std::int64_t>(record - 1) * static_cast<std::int64_t>(size);
    const std::optional<CounterField> counter = CounterOf(file.Kind);
    std::size_t counterFrom = size;
    std::size_t counterTo = size;
    std::optional<journal::Change> raised;
    if (counter && std::memcmp(a + counter->Offset, b + counter->Offset, counter->Width) != 0) {
        counterFrom = counter->Offset;
        counterTo = counter->Offset + counter->Width;
        raised.emplace();
        raised->Type = journal::Kind::Counter;
        raised->File = file;
        raised->Offset = base + static_cast<std::int64_t>(counter->Offset);
        raised->Width = static_cast<std::int64_t>(counter->Width);
        raised->Value = CounterValue(*counter, a + counter->Offset);
        raised->Increment = counter->RaiseBetween(raised->Value, CounterValue(*counter, b + counter->Offset));
    }
    // The bytes outside the counter that differ, as the smallest spans: a
    // run of equal bytes longer than a line of its own would cost splits
    // them.
    auto span = [&](std::size_t from, std::size_t to) {
        std::size_t at = from;
        while (at < to) {
            // Most of a record is unchanged: passed over eight bytes at a time.
            while (at + 8 <= to && std::memcmp(a + at, b + at, 8) == 0) at += 8;
            while (at < to && a[at] == b[at]) ++at;
            if (at == to) return;
            const std::size_t first = at;
            std::size_t last = at + 1;  // one past the last byte that differs
            for (std::size_t gap = 0; at < to; ++at) {
                if (a[at] != b[at]) {
                    last = at + 1;
                    gap = 0;
                } else if (++gap > SpanGap) {
                    break;
                }
            }
            journal::Change change;
            change.Type = journal::Kind::Span;
            change.File = file;
            change.Offset = base + static_cast<std::int64_t>(first);
            change.Before = Bytes(a + first, last - first);
            change.After = Bytes(b + first, last - first);
            changes.push_back(change);
            at = last;
        }
    };
    span(0, counterFrom);
    span(counterTo, size);
    if (raised) changes.push_back(*raised);
    return changes;
}

GreetingBatch::GreetingBatch(Bbs& bbs, const Greeting& greeting, journal::Writer* journal, std::int64_t number)
    : bbs_(bbs), greeting_(greeting), text_(PostedText(greeting)), journal_(journal), number_(number) {}

// In the order added, with the details each user had before the upgrade. Reset empties the list,
// and Commit ends in Reset, so it has to be read before Commit.
const std::vector<BirthdayUser>& GreetingBatch::Users() const { return listed_; }

void GreetingBatch::Reset() {
    if (textLocked_ > 0 && bbs_.Texts != nullptr) recfile::UnlockKept(bbs_.Texts.get(), textEnd_, textLocked_);
    if (headerLocked_ > 0 && bbs_.Headers.IsOpen())
        recfile::UnlockKept(bbs_.Headers.Stream(), headerEnd_, headerLocked_);
    textLocked_ = headerLocked_ = 0;
    conference_.Release();
    system_.Release();
    users_.clear();
    spm_.clear();
    author_ = 0;
    texts_.clear();
    headers_.clear();
    tornTail_.clear();
    listed_.clear();
    journaled_.clear();
    greetings_ = 0;
    open_ = false;
    if (journal_ != nullptr) journal_->Allow({});
}

Status GreetingBatch::LockEnd(recfile::SharedStream* stream, std::int64_t room, bool headers, bool wait,
                              std::int64_t* end, std::int64_t* locked) {
    journal::LockedEnd found;
    if (Status taken = journal::LockEndOf(stream, room, headers, wait, &found); !taken.IsOk()) return taken;
    if (headers) tornTail_ = std::move(found.Torn);
    *end = found.At;
    *locked = found.Locked;
    return Status::Ok();
}

Status GreetingBatch::Open(bool wait, std::size_t maxGreetings) {
    Reset();
    capacity_ = maxGreetings == 0 ? 1 : maxGreetings;
    if (Status opened = OpenConferences(bbs_); !opened.IsOk()) return opened;
    Status got = Lock(bbs_.Conferences, greeting_.Conference, wait, &conference_);
    if (got.IsBusy()) return got;
    if (got.IsAbsent())
        return Status::Failed("Unable to read: " + bbs_.Conferences.Path() + ": conference " +
                              std::to_string(greeting_.Conference) + " is gone");
    if (!got.IsOk()) return got;
    conferenceBefore_ = *conference_;

    if (!bbs_.System.IsOpen()) {
        if (Status opened = bbs_.System.Open(bbs_.Share, bbs_.DataDirectory, recfile::Missing::Refuse);
            !opened.IsOk()) {
            Reset();
            return opened;
        }
    }
    got = Lock(bbs_.System, 1, wait, &system_);
    if (got.IsBusy() || got.IsFailed()) {
        Reset();
        return got;
    }
    if (got.IsOk()) systemBefore_ = *system_;

    std::uint16_t author = 0;
    const Status found = FindUserNumber(bbs_.Users, CutToFrom(greeting_.Author), &author);
    if (found.IsFailed()) {
        Reset();
        return found;
    }
    if (found.IsOk()) {
        UserImage image;
        got = Lock(bbs_.Users.Users, author, wait, &image.Held);
        if (got.IsBusy() || got.IsFailed()) {
            Reset();
            return got;
        }
        // An index entry naming a user past the end of USERS.DAT is not counted.
        if (got.IsOk()) {
            image.Before = *image.Held;
            author_ = author;
            users_.emplace(author_, std::move(image));
        }
    }

    if (Status opened = OpenMessageFiles(bbs_, greeting_.Conference); !opened.IsOk()) {
        Reset();
        return opened;
    }
    const auto textLength = static_cast<std::int64_t>(text_.size());
    Status locked = LockEnd(bbs_.Texts.get(), textLength * static_cast<std::int64_t>(capacity_), false, wait,
                            &textEnd_, &textLocked_);
    if (locked.IsOk())
        locked = LockEnd(bbs_.Headers.Stream(), static_cast<std::int64_t>(sizeof(MHDRDATA) * capacity_), true, wait,
                         &headerEnd_, &headerLocked_);
    if (!locked.IsOk()) {
        Reset();
        return locked;
    }
    time_ = host::DateText() + " " + host::TimeText().substr(0, 5);
    open_ = true;
    return Status::Ok();
}

Status GreetingBatch::Greet(const std::string& recipient, bool wait, std::int32_t upgraded) {
    // The counter record of the recipient, as the header names him.
    std::uint16_t number = 0;
    const Status found = FindUserNumber(bbs_.Users, CutToTo(recipient), &number);
    if (found.IsFailed()) return found;
    std::int32_t spm = 0;
    if (found.IsOk()) spm = SpmRecordNumber(number, greeting_.Conference, bbs_.ConferenceCount);
    if (spm != 0 && spm_.count(spm) == 0) {
        SpmImage image;
        const Status got = Lock(bbs_.Users.Spm, spm, wait, &image.Held);
        if (got.IsBusy() || got.IsFailed()) return got;
        if (got.IsOk()) {
            image.Before = *image.Held;
            spm_.emplace(spm, std::move(image));
        }
    }
    const auto textLength = static_cast<std::int64_t>(text_.size());
    const std::int64_t textOffset = textEnd_ + static_cast<std::int64_t>(texts_.size());
    if (textOffset + textLength > TextFileLimit)
        return Status::Failed("Unable to write: " + bbs_.Texts->Path() +
                              ": the file has grown past what its records can point at");

    // Everything is held: the greeting is made, in memory.
    if (upgraded != 0) journaled_.push_back(journal::BatchUser{upgraded, listed_.back().Level});
    texts_ += text_;
    const std::uint32_t message = conference_->HighMessageNumber + 1u;
    conference_->HighMessageNumber = message;
    const bool bit0 = (conference_->Flags[0] & 1) != 0;
    PrepareConferenceWrite(*conference_);
    headers_.push_back(BuildHeader(greeting_, recipient, message, textOffset,
                                   static_cast<std::uint32_t>(textLength), bit0, time_));
    if (author_ != 0) {
        CountPost(*users_.at(author_).Held);
    }
    if (spm != 0 && spm_.count(spm) != 0) {
        USERSSUPMESSAGES& counter = *spm_.at(spm).Held;
        counter.MessagesWaiting = static_cast<std::int16_t>(counter.MessagesWaiting + 1);
        recfile::ClearFlagBits(&counter.Flags, 2, 1);
    }
    if (system_.IsHeld()) {
        system_->TotalMessages = static_cast<std::uint16_t>(system_->TotalMessages + 1);
        PrepareSysdat1Write(*system_);
    }
    ++greetings_;
    return Status::Ok();
}

Status GreetingBatch::Post(const std::string& recipient, bool wait) {
    if (!open_ || Full()) return Status::Failed("no open batch");
    return Greet(recipient, wait, 0);
}

Status GreetingBatch::Add(std::int32_t n, const ScanSettings& settings, bool wait) {
    if (!open_ || Full()) return Status::Failed("no open batch");
    const bool held = users_.count(n) != 0;
    if (!held) {
        UserImage image;
        // Absent: a record past the end of the file, which a node cut since
        // the scan read it.
        const Status got = Lock(bbs_.Users.Users, n, wait, &image.Held);
        if (!got.IsOk()) return got;
        image.Before = *image.Held;
        users_.emplace(n, std::move(image));
    }
    UserImage& image = users_.at(n);
    // A node's change since the scan's read is kept: a user who no longer
    // qualifies is left as the node left him.
    if (!IsSelectedUser(*image.Held, settings)) {
        if (!held) users_.erase(n);
        return Status::Absent();
    }
    const USERSDATA saved = *image.Held;
    listed_.push_back(ListedUser(*image.Held, n));
    Upgrade(*image.Held, settings);
    const Status greeted = Greet(listed_.back().Name, wait, n);
    if (greeted.IsOk()) return greeted;
    // Not greeted (busy, or a file refused): not upgraded either.
    listed_.pop_back();
    if (held) {
        *image.Held = saved;
    } else {
        users_.erase(n);
    }
    return greeted;
}

Status GreetingBatch::Commit(std::int32_t lastVisited) {
    if (!open_ || greetings_ == 0) {
        Reset();
        return Status::Ok();
    }
    const std::int16_t conference = greeting_.Conference;
    const FileName textFile{FileKind::MessageText, conference};
    const FileName headerFile{FileKind::MessageHeaders, conference};

    // The writes, in the order a crash may cut them: the upgrades, the
    // texts, the conference's raised number before the headers that use it,
    // then the counters. The records stay held until the engine has written
    // them all; the conference's raise reaches the disk before the headers
    // (the engine's rule for every transaction).
    journal::Transaction transaction(journal_);
    transaction.Time(time_);
    for (const journal::BatchUser& user : journaled_) transaction.User(user);
    for (auto& [n, image] : users_) {
        std::vector<journal::Change> changed =
            RecordChanges(FileName{FileKind::UsersDat, 0}, n, &image.Before, &*image.Held, sizeof(USERSDATA));
        if (changed.empty()) continue;
        recfile::LockedRecord<USERSDATA>* held = &image.Held;
        transaction.Record(bbs_.Users.Users.Stream(), FileName{FileKind::UsersDat, 0},
                           (n - 1) * static_cast<std::int64_t>(sizeof(USERSDATA)), sizeof(USERSDATA),
                           std::move(changed), [held] { return held->Save(); });
    }
    transaction.Append(bbs_.Texts.get(), textFile, textEnd_, texts_.data(), text_.size(), greetings_,
                       {TextsAppended(conference, textEnd_, texts_)});
    transaction.Record(bbs_.Conferences.Stream(), FileName{FileKind::MconfDat, 0},
                       (conference - 1) * static_cast<std::int64_t>(sizeof(MCONFDATA)), sizeof(MCONFDATA),
                       RecordChanges(FileName{FileKind::MconfDat, 0}, conference, &conferenceBefore_, &*conference_,
                                     sizeof(MCONFDATA)),
                       [this] { return conference_.Save(); });
    transaction.Append(bbs_.Headers.Stream(), headerFile, headerEnd_, headers_.data(), sizeof(MHDRDATA),
                       headers_.size(),
                       HeadersAppended(conference, headerEnd_, headers_.data(), headers_.size() * sizeof(MHDRDATA),
                                       tornTail_));
    for (auto& [n, image] : spm_) {
        recfile::LockedRecord<USERSSUPMESSAGES>* held = &image.Held;
        transaction.Record(bbs_.Users.Spm.Stream(), FileName{FileKind::UsersSpm, 0},
                           (n - 1) * static_cast<std::int64_t>(sizeof(USERSSUPMESSAGES)), sizeof(USERSSUPMESSAGES),
                           RecordChanges(FileName{FileKind::UsersSpm, 0}, n, &image.Before, &*image.Held,
                                         sizeof(USERSSUPMESSAGES)),
                           [held] { return held->Save(); });
    }
    if (system_.IsHeld()) {
        transaction.Record(bbs_.System.Stream(), FileName{FileKind::Sysdat1Dat, 0}, 0, sizeof(SYSDAT1DATA),
                           RecordChanges(FileName{FileKind::Sysdat1Dat, 0}, 1, &systemBefore_, &*system_,
                                         sizeof(SYSDAT1DATA)),
                           [this] { return system_.Save(); });
    }
    const Status written = transaction.Commit(number_, {}, lastVisited, journal::Durability::Checkpointed);
    Reset();
    return written.IsFailed() ? written : Status::Ok();
}

Status Checkpoint(Bbs& bbs, journal::Writer& journal, std::int64_t batch) {
    // Not MCONF.DAT: a batch's one write of it, the conference record, is
    // synced by the batch itself before its headers, and a resume's repairs
    // sync theirs before their locks go, so it holds nothing a checkpoint
    // could add.
    recfile::SharedStream* streams[] = {bbs.Users.Users.Stream(), bbs.Users.Spm.Stream(), bbs.System.Stream(),
                                        bbs.Texts.get(), bbs.Headers.Stream()};
    for (recfile::SharedStream* stream : streams) {
        if (stream == nullptr || !stream->IsOpen()) continue;
        if (const host::Result synced = host::SyncFile(stream->Handle()); synced.IsFailed())
            return Status::Failed("Unable to write: " + stream->Path(), synced.Error());
    }
    return journal.Add(journal::EntryOf(journal::CheckpointEntry{batch}), false);
}

Status PostGreeting(bbsdata::Bbs& bbs, const Greeting& greeting, const std::string& recipient) {
    // A batch of one, with the protocol's waits and no journal.
    GreetingBatch batch(bbs, greeting, nullptr, 0);
    if (Status opened = batch.Open(true, 1); !opened.IsOk()) return opened;
    if (Status posted = batch.Post(recipient, true); !posted.IsOk()) return posted;
    return batch.Commit(0);
}

}  // namespace birthday
