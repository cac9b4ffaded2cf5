#include "birthday/Scan.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bbsdata/Fields.h"
#include "bbsdata/UserFiles.h"
#include "birthday/Batch.h"
#include "birthday/Greeting.h"
#include "host/Clock.h"
#include "birthday/Strings.h"
#include "recfile/DataFile.h"

namespace birthday {
namespace {

using recfile::Status;

}  // namespace

namespace {

// The batches of one scan: the one open, its clock, and how many were made.
class Batches {
public:
    Batches(bbsdata::Bbs& bbs, const ScanSettings& settings, const ScanDisplay& display, journal::Writer* journal,
            ScanResult* result)
        : bbs_(bbs), settings_(settings), display_(display), journal_(journal), result_(result),
          batch_(bbs, settings.Greeting, journal, settings.FirstBatch) {
        result_->NextBatch = settings.FirstBatch;
    }

    // User record n, chosen on the scan's read: into the open batch, or, where
    // a lock cannot be had at once, alone with the usual waits.
    Status Visit(std::int32_t n) {
        if (!batch_.IsOpen()) {
            const Status opened = batch_.Open(false, settings_.BatchSize);
            if (opened.IsBusy()) return Alone(n);
            if (!opened.IsOk()) return opened;
            opened_ = host::MonotonicMicros();
        }
        // Absent (no longer chosen) goes on as an addition does.
        const Status added = batch_.Add(n, settings_, false);
        if (added.IsFailed()) return added;
        if (added.IsBusy()) {
            if (Status closed = Close(n - 1); !closed.IsOk()) return closed;
            return Alone(n);
        }
        if (batch_.Full() || host::MonotonicMicros() - opened_ >= BatchMicros) return Close(n);
        return Status::Ok();
    }

    // The open batch committed; its users listed. lastVisited: the last
    // record whose visit the batch covers.
    Status Close(std::int32_t lastVisited) {
        if (!batch_.IsOpen()) return Status::Ok();
        const std::vector<BirthdayUser> users = batch_.Users();
        const bool any = batch_.Size() != 0;
        const Status committed = batch_.Commit(lastVisited);
        if (!committed.IsOk()) return committed;
        if (any) Done(users);
        return Status::Ok();
    }

    // The checkpoint at the end of the scan.
    Status Finish() {
        if (journal_ == nullptr || sinceCheckpoint_ == 0) return Status::Ok();
        sinceCheckpoint_ = 0;
        return Checkpoint(bbs_, *journal_, result_->NextBatch - 1);
    }

private:
    Status Alone(std::int32_t n) {
        GreetingBatch alone(bbs_, settings_.Greeting, journal_, result_->NextBatch);
        if (Status opened = alone.Open(true, 1); !opened.IsOk()) return opened;
        // With the waits nothing is Busy; Absent (no longer chosen) commits
        // an empty batch, which lets go only.
        if (Status added = alone.Add(n, settings_, true); added.IsFailed()) return added;
        const std::vector<BirthdayUser> users = alone.Users();
        const bool any = alone.Size() != 0;
        if (Status committed = alone.Commit(n); !committed.IsOk()) return committed;
        if (any) Done(users);
        return Status::Ok();
    }

