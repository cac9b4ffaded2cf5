// NameHash, and USERS_IDX::Find on an index with one long cluster: names
// whose home slots all fall in a window of a few slots, inserted through the
// index's own Insert, so a look-up of the last of them probes the whole run.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Support.h"
#include "bbsdata/UserFiles.h"

namespace {

constexpr std::int32_t ClusterHome = 30000;
constexpr std::int32_t ClusterWindow = 16;
constexpr int ClusterNames = 256;

struct Clustered {
    bbsdata::USERS_IDX Index;
    std::vector<std::string> Names;  // in the order inserted
    std::int32_t LastSlot = 0;
    std::string Absent;  // not in the index, home slot ClusterHome
};

std::int32_t Home(const std::string& name) { return bbsdata::HomeSlot(bbsdata::NameHash(name)); }

Clustered& Cluster() {
    static Clustered cluster;
    if (!cluster.Index.IsOpen()) {
        benchsupport::WriteFile("TRIBBS/MWORK/USERS.IDX",
                                std::string(static_cast<size_t>(bbsdata::IndexSlotCount) * sizeof(bbsdata::USERSINDEX), '\0'));
        if (!cluster.Index.Open(benchsupport::Share(), benchsupport::DataDirectory, bbsdata::IndexKind::Users).IsOk())
            std::abort();
        for (long i = 0; cluster.Names.size() < ClusterNames || cluster.Absent.empty(); ++i) {
            const std::string name = "Clustered User " + std::to_string(i);
            const std::int32_t home = Home(name);
            if (home == ClusterHome && cluster.Absent.empty()) {
                cluster.Absent = name;
            } else if (home >= ClusterHome && home < ClusterHome + ClusterWindow && cluster.Names.size() < ClusterNames) {
                if (!cluster.Index.Insert(name, static_cast<std::uint16_t>(cluster.Names.size() + 1), &cluster.LastSlot)
                         .IsOk())
                    std::abort();
                cluster.Names.push_back(name);
            }
        }
        benchsupport::CountCalls();
    }
    return cluster;
}

void BM_NameHash(benchmark::State& state) {
    const std::string name = state.range(0) == 0 ? "Michelle Campbell" : std::string(60, 'x');
    for (auto _ : state) benchmark::DoNotOptimize(bbsdata::NameHash(name));
    state.SetLabel(std::to_string(name.size()) + " characters");
}
BENCHMARK(BM_NameHash)->Arg(0)->Arg(1);

// The first name of the cluster (one or two probes) and the last (the run).
void BM_IndexFindClustered(benchmark::State& state) {
    Clustered& cluster = Cluster();
    const std::string& name = state.range(0) == 0 ? cluster.Names.front() : cluster.Names.back();
    std::int32_t slot = 0;
    bbsdata::USERSINDEX entry;
    const std::int64_t before = benchsupport::CountedCalls();
    for (auto _ : state) {
        if (!cluster.Index.Find(name, &slot, &entry).IsOk()) state.SkipWithError("name not found");
    }
    benchsupport::ReportCalls(state, before);
    state.counters["probes"] = static_cast<double>(slot - Home(name) + 1);
}
BENCHMARK(BM_IndexFindClustered)->Arg(0)->Arg(1);

// A name that is not there, at home at the start of the cluster: every slot
// of the run is read before the free slot after it says so.
void BM_IndexFindAbsent(benchmark::State& state) {
    Clustered& cluster = Cluster();
    std::int32_t slot = 0;
    bbsdata::USERSINDEX entry;
    const std::int64_t before = benchsupport::CountedCalls();
    for (auto _ : state) {
        if (!cluster.Index.Find(cluster.Absent, &slot, &entry).IsAbsent()) state.SkipWithError("absent name found");
    }
    benchsupport::ReportCalls(state, before);
    state.counters["probes"] = static_cast<double>(cluster.LastSlot - ClusterHome + 2);
}
BENCHMARK(BM_IndexFindAbsent);

// A damaged index whose every slot is taken: a name that is not there is
// looked for in all 65521 slots before the probe gives up.
void BM_IndexFindInAFullIndex(benchmark::State& state) {
    static bbsdata::USERS_IDX full;
    if (!full.IsOpen()) {
        std::string slots(static_cast<size_t>(bbsdata::IndexSlotCount) * sizeof(bbsdata::USERSINDEX), '\0');
        for (std::int32_t s = 0; s < bbsdata::IndexSlotCount; ++s) {
            const std::string name = "Taken " + std::to_string(s);
            slots.replace(static_cast<size_t>(s) * sizeof(bbsdata::USERSINDEX), name.size(), name);
        }
        benchsupport::WriteFile("TRIBBS/MWORK/ALIAS.IDX", slots);
        if (!full.Open(benchsupport::Share(), benchsupport::DataDirectory, bbsdata::IndexKind::Aliases).IsOk())
            std::abort();
    }
    std::int32_t slot = 0;
    bbsdata::USERSINDEX entry;
    const std::int64_t before = benchsupport::CountedCalls();
    for (auto _ : state) {
        if (!full.Find("Nobody At All", &slot, &entry).IsAbsent()) state.SkipWithError("absent name found");
    }
    benchsupport::ReportCalls(state, before);
}
BENCHMARK(BM_IndexFindInAFullIndex)->Unit(benchmark::kMillisecond);

}  // namespace
