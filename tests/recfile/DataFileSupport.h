// The record file of the DATAFILE tests: records of 16 bytes on drive C:.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "recfile/DataFile.h"
#include "recfile/Support.h"
#include "support/FailingCalls.h"

namespace recfiletest {

struct TESTDATA {
    char Bytes[16];
};
static_assert(sizeof(TESTDATA) == 16);

using TestFile = recfile::DATAFILE<TESTDATA>;

// One record of 16 bytes per letter.
inline std::string Records(const std::string& letters) {
    std::string bytes;
    for (char c : letters) bytes += std::string(16, c);
    return bytes;
}

inline TESTDATA Record(char c) {
    TESTDATA record;
    std::memset(record.Bytes, c, sizeof record.Bytes);
    return record;
}

inline std::string Text(const TESTDATA& record) { return std::string(record.Bytes, sizeof record.Bytes); }

// The count, or -1 when it cannot be taken.
inline std::int32_t CountOf(TestFile& file) {
    std::int32_t count = 0;
    return file.Count(&count).IsOk() ? count : -1;
}

// Drive C: is the temporary directory; the file is named in lower case, as a
// caller might, and Path() holds it in capitals.
class DataFileTest : public RecfileTest {
protected:
    TempDir dir{"recfile"};
    testsupport::DriveMapping driveC{'C', dir.Path()};
    const std::string dosPath = "C:\\recs.dat";
    const std::string upperPath = "C:\\RECS.DAT";
    std::string hostPath = dir.File("RECS.DAT");
};

}  // namespace recfiletest