    void Done(const std::vector<BirthdayUser>& users) {
        ++result_->NextBatch;
        batch_.Renumber(result_->NextBatch);
        for (const BirthdayUser& user : users) {
            ++result_->BirthdayCount;
            ++result_->MessagesSent;
            if (display_.ListUser) display_.ListUser(user);
        }
        if (journal_ != nullptr && ++sinceCheckpoint_ >= CheckpointBatches) {
            sinceCheckpoint_ = 0;
            pendingCheckpoint_ = Checkpoint(bbs_, *journal_, result_->NextBatch - 1);
        }
    }

public:
    Status PendingFailure() {
        Status failure = pendingCheckpoint_;
        pendingCheckpoint_ = Status::Ok();
        return failure;
    }

private:
    bbsdata::Bbs& bbs_;
    const ScanSettings& settings_;
    const ScanDisplay& display_;
    journal::Writer* journal_;
    ScanResult* result_;
    GreetingBatch batch_;
    long long opened_ = 0;
    std::int64_t sinceCheckpoint_ = 0;
    Status pendingCheckpoint_ = Status::Ok();
};

// A preview's user: listed, and whether his greeting would find him in the
// name indexes. Nothing is written.
Status PreviewUser(bbsdata::Bbs& bbs, const ScanDisplay& display, const bbsdata::USERSDATA& user, std::int32_t n) {
    BirthdayUser listed = ListedUser(user, n);
    std::uint16_t number = 0;
    const Status found = bbsdata::FindUserNumber(bbs.Users, listed.Name, &number);
    if (found.IsFailed()) return found;
    listed.InIndexes = found.IsOk();
    if (display.ListUser) display.ListUser(listed);
    return Status::Ok();
}

// One user record as the scan read it: chosen or not, and if so previewed,
// or put into a batch. Failed stops the scan.
Status VisitUser(bbsdata::Bbs& bbs, const ScanSettings& settings, const ScanDisplay& display,
                 const bbsdata::USERSDATA& user, std::int32_t n, ScanResult* result, Batches& batches) {
    if (!IsSelectedUser(user, settings)) return Status::Ok();
    if (settings.Preview) {
        const Status previewed = PreviewUser(bbs, display, user, n);
        if (previewed.IsOk()) {
            ++result->BirthdayCount;
            ++result->MessagesSent;
        }
        return previewed;
    }
    if (Status visited = batches.Visit(n); !visited.IsOk()) return visited;
    return batches.PendingFailure();
}

}  // namespace

ScanResult ScanUsers(bbsdata::Bbs& bbs, const ScanSettings& settings, const ScanDisplay& display,
                     journal::Writer* journal) {
    ScanResult result;
    Batches batches(bbs, settings, display, journal, &result);
    bbsdata::USERS_DAT& users = bbs.Users.Users;
    result.Failure = users.Open(bbs.Share, bbs.DataDirectory, recfile::Missing::Refuse);
    if (result.Failure.IsOk()) result.Failure = users.Count(&result.UserCount);
    if (!result.Failure.IsOk()) return result;
    if (display.ShowProgressLine) display.ShowProgressLine();

    // Runs of records are read under one lock each; where a node holds a
    // record of a run, that run is read record by record instead.
    recfile::ReadAhead<bbsdata::USERSDATA> ahead(users, recfile::MaxRun, result.UserCount);
    std::int32_t n = std::max<std::int32_t>(1, settings.FirstRecord);
    // A failure ends the scan at record n; the batch open then holds the
    // users before it, whose work is whole in memory and is made.
    auto fail = [&](const Status& failure, std::int32_t at) {
        result.Failure = failure;
        result.LastRecord = at;
        if (Status closed = batches.Close(at - 1); !closed.IsOk() && !failure.IsFailed()) result.Failure = closed;
        return result;
    };
    for (; n <= result.UserCount; ++n) {
        if (display.ShouldStop && display.ShouldStop()) {
            // A stop comes between batches: the one open is made first.
            if (Status closed = batches.Close(n - 1); !closed.IsOk()) return fail(closed, n - 1);
            result.Stopped = true;
            break;
        }
        if (display.StepSpinner) display.StepSpinner(n);
        // A record that a node has cut from the file since the count is not
        // there to test.
        bbsdata::USERSDATA user;
        Status read = ahead.Get(n, &user);
        if (read.IsOk()) read = VisitUser(bbs, settings, display, user, n, &result, batches);
        // Record n was visited: the failure stopped the scan there.
        if (read.IsFailed()) return fail(read, n);
    }
    if (result.Stopped) {
        result.LastRecord = n - 1;
        if (Status finished = batches.Finish(); !finished.IsOk()) result.Failure = finished;
        return result;
    }
    result.LastRecord = n - 1;
    if (Status closed = batches.Close(result.LastRecord); !closed.IsOk()) return fail(closed, result.LastRecord);
    if (Status finished = batches.Finish(); !finished.IsOk()) result.Failure = finished;
    // A stop asked during the last batch is a stop all the same: the work is
    // whole, the reports are not closed, and a resume finishes them.
    if (display.ShouldStop && display.ShouldStop()) result.Stopped = true;
    return result;
}

}  // namespace birthday
