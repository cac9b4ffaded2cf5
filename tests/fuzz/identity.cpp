// NATLIX.REG's reader, with arbitrary bytes as the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "host/DosText.h"
#include "run/Configuration.h"
#include "run/RunState.h"

// Parses the input, turned into DOS text, into a fresh state and checks the two names left there:
// whatever the bytes, both must be filled, bounded in length and free of NULs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    run::RunState state;
    run::ParseIdentity(host::DosTextFromBytes(fuzz::Bytes(data, size)), state);

    const std::string& sysop = state.ProgramSysopName;
    const std::string& bbs = state.ProgramBbsName;
    // 80 characters, and the sysop's line feed kept after them.
    FUZZ_CHECK(!sysop.empty() && sysop.size() <= 81);
    FUZZ_CHECK(!bbs.empty() && bbs.size() <= 80);
    FUZZ_CHECK(sysop.find('\0') == std::string::npos && bbs.find('\0') == std::string::npos);
    FUZZ_CHECK(bbs.find('\n') == std::string::npos);
    const std::size_t feed = sysop.find('\n');
    // With 80 characters before it the feed sits at index 80 of 81; a name that is only a feed
    // fails.
    FUZZ_CHECK(feed == std::string::npos || (feed == sysop.size() - 1 && feed > 0));
    return 0;
}
