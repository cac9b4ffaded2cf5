// The shared text reader and the whole-file copy.
#include "recfile/TextReader.h"

#include <cerrno>
#include <ctime>
#include <limits>
#include <memory>
#include <new>

#include "host/DosPath.h"
#include "host/File.h"

namespace recfile {

ReaderSlot ReaderTable[ReaderSlots];

namespace {

constexpr int CtrlZ = 26;
constexpr int CarriageReturn = 13;
constexpr int LineFeed = 10;

std::int32_t ClampLength(std::int64_t length) {
    if (length < 0) return 0;
    if (length > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(length);
}

void Release(TextReader* reader) {
    // The reader owns its stream: deleting it closes the file.
    delete reader;
}

// The next byte of the text into *c, filling Buffer when it is used up;
// Absent at the end of the text, the fill's failure when it fails.
Status NextByte(TextReader* reader, int* c) {
    *c = -1;
    if (reader->Available == 0) {
        if (reader->Consumed >= reader->Length) return Status::Absent();
        std::int32_t left = reader->Length - reader->Consumed;
        const std::uint16_t chunk = left > ReaderBufferSize ? ReaderBufferSize : static_cast<std::uint16_t>(left);
        // Each fill starts at Consumed: a fill that failed half-way may have
        // moved the stream, and the next one reads the same bytes again.
        SharedStream* stream = reader->Stream.get();
        if (const Status sought = SeekShared(stream, reader->Consumed, SeekFrom::Start); !sought.IsOk()) return sought;
        std::size_t items = 0;
        const Status read = LockedRead(reader->Buffer, chunk, 1, stream, &items);
        if (!read.IsOk()) return read;
        if (items != 1) return Status::Failed("Unable to read: " + stream->Path() + ": it has become shorter");
        reader->Cursor = 0;
        reader->Available = chunk;
        reader->Consumed += chunk;
    }
    const int next = reader->Buffer[reader->Cursor];
    if (next == CtrlZ) {
        // Nothing after a Ctrl-Z is ever read.
        reader->Available = 0;
        reader->Consumed = reader->Length;
        return Status::Absent();
    }
    ++reader->Cursor;
    --reader->Available;
    *c = next;
    return Status::Ok();
}

}  // namespace

Status OpenReader(Share& share, const std::string& path, TextReader** opened) {
    *opened = nullptr;
    ReaderSlot* slot = nullptr;
    for (ReaderSlot& candidate : ReaderTable) {
        if (candidate.InUse == 0) {
            slot = &candidate;
            break;
        }
    }
    if (slot == nullptr) return Status::Failed("Unable to open: " + path + ": all 20 readers are in use");

    std::unique_ptr<TextReader> reader(new (std::nothrow) TextReader);
    if (reader == nullptr) return Status::Failed("Unable to open: " + path, ENOMEM);
    OpenedStream stream = OpenShared(share, path, OpenMode::Read);
    if (stream.Stream == nullptr) return stream.Outcome;
    reader->Stream = std::move(stream.Stream);
    std::int64_t length = 0;
    if (const Status measured = StreamLength(reader->Stream.get(), &length); !measured.IsOk()) return measured;
    reader->Length = ClampLength(length);
    slot->InUse = 1;
    slot->Reader = reader.release();
    *opened = slot->Reader;
    return Status::Ok();
}

void CloseReader(TextReader* reader) {
    if (reader == nullptr) return;
    for (ReaderSlot& slot : ReaderTable) {
        if (slot.InUse == 1 && slot.Reader == reader) {
            slot.InUse = 0;
            slot.Reader = nullptr;
            break;
        }
    }
    Release(reader);
}

void CloseAllReaders() {
    for (ReaderSlot& slot : ReaderTable) {
        if (slot.InUse != 1) continue;
        slot.InUse = 0;
        Release(slot.Reader);
        slot.Reader = nullptr;
    }
}

Status ReadChar(TextReader* reader, int* c) {
    *c = -1;
    if (reader == nullptr) return Status::Failed("Unable to read: no reader");
    if (reader->OwedReturns > 0) {
        --reader->OwedReturns;
        *c = CarriageReturn;
        return Status::Ok();
    }
    if (reader->Pending >= 0) {
        *c = reader->Pending;
        reader->Pending = -1;
        return Status::Ok();
    }
    if (const Status read = NextByte(reader, c); !read.IsOk() || *c != CarriageReturn) return read;
    // A run of CRs: before an LF it reads as one 10; before anything else (or
    // the end) as that many 13s and then that character, which is held here
    // rather than pushed back, so a run across two fills folds the same way.
    std::int32_t run = 1;
    for (;;) {
        int next = -1;
        const Status read = NextByte(reader, &next);
        if (read.IsOk() && next == CarriageReturn) {
            ++run;
            continue;
        }
        if (read.IsOk() && next == LineFeed) {
            *c = LineFeed;
            return Status::Ok();
        }
        // The end, or a fill that failed, after the run: the run's 13s first.
        reader->OwedReturns = run - 1;
        reader->Pending = next;
        *c = CarriageReturn;
        return Status::Ok();
    }
}

Status ReadLine(char* buffer, int n, TextReader* reader) {
    if (buffer == nullptr || n < 1) return Status::Failed("Unable to read: no room for a line", EINVAL);
    int stored = 0;
    Status read = Status::Ok();
    while (stored < n - 1) {
        int c = -1;
        read = ReadChar(reader, &c);
        if (!read.IsOk()) break;
        buffer[stored++] = static_cast<char>(c);
        if (c == LineFeed) break;
    }
    if (!read.IsOk() && stored == 0) return read;
    buffer[stored] = '\0';
    return Status::Ok();
}

Status CopySharedFile(Share& share, const std::string& source, const std::string& destination) {
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[CopyBlockSize]);
    if (!buffer) return Status::Failed("Unable to copy: " + source, ENOMEM);
    OpenedStream opened = OpenShared(share, source, OpenMode::Read);
    if (opened.Stream == nullptr) return opened.Outcome;
    const std::unique_ptr<SharedStream> in = std::move(opened.Stream);
    // The modification time stands for the DOS date and time stamp.
    const host::ResultOf<struct timespec> stamp = host::GetModificationTime(in->Handle());
    // The host has no deny-write open that would refuse the destination while
    // the source is open: a copy onto itself, under any name, would empty the
    // file first.
    const host::ResolvedPath to = host::ResolvePath(destination);
    if (to.Ok && to.Exists && host::IsSameFile(in->Handle(), to.HostPath)) return Status::Ok();
    OpenedStream made = OpenShared(share, destination, OpenMode::Create);
    if (made.Stream == nullptr) return made.Outcome;
    const std::unique_ptr<SharedStream> out = std::move(made.Stream);

    std::int64_t remaining = 0;
    if (const Status measured = StreamLength(in.get(), &remaining); !measured.IsOk()) return measured;
    std::int64_t at = 0;
    while (remaining > 0) {
        const std::uint16_t block = remaining >= CopyBlockSize ? CopyBlockSize : static_cast<std::uint16_t>(remaining);
        std::size_t items = 0;
        if (const Status read = LockedRead(buffer.get(), block, 1, in.get(), &items); !read.IsOk()) return read;
        // The source has become shorter since its length was taken.
        if (items != 1) return Status::Failed("Unable to read: " + source + ": it has become shorter");
        if (const Status written = LockedWrite(out.get(), at, buffer.get(), block); !written.IsOk()) return written;
        at += block;
        remaining -= block;
    }
    // Transfers are unbuffered: nothing to flush before the time is set.
    if (stamp.IsFailed()) return Status::Failed("Unable to read: " + source, stamp.Error());
    if (const host::Result stamped = host::SetModificationTime(out->Handle(), stamp.Value()); stamped.IsFailed())
        return Status::Failed("Unable to write: " + destination, stamped.Error());
    return Status::Ok();
}

}  // namespace recfile
