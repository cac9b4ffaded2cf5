// The sharing layer on the host: open-file-description byte-range locks around
// positioned transfers of the host layer.
//
// Transfers are unbuffered on purpose: every read and write is one pread or
// pwrite at the stream's own position, under the lock of exactly its bytes.
// A buffered stream would keep written bytes in memory past the unlock (a
// node reading the record at once would see the old bytes) and would serve
// reads from data buffered before the lock was taken. With no buffer there is
// nothing to flush before an unlock and nothing stale to discard before a
// read.
#include "recfile/SharedIo.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/DosPath.h"
#include "host/File.h"
#include "host/Text.h"

namespace recfile {

namespace {

bool IsUsable(const SharedStream* stream) { return stream != nullptr && stream->IsOpen(); }

// Whether the stream's journal holds the write at position: Ok, or why not.
Status Journaled(SharedStream* stream, std::int64_t position, std::size_t length) {
    ChangeJournal* journal = stream->SharedAs().Journal;
    return journal == nullptr ? Status::Ok()
                              : journal->BeforeChange(*stream, position, static_cast<std::int64_t>(length));
}

void Tell(LockWait& wait, int attempts, LockWait::Phase phase) {
    const LockWaitWatcher watcher = wait.Stream->SharedAs().Watcher;
    if (watcher == nullptr) return;
    wait.Attempts = attempts;
    wait.State = phase;
    watcher(wait);
}

// size times count, or false where it would not fit in a size_t.
bool Product(std::size_t size, std::size_t count, std::size_t* length) {
    if (size != 0 && count > SIZE_MAX / size) return false;
    *length = size * count;
    return true;
}

// what is "Unable to read: " or "Unable to write: ".
Status NotOpen(const char* what) { return Status::Failed(std::string(what) + "the file is not open"); }
Status GivenUp(const char* what, const SharedStream& stream) {
    return Status::Busy(what + stream.Path() + ": another program held the lock");
}

bool HostMode(OpenMode mode, host::OpenMode* hostMode) {
    switch (mode) {
        case OpenMode::Read:
            *hostMode = host::OpenMode::Read;
            return true;
        case OpenMode::ReadWrite:
            *hostMode = host::OpenMode::ReadWrite;
            return true;
        case OpenMode::Create:
            *hostMode = host::OpenMode::CreateWrite;
            return true;
        case OpenMode::CreateNew:
            *hostMode = host::OpenMode::CreateNew;
            return true;
    }
    return false;  // a value outside the enumeration
}

// The whole-file range of the whole-file operations: [0, length at the start
// of the call). An empty file, or a layer without locks, takes no lock.
struct WholeFileLock {
    SharedStream* Stream;
    std::int64_t Length = 0;
    bool Held = false;

