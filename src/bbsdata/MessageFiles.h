// The BBS's message base under DataDirectory\MWORK: the conference file
// (MCONF.DAT), the header file of each conference (M####.HDR) with its
// searches, and the opener of each conference's text file (M####.TXT).
//
// Bytes this program does not interpret are named UnknownNNNN after their
// offset and go back to the file exactly as read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "bbsdata/Fields.h"
#include "recfile/DataFile.h"
#include "recfile/SharedIo.h"
#include "recfile/Status.h"

namespace bbsdata {

// MCONF.DAT, 1024 bytes; record k is conference k.
struct MCONFDATA {
    unsigned char Unknown0000[47];
    LeUInt32 HighMessageNumber;  // the highest message number given out
    unsigned char Unknown0051[2];
    unsigned char Flags[10];  // bit 0 goes into every header posted; 8-79 cleared on write
    unsigned char Reserved[961];
};

// M####.HDR, 1024 bytes; one header per message, in ascending MessageNumber.
struct MHDRDATA {
    char From[61];
    char To[61];
    char Subject[142];
    char DateTime[15];  // MM/DD/YY HH:MM
    unsigned char Unknown0279[16];
    LeUInt32 TextOffset;  // in the conference's text file
    LeUInt32 TextLength;  // the text's NUL included
    LeInt32 MessageNumber;
    unsigned char Unknown0307[4];
    LeInt32 FromHash;  // NameHash of From
    LeInt32 ToHash;    // NameHash of To
    unsigned char Flags[10];  // bit 0: the conference's bit 0; bit 2: the run's flag; 8-79 cleared
    unsigned char Reserved[695];
};

static_assert(offsetof(MCONFDATA, HighMessageNumber) == 47);
static_assert(offsetof(MCONFDATA, Unknown0051) == 51);
static_assert(offsetof(MCONFDATA, Flags) == 53);
static_assert(offsetof(MCONFDATA, Reserved) == 63);
static_assert(sizeof(MCONFDATA) == 1024);

static_assert(offsetof(MHDRDATA, To) == 61);
static_assert(offsetof(MHDRDATA, Subject) == 122);
static_assert(offsetof(MHDRDATA, DateTime) == 264);
static_assert(offsetof(MHDRDATA, Unknown0279) == 279);
static_assert(offsetof(MHDRDATA, TextOffset) == 295);
static_assert(offsetof(MHDRDATA, TextLength) == 299);
static_assert(offsetof(MHDRDATA, MessageNumber) == 303);
static_assert(offsetof(MHDRDATA, Unknown0307) == 307);
static_assert(offsetof(MHDRDATA, FromHash) == 311);
static_assert(offsetof(MHDRDATA, ToHash) == 315);
static_assert(offsetof(MHDRDATA, Flags) == 319);
static_assert(offsetof(MHDRDATA, Reserved) == 329);
static_assert(sizeof(MHDRDATA) == 1024);

static_assert(std::is_trivially_copyable_v<MCONFDATA> && alignof(MCONFDATA) == 1);
static_assert(std::is_trivially_copyable_v<MHDRDATA> && alignof(MHDRDATA) == 1);

// The write rule of every conference record this program writes: Flags bits
// 8-79 cleared and Reserved zeroed.
void PrepareConferenceWrite(MCONFDATA& record);

// The write rule of every header this program writes: Flags bits 8-79
// cleared and Reserved zeroed.
void PrepareHeaderWrite(MHDRDATA& record);

// Where the next header of a header file length bytes long goes: at the
// first record boundary at or below its end, as the record layer counts
// records. A node stopped mid-write leaves a torn last header, and the next
// header is written over it, as the BBS writes it: a header anywhere else
// stands off the grid its readers take headers from.
inline std::int64_t NextHeaderOffset(std::int64_t length) {
    return length - length % static_cast<std::int64_t>(sizeof(MHDRDATA));
}

inline constexpr const char* MconfName = "MWORK\\MCONF.DAT";

using recfile::Status;

// MWORK\MCONF.DAT.
class MCONF_DAT : public recfile::DATAFILE<MCONFDATA> {
public:
    // Opens (or, unless missing refuses, creates empty) dataDirectory\MWORK\MCONF.DAT.
    Status Open(recfile::Share& share, const std::string& dataDirectory,
                recfile::Missing missing = recfile::Missing::Create);
};

// The header file of one conference at a time.
class MNNNN_HDR : public recfile::DATAFILE<MHDRDATA> {
public:
    // Opens (or, unless missing refuses, creates empty) dataDirectory\MWORK\M####.HDR of conference
    // k, the number with at least four digits (M0007.HDR, M12345.HDR).
    Status Open(recfile::Share& share, const std::string& dataDirectory, std::int16_t k,
                recfile::Missing missing = recfile::Missing::Create);

    // The header whose MessageNumber equals number, by binary search over
    // the whole file (its headers in ascending order): its record number
    // into *found and the header into *header. Absent when none does.
    Status FindMessage(std::int32_t number, std::int32_t* found, MHDRDATA* header);
    // The first header whose MessageNumber is at least number; Absent when none.
    Status FindNext(std::int32_t number, std::int32_t* found, MHDRDATA* header);
    // The first header whose MessageNumber is at least number and whose
    // ToHash equals toHash; Absent when none. An empty file holds none.
    Status FindNextTo(std::int32_t toHash, std::int32_t number, std::int32_t* found, MHDRDATA* header);

private:
    // Binary search that stops at an exact match: *stop the record where it
    // ended (its header in *header), 0 when nothing could be read.
    Status SearchStart(std::int32_t number, std::int32_t count, std::int32_t* stop, MHDRDATA* header);
    // The first header from where the search for number ends that matches.
    template <typename Match>
    Status FindFirst(std::int32_t number, Match match, std::int32_t* found, MHDRDATA* header);
};

// The name of conference k's file with the extension: MWORK\M####.ext.
std::string MessageFileName(std::int16_t k, const std::string& extension);

// Opens the text file of conference k (dataDirectory\MWORK\M####.extension,
// the path used as formed, not upper-cased) for reading and writing, creating
// it empty when it does not exist; an existing file is never emptied. Failed
// ("Unable to open: %s") when it can be neither opened nor created. The
// caller owns the stream.
Status OpenMessageText(recfile::Share& share, const std::string& dataDirectory, std::int16_t k,
                       const std::string& extension, std::unique_ptr<recfile::SharedStream>* stream);

}  // namespace bbsdata
