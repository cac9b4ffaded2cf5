// The call counting of the armed faults, layered over whatever host::Calls()
// holds when they are armed.
#include "support/Faults.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "host/Seam.h"
#include "support/PowerCut.h"

namespace testsupport {

namespace {

// The entries the counting replaced.
host::SystemCalls gBelow{};

long long gCallCount = 0;
long long gWriteCount = 0;
long long gDirectoryChanges = 0;  // counted ChDir calls: the run's working directory changes
long long gFaultAt = 0;
bool gFaultAtWrite = false;  // gFaultAt counts the writes (PWrite) only
int gFaultSignal = 0;
// A plain array: it is set before main, maybe before this file's own
// dynamic initialisation, and read at exit, after the destructors began.
char gTallyPath[4096] = {};
long long gPowerCutAt = 0;
PowerCutMode gPowerCutMode = PowerCutMode::Drop;
unsigned gPowerCutSeed = 0;

void Tick() {
    if (host::CallsUncounted()) return;
    ++gCallCount;
    if (!gFaultAtWrite && gCallCount == gFaultAt) ::raise(gFaultSignal);
    if (gCallCount == gPowerCutAt) PowerCutAndExit(gPowerCutMode, gPowerCutSeed);
}

// A write is counted twice: as a call, and among the writes, where a kill
// "at the Nth write" comes before the write is made.
void TickWrite() {
    if (host::CallsUncounted()) return;
    ++gWriteCount;
    if (gFaultAtWrite && gWriteCount == gFaultAt) ::raise(gFaultSignal);
}

// An entry that counts its call, then makes it through the entry below.
template <auto Entry>
struct Counted;
template <typename Result, typename... Arguments, Result (*host::SystemCalls::*Entry)(Arguments...)>
struct Counted<Entry> {
    static Result Call(Arguments... arguments) {
        Tick();
        if constexpr (std::is_same_v<decltype(Entry), decltype(&host::SystemCalls::ChDir)>) {
            if constexpr (Entry == &host::SystemCalls::ChDir) {
                if (!host::CallsUncounted()) ++gDirectoryChanges;
            }
        }
        if constexpr (std::is_same_v<decltype(Entry), decltype(&host::SystemCalls::PWrite)>) {
            if constexpr (Entry == &host::SystemCalls::PWrite) TickWrite();
        }
        return (gBelow.*Entry)(arguments...);
    }
};

// The queries are not counted: how often the clock or the environment is
// read must not move the moment a test picked.
void CountCalls() {
    host::SystemCalls& calls = host::Calls();
    gBelow = calls;
    calls.Open = Counted<&host::SystemCalls::Open>::Call;
    calls.Close = Counted<&host::SystemCalls::Close>::Call;
    calls.PRead = Counted<&host::SystemCalls::PRead>::Call;
    calls.PWrite = Counted<&host::SystemCalls::PWrite>::Call;
    calls.FcntlLock = Counted<&host::SystemCalls::FcntlLock>::Call;
    calls.FStat = Counted<&host::SystemCalls::FStat>::Call;
    calls.Rename = Counted<&host::SystemCalls::Rename>::Call;
    calls.FUTimens = Counted<&host::SystemCalls::FUTimens>::Call;
    calls.Unlink = Counted<&host::SystemCalls::Unlink>::Call;
    calls.SleepMs = Counted<&host::SystemCalls::SleepMs>::Call;
    calls.Stat = Counted<&host::SystemCalls::Stat>::Call;
    calls.LStat = Counted<&host::SystemCalls::LStat>::Call;
    calls.OpenDir = Counted<&host::SystemCalls::OpenDir>::Call;
    calls.ReadDir = Counted<&host::SystemCalls::ReadDir>::Call;
    calls.CloseDir = Counted<&host::SystemCalls::CloseDir>::Call;
    calls.RealPath = Counted<&host::SystemCalls::RealPath>::Call;
    calls.GetCwd = Counted<&host::SystemCalls::GetCwd>::Call;
    calls.ChDir = Counted<&host::SystemCalls::ChDir>::Call;
    calls.Write = Counted<&host::SystemCalls::Write>::Call;
    calls.ScreenSleepMs = Counted<&host::SystemCalls::ScreenSleepMs>::Call;
    calls.FSync = Counted<&host::SystemCalls::FSync>::Call;
    calls.FDataSync = Counted<&host::SystemCalls::FDataSync>::Call;
    calls.SyncFileRange = Counted<&host::SystemCalls::SyncFileRange>::Call;
    calls.ReadLink = Counted<&host::SystemCalls::ReadLink>::Call;
    calls.FTruncate = Counted<&host::SystemCalls::FTruncate>::Call;
    calls.FChown = Counted<&host::SystemCalls::FChown>::Call;
}

// NATALIX_FAULT_SIGNAL=S@N, or S@wN for the Nth write; false when unset or
// malformed.
bool ArmFaultSignal() {
    const char* value = host::Calls().GetEnv("NATALIX_FAULT_SIGNAL");
    if (value == nullptr) return false;
    int signal = 0;
    long long at = 0;
    int end = 0;
    bool writes = false;
    if (std::sscanf(value, "%d@%lld%n", &signal, &at, &end) == 2 && value[end] == '\0') {
        writes = false;
    } else if (std::sscanf(value, "%d@w%lld%n", &signal, &at, &end) == 2 && value[end] == '\0') {
        writes = true;
    } else {
        return false;
    }
    if (signal <= 0 || at <= 0) return false;
    gFaultSignal = signal;
    gFaultAt = at;
    gFaultAtWrite = writes;
    return true;
}

// NATALIX_CALL_TALLY=FILE: at the process's normal end, "calls C writes W
// chdirs D" into FILE, so that a test can spread its faults over a whole run
// (and see that the run changes no directory).
bool ArmTally() {
    const char* value = host::Calls().GetEnv("NATALIX_CALL_TALLY");
    if (value == nullptr || *value == '\0' || std::strlen(value) >= sizeof gTallyPath) return false;
    std::strcpy(gTallyPath, value);
    std::atexit([] {
        if (std::FILE* out = std::fopen(gTallyPath, "w")) {
            std::fprintf(out, "calls %lld writes %lld chdirs %lld\n", gCallCount, gWriteCount, gDirectoryChanges);
            std::fclose(out);
        }
    });
    return true;
}

// NATALIX_POWER_CUT=N:MODE:SEED (40:tear:7 records from here on and cuts the
// power before the 40th call); false when unset or malformed.
bool ArmPowerCut() {
    const char* value = host::Calls().GetEnv("NATALIX_POWER_CUT");
    if (value == nullptr) return false;
    long long at = 0;
    char mode[8] = {};
    unsigned seed = 0;
    int end = 0;
    if (std::sscanf(value, "%lld:%7[a-z]:%u%n", &at, mode, &seed, &end) != 3 || value[end] != '\0' ||
        at <= 0 || !ParsePowerCutMode(mode, &gPowerCutMode)) {
        return false;
    }
    gPowerCutAt = at;
    gPowerCutSeed = seed;
    return true;
}

// NATALIX_BOOT_ID=ID: the system's boot is ID, so a re-run after a
// simulated power cut is one in another boot, as after a real one.
char gBootId[65] = {};
ssize_t ArmedBootId(char* buffer, size_t size) {
    const size_t length = std::strlen(gBootId);
    const size_t copied = length < size ? length : size;
    std::memcpy(buffer, gBootId, copied);
    return static_cast<ssize_t>(copied);
}
void ArmBootId() {
    const char* value = host::Calls().GetEnv("NATALIX_BOOT_ID");
    if (value == nullptr || *value == '\0' || std::strlen(value) >= sizeof gBootId) return;
    std::strcpy(gBootId, value);
    host::Calls().BootId = ArmedBootId;
}

}  // namespace

void ArmFaultFromEnvironment() {
    ArmBootId();
    const bool signal = ArmFaultSignal();
    const bool powerCut = ArmPowerCut();
    const bool tally = ArmTally();
    if (!signal && !powerCut && !tally) return;
    gCallCount = 0;
    gWriteCount = 0;
    // Recorded below the counting: the cut comes before the Nth call is made.
    if (powerCut) StartPowerCutRecording();
    CountCalls();
}

long long CountedCalls() { return gCallCount; }

}  // namespace testsupport
