// The fatal-error reporter and the small shared helpers.
#include "recfile/Fatal.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "host/DosPath.h"
#include "host/Process.h"

namespace recfile {

FatalHandler FatalError = ReportFatal;

void ReportFatal(const char* format, ...) {
    // Formatted to its full length: a message that names a long host path is
    // not cut.
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    int needed = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::vector<char> message(needed > 0 ? static_cast<std::size_t>(needed) + 1 : 1, '\0');
    if (needed > 0) std::vsnprintf(message.data(), message.size(), format, again);
    va_end(again);
    // The screen is finished first, so the message follows its transcript.
    host::WriteToStandardOutput(message.data());
    host::EndProcess(1);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    // A host directory (the sysop may give one) may end in '/' instead.
    std::string path = directory;
    if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
    path += name;
    return path;
}

int FileExists(const std::string& path) { return host::FileExistsAt(path) ? 1 : 0; }

void ClearFlagBits(void* field, int first, int bytes) {
    if (field == nullptr || bytes <= 0) return;
    unsigned char* flags = static_cast<unsigned char*>(field);
    const long long last = 8LL * bytes;
    for (long long bit = first < 0 ? 0 : first; bit < last; ++bit)
        flags[bit / 8] = static_cast<unsigned char>(flags[bit / 8] & ~(1u << (bit % 8)));
}

}  // namespace recfile
