// A buffered reader for text files shared with other processes, and a copy of
// a whole file that keeps the source's modification time. Both transfer
// through the locked reads and writes of the sharing layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "recfile/SharedIo.h"

namespace recfile {

constexpr int ReaderSlots = 20;
constexpr std::uint16_t ReaderBufferSize = 4096;
constexpr std::uint16_t CopyBlockSize = 16384;

// One open reader. The file is read in locked fills of up to 4096 bytes;
// characters are handed out from Buffer.
struct TextReader {
    std::unique_ptr<SharedStream> Stream;  // opened for reading
    unsigned char Buffer[ReaderBufferSize];
    std::uint16_t Cursor = 0;           // index in Buffer of the next unread byte
    std::uint16_t Available = 0;        // unread bytes left in Buffer
    std::int32_t Consumed = 0;          // bytes of the file moved into Buffer so far
    std::int32_t Length = 0;            // the file's length when the reader was opened
    // The folding of a run of CRs: the 13s still owed and the character that
    // ended the run, read ahead and not yet handed out (-1: none).
    std::int32_t OwedReturns = 0;
    int Pending = -1;
};

struct ReaderSlot {
    std::int16_t InUse = 0;
    TextReader* Reader = nullptr;
};

// The process-wide table of open readers: at most 20 at a time.
extern ReaderSlot ReaderTable[ReaderSlots];

// A new reader of path into *reader (null on any failure): Failed when all
// 20 slots are taken or memory runs out; the open's Status when the file
// cannot be opened (Absent, at once, when it does not exist); Failed when its
// length cannot be taken.
// The file is opened through share (its locks).
Status OpenReader(Share& share, const std::string& path, TextReader** reader);

// Closes and releases the reader (also one that no slot holds) and frees its
// slot. No result: a reader only reads, so its close has nothing to lose.
void CloseReader(TextReader* reader);

// Closes and releases every reader of the table.
void CloseAllReaders();

// The next character, 0 to 255, into *c. Absent at the end of the text;
// Busy or Failed when a fill fails (a lock given up, a read refused, a file
// that has become shorter since the open), and the next call tries the fill
// again. A CR followed by an LF reads as one 10 (a run of CRs before an LF
// as well); a Ctrl-Z ends the text for good. A null reader is Failed.
Status ReadChar(TextReader* reader, int* c);

// Reads characters into buffer until n - 1 are stored or a 10 has been stored
// (it is kept), and ends them with a NUL. Absent when the text has ended
// before any character was stored; a fill that fails ends the line where it
// stands (Ok, the failure left for the next call) unless nothing was
// stored, and then is the result. With n = 1 nothing is read and the buffer
// holds an empty string; no buffer or n below 1 is Failed (EINVAL).
Status ReadLine(char* buffer, int n, TextReader* reader);

// Copies source to destination (created or emptied) in locked blocks of 16384
// bytes and gives the copy the source's modification time. Absent, nothing
// created, when the source does not exist; the failure otherwise, the copy
// left as far as it got. A destination that is the source itself is left
// alone (Ok: the copy is there).
// Both files are opened through share.
Status CopySharedFile(Share& share, const std::string& source, const std::string& destination);

}  // namespace recfile
