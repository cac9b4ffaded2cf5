// The greeting text from NATLIX.TXT, with arbitrary bytes as the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "birthday/Greeting.h"
#include "host/DosText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    std::string bytes = fuzz::Bytes(data, size);
    // A first byte 0xFF repeats the rest past 40000 bytes, so that short
    // inputs reach the byte and line limits too.
    if (bytes.size() > 1 && static_cast<unsigned char>(bytes[0]) == 0xFF) {
        const std::string unit = bytes.substr(1);
        bytes.clear();
        while (bytes.size() < 40100) bytes += unit;
    }

    const std::string dosText = host::DosTextFromBytes(bytes);
    const std::string text = birthday::BuildGreetingText(dosText);
    FUZZ_CHECK(text.size() <= 39999);
    FUZZ_CHECK(text.empty() || text.back() == '\r');
    FUZZ_CHECK(text.empty() == dosText.empty());
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    FUZZ_CHECK(text.find('\n') == std::string::npos);
    // Every line ends in a '\r': the one appended to it, or one of the
    // file's own (before no line feed), which the limit counts as well.
    std::size_t lines = 0;
    std::size_t start = 0;
    const bool ownReturns = dosText.find('\r') != std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') continue;
        // Never empty and at most one line read, where only appended ones end lines.
        if (!ownReturns) FUZZ_CHECK(i > start && i - start <= 255);
        ++lines;
        start = i + 1;
    }
    FUZZ_CHECK(lines <= 200);

    // The loader reads the same bytes from a file to the same text.
    static const std::string path = fuzz::ScratchDirectory() + "/NATLIX.TXT";
    fuzz::WriteWholeFile(path, bytes);
    std::string loaded;
    FUZZ_CHECK(birthday::LoadGreetingText(path, &loaded).IsOk());
    FUZZ_CHECK(loaded == text);
    return 0;
}
