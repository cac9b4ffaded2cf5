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
#include <cstring>
#include <string>

#include "host/DosPath.h"
#include "host/File.h"
#include "host/Text.h"

namespace recfile {

namespace {

// Whether streams opened from here on take locks (see DetectShare).
bool gLocks = false;

bool IsUsable(const SharedStream* stream) { return stream != nullptr && stream->IsOpen(); }

LockWaitWatcher gWatcher = nullptr;
ChangeJournal* gJournal = nullptr;

// Asks the journal whether it holds the write at position. False when it
// does not.
bool Journaled(SharedStream* stream, std::int64_t position, std::uint32_t length) {
    if (gJournal == nullptr) return true;
    if (gJournal->BeforeChange(*stream, position, length)) return true;
    stream->JournalRefused = true;
    return false;
}

void Tell(LockWait& wait, int attempts, LockWait::Phase phase) {
    if (gWatcher == nullptr) return;
    wait.Attempts = attempts;
    wait.State = phase;
    gWatcher(wait);
}

// After a lock was given up: the transfer fails, and says why.
void GaveUp(SharedStream* stream) {
    stream->LastError = EAGAIN;
    stream->LockGivenUp = true;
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
    std::int64_t Length;
    bool Held = false;

    explicit WholeFileLock(SharedStream* stream) : Stream(stream), Length(FileLength(stream)) {}
    // False when the lock was given up.
    bool Take() {
        if (!Stream->LocksApply() || Length == 0) return true;
        Held = LockWithRetry(*Stream, 0, Length);
        return Held;
    }
    void Release() {
        if (Held) host::UnlockRange(Stream->Handle(), 0, Length);
        Held = false;
    }
};

}  // namespace

bool SharedStream::Close() {
    if (handle_ < 0) return true;
    const bool closed = host::CloseFile(handle_).IsOk();
    handle_ = -1;
    return closed;
}

bool DetectShare(const std::string& directory) {
    host::ResolvedPath resolved = host::ResolvePath(directory);
    gLocks = resolved.Ok && host::LocksWork(resolved.HostPath);
    return gLocks;
}

void UseLocks(bool locks) { gLocks = locks; }

bool LocksUsed() { return gLocks; }

OpenedStream OpenShared(const std::string& path, OpenMode mode) {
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
                std::make_unique<SharedStream>(result.Value(), mode == OpenMode::Read, gLocks, path, resolved.HostPath);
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

OpenedStream OpenOrCreateShared(const std::string& path) {
    OpenedStream opened = OpenShared(path, OpenMode::ReadWrite);
    if (!opened.NotFound()) return opened;
    if (gJournal != nullptr) {
        const host::ResolvedPath resolved = host::ResolvePath(path);
        // A file the journal cannot name is not made.
        if (resolved.Ok && !gJournal->BeforeCreate(path, resolved.HostPath)) {
            opened.Outcome = Status::Failed("Unable to open: " + path, EIO);
            return opened;
        }
    }
    opened = OpenShared(path, OpenMode::CreateNew);
    // Refused because the file is there now: another program made it first.
    if (opened.Stream == nullptr && !opened.NotFound()) {
        OpenedStream again = OpenShared(path, OpenMode::ReadWrite);
        if (again.Stream != nullptr) return again;
    }
    return opened;
}

bool SeekShared(SharedStream* stream, std::int64_t offset, SeekFrom from) {
    if (!IsUsable(stream)) return false;
    std::int64_t base = 0;
    switch (from) {
        case SeekFrom::Start:
            base = 0;
            break;
        case SeekFrom::Current:
            base = stream->Position;
            break;
        case SeekFrom::End: {
            const host::ResultOf<std::int64_t> size = host::FileSize(stream->Handle());
            if (size.IsFailed()) {
                stream->LastError = size.Error();
                return false;
            }
            base = size.Value();
            break;
        }
    }
    std::int64_t target = base + offset;
    if (target < 0) return false;
    stream->Position = target;
    return true;
}

std::int64_t TellShared(const SharedStream* stream) { return IsUsable(stream) ? stream->Position : -1; }

void WatchLockWaits(LockWaitWatcher watcher) { gWatcher = watcher; }

void KeepJournal(ChangeJournal* journal) { gJournal = journal; }

namespace {

// The range whose lock was last given up and the time waited for it so far:
// the next pass of the same transfer (after a reopen) goes on from there, so
// that what the sysop is told is the time really waited.
struct GivenUpRange {
    std::string HostPath;
    std::int64_t Offset = -1;
    std::int64_t Length = -1;
    std::int64_t WaitedMs = 0;
};
GivenUpRange gGivenUp;

}  // namespace

bool LockWithRetry(const SharedStream& stream, std::int64_t offset, std::int64_t length) {
    LockWait wait;
    wait.Stream = &stream;
    wait.Offset = offset;
    wait.Length = length;
    const std::string& file = stream.HostPath().empty() ? stream.Path() : stream.HostPath();
    const bool again = gGivenUp.HostPath == file && gGivenUp.Offset == offset && gGivenUp.Length == length;
    const std::int64_t before = again ? gGivenUp.WaitedMs : 0;
    // Any failure counts, a busy range as well as a file system without locks:
    // the wait follows every failed attempt, the 60th included.
    for (int attempt = 1; attempt <= LockAttempts; ++attempt) {
        wait.WaitedMs = before + static_cast<std::int64_t>(attempt - 1) * LockWaitMs;
        if (host::LockRange(stream.Handle(), offset, length, stream.LockKind()).IsOk()) {
            gGivenUp = GivenUpRange();
            if (attempt > 1) Tell(wait, attempt - 1, LockWait::Phase::Got);
            return true;
        }
        wait.WaitedMs += LockWaitMs;
        Tell(wait, attempt, LockWait::Phase::Waiting);
        host::RetryWait(LockWaitMs);
    }
    gGivenUp = GivenUpRange{file, offset, length, wait.WaitedMs};
    Tell(wait, LockAttempts, LockWait::Phase::GivenUp);
    return false;
}

std::size_t LockedRead(void* buffer, std::uint16_t size, std::uint16_t count, SharedStream* stream,
                       KeptRange keep) {
    if (!IsUsable(stream)) return 0;
    const std::int64_t position = stream->Position;
    const std::uint32_t length = static_cast<std::uint32_t>(size) * static_cast<std::uint32_t>(count);
    const bool locks = stream->LocksApply() && length != 0;
    if (locks && !LockWithRetry(*stream, position, length)) {
        GaveUp(stream);
        return 0;
    }
    stream->LockGivenUp = false;

    long long got = 0;
    stream->ReadFailed = false;
    if (length != 0) {
        const host::ResultOf<std::size_t> read = host::ReadAt(stream->Handle(), buffer, length, position);
        stream->ReadFailed = read.IsFailed();
        if (read.IsFailed()) {
            stream->LastError = read.Error();
            got = -1;
        } else {
            got = static_cast<long long>(read.Value());
        }
        if (got > 0) stream->Position += got;
    }
    // A kept range stays locked for the write that follows; a read that did
    // not get its whole range has no write to follow.
    const bool whole = got == static_cast<long long>(length);
    if (locks && (keep == KeptRange::No || !whole)) host::UnlockRange(stream->Handle(), position, length);
    if (got <= 0 || size == 0) return 0;
    return static_cast<std::size_t>(got) / size;
}

std::size_t LockedWrite(const void* buffer, std::uint16_t size, std::uint16_t count, SharedStream* stream,
                        WriteLock lock) {
    if (!IsUsable(stream)) return 0;
    const std::int64_t position = stream->Position;
    const std::uint32_t length = static_cast<std::uint32_t>(size) * static_cast<std::uint32_t>(count);
    const bool locks = stream->LocksApply() && length != 0;
    // A range kept by the read of a read-modify-write is held already.
    if (locks && !lock.Held && !LockWithRetry(*stream, position, length)) {
        GaveUp(stream);
        return 0;
    }
    stream->LockGivenUp = false;

    stream->JournalRefused = false;
    if (length != 0 && !Journaled(stream, position, length)) {
        if (locks) host::UnlockRange(stream->Handle(), position, length);
        return 0;
    }

    long long written = 0;
    if (length != 0) {
        // pwrite: the bytes are in the file, not in a buffer, before the unlock.
        std::size_t put = 0;
        const host::Result wrote = host::WriteAt(stream->Handle(), buffer, length, position, &put);
        written = static_cast<long long>(put);
        if (written < static_cast<long long>(length)) {
            // A short write says why its rest was refused (EFBIG past a
            // file-size limit); no reason at all means the disk is full.
            stream->LastError = wrote.IsFailed() ? wrote.Error() : ENOSPC;
            // Bytes that now end the file short of their whole are cut off
            // again: a reader must never meet half a record or half a text.
            // The write has failed and says so; a cut that fails as well
            // leaves the file as a reader would have met it anyway.
            if (written > 0 && host::FileSize(stream->Handle()).ValueOr(-1) == position + written)
                (void)host::TruncateFile(stream->Handle(), position);
        }
        if (written > 0) stream->Position += written;
    }
    // Releases a kept range too: the write covers exactly the range its read
    // locked. A failed write keeps nothing: the caller's change is over.
    const bool whole = written == static_cast<long long>(length);
    if (locks && (!lock.Keep || !whole)) host::UnlockRange(stream->Handle(), position, length);
    if (written <= 0 || size == 0) return 0;
    return static_cast<std::size_t>(written) / size;
}

Status AppendShared(SharedStream* stream, const void* bytes, std::uint16_t length, std::int64_t limit,
                    std::int64_t* offset) {
    *offset = -1;
    if (!IsUsable(stream)) return Status::Failed("Unable to write: the file is not open");
    const std::string failed = "Unable to write: " + stream->Path();
    const bool locks = stream->LocksApply() && length != 0;
    // The end is taken again once the bytes' range is locked: another
    // program may have appended while the lock was waited for.
    for (int attempt = 1; attempt <= LockAttempts; ++attempt) {
        // A file whose length cannot be taken has no known end: the text
        // would go over whatever lies at the old position.
        const std::int64_t end = StreamLength(stream);
        if (end < 0) return Status::Failed(failed + ": its end cannot be found", errno);
        if (end + length > limit) return Status::Failed(failed + ": the file has grown past what its records can point at");
        if (locks && !LockWithRetry(*stream, end, length)) {
            GaveUp(stream);
            return Status::Failed(failed + ": another program held the lock");
        }
        if (StreamLength(stream) != end) {
            if (locks) host::UnlockRange(stream->Handle(), end, length);
            continue;
        }
        stream->Position = end;
        if (LockedWrite(bytes, length, 1, stream, {.Held = locks}) != 1) {
            if (stream->JournalRefused) return Status::Failed(failed + ": the journal could not be kept");
            return Status::Failed(failed, stream->LastError);
        }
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
// caller holds, through LockedWrite (whose single call moves at most 65535
// bytes), and advances the position by what was written. True when every
// byte went.
bool WriteAll(SharedStream* stream, const void* bytes, std::size_t size) {
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const std::uint16_t part = static_cast<std::uint16_t>(size > 0xffff ? 0xffff : size);
        if (LockedWrite(next, 1, part, stream, {.Held = true, .Keep = true}) != part) return false;
        next += part;
        size -= part;
    }
    return true;
}

}  // namespace

int LockedGetc(SharedStream* stream) {
    if (!IsUsable(stream)) return -1;
    WholeFileLock lock(stream);
    if (!lock.Take()) return -1;
    unsigned char byte = 0;
    const bool got = host::ReadAt(stream->Handle(), &byte, 1, stream->Position).ValueOr(0) == 1;
    if (got) ++stream->Position;
    lock.Release();
    return got ? byte : -1;
}

int LockedPutc(int byte, SharedStream* stream) {
    if (!IsUsable(stream)) return -1;
    WholeFileLock lock(stream);
    if (!lock.Take()) return -1;
    const unsigned char value = static_cast<unsigned char>(byte);
    bool ok = WriteAll(stream, &value, 1);
    lock.Release();
    return ok ? value : -1;
}

char* LockedGets(char* buffer, int size, SharedStream* stream) {
    if (buffer == nullptr || size < 1 || !IsUsable(stream)) return nullptr;
    WholeFileLock lock(stream);
    if (!lock.Take()) return nullptr;
    char* result = buffer;
    if (size == 1) {
        buffer[0] = '\0';
    } else {
        // One read of the most the line can take; the position moves past the
        // bytes kept only.
        const long long got = static_cast<long long>(
            host::ReadAt(stream->Handle(), buffer, static_cast<std::size_t>(size - 1), stream->Position).ValueOr(0));
        if (got <= 0) {
            result = nullptr;
        } else {
            long long kept = got;
            if (const void* lineFeed = std::memchr(buffer, '\n', static_cast<std::size_t>(got)))
                kept = static_cast<const char*>(lineFeed) - buffer + 1;
            buffer[kept] = '\0';
            stream->Position += kept;
        }
    }
    lock.Release();
    return result;
}

int LockedPuts(const char* text, SharedStream* stream) {
    if (text == nullptr || !IsUsable(stream)) return -1;
    WholeFileLock lock(stream);
    if (!lock.Take()) return -1;
    const std::size_t size = std::strlen(text);
    bool ok = WriteAll(stream, text, size);
    lock.Release();
    return ok ? static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size) : -1;
}

int LockedPrintf(SharedStream* stream, const char* format, ...) {
    if (format == nullptr || !IsUsable(stream)) return -1;
    std::va_list arguments;
    va_start(arguments, format);
    std::string text;
    const bool formatted = host::FormatArguments(&text, format, arguments).IsOk();
    va_end(arguments);
    if (!formatted) return -1;

    WholeFileLock lock(stream);
    if (!lock.Take()) return -1;
    bool ok = WriteAll(stream, text.data(), text.size());
    lock.Release();
    return ok ? static_cast<int>(text.size()) : -1;
}

char* LockedReadString(char* buffer, int n, SharedStream* stream) {
    if (buffer == nullptr) return nullptr;
    buffer[0] = '\0';
    if (n < 1 || !IsUsable(stream)) return buffer;
    WholeFileLock lock(stream);
    if (!lock.Take()) return buffer;
    // One read of the most the string can take. The string ends at a NUL
    // (which is taken), after n characters, or where the file ends: a string
    // cut by the end of the file is kept as far as it goes.
    const long long got =
        static_cast<long long>(host::ReadAt(stream->Handle(), buffer, static_cast<std::size_t>(n), stream->Position).ValueOr(0));
    std::size_t stored = 0;
    std::size_t taken = 0;
    if (got > 0) {
        const std::size_t available = static_cast<std::size_t>(got);
        const void* nul = std::memchr(buffer, '\0', available);
        if (nul != nullptr) {
            stored = static_cast<std::size_t>(static_cast<const char*>(nul) - buffer);
            taken = stored + 1;
        } else {
            stored = available;
            taken = available;
        }
        stream->Position += static_cast<std::int64_t>(taken);
    }
    buffer[stored] = '\0';
    lock.Release();
    return buffer + stored;
}

std::int64_t StreamLength(const SharedStream* stream) {
    // The stream's position is its own, so taking the length cannot move it.
    return IsUsable(stream) ? host::FileSize(stream->Handle()).ValueOr(-1) : -1;
}

std::int64_t FileLength(SharedStream* stream) {
    // A length that cannot be taken reads as an empty file.
    const std::int64_t length = StreamLength(stream);
    return length < 0 ? 0 : length;
}

}  // namespace recfile
