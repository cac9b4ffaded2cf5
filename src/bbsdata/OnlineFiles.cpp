/*
 * Opens the online and auxiliary files and runs the character rings kept in the WHOSON.DAT
 * records. A writer puts characters at RingHead and a reader takes them at RingTail, and both
 * indexes wrap at RingSize. GetChar, PutChar and PutString each read the record under a lock,
 * change it in memory and hand it to WriteRing, which commits it. HasData alone looks without
 * keeping a lock, so its answer may be out of date by the time it is used.
 */
#include "bbsdata/OnlineFiles.h"

#include <cstring>
#include <string>

#include "host/DosPath.h"

namespace bbsdata {
namespace {

// A stored 1500 is used as 476. The value is unsigned, so the remainder is never negative and can
// index RingBuffer directly.
std::int32_t RingIndex(std::uint16_t stored) { return stored % RingSize; }

std::int32_t RingNext(std::int32_t index) { return (index + 1) % RingSize; }

// Characters waiting in the ring, 0 .. 1023.
std::int32_t RingLength(const WHOSONDATA& record) {
    // RingSize is added because the head may have wrapped past the tail: head 2 and tail 1020 give
    // -1018 + 1024 = 6 characters.
    return (RingIndex(record.RingHead) - RingIndex(record.RingTail) + RingSize) % RingSize;
}

}  // namespace

Status NETWORK_DAT::Open(recfile::Share& share, const std::string& dataDirectory, recfile::Missing missing) {
    return DATAFILE::Open(share, host::JoinPath(dataDirectory, NetworkName), missing);
}

Status FAREA_DAT::Open(recfile::Share& share, const std::string& dataDirectory, recfile::Missing missing) {
    return DATAFILE::Open(share, host::JoinPath(dataDirectory, FareaName), missing);
}

// Found under the main directory, as the events files are, while the other files here lie under
// the data directory.
Status DOORS_TMP::Open(recfile::Share& share, const std::string& currentDirectory, recfile::Missing missing) {
    return DATAFILE::Open(share, host::JoinPath(currentDirectory, DoorsTmpName), missing);
}

Status WHOSON_DAT::Open(recfile::Share& share, const std::string& dataDirectory, recfile::Missing missing) {
    return DATAFILE::Open(share, host::JoinPath(dataDirectory, WhosonName), missing);
}

Status EVENTS_DAT::Open(recfile::Share& share, const std::string& currentDirectory, const std::string& name,
                        recfile::Missing missing) {
    return DATAFILE::Open(share, host::JoinPath(currentDirectory, "NWORK\\" + name), missing);
}

Status WHOSON_DAT::WriteRing(recfile::LockedRecord<WHOSONDATA>& ring) {
    std::memset(ring->Reserved, 0, sizeof ring->Reserved);
    return ring.Commit();
}

Status WHOSON_DAT::HasData(std::int16_t r, bool* has) {
    *has = false;
    WHOSONDATA record;
    const Status read = Read(r, &record);
    // Only a failure is passed on. A missing record counts as an empty ring, and the test below
    // looks at the record only if it was read.
    if (read.IsFailed()) return read;
    *has = read.IsOk() && RingLength(record) != 0;
    return Status::Ok();
}

// Looks first without keeping the lock, so polling an empty ring does not take the update lock. *c
// stays -1 unless a character was really taken.
Status WHOSON_DAT::GetChar(std::int16_t r, int* c) {
    *c = -1;
    bool has = false;
    if (Status looked = HasData(r, &has); !looked.IsOk()) return looked;
    if (!has) return Status::Absent();
    recfile::LockedRecord<WHOSONDATA> ring;
    if (Status read = ReadForUpdate(r, &ring); !read.IsOk()) return read;
    // Another node may have taken the last character between the check and
    // the lock: nothing is taken from a ring that is empty under the lock.
    if (RingLength(*ring) == 0) return Status::Absent();
    const std::int32_t tail = RingIndex(ring->RingTail);
    // Taken from an unsigned byte, so it is 0 to 255 and cannot be confused with the -1 for no
    // character.
    const int taken = ring->RingBuffer[tail];
    ring->RingTail = static_cast<std::uint16_t>(RingNext(tail));
    // The character is handed out only once the moved tail is written. If the write fails, the
    // caller gets the failure and *c remains -1.
    if (Status written = WriteRing(ring); !written.IsOk()) return written;
    *c = taken;
    return Status::Ok();
}

Status WHOSON_DAT::PutChar(std::int16_t r, unsigned char c) {
    recfile::LockedRecord<WHOSONDATA> ring;
    if (Status read = ReadForUpdate(r, &ring); !read.IsOk()) return read;
    // With 1024 the indexes would meet and the ring would read as empty:
    // a full ring keeps what it holds and refuses the character.
    if (RingLength(*ring) == RingSize - 1) return Status::Absent();
    const std::int32_t head = RingIndex(ring->RingHead);
    ring->RingBuffer[head] = c;
    // RingNext keeps the new index within 0 to 1023, so this write also brings an out-of-range
    // head back into range.
    ring->RingHead = static_cast<std::uint16_t>(RingNext(head));
    return WriteRing(ring);
}

Status WHOSON_DAT::PutString(std::int16_t r, const std::string& text, std::int32_t* stored) {
    *stored = 0;
    recfile::LockedRecord<WHOSONDATA> ring;
    if (Status read = ReadForUpdate(r, &ring); !read.IsOk()) return read;
    std::int32_t count = 0;
    std::int32_t head = RingIndex(ring->RingHead);
    // RingLength reads the record's own RingHead, so the head has to be stored back on every pass
    // for this limit to work. With 1020 characters waiting, a text of five stores three and drops
    // the rest.
    for (const char* p = text.c_str(); *p != '\0' && RingLength(*ring) < RingSize - 1; ++p) {
        ring->RingBuffer[head] = static_cast<unsigned char>(*p);
        head = RingNext(head);
        ring->RingHead = static_cast<std::uint16_t>(head);
        ++count;
    }
    // Empty text and a full ring both end here with Ok and *stored 0, where PutChar reports a full
    // ring as Absent; callers must look at *stored.
    if (count == 0) return Status::Ok();  // nothing to write: the lock goes with the handle
    if (Status written = WriteRing(ring); !written.IsOk()) return written;
    *stored = count;
    return Status::Ok();
}

}  // namespace bbsdata
