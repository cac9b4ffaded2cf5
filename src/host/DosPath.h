// The DOS path resolver: the only place where a path of the program (DOS
// form, C:\TRIBBS\MWORK\USERS.DAT, or a host path beginning with '/') becomes
// a host path.
//
// Drive X: maps to the host directory named by NATALIX_DRIVE_X; an unmapped
// drive does not exist. A path beginning with '\' starts at the root of the
// current drive; any other path without a drive is relative to the current
// directory. Each component is looked up case-insensitively (exact name first),
// with what a directory holds cached. A missing last component is named in
// capitals when the path is in DOS form; a host path keeps the case given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/Result.h"

namespace host {

// A look-up, not an operation: Ok says whether the path names somewhere a
// file is or could be made; no errno comes with it.
struct [[nodiscard]] ResolvedPath {
    bool Ok = false;      // false: an unmapped drive or a missing directory
    std::string HostPath; // the host path to open or create
    bool Exists = false;  // the last component exists on disk
};

ResolvedPath ResolvePath(const std::string& path);

// True when path names an existing regular file. A question: false when it
// cannot be asked.
bool FileExistsAt(const std::string& path);

// The length of the regular file path names, by one look at it (no open);
// nullopt when it names none or cannot be asked.
std::optional<std::int64_t> RegularFileSize(const std::string& path);

// The file name of a path: what follows its last separator ('\\' or '/')
// or its drive.
std::string BaseName(const std::string& path);

// The names DOS opens a character device for, in any directory and with any
// extension: DOS's own (NUL, CON, PRN, AUX, CLOCK$, COM1 to COM9, LPT1 to
// LPT9, CONFIG$) and those the usual drivers install (EMMXXXX0 and EMMQXXX0
// of EMM386 and other EMS managers, XMSXXXX0 of HIMEM.SYS, $IDLE$ of
// POWER.EXE, SETVERXX, IFS$HLP$, DBLSBIN$, SCSIMGR$, MS$MOUSE, MSCD001).
// The one list of them: IsDosDevice reads it, the guide points to it.
extern const std::vector<std::string> DosDeviceNames;

// True when DOS would open a device for the file name (no directory): one
// of DosDeviceNames in any case, with or without a colon after it and with
// or without an extension (NUL:, nul.txt, LPT1.BBS, COM1:, emmxxxx0.bbs);
// blanks after the name are no part of it.
bool IsDosDevice(const std::string& fileName);

// The variable that maps drive letter (NATALIX_DRIVE_C for c or C), and
// whether it is set to a directory name (a question, false when it is not).
std::string DriveVariable(char letter);
bool DriveIsMapped(char letter);
// What the variable of drive letter holds, as set (an empty value too);
// nullopt when it is not set.
std::optional<std::string> DriveValue(char letter);

// The directory change that replaces the drive change and "CD". NotFound
// (ENOENT) when the path names no existing directory; else chdir's failure.
Result ChangeDirectory(const std::string& path);

// The directory change of -C: hostPath as the sysop's shell names it (no
// drive letters, no case folding, relative to the current directory). Else
// as ChangeDirectory.
Result ChangeToHostDirectory(const std::string& hostPath);

// The current directory as the program reads it: DOS form under a mapped
// drive (the longest mapping wins; C:\ for the drive's root), else the host
// path.
std::string CurrentDirectory();

// The directory path names, as CurrentDirectory would give it were it made
// current, without making it so; nullopt where it could not be made current
// (no such directory, not a directory, not searchable). The run names the
// main directory's files from it and never changes directory.
std::optional<std::string> DirectoryAsCurrent(const std::string& path);

// A directory path (SYSDAT2.DAT's DataPath) as named from directory, in a
// form that names the same place from the current directory: path itself
// where it does (so messages keep its words), else path taken from
// directory (a relative one joined to it, one from a root on its drive).
std::string NamedFrom(const std::string& directory, const std::string& path);

// Forget what the cache holds. A name made since a directory was read needs
// nothing (a miss reads the directory again); a name that went away is still
// found until this is called, which MoveFile and RemoveFile do.
void ForgetDirectoryCache();

// host's own, around an open that may create the file at hostPath: whether
// its directory's cached listing still holds all the directory holds
// (asked before the open), then the file added to that listing, so that the
// run's own creates need no listing again (where the listing was not whole
// before, the next miss lists the directory afresh).
bool ListingStillWhole(const std::string& hostPath);
// host's own: the cached listing of the directory a file at hostPath that
// this process removed or renamed lay in, forgotten (the others stand;
// all of them where hostPath is not as the resolver forms it).
void ForgetListingOf(const std::string& hostPath);
void NoteCreated(const std::string& hostPath, bool wholeBefore);

// directory, then a backslash unless directory is non-empty and already ends
// in one (or, for a host directory, in '/'), then name. Both C:\TRIBBS and
// C:\ take one separator before name; an empty directory gives \name.
std::string JoinPath(const std::string& directory, const std::string& name);

// The directory that JoinPath(directory, name) puts name in, as a path to
// resolve: directory itself, or for an empty one "\", the root of the
// current drive (an empty DataPath of SYSDAT2.DAT names it so).
std::string JoinedDirectory(const std::string& directory);

}  // namespace host
