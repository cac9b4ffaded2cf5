// DATAFILE<T> and LockedRecord<T>: the templates' bodies (included by
// DataFile.h).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "host/DosPath.h"
#include "host/File.h"
#include "host/Text.h"
#include "recfile/SharedIo.h"
#include "recfile/Status.h"

namespace recfile {

template <typename T>
LockedRecord<T>& LockedRecord<T>::operator=(LockedRecord&& other) noexcept {
    if (this != &other) {
        Release();
        file_ = other.file_;
        generation_ = other.generation_;
        number_ = other.number_;
        record_ = other.record_;
        other.file_ = nullptr;
    }
    return *this;
}

template <typename T>
Status LockedRecord<T>::Commit() {
    if (file_ == nullptr) return Status::Absent();
    DATAFILE<T>* file = file_;
    file_ = nullptr;  // the write releases the range, whatever it comes to
    return file->Store(number_, record_, &generation_, false);
}

template <typename T>
Status LockedRecord<T>::Save() {
    if (file_ == nullptr) return Status::Absent();
    const Status saved = file_->Store(number_, record_, &generation_, true);
    if (!saved.IsOk()) file_ = nullptr;  // nothing is held after a failure
    return saved;
}

template <typename T>
void LockedRecord<T>::Release() {
    if (file_ == nullptr) return;
    file_->Unlock(number_, generation_);
    file_ = nullptr;
}

template <typename T>
Status DATAFILE<T>::Open(Share& share, const std::string& path, Missing missing) {
    // A copy first: a reopen passes path_ itself.
    std::string upper = host::UpperAscii(path);
    // A reopen for a retry: whatever the old open could not finish, this one
    // goes on without it, and the retry's own transfer tells its outcome.
    (void)Close();
    share_ = &share;
    path_ = std::move(upper);
    missing_ = missing;
    OpenedStream opened = missing == Missing::Create ? OpenOrCreateShared(share, path_)
                                                     : OpenShared(share, path_, OpenMode::ReadWrite);
    if (opened.Stream == nullptr) {
        // The sysop finds the file by its host path.
        const host::ResolvedPath resolved = host::ResolvePath(path_);
        const std::string where = resolved.Ok ? " (" + resolved.HostPath + ")" : std::string();
        return Status::Failed("Unable to open: " + path_ + where, opened.Outcome.Error());
    }
    stream_ = std::move(opened.Stream);
    stream_->RecordSize = static_cast<std::uint32_t>(sizeof(T));
    ++generation_;
    return Status::Ok();
}

template <typename T>
Status DATAFILE<T>::Close() {
    if (stream_ == nullptr) return Status::Ok();
    // Closing the open file drops every lock it holds.
    const Status closed = stream_->Close();
    stream_.reset();
    return closed;
}

template <typename T>
Status DATAFILE<T>::GaveUp(const Status& last, const char* what) const {
    // A lock that never came free is another program's doing, not the
    // system's; after every pass it ends the transfer all the same.
    if (last.IsBusy()) return Status::Failed(last.Message());
    if (last.IsFailed()) return last;
    return Status::Failed(std::string(what) + path_);
}

template <typename T>
Status DATAFILE<T>::Count(std::int32_t* count) {
    *count = 0;
    if (!IsOpen()) return Status::Ok();
    std::int64_t length = 0;
    if (const Status measured = StreamLength(stream_.get(), &length); !measured.IsOk())
        return Status::Failed("Unable to read: " + path_, measured.Error());
    const std::int64_t records = length / static_cast<std::int64_t>(sizeof(T));
    *count = records > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                                 : static_cast<std::int32_t>(records);
    return Status::Ok();
}

template <typename T>
Status DATAFILE<T>::CheckSize(std::int32_t m) {
    if (!IsOpen()) return Status::Ok();
    std::int32_t count = 0;
    if (Status counted = Count(&count); !counted.IsOk()) return counted;
    if (count < m) return Status::Failed("Possibly Corrupted Data File: " + path_);
    return Status::Ok();
}

template <typename T>
Status DATAFILE<T>::Read(std::int32_t n, T* record) {
    Status last = Status::Ok();
    for (int pass = 1; pass <= MaxTransferPasses; ++pass) {
        if (pass > 1) {
            if (Status reopened = Open(*share_, path_, missing_); !reopened.IsOk()) return reopened;
        }
        if (!IsOpen() || n < 1) return Status::Absent();
        if (!SeekShared(stream_.get(), Offset(n), SeekFrom::Start).IsOk()) continue;
        // Read aside first: a record cut by the end of the file leaves the
        // caller's copy as it was.
        T read;
        std::size_t items = 0;
        last = LockedRead(&read, sizeof(T), 1, stream_.get(), &items);
        if (last.IsOk() && items == 1) {
            *record = read;
            return Status::Ok();
        }
        // A short read says where the file ends: no length is asked first.
        if (last.IsOk()) return Status::Absent();
    }
    return GaveUp(last, "Unable to read: ");
}

template <typename T>
Status DATAFILE<T>::ReadRun(std::int32_t first, std::int32_t count, T* records, std::int32_t* got) {
    *got = 0;
    if (!IsOpen() || first < 1 || count < 1 || count > MaxRun) return Status::Absent();
    const std::int64_t offset = Offset(first);
    const std::size_t length = static_cast<std::size_t>(count) * sizeof(T);
    const bool locks = stream_->LocksApply();
    if (locks && host::LockRange(stream_->Handle(), offset, static_cast<std::int64_t>(length), stream_->LockKind())
                     .IsFailed())
        return Status::Busy("Unable to read: " + path_ + ": another program held the lock");
    const host::ResultOf<std::size_t> read = host::ReadAt(stream_->Handle(), records, length, offset);
    if (locks) host::UnlockRange(stream_->Handle(), offset, static_cast<std::int64_t>(length));
    if (read.IsFailed()) return Status::Failed("Unable to read: " + path_, read.Error());
    *got = static_cast<std::int32_t>(read.Value() / sizeof(T));
    return Status::Ok();
}

template <typename T>
ReadAhead<T>::ReadAhead(DATAFILE<T>& file, std::int32_t runLength, std::int32_t last)
    : file_(file), runLength_(runLength < 1 ? 1 : runLength > MaxRun ? MaxRun : runLength), last_(last),
      run_(static_cast<std::size_t>(runLength_)) {}

template <typename T>
Status ReadAhead<T>::Get(std::int32_t n, T* record) {
    const bool inRun = first_ != 0 && n >= first_ && n < first_ + wanted_;
    if (!inRun) {
        first_ = n;
        wanted_ = std::min(runLength_, last_ - n + 1);
        got_ = 0;
        busy_ = false;
        if (wanted_ < 1) {
            wanted_ = 0;
            return file_.Read(n, record);
        }
        const Status read = file_.ReadRun(n, wanted_, run_.data(), &got_);
        busy_ = read.IsBusy();
        if (read.IsFailed()) {
            first_ = 0;
            return read;
        }
    }
    if (busy_) return file_.Read(n, record);
    if (n >= first_ + got_) return Status::Absent();
    *record = run_[static_cast<std::size_t>(n - first_)];
    return Status::Ok();
}

template <typename T>
Status DATAFILE<T>::ReadForUpdate(std::int32_t n, LockedRecord<T>* handle) {
    handle->Release();
    Status last = Status::Ok();
    for (int pass = 1; pass <= MaxTransferPasses; ++pass) {
        if (pass > 1) {
            if (Status reopened = Open(*share_, path_, missing_); !reopened.IsOk()) return reopened;
        }
        if (!IsOpen() || n < 1) return Status::Absent();
        if (!SeekShared(stream_.get(), Offset(n), SeekFrom::Start).IsOk()) continue;
        std::size_t items = 0;
        last = LockedRead(&handle->record_, sizeof(T), 1, stream_.get(), &items, KeptRange::Yes);
        if (last.IsOk() && items == 1) {
            // The range was read whole and stays locked: the record exists.
            handle->file_ = this;
            handle->generation_ = generation_;
            handle->number_ = n;
            return Status::Ok();
        }
        if (last.IsOk()) return Status::Absent();
    }
    return GaveUp(last, "Unable to read: ");
}

template <typename T>
Status DATAFILE<T>::TryReadForUpdate(std::int32_t n, LockedRecord<T>* handle) {
    handle->Release();
    if (!IsOpen() || n < 1) return Status::Absent();
    const std::int64_t offset = Offset(n);
    const auto length = static_cast<std::int64_t>(sizeof(T));
    const bool locks = stream_->LocksApply();
    if (locks) {
        const host::Result locked = host::LockRange(stream_->Handle(), offset, length, stream_->LockKind());
        if (locked.Is(host::Result::Kind::Busy))
            return Status::Busy("Unable to read: " + path_ + ": another program held the lock");
        // Any other refusal is waited out as usual.
        if (locked.IsFailed()) return ReadForUpdate(n, handle);
    }
    const host::ResultOf<std::size_t> got = host::ReadAt(stream_->Handle(), &handle->record_, sizeof(T), offset);
    if (got.IsFailed() || got.Value() != sizeof(T)) {
        if (locks) host::UnlockRange(stream_->Handle(), offset, length);
        return got.IsFailed() ? Status::Failed("Unable to read: " + path_, got.Error()) : Status::Absent();
    }
    handle->file_ = this;
    handle->generation_ = generation_;
    handle->number_ = n;
    return Status::Ok();
}

template <typename T>
Status DATAFILE<T>::Write(std::int32_t n, const T& record) {
    std::uint64_t none = 0;
    return Store(n, record, &none, false);
}

template <typename T>
Status DATAFILE<T>::Append(const T& record, std::int32_t* n) {
    const std::int64_t size = static_cast<std::int64_t>(sizeof(T));
    Status last = Status::Ok();
    for (int pass = 1; pass <= MaxTransferPasses; ++pass) {
        if (pass > 1) {
            if (Status reopened = Open(*share_, path_, missing_); !reopened.IsOk()) return reopened;
        }
        last = Status::Failed("Unable to write: " + path_);
        // The end is taken again once the new record's range is locked:
        // another program may have appended while the lock was waited for.
        for (int attempt = 1; attempt <= LockAttempts; ++attempt) {
            std::int32_t count = 0;
            if (Status counted = Count(&count); !counted.IsOk()) return counted;
            if (!IsOpen()) return Status::Absent();
            const std::int64_t offset = Offset(count + 1);
            const bool locks = stream_->LocksApply();
            if (locks && !LockWithRetry(*stream_, offset, size).IsOk()) {
                last = Status::Failed("Unable to write: " + path_ + ": another program held the lock");
                break;  // the next pass reopens and waits again
            }
            std::int32_t now = 0;
            const Status recounted = Count(&now);
            if (recounted.IsOk() && now == count) {
                if (n != nullptr) *n = count + 1;
                std::uint64_t held = locks ? generation_ : 0;
                return Store(count + 1, record, &held, false);
            }
            if (locks) UnlockKept(stream_.get(), offset, size);
            if (!recounted.IsOk()) return recounted;
        }
    }
    return last;
}

template <typename T>
Status DATAFILE<T>::Store(std::int32_t n, const T& record, std::uint64_t* heldGeneration, bool keep) {
    std::uint64_t held = *heldGeneration;
    *heldGeneration = 0;
    // A handle whose lock went with an earlier open holds nothing: another
    // program may have changed the record since, and a lock taken now
    // through this open would be one its newer handles already hold.
    if (held != 0 && held != generation_)
        return Status::Failed("Unable to write: " + path_ + ": its lock was lost when the file was reopened");
    Status last = Status::Ok();
    for (int pass = 1; pass <= MaxTransferPasses; ++pass) {
        if (pass > 1) {
            // A reopen drops a kept range: from here on the write locks anew.
            held = 0;
            if (Status reopened = Open(*share_, path_, missing_); !reopened.IsOk()) return reopened;
        }
        const bool holding = held != 0 && held == generation_;
        // The length is asked even under a held range: a file cut meanwhile
        // must not get the record written past its end.
        std::int32_t count = 0;
        Status counted = Count(&count);
        if (!counted.IsOk()) {
            if (holding) Unlock(n, held);
            return counted;
        }
        if (!IsOpen() || n < 1 || static_cast<std::int64_t>(n) > static_cast<std::int64_t>(count) + 1) {
            // The read-modify-write ends here all the same, and its range
            // must not stay locked.
            if (holding) Unlock(n, held);
            return Status::Absent();
        }
        last = LockedWrite(stream_.get(), Offset(n), &record, sizeof(T), {.Held = holding, .Keep = keep});
        if (last.IsOk()) {
            if (keep) *heldGeneration = generation_;
            return Status::Ok();
        }
        // The journal's refusal stands on every pass: nothing to try again.
        if (last.IsRefused()) return last;
    }
    return GaveUp(last, "Unable to write: ");
}

template <typename T>
void DATAFILE<T>::Unlock(std::int32_t n, std::uint64_t generation) {
    if (generation != generation_ || !IsOpen()) return;
    UnlockKept(stream_.get(), Offset(n), static_cast<std::int64_t>(sizeof(T)));
}

}  // namespace recfile
