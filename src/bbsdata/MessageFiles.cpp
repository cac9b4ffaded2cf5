#include "bbsdata/MessageFiles.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "recfile/Fatal.h"
#include "run/RunState.h"

namespace bbsdata {

void PrepareConferenceWrite(MCONFDATA& record) {
    recfile::ClearFlagBits(record.Flags, 8, sizeof record.Flags);
    std::memset(record.Reserved, 0, sizeof record.Reserved);
}

void PrepareHeaderWrite(MHDRDATA& record) {
    recfile::ClearFlagBits(record.Flags, 8, sizeof record.Flags);
    std::memset(record.Reserved, 0, sizeof record.Reserved);
}

std::string MessageFileName(std::int16_t k, const std::string& extension) {
    char name[32];
    std::snprintf(name, sizeof name, "MWORK\\M%04d.", static_cast<int>(k));
    return name + extension;
}

void MCONF_DAT::Open() { Data.Open(recfile::JoinPath(run::State.DataDirectory, "MWORK\\MCONF.DAT")); }

void MNNNN_HDR::Open(std::int16_t k) {
    Data.Open(recfile::JoinPath(run::State.DataDirectory, MessageFileName(k, "HDR")));
}

std::int32_t MNNNN_HDR::SearchStart(std::int32_t number, std::int32_t count) {
    std::int32_t lo = 1;
    std::int32_t hi = count;
    std::int32_t mid = 0;
    while (hi >= lo) {
        mid = lo + (hi - lo) / 2;
        if (!Data.Read(mid)) return 0;  // the file shrank under us
        const std::int32_t found = Data.Record.MessageNumber;
        if (found == number) break;
        if (found > number) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return mid;
}

std::int32_t MNNNN_HDR::FindMessage(std::int32_t number) {
    // Header files past 32767 records are searched whole: the count is taken
    // in 32 bits.
    const std::int32_t count = Data.Count();
    const std::int32_t mid = SearchStart(number, count);
    if (mid == 0) return -1;
    return Data.Record.MessageNumber == number ? mid : -1;
}

std::int32_t MNNNN_HDR::FindNext(std::int32_t number) {
    const std::int32_t count = Data.Count();
    // Where the search ends without a match, mid is the last header below
    // number or the first above it; the first at least number is there or
    // just after.
    const std::int32_t mid = SearchStart(number, count);
    if (mid == 0) return -1;
    for (std::int32_t i = mid; i <= count; ++i) {
        if (!Data.Read(i)) return -1;
        if (Data.Record.MessageNumber >= number) return i;
    }
    return -1;
}

std::int32_t MNNNN_HDR::FindNextTo(std::int32_t toHash, std::int32_t number) {
    const std::int32_t count = Data.Count();
    const std::int32_t mid = SearchStart(number, count);
    if (mid == 0) return -1;
    for (std::int32_t i = mid; i <= count; ++i) {
        if (!Data.Read(i)) return -1;
        if (Data.Record.MessageNumber >= number && Data.Record.ToHash == toHash) return i;
    }
    return -1;
}

recfile::SharedStream* OpenMessageText(std::int16_t k, const std::string& extension) {
    const std::string path = recfile::JoinPath(run::State.DataDirectory, MessageFileName(k, extension));
    // Only a file that does not exist is created; an existing one is never emptied.
    recfile::SharedStream* stream = recfile::OpenOrCreateShared(path);
    if (stream == nullptr) recfile::FatalError("Unable to open: %s", path.c_str());
    return stream;
}

}  // namespace bbsdata
