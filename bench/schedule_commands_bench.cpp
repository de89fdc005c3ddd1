// A command line written for sh with its values as references: lines of 1,000 to 8,000 tests
// ([[ -n &desc ]] &&&& ls -lt x, each) and of as many nested $( ... ), to show that the time grows
// with the line's length and not with its square.
#include <benchmark/benchmark.h>

#include "scheduler/schedule_commands.h"
#include "scheduler/schedule_item.h"

namespace {

constexpr const char* kFormat = "%m/%d/%Y %I:%M:%S %p";

void Expand(benchmark::State& state, const std::string& line) {
    CScheduledItem item;
    item.SetNumber(7);
    item.description = "Nightly backup";
    for (auto _ : state) {
        ShellCommandLine shell = ExpandCommandLineForShell(line, item, kFormat);
        benchmark::DoNotOptimize(shell);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void BM_ManyTests(benchmark::State& state) {
    std::string line;
    for (int64_t n = 0; n < state.range(0); ++n) line += "[[ -n &desc ]] &&&& ls -lt x; ";
    Expand(state, line);
}
BENCHMARK(BM_ManyTests)->RangeMultiplier(2)->Range(1000, 8000)->Complexity();

void BM_NestedSubstitutions(benchmark::State& state) {
    std::string line = "echo ";
    for (int64_t n = 0; n < state.range(0); ++n) line += "\"$(echo &desc ";
    for (int64_t n = 0; n < state.range(0); ++n) line += ")\"";
    Expand(state, line);
}
BENCHMARK(BM_NestedSubstitutions)->RangeMultiplier(2)->Range(1000, 8000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
