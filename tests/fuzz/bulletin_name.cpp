// The bulletin name's check (line 5 of NATLIX.CFG), with arbitrary bytes as
// the name, in a scratch directory that is the current one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <unistd.h>

#include "FuzzSupport.h"
#include "host/DosPath.h"
#include "host/Text.h"
#include "run/Safety.h"

namespace {

// The device names told another way: the file name (any case) begins with a
// device, then blanks, perhaps a colon and blanks again, then its end or a
// dot and whatever follows.
bool NamesADevice(const std::string& fileName) {
    static const char* const devices[] = {
        "NUL",      "CON",      "PRN",      "AUX",      "CLOCK$",   "COM1",     "COM2",     "COM3",     "COM4",
        "COM5",     "COM6",     "COM7",     "COM8",     "COM9",     "LPT1",     "LPT2",     "LPT3",     "LPT4",
        "LPT5",     "LPT6",     "LPT7",     "LPT8",     "LPT9",     "CONFIG$",  "EMMXXXX0", "EMMQXXX0", "XMSXXXX0",
        "$IDLE$",   "SETVERXX", "IFS$HLP$", "DBLSBIN$", "SCSIMGR$", "MS$MOUSE", "MSCD001"};
    const std::string name = host::UpperAscii(fileName);
    for (const char* device : devices) {
        const std::string d = device;
        if (name.compare(0, d.size(), d) != 0) continue;
        std::size_t at = d.size();
        while (at < name.size() && name[at] == ' ') ++at;
        if (at < name.size() && name[at] == ':') ++at;
        while (at < name.size() && name[at] == ' ') ++at;
        if (at == name.size() || name[at] == '.') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    static const bool entered = [] { return ::chdir(fuzz::ScratchDirectory().c_str()) == 0; }();
    FUZZ_CHECK(entered);
    const std::string name = fuzz::Bytes(data, size);
    const std::string base = host::BaseName(name);

    FUZZ_CHECK(host::IsDosDevice(base) == NamesADevice(base));
    const std::optional<std::string> refused = run::RefuseBulletinName(name, "DECEMBER.26");
    if (name.empty() || NamesADevice(base)) FUZZ_CHECK(refused.has_value());
    const std::string why = refused.value_or("");
    if (refused) FUZZ_CHECK(!why.empty());
    // The message shows no raw byte, and the name in it at most 60 characters
    // (its host path beside it in full, as \xNN where it must).
    for (const char c : why) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
    const host::ResolvedPath at = host::ResolvePath(name);
    FUZZ_CHECK(why.size() <= 160 + (at.Ok ? 4 * at.HostPath.size() + 3 : 0));
    // The program's own files are refused whatever the case.
    FUZZ_CHECK(run::RefuseBulletinName(host::UpperAscii("natlix.cfg"), "DECEMBER.26").has_value());
    return 0;
}
