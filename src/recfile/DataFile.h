// DATAFILE<T>: one file of fixed-size records numbered from 1, with one
// record buffer. Every transfer goes through the sharing layer.
#pragma once

#include <cstdint>
#include <string>

#include "recfile/SharedIo.h"

namespace recfile {

// Passes of a Read or Write (each but the first reopens the file) before a
// failure that does not pass ends the run with a message naming the file.
constexpr int MaxTransferPasses = 5;

template <typename T>
class DATAFILE {
public:
    DATAFILE() = default;
    ~DATAFILE() { Close(); }
    DATAFILE(const DATAFILE&) = delete;
    DATAFILE& operator=(const DATAFILE&) = delete;

    std::int16_t IsOpen = 0;
    SharedStream* Stream = nullptr;
    std::string Path;  // as given to the last Open, letters a-z in capitals
    T Record{};

    // Closes an open stream first; opens the file ("r+b") or creates it
    // ("w+b"); ends the run with "Unable to open: %s" when neither works.
    void Open(const std::string& path);
    void Close();
    // Fills Record from record n. False, with nothing transferred, when the
    // object is closed or record n lies past the end of the file. A failure
    // that persists over MaxTransferPasses ends the run.
    bool Read(std::int32_t n);
    // Writes Record as record n (Count() + 1 appends). False when closed.
    // A failure that persists over MaxTransferPasses ends the run.
    bool Write(std::int32_t n);
    // Ends a read-modify-write of record n without writing it: the range the
    // kept read locked is released and KeepLock cleared.
    void Release(std::int32_t n);
    // Whole records in the file; 0 when closed. A length that cannot be taken
    // ends the run: a count of 0 would let an append overwrite record 1.
    std::int32_t Count();
    // Ends the run with "Possibly Corrupted Data File: %s" when the object is
    // open and holds fewer than m records.
    void CheckSize(std::int32_t m);
};

}  // namespace recfile

#include "recfile/DataFile.inl"
