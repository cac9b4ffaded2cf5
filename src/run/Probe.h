// What the setup finds out about a file or a directory of the tree, and the
// words its findings name them with: one look where the run needs only to
// know where a file is (Locate), one open where --check tells how it stands
// (ProbeFile). The setup's own helpers: no other part of the program uses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace run::probe {

// A finding's text in one line and without control bytes, whatever a host
// path or a damaged file's value holds: a line feed becomes a blank, other
// control bytes \xNN. Bytes from 0x80 stay, so host paths in UTF-8 read as
// they are.
std::string OneLine(const std::string& text);

// The host path of a path of the program, "" where it does not resolve.
std::string HostOf(const std::string& path);

// " (host path)" where a path of the program resolves to another text.
std::string HostNote(const std::string& path);

// A BBS file as the run names it: where it resolved and whether it is
// there (Locate, all the run asks); ProbeFile adds how it stands, for the
// check's listing.
struct Probed {
    std::string Path;      // as the run names it
    std::string HostPath;  // where it resolved
    bool Resolved = false;
    bool Found = false;
    bool Regular = false;
    bool Readable = false;
    bool Writable = false;
    int ReadError = 0;
    int WriteError = 0;
    std::int64_t Size = -1;
};

// Resolved, nothing opened.
Probed Locate(const std::string& path);

// Located, then looked at and opened once, read-write as the run opens the
// BBS's files (a second, read-only open only where that one fails, to tell
// a file that cannot be read from one that cannot be written). Nothing is
// created and no byte changes.
Probed ProbeFile(const std::string& path);

// How a probed file stands, in the check's words ("found, readable, writable").
std::string Described(const Probed& probed);

// The file as the program names it, and its host path where that is another text.
std::string Where(const Probed& probed);

// One file's line under its directory: the name, then how it stands.
std::string FileLabel(const std::string& name);
std::string Listed(const std::string& name, const Probed& probed, const std::string& more = std::string());

// Why a directory on a drive cannot be reached (the drive has no mapping,
// or its mapping names no directory), nullopt when it can (or it names no
// drive).
std::optional<std::string> UnmappedDrive(const std::string& path, const std::string& what);

}  // namespace run::probe
