// Cost of the clock that every wait and time stamp goes through.
#include <benchmark/benchmark.h>

#include "zm/platform/clock.h"

static void BM_PlatNow(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(zmPlatNow());
}
BENCHMARK(BM_PlatNow);

static void BM_PlatMonoMs(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(zmPlatMonoMs());
}
BENCHMARK(BM_PlatMonoMs);
