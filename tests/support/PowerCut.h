// Simulated power cuts, for tests only.
//
// While recording is on, the entries of host::Calls() that change files note
// what a power cut could take back, as a disk with a write cache would:
//   - every PWrite and FTruncate of a regular file (and the truncation of an
//     existing file by an open with O_TRUNC) is pending until that file is
//     synced: FSync or FDataSync of any descriptor of the same file (the same
//     st_dev and st_ino);
//   - every directory entry made or taken by the seam (a file that an open
//     with O_CREAT made, a Rename with the file it replaced, an Unlink) is
//     pending until its directory is synced (FSync or FDataSync of a
//     descriptor of the directory; a rename between two directories, until
//     both are).
// A SyncFileRange (the writeback started) makes nothing durable: what was
// pending stays pending. The writes themselves go through to the files at once, so other processes
// see them as they would see the page cache. A replaced or unlinked file is
// kept under a hidden name (".natalix-cut-PID-N") in its directory until the
// change is durable, the cut has been simulated, or recording stops.
//
// StartPowerCutRecording puts its recording entries (Open, PWrite, FTruncate,
// Rename, Unlink, FSync, FDataSync) into host::Calls(), each making its call
// through the entry it replaced; host::ResetSystemCalls() takes them out.
// A cut undoes what is pending, on the files themselves. What the recording
// needs for that (pread, fstat, link, rename, unlink) are plain system calls:
// the seam neither sees nor counts them. An entry a test sets after the
// recording started is not recorded. Writes of other processes are not
// recorded: a cut undoes only this process's own.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace testsupport {

enum class PowerCutMode {
    // Every pending write and directory change undone.
    Drop,
    // A subset of the pending writes, chosen by the seed, kept; the rest
    // undone, so that each file holds its synced image with exactly the kept
    // writes made over it in their order. Each pending directory change is
    // kept or undone by the seed; undoing one undoes every later one that
    // names one of its entries, and a file whose creation is undone goes with
    // its writes.
    Subset,
    // Every pending write kept but the last, which is kept only up to a
    // 512-byte boundary of the file that lies inside it (the seed chooses
    // which, where there are several; nothing of it where there is none).
    // Pending directory changes undone.
    Tear,
    // Every pending write and directory change kept but the last append to a
    // message header file (*.HDR) longer than the seed's bytes, which keeps
    // only its first seed bytes (down to a 512-byte boundary): a batch's
    // header append that reached the disk in part while what came after it
    // did. Where there is no such append, nothing is undone.
    HeaderTear,
};

// "drop", "subset", "tear" or "hdrtear"; false for anything else.
bool ParsePowerCutMode(std::string_view text, PowerCutMode* mode);

// Recording on, with nothing pending. Starting again forgets what was
// pending (as StopPowerCutRecording).
void StartPowerCutRecording();

// The power cut: what is pending undone as mode and seed say, then
// recording off. True when every change was recorded and undone as asked;
// false (PowerCutFault() says why) when the recording missed one or an undo
// failed, so a test does not trust a cut that did not happen as described.
bool SimulatePowerCut(PowerCutMode mode, unsigned seed);

// Recording off; every change stays as made (as if all had been synced)
// and the hidden names go. Also at the process's normal exit.
void StopPowerCutRecording();

bool PowerCutRecording();

// The first change that the recording or the last cut could not handle
// since StartPowerCutRecording; empty when none.
const std::string& PowerCutFault();

// NATALIX_POWER_CUT's end (Faults.h): the cut, then _exit(137) as a
// SIGKILL would look to a shell; _exit(125) with a line on standard error
// when the cut could not be simulated as asked.
[[noreturn]] void PowerCutAndExit(PowerCutMode mode, unsigned seed);

}  // namespace testsupport
