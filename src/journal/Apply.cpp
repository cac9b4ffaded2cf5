#include "journal/Apply.h"

#include <algorithm>
#include <cerrno>

#include "host/DosPath.h"
#include "host/File.h"
#include "host/PrivateFile.h"
#include "journal/Bounds.h"

namespace journal {

Transaction::~Transaction() { ReleaseAll(); }

void Transaction::ReleaseAll() {
    for (auto& [file, held] : files_) {
        for (const auto& [offset, length] : held.Locks) recfile::UnlockKept(held.Stream.get(), offset, length);
        held.Locks.clear();
    }
    writer_.Allow({});
}

Status Transaction::Open(const bbsdata::FileName& file, recfile::SharedStream** stream) {
    auto found = files_.find(file);
    if (found != files_.end()) {
        *stream = found->second.Stream.get();
        return Status::Ok();
    }
    const std::string path = host::JoinPath(dataDirectory_, bbsdata::RelativeName(file));
    const host::ResolvedPath resolved = host::ResolvePath(path);
    if (!resolved.Ok || !resolved.Exists) return Status::Failed("Unable to open: " + path, ENOENT);
    // Only a regular file is read or written: a FIFO or a device under a
    // BBS file's name is refused before anything is opened.
    if (!host::IsRegularFile(resolved.HostPath))
        return Status::Failed("Unable to open: " + path + " (" + resolved.HostPath + "): it is not a regular file");
    recfile::OpenedStream opened = recfile::OpenShared(path, recfile::OpenMode::ReadWrite);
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
    bytes->assign(static_cast<std::size_t>(length), '\0');
    const host::ResultOf<std::size_t> got = host::ReadAt(stream->Handle(), bytes->data(), bytes->size(), offset);
    if (got.IsFailed()) return Status::Failed("Unable to read: " + stream->Path(), got.Error());
    bytes->resize(got.Value());
    return Status::Ok();
}

Status Transaction::LockEnd(const bbsdata::FileName& file, std::int64_t room, std::int64_t* length) {
    recfile::SharedStream* stream = nullptr;
    if (Status opened = Open(file, &stream); !opened.IsOk()) return opened;
    for (int attempt = 1; attempt <= recfile::LockAttempts; ++attempt) {
        std::int64_t end = 0;
        if (const Status measured = recfile::StreamLength(stream, &end); !measured.IsOk())
            return Status::Failed("Unable to read: " + stream->Path(), measured.Error());
        if (!stream->LocksApply()) {
            *length = end;
            return Status::Ok();
        }
        // From the end on: a node's append waits until the change is made.
        if (!recfile::LockWithRetry(*stream, end, room > 0 ? room : 1).IsOk())
            return Status::Failed("Unable to read: " + stream->Path() + ": another program held the lock");
        if (std::int64_t now = -1; recfile::StreamLength(stream, &now).IsOk() && now == end) {
            files_[file].Locks.emplace_back(end, room > 0 ? room : 1);
            *length = end;
            return Status::Ok();
        }
        recfile::UnlockKept(stream, end, room > 0 ? room : 1);
    }
    return Status::Failed("Unable to read: " + stream->Path() + ": the file kept growing under other programs' appends");
}

void Transaction::Write(const bbsdata::FileName& file, std::int64_t offset, std::string bytes, Entry entry) {
    writes_.push_back(Planned{file, offset, std::move(bytes), false, std::move(entry)});
}

void Transaction::Cut(const bbsdata::FileName& file, std::int64_t length, Entry entry) {
    writes_.push_back(Planned{file, length, std::string(), true, std::move(entry)});
}

void Transaction::Note(const std::string& text) { notes_.push_back(Entry(Kind::Note).SetHex("text", text)); }

Status Transaction::Commit(std::int64_t batch, const std::vector<std::pair<std::string, std::string>>& extra) {
    if (writes_.empty()) {
        Status noted = Status::Ok();
        if (!notes_.empty()) noted = writer_.Add(std::move(notes_), true);
        notes_.clear();
        ReleaseAll();
        return noted;
    }
    std::vector<Entry> entries;
    Entry start(Kind::Batch);
    start.Set("batch", batch);
    for (const auto& [key, value] : extra) start.Set(key, value);
    entries.push_back(start);
    for (Entry& note : notes_) entries.push_back(std::move(note));
    notes_.clear();
    // Nothing is written past a file's end: a resume appends where the
    // run's bytes went, and the run never left a hole.
    std::map<bbsdata::FileName, std::int64_t> ends;
    for (const Planned& write : writes_) {
        recfile::SharedStream* stream = files_.at(write.File).Stream.get();
        auto end = ends.find(write.File);
        if (end == ends.end()) {
            std::int64_t now = 0;
            if (const Status measured = recfile::StreamLength(stream, &now); !measured.IsOk()) {
                ReleaseAll();
                return Status::Failed("Unable to read: " + stream->Path(), measured.Error());
            }
            end = ends.emplace(write.File, now).first;
        }
        if (Status hole = CheckNoHole(stream->Path(), write.Offset, end->second); !hole.IsOk() && !write.IsCut) {
            ReleaseAll();
            return hole;
        }
        end->second = write.IsCut ? write.Offset : std::max(end->second, write.Offset + static_cast<std::int64_t>(write.Bytes.size()));
    }
    std::vector<AllowedRange> ranges;
    for (const Planned& write : writes_) {
        entries.push_back(write.Journaled);
        const Held& held = files_.at(write.File);
        ranges.push_back(AllowedRange{held.Stream->HostPath(), write.Offset,
                                      write.IsCut ? 0 : static_cast<std::int64_t>(write.Bytes.size())});
    }
    entries.push_back(Entry(Kind::Commit).Set("batch", batch).Set("last", 0));
    if (Status kept = writer_.Add(std::move(entries), true); !kept.IsOk()) {
        ReleaseAll();
        return kept;
    }
    writer_.Allow(std::move(ranges));
    Status result = Status::Ok();
    for (const Planned& write : writes_) {
        recfile::SharedStream* stream = files_.at(write.File).Stream.get();
        if (write.IsCut) {
            // A cut is a change of the file's length: only where the journal
            // holds it, under the lock of the range it takes away.
            if (const Status held = writer_.BeforeChange(*stream, write.Offset, 0); !held.IsOk()) {
                result = Status::Failed("Unable to write: " + stream->Path() + ": " + held.Message());
                break;
            }
            if (const host::Result cut = host::TruncateFile(stream->Handle(), write.Offset); cut.IsFailed()) {
                result = Status::Failed("Unable to write: " + stream->Path(), cut.Error());
                break;
            }
            continue;
        }
        const bool locked = stream->LocksApply();
        // Bytes are written in pieces a transfer can carry, each under the
        // range this transaction holds.
        std::size_t done = 0;
        while (done < write.Bytes.size()) {
            const std::size_t piece = std::min<std::size_t>(write.Bytes.size() - done, 0xffff);
            stream->Position = write.Offset + static_cast<std::int64_t>(done);
            if (const Status written = recfile::LockedWrite(write.Bytes.data() + done, static_cast<std::uint16_t>(piece),
                                                            1, stream, {.Held = locked});
                !written.IsOk()) {
                result = Status::Failed("Unable to write: " + stream->Path(), written.Error());
                break;
            }
            done += piece;
        }
        if (!result.IsOk()) break;
        // A conference's number on the disk before headers that carry it, as
        // a run writes them.
        if (write.File.Kind == bbsdata::FileKind::MconfDat) {
            if (const host::Result synced = host::SyncFile(stream->Handle()); synced.IsFailed()) {
                result = Status::Failed("Unable to write: " + stream->Path(), synced.Error());
                break;
            }
        }
    }
    // On the disk before the locks go: a resume or an undo is rare, and what
    // it wrote must not be lost after the journal says it was made.
    for (auto& [file, held] : files_) {
        if (!result.IsOk()) continue;
        if (const host::Result synced = host::SyncFile(held.Stream->Handle()); synced.IsFailed())
            result = Status::Failed("Unable to write: " + held.Stream->Path(), synced.Error());
    }
    writes_.clear();
    ReleaseAll();
    return result;
}

}  // namespace journal
