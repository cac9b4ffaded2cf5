#include "bbsdata/OnlineFiles.h"

#include <cstring>
#include <string>

#include "recfile/Fatal.h"
#include "recfile/SharedIo.h"
#include "run/RunState.h"

namespace bbsdata {
namespace {

std::int32_t RingIndex(std::uint16_t stored) { return stored % RingSize; }

std::int32_t RingNext(std::int32_t index) { return (index + 1) % RingSize; }

// Characters waiting in the ring, 0 .. 1023.
std::int32_t RingLength(const WHOSONDATA& record) {
    return (RingIndex(record.RingHead) - RingIndex(record.RingTail) + RingSize) % RingSize;
}

}  // namespace

void NETWORK_DAT::Open() { Data.Open(recfile::JoinPath(run::State.DataDirectory, "MWORK\\NETWORK.DAT")); }

void FAREA_DAT::Open() { Data.Open(recfile::JoinPath(run::State.DataDirectory, "MWORK\\FAREA.DAT")); }

void DOORS_TMP::Open() { Data.Open(recfile::JoinPath(run::State.CurrentDirectory, "NWORK\\DOORS.TMP")); }

void WHOSON_DAT::Open() { Data.Open(recfile::JoinPath(run::State.DataDirectory, "MWORK\\WHOSON.DAT")); }

void EVENTS_DAT::Open(const std::string& name) {
    Data.Open(recfile::JoinPath(run::State.CurrentDirectory, "NWORK\\" + name));
}

void WHOSON_DAT::WriteRing(std::int16_t r) {
    std::memset(Data.Record.Reserved, 0, sizeof Data.Record.Reserved);
    Data.Write(r);
    recfile::KeepLock = 0;
}

int WHOSON_DAT::HasData(std::int16_t r) {
    if (!Data.Read(r)) return 0;
    return RingLength(Data.Record) != 0 ? 1 : 0;
}

int WHOSON_DAT::GetChar(std::int16_t r) {
    if (HasData(r) == 0) return -1;
    recfile::KeepLock = 1;
    if (!Data.Read(r)) {
        recfile::KeepLock = 0;
        return -1;
    }
    WHOSONDATA& record = Data.Record;
    // Another node may have taken the last character between the check and
    // the lock: nothing is taken from a ring that is empty under the lock.
    if (RingLength(record) == 0) {
        Data.Release(r);
        return -1;
    }
    const std::int32_t tail = RingIndex(record.RingTail);
    const int c = record.RingBuffer[tail];
    record.RingTail = static_cast<std::uint16_t>(RingNext(tail));
    WriteRing(r);
    return c;
}

bool WHOSON_DAT::PutChar(std::int16_t r, unsigned char c) {
    recfile::KeepLock = 1;
    if (!Data.Read(r)) {
        recfile::KeepLock = 0;
        return false;
    }
    WHOSONDATA& record = Data.Record;
    // With 1024 the indexes would meet and the ring would read as empty:
    // a full ring keeps what it holds and refuses the character.
    if (RingLength(record) == RingSize - 1) {
        Data.Release(r);
        return false;
    }
    const std::int32_t head = RingIndex(record.RingHead);
    record.RingBuffer[head] = c;
    record.RingHead = static_cast<std::uint16_t>(RingNext(head));
    WriteRing(r);
    return true;
}

std::int32_t WHOSON_DAT::PutString(std::int16_t r, const std::string& text) {
    recfile::KeepLock = 1;
    if (!Data.Read(r)) {
        recfile::KeepLock = 0;
        return 0;
    }
    WHOSONDATA& record = Data.Record;
    std::int32_t stored = 0;
    std::int32_t head = RingIndex(record.RingHead);
    for (const char* p = text.c_str(); *p != '\0' && RingLength(record) < RingSize - 1; ++p) {
        record.RingBuffer[head] = static_cast<unsigned char>(*p);
        head = RingNext(head);
        record.RingHead = static_cast<std::uint16_t>(head);
        ++stored;
    }
    if (stored == 0) {
        Data.Release(r);
    } else {
        WriteRing(r);
    }
    return stored;
}

}  // namespace bbsdata
