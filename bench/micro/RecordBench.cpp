// A locked record read, a read for update with its commit, and a plain write
// of USERS.DAT records through DATAFILE, locks really taken.
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "Support.h"
#include "bbsdata/Fields.h"
#include "bbsdata/UserFiles.h"
#include "recfile/DataFile.h"

namespace {

constexpr int Records = 4096;  // 4 MB: the page cache holds it, as a run's scan does

// A USERS.DAT of Records users, open.
bbsdata::USERS_DAT& Users() {
    // One open file serves all the benchmarks here, so a record that one of them writes is what a
    // later one reads.
    static bbsdata::USERS_DAT users;
    if (!users.IsOpen()) {
        std::string bytes(static_cast<size_t>(Records) * sizeof(bbsdata::USERSDATA), '\0');
        for (int n = 0; n < Records; ++n) {
            // Record n + 1 starts at n times the record size: "User 1" at offset 0, "User 4096" in
            // the last slot. The zero fill ends each name and leaves the other fields zero.
            const std::string name = "User " + std::to_string(n + 1);
            std::memcpy(&bytes[static_cast<size_t>(n) * sizeof(bbsdata::USERSDATA)], name.data(), name.size());
        }
        // This has to come before the open: the first WriteFile makes the tree, and making it
        // detects the locks on the share that the open is given.
        benchsupport::WriteFile("TRIBBS/MWORK/USERS.DAT", bytes);
        if (!users.Open(benchsupport::Share(), benchsupport::DataDirectory).IsOk()) std::abort();
        benchsupport::CountCalls();
    }
    return users;
}

void BM_RecordRead(benchmark::State& state) {
    bbsdata::USERS_DAT& users = Users();
    bbsdata::USERSDATA user;
    std::int32_t n = 0;
    // Taken after Users(), so the calls of the set-up stay out of the figure.
    const std::int64_t before = benchsupport::CountedCalls();
    for (auto _ : state) {
        // Records are numbered from 1: n runs 1, 2 and on to 4096, then 4096 % 4096 + 1 starts
        // again at 1.
        n = n % Records + 1;
        if (!users.Read(n, &user).IsOk()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(user);
    }
    benchsupport::ReportCalls(state, before);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizeof user));
}
BENCHMARK(BM_RecordRead);

void BM_RecordReadForUpdateCommit(benchmark::State& state) {
    bbsdata::USERS_DAT& users = Users();
    std::int32_t n = 0;
    const std::int64_t before = benchsupport::CountedCalls();
    for (auto _ : state) {
        n = n % Records + 1;
        recfile::LockedRecord<bbsdata::USERSDATA> user;
        if (!users.ReadForUpdate(n, &user).IsOk()) state.SkipWithError("read for update failed");
        user->MessagesPosted = user->MessagesPosted + 1u;
        if (!user.Commit().IsOk()) state.SkipWithError("commit failed");
    }
    benchsupport::ReportCalls(state, before);
}
BENCHMARK(BM_RecordReadForUpdateCommit);

void BM_RecordWrite(benchmark::State& state) {
    bbsdata::USERS_DAT& users = Users();
    bbsdata::USERSDATA user;
    // The zeroed record replaces the names that Users() wrote, so records written here hold none
    // afterwards.
    std::memset(&user, 0, sizeof user);
    std::int32_t n = 0;
    const std::int64_t before = benchsupport::CountedCalls();
    for (auto _ : state) {
        n = n % Records + 1;
        if (!users.Write(n, user).IsOk()) state.SkipWithError("write failed");
    }
    benchsupport::ReportCalls(state, before);
}
BENCHMARK(BM_RecordWrite);

// The whole file read record by record, as the scan reads it.
void BM_RecordScan(benchmark::State& state) {
    bbsdata::USERS_DAT& users = Users();
    bbsdata::USERSDATA user;
    const std::int64_t before = benchsupport::CountedCalls();
    for (auto _ : state) {
        // One iteration is all 4096 reads, so the calls counter is per scan, not per record; the
        // items processed give the rate per record.
        for (std::int32_t n = 1; n <= Records; ++n) benchmark::DoNotOptimize(users.Read(n, &user));
        benchmark::DoNotOptimize(user);
    }
    benchsupport::ReportCalls(state, before);
    state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK(BM_RecordScan)->Unit(benchmark::kMillisecond);

}  // namespace
