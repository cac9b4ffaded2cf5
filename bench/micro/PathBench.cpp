// The DOS path resolver once its directory cache is warm: the exact names,
// the same names in other case, and a name that is not there (a miss looks
// on disk again, by design).
#include <string>

#include <benchmark/benchmark.h>

#include "Support.h"
#include "host/DosPath.h"

namespace {

void Prepare() {
    static bool made = false;
    if (made) return;
    made = true;
    benchsupport::WriteFile("TRIBBS/MWORK/USERS.DAT", "");
    for (const char* name : {"MCONF.DAT", "M0001.HDR", "M0001.TXT", "USERS.IDX", "ALIAS.IDX", "USERS.SPM"})
        benchsupport::WriteFile(std::string("TRIBBS/MWORK/") + name, "");
    benchsupport::CountCalls();
}

void Resolve(benchmark::State& state, const std::string& path) {
    Prepare();
    (void)host::ResolvePath(path);  // warms the cache
    const std::int64_t before = benchsupport::CountedCalls();
    for (auto _ : state) benchmark::DoNotOptimize(host::ResolvePath(path));
    benchsupport::ReportCalls(state, before);
}

void BM_ResolvePathWarm(benchmark::State& state) { Resolve(state, "C:\\TRIBBS\\MWORK\\USERS.DAT"); }
BENCHMARK(BM_ResolvePathWarm);

void BM_ResolvePathWarmOtherCase(benchmark::State& state) { Resolve(state, "c:\\tribbs\\mwork\\users.dat"); }
BENCHMARK(BM_ResolvePathWarmOtherCase);

void BM_ResolvePathMissing(benchmark::State& state) { Resolve(state, "C:\\TRIBBS\\MWORK\\M0099.TXT"); }
BENCHMARK(BM_ResolvePathMissing);

}  // namespace
