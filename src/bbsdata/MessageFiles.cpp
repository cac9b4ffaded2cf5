/*
 * Opens the message base's files and finds headers by message number. The searches share one path:
 * Count fixes the range, SearchStart bisects it, and FindFirst walks forward from where that ended
 * until a predicate accepts a header. They rely on the headers standing in ascending
 * MessageNumber. The two Prepare functions only change the record in memory, so they have to run
 * before it is written.
 */
#include "bbsdata/MessageFiles.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/DosPath.h"
#include "recfile/Flags.h"

namespace bbsdata {

// The Unknown fields are left alone here, so they go back to the file as they were read.
void PrepareConferenceWrite(MCONFDATA& record) {
    recfile::ClearFlagBits(record.Flags, 8, sizeof record.Flags);
    std::memset(record.Reserved, 0, sizeof record.Reserved);
}

void PrepareHeaderWrite(MHDRDATA& record) {
    recfile::ClearFlagBits(record.Flags, 8, sizeof record.Flags);
    std::memset(record.Reserved, 0, sizeof record.Reserved);
}

// The 04 is a minimum width: 7 gives M0007 and 12345 gives M12345. Even -32768 fits the buffer
// with room to spare. The dot is part of the format, so extension comes without one.
std::string MessageFileName(std::int16_t k, const std::string& extension) {
    char name[32];
    std::snprintf(name, sizeof name, "MWORK\\M%04d.", static_cast<int>(k));
    return name + extension;
}

Status MCONF_DAT::Open(recfile::Share& share, const std::string& dataDirectory, recfile::Missing missing) {
    return DATAFILE::Open(share, host::JoinPath(dataDirectory, MconfName), missing);
}

Status MNNNN_HDR::Open(recfile::Share& share, const std::string& dataDirectory, std::int16_t k,
                       recfile::Missing missing) {
    return DATAFILE::Open(share, host::JoinPath(dataDirectory, MessageFileName(k, "HDR")), missing);
}

// With numbers 10, 20, 30, a search for 25 reads records 2 and 3 and stops at 3, above it; a
// search for 15 reads 2 and 1 and stops at 1, below it. Callers must therefore expect either
// neighbour. With a count of 0 the loop never runs and *stop is 0.
Status MNNNN_HDR::SearchStart(std::int32_t number, std::int32_t count, std::int32_t* stop, MHDRDATA* header) {
    std::int32_t lo = 1;
    std::int32_t hi = count;
    std::int32_t mid = 0;
    while (hi >= lo) {
        mid = lo + (hi - lo) / 2;
        const Status read = Read(mid, header);
        if (read.IsFailed()) return read;
        // Record 0 tells the callers that there is no usable header, and they answer Absent
        // instead of trusting a half-finished search.
        if (read.IsAbsent()) {  // the file shrank under us
            mid = 0;
            break;
        }
        const std::int32_t found = header->MessageNumber;
        if (found == number) break;
        if (found > number) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    *stop = mid;
    return Status::Ok();
}

// The predicate must test the number itself, because the walk may begin one header below it. The
// count is taken once, so headers appended during the walk are not visited.
template <typename Match>
Status MNNNN_HDR::FindFirst(std::int32_t number, Match match, std::int32_t* found, MHDRDATA* header) {
    *found = 0;
    std::int32_t count = 0;
    if (Status counted = Count(&count); !counted.IsOk()) return counted;
    // Where the search ends without a match, mid is the last header below
    // number or the first above it; the first at least number is there or
    // just after.
    std::int32_t mid = 0;
    if (Status searched = SearchStart(number, count, &mid, header); !searched.IsOk()) return searched;
    if (mid == 0) return Status::Absent();
    for (std::int32_t i = mid; i <= count; ++i) {
        // An Absent read, from a file cut short during the walk, ends the search as Absent; *found
        // is still 0 then.
        if (Status read = Read(i, header); !read.IsOk()) return read;
        if (match(*header)) {
            *found = i;
            return Status::Ok();
        }
    }
    return Status::Absent();
}

Status MNNNN_HDR::FindMessage(std::int32_t number, std::int32_t* found, MHDRDATA* header) {
    *found = 0;
    // Header files past 32767 records are searched whole: the count is taken
    // in 32 bits.
    std::int32_t count = 0;
    if (Status counted = Count(&count); !counted.IsOk()) return counted;
    std::int32_t mid = 0;
    if (Status searched = SearchStart(number, count, &mid, header); !searched.IsOk()) return searched;
    // The test for 0 comes first because *header may hold nothing read from the file in that case.
    // Otherwise it holds record mid, the last one read, so no second read is needed.
    if (mid == 0 || header->MessageNumber != number) return Status::Absent();
    *found = mid;
    return Status::Ok();
}

Status MNNNN_HDR::FindNext(std::int32_t number, std::int32_t* found, MHDRDATA* header) {
    return FindFirst(
        number, [number](const MHDRDATA& h) { return h.MessageNumber >= number; }, found, header);
}

// Only hashes are compared, and different names can share one, so a match does not prove that To
// is the name sought. With few matches the walk may read every header up to the end.
Status MNNNN_HDR::FindNextTo(std::int32_t toHash, std::int32_t number, std::int32_t* found, MHDRDATA* header) {
    return FindFirst(
        number, [number, toHash](const MHDRDATA& h) { return h.MessageNumber >= number && h.ToHash == toHash; },
        found, header);
}

Status OpenMessageText(recfile::Share& share, const std::string& dataDirectory, std::int16_t k,
                       const std::string& extension, std::unique_ptr<recfile::SharedStream>* stream) {
    const std::string path = host::JoinPath(dataDirectory, MessageFileName(k, extension));
    // Only a file that does not exist is created; an existing one is never emptied.
    recfile::OpenedStream opened = recfile::OpenOrCreateShared(share, path);
    // The caller's stream is replaced only on success; after a failure it still holds what it
    // held.
    if (opened.Stream == nullptr) return Status::Failed("Unable to open: " + path, opened.Outcome.Error());
    *stream = std::move(opened.Stream);
    return Status::Ok();
}

}  // namespace bbsdata
