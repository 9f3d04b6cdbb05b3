// Cost of one process snapshot alone, as the agent takes it (every process's stat and io,
// its image name and its descriptor count), as CPU time per process.
// Target: at most 20 us of CPU per process.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/process_load.h"
#include "zm/platform/process.h"

static void BM_ProcSnapshot(benchmark::State &state)
{
    ZmBenchProcessLoad load(static_cast<int>(state.range(0)));
    std::vector<ZmProcInfo> table;
    size_t seen = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zmPlatProcSnapshot(&table, nullptr, "/proc", nullptr, ZmProcDetail::Usage));
        seen += table.size();
    }
    state.counters["processes"] = static_cast<double>(table.size());
    // Process CPU time divided by the processes read: seconds per process.
    state.counters["cpu_per_process"] = benchmark::Counter(
        static_cast<double>(seen), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcSnapshot)->Arg(130)->Arg(300)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