    explicit WholeFileLock(SharedStream* stream) : Stream(stream) {}
    // The length, then the lock. Failed when the length cannot be taken (a
    // range that is not known cannot be locked), Busy when the lock was
    // given up; what is the operation's "Unable to read: " or "Unable to
    // write: ".
    Status Take(const char* what) {
        if (const Status measured = StreamLength(Stream, &Length); !measured.IsOk())
            return Status::Failed(what + Stream->Path(), measured.Error());
        if (!Stream->LocksApply() || Length == 0) return Status::Ok();
        Held = LockWithRetry(*Stream, 0, Length).IsOk();
        return Held ? Status::Ok() : GivenUp(what, *Stream);
    }
    void Release() {
        if (Held) host::UnlockRange(Stream->Handle(), 0, Length);
        Held = false;
    }
};

}  // namespace

Status SharedStream::Close() {
    if (handle_ < 0) return Status::Ok();
    const host::Result closed = host::CloseFile(handle_);
    handle_ = -1;
    if (closed.IsFailed()) return Status::Failed("Unable to close: " + path_, closed.Error());
    return Status::Ok();
}

Status DetectShare(Share& share, const std::string& directory) {
    // Where the files are opened: an empty directory is the drive's root.
    const std::string where = host::JoinedDirectory(directory);
    host::ResolvedPath resolved = host::ResolvePath(where);
    share.Locks = resolved.Ok && host::LocksWork(resolved.HostPath);
    if (!resolved.Ok || !resolved.Exists) return Status::Absent("Unable to open: " + where, ENOENT);
    return Status::Ok();
}

OpenedStream OpenShared(Share& share, const std::string& path, OpenMode mode) {
    OpenedStream opened;
    const std::string failed = "Unable to open: " + path;
    host::OpenMode openMode;
    if (!HostMode(mode, &openMode)) {
        opened.Outcome = Status::Failed(failed, EINVAL);
        return opened;
    }

    host::ResolvedPath resolved = host::ResolvePath(path);
    if (!resolved.Ok) {
        opened.Outcome = Status::Absent(failed, ENOENT);
        return opened;
    }
    for (int attempt = 1; attempt <= LockAttempts; ++attempt) {
        const host::ResultOf<int> result = host::OpenFile(resolved.HostPath, openMode);
        if (result.IsOk()) {
            opened.Outcome = Status::Ok();
            opened.Stream =
                std::make_unique<SharedStream>(result.Value(), mode == OpenMode::Read, share, path, resolved.HostPath);
            return opened;
        }
        if (result.Is(host::Result::Kind::NotFound)) {
            opened.Outcome = Status::Absent(failed, result.Error());
            // The resolver's cache may hold a name that another program has
            // renamed or removed since: look once more on disk before the
            // caller takes the file for missing (and creates one).
            if (resolved.Exists) {
                host::ForgetDirectoryCache();
                resolved = host::ResolvePath(path);
                if (resolved.Ok && resolved.Exists) continue;  // there under its present name
            }
            return opened;
        }
        opened.Outcome = Status::Failed(failed, result.Error());
        // Anything but a passing refusal: waiting cannot cure it.
        if (!result.Is(host::Result::Kind::Transient)) return opened;
        host::RetryWait(LockWaitMs);
    }
    return opened;
}

OpenedStream OpenOrCreateShared(Share& share, const std::string& path) {
    OpenedStream opened = OpenShared(share, path, OpenMode::ReadWrite);
    if (!opened.NotFound()) return opened;
    if (share.Journal != nullptr) {
        const host::ResolvedPath resolved = host::ResolvePath(path);
        // A file the journal cannot name is not made.
        if (resolved.Ok && !share.Journal->BeforeCreate(path, resolved.HostPath).IsOk()) {
            opened.Outcome = Status::Failed("Unable to open: " + path, EIO);
            return opened;
        }
    }
    opened = OpenShared(share, path, OpenMode::CreateNew);
    if (opened.Stream != nullptr && share.Journal != nullptr) share.Journal->AfterCreate(path, *opened.Stream);
    // Refused because the file is there now: another program made it first.
    if (opened.Stream == nullptr && !opened.NotFound()) {
        OpenedStream again = OpenShared(share, path, OpenMode::ReadWrite);
        if (again.Stream != nullptr) return again;
    }
    return opened;
}

Status SeekShared(SharedStream* stream, std::int64_t offset, SeekFrom from) {
    if (!IsUsable(stream)) return NotOpen("Unable to seek: ");
    std::int64_t base = 0;
    switch (from) {
        case SeekFrom::Start:
            base = 0;
            break;
        case SeekFrom::Current:
            base = stream->Position;
            break;
        case SeekFrom::End:
            if (const Status measured = StreamLength(stream, &base); !measured.IsOk()) return measured;
            break;
    }
    std::int64_t target = base + offset;
    if (target < 0) return Status::Failed("Unable to seek: " + stream->Path() + ": before its start", EINVAL);
    stream->Position = target;
    return Status::Ok();
}

std::int64_t TellShared(const SharedStream* stream) { return IsUsable(stream) ? stream->Position : -1; }

Status LockWithRetry(const SharedStream& stream, std::int64_t offset, std::int64_t length) {
    LockWait wait;
    wait.Stream = &stream;
    wait.Offset = offset;
    wait.Length = length;
    const std::string& file = stream.HostPath().empty() ? stream.Path() : stream.HostPath();
    Share::GivenUpRange& givenUp = stream.SharedAs().GivenUp;
    const bool again = givenUp.HostPath == file && givenUp.Offset == offset && givenUp.Length == length;
    const std::int64_t before = again ? givenUp.WaitedMs : 0;
    // Any failure counts, a busy range as well as a file system without locks:
    // the wait follows every failed attempt, the 60th included.
    for (int attempt = 1; attempt <= LockAttempts; ++attempt) {
        wait.WaitedMs = before + static_cast<std::int64_t>(attempt - 1) * LockWaitMs;
        if (host::LockRange(stream.Handle(), offset, length, stream.LockKind()).IsOk()) {
            givenUp = Share::GivenUpRange();
            if (attempt > 1) Tell(wait, attempt - 1, LockWait::Phase::Got);
            return Status::Ok();
        }
        wait.WaitedMs += LockWaitMs;
        Tell(wait, attempt, LockWait::Phase::Waiting);
        host::RetryWait(LockWaitMs);
    }
    givenUp = Share::GivenUpRange{file, offset, length, wait.WaitedMs};
    Tell(wait, LockAttempts, LockWait::Phase::GivenUp);
    return Status::Busy(stream.Path() + ": another program held the lock");
}

Status LockedRead(void* buffer, std::size_t size, std::size_t count, SharedStream* stream, std::size_t* items,
                  KeptRange keep) {
    if (items != nullptr) *items = 0;
    if (!IsUsable(stream)) return NotOpen("Unable to read: ");
    const std::int64_t position = stream->Position;
    std::size_t length = 0;
    if (!Product(size, count, &length)) return Status::Failed("Unable to read: " + stream->Path(), EOVERFLOW);
    const bool locks = stream->LocksApply() && length != 0;
    if (locks && !LockWithRetry(*stream, position, static_cast<std::int64_t>(length)).IsOk())
        return GivenUp("Unable to read: ", *stream);

    std::size_t got = 0;
    Status read = Status::Ok();
    if (length != 0) {
        const host::ResultOf<std::size_t> transferred = host::ReadAt(stream->Handle(), buffer, length, position);
        if (transferred.IsFailed()) {
            read = Status::Failed("Unable to read: " + stream->Path(), transferred.Error());
        } else {
            got = transferred.Value();
        }
        stream->Position += static_cast<std::int64_t>(got);
    }
    // A kept range stays locked for the write that follows; a read that did
    // not get its whole range has no write to follow.
    const bool whole = read.IsOk() && got == length;
    if (locks && (keep == KeptRange::No || !whole))
        host::UnlockRange(stream->Handle(), position, static_cast<std::int64_t>(length));
    if (items != nullptr && size != 0) *items = got / size;
    return read;
}

Status LockedWrite(SharedStream* stream, std::int64_t offset, const void* bytes, std::size_t length, WriteLock lock,
                   std::size_t* wrote) {
    if (wrote != nullptr) *wrote = 0;
    if (!IsUsable(stream)) return NotOpen("Unable to write: ");
    const std::string failed = "Unable to write: " + stream->Path();
    if (offset < 0) return Status::Failed(failed + ": before its start", EINVAL);
    const std::int64_t position = offset;
    const auto range = static_cast<std::int64_t>(length);
    const bool locks = stream->LocksApply() && length != 0;
    // A range kept by the read of a read-modify-write is held already.
    if (locks && !lock.Held && !LockWithRetry(*stream, position, range).IsOk())
        return GivenUp("Unable to write: ", *stream);

    if (length != 0 && !Journaled(stream, position, length).IsOk()) {
        if (locks) host::UnlockRange(stream->Handle(), position, range);
        return Status::Refused(failed + ": the journal could not be kept");
    }

    std::size_t written = 0;
    Status result = Status::Ok();
    if (length != 0) {
        // pwrite: the bytes are in the file, not in a buffer, before the unlock.
        const host::Result made = host::WriteAt(stream->Handle(), bytes, length, position, &written);
        if (written < length) {
            // A short write says why its rest was refused (EFBIG past a
            // file-size limit); no reason at all means the disk is full.
            result = Status::Failed(failed, made.IsFailed() ? made.Error() : ENOSPC);
            // Bytes that now end the file short of their whole are cut off
            // again: a reader must never meet half a record or half a text.
            // The write has failed and says so; a cut that fails as well
            // leaves the file as a reader would have met it anyway.
            const std::int64_t end = position + static_cast<std::int64_t>(written);
            if (written > 0 && host::FileSize(stream->Handle()).ValueOr(-1) == end)
                (void)host::TruncateFile(stream->Handle(), position);
        }
    }
    // Releases a kept range too: the write covers exactly the range its read
    // locked. A failed write keeps nothing: the caller's change is over.
    const bool whole = written == length;
    if (locks && (!lock.Keep || !whole)) host::UnlockRange(stream->Handle(), position, range);
    if (wrote != nullptr) *wrote = written;
    return result;
}

Status AppendShared(SharedStream* stream, const void* bytes, std::size_t length, std::int64_t limit,
                    std::int64_t* offset) {
    *offset = -1;
    if (!IsUsable(stream)) return NotOpen("Unable to write: ");
    const std::string failed = "Unable to write: " + stream->Path();
    const bool locks = stream->LocksApply() && length != 0;
    // No file offset reaches past INT64_MAX: a length beyond what is left
    // before limit is refused before anything is asked of the file.
    if (limit < 0 || length > static_cast<std::uint64_t>(limit))
        return Status::Failed(failed + ": the file has grown past what its records can point at");
    const auto range = static_cast<std::int64_t>(length);
    // The end is taken again once the bytes' range is locked: another
    // program may have appended while the lock was waited for.
    for (int attempt = 1; attempt <= LockAttempts; ++attempt) {
        // A file whose length cannot be taken has no known end: the text
        // would go over whatever lies at the old position.
        std::int64_t end = 0;
        if (const Status measured = StreamLength(stream, &end); !measured.IsOk())
            return Status::Failed(failed + ": its end cannot be found", measured.Error());
        if (end > limit - range)
            return Status::Failed(failed + ": the file has grown past what its records can point at");
        if (locks && !LockWithRetry(*stream, end, range).IsOk()) return GivenUp("Unable to write: ", *stream);
        std::int64_t now = -1;
        if (!StreamLength(stream, &now).IsOk() || now != end) {
            if (locks) host::UnlockRange(stream->Handle(), end, range);
            continue;
        }
        if (const Status written = LockedWrite(stream, end, bytes, length, {.Held = locks}); !written.IsOk())
            return written;
        stream->Position = end + range;
        *offset = end;
        return Status::Ok();
    }
    return Status::Failed(failed + ": the file kept growing under other programs' appends");
}

void UnlockKept(const SharedStream* stream, std::int64_t offset, std::int64_t length) {
    if (IsUsable(stream) && stream->LocksApply()) host::UnlockRange(stream->Handle(), offset, length);
}

namespace {

// Writes all of bytes at the stream position under the whole-file lock the
// caller holds, through LockedWrite, and advances the position by what was
// written.
Status WriteAll(SharedStream* stream, const void* bytes, std::size_t size) {
    std::size_t written = 0;
    const Status result = LockedWrite(stream, stream->Position, bytes, size, {.Held = true, .Keep = true}, &written);
    stream->Position += static_cast<std::int64_t>(written);
    return result;
}

}  // namespace

Status LockedGetc(SharedStream* stream, int* c) {
    *c = -1;
    if (!IsUsable(stream)) return NotOpen("Unable to read: ");
    WholeFileLock lock(stream);
    if (const Status taken = lock.Take("Unable to read: "); !taken.IsOk()) return taken;
    unsigned char byte = 0;
    const host::ResultOf<std::size_t> got = host::ReadAt(stream->Handle(), &byte, 1, stream->Position);
    lock.Release();
    if (got.IsFailed()) return Status::Failed("Unable to read: " + stream->Path(), got.Error());
    if (got.Value() == 0) return Status::Absent();
    ++stream->Position;
    *c = byte;
    return Status::Ok();
}

Status LockedPutc(int byte, SharedStream* stream) {
    if (!IsUsable(stream)) return NotOpen("Unable to write: ");
    WholeFileLock lock(stream);
    if (const Status taken = lock.Take("Unable to write: "); !taken.IsOk()) return taken;
    const unsigned char value = static_cast<unsigned char>(byte);
    const Status written = WriteAll(stream, &value, 1);
    lock.Release();
    return written;
}

Status LockedGets(char* buffer, int size, SharedStream* stream) {
    if (buffer == nullptr || size < 1) return Status::Failed("Unable to read: no room for a line", EINVAL);
    if (!IsUsable(stream)) return NotOpen("Unable to read: ");
    WholeFileLock lock(stream);
    if (const Status taken = lock.Take("Unable to read: "); !taken.IsOk()) return taken;
    Status result = Status::Ok();
    if (size == 1) {
        buffer[0] = '\0';
    } else {
        // One read of the most the line can take; the position moves past the
        // bytes kept only.
        const host::ResultOf<std::size_t> got =
            host::ReadAt(stream->Handle(), buffer, static_cast<std::size_t>(size - 1), stream->Position);
        if (got.IsFailed()) {
            result = Status::Failed("Unable to read: " + stream->Path(), got.Error());
        } else if (got.Value() == 0) {
            result = Status::Absent();
        } else {
            std::size_t kept = got.Value();
            if (const void* lineFeed = std::memchr(buffer, '\n', got.Value()))
                kept = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - buffer) + 1;
            buffer[kept] = '\0';
            stream->Position += static_cast<std::int64_t>(kept);
        }
    }
    lock.Release();
    return result;
}

