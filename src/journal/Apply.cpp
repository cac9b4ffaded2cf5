#include "journal/Apply.h"

#include <algorithm>
#include <cerrno>

#include "host/DosPath.h"
#include "host/File.h"
#include "host/PrivateFile.h"
#include "bbsdata/MessageFiles.h"
#include "journal/Bounds.h"

namespace journal {

// A transaction dropped without a Commit lets its locks go here, and its planned writes are never
// made.
Transaction::~Transaction() { ReleaseAll(); }

void Transaction::ReleaseAll() {
    for (auto& [file, held] : files_) {
        for (const auto& [offset, length] : held.Locks) recfile::UnlockKept(held.Stream.get(), offset, length);
        held.Locks.clear();
    }
    users_.clear();
    if (writer_ != nullptr) writer_->Allow({});
}

Status Transaction::Open(const bbsdata::FileName& file, recfile::SharedStream** stream) {
    auto found = files_.find(file);
    if (found != files_.end()) {
        *stream = found->second.Stream.get();
        return Status::Ok();
    }
    const std::string path = host::JoinPath(dataDirectory_, bbsdata::RelativeName(file));
    if (share_ == nullptr) return Status::Failed("Unable to open: " + path + ": a batch opens no file", EINVAL);
    const host::ResolvedPath resolved = host::ResolvePath(path);
    if (!resolved.Ok || !resolved.Exists) return Status::Failed("Unable to open: " + path, ENOENT);
    // Only a regular file is read or written: a FIFO or a device under a
    // BBS file's name is refused before anything is opened.
    if (!host::IsRegularFile(resolved.HostPath))
        return Status::Failed("Unable to open: " + path + " (" + resolved.HostPath + "): it is not a regular file");
    recfile::OpenedStream opened = recfile::OpenShared(*share_, path, recfile::OpenMode::ReadWrite);
    if (opened.Stream == nullptr)
        return Status::Failed("Unable to open: " + path + " (" + resolved.HostPath + ")", opened.Outcome.Error());
    *stream = opened.Stream.get();
    files_[file].Stream = std::move(opened.Stream);
    return Status::Ok();
}

Status Transaction::LockAndRead(const bbsdata::FileName& file, std::int64_t offset, std::int64_t length,
                                std::string* bytes) {
    recfile::SharedStream* stream = nullptr;
    if (Status opened = Open(file, &stream); !opened.IsOk()) return opened;
    if (stream->LocksApply()) {
        if (!recfile::LockWithRetry(*stream, offset, length).IsOk())
            return Status::Failed("Unable to read: " + stream->Path() + ": another program held the lock");
        files_[file].Locks.emplace_back(offset, length);
    }
    // No more than the file holds past offset: a length is the journal's
    // word, and one it was made to say must not size the buffer.
    std::int64_t size = 0;
    if (const Status measured = recfile::StreamLength(stream, &size); !measured.IsOk()) return measured;
    bytes->assign(static_cast<std::size_t>(std::clamp<std::int64_t>(size - offset, 0, length)), '\0');
    if (bytes->empty()) return Status::Ok();
    const host::ResultOf<std::size_t> got = host::ReadAt(stream->Handle(), bytes->data(), bytes->size(), offset);
    if (got.IsFailed()) return Status::Failed("Unable to read: " + stream->Path(), got.Error());
    bytes->resize(got.Value());
    return Status::Ok();
}

Status LockEndOf(recfile::SharedStream* stream, std::int64_t room, bool headers, bool wait, LockedEnd* end) {
    *end = LockedEnd();
    if (room < 1) room = 1;
    const bool locks = stream->LocksApply();
    for (int attempt = 1; attempt <= recfile::LockAttempts; ++attempt) {
        std::int64_t length = 0;
        if (const Status measured = recfile::StreamLength(stream, &length); !measured.IsOk())
            return Status::Failed("Unable to write: " + stream->Path() + ": its end cannot be found", measured.Error());
        // Headers go on the record grid, where the BBS puts its next one.
        const std::int64_t at = headers ? bbsdata::NextHeaderOffset(length) : length;
        if (locks) {
            if (wait) {
                if (!recfile::LockWithRetry(*stream, at, room).IsOk())
                    return Status::Failed("Unable to write: " + stream->Path() + ": another program held the lock");
            } else if (host::LockRange(stream->Handle(), at, room, stream->LockKind()).IsFailed()) {
                return Status::Busy();
            }
        }
        // Another program may have appended while the lock was had: from
        // the end on, a node's append now waits until the change is made.
        if (std::int64_t now = -1; recfile::StreamLength(stream, &now).IsOk() && now == length) {
            if (headers && length > at) {
                // The torn header's bytes, which the journal keeps so an undo
                // puts them back.
                end->Torn.assign(static_cast<std::size_t>(length - at), '\0');
                const host::ResultOf<std::size_t> got =
                    host::ReadAt(stream->Handle(), end->Torn.data(), end->Torn.size(), at);
                if (got.IsFailed() || got.Value() != end->Torn.size()) {
                    if (locks) host::UnlockRange(stream->Handle(), at, room);
                    *end = LockedEnd();
                    return Status::Failed("Unable to read: " + stream->Path(),
                                          got.IsFailed() ? got.GetResult().Error() : EIO);
                }
            }
            end->At = at;
            end->Length = length;
            end->Locked = locks ? room : 0;
            return Status::Ok();
        }
        if (locks) host::UnlockRange(stream->Handle(), at, room);
    }
    return Status::Failed("Unable to write: " + stream->Path() + ": the file kept growing under other programs' appends");
}

Status Transaction::LockEnd(const bbsdata::FileName& file, std::int64_t room, std::int64_t* length) {
    recfile::SharedStream* stream = nullptr;
    if (Status opened = Open(file, &stream); !opened.IsOk()) return opened;
    LockedEnd end;
    if (Status locked = LockEndOf(stream, room, false, true, &end); !locked.IsOk()) return locked;
    if (end.Locked > 0) files_[file].Locks.emplace_back(end.At, end.Locked);
    *length = end.Length;
    return Status::Ok();
}

void Transaction::Write(const bbsdata::FileName& file, std::int64_t offset, std::string bytes, const Change& change) {
    Planned write;
    write.Stream = StreamOf(file);
    write.File = file;
    write.Offset = offset;
    write.Length = static_cast<std::int64_t>(bytes.size());
    write.Bytes = std::move(bytes);
    write.Changes.push_back(change);
    writes_.push_back(std::move(write));
}

void Transaction::Cut(const bbsdata::FileName& file, std::int64_t length, const Change& change) {
    Planned write;
    write.Stream = StreamOf(file);
    write.File = file;
    write.Offset = length;
    write.IsCut = true;
    write.Changes.push_back(change);
    writes_.push_back(std::move(write));
}

void Transaction::Append(recfile::SharedStream* stream, const bbsdata::FileName& file, std::int64_t offset,
                         const void* data, std::size_t size, std::size_t count, std::vector<Change> changes) {
    Planned write;
    write.Stream = stream;
    write.File = file;
    write.Offset = offset;
    write.Data = data;
    write.Size = size;
    write.Count = count;
    write.Length = static_cast<std::int64_t>(size * count);
    write.Changes = std::move(changes);
    writes_.push_back(std::move(write));
}

void Transaction::Record(recfile::SharedStream* stream, const bbsdata::FileName& file, std::int64_t offset,
                         std::int64_t length, std::vector<Change> changes, std::function<Status()> put) {
    Planned write;
    write.Stream = stream;
    write.File = file;
    write.Offset = offset;
    write.Length = length;
    write.Put = std::move(put);
    write.Changes = std::move(changes);
    writes_.push_back(std::move(write));
}

void Transaction::Note(const std::string& text) { notes_.push_back(Noted{text, 0, bbsdata::FileName{}, 0}); }

void Transaction::Doubt(const std::string& text, std::int64_t batch, const bbsdata::FileName& file, std::int64_t at) {
    notes_.push_back(Noted{text, batch, file, at});
}

recfile::SharedStream* Transaction::StreamOf(const bbsdata::FileName& file) {
    recfile::SharedStream* stream = nullptr;
    // Planned writes follow the reads that locked their ranges: the file is
    // open; one that would not open fails at the commit, before any write.
    if (!Open(file, &stream).IsOk()) return nullptr;
    return stream;
}

Status Transaction::Apply(const Planned& write) {
    recfile::SharedStream* stream = write.Stream;
    if (write.Put) return write.Put();
    if (write.IsCut) {
        // A cut is a change of the file's length: only where the journal
        // holds it, under the lock of the range it takes away.
        if (writer_ != nullptr) {
            if (const Status held = writer_->BeforeChange(*stream, write.Offset, 0); !held.IsOk())
                return Status::Refused("Unable to write: " + stream->Path() + ": " + held.Message());
        }
        if (const host::Result cut = host::TruncateFile(stream->Handle(), write.Offset); cut.IsFailed())
            return Status::Failed("Unable to write: " + stream->Path(), cut.Error());
        return Status::Ok();
    }
    const bool locked = stream->LocksApply();
    if (write.Data != nullptr) {
        // One transfer: the batch's append is one write of its file.
        const Status written = recfile::LockedWrite(stream, write.Offset, write.Data,
                                                    static_cast<std::size_t>(write.Length), {.Held = locked});
        if (written.IsRefused()) return written;
        if (!written.IsOk()) return Status::Failed("Unable to write: " + stream->Path(), written.Error());
        return Status::Ok();
    }
    // One transfer under the range this transaction holds.
    const Status written =
        recfile::LockedWrite(stream, write.Offset, write.Bytes.data(), write.Bytes.size(), {.Held = locked});
    if (written.IsRefused()) return written;
    if (!written.IsOk()) return Status::Failed("Unable to write: " + stream->Path(), written.Error());
    return Status::Ok();
}

Status Transaction::Commit(std::int64_t batch, const BatchOrigin& origin, std::int32_t last, Durability durability) {
    if (writes_.empty()) {
        Status noted = Status::Ok();
        if (!notes_.empty() && writer_ != nullptr) {
            std::vector<Entry> entries;
            for (const Noted& note : notes_) {
                entries.push_back(EntryOf(NoteEntry{note.Text, note.Batch, note.File, note.At}));
            }
            noted = writer_->Add(std::move(entries), true);
        }
        notes_.clear();
        ReleaseAll();
        return noted;
    }
    // Nothing is written past a file's end: a resume appends where the
    // run's bytes went, and the run never left a hole. A run's batch writes
    // only at the ends it locked and measured, so only a resume's and an
    // undo's writes (read from a journal) are measured here.
    if (durability == Durability::Synced) {
        std::map<recfile::SharedStream*, std::int64_t> ends;
        for (const Planned& write : writes_) {
            if (write.Stream == nullptr) continue;
            auto end = ends.find(write.Stream);
            if (end == ends.end()) {
                std::int64_t now = 0;
                if (const Status measured = recfile::StreamLength(write.Stream, &now); !measured.IsOk()) {
                    writes_.clear();
                    ReleaseAll();
                    return Status::Failed("Unable to read: " + write.Stream->Path(), measured.Error());
                }
                end = ends.emplace(write.Stream, now).first;
            }
            if (Status hole = CheckNoHole(write.Stream->Path(), write.Offset, end->second); !hole.IsOk() && !write.IsCut) {
                writes_.clear();
                ReleaseAll();
                return hole;
            }
            end->second = write.IsCut ? write.Offset : std::max(end->second, write.Offset + write.Length);
        }
    }
    if (writer_ != nullptr) {
        Lines& record = writer_->Record();
        Put(record, BatchEntry{batch, time_, origin});
        for (const BatchUser& user : users_) Put(record, user);
        for (const Noted& note : notes_) Put(record, NoteEntry{note.Text, note.Batch, note.File, note.At});
        std::vector<AllowedRange> ranges;
        for (const Planned& write : writes_) {
            if (write.Stream == nullptr) {
                writes_.clear();
                ReleaseAll();
                return Status::Failed("Unable to open: " +
                                      host::JoinPath(dataDirectory_, bbsdata::RelativeName(write.File)));
            }
            for (const Change& change : write.Changes) record.Of(change);
            ranges.push_back(AllowedRange{write.Stream->HostPath(), write.Offset, write.IsCut ? 0 : write.Length});
        }
        Put(record, CommitEntry{batch, last});
        // The transaction is decided once this is on the disk; its writes follow.
        if (Status kept = writer_->Add(record, true); !kept.IsOk()) {
            writes_.clear();
            ReleaseAll();
            return kept;
        }
        writer_->Allow(std::move(ranges));
    }
    notes_.clear();

    Status result = Status::Ok();
    for (const Planned& write : writes_) {
        result = Apply(write);
        if (!result.IsOk()) break;
        // Each counter written is said so at once, without a sync: a kill
        // keeps both in the page cache, so after one the lines name every
        // counter write made but at most the one a kill came right after.
        // The conference's number is told by the headers that carry it.
        if (writer_ != nullptr && write.File.Kind != bbsdata::FileKind::MconfDat) {
            std::vector<Entry> wrote;
            for (const Change& change : write.Changes) {
                if (change.Type != Kind::Counter) continue;
                wrote.push_back(EntryOf(WroteEntry{batch, change.File, change.Offset}));
            }
            if (!wrote.empty()) {
                if (result = writer_->Add(std::move(wrote), false); !result.IsOk()) break;
            }
        }
        // The conference's number on the disk before whatever follows it:
        // after a power cut that kept headers carrying a raised number and
        // lost the raise, a node would give their numbers again, after
        // them, and no resume could set that right without renumbering the
        // node's messages.
        if (write.File.Kind == bbsdata::FileKind::MconfDat) {
            if (const host::Result synced = host::SyncFile(write.Stream->Handle()); synced.IsFailed()) {
                result = Status::Failed("Unable to write: " + write.Stream->Path(), synced.Error());
                break;
            }
        }
    }
    if (result.IsRefused() && writer_ != nullptr && writer_->Failure().IsFailed())
        result = Status::Refused(result.Message() + " (" + writer_->Failure().Message() + ")");

    if (result.IsOk() && durability == Durability::Synced) {
        // On the disk before the locks go: a resume or an undo is rare, and
        // what it wrote must not be lost after the journal says it was made.
        std::vector<recfile::SharedStream*> streams;
        for (auto& [file, held] : files_) streams.push_back(held.Stream.get());
        for (const Planned& write : writes_)
            if (std::find(streams.begin(), streams.end(), write.Stream) == streams.end()) streams.push_back(write.Stream);
        for (recfile::SharedStream* stream : streams) {
            if (const host::Result synced = host::SyncFile(stream->Handle()); synced.IsFailed()) {
                result = Status::Failed("Unable to write: " + stream->Path(), synced.Error());
                break;
            }
        }
    } else if (result.IsOk()) {
        // The writeback of the pages written started, not waited for: a
        // checkpoint's sync then finds them written. One range a file, from
        // its first byte written to its last: the clean pages between are
        // not written again. The conference's record was synced already.
        std::map<recfile::SharedStream*, std::pair<std::int64_t, std::int64_t>> spans;
        for (const Planned& write : writes_) {
            if (write.File.Kind == bbsdata::FileKind::MconfDat || write.IsCut || write.Length <= 0) continue;
            auto [found, fresh] = spans.try_emplace(write.Stream, write.Offset, write.Offset + write.Length);
            if (!fresh) {
                found->second.first = std::min(found->second.first, write.Offset);
                found->second.second = std::max(found->second.second, write.Offset + write.Length);
            }
        }
        for (const auto& [stream, span] : spans)
            if (stream->IsOpen()) host::StartWriteback(stream->Handle(), span.first, span.second - span.first);
    }
    writes_.clear();
    ReleaseAll();
    return result;
}

}  // namespace journal
