// The screen model as a run off a terminal uses it: a cursor move, one
// formatted line of the birthday list, and lines that scroll the screen.
#include <benchmark/benchmark.h>

#include "host/Console.h"

namespace {

void BM_ScreenGoTo(benchmark::State& state) {
    host::ResetScreen();
    int row = 0;
    for (auto _ : state) {
        row = row % host::ScreenRows + 1;
        host::GoTo(10, row);
    }
}
BENCHMARK(BM_ScreenGoTo);

void BM_ScreenWriteLine(benchmark::State& state) {
    host::ResetScreen();
    for (auto _ : state) {
        host::GoTo(1, 12);
        host::WriteText("%-30s%-31s %s", "Michelle Campbell", "Saint Petersburg, Florida", "05/14/60");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScreenWriteLine);

void BM_ScreenScroll(benchmark::State& state) {
    host::ResetScreen();
    host::GoTo(1, host::ScreenRows);
    for (auto _ : state) host::WriteText("%s\r\n", "A line that scrolls the whole screen up by one row");
}
BENCHMARK(BM_ScreenScroll);

}  // namespace

BENCHMARK_MAIN();
