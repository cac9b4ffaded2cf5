// The fatal-error reporter and the small shared helpers.
#include "recfile/Fatal.h"

#include <cstdarg>
#include <cstdio>

#include "host/DosPath.h"
#include "host/Process.h"

namespace recfile {

FatalHandler FatalError = ReportFatal;

void ReportFatal(const char* format, ...) {
    // Formatted to its full length: a message that names a long host path is
    // not cut.
    std::va_list arguments;
    va_start(arguments, format);
    std::string message;
    FormatArguments(&message, format, arguments);
    va_end(arguments);
    // The screen is finished first, so the message follows its transcript.
    host::WriteToStandardOutput(message.c_str());
    host::EndProcess(1);
}

bool FormatArguments(std::string* text, const char* format, std::va_list arguments) {
    text->clear();
    std::va_list measure;
    va_copy(measure, arguments);
    const int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) return false;
    std::va_list again;
    va_copy(again, arguments);
    text->resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text->data(), text->size(), format, again);
    va_end(again);
    text->resize(static_cast<std::size_t>(needed));
    return true;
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
