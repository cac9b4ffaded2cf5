#include "run/Probe.h"

#include <cstring>
#include <optional>
#include <string>

#include "host/DosPath.h"
#include "host/File.h"
#include "host/Text.h"

namespace run::probe {

// A finding's text in one line and without control bytes, whatever a host
// path or a damaged file's value holds: a line feed becomes a blank, other
// control bytes \xNN. Bytes from 0x80 stay, so host paths in UTF-8 read as
// they are.
std::string OneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            line += ' ';
        } else if (byte < 0x20 || byte == 0x7F) {
            line += host::Format("\\x%02X", byte);
        } else {
            line += c;
        }
    }
    return line;
}

// The host path of a path of the program, "" where it does not resolve.
std::string HostOf(const std::string& path) {
    const host::ResolvedPath resolved = host::ResolvePath(path);
    return resolved.Ok ? resolved.HostPath : std::string();
}

// " (host path)" where a path of the program resolves to another text.
std::string HostNote(const std::string& path) {
    const host::ResolvedPath resolved = host::ResolvePath(path);
    return resolved.Ok && resolved.HostPath != path ? " (" + resolved.HostPath + ")" : std::string();
}

Probed Locate(const std::string& path) {
    Probed probed;
    probed.Path = path;
    const host::ResolvedPath resolved = host::ResolvePath(path);
    probed.Resolved = resolved.Ok;
    probed.HostPath = resolved.HostPath;
    probed.Found = resolved.Ok && resolved.Exists;
    return probed;
}

// Located, then looked at and opened once, read-write as the run opens the
// BBS's files (a second, read-only open only where that one fails, to tell
// a file that cannot be read from one that cannot be written). Nothing is
// created and no byte changes.
Probed ProbeFile(const std::string& path) {
    Probed probed = Locate(path);
    if (!probed.Found) return probed;
    // Only a regular file is opened: an open of a pipe could wait for ever.
    const std::optional<std::int64_t> size = host::RegularFileSize(path);
    probed.Regular = size.has_value();
    if (!probed.Regular) return probed;
    probed.Size = *size;
    const host::ResultOf<int> writing = host::OpenFile(probed.HostPath, host::OpenMode::ReadWrite);
    probed.Writable = writing.IsOk();
    probed.WriteError = writing.Error();
    if (probed.Writable) {
        probed.Readable = true;
        (void)host::CloseFile(writing.Value());  // nothing was written through it
        return probed;
    }
    const host::ResultOf<int> reading = host::OpenFile(probed.HostPath, host::OpenMode::Read);
    probed.Readable = reading.IsOk();
    probed.ReadError = reading.Error();
    if (probed.Readable) (void)host::CloseFile(reading.Value());  // opened read-only to be asked about: nothing to lose
    return probed;
}

std::string Described(const Probed& probed) {
    if (!probed.Resolved) return "its directory cannot be found";
    if (!probed.Found) return "missing";
    if (!probed.Regular) return "not a file";
    std::string text = "found, ";
    text += probed.Readable ? "readable" : "not readable (" + std::string(std::strerror(probed.ReadError)) + ")";
    text += probed.Writable ? ", writable" : ", not writable (" + std::string(std::strerror(probed.WriteError)) + ")";
    return text;
}

std::string Where(const Probed& probed) {
    return probed.Path + (probed.HostPath.empty() || probed.HostPath == probed.Path ? std::string()
                                                                                    : " (" + probed.HostPath + ")");
}

// One file's line under its directory: the name, then how it stands.
std::string FileLabel(const std::string& name) {
    std::string label = "  " + name;
    if (label.size() < 20) label.resize(20, ' ');
    return label + " ";
}

std::string Listed(const std::string& name, const Probed& probed, const std::string& more) {
    return FileLabel(name) + Described(probed) + more;
}

// Why a directory on a drive cannot be reached (the drive has no mapping,
// or its mapping names no directory), nullopt when it can (or it names no
// drive).
std::optional<std::string> UnmappedDrive(const std::string& path, const std::string& what) {
    const bool onDrive = path.size() >= 2 && path[1] == ':';
    if (!onDrive) return std::nullopt;
    const std::string drive = host::Printable(path.substr(0, 2));
    if (!host::DriveIsMapped(path[0]))
        return what + " " + host::Printable(path) + " is on drive " + drive + ", which has no mapping: set " +
               host::DriveVariable(path[0]) + " to the host directory that is drive " + drive;
    // A mapping to nowhere: the drive itself is missing, not the directory on it.
    const host::ResolvedPath root = host::ResolvePath(std::string{path[0], ':', '\\'});
    if (root.Ok && root.Exists) return std::nullopt;
    return what + " " + host::Printable(path) + " is on drive " + drive + ", whose directory " +
           host::DriveVariable(path[0]) + "=" + host::Printable(host::DriveValue(path[0]).value_or(""), 200) +
           " is missing (no such directory)";
}

}  // namespace run::probe
