// What the micro-benchmarks share: one temporary tree under /tmp mapped as
// drive C: with the BBS's directories, locks detected on it (so every
// transfer really takes its lock), and a count of the system calls the code
// under measurement makes through the host seam.
#pragma once

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "recfile/SharedIo.h"

namespace benchsupport {

// The tree: Root()/TRIBBS/MWORK exists, NATALIX_DRIVE_C is Root(), so
// C:\TRIBBS\ is its data directory. Made on first use, removed at exit.
const std::string& Root();
inline constexpr const char* DataDirectory = "C:\\TRIBBS\\";
// The share the benchmarks open the tree's files through: its locks are
// those found on the tree.
recfile::Share& Share();

// A host file of the tree (relative to Root()) holding exactly bytes.
void WriteFile(const std::string& relative, const std::string& bytes);

// The host seam's calls (opens, closes, transfers, locks, stats, directory
// opens) from now on are counted; CountedCalls() the total so far.
void CountCalls();
std::int64_t CountedCalls();

// Reports calls/op for the benchmark: the seam's calls from before to now,
// per iteration.
void ReportCalls(benchmark::State& state, std::int64_t before);

}  // namespace benchsupport
