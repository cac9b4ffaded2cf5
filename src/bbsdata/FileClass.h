// What every file class of the BBS offers besides its own operations.
#pragma once

#include <cstdint>

#include "recfile/DataFile.h"

// The DATAFILE operations on the class's one member, Data, and its record
// buffer. File classes have no base class, so the forwarders are spelt out
// once here and stamped into each class.
#define NATALIX_FILE_CLASS_OPERATIONS(RecordType)                  \
    bool Read(std::int32_t n) { return Data.Read(n); }             \
    bool Write(std::int32_t n) { return Data.Write(n); }           \
    std::int32_t Count() { return Data.Count(); }                  \
    void CheckSize(std::int32_t m) { Data.CheckSize(m); }          \
    void Close() { Data.Close(); }                                 \
    void Release(std::int32_t n) { Data.Release(n); }              \
    RecordType& Record() { return Data.Record; }
