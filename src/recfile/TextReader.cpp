// The shared text reader and the whole-file copy.
#include "recfile/TextReader.h"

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

// The next byte of the text, filling Buffer when it is used up; -1 at the end
// of the text or when a fill fails.
int NextByte(TextReader* reader) {
    if (reader->Available == 0) {
        if (reader->Consumed >= reader->Length) return -1;
        std::int32_t left = reader->Length - reader->Consumed;
        const std::uint16_t chunk = left > ReaderBufferSize ? ReaderBufferSize : static_cast<std::uint16_t>(left);
        // Each fill starts at Consumed: a fill that failed half-way may have
        // moved the stream, and the next one reads the same bytes again.
        if (!SeekShared(reader->Stream.get(), reader->Consumed, SeekFrom::Start) ||
            LockedRead(reader->Buffer, chunk, 1, reader->Stream.get()) != 1) {
            reader->Available = 0;
            return -1;
        }
        reader->Cursor = 0;
        reader->Available = chunk;
        reader->Consumed += chunk;
    }
    const int c = reader->Buffer[reader->Cursor];
    if (c == CtrlZ) {
        // Nothing after a Ctrl-Z is ever read.
        reader->Available = 0;
        reader->Consumed = reader->Length;
        return -1;
    }
    ++reader->Cursor;
    --reader->Available;
    return c;
}

}  // namespace

TextReader* OpenReader(const std::string& path) {
    ReaderSlot* slot = nullptr;
    for (ReaderSlot& candidate : ReaderTable) {
        if (candidate.InUse == 0) {
            slot = &candidate;
            break;
        }
    }
    if (slot == nullptr) return nullptr;

    TextReader* reader = new (std::nothrow) TextReader;
    if (reader == nullptr) return nullptr;
    reader->Stream = OpenShared(path, OpenMode::Read).Stream;
    if (reader->Stream == nullptr) {
        delete reader;
        return nullptr;
    }
    reader->Length = ClampLength(FileLength(reader->Stream.get()));
    slot->InUse = 1;
    slot->Reader = reader;
    return reader;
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

int ReadChar(TextReader* reader) {
    if (reader == nullptr) return -1;
    if (reader->OwedReturns > 0) {
        --reader->OwedReturns;
        return CarriageReturn;
    }
    if (reader->Pending >= 0) {
        const int c = reader->Pending;
        reader->Pending = -1;
        return c;
    }
    const int c = NextByte(reader);
    if (c != CarriageReturn) return c;
    // A run of CRs: before an LF it reads as one 10; before anything else (or
    // the end) as that many 13s and then that character, which is held here
    // rather than pushed back, so a run across two fills folds the same way.
    std::int32_t run = 1;
    for (;;) {
        const int next = NextByte(reader);
        if (next == CarriageReturn) {
            ++run;
            continue;
        }
        if (next == LineFeed) return LineFeed;
        reader->OwedReturns = run - 1;
        reader->Pending = next;
        return CarriageReturn;
    }
}

char* ReadLine(char* buffer, int n, TextReader* reader) {
    if (buffer == nullptr || n < 1) return nullptr;
    int stored = 0;
    int c = 0;
    while (stored < n - 1) {
        c = ReadChar(reader);
        if (c == -1) break;
        buffer[stored++] = static_cast<char>(c);
        if (c == LineFeed) break;
    }
    if (c == -1 && stored == 0) return nullptr;
    buffer[stored] = '\0';
    return buffer;
}

void CopySharedFile(const std::string& source, const std::string& destination) {
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[CopyBlockSize]);
    if (!buffer) return;
    const std::unique_ptr<SharedStream> in = OpenShared(source, OpenMode::Read).Stream;
    if (in == nullptr) return;
    // The modification time stands for the DOS date and time stamp.
    const host::ResultOf<struct timespec> stamp = host::GetModificationTime(in->Handle());
    // The host has no deny-write open that would refuse the destination while
    // the source is open: a copy onto itself, under any name, would empty the
    // file first.
    const host::ResolvedPath to = host::ResolvePath(destination);
    if (to.Ok && to.Exists && host::IsSameFile(in->Handle(), to.HostPath)) return;
    const std::unique_ptr<SharedStream> out = OpenShared(destination, OpenMode::Create).Stream;
    if (out == nullptr) return;

    std::int64_t remaining = FileLength(in.get());
    bool copied = true;
    while (copied && remaining > 0) {
        const std::uint16_t block = remaining >= CopyBlockSize ? CopyBlockSize : static_cast<std::uint16_t>(remaining);
        copied = LockedRead(buffer.get(), block, 1, in.get()) == 1 && LockedWrite(buffer.get(), block, 1, out.get()) == 1;
        remaining -= block;
    }
    // Transfers are unbuffered: nothing to flush before the time is set.
    if (copied && stamp.IsOk()) (void)host::SetModificationTime(out->Handle(), stamp.Value());
}

}  // namespace recfile