Status LockedPuts(const char* text, SharedStream* stream) {
    if (text == nullptr) return Status::Failed("Unable to write: no text", EINVAL);
    if (!IsUsable(stream)) return NotOpen("Unable to write: ");
    WholeFileLock lock(stream);
    if (const Status taken = lock.Take("Unable to write: "); !taken.IsOk()) return taken;
    const Status written = WriteAll(stream, text, std::strlen(text));
    lock.Release();
    return written;
}

Status LockedPrintf(SharedStream* stream, const char* format, ...) {
    if (format == nullptr) return Status::Failed("Unable to write: no format", EINVAL);
    if (!IsUsable(stream)) return NotOpen("Unable to write: ");
    std::va_list arguments;
    va_start(arguments, format);
    std::string text;
    const host::Result formatted = host::FormatArguments(&text, format, arguments);
    va_end(arguments);
    if (formatted.IsFailed()) return Status::Failed("Unable to write: " + stream->Path(), formatted.Error());

    WholeFileLock lock(stream);
    if (const Status taken = lock.Take("Unable to write: "); !taken.IsOk()) return taken;
    const Status written = WriteAll(stream, text.data(), text.size());
    lock.Release();
    return written;
}

Status LockedReadString(char* buffer, int n, SharedStream* stream, std::size_t* stored) {
    if (stored != nullptr) *stored = 0;
    if (buffer == nullptr) return Status::Failed("Unable to read: no room for a string", EINVAL);
    buffer[0] = '\0';
    if (n < 1) return Status::Ok();
    if (!IsUsable(stream)) return NotOpen("Unable to read: ");
    WholeFileLock lock(stream);
    if (const Status taken = lock.Take("Unable to read: "); !taken.IsOk()) return taken;
    // One read of the most the string can take. The string ends at a NUL
    // (which is taken), after n characters, or where the file ends: a string
    // cut by the end of the file is kept as far as it goes.
    const host::ResultOf<std::size_t> got =
        host::ReadAt(stream->Handle(), buffer, static_cast<std::size_t>(n), stream->Position);
    Status result = Status::Ok();
    std::size_t kept = 0;
    if (got.IsFailed()) {
        result = Status::Failed("Unable to read: " + stream->Path(), got.Error());
    } else if (got.Value() == 0) {
        result = Status::Absent();
    } else {
        const std::size_t available = got.Value();
        std::size_t taken = available;
        kept = available;
        if (const void* nul = std::memchr(buffer, '\0', available); nul != nullptr) {
            kept = static_cast<std::size_t>(static_cast<const char*>(nul) - buffer);
            taken = kept + 1;
        }
        stream->Position += static_cast<std::int64_t>(taken);
    }
    buffer[kept] = '\0';
    lock.Release();
    if (stored != nullptr) *stored = kept;
    return result;
}

Status StreamLength(const SharedStream* stream, std::int64_t* length) {
    *length = 0;
    if (!IsUsable(stream)) return NotOpen("Unable to read: ");
    // The stream's position is its own, so taking the length cannot move it.
    const host::ResultOf<std::int64_t> size = host::FileSize(stream->Handle());
    if (size.IsFailed()) return Status::Failed("Unable to read: " + stream->Path(), size.Error());
    *length = size.Value();
    return Status::Ok();
}

}  // namespace recfile
