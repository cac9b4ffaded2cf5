// DATAFILE<T>: the template's bodies (included by DataFile.h).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "recfile/Fatal.h"
#include "recfile/SharedIo.h"

namespace recfile {

template <typename T>
void DATAFILE<T>::Open(const std::string& path) {
    // A copy first: a reopen passes Path itself.
    std::string upper = path;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (IsOpen == 1) Close();
    Path = std::move(upper);

    SharedStream* stream = OpenOrCreateShared(Path);
    if (stream == nullptr) {
        FatalError("Unable to open: %s", Path.c_str());
        return;
    }
    Stream = stream;
    IsOpen = 1;
}

template <typename T>
void DATAFILE<T>::Close() {
    if (IsOpen != 1) return;
    // A stream that CloseAllStreams has closed already is left alone.
    CloseShared(Stream);
    Stream = nullptr;
    IsOpen = 0;
}

template <typename T>
bool DATAFILE<T>::Read(std::int32_t n) {
    static_assert(sizeof(T) <= 0xffff, "a record is one transfer of at most 65535 bytes");
    for (int pass = 1; pass <= MaxTransferPasses; ++pass) {
        if (pass > 1) Open(Path);
        if (IsOpen != 1 || n < 1 || n > Count()) {
            // No write will follow this read, so it must not leave a kept
            // range for the next record's read.
            KeepLock = 0;
            return false;
        }
        if (!SeekShared(Stream, static_cast<std::int64_t>(n - 1) * static_cast<std::int64_t>(sizeof(T)),
                        SeekFrom::Start))
            continue;
        if (LockedRead(&Record, static_cast<std::uint16_t>(sizeof(T)), 1, Stream) == 1) return true;
    }
    FatalError("Unable to read: %s", Path.c_str());
    return false;
}

template <typename T>
bool DATAFILE<T>::Write(std::int32_t n) {
    for (int pass = 1; pass <= MaxTransferPasses; ++pass) {
        if (pass > 1) Open(Path);
        if (IsOpen != 1 || n < 1 || static_cast<std::int64_t>(n) > static_cast<std::int64_t>(Count()) + 1) {
            // The read-modify-write ends here all the same, and its range
            // must not stay locked.
            Release(n);
            return false;
        }
        if (!SeekShared(Stream, static_cast<std::int64_t>(n - 1) * static_cast<std::int64_t>(sizeof(T)),
                        SeekFrom::Start))
            continue;
        if (LockedWrite(&Record, static_cast<std::uint16_t>(sizeof(T)), 1, Stream) == 1) return true;
    }
    FatalError("Unable to write: %s", Path.c_str());
    return false;
}

template <typename T>
void DATAFILE<T>::Release(std::int32_t n) {
    const std::int64_t size = static_cast<std::int64_t>(sizeof(T));
    ReleaseKeptLock(IsOpen == 1 ? Stream : nullptr, (static_cast<std::int64_t>(n) - 1) * size, size);
}

template <typename T>
std::int32_t DATAFILE<T>::Count() {
    if (IsOpen != 1) return 0;
    const std::int64_t length = StreamLength(Stream);
    if (length < 0) {
        FatalError("Unable to read: %s", Path.c_str());
        return 0;
    }
    const std::int64_t records = length / static_cast<std::int64_t>(sizeof(T));
    return records > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                               : static_cast<std::int32_t>(records);
}

template <typename T>
void DATAFILE<T>::CheckSize(std::int32_t m) {
    if (IsOpen == 1 && Count() < m) FatalError("Possibly Corrupted Data File: %s", Path.c_str());
}

}  // namespace recfile
